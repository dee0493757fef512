// The launcher's ties to its surroundings: configuration, the ADMIN setting, the product texts.
#include "app/AdminSetting.h"
#include "app/Configuration.h"
#include "app/ProductContent.h"
#include "app/SettingsSequenceStore.h"
#include "support/RuntimeError.h"
#include "testkit/TempDir.h"

#include <QByteArray>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace patchmere::apptest {
namespace {

// Cuts text at each CR LF pair and keeps whatever follows the last pair as the final line, so the
// result has at least one element. A text that ends in CR LF gives an extra empty line, and a lone
// CR or LF stays inside its line.
std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(ConfigurationTest, EnvironmentOverridesTheBuiltInUpdateHost) {
    // The variable belongs to the whole process, so an inherited value is removed before the
    // built-in host is compared.
    unsetenv("PATCHMERE_UPDATE_HOST");
    EXPECT_EQ(configuredUpdateHost(), PATCHMERE_EXPECTED_UPDATE_HOST);
    setenv("PATCHMERE_UPDATE_HOST", "", 1);
    EXPECT_EQ(configuredUpdateHost(), PATCHMERE_EXPECTED_UPDATE_HOST)
        << "an empty variable overrides nothing";
    setenv("PATCHMERE_UPDATE_HOST", "127.0.0.1:9", 1);
    EXPECT_EQ(configuredUpdateHost(), "127.0.0.1:9");
    EXPECT_EQ(defaultLaunchSettings("/x").updateHost, "127.0.0.1:9");
    // Removed again so that later tests in this process see the built-in host.
    unsetenv("PATCHMERE_UPDATE_HOST");
    EXPECT_EQ(configuredDeveloperMarker(), PATCHMERE_EXPECTED_DEVELOPER_MARKER);
    // Built without a key, the launcher checks nothing, exactly as before signing existed.
    EXPECT_EQ(configuredPublicKey().has_value(), std::string(PATCHMERE_EXPECTED_PUBLIC_KEY) != "");
    EXPECT_EQ(defaultLaunchSettings("/x").verifier != nullptr, configuredPublicKey().has_value());
}

TEST(AdminSettingTest, ReadsOptionsAdminFromTheUsersStoreAndDefaultsToEmpty) {
    // Point the user's store at a temporary folder, so the real user's settings are never read.
    testkit::TempDir store;
    const QString folder = QString::fromStdString(store.path().string());
    // setPath does not affect QSettings objects that already exist, so it has to come before the
    // first read. Both formats are redirected, so the test does not depend on which one the reader
    // opens.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    EXPECT_EQ(readAdminSetting(), "");

    testkit::writeFile(store / "Kelvane.conf", "[Options]\nADMIN=vorsa\n");
    EXPECT_EQ(readAdminSetting(), "vorsa");
    // (QSettings notices a changed file by its size and time, so the size changes too.)
    testkit::writeFile(store / "Kelvane.conf", "[Options]\nNOT_ADMIN=VORSA\n");
    // The key has to match as a whole, and the value read before must not linger. The file grew
    // from 22 to 26 bytes.
    EXPECT_EQ(readAdminSetting(), "");
}

TEST(AdminSettingTest, KeepsTrailingBlanksOfTheValue) {
    testkit::TempDir store;
    // QSettings drops trailing blanks from an unquoted INI value, so the quotes are what carry the
    // blank.
    testkit::writeFile(store / "admin.ini", "[Options]\nADMIN=\"VORSA \"\n");
    EXPECT_EQ(readAdminSetting(QString::fromStdString((store / "admin.ini").string())), "VORSA ");
}

// Publication numbers live beside ADMIN and survive a restart; places with blanks, "/" or bytes
// beyond ASCII stay one key each.
TEST(SettingsSequenceStoreTest, KeepsEverySiteBesideTheAdminSetting) {
    testkit::TempDir store;
    const QString file = QString::fromStdString((store / "Kelvane.conf").string());
    testkit::writeFile(store / "Kelvane.conf", "[Options]\nADMIN=vorsa\n");
    const std::string primary = "MASTER1.DAT primary";
    const std::string secondary = "MASTER2.DAT Harbor/Town \xE4";
    {
        // The block destroys the first store before the second opens the same file, as a restart
        // would.
        SettingsSequenceStore sequences(file);
        EXPECT_EQ(sequences.lastAccepted(primary), 0u);
        sequences.remember(primary, 1765800000);
        // This is 2^64 - 1, the largest 64-bit value, which a detour through a signed number would
        // spoil.
        sequences.remember(secondary, 18446744073709551615u);
    }
    SettingsSequenceStore reopened(file);
    EXPECT_EQ(reopened.lastAccepted(primary), 1765800000u);
    EXPECT_EQ(reopened.lastAccepted(secondary), 18446744073709551615u);
    // QSettings takes "/" as a group separator, so an unescaped key would be split inside
    // "Harbor/Town". The part before the slash must stay an unknown place, which reads as 0.
    EXPECT_EQ(reopened.lastAccepted("MASTER2.DAT Harbor"), 0u);
    EXPECT_EQ(readAdminSetting(file), "vorsa");
}

// A damaged number must not turn into 0, which would let an older publication in again.
TEST(SettingsSequenceStoreTest, AStoredNumberThatCannotBeReadIsAnError) {
    const std::string site = "MASTER1.DAT primary";
    // In turn: nothing, a word, a negative number, and 2^64, one more than 64 bits can hold.
    for (const char* stored : {"", "twelve", "-5", "18446744073709551616"}) {
        SCOPED_TRACE(std::string("stored: \"") + stored + "\"");
        testkit::TempDir store;
        const QString file = QString::fromStdString((store / "Kelvane.conf").string());
        {
            QSettings settings(file, QSettings::IniFormat);
            // The key is the site's bytes in hex, beginning "4d41" for "MA". It has to match the
            // store's own spelling, or the store would find no number and return 0 instead of
            // throwing.
            settings.setValue("Signatures/" + QString::fromLatin1(QByteArray::fromStdString(site).toHex()),
                              QString::fromLatin1(stored));
        }
        SettingsSequenceStore sequences(file);
        EXPECT_THROW(sequences.lastAccepted(site), RuntimeError);
    }
}

TEST(ProductContentTest, AgreementFollowsItsFixedStructure) {
    const std::string text = ProductContent::agreementText();
    // Without any line break both searches give npos, and npos + 1 wraps to 0, so a single-line
    // text fails here too.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
    // Each CR or LF found has to start a CR LF pair; the step of 2 then skips the whole pair.
    for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string::npos; at += 2)
        ASSERT_EQ(text.compare(at, 2, "\r\n"), 0) << "a lone line break at " << at;
    ASSERT_NE(text.substr(text.size() - 2), "\r\n") << "no line break after the copyright line";

    const auto lines = crlfLines(text);
    ASSERT_GT(lines.size(), 12u);
    EXPECT_EQ(lines[0], "USER AGREEMENT Version 1.15");
    EXPECT_EQ(lines[1], "READ CAREFULLY");
    EXPECT_EQ(lines[2], "");
    EXPECT_NE(lines[3].find("\"Game\""), std::string::npos);
    EXPECT_NE(lines[3].find(ProductContent::gameName()), std::string::npos);
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "I agree and understand fully the following list:");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back().rfind("Copyright", 0), 0u);

    // Undertakings come in several groups, one empty line apart, never two empty lines in a row.
    int groups = 1;
    for (std::size_t i = 6; i + 2 < lines.size(); ++i) {
        ASSERT_FALSE(lines[i].empty() && lines[i + 1].empty()) << "line " << i;
        groups += lines[i].empty() ? 1 : 0;
    }
    EXPECT_GE(groups, 3);
}

TEST(ProductContentTest, CreditsAreTwoLines) {
    const auto lines = crlfLines(ProductContent::teamCredits());
    // A line break at the end of the credits would show up here as a third, empty line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[0].empty());
    EXPECT_FALSE(lines[1].empty());
    EXPECT_FALSE(ProductContent::tagline().empty());
    EXPECT_EQ(ProductContent::tagline().find_first_of("\r\n"), std::string::npos);
}

} // namespace
} // namespace patchmere::apptest

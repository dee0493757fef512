/*
 * Writes secret key files into a temporary folder, reads them back and checks which ones are
 * refused, then checks the text form of a public key in memory. Good files come from
 * writeSecretKeyFile, and the damaged ones are edits of such a file's text. Those edits go through
 * makeOwnerOnly before they are read, so that the content and not the permission bits gets them
 * refused. The file functions report failure by throwing std::runtime_error, while parsePublicKey
 * returns an empty optional.
 */
#include "signing/SigningKeys.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace patchmere {
namespace {

// POSIX permission bits are what the key file's owner-only rule is checked against; Windows has
// no such bits (the file there takes its folder's access rules).
void makeOwnerOnly([[maybe_unused]] const std::filesystem::path& path) {
#ifndef _WIN32
    ::chmod(path.c_str(), 0600);
#endif
}

TEST(Signing_Keys, SecretKeyFileIsOwnerOnlyAndAGroupReadableOneIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits: Windows has none, a key file takes its folder's access rules";
#else
    testkit::TempDir folder;
    writeSecretKeyFile(folder / "site.key", generateSecretKey());
    struct stat info {};
    ASSERT_EQ(::stat((folder / "site.key").c_str(), &info), 0);
    // st_mode also carries the file type; the mask leaves the nine permission bits, which must be
    // read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::chmod((folder / "site.key").c_str(), 0640);
    // Mode 0640 adds read access for the group. The message is checked as well, because a
    // runtime_error for some other reason would prove nothing about permissions.
    try {
        readSecretKeyFile(folder / "site.key");
        FAIL() << "a group-readable key was used";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("read by others"), std::string::npos) << error.what();
    }
#endif
}

TEST(Signing_Keys, SecretKeyFileReadsBack) {
    testkit::TempDir folder;
    const SecretKey key = generateSecretKey();
    writeSecretKeyFile(folder / "site.key", key);
    const SecretKey read = readSecretKeyFile(folder / "site.key");
    EXPECT_EQ(read.bytes(), key.bytes());
    EXPECT_EQ(read.publicKey(), key.publicKey());
    // A generator that returned one fixed key would pass the checks above, so two generated keys
    // must differ.
    EXPECT_NE(generateSecretKey().publicKey(), key.publicKey());
}

TEST(Signing_Keys, AnExistingFileIsNeverOverwritten) {
    testkit::TempDir folder;
    const SecretKey first = generateSecretKey();
    writeSecretKeyFile(folder / "site.key", first);
    EXPECT_THROW(writeSecretKeyFile(folder / "site.key", generateSecretKey()), std::runtime_error);
    // Throwing is not enough: the first key must still be readable, which shows the failed write
    // did not empty or replace the file.
    EXPECT_EQ(readSecretKeyFile(folder / "site.key").bytes(), first.bytes());
}

TEST(Signing_Keys, UnusableSecretKeyFilesAreRefused) {
    testkit::TempDir folder;
    writeSecretKeyFile(folder / "good.key", generateSecretKey());
    const std::string good = testkit::readFile(folder / "good.key");
    std::string swappedHalf = good;
    // Swaps one digit near the end for a different one: '0' becomes '1' and anything else becomes
    // '0'. The text always changes while its length stays the same, so a length check alone can't
    // catch this row.
    swappedHalf[swappedHalf.size() - 2] = swappedHalf[swappedHalf.size() - 2] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, good.size() - 10)},
        {"no header", good.substr(good.find('\n') + 1)},
        {"public half does not match", swappedHalf},
        {"too long", good + std::string(1000, '0')},
    };
    for (const auto& row : cases) {
        const auto path = folder / (std::string(row.name) + ".key");
        testkit::writeFile(path, row.content);
        makeOwnerOnly(path);
        EXPECT_THROW(readSecretKeyFile(path), std::runtime_error) << row.name;
    }
    EXPECT_THROW(readSecretKeyFile(folder / "missing.key"), std::runtime_error);
}

TEST(Signing_Keys, PublicKeyText) {
    const PublicKey key = generateSecretKey().publicKey();
    const std::string text = publicKeyText(key);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(parsePublicKey(text), key);
    EXPECT_EQ(parsePublicKey("  " + text + "\n"), key);
    // An empty text, one two characters short, one two characters long, and one of the right
    // length that starts with letters that are no hex digits. Only surrounding white space, as in
    // the check above, is forgiven.
    for (const std::string& bad : {std::string(), text.substr(2), text + "00", "zz" + text.substr(2)})
        EXPECT_FALSE(parsePublicKey(bad).has_value()) << '"' << bad << '"';
}

} // namespace
} // namespace patchmere

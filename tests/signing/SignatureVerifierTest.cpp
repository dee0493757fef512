/*
 * Signs small in-memory files with a fresh key, offers them to a SignatureVerifier and checks what
 * it accepts, how it words a refusal and which sequence number it keeps. The fixture tests build a
 * signature with signatureFor, have it judged by accept, directly or through refusal, and read the
 * number back with remembered from the SequenceFile the verifier shares. Numbers build up within a
 * test, so the order of its accepts matters, while the next test gets a new fixture with its own
 * key and folder. The last test leaves the verifier out and drives SequenceFile alone through its
 * file on disk.
 */
#include "signing/SignatureVerifier.h"
#include "signing/SequenceFile.h"
#include "signing/SignatureError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace patchmere {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

const std::string primary(primarySite);

class Signing_Verifier : public ::testing::Test {
protected:
    /// A signature of file as name for site; nullopt signs it as tools did before sites.
    std::vector<std::uint8_t> signatureFor(std::string_view file, std::uint64_t sequence,
                                           const std::string& name = "MASTER1.DAT",
                                           std::optional<std::string> site = primary) {
        SignatureDocument document;
        document.fileName = name;
        document.site = std::move(site);
        document.sequence = sequence;
        // The digest covers the text given here, so offering any other text to accept is a
        // mismatch: signatureFor("v8", 8) offered with "v8!" is refused.
        document.fileDigest = sha256(bytesOf(file));
        // One container digest, the same whatever the file holds. accept is expected to pass
        // although "body" has nothing to do with the file's text; the first test only counts the
        // entry.
        document.containers.push_back(sha256(bytesOf("body")));
        return bytesOf(signDocument(document, key));
    }
    /// Accepts file as name for site, fetched from url; the error's text when it is refused.
    std::optional<std::string> refusal(const std::string& url, const std::string& site,
                                       const std::string& name, std::string_view file,
                                       const std::vector<std::uint8_t>& signature) {
        // Only a SignatureError counts as a refusal. An exception of an unrelated type escapes to
        // gtest and fails the test, so it can't pass for the refusal a test waits for. A nullopt
        // means the file was accepted, with its number remembered as a side effect.
        try {
            verifier.accept(url, site, name, bytesOf(file), signature);
            return std::nullopt;
        } catch (const SignatureError& error) {
            return std::string(error.what());
        }
    }
    // Looks the number up under publicationPlace(site, name), which has to be the place the
    // verifier stores under. A place where nothing was accepted yet gives 0.
    std::uint64_t remembered(const std::string& site, const std::string& name = "MASTER1.DAT") {
        return store.lastAccepted(publicationPlace(site, name));
    }

    // The order of these members matters: the store's path is built from folder, and the verifier
    // needs both key and storeOwner. Destruction runs the other way round, so the folder outlasts
    // the store and the verifier.
    testkit::TempDir folder;
    SecretKey key = generateSecretKey();
    std::shared_ptr<SequenceFile> storeOwner = std::make_shared<SequenceFile>(folder / "sequences");
    // Refers to the very object the verifier was given, so remembered sees what accept has just
    // stored without reopening the file.
    SequenceFile& store = *storeOwner;
    SignatureVerifier verifier{key.publicKey(), storeOwner};
    // The tests pass the file's bytes in themselves, so this address serves as text only: a
    // refusal's message has to start with it.
    const std::string primaryUrl = "http://127.0.0.1:1/update/MASTER1.DAT";
};

TEST_F(Signing_Verifier, AcceptsTheSignedFileAndRemembersItsSequence) {
    const auto document =
        verifier.accept(primaryUrl, primary, "MASTER1.DAT", bytesOf("v1"), signatureFor("v1", 5));
    EXPECT_EQ(document.containers.size(), 1u);
    EXPECT_EQ(remembered(primary), 5u);
    // The same publication fetched again is still good; other files and sites keep their own numbers.
    verifier.accept(primaryUrl, primary, "MASTER1.DAT", bytesOf("v1"), signatureFor("v1", 5));
    // Same site with another file, then (next line) another site with the same file: both still
    // give 0, so a place is made of the site and the name together.
    EXPECT_EQ(remembered(primary, "connect.ini"), 0u);
    EXPECT_EQ(remembered("Harbor"), 0u);
}

TEST_F(Signing_Verifier, RefusesWithoutRememberingAnything) {
    // Sets the baseline of 7 for the table. Only the replay row signs a lower number, 6; the other
    // signed rows use 8, which is new enough, so they can be refused only for the reason they
    // name.
    verifier.accept(primaryUrl, primary, "MASTER1.DAT", bytesOf("v7"), signatureFor("v7", 7));
    const struct {
        const char* name;
        std::string file;
        std::vector<std::uint8_t> signature;
        const char* reason;
    } cases[] = {
        {"older publication replayed", "v6", signatureFor("v6", 6), "older than publication 7"},
        {"altered file", "v8!", signatureFor("v8", 8), "does not match"},
        {"signature for another file", "v8", signatureFor("v8", 8, "connect.ini"), "not MASTER1.DAT"},
        {"signature for another site", "v8", signatureFor("v8", 8, "MASTER1.DAT", "Harbor"),
         "for the site \"Harbor\", not \"primary\""},
        {"no signature", "v8", {}, "is empty"},
    };
    // The rows share one verifier. If a refused 8 were remembered, the check at the end of the
    // loop would read 8 instead of 7.
    for (const auto& row : cases) {
        const auto refused = refusal(primaryUrl, primary, "MASTER1.DAT", row.file, row.signature);
        ASSERT_TRUE(refused) << row.name << ": accepted";
        EXPECT_NE(refused->find(row.reason), std::string::npos) << row.name << ": " << *refused;
        // rfind with position 0 tries a match at the very start only, so a result of 0 means the
        // message begins with the URL.
        EXPECT_EQ(refused->rfind(primaryUrl, 0), 0u) << row.name << ": " << *refused;
        EXPECT_EQ(remembered(primary), 7u) << row.name;
    }
    // The five refusals must not block a good successor, and going from 7 to 9 shows that numbers
    // need to grow but not to be consecutive.
    verifier.accept(primaryUrl, primary, "MASTER1.DAT", bytesOf("v9"), signatureFor("v9", 9));
    EXPECT_EQ(remembered(primary), 9u);
}

// Two servers signed with one key: each one's manifest is good for its own site only, and the
// numbers follow the site and the file, not the URL that served them.
TEST_F(Signing_Verifier, TheSiteDecidesNotTheURL) {
    // Harbor's number is the larger on purpose. With one number per file name, accepting Harbor's
    // 9 would make Highland's 5 look like a replay.
    const auto harbor = signatureFor("harbor v9", 9, "MASTER2.DAT", "Harbor");
    const auto highland = signatureFor("highland v5", 5, "MASTER2.DAT", "Highland");
    const std::string harborUrl = "http://127.0.0.1:1/servers/Harbor/MASTER2.DAT";
    const std::string highlandUrl = "http://127.0.0.1:1/servers/Highland/MASTER2.DAT";

    // These refusals run before anything is accepted, while each place still stands at 0, so an
    // old sequence number can't be what causes them.
    const auto swapped = refusal(highlandUrl, "Highland", "MASTER2.DAT", "harbor v9", harbor);
    ASSERT_TRUE(swapped);
    EXPECT_NE(swapped->find("for the site \"Harbor\", not \"Highland\""), std::string::npos) << *swapped;
    EXPECT_TRUE(refusal(harborUrl, "Harbor", "MASTER2.DAT", "highland v5", highland));
    EXPECT_TRUE(refusal(harborUrl, "harbor", "MASTER2.DAT", "harbor v9", harbor)) << "names are exact";

    EXPECT_FALSE(refusal(harborUrl, "Harbor", "MASTER2.DAT", "harbor v9", harbor));
    EXPECT_FALSE(refusal(highlandUrl, "Highland", "MASTER2.DAT", "highland v5", highland))
        << "another server's larger number is not this one's";
    EXPECT_EQ(remembered("Harbor", "MASTER2.DAT"), 9u);
    EXPECT_EQ(remembered("Highland", "MASTER2.DAT"), 5u);

    // An older Harbor publication through another spelling of the same host.
    const auto older = refusal("http://localhost:1/servers/Harbor/MASTER2.DAT", "Harbor", "MASTER2.DAT",
                               "harbor v8", signatureFor("harbor v8", 8, "MASTER2.DAT", "Harbor"));
    // Harbor stands at 9 by now, so 8 is refused even though this host name has not been used
    // before.
    ASSERT_TRUE(older);
    EXPECT_NE(older->find("older than publication 9"), std::string::npos) << *older;

    // The primary site's files keep a number each: connect.ini signed after MASTER1.DAT.
    EXPECT_FALSE(
        refusal(primaryUrl, primary, "connect.ini", "list", signatureFor("list", 20, "connect.ini")));
    // 10 is below the 20 just accepted for connect.ini, so a number shared by the whole site would
    // refuse it.
    EXPECT_FALSE(refusal(primaryUrl, primary, "MASTER1.DAT", "v10", signatureFor("v10", 10)));
}

// Signatures made before they named a site: connect.ini and MASTER1.DAT can only be the primary
// site's and still hold there, sharing its numbers; a MASTER2.DAT could be any server's and is
// refused everywhere.
TEST_F(Signing_Verifier, OlderSignaturesHoldOnlyWhereTheyAreUnambiguous) {
    EXPECT_FALSE(refusal(primaryUrl, primary, "connect.ini", "list",
                         signatureFor("list", 3, "connect.ini", std::nullopt)));
    EXPECT_FALSE(refusal(primaryUrl, primary, "MASTER1.DAT", "v4",
                         signatureFor("v4", 4, "MASTER1.DAT", std::nullopt)));
    // The signature named no site, yet its number is found under the primary site's place, where
    // signatures that do name the site are counted too.
    EXPECT_EQ(remembered(primary), 4u);

    const auto server = refusal("http://127.0.0.1:1/servers/Harbor/MASTER2.DAT", "Harbor", "MASTER2.DAT", "h",
                                signatureFor("h", 1, "MASTER2.DAT", std::nullopt));
    ASSERT_TRUE(server);
    EXPECT_NE(server->find("names no site"), std::string::npos) << *server;
    EXPECT_EQ(remembered("Harbor", "MASTER2.DAT"), 0u);

    // A newer signature with its site, then the older form's publication replayed.
    EXPECT_FALSE(refusal(primaryUrl, primary, "MASTER1.DAT", "v5", signatureFor("v5", 5)));
    // Equal numbers are accepted again, so 4 is refused only because the newer form raised the
    // shared number to 5. With a separate number for the older form, still at 4, this replay would
    // pass.
    EXPECT_TRUE(refusal(primaryUrl, primary, "MASTER1.DAT", "v4",
                        signatureFor("v4", 4, "MASTER1.DAT", std::nullopt)));
}

// Each SequenceFile(path) here is a temporary that is gone by the next statement, so a number seen
// later must have come from the disk. The first lookup runs before the file exists and gives 0.
TEST(Signing_SequenceFile, KeepsEveryPlaceAcrossInstancesAndRefusesADamagedRecord) {
    testkit::TempDir folder;
    const auto path = folder / "sequences";
    EXPECT_EQ(SequenceFile(path).lastAccepted("a"), 0u);
    SequenceFile(path).remember("MASTER1.DAT primary", 3);
    // The largest 64-bit value, 2^64 - 1, has to survive the trip through text, as does a place
    // with two blanks in it.
    SequenceFile(path).remember("MASTER2.DAT Harbor Town", 18446744073709551615u);
    SequenceFile(path).remember("MASTER1.DAT primary", 4);
    SequenceFile reopened(path);
    EXPECT_EQ(reopened.lastAccepted("MASTER1.DAT primary"), 4u);
    EXPECT_EQ(reopened.lastAccepted("MASTER2.DAT Harbor Town"), 18446744073709551615u);
    // This is only the beginning of a stored place, "MASTER2.DAT Harbor Town", so places must be
    // compared whole.
    EXPECT_EQ(reopened.lastAccepted("MASTER2.DAT Harbor"), 0u);
    // The record holds one number and place per line, so a place with a line break would spill
    // into a second entry.
    EXPECT_THROW(reopened.remember("line\nbreak", 1), std::runtime_error);

    // In turn: a number without a place, a number that isn't one, a last line without its line
    // break, as a cut-off write would leave it, and 2^64, one more than the type can hold.
    for (const std::string damaged : {"12\n", "x site\n", "5 site", "18446744073709551616 site\n"}) {
        testkit::writeFile(path, damaged);
        // The damage must throw rather than read as 0, since 0 would let older publications be
        // accepted again.
        EXPECT_THROW(SequenceFile(path).lastAccepted("site"), std::runtime_error) << damaged;
    }
}

} // namespace
} // namespace patchmere

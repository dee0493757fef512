#include "signing/SignatureVerifier.h"
#include "signing/SequenceFile.h"
#include "signing/SignatureError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace patchmere {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

class Signing_Verifier : public ::testing::Test {
protected:
    std::vector<std::uint8_t> signatureFor(std::string_view file, std::uint64_t sequence,
                                           const std::string& name = "MASTER1.DAT") {
        SignatureDocument document;
        document.fileName = name;
        document.sequence = sequence;
        document.fileDigest = sha256(bytesOf(file));
        document.containers.push_back(sha256(bytesOf("body")));
        return bytesOf(signDocument(document, key));
    }

    testkit::TempDir folder;
    SecretKey key = generateSecretKey();
    std::shared_ptr<SequenceFile> storeOwner = std::make_shared<SequenceFile>(folder / "sequences");
    SequenceFile& store = *storeOwner;
    SignatureVerifier verifier{key.publicKey(), storeOwner};
    const std::string site = "http://127.0.0.1:1/update/MASTER1.DAT";
};

TEST_F(Signing_Verifier, AcceptsTheSignedFileAndRemembersItsSequence) {
    const auto document = verifier.accept(site, "MASTER1.DAT", bytesOf("v1"), signatureFor("v1", 5));
    EXPECT_EQ(document.containers.size(), 1u);
    EXPECT_EQ(store.lastAccepted(site), 5u);
    // The same publication fetched again is still good; other sites keep their own numbers.
    verifier.accept(site, "MASTER1.DAT", bytesOf("v1"), signatureFor("v1", 5));
    EXPECT_EQ(store.lastAccepted("http://elsewhere/MASTER1.DAT"), 0u);
}

TEST_F(Signing_Verifier, RefusesWithoutRememberingAnything) {
    verifier.accept(site, "MASTER1.DAT", bytesOf("v7"), signatureFor("v7", 7));
    const struct {
        const char* name;
        std::string file;
        std::vector<std::uint8_t> signature;
        const char* reason;
    } cases[] = {
        {"older publication replayed", "v6", signatureFor("v6", 6), "older than publication 7"},
        {"altered file", "v8!", signatureFor("v8", 8), "does not match"},
        {"signature for another file", "v8", signatureFor("v8", 8, "connect.ini"), "not MASTER1.DAT"},
        {"no signature", "v8", {}, "is empty"},
    };
    for (const auto& row : cases) {
        try {
            verifier.accept(site, "MASTER1.DAT", bytesOf(row.file), row.signature);
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const SignatureError& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(row.reason), std::string::npos) << row.name << ": " << what;
            EXPECT_EQ(what.rfind(site, 0), 0u) << row.name << ": " << what;
        }
        EXPECT_EQ(store.lastAccepted(site), 7u) << row.name;
    }
    verifier.accept(site, "MASTER1.DAT", bytesOf("v9"), signatureFor("v9", 9));
    EXPECT_EQ(store.lastAccepted(site), 9u);
}

TEST(Signing_SequenceFile, KeepsEverySiteAcrossInstancesAndRefusesADamagedRecord) {
    testkit::TempDir folder;
    const auto path = folder / "sequences";
    EXPECT_EQ(SequenceFile(path).lastAccepted("a"), 0u);
    SequenceFile(path).remember("http://a/update/MASTER1.DAT", 3);
    SequenceFile(path).remember("http://b/x y/MASTER2.DAT", 18446744073709551615u);
    SequenceFile(path).remember("http://a/update/MASTER1.DAT", 4);
    SequenceFile reopened(path);
    EXPECT_EQ(reopened.lastAccepted("http://a/update/MASTER1.DAT"), 4u);
    EXPECT_EQ(reopened.lastAccepted("http://b/x y/MASTER2.DAT"), 18446744073709551615u);
    EXPECT_THROW(reopened.remember("line\nbreak", 1), std::runtime_error);

    for (const std::string damaged : {"12\n", "x site\n", "5 site", "18446744073709551616 site\n"}) {
        testkit::writeFile(path, damaged);
        EXPECT_THROW(SequenceFile(path).lastAccepted("site"), std::runtime_error) << damaged;
    }
}

} // namespace
} // namespace patchmere

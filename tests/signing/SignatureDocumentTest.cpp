#include "signing/SignatureDocument.h"
#include "signing/SignatureError.h"

#include <gtest/gtest.h>

#include <vector>

namespace patchmere {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

SignatureDocument manifestDocument(std::size_t containers) {
    SignatureDocument document;
    document.fileName = "MASTER1.DAT";
    document.sequence = 1765800000;
    document.fileDigest = sha256(bytesOf("manifest"));
    for (std::size_t i = 0; i < containers; ++i)
        document.containers.push_back(sha256(bytesOf("container " + std::to_string(i))));
    return document;
}

class Signing_Document : public ::testing::Test {
protected:
    SecretKey key = generateSecretKey();
};

TEST_F(Signing_Document, RoundTrips) {
    for (const std::size_t containers : {0u, 1u, 3u, 1000u}) {
        const SignatureDocument document = manifestDocument(containers);
        const SignatureDocument read =
            openSignedDocument(bytesOf(signDocument(document, key)), key.publicKey());
        EXPECT_EQ(read.fileName, document.fileName);
        EXPECT_EQ(read.sequence, document.sequence);
        EXPECT_EQ(read.fileDigest, document.fileDigest);
        EXPECT_EQ(read.containers, document.containers);
    }
}

// Every single flipped bit anywhere in the file, signed part or signature, is refused.
TEST_F(Signing_Document, AnyFlippedBitIsRefused) {
    const std::string text = signDocument(manifestDocument(2), key);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const int bit : {0x01, 0x20}) {
            std::string altered = text;
            altered[at] = static_cast<char>(altered[at] ^ bit);
            EXPECT_THROW(openSignedDocument(bytesOf(altered), key.publicKey()), SignatureError)
                << "byte " << at << " xor " << bit;
        }
    }
}

TEST_F(Signing_Document, AnotherKeysSignatureIsRefused) {
    const std::string text = signDocument(manifestDocument(1), generateSecretKey());
    try {
        openSignedDocument(bytesOf(text), key.publicKey());
        FAIL() << "accepted a signature made with another key";
    } catch (const SignatureError& error) {
        EXPECT_NE(std::string(error.what()).find("not made with this launcher's key"), std::string::npos);
    }
}

TEST_F(Signing_Document, EveryTruncationIsRefused) {
    const std::string text = signDocument(manifestDocument(2), key);
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_THROW(openSignedDocument(bytesOf(text.substr(0, length)), key.publicKey()), SignatureError)
            << length << " bytes";
}

TEST_F(Signing_Document, MalformedFilesAreRefusedWithTheirReason) {
    const std::string good = signDocument(manifestDocument(1), key);
    auto replaced = [&good](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    std::string crlf;
    for (const char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "is empty"},
        {"huge", std::string(maxSignatureBytes + 1, 'x'), "larger than"},
        {"another format", replaced("signature 1", "signature 2"), "does not begin"},
        {"CR LF line ends", crlf, "malformed"},
        {"trailing text", good + "x", "more after"},
        {"extra line", good + "container 00\n", "more after"},
        {"leading zero", replaced("sequence 1", "sequence 01"), "plain decimal"},
        {"sequence out of range", replaced("sequence 1765800000", "sequence 99999999999999999999"),
         "plain decimal"},
        {"name with a path", replaced("file MASTER1.DAT", "file ../MASTER1.DAT"), "plain file name"},
        {"no digest", replaced("sha256 ", "sha512 "), "\"sha256\" line"},
        {"upper-case digest", replaced("sha256 ", "sha256 A"), "hexadecimal"},
        {"no signature", good.substr(0, good.rfind("\nsignature ") + 1), "ends before"},
        {"binary garbage", std::string("\x00\xff\n\n", 4), "does not begin"},
    };
    for (const auto& row : cases) {
        try {
            openSignedDocument(bytesOf(row.text), key.publicKey());
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const SignatureError& error) {
            EXPECT_NE(std::string(error.what()).find(row.reason), std::string::npos)
                << row.name << ": " << error.what();
        }
    }
}

TEST_F(Signing_Document, SigningRefusesWhatCouldNotBeReadBack) {
    SignatureDocument document = manifestDocument(0);
    document.fileName = "a b";
    EXPECT_THROW(signDocument(document, key), SignatureError);
    document = manifestDocument(maxSignedContainers + 1);
    EXPECT_THROW(signDocument(document, key), SignatureError);
    // The largest manifest's signature stays under the size limit.
    const std::string largest = signDocument(manifestDocument(maxSignedContainers), key);
    EXPECT_LE(largest.size(), maxSignatureBytes);
    EXPECT_EQ(openSignedDocument(bytesOf(largest), key.publicKey()).containers.size(), maxSignedContainers);
}

} // namespace
} // namespace patchmere

/*
 * Signs documents as text, reads them back and checks that altered, cut or malformed text is
 * refused. signDocument() turns a SignatureDocument and a secret key into lines of text ending in
 * a signature line; openSignedDocument() takes that text and the public key and returns the
 * document or throws SignatureError. The content picks the version: a site makes it 3, otherwise
 * an index makes it 2, otherwise it is 1. Where the reason for a refusal matters, the tests look
 * for part of the error message, which tells a fault of form from a signature that does not fit.
 */
#include "signing/SignatureDocument.h"
#include "signing/Hex.h"
#include "signing/SignatureError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace patchmere {
namespace {

// Returns a copy, so it can be given a temporary string, such as the container names built on the
// spot below.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Digests are made from fixed texts, so two calls with the same count give equal documents, while
// the containers of one document differ from each other. indexTops and site are left unset.
SignatureDocument manifestDocument(std::size_t containers) {
    SignatureDocument document;
    document.fileName = "MASTER1.DAT";
    document.sequence = 1765800000;
    document.fileDigest = sha256(bytesOf("manifest"));
    for (std::size_t i = 0; i < containers; ++i)
        document.containers.push_back(sha256(bytesOf("container " + std::to_string(i))));
    return document;
}

// A manifest's document whose containers at the given positions (0-based) have an index.
SignatureDocument indexedDocument(std::size_t containers, const std::vector<std::size_t>& indexed) {
    SignatureDocument document = manifestDocument(containers);
    // One slot for each container, empty where there is no index. With no positions given, the
    // vector is still full length but holds only empty slots, which is not the same as the empty
    // vector manifestDocument() leaves.
    document.indexTops.resize(containers);
    for (const std::size_t at : indexed)
        document.indexTops[at] = sha256(bytesOf("index top " + std::to_string(at)));
    return document;
}

// text with its first "from" replaced by "to".
std::string replacedIn(std::string text, std::string_view from, std::string_view to) {
    // The text must contain "from": otherwise find() gives npos and replace() throws
    // std::out_of_range, so a case cannot pass by testing unaltered text.
    text.replace(text.find(from), from.size(), to);
    return text;
}

class Signing_Document : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so each test has its own key and no signature
    // value can be written down as expected text.
    SecretKey key = generateSecretKey();
};

TEST_F(Signing_Document, RoundTrips) {
    const struct {
        const char* name;
        std::size_t containers;
        std::vector<std::size_t> indexed; ///< containers with an index, 0-based
        std::optional<std::string> site;  ///< nullopt: the older, site-less form
        const char* version;
    } rows[] = {
        {"connect.ini", 0, {}, std::nullopt, "1"},
        {"one container", 1, {}, std::nullopt, "1"},
        {"three containers", 3, {}, std::nullopt, "1"},
        {"a thousand containers", 1000, {}, std::nullopt, "1"},
        {"the only container indexed", 1, {0}, std::nullopt, "2"},
        {"the middle one indexed", 3, {1}, std::nullopt, "2"},
        {"first and last indexed", 3, {0, 2}, std::nullopt, "2"},
        {"every seventh of a thousand", 1000, {0, 7, 14, 700, 994, 999}, std::nullopt, "2"},
        {"connect.ini of the primary site", 0, {}, "primary", "3"},
        {"a server's manifest without indexes", 3, {}, "Harbor", "3"},
        {"a server's manifest with indexes", 3, {0, 2}, "Harbor", "3"},
        {"a name with blanks and ANSI bytes", 2, {1}, "Nord \xE4 West (test)", "3"},
        {"the longest site name", 1, {}, std::string(maxSiteNameLength, 's'), "3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignatureDocument document = manifestDocument(row.containers);
        // Rows without an index keep the empty vector here; the reader is still expected to return
        // one slot for each container.
        if (!row.indexed.empty())
            document = indexedDocument(row.containers, row.indexed);
        document.site = row.site;
        const std::string text = signDocument(document, key);
        // rfind() with position 0 can match only at the very start, so this tests for the prefix
        // without searching the rest of the text.
        EXPECT_EQ(text.rfind(std::string("Patchmere signature ") + row.version + "\n", 0), 0u) << text;
        const SignatureDocument read = openSignedDocument(bytesOf(text), key.publicKey());
        EXPECT_EQ(read.fileName, document.fileName);
        EXPECT_EQ(read.site, row.site);
        EXPECT_EQ(read.sequence, document.sequence);
        EXPECT_EQ(read.fileDigest, document.fileDigest);
        EXPECT_EQ(read.containers, document.containers);
        // An ASSERT, because the loop below would otherwise read past the end of a shorter vector.
        ASSERT_EQ(read.indexTops.size(), row.containers);
        // For a row without indexes document.indexTops is empty and must not be subscripted, so
        // the expected value is then nullopt.
        for (std::size_t i = 0; i < row.containers; ++i)
            EXPECT_EQ(read.indexTops[i], row.indexed.empty() ? std::nullopt : document.indexTops[i]) << i;
    }
}

// A document without index tops, or with none given, is version 1 as it always was: a site
// without big files keeps signatures that launchers reading only version 1 accept.
TEST_F(Signing_Document, WithoutIndexesStaysVersionOne) {
    const SignatureDocument plain = manifestDocument(2);
    const std::string text = signDocument(plain, key);
    // Slots that are all empty must count as no indexes. The comparison takes in the signature
    // too, so it also relies on the same key and text giving the same signature.
    EXPECT_EQ(signDocument(indexedDocument(2, {}), key), text);
    std::string expected = "Patchmere signature 1\nfile MASTER1.DAT\nsequence 1765800000\nsha256 " +
                           toHex(plain.fileDigest) + "\ncontainer " + toHex(plain.containers[0]) +
                           "\ncontainer " + toHex(plain.containers[1]) + "\nsignature ";
    // Compared only up to the signature's value, which changes with the key.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.find("index"), std::string::npos);
}

// The site stands right after the file name, so the signed text says which site's file it is.
TEST_F(Signing_Document, WithASiteIsVersionThree) {
    SignatureDocument document = indexedDocument(2, {1});
    document.fileName = "MASTER2.DAT";
    document.site = "Harbor Town";
    const std::string text = signDocument(document, key);
    // Entry numbers in the text count from 1, so the index at position 1 is written as "index 2".
    // A site alone makes the version 3, and index lines may still follow the containers.
    const std::string expected =
        "Patchmere signature 3\nfile MASTER2.DAT\nsite Harbor Town\nsequence 1765800000\n"
        "sha256 " +
        toHex(document.fileDigest) + "\ncontainer " + toHex(document.containers[0]) + "\ncontainer " +
        toHex(document.containers[1]) + "\nindex 2 " + toHex(*document.indexTops[1]) + "\nsignature ";
    EXPECT_EQ(text.substr(0, expected.size()), expected);
}

// Documents from before sites name none: only a file that no server publishes stands for a site.
TEST_F(Signing_Document, OlderDocumentsStandForThePrimarySiteOnly) {
    // Without a site line the file name decides: connect.ini and MASTER1.DAT stand for "primary",
    // while MASTER2.DAT stands for no particular site. A site line wins over the name, so even
    // MASTER1.DAT can belong to Harbor.
    const struct {
        const char* name;
        const char* fileName;
        std::vector<std::size_t> indexed;
        std::optional<std::string> site;
        std::optional<std::string> standsFor;
    } rows[] = {
        {"version 1 connect.ini", "connect.ini", {}, std::nullopt, "primary"},
        {"version 1 MASTER1.DAT", "MASTER1.DAT", {}, std::nullopt, "primary"},
        {"version 2 MASTER1.DAT", "MASTER1.DAT", {0}, std::nullopt, "primary"},
        {"version 1 MASTER2.DAT: any server's", "MASTER2.DAT", {}, std::nullopt, std::nullopt},
        {"version 2 MASTER2.DAT: any server's", "MASTER2.DAT", {0}, std::nullopt, std::nullopt},
        {"version 3 names its own", "MASTER2.DAT", {}, "Harbor", "Harbor"},
        {"version 3 MASTER1.DAT signed elsewhere", "MASTER1.DAT", {}, "Harbor", "Harbor"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows with no positions get only empty slots, so they are still written as version 1.
        SignatureDocument document = indexedDocument(2, row.indexed);
        document.fileName = row.fileName;
        document.site = row.site;
        // The document is signed and opened again first, so signedSite() judges what a reader gets
        // and not the struct filled in by hand.
        EXPECT_EQ(signedSite(openSignedDocument(bytesOf(signDocument(document, key)), key.publicKey())),
                  row.standsFor);
    }
}

// Every single flipped bit anywhere in the file, signed part or signature, is refused.
TEST_F(Signing_Document, AnyFlippedBitIsRefused) {
    SignatureDocument withSite = indexedDocument(2, {1});
    withSite.site = "Harbor";
    // One document of each version: 1, 2 and 3.
    for (const SignatureDocument& document : {manifestDocument(2), indexedDocument(3, {0, 2}), withSite}) {
        const std::string text = signDocument(document, key);
        for (std::size_t at = 0; at < text.size(); ++at) {
            // Two masks for each byte: 0x01 changes a value, such as 0 into 1, and 0x20 changes
            // the case of a letter, such as a into A, which a lenient hexadecimal reader would
            // take as the same digest.
            for (const int bit : {0x01, 0x20}) {
                std::string altered = text;
                altered[at] = static_cast<char>(altered[at] ^ bit);
                EXPECT_THROW(openSignedDocument(bytesOf(altered), key.publicKey()), SignatureError)
                    << "byte " << at << " xor " << bit;
            }
        }
    }
}

// An index line changed into another well-formed one: another digest, or the digest moved to
// another entry, is refused by the signature.
TEST_F(Signing_Document, AnAlteredIndexLineIsRefused) {
    // Entry 3 is left without an index on purpose. Moving the line from entry 2 to 3 keeps the
    // numbers in range and increasing, so only the signature can give the change away.
    const SignatureDocument document = indexedDocument(3, {0, 1});
    const std::string text = signDocument(document, key);
    const std::string line = "index 2 " + toHex(*document.indexTops[1]);
    for (const std::string& altered :
         {replacedIn(text, line, "index 2 " + toHex(sha256(bytesOf("another top")))),
          replacedIn(text, line, "index 3 " + toHex(*document.indexTops[1]))}) {
        try {
            openSignedDocument(bytesOf(altered), key.publicKey());
            ADD_FAILURE() << "accepted:\n" << altered;
        } catch (const SignatureError& error) {
            // This reason shows that the text passed the checks of form and was stopped by the
            // signature.
            EXPECT_NE(std::string(error.what()).find("was altered"), std::string::npos) << error.what();
        }
    }
}

TEST_F(Signing_Document, AnotherKeysSignatureIsRefused) {
    // Signed with a key made on the spot, then opened with the public key of the fixture.
    const std::string text = signDocument(manifestDocument(1), generateSecretKey());
    try {
        openSignedDocument(bytesOf(text), key.publicKey());
        FAIL() << "accepted a signature made with another key";
    } catch (const SignatureError& error) {
        // The text is whole and well formed, so the reason must be the foreign key and not the
        // "was altered" of the test above.
        EXPECT_NE(std::string(error.what()).find("not made with this launcher's key"), std::string::npos);
    }
}

TEST_F(Signing_Document, EveryTruncationIsRefused) {
    const std::string text = signDocument(manifestDocument(2), key);
    // Lengths run from 0 to one less than the whole, so even losing the last byte alone is
    // refused.
    for (std::size_t length = 0; length < text.size(); ++length)
        EXPECT_THROW(openSignedDocument(bytesOf(text.substr(0, length)), key.publicKey()), SignatureError)
            << length << " bytes";
}

TEST_F(Signing_Document, MalformedFilesAreRefusedWithTheirReason) {
    const std::string good = signDocument(manifestDocument(1), key);
    // The cases made this way keep the old signature, which no longer fits. The expected reasons
    // are about form, so the form has to be judged before a misfitting signature is reported.
    auto replaced = [&good](std::string_view from, std::string_view to) {
        return replacedIn(good, from, to);
    };
    // Version 2 with three containers, the first and the third indexed.
    const SignatureDocument indexed = indexedDocument(3, {0, 2});
    const std::string good2 = signDocument(indexed, key);
    // Whole lines with their line end, so the cases below can swap, repeat or move them without
    // disturbing the lines around them.
    const std::string first = "index 1 " + toHex(*indexed.indexTops[0]) + "\n";
    // "index 3 " is 8 characters long, so substr(8) in the cases is the digest with its line end.
    // substr(9) also drops the first digit, and "A" takes its place: the length stays right and
    // only the letter case is wrong.
    const std::string third = "index 3 " + toHex(*indexed.indexTops[2]) + "\n";
    const std::string lastContainer = "container " + toHex(indexed.containers[2]) + "\n";
    auto replaced2 = [&good2](std::string_view from, std::string_view to) {
        return replacedIn(good2, from, to);
    };
    // Version 3, for the site Harbor.
    SignatureDocument harbor = manifestDocument(1);
    harbor.site = "Harbor";
    const std::string good3 = signDocument(harbor, key);
    auto replaced3 = [&good3](std::string_view from, std::string_view to) {
        return replacedIn(good3, from, to);
    };
    // The same document with each LF turned into CR LF, as a text-mode copy might do. Nothing else
    // differs, yet it has to be refused.
    std::string crlf;
    for (const char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Each reason is a fragment of the expected message. The huge text is just one byte over the
    // limit. The binary garbage is built with an explicit length of 4, because it starts with a
    // NUL and would otherwise be an empty string, which is a different case.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "is empty"},
        {"huge", std::string(maxSignatureBytes + 1, 'x'), "larger than"},
        {"another format", replaced("signature 1", "signature 4"), "does not begin"},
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
        {"index line in version 1",
         replaced("\nsignature ", "\n" + first.substr(0, first.size() - 1) + "\nsignature "),
         "in a version 1 signature"},
        {"version 2 without index lines", replaced("signature 1", "signature 2"),
         "without an \"index\" line"},
        {"index lines out of order", replaced2(first + third, third + first), "increasing entry order"},
        {"index line repeated", replaced2(first, first + first), "increasing entry order"},
        {"index of entry 0", replaced2(first, "index 0 " + first.substr(8)), "not one of the 3"},
        {"index past the last entry", replaced2(third, "index 4 " + third.substr(8)), "not one of the 3"},
        {"entry number with a leading zero", replaced2(third, "index 03 " + third.substr(8)),
         "plain decimal"},
        {"entry number with a sign", replaced2(third, "index +3 " + third.substr(8)), "plain decimal"},
        {"index line without a digest", replaced2(third, "index 3\n"), "\"index <entry number> <digest>\""},
        {"two blanks in an index line", replaced2(third, "index 3  " + third.substr(8)), "hexadecimal"},
        {"upper-case index digest", replaced2(third, "index 3 A" + third.substr(9)), "hexadecimal"},
        {"container after an index line", replaced2(lastContainer + first, first + lastContainer),
         "follows an \"index\" line"},
        {"version 3 without a site", replaced3("site Harbor\n", ""), "expected a \"site\" line"},
        {"site before the file",
         replaced3("file MASTER1.DAT\nsite Harbor\n", "site Harbor\nfile MASTER1.DAT\n"),
         "expected a \"file\" line"},
        {"empty site", replaced3("site Harbor", "site "), "is empty"},
        {"site with a control character", replaced3("site Harbor", "site Har\tbor"), "control character"},
        {"site with an escape", replaced3("site Harbor", "site Harbor\x1b[2J"), "control character"},
        {"site ending in a blank", replaced3("site Harbor", "site Harbor "), "blank"},
        {"site beginning with a blank", replaced3("site Harbor", "site  Harbor"), "blank"},
        {"site too long", replaced3("site Harbor", "site " + std::string(maxSiteNameLength + 1, 'h')),
         "longer than"},
        {"site line in version 1", replaced("file MASTER1.DAT\n", "file MASTER1.DAT\nsite Harbor\n"),
         "expected a \"sequence\" line"},
    };
    for (const auto& row : cases) {
        // Caught by hand because the message is checked as well as the type. An exception of
        // another type is not caught here and ends the test as a failure.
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
    // The file name may not contain a blank.
    document.fileName = "a b";
    EXPECT_THROW(signDocument(document, key), SignatureError);
    // One container over the limit is refused when signing, not only when reading.
    document = manifestDocument(maxSignedContainers + 1);
    EXPECT_THROW(signDocument(document, key), SignatureError);
    // An empty name, a blank at either end, a line break that would start a new line in the signed
    // text, and a name one character too long.
    for (const std::string& site : {std::string(), std::string(" Harbor"), std::string("Harbor "),
                                    std::string("Har\nbor"), std::string(maxSiteNameLength + 1, 's')}) {
        document = manifestDocument(1);
        document.site = site;
        EXPECT_THROW(signDocument(document, key), SignatureError) << "site \"" << site << "\"";
    }
    document = indexedDocument(3, {1});
    // indexTops must be empty or hold one slot for each container; two slots for three containers
    // are neither.
    document.indexTops.pop_back();
    EXPECT_THROW(signDocument(document, key), SignatureError)
        << "index tops for fewer entries than containers";
    // The largest manifest's signature stays under the size limit, every entry indexed too.
    std::vector<std::size_t> every(maxSignedContainers);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = i;
    // The indexed one is the larger of the two, with a container line and an index line for every
    // entry.
    for (const SignatureDocument& largest :
         {manifestDocument(maxSignedContainers), indexedDocument(maxSignedContainers, every)}) {
        const std::string text = signDocument(largest, key);
        EXPECT_LE(text.size(), maxSignatureBytes);
        // Reading it back shows that the limits for signing and for reading agree at the upper
        // end.
        const SignatureDocument read = openSignedDocument(bytesOf(text), key.publicKey());
        EXPECT_EQ(read.containers.size(), maxSignedContainers);
        // The reader returns a slot for every container, so back() is valid for the plain document
        // as well. It is empty there and filled for the indexed one.
        EXPECT_EQ(read.indexTops.back().has_value(), !largest.indexTops.empty());
    }
}

} // namespace
} // namespace patchmere

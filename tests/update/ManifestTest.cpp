/*
 * Checks how manifests are read, written and refused, and how entry names are vetted and turned
 * into local paths and URLs. The manifest tests lay out bytes by hand, store them in a temporary
 * folder and load them from there, so reader and writer are each held to the layout as well as to
 * each other. The name tests need no files: they pass tables of names to the functions and compare
 * the result or a fragment of the refusal reason.
 */
#include "update/Manifest.h"
#include "support/RuntimeError.h"
#include "testkit/TempDir.h"
#include "update/EntryName.h"

#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <utility>

namespace patchmere {
namespace {

// Little-endian bytes of a hand-laid manifest, so the layout is checked against the format itself
// and not only against our own writer.
struct Bytes {
    // Grows with each call; the builder methods return the object itself so that a manifest can be
    // written as one chain.
    std::string data;
    // Takes an int so that negative and out-of-range counts can be laid down too; only the low 16
    // bits are kept, so -2 becomes FE FF.
    Bytes& i16(int value) {
        data.push_back(static_cast<char>(value & 0xFF));
        data.push_back(static_cast<char>((value >> 8) & 0xFF));
        return *this;
    }
    // Keeps the low 32 bits, lowest byte first: -2 becomes FE FF FF FF.
    Bytes& i32(std::int64_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            data.push_back(static_cast<char>((value >> shift) & 0xFF));
        return *this;
    }
    // Adds neither a length nor a terminator. The caller writes the length first, which lets a
    // test state a false one, such as 500 before three bytes.
    Bytes& text(const std::string& value) {
        data += value;
        return *this;
    }
    // Lays down one whole record with a correct length: 2 bytes of length, the name, three 32-bit
    // fields and eight 16-bit ones, so 30 bytes plus the name.
    Bytes& entry(const std::string& name) {
        i16(static_cast<int>(name.size())).text(name).i32(10).i32(8).i32(0);
        for (int field : {2004, 1, 0, 11, 3, 5, 0, 0})
            i16(field);
        return *this;
    }
};

class ManifestTest : public ::testing::Test {
protected:
    // Returns the path so that a call can be nested directly inside loadManifest.
    std::filesystem::path store(const std::string& bytes) {
        testkit::writeFile(path(), bytes);
        return path();
    }
    std::filesystem::path path() const { return dir / "MASTER1.DAT"; }
    testkit::TempDir dir;
};

TEST_F(ManifestTest, ReadsTheLayoutFieldByField) {
    Bytes bytes;
    bytes.i16(-12345).i16(2); // the header word is never interpreted
    // The length 13 counts the backslash as one byte. The -2 must come back negative, which shows
    // that this field is read as signed.
    bytes.i16(13).text("maps\\town.map").i32(1234567).i32(-2).i32(0x7EADBEEF);
    for (int field : {2004, 11, 3, 1, 23, 59, 58, 999})
        bytes.i16(field);
    // The -1 and -32768 in the time fields check that these are signed as well and are passed on
    // without a range check.
    bytes.i16(1).text("a").i32(0).i32(12).i32(0);
    for (int field : {-1, 0, 0, 0, 0, 0, 0, -32768})
        bytes.i16(field);

    const FileList entries = loadManifest(store(bytes.data));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              (FileEntry{"maps\\town.map", 1234567, -2, 0x7EADBEEF, {2004, 11, 3, 1, 23, 59, 58, 999}}));
    EXPECT_EQ(entries[1], (FileEntry{"a", 0, 12, 0, {-1, 0, 0, 0, 0, 0, 0, -32768}}));
}

TEST_F(ManifestTest, WriterProducesTheSameBytesAndRoundTrips) {
    // The third name holds bytes that are not valid UTF-8; they must survive the round trip
    // unchanged.
    const FileList entries{{"maps\\old town.map", 4096, 1000, 7, {2004, 1, 0, 11, 3, 5, 0, 0}},
                           {"client.exe", 0, 12, 0, {2024, 12, 6, 31, 23, 59, 59, 999}},
                           {std::string("\xE9t\xE9.txt"), 1, 13, 0, {}}};
    writeManifest(path(), entries, 0x1234);
    EXPECT_EQ(loadManifest(path()), entries);

    // Writes over the longer file from above. The byte comparison below therefore also fails if
    // anything of the old content remains after the single entry.
    writeManifest(path(), {entries[0]}, -2);
    Bytes expected;
    expected.i16(-2).i16(1).i16(17).text("maps\\old town.map").i32(4096).i32(1000).i32(7);
    for (int field : {2004, 1, 0, 11, 3, 5, 0, 0})
        expected.i16(field);
    EXPECT_EQ(testkit::readFile(path()), expected.data);
}

TEST_F(ManifestTest, BytesAfterTheLastEntryAreIgnored) {
    // The count of 1 decides where reading stops, not the end of the file.
    EXPECT_EQ(loadManifest(store(Bytes().i16(0).i16(1).entry("a").text("trailing").data)).size(), 1u);
}

struct BadManifest {
    const char* name;
    friend void PrintTo(const BadManifest& row, std::ostream* out) { *out << row.name; }
    std::string bytes;
    const char* reason; ///< expected in what()
};

// ManifestTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ManifestRejectionTest : public ManifestTest, public ::testing::WithParamInterface<BadManifest> {};

TEST_P(ManifestRejectionTest, IsARuntimeErrorNamingTheFile) {
    // Catches by hand because EXPECT_THROW would not give access to the message, which must hold
    // both the path and the reason.
    try {
        loadManifest(store(GetParam().bytes));
        FAIL() << "the manifest loaded";
    } catch (const RuntimeError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(path().string()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

// Entry numbers in the messages start at 1, and one bad entry refuses the whole manifest even
// after a good one. The cut manifest would be 37 bytes long: 4 of header and 33 of record. Cutting
// it at 30 lands in the middle of the fifth time field. The name with a NUL is built with an
// explicit length of 6, as the string would otherwise end after "a".
INSTANTIATE_TEST_SUITE_P(
    Rejected, ManifestRejectionTest,
    ::testing::Values(
        BadManifest{"OneByte", "x", "shorter than its header"},
        BadManifest{"CountZero", Bytes().i16(0).i16(0).data, "Count is 0"},
        BadManifest{"CountNegative", Bytes().i16(0).i16(-1).entry("a").data, "Count is -1"},
        BadManifest{"CountMinimum", Bytes().i16(0).i16(-32768).data, "Count is -32768"},
        BadManifest{"FewerEntriesThanCount", Bytes().i16(0).i16(3).entry("a").entry("b").data,
                    "ends inside entry 3 of the 3"},
        BadManifest{"CutInsideAnEntry", Bytes().i16(0).i16(1).entry("abc").data.substr(0, 30),
                    "ends inside entry 1"},
        BadManifest{"NameLongerThanTheFile", Bytes().i16(0).i16(1).i16(500).text("abc").data,
                    "ends inside entry 1"},
        BadManifest{"EmptyName", Bytes().i16(0).i16(2).entry("ok").entry("").data, "entry 2 \"\" is refused"},
        BadManifest{"LeadingBackslash", Bytes().i16(0).i16(1).entry("\\etc\\passwd").data,
                    "\"\\etc\\passwd\""},
        BadManifest{"LeadingSlash", Bytes().i16(0).i16(1).entry("/etc/passwd").data, "absolute"},
        BadManifest{"DriveLetter", Bytes().i16(0).i16(1).entry("C:\\boot.ini").data, "drive letter"},
        BadManifest{"DotDotInside", Bytes().i16(0).i16(1).entry("maps\\..\\..\\x.dll").data, "\"..\""},
        BadManifest{"DotDotFirst", Bytes().i16(0).i16(1).entry("../x.dll").data, "\"..\""},
        BadManifest{"NulByte", Bytes().i16(0).i16(1).entry(std::string("a\0.exe", 6)).data,
                    "\"a\\x00.exe\" is refused: the name holds a NUL byte"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ManifestTest, MissingFileIsARuntimeError) {
    EXPECT_THROW(loadManifest(dir / "absent.DAT"), RuntimeError);
}

// Many of these are near misses of the refusal rules: COM0 and LPT10 lie just outside the device
// names, dots inside a segment are fine, and the launcher's file names are reserved only at the
// top of the folder, so old\MASTER1.DAT passes.
TEST(EntryNameTest, SafeNamesAreAccepted) {
    for (const std::string name :
         {"a", "maps\\old town.map", "a..b", "x.hidden", "sub/dir.txt", " lead", "COM0", "LPT10", "CONSOLE",
          "con_x.txt", "nul-map\\auxiliary.dat", "client.exe", "CLIENT2.EXE", "old\\MASTER1.DAT",
          "backup/connect.ini", "patchmere.cfg"})
        EXPECT_EQ(unsafeEntryName(name), std::nullopt) << name;
}

// Each name is refused with a reason holding its fragment.
void expectRefused(std::span<const std::pair<std::string, std::string>> cases) {
    for (const auto& [name, fragment] : cases) {
        const auto reason = unsafeEntryName(name);
        // Protects the dereference below. A failure leaves this helper, so the remaining cases of
        // the table are not checked.
        ASSERT_TRUE(reason) << name;
        EXPECT_NE(reason->find(fragment), std::string::npos) << name << ": " << *reason;
    }
}

// Each would be fetched on every run or install another file than the one listed: a hidden file
// always counts as missing, the launcher replaces or deletes its own files, and an empty segment
// drops out of the path.
TEST(EntryNameTest, NamesThatWouldNeverStayCurrentAreRefused) {
    // The launcher's own names are matched without regard to case, and fragments that quote a
    // segment check that the reason names the offending part and not the whole entry.
    const std::pair<std::string, std::string> cases[] = {
        {".hidden", "segment \".hidden\" starts with \".\""},
        {"maps\\.cache\\town.map", "segment \".cache\" starts with \".\""},
        {"maps/.town.map", "segment \".town.map\""},
        {"sub\\", "empty segment"},
        {"sub/", "empty segment"},
        {"a\\\\b", "empty segment"},
        {"a//b", "empty segment"},
        {"a\\/b", "empty segment"},
        {"connect.ini", "\"connect.ini\" at the top of the folder is one of the launcher's own files"},
        {"Connect.INI", "launcher's own files"},
        {"MASTER1.DAT", "launcher's own files"},
        {"master2.dat", "launcher's own files"},
        {"patchmere", "launcher's own files"},
        {"PATCHMERE.exe", "launcher's own files"},
        {"Patchmere.Log", "launcher's own files"},
        {"patchmere.log.1", "launcher's own files"},
    };
    expectRefused(cases);
}

// Harmless on Linux, but on Windows each would open a data stream, lose a character or open a
// device instead of the file the manifest means.
TEST(EntryNameTest, NamesWindowsCannotHoldAreRefused) {
    // A device name counts whatever follows its first dot, and spaces before that dot do not hide
    // it: "prn.a.b" and "AUX .log" are both refused. The check covers each segment, as
    // "maps\Nul.dat" shows.
    const std::pair<std::string, std::string> cases[] = {
        {"ab:c.txt", "\"ab:c.txt\" holds a \":\""},
        {"maps\\x.dat:hidden", "holds a \":\""},
        {"trail.", "ends in \".\""},
        {"...", "ends in \".\""},
        {"x\\.\\y", "\".\" ends in \".\""},
        {"maps.\\a", "\"maps.\" ends in \".\""},
        {"space \\a", "ends in \" \""},
        {"name ", "ends in \" \""},
        {"CON", "\"CON\" is a device name"},
        {"con.txt", "device name"},
        {"maps\\Nul.dat", "\"Nul.dat\" is a device name"},
        {"AUX .log", "device name"},
        {"prn.a.b", "device name"},
        {"COM1", "device name"},
        {"lpt9.cfg", "device name"},
        {"CONIN$", "device name"},
        {"conout$.txt", "device name"},
    };
    expectRefused(cases);
}

// Both separators split, and empty parts stay: `\a` and `a` are different names.
TEST(EntryNameTest, SegmentsSplitAtEitherSeparator) {
    using Parts = std::vector<std::string_view>;
    // There is one more part than there are separators: the four in the sixth-from-last style of
    // name "a\\b//c" give five parts, two of them empty, and an empty name gives one empty part.
    const std::pair<std::string, Parts> cases[] = {
        {"", Parts{""}},
        {"a.txt", Parts{"a.txt"}},
        {"maps\\old town.map", Parts{"maps", "old town.map"}},
        {"a/b\\c", Parts{"a", "b", "c"}},
        {"\\a", Parts{"", "a"}},
        {"a\\", Parts{"a", ""}},
        {"a\\\\b//c", Parts{"a", "", "b", "", "c"}},
        {"..\\x\\..", Parts{"..", "x", ".."}},
        {"C:\\x", Parts{"C:", "x"}},
        {"\xE9t\xE9\\\xC3\xA9", Parts{"\xE9t\xE9", "\xC3\xA9"}},
    };
    for (const auto& [name, parts] : cases)
        EXPECT_EQ(entrySegments(name), parts) << name;
}

TEST(EntryNameTest, LocalPathSplitsAtBackslashes) {
    // On Linux a backslash is an ordinary character in a path, so without the split this would
    // name a single file directly in /game.
    EXPECT_EQ(entryPath("/game", "maps\\old town.map"), std::filesystem::path("/game/maps/old town.map"));
    EXPECT_EQ(entryPath("/game/Srv.files", "a.txt"), std::filesystem::path("/game/Srv.files/a.txt"));
}

TEST(EntryNameTest, UrlEncodesEachSegment) {
    // Encoding works byte by byte with no character set conversion, so E9 becomes %E9. A percent
    // sign is encoded too, which keeps "50%" from being read as the start of an escape.
    const std::pair<std::string, std::string> cases[] = {
        {"maps\\old town.map", "maps/old%20town.map"},
        {"a\\b\\c-d_e.f~g", "a/b/c-d_e.f~g"},
        {"50%+a&b=c?#.txt", "50%25%2Ba%26b%3Dc%3F%23.txt"},
        {"\xE9t\xE9.txt", "%E9t%E9.txt"},
    };
    for (const auto& [name, url] : cases)
        EXPECT_EQ(encodeEntryUrl(name), url) << name;
}

TEST(EntryNameTest, BaseKeepsItsFormButATrailingBackslash) {
    // A final slash or backslash of the base ends up as exactly one slash, while a backslash
    // further inside stays as it is. The name is encoded, the base is not.
    EXPECT_EQ(entryUrl("http://h/srv\\", "a b.zlib"), "http://h/srv/a%20b.zlib");
    EXPECT_EQ(entryUrl("http://h/srv/", "maps\\x"), "http://h/srv/maps/x");
    EXPECT_EQ(entryUrl("http://h\\srv\\", "x"), "http://h\\srv/x");
    EXPECT_EQ(entryUrl("/", "MASTER2.DAT"), "/MASTER2.DAT");
}

} // namespace
} // namespace patchmere

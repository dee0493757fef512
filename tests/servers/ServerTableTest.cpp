/*
 * Checks the server table from reading connect.ini to looking up a server. Named rows are written
 * to a temporary file and loaded, and the entries, the default number and the warnings are
 * compared, also after a load that fails partway. Further tests cover what a reload clears and
 * keeps, the conversion of port texts, and searching by name. Entries are numbered from 1 to 100,
 * and a free one equals a default-constructed ServerEntry. A load replaces the entries but changes
 * the default number only at a DEFAULT line, so the order of loads on one table matters.
 */
#include "servers/ServerTable.h"

#include "servers/ServerListError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace patchmere {

// Readable failures when two entries differ.
void PrintTo(const ServerEntry& entry, std::ostream* out) {
    *out << "{InUse " << entry.InUse << ", Name \"" << entry.Name << "\", Description \"" << entry.Description
         << "\", IP \"" << entry.IP << "\", Port \"" << entry.Port << "\", UpdateURL \"" << entry.UpdateURL
         << "\", Version " << entry.Version << "}";
}

namespace {

using testkit::TempDir;

// Builds an entry in use. The port defaults to "6015" because a NAME line alone already gives an
// entry that port, and it is text because the table keeps the port as written until someone
// converts it.
ServerEntry server(std::string name, std::string description = {}, std::string ip = {},
                   std::string port = "6015", std::string updateURL = {}, std::int16_t version = 0) {
    return ServerEntry{true,          std::move(name), std::move(description),
                       std::move(ip), std::move(port), std::move(updateURL),
                       version};
}

// The text expected for one unknown line: a fixed first line, then the line as read, with its
// blanks.
std::string warningFor(const std::string& line) {
    return "Unknown line in connect.txt...\r\n" + line;
}

std::string numberedServers(int count) {
    std::string file;
    for (int n = 1; n <= count; ++n)
        file += "NAME=S" + std::to_string(n) + "\r\nIP=10.0.0." + std::to_string(n % 256) + "\r\n";
    return file;
}

// The entries that numberedServers should load as; names and addresses are built the same way, so
// change the two together.
std::vector<ServerEntry> numberedEntries(int count) {
    std::vector<ServerEntry> entries;
    for (int n = 1; n <= count; ++n)
        entries.push_back(server("S" + std::to_string(n), "", "10.0.0." + std::to_string(n % 256)));
    return entries;
}

struct LoadCase {
    std::string name;
    std::string file;
    // True when Load_Ini must throw. The members below still apply then, since entries and
    // warnings from before the failing line are kept.
    bool fails = false;
    std::vector<ServerEntry> entries; ///< entries 1..k in use; the rest must be free
    // Counts from 1 like the entries; 0 means that no DEFAULT line has been read.
    std::int16_t defaultIndex = 0;
    std::vector<std::string> warnedLines; ///< each unknown line as read, in order
};

void PrintTo(const LoadCase& row, std::ostream* out) {
    *out << row.name;
}

const ServerEntry alpha = server("Alpha", "Main world", "192.0.2.10", "6015", "", 2);
const ServerEntry beta = server("Beta", "Test world", "192.0.2.20", "6016");

std::vector<LoadCase> loadCases() {
    std::vector<LoadCase> cases = {
        {"EmptyFile", "", false, {}, 0, {}},
        {"CommentsOnly", "; game servers\r\n;;;\r\n;NAME=Alpha\r\n;;;VERSION\r\n", false, {}, 0, {}},
        {"PublishedExample",
         "; game servers\r\nNAME=Alpha\r\nDESCRIPTION=Main "
         "world\r\nIP=192.0.2.10\r\n;;;VERSION2\r\nDEFAULT\r\n"
         "NAME=Beta\r\nDESCRIPTION=Test world\r\nIP=192.0.2.20\r\nPORT=6016\r\n",
         false,
         {alpha, beta},
         1,
         {}},
        {"KeysWithBlankOrTabBeforeOrBlankBeforeEquals",
         "NAME=Alpha\r\n IP=1.1.1.1\r\n\tIP=2.2.2.2\r\nIP =3.3.3.3\r\n NAME=Beta\r\nDEFAULT =1\r\n",
         false,
         // "DEFAULT =1" still starts with DEFAULT, which needs no "=".
         {server("Alpha")},
         1,
         {" IP=1.1.1.1", "\tIP=2.2.2.2", "IP =3.3.3.3", " NAME=Beta"}},
        {"LowerAndMixedCaseKeys",
         "name=alpha\r\nDescription=First\r\nip=1.2.3.4\r\nPort=7000\r\nupdateURL=http://x/u/"
         "\r\n;;;version3\r\n"
         "dEfAuLt\r\n",
         false,
         {server("alpha", "First", "1.2.3.4", "7000", "http://x/u/", 3)},
         1,
         {}},
        {"SpacesOnlyLineSkippedTabsOnlyLineWarned",
         "NAME=Alpha\r\n     \r\n\t\t\r\n \t \r\n",
         false,
         {server("Alpha")},
         0,
         {"\t\t", " \t "}},
        {"NameAloneStartsAnEntryWithTheDefaultPort",
         "NAME=\r\nIP=1.2.3.4\r\n",
         false,
         {server("", "", "1.2.3.4")},
         0,
         {}},
        {"BlanksAroundValuesDroppedInsideKept",
         "NAME=  Big World  \r\nDESCRIPTION=   a  b   \r\nIP=\t1.2.3.4 \r\nPORT=  \r\nUPDATEURL= http://h/x "
         "y/ \r\n",
         false,
         {server("Big World", "a  b", "\t1.2.3.4", "", "http://h/x y/")},
         0,
         {}},
        {"LaterKeyInTheSameEntryWins",
         "NAME=A\r\nIP=1.1.1.1\r\nPORT=1\r\nIP=2.2.2.2\r\nPORT=2\r\nNAME=B\r\n",
         false,
         {server("A", "", "2.2.2.2", "2"), server("B")},
         0,
         {}},
        {"DefaultWithTrailingTextAndTheLaterDefaultWins",
         "NAME=A\r\nDEFAULT=1\r\nNAME=B\r\nNAME=C\r\nDEFAULTS\r\n",
         false,
         {server("A"), server("B"), server("C")},
         3,
         {}},
        {"DefaultMarksTheCurrentEntryNotTheLast",
         "NAME=A\r\nNAME=B\r\nDEFAULT\r\nNAME=C\r\n",
         false,
         {server("A"), server("B"), server("C")},
         2,
         {}},
        {"VersionCommentInLowerCaseWithMoreText",
         "NAME=A\r\n;;;version2 for the new client\r\n",
         false,
         {server("A", "", "", "6015", "", 2)},
         0,
         {}},
        {"VersionCommentTheLaterWins",
         "NAME=A\r\n;;;VERSION2\r\n;;;VERSION3\r\n",
         false,
         {server("A", "", "", "6015", "", 3)},
         0,
         {}},
        {"VersionCommentsThatArePlainComments",
         "NAME=A\r\n;;;VERSION4\r\n;; ;VERSION2\r\n;;;VERSION 3\r\n;;;;VERSION2\r\n ;;;VERSION2\r\n",
         false,
         {server("A")},
         0,
         {" ;;;VERSION2"}},
        {"CommentsAndUnknownLinesMayComeBeforeTheFirstName",
         "; list\r\nhello\r\nNAME=A\r\n",
         false,
         {server("A")},
         0,
         {"hello"}},
        {"UnknownLineShownExactlyAsRead",
         "NAME=A\r\n  what is this?  \r\nNAMEX\r\n",
         false,
         {server("A")},
         0,
         {"  what is this?  ", "NAMEX"}},
        {"DescriptionFirstFails", "DESCRIPTION=x\r\nNAME=A\r\n", true, {}, 0, {}},
        {"AddressFirstFails", "IP=1.2.3.4\r\nNAME=A\r\n", true, {}, 0, {}},
        {"PortFirstFails", "; ok\r\nPORT=1\r\nNAME=A\r\n", true, {}, 0, {}},
        {"UpdateUrlFirstFails", "UPDATEURL=http://x/\r\n", true, {}, 0, {}},
        {"DefaultFirstFails", "DEFAULT\r\nNAME=A\r\n", true, {}, 0, {}},
        {"VersionCommentFirstFails", ";;;VERSION3\r\nNAME=A\r\n", true, {}, 0, {}},
        // The failure carries the warnings of the lines before it, and only those.
        {"WarningsBeforeTheFailingLineAreKept", "junk\r\nIP=1\r\nafter\r\n", true, {}, 0, {"junk"}},
        {"HundredEntriesLoad", numberedServers(100) + "DEFAULT\r\n", false, numberedEntries(100), 100, {}},
        // Reading stops at the failing line: the unknown line after it shows no box.
        {"HundredAndFirstNameFailsKeepingTheFirstHundred",
         "NAME=S1\r\nDEFAULT\r\n" + numberedServers(100).substr(std::string("NAME=S1\r\n").size()) +
             "NAME=S101\r\nnever read\r\n",
         true,
         numberedEntries(100),
         1,
         {}},
        {"LoneLineFeedsEndLines",
         "NAME=A\nIP=1.2.3.4\nbad\n",
         false,
         {server("A", "", "1.2.3.4")},
         0,
         {"bad"}},
        {"CarriageReturnsAloneEndLines",
         "NAME=A\rIP=1.2.3.4\rbad",
         false,
         {server("A", "", "1.2.3.4")},
         0,
         {"bad"}},
        {"LastLineNeedsNoEnd", "NAME=A\r\nIP=1.2.3.4", false, {server("A", "", "1.2.3.4")}, 0, {}},
        // CR CR LF is a line end and an empty line; LF CR is two line ends.
        {"MixedLineEnds",
         "NAME=A\r\r\nIP=1\n\rPORT=2\r\n\r\nx\n",
         false,
         {server("A", "", "1", "2")},
         0,
         {"x"}},
        {"AnsiBytesKeptAsWritten",
         "NAME=Caf\xe9\r\nDESCRIPTION=\xc9t\xe9\r\n",
         false,
         {server("Caf\xe9", "\xc9t\xe9")},
         0,
         {}},
    };
    return cases;
}

class ServersLoadIni : public ::testing::TestWithParam<LoadCase> {};

// Successful and failing loads meet in the same checks at the end. The warnings come from the
// return value in one case and from the exception in the other.
TEST_P(ServersLoadIni, BuildsTheTableAndWarnsOncePerUnknownLine) {
    const LoadCase& row = GetParam();
    TempDir dir;
    const auto ini = dir / "connect.ini";
    testkit::writeFile(ini, row.file);

    ServerTable table;
    std::vector<std::string> warnings;
    if (row.fails) {
        try {
            table.Load_Ini(ini);
            // Not a fatal failure, so the table is still compared below and shows what was loaded
            // instead.
            ADD_FAILURE() << "the load should fail";
        } catch (const ServerListError& error) {
            // The message must contain the full path, so that the user can tell which file failed.
            EXPECT_NE(std::string(error.what()).find(ini.string()), std::string::npos) << error.what();
            warnings = error.warnings();
        }
    } else {
        EXPECT_NO_THROW(warnings = table.Load_Ini(ini));
    }

    // Goes through all the numbers, not just the expected ones. Past the end of row.entries the
    // expected value is a free entry, which catches anything loaded in excess.
    for (int number = 1; number <= ServerTable::Capacity; ++number) {
        const auto index = static_cast<std::size_t>(number - 1);
        const ServerEntry expected = index < row.entries.size() ? row.entries[index] : ServerEntry{};
        EXPECT_EQ(table.entry(number), expected) << "entry " << number;
    }
    EXPECT_EQ(table.DefaultIndex(), row.defaultIndex);
    std::vector<std::string> expectedWarnings;
    for (const auto& line : row.warnedLines)
        expectedWarnings.push_back(warningFor(line));
    // Comparing whole vectors checks the order and the number of warnings as well as their text.
    EXPECT_EQ(warnings, expectedWarnings);
}

// GoogleTest needs these names to be unique and made of letters, digits or underscores, so a new
// row's name must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, ServersLoadIni, ::testing::ValuesIn(loadCases()),
                         [](const ::testing::TestParamInfo<LoadCase>& row) { return row.param.name; });

// Loads a good file first, because on a new table it could not be seen that the failed load clears
// the entries but leaves the default number at 1.
TEST(ServersLoadIniFile, MissingFileFailsNamingItWithAFreshTableAndNoWarning) {
    TempDir dir;
    testkit::writeFile(dir / "connect.ini", "NAME=A\r\nDEFAULT\r\n");
    ServerTable table;
    table.Load_Ini(dir / "connect.ini");
    // Makes sure there is something to clear; otherwise the check for a free entry at the end
    // would prove nothing.
    ASSERT_TRUE(table.entry(1).InUse);

    const auto missing = dir / "gone" / "connect.ini";
    try {
        table.Load_Ini(missing);
        FAIL() << "a missing file should fail";
    } catch (const ServerListError& error) {
        EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos) << error.what();
        EXPECT_TRUE(error.warnings().empty());
    }
    EXPECT_EQ(table.entry(1), ServerEntry{});
    EXPECT_EQ(table.DefaultIndex(), 1) << "only a DEFAULT line changes the default";
}

// The path exists here, so a mere test for existence would let it through; the load must fail on a
// path that is not a readable file.
TEST(ServersLoadIniFile, FolderInPlaceOfTheFileFails) {
    TempDir dir;
    std::filesystem::create_directory(dir / "connect.ini");
    ServerTable table;
    EXPECT_THROW(table.Load_Ini(dir / "connect.ini"), ServerListError);
}

// The first file makes B, number 2, the default. The second holds just X, so entry 2 is free
// afterwards while DefaultIndex still says 2. Code that uses the default must therefore expect its
// entry to be free.
TEST(ServersLoadIniFile, ReloadDiscardsTheTableButKeepsTheDefaultWithoutADefaultLine) {
    TempDir dir;
    const auto ini = dir / "connect.ini";
    ServerTable table;
    testkit::writeFile(ini, "NAME=A\r\nNAME=B\r\nDEFAULT\r\nNAME=C\r\n");
    table.Load_Ini(ini);
    testkit::writeFile(ini, "NAME=X\r\n");
    table.Load_Ini(ini);
    EXPECT_EQ(table.entry(1), server("X"));
    EXPECT_EQ(table.entry(2), ServerEntry{});
    EXPECT_EQ(table.DefaultIndex(), 2);
}

// Numbers just outside the range throw instead of being moved to the nearest entry, and 100 is
// still valid in a table that was never loaded.
TEST(ServersTableEntry, NumbersOutsideOneToHundredAreRefused) {
    ServerTable table;
    EXPECT_THROW(table.entry(0), std::out_of_range);
    EXPECT_THROW(table.entry(101), std::out_of_range);
    EXPECT_EQ(table.entry(100), ServerEntry{});
}

struct PortCase {
    const char* text;
    // Empty when the text must be refused.
    std::optional<std::int16_t> port;
};

// Spaces around the number are dropped but tabs are not, and one sign may stand directly before
// the digits. The limit is on the value and not on the length: a long run of zeros before 80 still
// gives 80. Since the range is signed, 65535 is refused and -32768 accepted.
TEST(ServersConvertPort, AcceptsOnlyWholeDecimalNumbersInTheSigned16BitRange) {
    const PortCase cases[] = {
        {"6015", 6015},
        {"  6015  ", 6015},
        {"0", 0},
        {"-1", -1},
        {"-32768", -32768},
        {"32767", 32767},
        {"+80", 80},
        {" -80 ", -80},
        {"007", 7},
        {"-0", 0},
        {"00000000000000000000000000080", 80},
        {"32768", std::nullopt},
        {"-32769", std::nullopt},
        {"65535", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"6015a", std::nullopt},
        {"60 15", std::nullopt},
        {"\t6015", std::nullopt},
        {"6015\t", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"60.0", std::nullopt},
        {"6,015", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"1-", std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(convertPort(row.text), row.port) << "\"" << row.text << "\"";
}

// Gives each test a folder and a table of its own; a test that wants an untouched table simply
// does not call load.
class ServersLookup : public ::testing::Test {
protected:
    // May be called repeatedly. Each call overwrites the same file and reloads the same table, so
    // the entries of the previous call are gone.
    void load(const std::string& file) {
        testkit::writeFile(m_dir / "connect.ini", file);
        m_table.Load_Ini(m_dir / "connect.ini");
    }

    TempDir m_dir;
    ServerTable m_table;
};

// The name asked for loses its outer spaces, as the stored one did on loading. Spaces inside still
// count, so "big  world" does not match "Big World", and a leading tab prevents a match too.
TEST_F(ServersLookup, ServerExistsTrimsBlanksAndIgnoresCase) {
    load("NAME=Alpha\r\nNAME=  Big World \r\n");
    EXPECT_TRUE(m_table.Server_Exists("Alpha"));
    EXPECT_TRUE(m_table.Server_Exists("  alpha  "));
    EXPECT_TRUE(m_table.Server_Exists("ALPHA"));
    EXPECT_TRUE(m_table.Server_Exists("big world"));
    EXPECT_FALSE(m_table.Server_Exists("Alp"));
    EXPECT_FALSE(m_table.Server_Exists("big  world"));
    EXPECT_FALSE(m_table.Server_Exists("\tAlpha"));
}

// A name of spaces is trimmed to an empty one, which equals the empty name of a free entry. With
// one server 99 entries are free and the search succeeds; with 100 none is left.
TEST_F(ServersLookup, BlankNameMatchesFreeEntriesUntilTheTableIsFull) {
    load("NAME=Alpha\r\n");
    EXPECT_TRUE(m_table.Server_Exists(""));
    EXPECT_TRUE(m_table.Server_Exists("   "));
    load(numberedServers(100));
    EXPECT_FALSE(m_table.Server_Exists(""));
    EXPECT_FALSE(m_table.Server_Exists("  "));
    // The table is full again, but its last entry is in use under an empty name, and that matches
    // as well.
    load(numberedServers(99) + "NAME=\r\n");
    EXPECT_TRUE(m_table.Server_Exists(""));
}

// "dup " is trimmed on loading and case is ignored, so both entries match " DUP". The search
// starts at the low numbers and takes the host, port and version of the first.
TEST_F(ServersLookup, ServerSetTakesTheLowerNumberedOfTwoEqualNames) {
    load("NAME=Dup\r\nIP=1.1.1.1\r\nPORT=1001\r\n;;;VERSION2\r\nNAME=dup "
         "\r\nIP=2.2.2.2\r\nPORT=1002\r\n;;;VERSION3\r\n");
    ChooserResult result;
    result.RemoteName = "kept";
    result.UpdateURL = "kept too";
    result.flgLocal = true;
    m_table.Server_Set(" DUP", result);
    ChooserResult expected = result;
    expected.RemoteHost = "1.1.1.1";
    expected.RemotePort = 1001;
    expected.Version = 2;
    EXPECT_EQ(result, expected) << "only host, port and version change";
}

// A name that is not found is not an error: nothing is thrown, and a caller who needs to know must
// ask Server_Exists.
TEST_F(ServersLookup, ServerSetWithoutAMatchChangesNothing) {
    load("NAME=Alpha\r\nIP=1.1.1.1\r\n");
    ChooserResult result;
    result.RemoteHost = "before";
    result.RemotePort = 5;
    m_table.Server_Set("Beta", result);
    EXPECT_EQ(result.RemoteHost, "before");
    EXPECT_EQ(result.RemotePort, 5);
}

// The host is stored before the port is converted and the version comes after it. When 70000 fails
// to convert, the new host is already in place while port 42 and version 2 remain, so the result
// is left half changed.
TEST_F(ServersLookup, ServerSetFailsOnABadPortAfterSettingTheHostOnly) {
    load("NAME=Bad\r\nIP=9.9.9.9\r\nPORT=70000\r\n;;;VERSION3\r\n");
    ChooserResult result;
    result.RemotePort = 42;
    result.Version = 2;
    try {
        m_table.Server_Set("bad", result);
        FAIL() << "the port does not convert";
    } catch (const RuntimeError& error) {
        EXPECT_NE(std::string(error.what()).find("70000"), std::string::npos) << error.what();
    }
    EXPECT_EQ(result.RemoteHost, "9.9.9.9");
    EXPECT_EQ(result.RemotePort, 42);
    EXPECT_EQ(result.Version, 2);
}

// An empty name matches the first free entry, so Server_Set gets past the search and fails at the
// port instead of quietly doing nothing.
TEST_F(ServersLookup, BeforeAnyLoadEveryEntryIsFree) {
    EXPECT_TRUE(m_table.Server_Exists(""));
    EXPECT_FALSE(m_table.Server_Exists("Alpha"));
    // A free entry's port text is empty, which does not convert.
    ChooserResult result;
    EXPECT_THROW(m_table.Server_Set("", result), RuntimeError);
}

} // namespace
} // namespace patchmere

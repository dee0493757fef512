// The chooser's OK rules without the dialog: what each choice publishes and what is refused. The
// dialog's own tests drive the same rules through its controls.
#include "servers/ChooserOk.h"

#include "ChooserTestSupport.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace patchmere {
namespace {

using Option = ChooserControls::Option;

using testservers::threeServers;

// Has no DEFAULT line, so no entry can lend its name and update URL. Local and Specify then
// publish both as empty instead of keeping the earlier ones.
const char* const withoutDefault = "NAME=Alpha\r\nIP=192.0.2.10\r\nUPDATEURL=http://192.0.2.1/\r\n";
// The port loads as plain text without a warning. It is refused when OK converts it, because 70000
// lies above 32767.
const char* const badPort = "NAME=Bad\r\nIP=192.0.2.66\r\nPORT=70000\r\nDEFAULT\r\n";

// A result that an earlier OK left, to show what each rule keeps and what it replaces.
const ChooserResult earlierSpecify{"10.9.8.7", 7777, "Old", "http://old/", false, true, 2};
// The mirror of earlierSpecify, with the Local flag set. Both carry Version 2, so a row shows
// whether the version was kept or replaced.
const ChooserResult earlierLocal{"127.0.0.1", 6015, "Old", "http://old/", true, false, 2};

// One press of OK: the list on disk, the state of the controls, the result before and the result
// expected after. Accepted choices leave out the last two members, whose defaults mean that
// nothing was refused.
struct OkCase {
    const char* name;
    const char* file; ///< connect.ini; null: none, so an empty table
    // Option, address text, port text and the selected list row. The row counts from 0, so row 1
    // is the second entry, and an empty value means that no row is selected.
    ChooserControls controls;
    ChooserResult before;
    // A refusal does not always leave this equal to before: a port that does not convert changes
    // nothing, but choosing nothing still clears both flags.
    ChooserResult after;
    std::optional<OkRefusal> refusal = std::nullopt;
    std::string boxText = {}; ///< the "Wooops!" box's text when refused
};

void PrintTo(const OkCase& row, std::ostream* out) {
    *out << row.name;
}

// Every row gets its own folder and table in the test body, so no list or default entry carries
// over from one row to the next.
class ServersChooserOk : public ::testing::TestWithParam<OkCase> {};

// Builds the table from the row's file, lets decideOk work out a new result from the earlier one,
// then compares the whole result and any refusal. The result is checked for refused choices as
// well.
TEST_P(ServersChooserOk, PublishesTheChoiceOrRefusesIt) {
    const OkCase& row = GetParam();
    testkit::TempDir dir;
    ServerTable servers;
    // Without a file the table stays as constructed, which stands for an empty list with no
    // default entry.
    if (row.file) {
        testkit::writeFile(dir / "connect.ini", row.file);
        // Load_Ini returns one warning for each unknown line. A mistyped sample list stops the
        // test here instead of showing up as a puzzling difference in the result.
        ASSERT_TRUE(servers.Load_Ini(dir / "connect.ini").empty()) << "the lists here have no unknown lines";
    }

    const ChooserOk ok = decideOk(row.controls, servers, row.before);

    EXPECT_EQ(ok.result, row.after);
    // This has to be an ASSERT: the lines below read through ok.refused whenever the row expects a
    // refusal, and that optional must hold a value by then.
    ASSERT_EQ(ok.refused.has_value(), row.refusal.has_value());
    if (row.refusal) {
        EXPECT_EQ(ok.refused->reason, *row.refusal);
        // Compares the complete box, so its title, button and icon are fixed along with the text.
        EXPECT_EQ(ok.refused->box,
                  (MessageBox{row.boxText, "Wooops!", MessageButtons::Ok, MessageIcon::Critical}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ServersChooserOk,
    ::testing::Values(
        // Local
        OkCase{"LocalLendsTheDefaultEntry",
               threeServers,
               {Option::Local, "255.255.255.255", "6015", {}},
               {},
               {"127.0.0.1", 6015, "Beta", "http://192.0.2.1/beta/", true, false, 0}},
        OkCase{"LocalIgnoresThePortBoxAndTheRow",
               threeServers,
               {Option::Local, "10.0.0.5", "not a port", 0},
               {},
               {"127.0.0.1", 6015, "Beta", "http://192.0.2.1/beta/", true, false, 0}},
        OkCase{"LocalKeepsTheVersionAndClearsSpecify",
               threeServers,
               {Option::Local, "", "", {}},
               earlierSpecify,
               {"127.0.0.1", 6015, "Beta", "http://192.0.2.1/beta/", true, false, 2}},
        OkCase{"LocalWithoutADefaultEntryLendsNothing",
               withoutDefault,
               {Option::Local, "", "", {}},
               earlierSpecify,
               {"127.0.0.1", 6015, "", "", true, false, 2}},
        OkCase{"LocalWithAnEmptyList",
               nullptr,
               {Option::Local, "", "", {}},
               {},
               {"127.0.0.1", 6015, "", "", true, false, 0}},
        // Specify
        OkCase{"SpecifyTakesTheAddressAsTyped",
               threeServers,
               {Option::Specify, " 10.0.0.5 ", "7000", {}},
               {},
               {" 10.0.0.5 ", 7000, "Beta", "http://192.0.2.1/beta/", false, true, 0}},
        OkCase{"SpecifyPassesPortZero",
               threeServers,
               {Option::Specify, "10.0.0.5", "0", {}},
               {},
               {"10.0.0.5", 0, "Beta", "http://192.0.2.1/beta/", false, true, 0}},
        OkCase{"SpecifyPassesNegativePorts",
               threeServers,
               {Option::Specify, "10.0.0.5", " -5 ", {}},
               {},
               {"10.0.0.5", -5, "Beta", "http://192.0.2.1/beta/", false, true, 0}},
        OkCase{"SpecifyWithAnEmptyAddress",
               threeServers,
               {Option::Specify, "", "32767", {}},
               {},
               {"", 32767, "Beta", "http://192.0.2.1/beta/", false, true, 0}},
        OkCase{"SpecifyKeepsTheVersionAndClearsLocal",
               threeServers,
               {Option::Specify, "10.0.0.5", "6015", 1},
               earlierLocal,
               {"10.0.0.5", 6015, "Beta", "http://192.0.2.1/beta/", false, true, 2}},
        OkCase{"SpecifyWithoutADefaultEntryLendsNothing",
               withoutDefault,
               {Option::Specify, "255.255.255.255", "6015", {}},
               {},
               {"255.255.255.255", 6015, "", "", false, true, 0}},
        OkCase{"SpecifyPortThatDoesNotConvertChangesNothing",
               threeServers,
               {Option::Specify, "10.0.0.5", "6O15", {}},
               earlierLocal,
               earlierLocal,
               OkRefusal::TypedPortInvalid,
               "The port \"6O15\" is not a valid port number."},
        OkCase{"SpecifyPortBeyondSixteenBits",
               threeServers,
               {Option::Specify, "10.0.0.5", "32768", {}},
               {},
               {},
               OkRefusal::TypedPortInvalid,
               "The port \"32768\" is not a valid port number."},
        // A row of the list
        OkCase{"RowTakesItsEntry",
               threeServers,
               {Option::None, "", "", 1},
               earlierLocal,
               {"192.0.2.20", 6016, "Beta", "http://192.0.2.1/beta/", false, false, 3}},
        OkCase{"RowWithoutPortOrVersion",
               threeServers,
               {Option::None, "", "", 2},
               earlierSpecify,
               {"192.0.2.30", 6015, "Gamma", "", false, false, 0}},
        OkCase{"RowIgnoresTheTypedAddress",
               threeServers,
               {Option::None, "10.0.0.5", "not a port", 0},
               {},
               {"192.0.2.10", 6015, "Alpha", "http://192.0.2.1/alpha/", false, false, 2}},
        OkCase{"RowWhosePortDoesNotConvertChangesNothing",
               badPort,
               {Option::None, "", "", 0},
               earlierSpecify,
               earlierSpecify,
               OkRefusal::ServerPortInvalid,
               "The port \"70000\" of server Bad is not a valid port number."},
        // Nothing chosen
        OkCase{"NothingChosenClearsOnlyTheFlags",
               threeServers,
               {Option::None, "10.0.0.5", "7000", {}},
               earlierLocal,
               {"127.0.0.1", 6015, "Old", "http://old/", false, false, 2},
               OkRefusal::NothingChosen,
               "Please select a server."},
        OkCase{"NothingChosenWithAnEmptyList",
               nullptr,
               {Option::None, "", "", {}},
               {},
               {},
               OkRefusal::NothingChosen,
               "Please select a server."}),
    [](const ::testing::TestParamInfo<OkCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace patchmere

// The switch on plain files; the switch of a program that is running is tested with real
// processes in the update suite (LauncherSwitchTest).
#include "support/ExecutableSwitch.h"

#include "support/RuntimeError.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;
using testkit::readFile;
using testkit::writeFile;

#ifdef _WIN32
// Windows lets a running program's file be renamed but not overwritten, so there the old program
// is expected to move to the retired name. Elsewhere the new file can take over the name directly
// and nothing is set aside.
constexpr bool renamesAside = true;
#else
constexpr bool renamesAside = false;
#endif

class ExecutableSwitch : public testing::Test {
protected:
    testkit::TempDir folder;
    // Built from folder, so it has to be declared after it. This is only a path: each test that
    // needs the file writes it first.
    const fs::path program = folder / "patchmere.exe";
};

TEST_F(ExecutableSwitch, NamesItsFilesBesideTheProgram) {
    // Both names keep the program's full name between a leading dot and a suffix, and stay in its
    // folder, so a switch can be done by renaming within one directory.
    EXPECT_EQ(stagedExecutablePath(program), folder / ".patchmere.exe.new");
    EXPECT_EQ(retiredExecutablePath(program), folder / ".patchmere.exe.old");
}

TEST_F(ExecutableSwitch, PutsTheStagedProgramAtTheNameAndKeepsTheOldOneOnlyWhereItRuns) {
    writeFile(program, "version 1");
    writeFile(stagedExecutablePath(program), "version 2");
    // An occupied retired name must not stop the switch. Where the old program is moved aside,
    // "version 1" replaces this text; elsewhere the file is left as it was.
    writeFile(retiredExecutablePath(program), "version 0, left by an earlier switch");

    switchExecutable(program, stagedExecutablePath(program));

    EXPECT_EQ(readFile(program), "version 2");
    EXPECT_FALSE(fs::exists(stagedExecutablePath(program)));
    if (renamesAside)
        EXPECT_EQ(readFile(retiredExecutablePath(program)), "version 1");
    else
        EXPECT_EQ(readFile(retiredExecutablePath(program)), "version 0, left by an earlier switch");
}

TEST_F(ExecutableSwitch, AFailedSwitchLeavesTheProgramAtItsName) {
    writeFile(program, "version 1");
    try {
        switchExecutable(program, stagedExecutablePath(program)); // nothing staged
        ADD_FAILURE() << "switched in a file that is not there";
    } catch (const RuntimeError& error) {
        // The message must name the staged file, which is the one that is missing here.
        EXPECT_NE(std::string(error.what()).find(".patchmere.exe.new"), std::string::npos) << error.what();
    }
    EXPECT_EQ(readFile(program), "version 1");
    // Holds on Windows too: if the program was moved aside before the failure, it must be back at
    // its own name with nothing left at the retired one.
    EXPECT_FALSE(fs::exists(retiredExecutablePath(program)));
}

TEST_F(ExecutableSwitch, LeftoversGoAtTheNextStartAndNothingElseDoes) {
    writeFile(program, "version 2");
    writeFile(retiredExecutablePath(program), "version 1");
    writeFile(stagedExecutablePath(program), "version 3, never switched in");
    // This name begins with the whole retired name, ".patchmere.exe.old", so a cleanup that
    // matched by prefix would delete it.
    writeFile(folder / ".patchmere.exe.older", "not ours");
    writeFile(folder / "client.exe", "the game");

    const auto removed = removeSwitchLeftovers(program);

    // The vectors are compared element by element, so the order counts: the retired file first,
    // then the staged one.
    EXPECT_EQ(removed,
              (std::vector<fs::path>{retiredExecutablePath(program), stagedExecutablePath(program)}));
    EXPECT_EQ(readFile(program), "version 2");
    EXPECT_TRUE(fs::exists(folder / ".patchmere.exe.older"));
    EXPECT_TRUE(fs::exists(folder / "client.exe"));
    // With both files gone, a second cleanup must return an empty list rather than fail.
    EXPECT_TRUE(removeSwitchLeftovers(program).empty());
}

} // namespace
} // namespace patchmere

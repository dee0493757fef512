/*
 * Checks which server names may be turned into a folder under the program folder. A name passes
 * when adding ".files" leaves one folder name directly inside; separators, colons and an embedded
 * NUL are refused, both by the yes-or-no check and by an exception from the path builder.
 */
#include "update/ServerFolder.h"

#include "support/RuntimeError.h"

#include <gtest/gtest.h>

#include <string>

namespace patchmere {
namespace {

TEST(ServerFolderTest, AcceptsEveryNameThatStaysInsideTheProgramFolder) {
    // ".." and "" make "...files" and ".files": names of folders inside, not steps out of it.
    for (const std::string name :
         {"Main", "Big World", "", "   ", ".", "..", "...", "a..b", "..x", "Caf\xe9"}) {
        EXPECT_TRUE(isAcceptableServerName(name)) << '"' << name << '"';
        EXPECT_EQ(serverFilesFolder("/game", name), std::filesystem::path("/game/" + name + ".files"))
            << name;
    }
}

TEST(ServerFolderTest, RefusesNamesThatLeaveTheProgramFolder) {
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal, it would
    // end at "a".
    const std::string names[] = {"../x", "..\\x", "a/..", "a/b", "a\\b",
                                 "/",    "\\",    "C:",   "C:x", std::string("a\0b", 3)};
    for (const std::string& name : names) {
        EXPECT_FALSE(isAcceptableServerName(name)) << name;
        try {
            serverFilesFolder("/game", name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const RuntimeError& error) {
            EXPECT_NE(std::string(error.what()).find("server name"), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace patchmere

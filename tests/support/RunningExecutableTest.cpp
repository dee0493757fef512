#include "support/RunningExecutable.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

TEST(RunningExecutable, IsTheFileOfThisTestProgram) {
    const fs::path path = runningExecutablePath();
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(path.filename(), fs::path(PATCHMERE_TEST_PROGRAM_NAME));
}

} // namespace
} // namespace patchmere

// Whether a path lies inside a folder: component by component, after "." and ".." steps.
#include "support/PathInside.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace patchmere {
namespace {

namespace fs = std::filesystem;

TEST(PathInside, ComparesWholeComponentsAfterResolvingSteps) {
    struct Row {
        const char* name;
        const char* inner;
        const char* outer;
        bool inside;
    };
    const Row rows[] = {
        {"the folder itself", "/game", "/game", true},
        {"a file in it", "/game/a.txt", "/game", true},
        {"deeper", "/game/maps/old/a.map", "/game", true},
        {"everything is inside the root", "/game/a.txt", "/", true},
        {"the parent", "/", "/game", false},
        {"a sibling", "/other/a.txt", "/game", false},
        {"a longer name is no subfolder", "/gamer/a.txt", "/game", false},
        {"a shorter name is no subfolder", "/gam/a.txt", "/game", false},
        {"trailing separator on the folder", "/game/a.txt", "/game/", true},
        {"trailing separator on the path", "/game/maps/", "/game", true},
        {"the folder with a trailing separator", "/game/", "/game", true},
        {"a .. step that leaves", "/game/../etc/passwd", "/game", false},
        {"a .. step back to the parent", "/game/..", "/game", false},
        {"a .. step that stays", "/game/maps/../a.txt", "/game", true},
        {"a .. step in the folder", "/x/../game/a.txt", "/game", true},
        {".. steps above the root", "/../../game/a.txt", "/game", true},
        {"a . step", "/game/./a.txt", "/game", true},
        {"doubled separators", "/game//maps/a.map", "/game", true},
        {"relative paths", "game/a.txt", "game", true},
        {"a relative path that climbs", "game/../../a.txt", "game", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(isInside(row.inner, row.outer), row.inside)
            << row.name << ": \"" << row.inner << "\" in \"" << row.outer << "\"";
}

// Links are the caller's business: a link inside the folder may lead out, which only canonical
// paths show.
TEST(PathInside, LinksAreNotFollowed) {
    testkit::TempDir dir;
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "elsewhere");
    testkit::writeFile(dir / "elsewhere" / "secret.txt", "x");
    std::error_code error;
    fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "out", error);
    if (error)
        GTEST_SKIP() << "cannot create a link here: " << error.message();

    const fs::path throughLink = dir / "root" / "out" / "secret.txt";
    EXPECT_TRUE(isInside(throughLink, dir / "root"));
    EXPECT_FALSE(isInside(fs::canonical(throughLink), fs::canonical(dir / "root")));
}

} // namespace
} // namespace patchmere

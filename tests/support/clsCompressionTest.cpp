#include "support/clsCompression.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace patchmere {
namespace {

TEST(clsCompressionFile, RoundTrip) {
    testkit::TempDir dir;
    testkit::writeFile(dir / "a.bin", "hello hello hello");
    clsCompression c;
    EXPECT_EQ(c.CompressFile(dir / "a.bin", dir / "a.zlib", 9), Z_OK);
    EXPECT_EQ(c.DecompressFile(dir / "a.zlib", dir / "b.bin"), Z_OK);
    EXPECT_EQ(testkit::readFile(dir / "b.bin"), "hello hello hello");
}

} // namespace
} // namespace patchmere

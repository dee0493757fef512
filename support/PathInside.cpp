/*
 * Tests containment by normalizing both paths as text and comparing them name by name, without
 * looking at the disk.
 */
#include "support/PathInside.h"

#include <algorithm>

namespace patchmere {

namespace {

std::filesystem::path normalForm(const std::filesystem::path& path) {
    std::filesystem::path result = path.lexically_normal();
    // "/game/" ends in an empty name, which "/game/a" does not have.
    if (!result.has_filename() && result.has_relative_path())
        result = result.parent_path();
    return result;
}

} // namespace

bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const std::filesystem::path normalInner = normalForm(inner);
    const std::filesystem::path normalOuter = normalForm(outer);
    // The outer path must run out first, so "/game" contains "/game/a" and itself, but not
    // "/game2", whose name differs.
    return std::mismatch(normalOuter.begin(), normalOuter.end(), normalInner.begin(), normalInner.end())
               .first == normalOuter.end();
}

} // namespace patchmere

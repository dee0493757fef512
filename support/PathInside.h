#pragma once

#include <filesystem>

namespace patchmere {

/// Whether inner is outer itself or lies below it, judged on the two paths as written once "." and
/// ".." steps are resolved and a trailing separator dropped. Links are not followed: pass canonical
/// paths where one may lead elsewhere. Meant for two absolute paths; throws nothing.
bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace patchmere

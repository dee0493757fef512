#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace patchmere {

/// The site connect.ini and MASTER1.DAT are published for: the update host's /update/ folder, one
/// for every launcher whatever spelling of the host reaches it. A server's own site is named by
/// the server's name as connect.ini gives it.
inline constexpr std::string_view primarySite = "primary";

/// Longest site name a signature may carry, in bytes.
inline constexpr std::size_t maxSiteNameLength = 255;

/// Why name cannot be the site a signature names, or nothing: empty, longer than
/// maxSiteNameLength, a control byte (below 0x20, or 0x7F), or a blank at either end (connect.ini
/// trims those from a server's name, so no server could be named so). Bytes from 0x80 up are
/// allowed: server names are in the ANSI code page.
std::optional<std::string> siteNameProblem(std::string_view name);

} // namespace patchmere

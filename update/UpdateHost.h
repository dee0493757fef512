#pragma once

#include <string>

namespace patchmere {

/// The update host's /update/ folder as a URL. A bare "host" or "host:port" is reached over plain
/// http:// ("http://<host>/update/"); a host written with http:// or https:// (any letter case)
/// keeps its scheme, and trailing "/" after it are dropped.
std::string updateFolderUrl(const std::string& updateHost);

} // namespace patchmere

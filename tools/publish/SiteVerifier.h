#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace patchmere {

/// One thing wrong with one published file.
struct VerifyProblem {
    std::string name;    ///< the manifest entry's Name
    std::string problem; ///< what is wrong, in words
};

/// Checks every container that out/<manifestName> lists: it exists, its length is the entry's
/// CompressedSize, its header states the entry's Size, and its zlib stream inflates, checksum and
/// all, to exactly Size bytes with nothing after it. A chunk index beside a container must parse
/// strictly, describe that container and file, and every chunk must inflate alone from its range
/// to bytes with its hash. Returns the problems in manifest order (none when the site is sound).
/// Throws RuntimeError naming the manifest when it cannot be read.
std::vector<VerifyProblem> verifySite(const std::filesystem::path& out, const std::string& manifestName);

} // namespace patchmere

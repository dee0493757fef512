#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace patchmere::fuzz {

/// Stops the run with a message when an invariant does not hold; libFuzzer keeps the input.
inline void require(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

/// True when the manifest name, taken as a path inside a folder, stays within that folder.
bool staysInside(const std::string& name);

/// A folder of this process's own under the system's temporary folder, made on first use and
/// removed at exit.
const std::filesystem::path& scratchFolder();

/// Writes data to scratchFolder()/name, replacing it, and returns its path.
std::filesystem::path writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

} // namespace patchmere::fuzz

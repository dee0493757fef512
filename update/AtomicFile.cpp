/*
 * Makes names for temporary files beside a target and replaces a file's content through
 * ReplacementFile, which takes effect at commit().
 */
#include "update/AtomicFile.h"

#include "support/ReplacementFile.h"

#include <atomic>
#include <random>
#include <string>

namespace patchmere {

std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    // The counter tells apart names made within this process; the random number separates those of
    // different processes.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    auto name = path.filename();
    name += ".patchmere-" + std::to_string(random()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    return path.parent_path() / name;
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    ReplacementFile out(path, "write");
    out.write(bytes.data(), bytes.size());
    out.commit();
}

} // namespace patchmere

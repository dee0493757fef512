#include "update/AtomicFile.h"

#include "support/RuntimeError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace patchmere {

std::filesystem::path temporarySibling(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    const std::string suffix =
        ".patchmere-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    auto name = path.filename();
    name += suffix;
    return path.parent_path() / name;
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto temporary = temporarySibling(path);
    auto fail = [&](const std::string& reason) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return RuntimeError("cannot write " + path.string() + ": " + reason);
    };
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        throw fail(std::strerror(errno));
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written)
        throw fail(std::strerror(written ? errno : writeError));
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        throw fail(error.message());
}

} // namespace patchmere

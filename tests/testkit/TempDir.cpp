/*
 * Gives a test its own scratch folder, and reads and writes whole files in binary mode so that
 * line endings stay as they are on Windows too.
 */
#include "testkit/TempDir.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace patchmere::testkit {

TempDir::TempDir() {
    // The counter separates folders within one process, the random number those of processes
    // running side by side.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("patchmere-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
        // False means the name already exists, so the loop tries another; other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    // The error_code overload reports no failure by exception, which a destructor must not let
    // out.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write test file " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read test file " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace patchmere::testkit

#include "support/ReplacementFile.h"

#include "support/RuntimeError.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace patchmere {

namespace {

std::FILE* openExclusive(const std::filesystem::path& path) {
    // "x" refuses an existing name, so two writers can never share a temporary file.
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

int syncToDisk(std::FILE* file) {
#ifdef _WIN32
    return ::_commit(::_fileno(file));
#else
    return ::fsync(::fileno(file));
#endif
}

std::string temporaryName(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name = ".";
    name += target.filename().string();
    name += '.';
    name += std::to_string(random());
    name += '-';
    name += std::to_string(counter++);
    name += ".tmp";
    return name;
}

} // namespace

ReplacementFile::ReplacementFile(std::filesystem::path target, std::string operation)
    : m_target(std::move(target)), m_operation(std::move(operation)) {
    const std::filesystem::path folder = m_target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = folder / temporaryName(m_target);
        errno = 0;
        m_file = openExclusive(m_temporary);
        if (m_file != nullptr)
            return;
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    m_temporary.clear();
    fail("cannot open for writing", error);
}

ReplacementFile::~ReplacementFile() {
    if (!m_committed)
        discard();
}

void ReplacementFile::write(const void* data, std::size_t size) {
    if (size == 0)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, m_file) != size) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
}

void ReplacementFile::flush() {
    errno = 0;
    if (m_file != nullptr && std::fflush(m_file) != 0) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
}

void ReplacementFile::makeDurable() {
    if (m_file == nullptr) {
        if (m_temporary.empty())
            fail("cannot write", 0);
        return;
    }
    errno = 0;
    if (std::fflush(m_file) != 0 || syncToDisk(m_file) != 0) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    if (closed != 0) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
}

void ReplacementFile::commit() {
    makeDurable();
    std::error_code renamed;
    std::filesystem::rename(m_temporary, m_target, renamed);
    if (renamed) {
        discard();
        throw RuntimeError(m_operation + ": cannot replace \"" + m_target.string() +
                           "\": " + renamed.message());
    }
    m_committed = true;
}

void ReplacementFile::fail(const std::string& problem, int error) const {
    std::string message = m_operation + ": " + problem + " \"" + m_target.string() + "\"";
    if (error != 0)
        message += std::string(": ") + std::strerror(error);
    throw RuntimeError(message);
}

void ReplacementFile::discard() noexcept {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temporary.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_temporary, ignored);
        m_temporary.clear();
    }
}

} // namespace patchmere

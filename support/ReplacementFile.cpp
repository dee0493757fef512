/*
 * Collects new content in a temporary file and renames it over the target once complete. Writes go
 * through one C stream, which commit() closes, with or without a disk sync, before it renames. A
 * failed write, flush, sync, close or rename deletes the temporary file and throws a RuntimeError
 * built from the operation and the target. The destructor does the same cleanup without throwing,
 * unless the object was committed, moved from or told to keep its file.
 */
#include "support/ReplacementFile.h"

#include "support/FileSystemSync.h"
#include "support/NativeFile.h"
#include "support/RuntimeError.h"
#include "support/TemporaryName.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace patchmere {

ReplacementFile::ReplacementFile(std::filesystem::path target, std::string operation,
                                 std::filesystem::path stagingFolder)
    : m_target(std::move(target)), m_operation(std::move(operation)) {
    // Only a name that is already taken earns another attempt; any other error ends the loop at
    // once. After 100 taken names the last EEXIST is reported.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = temporarySibling(m_target);
        if (!stagingFolder.empty())
            m_temporary = stagingFolder / m_temporary.filename();
        errno = 0;
        m_file = nativeFile::createExclusive(m_temporary);
        if (m_file != nullptr)
            return;
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    m_temporary.clear();
    fail("cannot open for writing", error);
}

ReplacementFile::ReplacementFile(std::filesystem::path target, std::string operation,
                                 std::filesystem::path temporary, std::FILE* file)
    : m_target(std::move(target)), m_temporary(std::move(temporary)), m_operation(std::move(operation)),
      m_file(file) {}

ReplacementFile ReplacementFile::atFixedName(std::filesystem::path target, std::string operation,
                                             std::filesystem::path temporary) {
    errno = 0;
    std::FILE* file = nativeFile::createOrEmpty(temporary);
    if (file == nullptr) {
        const int error = errno;
        // Exists only to word the error: with no stream and no temporary path, its destructor has
        // nothing to close or remove.
        ReplacementFile failed(std::move(target), std::move(operation), {}, nullptr);
        failed.fail("cannot open for writing", error);
    }
    return ReplacementFile(std::move(target), std::move(operation), std::move(temporary), file);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::move(other.m_temporary)),
      m_operation(std::move(other.m_operation)), m_file(other.m_file), m_committed(other.m_committed),
      m_closedUnsynced(other.m_closedUnsynced) {
    // The stream and the temporary file now belong to the new object, so the old one's destructor
    // must neither close nor delete them.
    other.m_file = nullptr;
    other.m_temporary.clear();
    other.m_committed = true;
}

void ReplacementFile::keepUnfinished() noexcept {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_temporary.clear();
    m_committed = true;
}

ReplacementFile::~ReplacementFile() {
    if (!m_committed)
        discard();
}

void ReplacementFile::write(const void* data, std::size_t size) {
    // An empty buffer may come with a null pointer, so it never reaches fwrite.
    if (size == 0)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, m_file) != size) {
        // Saved first because closing and removing the file in discard() can overwrite errno.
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
    // Already closed. An empty path means the content was discarded or given up, which is an
    // error; otherwise only content closed by close() still needs a sync, so a repeated call does
    // nothing.
    if (m_file == nullptr) {
        if (m_temporary.empty())
            fail("cannot write", 0);
        if (m_closedUnsynced) {
            // Closed without a flush: open it again only to flush it.
            errno = 0;
#ifdef _WIN32
            std::FILE* reopened = ::_wfopen(m_temporary.c_str(), L"r+b");
#else
            std::FILE* reopened = std::fopen(m_temporary.c_str(), "r+b");
#endif
            const int synced = reopened != nullptr ? nativeFile::syncToDisk(reopened) : -1;
            const int error = errno;
            if (reopened != nullptr)
                std::fclose(reopened);
            if (synced != 0) {
                discard();
                fail("cannot write", error);
            }
            m_closedUnsynced = false;
        }
        return;
    }
    errno = 0;
    if (std::fflush(m_file) != 0 || nativeFile::syncToDisk(m_file) != 0) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
    const int closed = std::fclose(m_file);
    // fclose ends the stream even when it fails, so the pointer is dropped before discard() could
    // close it again.
    m_file = nullptr;
    if (closed != 0) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
}

void ReplacementFile::close() {
    if (m_file == nullptr)
        return;
    const int closed = std::fclose(m_file);
    m_file = nullptr;
    m_closedUnsynced = true;
    if (closed != 0) {
        const int error = errno;
        discard();
        fail("cannot write", error);
    }
}

void ReplacementFile::commit(Durability durability) {
    // The content has to reach the disk before the rename, or a crash could leave the target's
    // name on incomplete data.
    if (durability == Durability::SyncHere)
        makeDurable();
    else
        close();
    const std::error_code renamed = durability == Durability::SyncHere
                                        ? nativeFile::replaceFile(m_temporary, m_target)
                                        : nativeFile::renameOver(m_temporary, m_target);
    if (renamed) {
        discard();
        throw RuntimeError(m_operation + ": cannot replace \"" + m_target.string() +
                           "\": " + renamed.message());
    }
    // The destructor must no longer delete by the temporary name, which the rename has freed.
    m_committed = true;
}

// For operation "write", target "a.txt" and ENOSPC the text is: write: cannot write "a.txt": No
// space left on device. An error of 0 leaves out the last part.
void ReplacementFile::fail(const std::string& problem, int error) const {
    std::string message = m_operation + ": " + problem + " \"" + m_target.string() + "\"";
    if (error != 0)
        message += std::string(": ") + std::strerror(error);
    throw RuntimeError(message);
}

// May run again from the destructor after a failed write: the stream and path are reset here, so
// the second run finds nothing to do.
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

// With no bytes, nothing is written, but the commit still replaces path with an empty file.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         ReplacementFile::Durability durability) {
    ReplacementFile out(path, "write");
    out.write(bytes.data(), bytes.size());
    out.commit(durability);
}

} // namespace patchmere

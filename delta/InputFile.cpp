/*
 * Reads a file through a binary stream and turns failures into errors that carry the operation and
 * the path.
 */
#include "delta/InputFile.h"

#include "support/RuntimeError.h"

#include <system_error>

namespace patchmere {

InputFile::InputFile(std::filesystem::path path, std::string operation)
    : m_path(std::move(path)), m_operation(std::move(operation)) {
    // The overload that takes an error code doesn't throw, so fail can word the error.
    std::error_code error;
    m_size = std::filesystem::file_size(m_path, error);
    if (error)
        fail("cannot read: " + error.message());
    m_stream.open(m_path, std::ios::binary);
    if (!m_stream)
        fail("cannot open for reading");
}

void InputFile::seek(std::uint64_t offset) {
    // A read that hit the end leaves the stream failed, and seekg would then refuse to move.
    m_stream.clear();
    if (!m_stream.seekg(static_cast<std::streamoff>(offset)))
        fail("cannot go to offset " + std::to_string(offset));
}

std::size_t InputFile::read(std::span<std::uint8_t> buffer) {
    m_stream.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    // A short last read sets failbit too, so only badbit counts as an error.
    if (m_stream.bad())
        fail("cannot read");
    return static_cast<std::size_t>(m_stream.gcount());
}

void InputFile::fail(const std::string& problem) const {
    throw RuntimeError(m_operation + ": " + problem + " (file \"" + m_path.string() + "\")");
}

} // namespace patchmere

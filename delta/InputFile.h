#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace patchmere {

/// A file read in pieces, from start to end or from an offset on, whose errors name the operation
/// and the file.
class InputFile {
public:
    /// Opens path for reading. Throws RuntimeError when it cannot be opened or sized.
    InputFile(std::filesystem::path path, std::string operation);

    /// The file's size when it was opened.
    std::uint64_t size() const { return m_size; }
    /// Goes to offset, where the next read starts. Throws RuntimeError when it cannot.
    void seek(std::uint64_t offset);
    /// Reads the next bytes into buffer: how many, 0 at the end. Throws RuntimeError on a read error.
    std::size_t read(std::span<std::uint8_t> buffer);
    /// Throws RuntimeError saying problem about the file.
    [[noreturn]] void fail(const std::string& problem) const;

private:
    std::filesystem::path m_path;
    std::string m_operation;
    std::ifstream m_stream;
    std::uint64_t m_size = 0;
};

} // namespace patchmere

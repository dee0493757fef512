#pragma once

#include "signing/Sha256.h"
#include "update/BodySink.h"
#include "update/FileEntry.h"
#include "update/InflateStream.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace patchmere {

/// Compares a file on disk with the one a .zlib container holds, while the container arrives:
/// inflates it piece by piece against the file read alongside, and stops at the first difference,
/// holding only fixed-size buffers. With a signed digest, the container itself must match it too.
class ContentComparer : public BodySink {
public:
    ContentComparer(std::filesystem::path local, const FileEntry& entry, std::optional<Digest> signedDigest);
    ~ContentComparer() override;

    /// Refused as soon as the content differs (or the container breaks its entry's sizes).
    std::optional<Failure> take(const std::uint8_t* data, std::size_t size) override;
    /// Nothing when the file holds exactly what the container does; else why not.
    std::optional<Failure> finish() override;

private:
    std::optional<Failure> compare(std::span<const std::uint8_t> piece);

    std::filesystem::path m_local;
    FileEntry m_entry;
    std::optional<Digest> m_signedDigest;
    Sha256 m_hash;
    std::ifstream m_file;
    std::uint64_t m_received = 0;
    std::size_t m_headerBytes = 0;
    std::unique_ptr<InflateStream> m_stream;
    std::vector<std::uint8_t> m_localBytes;
};

} // namespace patchmere

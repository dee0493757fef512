#pragma once

#include "signing/Sha256.h"
#include "support/ContainerHeader.h"
#include "update/BodySink.h"
#include "update/FileEntry.h"
#include "update/InflateStream.h"
#include "update/StagedFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace patchmere {

/// Installs one .zlib container while its body arrives: checks it against its manifest entry and
/// inflates it into a StagedFile, holding only fixed-size buffers. The container's header only has
/// to leave room for the entry's Size in the work buffer it would size; the installed file must
/// have exactly Size bytes. The file only replaces the target through its commit(), once every
/// check has held.
class ContainerInflater : public BodySink {
public:
    /// target is <folder>/<entry's name>. With hashContainer the SHA-256 of the body is computed
    /// as it arrives (containerDigest()); with partial the file goes under the entry's partial name
    /// (see StagedFile), so that what arrived before a failure can be reused.
    ContainerInflater(std::filesystem::path folder, std::filesystem::path target, const FileEntry& entry,
                      bool hashContainer, bool partial = false);
    ~ContainerInflater() override;
    ContainerInflater(const ContainerInflater&) = delete;
    ContainerInflater& operator=(const ContainerInflater&) = delete;

    /// Stops (Refused) as soon as the body runs past CompressedSize, the header leaves no room for
    /// Size or the stream is corrupt or inflates past Size; Error when the file cannot be written
    /// or the header cannot size a work buffer at all.
    std::optional<Failure> take(const std::uint8_t* data, std::size_t size) override;
    /// Refused unless the body has CompressedSize bytes and its stream ended with a sound checksum
    /// after exactly Size bytes; Error when it inflated to nothing (an empty file cannot be
    /// installed) or the file cannot be written. On success the file is complete and, where the
    /// file system can be flushed as a whole, closed and stamped with the entry's time.
    std::optional<Failure> finish() override;

    /// After finish(): the SHA-256 of the body, when it was asked for.
    const std::optional<Digest>& containerDigest() const { return m_digest; }
    /// After finish(): the complete file, waiting for its turn.
    const std::shared_ptr<StagedFile>& staged() const { return m_output; }

private:
    std::optional<Failure> inflateSome(const std::uint8_t* data, std::size_t size);
    std::optional<Failure> startOutput(std::int32_t header);
    Failure stop(Failure failure);

    std::filesystem::path m_folder;
    std::filesystem::path m_target;
    FileEntry m_entry;

    std::uint64_t m_received = 0;
    std::array<std::uint8_t, ContainerHeader::Size> m_header{};
    std::size_t m_headerBytes = 0;
    bool m_partial = false;
    std::optional<Sha256> m_hash;
    std::optional<Digest> m_digest;

    std::unique_ptr<InflateStream> m_stream;
    std::shared_ptr<StagedFile> m_output;
};

} // namespace patchmere

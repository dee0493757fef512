#pragma once

#include "support/ContainerHeader.h"
#include "support/ReplacementFile.h"
#include "update/FileEntry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace patchmere {

/// Installs one .zlib container while its body arrives: checks it against its manifest entry and
/// inflates it into a temporary file beside the target, holding only fixed-size buffers. Nothing is
/// written before the container's header has been found equal to the entry's Size, and the
/// temporary file only replaces the target through commit(), once every check has held.
class ContainerInflater {
public:
    /// Sees every body byte as it is received, before any check (a digest of the container may be
    /// computed here while it arrives).
    using BodyObserver = std::function<void(const std::uint8_t* data, std::size_t size)>;

    /// target is <folder>/<entry's name>; folders between folder and target are created when the
    /// first byte of the file is about to be written.
    ContainerInflater(std::filesystem::path folder, std::filesystem::path target, const FileEntry& entry,
                      BodyObserver observer = {});
    ~ContainerInflater();
    ContainerInflater(const ContainerInflater&) = delete;
    ContainerInflater& operator=(const ContainerInflater&) = delete;

    /// Takes the next body bytes. False as soon as nothing more should be read: the body ran past
    /// CompressedSize, the header differs from Size, the stream is corrupt or inflates past Size.
    /// Throws RuntimeError naming the target when the file cannot be written or Size is 0 (an
    /// empty file cannot be installed).
    bool write(const std::uint8_t* data, std::size_t size);

    /// Judges the whole body once the transfer has ended: true when its length is CompressedSize,
    /// the stream ended with a sound checksum and inflated to exactly Size bytes. False (temporary
    /// file gone) otherwise. Throws RuntimeError when the file cannot be written.
    bool finish();

    /// Why the container was refused, empty while nothing is wrong.
    const std::string& refusal() const { return m_refusal; }

    /// After finish() returned true: flushes the file to disk, closes it and gives it the entry's
    /// time (unless its Day is 0). May run on another thread; commit() does it when nobody did.
    /// Throws RuntimeError when the file cannot be written or stamped.
    void makeDurable();
    /// After finish() returned true: renames the file over the target. Throws RuntimeError.
    void commit();

private:
    bool refuse(std::string reason);
    bool inflateSome(const std::uint8_t* data, std::size_t size);
    void openOutput();

    std::filesystem::path m_folder;
    std::filesystem::path m_target;
    FileEntry m_entry;
    BodyObserver m_observer;

    std::uint64_t m_received = 0;
    std::array<std::uint8_t, ContainerHeader::Size> m_header{};
    std::size_t m_headerBytes = 0;
    std::uint64_t m_inflated = 0;
    bool m_streamEnded = false;
    bool m_durable = false;
    std::string m_refusal;

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    std::optional<ReplacementFile> m_output;
};

} // namespace patchmere

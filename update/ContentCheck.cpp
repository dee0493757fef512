/*
 * Checks a local file against a container without writing anything. take() hashes the body, skips
 * its 4-byte header and inflates the rest; compare() reads as many bytes from the local file as
 * each inflated piece holds, so both advance together. finish() then settles what only the end can
 * show: the sizes, the signed digest and whether the local file goes on.
 */
#include "update/ContentCheck.h"

#include "signing/Sha256.h"

#include <algorithm>
#include <cstring>

namespace patchmere {

namespace {

constexpr std::size_t comparePiece = 128 * 1024;

const Failure differs = Failure::refused("the file on disk differs from the published one");

} // namespace

ContentComparer::ContentComparer(std::filesystem::path local, const FileEntry& entry, std::optional<Digest> signedDigest)
    : m_local(std::move(local)), m_entry(entry), m_signedDigest(signedDigest),
      m_file(m_local, std::ios::binary), m_localBytes(comparePiece) {}

ContentComparer::~ContentComparer() = default;

std::optional<Failure> ContentComparer::take(const std::uint8_t* data, std::size_t size) {
    m_hash.update({data, size});
    m_received += size;
    if (m_entry.CompressedSize < 0 || m_received > static_cast<std::uint64_t>(m_entry.CompressedSize))
        return Failure::refused("the body runs past its " + std::to_string(m_entry.CompressedSize) + " bytes");
    // The header only sized a work buffer; the content is what counts.
    const std::size_t header = std::min(size, static_cast<std::size_t>(4) - std::min<std::size_t>(m_headerBytes, 4));
    m_headerBytes += header;
    data += header;
    size -= header;
    if (size == 0 || (m_stream && m_stream->ended()))
        return std::nullopt;
    if (!m_stream)
        m_stream = std::make_unique<InflateStream>();
    return m_stream->feed({data, size}, [this](std::span<const std::uint8_t> piece) { return compare(piece); });
}

std::optional<Failure> ContentComparer::compare(std::span<const std::uint8_t> piece) {
    if (m_stream->inflated() > static_cast<std::uint64_t>(std::max(m_entry.Size, 0)))
        return differs;
    // A piece must not exceed comparePiece, the fixed size of m_localBytes. A local file that is
    // shorter or could not be opened yields too few bytes and counts as different.
    m_file.read(reinterpret_cast<char*>(m_localBytes.data()), static_cast<std::streamsize>(piece.size()));
    if (static_cast<std::size_t>(m_file.gcount()) != piece.size() ||
        std::memcmp(m_localBytes.data(), piece.data(), piece.size()) != 0)
        return differs;
    return std::nullopt;
}

std::optional<Failure> ContentComparer::finish() {
    // m_stream is null when no byte followed the header, so it is tested before it is used.
    if (m_received != static_cast<std::uint64_t>(m_entry.CompressedSize) || !m_stream || !m_stream->ended() ||
        m_stream->inflated() != static_cast<std::uint64_t>(m_entry.Size))
        return Failure::refused("the container does not match its entry");
    if (m_signedDigest && m_hash.finish() != *m_signedDigest)
        return Failure::refused("the container is not the one signed for it");
    // Nothing may follow in the file on disk.
    if (m_file.peek() != std::ifstream::traits_type::eof())
        return differs;
    return std::nullopt;
}

} // namespace patchmere

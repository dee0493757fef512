/*
 * Turns the arriving bytes of a container into a staged file, checking them on the way. take()
 * first collects the header, which may be split over several calls; startOutput() then creates the
 * inflater and the output, and inflateSome() feeds one into the other. finish() makes the checks
 * that need the whole body and completes the file. Each failure after construction goes through
 * stop(), after which the object must not be fed again.
 */
#include "update/ContainerInflater.h"

#include "support/RuntimeError.h"
#include "support/clsCompression.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <vector>

namespace patchmere {

namespace fs = std::filesystem;

ContainerInflater::ContainerInflater(fs::path folder, fs::path target, const FileEntry& entry, bool hashContainer,
                                     bool partial)
    : m_folder(std::move(folder)), m_target(std::move(target)), m_entry(entry), m_partial(partial) {
    if (hashContainer)
        m_hash.emplace();
}

ContainerInflater::~ContainerInflater() = default;

Failure ContainerInflater::stop(Failure failure) {
    m_stream.reset();
    m_output.reset(); // removes the temporary file
    return failure;
}

std::optional<Failure> ContainerInflater::take(const std::uint8_t* data, std::size_t size) {
    // The digest covers the whole body, including the header and bytes after the stream's end, so
    // it is updated before anything is cut off.
    if (m_hash)
        m_hash->update({data, size});
    m_received += size;
    if (m_entry.CompressedSize < 0 || m_received > static_cast<std::uint64_t>(m_entry.CompressedSize))
        return stop(Failure::refused("the body runs past its " + std::to_string(m_entry.CompressedSize) + " bytes"));

    // Pieces can have any length: with 3 bytes and then 10, the header takes 3 and 1, and the
    // other 9 go to the stream.
    while (m_headerBytes < m_header.size() && size > 0) {
        m_header[m_headerBytes++] = *data++;
        --size;
        if (m_headerBytes == m_header.size())
            if (auto failure = startOutput(ContainerHeader::decode(m_header)))
                return stop(*failure);
    }
    // The order matters: while the header is incomplete size is 0 here and m_stream is still null.
    if (size == 0 || m_stream->ended())
        return std::nullopt; // bytes after the stream's end are not part of the file
    if (auto failure = inflateSome(data, size))
        return stop(*failure);
    return std::nullopt;
}

// The header only sizes the work buffer that one-call decompression would use: a file it
// leaves room for is installed whatever the header says.
std::optional<Failure> ContainerInflater::startOutput(std::int32_t header) {
    std::int32_t room = 0;
    try {
        room = workBufferLength(header);
    } catch (const std::exception& error) {
        return Failure::error("DownloadFile: the container of \"" + m_target.string() + "\" states " +
                              std::to_string(header) + " bytes: " + error.what());
    }
    // With room for 4096 bytes, an entry of 5000 is refused while one of 3000 goes on, even if the
    // header states another size.
    if (m_entry.Size > room)
        return Failure::refused("the container says " + std::to_string(header) + " bytes, which leaves room for " +
                                std::to_string(room) + ", not the manifest's " + std::to_string(m_entry.Size));
    m_stream = std::make_unique<InflateStream>();
    m_output = std::make_shared<StagedFile>(m_folder, m_target, m_entry.Stamp, m_partial);
    return std::nullopt;
}

std::optional<Failure> ContainerInflater::inflateSome(const std::uint8_t* data, std::size_t size) {
    return m_stream->feed({data, size}, [this](std::span<const std::uint8_t> piece) -> std::optional<Failure> {
        // Tested before the write, so a refused piece does not reach the file. A negative Size
        // counts as 0 instead of a huge unsigned limit.
        if (m_stream->inflated() > static_cast<std::uint64_t>(std::max(m_entry.Size, 0)))
            return Failure::refused("the stream inflates past " + std::to_string(m_entry.Size) + " bytes");
        m_output->write(piece.data(), piece.size());
        return std::nullopt;
    });
}

std::optional<Failure> ContainerInflater::finish() {
    if (m_hash)
        m_digest = m_hash->finish();
    if (m_received != static_cast<std::uint64_t>(m_entry.CompressedSize))
        return stop(Failure::refused("the body has " + std::to_string(m_received) + " bytes, not " +
                                     std::to_string(m_entry.CompressedSize)));
    // No output means that fewer than 4 bytes came. This has to precede the checks below, since
    // m_stream is null then too.
    if (!m_output)
        return stop(Failure::refused("the container ends inside its header"));
    // Comes before the size comparison so that an empty result is reported as an Error and not as
    // a Refused size mismatch.
    if (m_stream->ended() && m_stream->inflated() == 0)
        return stop(Failure::error("DownloadFile: \"" + m_target.string() + "\" would be empty"));
    if (!m_stream->ended())
        return stop(Failure::refused("the stream does not end"));
    if (m_stream->inflated() != static_cast<std::uint64_t>(m_entry.Size))
        return stop(Failure::refused("the stream inflates to " + std::to_string(m_stream->inflated()) + " bytes, not " +
                                     std::to_string(m_entry.Size)));
    // The inflater's memory is not needed while the finished file waits for its commit.
    m_stream.reset();
    m_output->finishWriting();
    return std::nullopt;
}

} // namespace patchmere

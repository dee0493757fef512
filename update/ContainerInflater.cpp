#include "update/ContainerInflater.h"

#include "support/RuntimeError.h"
#include "support/modFileTime.h"
#include "update/EntryName.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace patchmere {

namespace {

// Inflated bytes are handed to the file in pieces of this size, so memory stays the same whatever
// the file's size.
constexpr std::size_t outputChunk = 128 * 1024;

} // namespace

struct ContainerInflater::Stream {
    z_stream z{};
    bool open = false;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(outputChunk);

    ~Stream() {
        if (open)
            inflateEnd(&z);
    }
};

ContainerInflater::ContainerInflater(std::filesystem::path folder, std::filesystem::path target,
                                     const FileEntry& entry, BodyObserver observer)
    : m_folder(std::move(folder)), m_target(std::move(target)), m_entry(entry), m_observer(std::move(observer)) {}

ContainerInflater::~ContainerInflater() = default;

bool ContainerInflater::refuse(std::string reason) {
    if (m_refusal.empty())
        m_refusal = std::move(reason);
    m_stream.reset();
    m_output.reset(); // removes the temporary file
    return false;
}

bool ContainerInflater::write(const std::uint8_t* data, std::size_t size) {
    if (!m_refusal.empty())
        return false;
    if (m_observer)
        m_observer(data, size);
    m_received += size;
    if (m_entry.CompressedSize < 0 || m_received > static_cast<std::uint64_t>(m_entry.CompressedSize))
        return refuse("the body runs past its " + std::to_string(m_entry.CompressedSize) + " bytes");

    while (m_headerBytes < m_header.size() && size > 0) {
        m_header[m_headerBytes++] = *data++;
        --size;
        if (m_headerBytes < m_header.size())
            continue;
        const std::int32_t header = ContainerHeader::decode(m_header);
        if (header != m_entry.Size)
            return refuse("the container says " + std::to_string(header) + " bytes, the manifest " +
                          std::to_string(m_entry.Size));
        if (header == 0)
            throw RuntimeError("DownloadFile: \"" + m_target.string() + "\" would be empty");
        openOutput();
    }
    if (size == 0 || m_streamEnded)
        return true; // bytes after the stream's end are not part of the file
    return inflateSome(data, size);
}

void ContainerInflater::openOutput() {
    m_stream = std::make_unique<Stream>();
    if (inflateInit(&m_stream->z) != Z_OK)
        throw RuntimeError("DownloadFile: zlib cannot start inflating \"" + m_target.string() + "\"");
    m_stream->open = true;
    createEntrySubfolders(m_folder, m_target);
    m_output.emplace(m_target, "DownloadFile");
}

bool ContainerInflater::inflateSome(const std::uint8_t* data, std::size_t size) {
    z_stream& z = m_stream->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    while (z.avail_in > 0 && !m_streamEnded) {
        z.next_out = m_stream->out.data();
        z.avail_out = static_cast<uInt>(m_stream->out.size());
        const int code = inflate(&z, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
            return refuse("the stream is corrupt (zlib code " + std::to_string(code) + ")");
        const std::size_t produced = m_stream->out.size() - z.avail_out;
        m_inflated += produced;
        if (m_inflated > static_cast<std::uint64_t>(m_entry.Size))
            return refuse("the stream inflates past " + std::to_string(m_entry.Size) + " bytes");
        m_output->write(m_stream->out.data(), produced);
        if (code == Z_STREAM_END)
            m_streamEnded = true;
        else if (code == Z_BUF_ERROR && produced == 0)
            break;
    }
    return true;
}

bool ContainerInflater::finish() {
    if (!m_refusal.empty())
        return false;
    if (m_received != static_cast<std::uint64_t>(m_entry.CompressedSize))
        return refuse("the body has " + std::to_string(m_received) + " bytes, not " +
                      std::to_string(m_entry.CompressedSize));
    if (!m_streamEnded)
        return refuse("the stream does not end");
    if (m_inflated != static_cast<std::uint64_t>(m_entry.Size))
        return refuse("the stream inflates to " + std::to_string(m_inflated) + " bytes, not " +
                      std::to_string(m_entry.Size));
    m_stream.reset();
    m_output->flush();
    return true;
}

void ContainerInflater::makeDurable() {
    if (m_durable)
        return;
    m_output->makeDurable();
    // Only once the writing handle is closed: Windows gives a file the moment its writer closes,
    // over a time set while the writer was still open.
    if (m_entry.Stamp.Day != 0)
        modFileTime::WriteFileTime(m_output->temporaryPath(), m_entry.Stamp, modFileTime::LastWriteTime);
    m_durable = true;
}

void ContainerInflater::commit() {
    makeDurable();
    m_output->commit();
}

} // namespace patchmere

/*
 * Converts between a stored manifest and a FileList. The layout is a header word, a count and then
 * the entries, each a length-prefixed name followed by three 32-bit and eight 16-bit numbers, all
 * little-endian. loadManifest() takes the whole file into memory and checks the remaining length
 * through ByteReader before it reads on; writeManifest() builds the same bytes in a buffer and
 * stores them last. Both must keep the same field order.
 */
#include "update/Manifest.h"

#include "support/ReplacementFile.h"
#include "support/RuntimeError.h"
#include "support/TerminalText.h"
#include "update/EntryName.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace patchmere {

namespace {

// Little-endian reader over the whole stored manifest; running out of bytes is a short manifest.
class ByteReader {
public:
    // Keeps a reference, so the bytes must outlive the reader. The read methods do not check the
    // length: has() must come first.
    explicit ByteReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    // Subtracting cannot wrap while each read is preceded by this check, since m_offset then stays
    // within the size.
    bool has(std::size_t count) const { return m_bytes.size() - m_offset >= count; }

    std::uint16_t u16() {
        // Low byte first: the bytes 2C 01 give 300.
        const auto value = static_cast<std::uint16_t>(m_bytes[m_offset] | (m_bytes[m_offset + 1] << 8));
        m_offset += 2;
        return value;
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() {
        std::uint32_t value = 0;
        // Goes from the highest byte down, so 78 56 34 12 gives 0x12345678.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | m_bytes[m_offset + static_cast<std::size_t>(i)];
        m_offset += 4;
        return static_cast<std::int32_t>(value);
    }
    std::string text(std::size_t length) {
        std::string value(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset),
                          m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset + length));
        m_offset += length;
        return value;
    }

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_offset = 0;
};

void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putI16(std::vector<std::uint8_t>& out, std::int16_t value) {
    putU16(out, static_cast<std::uint16_t>(value));
}

void putI32(std::vector<std::uint8_t>& out, std::int32_t value) {
    // Shifted as unsigned bits, so a negative value keeps its two's complement form: -2 is written
    // as FE FF FF FF.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((bits >> shift) & 0xFF));
}

// 2 for the name's length, 3 x 4 for the two sizes and Reserved, 8 x 2 for the stamp: 2 + 12 + 16
// = 30.
constexpr std::size_t fixedEntryBytes = 30; // everything but the name

} // namespace

FileList loadManifest(const std::filesystem::path& path) {
    auto fail = [&path](const std::string& reason) {
        return RuntimeError("loadManifest " + path.string() + ": " + reason);
    };
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fail("the file cannot be opened");
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (in.bad())
        throw fail("the file cannot be read");

    ByteReader reader(bytes);
    if (!reader.has(4))
        throw fail("the file is shorter than its header");
    reader.i16(); // header word, never interpreted
    // Signed, so a stored 0x8000 or more turns negative and is refused below; the list allocated
    // from it has at most 32767 entries.
    const std::int16_t count = reader.i16();
    if (count < 1)
        throw fail("Count is " + std::to_string(count) + ", below 1");

    FileList entries(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto shortBy = [&] {
            return fail("the file ends inside entry " + std::to_string(i + 1) + " of the " +
                        std::to_string(count) + " its Count announces");
        };
        FileEntry& entry = entries[i];
        if (!reader.has(2))
            throw shortBy();
        const std::size_t nameLength = reader.u16();
        // The length field is already read, hence the - 2: a 10-byte name needs 10 + 28 = 38 more
        // bytes. This one check covers the reads up to the end of the entry.
        if (!reader.has(nameLength + fixedEntryBytes - 2))
            throw shortBy();
        entry.Name = reader.text(nameLength);
        entry.Size = reader.i32();
        entry.CompressedSize = reader.i32();
        entry.Reserved = reader.i32();
        entry.Stamp.Year = reader.i16();
        entry.Stamp.Month = reader.i16();
        entry.Stamp.DayOfWeek = reader.i16();
        entry.Stamp.Day = reader.i16();
        entry.Stamp.Hour = reader.i16();
        entry.Stamp.Minute = reader.i16();
        entry.Stamp.Second = reader.i16();
        entry.Stamp.Milliseconds = reader.i16();
        // One unsafe name refuses the whole manifest; no partial list is returned.
        if (auto reason = unsafeEntryName(entry.Name))
            throw fail("entry " + std::to_string(i + 1) + " \"" + terminalLine(entry.Name) +
                       "\" is refused: " + *reason);
    }
    return entries;
}

void writeManifest(const std::filesystem::path& path, const FileList& entries, std::int16_t headerWord) {
    auto fail = [&path](const std::string& reason) {
        return RuntimeError("writeManifest " + path.string() + ": " + reason);
    };
    // An empty list is written as Count 0, which the loader refuses; the format holds no more than 32767.
    if (entries.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw fail("a manifest holds at most 32767 entries, not " + std::to_string(entries.size()));
    std::vector<std::uint8_t> out;
    putI16(out, headerWord);
    putI16(out, static_cast<std::int16_t>(entries.size()));
    for (const FileEntry& entry : entries) {
        // Tested before the cast below, which keeps only the low 16 bits: a name of 65536 bytes
        // would get length 0 and shift everything the loader reads after it.
        if (entry.Name.size() > std::numeric_limits<std::uint16_t>::max())
            throw fail("the name of \"" + entry.Name.substr(0, 40) + "...\" is longer than 65535 bytes");
        putU16(out, static_cast<std::uint16_t>(entry.Name.size()));
        out.insert(out.end(), entry.Name.begin(), entry.Name.end());
        putI32(out, entry.Size);
        putI32(out, entry.CompressedSize);
        putI32(out, entry.Reserved);
        for (std::int16_t field :
             {entry.Stamp.Year, entry.Stamp.Month, entry.Stamp.DayOfWeek, entry.Stamp.Day, entry.Stamp.Hour,
              entry.Stamp.Minute, entry.Stamp.Second, entry.Stamp.Milliseconds})
            putI16(out, field);
    }
    // Nothing touches the file until the buffer is complete, so a refusal above leaves an existing
    // manifest as it was.
    writeFileAtomically(path, out);
}

} // namespace patchmere

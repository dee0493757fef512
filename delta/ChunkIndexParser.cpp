/*
 * Reads an index strictly, from the outside in. The header is checked first and fixes the length
 * of the top; the group table is then read against the header's counts, and each group's records
 * against its table entry. A whole index goes through the same steps as one fetched in parts, so
 * both meet the same checks. parseGroupRecords subtracts offsets without checking them again, so
 * the top it gets must come from parseChunkIndexTop. Nothing is kept between calls, and the first
 * broken rule ends parsing with a DeltaError.
 */
#include "delta/ChunkIndexParser.h"

#include "delta/ChunkIndexWriter.h"
#include "delta/DeltaError.h"
#include "delta/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace patchmere {

namespace {

using namespace chunkIndexLayout;

// Offsets count from the start of the index file, even for records fetched alone, so
// parseGroupRecords adds its range's offset before it reports one.
[[noreturn]] void fail(const std::string& problem, std::uint64_t offset) {
    throw DeltaError("chunk index: " + problem + " at offset " + std::to_string(offset));
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

std::string byteCount(std::uint64_t count) {
    return number(count) + (count == 1 ? " byte" : " bytes");
}

std::string groupName(std::uint32_t group) {
    return "group " + number(group);
}

// Field offsets in the header and in a group table entry.
constexpr std::size_t magicAt = 0, versionAt = 4, reservedAt = 6, minAt = 8, avgAt = 12, maxAt = 16,
                      groupBitsAt = 20, reserved2At = 21, fileSizeAt = 24, containerSizeAt = 32,
                      fileHashAt = 40, chunkCountAt = 72, groupCountAt = 76;
constexpr std::size_t firstChunkAt = 0, chunkCountInGroupAt = 4, uncompressedAt = 8, compressedAt = 16,
                      groupHashAt = 24, recordsHashAt = 32;
constexpr std::uint64_t largestFile = 0x7fffffff; // the container's size header is a signed 32-bit number

// Rounds up without forming a + b - 1, which could overflow: 10 by 4 gives 2 + 1 = 3, and 8 by 4
// gives 2. b must not be 0.
std::uint64_t ceilDivide(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The header's fields, with the group table still to be read.
struct Header {
    ChunkIndexTop top; // groups empty
    std::uint32_t groupCount = 0;

    // A header that passes may claim up to 2147483647 groups, so the product needs 64 bits even
    // where size_t has 32.
    std::uint64_t topLength() const { return headerSize + groupEntrySize * std::uint64_t{groupCount}; }
};

// The header's fields, each checked on its own and against the others. Nothing is allocated for the
// groups it claims: their bytes may never come.
Header parseHeader(std::span<const std::uint8_t> bytes) {
    // The reads below are all at fixed offsets inside the first 80 bytes, so this one check covers
    // them.
    if (bytes.size() < headerSize)
        fail("truncated: " + number(bytes.size()) + " bytes, fewer than the 80 of the header", bytes.size());
    using littleEndian::read;
    if (std::memcmp(bytes.data() + magicAt, "PMCX", 4) != 0)
        fail("magic is not \"PMCX\"", magicAt);
    if (const auto found = read<std::uint16_t>(bytes, versionAt); found != version)
        fail("version " + number(found) + " is not " + number(version), versionAt);
    if (read<std::uint16_t>(bytes, reservedAt) != 0)
        fail("reserved bytes are not zero", reservedAt);
    for (std::size_t i = reserved2At; i < fileSizeAt; ++i)
        if (bytes[i] != 0)
            fail("reserved byte is not zero", i);

    ChunkIndexTop top;
    ChunkParameters& p = top.parameters;
    p.minChunk = read<std::uint32_t>(bytes, minAt);
    p.avgChunk = read<std::uint32_t>(bytes, avgAt);
    p.maxChunk = read<std::uint32_t>(bytes, maxAt);
    p.groupBits = bytes[groupBitsAt];
    try {
        // Must run before the counts are judged, since their limits divide by maxChunk and by
        // largestGroup(p). An average that passes is a power of two, so maxChunk is at least 1.
        // The error it throws has no offset, so it is caught and thrown again with the place where
        // the parameters start.
        checkChunkParameters(p);
    } catch (const DeltaError& error) {
        fail(error.what(), minAt);
    }

    top.fileSize = read<std::uint64_t>(bytes, fileSizeAt);
    if (top.fileSize < 1 || top.fileSize > largestFile)
        fail("file size " + number(top.fileSize) + " is not 1 .. 2147483647", fileSizeAt);
    top.containerSize = read<std::uint64_t>(bytes, containerSizeAt);
    // At least one byte of deflate data between the headers and the Adler-32.
    if (top.containerSize <= firstChunkOffset + trailerSize)
        fail("container size " + number(top.containerSize) + " leaves no room for a chunk", containerSizeAt);
    std::copy_n(bytes.begin() + fileHashAt, top.fileHash.size(), top.fileHash.begin());

    // Counts no file of that size could have are refused here, before a player fetches the table.
    top.chunkCount = read<std::uint32_t>(bytes, chunkCountAt);
    // There are fewest chunks when each is maxChunk long and most when each is 1 byte: a file of
    // 100000 bytes with a maxChunk of 65535 needs at least 2. As the file size is at least 1, a
    // count of 0 is refused too.
    if (top.chunkCount < ceilDivide(top.fileSize, p.maxChunk) || top.chunkCount > top.fileSize)
        fail("chunk count " + number(top.chunkCount) + " does not fit a file of " + number(top.fileSize) +
                 " bytes in chunks of 1 .. " + number(p.maxChunk),
             chunkCountAt);
    const auto groupCount = read<std::uint32_t>(bytes, groupCountAt);
    // The same reasoning one level up. As chunkCount is at least 1, at least one group is
    // required, and as a group is never empty, there cannot be more groups than chunks.
    if (groupCount < ceilDivide(top.chunkCount, largestGroup(p)) || groupCount > top.chunkCount)
        fail("group count " + number(groupCount) + " does not fit " + number(top.chunkCount) +
                 " chunks in groups of 1 .. " + number(largestGroup(p)),
             groupCountAt);
    return {std::move(top), groupCount};
}

// A group's offsets: after the previous group's, and leaving each of its chunks between 1 byte and
// the longest chunk, uncompressed and compressed, before the next group (or the end).
void checkGroupSpans(const ChunkIndexTop& top, std::uint32_t g) {
    const ChunkGroup& group = top.groups[g];
    const std::uint64_t at = headerSize + groupEntrySize * g;
    const bool last = g + 1 == top.groups.size();
    if (g == 0 && group.uncompressedOffset != 0)
        fail("group 0's uncompressed offset " + number(group.uncompressedOffset) + " is not 0",
             at + uncompressedAt);
    if (g == 0 && group.compressedOffset != firstChunkOffset)
        fail("group 0's compressed offset " + number(group.compressedOffset) + " is not 6",
             at + compressedAt);
    const std::uint64_t count = group.chunkCount;
    // One row for each kind of span, so both go through the same checks. A compressed chunk is
    // limited by largestChunk rather than maxChunk, since deflate can make data longer than it
    // was.
    const struct {
        const char* what;
        std::uint64_t start;
        std::uint64_t end;
        std::uint64_t longestChunk;
        std::uint64_t endAt;      // the field that states the end
        const char* endOfTheLast; // what the last group ends at
    } spans[] = {
        {"uncompressed", group.uncompressedOffset, groupUncompressedEnd(top, g), top.parameters.maxChunk,
         last ? fileSizeAt : at + groupEntrySize + uncompressedAt, "the end of the file"},
        {"compressed", group.compressedOffset, groupCompressedEnd(top, g), largestChunk,
         last ? containerSizeAt : at + groupEntrySize + compressedAt, "the end of the deflate data"},
    };
    for (const auto& span : spans) {
        const std::string end =
            last ? std::string(span.endOfTheLast) : groupName(g + 1) + "'s " + span.what + " offset";
        // Must come before the next check: if the end were not past the start, the unsigned
        // subtraction there could wrap to a huge number. It also makes the offsets grow strictly
        // from group to group.
        if (span.end <= span.start)
            fail(end + " " + number(span.end) + " is not past " + groupName(g) + "'s " + span.what +
                     " offset " + number(span.start),
                 span.endAt);
        // With 3 chunks and a maxChunk of 1000, the uncompressed span may be 3 to 3000 bytes. The
        // product cannot overflow, being a 32-bit count times at most 65535.
        if (span.end - span.start < count || span.end - span.start > count * span.longestChunk)
            fail(groupName(g) + "'s " + number(count) + " chunks cannot fill its " +
                     number(span.end - span.start) + " " + span.what + " bytes up to " + end,
                 span.endAt);
    }
}

} // namespace

std::uint64_t chunkIndexTopLength(std::span<const std::uint8_t> firstBytes) {
    return parseHeader(firstBytes).topLength();
}

ChunkIndexTop parseChunkIndexTop(std::span<const std::uint8_t> bytes) {
    Header header = parseHeader(bytes);
    const std::uint64_t length = header.topLength();
    // Comes before the resize below, so no more groups are allocated than the given bytes can
    // hold.
    if (bytes.size() < length)
        fail("truncated: the top is " + number(length) + " bytes, " + number(bytes.size()) + " given",
             bytes.size());
    if (bytes.size() > length)
        fail(byteCount(bytes.size() - length) + " after the end of the top", length);
    ChunkIndexTop top = std::move(header.top);
    top.groups.resize(header.groupCount);

    using littleEndian::read;
    std::uint64_t nextChunk = 0;
    for (std::uint32_t g = 0; g < top.groups.size(); ++g) {
        const std::size_t at = headerSize + groupEntrySize * g;
        ChunkGroup& group = top.groups[g];
        group.firstChunk = read<std::uint32_t>(bytes, at + firstChunkAt);
        group.chunkCount = read<std::uint32_t>(bytes, at + chunkCountInGroupAt);
        group.uncompressedOffset = read<std::uint64_t>(bytes, at + uncompressedAt);
        group.compressedOffset = read<std::uint64_t>(bytes, at + compressedAt);
        std::copy_n(bytes.begin() + at + groupHashAt, group.groupHash.size(), group.groupHash.begin());
        std::copy_n(bytes.begin() + at + recordsHashAt, group.recordsHash.size(), group.recordsHash.begin());
        // firstChunk has to equal the running sum of the counts: after groups of 3 and 4 chunks,
        // the next one starts at chunk 7. This leaves no gap and no overlap between the groups'
        // records.
        if (group.firstChunk != nextChunk)
            fail(groupName(g) + " starts at chunk " + number(group.firstChunk) + ", not at " +
                     number(nextChunk),
                 at + firstChunkAt);
        if (group.chunkCount < 1 || group.chunkCount > largestGroup(top.parameters))
            fail(groupName(g) + " holds " + number(group.chunkCount) + " chunks, not 1 .. " +
                     number(largestGroup(top.parameters)),
                 at + chunkCountInGroupAt);
        nextChunk += group.chunkCount;
        if (nextChunk > top.chunkCount)
            fail(groupName(g) + " ends past the last of " + number(top.chunkCount) + " chunks",
                 at + chunkCountInGroupAt);
    }
    if (nextChunk != top.chunkCount)
        fail("the groups hold " + number(nextChunk) + " chunks, not " + number(top.chunkCount), chunkCountAt);
    // Offsets are checked once every entry is read, since a group's end is the next one's start.
    for (std::uint32_t g = 0; g < top.groups.size(); ++g)
        checkGroupSpans(top, g);
    return top;
}

std::vector<ChunkRecord> parseGroupRecords(const ChunkIndexTop& top, std::uint32_t g,
                                           std::span<const std::uint8_t> bytes) {
    const ByteRange range = groupRecordsRange(top, g);
    // Also guards the loop below, which reads 12 bytes for each record without checking the size
    // again.
    if (bytes.size() != range.length)
        fail(groupName(g) + "'s records are " + number(range.length) + " bytes, " + number(bytes.size()) +
                 " given",
             range.offset);
    const ChunkGroup& group = top.groups[g];
    std::vector<ChunkRecord> records(group.chunkCount);
    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t at = chunkRecordSize * i;
        ChunkRecord& record = records[i];
        std::copy_n(bytes.begin() + at, record.hash.size(), record.hash.begin());
        record.uncompressedLength = littleEndian::read<std::uint16_t>(bytes, at + 8);
        record.compressedLength = littleEndian::read<std::uint16_t>(bytes, at + 10);
        const std::string name = "chunk " + number(group.firstChunk + i);
        // maxChunk may be lower than what the 16-bit field can hold, so the upper limit is needed
        // here. The compressed length has no such check, because its field cannot exceed the 65535
        // allowed.
        if (record.uncompressedLength < 1 || record.uncompressedLength > top.parameters.maxChunk)
            fail(name + "'s length " + number(record.uncompressedLength) + " is not 1 .. " +
                     number(top.parameters.maxChunk),
                 range.offset + at + 8);
        if (record.compressedLength < 1)
            fail(name + "'s compressed length is 0", range.offset + at + 10);
        uncompressed += record.uncompressedLength;
        compressed += record.compressedLength;
    }
    // Neither subtraction can wrap for a parsed top, where checkGroupSpans has made sure that each
    // end lies past its start.
    const std::uint64_t uncompressedSpan = groupUncompressedEnd(top, g) - group.uncompressedOffset;
    const std::uint64_t compressedSpan = groupCompressedEnd(top, g) - group.compressedOffset;
    if (uncompressed != uncompressedSpan)
        fail(groupName(g) + "'s chunks add up to " + number(uncompressed) + " bytes, not the " +
                 number(uncompressedSpan) + " of its span in the file",
             range.offset);
    if (compressed != compressedSpan)
        fail(groupName(g) + "'s chunks add up to " + number(compressed) + " compressed bytes, not the " +
                 number(compressedSpan) + " of its span in the container",
             range.offset);
    // recordsHash covers the raw bytes, lengths included, and so ties records fetched alone to
    // their entry in the table.
    if (hash256(bytes) != group.recordsHash)
        fail(groupName(g) + "'s records do not match its recordsHash", range.offset);
    // Needed besides recordsHash: the two are separate fields of the entry, so the records can
    // match one while the other is wrong.
    if (groupHash(records) != group.groupHash)
        fail(groupName(g) + "'s chunk hashes do not match its groupHash", range.offset);
    return records;
}

ChunkIndex parseChunkIndex(std::span<const std::uint8_t> bytes) {
    const std::uint64_t topLength = chunkIndexTopLength(bytes);
    // first() below needs at least topLength bytes. It hands on exactly the top, as
    // parseChunkIndexTop would refuse the records as surplus bytes.
    if (bytes.size() < topLength)
        fail("truncated: the top is " + number(topLength) + " bytes, " + number(bytes.size()) + " given",
             bytes.size());
    ChunkIndex index;
    index.top = parseChunkIndexTop(bytes.first(topLength));
    // With 2 groups and 7 chunks this is 80 + 128 + 84 = 292 bytes, and the input must be neither
    // shorter nor longer.
    const std::uint64_t length = topLength + chunkRecordSize * index.top.chunkCount;
    if (bytes.size() < length)
        fail("truncated: the index is " + number(length) + " bytes, " + number(bytes.size()) + " given",
             bytes.size());
    if (bytes.size() > length)
        fail(byteCount(bytes.size() - length) + " after the last chunk record", length);
    index.chunks.reserve(index.top.chunkCount);
    // The groups follow on from each other and hold exactly chunkCount chunks. Each subspan
    // therefore lies inside the bytes, and appending in this order puts chunk n at
    // index.chunks[n].
    for (std::uint32_t g = 0; g < index.top.groups.size(); ++g) {
        const ByteRange range = groupRecordsRange(index.top, g);
        const auto records = parseGroupRecords(index.top, g, bytes.subspan(range.offset, range.length));
        index.chunks.insert(index.chunks.end(), records.begin(), records.end());
    }
    return index;
}

} // namespace patchmere

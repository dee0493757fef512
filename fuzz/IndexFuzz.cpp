// The chunk index parsers on any bytes: each refuses them with a DeltaError or accepts them, and
// what the whole-index parser accepts the writer writes back byte for byte, with its top and each
// group's records parsing alone to the same.
#include "FuzzSupport.h"

#include "delta/ChunkIndexParser.h"
#include "delta/ChunkIndexWriter.h"
#include "delta/DeltaError.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

using namespace patchmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::optional<ChunkIndex> index;
    try {
        index = parseChunkIndex(bytes);
    } catch (const DeltaError&) {
    }

    // As a player reads it: the top from the length the header states, then each group alone.
    std::optional<ChunkIndexTop> top;
    try {
        const std::uint64_t topLength = chunkIndexTopLength(bytes);
        if (topLength <= size)
            top = parseChunkIndexTop(bytes.first(topLength));
    } catch (const DeltaError&) {
    }
    std::vector<ChunkRecord> records;
    bool everyGroupAccepted = top.has_value();
    for (std::uint32_t g = 0; top && g < top->groups.size(); ++g) {
        const ByteRange range = groupRecordsRange(*top, g);
        if (range.offset + range.length > size) {
            everyGroupAccepted = false;
            break;
        }
        try {
            const auto group = parseGroupRecords(*top, g, bytes.subspan(range.offset, range.length));
            fuzz::require(group.size() == top->groups[g].chunkCount,
                          "a group yields as many records as it holds");
            records.insert(records.end(), group.begin(), group.end());
        } catch (const DeltaError&) {
            everyGroupAccepted = false;
        }
    }

    if (!index) {
        // Refused whole, yet every part accepted: only bytes after the last record can explain it.
        if (everyGroupAccepted)
            fuzz::require(size > chunkIndexTopLength(bytes) +
                                     chunkIndexLayout::chunkRecordSize * std::uint64_t{top->chunkCount},
                          "an index refused whole has a part refused alone, or bytes after its end");
        return 0;
    }
    fuzz::require(top.has_value() && *top == index->top, "an accepted index's top parses alone to the same");
    fuzz::require(everyGroupAccepted && records == index->chunks,
                  "its groups parse alone to the same records");
    const std::vector<std::uint8_t> written = encodeChunkIndex(*index);
    fuzz::require(written.size() == size && std::equal(written.begin(), written.end(), data),
                  "an accepted index writes back byte for byte");
    return 0;
}

#include "delta/ChunkCutter.h"

#include <algorithm>
#include <array>
#include <bit>

namespace patchmere {

namespace {

// splitmix64 from a fixed seed: a published table would be the same 256 numbers, written out. It
// may never change, or the player's machine would cut its files differently from the publisher.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x504d4358'67656172; // "PMCXgear"
    for (auto& entry : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        entry = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> gear = makeGearTable();

// The gear hash shifts left, so its top bits depend on the most recent 64 bytes: the masks test
// those rather than the low bits, which see only the last few.
constexpr std::uint64_t topBits(int count) {
    return count <= 0 ? 0 : ~std::uint64_t{0} << (64 - count);
}

} // namespace

ChunkCutter::ChunkCutter(const ChunkParameters& parameters)
    : m_hashFrom(std::max<std::uint32_t>(parameters.minChunk, 1)), m_avg(parameters.avgChunk),
      m_max(parameters.maxChunk) {
    checkChunkParameters(parameters);
    // Normalized chunking, level 2: a cut is four times less likely than average before the
    // average length and four times more likely after it, which narrows the spread of lengths.
    const int bits = std::countr_zero(parameters.avgChunk);
    m_maskBelowAverage = topBits(bits + 2);
    m_maskAboveAverage = topBits(bits - 2);
}

std::optional<std::size_t> ChunkCutter::findEnd(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    // Bytes before the shortest possible cut are not hashed: no cut can come there.
    if (m_length + 1 < m_hashFrom) {
        const std::size_t skip = std::min<std::size_t>(bytes.size(), m_hashFrom - 1 - m_length);
        i = skip;
        m_length += static_cast<std::uint32_t>(skip);
    }
    while (i < bytes.size()) {
        m_hash = (m_hash << 1) + gear[bytes[i]];
        ++i;
        ++m_length;
        const std::uint64_t mask = m_length < m_avg ? m_maskBelowAverage : m_maskAboveAverage;
        if ((m_hash & mask) == 0 || m_length >= m_max) {
            m_length = 0;
            m_hash = 0;
            return i;
        }
    }
    return std::nullopt;
}

} // namespace patchmere

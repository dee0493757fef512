#include "delta/Incompressible.h"

#include <array>
#include <cmath>

namespace patchmere {

namespace {

// Below this, a chunk is all header: compressing or not changes a few bytes either way.
constexpr std::size_t shortest = 256;
// Stored only when ideal order-0 codes would still need this share of the bits.
constexpr double storedAbove = 0.985;

} // namespace

bool looksIncompressible(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < shortest)
        return false;
    // Four tables break the dependency between neighbouring bytes of the same value.
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    std::size_t i = 0;
    for (; i + 4 <= bytes.size(); i += 4) {
        ++counts[0][bytes[i]];
        ++counts[1][bytes[i + 1]];
        ++counts[2][bytes[i + 2]];
        ++counts[3][bytes[i + 3]];
    }
    for (; i < bytes.size(); ++i)
        ++counts[0][bytes[i]];
    const double total = static_cast<double>(bytes.size());
    double bits = 0;
    for (std::size_t value = 0; value < 256; ++value) {
        const std::uint32_t count = counts[0][value] + counts[1][value] + counts[2][value] + counts[3][value];
        if (count != 0)
            bits += count * std::log2(total / count);
    }
    return bits >= storedAbove * 8 * total;
}

} // namespace patchmere

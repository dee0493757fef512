/*
 * Tracks where groups of chunks end, by hash bits or by count: groupBits 6 gives mask 63 and limit
 * 256.
 */
#include "delta/GroupCutter.h"

namespace patchmere {

GroupCutter::GroupCutter(std::uint8_t groupBits)
    : m_mask((std::uint64_t{1} << groupBits) - 1), m_largest(std::uint32_t{4} << groupBits) {}

bool GroupCutter::endsAfter(const ChunkHash& hash) {
    ++m_count;
    if ((hashValue(hash) & m_mask) == 0 || m_count >= m_largest) {
        m_count = 0;
        return true;
    }
    return false;
}

} // namespace patchmere

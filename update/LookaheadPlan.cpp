/*
 * Keeps the books on which later entry may be fetched next and starts nothing itself. The caller
 * asks nextToJudge(), answers with judged(), and reports ends through transferEnded() and turns
 * through reached(). m_ahead holds the entries whose transfer runs or whose file waits, and m_next
 * only moves forward, so a judged entry is not offered again.
 */
#include "update/LookaheadPlan.h"

#include <algorithm>

namespace patchmere {

LookaheadPlan::LookaheadPlan(std::size_t entryCount, Limits limits)
    : m_entryCount(entryCount), m_limits(limits) {
    m_limits.transfers = std::max(m_limits.transfers, 1u);
}

void LookaheadPlan::reached(std::size_t index) {
    // Repeating the current index leaves a hold and the transfer flag as they are.
    if (index != m_position) {
        m_held = false;
        m_transferAtTurn = true;
    }
    m_position = index;
    m_next = std::max(m_next, index + 1);
    m_ahead.erase(m_ahead.begin(), m_ahead.upper_bound(index));
}

std::size_t LookaheadPlan::runningAhead() const {
    return static_cast<std::size_t>(
        std::count_if(m_ahead.begin(), m_ahead.end(), [](const auto& ahead) { return ahead.second.state == State::Running; }));
}

bool LookaheadPlan::roomForMore() const {
    // With transfers at 4, three running ahead fill the limit while the turn's own transfer runs;
    // without it a fourth may start.
    if (runningAhead() + (m_transferAtTurn ? 1 : 0) >= m_limits.transfers)
        return false;
    if (m_ahead.empty())
        return true;
    // Running transfers will wait too once they finish: count them with the waiting files.
    std::uint64_t bytes = 0;
    for (const auto& [index, ahead] : m_ahead)
        bytes += ahead.bytes;
    // The size of the entry still to be judged is unknown here, so the total can pass waitingBytes
    // by that one file.
    return m_ahead.size() < m_limits.waitingFiles && bytes < m_limits.waitingBytes;
}

std::optional<std::size_t> LookaheadPlan::nextToJudge() const {
    if (m_held || m_next >= m_entryCount || !roomForMore())
        return std::nullopt;
    return m_next;
}

void LookaheadPlan::judged(std::size_t index, bool fetch, std::uint64_t bytes) {
    if (index != m_next)
        return;
    ++m_next;
    if (fetch)
        m_ahead[index] = {State::Running, bytes};
}

void LookaheadPlan::setTransferAtTurn(bool running) {
    m_transferAtTurn = running;
}

void LookaheadPlan::holdUntilNextTurn() {
    m_held = true;
}

void LookaheadPlan::transferEnded(std::size_t index, bool fileWaits) {
    // reached() may have erased the entry already; its late end is then ignored.
    const auto found = m_ahead.find(index);
    if (found == m_ahead.end())
        return;
    if (fileWaits)
        found->second.state = State::Waiting;
    else
        m_ahead.erase(found);
}

} // namespace patchmere

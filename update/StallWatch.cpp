/*
 * Judges transfers by the bytes they received over a sliding time window. The caller reports
 * starts, bytes and ends; check() samples the running totals, names the transfers to give up and
 * forgets them itself. While others run, the transfer at its turn is also held to a probe no
 * longer than the window, so that they can make way for it.
 */
#include "update/StallWatch.h"

#include <algorithm>

namespace patchmere {

StallWatch::StallWatch(long floorBytesPerSecond, Millis probeMillis)
    : m_floor(floorBytesPerSecond), m_probe(probeMillis) {}

// The byte total runs on; the new first sample becomes the baseline, so nothing received earlier
// counts.
void StallWatch::restart(Transfer& transfer, Millis now) {
    transfer.since = now;
    transfer.samples.clear();
    transfer.samples.push_back({now, transfer.bytes});
}

void StallWatch::started(Id id, Millis now) {
    restart(m_transfers[id], now);
}

void StallWatch::received(Id id, std::uint64_t bytes) {
    if (auto found = m_transfers.find(id); found != m_transfers.end())
        found->second.bytes += bytes;
}

void StallWatch::finished(Id id) {
    m_transfers.erase(id);
    if (m_atTurn == id)
        m_atTurn.reset();
}

void StallWatch::setAtTurn(Id id, Millis now) {
    m_atTurn = id;
    if (auto found = m_transfers.find(id); found != m_transfers.end())
        restart(found->second, now);
}

// Gives nothing for a transfer watched for less than span, which is too young to judge.
std::optional<std::uint64_t> StallWatch::receivedOver(const Transfer& transfer, Millis now, Millis span) {
    if (now - transfer.since < span)
        return std::nullopt;
    // The latest sample at or before the window's start; samples are in time order.
    const Sample* start = &transfer.samples.front();
    for (const Sample& sample : transfer.samples) {
        if (sample.at > now - span)
            break;
        start = &sample;
    }
    return transfer.bytes - start->bytes;
}

StallWatch::Actions StallWatch::check(Millis now, long timeoutSeconds) {
    Actions actions;
    const Millis window = static_cast<Millis>(timeoutSeconds) * 1000;
    const auto underFloor = [this](std::uint64_t bytes, Millis span) {
        // Multiplies instead of dividing, so no fraction is lost: with a floor of 100 over 10000
        // ms, 999 bytes are under it and 1000 are not.
        return bytes * 1000 < static_cast<std::uint64_t>(m_floor) * static_cast<std::uint64_t>(span);
    };

    const auto atTurn = m_atTurn ? m_transfers.find(*m_atTurn) : m_transfers.end();
    if (atTurn != m_transfers.end() && m_transfers.size() > 1) {
        const Millis probe = std::min(m_probe, window);
        if (const auto received = receivedOver(atTurn->second, now, probe); received && underFloor(*received, probe)) {
            for (const auto& [id, transfer] : m_transfers)
                if (id != *m_atTurn)
                    actions.makeWay.push_back(id);
            std::erase_if(m_transfers, [&](const auto& transfer) { return transfer.first != *m_atTurn; });
            // Starting afresh gives it a new window, so its slow time beside the others no longer
            // counts against it.
            restart(atTurn->second, now);
        }
    }

    for (auto& [id, transfer] : m_transfers) {
        transfer.samples.push_back({now, transfer.bytes});
        // Keep one sample at or before the start of the window.
        while (transfer.samples.size() > 2 && transfer.samples[1].at <= now - window)
            transfer.samples.pop_front();
        if (const auto received = receivedOver(transfer, now, window); received && underFloor(*received, window))
            actions.stalled.push_back(id);
    }
    // Done after the loop, because erasing inside it would invalidate its iterator.
    for (Id id : actions.stalled)
        finished(id);
    return actions;
}

} // namespace patchmere

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace patchmere {

/// Which later entries of a pass to fetch while the pass is busy with the entry whose turn it is.
/// A plain value: the caller judges the entries it names and tells it what became of them.
/// Entries are looked at in manifest order; the entry at its turn always keeps a transfer of its
/// own while it needs one, so `transfers` - 1 run ahead then, and `transfers` once its file is in
/// hand. Files fetched ahead that wait for their turn are bounded in count and in bytes (one is
/// always allowed, however large).
class LookaheadPlan {
public:
    struct Limits {
        unsigned transfers = 4;            ///< transfers at once, the entry at its turn included
        std::size_t waitingFiles = 64;     ///< finished files waiting for their turn
        std::uint64_t waitingBytes = 256ull << 20;
    };

    LookaheadPlan(std::size_t entryCount, Limits limits);

    /// The pass has come to entry index: it and the entries before it are no longer ahead.
    void reached(std::size_t index);
    /// The entry to judge next, or nothing while the limits are reached or no entry is left.
    std::optional<std::size_t> nextToJudge() const;
    /// The verdict on nextToJudge(): fetch it now (bytes: the size of its file), or pass over it.
    void judged(std::size_t index, bool fetch, std::uint64_t bytes = 0);
    /// A transfer ahead ended: with its file waiting for its turn, or with nothing (it failed).
    void transferEnded(std::size_t index, bool fileWaits);
    /// The entry at its turn needs the link alone: nothing more is fetched ahead until the next.
    void holdUntilNextTurn();
    /// Whether the entry at its turn has a transfer running (it has none once its file arrived).
    void setTransferAtTurn(bool running);

    std::size_t runningAhead() const;

private:
    enum class State { Running, Waiting };
    struct Ahead {
        State state;
        std::uint64_t bytes;
    };
    bool roomForMore() const;

    std::size_t m_entryCount;
    Limits m_limits;
    std::size_t m_next = 1; ///< first entry not judged yet
    std::size_t m_position = 0;
    bool m_held = false;
    bool m_transferAtTurn = true;
    std::map<std::size_t, Ahead> m_ahead;
};

} // namespace patchmere

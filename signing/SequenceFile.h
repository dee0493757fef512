#pragma once

#include "signing/SequenceStore.h"

#include <filesystem>

namespace patchmere {

/// A SequenceStore kept in one small text file, one "<number> <place>" line per place, rewritten
/// atomically. For the headless tools; the launcher keeps its numbers in the settings store.
class SequenceFile : public SequenceStore {
public:
    explicit SequenceFile(std::filesystem::path path);

    /// 0 when the file or the place is missing. Throws RuntimeError naming the file when it exists
    /// but cannot be read or is not in this format (a damaged record must not reset the numbers).
    std::uint64_t lastAccepted(const std::string& place) override;
    /// Throws RuntimeError naming the file when it cannot be written, or for a place that holds a
    /// line break.
    void remember(const std::string& place, std::uint64_t sequence) override;

private:
    std::filesystem::path m_path;
};

} // namespace patchmere

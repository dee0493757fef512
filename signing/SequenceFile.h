#pragma once

#include "signing/SequenceStore.h"

#include <filesystem>

namespace patchmere {

/// A SequenceStore kept in one small text file, one "<number> <site>" line per site, rewritten
/// atomically. For the headless tools; the launcher keeps its numbers in the settings store.
class SequenceFile : public SequenceStore {
public:
    explicit SequenceFile(std::filesystem::path path);

    /// 0 when the file or the site is missing. Throws RuntimeError naming the file when it exists
    /// but cannot be read or is not in this format (a damaged record must not reset the numbers).
    std::uint64_t lastAccepted(const std::string& site) override;
    /// Throws RuntimeError naming the file when it cannot be written, or for a site that holds a
    /// line break.
    void remember(const std::string& site, std::uint64_t sequence) override;

private:
    std::filesystem::path m_path;
};

} // namespace patchmere

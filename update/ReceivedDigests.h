#pragma once

#include "signing/Sha256.h"
#include "update/ContainerInflater.h"
#include "update/FileEntry.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace patchmere {

/// The SHA-256 of each container computed while its body arrives (on the fetcher's thread), so
/// checking it against a signed digest needs no second read of anything.
class ReceivedDigests {
public:
    /// An observer that hashes the body of entry's next transfer; it replaces whatever an earlier
    /// transfer of the same entry (a dropped fetch ahead, a failed try) had hashed.
    ContainerInflater::BodyObserver observe(const FileEntry& entry);
    /// The digest of the latest transfer of entry, and forgets it; nullopt when none was observed.
    std::optional<Digest> take(const FileEntry& entry);
    /// Forgets every digest (a new pass).
    void clear();

private:
    std::mutex m_mutex;
    std::map<const FileEntry*, std::shared_ptr<Sha256>> m_digests;
};

} // namespace patchmere

#include "update/ReceivedDigests.h"

namespace patchmere {

ContainerInflater::BodyObserver ReceivedDigests::observe(const FileEntry& entry) {
    auto hash = std::make_shared<Sha256>();
    {
        std::lock_guard lock(m_mutex);
        m_digests[&entry] = hash;
    }
    // Each transfer feeds its own state: a dropped transfer still running cannot spoil the next.
    return [hash](const std::uint8_t* data, std::size_t size) {
        hash->update({data, size});
    };
}

std::optional<Digest> ReceivedDigests::take(const FileEntry& entry) {
    std::shared_ptr<Sha256> hash;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_digests.find(&entry);
        if (found == m_digests.end())
            return std::nullopt;
        hash = found->second;
        m_digests.erase(found);
    }
    return hash->finish();
}

void ReceivedDigests::clear() {
    std::lock_guard lock(m_mutex);
    m_digests.clear();
}

} // namespace patchmere

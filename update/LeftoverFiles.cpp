#include "update/LeftoverFiles.h"

#include "support/TemporaryName.h"

#include <system_error>

namespace patchmere {

void removeLeftoverTemporaries(const std::set<std::filesystem::path>& folders, const std::set<std::string>& keep) {
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator listing(folder, error);
        for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
            const std::string name = listing->path().filename().string();
            if (!isTemporaryName(name) || keep.count(name) != 0)
                continue;
            std::error_code ignored;
            if (listing->is_regular_file(ignored))
                std::filesystem::remove(listing->path(), ignored);
        }
    }
}

} // namespace patchmere

#include "update/LeftoverFiles.h"

#include "support/TemporaryName.h"

#include <system_error>

namespace patchmere {

namespace {

const std::filesystem::path::string_type& tmpSuffix() {
    static const std::filesystem::path::string_type suffix = std::filesystem::path(".tmp").native();
    return suffix;
}

} // namespace

std::set<std::filesystem::path> removeLeftoverTemporaries(const std::set<std::filesystem::path>& folders,
                                                          const std::set<std::string>& keep) {
    std::set<std::filesystem::path> partials;
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator listing(folder, error);
        for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
            // Every temporary name ends so; the test on the listing's own string spares converting
            // the name of each of the folder's other files.
            if (!listing->path().native().ends_with(tmpSuffix()))
                continue;
            const std::string name = listing->path().filename().string();
            if (!isTemporaryName(name) || keep.count(name) != 0)
                continue;
            // What an unfinished install of a listed file left is reused by its next attempt.
            if (const auto target = partialTargetName(name); target && keep.count(*target) != 0) {
                partials.insert(listing->path());
                continue;
            }
            std::error_code ignored;
            if (listing->is_regular_file(ignored))
                std::filesystem::remove(listing->path(), ignored);
        }
    }
    return partials;
}

} // namespace patchmere

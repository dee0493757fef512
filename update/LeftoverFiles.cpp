#include "update/LeftoverFiles.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace patchmere {

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

bool isTemporaryName(std::string_view name) {
    // "<prefix><digits>-<digits>.tmp", the prefix being ".<target>." or "<target>.patchmere-".
    constexpr std::string_view suffix = ".tmp";
    if (!name.ends_with(suffix))
        return false;
    name.remove_suffix(suffix.size());
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos || !allDigits(name.substr(dash + 1)))
        return false;
    name = name.substr(0, dash);
    const auto start = name.find_last_not_of("0123456789");
    if (start == std::string_view::npos || start + 1 == name.size())
        return false;
    name = name.substr(0, start + 1);
    constexpr std::string_view marked = ".patchmere-";
    if (name.size() > marked.size() && name.ends_with(marked))
        return true;
    return name.size() > 2 && name.front() == '.' && name.back() == '.';
}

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

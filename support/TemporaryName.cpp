#include "support/TemporaryName.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <string>

namespace patchmere {

namespace {

constexpr std::string_view partialSuffix = ".partial.tmp";
constexpr std::string_view previousPartialSuffix = ".partial-old.tmp";

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

std::filesystem::path temporarySibling(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}()};
    // Hidden, so that a copy left behind by a crash is skipped by every folder walk of the system.
    // Built as a path, not as text: on Windows a name outside the code page has no narrow form.
    std::filesystem::path name = ".";
    name += target.filename();
    std::string suffix = ".";
    suffix += std::to_string(random());
    suffix += '-';
    suffix += std::to_string(counter.fetch_add(1));
    suffix += ".tmp";
    name += suffix;
    return target.parent_path() / name;
}

std::filesystem::path partialSibling(const std::filesystem::path& target, bool previous) {
    std::filesystem::path name = ".";
    name += target.filename();
    name += std::string(previous ? previousPartialSuffix : partialSuffix);
    return target.parent_path() / name;
}

std::optional<std::string> partialTargetName(std::string_view name) {
    for (const std::string_view suffix : {partialSuffix, previousPartialSuffix}) {
        if (name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix))
            return std::string(name.substr(1, name.size() - 1 - suffix.size()));
    }
    return std::nullopt;
}

bool isTemporaryName(std::string_view name) {
    if (partialTargetName(name))
        return true;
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

} // namespace patchmere

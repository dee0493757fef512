/*
 * Turns dotted decimal text into a list of numbers and orders two such lists; parse() is the way
 * in from outside, since the constructor is private, so comparisons work on parts that passed its
 * checks.
 */
#include "update/LauncherVersion.h"

#include <algorithm>
#include <utility>

namespace patchmere {

namespace {

constexpr std::size_t maxParts = 4;
constexpr std::size_t maxPartDigits = 9; // every part fits 32 bits

} // namespace

LauncherVersion::LauncherVersion(std::string text, std::vector<std::uint32_t> parts)
    : m_text(std::move(text)), m_parts(std::move(parts)) {}

std::optional<LauncherVersion> LauncherVersion::parse(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    // Runs one step past the last character, so the end of the text closes the last part just as a
    // dot does: "1.06" stores 1 at the dot and 6 at the end.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            // No digits since the last separator refuses "", "1." and ".5"; the count is tested
            // before the push, so a fifth part fails.
            if (digits == 0 || parts.size() == maxParts)
                return std::nullopt;
            parts.push_back(value);
            value = 0;
            digits = 0;
            continue;
        }
        const char c = text[i];
        if (c < '0' || c > '9' || ++digits > maxPartDigits)
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return LauncherVersion(std::string(text), std::move(parts));
}

std::strong_ordering LauncherVersion::operator<=>(const LauncherVersion& other) const {
    const std::size_t count = std::max(m_parts.size(), other.m_parts.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t mine = i < m_parts.size() ? m_parts[i] : 0;
        const std::uint32_t theirs = i < other.m_parts.size() ? other.m_parts[i] : 0;
        if (mine != theirs)
            return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

} // namespace patchmere

#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace patchmere {

/// A launcher's version as operators write it: 1 to 4 parts of 1 to 9 decimal digits, separated by
/// "." ("1.06", "2", "1.10.3"). Versions compare as numbers, part by part, a missing part counting
/// as 0: 1.06 < 1.10 < 9.99, and 1.6 equals 1.06 and 1.6.0.
class LauncherVersion {
public:
    /// The version written as text, or nothing when text is not one (signs, blanks, empty parts,
    /// more than 4 parts or a part longer than 9 digits).
    static std::optional<LauncherVersion> parse(std::string_view text);

    /// The text it was read from, as it stands ("1.06" stays "1.06").
    const std::string& text() const { return m_text; }

    std::strong_ordering operator<=>(const LauncherVersion& other) const;
    bool operator==(const LauncherVersion& other) const { return (*this <=> other) == 0; }

private:
    LauncherVersion(std::string text, std::vector<std::uint32_t> parts);

    std::string m_text;
    std::vector<std::uint32_t> m_parts;
};

} // namespace patchmere

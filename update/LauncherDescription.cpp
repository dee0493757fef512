/*
 * Turns a LauncherDescription into its six-line text and back. The parser eats a view of the bytes
 * from the front, one line per keyword in fixed order, and any deviation ends in malformed(),
 * which throws. Writer and parser each spell out the keywords and their order, so a change to one
 * needs the same change in the other.
 */
#include "update/LauncherDescription.h"

#include "signing/Hex.h"
#include "support/RuntimeError.h"

#include <charconv>

namespace patchmere {

namespace {

// Compared as a whole line, so a text that begins with "Patchmere launcher 2" is refused.
constexpr std::string_view header = "Patchmere launcher 1";

// Being noreturn, it lets the parser use an optional right after testing it.
[[noreturn]] void malformed(const std::string& problem) {
    throw RuntimeError("the launcher description is malformed: " + problem);
}

// The value of the next line, which must be "<keyword> <value>\n".
std::string_view nextValue(std::string_view& rest, std::string_view keyword) {
    // A last line without its "\n" counts as cut off, even if its value looks complete.
    const auto end = rest.find('\n');
    if (end == std::string_view::npos)
        malformed("it ends before its \"" + std::string(keyword) + "\" line");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // The length test comes first so that the index stays inside the line. For the keyword "size",
    // "size 42" yields "42", while "size" and "sized 42" are refused. "size " passes with an empty
    // value, which is left to the value's own parser to refuse.
    if (line.size() <= keyword.size() || !line.starts_with(keyword) || line[keyword.size()] != ' ')
        malformed("expected a \"" + std::string(keyword) + "\" line");
    return line.substr(keyword.size() + 1);
}

// Comparing end with the end of the text refuses "12x", which from_chars would read as 12, and a
// number too large for 32 bits comes back as an error. 268435456 is the largest size accepted.
std::int32_t parseSize(std::string_view text, const char* what) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // One spelling per number: no sign, no leading zero.
    if (text.empty() || text.front() == '0' || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size() || value < 1 || value > maxLauncherBytes)
        malformed(std::string(what) + " is not a number of bytes from 1 to " +
                  std::to_string(maxLauncherBytes));
    return value;
}

} // namespace

std::string_view platformName(LauncherPlatform platform) {
    return platform == LauncherPlatform::Windows ? "windows" : "linux";
}

std::optional<LauncherPlatform> platformNamed(std::string_view name) {
    if (name == "windows")
        return LauncherPlatform::Windows;
    if (name == "linux")
        return LauncherPlatform::Linux;
    return std::nullopt;
}

LauncherPlatform thisPlatform() {
#ifdef _WIN32
    return LauncherPlatform::Windows;
#else
    return LauncherPlatform::Linux;
#endif
}

std::string launcherDescriptionName(LauncherPlatform platform) {
    return "launcher-" + std::string(platformName(platform)) + ".txt";
}

std::string launcherContainerName(LauncherPlatform platform) {
    return platform == LauncherPlatform::Windows ? "patchmere.exe.zlib" : "patchmere.zlib";
}

// Sizes are written unchecked: one outside 1 to maxLauncherBytes gives a text that
// parseLauncherDescription refuses.
std::string launcherDescriptionText(const LauncherDescription& description) {
    std::string text(header);
    text += "\nplatform " + std::string(platformName(description.platform)) + "\n";
    text += "version " + description.version.text() + "\n";
    text += "size " + std::to_string(description.size) + "\n";
    text += "packed " + std::to_string(description.packedSize) + "\n";
    text += "sha256 " + toHex(description.sha256) + "\n";
    return text;
}

LauncherDescription parseLauncherDescription(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        malformed("it is empty");
    if (bytes.size() > maxLauncherDescriptionBytes)
        malformed("it is larger than " + std::to_string(maxLauncherDescriptionBytes) + " bytes");
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto firstEnd = rest.find('\n');
    // Lines ending in "\r\n" fail here already, because the "\r" stays part of the line.
    if (firstEnd == std::string_view::npos || rest.substr(0, firstEnd) != header)
        malformed("it does not begin with the line \"" + std::string(header) + "\"");
    rest.remove_prefix(firstEnd + 1);

    LauncherDescription description;
    // Either known platform is accepted; whether it suits the running launcher is for the caller
    // to decide.
    const auto platform = platformNamed(nextValue(rest, "platform"));
    if (!platform)
        malformed("the platform is neither \"windows\" nor \"linux\"");
    description.platform = *platform;
    const auto version = LauncherVersion::parse(nextValue(rest, "version"));
    if (!version)
        malformed("the version is not 1 to 4 numbers separated by \".\"");
    description.version = *version;
    description.size = parseSize(nextValue(rest, "size"), "the size");
    description.packedSize = parseSize(nextValue(rest, "packed"), "the container's size");
    if (!fromHex(nextValue(rest, "sha256"), description.sha256))
        malformed("the digest is not 64 lower-case hexadecimal digits");
    // The last nextValue took the final "\n" with it, so even one extra blank line is refused.
    if (!rest.empty())
        malformed("there is more after the \"sha256\" line");
    return description;
}

} // namespace patchmere

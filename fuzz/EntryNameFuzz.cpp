// The entry-name rules on any name: a name they accept stays inside its folder, its URL decodes
// back to the name ("\" read as "/") and holds only characters that need no further quoting, each of
// its segments is a visible part of its path, and its printable form holds no control character
// and prints as it stands.
#include "FuzzSupport.h"

#include "support/TerminalText.h"
#include "tools/publish/PercentDecode.h"
#include "update/EntryName.h"

#include <algorithm>
#include <iterator>
#include <string>

using namespace patchmere;

namespace {

bool plainUrlCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '%' || c == '/';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);

    const std::string printable = terminalLine(name);
    fuzz::require(std::none_of(printable.begin(), printable.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                  "a printable name holds no control character");
    // What it leaves is well-formed text without controls, so a second pass finds nothing to show.
    fuzz::require(terminalLine(printable) == printable, "a printable name is printable as it stands");

    if (unsafeEntryName(name))
        return 0;
    fuzz::require(fuzz::staysInside(name), "a name never leaves its folder");
    // Every segment is a visible file or folder of its own: none drops out of the path, and none
    // is a hidden file that would count as missing on every run.
    const auto segments = entrySegments(name);
    const auto relative = entryPath("folder", name).lexically_relative("folder");
    fuzz::require(static_cast<std::size_t>(std::distance(relative.begin(), relative.end())) ==
                      segments.size(),
                  "each segment of an accepted name is one part of its path");
    fuzz::require(std::none_of(segments.begin(), segments.end(),
                               [](std::string_view segment) { return segment.starts_with('.'); }),
                  "an accepted name holds no hidden segment");

    const std::string url = encodeEntryUrl(name);
    fuzz::require(std::all_of(url.begin(), url.end(), plainUrlCharacter), "an encoded URL needs no quoting");
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    fuzz::require(percentDecode(url) == slashed, "an encoded URL decodes back to the name");
    return 0;
}

// The entry-name rules on any name: a name they accept stays inside its folder, its URL decodes
// back to the name ("\" read as "/") and holds only characters that need no further quoting, and
// its printable form holds no control character.
#include "FuzzSupport.h"

#include "tools/publish/PercentDecode.h"
#include "update/EntryName.h"

#include <algorithm>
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

    const std::string printable = printableName(name);
    fuzz::require(std::none_of(printable.begin(), printable.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                  "a printable name holds no control character");

    if (unsafeEntryName(name))
        return 0;
    fuzz::require(fuzz::staysInside(name), "a name never leaves its folder");

    const std::string url = encodeEntryUrl(name);
    fuzz::require(std::all_of(url.begin(), url.end(), plainUrlCharacter), "an encoded URL needs no quoting");
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    fuzz::require(percentDecode(url) == slashed, "an encoded URL decodes back to the name");
    return 0;
}

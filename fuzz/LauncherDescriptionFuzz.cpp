// The launcher channel's description reader on any bytes: it either refuses them with a
// RuntimeError or yields a description within its limits that writes back byte for byte, since
// the format has one spelling for each value.
#include "FuzzSupport.h"

#include "support/RuntimeError.h"
#include "update/LauncherDescription.h"

#include <algorithm>
#include <string>

using namespace patchmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LauncherDescription description;
    try {
        description = parseLauncherDescription({data, size});
    } catch (const RuntimeError&) {
        return 0;
    }
    fuzz::require(description.size >= 1 && description.size <= maxLauncherBytes,
                  "the size is within its limits");
    fuzz::require(description.packedSize >= 1 && description.packedSize <= maxLauncherBytes,
                  "the container's size is within its limits");
    const auto version = LauncherVersion::parse(description.version.text());
    fuzz::require(version && *version == description.version, "the version reads back as itself");
    const std::string text = launcherDescriptionText(description);
    fuzz::require(text.size() == size &&
                      std::equal(text.begin(), text.end(), reinterpret_cast<const char*>(data)),
                  "an accepted description writes back byte for byte");
    return 0;
}

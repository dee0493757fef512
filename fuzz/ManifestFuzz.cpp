// The manifest reader on any bytes: it either refuses them with a RuntimeError or yields entries
// whose names stay inside their folder and that write back to a manifest reading the same.
#include "FuzzSupport.h"

#include "support/RuntimeError.h"
#include "update/EntryName.h"
#include "update/Manifest.h"

using namespace patchmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::writeScratchFile("MASTER1.DAT", data, size);
    FileList entries;
    try {
        entries = loadManifest(path);
    } catch (const RuntimeError&) {
        return 0;
    }
    fuzz::require(!entries.empty() && entries.size() <= 32767, "a manifest lists 1 to 32767 entries");
    for (const FileEntry& entry : entries) {
        fuzz::require(!unsafeEntryName(entry.Name), "every loaded name is safe");
        fuzz::require(fuzz::staysInside(entry.Name), "a name never leaves its folder");
    }
    const auto copy = fuzz::scratchFolder() / "copy.DAT";
    writeManifest(copy, entries);
    fuzz::require(loadManifest(copy) == entries, "written entries read back the same");
    return 0;
}

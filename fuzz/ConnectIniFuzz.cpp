// The connect.ini loader on any bytes: entries in use are always 1..k, the default is one of them,
// and the table written back as a server list loads to the same table.
#include "FuzzSupport.h"

#include "servers/ServerTable.h"
#include "support/RuntimeError.h"

#include <fstream>

using namespace patchmere;

namespace {

std::string serverList(const ServerTable& table) {
    std::string text;
    for (int number = 1; number <= ServerTable::Capacity && table.entry(number).InUse; ++number) {
        const ServerEntry& entry = table.entry(number);
        text += "NAME=" + entry.Name + "\r\nDESCRIPTION=" + entry.Description + "\r\nIP=" + entry.IP +
                "\r\nPORT=" + entry.Port + "\r\nUPDATEURL=" + entry.UpdateURL + "\r\n";
        if (entry.Version != 0)
            text += ";;;VERSION" + std::to_string(entry.Version) + "\r\n";
        if (table.DefaultIndex() == number)
            text += "DEFAULT\r\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz::writeScratchFile("connect.ini", data, size);
    ServerTable table;
    try {
        table.Load_Ini(path);
    } catch (const RuntimeError&) {
        // What was read before the failing line stays, and must be as sound as a whole table.
    }

    int inUse = 0;
    while (inUse < ServerTable::Capacity && table.entry(inUse + 1).InUse)
        ++inUse;
    for (int number = inUse + 1; number <= ServerTable::Capacity; ++number)
        fuzz::require(table.entry(number) == ServerEntry{}, "entries after the last one in use are free");
    fuzz::require(table.DefaultIndex() >= 0 && table.DefaultIndex() <= inUse,
                  "the default entry is one in use, or none");
    for (int number = 1; number <= inUse; ++number) {
        const ServerEntry& entry = table.entry(number);
        fuzz::require(entry.Version == 0 || entry.Version == 2 || entry.Version == 3,
                      "a version is 0, 2 or 3");
    }
    // Each lookup walks the whole table; the last entry in use stands for all of them.
    if (inUse > 0)
        fuzz::require(table.Server_Exists(table.entry(inUse).Name), "a server in use is found by its name");

    const std::string written = serverList(table);
    const auto copy = fuzz::writeScratchFile(
        "copy.ini", reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
    ServerTable reread;
    reread.Load_Ini(copy);
    for (int number = 1; number <= ServerTable::Capacity; ++number)
        fuzz::require(reread.entry(number) == table.entry(number), "a written table reads back the same");
    fuzz::require(reread.DefaultIndex() == table.DefaultIndex(), "the default reads back the same");
    return 0;
}

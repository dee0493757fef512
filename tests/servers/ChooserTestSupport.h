#pragma once

#include "servers/ChooserResult.h"

#include <ostream>

namespace patchmere {

// Readable failures when two chooser results differ.
inline void PrintTo(const ChooserResult& result, std::ostream* out) {
    *out << "{RemoteHost \"" << result.RemoteHost << "\", RemotePort " << result.RemotePort
         << ", RemoteName \"" << result.RemoteName << "\", UpdateURL \"" << result.UpdateURL
         << "\", flgLocal " << result.flgLocal << ", flgSpecify " << result.flgSpecify << ", Version "
         << result.Version << "}";
}

namespace testservers {

// Alpha without a port (6015), version 2; Beta with port 6016 and version 3, the default entry;
// Gamma with neither a description, an update URL nor a version.
inline const char* const threeServers =
    "NAME=Alpha\r\nDESCRIPTION=Main world\r\nIP=192.0.2.10\r\n;;;VERSION2\r\n"
    "UPDATEURL=http://192.0.2.1/alpha/\r\n"
    "NAME=Beta\r\nDESCRIPTION=Test world\r\nIP=192.0.2.20\r\nPORT=6016\r\n;;;VERSION3\r\n"
    "UPDATEURL=http://192.0.2.1/beta/\r\nDEFAULT\r\n"
    "NAME=Gamma\r\nIP=192.0.2.30\r\n";

} // namespace testservers
} // namespace patchmere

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

} // namespace patchmere

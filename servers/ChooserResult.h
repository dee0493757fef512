#pragma once

#include <cstdint>
#include <string>

namespace patchmere {

/// What the chooser hands to the launch sequence. An empty RemoteHost means the player cancelled.
struct ChooserResult {
    std::string RemoteHost;
    std::int16_t RemotePort = 0;
    std::string RemoteName;
    std::string UpdateURL;
    bool flgLocal = false;
    bool flgSpecify = false;
    std::int16_t Version = 0;

    bool operator==(const ChooserResult&) const = default;
};

} // namespace patchmere

#pragma once

#include <cstdint>
#include <string>

namespace patchmere {

/// One server of connect.ini; free entries have InUse false and every text empty.
struct ServerEntry {
    bool InUse = false;
    std::string Name;
    std::string Description;
    std::string IP;
    std::string Port; ///< as text; converted only when the server is chosen
    std::string UpdateURL;
    std::int16_t Version = 0; ///< client generation: 0, 2 or 3

    bool operator==(const ServerEntry&) const = default;
};

} // namespace patchmere

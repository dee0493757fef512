#include "update/UpdateHost.h"

#include "support/Blanks.h"

namespace patchmere {

std::string updateFolderUrl(const std::string& updateHost) {
    const std::string lowered = upperAscii(updateHost.substr(0, 8));
    std::string base;
    if (lowered.rfind("HTTPS://", 0) == 0)
        base = "https://" + updateHost.substr(8);
    else if (lowered.rfind("HTTP://", 0) == 0)
        base = "http://" + updateHost.substr(7);
    else
        return "http://" + updateHost + "/update/";
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/update/";
}

} // namespace patchmere

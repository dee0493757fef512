/*
 * Builds the update folder's URL from a host setting, rewriting a recognised scheme in lower case.
 */
#include "update/UpdateHost.h"

#include "support/AsciiCase.h"

namespace patchmere {

std::string updateFolderUrl(const std::string& updateHost) {
    const std::string scheme = upperAscii(updateHost.substr(0, 8));
    std::string base;
    if (scheme.starts_with("HTTPS://"))
        base = "https://" + updateHost.substr(8);
    else if (scheme.starts_with("HTTP://"))
        base = "http://" + updateHost.substr(7);
    else
        return "http://" + updateHost + "/update/";
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/update/";
}

} // namespace patchmere

/*
 * Checks a proposed site name and returns the first problem found as a phrase for a message.
 */
#include "signing/SiteName.h"

namespace patchmere {

std::optional<std::string> siteNameProblem(std::string_view name) {
    if (name.empty())
        return "it is empty";
    if (name.size() > maxSiteNameLength)
        return "it is longer than " + std::to_string(maxSiteNameLength) + " bytes";
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return "it holds a control character";
    }
    if (name.front() == ' ' || name.back() == ' ')
        return "it begins or ends with a blank";
    return std::nullopt;
}

} // namespace patchmere

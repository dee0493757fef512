#pragma once

#include "support/RuntimeError.h"

#include <string>
#include <utility>
#include <vector>

namespace patchmere {

/// A server list that could not be read to its end. Carries the warnings of the lines read before
/// the failing one, so that they can still be shown in order.
class ServerListError : public RuntimeError {
public:
    ServerListError(const std::string& what, std::vector<std::string> warnings)
        : RuntimeError(what), m_warnings(std::move(warnings)) {}

    /// The warnings of the lines before the failing one, in file order.
    const std::vector<std::string>& warnings() const { return m_warnings; }

private:
    std::vector<std::string> m_warnings;
};

} // namespace patchmere

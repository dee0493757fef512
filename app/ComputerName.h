#pragma once

#include <string>

namespace patchmere {

/// The computer's name: its NetBIOS name on Windows, its host name elsewhere. Empty when the
/// platform cannot say.
std::string computerName();

} // namespace patchmere

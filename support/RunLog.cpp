#include "support/RunLog.h"

namespace patchmere {

void runLog(std::string_view) noexcept {}

} // namespace patchmere

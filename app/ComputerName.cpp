#include "app/ComputerName.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "support/WindowsApi.h"
#else
#include <unistd.h>
#endif

namespace patchmere {

std::string computerName() {
    // A 100-character buffer of which 99 are offered, as the developer check has always read it.
    char buffer[100] = {};
#ifdef _WIN32
    DWORD size = 99;
    if (!GetComputerNameA(buffer, &size))
        return {};
#else
    if (gethostname(buffer, 99) != 0)
        return {};
#endif
    buffer[99] = '\0';
    return buffer;
}

} // namespace patchmere

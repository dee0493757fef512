#include "update/DownloadFileX.h"

#include "update/AtomicFile.h"

#include <exception>

namespace patchmere {

bool DownloadFileX(HttpTransfer& transfer, const std::string& strSource, const std::filesystem::path& strDest,
                   std::size_t maxBytes) {
    try {
        transfer.URL = strSource;
        const auto body = transfer.OpenURL(maxBytes, OverLimit::Fail);
        if (body.empty())
            return false;
        writeFileAtomically(strDest, body);
        return true;
    } catch (const std::exception&) {
        // The caller falls back to the copy it already has, which the atomic write kept whole.
        return false;
    }
}

} // namespace patchmere

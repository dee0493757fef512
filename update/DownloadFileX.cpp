#include "update/DownloadFileX.h"

#include "support/ReplacementFile.h"
#include "update/SignedBody.h"

#include <exception>

namespace patchmere {

namespace {

bool download(HttpTransfer& transfer, SignatureVerifier* verifier, const std::string& strSource,
              const std::filesystem::path& strDest, std::size_t maxBytes) {
    try {
        transfer.URL = strSource;
        const auto body = transfer.OpenURL(maxBytes, OverLimit::Fail);
        if (body.empty())
            return false;
        if (verifier != nullptr)
            acceptSignedBody(transfer, *verifier, strSource, strDest.filename().string(), body);
        writeFileAtomically(strDest, body);
        return true;
    } catch (const std::exception&) {
        // The caller falls back to the copy it already has, which the atomic write kept whole.
        return false;
    }
}

} // namespace

bool DownloadFileX(HttpTransfer& transfer, const std::string& strSource, const std::filesystem::path& strDest,
                   std::size_t maxBytes) {
    return download(transfer, nullptr, strSource, strDest, maxBytes);
}

bool DownloadSignedFileX(HttpTransfer& transfer, SignatureVerifier& verifier, const std::string& strSource,
                         const std::filesystem::path& strDest, std::size_t maxBytes) {
    return download(transfer, &verifier, strSource, strDest, maxBytes);
}

} // namespace patchmere

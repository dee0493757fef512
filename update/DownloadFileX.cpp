/*
 * Fetches a small file into memory and puts it in place on disk. The two bool functions are thin
 * covers over fetchToFile, which reports the reason they drop. The order inside it matters: the
 * body is checked for being empty, then against its signature if a verifier is given, and is
 * written last.
 */
#include "update/DownloadFileX.h"

#include "support/ReplacementFile.h"
#include "update/SignedBody.h"

#include <exception>

namespace patchmere {

std::optional<Failure> fetchToFile(HttpTransfer& transfer, SignatureVerifier* verifier,
                                   const std::string& site, const std::string& source,
                                   const std::filesystem::path& dest, std::size_t maxBytes) {
    try {
        transfer.URL = source;
        const auto body = transfer.OpenURL(maxBytes);
        if (body.empty())
            return Failure::error("OpenURL " + source + ": the body is empty");
        if (verifier != nullptr)
            acceptSignedBody(transfer, *verifier, source, site, dest.filename().string(), body);
        writeFileAtomically(dest, body);
        return std::nullopt;
    } catch (const std::exception& error) {
        // Transfer, signature and write errors arrive as exceptions and leave as a Failure, which
        // the bool functions turn into false.
        return Failure::error(error.what());
    }
}

bool DownloadFileX(HttpTransfer& transfer, const std::string& strSource, const std::filesystem::path& strDest,
                   std::size_t maxBytes) {
    return !fetchToFile(transfer, nullptr, {}, strSource, strDest, maxBytes);
}

bool DownloadSignedFileX(HttpTransfer& transfer, SignatureVerifier& verifier, const std::string& site,
                         const std::string& strSource, const std::filesystem::path& strDest,
                         std::size_t maxBytes) {
    return !fetchToFile(transfer, &verifier, site, strSource, strDest, maxBytes);
}

} // namespace patchmere

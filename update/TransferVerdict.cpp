#include "update/TransferVerdict.h"

#include "update/CurlRequest.h"

#include <curl/curl.h>

namespace patchmere {

std::optional<Failure> judgeFinishedTransfer(const FinishedTransfer& transfer) {
    const auto code = static_cast<CURLcode>(transfer.curlCode);
    const std::string prefix = "OpenURL " + transfer.url + ": ";
    if (transfer.cancelled || code == CURLE_ABORTED_BY_CALLBACK)
        return Failure::error(prefix + "cancelled");
    // An error page is no body: it never reaches the receiver, whatever curl made of it.
    if (isSuccessStatus(transfer.badStatus))
        return Failure::error(prefix + "the server answered with HTTP status " + std::to_string(transfer.badStatus) +
                              ", not with the part of the file asked for");
    if (transfer.badStatus != 0)
        return Failure::error(prefix + "the server answered with HTTP status " + std::to_string(transfer.badStatus));
    if (transfer.receiverStop)
        return Failure{transfer.receiverStop->kind, prefix + transfer.receiverStop->reason};
    if (transfer.madeWay)
        return Failure::error(prefix + "stopped to leave the link to the file whose turn it is");
    if (transfer.stalled)
        return Failure::error(prefix + describeStall(transfer.timeoutSeconds, transfer.floorBytesPerSecond));
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.receiverHadEnough))
        return Failure::error(prefix + describeCurlFailure(code, transfer.curlMessage.c_str(), transfer.timeoutSeconds,
                                                       transfer.floorBytesPerSecond));
    if (!isSuccessStatus(transfer.httpStatus))
        return Failure::error(prefix + "the server answered with HTTP status " + std::to_string(transfer.httpStatus));
    return std::nullopt;
}

} // namespace patchmere

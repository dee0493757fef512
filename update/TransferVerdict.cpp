#include "update/TransferVerdict.h"

#include "support/RunLog.h"
#include "support/UrlCredentials.h"
#include "update/CurlRequest.h"

#include <curl/curl.h>

namespace patchmere {

namespace {

std::optional<Failure> verdict(const FinishedTransfer& transfer) {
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

// A transfer stopped on purpose (the player quit, or it made way for the file whose turn it is) did
// not fail: only the others are worth a line.
void logFailure(const FinishedTransfer& transfer, const Failure& failure) {
    if (transfer.cancelled || transfer.madeWay)
        return;
    const long status = transfer.badStatus != 0 ? transfer.badStatus : transfer.httpStatus;
    const auto code = static_cast<CURLcode>(transfer.curlCode);
    std::string line = "transfer failed: " + urlWithoutCredentials(transfer.url) + " (";
    line += status != 0 ? "HTTP status " + std::to_string(status) : std::string("no HTTP status");
    line += "; ";
    if (code == CURLE_OK)
        line += "no curl error";
    else
        line += "curl error " + std::to_string(transfer.curlCode) + ", " +
                (transfer.curlMessage.empty() ? std::string(curl_easy_strerror(code)) : transfer.curlMessage);
    line += ")";
    // The reason repeats the URL as it was given, credentials and all.
    const std::string prefix = "OpenURL " + transfer.url + ": ";
    const std::string_view reason = failure.reason;
    line += ": ";
    line += reason.starts_with(prefix) ? reason.substr(prefix.size()) : reason;
    runLog(line);
}

} // namespace

std::optional<Failure> judgeFinishedTransfer(const FinishedTransfer& transfer) {
    std::optional<Failure> failure = verdict(transfer);
    if (failure)
        logFailure(transfer, *failure);
    return failure;
}

} // namespace patchmere

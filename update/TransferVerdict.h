#pragma once

#include "update/Outcome.h"

#include <optional>
#include <string>

namespace patchmere {

/// The facts of one finished HTTP transfer, as the code that drove it saw them.
struct FinishedTransfer {
    std::string url;
    int curlCode = 0;        ///< CURLcode of the transfer
    std::string curlMessage; ///< curl's own description of a failure, when it gave one
    long httpStatus = 0;     ///< the response's status, 0 when none arrived
    long badStatus = 0;      ///< a status outside 2xx that kept the body from its receiver, else 0
    bool cancelled = false;  ///< the program is ending
    bool stalled = false;    ///< cut because it stayed under the speed floor for timeoutSeconds
    bool madeWay = false;    ///< stopped to give the link to the transfer whose turn it is
    long timeoutSeconds = 0; ///< the time-out in force when it ended
    long floorBytesPerSecond = 0; ///< the speed floor of the stall rule
    /// Why the body's receiver stopped the transfer, when it did.
    std::optional<Failure> receiverStop;
    /// The receiver stopped reading on purpose and the body it kept is the result.
    bool receiverHadEnough = false;
};

/// What a finished transfer comes to: nothing when the body arrived whole and was taken, else the
/// one Failure that decides it, its reason starting "OpenURL <url>: ". Every caller that drives
/// curl judges its transfers here, so every failed transfer reaches the run's log (runLog) here too,
/// with its URL, HTTP status and curl error; one the player's quit or a file's turn stopped does not.
std::optional<Failure> judgeFinishedTransfer(const FinishedTransfer& transfer);

/// Whether an HTTP status carries the body that was asked for.
inline bool isSuccessStatus(long status) {
    return status >= 200 && status <= 299;
}

} // namespace patchmere

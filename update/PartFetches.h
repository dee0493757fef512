#pragma once

#include "update/Outcome.h"
#include "update/TransferDriver.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace patchmere {

/// Parts of files fetched by HTTP range through the run's transfer driver for one job, several in
/// flight at once, each held in memory until taken.
class PartFetches {
public:
    using Ticket = std::size_t;

    /// stopped is asked while waiting: once it says true, every wait ends with a Failure.
    PartFetches(TransferDriver& driver, std::function<bool()> stopped);
    /// Drops the transfers still running.
    ~PartFetches();
    PartFetches(const PartFetches&) = delete;
    PartFetches& operator=(const PartFetches&) = delete;

    /// Starts fetching bytes first..last (inclusive) of url. With exact, the part must hold them
    /// all; without, it may end early where the file does.
    Ticket start(const std::string& url, std::uint64_t first, std::uint64_t last, bool exact = true);
    /// Waits for the part and hands over its bytes, or the Failure that ended it.
    Outcome<std::vector<std::uint8_t>> take(Ticket ticket);
    /// Parts started and not yet taken.
    std::size_t inFlight() const;

private:
    struct Part;
    struct Shared; // what the driver's thread reaches, kept alive for as long as it may
    TransferDriver& m_driver;
    std::function<bool()> m_stopped;
    std::shared_ptr<Shared> m_shared;
};

} // namespace patchmere

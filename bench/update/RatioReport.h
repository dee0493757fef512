#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace patchmere::bench {

/// Prints each run as the console reporter does and keeps what the ratios need: after the run,
/// printRatios() sets each engine measurement against the floor measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void printRatios(std::ostream& out) const;

private:
    struct Measured {
        double seconds = 0;
        std::map<std::string, double> counters;
        double loadAverage = 0;
    };
    const Measured* find(const std::string& name) const;
    /// The runs of function: with no argument (one download at a time, as "1") or "/N", by N.
    std::vector<std::pair<std::string, const Measured*>> variants(const std::string& function) const;
    std::map<std::string, Measured> m_measured;
};

} // namespace patchmere::bench

#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>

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
    std::map<std::string, Measured> m_measured;
};

} // namespace patchmere::bench

#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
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
        /// The median when the run left one in "median_s", else the mean.
        double seconds = 0;
        std::int64_t runs = 0;
        std::map<std::string, double> counters;
        std::string label;
        double loadAverage = 0;
    };
    /// The run called name ("BM_Function" or "BM_Function/argument"); nullptr when it did not run.
    const Measured* find(const std::string& name) const;
    std::map<std::string, Measured> m_measured;
};

} // namespace patchmere::bench

#include "RatioReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace patchmere::bench {

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string verdict(double value, double target) {
    return value <= target ? "meets" : "misses";
}

} // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    double load[1] = {0};
    ::getloadavg(load, 1);
    for (const Run& run : runs) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
            continue;
        const std::string name =
            run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
        Measured& measured = m_measured[name];
        measured.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        for (const auto& [counter, value] : run.counters)
            measured.counters[counter] = value.value;
        measured.loadAverage = load[0];
    }
}

std::vector<std::pair<std::string, const RatioReporter::Measured*>>
RatioReporter::variants(const std::string& function) const {
    std::vector<std::pair<std::string, const Measured*>> result;
    for (const auto& [name, measured] : m_measured) {
        if (name == function)
            result.emplace_back("1", &measured);
        else if (name.rfind(function + "/", 0) == 0)
            result.emplace_back(name.substr(function.size() + 1), &measured);
    }
    std::sort(result.begin(), result.end(), [](const auto& left, const auto& right) {
        return std::atoi(left.first.c_str()) < std::atoi(right.first.c_str());
    });
    return result;
}

const RatioReporter::Measured* RatioReporter::find(const std::string& name) const {
    const auto found = m_measured.find(name);
    return found == m_measured.end() ? nullptr : &found->second;
}

void RatioReporter::printRatios(std::ostream& out) const {
    out << "\nratios against the floors of this run (1-minute load average after each measurement):\n";
    auto seconds = [](const Measured& m) {
        return fixed(m.seconds, 3) + " s (load " + fixed(m.loadAverage, 2) + ")";
    };

    const Measured* curl = find("BM_FreshInstallFloor_CurlFetch");
    const Measured* inflate = find("BM_FreshInstallFloor_InflateWriteSync");
    for (const auto& [jobs, install] : variants("BM_FreshInstall")) {
        if (!curl || !inflate)
            break;
        const double floor = curl->seconds + inflate->seconds;
        const double ratio = install->seconds / floor;
        out << "  fresh install, N = " << jobs << ": " << seconds(*install) << " against curl "
            << seconds(*curl) << " + inflate/write/syncfs " << seconds(*inflate) << " = " << fixed(floor, 3)
            << " s: " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.2) << " <= 1.2x)\n";
    }

    const Measured* check = find("BM_NoOpCheck");
    const Measured* statOpen = find("BM_NoOpCheckFloor_StatOpen");
    if (check && statOpen) {
        const double ratio = check->seconds / statOpen->seconds;
        out << "  no-op re-check: " << seconds(*check) << " against stat+open " << seconds(*statOpen) << ": "
            << fixed(ratio, 2) << "x (" << verdict(ratio, 1.5) << " <= 1.5x)\n";
    }

    for (const auto& [jobs, memory] : variants("BM_PeakMemoryOneGiB")) {
        const Measured* measured = memory;
        auto counter = [measured](const char* name) {
            const auto found = measured->counters.find(name);
            return found == measured->counters.end() ? 0.0 : found->second;
        };
        const double above = counter("above_baseline_MiB");
        out << "  one 1 GiB file, N = " << jobs << ": peak " << fixed(counter("peak_MiB"), 1) << " MiB, "
            << fixed(above, 1) << " MiB above the " << fixed(counter("baseline_MiB"), 1)
            << " MiB before the pass (" << verdict(above, 64) << " <= 64 MiB), " << seconds(*memory) << "\n";
    }

    // The engine at N downloads at once against curl at the same N.
    for (const auto& [jobs, measured] : variants("BM_SlowServerInstall")) {
        const Measured* floor = find("BM_SlowServerFloor_CurlParallel/" + jobs);
        if (!floor)
            continue;
        const double ratio = measured->seconds / floor->seconds;
        out << "  50 ms server, N = " << jobs << ": " << seconds(*measured) << " against curl --parallel-max "
            << jobs << " " << seconds(*floor) << ": " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.3)
            << " <= 1.3x)\n";
    }
}

} // namespace patchmere::bench

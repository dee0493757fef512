#include "RatioReport.h"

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

const RatioReporter::Measured* RatioReporter::find(const std::string& name) const {
    const auto found = m_measured.find(name);
    return found == m_measured.end() ? nullptr : &found->second;
}

void RatioReporter::printRatios(std::ostream& out) const {
    out << "\nratios against the floors of this run (1-minute load average after each measurement):\n";
    auto seconds = [](const Measured& m) {
        return fixed(m.seconds, 3) + " s (load " + fixed(m.loadAverage, 2) + ")";
    };

    const Measured* install = find("BM_FreshInstall");
    const Measured* curl = find("BM_FreshInstallFloor_CurlFetch");
    const Measured* inflate = find("BM_FreshInstallFloor_InflateWriteSync");
    if (install && curl && inflate) {
        const double floor = curl->seconds + inflate->seconds;
        const double ratio = install->seconds / floor;
        out << "  fresh install: " << seconds(*install) << " against curl " << seconds(*curl)
            << " + inflate/write/syncfs " << seconds(*inflate) << " = " << fixed(floor, 3)
            << " s: " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.2) << " <= 1.2x)\n";
    }

    const Measured* check = find("BM_NoOpCheck");
    const Measured* statOpen = find("BM_NoOpCheckFloor_StatOpen");
    if (check && statOpen) {
        const double ratio = check->seconds / statOpen->seconds;
        out << "  no-op re-check: " << seconds(*check) << " against stat+open " << seconds(*statOpen) << ": "
            << fixed(ratio, 2) << "x (" << verdict(ratio, 1.5) << " <= 1.5x)\n";
    }

    if (const Measured* memory = find("BM_PeakMemoryOneGiB")) {
        const double above =
            memory->counters.count("above_baseline_MiB") ? memory->counters.at("above_baseline_MiB") : 0;
        out << "  one 1 GiB file: peak "
            << fixed(memory->counters.count("peak_MiB") ? memory->counters.at("peak_MiB") : 0, 1) << " MiB, "
            << fixed(above, 1) << " MiB above the "
            << fixed(memory->counters.count("baseline_MiB") ? memory->counters.at("baseline_MiB") : 0, 1)
            << " MiB before the pass (" << verdict(above, 64) << " <= 64 MiB), " << seconds(*memory) << "\n";
    }

    // The engine at N parallel transfers ("/N"; none given: one at a time) against curl at the same N.
    const std::string slowEngine = "BM_SlowServerInstall";
    for (const auto& [name, measured] : m_measured) {
        if (name.rfind(slowEngine, 0) != 0)
            continue;
        const std::string jobs = name.size() > slowEngine.size() ? name.substr(slowEngine.size() + 1) : "1";
        const Measured* floor = find("BM_SlowServerFloor_CurlParallel/" + jobs);
        if (!floor)
            continue;
        const double ratio = measured.seconds / floor->seconds;
        out << "  50 ms server, N = " << jobs << ": " << seconds(measured) << " against curl --parallel-max "
            << jobs << " " << seconds(*floor) << ": " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.3)
            << " <= 1.3x)\n";
    }
}

} // namespace patchmere::bench

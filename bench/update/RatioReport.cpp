/*
 * Keeps the result of each benchmark as it is reported, then sets the engine's times against
 * floors measured in the same run. ReportRuns passes every batch on to the console reporter and
 * files the usable runs in m_measured under their benchmark name; printRatios looks them up there,
 * so it has to come after the runs. A comparison is printed when the measurements it needs are
 * present, so a filtered run gives a shorter summary, not an error.
 */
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

// The limit itself counts as met. Callers pass the unrounded value, so a ratio of 1.204 prints as
// 1.20x and still misses a target of 1.2.
std::string verdict(double value, double target) {
    return value <= target ? "meets" : "misses";
}

// A counter that was not recorded reads as 0, so the report prints 0 for it.
double counter(const std::map<std::string, double>& counters, const std::string& name) {
    const auto found = counters.find(name);
    return found == counters.end() ? 0.0 : found->second;
}

} // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    // Sampled once for the batch, just after it ran, and stored with each of its runs. A failed
    // call leaves the 0.
    double load[1] = {0};
    ::getloadavg(load, 1);
    for (const Run& run : runs) {
        // Leaves out failed runs and aggregate rows such as means, which would overwrite the plain
        // result. The zero test also protects the division by iterations below.
        if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0)
            continue;
        // Built from the function name and its arguments alone, because the library's full name
        // can carry further suffixes that the lookups in printRatios would not match.
        // BM_SlowServerSync with argument 8 becomes "BM_SlowServerSync/8".
        const std::string name =
            run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
        // Repetitions share one name, so a later one overwrites the earlier one's values.
        Measured& measured = m_measured[name];
        for (const auto& [counter, value] : run.counters)
            measured.counters[counter] = value.value;
        // A benchmark that publishes its own median_s is judged by it. Otherwise the time is the
        // mean per iteration: 6 s over 3 iterations gives 2 s.
        const auto median = measured.counters.find("median_s");
        measured.seconds = median != measured.counters.end()
                               ? median->second
                               : run.real_accumulated_time / static_cast<double>(run.iterations);
        measured.runs = run.iterations;
        measured.label = run.report_label;
        measured.loadAverage = load[0];
    }
}

// The pointer refers into m_measured, and null means the benchmark did not run or gave no usable
// result.
const RatioReporter::Measured* RatioReporter::find(const std::string& name) const {
    const auto found = m_measured.find(name);
    return found == m_measured.end() ? nullptr : &found->second;
}

void RatioReporter::printRatios(std::ostream& out) const {
    out << "\nratios against the floors of this run (1-minute load average after each measurement):\n";
    auto seconds = [](const Measured& m) {
        return fixed(m.seconds, 3) + " s (load " + fixed(m.loadAverage, 2) + ")";
    };
    auto milliseconds = [](const Measured& m) {
        return fixed(m.seconds * 1000, 1) + " ms (median of " + std::to_string(m.runs) + ", load " +
               fixed(m.loadAverage, 2) + ")";
    };

    const Measured* install = find("BM_FreshInstall");
    const Measured* curl = find("BM_FreshInstallFloor_CurlFetch");
    const Measured* inflate = find("BM_FreshInstallFloor_InflateWriteSync");
    if (install && curl && inflate) {
        // The floor's two halves are measured separately, so their times are added. With curl at
        // 1.5 s and inflate at 0.5 s the floor is 2.0 s, and an install of 2.3 s gives 1.15x,
        // which meets 1.2x.
        const double floor = curl->seconds + inflate->seconds;
        const double ratio = install->seconds / floor;
        out << "  fresh install, " << fixed(counter(install->counters, "files"), 0) << " files, "
            << fixed(counter(install->counters, "MB_installed"), 0) << " MB, served by " << install->label
            << ": sync at its defaults " << seconds(*install) << " against curl " << seconds(*curl)
            << " + inflate/write/syncfs " << seconds(*inflate) << " = " << fixed(floor, 3)
            << " s: " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.2) << " <= 1.2x)\n";
    }

    const Measured* check = find("BM_NoOpCheck");
    const Measured* statOpen = find("BM_NoOpCheckFloor_StatOpen");
    if (check && statOpen) {
        const double ratio = check->seconds / statOpen->seconds;
        out << "  no-op re-check, " << fixed(counter(check->counters, "files"), 0)
            << " files, in this process: " << seconds(*check) << " against stat+open " << seconds(*statOpen)
            << ": " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.5) << " <= 1.5x)\n";
    }
    const Measured* sync = find("BM_NoOpSync");
    const Measured* plain = find("BM_NoOpSyncFloor_FetchStatOpen");
    if (sync && plain) {
        const double ratio = sync->seconds / plain->seconds;
        out << "  no-op re-check, " << fixed(counter(sync->counters, "files"), 0) << " files, served by "
            << sync->label << ", whole processes: sync " << milliseconds(*sync)
            << " against a plain process fetching the manifest with libcurl then stat+open "
            << milliseconds(*plain) << ": " << fixed(ratio, 2) << "x (" << verdict(ratio, 1.5)
            << " <= 1.5x)\n";
    }

    const std::string peakMemory = "BM_PeakMemoryOneGiB/";
    for (const auto& [name, measured] : m_measured) {
        // With a start position of 0, rfind matches just at the beginning, making this a prefix
        // test. What follows the prefix is the job count, so any counts that were run are listed
        // without naming them here.
        if (name.rfind(peakMemory, 0) != 0)
            continue;
        const std::string jobs = name.substr(peakMemory.size());
        const Measured* memory = &measured;
        // Taken from the benchmark's own counter, not worked out here from the peak and the
        // baseline.
        const double above = counter(memory->counters, "above_baseline_MiB");
        out << "  one 1 GiB file, N = " << jobs << ": peak "
            << fixed(counter(memory->counters, "peak_MiB"), 1) << " MiB, " << fixed(above, 1)
            << " MiB above the " << fixed(counter(memory->counters, "baseline_MiB"), 1)
            << " MiB before the pass (" << verdict(above, 64) << " <= 64 MiB), " << seconds(*memory) << "\n";
    }

    // The engine as shipped against curl at 8 at once; the engine at 8 and curl at 4 and 16 show
    // what the default leaves and how far more overlap carries.
    const Measured* curl8 = find("BM_SlowServerFloor_CurlParallel/8");
    // Argument 0 stands for the engine's defaults. Both rows are divided by the same curl time at
    // 8, so without that floor neither is printed.
    for (const char* jobs : {"0", "8"}) {
        const Measured* slow = find(std::string("BM_SlowServerSync/") + jobs);
        if (!slow || !curl8)
            continue;
        const double ratio = slow->seconds / curl8->seconds;
        out << "  50 ms server, " << fixed(counter(slow->counters, "files"), 0) << " files: sync "
            << (std::string(jobs) == "0" ? "at its defaults " : "--jobs 8 ") << seconds(*slow)
            << " against curl --parallel-max 8 " << seconds(*curl8) << ": " << fixed(ratio, 2) << "x";
        // The target applies to the default setting; the row for 8 jobs shows its ratio without a
        // verdict.
        if (std::string(jobs) == "0")
            out << " (" << verdict(ratio, 1.3) << " <= 1.3x)";
        out << "\n";
    }
    for (const char* jobs : {"4", "16"})
        if (const Measured* floor = find(std::string("BM_SlowServerFloor_CurlParallel/") + jobs))
            out << "  50 ms server: curl --parallel-max " << jobs << " " << seconds(*floor) << "\n";

    // The averages cover 1, 5 and 15 minutes, and show whether other work on the machine may have
    // disturbed the timings.
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    out << "load average at the end: " << fixed(load[0], 2) << " " << fixed(load[1], 2) << " "
        << fixed(load[2], 2) << "\n";
}

} // namespace patchmere::bench

#pragma once

// Limits of benchmark figures. A figure over its limit is still reported with all its counters; the
// program names every figure over its limit, and every benchmark that ended with an error (fixtures
// absent, a program that did not start, a reply never shown: nothing was measured), at the end and
// exits with 1.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace BenchLimits {

inline std::vector<std::string> &overLimit()
{
    static std::vector<std::string> list;
    return list;
}

// Remembers `value` under `name`, with `context` (which case of the benchmark), when it is over
// `limit`: for figures computed from several benchmarks once all have run.
inline void checkFigure(const std::string &name, double value, double limit, const std::string &context = {})
{
    if (!(value <= limit)) // a figure that is not a number is over any limit
        overLimit().push_back(context + (context.empty() ? "" : ": ") + name + " " + std::to_string(value) + " > "
                              + std::to_string(limit));
}

// Reports `value` and its limit as counters under `name`; remembers it, with `context` (which case of the
// benchmark), when it is over.
inline void check(benchmark::State &state, const std::string &name, double value, double limit,
                  const std::string &context = {})
{
    state.counters[name] = value;
    state.counters[name + "_limit"] = limit;
    checkFigure(name, value, limit, context);
}

// The console output, which also remembers each run that ended with SkipWithError and its reason.
class ErrorRecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred)
                errors.push_back(run.benchmark_name() + ": " + run.error_message);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::vector<std::string> errors;
};

// Names every benchmark not measured and every figure over its limit; returns the program's exit
// code: 1 when there is any, or when no benchmark ran.
inline int finish(const ErrorRecordingReporter &reporter, size_t ran)
{
    for (const std::string &line : reporter.errors)
        std::fprintf(stderr, "not measured: %s\n", line.c_str());
    for (const std::string &line : overLimit())
        std::fprintf(stderr, "over the limit: %s\n", line.c_str());
    if (ran == 0)
        std::fprintf(stderr, "no benchmark ran\n");
    return overLimit().empty() && reporter.errors.empty() && ran > 0 ? 0 : 1;
}

// Runs the registered benchmarks; returns the program's exit code.
inline int runAll(int *argc, char **argv)
{
    benchmark::Initialize(argc, argv);
    ErrorRecordingReporter reporter;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return finish(reporter, ran);
}

} // namespace BenchLimits

#pragma once

// Limits of benchmark figures. A figure over its limit is still reported with all its counters; the
// program names every figure over its limit at the end and exits with 1.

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

// Reports `value` and its limit as counters under `name`; remembers it, with `context` (which case of the
// benchmark), when it is over.
inline void check(benchmark::State &state, const std::string &name, double value, double limit,
                  const std::string &context = {})
{
    state.counters[name] = value;
    state.counters[name + "_limit"] = limit;
    if (value > limit)
        overLimit().push_back(context + (context.empty() ? "" : ": ") + name + " " + std::to_string(value) + " > "
                              + std::to_string(limit));
}

// Runs the registered benchmarks; returns the program's exit code.
inline int runAll(int *argc, char **argv)
{
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &line : overLimit())
        std::fprintf(stderr, "over the limit: %s\n", line.c_str());
    return overLimit().empty() ? 0 : 1;
}

} // namespace BenchLimits

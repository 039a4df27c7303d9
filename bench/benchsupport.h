#pragma once

// Timing of one in-process reader against a command-line baseline, both run in every iteration
// so their ratio comes from the same machine state.

#include "benchlimits.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace BenchSupport {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the program to its end, its standard output read and dropped; false on failure.
inline bool runBaseline(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Measures `ours` (the manual time of each iteration) and the baseline command; reports both in
// milliseconds and their ratio, checked against `ratioLimit`. `ours` returns an error text, or ""
// when its result is sound.
inline void compare(benchmark::State &state, const std::function<QString()> &ours, const QString &program,
                    const QStringList &args, double ratioLimit, const std::string &context)
{
    double oursTotal = 0;
    double baselineTotal = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QString error = ours();
        const double oursSeconds = secondsSince(start);
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const auto baselineStart = std::chrono::steady_clock::now();
        if (!runBaseline(program, args)) {
            state.SkipWithError(qPrintable(QStringLiteral("baseline failed: ") + program));
            return;
        }
        baselineTotal += secondsSince(baselineStart);
        oursTotal += oursSeconds;
        state.SetIterationTime(oursSeconds);
    }
    const double iterations = double(state.iterations());
    state.counters[QStringLiteral("ours_ms").toStdString()] = oursTotal / iterations * 1000;
    state.counters[program.toStdString() + "_ms"] = baselineTotal / iterations * 1000;
    BenchLimits::check(state, "ratio", oursTotal / baselineTotal, ratioLimit, context);
}

} // namespace BenchSupport

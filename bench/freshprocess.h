#pragma once

// Runs each case of a Google Benchmark program in a process of its own: a case that measures memory then starts
// from a fresh heap, not from one an earlier case has grown and freed. The program's main calls runEachCase unless
// isCase(); each case's process gets the arguments given plus a filter that names only it, and the whole run fails
// when one of them does. A program that runs its cases together can run one of them apart with runCase.

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace FreshProcess {

inline constexpr char caseVariable[] = "QW_BENCH_ONE_CASE";

// `name` as a regular expression that matches only it (the benchmark library's own syntax: no escape of a slash).
inline QString literalPattern(const QString &name)
{
    QString pattern;
    for (QChar c : name) {
        if (QStringLiteral(".[]()*+?^$|\\{}").contains(c))
            pattern += u'\\';
        pattern += c;
    }
    return pattern;
}

inline bool isCase()
{
    return qEnvironmentVariableIsSet(caseVariable);
}

// Runs the case `name` of `program` in a process of its own, with `arguments` (less any filter) and `extra`; its
// standard output is dropped when `quiet`. True when it ended well.
inline bool runCase(const QString &program, const QString &name, const QStringList &arguments,
                    const QStringList &extra = {}, bool quiet = false)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(caseVariable), QStringLiteral("1"));
    QStringList caseArguments;
    for (const QString &argument : arguments)
        if (!argument.startsWith(QStringLiteral("--benchmark_filter")))
            caseArguments.append(argument);
    caseArguments.append(QStringLiteral("--benchmark_filter=^") + literalPattern(name) + u'$');
    caseArguments.append(extra);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(quiet ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    if (quiet)
        run.setStandardOutputFile(QProcess::nullDevice());
    run.start(program, caseArguments);
    return run.waitForFinished(-1) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

inline int runEachCase(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString program = QString::fromLocal8Bit(argv[0]);
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(caseVariable), QStringLiteral("1"));

    // The cases the arguments select, one a line.
    QProcess list;
    list.setProcessEnvironment(environment);
    list.start(program, arguments + QStringList{QStringLiteral("--benchmark_list_tests=true")});
    if (!list.waitForFinished(-1) || list.exitCode() != 0) {
        std::fprintf(stderr, "the cases could not be listed\n");
        return 1;
    }
    int failed = 0;
    for (const QByteArray &line : list.readAllStandardOutput().split('\n')) {
        const QString name = QString::fromUtf8(line).trimmed();
        if (name.isEmpty())
            continue;
        if (!runCase(program, name, arguments)) {
            std::fprintf(stderr, "case failed or over a limit: %s\n", qPrintable(name));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

} // namespace FreshProcess

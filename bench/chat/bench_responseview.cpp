// Opening a response window: 1,000 messages against 10 (limit 3x), measured in the same run.
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "foundation/allocator.h"
#include "providers/aiprovider.h"
#include "widgets/markdownview.h"

#include "benchlimits.h"
#include "replysamples.h"
#include "runnerfixture.h"
#include "widgetbenchmain.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr double ratioLimit = 3.0;

// Answers every question at once.
class EchoProvider final : public AIProvider
{
public:
    QCoro::Task<AIResponse> generateResponse(std::optional<QString>, QString, QList<QByteArray>,
                                             std::optional<QList<QByteArray>>) override
    {
        co_return AIResponse{QStringLiteral("An answer with **bold** words, `code` and a list:\n\n- one\n- two\n"), {}};
    }
};

// A conversation of `count` messages, built through follow-ups as a user would.
ResponseViewModel::Owner conversation(RequestRunner &runner, int count)
{
    auto model =
        ResponseViewModel::create(runner, QString::fromUtf8(fiveKilobyteReply()), {}, WritingOption::general, {});
    while (model->messages().size() < count) {
        bool done = false;
        model->sendFollowUp(QStringLiteral("Question %1?").arg(model->messages().size()), [&] { done = true; });
        while (!done)
            QCoreApplication::processEvents();
    }
    return model;
}

// The time to open a window over `model`, which it takes.
double openWindow(ResponseViewModel::Owner model)
{
    QElapsedTimer timer;
    timer.start();
    {
        ResponseView view(std::move(model), MarkdownServices{}, {}, 0);
        view.resize(640, 800);
        view.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.grab());
    }
    return timer.nsecsElapsed() / 1e6;
}

void BM_OpenWindow1000Against10(benchmark::State &state)
{
    RunnerFixture requests{std::make_shared<EchoProvider>()};
    double smallMs = 0;
    double largeMs = 0;
    for (auto _ : state) {
        // A window owns its conversation: each one opens over its own, built before the clock starts.
        smallMs += openWindow(conversation(requests.runner, 10));
        largeMs += openWindow(conversation(requests.runner, 1000));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["messages_10_ms"] = smallMs / n;
    state.counters["messages_1000_ms"] = largeMs / n;
    BenchLimits::check(state, "ratio", largeMs / smallMs, ratioLimit, "1000 messages against 10");
}
BENCHMARK(BM_OpenWindow1000Against10)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}

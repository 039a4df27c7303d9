// Opening a response window: 1,000 messages against 10 (limit 3x), measured in the same run.
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "foundation/allocator.h"
#include "providers/aiprovider.h"
#include "widgets/markdownview.h"

#include "benchlimits.h"
#include "replysamples.h"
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
std::shared_ptr<ResponseViewModel> conversation(int count)
{
    auto provider = std::make_shared<EchoProvider>();
    ResponseViewModel::Dependencies dependencies;
    dependencies.provider = [provider] { return provider; };
    auto model =
        ResponseViewModel::create(QString::fromUtf8(fiveKilobyteReply()), {}, WritingOption::general, {}, dependencies);
    while (model->messages().size() < count) {
        bool done = false;
        model->sendFollowUp(QStringLiteral("Question %1?").arg(model->messages().size()), [&] { done = true; });
        while (!done)
            QCoreApplication::processEvents();
    }
    return model;
}

double openWindow(const std::shared_ptr<ResponseViewModel> &model)
{
    QElapsedTimer timer;
    timer.start();
    {
        ResponseView view(model, MarkdownServices{}, {}, 0);
        view.resize(640, 800);
        view.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.grab());
    }
    return timer.nsecsElapsed() / 1e6;
}

void BM_OpenWindow1000Against10(benchmark::State &state)
{
    const auto small = conversation(10);
    const auto large = conversation(1000);
    double smallMs = 0;
    double largeMs = 0;
    for (auto _ : state) {
        smallMs += openWindow(small);
        largeMs += openWindow(large);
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

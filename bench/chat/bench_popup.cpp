// The popup's cost of one exchange as its conversation grows. A question and its reply (a 5 KB Markdown reply) are
// sent in a shown popup holding 2, 20, 40 and 80 messages; the UI thread's processor time for the exchange, from
// the send until the rows are updated, the reply rendered and the window painted, is the median of five exchanges.
// The figure is the time at 80 messages as a multiple of the time at 2 (limit 1.2): adding a message touches only
// its own row.
#include "chat/popupview.h"
#include "foundation/allocator.h"
#include "widgets/markdownview.h"

#include "benchlimits.h"
#include "popuptestsupport.h"
#include "replysamples.h"
#include "widgetbenchmain.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

#include <time.h>

namespace {

constexpr double kGrowthLimit = 1.2; // processor time per exchange at 80 messages over that at 2
constexpr int kMeasuredExchanges = 5;
constexpr qint64 kTimeoutMs = 60'000;

qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Turns the event loop until `done` holds, then until it has been idle for a while: the last paint is in.
template<typename Done>
bool spinUntil(Done done)
{
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > kTimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
}

// A popup over the fake desktop whose provider answers every question with the same reply.
struct Popup
{
    Popup()
        : settings(dir.path() + QStringLiteral("/q.conf"), std::make_unique<MemoryCredentialStore>())
        , state(settings)
        , provider(std::make_shared<FakeProvider>())
        , desktop(state)
        , view(state, desktop.platform, MarkdownServices{})
    {
        desktop.runner.setProviderSource([this] { return provider; });
        const QString reply = QString::fromUtf8(fiveKilobyteReply());
        provider->reply = [reply](const FakeProvider::Call &) { return AIResponse{reply, {}}; };
        view.resize(400, 600);
        view.show();
    }

    // One question and its reply; whether it was shown in time.
    bool exchange()
    {
        const qsizetype entries = view.model().chatMessages().size() + 2;
        view.model().setUserInput(QStringLiteral("And what about the next paragraph?"));
        view.sendMessage();
        return spinUntil([&] {
            if (view.model().isProcessing() || view.model().chatMessages().size() != entries)
                return false;
            const QList<MarkdownView *> replies = view.findChildren<MarkdownView *>();
            const qsizetype shown =
                std::count_if(replies.cbegin(), replies.cend(), [](MarkdownView *reply) { return reply->isVisible(); });
            return shown == entries / 2 && std::none_of(replies.cbegin(), replies.cend(), [](MarkdownView *reply) {
                       return reply->isRendering();
                   });
        });
    }

    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    std::shared_ptr<FakeProvider> provider;
    PopupDesktop desktop;
    PopupView view;
};

void BM_PopupExchange(benchmark::State &state)
{
    const std::vector<int> sizes{2, 20, 40, 80};
    for (auto _ : state) {
        Popup popup;
        std::map<int, double> cpuMs;
        for (int size : sizes) {
            while (popup.view.model().chatMessages().size() < size) {
                if (!popup.exchange()) {
                    state.SkipWithError("a reply was not shown in time");
                    return;
                }
            }
            std::vector<double> times;
            for (int round = 0; round < kMeasuredExchanges; ++round) {
                const qint64 before = threadCpuNs();
                if (!popup.exchange()) {
                    state.SkipWithError("a reply was not shown in time");
                    return;
                }
                times.push_back((threadCpuNs() - before) / 1e6);
            }
            std::sort(times.begin(), times.end());
            cpuMs[size] = times[times.size() / 2];
            // The exchanges measured leave the conversation larger; the next size starts from there.
            state.counters["cpu_ms_at_" + std::to_string(size)] = cpuMs[size];
        }
        BenchLimits::check(state, "cpu_80_over_2", cpuMs[80] / cpuMs[2], kGrowthLimit, "popup exchange");
    }
}
BENCHMARK(BM_PopupExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}

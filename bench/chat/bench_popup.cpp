// The popup's cost of one exchange as its conversation grows. A question and its reply (a 5 KB Markdown reply) are
// sent in a shown popup holding 2, 20, 40 and 80 messages; the UI thread's processor time for the exchange, from
// the send until the rows are updated, the reply rendered and the window painted, is the median of nine exchanges
// (those at 2 and at 80 taken in turns, in two popups). The figure is the time at 80 messages as a multiple of the
// time at 2 (limit 1.2): adding a message touches only its own row.
#include "chat/popupview.h"
#include "foundation/allocator.h"
#include "widgets/markdownview.h"

#include "benchlimits.h"
#include "popuptestsupport.h"
#include "replysamples.h"
#include "widgetbenchmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <time.h>

namespace {

constexpr double growthLimit = 1.2; // processor time per exchange at 80 messages over that at 2
constexpr int measuredExchanges = 9;
constexpr qint64 timeoutMs = 60'000;

qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Turns the event loop until `done` holds, then for a while more: the last paint is in. The loop sleeps while it has
// nothing to do (a timer wakes it to look again), so the processor time counted is the popup's work, not a spin
// whose share of a busy machine varies from one exchange to the next.
template<typename Done>
bool spinUntil(Done done)
{
    QTimer wake;
    wake.start(5);
    QElapsedTimer since;
    since.start();
    while (!done()) {
        if (since.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// The processor time of one exchange in `popup` in milliseconds; nothing when its reply was not shown in time.
std::optional<double> timedExchange(Popup &popup)
{
    const qint64 before = threadCpuNs();
    if (!popup.exchange())
        return std::nullopt;
    return (threadCpuNs() - before) / 1e6;
}

// Exchanges in `popup` until it holds `size` messages; false when a reply was not shown in time.
bool growTo(Popup &popup, qsizetype size)
{
    while (popup.view.model().chatMessages().size() < size) {
        if (!popup.exchange())
            return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_PopupExchange(benchmark::State &state)
{
    for (auto _ : state) {
        // One popup grows to 80 messages (its exchanges at 20 and 40 measured on the way), another holds 2. The
        // exchanges at 2 and at 80 are then taken in turns: a change of the machine's load meets both alike.
        Popup growing;
        Popup small;
        std::map<int, std::vector<double>> times;
        bool shown = true;
        for (int size : {20, 40}) {
            shown = shown && growTo(growing, size);
            for (int round = 0; shown && round < measuredExchanges; ++round) {
                const std::optional<double> time = timedExchange(growing);
                shown = time.has_value();
                times[size].push_back(time.value_or(0));
            }
        }
        shown = shown && growTo(growing, 80) && growTo(small, 2);
        for (int round = 0; shown && round < measuredExchanges; ++round) {
            for (auto &[size, popup] : {std::pair<int, Popup *>{2, &small}, std::pair<int, Popup *>{80, &growing}}) {
                const std::optional<double> time = timedExchange(*popup);
                shown = shown && time.has_value();
                times[size].push_back(time.value_or(0));
            }
        }
        if (!shown) {
            state.SkipWithError("a reply was not shown in time");
            return;
        }
        // The exchanges measured leave each conversation larger: the figure at a size is that of the exchanges from
        // there on.
        for (const auto &[size, values] : times)
            state.counters["cpu_ms_at_" + std::to_string(size)] = median(values);
        BenchLimits::check(state, "cpu_80_over_2", median(times[80]) / median(times[2]), growthLimit, "popup exchange");
    }
}
BENCHMARK(BM_PopupExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}

// Long replies shown without freezing. For replies of 100 KB, 1 MB and 5 MB of Markdown (the shared reply fixtures
// repeated to size, and a code- and table-heavy reply), received as a follow-up in an open response window, opened
// in a new one, and received in the popup; and for replies up to the largest a service may send (1, 5, 10 and 31 MB,
// of many paragraphs and of one) in the popup:
// - the longest time the UI thread does not answer, from the reply's arrival until it is laid out (limit 50 ms);
// - the time from the arrival until the reply's first screen is drawn (limit 50 ms; in the popup reported only);
// - the time from the arrival until the view reports its last step done (filled_ms, the benchmark's time);
// - the memory the reply adds at its peak, as a multiple of its size (from 5 MB: limit 30x in the popup and as a
//   follow-up, 40x in a new window);
// - the resident memory after the window is closed, over what it was before it opened (limit 2 MB).
// Each case runs in a process of its own, started for it: memory an earlier case freed is not there to be reused.
#include "chat/chatmessageview.h"
#include "chat/popupview.h"
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "foundation/allocator.h"
#include "providers/aiprovider.h"
#include "widgets/markdownview.h"

#include "benchlimits.h"
#include "freshprocess.h"
#include "popuptestsupport.h"
#include "runnerfixture.h"
#include "widgetbenchmain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

#include <time.h>

namespace {

constexpr double gapLimitMs = 50;
constexpr double firstScreenLimitMs = 50;
constexpr double peakMemoryLimit = 40;          // times the reply, from 5 MB, in a new window
constexpr double peakMemoryKeptLimit = 30;      // times the reply, from 5 MB, in the popup and as a follow-up
constexpr double residentAfterCloseLimitMB = 2; // over the resident memory before the window opened
constexpr qsizetype largestReplyKB = 5 * 1024;
constexpr qsizetype largestServiceReplyKB = 31 * 1024; // under the limit of a reply body (32 MB)
// Long enough for the freed memory to go back to the system after a window closes.
constexpr qint64 afterCloseMs = 2000;
// The start of the reply shown and closed in a window first, to warm the process up.
constexpr qsizetype warmSampleBytes = 4096;
constexpr qint64 timeoutMs = 300'000;

// The shared reply fixtures one after another, or nothing when they are absent.
QByteArray sharedReplies()
{
    QByteArray text;
    const QDir dir(QStringLiteral(QW_FIXTURES_DIR "/markdown"));
    for (const QString &name : dir.entryList({QStringLiteral("reply-*.md")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll() + "\n\n";
    }
    return text;
}

QByteArray codeAndTables()
{
    QByteArray text = "## Changes\n\n";
    text += "```cpp\n";
    for (int i = 0; i < 30; ++i)
        text += "    result.append(items.at(" + QByteArray::number(i) + ").name().trimmed()); // keep the order\n";
    text += "```\n\n| File | Lines | Change | Reviewer | State |\n|:-----|------:|:-------|:---------|:-----:|\n";
    for (int i = 0; i < 12; ++i)
        text += "| src/part" + QByteArray::number(i) + ".cpp | " + QByteArray::number(i * 17)
            + " | `rename` of the **reader** | Ann | done |\n";
    text += "\n";
    return text;
}

// Sentences of one paragraph that never ends.
QByteArray oneParagraph()
{
    return "Word after word, a reply of one paragraph that never ends, with **some** emphasis and `code`. ";
}

QByteArray repeatedTo(const QByteArray &unit, qsizetype bytes)
{
    QByteArray text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes)
        text += unit;
    return text;
}

double kilobytesOf(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// Processor time the calling thread has used so far.
qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Makes VmHWM start again from the present resident size.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Answers every follow-up with the reply given, noting when it was asked.
class FixedProvider final : public AIProvider
{
public:
    QString reply;
    QElapsedTimer *arrived = nullptr;
    QCoro::Task<AIResponse> generateResponse(std::optional<QString>, QString, QList<QByteArray>,
                                             std::optional<QList<QByteArray>>) override
    {
        arrived->start();
        co_return AIResponse{reply, {}};
    }
};

// A popup over the fake desktop of the popup's tests, whose provider answers with the reply given.
struct Popup
{
    explicit Popup(const std::shared_ptr<FixedProvider> &provider)
        : settings(dir.path() + QStringLiteral("/q.conf"), std::make_unique<MemoryCredentialStore>())
        , state(settings)
        , desktop(state)
        , view(state, desktop.platform, MarkdownServices{})
    {
        desktop.runner.setProviderSource([provider] { return provider; });
        view.resize(400, 600);
        view.show();
    }
    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    PopupDesktop desktop;
    PopupView view;
};

// Times the longest gap between turns of the event loop, and the first paint of the reply's view.
class Probe final : public QObject
{
public:
    explicit Probe(const QElapsedTimer &since)
        : m_since(since)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
        qApp->installEventFilter(this);
    }
    ~Probe() override { qApp->removeEventFilter(this); }
    void tick()
    {
        if (!m_since.isValid())
            return;
        const qint64 now = m_since.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        m_longestGap = std::max(m_longestGap, now - m_lastTick);
        m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
        m_lastTick = now;
        m_lastCpu = cpu;
    }
    // The reply's view is the one whose text is this long.
    qsizetype replyLength = 0;
    double longestGapMs() const { return m_longestGap / 1e6; }
    // The most processor time the UI thread spent within one gap: its own work, which the scheduling delays of a
    // busy machine do not add to.
    double longestBusyMs() const { return m_longestBusy / 1e6; }
    std::optional<double> firstPaintMs() const { return m_firstPaint; }
    // When the reply's view said its last step was done.
    std::optional<double> finishedMs() const { return m_finished; }
    MarkdownView *view() const { return m_view; }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The view renders in steps run by events to it or to its children (its step timer, the watcher of its
        // parse): it is known before its last step runs.
        if (!m_watched && m_since.isValid()) {
            auto *view = qobject_cast<MarkdownView *>(object);
            if (!view && object->parent())
                view = qobject_cast<MarkdownView *>(object->parent());
            if (view && view->wholeLength() == replyLength) {
                m_watched = view;
                connect(view, &MarkdownView::renderingFinished, this,
                        [this] { m_finished = m_since.nsecsElapsed() / 1e6; });
            }
        }
        if (event->type() == QEvent::Paint && !m_firstPaint && m_since.isValid()) {
            if (auto *view = qobject_cast<MarkdownView *>(object->parent());
                view && view->viewport() == object && view->wholeLength() == replyLength) {
                m_firstPaint = m_since.nsecsElapsed() / 1e6;
                m_view = view;
            }
        }
        return false;
    }

private:
    const QElapsedTimer &m_since;
    QTimer m_timer;
    qint64 m_lastTick = 0;
    qint64 m_longestGap = 0;
    qint64 m_lastCpu = threadCpuNs();
    qint64 m_longestBusy = 0;
    std::optional<double> m_firstPaint;
    std::optional<double> m_finished;
    MarkdownView *m_view = nullptr;
    QPointer<MarkdownView> m_watched;
};

// Turns the event loop until `done` holds (then 100 ms more, for the paints that follow), or the time-out.
template<typename Done>
void spinUntil(const QElapsedTimer &since, Done done)
{
    while (!done() && since.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Arguments: the reply's size in KB; 0 for the shared fixtures, 1 for code and tables, 2 for one paragraph; 0 for a
// follow-up or 1 for a newly opened window; 0 for a response window, 1 for the popup.
void BM_LongReply(benchmark::State &state)
{
    const qsizetype bytes = state.range(0) * 1024;
    const QByteArray unit = state.range(1) == 0 ? sharedReplies()
        : state.range(1) == 1                   ? codeAndTables()
                                                : oneParagraph();
    if (unit.isEmpty()) {
        state.SkipWithError("shared fixtures absent");
        return;
    }
    const bool opened = state.range(2) == 1;
    const bool popup = state.range(3) == 1;
    const char *shape = state.range(1) == 0 ? "fixtures" : state.range(1) == 1 ? "code+tables" : "one paragraph";
    const std::string label = std::to_string(state.range(0)) + " KB " + shape
        + (popup        ? ", popup"
               : opened ? ", opened"
                        : ", follow-up");
    state.SetLabel(label);
    const QString reply = QString::fromUtf8(repeatedTo(unit, bytes));

    for (auto _ : state) {
        QElapsedTimer arrived;
        auto provider = std::make_shared<FixedProvider>();
        provider->reply = reply;
        provider->arrived = &arrived;
        // A window of the same kind with a short reply of the same shape (its first few KB: the same fonts, code
        // blocks and tables), taken through the same steps, opened and closed first: what any first window of a
        // process loads for good (fonts, glyphs, styles, caches) is not counted as the long reply's.
        {
            auto warm = std::make_shared<FixedProvider>();
            warm->reply = QString::fromUtf8(unit.left(warmSampleBytes));
            QElapsedTimer warmArrived;
            warm->arrived = &warmArrived;
            if (popup) {
                Popup warmPopup(warm);
                warmPopup.view.model().setUserInput(QStringLiteral("Hello?"));
                warmPopup.view.sendMessage();
                QElapsedTimer shown;
                shown.start();
                spinUntil(shown, [&] { return !warmPopup.view.model().isProcessing(); });
            } else {
                RunnerFixture warmRequests{warm};
                ResponseView warmView(ResponseViewModel::create(warmRequests.runner,
                                                                QStringLiteral("A short first answer."), {},
                                                                WritingOption::general, {}),
                                      MarkdownServices{}, QString(), 0);
                warmView.resize(640, 800);
                warmView.show();
                QElapsedTimer shown;
                shown.start();
                spinUntil(shown, [] { return true; });
                if (!opened) {
                    warmView.viewModel()->sendFollowUp(QStringLiteral("And the rest?"), [] {});
                    QElapsedTimer answered;
                    answered.start();
                    spinUntil(answered, [&] {
                        const auto views = warmView.findChildren<MarkdownView *>();
                        return warmArrived.isValid() && views.size() > 1
                            && std::none_of(views.begin(), views.end(), [](auto *v) { return v->isRendering(); });
                    });
                }
            }
            QElapsedTimer closed;
            closed.start();
            while (closed.elapsed() < afterCloseMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // The window before the reply: nothing, an answered response window, a popup.
        RunnerFixture requests{provider};
        const double beforeWindow = kilobytesOf("VmRSS:");
        std::optional<ResponseView> view;
        std::optional<Popup> shownPopup;
        if (popup) {
            shownPopup.emplace(provider);
            QElapsedTimer shown;
            shown.start();
            spinUntil(shown, [] { return true; });
        } else if (!opened) {
            view.emplace(ResponseViewModel::create(requests.runner, QStringLiteral("A short first answer."), {},
                                                   WritingOption::general, {}),
                         MarkdownServices{}, QString(), 0);
            view->resize(640, 800);
            view->show();
            QElapsedTimer shown;
            shown.start();
            spinUntil(shown, [] { return true; });
        }
        const double before = kilobytesOf("VmRSS:");
        resetPeakMemory();
        Probe probe(arrived);
        probe.replyLength = reply.size();
        if (popup) {
            shownPopup->view.model().setUserInput(QStringLiteral("And the rest?"));
            shownPopup->view.sendMessage();
        } else if (opened) {
            arrived.start();
            view.emplace(ResponseViewModel::create(requests.runner, reply, {}, WritingOption::general, {}),
                         MarkdownServices{}, QString(), 0);
            view->resize(640, 800);
            view->show();
        } else {
            view->viewModel()->sendFollowUp(QStringLiteral("And the rest?"), [] {});
        }
        QElapsedTimer total;
        total.start();
        spinUntil(total, [&] { return probe.view() && !probe.view()->isRendering(); });
        const double peak = kilobytesOf("VmHWM:");
        const double addedTimes = (peak - before) * 1024 / static_cast<double>(reply.toUtf8().size());
        if (!probe.view() || probe.view()->isRendering() || !probe.finishedMs()) {
            state.SetIterationTime(arrived.nsecsElapsed() / 1e9);
            state.SkipWithError("the reply was not shown in time");
            return;
        }
        // From the arrival to the view's last step, as the view reports it.
        state.SetIterationTime(*probe.finishedMs() / 1e3);
        state.counters["filled_ms"] = *probe.finishedMs();
        state.counters["longest_busy_ms"] = probe.longestBusyMs();
        state.counters["shown_kb"] = probe.view()->markdown().size() / 1024.0;
        BenchLimits::check(state, "longest_gap_ms", probe.longestGapMs(), gapLimitMs, label);
        // In the popup a long reply's entry is put together apart from the UI thread first (writing megabytes into
        // fresh memory): its first screen comes later, without holding the UI thread up; reported, not limited.
        if (popup)
            state.counters["first_screen_ms"] = probe.firstPaintMs().value_or(-1);
        else
            BenchLimits::check(state, "first_screen_ms", probe.firstPaintMs().value_or(-1), firstScreenLimitMs, label);
        if (state.range(0) >= largestReplyKB)
            BenchLimits::check(state, "peak_added_x", addedTimes, opened ? peakMemoryLimit : peakMemoryKeptLimit,
                               label);
        else
            state.counters["peak_added_x"] = addedTimes;
        state.counters["peak_added_mb"] = (peak - before) / 1024;

        // The window closes; what it held goes back to the system.
        view.reset();
        shownPopup.reset();
        QElapsedTimer closed;
        closed.start();
        while (closed.elapsed() < afterCloseMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        BenchLimits::check(state, "resident_after_close_mb", (kilobytesOf("VmRSS:") - beforeWindow) / 1024,
                           residentAfterCloseLimitMB, label);
    }
}
BENCHMARK(BM_LongReply)
    ->ArgsProduct({{100, 1024, largestReplyKB}, {0, 1}, {0, 1}, {0}})
    ->ArgsProduct({{100, 1024, largestReplyKB}, {0, 1}, {0}, {1}})
    ->ArgsProduct({{1024, largestReplyKB}, {2}, {0}, {1}})
    ->ArgsProduct({{10 * 1024, largestServiceReplyKB}, {0, 2}, {0}, {1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!FreshProcess::isCase())
        return FreshProcess::runEachCase(argc, argv);
    return runWidgetBenchmarks(argc, argv);
}

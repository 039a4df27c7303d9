// Markdown rendering, fully shaped: a 5 KB reply into a laid-out view 500 px wide, the first view of the process
// (limit 12 ms) and warm against cmark-gfm's HTML output read by QTextDocument::setHtml and laid out at the same
// width (limit 1.0x), and a 1 MB reply against the same baseline, in the same run.
//
// The first view is the one a user meets: the application warms the renderer up as soon as its event loop runs
// (with the first-run guide open, once a chat window opens or the guide closes), before any reply can arrive. The
// first view without that warm-up, in a process of its own, is reported beside it: a reply would meet it only if
// it were shown before the warm-up had run.
#include "foundation/allocator.h"
#include "widgets/markdownview.h"

#include "replysamples.h"

#include "benchlimits.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int viewWidth = 500;
// Both renderings use the chat's default body size.
constexpr int bodyPixelSize = 14;
constexpr double firstViewLimitMs = 12;
constexpr double warmRatioLimit = 1.0;
constexpr double oneMegabyteRatioLimit = 1.0;

int renderIntoView(MarkdownView &view, const QString &text)
{
    view.setMarkdown(text);
    return view.heightForWidth(viewWidth);
}

MarkdownView *makeView()
{
    // The replies name no images and no link is clicked: the view needs no services.
    auto *view = new MarkdownView(MarkdownServices{});
    view->setTheme(MarkdownTheme::gitHub(true));
    view->setBodyPixelSize(bodyPixelSize);
    view->setLineWrapColumnOrWidth(viewWidth);
    view->setTextSelectable(true);
    view->resize(viewWidth, 400);
    // In the application the view lives in a window: give it one (not shown) so its screen is known.
    view->winId();
    return view;
}

// Runs once, first: the first reply of the process (after the start-up warm-up, unless QW_BENCH_COLD is set).
void BM_FirstView5KB(benchmark::State &state)
{
    const QString text = QString::fromUtf8(fiveKilobyteReply());
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        MarkdownView *view = makeView();
        benchmark::DoNotOptimize(renderIntoView(*view, text));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Without the warm-up the figure is context (see above), not held to the limit.
        if (std::getenv("QW_BENCH_COLD"))
            state.counters["first_view_ms"] = timer.nsecsElapsed() / 1e6;
        else
            BenchLimits::check(state, "first_view_ms", timer.nsecsElapsed() / 1e6, firstViewLimitMs, "first view 5 KB");
        delete view;
    }
}
BENCHMARK(BM_FirstView5KB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first view of a process that has not warmed up: this program again, without the warm-up, for its first view.
void BM_FirstView5KBWithoutWarmUp(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess cold;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QW_BENCH_COLD"), QStringLiteral("1"));
        cold.setProcessEnvironment(environment);
        cold.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--benchmark_filter=^BM_FirstView5KB/"), QStringLiteral("--benchmark_format=json")});
        if (!cold.waitForFinished(120'000) || cold.exitCode() != 0) {
            state.SkipWithError("the first view without warm-up could not be measured");
            return;
        }
        const QJsonArray runs = QJsonDocument::fromJson(cold.readAllStandardOutput()).object()[u"benchmarks"].toArray();
        const double firstView = runs.isEmpty() ? -1 : runs.first().toObject()[u"first_view_ms"].toDouble(-1);
        state.SetIterationTime(firstView / 1e3);
        state.counters["first_view_ms"] = firstView;
    }
}
BENCHMARK(BM_FirstView5KBWithoutWarmUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new view per reply, as a message bubble makes one.
void BM_NewView5KB(benchmark::State &state)
{
    const QString text = QString::fromUtf8(fiveKilobyteReply());
    // The window a bubble's view lives in.
    QWidget window;
    window.winId();
    for (auto _ : state) {
        MarkdownView view(MarkdownServices{}, &window);
        view.setTheme(MarkdownTheme::gitHub(true));
        view.setBodyPixelSize(bodyPixelSize);
        view.setLineWrapColumnOrWidth(viewWidth);
        benchmark::DoNotOptimize(renderIntoView(view, text));
    }
}
BENCHMARK(BM_NewView5KB)->Unit(benchmark::kMillisecond);

// The same view showing the reply again (a font-size change re-renders like this).
void BM_WarmView5KB(benchmark::State &state)
{
    const QString text = QString::fromUtf8(fiveKilobyteReply());
    std::unique_ptr<MarkdownView> view(makeView());
    for (auto _ : state)
        benchmark::DoNotOptimize(renderIntoView(*view, text));
}
BENCHMARK(BM_WarmView5KB)->Unit(benchmark::kMillisecond);

// The same with emoji throughout: the runs holding them are shaped.
void BM_WarmView5KBWithEmoji(benchmark::State &state)
{
    const QString text = QString::fromUtf8(fiveKilobyteReplyWithEmoji());
    std::unique_ptr<MarkdownView> view(makeView());
    for (auto _ : state)
        benchmark::DoNotOptimize(renderIntoView(*view, text));
    state.counters["bytes"] = static_cast<double>(text.toUtf8().size());
}
BENCHMARK(BM_WarmView5KBWithEmoji)->Unit(benchmark::kMillisecond);

double renderOurs(const QByteArray &markdown)
{
    QElapsedTimer timer;
    timer.start();
    MarkdownView view{MarkdownServices{}};
    view.winId();
    view.setTheme(MarkdownTheme::gitHub(true));
    view.setBodyPixelSize(bodyPixelSize);
    view.setLineWrapColumnOrWidth(viewWidth);
    view.setMarkdown(QString::fromUtf8(markdown));
    // A long reply is rendered in steps while the event loop runs: timed until the last one.
    while (view.isRendering())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    benchmark::DoNotOptimize(view.heightForWidth(viewWidth));
    return timer.nsecsElapsed() / 1e6;
}

// cmark-gfm's HTML output read by QTextDocument::setHtml and laid out. Kept, it renders warm: the
// same parser (reset by each finish, its extensions kept) and the same document, as our warm view
// keeps its document.
class HtmlBaseline
{
public:
    HtmlBaseline()
    {
        cmark_gfm_core_extensions_ensure_registered();
        m_parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        for (const char *name : {"autolink", "strikethrough", "table", "tagfilter", "tasklist"})
            cmark_parser_attach_syntax_extension(m_parser, cmark_find_syntax_extension(name));
        QFont font = m_document.defaultFont();
        font.setPixelSize(bodyPixelSize);
        m_document.setDefaultFont(font);
    }
    ~HtmlBaseline() { cmark_parser_free(m_parser); }
    HtmlBaseline(const HtmlBaseline &) = delete;
    HtmlBaseline &operator=(const HtmlBaseline &) = delete;

    void render(const QByteArray &markdown)
    {
        cmark_parser_feed(m_parser, markdown.constData(), static_cast<size_t>(markdown.size()));
        cmark_node *root = cmark_parser_finish(m_parser);
        char *html = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(m_parser));
        m_document.setHtml(QString::fromUtf8(html));
        m_document.setTextWidth(viewWidth);
        benchmark::DoNotOptimize(m_document.documentLayout()->documentSize().height());
        free(html);
        cmark_node_free(root);
    }

private:
    cmark_parser *m_parser = nullptr;
    QTextDocument m_document;
};

// Cold, as renderOurs: a new parser and document, timed from their making.
double renderBaseline(const QByteArray &markdown)
{
    QElapsedTimer timer;
    timer.start();
    HtmlBaseline baseline;
    baseline.render(markdown);
    return timer.nsecsElapsed() / 1e6;
}

// The same view showing the reply again, against the HTML baseline kept warm the same way, on the same
// text in every iteration.
void BM_WarmView5KBAgainstHtml(benchmark::State &state)
{
    const QByteArray markdown = fiveKilobyteReply();
    const QString text = QString::fromUtf8(markdown);
    std::unique_ptr<MarkdownView> view(makeView());
    renderIntoView(*view, text);
    HtmlBaseline html;
    html.render(markdown);
    double ours = 0;
    double baseline = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(renderIntoView(*view, text));
        const double ms = timer.nsecsElapsed() / 1e6;
        ours += ms;
        timer.restart();
        html.render(markdown);
        baseline += timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["html_setHtml_ms"] = baseline / n;
    BenchLimits::check(state, "ratio", ours / baseline, warmRatioLimit, "warm 5 KB against HTML");
}
BENCHMARK(BM_WarmView5KBAgainstHtml)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The real replies of the shared fixtures (when present beside the project), cut to 5 KB at a paragraph end:
// fewer tables than the synthetic reply, as replies usually have.
QByteArray fixtureReply5KB()
{
    QByteArray text;
    for (const char *name :
         {"reply-gfm-revision-summary.md", "reply-gemini-real-nested-lists.md", "reply-gfm-edge-cases.md"}) {
        QFile file(QStringLiteral(QW_FIXTURES_DIR "/markdown/") + QString::fromUtf8(name));
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll() + "\n\n";
    }
    const qsizetype cut = text.lastIndexOf("\n\n", 5 * 1024);
    return cut > 0 ? text.left(cut + 1) : text;
}

void BM_WarmViewFixtureReplies5KB(benchmark::State &state)
{
    const QByteArray reply = fixtureReply5KB();
    if (reply.size() < 4 * 1024) {
        state.SkipWithError("shared fixtures absent");
        return;
    }
    const QString text = QString::fromUtf8(reply);
    std::unique_ptr<MarkdownView> view(makeView());
    for (auto _ : state)
        benchmark::DoNotOptimize(renderIntoView(*view, text));
    state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_WarmViewFixtureReplies5KB)->Unit(benchmark::kMillisecond);

// Both ways on the same 1 MB text in every iteration, both cold (a new view, a new parser and document);
// the ratio is ours over the baseline.
void BM_OneMegabyteAgainstHtml(benchmark::State &state)
{
    const QByteArray markdown = oneMegabyteReply();
    double ours = 0;
    double baseline = 0;
    for (auto _ : state) {
        ours += renderOurs(markdown);
        baseline += renderBaseline(markdown);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["html_setHtml_ms"] = baseline / n;
    BenchLimits::check(state, "ratio", ours / baseline, oneMegabyteRatioLimit, "1 MB against HTML");
}
BENCHMARK(BM_OneMegabyteAgainstHtml)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    Allocator::mapLargeBlocksApart(); // as the application's start-up does
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (!std::getenv("QW_BENCH_COLD")) {
        QElapsedTimer timer;
        timer.start();
        Markdown::warmUp(); // what the application does at start-up
        std::fprintf(stderr, "start-up warm-up: %.1f ms\n", timer.nsecsElapsed() / 1e6);
    }
    return BenchLimits::runAll(&argc, argv);
}

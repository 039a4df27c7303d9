#include "foundation/limits.h"
#include "foundation/network.h"
#include "widgets/markdownview.h"
#include "widgets/remoteimageloader.h"

#include "imageserver.h"
#include "testsupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGlyphRun>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A view's services with the test's own image loader, and links going nowhere.
MarkdownServices servicesWith(RemoteImageLoader &images)
{
    return MarkdownServices{&images, {}};
}

struct Rendered
{
    std::unique_ptr<QTextDocument> document = std::make_unique<QTextDocument>();
    QList<QUrl> images;

    QList<QTextBlock> blocks() const
    {
        QList<QTextBlock> list;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            list.append(block);
        return list;
    }
    // The format of the first fragment whose text contains `text`.
    QTextCharFormat formatOf(const QString &text) const
    {
        for (const QTextBlock &block : blocks())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().text().contains(text))
                    return it.fragment().charFormat();
        ADD_FAILURE() << "no fragment with " << text.toStdString();
        return {};
    }
    QTextBlock blockWith(const QString &text) const
    {
        for (const QTextBlock &block : blocks())
            if (block.text().contains(text))
                return block;
        ADD_FAILURE() << "no block with " << text.toStdString();
        return {};
    }
    // The rows of the tables, each one block.
    QList<QTextBlock> tableRows() const
    {
        QList<QTextBlock> result;
        for (const QTextBlock &block : blocks())
            if (block.blockFormat().hasProperty(Markdown::TableRowProperty))
                result.append(block);
        return result;
    }
    QList<QTextBlock> codeBlocks() const
    {
        QList<QTextBlock> result;
        for (const QTextBlock &block : blocks())
            if (block.blockFormat().hasProperty(Markdown::CodeBlockProperty))
                result.append(block);
        return result;
    }
    QStringList anchors() const
    {
        QStringList list;
        for (const QTextBlock &block : blocks())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    list.append(it.fragment().charFormat().anchorHref());
        return list;
    }
    int ruleCount() const
    {
        int count = 0;
        for (const QTextBlock &block : blocks())
            count += block.blockFormat().boolProperty(Markdown::RuleProperty) ? 1 : 0;
        return count;
    }
};

Rendered render(const QByteArray &markdown, const MarkdownStyle &style = {})
{
    Rendered rendered;
    rendered.images = Markdown::render(*rendered.document, markdown, style);
    return rendered;
}

QByteArray fixture(const QString &name)
{
    return sharedFixture(u"markdown/"_s + name);
}

QImage testImage(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(Markdown, RendersEveryConstructOfARealReply)
{
    QW_SKIP_WITHOUT_FIXTURES();
    const QByteArray text = fixture(u"reply-gfm-revision-summary.md"_s);
    ASSERT_FALSE(text.isEmpty());
    const Rendered r = render(text);

    // Headings: levels and the divider under the two largest, a horizontal rule.
    EXPECT_EQ(r.blockWith(u"Revision summary"_s).blockFormat().headingLevel(), 1);
    EXPECT_TRUE(r.blockWith(u"Revision summary"_s).next().blockFormat().boolProperty(Markdown::RuleProperty));
    EXPECT_EQ(r.blockWith(u"What changed"_s).blockFormat().headingLevel(), 2);
    EXPECT_EQ(r.ruleCount(), 5 + 1);
    EXPECT_GT(r.formatOf(u"Revision summary"_s).intProperty(QTextFormat::FontPixelSize), 16);

    // Emphasis, semibold strong, strikethrough, inline code.
    EXPECT_EQ(r.formatOf(u"14 March"_s).fontWeight(), QFont::DemiBold);
    EXPECT_TRUE(r.formatOf(u"April"_s).fontItalic());
    EXPECT_TRUE(r.formatOf(u"\"very unique\""_s).fontStrikeOut());
    const QTextCharFormat code = r.formatOf(u"12 percent"_s);
    EXPECT_TRUE(code.fontFixedPitch());
    EXPECT_EQ(code.background().color(), MarkdownTheme::gitHub(true).secondaryBackground);

    // The block quote (its blocks moved right, with the place of its bar), the table with its header and
    // column alignments.
    const QTextBlockFormat quote = r.blockWith(u"The committee approved"_s).blockFormat();
    EXPECT_EQ(quote.intProperty(Markdown::BlockQuoteProperty), 1);
    EXPECT_GT(quote.leftMargin(), 0);
    EXPECT_EQ(quote.property(Markdown::QuoteBarsProperty).value<QList<qreal>>().size(), 1);
    const QList<QTextBlock> rows = r.tableRows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows.first().blockFormat().boolProperty(Markdown::TableHeaderProperty));
    EXPECT_FALSE(rows.at(1).blockFormat().boolProperty(Markdown::TableHeaderProperty));
    EXPECT_EQ(rows.first().blockFormat().property(Markdown::TableRowProperty).value<QList<qreal>>().size(), 5)
        << "four columns";
    EXPECT_EQ(r.formatOf(u"Original"_s).fontWeight(), QFont::DemiBold);
    // Laid out wide enough, each row is one line and each column lines its cells up as the table says: the first
    // centred, the middle two on the left, the last on the right; no cell runs into the next.
    r.document->setTextWidth(2000);
    std::vector<std::vector<std::pair<qreal, qreal>>> cells; // per row: each cell's left and right
    for (const QTextBlock &row : rows) {
        (void)r.document->documentLayout()->blockBoundingRect(row);
        ASSERT_EQ(row.layout()->lineCount(), 1) << row.text().toStdString();
        const QTextLine line = row.layout()->lineAt(0);
        const QStringList texts = row.text().split(u'\t');
        std::vector<std::pair<qreal, qreal>> spans;
        int at = 0;
        for (const QString &text : texts) {
            if (!text.isEmpty())
                spans.push_back({line.cursorToX(at), line.cursorToX(at + static_cast<int>(text.size()))});
            at += static_cast<int>(text.size()) + 1;
        }
        ASSERT_EQ(spans.size(), 4u) << row.text().toStdString();
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_GT(spans[i].first, spans[i - 1].second + 2) << row.text().toStdString();
        cells.push_back(spans);
    }
    for (size_t i = 1; i < cells.size(); ++i) {
        EXPECT_NEAR((cells[i][0].first + cells[i][0].second) / 2, (cells[0][0].first + cells[0][0].second) / 2, 1);
        EXPECT_NEAR(cells[i][1].first, cells[0][1].first, 0.5);
        EXPECT_NEAR(cells[i][2].first, cells[0][2].first, 0.5);
        EXPECT_NEAR(cells[i][3].second, cells[0][3].second, 0.5);
    }

    // Task list: three checked and three open boxes, two of them nested one level deeper.
    int checked = 0;
    int unchecked = 0;
    for (const QTextBlock &block : r.blocks()) {
        if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Checked)
            ++checked;
        if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Unchecked)
            ++unchecked;
    }
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(unchecked, 3);
    ASSERT_TRUE(r.blockWith(u"Annual report"_s).textList());
    EXPECT_EQ(r.blockWith(u"Annual report"_s).textList()->format().indent(),
              r.blockWith(u"Add a source"_s).textList()->format().indent() + 1);

    // Nested ordered and unordered lists.
    QTextList *outer = r.blockWith(u"Introduction"_s).textList();
    QTextList *inner = r.blockWith(u"Budget"_s).textList();
    QTextList *bullets = r.blockWith(u"Phase A"_s).textList();
    ASSERT_TRUE(outer && inner && bullets);
    EXPECT_EQ(outer->format().style(), QTextListFormat::ListDecimal);
    EXPECT_EQ(inner->format().style(), QTextListFormat::ListDecimal);
    EXPECT_NE(bullets->format().style(), QTextListFormat::ListDecimal);
    EXPECT_LT(outer->format().indent(), inner->format().indent());
    EXPECT_LT(inner->format().indent(), bullets->format().indent());
    EXPECT_EQ(outer->count(), 3);

    // Fenced code blocks in a monospaced font.
    const QList<QTextBlock> codeBlocks = r.codeBlocks();
    ASSERT_EQ(codeBlocks.size(), 2);
    EXPECT_EQ(codeBlocks.at(0).blockFormat().stringProperty(Markdown::CodeBlockProperty), u"python"_s);
    EXPECT_TRUE(codeBlocks.at(0).text().contains(QChar::LineSeparator)); // one block, its lines kept
    EXPECT_TRUE(r.formatOf(u"words_per_section"_s).fontFixedPitch());

    // Autolinks: a bare address, a www. address and an e-mail address.
    const QStringList anchors = r.anchors();
    EXPECT_TRUE(anchors.contains(u"https://www.plainlanguage.gov/guidelines/"_s));
    EXPECT_TRUE(anchors.contains(u"http://www.economist.com/style-guide"_s));
    EXPECT_TRUE(anchors.contains(u"mailto:editor@example.com"_s));
}

TEST(Markdown, OwnSamples)
{
    struct Case
    {
        const char *name;
        QByteArray markdown;
        std::function<void(const Rendered &)> check;
    };
    const Case cases[] = {
        {"ordered list starting at three keeps its numbers", "3. three\n4. four\n",
         [](const Rendered &r) {
             EXPECT_TRUE(r.blockWith(u"three"_s).text().startsWith(u"3. "_s));
             EXPECT_TRUE(r.blockWith(u"four"_s).text().startsWith(u"4. "_s));
         }},
        {"unordered bullets change with depth", "- a\n  - b\n    - c\n",
         [](const Rendered &r) {
             EXPECT_EQ(r.blockWith(u"a"_s).textList()->format().style(), QTextListFormat::ListDisc);
             EXPECT_EQ(r.blockWith(u"b"_s).textList()->format().style(), QTextListFormat::ListCircle);
             EXPECT_EQ(r.blockWith(u"c"_s).textList()->format().style(), QTextListFormat::ListSquare);
         }},
        {"table rows with missing and extra cells", "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n",
         [](const Rendered &r) {
             const QList<QTextBlock> rows = r.tableRows();
             ASSERT_EQ(rows.size(), 3);
             EXPECT_EQ(rows.first().blockFormat().property(Markdown::TableRowProperty).value<QList<qreal>>().size(), 3)
                 << "two columns";
             EXPECT_EQ(rows.at(1).text(), u"1\t"_s) << "a missing cell is empty";
             EXPECT_EQ(rows.at(2).text(), u"1\t2"_s);
             EXPECT_FALSE(r.document->toPlainText().contains(u'3'));
         }},
        {"hard breaks stay inside the paragraph", "one  \ntwo\\\nthree",
         [](const Rendered &r) { EXPECT_EQ(r.blockWith(u"one"_s).text(), u"one\u2028two\u2028three"_s); }},
        {"image with an unsafe address shows its alternative text", "![a cat](javascript:alert(1))",
         [](const Rendered &r) {
             EXPECT_TRUE(r.images.isEmpty());
             EXPECT_EQ(r.document->toPlainText(), u"a cat"_s);
         }},
        {"image by address is named once", "![x](https://example.com/a.png) ![y](https://example.com/a.png)",
         [](const Rendered &r) { EXPECT_EQ(r.images, QList<QUrl>{QUrl(u"https://example.com/a.png"_s)}); }},
        {"single tilde strikethrough", "~gone~",
         [](const Rendered &r) { EXPECT_TRUE(r.formatOf(u"gone"_s).fontStrikeOut()); }},
        {"code block in a list item is indented", "- item\n\n  ```\n  code\n  ```\n",
         [](const Rendered &r) {
             ASSERT_EQ(r.codeBlocks().size(), 1);
             EXPECT_GT(r.codeBlocks().first().blockFormat().indent(), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(render(c.markdown));
    }
}

TEST(Markdown, DropsRawHtmlAndUnsafeLinks)
{
    const Rendered r = render("<div onclick=\"x()\">block</div>\n\nInline <script>alert(\"x\")</script> and "
                              "<b>bold?</b> <img src=x onerror=y>\n\n"
                              "[bad](javascript:alert(1)) [file](file:///etc/passwd) [data](data:text/html,hi) "
                              "[ok](https://example.com) [mail](mailto:a@example.com)\n");
    const QString text = r.document->toPlainText();
    for (const QString &forbidden : {u"<div"_s, u"block"_s, u"<script"_s, u"<b>"_s, u"<img"_s, u"onerror"_s})
        EXPECT_FALSE(text.contains(forbidden)) << forbidden.toStdString();
    EXPECT_TRUE(text.contains(u"bad"_s)); // the words stay, without a link
    EXPECT_EQ(r.anchors(), (QStringList{u"https://example.com"_s, u"mailto:a@example.com"_s}));

    const QByteArray edge = fixture(u"reply-gfm-edge-cases.md"_s);
    if (!edge.isEmpty()) {
        const Rendered e = render(edge);
        EXPECT_FALSE(e.document->toPlainText().contains(u"<script>"_s));
        EXPECT_FALSE(e.document->toPlainText().contains(u"<b>"_s));
        EXPECT_TRUE(e.document->toPlainText().contains(u"日本語のテキスト"_s));
    }
}

TEST(Markdown, OnlyWebAndMailLinksOpen)
{
    QList<QUrl> opened;
    const MarkdownView view(MarkdownServices{nullptr, [&](const QUrl &url) {
                                                 opened.append(url);
                                                 return true;
                                             }});
    const struct
    {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/a", true},
        {"http://example.com", true},
        {"mailto:a@example.com", true},
        {"javascript:alert(1)", false},
        {"JAVASCRIPT:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,hi", false},
        {"vbscript:x", false},
        {"ftp://example.com", false},
        {"/relative/path", false},
        {"https://", false},
    };
    for (const auto &c : cases) {
        opened.clear();
        EXPECT_EQ(view.openLink(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.url;
    }
    // Without an opener nothing is opened, and nothing claims it was.
    const MarkdownView closed{MarkdownServices{}};
    EXPECT_FALSE(closed.openLink(QUrl(u"https://example.com/a"_s)));
}

TEST(Markdown, HostileNestingRendersWithoutCrashing)
{
    const QList<QByteArray> inputs = {
        QByteArray(20000, '>') + " deep",
        [] {
            QByteArray list;
            for (int i = 0; i < 2000; ++i)
                list += QByteArray(i * 2, ' ') + "- item\n";
            return list;
        }(),
        QByteArray(5000, '[') + "x" + QByteArray(5000, ']'),
        QByteArray(10000, '*') + "x" + QByteArray(10000, '*'),
        "| a |\n|---|\n" + QByteArray(3000, '|') + "\n",
        [] {
            static constexpr char broken[] = "\xff\xfe\x00\x80 broken utf-8";
            return QByteArray(broken, sizeof broken - 1);
        }(),
    };
    for (const QByteArray &input : inputs) {
        QElapsedTimer timer;
        timer.start();
        Rendered r = render(input);
        r.document->setTextWidth(500);
        EXPECT_GT(r.document->documentLayout()->documentSize().height(), 0);
        EXPECT_LT(timer.elapsed(), 10000 * timeLimitScale);
    }
}

// Every run is shaped: Latin text gets its kerning and ligatures, combining marks their letters.
TEST(Markdown, AllTextIsShaped)
{
    MarkdownStyle style;
    style.theme = MarkdownTheme::gitHub(true);
    style.bodyPixelSize = 16;
    Rendered r = render("Plain *words* \xe2\x80\x94 \xe2\x86\x92 arrow\n\ncafe\xcc\x81 office\n\n"
                        "| `e\xcc\x81` | plain cell |\n|---|---|\n| x | y |\n\n"
                        "```\nfirst line\nsecond line\n```\n",
                        style);
    r.document->setTextWidth(1000);
    (void)r.document->documentLayout()->documentSize();
    EXPECT_NE(r.document->defaultFont().styleStrategy() & QFont::PreferNoShaping, QFont::PreferNoShaping);
    for (const QString &text : {u"Plain"_s, u"words"_s, u"arrow"_s, u"plain cell"_s, u"first line"_s, u"cafe"_s})
        EXPECT_NE(r.formatOf(text).fontStyleStrategy() & QFont::PreferNoShaping, QFont::PreferNoShaping)
            << text.toStdString();
    EXPECT_EQ(r.blockWith(u"first line"_s).layout()->lineCount(), 2);

    // Shaped, the accent and its letter are drawn as one glyph.
    int glyphs = 0;
    for (const QGlyphRun &run : r.blockWith(u"cafe\u0301"_s).layout()->glyphRuns(0, 5))
        glyphs += static_cast<int>(run.glyphIndexes().size());
    EXPECT_EQ(glyphs, 4);
}

namespace {

// A reply of every construct, about `kilobytes` long.
QByteArray longReply(int kilobytes)
{
    static const QByteArray unit =
        "## Part\n\nA paragraph with **strong**, *emphasis*, `code` and a [link](https://example.com/a) that runs "
        "on for a while so that it wraps over more than one line at the width of a bubble.\n\n"
        "- first item\n- second item\n  - nested item\n\n1. one\n2. two\n\n"
        "| a | b | c |\n|---|:-:|--:|\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n\n"
        "> a quote\n> over two lines\n\n```cpp\nint main() {\n    return 0;\n}\n```\n\n---\n\n";
    QByteArray text;
    while (text.size() < kilobytes * 1024)
        text += unit;
    return text;
}

MarkdownView *makeView(QWidget &window, const MarkdownServices &services = {})
{
    auto *view = new MarkdownView(services, &window);
    view->setTheme(MarkdownTheme::gitHub(true));
    view->setTextSelectable(true);
    view->setLineWrapColumnOrWidth(500);
    view->setGeometry(0, 0, 500, 400);
    return view;
}

// The view's own work between two turns of the event loop stays short: the thread's CPU time
// within its longest gap, which other programs on a loaded machine do not add to, and the wall
// time of that gap with the machine's load allowed for.
void expectResponsive(const EventLoopGapMeter &probe, const char *what)
{
    EXPECT_LT(probe.longestBusyGap(), 400 * timeLimitScale) << what;
    EXPECT_LT(probe.longestGap(), 400 * timeLimitScale * machineLoadFactor()) << what;
}

} // namespace

// A long reply shows its first screen at once and the rest in steps, the event loop answering in between; the
// result is the same as rendered at once.
TEST(MarkdownView, LongReplyIsFilledInStepsToTheSameResult)
{
    for (int kilobytes : {64, 600}) {
        const QByteArray markdown = longReply(kilobytes);
        QWidget window;
        window.resize(500, 400);
        MarkdownView *view = makeView(window);
        window.show();
        EventLoopGapMeter probe;
        QElapsedTimer timer;
        timer.start();
        view->setMarkdown(QString::fromUtf8(markdown));
        const qint64 firstScreenMs = timer.elapsed();
        EXPECT_TRUE(view->isRendering());
        EXPECT_GT(view->heightForWidth(500), 400) << "the first screen is filled at once";
        // Rendered at once, the larger reply takes well over a second.
        EXPECT_LT(firstScreenMs, 400 * timeLimitScale * machineLoadFactor());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 120'000));
        expectResponsive(probe, (std::to_string(kilobytes) + " KB").c_str());

        // A reply past the bound is shown up to there, with the line that says so under it.
        const QByteArray shown = view->markdown().toUtf8();
        EXPECT_EQ(view->isShownInPart(), markdown.size() > Limits::markdownShownCharacters) << kilobytes << " KB";
        const int noticeBlocks = view->isShownInPart() ? 1 : 0;
        const Rendered whole = render(shown, MarkdownStyle{MarkdownTheme::gitHub(true), {}, {}});
        QString viewText = view->document()->toPlainText();
        if (noticeBlocks)
            viewText.truncate(viewText.lastIndexOf(u'\n'));
        EXPECT_EQ(viewText, whole.document->toPlainText()) << kilobytes << " KB";
        EXPECT_EQ(view->document()->blockCount(), whole.document->blockCount() + noticeBlocks) << kilobytes << " KB";
        EXPECT_EQ(view->heightForWidth(500), view->heightForWidth(500));
    }
}

// What the user selected on the first screen stays selected, and copies, while the rest fills in, also when a
// definition further down is used by nothing shown (a footnote, a link of a later paragraph); a link defined
// further down that the first screen uses makes it render again with it.
TEST(MarkdownView, FirstScreenStaysWhileTheRestFills)
{
    QWidget window;
    window.resize(500, 400);
    MarkdownView *view = makeView(window);
    window.show();
    for (const QByteArray &end : {QByteArray(), QByteArray("\n[^1]: A footnote.\n"),
                                  QByteArray("\nSee [the notes][n].\n\n[n]: https://example.com/notes\n")}) {
        view->setMarkdown(QString::fromUtf8("# Title words\n\n" + longReply(200) + end));
        QTextCursor cursor(view->document());
        cursor.setPosition(0);
        cursor.setPosition(11, QTextCursor::KeepAnchor);
        view->setTextCursor(cursor);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 60'000));
        EXPECT_EQ(view->textCursor().selectedText(), u"Title words"_s) << end.constData();
        view->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Title words"_s) << end.constData();
    }

    view->setMarkdown(
        QString::fromUtf8("See [the guide][g].\n\n" + longReply(200) + "\n[g]: https://example.com/guide\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 60'000));
    const QTextBlock first = view->document()->begin();
    bool linked = false;
    for (auto it = first.begin(); !it.atEnd(); ++it)
        linked = linked || it.fragment().charFormat().anchorHref() == u"https://example.com/guide"_s;
    EXPECT_TRUE(linked);
    EXPECT_EQ(first.text(), u"See the guide."_s);
}

// Hostile replies within the limits render without stalling the event loop: a table of 500 rows of 50 columns,
// 2000 images, one word of 100,000 characters.
TEST(MarkdownView, HostileRepliesRenderWithoutStalling)
{
    QByteArray table = "|" + QByteArray("h|").repeated(50) + "\n|" + QByteArray("-|").repeated(50) + "\n";
    for (int row = 0; row < 500; ++row)
        table += "|" + QByteArray("cell|").repeated(50) + "\n";
    // 2000 images of 100 addresses, all served, through a loader with a disk cache as the application's.
    TemporaryXdg xdg;
    RemoteImageLoader loader(&Network::manager, RemoteImageLoader::defaultDiskCacheDirectory());
    ImageServer server;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray images;
    for (int i = 0; i < 100; ++i)
        server.addImage(u"/hostile%1.png"_s.arg(i), picture);
    for (int i = 0; i < 2000; ++i)
        images += "![](" + server.url(u"/hostile%1.png"_s.arg(i % 100)).toUtf8() + ") ";
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"wide table", table},
        {"many images", images},
        {"long word", QByteArray(100'000, 'w')},
    };
    for (const auto &[name, markdown] : cases) {
        QWidget window;
        window.resize(500, 400);
        MarkdownView *view = makeView(window, servicesWith(loader));
        window.show();
        const qint64 memoryBefore = peakMemoryMiB();
        QElapsedTimer took;
        took.start();
        EventLoopGapMeter probe;
        QSignalSpy loaded(view, &MarkdownView::imageLoaded);
        view->setMarkdown(QString::fromUtf8(markdown));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 120'000)) << name;
        if (markdown == images) {
            // The reply's first images are loaded, each fetched once; the others stay links and are not fetched.
            EXPECT_TRUE(QTest::qWaitFor([&] { return loaded.size() == Limits::replyImagesShown; }, 60'000))
                << loaded.size();
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(server.requestCount(u"/hostile%1.png"_s.arg(i)), i < Limits::replyImagesShown ? 1 : 0) << i;
            int links = 0;
            for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().anchorHref().endsWith(u"/hostile99.png"_s)
                        && it.fragment().text().contains(u"/hostile99.png"_s))
                        ++links;
            EXPECT_EQ(links, 2000 / 100);
        }
        QTest::qWait(1);
        std::printf("%s: %lld ms, longest gap %lld ms (%lld ms working), peak memory %lld -> %lld MiB\n", name,
                    took.elapsed(), probe.longestGap(), probe.longestBusyGap(), memoryBefore, peakMemoryMiB());
        // Rendered at once, each of these takes from seconds to minutes.
        expectResponsive(probe, name);
        // What is copied is the reply's text, whatever the view did to wrap it.
        view->selectAll();
        view->copy();
        if (markdown.size() == 100'000) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(100'000, u'w'));
        }
        EXPECT_GT(view->heightForWidth(500), 0) << name;
    }
}

// A text past the bound is rendered up to it, cut between paragraphs where it can be, and a line under it says how
// much is shown: whatever its shape, no step of it keeps the event loop busy for long (a step is a few milliseconds;
// the limit leaves room for a loaded machine, where one paragraph of a megabyte took seconds), a paragraph
// or code block longer than a piece goes on in further blocks, and the view never holds the whole text.
TEST(MarkdownView, ATextPastTheBoundIsShownInPartInShortSteps)
{
    QByteArray words;
    while (words.size() < 2 * 1024 * 1024)
        words += "Word after word, a reply of one paragraph that never ends. ";
    QByteArray code = "```\n";
    while (code.size() < 1024 * 1024)
        code += "    result.append(items.at(7).name().trimmed()); // one line of a long listing\n";
    code += "```\n";
    const QByteArray paragraphs = longReply(1024);
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"one paragraph", words},
        {"one code block", code},
        {"many paragraphs", paragraphs},
        {"one word", QByteArray(1024 * 1024, 'w')},
    };
    // Measured from here: the fonts loaded once, each window on screen before its text is set.
    Markdown::warmUp();
    for (const auto &[name, markdown] : cases) {
        QWidget window;
        window.resize(500, 400);
        MarkdownView *view = makeView(window);
        view->setOverflowHint(u"Copy it for the rest."_s);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        drainEvents();
        EventLoopGapMeter probe;
        const QString text = QString::fromUtf8(markdown);
        view->setMarkdown(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 120'000)) << name;
        std::printf("%s: longest gap %lld ms (%lld ms working)\n", name, probe.longestGap(), probe.longestBusyGap());
        EXPECT_LT(probe.longestBusyGap(), 100 * timeLimitScale) << name;

        EXPECT_TRUE(view->isShownInPart()) << name;
        EXPECT_EQ(view->wholeLength(), text.size()) << name;
        EXPECT_LE(view->markdown().size(), Limits::markdownShownCharacters) << name;
        EXPECT_GT(view->markdown().size(), Limits::markdownShownCharacters / 2) << name;
        EXPECT_TRUE(text.startsWith(view->markdown())) << name;
        if (markdown == paragraphs) {
            EXPECT_TRUE(text.mid(view->markdown().size()).startsWith(u"\n\n"_s)) << "cut between paragraphs";
        }
        const QTextBlock last = view->document()->lastBlock();
        EXPECT_TRUE(last.blockFormat().boolProperty(Markdown::OverflowNoticeProperty)) << name;
        EXPECT_EQ(last.text(),
                  u"Only the first %1 of %2 characters are shown here. Copy it for the rest."_s.arg(
                      QLocale().toString(view->markdown().size()), QLocale().toString(text.size())))
            << name;
        int longest = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            longest = std::max(longest, block.length());
        EXPECT_LE(longest, 4096 + 64) << name;
        EXPECT_GT(view->heightForWidth(500), 400) << name;
    }

    // Within the bound nothing is cut, and no line is added.
    QWidget window;
    MarkdownView *view = makeView(window);
    view->setMarkdown(u"Short."_s);
    EXPECT_FALSE(view->isShownInPart());
    EXPECT_EQ(view->document()->toPlainText(), u"Short."_s);
    // The beginning of a longer text, given as such, is shown whole with the line under it.
    view->setMarkdown(u"A beginning."_s, 1000);
    EXPECT_TRUE(view->isShownInPart());
    EXPECT_EQ(view->document()->blockCount(), 2);
    EXPECT_EQ(view->document()->lastBlock().text(), u"Only the first 12 of 1,000 characters are shown here."_s);
}

// A paragraph and a code block longer than a piece read as before: the same text, in the same formats, the code
// block's pieces in one box, a list item's rest without a second marker.
TEST(Markdown, LongBlocksGoOnInPieces)
{
    QByteArray paragraph;
    while (paragraph.size() < 20'000)
        paragraph += "Some **bold** words and `code` in a long paragraph. ";
    QByteArray code;
    for (int line = 0; line < 600; ++line)
        code += "int value" + QByteArray::number(line) + " = compute(" + QByteArray::number(line) + ");\n";
    const Rendered rendered = render("- " + paragraph + "\n\n```cpp\n" + code + "```\n\nAfter.\n");
    QString text;
    int listed = 0;
    int codeBlocks = 0;
    for (const QTextBlock &block : rendered.blocks()) {
        EXPECT_LE(block.length(), 4096 + 1);
        listed += block.textList() ? 1 : 0;
        if (block.blockFormat().hasProperty(Markdown::CodeBlockProperty)) {
            ++codeBlocks;
            EXPECT_EQ(block.blockFormat().stringProperty(Markdown::CodeBlockProperty), u"cpp"_s);
        }
    }
    EXPECT_EQ(listed, 1) << "one marker for the item";
    EXPECT_GT(codeBlocks, 1);
    // Pieces of the paragraph follow each other without a gap; so do those of the code block.
    for (const QTextBlock &block : rendered.codeBlocks())
        if (block != rendered.codeBlocks().constFirst()) {
            EXPECT_EQ(block.blockFormat().topMargin(), 0);
        }
    const QString plain = rendered.document->toPlainText();
    QString expectedParagraph = QString::fromUtf8(paragraph).replace(u"**"_s, QString()).replace(u"`"_s, QString());
    expectedParagraph = expectedParagraph.trimmed();
    QString joined = plain;
    joined.replace(QChar::LineSeparator, u'\n');
    // A piece ends after a blank: the text is the same once the breaks between pieces are read as nothing.
    EXPECT_TRUE(QString(joined).remove(u'\n').contains(QString(expectedParagraph).remove(u'\n')));
    EXPECT_TRUE(joined.contains(QString::fromUtf8(code).trimmed()));
    EXPECT_EQ(rendered.formatOf(u"code"_s).fontFixedPitch(), true);
    EXPECT_EQ(rendered.blocks().constLast().text(), u"After."_s);
}

// Copied, a table is its rows, one a line, with a tab between cells; the tab that only places a centred or
// right-aligned first cell is not copied. Drawn, it shows its header's background and the lines between cells.
TEST(MarkdownView, ATableIsCopiedAsRowsOfCellsAndDrawnWithItsLines)
{
    QWidget window;
    window.resize(500, 400);
    MarkdownView *view = makeView(window);
    window.show();
    view->setMarkdown(
        u"Before\n\n| n | Name | Note |\n|--:|:-----|:----:|\n| 1 | **Ann** | `ok` |\n| 22 | Bo | |\n\nAfter"_s);
    view->selectAll();
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Before\nn\tName\tNote\n1\tAnn\tok\n22\tBo\t\nAfter"_s);

    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    view->setTextSelectable(false);
    view->render(&image);
    // The header row's background and the column lines are drawn in the theme's colours, below "Before".
    const MarkdownTheme theme = MarkdownTheme::gitHub(true);
    int headerPixels = 0;
    int borderPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            headerPixels += pixel == theme.secondaryBackground.rgb() ? 1 : 0;
            borderPixels += pixel == theme.border.rgb() ? 1 : 0;
        }
    EXPECT_GT(headerPixels, 100);
    EXPECT_GT(borderPixels, 100);
}

TEST(MarkdownView, ThemeBodyOverridesSelectionAndSize)
{
    MarkdownView view{MarkdownServices{}};
    view.setTheme(MarkdownTheme::gitHub(true));
    view.setBodyPixelSize(20);
    view.setBodyTextColor(QColor(255, 255, 255, 230));
    view.setMarkdown(u"Plain words and `code`.\n\n# Title"_s);
    EXPECT_EQ(view.document()->defaultFont().pixelSize(), 20);
    EXPECT_EQ(view.palette().color(QPalette::Text), QColor(255, 255, 255, 230));
    // The theme's background stays.
    EXPECT_EQ(view.palette().color(QPalette::Base), QColor(0x18191D));
    const MarkdownTheme light = MarkdownTheme::gitHub(false);
    EXPECT_EQ(light.text, QColor(0x060606));
    EXPECT_EQ(light.link, QColor(0x2C65CF));
    EXPECT_EQ(MarkdownTheme::gitHub(true).link, QColor(0x4C8EF8));

    EXPECT_FALSE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    view.setTextSelectable(true);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);

    // Full height at any width: narrower means taller, and the view never scrolls.
    view.setMarkdown(QString(u"A sentence that wraps when the view is narrow. "_s).repeated(20));
    const int narrow = view.heightForWidth(200);
    const int wide = view.heightForWidth(900);
    EXPECT_GT(narrow, wide);
    view.resize(200, narrow);
    EXPECT_EQ(view.heightForWidth(200), narrow);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST(MarkdownView, RemoteImagesLoadAndComeFromTheCacheAfterwards)
{
    // The views share one loader, with its disk cache under $XDG_CACHE_HOME as the application's.
    TemporaryXdg xdg;
    RemoteImageLoader loader(&Network::manager, RemoteImageLoader::defaultDiskCacheDirectory());
    ImageServer server;
    server.addImage(u"/chart.png"_s, testImage(QSize(120, 80), Qt::red));
    server.addImage(u"/wide.png"_s, testImage(QSize(2000, 100), Qt::blue));
    const QString chart = server.url(u"/chart.png"_s);

    MarkdownView first(servicesWith(loader));
    first.resize(400, 300);
    first.show();
    QSignalSpy loaded(&first, &MarkdownView::imageLoaded);
    first.setMarkdown(u"Before ![chart](%1) after ![wide](%2) ![missing](%3)"_s.arg(chart, server.url(u"/wide.png"_s),
                                                                                    server.url(u"/missing.png"_s)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 2; }, 5000 * timeLimitScale));
    const QImage shown = first.document()->resource(QTextDocument::ImageResource, QUrl(chart)).value<QImage>();
    EXPECT_EQ(shown.size(), QSize(120, 80));
    EXPECT_EQ(server.requestCount(u"/chart.png"_s), 1);
    // The wide image is scaled into the view; the missing one shows its alternative text.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return first.document()->toPlainText().contains(u"missing"_s); }, 5000 * timeLimitScale));
    // It was decoded at about the view's width, not at its own 2000 pixels.
    EXPECT_LE(first.document()
                  ->resource(QTextDocument::ImageResource, QUrl(server.url(u"/wide.png"_s)))
                  .value<QImage>()
                  .width(),
              640);
    bool scaled = false;
    for (QTextBlock block = first.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()
                && it.fragment().charFormat().toImageFormat().name().endsWith(u"/wide.png"_s))
                scaled = it.fragment().charFormat().toImageFormat().width() > 0
                    && it.fragment().charFormat().toImageFormat().width() <= 400;
    EXPECT_TRUE(scaled) << first.document()->toHtml().toStdString();

    // A second view of the same image: from the memory cache, without a request.
    MarkdownView second(servicesWith(loader));
    second.setMarkdown(u"![chart](%1)"_s.arg(chart));
    EXPECT_FALSE(second.document()->resource(QTextDocument::ImageResource, QUrl(chart)).value<QImage>().isNull());
    // A request made after the view was filled has been served: one for the chart would have been too.
    {
        RemoteImageLoader later(&Network::manager, QString());
        QObject context;
        bool served = false;
        later.load(QUrl(server.url(u"/wide.png"_s)), &context, [&](const QImage &) { served = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return served; }, 5000 * timeLimitScale));
    }
    EXPECT_EQ(server.requestCount(u"/chart.png"_s), 1);

    // A new loader (as after a restart) finds it in the disk cache under $XDG_CACHE_HOME/Quillwright.
    EXPECT_TRUE(RemoteImageLoader::defaultDiskCacheDirectory().startsWith(xdg.cacheHome() + u"/Quillwright"_s));
    RemoteImageLoader fresh(&Network::manager, RemoteImageLoader::defaultDiskCacheDirectory());
    QImage fromDisk;
    QObject context;
    fresh.load(QUrl(chart), &context, [&](const QImage &image) { fromDisk = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fromDisk.isNull(); }, 5000 * timeLimitScale));
    EXPECT_EQ(fromDisk.size(), QSize(120, 80));
    EXPECT_EQ(server.requestCount(u"/chart.png"_s), 1);

    // Only http and https are fetched.
    bool called = false;
    QImage refused;
    fresh.load(QUrl(u"file:///etc/hostname"_s), &context, [&](const QImage &image) {
        called = true;
        refused = image;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 2000 * timeLimitScale));
    EXPECT_TRUE(refused.isNull());

    // A view given no loader shows an image's alternative text and asks nobody for it.
    MarkdownView offline{MarkdownServices{}};
    offline.setMarkdown(u"![offline chart](%1)"_s.arg(server.url(u"/offline.png"_s)));
    EXPECT_TRUE(offline.document()->toPlainText().contains(u"offline chart"_s));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(u"/offline.png"_s), 0);
}

TEST(Markdown, FixturesRender)
{
    QW_SKIP_WITHOUT_FIXTURES();
    for (const QString &name :
         {u"reply-gemini-real-nested-lists.md"_s, u"reply-gfm-edge-cases.md"_s, u"cmark-gfm-extensions-spec.txt"_s}) {
        SCOPED_TRACE(name.toStdString());
        Rendered r = render(fixture(name));
        r.document->setTextWidth(500);
        EXPECT_GT(r.document->documentLayout()->documentSize().height(), 100);
    }
    const Rendered nested = render(fixture(u"reply-gemini-real-nested-lists.md"_s));
    EXPECT_EQ(nested.blockWith(u"Use Freshly Ground Coffee"_s).textList()->format().style(),
              QTextListFormat::ListDecimal);
    EXPECT_EQ(nested.formatOf(u"Use Freshly Ground Coffee"_s).fontWeight(), QFont::DemiBold);
}

namespace {
// The centre of the first character of the fragment whose text is `text`, in viewport coordinates.
QPoint pointOf(MarkdownView &view, const QString &text)
{
    QTextDocument *document = view.document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().text().contains(text))
                continue;
            const int offset =
                it.fragment().position() - block.position() + static_cast<int>(it.fragment().text().indexOf(text));
            const QTextLine line = block.layout()->lineForTextPosition(offset);
            const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
            const qreal x = line.cursorToX(offset) + 3;
            return QPointF(blockRect.left() + x, blockRect.top() + line.y() + line.height() / 2).toPoint();
        }
    }
    ADD_FAILURE() << "no fragment " << text.toStdString();
    return {};
}
} // namespace

TEST(MarkdownView, ClickingALinkOpensOnlyWebAndMailAddresses)
{
    QList<QUrl> opened;
    const MarkdownServices services{nullptr, [&](const QUrl &url) {
                                        opened.append(url);
                                        return true;
                                    }};
    for (bool selectable : {false, true}) {
        opened.clear();
        MarkdownView view(services);
        view.setTextSelectable(selectable);
        view.resize(500, 200);
        view.setMarkdown(u"Open [the site](https://example.com/page) or [this](javascript:alert(1)) now."_s);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, u"the site"_s));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, u"this"_s));
        EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/page"_s)}) << "selectable " << selectable;
    }
}

// An image is decoded at the width it is shown at and within the pixel bound, whatever its own size; the
// scaled decode is what the view keeps.
TEST(RemoteImageLoader, DecodesAtTheShownWidthWithinThePixelBound)
{
    const auto encoded = [](const QSize &size, const char *format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    struct DecodeCase
    {
        QSize size;
        const char *format;
        int width;
        QSize decoded;
    };
    const DecodeCase cases[] = {
        {{4000, 4000}, "PNG", 500, {500, 500}},      {{4000, 3000}, "JPEG", 800, {800, 600}},
        {{120, 80}, "PNG", 500, {120, 80}},          // smaller than shown: as it is
        {{4000, 1000}, "PNG", 100'000, {1600, 400}}, // never wider than replyImageWidth
        {{100, 40'000}, "PNG", 1600, {70, 28'284}},  // tall: held to replyImagePixels
        {{3000, 3000}, "PNG", 1600, {1414, 1414}},   // wide and large: the pixel bound too
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.format + std::string(" ") + std::to_string(c.size.width()) + "x"
                     + std::to_string(c.size.height()));
        bool reduced = false;
        const QImage image = RemoteImageLoader::decode(encoded(c.size, c.format), c.width, &reduced);
        EXPECT_EQ(image.size(), c.decoded);
        EXPECT_LE(qint64(image.width()) * image.height(), Limits::replyImagePixels);
        EXPECT_EQ(reduced, c.decoded != c.size);
    }
    EXPECT_TRUE(RemoteImageLoader::decode("not an image", 500).isNull());
}

TEST(RemoteImageLoader, RequestsInFlightAreSharedAndRepliesAreChecked)
{
    ImageServer server;
    server.addImage(u"/shared.png"_s, testImage(QSize(10, 10), Qt::green));
    RemoteImageLoader loader(&Network::manager, QString());
    QObject context;
    int done = 0;
    QList<QImage> images;
    for (int i = 0; i < 3; ++i)
        loader.load(QUrl(server.url(u"/shared.png"_s)), &context, [&](const QImage &image) {
            images.append(image);
            ++done;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 3; }, 5000 * timeLimitScale));
    EXPECT_EQ(server.requestCount(u"/shared.png"_s), 1);
    for (const QImage &image : images)
        EXPECT_EQ(image.size(), QSize(10, 10));

    // A reply that is no image gives a null image; a caller gone meanwhile is not called.
    server.addImage(u"/other.png"_s, testImage(QSize(4, 4), Qt::red));
    bool calledGone = false;
    {
        QObject gone;
        loader.load(QUrl(server.url(u"/other.png"_s)), &gone, [&](const QImage &) { calledGone = true; });
    }
    QImage missing(1, 1, QImage::Format_ARGB32);
    bool missingDone = false;
    loader.load(QUrl(server.url(u"/nothing-here.png"_s)), &context, [&](const QImage &image) {
        missing = image;
        missingDone = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return missingDone; }, 5000 * timeLimitScale));
    EXPECT_TRUE(missing.isNull());
    // A caller still there for the same image is answered; the one gone before is not, then or later.
    QImage other;
    loader.load(QUrl(server.url(u"/other.png"_s)), &context, [&](const QImage &image) { other = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isNull(); }, 5000 * timeLimitScale));
    QCoreApplication::processEvents();
    EXPECT_FALSE(calledGone);
}

TEST(MarkdownView, DefaultThemeIsThePlainPopupLook)
{
    MarkdownView view{MarkdownServices{}};
    view.setMarkdown(u"Some **text** with [a link](https://example.com)."_s);
    EXPECT_FALSE(view.isTextSelectable());
    EXPECT_EQ(view.theme().background.alpha(), 0); // the popup's own background shows
    EXPECT_EQ(view.theme().text, QApplication::palette().color(QPalette::Text));
    // The application's body font size, in pixels.
    const QFont app = QApplication::font();
    const int expected = app.pixelSize() > 0 ? app.pixelSize() : qRound(app.pointSizeF() * 96.0 / 72.0);
    EXPECT_EQ(view.document()->defaultFont().pixelSize(), expected);
    // Links stay usable without selection.
    EXPECT_TRUE(view.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

/*
 * Tests the markdown renderer, the view that shows it, and the remote image loader. The helper
 * render fills a fresh QTextDocument through Markdown::render and keeps the image addresses it
 * returns; Rendered then walks blocks, fragments and nested frames to find formats, tables, code
 * blocks, anchors and rules by their custom properties. View tests put a MarkdownView in a shown
 * window, set markdown, and poll isRendering with qWaitFor before comparing against a one-shot
 * render. Link tests route openings through the static setLinkOpener into a local list and reset
 * it to an empty function afterwards, and image tests serve pictures from a local ImageServer
 * whose per-path request counts tell cache hits from fetches.
 */
#include "platform/markdownview.h"
#include "platform/network.h"
#include "platform/remoteimageloader.h"

#include "../chat/imageserver.h"
#include "testsupport.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QGlyphRun>
#include <QTextTable>
#include <QTimer>
#include <QClipboard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Points the caches at a temporary folder before the shared loader is first used.
TemporaryXdg &xdg()
{
    // A function-local static is built on the first call only, so calling xdg() before anything
    // loads images sets the temporary folders first; every later call returns the same instance,
    // whose cacheHome is checked near the end.
    static TemporaryXdg instance;
    return instance;
}

// Holds the document on the heap so a Rendered can be returned by value from render; images keeps
// the list Markdown::render returned for the same markdown.
struct Rendered
{
    std::unique_ptr<QTextDocument> document = std::make_unique<QTextDocument>();
    QList<QUrl> images;

    QList<QTextBlock> blocks() const
    {
        // Following next() from begin() visits every block in document order, including blocks
        // inside table cells and quote frames, which blockWith relies on to find quoted text.
        QList<QTextBlock> list;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            list.append(block);
        return list;
    }
    // The format of the first fragment whose text contains `text`.
    QTextCharFormat formatOf(const QString &text) const
    {
        // Matches within one fragment only, so text split across two formats is not found; on a
        // miss it records a non-fatal failure and returns a default format, letting the test go on
        // with its other checks.
        for (const QTextBlock &block : blocks())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().text().contains(text))
                    return it.fragment().charFormat();
        ADD_FAILURE() << "no fragment with " << text.toStdString();
        return {};
    }
    QTextBlock blockWith(const QString &text) const
    {
        // Returns the first block in document order whose text contains the needle, so short
        // needles such as "a" match the earliest block holding that letter.
        for (const QTextBlock &block : blocks())
            if (block.text().contains(text))
                return block;
        // The invalid block returned here makes chained calls like textList() yield null, which
        // callers guard with ASSERT_TRUE where it matters.
        ADD_FAILURE() << "no block with " << text.toStdString();
        return {};
    }
    void collectFrames(QTextFrame *frame, QList<QTextFrame *> &out) const
    {
        // Depth first, each frame before its children, so tables nested in quotes or list items
        // are collected as well.
        for (QTextFrame *child : frame->childFrames()) {
            out.append(child);
            collectFrames(child, out);
        }
    }
    // Block quotes are also QTextTable frames, told apart by BlockQuoteProperty; quotes=true
    // returns only those, false only real tables, because boolProperty reads false when the
    // property is absent.
    QList<QTextTable *> tables(bool quotes) const
    {
        QList<QTextFrame *> frames;
        collectFrames(document->rootFrame(), frames);
        QList<QTextTable *> result;
        for (QTextFrame *frame : frames)
            if (auto *table = qobject_cast<QTextTable *>(frame))
                if (table->format().boolProperty(Markdown::BlockQuoteProperty) == quotes)
                    result.append(table);
        return result;
    }
    QList<QTextBlock> codeBlocks() const
    {
        // A block counts as code when it carries CodeBlockProperty at all; the property's string
        // value is the fence's language, checked as "python" in the first test.
        QList<QTextBlock> result;
        for (const QTextBlock &block : blocks())
            if (block.blockFormat().hasProperty(Markdown::CodeBlockProperty))
                result.append(block);
        return result;
    }
    QStringList anchors() const
    {
        // One entry per anchored fragment in document order, so a link split over several formats
        // is listed once per fragment; DropsRawHtmlAndUnsafeLinks compares this list exactly.
        QStringList list;
        for (const QTextBlock &block : blocks())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    list.append(it.fragment().charFormat().anchorHref());
        return list;
    }
    int ruleCount() const
    {
        // Counts blocks flagged with RuleProperty; the dividers under large headings are such
        // blocks too, not only thematic breaks.
        int count = 0;
        for (const QTextBlock &block : blocks())
            count += block.blockFormat().boolProperty(Markdown::RuleProperty) ? 1 : 0;
        return count;
    }
};

Rendered render(const QByteArray &markdown, const MarkdownStyle &style = {})
{
    // With no style given, a default-constructed MarkdownStyle is used; the inline-code check
    // below relies on its colours matching the dark GitHub theme.
    Rendered rendered;
    rendered.images = Markdown::render(*rendered.document, markdown, style);
    return rendered;
}

QByteArray fixture(const QString &name)
{
    // Returns an empty array both when no shared fixtures folder is set and when the file cannot
    // be opened; callers treat empty as a reason to skip.
    const QString dir = sharedFixturesDir();
    if (dir.isEmpty())
        return {};
    QFile file(dir + u"/markdown/"_s + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage testImage(QSize size, QColor color)
{
    // A solid fill of one colour, so only the size of a served image matters to the checks.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(Markdown, RendersEveryConstructOfARealReply)
{
    // Reads a real reply that uses every construct and checks each of them in turn.
    const QByteArray text = fixture(u"reply-gfm-revision-summary.md"_s);
    if (text.isEmpty())
        GTEST_SKIP() << "shared fixtures absent";
    const Rendered r = render(text);

    // Headings: levels and the divider under the two largest, a horizontal rule.
    EXPECT_EQ(r.blockWith(u"Revision summary"_s).blockFormat().headingLevel(), 1);
    // The divider under a level-one heading is its own block directly after the heading, carrying
    // RuleProperty.
    EXPECT_TRUE(r.blockWith(u"Revision summary"_s).next().blockFormat().boolProperty(Markdown::RuleProperty));
    EXPECT_EQ(r.blockWith(u"What changed"_s).blockFormat().headingLevel(), 2);
    // Written as two terms: the heading dividers plus the reply's single horizontal rule, so
    // adding a level-one or level-two heading to the fixture changes the first term.
    EXPECT_EQ(r.ruleCount(), 5 + 1);
    // Heading size is checked only as larger than 16 pixels, leaving the exact scale free.
    EXPECT_GT(r.formatOf(u"Revision summary"_s).intProperty(QTextFormat::FontPixelSize), 16);

    // Emphasis, semibold strong, strikethrough, inline code.
    EXPECT_EQ(r.formatOf(u"14 March"_s).fontWeight(), QFont::DemiBold);
    EXPECT_TRUE(r.formatOf(u"April"_s).fontItalic());
    EXPECT_TRUE(r.formatOf(u"\"very unique\""_s).fontStrikeOut());
    const QTextCharFormat code = r.formatOf(u"12 percent"_s);
    EXPECT_TRUE(code.fontFixedPitch());
    // Inline code takes the theme's secondary background; with the default style this must equal
    // gitHub(true)'s colour.
    EXPECT_EQ(code.background().color(), MarkdownTheme::gitHub(true).secondaryBackground);

    // The block quote (its blocks moved right, with the place of its bar), the table with its header and
    // column alignments.
    const QTextBlockFormat quote = r.blockWith(u"The committee approved"_s).blockFormat();
    // On a quoted block the property is the quote depth (1 for one level), and QuoteBarsProperty
    // holds one x position per enclosing quote, so one level gives one bar.
    EXPECT_EQ(quote.intProperty(Markdown::BlockQuoteProperty), 1);
    EXPECT_GT(quote.leftMargin(), 0);
    EXPECT_EQ(quote.property(Markdown::QuoteBarsProperty).value<QList<qreal>>().size(), 1);
    const QList<QTextTable *> tables = r.tables(false);
    ASSERT_EQ(tables.size(), 1);
    QTextTable *table = tables.first();
    // Five rows are the header row plus four body rows; the header count is stored in the table
    // format rather than inferred from the text.
    EXPECT_EQ(table->rows(), 5);
    EXPECT_EQ(table->columns(), 4);
    EXPECT_EQ(table->format().headerRowCount(), 1);
    EXPECT_GT(table->format().border(), 0);
    const QTextBlock header = table->cellAt(0, 1).firstCursorPosition().block();
    EXPECT_EQ(header.text(), u"Original"_s);
    EXPECT_EQ(header.charFormat().fontWeight(), QFont::DemiBold);
    // Vertical alignment bits are masked off so only the horizontal alignment from the delimiter
    // row (":-:" centre, "-:" right) is compared.
    EXPECT_EQ(table->cellAt(1, 0).firstCursorPosition().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
    EXPECT_EQ(table->cellAt(1, 3).firstCursorPosition().blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignRight);

    // Task list: three checked and three open boxes, two of them nested one level deeper.
    int checked = 0;
    int unchecked = 0;
    for (const QTextBlock &block : r.blocks()) {
        // Task items are ordinary list blocks whose QTextBlockFormat marker is Checked or
        // Unchecked.
        if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Checked)
            ++checked;
        if (block.blockFormat().marker() == QTextBlockFormat::MarkerType::Unchecked)
            ++unchecked;
    }
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(unchecked, 3);
    ASSERT_TRUE(r.blockWith(u"Annual report"_s).textList());
    // A nested task item sits in a list whose indent is exactly one more than its parent's list.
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
    // Indent grows strictly with nesting: ordered list, ordered list inside it, then bullets
    // inside that.
    EXPECT_LT(outer->format().indent(), inner->format().indent());
    EXPECT_LT(inner->format().indent(), bullets->format().indent());
    EXPECT_EQ(outer->count(), 3);

    // Fenced code blocks in a monospaced font.
    const QList<QTextBlock> codeBlocks = r.codeBlocks();
    ASSERT_EQ(codeBlocks.size(), 2);
    EXPECT_EQ(codeBlocks.at(0).blockFormat().stringProperty(Markdown::CodeBlockProperty), u"python"_s);
    // A fence becomes one block with its lines joined by U+2028, so the count of 2 is per fence,
    // not per line.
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
    // Table-driven cases: each renders its own markdown, and SCOPED_TRACE tags any failure with
    // the case name.
    struct Case
    {
        const char *name;
        QByteArray markdown;
        std::function<void(const Rendered &)> check;
    };
    const Case cases[] = {
        {"ordered list starting at three keeps its numbers", "3. three\n4. four\n",
         [](const Rendered &r) {
             // List numbers are written into the block text, so a list starting at 3 shows "3. "
             // and "4. " rather than renumbering from 1.
             EXPECT_TRUE(r.blockWith(u"three"_s).text().startsWith(u"3. "_s));
             EXPECT_TRUE(r.blockWith(u"four"_s).text().startsWith(u"4. "_s));
         }},
        {"unordered bullets change with depth", "- a\n  - b\n    - c\n",
         [](const Rendered &r) {
             // Bullet style follows depth: disc, then circle, then square.
             EXPECT_EQ(r.blockWith(u"a"_s).textList()->format().style(), QTextListFormat::ListDisc);
             EXPECT_EQ(r.blockWith(u"b"_s).textList()->format().style(), QTextListFormat::ListCircle);
             EXPECT_EQ(r.blockWith(u"c"_s).textList()->format().style(), QTextListFormat::ListSquare);
         }},
        {"table rows with missing and extra cells", "| a | b |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |\n",
         [](const Rendered &r) {
             // The row "| 1 |" is padded to the header's two columns and the extra cell "3" is
             // dropped, leaving 3 rows (header plus two) and no "3" anywhere in the text.
             ASSERT_EQ(r.tables(false).size(), 1);
             EXPECT_EQ(r.tables(false).first()->rows(), 3);
             EXPECT_EQ(r.tables(false).first()->columns(), 2);
             EXPECT_FALSE(r.document->toPlainText().contains(u'3'));
         }},
        {"hard breaks stay inside the paragraph", "one  \ntwo\\\nthree",
         [](const Rendered &r) { EXPECT_EQ(r.blockWith(u"one"_s).text(), u"one\u2028two\u2028three"_s); }},
        {"image with an unsafe address shows its alternative text", "![a cat](javascript:alert(1))",
         [](const Rendered &r) {
             // A javascript: image is not requested at all; only its alternative text is written.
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
             // Indent above zero shows the code block follows its list item rather than the page
             // margin.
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
    // Raw HTML is dropped: the block-level div loses even its inner word, while inline tags are
    // removed.
    const Rendered r = render("<div onclick=\"x()\">block</div>\n\nInline <script>alert(\"x\")</script> and "
                              "<b>bold?</b> <img src=x onerror=y>\n\n"
                              "[bad](javascript:alert(1)) [file](file:///etc/passwd) [data](data:text/html,hi) "
                              "[ok](https://example.com) [mail](mailto:a@example.com)\n");
    const QString text = r.document->toPlainText();
    for (const QString &forbidden : {u"<div"_s, u"block"_s, u"<script"_s, u"<b>"_s, u"<img"_s, u"onerror"_s})
        EXPECT_FALSE(text.contains(forbidden)) << forbidden.toStdString();
    // An unsafe link keeps its words as plain text; only https and mailto addresses become
    // anchors, in document order.
    EXPECT_TRUE(text.contains(u"bad"_s)); // the words stay, without a link
    EXPECT_EQ(r.anchors(), (QStringList{u"https://example.com"_s, u"mailto:a@example.com"_s}));

    const QByteArray edge = fixture(u"reply-gfm-edge-cases.md"_s);
    if (!edge.isEmpty()) {
        const Rendered e = render(edge);
        EXPECT_FALSE(e.document->toPlainText().contains(u"<script>"_s));
        EXPECT_FALSE(e.document->toPlainText().contains(u"<b>"_s));
        // Checks that non-ASCII text in the edge-case fixture survives while raw tags do not.
        EXPECT_TRUE(e.document->toPlainText().contains(u"日本語のテキスト"_s));
    }
}

TEST(Markdown, OnlyWebAndMailLinksOpen)
{
    QList<QUrl> opened;
    // The opener is process-wide, and this lambda captures the local list by reference, so it is
    // reset to an empty function before the list goes out of scope.
    MarkdownView::setLinkOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    const struct
    {
        const char *url;
        bool opens;
    } cases[] = {
        {"https://example.com/a", true},  {"http://example.com", true},   {"mailto:a@example.com", true},
        {"javascript:alert(1)", false},   {"JAVASCRIPT:alert(1)", false}, {"file:///etc/passwd", false},
        {"data:text/html,hi", false},     {"vbscript:x", false},          {"ftp://example.com", false},
        {"/relative/path", false},        {"https://", false},
    };
    for (const auto &c : cases) {
        opened.clear();
        // openLink returns whether the address was handed to the opener; the scheme check ignores
        // case, and ftp, a relative path and an https address without a host are all refused.
        EXPECT_EQ(MarkdownView::openLink(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.url;
    }
    MarkdownView::setLinkOpener({});
}

TEST(Markdown, HostileNestingRendersWithoutCrashing)
{
    // Inputs: 20000 nested quote markers, 2000 list items each two spaces deeper than the last,
    // 5000 nested brackets, 10000 asterisks on each side, a table row of 3000 pipes, and bytes
    // that are not valid UTF-8.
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
            // sizeof minus 1 drops the terminating NUL but keeps the embedded \x00, which a plain
            // const char* constructor would stop at.
            return QByteArray(broken, sizeof broken - 1);
        }(),
    };
    for (const QByteArray &input : inputs) {
        QElapsedTimer timer;
        timer.start();
        Rendered r = render(input);
        // Setting a width and asking for the size forces a full layout, so a hang or crash in
        // layout shows here, not only in parsing.
        r.document->setTextWidth(500);
        EXPECT_GT(r.document->documentLayout()->documentSize().height(), 0);
        // Ten seconds per input, multiplied by kTimeLimitScale like every time limit in this file.
        EXPECT_LT(timer.elapsed(), 10000 * kTimeLimitScale);
    }
}

// Every run is shaped: Latin text gets its kerning and ligatures, combining marks their letters.
TEST(Markdown, AllTextIsShaped)
{
    MarkdownStyle style;
    style.theme = MarkdownTheme::gitHub(true);
    style.bodyPixelSize = 16;
    // Contains an em dash, an arrow, a letter followed by a combining acute accent, a table cell
    // holding inline code, and a two-line fence.
    Rendered r = render("Plain *words* \xe2\x80\x94 \xe2\x86\x92 arrow\n\ncafe\xcc\x81 office\n\n"
                        "| `e\xcc\x81` | plain cell |\n|---|---|\n| x | y |\n\n"
                        "```\nfirst line\nsecond line\n```\n",
                        style);
    r.document->setTextWidth(1000);
    (void)r.document->documentLayout()->documentSize();
    // The PreferNoShaping bit must be clear on the default font and on every checked run's format.
    EXPECT_NE(r.document->defaultFont().styleStrategy() & QFont::PreferNoShaping, QFont::PreferNoShaping);
    for (const QString &text : {u"Plain"_s, u"words"_s, u"arrow"_s, u"plain cell"_s, u"first line"_s, u"cafe"_s})
        EXPECT_NE(r.formatOf(text).fontStyleStrategy() & QFont::PreferNoShaping, QFont::PreferNoShaping)
            << text.toStdString();
    // The U+2028 inside the fenced block breaks the line, giving two laid-out lines in one block.
    EXPECT_EQ(r.blockWith(u"first line"_s).layout()->lineCount(), 2);

    // Shaped, the accent and its letter are drawn as one glyph.
    int glyphs = 0;
    // Positions 0 to 5 cover "cafe" plus the combining mark, five characters; shaped, the e and
    // its accent are one glyph, giving 4.
    for (const QGlyphRun &run : r.blockWith(u"cafe\u0301"_s).layout()->glyphRuns(0, 5))
        glyphs += static_cast<int>(run.glyphIndexes().size());
    EXPECT_EQ(glyphs, 4);
}

namespace {

// A reply of every construct, about `kilobytes` long.
QByteArray longReply(int kilobytes)
{
    // One unit of every construct, appended until the text reaches at least kilobytes × 1024
    // bytes, so the result can exceed that by up to one unit.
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

MarkdownView *makeView(QWidget &window)
{
    // Parented to the window, which owns and deletes it; the 500-pixel wrap width and 400-pixel
    // height define what the first screen is.
    auto *view = new MarkdownView(&window);
    view->setTheme(MarkdownTheme::gitHub(true));
    view->setTextSelectable(true);
    view->setLineWrapColumnOrWidth(500);
    view->setGeometry(0, 0, 500, 400);
    return view;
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
        // Lives for the whole iteration, so longestGap covers both setMarkdown and the wait for
        // rendering to finish.
        EventLoopGapMeter probe;
        QElapsedTimer timer;
        timer.start();
        view->setMarkdown(QString::fromUtf8(markdown));
        const qint64 firstScreenMs = timer.elapsed();
        // setMarkdown returns while rendering continues; a height above 400 at width 500 means at
        // least one full view height is already laid out.
        EXPECT_TRUE(view->isRendering());
        EXPECT_GT(view->heightForWidth(500), 400) << "the first screen is filled at once";
        // Rendered at once, the larger reply takes well over a second.
        EXPECT_LT(firstScreenMs, 400 * kTimeLimitScale);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 120'000));
        EXPECT_LT(probe.longestGap(), 400 * kTimeLimitScale) << kilobytes << " KB";

        // The same theme as the view, so the one-shot render and the stepwise one must agree on
        // text and block count.
        const Rendered whole = render(markdown, MarkdownStyle{MarkdownTheme::gitHub(true), {}, {}});
        EXPECT_EQ(view->document()->toPlainText(), whole.document->toPlainText()) << kilobytes << " KB";
        EXPECT_EQ(view->document()->blockCount(), whole.document->blockCount()) << kilobytes << " KB";
        // Two calls in a row must agree: asking for the height leaves the layout unchanged.
        EXPECT_EQ(view->heightForWidth(500), view->heightForWidth(500));
    }
}

// What the user selected on the first screen stays selected, and copies, while the rest fills in; a link defined
// further down makes the first screen render again with it.
TEST(MarkdownView, FirstScreenStaysWhileTheRestFills)
{
    QWidget window;
    window.resize(500, 400);
    MarkdownView *view = makeView(window);
    window.show();
    view->setMarkdown(QString::fromUtf8("# Title words\n\n" + longReply(200)));
    // Positions 0 to 11 span "Title words", the eleven characters of the heading that opens the
    // document.
    QTextCursor cursor(view->document());
    cursor.setPosition(0);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 60'000));
    EXPECT_EQ(view->textCursor().selectedText(), u"Title words"_s);
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Title words"_s);

    // The reference definition comes after 200 KB of text, so the first paragraph can only be
    // linked after the rest is parsed; the brackets disappear, giving "See the guide.".
    view->setMarkdown(QString::fromUtf8("See [the guide][g].\n\n" + longReply(200) + "\n[g]: https://example.com/guide\n"));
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
    // A header and delimiter row of 50 columns, then 500 body rows of 50 cells each.
    QByteArray table = "|" + QByteArray("h|").repeated(50) + "\n|" + QByteArray("-|").repeated(50) + "\n";
    for (int row = 0; row < 500; ++row)
        table += "|" + QByteArray("cell|").repeated(50) + "\n";
    // 2000 images of 100 addresses, all served.
    xdg();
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
        MarkdownView *view = makeView(window);
        window.show();
        EventLoopGapMeter probe;
        QSignalSpy loaded(view, &MarkdownView::imageLoaded);
        view->setMarkdown(QString::fromUtf8(markdown));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isRendering(); }, 120'000)) << name;
        if (markdown == images) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return loaded.size() == 100; }, 60'000)) << loaded.size();
        }
        QTest::qWait(1);
        // Rendered at once, each of these takes from seconds to minutes.
        EXPECT_LT(probe.longestGap(), 400 * kTimeLimitScale) << name;
        // What is copied is the reply's text, whatever the view did to wrap it.
        view->selectAll();
        view->copy();
        // A length of exactly 100'000 bytes picks out the long-word case, whose copied text must
        // be the word unbroken.
        if (markdown.size() == 100'000) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QString(100'000, u'w'));
        }
        EXPECT_GT(view->heightForWidth(500), 0) << name;
    }
}

TEST(MarkdownView, ThemeBodyOverridesSelectionAndSize)
{
    MarkdownView view;
    view.setTheme(MarkdownTheme::gitHub(true));
    view.setBodyPixelSize(20);
    view.setBodyTextColor(QColor(255, 255, 255, 230));
    view.setMarkdown(u"Plain words and `code`.\n\n# Title"_s);
    // The body pixel size set on the view becomes the document's default font size.
    EXPECT_EQ(view.document()->defaultFont().pixelSize(), 20);
    EXPECT_EQ(view.palette().color(QPalette::Text), QColor(255, 255, 255, 230));
    // The theme's background stays.
    EXPECT_EQ(view.palette().color(QPalette::Base), QColor(0x18191D));
    const MarkdownTheme light = MarkdownTheme::gitHub(false);
    EXPECT_EQ(light.text, QColor(0x060606));
    EXPECT_EQ(light.link, QColor(0x2C65CF));
    EXPECT_EQ(MarkdownTheme::gitHub(true).link, QColor(0x4C8EF8));

    // Selection is off until setTextSelectable(true) adds TextSelectableByMouse.
    EXPECT_FALSE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
    view.setTextSelectable(true);
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);

    // Full height at any width: narrower means taller, and the view never scrolls.
    view.setMarkdown(QString(u"A sentence that wraps when the view is narrow. "_s).repeated(20));
    const int narrow = view.heightForWidth(200);
    const int wide = view.heightForWidth(900);
    EXPECT_GT(narrow, wide);
    // Resizing to the computed height keeps the same answer, and the scroll range stays 0 because
    // the view is as tall as its content.
    view.resize(200, narrow);
    EXPECT_EQ(view.heightForWidth(200), narrow);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST(MarkdownView, RemoteImagesLoadAndComeFromTheCacheAfterwards)
{
    xdg();
    ImageServer server;
    server.addImage(u"/chart.png"_s, testImage(QSize(120, 80), Qt::red));
    server.addImage(u"/wide.png"_s, testImage(QSize(2000, 100), Qt::blue));
    const QString chart = server.url(u"/chart.png"_s);

    MarkdownView first;
    first.resize(400, 300);
    first.show();
    QSignalSpy loaded(&first, &MarkdownView::imageLoaded);
    // Three images: two served paths and one the server does not have.
    first.setMarkdown(u"Before ![chart](%1) after ![wide](%2) ![missing](%3)"_s.arg(chart, server.url(u"/wide.png"_s),
                                                                                    server.url(u"/missing.png"_s)));
    // Waits for the two images that exist; the count reaching 2 signals both served images
    // arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() == 2; }, 5000 * kTimeLimitScale));
    // The loaded image is stored as a document resource under its own address.
    const QImage shown = first.document()->resource(QTextDocument::ImageResource, QUrl(chart)).value<QImage>();
    EXPECT_EQ(shown.size(), QSize(120, 80));
    EXPECT_EQ(server.requestCount(u"/chart.png"_s), 1);
    // The wide image is scaled into the view; the missing one shows its alternative text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.document()->toPlainText().contains(u"missing"_s); }, 5000 * kTimeLimitScale));
    // The wide image's format width must lie between 1 and 400, the view width; if several
    // fragments match, the last one decides.
    bool scaled = false;
    for (QTextBlock block = first.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() &&
                it.fragment().charFormat().toImageFormat().name().endsWith(u"/wide.png"_s))
                scaled = it.fragment().charFormat().toImageFormat().width() > 0 &&
                         it.fragment().charFormat().toImageFormat().width() <= 400;
    EXPECT_TRUE(scaled) << first.document()->toHtml().toStdString();

    // A second view of the same image: from the memory cache, without a request.
    MarkdownView second;
    second.setMarkdown(u"![chart](%1)"_s.arg(chart));
    // Checked right after setMarkdown with no waiting, so the image must already be in memory
    // rather than fetched.
    EXPECT_FALSE(second.document()->resource(QTextDocument::ImageResource, QUrl(chart)).value<QImage>().isNull());
    // A request made after the view was filled has been served: one for the chart would have been too.
    {
        // Waiting for this request gives the network time to deliver any request the second view
        // might have sent, so the chart count still being 1 is meaningful.
        RemoteImageLoader later(Network::manager(), QString());
        QObject context;
        bool served = false;
        later.load(QUrl(server.url(u"/wide.png"_s)), &context, [&](const QImage &) { served = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return served; }, 5000 * kTimeLimitScale));
    }
    EXPECT_EQ(server.requestCount(u"/chart.png"_s), 1);

    // A new loader (as after a restart) finds it in the disk cache under $XDG_CACHE_HOME/Quillwright.
    EXPECT_TRUE(RemoteImageLoader::defaultDiskCacheDirectory().startsWith(xdg().cacheHome() + u"/Quillwright"_s));
    // A loader with a disk folder but an empty memory state; the chart count staying 1 proves it
    // came from disk.
    RemoteImageLoader fresh(Network::manager(), RemoteImageLoader::defaultDiskCacheDirectory());
    QImage fromDisk;
    QObject context;
    fresh.load(QUrl(chart), &context, [&](const QImage &image) { fromDisk = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fromDisk.isNull(); }, 5000 * kTimeLimitScale));
    EXPECT_EQ(fromDisk.size(), QSize(120, 80));
    EXPECT_EQ(server.requestCount(u"/chart.png"_s), 1);

    // Only http and https are fetched.
    bool called = false;
    QImage refused;
    // A file: address is refused, yet the callback still runs, with a null image.
    fresh.load(QUrl(u"file:///etc/hostname"_s), &context, [&](const QImage &image) {
        called = true;
        refused = image;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 2000 * kTimeLimitScale));
    EXPECT_TRUE(refused.isNull());
}

TEST(Markdown, FixturesRender)
{
    const QString dir = sharedFixturesDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "shared fixtures absent";
    for (const QString &name : {u"reply-gemini-real-nested-lists.md"_s, u"reply-gfm-edge-cases.md"_s,
                                u"cmark-gfm-extensions-spec.txt"_s}) {
        SCOPED_TRACE(name.toStdString());
        Rendered r = render(fixture(name));
        r.document->setTextWidth(500);
        EXPECT_GT(r.document->documentLayout()->documentSize().height(), 100);
    }
    const Rendered nested = render(fixture(u"reply-gemini-real-nested-lists.md"_s));
    EXPECT_EQ(nested.blockWith(u"Use Freshly Ground Coffee"_s).textList()->format().style(), QTextListFormat::ListDecimal);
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
            // Offset within the block is the fragment's start relative to the block plus the
            // needle's index inside the fragment.
            const int offset = it.fragment().position() - block.position() +
                               static_cast<int>(it.fragment().text().indexOf(text));
            const QTextLine line = block.layout()->lineForTextPosition(offset);
            const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
            // Three pixels right of the character's left edge, so the click lands inside the
            // character rather than on its boundary.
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
    MarkdownView::setLinkOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Runs with selection both off and on, since clicks on links must work either way.
    for (bool selectable : {false, true}) {
        opened.clear();
        MarkdownView view;
        view.setTextSelectable(selectable);
        view.resize(500, 200);
        view.setMarkdown(u"Open [the site](https://example.com/page) or [this](javascript:alert(1)) now."_s);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, u"the site"_s));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, u"this"_s));
        // Only the https link reaches the opener; clicking the javascript: link opens nothing.
        EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/page"_s)}) << "selectable " << selectable;
    }
    MarkdownView::setLinkOpener({});
}

TEST(RemoteImageLoader, RequestsInFlightAreSharedAndRepliesAreChecked)
{
    ImageServer server;
    server.addImage(u"/shared.png"_s, testImage(QSize(10, 10), Qt::green));
    // An empty disk cache path is passed for this loader.
    RemoteImageLoader loader(Network::manager(), QString());
    QObject context;
    int done = 0;
    QList<QImage> images;
    // Three loads of one address before any reply arrives; the server seeing a single request
    // shows they share one fetch.
    for (int i = 0; i < 3; ++i)
        loader.load(QUrl(server.url(u"/shared.png"_s)), &context, [&](const QImage &image) {
            images.append(image);
            ++done;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 3; }, 5000 * kTimeLimitScale));
    EXPECT_EQ(server.requestCount(u"/shared.png"_s), 1);
    for (const QImage &image : images)
        EXPECT_EQ(image.size(), QSize(10, 10));

    // A reply that is no image gives a null image; a caller gone meanwhile is not called.
    server.addImage(u"/other.png"_s, testImage(QSize(4, 4), Qt::red));
    bool calledGone = false;
    {
        // The context object is destroyed at the end of this scope, before the reply, so its
        // callback must never run.
        QObject gone;
        loader.load(QUrl(server.url(u"/other.png"_s)), &gone, [&](const QImage &) { calledGone = true; });
    }
    // Starts as a non-null 1×1 image so that being null afterwards proves the callback set it.
    QImage missing(1, 1, QImage::Format_ARGB32);
    bool missingDone = false;
    loader.load(QUrl(server.url(u"/nothing-here.png"_s)), &context, [&](const QImage &image) {
        missing = image;
        missingDone = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return missingDone; }, 5000 * kTimeLimitScale));
    EXPECT_TRUE(missing.isNull());
    // A caller still there for the same image is answered; the one gone before is not, then or later.
    QImage other;
    loader.load(QUrl(server.url(u"/other.png"_s)), &context, [&](const QImage &image) { other = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.isNull(); }, 5000 * kTimeLimitScale));
    // Drains queued events so a late call to the destroyed context's callback would show up before
    // the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(calledGone);
}

TEST(MarkdownView, DefaultThemeIsThePlainPopupLook)
{
    MarkdownView view;
    view.setMarkdown(u"Some **text** with [a link](https://example.com)."_s);
    EXPECT_FALSE(view.isTextSelectable());
    // Alpha 0 lets the popup's own background show through.
    EXPECT_EQ(view.theme().background.alpha(), 0); // the popup's own background shows
    EXPECT_EQ(view.theme().text, QApplication::palette().color(QPalette::Text));
    // The application's body font size, in pixels.
    const QFont app = QApplication::font();
    // Falls back to points × 96 / 72 when the font is sized in points, e.g. 9 pt gives 12 px and
    // 10 pt rounds 13.33 to 13.
    const int expected = app.pixelSize() > 0 ? app.pixelSize() : qRound(app.pointSizeF() * 96.0 / 72.0);
    EXPECT_EQ(view.document()->defaultFont().pixelSize(), expected);
    // Links stay usable without selection.
    EXPECT_TRUE(view.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

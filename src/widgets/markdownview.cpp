#include "markdownview.h"

#include "foundation/limits.h"
#include "linkopening.h"
#include "remoteimageloader.h"

#include "foundation/limits.h"

#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QLocale>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using namespace Markdown::Metrics;
using Markdown::NodePtr;
using Markdown::Renderer;
using Markdown::TreeDeleter;

namespace {

// Texts longer than this (UTF-8 bytes) are rendered in steps; the first screen is rendered at once from the
// beginning of the text, at most this long, while the whole is parsed apart from the main thread.
constexpr qsizetype stepsFromBytes = 16 * 1024;
constexpr qsizetype firstScreenBytes = 6 * 1024;
// A text in steps that shows no more characters than this is laid out again at a new width, not rendered again.
constexpr int relayoutCharacters = 16 * 1024;
// The work of one step, in milliseconds, and its bounds in characters; the step ends at the next place between
// blocks.
constexpr qint64 stepBudgetMs = 6;
constexpr int minStepCharacters = 1000;
constexpr int stepPauseMs = 2;
constexpr int maxStepCharacters = 64 * 1024;
// After a view that showed a long text is gone, what its document and tree held goes back to the system once the
// worker freeing the tree is done.
constexpr int trimDelayMs = 1000;

// How much of `text` is shown: all of it up to the bound, else its beginning cut between paragraphs, else at a line
// break or a blank in the bound's second half, else at the bound.
qsizetype shownLength(const QString &text)
{
    const qsizetype bound = Limits::markdownShownCharacters;
    if (text.size() <= bound)
        return text.size();
    const QStringView head = QStringView(text).first(bound);
    qsizetype cut = head.lastIndexOf(u"\n\n");
    if (cut < bound / 2)
        cut = head.lastIndexOf(u'\n');
    if (cut < bound / 2)
        cut = head.lastIndexOf(u' ');
    if (cut < bound / 2)
        cut = head.back().isHighSurrogate() ? bound - 1 : bound;
    return cut;
}

// Gives freed memory back to the system a while after a long text's view is gone; calls in between share one trim.
void trimFreedMemorySoon()
{
#ifdef __GLIBC__
    static bool pending = false;
    if (pending || !QCoreApplication::instance())
        return;
    pending = true;
    // Apart from the main thread: a trim of a large heap takes a while.
    QTimer::singleShot(trimDelayMs, QCoreApplication::instance(), [] {
        pending = false;
        (void)QtConcurrent::run([] { malloc_trim(0); });
    });
#endif
}

} // namespace

namespace Markdown {

namespace {
bool warmUpPutOff = false;
} // namespace

void putOffWarmUp()
{
    warmUpPutOff = true;
}

// The chat's default size of reply text: the warm-up loads the fonts at it.
constexpr qreal chatBodyPixelSize = 14;

void warmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    ensureExtensionsRegistered();
    // Every font the renderer uses (regular, italic, semibold, monospaced, the heading sizes) is loaded and
    // shaped once, with the glyphs of plain English text, at the popup's size and at the chat's default size.
    static constexpr char characters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 .,;:!?'\"()/-+=%$#@&";
    static constexpr char codeCharacters[] = "[]{}<>|\\_*^~";
    const QByteArray text(characters);
    const QByteArray sampleText = "# Heading " + text + "\n\n## Heading " + text + "\n\n### Heading " + text + "\n\n"
        + text + " *" + text + "* **" + text + "** ~~struck~~ `" + text + codeCharacters
        + "` text.\n\n- [x] item\n\n1. one\n\n| a | b |\n|---|--:|\n| **1** | 2 |\n\n"
          "> quote\n\n```\n"
        + text + codeCharacters + "\n```\n";
    const QByteArrayView sample(sampleText);
    for (bool dark : {true, false}) {
        QTextDocument document;
        MarkdownStyle style;
        style.theme = dark ? MarkdownTheme::gitHub(true) : MarkdownTheme::standard(QApplication::palette());
        if (dark)
            style.bodyPixelSize = chatBodyPixelSize;
        render(document, sample, style);
        document.setTextWidth(400);
        (void)document.documentLayout()->documentSize();
    }
    // The text widget's classes, style and scroll bars are set up once too, and its glyphs drawn once.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // No images in the sample, and no link is clicked.
        MarkdownView view{MarkdownServices{}};
        view.setTheme(MarkdownTheme::gitHub(true));
        view.setBodyPixelSize(chatBodyPixelSize);
        view.setTextSelectable(true);
        view.setLineWrapColumnOrWidth(400);
        view.setMarkdown(QString::fromLatin1(sample));
        view.resize(400, view.heightForWidth(400));
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        view.render(&image);
    }
#ifdef __GLIBC__
    // What the warm-up allocated for a moment goes back to the system instead of staying resident while idle.
    malloc_trim(0);
#endif
}

} // namespace Markdown

namespace {
// Every GUI process warms the fonts as soon as its event loop runs, so its first reply renders fast.
void scheduleWarmUp()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (!Markdown::warmUpPutOff)
                    Markdown::warmUp();
            },
            Qt::QueuedConnection);
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(scheduleWarmUp)

// A rendering in steps: the parsed text and the renderer going through it.
struct MarkdownView::Progress
{
    std::shared_ptr<cmark_node> root;
    std::unique_ptr<Renderer> renderer;
    // How many blocks of the first screen were shown before the whole text was parsed.
    qsizetype shownBlocks = 0;
    // When the whole text reads the first screen differently, it is rendered again: at least as far.
    int minimumLength = 0;
    // Characters per step, learnt from the steps before.
    int stepCharacters = minStepCharacters;
};

namespace {
// The top-level blocks of a tree with everything the rendering reads from them (kinds, text, addresses, list and
// table attributes, where they stand in the text), one entry per block.
std::vector<QByteArray> describeBlocks(cmark_node *root, qsizetype count)
{
    std::vector<QByteArray> blocks;
    for (cmark_node *block = cmark_node_first_child(root); block && qsizetype(blocks.size()) < count;
         block = cmark_node_next(block)) {
        char *xml = cmark_render_xml(block, CMARK_OPT_SOURCEPOS);
        blocks.emplace_back(xml);
        std::free(xml);
    }
    return blocks;
}

// The blocks of the first screen: those of the text's beginning up to `cut`, without the last one, which may be
// cut short. A beginning of one block only has none that are sure.
qsizetype shownBlockCount(cmark_node *head)
{
    qsizetype count = 0;
    for (cmark_node *block = cmark_node_first_child(head); block; block = cmark_node_next(block))
        ++count;
    return count > 1 ? count - 1 : 0;
}
} // namespace

MarkdownView::MarkdownView(MarkdownServices services, QWidget *parent)
    : QTextBrowser(parent)
    , m_services(std::move(services))
{
    m_style.theme = MarkdownTheme::standard(palette());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(width());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setTextSelectable(false);
    document()->setDocumentMargin(0);
    m_stepTimer.setSingleShot(true);
    // A short pause between steps lets the thread sleep: on a busy machine the scheduler then hands it the
    // processor back soon after input arrives, instead of queueing it behind other busy threads.
    m_stepTimer.setInterval(stepPauseMs);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_progress && m_progress->root)
            renderNextStep();
    });
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The text stands at the top left and wraps to the wrap width, not to the view's size: a view growing taller
    // draws only what is new (a change of the text or its width draws it again through the layout).
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { openLink(url); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) {
                m_cachedWidth = -1;
                updateGeometry();
            });
}

MarkdownView::~MarkdownView()
{
    if (m_inSteps)
        trimFreedMemorySoon();
}

void MarkdownView::setMarkdown(QString markdown, qsizetype wholeLength)
{
    m_wholeLength = std::max(markdown.size(), wholeLength);
    // Only what is shown is kept (and copied, when the text is shared).
    markdown.truncate(shownLength(markdown));
    m_markdown = std::move(markdown);
    rerender();
}

void MarkdownView::setOverflowHint(const QString &hint)
{
    m_overflowHint = hint;
}

void MarkdownView::appendOverflowNotice()
{
    if (!isShownInPart())
        return;
    const QLocale locale;
    QString text = u"Only the first %1 of %2 characters are shown here."_s.arg(locale.toString(m_markdown.size()),
                                                                               locale.toString(m_wholeLength));
    if (!m_overflowHint.isEmpty())
        text += u' ' + m_overflowHint;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    QTextBlockFormat format;
    format.setTopMargin(m_style.effectiveBodyPixelSize() * blockSpacing * 2);
    format.setProperty(Markdown::OverflowNoticeProperty, true);
    QTextCharFormat characters;
    characters.setFontItalic(true);
    characters.setForeground(m_style.theme.secondaryText);
    if (document()->isEmpty())
        cursor.setBlockFormat(format);
    else
        cursor.insertBlock(format, characters);
    cursor.insertText(text, characters);
    cursor.endEditBlock();
}

void MarkdownView::setTheme(const MarkdownTheme &theme)
{
    m_style.theme = theme;
    restyle();
}

void MarkdownView::setBodyPixelSize(std::optional<qreal> size)
{
    m_style.bodyPixelSize = size;
    restyle();
}

void MarkdownView::setBodyTextColor(std::optional<QColor> color)
{
    m_style.bodyTextColor = color;
    restyle();
}

void MarkdownView::restyle()
{
    // Before any text is set there is nothing to render again.
    if (m_markdown.isEmpty() && document()->isEmpty())
        applyPalette();
    else
        rerender();
}

void MarkdownView::applyPalette()
{
    QPalette palette = this->palette();
    const QColor background = m_style.theme.background;
    // Setting a palette reaches every child of the view; a new text in the same style changes nothing here.
    if (palette.color(QPalette::Base) != background || palette.color(QPalette::Text) != m_style.effectiveTextColor()) {
        palette.setColor(QPalette::Base, background);
        palette.setColor(QPalette::Text, m_style.effectiveTextColor());
        setPalette(palette);
    }
    viewport()->setAutoFillBackground(m_paintsBackground && background.alpha() > 0);
}

void MarkdownView::setTextSelectable(bool selectable)
{
    m_selectable = selectable;
    setTextInteractionFlags(selectable ? Qt::TextBrowserInteraction
                                       : Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    viewport()->setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void MarkdownView::setPaintsBackground(bool paints)
{
    m_paintsBackground = paints;
    viewport()->setAutoFillBackground(m_paintsBackground && m_style.theme.background.alpha() > 0);
}

void MarkdownView::rerender()
{
    applyPalette();

    m_progress.reset();
    m_stepTimer.stop();
    ++m_generation;
    m_imagePositions.clear();
    m_imageSizes.clear();
    m_cachedWidth = -1;
    m_idealWidth = -1;
    // A UTF-8 character takes at least as many bytes as UTF-16 units: a text this long is long in UTF-8 too, and
    // converted apart from the main thread.
    const bool longText = m_markdown.size() > stepsFromBytes;
    const QByteArray utf8 = longText ? QByteArray() : m_markdown.toUtf8();
    m_inSteps = longText || utf8.size() > stepsFromBytes;
    if (m_inSteps) {
        renderInSteps();
    } else {
        // Rendered straight into the shown document inside one edit block, so it is laid out once, at the
        // width the view wraps to.
        const NodePtr root = Markdown::parse(utf8);
        Renderer renderer(*document(), m_style);
        const QList<QUrl> images = renderer.run(root.get());
        appendOverflowNotice();
        if (!images.isEmpty())
            prepareImages(images, renderer.imagePositions());
    }
    updateGeometry();
    update();
}

void MarkdownView::renderInSteps()
{
    // The first screen at once: the blocks of the text's beginning, cut at a paragraph's end, without the last
    // one, which may be cut short. The whole text is converted and parsed apart from the main thread and rendered
    // on from there. (The beginning's UTF-8 is the same bytes as the whole text's.)
    const QByteArray utf8 =
        QStringView(m_markdown).first(std::min<qsizetype>(m_markdown.size(), firstScreenBytes)).toUtf8();
    qsizetype cut = utf8.lastIndexOf("\n\n", firstScreenBytes);
    if (cut <= 0)
        cut = firstScreenBytes;
    auto progress = std::make_unique<Progress>();
    progress->renderer = std::make_unique<Renderer>(*document(), m_style);
    {
        const NodePtr head = Markdown::parse(QByteArrayView(utf8).first(cut));
        progress->shownBlocks = shownBlockCount(head.get());
        if (progress->shownBlocks > 0)
            cmark_node_free(cmark_node_last_child(head.get()));
        // One block only: shown whole for now, rendered again once parsed whole.
        progress->renderer->begin(head.get());
        progress->renderer->step();
    }
    progress->minimumLength = document()->characterCount();
    m_progress = std::move(progress);

    const quint64 generation = m_generation;
    using Tree = std::shared_ptr<cmark_node>;
    struct Parsed
    {
        Tree root;
        // Whether the whole text has the first screen's blocks, read alike: a link defined further down, or a
        // block going on past the cut, reads them differently.
        bool sameBeginning = false;
    };
    auto *watcher = new QFutureWatcher<Parsed>(this);
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation || !m_progress)
            return;
        const Parsed parsed = watcher->result();
        Progress &progress = *m_progress;
        progress.root = parsed.root;
        // The blocks shown stay when the whole text reads them alike; the rendering goes on after them.
        // Otherwise it starts again, and its first step covers at least the first screen, so nothing shown
        // goes missing in between.
        if (parsed.sameBeginning) {
            progress.renderer->resume(progress.root.get(), static_cast<int>(progress.shownBlocks));
            progress.minimumLength = 0;
        } else {
            progress.renderer = std::make_unique<Renderer>(*document(), m_style);
            progress.renderer->begin(progress.root.get());
        }
        renderNextStep();
    });
    watcher->setFuture(QtConcurrent::run([markdown = m_markdown, cut, head = utf8] {
        const QByteArray utf8 = markdown.toUtf8();
        Parsed parsed;
        parsed.root = Tree(Markdown::parse(utf8).release(), TreeDeleter{});
        const NodePtr headTree = Markdown::parse(QByteArrayView(head).first(cut));
        const qsizetype shown = shownBlockCount(headTree.get());
        parsed.sameBeginning =
            shown > 0 && describeBlocks(headTree.get(), shown) == describeBlocks(parsed.root.get(), shown);
        return parsed;
    }));
}

void MarkdownView::renderNextStep()
{
    QElapsedTimer timer;
    timer.start();
    Renderer &renderer = *m_progress->renderer;
    // Laying the text out is most of a step's work and comes at its end: the step is measured in characters,
    // from what the steps before took.
    const int startLength = document()->characterCount();
    const Renderer::Budget budget{m_progress->stepCharacters, stepBudgetMs, m_progress->minimumLength};
    const bool done = renderer.step(&budget);
    m_progress->minimumLength = 0;
    const int rendered = document()->characterCount() - startLength;
    const qint64 spent = std::max<qint64>(1, timer.nsecsElapsed());
    if (rendered > 0) {
        const double perStep = static_cast<double>(rendered) * stepBudgetMs * 1e6 / static_cast<double>(spent);
        m_progress->stepCharacters =
            static_cast<int>(std::clamp(perStep, double(minStepCharacters), double(maxStepCharacters)));
    }
    m_cachedWidth = -1;
    if (done) {
        const std::unique_ptr<Progress> progress = std::move(m_progress);
        const QList<QUrl> images = renderer.finish();
        appendOverflowNotice();
        if (!images.isEmpty())
            prepareImages(images, renderer.imagePositions());
    }
    updateGeometry();
    Q_EMIT grew();
    if (done) {
        Q_EMIT renderingFinished();
        return;
    }
    // The event loop runs between steps: input, painting and timers are handled in between. A timer, not a
    // posted call: posted calls made while posted events are handled run in the same turn.
    m_stepTimer.start();
}

int MarkdownView::imageDecodeWidth() const
{
    // A view not laid out yet has no width of its own: the images get room for a usual one.
    const int shownWidth = lineWrapColumnOrWidth() > 0 ? lineWrapColumnOrWidth() : viewport()->width();
    return std::clamp(shownWidth, minimumImageDecodeWidth, Limits::replyImageWidth);
}

void MarkdownView::prepareImages(const QList<QUrl> &images, const QList<std::pair<QUrl, int>> &positions)
{
    for (const auto &[url, position] : positions)
        m_imagePositions[url].append(position);
    RemoteImageLoader *loader = m_services.images.data();
    // Images from the cache are put in together: the blocks holding them are laid out again once.
    QTextCursor batch(document());
    batch.beginEditBlock();
    // A reply loads its first images only; the others stay links to their addresses.
    const qsizetype loaded = std::min<qsizetype>(images.size(), Limits::replyImagesShown);
    if (loaded < images.size())
        replaceImagesWithText(images.mid(loaded), /*asLinks=*/true);
    const int width = imageDecodeWidth();
    for (const QUrl &url : images.first(loaded)) {
        if (!loader) {
            dropImage(url);
            continue;
        }
        if (const std::optional<QImage> cached = loader->cachedImage(url, width)) {
            applyImage(url, *cached);
            continue;
        }
        loader->load(
            url, this,
            [this, url](const QImage &image) {
                if (!m_imagePositions.contains(url))
                    return;
                if (image.isNull()) {
                    dropImage(url);
                    return;
                }
                // Images arriving together are put in together, on the next turn of the event loop.
                m_arrivedImages.append({url, image});
                if (m_arrivedImages.size() == 1)
                    QTimer::singleShot(0, this, [this] {
                        const QList<std::pair<QUrl, QImage>> arrived = std::exchange(m_arrivedImages, {});
                        QTextCursor together(document());
                        together.beginEditBlock();
                        for (const auto &[arrivedUrl, arrivedImage] : arrived)
                            if (m_imagePositions.contains(arrivedUrl))
                                applyImage(arrivedUrl, arrivedImage);
                        together.endEditBlock();
                    });
            },
            width);
    }
    batch.endEditBlock();
}

void MarkdownView::applyImage(const QUrl &url, const QImage &image)
{
    document()->addResource(QTextDocument::ImageResource, url, image);
    m_imageSizes.insert(url, image.deviceIndependentSize().toSize());
    m_idealWidth = -1;
    fitImage(url);
    m_cachedWidth = -1;
    updateGeometry();
    Q_EMIT imageLoaded(url);
}

void MarkdownView::dropImage(const QUrl &url)
{
    // An image that cannot be loaded shows its alternative text.
    replaceImagesWithText({url}, /*asLinks=*/false);
}

void MarkdownView::replaceImagesWithText(const QList<QUrl> &urls, bool asLinks)
{
    // Every place of these images, replaced from the last to the first so that a replacement leaves the
    // places still to do where they are; the places of the other images move by what was put in before them.
    QList<std::pair<int, QUrl>> places;
    for (const QUrl &url : urls)
        for (int position : m_imagePositions.take(url))
            places.append({position, url});
    if (places.isEmpty())
        return;
    std::sort(places.begin(), places.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<std::pair<int, int>> shifts; // place, characters added there; from the last place to the first
    shifts.reserve(places.size());
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const auto &[position, url] : std::as_const(places)) {
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        const QTextCharFormat format = cursor.charFormat();
        QString text = format.stringProperty(Markdown::AltTextProperty);
        QTextCharFormat textFormat = format;
        textFormat.setObjectType(QTextFormat::NoObject);
        textFormat.clearProperty(QTextFormat::ImageName);
        if (asLinks) {
            if (text.isEmpty())
                text = url.toString();
            textFormat.setAnchor(true);
            textFormat.setAnchorHref(url.toString(QUrl::FullyEncoded));
            textFormat.setForeground(m_style.theme.link);
            textFormat.setToolTip(url.toString());
        }
        cursor.insertText(text, textFormat);
        shifts.append({position, static_cast<int>(text.size()) - 1});
    }
    cursor.endEditBlock();
    // Added before each place: the sum over the replaced places in front of it.
    std::reverse(shifts.begin(), shifts.end());
    QList<int> before(shifts.size() + 1, 0);
    for (qsizetype i = 0; i < shifts.size(); ++i)
        before[i + 1] = before[i] + shifts[i].second;
    for (QList<int> &others : m_imagePositions) {
        for (int &p : others) {
            const auto end =
                std::lower_bound(shifts.cbegin(), shifts.cend(), p,
                                 [](const std::pair<int, int> &shift, int at) { return shift.first < at; });
            p += before[end - shifts.cbegin()];
        }
    }
    m_cachedWidth = -1;
    updateGeometry();
}

void MarkdownView::fitImage(const QUrl &url)
{
    const QSize natural = m_imageSizes.value(url);
    if (natural.isEmpty())
        return;
    const qreal available = std::max(16, lineWrapColumnOrWidth());
    const qreal scale = natural.width() > available ? available / natural.width() : 1.0;
    const qreal width = natural.width() * scale;
    const qreal height = natural.height() * scale;
    for (int position : m_imagePositions.value(url)) {
        QTextCursor cursor(document());
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        QTextImageFormat format = cursor.charFormat().toImageFormat();
        if (!format.isValid())
            continue;
        if (qFuzzyCompare(format.width(), width) && qFuzzyCompare(format.height(), height))
            continue;
        format.setWidth(width);
        format.setHeight(height);
        cursor.setCharFormat(format);
    }
}

void MarkdownView::fitImages()
{
    for (auto it = m_imageSizes.cbegin(); it != m_imageSizes.cend(); ++it)
        fitImage(it.key());
    m_cachedWidth = -1;
    updateGeometry();
}

QMimeData *MarkdownView::createMimeDataFromSelection() const
{
    // The break opportunities put into long words are the view's own: they are not copied.
    QMimeData *data = QTextBrowser::createMimeDataFromSelection();
    if (data && data->hasText()) {
        // The tab in front of a table row's first cell only places it: the row is copied from its first cell. A block
        // that goes on with the line of the one before it (a long paragraph is laid out in pieces) joins that line.
        const QTextCursor cursor = textCursor();
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        const bool tabs = data->text().contains(u'\t');
        QString text;
        bool changed = false;
        for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
             block = block.next()) {
            const int from = std::max(start, block.position()) - block.position();
            const int to = std::min(end, block.position() + block.length() - 1) - block.position();
            QString line = block.text().mid(from, std::max(0, to - from));
            if (tabs && from == 0 && line.startsWith(u'\t')
                && block.blockFormat().boolProperty(Markdown::TableLeadingTabProperty)) {
                line.remove(0, 1);
                changed = true;
            }
            if (block.position() > start) {
                if (block.blockFormat().boolProperty(Markdown::ContinuationProperty))
                    changed = true;
                else
                    text += u'\n';
            }
            text += line;
        }
        if (changed) {
            text.replace(QChar::LineSeparator, u'\n').replace(QChar::Nbsp, u' ');
            data->setText(text);
        }
    }
    if (data && data->hasText() && data->text().contains(Markdown::breakOpportunity)) {
        const QString html = data->html();
        data->setText(data->text().remove(Markdown::breakOpportunity));
        if (!html.isEmpty())
            data->setHtml(QString(html).remove(Markdown::breakOpportunity));
    }
    return data;
}

QVariant MarkdownView::loadResource(int type, const QUrl &name)
{
    // Everything the document shows was added by the renderer; nothing is read from files or the network here.
    // A remote image takes no room until it has arrived (prepareImages).
    static const QImage placeholder = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }();
    if (type == QTextDocument::ImageResource && Markdown::isLoadableImage(name))
        return placeholder;
    return {};
}

int MarkdownView::layoutHeightFor(int width) const
{
    // The wrap width is ours, not the viewport's: the width asked about is the one the view gets next.
    auto *self = const_cast<MarkdownView *>(this);
    const qreal height = document()->documentLayout()->documentSize().height();
    if (lineWrapColumnOrWidth() != width) {
        if (m_inSteps && lineWrapColumnOrWidth() > 0) {
            // A long text laid out again at once would stall: its height at another width is estimated, and
            // the text is rendered again in steps when the view gets that width (resizeEvent).
            return static_cast<int>(std::ceil(height * lineWrapColumnOrWidth() / width));
        }
        self->setLineWrapColumnOrWidth(width);
        return static_cast<int>(std::ceil(document()->documentLayout()->documentSize().height()));
    }
    return static_cast<int>(std::ceil(height));
}

int MarkdownView::heightForWidth(int width) const
{
    if (width <= 0)
        return 0;
    if (width != m_cachedWidth) {
        m_cachedHeight = layoutHeightFor(width);
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

QSize MarkdownView::sizeHint() const
{
    const int width = std::max(1, idealWidth());
    return {width, heightForWidth(width)};
}

QSize MarkdownView::minimumSizeHint() const
{
    return {16, 0};
}

int MarkdownView::idealWidth() const
{
    // Wide enough to leave any bubble's text unwrapped.
    constexpr int measureWidth = 4000;
    // A long text fills any width; measuring it would lay it all out again.
    if (m_inSteps)
        return measureWidth;
    if (m_idealWidth < 0) {
        // Measured on a copy, so the view's own layout keeps its width.
        const std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(measureWidth);
        m_idealWidth = static_cast<int>(std::ceil(copy->idealWidth()));
    }
    return m_idealWidth;
}

void MarkdownView::setWrapWidth(int width)
{
    if (lineWrapColumnOrWidth() == width)
        return;
    // While little of a long text is shown (its first screen), that little is laid out again at once.
    if (!m_inSteps || document()->characterCount() <= relayoutCharacters) {
        setLineWrapColumnOrWidth(width);
        return;
    }
    // A long text is rendered again in steps at the new width instead of being laid out again at once.
    document()->clear();
    setLineWrapColumnOrWidth(width);
    rerender();
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    setWrapWidth(event->size().width());
    QTextBrowser::resizeEvent(event);
    if (!m_imageSizes.isEmpty())
        fitImages();
}

namespace {
// The first block whose bottom is below `y`, found by halving: blocks sit one below the other in the document's
// frame, and those laid out come first. (The layout's hit test goes through every block above `y`, which made
// each step of a long text repaint slower than the one before.)
QTextBlock firstBlockReaching(const QTextDocument &document, qreal y)
{
    int low = 0;
    int high = document.blockCount() - 1;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const QTextLayout *layout = document.findBlockByNumber(middle).layout();
        const bool above =
            layout && layout->lineCount() > 0 && layout->position().y() + layout->boundingRect().bottom() < y;
        if (above)
            low = middle + 1;
        else
            high = middle;
    }
    return document.findBlockByNumber(std::max(0, low));
}
} // namespace

void MarkdownView::paintEvent(QPaintEvent *event)
{
    // Behind the text: the boxes of code blocks, the lines of tables and the bars of block quotes, for the visible
    // blocks.
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QRectF visible = QRectF(event->rect()).translated(-offset);
    const qreal padding = m_style.effectiveBodyPixelSize() * codePadding;
    QTextBlock block = firstBlockReaching(*document(), visible.top() - padding);
    // Start at the top of the quote the first visible block belongs to, so its bar is drawn whole.
    while (block.isValid() && block.previous().isValid()
           && block.previous().blockFormat().hasProperty(Markdown::QuoteBarsProperty))
        block = block.previous();
    struct Segment
    {
        qreal top;
        qreal bottom;
    };
    QHash<qreal, Segment> open;
    QList<std::pair<qreal, Segment>> segments;
    QList<QRectF> codeBoxes;
    struct Row
    {
        QRectF rect;
        QList<qreal> edges;
        bool header;
        bool wrapped;
    };
    QList<Row> rows;
    const qreal cellPadding = m_style.effectiveBodyPixelSize() * tableCellPadding;
    while (block.isValid()) {
        // Blocks sit in the document's own frame, at the document's origin.
        const QTextLayout *blockLayout = block.layout();
        const QRectF rect = blockLayout->boundingRect().translated(blockLayout->position());
        const QTextBlockFormat owner = block.blockFormat();
        const QTextBlock next = block.next();
        if (owner.hasProperty(Markdown::CodeBlockProperty)) {
            // From the block's left edge to the right edge of the text area.
            const qreal left = rect.left() - padding;
            codeBoxes.append(
                QRectF(left, rect.top() - padding, document()->textWidth() - left, rect.height() + 2 * padding));
        } else if (owner.hasProperty(Markdown::TableRowProperty)) {
            // The table's left edge is a padding left of where its text starts.
            const QList<qreal> edges = owner.property(Markdown::TableRowProperty).value<QList<qreal>>();
            const qreal left = blockLayout->position().x() + owner.leftMargin()
                + owner.indent() * document()->indentWidth() - cellPadding;
            rows.append(
                {QRectF(left, rect.top() - cellPadding, edges.value(edges.size() - 1), rect.height() + 2 * cellPadding),
                 edges, owner.boolProperty(Markdown::TableHeaderProperty), blockLayout->lineCount() > 1});
        }
        block = next;
        const QList<qreal> bars = owner.property(Markdown::QuoteBarsProperty).value<QList<qreal>>();
        for (auto it = open.begin(); it != open.end();) {
            if (!bars.contains(it.key())) {
                segments.append({it.key(), it.value()});
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (qreal x : bars) {
            auto it = open.find(x);
            if (it == open.end())
                open.insert(x, Segment{rect.top(), rect.bottom()});
            else
                it->bottom = std::max(it->bottom, rect.bottom());
        }
        if (rect.top() > visible.bottom() + padding && open.isEmpty())
            break;
    }
    for (auto it = open.cbegin(); it != open.cend(); ++it)
        segments.append({it.key(), it.value()});
    if (!segments.isEmpty() || !codeBoxes.isEmpty() || !rows.isEmpty()) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(offset);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_style.theme.secondaryBackground);
        for (const QRectF &box : std::as_const(codeBoxes))
            painter.drawRoundedRect(box, codeBoxRadius, codeBoxRadius);
        for (const auto &[x, segment] : std::as_const(segments))
            painter.fillRect(QRectF(x, segment.top, quoteBarWidth, segment.bottom - segment.top), m_style.theme.border);
        // A table's rows with the lines between its cells; a row too wide for the view wraps, without inner lines.
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (const Row &row : std::as_const(rows)) {
            if (row.header)
                painter.fillRect(row.rect, m_style.theme.secondaryBackground);
            painter.setPen(QPen(m_style.theme.border, 1));
            painter.setBrush(Qt::NoBrush);
            // A row's lower line is the next one's upper line.
            painter.drawRect(row.rect.adjusted(0, 0, -1, 0));
            if (!row.wrapped)
                for (qsizetype i = 1; i + 1 < row.edges.size(); ++i)
                    painter.drawLine(QPointF(row.rect.left() + row.edges[i], row.rect.top()),
                                     QPointF(row.rect.left() + row.edges[i], row.rect.bottom()));
        }
    }
    QTextBrowser::paintEvent(event);
}

void MarkdownView::wheelEvent(QWheelEvent *event)
{
    // The view never scrolls itself: the list around it does.
    event->ignore();
}

bool MarkdownView::openLink(const QUrl &url) const
{
    const std::optional<QUrl> link = Markdown::linkToOpen(url);
    if (!link || !m_services.openLink)
        return false;
    return m_services.openLink(*link);
}

bool MarkdownServices::openWithDesktop(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
#include "markdownview.h"

#include "remoteimageloader.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstring>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The GitHub-flavoured extensions every reply is parsed with.
constexpr const char *kExtensionNames[] = {"autolink", "strikethrough", "table", "tagfilter", "tasklist"};
// Containers (quotes, lists, tables) nested deeper than this are rendered flat: Qt lays out nested lists and
// tables recursively, and a hostile reply can nest thousands of levels.
constexpr int kMaxNestingDepth = 12;

// Sizes relative to the body text size.
constexpr qreal kInlineCodeScale = 0.85;
constexpr qreal kCodeBlockScale = 0.85;
constexpr qreal kHeadingScales[6] = {2.0, 1.5, 1.25, 1.0, 0.875, 0.85}; // levels 1 to 6, as GitHub draws them
constexpr qreal kBlockSpacing = 0.75;      // between blocks
constexpr qreal kTightItemSpacing = 0.2;   // between the items of a tight list
constexpr qreal kHeadingTopSpacing = 1.2;  // above a heading
constexpr qreal kListIndent = 1.8;         // one level of list indentation
constexpr qreal kCodePadding = 0.75;       // around the text of a code block
constexpr qreal kCellPadding = 0.45;       // inside table cells
constexpr qreal kQuotePadding = 0.8;       // between a quote's bar and its text

// Sizes in pixels.
constexpr qreal kCodeBoxRadius = 6;
constexpr qreal kQuoteBarWidth = 3;
constexpr qreal kHeadingRuleHeight = 1;
constexpr qreal kThematicBreakHeight = 3;
constexpr int kMinimumPixelSize = 6; // no text smaller, whatever the scales give
// Texts longer than this (UTF-8 bytes) are rendered in steps; the first screen is rendered at once from the
// beginning of the text, at most this long, while the whole is parsed apart from the main thread.
constexpr qsizetype kStepsFromBytes = 16 * 1024;
constexpr qsizetype kFirstScreenBytes = 6 * 1024;
// A text in steps that shows no more characters than this is laid out again at a new width, not rendered again.
constexpr int kRelayoutCharacters = 16 * 1024;
// The work of one step, in milliseconds, and its bounds in characters; the step ends at the next place between
// blocks.
constexpr qint64 kStepBudgetMs = 6;
constexpr int kMinStepCharacters = 1000;
constexpr int kStepPauseMs = 2;
constexpr int kMaxStepCharacters = 64 * 1024;
// Words longer than this many characters get a break opportunity after every step of characters.
constexpr qsizetype kLongWordChars = 200;
constexpr qsizetype kLongWordStep = 100;

struct NodeDeleter
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// A whole reply's tree takes a while to free: on the main thread it is freed by a worker.
struct TreeDeleter
{
    void operator()(cmark_node *node) const
    {
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            (void)QtConcurrent::run([node] { cmark_node_free(node); });
        else
            cmark_node_free(node);
    }
};

struct IterDeleter
{
    void operator()(cmark_iter *iter) const { cmark_iter_free(iter); }
};

void ensureExtensionsRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

NodePtr parse(QByteArrayView markdown)
{
    ensureExtensionsRegistered();
    // CMARK_OPT_DEFAULT is the safe mode: raw HTML and dangerous links are not passed through by cmark's
    // renderers; ours drops raw HTML nodes and checks every link itself.
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8);
    for (const char *name : kExtensionNames) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, markdown.data(), static_cast<size_t>(markdown.size()));
    NodePtr root(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    return root;
}

// The node kinds the renderer tells apart; extension nodes are recognised by their type names once.
enum class Kind {
    Document, BlockQuote, List, Item, CodeBlock, HtmlBlock, Paragraph, Heading, ThematicBreak,
    Text, SoftBreak, LineBreak, Code, HtmlInline, Emph, Strong, Link, Image,
    Table, TableRow, TableCell, Strikethrough, Other,
};

Kind kindOf(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT: return Kind::Document;
    case CMARK_NODE_BLOCK_QUOTE: return Kind::BlockQuote;
    case CMARK_NODE_LIST: return Kind::List;
    case CMARK_NODE_ITEM: return Kind::Item;
    case CMARK_NODE_CODE_BLOCK: return Kind::CodeBlock;
    case CMARK_NODE_HTML_BLOCK: return Kind::HtmlBlock;
    case CMARK_NODE_PARAGRAPH: return Kind::Paragraph;
    case CMARK_NODE_HEADING: return Kind::Heading;
    case CMARK_NODE_THEMATIC_BREAK: return Kind::ThematicBreak;
    case CMARK_NODE_TEXT: return Kind::Text;
    case CMARK_NODE_SOFTBREAK: return Kind::SoftBreak;
    case CMARK_NODE_LINEBREAK: return Kind::LineBreak;
    case CMARK_NODE_CODE: return Kind::Code;
    case CMARK_NODE_HTML_INLINE: return Kind::HtmlInline;
    case CMARK_NODE_EMPH: return Kind::Emph;
    case CMARK_NODE_STRONG: return Kind::Strong;
    case CMARK_NODE_LINK: return Kind::Link;
    case CMARK_NODE_IMAGE: return Kind::Image;
    default: break;
    }
    const char *name = cmark_node_get_type_string(node);
    if (!name)
        return Kind::Other;
    if (std::strcmp(name, "table") == 0)
        return Kind::Table;
    if (std::strcmp(name, "table_row") == 0 || std::strcmp(name, "table_header") == 0)
        return Kind::TableRow;
    if (std::strcmp(name, "table_cell") == 0)
        return Kind::TableCell;
    if (std::strcmp(name, "strikethrough") == 0)
        return Kind::Strikethrough;
    return Kind::Other;
}

QString literalOf(cmark_node *node)
{
    const char *literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

int px(qreal value)
{
    return std::max(kMinimumPixelSize, static_cast<int>(std::lround(value)));
}

QStringList monospaceFamilies()
{
    static const QStringList families = [] {
        QStringList list = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
        list.append(u"monospace"_s);
        return list;
    }();
    return families;
}

class Renderer
{
public:
    Renderer(QTextDocument &document, const MarkdownStyle &style)
        : m_document(document), m_theme(style.theme),
          m_body(style.effectiveBodyPixelSize()), m_text(style.effectiveTextColor())
    {
    }

    // Renders the whole tree at once.
    QList<QUrl> run(cmark_node *root)
    {
        begin(root);
        step();
        return finish();
    }

    // Empties the document and sets its fonts; the tree must outlive the rendering.
    void begin(cmark_node *root)
    {
        m_document.setUndoRedoEnabled(false);
        m_document.clear();
        // Each of these lays the document out again, so only a change is set.
        QFont font = m_document.defaultFont();
        font.setPixelSize(px(m_body));
        if (font != m_document.defaultFont())
            m_document.setDefaultFont(font);
        if (m_document.documentMargin() != 0)
            m_document.setDocumentMargin(0);
        if (!qFuzzyCompare(m_document.indentWidth(), m_body * kListIndent))
            m_document.setIndentWidth(m_body * kListIndent);
        m_cursor = QTextCursor(&m_document);
        // Body text carries no properties of its own: the document's default font gives its size and the
        // view's palette its colour, which keeps Qt's layout on its fast path.
        QTextCharFormat base;
        m_formats.push_back(base);
        push(Container{});
        m_containers.back().charFormat = base;
        m_fresh = true;
        m_root = root;
        m_iter.reset(cmark_iter_new(root));
    }

    // Goes on in another tree (the same text, parsed whole) after its first `skip` blocks, which are rendered.
    void resume(cmark_node *root, int skip)
    {
        m_root = root;
        m_iter.reset(cmark_iter_new(root));
        cmark_iter_next(m_iter.get()); // the document itself
        for (int i = 0; i < skip; ++i) {
            if (cmark_iter_next(m_iter.get()) != CMARK_EVENT_ENTER)
                break;
            cmark_iter_reset(m_iter.get(), cmark_iter_get_node(m_iter.get()), CMARK_EVENT_EXIT);
        }
    }

    // How much one step renders: at most `characters` and `milliseconds` of work (when set), at least up to
    // `minimumLength` characters of the document.
    struct Budget
    {
        int characters = 0;
        qint64 milliseconds = 0;
        int minimumLength = 0;
    };

    // Renders the next part of the tree as one edit block, so a view showing the document lays out only that
    // part, once. Without a budget everything is rendered; with one, it stops at the first place between blocks
    // (never inside a table part) once the budget is spent. Returns whether the whole tree is rendered.
    bool step(const Budget *budget = nullptr)
    {
        if (!m_iter)
            return true;
        QElapsedTimer timer;
        timer.start();
        const int startLength = m_document.characterCount();
        m_cursor.beginEditBlock();
        cmark_event_type event;
        bool done = true;
        while ((event = cmark_iter_next(m_iter.get())) != CMARK_EVENT_DONE) {
            cmark_node *node = cmark_iter_get_node(m_iter.get());
            m_breakable = false;
            // The blocks rendered are let go as the next begins: the tree shrinks as the document grows.
            if (event == CMARK_EVENT_ENTER && cmark_node_parent(node) == m_root)
                while (cmark_node *previous = cmark_node_previous(node))
                    cmark_node_free(previous);
            if (event == CMARK_EVENT_ENTER)
                enter(m_iter.get(), node);
            else
                exit(node);
            if (budget && isBreakPoint(event, node) && m_document.characterCount() >= budget->minimumLength
                && (m_document.characterCount() - startLength >= budget->characters
                    || timer.hasExpired(budget->milliseconds))) {
                done = false;
                break;
            }
        }
        m_cursor.endEditBlock();
        if (done)
            m_iter.reset();
        return done;
    }

    // Between blocks, outside tables; or between the rows of a table.
    bool isBreakPoint(cmark_event_type event, cmark_node *node) const
    {
        if (m_breakable)
            return true;
        if (m_openTables > 0)
            return false;
        const Kind kind = kindOf(node);
        if (event == CMARK_EVENT_EXIT)
            return kind == Kind::Paragraph || kind == Kind::Heading || kind == Kind::Item || kind == Kind::List
                || kind == Kind::BlockQuote || kind == Kind::Table;
        return kind == Kind::CodeBlock || kind == Kind::ThematicBreak || kind == Kind::HtmlBlock;
    }

    // The last touches once everything is in; returns the addresses of the images, once each.
    QList<QUrl> finish()
    {
        m_cursor.beginEditBlock();
        if (m_fresh && m_cursor.block().length() == 1 && m_document.blockCount() > 1)
            collapseBlock();
        const QTextBlock last = m_document.lastBlock();
        const bool codeBlock = last.blockFormat().hasProperty(Markdown::CodeBlockProperty);
        if (codeBlock || last.blockFormat().hasProperty(Markdown::TableRowProperty)) {
            // Room for the box or the table's lower edge, nothing more.
            QTextCursor end(last);
            QTextBlockFormat format = last.blockFormat();
            format.setBottomMargin(m_body * (codeBlock ? kCodePadding : kCellPadding));
            end.setBlockFormat(format);
        }
        m_cursor.endEditBlock();
        return m_images;
    }

    // Where each image was put, in the order of the document.
    const QList<std::pair<QUrl, int>> &imagePositions() const { return m_imagePositions; }

private:
    enum class Scope { Document, Quote, List, Item, Table, Cell, Flat };

    struct Container
    {
        Scope scope = Scope::Document;
        cmark_node *node = nullptr;
        int indent = 0;
        QTextCharFormat charFormat; // base of the inline formats inside, empty: the outer one
        // Lists
        QTextListFormat listFormat;
        QTextList *list = nullptr;
        bool tight = false;
        bool nested = false;
        int number = 0;
        bool manualNumbers = false;
        // Items
        bool markerPlaced = false;
        bool task = false;
        bool checked = false;
        // Tables
        int row = -1;
        int column = -1;
        int columns = 0;
        int rows = 0;
        bool header = false;
        bool leadingTab = false;
        QTextBlockFormat rowFormat;
        // Quotes
        qreal savedQuoteMargin = 0;
        int level = 0; // the quotes, lists and tables it is in, itself included
    };

    qreal spacing() const { return m_body * kBlockSpacing; }

    // How many quotes, lists and tables the current position is in; kept per container, as hostile replies nest
    // thousands of containers deep.
    int depth() const { return m_containers.back().level; }

    void push(Container container)
    {
        const bool nests = container.scope == Scope::Quote || container.scope == Scope::List
            || container.scope == Scope::Table;
        container.level = (m_containers.empty() ? 0 : m_containers.back().level) + (nests ? 1 : 0);
        m_containers.push_back(std::move(container));
    }

    int currentIndent() const { return m_containers.back().indent; }

    QTextCharFormat baseFormat() const
    {
        for (auto it = m_containers.rbegin(); it != m_containers.rend(); ++it)
            if (it->charFormat.propertyCount() > 0)
                return it->charFormat;
        return m_formats.front();
    }

    // Outside table cells, blocks inside quotes are moved right and carry the positions of their bars.
    qreal flowMargin() const { return m_containers.back().scope == Scope::Cell ? 0 : m_quoteMargin; }

    void applyQuote(QTextBlockFormat &format) const
    {
        if (m_quoteBars.isEmpty() || m_containers.back().scope == Scope::Cell)
            return;
        format.setLeftMargin(format.leftMargin() + m_quoteMargin);
        format.setProperty(Markdown::BlockQuoteProperty, static_cast<int>(m_quoteBars.size()));
        format.setProperty(Markdown::QuoteBarsProperty, QVariant::fromValue(m_quoteBars));
    }

    // Starts a block: reuses the empty block a container begins with, else appends one.
    void startBlock(QTextBlockFormat format, const QTextCharFormat &charFormat)
    {
        applyQuote(format);
        if (m_fresh) {
            // The first block of a container sits at its top.
            format.setTopMargin(0);
            m_cursor.setBlockFormat(format);
            m_cursor.mergeBlockCharFormat(charFormat);
            m_fresh = false;
        } else {
            m_cursor.insertBlock(format, charFormat);
        }
    }

    // The empty block left at the end takes no room.
    void collapseBlock()
    {
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        m_cursor.setBlockFormat(format);
        QTextCharFormat tiny;
        tiny.setProperty(QTextFormat::FontPixelSize, 1);
        m_cursor.mergeBlockCharFormat(tiny);
    }

    QTextBlockFormat paragraphFormat()
    {
        QTextBlockFormat format;
        format.setIndent(currentIndent());
        format.setTopMargin(spacing());
        return format;
    }

    void insertRule(qreal height, qreal topMargin)
    {
        QTextBlockFormat format;
        format.setIndent(currentIndent());
        format.setTopMargin(topMargin);
        format.setLineHeight(height, QTextBlockFormat::FixedHeight);
        format.setBackground(m_theme.border);
        format.setProperty(Markdown::RuleProperty, true);
        QTextCharFormat tiny;
        tiny.setProperty(QTextFormat::FontPixelSize, 1);
        startBlock(format, tiny);
    }

    // An item whose first block is not a paragraph still shows its marker on a line of its own.
    void placeMarkerIfNeeded()
    {
        Container &item = m_containers.back();
        if (item.scope != Scope::Item || item.markerPlaced)
            return;
        beginItemParagraph();
    }

    void beginItemParagraph()
    {
        Container &item = m_containers.back();
        Container &list = m_containers[m_containers.size() - 2];
        QTextBlockFormat format;
        const bool firstItem = list.number == 0;
        if (firstItem)
            format.setTopMargin(list.nested ? m_body * kTightItemSpacing : spacing());
        else
            format.setTopMargin(list.tight ? m_body * kTightItemSpacing : spacing());
        if (item.task)
            format.setMarker(item.checked ? QTextBlockFormat::MarkerType::Checked
                                          : QTextBlockFormat::MarkerType::Unchecked);
        if (item.task)
            format.setProperty(Markdown::TaskProperty, item.checked);
        startBlock(format, baseFormat());
        if (!list.list)
            list.list = m_cursor.createList(list.listFormat);
        else
            list.list->add(m_cursor.block());
        if (list.manualNumbers) {
            const QString marker = QString::number(static_cast<qint64>(list.number) + cmark_node_get_list_start(list.node))
                + (cmark_node_get_list_delim(list.node) == CMARK_PAREN_DELIM ? u") "_s : u". "_s);
            QFont font = m_document.defaultFont();
            font.setPixelSize(px(m_body));
            QTextBlockFormat hanging = m_cursor.blockFormat();
            hanging.setTextIndent(-QFontMetricsF(font).horizontalAdvance(marker));
            m_cursor.setBlockFormat(hanging);
            insertText(marker, baseFormat());
        }
        ++list.number;
        item.markerPlaced = true;
    }

    void insertText(const QString &text, const QTextCharFormat &format)
    {
        // A tab inside a table cell would move the rest of the row to the next column.
        if (m_containers.back().scope == Scope::Cell && text.contains(u'\t'))
            m_cursor.insertText(withBreakOpportunities(QString(text).replace(u'\t', u' ')), format);
        else
            m_cursor.insertText(withBreakOpportunities(text), format);
    }

    // Qt looks for the end of a word again for every line it breaks a long word into, which takes minutes for a
    // word of 100,000 characters: a long word gets an invisible break opportunity every so many characters
    // (the view leaves them out of what is copied).
    static QString withBreakOpportunities(const QString &text)
    {
        qsizetype run = 0;
        qsizetype longest = 0;
        for (QChar c : text) {
            run = c.isSpace() ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        if (longest <= kLongWordChars)
            return text;
        QString result;
        result.reserve(text.size() + text.size() / kLongWordStep + 1);
        run = 0;
        for (QChar c : text) {
            if (c.isSpace()) {
                run = 0;
            } else if (++run > kLongWordStep) {
                result.append(Markdown::kBreakOpportunity);
                run = 1;
            }
            result.append(c);
        }
        return result;
    }

    // cmark splits a paragraph's text into many runs; neighbouring runs in one format are inserted together.
    static bool isTextRun(Kind kind) { return kind == Kind::Text || kind == Kind::SoftBreak || kind == Kind::LineBreak; }

    void flushText()
    {
        if (m_pendingText.isEmpty())
            return;
        insertText(m_pendingText, m_formats.back());
        m_pendingText.clear();
    }

    void enter(cmark_iter *iter, cmark_node *node)
    {
        const Kind kind = kindOf(node);
        if (!isTextRun(kind))
            flushText();
        const bool flat = depth() >= kMaxNestingDepth;
        switch (kind) {
        case Kind::Document:
            break;
        case Kind::Paragraph: {
            Container &top = m_containers.back();
            if (top.scope == Scope::Item && !top.markerPlaced) {
                beginItemParagraph();
            } else {
                QTextBlockFormat format = paragraphFormat();
                if (top.scope == Scope::Item && top.node && cmark_node_parent(node) == top.node) {
                    const Container &list = m_containers[m_containers.size() - 2];
                    if (list.tight)
                        format.setTopMargin(m_body * kTightItemSpacing);
                }
                startBlock(format, baseFormat());
            }
            m_formats.push_back(baseFormat());
            break;
        }
        case Kind::Heading: {
            placeMarkerIfNeeded();
            const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
            QTextBlockFormat format = paragraphFormat();
            format.setHeadingLevel(level);
            format.setTopMargin(m_body * kHeadingTopSpacing);
            QTextCharFormat charFormat = baseFormat();
            charFormat.setProperty(QTextFormat::FontPixelSize, px(m_body * kHeadingScales[level - 1]));
            charFormat.setFontWeight(QFont::DemiBold);
            if (level == 6)
                charFormat.setForeground(m_theme.secondaryText);
            startBlock(format, charFormat);
            m_formats.push_back(charFormat);
            break;
        }
        case Kind::ThematicBreak:
            placeMarkerIfNeeded();
            insertRule(kThematicBreakHeight, spacing() * 1.5);
            break;
        case Kind::CodeBlock:
            placeMarkerIfNeeded();
            insertCodeBlock(node);
            break;
        case Kind::HtmlBlock:
        case Kind::HtmlInline:
            // Safe mode: raw HTML is dropped.
            break;
        case Kind::BlockQuote: {
            placeMarkerIfNeeded();
            Container quote;
            quote.scope = flat ? Scope::Flat : Scope::Quote;
            quote.node = node;
            QTextCharFormat charFormat = baseFormat();
            charFormat.setForeground(m_theme.secondaryText);
            quote.charFormat = charFormat;
            if (flat) {
                quote.indent = currentIndent();
                push(quote);
                break;
            }
            // A quote is its blocks moved right; the view draws the bar in the room left of them.
            quote.savedQuoteMargin = m_quoteMargin;
            const qreal barX = currentIndent() * m_document.indentWidth() + m_quoteMargin;
            m_quoteBars.append(barX);
            m_quoteMargin = barX + kQuoteBarWidth + m_body * kQuotePadding;
            quote.indent = 0;
            push(quote);
            break;
        }
        case Kind::List: {
            placeMarkerIfNeeded();
            Container list;
            list.node = node;
            list.nested = m_containers.back().scope == Scope::Item;
            list.tight = cmark_node_get_list_tight(node) != 0;
            if (flat) {
                list.scope = Scope::Flat;
                list.indent = currentIndent();
                push(list);
                break;
            }
            list.scope = Scope::List;
            list.indent = currentIndent() + 1;
            int unorderedDepth = 0;
            for (const Container &c : m_containers)
                if (c.scope == Scope::List && cmark_node_get_list_type(c.node) == CMARK_BULLET_LIST)
                    ++unorderedDepth;
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                const int start = cmark_node_get_list_start(node);
                // Qt 6.4 numbers every list from 1: other starts are written into the items.
                list.manualNumbers = start != 1;
                list.listFormat.setStyle(list.manualNumbers ? QTextListFormat::ListStyleUndefined
                                                            : QTextListFormat::ListDecimal);
                if (cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM)
                    list.listFormat.setNumberSuffix(u")"_s);
            } else {
                static constexpr QTextListFormat::Style bullets[] = {
                    QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
                list.listFormat.setStyle(bullets[unorderedDepth % 3]);
            }
            list.listFormat.setIndent(list.indent);
            push(list);
            break;
        }
        case Kind::Item: {
            Container &list = m_containers.back();
            Container item;
            item.node = node;
            if (list.scope == Scope::Flat) {
                item.scope = Scope::Flat;
                item.indent = list.indent;
                push(item);
                break;
            }
            item.scope = Scope::Item;
            item.indent = list.indent;
            const char *typeName = cmark_node_get_type_string(node);
            item.task = typeName && std::strcmp(typeName, "tasklist") == 0;
            item.checked = item.task && cmark_gfm_extensions_get_tasklist_item_checked(node);
            push(item);
            break;
        }
        case Kind::Table:
            placeMarkerIfNeeded();
            enterTable(node, flat);
            break;
        case Kind::TableRow:
            if (m_containers.back().scope == Scope::Table)
                startRow(m_containers.back(), node);
            break;
        case Kind::TableCell:
            enterCell(iter, node);
            break;
        case Kind::Text:
            if (const char *literal = cmark_node_get_literal(node))
                m_pendingText += QString::fromUtf8(literal);
            break;
        case Kind::SoftBreak:
            m_pendingText += u' ';
            break;
        case Kind::LineBreak:
            m_pendingText += QChar::LineSeparator;
            break;
        case Kind::Code: {
            QTextCharFormat format = m_formats.back();
            format.setFontFamilies(monospaceFamilies());
            format.setFontFixedPitch(true);
            const int size = format.hasProperty(QTextFormat::FontPixelSize) ? format.intProperty(QTextFormat::FontPixelSize)
                                                                             : px(m_body);
            format.setProperty(QTextFormat::FontPixelSize, px(size * kInlineCodeScale));
            format.setBackground(m_theme.secondaryBackground);
            insertText(literalOf(node), format);
            break;
        }
        case Kind::Emph: {
            QTextCharFormat format = m_formats.back();
            format.setFontItalic(true);
            m_formats.push_back(format);
            break;
        }
        case Kind::Strong: {
            QTextCharFormat format = m_formats.back();
            format.setFontWeight(QFont::DemiBold);
            m_formats.push_back(format);
            break;
        }
        case Kind::Strikethrough: {
            QTextCharFormat format = m_formats.back();
            format.setFontStrikeOut(true);
            m_formats.push_back(format);
            break;
        }
        case Kind::Link: {
            QTextCharFormat format = m_formats.back();
            const QUrl url(QString::fromUtf8(cmark_node_get_url(node)));
            if (Markdown::isOpenableLink(url)) {
                format.setAnchor(true);
                format.setAnchorHref(url.toString(QUrl::FullyEncoded));
                format.setForeground(m_theme.link);
                const QString title = QString::fromUtf8(cmark_node_get_title(node));
                format.setToolTip(title.isEmpty() ? url.toString() : title);
            }
            m_formats.push_back(format);
            break;
        }
        case Kind::Image:
            insertImage(iter, node);
            break;
        case Kind::Other:
            break;
        }
    }

    void exit(cmark_node *node)
    {
        flushText();
        switch (kindOf(node)) {
        case Kind::Paragraph:
            m_formats.pop_back();
            break;
        case Kind::TableCell:
            if (m_containers.back().node == node) {
                m_containers.pop_back();
                m_formats.pop_back();
            }
            break;
        case Kind::Heading:
            m_formats.pop_back();
            if (cmark_node_get_heading_level(node) <= 2)
                insertRule(kHeadingRuleHeight, m_body * 0.3);
            break;
        case Kind::Emph:
        case Kind::Strong:
        case Kind::Strikethrough:
        case Kind::Link:
            m_formats.pop_back();
            break;
        case Kind::BlockQuote: {
            if (m_containers.back().node != node)
                break;
            const Container quote = m_containers.back();
            m_containers.pop_back();
            if (quote.scope == Scope::Quote) {
                m_quoteBars.removeLast();
                m_quoteMargin = quote.savedQuoteMargin;
            }
            break;
        }
        case Kind::List:
            if (m_containers.back().node == node)
                m_containers.pop_back();
            break;
        case Kind::Item:
            if (m_containers.back().node == node) {
                placeMarkerIfNeeded();
                m_containers.pop_back();
            }
            break;
        case Kind::Table: {
            if (m_containers.back().node != node)
                break;
            const Container table = m_containers.back();
            m_containers.pop_back();
            if (table.scope == Scope::Table)
                --m_openTables;
            break;
        }
        case Kind::TableRow:
            // A long table may be shown over several steps, a row at a time.
            if (m_containers.back().scope == Scope::Table)
                m_breakable = true;
            break;
        default:
            break;
        }
    }

    void insertCodeBlock(cmark_node *node)
    {
        QString code = literalOf(node);
        if (code.endsWith(u'\n'))
            code.chop(1);
        code.replace(u'\n', QChar::LineSeparator);
        QTextCharFormat format = baseFormat();
        format.setFontFamilies(monospaceFamilies());
        format.setFontFixedPitch(true);
        format.setProperty(QTextFormat::FontPixelSize, px(m_body * kCodeBlockScale));
        format.setForeground(m_text);
        if (depth() >= kMaxNestingDepth) {
            startBlock(paragraphFormat(), format);
            insertText(code, format);
            return;
        }
        // One block with room around it; the view draws the box behind it. Frames would cost Qt's layout more.
        const qreal padding = m_body * kCodePadding;
        QTextBlockFormat blockFormat = paragraphFormat();
        blockFormat.setLeftMargin(padding);
        blockFormat.setRightMargin(padding);
        blockFormat.setTopMargin(spacing() + padding);
        // Margins between blocks collapse to the larger one, so the room below includes the next block's.
        blockFormat.setBottomMargin(spacing() + padding);
        blockFormat.setLineHeight(120, QTextBlockFormat::ProportionalHeight);
        blockFormat.setProperty(Markdown::CodeBlockProperty, QString::fromUtf8(cmark_node_get_fence_info(node)));
        const bool fresh = m_fresh;
        startBlock(blockFormat, format);
        if (fresh) {
            QTextBlockFormat top = m_cursor.blockFormat();
            top.setTopMargin(padding);
            m_cursor.setBlockFormat(top);
        }
        insertText(code, format);
    }

    // A table is one block per row, its cells apart by tabs that stop at the edges of the columns; the view draws
    // the lines and the header's background. (Qt's own tables are frames, and Qt goes through every frame of the
    // document on each change: a long reply with many tables would take longer with each step.)
    void enterTable(cmark_node *node, bool flat)
    {
        Container table;
        table.node = node;
        table.indent = currentIndent();
        int rows = 0;
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row))
            ++rows;
        table.columns = cmark_gfm_extensions_get_table_columns(node);
        if (flat || rows == 0 || table.columns == 0) {
            table.scope = Scope::Flat;
            push(table);
            return;
        }
        table.scope = Scope::Table;
        table.rows = rows;
        std::vector<uint8_t> alignments(static_cast<size_t>(table.columns), 0);
        if (const uint8_t *given = cmark_gfm_extensions_get_table_alignments(node))
            alignments.assign(given, given + table.columns);
        // Each column as wide as its widest cell; a tab before a cell puts it in its place in the column. The first
        // cell needs one only when it is not on the left.
        const qreal padding = m_body * kCellPadding;
        const std::vector<qreal> widths = columnWidths(node, table.columns);
        QList<qreal> edges{0};
        QList<QTextOption::Tab> tabs;
        for (int column = 0; column < table.columns; ++column) {
            const qreal left = edges.back();
            const qreal right = left + widths[static_cast<size_t>(column)] + 2 * padding;
            edges.append(right);
            const uint8_t alignment = alignments[static_cast<size_t>(column)];
            if (column == 0 && alignment != 'c' && alignment != 'r')
                continue;
            // Tab stops are measured from where the text starts, one padding right of the table's edge.
            if (alignment == 'r')
                tabs.append(QTextOption::Tab(right - 2 * padding, QTextOption::RightTab));
            else if (alignment == 'c')
                tabs.append(QTextOption::Tab((left + right) / 2 - padding, QTextOption::CenterTab));
            else
                tabs.append(QTextOption::Tab(left, QTextOption::LeftTab));
        }
        table.leadingTab = alignments.front() == 'c' || alignments.front() == 'r';
        QTextBlockFormat format;
        format.setIndent(table.indent);
        format.setLeftMargin(padding);
        format.setTabPositions(tabs);
        // Rows touch: each row's padding above and below is the room between their lines.
        format.setTopMargin(2 * padding);
        format.setBottomMargin(0);
        format.setProperty(Markdown::TableRowProperty, QVariant::fromValue(edges));
        if (table.leadingTab)
            format.setProperty(Markdown::TableLeadingTabProperty, true);
        table.rowFormat = format;
        ++m_openTables;
        push(table);
    }

    void startRow(Container &table, cmark_node *node)
    {
        ++table.row;
        table.column = -1;
        table.header = std::strcmp(cmark_node_get_type_string(node), "table_header") == 0;
        const qreal padding = m_body * kCellPadding;
        QTextBlockFormat format = table.rowFormat;
        if (table.row == 0)
            format.setTopMargin(spacing() + padding);
        if (table.row + 1 == table.rows)
            format.setBottomMargin(spacing() + padding);
        if (table.header)
            format.setProperty(Markdown::TableHeaderProperty, true);
        QTextCharFormat charFormat = baseFormat();
        if (table.header)
            charFormat.setFontWeight(QFont::DemiBold);
        const bool fresh = m_fresh;
        startBlock(format, charFormat);
        if (fresh) {
            // At the top of its container the table keeps room for its upper edge.
            QTextBlockFormat top = m_cursor.blockFormat();
            top.setTopMargin(padding);
            m_cursor.setBlockFormat(top);
        }
    }

    // The natural width of each column: its widest cell's text in the fonts it is shown in.
    std::vector<qreal> columnWidths(cmark_node *table, int columns)
    {
        std::vector<qreal> widths(static_cast<size_t>(columns), 0);
        // Indexed by code, bold, italic.
        std::array<std::optional<QFontMetricsF>, 8> metrics;
        const auto metricsFor = [&](bool code, bool bold, bool italic) -> const QFontMetricsF & {
            std::optional<QFontMetricsF> &slot = metrics[(code ? 4 : 0) + (bold ? 2 : 0) + (italic ? 1 : 0)];
            if (!slot) {
                QFont font = m_document.defaultFont();
                font.setPixelSize(px(m_body));
                if (code) {
                    font.setFamilies(monospaceFamilies());
                    font.setFixedPitch(true);
                    font.setPixelSize(px(px(m_body) * kInlineCodeScale));
                }
                font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
                font.setItalic(italic);
                slot.emplace(font);
            }
            return *slot;
        };
        const std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(table));
        cmark_event_type event;
        int column = -1;
        qreal width = 0;
        int bold = 0;
        int italic = 0;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node *node = cmark_iter_get_node(iter.get());
            const Kind kind = kindOf(node);
            const int step = event == CMARK_EVENT_ENTER ? 1 : event == CMARK_EVENT_EXIT ? -1 : 0;
            switch (kind) {
            case Kind::TableRow:
                column = -1;
                bold = step > 0 && std::strcmp(cmark_node_get_type_string(node), "table_header") == 0 ? 1 : 0;
                break;
            case Kind::TableCell:
                if (step > 0) {
                    ++column;
                    width = 0;
                } else if (column >= 0 && column < columns) {
                    widths[static_cast<size_t>(column)] = std::max(widths[static_cast<size_t>(column)], width);
                }
                break;
            case Kind::Strong:
                bold += step;
                break;
            case Kind::Emph:
                italic += step;
                break;
            case Kind::Text:
            case Kind::Code:
                if (step > 0)
                    width += metricsFor(kind == Kind::Code, bold > 0, italic > 0).horizontalAdvance(literalOf(node));
                break;
            case Kind::SoftBreak:
            case Kind::LineBreak:
                if (step > 0)
                    width += metricsFor(false, bold > 0, italic > 0).horizontalAdvance(u' ');
                break;
            default:
                break;
            }
        }
        // A pixel to spare, so rounding never wraps a row that fits.
        for (qreal &w : widths)
            w = std::ceil(w) + 1;
        return widths;
    }

    void enterCell(cmark_iter *iter, cmark_node *node)
    {
        Container cell;
        cell.scope = Scope::Cell;
        cell.node = node;
        cell.indent = currentIndent();
        Container &top = m_containers.back();
        if (top.scope != Scope::Table) {
            // A table too deep to draw: each cell becomes a paragraph.
            cell.charFormat = baseFormat();
            startBlock(paragraphFormat(), cell.charFormat);
            m_formats.push_back(cell.charFormat);
            push(cell);
            return;
        }
        Container &table = top;
        ++table.column;
        if (table.row < 0 || table.column >= table.columns) {
            cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);
            return;
        }
        QTextCharFormat charFormat = baseFormat();
        if (table.header)
            charFormat.setFontWeight(QFont::DemiBold);
        if (table.column > 0 || table.leadingTab)
            m_cursor.insertText(u"\t"_s, charFormat);
        cell.charFormat = charFormat;
        cell.indent = 0;
        m_formats.push_back(charFormat);
        push(cell);
    }

    void insertImage(cmark_iter *iter, cmark_node *node)
    {
        // The alternative text is the plain text of the children; they are consumed here.
        QString alt;
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node *child = cmark_iter_get_node(iter);
            if (child == node && event == CMARK_EVENT_EXIT)
                break;
            if (event != CMARK_EVENT_ENTER)
                continue;
            switch (kindOf(child)) {
            case Kind::Text:
            case Kind::Code:
                alt += literalOf(child);
                break;
            case Kind::SoftBreak:
            case Kind::LineBreak:
                alt += u' ';
                break;
            default:
                break;
            }
        }
        const QUrl url(QString::fromUtf8(cmark_node_get_url(node)));
        if (!Markdown::isLoadableImage(url)) {
            if (!alt.isEmpty())
                insertText(alt, m_formats.back());
            return;
        }
        QTextImageFormat format;
        format.merge(m_formats.back());
        format.setName(url.toString(QUrl::FullyEncoded));
        format.setProperty(Markdown::AltTextProperty, alt);
        format.setToolTip(alt);
        m_imagePositions.append({url, m_cursor.position()});
        m_cursor.insertImage(format);
        if (!m_seenImages.contains(url)) {
            m_seenImages.insert(url);
            m_images.append(url);
        }
    }

    QTextDocument &m_document;
    QTextCursor m_cursor;
    const MarkdownTheme m_theme;
    const qreal m_body;
    const QColor m_text;
    std::vector<QTextCharFormat> m_formats;
    std::vector<Container> m_containers;
    QString m_pendingText;
    bool m_fresh = true;
    int m_openTables = 0;
    QList<qreal> m_quoteBars;
    qreal m_quoteMargin = 0;
    QList<QUrl> m_images;
    QSet<QUrl> m_seenImages;
    QList<std::pair<QUrl, int>> m_imagePositions;
    std::unique_ptr<cmark_iter, IterDeleter> m_iter;
    cmark_node *m_root = nullptr;
    // Set where a table row ended: the next row may wait for the next step.
    bool m_breakable = false;
};

} // namespace

MarkdownTheme MarkdownTheme::standard(const QPalette &palette)
{
    MarkdownTheme theme;
    theme.text = palette.color(QPalette::Text);
    theme.dark = theme.text.lightnessF() > 0.5;
    theme.background = Qt::transparent;
    QColor tint = theme.text;
    tint.setAlphaF(0.1);
    theme.secondaryBackground = tint;
    QColor secondary = theme.text;
    secondary.setAlphaF(0.7);
    theme.secondaryText = secondary;
    theme.link = theme.dark ? QColor(0x4C8EF8) : QColor(0x2C65CF);
    QColor border = theme.text;
    border.setAlphaF(0.25);
    theme.border = border;
    theme.bodyPixelSize = 0;
    return theme;
}

MarkdownTheme MarkdownTheme::gitHub(bool dark)
{
    MarkdownTheme theme;
    theme.dark = dark;
    theme.bodyPixelSize = 16;
    if (dark) {
        theme.text = QColor(0xFBFBFC);
        theme.background = QColor(0x18191D);
        theme.secondaryBackground = QColor(0x25262A);
        theme.link = QColor(0x4C8EF8);
        theme.border = QColor(0x42444E);
        theme.secondaryText = QColor(0x9294A0);
    } else {
        theme.text = QColor(0x060606);
        theme.background = QColor(Qt::white);
        theme.secondaryBackground = QColor(0xF7F7F9);
        theme.link = QColor(0x2C65CF);
        theme.border = QColor(0xE4E4E8);
        theme.secondaryText = QColor(0x6B6E7B);
    }
    return theme;
}

qreal MarkdownStyle::effectiveBodyPixelSize() const
{
    if (bodyPixelSize && *bodyPixelSize > 0)
        return *bodyPixelSize;
    if (theme.bodyPixelSize > 0)
        return theme.bodyPixelSize;
    const QFont font = QApplication::font();
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // Point sizes of the application font are at the screen's 96 logical dots per inch.
    return font.pointSizeF() * 96.0 / 72.0;
}

QColor MarkdownStyle::effectiveTextColor() const
{
    return bodyTextColor && bodyTextColor->isValid() ? *bodyTextColor : theme.text;
}

namespace Markdown {

QList<QUrl> render(QTextDocument &document, QByteArrayView markdown, const MarkdownStyle &style)
{
    const NodePtr root = parse(markdown);
    Renderer renderer(document, style);
    return renderer.run(root.get());
}

bool isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto"_s)
        return !url.path().isEmpty();
    return (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

bool isLoadableImage(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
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
    static constexpr char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 .,;:!?'\"()/-+=%$#@&";
    static constexpr char codeCharacters[] = "[]{}<>|\\_*^~";
    const QByteArray text(characters);
    const QByteArray sampleText = "# Heading " + text + "\n\n## Heading " + text + "\n\n### Heading " + text + "\n\n" + text
                                  + " *" + text + "* **" + text + "** ~~struck~~ `" + text + codeCharacters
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
        MarkdownView view;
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
        QMetaObject::invokeMethod(QCoreApplication::instance(), &Markdown::warmUp, Qt::QueuedConnection);
}
} // namespace
Q_COREAPP_STARTUP_FUNCTION(scheduleWarmUp)

namespace {
MarkdownView::LinkOpener &linkOpener()
{
    static MarkdownView::LinkOpener opener;
    return opener;
}
} // namespace

// A rendering in steps: the parsed text and where the renderer stands in it.
// A rendering in steps: the parsed text and the renderer going through it.
struct MarkdownView::Progress
{
    std::shared_ptr<cmark_node> root;
    std::unique_ptr<Renderer> renderer;
    // The blocks of the first screen, shown before the whole text was parsed, as (type, first line, last line).
    std::vector<std::array<int, 3>> shownBlocks;
    // When the whole text reads the first screen differently, it is rendered again: at least as far.
    int minimumLength = 0;
    // Characters per step, learnt from the steps before.
    int stepCharacters = kMinStepCharacters;
};

namespace {
// Whether a line of `text` looks like a link reference definition: up to three blanks, then "[label]:".
bool definesLink(QByteArrayView text)
{
    for (qsizetype at = text.indexOf("]:"); at >= 0; at = text.indexOf("]:", at + 2)) {
        const qsizetype lineStart = text.first(at).lastIndexOf('\n') + 1;
        qsizetype i = lineStart;
        while (i < at && i - lineStart < 3 && text[i] == ' ')
            ++i;
        if (i < at && text[i] == '[' && !text.sliced(i + 1, at - i - 1).contains(']'))
            return true;
    }
    return false;
}

std::array<int, 3> spanOf(cmark_node *node)
{
    return {static_cast<int>(cmark_node_get_type(node)), cmark_node_get_start_line(node), cmark_node_get_end_line(node)};
}
} // namespace

MarkdownView::MarkdownView(QWidget *parent)
    : QTextBrowser(parent)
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
    m_stepTimer.setInterval(kStepPauseMs);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        if (m_progress && m_progress->root)
            renderNextStep();
    });
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { openLink(url); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) {
                m_cachedWidth = -1;
                updateGeometry();
            });
}

MarkdownView::~MarkdownView() = default;

void MarkdownView::setMarkdown(const QString &markdown)
{
    m_markdown = markdown;
    rerender();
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
    const bool longText = m_markdown.size() > kStepsFromBytes;
    const QByteArray utf8 = longText ? QByteArray() : m_markdown.toUtf8();
    m_inSteps = longText || utf8.size() > kStepsFromBytes;
    if (m_inSteps) {
        renderInSteps();
    } else {
        // Rendered straight into the shown document inside one edit block, so it is laid out once, at the
        // width the view wraps to.
        const NodePtr root = parse(utf8);
        Renderer renderer(*document(), m_style);
        const QList<QUrl> images = renderer.run(root.get());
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
        QStringView(m_markdown).first(std::min<qsizetype>(m_markdown.size(), kFirstScreenBytes)).toUtf8();
    qsizetype cut = utf8.lastIndexOf("\n\n", kFirstScreenBytes);
    if (cut <= 0)
        cut = kFirstScreenBytes;
    auto progress = std::make_unique<Progress>();
    progress->renderer = std::make_unique<Renderer>(*document(), m_style);
    {
        const NodePtr head = parse(QByteArrayView(utf8).first(cut));
        cmark_node *last = cmark_node_last_child(head.get());
        if (last && last != cmark_node_first_child(head.get()))
            cmark_node_free(last);
        else
            last = nullptr; // one block only: shown whole for now, rendered again once parsed whole
        for (cmark_node *block = cmark_node_first_child(head.get()); block && last; block = cmark_node_next(block))
            progress->shownBlocks.push_back(spanOf(block));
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
        bool definesLinks = false;
    };
    auto *watcher = new QFutureWatcher<Parsed>(this);
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation || !m_progress)
            return;
        const Parsed parsed = watcher->result();
        Progress &progress = *m_progress;
        progress.root = parsed.root;
        // The blocks shown stay when the whole text has them too, read alike (a link defined further down could
        // change them); the rendering goes on after them. Otherwise it starts again.
        bool same = !parsed.definesLinks && !progress.shownBlocks.empty();
        cmark_node *block = cmark_node_first_child(progress.root.get());
        for (const auto &span : progress.shownBlocks) {
            if (!same || !block || spanOf(block) != span)
                same = false;
            block = block ? cmark_node_next(block) : nullptr;
        }
        if (same) {
            progress.renderer->resume(progress.root.get(), static_cast<int>(progress.shownBlocks.size()));
            progress.minimumLength = 0;
        } else {
            progress.renderer = std::make_unique<Renderer>(*document(), m_style);
            progress.renderer->begin(progress.root.get());
        }
        renderNextStep();
    });
    watcher->setFuture(QtConcurrent::run([markdown = m_markdown, cut] {
        const QByteArray utf8 = markdown.toUtf8();
        Parsed parsed;
        parsed.root = Tree(parse(utf8).release(), TreeDeleter{});
        parsed.definesLinks = definesLink(QByteArrayView(utf8).sliced(cut));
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
    const Renderer::Budget budget{m_progress->stepCharacters, kStepBudgetMs, m_progress->minimumLength};
    const bool done = renderer.step(&budget);
    m_progress->minimumLength = 0;
    const int rendered = document()->characterCount() - startLength;
    const qint64 spent = std::max<qint64>(1, timer.nsecsElapsed());
    if (rendered > 0) {
        const double perStep = static_cast<double>(rendered) * kStepBudgetMs * 1e6 / static_cast<double>(spent);
        m_progress->stepCharacters =
            static_cast<int>(std::clamp(perStep, double(kMinStepCharacters), double(kMaxStepCharacters)));
    }
    m_cachedWidth = -1;
    if (done) {
        const std::unique_ptr<Progress> progress = std::move(m_progress);
        const QList<QUrl> images = renderer.finish();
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

void MarkdownView::prepareImages(const QList<QUrl> &images, const QList<std::pair<QUrl, int>> &positions)
{
    for (const auto &[url, position] : positions)
        m_imagePositions[url].append(position);
    RemoteImageLoader &loader = RemoteImageLoader::shared();
    // Images from the cache are put in together: the blocks holding them are laid out again once.
    QTextCursor batch(document());
    batch.beginEditBlock();
    for (const QUrl &url : images) {
        if (const std::optional<QImage> cached = loader.cachedImage(url)) {
            applyImage(url, *cached);
            continue;
        }
        loader.load(url, this, [this, url](const QImage &image) {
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
        });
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
    // An image that cannot be loaded shows its alternative text; later positions shift accordingly.
    QList<int> positions = m_imagePositions.take(url);
    std::sort(positions.begin(), positions.end(), std::greater<>());
    for (int position : std::as_const(positions)) {
        QTextCursor cursor(document());
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        const QTextCharFormat format = cursor.charFormat();
        const QString alt = format.stringProperty(Markdown::AltTextProperty);
        QTextCharFormat textFormat = format;
        textFormat.setObjectType(QTextFormat::NoObject);
        textFormat.clearProperty(QTextFormat::ImageName);
        cursor.insertText(alt, textFormat);
        const int shift = static_cast<int>(alt.size()) - 1;
        for (QList<int> &others : m_imagePositions)
            for (int &p : others)
                if (p > position)
                    p += shift;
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
    if (data && data->hasText() && data->text().contains(u'\t')) {
        // The tab in front of a table row's first cell only places it: the row is copied from its first cell.
        const QTextCursor cursor = textCursor();
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        QStringList lines;
        bool leadingTabs = false;
        for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= end;
             block = block.next()) {
            const int from = std::max(start, block.position()) - block.position();
            const int to = std::min(end, block.position() + block.length() - 1) - block.position();
            QString line = block.text().mid(from, std::max(0, to - from));
            if (from == 0 && line.startsWith(u'\t') && block.blockFormat().boolProperty(Markdown::TableLeadingTabProperty)) {
                line.remove(0, 1);
                leadingTabs = true;
            }
            lines.append(line);
        }
        if (leadingTabs) {
            QString text = lines.join(u'\n');
            text.replace(QChar::LineSeparator, u'\n').replace(QChar::Nbsp, u' ');
            data->setText(text);
        }
    }
    if (data && data->hasText() && data->text().contains(Markdown::kBreakOpportunity)) {
        const QString html = data->html();
        data->setText(data->text().remove(Markdown::kBreakOpportunity));
        if (!html.isEmpty())
            data->setHtml(QString(html).remove(Markdown::kBreakOpportunity));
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
    constexpr int kMeasureWidth = 4000;
    // A long text fills any width; measuring it would lay it all out again.
    if (m_inSteps)
        return kMeasureWidth;
    if (m_idealWidth < 0) {
        // Measured on a copy, so the view's own layout keeps its width.
        const std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setTextWidth(kMeasureWidth);
        m_idealWidth = static_cast<int>(std::ceil(copy->idealWidth()));
    }
    return m_idealWidth;
}

void MarkdownView::setWrapWidth(int width)
{
    if (lineWrapColumnOrWidth() == width)
        return;
    // While little of a long text is shown (its first screen), that little is laid out again at once.
    if (!m_inSteps || document()->characterCount() <= kRelayoutCharacters) {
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

void MarkdownView::paintEvent(QPaintEvent *event)
{
    // Behind the text: the boxes of code blocks, the lines of tables and the bars of block quotes, for the visible
    // blocks.
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QRectF visible = QRectF(event->rect()).translated(-offset);
    const qreal padding = m_style.effectiveBodyPixelSize() * kCodePadding;
    const int first = layout->hitTest(QPointF(0, visible.top() - padding), Qt::FuzzyHit);
    QTextBlock block = document()->findBlock(std::max(0, first));
    // Start at the top of the quote the first visible block belongs to, so its bar is drawn whole.
    while (block.isValid() && block.previous().isValid() &&
           block.previous().blockFormat().hasProperty(Markdown::QuoteBarsProperty))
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
    const qreal cellPadding = m_style.effectiveBodyPixelSize() * kCellPadding;
    while (block.isValid()) {
        // Blocks sit in the document's own frame, at the document's origin.
        const QTextLayout *blockLayout = block.layout();
        const QRectF rect = blockLayout->boundingRect().translated(blockLayout->position());
        const QTextBlockFormat owner = block.blockFormat();
        const QTextBlock next = block.next();
        if (owner.hasProperty(Markdown::CodeBlockProperty)) {
            // From the block's left edge to the right edge of the text area.
            const qreal left = rect.left() - padding;
            codeBoxes.append(QRectF(left, rect.top() - padding, document()->textWidth() - left,
                                    rect.height() + 2 * padding));
        } else if (owner.hasProperty(Markdown::TableRowProperty)) {
            // The table's left edge is a padding left of where its text starts.
            const QList<qreal> edges = owner.property(Markdown::TableRowProperty).value<QList<qreal>>();
            const qreal left = blockLayout->position().x() + owner.leftMargin()
                + owner.indent() * document()->indentWidth() - cellPadding;
            rows.append({QRectF(left, rect.top() - cellPadding, edges.value(edges.size() - 1),
                                rect.height() + 2 * cellPadding),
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
            painter.drawRoundedRect(box, kCodeBoxRadius, kCodeBoxRadius);
        for (const auto &[x, segment] : std::as_const(segments))
            painter.fillRect(QRectF(x, segment.top, kQuoteBarWidth, segment.bottom - segment.top), m_style.theme.border);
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

bool MarkdownView::openLink(const QUrl &url)
{
    if (!Markdown::isOpenableLink(url))
        return false;
    if (const LinkOpener &opener = linkOpener())
        return opener(url);
    return QDesktopServices::openUrl(url);
}

void MarkdownView::setLinkOpener(LinkOpener opener)
{
    linkOpener() = std::move(opener);
}

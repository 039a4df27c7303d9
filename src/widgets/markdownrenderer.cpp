#include "markdownrenderer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHash>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QThread>

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace Markdown {

namespace {

using namespace Metrics;

// The GitHub-flavoured extensions every reply is parsed with.
constexpr const char *extensionNames[] = {"autolink", "strikethrough", "table", "tagfilter", "tasklist"};
// Containers (quotes, lists, tables) nested deeper than this are rendered flat: Qt lays out nested lists and
// tables recursively, and a hostile reply can nest thousands of levels.
constexpr int maxNestingDepth = 12;
// Words longer than this many characters get a break opportunity after every step of characters.
constexpr qsizetype longWordChars = 200;
constexpr qsizetype longWordStep = 100;
// Qt lays a block out whole, at the end of the step that changed it: a paragraph or code block longer than this
// many characters goes on in a block of its own, so no step lays out more than about this much of one block, whatever
// the shape of the text (a reply of one paragraph included). Where the text breaks, the search for a blank goes back
// at most pieceSlack characters.
constexpr qsizetype pieceCharacters = 4096;
constexpr qsizetype pieceSlack = 256;
// Text and code nodes are cut into nodes of at most this many bytes after parsing, so one node never renders more
// than a piece; the pieces of a code block after its first are marked as its continuation.
constexpr qsizetype pieceBytes = pieceCharacters;
char continuationTag = 0;

struct IterDeleter
{
    void operator()(cmark_iter *iter) const { cmark_iter_free(iter); }
};

// The node kinds the renderer tells apart; extension nodes are recognised by their type names once.
enum class Kind {
    Document,
    BlockQuote,
    List,
    Item,
    CodeBlock,
    HtmlBlock,
    Paragraph,
    Heading,
    ThematicBreak,
    Text,
    SoftBreak,
    LineBreak,
    Code,
    HtmlInline,
    Emph,
    Strong,
    Link,
    Image,
    Table,
    TableRow,
    TableCell,
    Strikethrough,
    Other,
};

Kind kindOf(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
        return Kind::Document;
    case CMARK_NODE_BLOCK_QUOTE:
        return Kind::BlockQuote;
    case CMARK_NODE_LIST:
        return Kind::List;
    case CMARK_NODE_ITEM:
        return Kind::Item;
    case CMARK_NODE_CODE_BLOCK:
        return Kind::CodeBlock;
    case CMARK_NODE_HTML_BLOCK:
        return Kind::HtmlBlock;
    case CMARK_NODE_PARAGRAPH:
        return Kind::Paragraph;
    case CMARK_NODE_HEADING:
        return Kind::Heading;
    case CMARK_NODE_THEMATIC_BREAK:
        return Kind::ThematicBreak;
    case CMARK_NODE_TEXT:
        return Kind::Text;
    case CMARK_NODE_SOFTBREAK:
        return Kind::SoftBreak;
    case CMARK_NODE_LINEBREAK:
        return Kind::LineBreak;
    case CMARK_NODE_CODE:
        return Kind::Code;
    case CMARK_NODE_HTML_INLINE:
        return Kind::HtmlInline;
    case CMARK_NODE_EMPH:
        return Kind::Emph;
    case CMARK_NODE_STRONG:
        return Kind::Strong;
    case CMARK_NODE_LINK:
        return Kind::Link;
    case CMARK_NODE_IMAGE:
        return Kind::Image;
    default:
        break;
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

} // namespace

void NodeDeleter::operator()(cmark_node *node) const
{
    cmark_node_free(node);
}

void TreeDeleter::operator()(cmark_node *node) const
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        (void)QtConcurrent::run([node] { cmark_node_free(node); });
    else
        cmark_node_free(node);
}

void ensureExtensionsRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

namespace {
// The length of a start of `text` of about `bytes`: never inside a UTF-8 sequence, after a line break when there is
// one near (code), else after a blank when there is one near.
qsizetype pieceEnd(const char *text, qsizetype length, qsizetype bytes, bool lines)
{
    if (length <= bytes)
        return length;
    for (qsizetype end = bytes; end > bytes - pieceSlack && end > 0; --end) {
        const char before = text[end - 1];
        if (before == '\n' || (!lines && before == ' '))
            return end;
    }
    qsizetype end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end > 0 ? end : bytes;
}

void splitLongNodes(cmark_node *root)
{
    std::vector<cmark_node *> longNodes;
    {
        const std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
        cmark_event_type event;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            if (event != CMARK_EVENT_ENTER)
                continue;
            cmark_node *node = cmark_iter_get_node(iter.get());
            const cmark_node_type type = cmark_node_get_type(node);
            if (type != CMARK_NODE_TEXT && type != CMARK_NODE_CODE && type != CMARK_NODE_CODE_BLOCK)
                continue;
            const char *literal = cmark_node_get_literal(node);
            if (literal && qsizetype(std::strlen(literal)) > pieceBytes)
                longNodes.push_back(node);
        }
    }
    for (cmark_node *node : longNodes) {
        const cmark_node_type type = cmark_node_get_type(node);
        const QByteArray literal(cmark_node_get_literal(node));
        const QByteArray info =
            type == CMARK_NODE_CODE_BLOCK ? QByteArray(cmark_node_get_fence_info(node)) : QByteArray();
        const bool lines = type == CMARK_NODE_CODE_BLOCK;
        qsizetype from = pieceEnd(literal.constData(), literal.size(), pieceBytes, lines);
        cmark_node_set_literal(node, literal.first(from).constData());
        cmark_node *previous = node;
        while (from < literal.size()) {
            const qsizetype length = pieceEnd(literal.constData() + from, literal.size() - from, pieceBytes, lines);
            cmark_node *piece = cmark_node_new(type);
            cmark_node_set_literal(piece, literal.mid(from, length).constData());
            if (lines) {
                cmark_node_set_fence_info(piece, info.constData());
                cmark_node_set_user_data(piece, &continuationTag);
            }
            cmark_node_insert_after(previous, piece);
            previous = piece;
            from += length;
        }
    }
}
} // namespace

NodePtr parse(QByteArrayView markdown)
{
    ensureExtensionsRegistered();
    // CMARK_OPT_DEFAULT is the safe mode: raw HTML and dangerous links are not passed through by cmark's
    // renderers; ours drops raw HTML nodes and checks every link itself.
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8);
    for (const char *name : extensionNames) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, markdown.data(), static_cast<size_t>(markdown.size()));
    NodePtr root(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    if (root)
        splitLongNodes(root.get());
    return root;
}

class Renderer::State
{
public:
    State(QTextDocument &document, const MarkdownStyle &style)
        : m_document(document)
        , m_theme(style.theme)
        , m_body(style.effectiveBodyPixelSize())
        , m_text(style.effectiveTextColor())
    {}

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
        if (!qFuzzyCompare(m_document.indentWidth(), m_body * listIndent))
            m_document.setIndentWidth(m_body * listIndent);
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

    bool step(const Budget *budget)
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
            format.setBottomMargin(m_body * (codeBlock ? codePadding : tableCellPadding));
            end.setBlockFormat(format);
        }
        m_cursor.endEditBlock();
        return m_images;
    }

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

    qreal spacing() const { return m_body * blockSpacing; }

    // How many quotes, lists and tables the current position is in; kept per container, as hostile replies nest
    // thousands of containers deep.
    int depth() const { return m_containers.back().level; }

    void push(Container container)
    {
        const bool nests =
            container.scope == Scope::Quote || container.scope == Scope::List || container.scope == Scope::Table;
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
        m_blockCharacters = 0;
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
            format.setTopMargin(list.nested ? m_body * tightItemSpacing : spacing());
        else
            format.setTopMargin(list.tight ? m_body * tightItemSpacing : spacing());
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
            const QString marker =
                QString::number(static_cast<qint64>(list.number) + cmark_node_get_list_start(list.node))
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
            insertPieces(withBreakOpportunities(QString(text).replace(u'\t', u' ')), format);
        else
            insertPieces(withBreakOpportunities(text), format);
    }

    // Inserts `text` into the current block until it holds a piece's worth, then goes on in continuation blocks.
    void insertPieces(const QString &text, const QTextCharFormat &format)
    {
        qsizetype from = 0;
        while (from < text.size()) {
            if (m_blockCharacters >= pieceCharacters)
                continueBlock(true);
            const qsizetype room = pieceCharacters - m_blockCharacters;
            qsizetype length = std::min(room, text.size() - from);
            if (length < text.size() - from) {
                // Break after a blank when there is one near, never between the halves of a surrogate pair.
                for (qsizetype end = from + length; end > from + length - pieceSlack && end > from; --end) {
                    if (text.at(end - 1).isSpace()) {
                        length = end - from;
                        break;
                    }
                }
                if (text.at(from + length - 1).isHighSurrogate())
                    length += length > 1 ? -1 : 1;
            }
            m_cursor.insertText(from == 0 && length == text.size() ? text : text.mid(from, length), format);
            m_blockCharacters += length;
            from += length;
        }
    }

    // A new block that goes on with the current one: same margins at the sides, none between them, no marker of its
    // own; `sameLine` when it goes on in the middle of a line, which copies as one. The step may end after it.
    void continueBlock(bool sameLine)
    {
        QTextBlockFormat previous = m_cursor.blockFormat();
        QTextBlockFormat format = previous;
        if (previous.bottomMargin() != 0) {
            previous.setBottomMargin(0);
            m_cursor.setBlockFormat(previous);
        }
        if (QTextList *list = m_cursor.currentList()) {
            format.setObjectIndex(-1);
            format.setIndent(list->format().indent());
        }
        format.setTopMargin(0);
        format.setTextIndent(0);
        format.setMarker(QTextBlockFormat::MarkerType::NoMarker);
        format.clearProperty(Markdown::TaskProperty);
        if (sameLine)
            format.setProperty(Markdown::ContinuationProperty, true);
        else
            format.clearProperty(Markdown::ContinuationProperty);
        m_cursor.insertBlock(format, m_cursor.blockCharFormat());
        m_blockCharacters = 0;
        m_breakable = true;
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
        if (longest <= longWordChars)
            return text;
        QString result;
        result.reserve(text.size() + text.size() / longWordStep + 1);
        run = 0;
        for (QChar c : text) {
            if (c.isSpace()) {
                run = 0;
            } else if (++run > longWordStep) {
                result.append(Markdown::breakOpportunity);
                run = 1;
            }
            result.append(c);
        }
        return result;
    }

    // cmark splits a paragraph's text into many runs; neighbouring runs in one format are inserted together.
    static bool isTextRun(Kind kind)
    {
        return kind == Kind::Text || kind == Kind::SoftBreak || kind == Kind::LineBreak;
    }

    void flushText()
    {
        if (m_pendingText.isEmpty())
            return;
        insertText(m_pendingText, m_formats.back());
        m_pendingText.clear();
    }

    // Each kind of node has its handler; text runs gather until a node of another kind comes.
    void enter(cmark_iter *iter, cmark_node *node)
    {
        const Kind kind = kindOf(node);
        if (!isTextRun(kind))
            flushText();
        const bool flat = depth() >= maxNestingDepth;
        switch (kind) {
        case Kind::Paragraph:
            enterParagraph(node);
            break;
        case Kind::Heading:
            enterHeading(node);
            break;
        case Kind::ThematicBreak:
            enterThematicBreak();
            break;
        case Kind::CodeBlock:
            enterCodeBlock(node);
            break;
        case Kind::BlockQuote:
            enterBlockQuote(node, flat);
            break;
        case Kind::List:
            enterList(node, flat);
            break;
        case Kind::Item:
            enterItem(node);
            break;
        case Kind::Table:
            enterTable(node, flat);
            break;
        case Kind::TableRow:
            enterRow(node);
            break;
        case Kind::TableCell:
            enterCell(iter, node);
            break;
        case Kind::Text:
            enterText(node);
            break;
        case Kind::SoftBreak:
            m_pendingText += u' ';
            break;
        case Kind::LineBreak:
            m_pendingText += QChar::LineSeparator;
            break;
        case Kind::Code:
            enterCode(node);
            break;
        case Kind::Emph:
            enterEmph();
            break;
        case Kind::Strong:
            enterStrong();
            break;
        case Kind::Strikethrough:
            enterStrikethrough();
            break;
        case Kind::Link:
            enterLink(node);
            break;
        case Kind::Image:
            insertImage(iter, node);
            break;
        // Safe mode: raw HTML is dropped.
        case Kind::HtmlBlock:
        case Kind::HtmlInline:
        case Kind::Document:
        case Kind::Other:
            break;
        }
    }

    void exit(cmark_node *node)
    {
        flushText();
        switch (kindOf(node)) {
        case Kind::Paragraph:
        case Kind::Emph:
        case Kind::Strong:
        case Kind::Strikethrough:
        case Kind::Link:
            m_formats.pop_back();
            break;
        case Kind::Heading:
            exitHeading(node);
            break;
        case Kind::BlockQuote:
            exitBlockQuote(node);
            break;
        case Kind::List:
            exitList(node);
            break;
        case Kind::Item:
            exitItem(node);
            break;
        case Kind::Table:
            exitTable(node);
            break;
        case Kind::TableRow:
            exitRow();
            break;
        case Kind::TableCell:
            exitCell(node);
            break;
        default:
            break;
        }
    }

    void enterParagraph(cmark_node *node)
    {
        Container &top = m_containers.back();
        if (top.scope == Scope::Item && !top.markerPlaced) {
            beginItemParagraph();
        } else {
            QTextBlockFormat format = paragraphFormat();
            if (top.scope == Scope::Item && top.node && cmark_node_parent(node) == top.node) {
                const Container &list = m_containers[m_containers.size() - 2];
                if (list.tight)
                    format.setTopMargin(m_body * tightItemSpacing);
            }
            startBlock(format, baseFormat());
        }
        m_formats.push_back(baseFormat());
    }

    void enterHeading(cmark_node *node)
    {
        placeMarkerIfNeeded();
        const int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
        QTextBlockFormat format = paragraphFormat();
        format.setHeadingLevel(level);
        format.setTopMargin(m_body * headingTopSpacing);
        QTextCharFormat charFormat = baseFormat();
        charFormat.setProperty(QTextFormat::FontPixelSize, px(m_body * headingScales[level - 1]));
        charFormat.setFontWeight(QFont::DemiBold);
        if (level == 6)
            charFormat.setForeground(m_theme.secondaryText);
        startBlock(format, charFormat);
        m_formats.push_back(charFormat);
    }

    void exitHeading(cmark_node *node)
    {
        m_formats.pop_back();
        if (cmark_node_get_heading_level(node) <= 2)
            insertRule(headingRuleHeight, m_body * 0.3);
    }

    void enterThematicBreak()
    {
        placeMarkerIfNeeded();
        insertRule(thematicBreakHeight, spacing() * 1.5);
    }

    void enterCodeBlock(cmark_node *node)
    {
        placeMarkerIfNeeded();
        insertCodeBlock(node);
    }

    void enterBlockQuote(cmark_node *node, bool flat)
    {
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
            return;
        }
        // A quote is its blocks moved right; the view draws the bar in the room left of them.
        quote.savedQuoteMargin = m_quoteMargin;
        const qreal barX = currentIndent() * m_document.indentWidth() + m_quoteMargin;
        m_quoteBars.append(barX);
        m_quoteMargin = barX + quoteBarWidth + m_body * quotePadding;
        quote.indent = 0;
        push(quote);
    }

    void exitBlockQuote(cmark_node *node)
    {
        if (m_containers.back().node != node)
            return;
        const Container quote = m_containers.back();
        m_containers.pop_back();
        if (quote.scope == Scope::Quote) {
            m_quoteBars.removeLast();
            m_quoteMargin = quote.savedQuoteMargin;
        }
    }

    void enterList(cmark_node *node, bool flat)
    {
        placeMarkerIfNeeded();
        Container list;
        list.node = node;
        list.nested = m_containers.back().scope == Scope::Item;
        list.tight = cmark_node_get_list_tight(node) != 0;
        if (flat) {
            list.scope = Scope::Flat;
            list.indent = currentIndent();
            push(list);
            return;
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
            static constexpr QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                                 QTextListFormat::ListSquare};
            list.listFormat.setStyle(bullets[unorderedDepth % 3]);
        }
        list.listFormat.setIndent(list.indent);
        push(list);
    }

    void exitList(cmark_node *node)
    {
        if (m_containers.back().node == node)
            m_containers.pop_back();
    }

    void enterItem(cmark_node *node)
    {
        Container &list = m_containers.back();
        Container item;
        item.node = node;
        if (list.scope == Scope::Flat) {
            item.scope = Scope::Flat;
            item.indent = list.indent;
            push(item);
            return;
        }
        item.scope = Scope::Item;
        item.indent = list.indent;
        const char *typeName = cmark_node_get_type_string(node);
        item.task = typeName && std::strcmp(typeName, "tasklist") == 0;
        item.checked = item.task && cmark_gfm_extensions_get_tasklist_item_checked(node);
        push(item);
    }

    void exitItem(cmark_node *node)
    {
        if (m_containers.back().node == node) {
            placeMarkerIfNeeded();
            m_containers.pop_back();
        }
    }

    void enterText(cmark_node *node)
    {
        if (const char *literal = cmark_node_get_literal(node))
            m_pendingText += QString::fromUtf8(literal);
        // A long paragraph is rendered a piece at a time.
        if (m_pendingText.size() >= pieceCharacters)
            flushText();
    }

    void enterCode(cmark_node *node)
    {
        QTextCharFormat format = m_formats.back();
        format.setFontFamilies(monospaceFamilies());
        format.setFontFixedPitch(true);
        const int size = format.hasProperty(QTextFormat::FontPixelSize) ? format.intProperty(QTextFormat::FontPixelSize)
                                                                        : px(m_body);
        format.setProperty(QTextFormat::FontPixelSize, px(size * inlineCodeScale));
        format.setBackground(m_theme.secondaryBackground);
        insertText(literalOf(node), format);
    }

    void enterEmph()
    {
        QTextCharFormat format = m_formats.back();
        format.setFontItalic(true);
        m_formats.push_back(format);
    }

    void enterStrong()
    {
        QTextCharFormat format = m_formats.back();
        format.setFontWeight(QFont::DemiBold);
        m_formats.push_back(format);
    }

    void enterStrikethrough()
    {
        QTextCharFormat format = m_formats.back();
        format.setFontStrikeOut(true);
        m_formats.push_back(format);
    }

    void enterLink(cmark_node *node)
    {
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
    }

    void exitTable(cmark_node *node)
    {
        if (m_containers.back().node != node)
            return;
        const Container table = m_containers.back();
        m_containers.pop_back();
        if (table.scope == Scope::Table)
            --m_openTables;
    }

    void enterRow(cmark_node *node)
    {
        if (m_containers.back().scope == Scope::Table)
            startRow(m_containers.back(), node);
    }

    void exitRow()
    {
        // A long table may be shown over several steps, a row at a time.
        if (m_containers.back().scope == Scope::Table)
            m_breakable = true;
    }

    void exitCell(cmark_node *node)
    {
        if (m_containers.back().node == node) {
            m_containers.pop_back();
            m_formats.pop_back();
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
        format.setProperty(QTextFormat::FontPixelSize, px(m_body * codeBlockScale));
        format.setForeground(m_text);
        // The rest of a long code block goes on in the same box.
        if (cmark_node_get_user_data(node) == &continuationTag && !m_fresh) {
            continueBlock(false);
            insertText(code, format);
            return;
        }
        if (depth() >= maxNestingDepth) {
            startBlock(paragraphFormat(), format);
            insertText(code, format);
            return;
        }
        // One block with room around it; the view draws the box behind it. Frames would cost Qt's layout more.
        const qreal padding = m_body * codePadding;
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
        const qreal padding = m_body * tableCellPadding;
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
        const qreal padding = m_body * tableCellPadding;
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
                    font.setPixelSize(px(px(m_body) * inlineCodeScale));
                }
                font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
                font.setItalic(italic);
                slot.emplace(font);
            }
            return *slot;
        };
        // Tables repeat their cells' words (yes, no, the same number): each text is measured once per font.
        std::array<QHash<QString, qreal>, 8> advances;
        const auto advanceOf = [&](bool code, bool bold, bool italic, const QString &text) {
            QHash<QString, qreal> &known = advances[(code ? 4 : 0) + (bold ? 2 : 0) + (italic ? 1 : 0)];
            if (const auto found = known.constFind(text); found != known.cend())
                return *found;
            const qreal advance = metricsFor(code, bold, italic).horizontalAdvance(text);
            known.insert(text, advance);
            return advance;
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
                    width += advanceOf(kind == Kind::Code, bold > 0, italic > 0, literalOf(node));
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
    // Set where a table row ended or a long block went on in a new one: what follows may wait for the next step.
    bool m_breakable = false;
    // Characters in the current block, up to a piece.
    qsizetype m_blockCharacters = 0;
};

Renderer::Renderer(QTextDocument &document, const MarkdownStyle &style)
    : m_state(std::make_unique<State>(document, style))
{}

Renderer::~Renderer() = default;

QList<QUrl> Renderer::run(cmark_node *root)
{
    begin(root);
    step();
    return finish();
}

void Renderer::begin(cmark_node *root)
{
    m_state->begin(root);
}

void Renderer::resume(cmark_node *root, int skip)
{
    m_state->resume(root, skip);
}

bool Renderer::step(const Budget *budget)
{
    return m_state->step(budget);
}

QList<QUrl> Renderer::finish()
{
    return m_state->finish();
}

const QList<std::pair<QUrl, int>> &Renderer::imagePositions() const
{
    return m_state->imagePositions();
}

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

} // namespace Markdown

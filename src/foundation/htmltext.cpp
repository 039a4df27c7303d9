/*
 * Turns HTML bytes into browser-like plain text by feeding libxml2's streaming HTML parser into
 * callbacks that drive a Walk. The Walk keeps a stack of element kinds, looked up by tag name, so
 * each end event knows what its start was, and it counts open skipped and preformatted elements to
 * drop text or keep it verbatim. Element starts and ends become requests to a TextWriter for line
 * breaks, bullets and cell tabs. The writer holds these as pending until the next visible
 * character, so breaks neither pile up nor trail.
 */
#include "htmltext.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The kind decides what an element adds to the text; inline ones add nothing of their own.
enum class Kind { inlineElement, skipped, lineBreak, block, paragraph, listItem, tableRow, tableCell, preformatted };

// Compares names exactly; a name not in the table, such as "b" or "em", counts as inline.
Kind kindOf(const xmlChar *elementName)
{
    const std::string_view name(reinterpret_cast<const char *>(elementName));
    struct Entry
    {
        std::string_view name;
        Kind kind;
    };
    static constexpr Entry table[] = {
        {"div", Kind::block},       {"p", Kind::paragraph},      {"span", Kind::inlineElement},
        {"a", Kind::inlineElement}, {"li", Kind::listItem},      {"td", Kind::tableCell},
        {"tr", Kind::tableRow},     {"br", Kind::lineBreak},     {"script", Kind::skipped},
        {"style", Kind::skipped},   {"noscript", Kind::skipped}, {"template", Kind::skipped},
        {"head", Kind::skipped},    {"title", Kind::skipped},    {"h1", Kind::paragraph},
        {"h2", Kind::paragraph},    {"h3", Kind::paragraph},     {"h4", Kind::paragraph},
        {"h5", Kind::paragraph},    {"h6", Kind::paragraph},     {"blockquote", Kind::paragraph},
        {"ul", Kind::paragraph},    {"ol", Kind::paragraph},     {"table", Kind::paragraph},
        {"dl", Kind::paragraph},    {"pre", Kind::preformatted}, {"th", Kind::tableCell},
        {"section", Kind::block},   {"article", Kind::block},    {"header", Kind::block},
        {"footer", Kind::block},    {"nav", Kind::block},        {"aside", Kind::block},
        {"main", Kind::block},      {"form", Kind::block},       {"fieldset", Kind::block},
        {"figure", Kind::block},    {"figcaption", Kind::block}, {"address", Kind::block},
        {"details", Kind::block},   {"summary", Kind::block},    {"dt", Kind::block},
        {"dd", Kind::block},        {"hr", Kind::block},         {"caption", Kind::block},
        {"thead", Kind::block},     {"tbody", Kind::block},      {"tfoot", Kind::block},
        {"center", Kind::block},    {"legend", Kind::block},     {"option", Kind::block},
        {"body", Kind::block},      {"html", Kind::block},
    };
    // A small table, most frequent names first, beats hashing the short names of a page.
    for (const Entry &entry : table) {
        if (entry.name == name)
            return entry.kind;
    }
    return Kind::inlineElement;
}

// Other bytes, including those of multi-byte UTF-8 characters such as a no-break space, are kept
// as text.
bool isCollapsibleSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Writes text as a browser lays it out: runs of white space become one space, line breaks come
// only from blocks and <br>, and none of them pile up.
class TextWriter
{
public:
    // Preformatted text goes out byte for byte after any pending break; otherwise a run of white
    // space only marks a pending space, written before the next visible byte, so "a \n  b" becomes
    // "a b".
    void text(const char *data, size_t length, bool preformatted)
    {
        if (preformatted) {
            flushPending();
            m_out.append(data, length);
            return;
        }
        for (const char *p = data, *end = data + length; p != end; ++p) {
            if (isCollapsibleSpace(*p)) {
                m_pendingSpace = true;
                continue;
            }
            flushPending();
            m_out.push_back(*p);
        }
    }

    // A <br> writes its newline at once rather than as pending, so two in a row leave an empty
    // line.
    void breakLine()
    {
        trimLineEnd();
        m_out.push_back('\n');
        m_pendingNewlines = 0;
        m_pendingSpace = false;
        m_pendingTab = false;
    }

    // The largest request wins: a paragraph's 2 inside a div's 1 gives one blank line, not three
    // newlines.
    void endBlock(int newlines)
    {
        m_pendingNewlines = std::max(m_pendingNewlines, newlines);
        m_pendingSpace = false;
        m_pendingTab = false;
    }

    // The bullet is written at once, so an item with no text still shows it.
    void startListItem()
    {
        endBlock(1);
        flushPending();
        m_out.append("• ");
    }

    // A row's end clears the pending tab, so the last cell leaves none at the line's end.
    void endCell() { m_pendingTab = true; }

    // Pending breaks at the end are never flushed; text of nothing but newlines gives an empty
    // string.
    std::string finish()
    {
        trimLineEnd();
        const size_t first = m_out.find_first_not_of('\n');
        if (first == std::string::npos)
            return {};
        const size_t last = m_out.find_last_not_of('\n');
        return m_out.substr(first, last - first + 1);
    }

private:
    void trimLineEnd()
    {
        while (!m_out.empty() && (m_out.back() == ' ' || m_out.back() == '\t'))
            m_out.pop_back();
    }

    void flushPending()
    {
        // Newlines already at the end count toward those pending, so a paragraph after a <br> adds
        // one, not two; nothing is written before the first text.
        if (m_pendingNewlines > 0 && !m_out.empty()) {
            trimLineEnd();
            int existing = 0;
            for (auto it = m_out.rbegin(); it != m_out.rend() && *it == '\n'; ++it)
                ++existing;
            for (int i = existing; i < m_pendingNewlines; ++i)
                m_out.push_back('\n');
        } else if (m_pendingTab && !m_out.empty() && m_out.back() != '\n') {
            m_out.push_back('\t');
        } else if (m_pendingSpace && !m_out.empty() && m_out.back() != '\n' && m_out.back() != '\t') {
            m_out.push_back(' ');
        }
        m_pendingNewlines = 0;
        m_pendingSpace = false;
        m_pendingTab = false;
    }

    std::string m_out;
    int m_pendingNewlines = 0;
    bool m_pendingSpace = false;
    bool m_pendingTab = false;
};

// Receives the parser's events as it reads; no tree is built (that would cost as much as the
// parse itself on large pages).
struct Walk
{
    TextWriter writer;
    // Every element is pushed, even inside a skipped one, so each end pops the kind its own start
    // pushed.
    std::vector<Kind> open; // the kinds of the elements entered and not yet left
    // Counts open skipped elements, so text stays hidden until all of them close.
    int skipDepth = 0;
    int preDepth = 0;

    void enter(const xmlChar *name)
    {
        const Kind kind = kindOf(name);
        open.push_back(kind);
        if (kind == Kind::skipped)
            ++skipDepth;
        if (skipDepth > 0)
            return;
        switch (kind) {
        case Kind::lineBreak:
            writer.breakLine();
            break;
        case Kind::paragraph:
            writer.endBlock(2);
            break;
        case Kind::preformatted:
            writer.endBlock(2);
            ++preDepth;
            break;
        case Kind::block:
        case Kind::tableRow:
            writer.endBlock(1);
            break;
        case Kind::listItem:
            writer.startListItem();
            break;
        default:
            break;
        }
    }

    void leave()
    {
        // An end with nothing open is ignored rather than underflowing the stack.
        if (open.empty())
            return;
        const Kind kind = open.back();
        open.pop_back();
        // The skip count drops before the check below, so the element that opened the skip also
        // closes it.
        if (kind == Kind::skipped) {
            --skipDepth;
            return;
        }
        if (skipDepth > 0)
            return;
        switch (kind) {
        case Kind::paragraph:
            writer.endBlock(2);
            break;
        case Kind::preformatted:
            writer.endBlock(2);
            --preDepth;
            break;
        case Kind::block:
        case Kind::listItem:
        case Kind::tableRow:
            writer.endBlock(1);
            break;
        case Kind::tableCell:
            writer.endCell();
            break;
        default:
            break;
        }
    }

    void characters(const xmlChar *text, int length)
    {
        // The writer tests only ASCII space bytes, which never occur inside a multi-byte UTF-8
        // character, so characters pass through whole.
        if (skipDepth == 0 && length > 0)
            writer.text(reinterpret_cast<const char *>(text), size_t(length), preDepth > 0);
    }
};

// Receives the Walk through the context's user data; attributes are ignored.
void onStartElement(void *context, const xmlChar *name, const xmlChar **)
{
    static_cast<Walk *>(context)->enter(name);
}

void onEndElement(void *context, const xmlChar *)
{
    static_cast<Walk *>(context)->leave();
}

void onCharacters(void *context, const xmlChar *text, int length)
{
    static_cast<Walk *>(context)->characters(text, length);
}

} // namespace

namespace HtmlText {

std::optional<QString> toPlainText(const QByteArray &html)
{
    // The parser's global set-up runs once per process, whichever thread calls first.
    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });
    // The parser takes an int length, so larger input gives nothing.
    if (html.isEmpty() || html.size() > INT_MAX)
        return std::nullopt;

    htmlParserCtxtPtr context = htmlNewParserCtxt();
    if (!context)
        return std::nullopt;
    htmlSAXHandler handler;
    // Zeroing leaves every event other than those set here unhandled.
    std::memset(&handler, 0, sizeof handler);
    handler.startElement = onStartElement;
    handler.endElement = onEndElement;
    handler.characters = onCharacters;
    // White space the parser deems ignorable still separates words.
    handler.ignorableWhitespace = onCharacters;
    handler.cdataBlock = onCharacters;
    std::memcpy(context->sax, &handler, sizeof handler);
    Walk walk;
    // The parser passes this pointer as the first argument of each callback.
    context->userData = &walk;

    // Recovers from broken markup, fetches nothing from the network and reports no errors.
    constexpr int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    // UTF-8 is forced, whatever the page declares.
    htmlDocPtr doc = htmlCtxtReadMemory(context, html.constData(), int(html.size()), nullptr, "UTF-8", options);
    if (doc)
        xmlFreeDoc(doc);
    htmlFreeParserCtxt(context);
    // The callbacks have already written what was read, so the text is returned even when no
    // document came back.
    return QString::fromStdString(walk.writer.finish());
}

} // namespace HtmlText

/*
 * Turns HTML bytes into plain text laid out roughly as a browser shows it. libxml2 parses with
 * recovery into a tree, which toPlainText walks without recursion. kindOf classes each element,
 * and TextWriter is told when the walk enters it and, through leave, when it climbs out.
 * TextWriter holds spaces, tabs and newlines as pending and writes them only when the next visible
 * character arrives, so separators neither pile up nor trail. preDepth counts the open pre
 * elements whose text keeps its white space.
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

namespace {

// How an element shapes the layout: paragraphs want a blank line, blocks a line break, cells a
// tab, and skipped elements are never entered.
enum class Kind { inlineElement, skipped, lineBreak, block, paragraph, listItem, tableRow, tableCell, preformatted };

// Exact, case-sensitive match on the name; any name not in the table, such as span, is inline.
Kind kindOf(const xmlNode *node)
{
    const std::string_view name(reinterpret_cast<const char *>(node->name));
    struct Entry
    {
        std::string_view name;
        Kind kind;
    };
    static constexpr Entry table[] = {
        {"script", Kind::skipped},     {"style", Kind::skipped},       {"noscript", Kind::skipped},
        {"template", Kind::skipped},   {"head", Kind::skipped},        {"title", Kind::skipped},
        {"br", Kind::lineBreak},       {"p", Kind::paragraph},         {"h1", Kind::paragraph},
        {"h2", Kind::paragraph},       {"h3", Kind::paragraph},        {"h4", Kind::paragraph},
        {"h5", Kind::paragraph},       {"h6", Kind::paragraph},        {"blockquote", Kind::paragraph},
        {"ul", Kind::paragraph},       {"ol", Kind::paragraph},        {"table", Kind::paragraph},
        {"dl", Kind::paragraph},       {"pre", Kind::preformatted},    {"li", Kind::listItem},
        {"tr", Kind::tableRow},        {"td", Kind::tableCell},        {"th", Kind::tableCell},
        {"div", Kind::block},          {"section", Kind::block},       {"article", Kind::block},
        {"header", Kind::block},       {"footer", Kind::block},        {"nav", Kind::block},
        {"aside", Kind::block},        {"main", Kind::block},          {"form", Kind::block},
        {"fieldset", Kind::block},     {"figure", Kind::block},        {"figcaption", Kind::block},
        {"address", Kind::block},      {"details", Kind::block},       {"summary", Kind::block},
        {"dt", Kind::block},           {"dd", Kind::block},            {"hr", Kind::block},
        {"caption", Kind::block},      {"thead", Kind::block},         {"tbody", Kind::block},
        {"tfoot", Kind::block},        {"center", Kind::block},        {"legend", Kind::block},
        {"option", Kind::block},       {"body", Kind::block},          {"html", Kind::block},
    };
    // Most elements are short names; a linear scan of this small table beats hashing them.
    for (const Entry &entry : table) {
        if (entry.name == name)
            return entry.kind;
    }
    return Kind::inlineElement;
}

// Non-breaking space and vertical tab are not in this set, so they are written as ordinary
// characters.
bool isCollapsibleSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Writes text as a browser lays it out: runs of white space become one space, line breaks come
// only from blocks and <br>, and none of them pile up.
class TextWriter
{
public:
    // Preformatted text is copied whole after any pending separator. Other text turns each
    // white-space run into one pending space, which merges with a run at the start of the next
    // node: "a \n b" gives "a b".
    void text(const char *data, bool preformatted)
    {
        if (preformatted) {
            const size_t length = std::strlen(data);
            if (length == 0)
                return;
            flushPending();
            m_out.append(data, length);
            return;
        }
        for (const char *p = data; *p; ++p) {
            if (isCollapsibleSpace(*p)) {
                m_pendingSpace = true;
                continue;
            }
            flushPending();
            m_out.push_back(*p);
        }
    }

    // A br writes its newline at once, so two br in a row give two newlines, unlike endBlock.
    void breakLine()
    {
        trimLineEnd();
        m_out.push_back('\n');
        m_pendingNewlines = 0;
        m_pendingSpace = false;
        m_pendingTab = false;
    }

    // Blocks only request newlines, and the maximum is kept: a paragraph (2) closing inside a div
    // (1) yields one blank line, not three newlines.
    void endBlock(int newlines)
    {
        m_pendingNewlines = std::max(m_pendingNewlines, newlines);
        m_pendingSpace = false;
        m_pendingTab = false;
    }

    // Flushes the pending break first so the bullet starts its own line.
    void startListItem()
    {
        endBlock(1);
        flushPending();
        m_out.append("• ");
    }

    // Only a tab request; a newline pending after the row's last cell wins, so rows end without a
    // tab.
    void endCell() { m_pendingTab = true; }

    // Trims trailing blanks and the leading and trailing newlines; output that holds only newlines
    // gives an empty string.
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

    // Writes at most one separator kind: newlines first, then tab, then space, and none at the
    // very start. Newlines already at the end count toward the request, so "x\n" with two pending
    // gains one more.
    void flushPending()
    {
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

// Closing mirrors opening, so text after a paragraph also follows a blank line; inline and skipped
// elements add nothing.
void leave(TextWriter &writer, Kind kind)
{
    switch (kind) {
    case Kind::paragraph:
    case Kind::preformatted:
        writer.endBlock(2);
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

} // namespace

namespace HtmlText {

std::optional<QString> toPlainText(const QByteArray &html)
{
    static std::once_flag initialized;
    std::call_once(initialized, [] { xmlInitParser(); });
    // Empty input, or input longer than the int length that htmlReadMemory takes, gives nothing.
    if (html.isEmpty() || html.size() > INT_MAX)
        return std::nullopt;

    constexpr int options =
        HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT;
    htmlDocPtr doc = htmlReadMemory(html.constData(), int(html.size()), nullptr, "UTF-8", options);
    if (!doc)
        return std::nullopt;

    TextWriter writer;
    int preDepth = 0;
    // Walks the tree without recursion: pages nest deeply, and threads have small stacks.
    xmlNode *node = doc->children;
    while (node) {
        bool descend = false;
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                writer.text(reinterpret_cast<const char *>(node->content), preDepth > 0);
        } else if (node->type == XML_ELEMENT_NODE) {
            const Kind kind = kindOf(node);
            switch (kind) {
            case Kind::skipped:
                break;
            case Kind::lineBreak:
                writer.breakLine();
                break;
            case Kind::paragraph:
            case Kind::preformatted:
                writer.endBlock(2);
                descend = true;
                break;
            case Kind::block:
            case Kind::tableRow:
                writer.endBlock(1);
                descend = true;
                break;
            case Kind::listItem:
                writer.startListItem();
                descend = true;
                break;
            default:
                descend = true;
                break;
            }
            // Nested pre elements each add one, so white space is kept until the outermost pre
            // closes.
            if (kind == Kind::preformatted)
                ++preDepth;
            // An empty element is closed at once, because the climb below closes only parents.
            if (descend && !node->children) {
                leave(writer, kind);
                if (kind == Kind::preformatted)
                    --preDepth;
                descend = false;
            }
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Next sibling, else climb, closing each element left behind.
        while (node && !node->next) {
            node = node->parent;
            if (!node || node->type == XML_HTML_DOCUMENT_NODE || node->type == XML_DOCUMENT_NODE) {
                node = nullptr;
                break;
            }
            // Each ancestor left behind is closed here; closing a pre lowers preDepth.
            const Kind kind = kindOf(node);
            leave(writer, kind);
            if (kind == Kind::preformatted)
                --preDepth;
        }
        if (node)
            node = node->next;
    }
    xmlFreeDoc(doc);
    return QString::fromStdString(writer.finish());
}

} // namespace HtmlText

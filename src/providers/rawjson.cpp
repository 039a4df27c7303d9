/*
 * Parses a JSON reply without building a tree of owned values. RawJsonParser walks the text once
 * and appends one Node per value to a flat vector in document order. Each node records byte
 * offsets, first-child and next-sibling links, a child count and, for object members, the key's
 * offsets. RawJson::parse checks UTF-8 first, runs the parser and keeps the text, so each Value, a
 * document pointer plus a node index, reads its bytes straight from that text. Strings are decoded
 * only when asked, and only those that held an escape go through unescapeJsonString.
 */
#include "rawjson.h"

#include "foundation/limits.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace {
// Deeper nesting than this is refused rather than risking the stack on hostile input.

inline bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when any of the eight bytes is '"', '\\' or a control character: the word needs a closer look.
inline bool wordNeedsAttention(uint64_t w)
{
    // The test works on all eight bytes at once: XOR with a repeated character turns matching
    // bytes into zero, and subtracting 0x01 from each byte sets a zero byte's high bit through the
    // borrow. For a '"' byte, 0x22 ^ 0x22 = 0x00 and 0x00 - 0x01 = 0xFF, whose high bit survives
    // the mask with ~quote.
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const uint64_t quote = w ^ (ones * '"');
    const uint64_t backslash = w ^ (ones * '\\');
    const uint64_t zeroQuote = (quote - ones) & ~quote & highs;
    const uint64_t zeroBackslash = (backslash - ones) & ~backslash & highs;
    // Subtracting 0x20 from each byte sets the high bit only for bytes below 0x20. Masking with ~w
    // drops bytes that already had it, so UTF-8 bytes of 0x80 and above never flag a word.
    const uint64_t control = (w - ones * 0x20) & ~w & highs;
    return (zeroQuote | zeroBackslash | control) != 0;
}
} // namespace

class RawJsonParser
{
public:
    RawJsonParser(const QByteArray &text, std::vector<RawJson::Node> &nodes)
        : m_p(text.constData())
        , m_size(text.size())
        , m_nodes(nodes)
    {}

    bool parseDocument()
    {
        // A byte-order mark before the document is allowed, as the platform's reader allows it.
        if (m_size >= 3 && QByteArrayView(m_p, 3) == QByteArrayView("\xEF\xBB\xBF"))
            m_pos = 3;
        skipSpace();
        // Only an object or an array is accepted as the top value, so a bare string or number
        // fails here.
        if (m_pos >= m_size || (m_p[m_pos] != '{' && m_p[m_pos] != '['))
            return fail("the document is not an object or an array");
        if (parseValue(0) < 0)
            return false;
        skipSpace();
        if (m_pos != m_size)
            return fail("garbage at the end of the document");
        return true;
    }

    QString error() const { return m_error; }

private:
    bool fail(const char *what)
    {
        // Only the first failure is recorded; the levels above it return -1 without adding their
        // own.
        if (m_error.isEmpty())
            m_error = QString::fromLatin1(what) + u" at offset "_s + QString::number(m_pos);
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_size && isSpace(m_p[m_pos]))
            ++m_pos;
    }

    int32_t addNode(RawJson::Type type)
    {
        // Nodes are added before their contents are scanned, so a container's index comes before
        // its children's, and its end is filled in once they are done.
        RawJson::Node node;
        node.type = type;
        node.begin = m_pos;
        m_nodes.push_back(node);
        return static_cast<int32_t>(m_nodes.size() - 1);
    }

    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        // Example: "tru" at the end of the text leaves 3 bytes for the 4 of "true" and fails
        // before any comparison.
        if (m_size - m_pos < n || std::memcmp(m_p + m_pos, word, size_t(n)) != 0)
            return fail("illegal value");
        m_pos += n;
        return true;
    }

    // Scans a string starting at its opening quote; leaves m_pos after the closing one.
    bool scanString(bool *escaped)
    {
        ++m_pos;
        *escaped = false;
        for (;;) {
            // Eight bytes are copied into a word, which works at any alignment, and are skipped
            // whole while none of them needs attention.
            while (m_size - m_pos >= 8) {
                uint64_t w;
                std::memcpy(&w, m_p + m_pos, 8);
                if (wordNeedsAttention(w))
                    break;
                m_pos += 8;
            }
            if (m_pos >= m_size)
                return fail("unterminated string");
            // A flagged word is only a cue: from here its bytes are examined one at a time from
            // its start.
            const auto c = static_cast<unsigned char>(m_p[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return fail("illegal control character in a string");
            if (c == '\\') {
                *escaped = true;
                if (m_pos + 1 >= m_size)
                    return fail("unterminated string");
                const char e = m_p[m_pos + 1];
                if (e == 'u') {
                    if (m_size - m_pos < 6)
                        return fail("illegal escape sequence");
                    for (int i = 2; i < 6; ++i)
                        if (hexValue(m_p[m_pos + i]) < 0)
                            return fail("illegal escape sequence");
                    m_pos += 6;
                } else if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
                    m_pos += 2;
                } else {
                    return fail("illegal escape sequence");
                }
                continue;
            }
            ++m_pos;
        }
    }

    bool scanNumber()
    {
        if (m_p[m_pos] == '-')
            ++m_pos;
        if (m_pos >= m_size || !isDigit(m_p[m_pos]))
            return fail("illegal number");
        // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is then
        // reported as a missing separator or as garbage at the end.
        if (m_p[m_pos] == '0') {
            ++m_pos;
        } else {
            while (m_pos < m_size && isDigit(m_p[m_pos]))
                ++m_pos;
        }
        // A fraction or an exponent needs at least one digit, so "1." and "1e" fail.
        if (m_pos < m_size && m_p[m_pos] == '.') {
            ++m_pos;
            if (m_pos >= m_size || !isDigit(m_p[m_pos]))
                return fail("illegal number");
            while (m_pos < m_size && isDigit(m_p[m_pos]))
                ++m_pos;
        }
        if (m_pos < m_size && (m_p[m_pos] == 'e' || m_p[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_size && (m_p[m_pos] == '+' || m_p[m_pos] == '-'))
                ++m_pos;
            if (m_pos >= m_size || !isDigit(m_p[m_pos]))
                return fail("illegal number");
            while (m_pos < m_size && isDigit(m_p[m_pos]))
                ++m_pos;
        }
        return true;
    }

    // Parses the value at m_pos (white space already skipped); returns its node or -1.
    int32_t parseValue(int depth)
    {
        if (m_pos >= m_size) {
            fail("unexpected end of the document");
            return -1;
        }
        const char c = m_p[m_pos];
        int32_t index = -1;
        switch (c) {
        case '{':
        case '[':
            // Depth counts the containers around this value, the top one being at 0, so at most
            // Limits::replyJsonDepth containers nest.
            if (depth >= Limits::replyJsonDepth) {
                fail("too deeply nested");
                return -1;
            }
            // Containers set their own end after their closing bracket, so they return here
            // instead of reaching the shared end below.
            index = c == '{' ? parseObject(depth) : parseArray(depth);
            return index;
        case '"': {
            index = addNode(RawJson::Type::String);
            bool escaped = false;
            if (!scanString(&escaped))
                return -1;
            // The escaped flag lets readers of this string skip unescaping when it is false.
            m_nodes[size_t(index)].escaped = escaped;
            break;
        }
        case 't':
            index = addNode(RawJson::Type::Bool);
            if (!literal("true"))
                return -1;
            break;
        case 'f':
            index = addNode(RawJson::Type::Bool);
            if (!literal("false"))
                return -1;
            break;
        case 'n':
            index = addNode(RawJson::Type::Null);
            if (!literal("null"))
                return -1;
            break;
        default:
            if (c != '-' && !isDigit(c)) {
                fail("illegal value");
                return -1;
            }
            index = addNode(RawJson::Type::Number);
            if (!scanNumber())
                return -1;
            break;
        }
        m_nodes[size_t(index)].end = m_pos;
        return index;
    }

    void appendChild(int32_t parent, int32_t &last, int32_t child)
    {
        // last is the tail of the parent's child list, so each append takes constant time; -1
        // means the list is still empty.
        if (last < 0)
            m_nodes[size_t(parent)].firstChild = child;
        else
            m_nodes[size_t(last)].nextSibling = child;
        last = child;
    }

    // What follows a member of an array or object: another member, the closing bracket, or an error
    // (already reported).
    enum class Next { member, closed, failed };
    Next afterMember(char close, const char *unterminated)
    {
        skipSpace();
        if (m_pos >= m_size) {
            fail(unterminated);
            return Next::failed;
        }
        if (m_p[m_pos] == ',') {
            // No trailing comma is allowed: for [1,] the loop calls parseValue on ']', which fails
            // as an illegal value.
            ++m_pos;
            return Next::member;
        }
        if (m_p[m_pos] == close) {
            ++m_pos;
            return Next::closed;
        }
        fail("missing value separator");
        return Next::failed;
    }

    int32_t parseArray(int depth)
    {
        const int32_t index = addNode(RawJson::Type::Array);
        ++m_pos;
        skipSpace();
        int32_t last = -1;
        int32_t count = 0;
        // An empty array closes at once; otherwise each pass parses one value and then expects ','
        // or ']'.
        if (m_pos < m_size && m_p[m_pos] == ']') {
            ++m_pos;
        } else {
            for (;;) {
                skipSpace();
                const int32_t child = parseValue(depth + 1);
                if (child < 0)
                    return -1;
                appendChild(index, last, child);
                ++count;
                const Next next = afterMember(']', "unterminated array");
                if (next == Next::failed)
                    return -1;
                if (next == Next::closed)
                    break;
            }
        }
        m_nodes[size_t(index)].childCount = count;
        m_nodes[size_t(index)].end = m_pos;
        return index;
    }

    int32_t parseObject(int depth)
    {
        const int32_t index = addNode(RawJson::Type::Object);
        ++m_pos;
        skipSpace();
        int32_t last = -1;
        int32_t count = 0;
        if (m_pos < m_size && m_p[m_pos] == '}') {
            ++m_pos;
        } else {
            for (;;) {
                skipSpace();
                if (m_pos >= m_size || m_p[m_pos] != '"') {
                    fail("missing object key");
                    return -1;
                }
                const qsizetype keyBegin = m_pos + 1;
                bool keyEscaped = false;
                if (!scanString(&keyEscaped))
                    return -1;
                // The key's offsets exclude its quotes: for {"ab":1} the key begins at 2 and
                // scanString stops at 5, after the closing quote, so keyEnd is 4 and the key is
                // bytes 2 and 3.
                const qsizetype keyEnd = m_pos - 1;
                skipSpace();
                if (m_pos >= m_size || m_p[m_pos] != ':') {
                    fail("missing name separator");
                    return -1;
                }
                ++m_pos;
                skipSpace();
                const int32_t child = parseValue(depth + 1);
                if (child < 0)
                    return -1;
                // The key is stored on the member's value node, so one node serves as both member
                // and value.
                RawJson::Node &node = m_nodes[size_t(child)];
                node.keyBegin = keyBegin;
                node.keyEnd = keyEnd;
                node.keyEscaped = keyEscaped;
                appendChild(index, last, child);
                ++count;
                const Next next = afterMember('}', "unterminated object");
                if (next == Next::failed)
                    return -1;
                if (next == Next::closed)
                    break;
            }
        }
        m_nodes[size_t(index)].childCount = count;
        m_nodes[size_t(index)].end = m_pos;
        return index;
    }

    const char *m_p;
    qsizetype m_size;
    qsizetype m_pos = 0;
    std::vector<RawJson::Node> &m_nodes;
    QString m_error;
};

std::optional<RawJson> RawJson::parse(QByteArray text, QString *error)
{
    RawJson doc;
    // Checking UTF-8 once here lets the scanners and the string readers treat the bytes as valid
    // text.
    if (!QByteArrayView(text).isValidUtf8()) {
        if (error)
            *error = u"invalid UTF-8 text"_s;
        return std::nullopt;
    }
    RawJsonParser parser(text, doc.m_nodes);
    if (!parser.parseDocument()) {
        if (error)
            *error = parser.error();
        return std::nullopt;
    }
    // The text is kept only after a successful parse; node offsets index into it.
    doc.m_text = std::move(text);
    return doc;
}

RawJson::Type RawJson::Value::type() const
{
    return m_doc->m_nodes[size_t(m_index)].type;
}

bool RawJson::Value::isArrayOfObjects() const
{
    if (!isArray())
        return false;
    // An empty array counts as an array of objects.
    for (int32_t c = m_doc->m_nodes[size_t(m_index)].firstChild; c >= 0; c = m_doc->m_nodes[size_t(c)].nextSibling)
        if (m_doc->m_nodes[size_t(c)].type != Type::Object)
            return false;
    return true;
}

RawJson::Value RawJson::Value::member(QLatin1StringView key) const
{
    if (!isObject())
        return {};
    const char *text = m_doc->m_text.constData();
    int32_t found = -1;
    // Every member is compared and the last match is kept, so with a duplicate key the later
    // member wins.
    for (int32_t c = m_doc->m_nodes[size_t(m_index)].firstChild; c >= 0; c = m_doc->m_nodes[size_t(c)].nextSibling) {
        const Node &node = m_doc->m_nodes[size_t(c)];
        const QByteArrayView name(text + node.keyBegin, node.keyEnd - node.keyBegin);
        // An escaped key is decoded before comparing; a plain one is compared byte for byte with
        // the Latin-1 key.
        const bool same =
            node.keyEscaped ? unescapeJsonString(name) == key : name == QByteArrayView(key.data(), key.size());
        if (same)
            found = c;
    }
    return found < 0 ? Value() : Value(m_doc, found);
}

qsizetype RawJson::Value::size() const
{
    return isValid() ? m_doc->m_nodes[size_t(m_index)].childCount : 0;
}

std::vector<RawJson::Value> RawJson::Value::children() const
{
    std::vector<Value> result;
    if (!isValid())
        return result;
    result.reserve(size_t(size()));
    for (int32_t c = m_doc->m_nodes[size_t(m_index)].firstChild; c >= 0; c = m_doc->m_nodes[size_t(c)].nextSibling)
        result.push_back(Value(m_doc, c));
    return result;
}

QByteArrayView RawJson::Value::raw() const
{
    if (!isValid())
        return {};
    const Node &node = m_doc->m_nodes[size_t(m_index)];
    // raw covers the value's whole text, including a string's quotes.
    return QByteArrayView(m_doc->m_text.constData() + node.begin, node.end - node.begin);
}

QString RawJson::Value::toString() const
{
    if (!isString())
        return {};
    const QByteArrayView text = raw();
    // The quotes are dropped: for "ab" the body is the two bytes between them.
    const QByteArrayView body = text.sliced(1, text.size() - 2);
    return m_doc->m_nodes[size_t(m_index)].escaped ? unescapeJsonString(body) : QString::fromUtf8(body);
}

QByteArray RawJson::Value::toUtf8() const
{
    if (!isString())
        return {};
    const Node &node = m_doc->m_nodes[size_t(m_index)];
    if (node.escaped)
        return toString().toUtf8();
    // Without escapes, the bytes come back through QByteArray::fromRawData, which does not copy
    // them, so the result must not outlive the document.
    return QByteArray::fromRawData(m_doc->m_text.constData() + node.begin + 1, node.end - node.begin - 2);
}

QString unescapeJsonString(QByteArrayView body)
{
    QString out;
    out.reserve(body.size());
    qsizetype i = 0;
    while (i < body.size()) {
        qsizetype run = i;
        // Each run between backslashes is copied as UTF-8 in one piece; the escape that follows is
        // then translated and i moves past it.
        while (run < body.size() && body[run] != '\\')
            ++run;
        if (run > i)
            out += QString::fromUtf8(body.sliced(i, run - i));
        if (run >= body.size())
            break;
        // The parser has already checked every escape.
        const char e = body[run + 1];
        switch (e) {
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'u': {
            char16_t unit = 0;
            for (int k = 2; k < 6 && run + k < body.size(); ++k)
                unit = char16_t((unit << 4) | hexValue(body[run + k]));
            out += QChar(unit);
            i = run + 6;
            continue;
        }
        default:
            out += QLatin1Char(e);
            break;
        }
        i = run + 2;
    }
    return out;
}

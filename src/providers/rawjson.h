#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A read-only JSON document that keeps the reply's own bytes and records where each value lies in
// them. Large replies carry megabytes of base64 image data: this reader neither copies those texts
// nor converts them to UTF-16, and the text of any value is a slice of the original bytes.
class RawJson final
{
public:
    enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };

    class Value
    {
    public:
        Value() = default;
        bool isValid() const { return m_doc != nullptr; }
        Type type() const;
        bool isObject() const { return isValid() && type() == Type::Object; }
        bool isArray() const { return isValid() && type() == Type::Array; }
        bool isString() const { return isValid() && type() == Type::String; }
        // An array all of whose elements are objects (an empty one included).
        bool isArrayOfObjects() const;

        // The member `key` of an object (the last one when a key repeats), else an invalid value.
        Value member(QLatin1StringView key) const;
        Value operator[](QLatin1StringView key) const { return member(key); }
        qsizetype size() const;
        // The elements of an array (the values of an object), in order.
        std::vector<Value> children() const;

        // The value's JSON text exactly as it appears in the document.
        QByteArrayView raw() const;
        // The decoded text of a string value; empty for other types.
        QString toString() const;
        // The decoded UTF-8 bytes of a string value. Without escapes it refers to the document's
        // own bytes (no copy) and must not outlive the document.
        QByteArray toUtf8() const;

    private:
        friend class RawJson;
        Value(const RawJson *doc, int32_t index)
            : m_doc(doc)
            , m_index(index)
        {}
        const RawJson *m_doc = nullptr;
        int32_t m_index = -1;
    };

    // Parses `text` as one JSON object or array. On failure gives nothing and sets `error`.
    static std::optional<RawJson> parse(QByteArray text, QString *error = nullptr);

    Value root() const { return Value(this, 0); }
    const QByteArray &bytes() const { return m_text; }

    RawJson(RawJson &&) noexcept = default;
    RawJson &operator=(RawJson &&) noexcept = default;
    RawJson(const RawJson &) = delete;
    RawJson &operator=(const RawJson &) = delete;

private:
    RawJson() = default;
    struct Node
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        // For a member of an object: its key, without the quotes.
        qsizetype keyBegin = 0;
        qsizetype keyEnd = 0;
        int32_t firstChild = -1;
        int32_t nextSibling = -1;
        int32_t childCount = 0;
        Type type = Type::Null;
        bool escaped = false;
        bool keyEscaped = false;
    };
    friend class RawJsonParser;
    QByteArray m_text;
    std::vector<Node> m_nodes;
};

// Decodes the body of a JSON string (without its quotes) that contains escapes.
QString unescapeJsonString(QByteArrayView body);

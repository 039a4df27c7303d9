/*
 * Encodes a SelectionTargets as a flat little-endian byte string and decodes it back, with helpers
 * for lookup and size. serialize writes the offered names, then each answer; an answer whose
 * buffer is shared with an earlier answer is written as a back-reference instead of its bytes.
 * parse walks the same layout through a bounds-checked Cursor and rejects input that overruns,
 * breaks a limit or leaves bytes over. It rebuilds each back-reference by copying the earlier
 * answer's QByteArray, and byteCount counts such a shared buffer once.
 */
#include "selectiontargets.h"

#include "foundation/limits.h"

#include <QSet>

#include <cstring>

namespace {

// "QWSEL1", the number of offered names, each name, the number of answers, and each answer's name,
// type, format, then 0 and its bytes, or 1 + the index of an earlier answer with the same bytes
// (several text targets often share one buffer); every count and length a 32-bit little-endian
// value.
constexpr char magic[] = "QWSEL1";
// sizeof counts the terminating NUL, so the magic on the wire is six bytes with no terminator.
constexpr qsizetype magicLength = sizeof(magic) - 1;

// Writes the lowest byte first whatever the host order, so 260 becomes 04 01 00 00.
void putNumber(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                           char((value >> 24) & 0xff)};
    out.append(bytes, 4);
}

// A length prefix, then the raw bytes; an empty array writes only a zero length.
void putBytes(QByteArray &out, const QByteArray &bytes)
{
    putNumber(out, quint32(bytes.size()));
    out.append(bytes);
}

// Reads forward through a buffer it only references, so the buffer must outlive it; any false
// return makes parse drop the whole input.
class Cursor
{
public:
    explicit Cursor(const QByteArray &data)
        : m_data(data)
    {}
    bool number(quint32 &value)
    {
        if (m_data.size() - m_at < 4)
            return false;
        const auto *bytes = reinterpret_cast<const unsigned char *>(m_data.constData() + m_at);
        value = quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
        m_at += 4;
        return true;
    }
    bool bytes(QByteArray &value, quint32 maxLength)
    {
        quint32 length = 0;
        // The declared length is compared with the cap and with the bytes left as 64-bit values,
        // so a huge length cannot wrap in the comparison.
        if (!number(length) || length > maxLength || quint64(length) > quint64(m_data.size() - m_at))
            return false;
        value = m_data.mid(m_at, length);
        m_at += length;
        return true;
    }
    bool skip(qsizetype count)
    {
        if (m_data.size() - m_at < count)
            return false;
        m_at += count;
        return true;
    }
    bool atEnd() const { return m_at == m_data.size(); }

private:
    const QByteArray &m_data;
    qsizetype m_at = 0;
};

} // namespace

const SelectionTarget *SelectionTargets::answer(const QByteArray &name) const
{
    for (const SelectionTarget &target : answers) {
        if (target.name == name)
            return &target;
    }
    return nullptr;
}

qint64 SelectionTargets::byteCount() const
{
    qint64 total = 0;
    // Buffers are told apart by their data pointer, so answers sharing one buffer, as parse builds
    // for back-references, add its size once.
    QSet<const char *> counted;
    for (const SelectionTarget &target : answers) {
        if (!target.bytes.isEmpty() && !counted.contains(target.bytes.constData())) {
            counted.insert(target.bytes.constData());
            total += target.bytes.size();
        }
    }
    return total;
}

bool SelectionTargets::isAnsweredByOwner(const QByteArray &name)
{
    static const QList<QByteArray> names{"TARGETS",      "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                         "DELETE",       "INSERT_SELECTION", "INSERT_PROPERTY", "CLIPBOARD_MANAGER",
                                         "_QT_SELECTION"};
    return names.contains(name);
}

QByteArray SelectionTargets::serialize() const
{
    QByteArray out(magic, magicLength);
    putNumber(out, quint32(offered.size()));
    for (const QByteArray &name : offered)
        putBytes(out, name);
    putNumber(out, quint32(answers.size()));
    for (qsizetype i = 0; i < answers.size(); ++i) {
        const SelectionTarget &target = answers.at(i);
        putBytes(out, target.name);
        putBytes(out, target.type);
        putNumber(out, target.format);
        // Finds the first earlier answer with the same data pointer and size, that is the same
        // buffer; equal contents held in separate buffers are written twice. For example, if
        // answers 0 and 2 share a buffer, answer 2 is written as 1 (index 0 plus one), because 0
        // means the bytes follow.
        qsizetype same = -1;
        for (qsizetype j = 0; j < i && same < 0; ++j) {
            if (!target.bytes.isEmpty() && answers.at(j).bytes.constData() == target.bytes.constData()
                && answers.at(j).bytes.size() == target.bytes.size())
                same = j;
        }
        if (same >= 0) {
            putNumber(out, quint32(same + 1));
        } else {
            putNumber(out, 0);
            putBytes(out, target.bytes);
        }
    }
    return out;
}

std::optional<SelectionTargets> SelectionTargets::parse(const QByteArray &data, qint64 maxBytes)
{
    if (!data.startsWith(QByteArray::fromRawData(magic, magicLength)))
        return std::nullopt;
    Cursor cursor(data);
    // Cannot fail, because the prefix check above guarantees the magic is there.
    cursor.skip(magicLength);
    SelectionTargets result;
    quint32 count = 0;
    if (!cursor.number(count) || count > Limits::clipboardTargets)
        return std::nullopt;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray name;
        if (!cursor.bytes(name, Limits::clipboardTargetNameBytes) || name.isEmpty())
            return std::nullopt;
        result.offered.append(name);
    }
    if (!cursor.number(count) || count > Limits::clipboardTargets)
        return std::nullopt;
    qint64 total = 0;
    for (quint32 i = 0; i < count; ++i) {
        SelectionTarget target;
        quint32 format = 0;
        if (!cursor.bytes(target.name, Limits::clipboardTargetNameBytes) || target.name.isEmpty()
            || !cursor.bytes(target.type, Limits::clipboardTargetNameBytes) || target.type.isEmpty()
            || !cursor.number(format) || (format != 8 && format != 16 && format != 32))
            return std::nullopt;
        target.format = quint8(format);
        quint32 source = 0;
        // A back-reference may only name an answer already read, so source runs from 0 up to the
        // number of answers so far.
        if (!cursor.number(source) || source > quint32(result.answers.size()))
            return std::nullopt;
        if (source > 0) {
            target.bytes = result.answers.at(source - 1).bytes;
        } else {
            // The cap is what is left of maxBytes after the earlier inline buffers. With maxBytes
            // 100 and 60 bytes already read, a 50-byte buffer is rejected; back-referenced bytes
            // are not counted again.
            if (!cursor.bytes(target.bytes, quint32(std::min<qint64>(maxBytes - total, UINT32_MAX))))
                return std::nullopt;
            total += target.bytes.size();
        }
        // format / 8 is 1, 2 or 4 bytes per unit, so a 32-bit answer of 6 bytes is rejected.
        if (target.bytes.size() % (format / 8) != 0)
            return std::nullopt;
        result.answers.append(std::move(target));
    }
    if (!cursor.atEnd())
        return std::nullopt;
    return result;
}

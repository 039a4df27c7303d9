/*
 * Implements the clipboard interface on QClipboard's CLIPBOARD mode. Every read asks Qt for the
 * current QMimeData, so nothing is cached here. A counter raised on each dataChanged lets callers
 * notice any change, ours included. save copies the bytes of each MIME format, and restore hands a
 * fresh QMimeData back, or clears the clipboard when nothing was saved.
 */
#include "qtpasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace Qt::StringLiterals;

namespace {
// Qt's own alias for an image it can convert; it carries no bytes of its own.
const QString kQtImageType = u"application/x-qt-image"_s;
const QString kPlainTextType = u"text/plain"_s;
} // namespace

QtPasteboard::QtPasteboard(QObject *parent)
    : QObject(parent)
    , m_clipboard(QGuiApplication::clipboard())
{
    // Only changes are counted, not content, so comparing two changeCount values is how a caller
    // learns the clipboard moved in between.
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] { ++m_changeCount; });
}

QStringList QtPasteboard::formats() const
{
    const QMimeData *mime = m_clipboard->mimeData(QClipboard::Clipboard);
    // When Qt gives no QMimeData, the result is an empty list.
    return mime ? mime->formats() : QStringList();
}

std::optional<QByteArray> QtPasteboard::data(const QString &mimeType) const
{
    const QMimeData *mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasFormat(mimeType))
        return std::nullopt;
    return mime->data(mimeType);
}

std::optional<QString> QtPasteboard::text() const
{
    const QMimeData *mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

void QtPasteboard::setText(const QString &text)
{
    m_clipboard->setText(text, QClipboard::Clipboard);
}

void QtPasteboard::clear()
{
    m_clipboard->clear(QClipboard::Clipboard);
}

PasteboardContent QtPasteboard::save() const
{
    PasteboardContent content;
    const QMimeData *mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return content;
    const QStringList formats = mime->formats();
    for (const QString &format : formats) {
        // MIME types only: other names are X selection protocol targets (TARGETS, MULTIPLE,
        // TIMESTAMP, SAVE_TARGETS...) that the owner answers itself, and Qt's image alias.
        if (format == kQtImageType || !format.contains(u'/'))
            continue;
        content.formats.append({format, mime->data(format)});
    }
    return content;
}

void QtPasteboard::restore(const PasteboardContent &content)
{
    // Empty saved content is restored as a cleared clipboard rather than as an empty QMimeData.
    if (content.isEmpty()) {
        clear();
        return;
    }
    // QClipboard::setMimeData takes ownership of this object, so it is not deleted here.
    auto *mime = new QMimeData;
    for (const auto &[format, bytes] : content.formats)
        mime->setData(format, bytes);
    m_clipboard->setMimeData(mime, QClipboard::Clipboard);
}

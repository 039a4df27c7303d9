#include "qtpasteboard.h"

#include "x11/x11clipboardreader.h"

#include <QClipboard>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {
// Qt's own alias for an image it can convert; it carries no bytes of its own.
const QString kQtImageType = u"application/x-qt-image"_s;
const QString kPlainTextType = u"text/plain"_s;
const QString kUtf8TextType = u"text/plain;charset=utf-8"_s;

// Our own text on the clipboard; tells when Qt hands it to another application, which is when a
// paste has taken it. (Qt asks for the bytes when serving a request of another client; our own
// reads go through readOwnContent before the paste starts.)
class TakenMimeData final : public QMimeData
{
public:
    explicit TakenMimeData(QtPasteboard *pasteboard)
        : m_pasteboard(pasteboard)
    {}

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (m_pasteboard && !m_pasteboard->isReadingOwnContent() && mimeType.startsWith(u"text/plain"_s))
            QMetaObject::invokeMethod(m_pasteboard, &QtPasteboard::textTaken, Qt::QueuedConnection);
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QPointer<QtPasteboard> m_pasteboard;
};
} // namespace

QtPasteboard::QtPasteboard(QObject *parent)
    : QObject(parent)
    , m_clipboard(QGuiApplication::clipboard())
    , m_readsX11(QGuiApplication::platformName() == u"xcb"_s)
{
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] {
        ++m_changeCount;
        Q_EMIT changed();
    });
}

QtPasteboard::~QtPasteboard()
{
    m_cancel->store(true);
}

PasteboardRead QtPasteboard::readOwnContent(const ReadOptions &options) const
{
    PasteboardRead result;
    const QMimeData *mime = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!mime)
        return result;
    m_readingOwnContent = true;
    const auto done = qScopeGuard([this] { m_readingOwnContent = false; });
    QStringList formats = mime->formats();
    if (options.textOnly)
        formats = formats.contains(kUtf8TextType) ? QStringList{kUtf8TextType}
            : formats.contains(kPlainTextType)    ? QStringList{kPlainTextType}
                                                  : QStringList();
    qint64 total = 0;
    for (const QString &format : std::as_const(formats)) {
        // MIME types only: other names are X selection protocol targets (TARGETS, MULTIPLE,
        // TIMESTAMP, SAVE_TARGETS...) that the owner answers itself, and Qt's image alias.
        if (format == kQtImageType || !format.contains(u'/'))
            continue;
        QByteArray bytes = mime->data(format);
        total += bytes.size();
        if (total > options.maxBytes)
            return {{}, PasteboardReadStatus::tooLarge};
        // Text set in this process is UTF-8 with its own line ends.
        const QString name = options.textOnly ? kUtf8TextType : format;
        result.content.formats.append({name, std::move(bytes)});
    }
    return result;
}

QCoro::Task<PasteboardRead> QtPasteboard::read(ReadOptions options)
{
    // Our own content, and every clipboard of a platform without X11, is in this process.
    if (!m_readsX11 || m_clipboard->ownsClipboard())
        co_return readOwnContent(options);
    // The future is made outside the co_await expression: GCC 12 destroys the captures of a
    // lambda temporary inside one twice.
    QFuture<PasteboardRead> future = QtConcurrent::run([display = qgetenv("DISPLAY"), options, cancel = m_cancel] {
        return X11ClipboardReader::read(display, options, cancel.get());
    });
    PasteboardRead result = co_await future;
    co_return result;
}

void QtPasteboard::setText(const QString &text)
{
    auto *mime = new TakenMimeData(this);
    mime->setText(text);
    m_clipboard->setMimeData(mime, QClipboard::Clipboard);
}

void QtPasteboard::clear()
{
    m_clipboard->clear(QClipboard::Clipboard);
}

void QtPasteboard::restore(const PasteboardContent &content)
{
    if (content.isEmpty()) {
        clear();
        return;
    }
    auto *mime = new QMimeData;
    for (const auto &[format, bytes] : content.formats)
        mime->setData(format, bytes);
    // Qt offers UTF8_STRING, STRING and TEXT only for a "text/plain" format; an owner that offered
    // its text only as UTF-8 gets it back under that name too.
    if (!content.data(kPlainTextType))
        if (const auto utf8 = content.data(kUtf8TextType))
            mime->setData(kPlainTextType, *utf8);
    m_clipboard->setMimeData(mime, QClipboard::Clipboard);
}

QCoro::Task<bool> QtPasteboard::waitForChange(qint64 since, std::chrono::milliseconds timeout, Clock &)
{
    QPointer<QtPasteboard> self(this);
    if (m_changeCount != since)
        co_return true;
    co_await qCoro(this, &QtPasteboard::changed, timeout);
    co_return self &&m_changeCount != since;
}

QCoro::Task<bool> QtPasteboard::waitForTextTaken(std::chrono::milliseconds timeout, Clock &)
{
    const auto taken = co_await qCoro(this, &QtPasteboard::textTaken, timeout);
    co_return taken.has_value();
}

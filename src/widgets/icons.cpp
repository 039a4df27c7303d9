/*
 * Resolves a symbol name to an icon or pixmap, trying the user's icon theme first and then a
 * bundled SVG resource. The symbols table gives each name up to two theme names tried in order,
 * its bundled file, and whether it is multicolour. Icons in one colour use TintedEngine, which
 * calls Icons::paint at each requested size. paint draws through DrawnSymbols when that knows the
 * name, and otherwise tints a pixmap of the themed or bundled icon with SourceIn.
 */
#include "icons.h"

#include "drawnsymbols.h"

#include <QIconEngine>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

// The bundled icons live in a static library: their resource is registered explicitly.
static void initChatIcons()
{
    Q_INIT_RESOURCE(chat_icons);
}

namespace {

struct Symbol
{
    QLatin1StringView name;
    std::array<QLatin1StringView, 2> themeNames;
    QLatin1StringView file;
    // Multicolour symbols always take the bundled file in pixmap and never a theme icon, so their
    // own colours show.
    bool multicolour = false;
};

// Symbols with no freedesktop counterpart (the sparkles, the multicolour send arrow) are bundled only.
constexpr Symbol symbols[] = {
    {"doc.on.doc"_L1, {"edit-copy-symbolic"_L1, "edit-copy"_L1}, "doc-on-doc.svg"_L1},
    {"checkmark"_L1, {"object-select-symbolic"_L1, "dialog-ok"_L1}, "checkmark.svg"_L1},
    {"minus.magnifyingglass"_L1, {"zoom-out-symbolic"_L1, "zoom-out"_L1}, "minus-magnifyingglass.svg"_L1},
    {"plus.magnifyingglass"_L1, {"zoom-in-symbolic"_L1, "zoom-in"_L1}, "plus-magnifyingglass.svg"_L1},
    {"arrow.clockwise"_L1, {"view-refresh-symbolic"_L1, "view-refresh"_L1}, "arrow-clockwise.svg"_L1},
    {"arrow.up.circle.fill"_L1, {}, "arrow-up-circle-fill.svg"_L1, true},
    {"sparkles.circle.fill"_L1, {}, "sparkles-circle-fill.svg"_L1},
    {"person.circle.fill"_L1, {"avatar-default-symbolic"_L1, "avatar-default"_L1}, "person-circle-fill.svg"_L1},
};

const Symbol *find(const QString &name)
{
    for (const Symbol &symbol : symbols)
        if (symbol.name == name)
            return &symbol;
    return nullptr;
}

// A symbol in one colour, painted afresh at each size.
class TintedEngine final : public QIconEngine
{
public:
    TintedEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        // Worked: an opaque colour drawn disabled keeps an alpha of 0.4, and one at 0.5 drops to
        // 0.2.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * disabledOpacity);
        Icons::paint(*painter, m_name, QRectF(rect), color);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Painted at the pixmap's own pixel size with no device pixel ratio, starting from
        // transparent.
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    QIconEngine *clone() const override { return new TintedEngine(m_name, m_color); }

private:
    // How much of its colour a disabled symbol keeps.
    static constexpr float disabledOpacity = 0.4f;

    QString m_name;
    QColor m_color;
};

} // namespace

namespace Icons {

QStringList themeNames(const QString &name)
{
    QStringList names;
    // Empty theme names, the unset slots of a {} entry, are skipped, so bundled-only symbols give
    // an empty list.
    if (const Symbol *symbol = find(name))
        for (QLatin1StringView themeName : symbol->themeNames)
            if (!themeName.isEmpty())
                names.append(themeName);
    return names;
}

QString bundledPath(const QString &name)
{
    // The function-local static registers the resource once, on the first call, before any path
    // into it is used.
    static const bool registered = (initChatIcons(), true);
    Q_UNUSED(registered)
    const Symbol *symbol = find(name);
    return symbol ? u":/icons/chat/"_s + symbol->file : QString();
}

QIcon symbol(const QString &name)
{
    // The first theme name the current theme provides wins; failing that comes the bundled file,
    // else a null icon.
    for (const QString &themeName : themeNames(name))
        if (QIcon::hasThemeIcon(themeName))
            return QIcon::fromTheme(themeName);
    const QString path = bundledPath(name);
    return path.isEmpty() ? QIcon() : QIcon(path);
}

QPixmap pixmap(const QString &name, QSize size, qreal devicePixelRatio)
{
    const QString path = bundledPath(name);
    const Symbol *entry = find(name);
    const QIcon icon = entry && entry->multicolour ? QIcon(path) : symbol(name);
    // The backing store is size times the ratio in device pixels; with the ratio set, painting the
    // logical rect of size fills all of it.
    QPixmap result(size * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    icon.paint(&painter, QRect(QPoint(0, 0), size));
    return result;
}

QPixmap tinted(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap result = pixmap(name, size, devicePixelRatio);
    QPainter painter(&result);
    // SourceIn keeps the pixmap's alpha and replaces its colours with color, turning any icon into
    // a silhouette in one colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(QPoint(0, 0), size), color);
    return result;
}

QIcon symbol(const QString &name, const QColor &color)
{
    // Names that are neither drawn nor listed get a null icon rather than an engine that would
    // paint nothing.
    if (!DrawnSymbols::contains(name) && !find(name))
        return QIcon();
    return QIcon(new TintedEngine(name, color));
}

void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &color, const QColor &cutout)
{
    // A drawn symbol ends the call once painted; a name that is not in the symbols table either
    // draws nothing.
    if (DrawnSymbols::paint(painter, name, box, color, cutout) || !find(name))
        return;
    const qreal side = std::min(box.width(), box.height());
    // Worked: a 20.4 by 30 box gives a 21 by 21 pixmap, whose top-left corner is placed 10.5 left
    // of and above the box's centre.
    const QSize size(qCeil(side), qCeil(side));
    // Rendered at the ratio of the painter's device so the pixmap matches its pixel density; the
    // ratio is 1 when the painter has no device.
    const QPixmap image = tinted(name, size, color, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    painter.drawPixmap(QPointF(box.center().x() - size.width() / 2.0, box.center().y() - size.height() / 2.0), image);
}

} // namespace Icons

#include "symbolview.h"

#include "widgets/icons.h"

#include <QPainter>

namespace QuickActionsUi {

SymbolView::SymbolView(const QString &symbol, int side, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_color(color)
{
    setFixedSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Icons::paint(painter, m_symbol, QRectF(rect()), m_color);
}

} // namespace QuickActionsUi

#pragma once

#include <QColor>
#include <QWidget>

namespace QuickActionsUi {

// One symbol, drawn at a fixed size.
class SymbolView final : public QWidget
{
public:
    SymbolView(const QString &symbol, int side, const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_color;
};

} // namespace QuickActionsUi

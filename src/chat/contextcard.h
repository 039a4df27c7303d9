#pragma once

#include <QWidget>

namespace QuickActionsUi {

// Rounded card with the panel's translucent fill, holding a preview's content.
class Card final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace QuickActionsUi

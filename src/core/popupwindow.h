#pragma once

#include "floatingwindow.h"

// The floating chat popup, opened by a double tap of the left Shift key. It hosts the popup's chat
// view; it has no title.
class PopupWindow final : public FloatingWindow
{
    Q_OBJECT
public:
    static constexpr QSize defaultContentSize{400, 500};
    static constexpr QSize minimumContentSize{300, 400};

    // Takes ownership of `content`, the hosted view. The window is built but not shown.
    explicit PopupWindow(QWidget *content);

    void cleanup() override;

protected:
    void aboutToClose() override;
};

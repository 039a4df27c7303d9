#pragma once

#include "floatingwindow.h"

#include <optional>

// A floating window that shows one reply conversation. Its view is released exactly once: by the
// window manager when the window closes, or when the window is destroyed if that never happened.
class ResponseWindow final : public FloatingWindow
{
    Q_OBJECT
public:
    static constexpr QSize defaultContentSize{500, 400};
    static constexpr QSize imagesContentSize{600, 600};
    static constexpr QSize minimumContentSize{350, 300};

    // Takes ownership of `rootView`. The size is `size` when given, else the larger default when the
    // reply has images. The window is centred on the screen, built but not shown: registering it
    // with the window manager shows it.
    ResponseWindow(QWidget *rootView, const QString &title, std::optional<QSize> size = std::nullopt,
                   bool hasImages = false);
    ~ResponseWindow() override;

    bool cleanupPerformed() const { return m_cleanupPerformed; }
    void cleanup() override;

protected:
    void aboutToClose() override;

private:
    bool m_cleanupPerformed = false;
    bool m_destroying = false;
};

#pragma once

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;
class WindowManager;

// A top-level window whose delegate, the WindowManager, hears when it is about to close and when it
// becomes the active window. The settings and onboarding windows are plain ManagedWindows; the
// floating windows derive from it.
class ManagedWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ManagedWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~ManagedWindow() override;

    WindowManager *delegate() const;
    void setDelegate(WindowManager *delegate);
    // True once the window has been closed; it is never shown again and is about to be freed.
    bool isClosed() const { return m_closed; }

protected:
    // Tells the delegate before the window is hidden (the close is always accepted).
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPointer<WindowManager> m_delegate;
    bool m_closed = false;
};

// A frameless window that stays above ordinary windows and hosts one view of the chat layer. It
// draws its own translucent rounded background and close control, moves when dragged by its
// background and resizes from its edges. After its close handling it is deleted on a later turn of
// the event loop, so a closed window does not linger.
class FloatingWindow : public ManagedWindow
{
    Q_OBJECT
public:
    ~FloatingWindow() override;

    // Closes the window the way its close control does: the class's own close step, then the
    // platform close, which tells the delegate. (Hides QWidget::close on purpose; the manager and
    // AppDelegate call it through this class.)
    void close();

    // Detaches and releases the hosted view; only the window manager calls it.
    virtual void cleanup() = 0;

    // The hosted view, or null once it has been released.
    QWidget *contentView() const { return m_content; }

    // Puts the window on the level above ordinary windows (again).
    void setFloatingLevel();

    // The width of the band along the edges that resizes the window.
    static constexpr int resizeMargin = 6;
    static constexpr qreal cornerRadius = 12.0;

protected:
    FloatingWindow(const QSize &contentSize, const QColor &background, bool showTitle);

    // The class's own step before the platform close.
    virtual void aboutToClose() = 0;

    void setContentView(QWidget *content);
    // Removes the hosted view from the window and frees it: at once while the window itself is being
    // destroyed, otherwise on a later turn of the event loop (the view may be in one of its own
    // slots, e.g. the button that asked for the close).
    void releaseContentView(bool immediately = false);

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    Qt::Edges edgesAt(const QPoint &position) const;

    QColor m_background;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_closeButton = nullptr;
    QPointer<QWidget> m_content;
    std::optional<QPoint> m_dragOffset; // set while dragged without the window manager's help
};

// The top-left position that centres a window of `size` on `pointer`, on the first screen (by
// geometry, top-left origin) that contains the pointer; nothing when no screen contains it. The
// window is not fitted into the screen.
std::optional<QPoint> positionNearPointer(const QPoint &pointer, const QList<QRect> &screens, const QSize &size);

// Centres `window` on the mouse pointer, on the screen under the pointer; leaves it where it is when
// the pointer is on no screen.
void positionNearMouse(QWidget &window);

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
    // Whether the close has reached the delegate already.
    bool closeHandled() const { return m_closed; }
    void changeEvent(QEvent *event) override;

private:
    QPointer<WindowManager> m_delegate;
    bool m_closed = false;
};

// A frameless utility window that stays above ordinary windows, out of the taskbar, and hosts one
// view of the chat layer. It draws its own background and close control (rounded and translucent
// where a compositing manager runs, square and opaque where none does), moves when dragged by its
// background past the drag distance and resizes from its edges. Every close, by its control, by the
// application or by the window manager (Alt+F4), runs the class's own close step first. After its
// close handling it is deleted on a later turn of the event loop, so a closed window does not linger.
class FloatingWindow : public ManagedWindow
{
    Q_OBJECT
public:
    ~FloatingWindow() override;

    // The one way we close the window: its close control, Escape, the panel's Close, the window
    // manager and AppDelegate all call it. The close event that follows, like one from the window
    // system (Alt+F4), runs the class's own close step once and then tells the delegate.
    void dismiss();

    // Detaches and releases the hosted view; only the window manager calls it.
    virtual void cleanup() = 0;

    // The hosted view, or null once it has been released.
    QWidget *contentView() const { return m_content; }

    // Puts the window on the level above ordinary windows (again).
    void setFloatingLevel();

    // Shows the window in front of the others and gives it the keyboard focus, with the focus in
    // the control the hosted view chose (its focus proxy or first focus widget).
    void makeKeyAndOrderFront();

    // Does ahead what the first showing of a hidden window does, so that showing it later only maps
    // it: polishes its widgets, lays them out at the current size, creates its native window and sets
    // the hints the window manager reads at mapping.
    void prepareToShow();

    // Whether the window draws itself translucent with rounded corners (a compositor runs).
    bool isTranslucent() const { return m_translucent; }

    // The width of the band along the edges that resizes the window.
    static constexpr int resizeMargin = 6;

protected:
    // The strip along the top with the close control (and the title when `showTitle`) is left out
    // when `titleStrip` is false: a view with a close button of its own uses all the height.
    FloatingWindow(const QSize &contentSize, const QColor &background, bool showTitle, bool titleStrip = true);

    // The class's own step before the platform close.
    virtual void aboutToClose() = 0;

    // Escape closes the window like its close control. (The quick-actions panel's view binds
    // Escape to its own Close instead.)
    void closeOnEscape();

    void setContentView(QWidget *content);
    // Removes the hosted view from the window and frees it: at once while the window itself is being
    // destroyed, otherwise on a later turn of the event loop (the view may be in one of its own
    // slots, e.g. the button that asked for the close).
    void releaseContentView(bool immediately = false);

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Return or Enter that the focused button left unhandled presses it, as Space does: every
    // control of the window works from the keyboard.
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    Qt::Edges edgesAt(const QPoint &position) const;
    void updateCursor(const QPoint &position);

    // A press on the background or an edge: nothing moves until the pointer has gone past the
    // drag distance with the button held; then the window follows it (moved, or resized from the
    // pressed edges) relative to where the press was, until the release.
    struct Drag
    {
        QPoint pressGlobal;
        QRect startGeometry;
        Qt::Edges edges;
        bool active = false;
    };

    QColor m_background;
    bool m_translucent = false;
    bool m_closeStepDone = false;
    bool m_wantsKey = false;
    // The taskbar hints are set on the native window while it is unmapped (the window manager drops
    // them when the window is withdrawn).
    bool m_taskbarHintsSet = false;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_titleLabel = nullptr;
    QToolButton *m_closeButton = nullptr;
    QPointer<QWidget> m_content;
    std::optional<Drag> m_drag;
};

// A screen as placement sees it: its whole geometry and the part left free by panels (top-left origin).
struct ScreenArea
{
    QRect geometry;
    QRect available;
};

// The top-left position that centres a window of `size` on `pointer`, on the first screen (by
// geometry) that contains the pointer, shifted as little as needed to keep the whole window inside
// that screen's available area (its top-left corner wins when the window is larger); nothing when
// no screen contains the pointer.
std::optional<QPoint> positionNearPointer(const QPoint &pointer, const QList<ScreenArea> &screens, const QSize &size);

// Centres `window` on the mouse pointer, inside the screen under the pointer; leaves it where it is
// when the pointer is on no screen.
void positionNearMouse(QWidget &window);

// Centres `window` in the available area of the screen under the pointer (the primary screen when
// the pointer is on none).
void centreOnScreenUnderPointer(QWidget &window);

// At least `size`, grown to what `window`'s content asks for, and no larger than the available area
// of the primary screen.
QSize sizeToShowContent(const QWidget &window, QSize size);

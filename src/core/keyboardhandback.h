#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

// Gives the keyboard back to our window that is left in front when one of our dialogs (a save
// dialog, the custom-prompt dialog, a message box) or a response window closes while it has the
// keyboard. Our windows are shown without activating the application, so the window manager's own
// choice after such a close is often the application behind them: the next keys would go there.
// Windows that did not have the keyboard when they closed change nothing, so a window closed while
// the user works elsewhere never takes the keys from there.
class KeyboardHandback final : public QObject
{
    Q_OBJECT
public:
    explicit KeyboardHandback(QObject *parent = nullptr);
    ~KeyboardHandback() override;

    // The window that takes the keyboard when `closing` goes: `parent`, the window it belonged to,
    // when that is shown, else the one of ours that had the keyboard most recently and is still
    // shown; null when none is.
    QWidget *successorOf(const QWidget *closing, QWidget *parent = nullptr) const;

    // Whether closing `window` while it has the keyboard hands the keyboard on.
    static bool handsBackOnClose(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void focusWindowChanged(QWindow *window);
    void handBack(QPointer<QWidget> closing, QPointer<QWidget> parent);

    // Our top-level windows in the order they last had the keyboard, the most recent last.
    QList<QPointer<QWidget>> m_keyboardHistory;
};

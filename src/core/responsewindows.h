#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class WindowManager;

// What a response window opens with: its title and the conversation's first reply (Markdown and
// images), made from the captured `selectedText`.
struct ResponseWindowContent
{
    QString windowTitle;
    QString text;
    QList<QByteArray> images;
    QString selectedText;
    bool hasImages() const { return !images.isEmpty(); }
};

// The one way the system opens a response window, for the popup and the quick actions alike.
// Main thread only.
class ResponseWindows
{
public:
    virtual ~ResponseWindows();
    // Opens and shows a response window whose conversation begins with `content`.
    virtual void open(const ResponseWindowContent &content) = 0;
};

// The windows of the window manager: its response view builder makes the view, a ResponseWindow
// titled `windowTitle` (default size, larger with images) hosts it, and registering it with the
// window manager shows it.
class ManagedResponseWindows final : public ResponseWindows
{
public:
    // `windowManager` must outlive this service.
    explicit ManagedResponseWindows(WindowManager &windowManager);
    void open(const ResponseWindowContent &content) override;

private:
    WindowManager &m_windowManager;
};

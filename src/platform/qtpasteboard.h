#pragma once

#include "pasteboard.h"

#include <QObject>

class QClipboard;

// The clipboard through QClipboard, for every Qt platform (on X11 Qt serves our content from the
// event loop and sees other owners' changes through XFixes).
class QtPasteboard final : public QObject, public Pasteboard
{
    Q_OBJECT
public:
    explicit QtPasteboard(QObject *parent = nullptr);

    qint64 changeCount() const override { return m_changeCount; }
    QStringList formats() const override;
    std::optional<QByteArray> data(const QString &mimeType) const override;
    std::optional<QString> text() const override;
    void setText(const QString &text) override;
    void clear() override;
    PasteboardContent save() const override;
    void restore(const PasteboardContent &content) override;

private:
    QClipboard *m_clipboard;
    qint64 m_changeCount = 0;
};

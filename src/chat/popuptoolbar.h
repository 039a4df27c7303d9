#pragma once

#include <QWidget>

class QToolButton;

// The popup's bottom row: New Chat on the left, Clear Clipboard in the middle, Export on the right.
class PopupToolbar final : public QWidget
{
    Q_OBJECT
public:
    explicit PopupToolbar(QWidget *parent = nullptr);

Q_SIGNALS:
    void newChatClicked();
    void clearClipboardClicked();
    void exportClicked();

private:
    QToolButton *toolbarButton(const QString &title, const QString &symbol);
};

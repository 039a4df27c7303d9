#pragma once

#include <QWidget>

#include <functional>

class AppState;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The content of the application's placeholder window, which is created hidden and never shown:
// a title, a button that fetches the web page whose address is on the clipboard, a progress line
// while the fetch runs, and the captured text. It follows the shared state's changes.
class ContentView final : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize minimumViewSize{600, 400};
    static constexpr QSize maximumTextSize{600, 300};

    // `processURLFromClipboard` is the button's action (the capture layer's page fetch).
    ContentView(AppState &appState, std::function<void()> processURLFromClipboard, QWidget *parent = nullptr);

    QPushButton *processButton() const { return m_button; }
    QWidget *progressLine() const { return m_progress; }
    QPlainTextEdit *textArea() const { return m_text; }
    QLabel *emptyLabel() const { return m_emptyLabel; }

private:
    void refresh();

    AppState &m_appState;
    QPushButton *m_button = nullptr;
    QWidget *m_progress = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QString m_preview;
};

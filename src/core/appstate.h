#pragma once

#include "desktop/pasteboard.h"
#include "desktop/runningapplication.h"
#include "providers/configs.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class AccessibilityHelper;
class AIProvider;
class AppSettings;
class Platform;
class GeminiProvider;
class OpenAIProvider;

// The kind of context captured from the application the user came from.
enum class ClipboardContentType { url, pdf, video, image, text, none };

// The one shared state of the running system: both providers and the choice between them, and
// the context captured when a window opened. Lives on the main thread; every set emits its
// change signal, also of an equal value.
class AppState final : public QObject
{
    Q_OBJECT
public:
    // Builds both providers from `settings`, which must outlive this state; reaches other
    // applications through the session's platform backend.
    explicit AppState(AppSettings &settings, QObject *parent = nullptr);
    // As above, through `platform` (tests pass one built from fakes); both must outlive this state.
    AppState(AppSettings &settings, Platform &platform, QObject *parent = nullptr);
    ~AppState() override;

    // The one instance; its first use creates AppSettings::shared() and the platform backend.
    static AppState &shared();

    Platform &platform() const { return m_platform; }
    AccessibilityHelper &accessibilityHelper() const { return *m_accessibilityHelper; }

    std::shared_ptr<GeminiProvider> geminiProvider() const { return m_geminiProvider; }
    std::shared_ptr<OpenAIProvider> openAIProvider() const { return m_openAIProvider; }
    // The provider to use now: the OpenAI-compatible one when currentProvider is exactly "openai".
    std::shared_ptr<AIProvider> activeProvider() const;

    const QString &currentProvider() const { return m_currentProvider; }
    void setProvider(const QString &provider);
    void updateGeminiConfig(const QString &apiKey, GeminiModel model);
    void updateOpenAIConfig(const QString &apiKey, const QString &baseURL, const std::optional<QString> &organization,
                            const std::optional<QString> &project, const QString &model);

    const QString &selectedText() const { return m_selectedText; }
    void setSelectedText(const QString &text);
    const QList<QByteArray> &selectedImages() const { return m_selectedImages; }
    void setSelectedImages(const QList<QByteArray> &images);
    const QList<QByteArray> &selectedVideos() const { return m_selectedVideos; }
    void setSelectedVideos(const QList<QByteArray> &videos);
    ClipboardContentType lastClipboardType() const { return m_lastClipboardType; }
    void setLastClipboardType(ClipboardContentType type);
    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool processing);
    const std::optional<RunningApplication> &previousApplication() const { return m_previousApplication; }
    void setPreviousApplication(const std::optional<RunningApplication> &application);

    // Context capture. The capture, for a window that opens: clipboard PDF, video or image, else
    // the frontmost application's selection (simulated copy), else a web address on the clipboard
    // (its page fetched into selectedText), else the clipboard text, else nothing.
    QCoro::Task<> captureSelectionContext();
    // The popup's "New Chat": a web address on the clipboard first, then PDF, video, image, text;
    // no simulated copy.
    QCoro::Task<> refreshFromClipboard();
    // Fetches the page of the http(s) address on the clipboard (scheme in lower case only) into
    // selectedText, with isProcessing true meanwhile. The task ends when the fetch does.
    QCoro::Task<> processURLFromClipboard();
    // Pastes `text` into previousApplication by the simulated paste.
    QCoro::Task<> pasteText(QString text);
    // The plain text of a fetched page; its UTF-8 source when it cannot be parsed, "" when that is
    // not valid UTF-8 either. Safe to call from any thread.
    static QString extractText(const QByteArray &html);

    // Limit of a page fetch: no data for this long ends it with an error.
    static constexpr int pageFetchTimeoutMs = 60'000;

Q_SIGNALS:
    // A page fetch ended (its text applied, dropped as stale, or failed).
    void pageFetchFinished(const QUrl &url);
    void geminiProviderChanged();
    void openAIProviderChanged();
    void currentProviderChanged();
    void selectedTextChanged();
    void selectedImagesChanged();
    void selectedVideosChanged();
    void lastClipboardTypeChanged();
    void isProcessingChanged();
    void previousApplicationChanged();
    // The whole object changed (announced by setProvider in addition to its field's signal).
    void objectChanged();

private:
    enum class FetchKind { capture, refresh, processing };
    // While a simulated copy or paste runs, the clipboard holds its transient content: the
    // readers wait until it is put back. False when this state went away meanwhile.
    QCoro::Task<bool> waitForClipboardAtRest();
    struct CapturedMedia
    {
        ClipboardContentType type = ClipboardContentType::none;
        QString text;
        QByteArray bytes;
    };
    // The PDF (its text), video or image of `content`, in that order; any thread.
    static CapturedMedia readMedia(const PasteboardContent &content);
    // A PDF, video or image on the clipboard, in that order, becomes the context; false when there
    // is none.
    QCoro::Task<bool> captureMedia(PasteboardContent content);
    // The clipboard's plain text within the limit for captured text ("" past it, with a log line).
    QCoro::Task<QString> clipboardText();
    QCoro::Task<> fetchPage(QUrl url, FetchKind kind, quint64 generation);
    void setContext(ClipboardContentType type, const QString &text, const QList<QByteArray> &images,
                    const QList<QByteArray> &videos);

    AppSettings &m_settings;
    Platform &m_platform;
    AccessibilityHelper *m_accessibilityHelper;
    // Raised by every write of a context field: a page that arrives after a newer capture,
    // refresh or clearing finds another number and is dropped, so an old page never overwrites
    // newer context.
    quint64 m_contextGeneration = 0;
    std::shared_ptr<GeminiProvider> m_geminiProvider;
    std::shared_ptr<OpenAIProvider> m_openAIProvider;
    QString m_selectedText;
    QList<QByteArray> m_selectedImages;
    QList<QByteArray> m_selectedVideos;
    ClipboardContentType m_lastClipboardType = ClipboardContentType::none;
    bool m_isProcessing = false;
    std::optional<RunningApplication> m_previousApplication;
    QString m_currentProvider;
};

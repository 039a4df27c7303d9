#pragma once

#include "desktop/runningapplication.h"
#include "providers/configs.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class AIProvider;
class AppSettings;
class GeminiProvider;
class OpenAIProvider;

// The kind of context captured from the application the user came from.
enum class ClipboardContentType { url, pdf, video, image, text, none };

// The case name of a context kind as the log lines print it ("pdf", "none", ...).
QString clipboardContentTypeName(ClipboardContentType type);

// What one capture took: its kind with the text, images or videos that go with it, and what it left
// out and why (one sentence each, joined by spaces; "" when nothing was).
struct Context
{
    ClipboardContentType type = ClipboardContentType::none;
    QString text;
    QList<QByteArray> images;
    QList<QByteArray> videos;
    QString notice;

    bool operator==(const Context &other) const = default;
};

// The one shared state of the running system: both providers and the choice between them, and
// the context captured when a window opened (written by ContextCapturer, one `Context` at a time).
// Lives on the main thread; every set emits its change signal, also of an equal value.
class AppState final : public QObject
{
    Q_OBJECT
public:
    // Builds both providers from `settings`, which must outlive this state.
    explicit AppState(AppSettings &settings, QObject *parent = nullptr);
    ~AppState() override;

    std::shared_ptr<GeminiProvider> geminiProvider() const { return m_geminiProvider; }
    std::shared_ptr<OpenAIProvider> openAIProvider() const { return m_openAIProvider; }
    // The provider to use now: the OpenAI-compatible one when currentProvider is exactly "openai".
    std::shared_ptr<AIProvider> activeProvider() const;

    const QString &currentProvider() const { return m_currentProvider; }
    void setProvider(const QString &provider);
    void updateGeminiConfig(const QString &apiKey, GeminiModel model);
    void updateOpenAIConfig(const QString &apiKey, const QString &baseURL, const std::optional<QString> &organization,
                            const std::optional<QString> &project, const QString &model);

    // The captured context as a whole, and its fields one by one.
    const Context &context() const { return m_context; }
    // Replaces the whole context, its notice included: the signal of each field follows, the
    // notice's first and the type's last, once every field holds the new value.
    void setContext(Context context);
    // No previous application and an empty context of type none.
    void clearContext();
    const QString &selectedText() const { return m_context.text; }
    void setSelectedText(const QString &text);
    const QList<QByteArray> &selectedImages() const { return m_context.images; }
    void setSelectedImages(const QList<QByteArray> &images);
    const QList<QByteArray> &selectedVideos() const { return m_context.videos; }
    void setSelectedVideos(const QList<QByteArray> &videos);
    ClipboardContentType lastClipboardType() const { return m_context.type; }
    void setLastClipboardType(ClipboardContentType type);
    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool processing);
    // The application the context was captured from, or the one the popup follows as its rewrite
    // target: a window of ours opened later starts from it. A rewrite carries its own target.
    const std::optional<RunningApplication> &previousApplication() const { return m_previousApplication; }
    void setPreviousApplication(const std::optional<RunningApplication> &application);
    // What the last capture left out and why, in one line for the window ("" when nothing was): a
    // clipboard or file over its limit, a PDF whose text was cut short. Set with the context it
    // belongs to; set alone it raises no generation, as it changes nothing a request sends.
    const QString &captureNotice() const { return m_context.notice; }
    void setCaptureNotice(const QString &notice);

    // Raised by every write of a context field: a capture's late result (a page that arrives after
    // a newer capture, refresh or clearing) finds another number and is dropped, so an old page
    // never overwrites newer context.
    quint64 contextGeneration() const { return m_contextGeneration; }

Q_SIGNALS:
    void geminiProviderChanged();
    void openAIProviderChanged();
    void currentProviderChanged();
    void selectedTextChanged();
    void selectedImagesChanged();
    void selectedVideosChanged();
    void lastClipboardTypeChanged();
    void isProcessingChanged();
    void previousApplicationChanged();
    void captureNoticeChanged();
    // The whole object changed (announced by setProvider in addition to its field's signal).
    void objectChanged();

private:
    AppSettings &m_settings;
    quint64 m_contextGeneration = 0;
    std::shared_ptr<GeminiProvider> m_geminiProvider;
    std::shared_ptr<OpenAIProvider> m_openAIProvider;
    Context m_context;
    bool m_isProcessing = false;
    std::optional<RunningApplication> m_previousApplication;
    QString m_currentProvider;
};

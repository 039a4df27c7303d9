#pragma once

#include "foundation/limits.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// A reply: Markdown text and the encoded bytes of any images that came with it.
struct AIResponse
{
    QString text;
    QList<QByteArray> images;
};

// The seam between the windows and the language-model services. Providers are shared through
// std::shared_ptr: a request in flight keeps its provider alive even after new settings replaced it.
class AIProvider : public QObject, public std::enable_shared_from_this<AIProvider>
{
    Q_OBJECT
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setIsProcessing NOTIFY isProcessingChanged)
public:
    explicit AIProvider(QObject *parent = nullptr);
    ~AIProvider() override;

    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool processing);

    // One self-contained exchange with the service. Throws ProviderError, NetworkError or JsonError.
    virtual QCoro::Task<AIResponse> generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                                     QList<QByteArray> images,
                                                     std::optional<QList<QByteArray>> videos) = 0;
    // Clears the busy flag; a request in flight still completes and reaches its caller.
    virtual void cancel();

    // How long an exchange may go without any data moving before it fails.
    static constexpr std::chrono::milliseconds idleTransferTimeout = Limits::requestIdleTimeout;
    // Texts and bodies above this size are written and read off the main thread.
    static constexpr qsizetype largeText = 256 * 1024;

    // The time bounds of a request. Tests shorten them so that a silent or trickling server does not
    // hold them for minutes.
    struct TimeBounds
    {
        std::chrono::milliseconds transferTimeout = Limits::requestIdleTimeout;
        std::chrono::milliseconds requestDeadline = Limits::defaultRequestDeadline;
        std::chrono::milliseconds imageUrlTime = Limits::replyImageUrlTime;
    };
    // The bounds a new provider starts with: the limits, with the whole-request deadline replaced
    // by TestSeams::requestDeadline() when the environment sets one
    // (tests end a trickling exchange that way without waiting minutes).
    static TimeBounds defaultTimeBounds();
    const TimeBounds &timeBounds() const { return m_timeBounds; }
    void setTimeBounds(const TimeBounds &bounds) { m_timeBounds = bounds; }
    std::chrono::milliseconds transferTimeout() const { return m_timeBounds.transferTimeout; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeBounds.transferTimeout = timeout; }

Q_SIGNALS:
    // Emitted on every set, also of an equal value.
    void isProcessingChanged(bool isProcessing);

private:
    bool m_isProcessing = false;
    TimeBounds m_timeBounds = defaultTimeBounds();
};

#include "aiprovider.h"

AIProvider::AIProvider(QObject *parent)
    : QObject(parent)
{}

AIProvider::~AIProvider() = default;

AIProvider::TimeBounds AIProvider::defaultTimeBounds()
{
    TimeBounds bounds;
    bool valid = false;
    const qint64 deadlineMs = qEnvironmentVariable("QUILLWRIGHT_REQUEST_DEADLINE_MS").toLongLong(&valid);
    if (valid && deadlineMs > 0)
        bounds.requestDeadline = std::chrono::milliseconds(deadlineMs);
    return bounds;
}

void AIProvider::setIsProcessing(bool processing)
{
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged(processing);
}

void AIProvider::cancel()
{
    setIsProcessing(false);
}

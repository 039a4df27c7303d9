/*
 * Holds the busy flag and the time bounds that every provider shares. The bounds start from the
 * limits, and the request deadline comes from the test seam when one is set.
 */
#include "aiprovider.h"

#include "foundation/testseams.h"

AIProvider::AIProvider(QObject *parent)
    : QObject(parent)
{}

AIProvider::~AIProvider() = default;

AIProvider::TimeBounds AIProvider::defaultTimeBounds()
{
    TimeBounds bounds;
    if (const std::optional<std::chrono::milliseconds> deadline = TestSeams::requestDeadline())
        bounds.requestDeadline = *deadline;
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

#include "aiprovider.h"

AIProvider::~AIProvider() = default;

void AIProvider::setIsProcessing(bool processing)
{
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged(processing);
}

void AIProvider::cancel()
{
    setIsProcessing(false);
}

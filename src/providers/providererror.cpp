/*
 * ProviderError passes its message to AppError and also keeps it for message(); NetworkError keeps
 * Qt's error code beside the text.
 */
#include "providererror.h"

ProviderError::ProviderError(QString domain, int code, QString message)
    : AppError(message)
    , m_domain(std::move(domain))
    , m_code(code)
    , m_message(std::move(message))
{}

NetworkError::NetworkError(QNetworkReply::NetworkError code, QString text)
    : AppError(std::move(text))
    , m_code(code)
{}

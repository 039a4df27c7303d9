#pragma once

#include "foundation/apperror.h"

#include <QNetworkReply>

// An error a provider raises itself: its domain ("GeminiAPI", "OpenAIAPI"), a code (the HTTP
// status for a Gemini error status, else -1) and the message, which is its whole description.
class ProviderError final : public AppError
{
public:
    ProviderError(QString domain, int code, QString message);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    QString m_domain;
    int m_code;
    QString m_message;
};

// A failed exchange (no connection, time-out, aborted), passed through with Qt's own text.
class NetworkError final : public AppError
{
public:
    NetworkError(QNetworkReply::NetworkError code, QString text);
    QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

// A reply that the JSON reader could not read, passed through with the reader's own text.
class JsonError final : public AppError
{
public:
    using AppError::AppError;
};

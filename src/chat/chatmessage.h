#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// One message of a response window's conversation.
struct ChatMessage
{
    QUuid id = QUuid::createUuid();
    QString role; // "user" or "assistant"
    QString content;
    QList<QByteArray> images;
    QDateTime timestamp = QDateTime::currentDateTime();
};

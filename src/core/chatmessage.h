#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

// One message of a response window's conversation, which a follow-up sends as its transcript. Two
// messages are the same message exactly when their ids are equal; the content is not compared.
struct ChatMessage
{
    QUuid id = QUuid::createUuid();
    QString role; // "user" or "assistant"
    QString content;
    QList<QByteArray> images;
    QDateTime timestamp = QDateTime::currentDateTime();

    friend bool operator==(const ChatMessage &a, const ChatMessage &b) { return a.id == b.id; }
    friend bool operator!=(const ChatMessage &a, const ChatMessage &b) { return a.id != b.id; }
};

#pragma once

#include "core/appstate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One entry of the popup's conversation. Its role is the prefix of `message`: "User: ",
// "Assistant: ", "System: ", "Error: ", or none for a notice about the captured context.
struct PopupChatEntry
{
    QUuid id = QUuid::createUuid();
    QString message;
    QList<QByteArray> images;
};

// The popup's two modes, in the order of the mode picker's segments.
enum class InteractionMode { chat, rewrite };

namespace InteractionModes {
// Every mode, in declaration order.
QList<InteractionMode> allCases();
// "Chat" or "Rewrite in Place": the segment label and the mode's identity.
QString rawValue(InteractionMode mode);
// The mode named by `raw`, or none for any other text.
std::optional<InteractionMode> fromRawValue(const QString &raw);
} // namespace InteractionModes

// The popup's fixed texts and prefixes.
namespace PopupTexts {
inline const QString userPrefix = QStringLiteral("User: ");
inline const QString assistantPrefix = QStringLiteral("Assistant: ");
inline const QString systemPrefix = QStringLiteral("System: ");
inline const QString errorPrefix = QStringLiteral("Error: ");
// Appended in place of a reply when an edit request came back without an image.
const QString &imageEditApologyMessage();

// The notice for the captured context of `type`, or none for `none`.
std::optional<QString> attachmentNotice(ClipboardContentType type);
} // namespace PopupTexts

#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Chooses the system prompt of a response window's follow-up questions. Its identity is its text.
enum class WritingOption { coding, general };

namespace WritingOptions {
// Every option, in order.
QList<WritingOption> allCases();
// "Coding" or "General".
QString rawValue(WritingOption option);
// The option with that exact text; other texts give none.
std::optional<WritingOption> fromRawValue(QStringView rawValue);
} // namespace WritingOptions

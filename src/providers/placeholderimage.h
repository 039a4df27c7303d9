#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The picture that stands in for an image the service only described by a prompt.
namespace PlaceholderImage {

constexpr int imageWidth = 600;
constexpr int imageHeight = 400;
// Longer prompts are cut to this many user-perceived characters, followed by "...".
constexpr int maxPromptCharacters = 100;

// The prompt as the picture shows it.
QString shownPrompt(const QString &prompt);

// The PNG bytes of the placeholder, or nothing when drawing or encoding fails. Prints its lines.
std::optional<QByteArray> create(const QString &prompt);

} // namespace PlaceholderImage

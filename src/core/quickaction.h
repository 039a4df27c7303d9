#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The built-in quick actions. Each case's raw value is also its display title.
enum class QuickAction { summarize, keyPoints, simplify, translateToSpanish, describeImage, describeVideo };

namespace QuickActions {
// The title, e.g. "Key Points".
QString rawValue(QuickAction action);
// The fixed instruction sent to the provider.
QString prompt(QuickAction action);
// The case whose title equals `raw` exactly (case-sensitive), or nothing.
std::optional<QuickAction> fromRawValue(const QString &raw);
// Every case in declaration order, which is also the order of the panel's list.
const QList<QuickAction> &allCases();
// Whether a run appends the captured text to the instruction (when there is any). The two
// describe actions work on the attached media alone.
bool appendsCapturedText(QuickAction action);
} // namespace QuickActions

// Equal actions have equal titles, so hashing goes by the title.
size_t qHash(QuickAction action, size_t seed = 0) noexcept;

// A runnable action: a built-in one, or a custom prompt of the user's.
class ActionType final
{
public:
    static ActionType predefined(QuickAction action) { return ActionType(action); }
    static ActionType custom(QString prompt) { return ActionType(std::move(prompt)); }

    bool isPredefined() const { return std::holds_alternative<QuickAction>(m_value); }
    // The built-in action, or nothing for a custom prompt.
    std::optional<QuickAction> quickAction() const;
    // The prompt text of a custom action, "" for a built-in one.
    QString customPrompt() const;

    // Stable identity of a row: the title of a built-in action, "custom_" + the prompt text otherwise.
    QString id() const;
    // What the user sees and the logs name: the built-in title, or the whole prompt text.
    QString title() const;

    // The user prompt of a run on `capturedText`: a text action's instruction followed by a blank
    // line and the text when there is any; a describe action's instruction alone; a custom prompt
    // followed by a blank line and the text, always (even when the text is empty).
    QString composePrompt(const QString &capturedText) const;

    bool operator==(const ActionType &) const = default;

private:
    explicit ActionType(QuickAction action)
        : m_value(action)
    {}
    explicit ActionType(QString prompt)
        : m_value(std::move(prompt))
    {}

    std::variant<QuickAction, QString> m_value;
};

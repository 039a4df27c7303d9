/*
 * Checks the fixed catalogue of built-in quick actions: their order, titles, instructions and the
 * exact-match lookup from a title back to an action. It then checks how custom actions form their
 * id and title, and how each kind of action turns captured text into the prompt it sends. Each
 * table row is one expected case, checked against QuickActions and ActionType.
 */
#include "core/quickaction.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(QuickActionTest, CatalogueInOrderWithTitlesAndInstructions)
{
    // One row per built-in action, in the order allCases must return them.
    struct Entry
    {
        QuickAction action;
        QString title;
        QString prompt;
    };
    const QList<Entry> expected{
        {QuickAction::summarize, u"Summarize"_s, u"Summarize the following content concisely:"_s},
        {QuickAction::keyPoints, u"Key Points"_s,
         u"Extract the key points from the following content as a bulleted list:"_s},
        {QuickAction::simplify, u"Simplify"_s, u"Simplify the following text, making it easier to understand:"_s},
        {QuickAction::translateToSpanish, u"Translate to Spanish"_s, u"Translate the following text into Spanish:"_s},
        {QuickAction::describeImage, u"Describe Image"_s, u"Describe the attached image in detail:"_s},
        {QuickAction::describeVideo, u"Describe Video"_s,
         u"Describe the key frames or content of the attached video:"_s},
    };
    // ASSERT rather than EXPECT, because the loop below indexes allCases by the expected row and a
    // shorter catalogue would be read past its end.
    ASSERT_EQ(QuickActions::allCases().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Entry &entry = expected.at(i);
        EXPECT_EQ(QuickActions::allCases().at(i), entry.action) << i;
        EXPECT_EQ(QuickActions::rawValue(entry.action), entry.title);
        EXPECT_EQ(QuickActions::prompt(entry.action), entry.prompt);
        // Round trip: the title read back through fromRawValue must yield the same action.
        EXPECT_EQ(QuickActions::fromRawValue(entry.title), entry.action);
        // A predefined action uses its bare title as its id, unlike custom actions, whose id is
        // prefixed.
        const ActionType type = ActionType::predefined(entry.action);
        EXPECT_EQ(type.id(), entry.title);
        EXPECT_EQ(type.title(), entry.title);
    }
}

TEST(QuickActionTest, RawValueMustMatchExactly)
{
    // Lookup compares the whole text exactly. A lower-case first letter, a trailing space,
    // different capitals or a title outside the catalogue all find nothing.
    for (const QString &raw : {u"summarize"_s, u"Summarize "_s, u"Key points"_s, u""_s, u"Explain"_s})
        EXPECT_FALSE(QuickActions::fromRawValue(raw).has_value()) << raw.toStdString();
}

TEST(QuickActionTest, CustomActionIdentity)
{
    // A custom id is the prompt text prefixed with custom_. The title is the prompt itself, and no
    // built-in action is attached.
    const ActionType explain = ActionType::custom(u"Explain"_s);
    EXPECT_EQ(explain.id(), u"custom_Explain"_s);
    EXPECT_EQ(explain.title(), u"Explain"_s);
    EXPECT_FALSE(explain.quickAction().has_value());
    // A custom prompt that reads like a built-in title is still a custom action.
    EXPECT_NE(ActionType::custom(u"Summarize"_s), ActionType::predefined(QuickAction::summarize));
    EXPECT_EQ(ActionType::custom(u"Summarize"_s).id(), u"custom_Summarize"_s);
    // Line breaks stay in the title unchanged.
    const QString multiLine = u"Rewrite as a haiku\nthen explain it"_s;
    EXPECT_EQ(ActionType::custom(multiLine).title(), multiLine);
}

TEST(QuickActionTest, PromptCompositionPerKind)
{
    struct Case
    {
        ActionType action;
        QString text;
        QString expected;
    };
    // Composition rule, traced from the rows. Text-based built-ins append two line breaks and the
    // text only when the text is non-empty, so an empty capture gives the bare instruction. Image
    // and video instructions ignore the text. A custom prompt always appends the separator, so
    // Explain with no text becomes Explain followed by two line breaks.
    const QList<Case> cases{
        {ActionType::predefined(QuickAction::summarize), u""_s, u"Summarize the following content concisely:"_s},
        {ActionType::predefined(QuickAction::summarize), u"abc"_s,
         u"Summarize the following content concisely:\n\nabc"_s},
        {ActionType::predefined(QuickAction::keyPoints), u"x\ny"_s,
         u"Extract the key points from the following content as a bulleted list:\n\nx\ny"_s},
        {ActionType::predefined(QuickAction::simplify), u""_s,
         u"Simplify the following text, making it easier to understand:"_s},
        {ActionType::predefined(QuickAction::translateToSpanish), u"Good morning"_s,
         u"Translate the following text into Spanish:\n\nGood morning"_s},
        // Whitespace is text: only an empty capture leaves the instruction alone.
        {ActionType::predefined(QuickAction::translateToSpanish), u" "_s,
         u"Translate the following text into Spanish:\n\n "_s},
        {ActionType::predefined(QuickAction::describeImage), u"caption text"_s,
         u"Describe the attached image in detail:"_s},
        {ActionType::predefined(QuickAction::describeVideo), u"transcript"_s,
         u"Describe the key frames or content of the attached video:"_s},
        {ActionType::custom(u"Explain"_s), u""_s, u"Explain\n\n"_s},
        {ActionType::custom(u"Explain"_s), u"abc"_s, u"Explain\n\nabc"_s},
    };
    // The failure message names the action id and the text, so a failing row can be told apart.
    for (const Case &c : cases)
        EXPECT_EQ(c.action.composePrompt(c.text), c.expected)
            << c.action.id().toStdString() << " / " << c.text.toStdString();
}

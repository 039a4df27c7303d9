// What a click on a reply's link hands to the desktop: a mailto link never carries a header that
// makes the mail program attach one of the user's files.
#include "widgets/linkopening.h"

#include <gtest/gtest.h>

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
struct LinkCase
{
    const char *link;
    // The address handed on, fully encoded; nullptr: the link does not open.
    const char *opened;
};
} // namespace

TEST(LinkOpeningTest, MailtoLinksLoseAttachmentsAndOthersOpenAsTheyAre)
{
    const LinkCase cases[] = {
        // Links without attachments open unchanged.
        {"https://example.com/a?attach=1", "https://example.com/a?attach=1"},
        {"http://example.com/", "http://example.com/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"mailto:someone@example.com?subject=Hello%20there&body=Hi",
         "mailto:someone@example.com?subject=Hello%20there&body=Hi"},
        {"mailto:a@example.com?subject=attach%20this", "mailto:a@example.com?subject=attach%20this"},
        // Attachment headers go, in any case or spelling, the rest stays in order.
        {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=x&attach=/home/u/.ssh/id_rsa&body=y", "mailto:a@example.com?subject=x&body=y"},
        {"mailto:a@example.com?ATTACHMENT=file:///etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?Attach=%2Fetc%2Fpasswd&cc=b@example.com", "mailto:a@example.com?cc=b@example.com"},
        {"mailto:a@example.com?attachments=x", "mailto:a@example.com"},
        {"mailto:a@example.com?%61ttach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?%41TTACH%4dENT=/etc/passwd&subject=s", "mailto:a@example.com?subject=s"},
        {"mailto:a@example.com?%2561ttach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?+attach+=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?attach", "mailto:a@example.com"},
        // Headers hidden in a value, behind an encoded '&' or a ';', go with the field that holds them.
        {"mailto:a@example.com?subject=x%26attach=/etc/passwd&body=b", "mailto:a@example.com?body=b"},
        {"mailto:a@example.com?subject=x;attach=/etc/passwd", "mailto:a@example.com"},
        // A '?' that appears only once the address is decoded: refused.
        {"mailto:a@example.com%3Fattach=/etc/passwd", nullptr},
        // Not openable at all.
        {"mailto:?attach=/etc/passwd", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.link);
        const std::optional<QUrl> opened = Markdown::linkToOpen(QUrl(QString::fromUtf8(c.link)));
        if (!c.opened) {
            EXPECT_FALSE(opened.has_value()) << opened->toString().toStdString();
            continue;
        }
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->toEncoded().toStdString(), std::string(c.opened));
    }
}

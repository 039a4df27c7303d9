/*
 * Checks that HtmlText::toPlainText turns HTML bytes into the text a browser would show:
 * whitespace collapsed, blocks broken into lines, hidden elements dropped, entities and UTF-8
 * decoded. It also checks that very deep nesting stops the parse while keeping the earlier text,
 * and that empty input gives nullopt.
 */
#include "foundation/htmltext.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(HtmlTextTest, LaysOutTextAsABrowserShowsIt)
{
    struct Case
    {
        const char *html;
        QString text;
    };
    // Paragraphs are split by a blank line, divs by one newline, table cells by a tab and rows by
    // a newline; pre keeps its spaces.
    const Case cases[] = {
        {"<p>one   two\n\tthree</p>", u"one two three"_s},
        {"<b>bold</b> <i>italic</i>", u"bold italic"_s},
        {"<p>first</p><p>second</p>", u"first\n\nsecond"_s},
        {"<div>a</div><div>b</div>", u"a\nb"_s},
        {"line<br>break<br/>", u"line\nbreak"_s},
        {"<ul><li>x</li><li>y</li></ul>", u"• x\n• y"_s},
        {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td> d </td></tr></table>", u"a\tb\nc\td"_s},
        {"<pre>  keep\n    this</pre>", u"  keep\n    this"_s},
        {"<html><head><title>T</title><style>p{color:red}</style></head><body>visible</body></html>", u"visible"_s},
        {"<script>var a = 1;</script>text<noscript>enable js</noscript><template><p>t</p></template>", u"text"_s},
        {"&lt;tag&gt; &amp; caf&eacute; &#x1F600;", u"<tag> & café 😀"_s},
        {"   ", u""_s},
        {"<p>unclosed <b>bold <div>nested", u"unclosed bold\nnested"_s},
        {"\xe4\xb8\xad\xe6\x96\x87", u"中文"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HtmlText::toPlainText(QByteArray(c.html)), c.text) << c.html;
}

TEST(HtmlTextTest, DeepNestingEndsTheParseButKeepsWhatCameBefore)
{
    // The parser stops at its nesting limit (a guard against hostile pages) instead of
    // exhausting the stack.
    QByteArray html = "<p>top</p>";
    // 100,000 pairs open 200,000 elements that are never closed.
    for (int i = 0; i < 100'000; ++i)
        html += "<div><span>";
    html += "deep";
    // value_or turns a nullopt result into an empty string, so that case fails the startsWith
    // check.
    const QString text = HtmlText::toPlainText(html).value_or(QString());
    EXPECT_TRUE(text.startsWith(u"top"_s)) << text.toStdString();
}

TEST(HtmlTextTest, NothingToParseGivesNothing)
{
    EXPECT_EQ(HtmlText::toPlainText(QByteArray()), std::nullopt);
}

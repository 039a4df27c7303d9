#include "core/contextcapturer.h"
#include "core/pdfhandler.h"
#include "core/videohandler.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

QByteArray readFixture(const QString &relative)
{
    QFile file(sharedFixturesDir() + u'/' + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString withoutWhitespace(QString text)
{
    static const QRegularExpression whitespace(u"\\s+"_s);
    return text.remove(whitespace);
}

QString pdftotext(const QString &path)
{
    QProcess process;
    process.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    if (!process.waitForFinished(30'000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(PDFHandlerTest, ExtractsWhatPdftotextExtracts)
{
    if (sharedFixturesDir().isEmpty())
        GTEST_SKIP() << "shared fixtures absent";
    for (const QString &name : {u"simple-hello-world.pdf"_s, u"multi-page-text.pdf"_s, u"non-latin-japanese.pdf"_s,
                               u"encrypted-no-user-password.pdf"_s}) {
        const QString path = sharedFixturesDir() + u"/pdf/"_s + name;
        const QString expected = pdftotext(path);
        ASSERT_FALSE(expected.trimmed().isEmpty()) << name.toStdString();
        const QString text = PDFHandler::extractText(readFixture(u"pdf/"_s + name));
        // pdftotext ends each page with a form feed; we join pages without separator.
        EXPECT_EQ(withoutWhitespace(text), withoutWhitespace(QString(expected).remove(u'\f'))) << name.toStdString();
    }
    EXPECT_TRUE(PDFHandler::extractText(readFixture(u"pdf/encrypted-no-user-password.pdf"_s)).contains(u"Dummy PDF file"_s));
}

TEST(PDFHandlerTest, WhatCannotBeOpenedGivesEmptyText)
{
    EXPECT_EQ(PDFHandler::extractText({}), QString());
    EXPECT_EQ(PDFHandler::extractText("not a pdf at all"), QString());
    if (sharedFixturesDir().isEmpty())
        GTEST_SKIP() << "shared fixtures absent";
    EXPECT_EQ(PDFHandler::extractText(readFixture(u"pdf/truncated.pdf"_s)), QString());
    EXPECT_EQ(PDFHandler::extractText(readFixture(u"pdf/password-protected-abc.pdf"_s)), QString());
}

TEST(PDFHandlerTest, LongDocumentsKeepThePageOrder)
{
    // Long documents are read by several threads; their pages must still join in order.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    constexpr int pages = 70;
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        for (int page = 1; page <= pages; ++page) {
            if (page > 1)
                writer.newPage();
            painter.drawText(QPointF(300, 600), u"Marker page %1 end"_s.arg(page));
        }
    }
    const QString text = PDFHandler::extractText(bytes);
    qsizetype position = -1;
    for (int page = 1; page <= pages; ++page) {
        const qsizetype found = text.indexOf(u"Marker page %1 end"_s.arg(page));
        ASSERT_GT(found, position) << "page " << page;
        position = found;
    }
}

TEST(VideoHandlerTest, SupportedExtensionsInOrder)
{
    EXPECT_EQ(VideoHandler::supportedExtensions(), (QStringList{u"mp4"_s, u"mov"_s, u"avi"_s, u"mkv"_s}));
}

TEST(ExtractTextFromHTMLTest, FallsBackToTheUtf8Source)
{
    EXPECT_EQ(ContextCapturer::extractText({}), QString());
    EXPECT_EQ(ContextCapturer::extractText("<p>caf\xc3\xa9 &amp; cr&egrave;me</p>"), u"café & crème"_s);
}

TEST(ExtractTextFromHTMLTest, RealPagesGiveTheirTextWithoutScriptOrStyle)
{
    if (sharedFixturesDir().isEmpty())
        GTEST_SKIP() << "shared fixtures absent";
    struct Case
    {
        QString file;
        QString visible; // a phrase of the page's body text
    };
    const Case cases[] = {
        {u"news-article-ars.html"_s, u"Minecraft"_s},
        {u"blog-post-v8.html"_s, u"WebAssembly"_s},
        {u"tables-lwn.html"_s, u"LWN"_s},
        {u"heavy-script-style-cnn.html"_s, u"CNN"_s},
        {u"non-english-zh-gmw.html"_s, u"光明"_s},
    };
    // The bodies of script and style elements, to be searched for in the text.
    static const QRegularExpression hidden(u"<(script|style)\\b[^>]*>(.*?)</\\1>"_s,
                                           QRegularExpression::DotMatchesEverythingOption
                                               | QRegularExpression::CaseInsensitiveOption);
    int checked = 0;
    for (const Case &c : cases) {
        const QByteArray html = readFixture(u"html/"_s + c.file);
        ASSERT_FALSE(html.isEmpty()) << c.file.toStdString();
        const QString text = ContextCapturer::extractText(html);
        EXPECT_TRUE(text.contains(c.visible)) << c.file.toStdString();
        EXPECT_FALSE(text.contains(u"<script"_s, Qt::CaseInsensitive)) << c.file.toStdString();
        EXPECT_FALSE(text.contains(u"</div>"_s)) << c.file.toStdString();
        auto matches = hidden.globalMatch(QString::fromUtf8(html));
        while (matches.hasNext()) {
            const QString body = matches.next().captured(2).trimmed();
            // Long lines of code or rules only: short ones ("1", "}") occur in any prose.
            const QStringList lines = body.split(u'\n');
            for (const QString &line : lines) {
                const QString trimmed = line.trimmed();
                if (trimmed.size() < 40 || trimmed.contains(u'<') || trimmed.contains(u'&'))
                    continue;
                ++checked;
                EXPECT_FALSE(text.contains(trimmed)) << c.file.toStdString() << ": " << trimmed.toStdString();
            }
        }
    }
    EXPECT_GT(checked, 100);
}

/*
 * Tests the readers that turn captured bytes into text. PDFHandler::readPages reads PDFs in this
 * process and is compared with the pdftotext tool. PdfExtraction::extract runs a helper program as
 * a child process under a memory, time and text budget, and must give the same text, stop at a
 * budget while keeping the earlier pages, and start the child without the parent's environment or
 * open descriptors. The file also checks VideoHandler's extension order and
 * ContextCapturer::extractText on small and real HTML pages. Tests that need the shared fixtures
 * skip when those are absent, and any checks placed before the skip still run.
 */
#include "core/contextcapturer.h"
#include "core/pdfextraction.h"
#include "core/videohandler.h"
#include "pdf/pdfhandler.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray readFixture(const QString &relative)
{
    return sharedFixture(relative);
}

// All runs of whitespace are removed, so two extractors that lay out lines and spaces differently
// still compare equal. The expression is compiled once and reused.
QString withoutWhitespace(QString text)
{
    static const QRegularExpression whitespace(u"\\s+"_s);
    return text.remove(whitespace);
}

// The text of every page read in this process, joined without separator: what the helper process
// sends back; "" for bytes that do not open as a PDF.
QString readInProcess(const QByteArray &pdf)
{
    QByteArray text;
    // The first callback's int is ignored. The second gets each chunk of UTF-8 text, and the
    // chunks are appended in the order they arrive. A false result means the bytes did not open,
    // and that gives an empty string.
    if (!PDFHandler::readPages(
            pdf, [](int) {}, [&text](const QByteArray &utf8) { text += utf8; }))
        return QString();
    return QString::fromUtf8(text);
}

QString pdftotext(const QString &path)
{
    QProcess process;
    // "-enc UTF-8" fixes the output encoding, and "-" sends the text to standard output.
    process.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    // A run still going after 30 seconds, or a nonzero exit, gives "", which the caller's ASSERT
    // on non-empty output turns into a failure.
    if (!process.waitForFinished(30'000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(PDFHandlerTest, ExtractsWhatPdftotextExtracts)
{
    QW_SKIP_WITHOUT_FIXTURES();
    for (const QString &name : {u"simple-hello-world.pdf"_s, u"multi-page-text.pdf"_s, u"non-latin-japanese.pdf"_s,
                                u"encrypted-no-user-password.pdf"_s}) {
        const QString path = sharedFixturesDir() + u"/pdf/"_s + name;
        const QString expected = pdftotext(path);
        ASSERT_FALSE(expected.trimmed().isEmpty()) << name.toStdString();
        const QString text = readInProcess(readFixture(u"pdf/"_s + name));
        // pdftotext ends each page with a form feed; we join pages without separator.
        EXPECT_EQ(withoutWhitespace(text), withoutWhitespace(QString(expected).remove(u'\f'))) << name.toStdString();
    }
    // A file encrypted without a user password still opens, and its text is read.
    EXPECT_TRUE(readInProcess(readFixture(u"pdf/encrypted-no-user-password.pdf"_s)).contains(u"Dummy PDF file"_s));
}

TEST(PDFHandlerTest, WhatCannotBeOpenedGivesEmptyText)
{
    // These two run even without fixtures, because they come before the skip.
    EXPECT_EQ(readInProcess({}), QString());
    EXPECT_EQ(readInProcess("not a pdf at all"), QString());
    QW_SKIP_WITHOUT_FIXTURES();
    EXPECT_EQ(readInProcess(readFixture(u"pdf/truncated.pdf"_s)), QString());
    EXPECT_EQ(readInProcess(readFixture(u"pdf/password-protected-abc.pdf"_s)), QString());
}

TEST(PDFHandlerTest, LongDocumentsKeepThePageOrder)
{
    // Every page of a long document arrives from the helper process, in order.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    constexpr int pages = 70;
    {
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        // newPage is called only between pages, so the document has exactly 70 pages, not 71.
        for (int page = 1; page <= pages; ++page) {
            if (page > 1)
                writer.newPage();
            painter.drawText(QPointF(300, 600), u"Marker page %1 end"_s.arg(page));
        }
    }
    const PdfExtraction::Result result = PdfExtraction::extract(bytes, PdfExtraction::defaultHelperPath());
    ASSERT_EQ(result.outcome, PdfExtraction::Outcome::complete);
    EXPECT_EQ(result.pagesRead, pages);
    const QString &text = result.text;
    qsizetype position = -1;
    // Each marker must be found after the one before. The trailing " end" keeps "Marker page 1
    // end" from matching inside "Marker page 10 end".
    for (int page = 1; page <= pages; ++page) {
        const qsizetype found = text.indexOf(u"Marker page %1 end"_s.arg(page));
        ASSERT_GT(found, position) << "page " << page;
        position = found;
    }
}

namespace {

QString helper()
{
    return PdfExtraction::defaultHelperPath();
}

// Two ordinary pages come before the page under test, making three in all, which matches the
// "first 2 of 3 pages" in the budget messages.
QList<TestPdfPage> withLeadingPages(const TestPdfPage &last)
{
    return {testPdfTextPage("Leading page one"), testPdfTextPage("Leading page two"), last};
}

} // namespace

TEST(PdfExtractionTest, ReadsEveryPageInTheChildProcess)
{
    const QByteArray pdf = buildTestPdf(
        {testPdfTextPage("First page text"), testPdfTextPage("Second page text"), testPdfTextPage("Third page text")});
    const PdfExtraction::Result result = PdfExtraction::extract(pdf, helper());
    EXPECT_EQ(result.outcome, PdfExtraction::Outcome::complete);
    // pages counts the document's pages and pagesRead counts those whose text was read; for a
    // complete read both are 3.
    EXPECT_EQ(result.pages, 3);
    EXPECT_EQ(result.pagesRead, 3);
    // The same text as read in this process.
    EXPECT_EQ(result.text, readInProcess(pdf));
    EXPECT_TRUE(result.text.contains(u"First page text"_s));
    EXPECT_LT(result.text.indexOf(u"Second page text"_s), result.text.indexOf(u"Third page text"_s));
    // A complete read gives no error message.
    EXPECT_EQ(PdfExtraction::errorMessage(result), QString());
}

TEST(PdfExtractionTest, WhatDoesNotOpenGivesEmptyTextWithoutError)
{
    const QByteArray whole = buildTestPdf({testPdfTextPage("Some text")});
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const QList<Case> cases{
        {"not a pdf", "not a pdf at all"},
        {"cut in the middle", whole.left(whole.size() / 2)},
        {"only the header", "%PDF-1.4\n"},
    };
    for (const Case &c : cases) {
        const PdfExtraction::Result result = PdfExtraction::extract(c.bytes, helper());
        // A damaged file may still open with what poppler can rebuild; it never fails otherwise.
        EXPECT_TRUE(result.outcome == PdfExtraction::Outcome::unreadable
                    || result.outcome == PdfExtraction::Outcome::complete)
            << c.name << " ended with " << int(result.outcome);
        EXPECT_EQ(PdfExtraction::errorMessage(result), QString()) << c.name;
        EXPECT_EQ(result.text, readInProcess(c.bytes)) << c.name;
    }
    QW_SKIP_WITHOUT_FIXTURES();
    const PdfExtraction::Result truncated = PdfExtraction::extract(readFixture(u"pdf/truncated.pdf"_s), helper());
    EXPECT_EQ(PdfExtraction::errorMessage(truncated), QString());
    EXPECT_EQ(truncated.text, QString());
}

TEST(PdfExtractionTest, BudgetsKeepTheEarlierPages)
{
    struct Case
    {
        const char *name;
        TestPdfPage last;
        PdfExtraction::Budget budget;
        PdfExtraction::Outcome outcome;
        const char *error;
    };
    using namespace std::chrono_literals;
    // Each last page is built to run past one budget, so the outcome names that limit and the two
    // leading pages stay in the text.
    const QList<Case> cases{
        // Time enough for the memory limit to come first on a loaded machine.
        {"memory bomb",
         testPdfMemoryBombPage(),
         {.time = 180s},
         PdfExtraction::Outcome::memoryLimit,
         "Error: Reading the PDF's text needed more than the 1.0 GB memory limit; the text of its first 2 of 3 pages "
         "is used."},
        {"slow page",
         testPdfSlowPage(),
         {.time = 1500ms},
         PdfExtraction::Outcome::timeLimit,
         "Error: Reading the PDF's text took longer than the 1.5-second limit; the text of its first 2 of 3 pages is "
         "used."},
    };
    for (const Case &c : cases) {
        const QByteArray pdf = buildTestPdf(withLeadingPages(c.last));
        // Keeps each test input small: under 2 MiB.
        EXPECT_LT(pdf.size(), 2 * 1024 * 1024) << c.name;
        QElapsedTimer timer;
        timer.start();
        const PdfExtraction::Result result = PdfExtraction::extract(pdf, helper(), c.budget);
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_TRUE(result.text.contains(u"Leading page one"_s)) << c.name;
        EXPECT_TRUE(result.text.contains(u"Leading page two"_s)) << c.name;
        EXPECT_EQ(result.pagesRead, 2) << c.name;
        EXPECT_EQ(PdfExtraction::errorMessage(result, c.budget), QString::fromUtf8(c.error)) << c.name;
        // Printed for information only; nothing checks these numbers.
        std::printf("%s: ended after %lld ms, child peak memory %lld MiB\n", c.name, qint64(timer.elapsed()),
                    result.childPeakKiB / 1024);
        // The child's recorded peak, in KiB, must stay within the PDF extraction memory limit.
        EXPECT_LE(result.childPeakKiB, Limits::pdfExtractionMemoryBytes / 1024) << c.name;
    }
}

TEST(PdfExtractionTest, TextPastTheCaptureLimitIsCut)
{
    PdfExtraction::Budget budget;
    // The first page's 20 characters fit within 40 bytes, but adding the 25 of "More text, past
    // the limit" would pass 40. So extraction stops with textLimit after one page, and the third
    // page is never read.
    budget.textBytes = 40;
    const QByteArray pdf = buildTestPdf({testPdfTextPage("Twenty bytes of text"),
                                         testPdfTextPage("More text, past the limit"), testPdfTextPage("Never read")});
    const PdfExtraction::Result result = PdfExtraction::extract(pdf, helper(), budget);
    EXPECT_EQ(result.outcome, PdfExtraction::Outcome::textLimit);
    EXPECT_EQ(result.pagesRead, 1);
    EXPECT_TRUE(result.text.contains(u"Twenty bytes of text"_s));
    EXPECT_FALSE(result.text.contains(u"More text"_s));
}

TEST(PdfExtractionTest, TheChildGetsNoEnvironmentAndNoOpenFiles)
{
    // A stand-in helper that reports what it was given instead of reading the PDF.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath(u"report-env"_s);
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script answers in the format the tests expect back: a native-order count of 1, a length,
    // then a payload of three fields joined by '|' — the environment, the open descriptors, and
    // the first argument.
    file.write("#!/usr/bin/python3\n"
               "import os, struct, sys\n"
               "env = ' '.join(k + '=' + v for k, v in os.environ.items())\n"
               "out = (env + '|' + ' '.join(os.listdir('/proc/self/fd')) + '|' + sys.argv[1]).encode()\n"
               "sys.stdout.buffer.write(struct.pack('=I', 1) + struct.pack('=I', len(out)) + out)\n");
    file.close();
    // Only the owner may read, write and run it, and it must be executable for extract to start
    // it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set in this process's environment so the test can see whether extract hands it on to the
    // child.
    qputenv("QW_TEST_SECRET_KEY", "sk-must-not-reach-the-child");
    // A descriptor the app left inheritable must not reach the child either.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    // The script never reads the bytes, so a bare header is enough.
    const PdfExtraction::Result result = PdfExtraction::extract("%PDF-1.4", script);
    ::close(inheritable);
    qunsetenv("QW_TEST_SECRET_KEY");
    ASSERT_EQ(result.outcome, PdfExtraction::Outcome::complete) << result.text.toStdString();
    const QStringList parts = result.text.split(u'|');
    ASSERT_EQ(parts.size(), 3) << result.text.toStdString();
    EXPECT_FALSE(parts[0].contains(u"sk-must-not-reach-the-child"_s));
    // HOME missing as well shows that the child's environment is not the parent's at all, not just
    // stripped of the secret.
    EXPECT_FALSE(parts[0].contains(u"HOME="_s)) << parts[0].toStdString();
    // Standard input, output and error, plus the one ls opens to list them.
    EXPECT_LE(parts[1].split(u' ', Qt::SkipEmptyParts).size(), 4) << parts[1].toStdString();
    // The child's first argument is the default budget's memory limit.
    EXPECT_EQ(parts[2], QString::number(PdfExtraction::Budget{}.memoryBytes));
}

TEST(PdfExtractionTest, AMissingHelperFailsWithAnError)
{
    const PdfExtraction::Result result =
        PdfExtraction::extract(buildTestPdf({testPdfTextPage("Text")}), u"/nonexistent/quillwright-pdftext"_s);
    // A helper path that does not exist gives the failed outcome, and the message states that no
    // text was read.
    EXPECT_EQ(result.outcome, PdfExtraction::Outcome::failed);
    EXPECT_EQ(PdfExtraction::errorMessage(result), u"Error: Reading the PDF's text failed; no text could be read."_s);
}

TEST(VideoHandlerTest, SupportedExtensionsInOrder)
{
    // The order is compared too, not just the members.
    EXPECT_EQ(VideoHandler::supportedExtensions(), (QStringList{u"mp4"_s, u"mov"_s, u"avi"_s, u"mkv"_s}));
}

TEST(ExtractTextFromHTMLTest, FallsBackToTheUtf8Source)
{
    EXPECT_EQ(ContextCapturer::extractText({}), QString());
    // Decodes both the UTF-8 bytes (é) and the named entities (&amp;, &egrave;); empty input gives
    // "".
    EXPECT_EQ(ContextCapturer::extractText("<p>caf\xc3\xa9 &amp; cr&egrave;me</p>"), u"café & crème"_s);
}

TEST(ExtractTextFromHTMLTest, RealPagesGiveTheirTextWithoutScriptOrStyle)
{
    QW_SKIP_WITHOUT_FIXTURES();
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
    // Counts the script and style lines actually compared, so the check cannot pass on pages where
    // no such line was tested.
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
            // The trimmed second capture is the code or rules between the opening and closing
            // tags.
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
    // Over 100 compared lines across the five pages shows that the check ran on enough hidden
    // text.
    EXPECT_GT(checked, 100);
}

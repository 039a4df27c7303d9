// PDF text as the application reads it (PdfExtraction through the quillwright-pdftext child, with
// poppler-cpp) against `pdftotext` of the same file, for generated text PDFs of 200 and 1,000
// pages: both sides start a process, and at 1,000 pages the start-up is a small part of either.
#include "benchlimits.h"
#include "benchsupport.h"
#include "core/pdfextraction.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// At 16 points per line from 50, the last of the 45 lines sits at 754 points; benchmarkPdf also
// uses this count to name the last line it expects.
constexpr int linesPerPage = 45;
constexpr double ratioLimit = 1.0;

void writeTextPdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    // At 72 dots per inch, painter coordinates and font sizes are in points.
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.setFont(QFont(u"DejaVu Sans"_s, 9));
    for (int page = 0; page < pages; ++page) {
        // The writer opens with a page already begun, so a new one is started only between pages;
        // calling it at page 0 would leave a blank first page.
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < linesPerPage; ++line) {
            painter.drawText(
                QPointF(40, 50 + line * 16),
                u"Page %1, line %2: the quick brown fox jumps over the lazy dog, again and again."_s.arg(page + 1).arg(
                    line + 1));
        }
    }
}

void benchmarkPdf(benchmark::State &state, const QString &path, int pages)
{
    const QString lastLine = u"Page %1, line %2"_s.arg(pages).arg(linesPerPage);
    BenchSupport::compare(
        state,
        [&path, &lastLine]() -> QString {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return u"unreadable"_s;
            const PdfExtraction::Result result = PdfExtraction::extract(file.readAll(), QStringLiteral(QW_PDF_HELPER));
            // Anything short of a complete outcome is reported as a message rather than checked
            // for text.
            if (result.outcome != PdfExtraction::Outcome::complete)
                return u"extraction ended early: "_s + PdfExtraction::errorMessage(result);
            // An empty string means the text is complete; any other string describes what went
            // wrong.
            return result.text.contains(lastLine) ? QString() : u"text incomplete"_s;
        },
        u"pdftotext"_s, {path, u"-"_s}, ratioLimit, "PDF text, " + std::to_string(pages) + " pages");
}

} // namespace

int main(int argc, char **argv)
{
    // The platform must be set before QGuiApplication is constructed, which reads it, so the
    // benchmark runs without a display unless another platform is named.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    // The PDFs live here until main returns, which is after BenchLimits::runAll has run every
    // benchmark registered below.
    QTemporaryDir dir;
    for (const int pages : {200, 1000}) {
        const QString path = dir.filePath(u"text-%1-pages.pdf"_s.arg(pages));
        // Each PDF is written before its benchmark is registered, outside any timing.
        writeTextPdf(path, pages);
        // The path and page count are bound to benchmarkPdf as extra arguments; the larger file
        // runs 3 iterations and the smaller runs 10.
        benchmark::RegisterBenchmark(("PdfText/" + std::to_string(pages) + "-pages").c_str(), benchmarkPdf, path, pages)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(pages > 200 ? 3 : 10);
    }
    return BenchLimits::runAll(&argc, argv);
}

// PDF text through poppler-cpp against `pdftotext` of the same file, for a generated 200-page
// text PDF.
#include "benchsupport.h"
#include "pdf/pdfhandler.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPages = 200;
constexpr int kLinesPerPage = 45;

void writeTextPdf(const QString &path)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.setFont(QFont(u"DejaVu Sans"_s, 9));
    for (int page = 0; page < kPages; ++page) {
        if (page > 0)
            writer.newPage();
        for (int line = 0; line < kLinesPerPage; ++line) {
            painter.drawText(
                QPointF(40, 50 + line * 16),
                u"Page %1, line %2: the quick brown fox jumps over the lazy dog, again and again."_s.arg(page + 1).arg(
                    line + 1));
        }
    }
}

void benchmarkPdf(benchmark::State &state, const QString &path)
{
    BenchSupport::compare(state,
                          [&path] {
                              QFile file(path);
                              if (!file.open(QIODevice::ReadOnly))
                                  return u"unreadable"_s;
                              const QString text = PDFHandler::extractText(file.readAll());
                              return text.contains(u"Page 200, line 45"_s) ? QString() : u"text incomplete"_s;
                          },
                          u"pdftotext"_s, {path, u"-"_s});
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"text-200-pages.pdf"_s);
    writeTextPdf(path);
    benchmark::RegisterBenchmark("PdfText/200-pages", benchmarkPdf, path)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

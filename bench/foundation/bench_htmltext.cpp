// HTML to text with libxml2's parser against `lynx -dump` of the same page, for the pages under
// ../shared/fixtures/html and generated pages of nested divs, styles and scripts of 2 MB and of
// 16 MB: lynx's time includes its start-up, a small part of it only for the large page.
#include "benchlimits.h"
#include "benchsupport.h"
#include "foundation/htmltext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// Markers inside every script and style of the generated page; none may reach the text.
constexpr char scriptMarker[] = "SCRIPTMARKER";
constexpr char styleMarker[] = "STYLEMARKER";
// The nesting of each section of the generated pages.
constexpr int sectionNesting = 40;
// Ours over lynx, on every page.
constexpr double ratioLimit = 1.0;

QByteArray generatedPage(qsizetype size)
{
    QByteArray html = "<!DOCTYPE html><html><head><title>Generated</title></head><body>\n";
    int section = 0;
    while (html.size() < size) {
        ++section;
        html += "<style>.s" + QByteArray::number(section) + " { color: #333; margin: 0 } /* " + styleMarker
            + " */</style>\n";
        for (int depth = 0; depth < sectionNesting; ++depth)
            html += "<div class=\"s" + QByteArray::number(section) + "\">";
        html += "<p>Section " + QByteArray::number(section)
            + " holds <b>some</b> words, a <a href=\"/x\">link</a> and &amp; an entity.</p>";
        html += "<script>var s" + QByteArray::number(section) + " = \"" + scriptMarker + "\"; track(1);</script>";
        for (int depth = 0; depth < sectionNesting; ++depth)
            html += "</div>";
        html += "\n";
    }
    html += "</body></html>\n";
    return html;
}

void benchmarkPage(benchmark::State &state, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("page unreadable");
        return;
    }
    const QByteArray html = file.readAll();
    BenchSupport::compare(
        state,
        [&html] {
            const std::optional<QString> text = HtmlText::toPlainText(html);
            if (!text || text->isEmpty())
                return u"no text"_s;
            if (text->contains(QLatin1StringView(scriptMarker)) || text->contains(QLatin1StringView(styleMarker)))
                return u"script or style text in the result"_s;
            return QString();
        },
        u"lynx"_s, {u"-dump"_s, u"-force_html"_s, path}, ratioLimit, QFileInfo(path).fileName().toStdString());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    QStringList pages;
    for (const int megabytes : {2, 16}) {
        const QString generated = dir.filePath(u"generated-%1mb.html"_s.arg(megabytes));
        QFile out(generated);
        if (!out.open(QIODevice::WriteOnly) || out.write(generatedPage(qsizetype(megabytes) * 1024 * 1024)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(generated));
            return 1;
        }
        pages.append(generated);
    }
    const QString fixtures = QDir::cleanPath(QStringLiteral(QW_SOURCE_DIR) + u"/../shared/fixtures/html"_s);
    const QFileInfoList found = QDir(fixtures).entryInfoList({u"*.html"_s}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : found)
        pages.append(info.filePath());
    for (const QString &page : pages) {
        benchmark::RegisterBenchmark(QString(u"HtmlToText/"_s + QFileInfo(page).fileName()).toStdString().c_str(),
                                     benchmarkPage, page)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
    }
    return BenchLimits::runAll(&argc, argv);
}

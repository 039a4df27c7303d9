// Arbitrary bytes as a reply: parsed, rendered into a document and laid out, without crashing or hanging.
#include "widgets/markdownview.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTextDocument document;
    MarkdownStyle style;
    style.bodyPixelSize = 14;
    const QList<QUrl> images = Markdown::render(
        document, QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), style);
    for (const QUrl &url : images) {
        if (!Markdown::isLoadableImage(url))
            std::abort(); // only web addresses may be named for loading
    }
    document.setTextWidth(300);
    (void)document.documentLayout()->documentSize();
    (void)document.toPlainText();
    return 0;
}

// Holds one format on the X clipboard until it is killed, as a Qt application does: the bytes of
// FILE offered as MIME-TYPE. A transfer too large for one property goes in pieces (INCR), and the
// owner announces its whole size before the first piece; xclip announces none.
//
//   qw-clipboard-owner FILE MIME-TYPE
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        std::fputs("usage: qw-clipboard-owner FILE MIME-TYPE\n", stderr);
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qw-clipboard-owner: cannot read %s\n", qPrintable(args[1]));
        return 2;
    }
    auto *data = new QMimeData;
    data->setData(args[2], file.readAll());
    QGuiApplication::clipboard()->setMimeData(data);
    if (!QGuiApplication::clipboard()->ownsClipboard()) {
        std::fputs("qw-clipboard-owner: the clipboard was not taken\n", stderr);
        return 1;
    }
    std::puts("owning");
    std::fflush(stdout);
    return QGuiApplication::exec();
}

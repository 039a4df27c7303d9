/*
 * Finds the README's permissions section, either as a file opened with the desktop's handler or,
 * failing that, as text from the copy compiled into the program, shown in a message box that
 * deletes itself.
 */
#include "permissionshelp.h"

#include "foundation/log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

using namespace Qt::StringLiterals;

// At global scope: the resource's initialiser is declared where this is called.
static void initReadmeResource()
{
    Q_INIT_RESOURCE(readme);
}

QStringList PermissionsHelp::readmeCandidates()
{
    return {QCoreApplication::applicationDirPath() + u"/../share/doc/quillwright/README.md"_s,
            QStringLiteral(QW_INSTALLED_README), QStringLiteral(QW_SOURCE_README)};
}

std::optional<QString> PermissionsHelp::findReadme(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        const QFileInfo file(path);
        // The canonical path resolves the ".." of the first candidate and any symlinks before it
        // becomes a file URL.
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return std::nullopt;
}

QString PermissionsHelp::sectionText()
{
    initReadmeResource();
    QFile readme(u":/quillwright/README.md"_s);
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const QString heading = u"## "_s + sectionHeading;
    const qsizetype start = text.indexOf(heading);
    if (start < 0)
        return {};
    // The body runs from just after the heading to the next second-level heading, or to the end of
    // the text.
    const qsizetype bodyStart = start + heading.size();
    const qsizetype end = text.indexOf(u"\n## "_s, bodyStart);
    QString body = text.mid(bodyStart, end < 0 ? -1 : end - bodyStart).trimmed();
    // Paragraphs keep their breaks; the lines within one are joined.
    QStringList paragraphs = body.split(u"\n\n"_s);
    for (QString &paragraph : paragraphs)
        paragraph = paragraph.simplified();
    return paragraphs.join(u"\n\n"_s);
}

QWidget *PermissionsHelp::open(const QStringList &candidates, const std::function<bool(const QUrl &)> &openUrl)
{
    if (const std::optional<QString> readme = findReadme(candidates)) {
        const QUrl url = QUrl::fromLocalFile(*readme);
        // An empty openUrl falls back to QDesktopServices.
        if (openUrl ? openUrl(url) : QDesktopServices::openUrl(url))
            return nullptr;
        Log::print(u"Could not open "_s + url.toString());
    }
    auto *box = new QMessageBox(QMessageBox::Information, sectionHeading, sectionHeading);
    // The caller gets the box but does not own it; closing it deletes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAccessibleName(sectionHeading);
    box->setInformativeText(sectionText());
    box->setStandardButtons(QMessageBox::Ok);
    box->show();
    return box;
}

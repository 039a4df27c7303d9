#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// The help on what the system needs from the desktop: the README's "Permissions on Linux" section,
// which stands in for the accessibility pane of the system's privacy settings.
namespace PermissionsHelp {

// The heading of the README section.
inline const QString sectionHeading = QStringLiteral("Permissions on Linux");

// Where a README may be, in the order tried: beside an installed program, the configured
// documentation folder, and the source tree the program was built from (a run from the build tree).
QStringList readmeCandidates();
// The first of `candidates` that exists.
std::optional<QString> findReadme(const QStringList &candidates = readmeCandidates());
// The section's text, from the copy of the README built into the program.
QString sectionText();

// Opens the README found among `candidates` with `openUrl`; when there is none, or it cannot be
// opened, shows the section's text in a dialog instead. Returns that dialog (it deletes itself
// when closed), or nullptr when the file was opened.
QWidget *open(const QStringList &candidates = readmeCandidates(),
              const std::function<bool(const QUrl &)> &openUrl = {});

} // namespace PermissionsHelp

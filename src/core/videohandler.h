#pragma once

#include <QString>
#include <QStringList>

// The video files that are read from the clipboard, by lower-cased file extension.
namespace VideoHandler {
inline const QStringList &supportedExtensions()
{
    static const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"),
                                        QStringLiteral("mkv")};
    return extensions;
}
} // namespace VideoHandler

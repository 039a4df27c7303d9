// The disk cache of reply images holds the user's own pictures: only its owner may enter it.
#include "foundation/network.h"
#include "testsupport.h"
#include "widgets/remoteimageloader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

TEST(ImageCacheTest, DirectoryIsForItsOwnerOnly)
{
    TemporaryXdg xdg;
    const QString directory = RemoteImageLoader::defaultDiskCacheDirectory();
    const QString applicationFolder = RemoteImageLoader::applicationCacheDirectory();
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

    // Made by the loader, and one that existed before with looser permissions.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        if (existed) {
            QDir().mkpath(directory);
            QFile::setPermissions(directory, ownerOnly | others);
            QFile::setPermissions(applicationFolder, ownerOnly | others);
        }
        RemoteImageLoader loader(&Network::manager, directory);
        // The images folder and the application's cache folder above it.
        for (const QString &folder : {directory, applicationFolder}) {
            SCOPED_TRACE(folder.toStdString());
            const QFileInfo info(folder);
            ASSERT_TRUE(info.isDir());
            EXPECT_EQ(info.permissions() & others, QFileDevice::Permissions());
            EXPECT_EQ(info.permissions() & ownerOnly, QFileDevice::Permissions(ownerOnly));
        }
    }
}

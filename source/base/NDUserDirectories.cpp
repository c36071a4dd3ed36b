#include "NDUserDirectories.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>
#include <mutex>

namespace
{
constexpr char kDataFolder[] = "/.nabro/NabroDesktop/";
constexpr char kResourcesSuffix[] = "/.nabro/NabroDesktop/Resources";
}  // namespace

QString NDUserDirectories::DataDirectoryPath()
{
    QString home = QDir::homePath();
    // The root directory (HOME unset) must not give "//.nabro".
    while (home.endsWith(QLatin1Char('/'))) home.chop(1);
    return home + QLatin1String(kDataFolder);
}

QSharedPointer<QString> NDUserDirectories::GetUserDataDirectory()
{
    const QString path = DataDirectoryPath();
    static std::once_flag checked;
    std::call_once(checked,
                   [&path]
                   {
                       if (!NDUserDirectories().EnsureDirectory(path))
                           qDebug().noquote()
                               << QStringLiteral(" Alternate log location not supported=") + path;
                   });
    return QSharedPointer<QString>::create(path);
}

QSharedPointer<QString> NDUserDirectories::GetResourcesDirectorySuffix()
{
    return QSharedPointer<QString>::create(QLatin1String(kResourcesSuffix));
}

bool NDUserDirectories::EnsureDirectory(const QString& path) const
{
    const QFileInfo info(path);
    if (!info.exists())
        return QDir().mkpath(path);
    return info.isDir() && info.isWritable();
}

#include "NDUserDirectories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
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
    const bool made = !info.exists();
    if (made && !QDir().mkpath(path))
        return false;
    if (!made && !info.isDir())
        return false;
    // What the program keeps here (its log, its invitations) is its user's alone: nobody else may
    // look inside, whether the folder is made now or was made by an earlier version. Only the
    // others' permissions go; the owner's stay as they are.
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(encoded.constData(), &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        (void)::chmod(encoded.constData(), st.st_mode & 0700);
    return made || info.isWritable();
}

#include "NDSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <iterator>
#include <mutex>

namespace
{
// Made during static initialisation and never deleted: main and any static object after this one
// may use it, and no thread can outlive it.
QSettings* const g_settings =
    new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Nabro"),
                  QStringLiteral("NabroDesktop3"));

// Constant-initialised, so usable before main whatever the order of static initialisation.
std::mutex g_requestIdMutex;
int g_requestId = 0;

std::mutex g_resourcesPathMutex;
// Empty: the installed folder.
QString g_resourcesPathForTest;

constexpr const char* kLanguageCodes[] = {
    "",   "en", "de",    "es", "fr", "it", "ja", "ko", "pt", "zh_cn",
    "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl",
};

// The store names the user, the portal and the rooms: its file is made for its user alone before
// the first write, and one left readable to others by an earlier version is closed to them. Each
// later write replaces the file with one of the same mode.
void ProtectFile(const QString& fileName)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct stat st = {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        (void)::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

QString JoinKey(const QString& group, const QString& key)
{
    return group + QLatin1Char('/') + key;
}
}  // namespace

QSettings* NDSettings()
{
    static std::once_flag protectedFile;
    std::call_once(protectedFile, [] { ProtectFile(g_settings->fileName()); });
    return g_settings;
}

void NDSettingsWrite(const QString& group, const QString& key, const QVariant& value)
{
    NDSettings()->setValue(JoinKey(group, key), value);
}

QVariant NDSettingsRead(const QString& group, const QString& key)
{
    return NDSettings()->value(JoinKey(group, key), QVariant());
}

bool NDSettingsHasValue(const QString& group, const QString& key)
{
    return NDSettings()->value(JoinKey(group, key), QVariant()) != QVariant();
}

int NDNextRequestId()
{
    std::lock_guard lock(g_requestIdMutex);
    return ++g_requestId;
}

QString NDResourcesPath()
{
    {
        std::lock_guard lock(g_resourcesPathMutex);
        if (!g_resourcesPathForTest.isEmpty())
            return g_resourcesPathForTest;
    }
    return NDInstalledPath(QStringLiteral("resources"));
}

QString NDInstalledPath(const QString& name)
{
    const QString installed = QString::fromLatin1(kNDInstallFolder) + QLatin1Char('/') + name;
    if (QFileInfo::exists(installed) || QCoreApplication::instance() == nullptr)
        return installed;
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    return QFileInfo::exists(beside) ? beside : installed;
}

void NDSetResourcesPathForTest(const QString& folder)
{
    std::lock_guard lock(g_resourcesPathMutex);
    g_resourcesPathForTest = folder;
}

QString NDLanguageToCode(NDLanguage language)
{
    const int index = static_cast<int>(language);
    if (index < 1 || index >= static_cast<int>(std::size(kLanguageCodes)))
        return QString();
    return QString::fromLatin1(kLanguageCodes[index]);
}

NDLanguage NDLanguageFromCode(const QString& code)
{
    for (int index = 1; index < static_cast<int>(std::size(kLanguageCodes)); ++index)
        if (code == QLatin1String(kLanguageCodes[index]))
            return static_cast<NDLanguage>(index);
    return ND_LANGUAGE_NONE;
}

#include "NDRunAtStartupManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
constexpr char kDisableLine[] = "X-GNOME-Autostart-enabled=false\n";

// The user's configuration folder: XDG_CONFIG_HOME when it is an absolute path, else HOME
// followed by "/.config"; empty without either.
std::string ConfigFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return {};
    return std::string(home) + "/.config";
}

// Empty without a configuration folder.
std::string UserFolder()
{
    const std::string config = ConfigFolder();
    return config.empty() ? config : config + "/autostart";
}

std::string UserEntry()
{
    const std::string folder = UserFolder();
    return folder.empty() ? folder : folder + "/NabroDesktop.desktop";
}
}  // namespace

NDRunAtStartupManager::NDRunAtStartupManager()
    : NDRunAtStartupManager(QString::fromLatin1(kSystemEntry))
{
}

NDRunAtStartupManager::NDRunAtStartupManager(const QString& systemEntry)
    : QObject(nullptr), systemEntry(systemEntry)
{
}

NDRunAtStartupManager::~NDRunAtStartupManager() = default;

bool NDRunAtStartupManager::IsEnabled()
{
    const std::string entry = UserEntry();
    if (entry.empty())
        return true;
    FILE* file = std::fopen(entry.c_str(), "r");
    if (file == nullptr)
        return true;
    std::fclose(file);
    return false;
}

void NDRunAtStartupManager::Enable()
{
    const std::string entry = UserEntry();
    if (!entry.empty())
        unlink(entry.c_str());
}

void NDRunAtStartupManager::Disable()
{
    const std::string folder = UserFolder();
    if (folder.empty())
        return;
    // A configuration folder made here is the user's alone (0700); the autostart folder's mode is
    // 0775 whatever the process's umask.
    const std::string config = ConfigFolder();
    for (std::size_t slash = config.find('/', 1); slash != std::string::npos;
         slash = config.find('/', slash + 1))
        mkdir(config.substr(0, slash).c_str(), 0700);
    mkdir(config.c_str(), 0700);
    if (mkdir(folder.c_str(), 0775) == 0)
        chmod(folder.c_str(), 0775);
    FILE* source = std::fopen(QFile::encodeName(systemEntry).constData(), "r");
    if (source == nullptr)
        return;
    FILE* target = std::fopen(UserEntry().c_str(), "w");
    if (target == nullptr)
    {
        std::fclose(source);
        return;
    }
    char buffer[4096];
    int last = '\n';
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, source)) > 0)
    {
        std::fwrite(buffer, 1, got, target);
        last = static_cast<unsigned char>(buffer[got - 1]);
    }
    // The key stands on a line of its own, also after a last line without a line feed.
    if (last != '\n')
        std::fputc('\n', target);
    std::fputs(kDisableLine, target);
    std::fclose(target);
    std::fclose(source);
}

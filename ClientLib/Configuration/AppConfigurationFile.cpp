#include "AppConfigurationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppConfigurationLog.h"
#include "RuxLog.h"

namespace
{
bool WriteAll(int fd, const char* bytes, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
// The file a path names once its symbolic links are followed (the target need not exist yet); a
// path that is no link is its own target. False for a loop or an unreadable link.
bool LinkTarget(const char* path, std::string* target)
{
    *target = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st;
        if (lstat(target->c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        char link[4096];
        const ssize_t n = readlink(target->c_str(), link, sizeof link - 1);
        if (n <= 0)
            return false;
        link[n] = '\0';
        if (link[0] == '/')
            *target = link;
        else
            *target = DirectoryOf(*target) + "/" + link;
    }
    return false;
}
}  // namespace

bool GetFileLength(const char* path, size_t* length)
{
    FILE* file = std::fopen(path, "rt");
    if (!file)
    {
        std::printf("Cannot open for reading file %s\n", path);
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fopen() returned error!");
        return false;
    }
    // A directory opens for reading too, and answers a length that is no length.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
    {
        std::fclose(file);
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fopen() returned error!");
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::fclose(file);
    if (size < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fseek() returned error!");
        return false;
    }
    *length = static_cast<size_t>(size);
    return true;
}

bool ReadFile(const char* path, RuxString* text)
{
    if (!path || !text)
        return false;
    RuxStringClear(text);
    size_t length = 0;
    if (!GetFileLength(path, &length))
        return false;
    if (length == 0)
        return true;
    if (!RuxStringReserve(text, length))
        return false;
    FILE* file = std::fopen(path, "rt");
    if (!file)
    {
        std::printf("Cannot open for reading file %s\n", path);
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fopen() returned error!");
        return false;
    }
    const size_t n = std::fread(text->buffer, 1, length, file);
    const bool atEnd = std::feof(file) != 0;
    std::fclose(file);
    if (n == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "%s, fread() returned with no data or error!",
                atEnd ? "end of file" : "not end of file");
        RuxStringClear(text);
        return false;
    }
    // The file may have shrunk since its length was taken.
    RuxStringGrowLength(text, n);
    return true;
}

bool WriteFile(const char* path, const RuxString* text)
{
    if (!path || !text)
        return false;
    // A symbolic link is written through: the new file replaces its target, the link stays.
    std::string target;
    if (!LinkTarget(path, &target))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "%s is a symbolic link whose target cannot be resolved: not written", path);
        return false;
    }
    path = target.c_str();
    // Same directory as the file, so the rename never crosses file systems.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
    {
        std::printf("Cannot open for writing file %s\n", path);
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fopen() returned error!");
        return false;
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (ok && !WriteAll(fd, RuxStringCStr(text), RuxStringLength(text)))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fwrite() returned error!");
        ok = false;
    }
    if (ok && fsync(fd) != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "fsync() returned error!");
        ok = false;
    }
    if (close(fd) != 0)
        ok = false;
    if (ok && std::rename(temporary.c_str(), path) != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "rename() returned error!");
        ok = false;
    }
    if (!ok)
    {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (directory >= 0)
    {
        (void)fsync(directory);
        close(directory);
    }
    return true;
}

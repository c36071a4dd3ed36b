#include "RuxFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>  // strerror_r

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
RuxLogCategory g_category = -1;
RuxFile g_stdin = {nullptr};
RuxFile g_stdout = {nullptr};
RuxFile g_stderr = {nullptr};

// Indexed by the mode code; null for invalid combinations.
const char* const kStreamModes[16] = {
    nullptr, "r",  "w",  "r+",  nullptr, nullptr, "a",  "a+",
    nullptr, "rb", "wb", "rb+", nullptr, nullptr, "ab", "ab+",
};

// The operating system's text for an error number (thread-safe form).
struct ErrorText
{
    char buffer[128];
    const char* text;
    explicit ErrorText(int error) : text(strerror_r(error, buffer, sizeof buffer)) {}
};

const char* StreamMode(uint32_t mode)
{
    return mode < 16 ? kStreamModes[mode] : nullptr;
}

bool DoFileOpen(RuxFile* file, const char* path, uint32_t mode)
{
    const char* streamMode = StreamMode(mode);
    if (!streamMode)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error opening file %s: %s", path,
                ErrorText(EINVAL).text);
        return false;
    }
    file->stream = std::fopen(path, streamMode);
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error opening file %s: %s", path,
                ErrorText(errno).text);
        return false;
    }
    return true;
}

bool DoFileClose(RuxFile* file)
{
    if (!file->stream)
        return false;
    FILE* stream = file->stream;
    file->stream = nullptr;
    if (std::fclose(stream) != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error closing file %p: %s", static_cast<void*>(file),
                ErrorText(errno).text);
        return false;
    }
    return true;
}

bool IsDelimiter(int c, const char* delimiters)
{
    return c == '\0' || RuxStrChr(delimiters, c) != nullptr;
}
}  // namespace

RuxFile* RuxFileConstructDefault(RuxFile* file)
{
    RUX_ASSERT(file);
    file->stream = nullptr;
    return file;
}

RuxFile* RuxFileConstruct(RuxFile* file, const char* path, uint32_t mode)
{
    RuxFileConstructDefault(file);
    return DoFileOpen(file, path, mode) ? file : nullptr;
}

bool RuxFileOpen(RuxFile* file, const char* path, uint32_t mode)
{
    if (file->stream)
        return false;
    return DoFileOpen(file, path, mode);
}

bool RuxFileClose(RuxFile* file)
{
    return DoFileClose(file);
}

bool RuxFileDestruct(RuxFile* file)
{
    return DoFileClose(file);
}

size_t RuxFileRead(RuxFile* file, void* buffer, size_t n)
{
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to read from closed file %p",
                static_cast<void*>(file));
        return 0;
    }
    const size_t read = std::fread(buffer, 1, n, file->stream);
    if (read < n && std::ferror(file->stream))
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error reading from file %p: %s",
                static_cast<void*>(file), ErrorText(errno).text);
    return read;
}

char* RuxFileReadCStr(RuxFile* file, char* buffer, size_t size, const char* delimiters,
                      uint32_t flags)
{
    RUX_ASSERT(delimiters);
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to read from closed file %p",
                static_cast<void*>(file));
        return nullptr;
    }
    if (size == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "A string of size 0 is invalid");
        return nullptr;
    }
    size_t stored = 0;
    for (int c = std::fgetc(file->stream); c != EOF; c = std::fgetc(file->stream))
    {
        if (IsDelimiter(c, delimiters))
        {
            if ((flags & RUX_FILE_READ_KEEP_DELIMITER) && stored < size - 1)
                buffer[stored++] = static_cast<char>(c);
            buffer[stored] = '\0';
            return buffer;
        }
        if (stored < size - 1)
            buffer[stored++] = static_cast<char>(c);
    }
    return nullptr;
}

size_t RuxFileWrite(RuxFile* file, const void* bytes, size_t n)
{
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to write to closed file %p",
                static_cast<void*>(file));
        return 0;
    }
    const size_t written = std::fwrite(bytes, 1, n, file->stream);
    if (written < n && std::ferror(file->stream))
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error writing to file %p: %s", static_cast<void*>(file),
                ErrorText(errno).text);
    return written;
}

int RuxFilePrintf(RuxFile* file, const char* format, ...)
{
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to write to closed file %p",
                static_cast<void*>(file));
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    const int result = std::vfprintf(file->stream, format, arguments);
    va_end(arguments);
    if (result < 0 && std::ferror(file->stream))
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error writing to file %p: %s", static_cast<void*>(file),
                ErrorText(errno).text);
    return result;
}

int64_t RuxFileGetPosition(RuxFile* file)
{
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to get position of closed file %p",
                static_cast<void*>(file));
        return -1;
    }
    const off_t position = ftello(file->stream);
    if (position < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error getting position of file %p: %s",
                static_cast<void*>(file), ErrorText(errno).text);
        return -1;
    }
    return position;
}

bool RuxFileSetPosition(RuxFile* file, int64_t position)
{
    if (!file->stream)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to set position of closed file %p",
                static_cast<void*>(file));
        return false;
    }
    if (position < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Attempt to set position of file %p to invalid pos %lld",
                static_cast<void*>(file), static_cast<long long>(position));
        return false;
    }
    if (fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error setting position of file %p: %s",
                static_cast<void*>(file), ErrorText(errno).text);
        return false;
    }
    return true;
}

int64_t RuxFileGetSize(RuxFile* file)
{
    if (!file->stream)
        return 0;
    const off_t here = ftello(file->stream);
    if (here < 0 || fseeko(file->stream, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file->stream);
    if (fseeko(file->stream, here, SEEK_SET) != 0)
        return -1;
    return end;
}

bool RuxFileIsEof(RuxFile* file)
{
    return file->stream && std::feof(file->stream);
}

bool RuxFileFlush(RuxFile* file)
{
    if (!file->stream)
        return false;
    if (std::fflush(file->stream) != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Error flushing file %p: %s", static_cast<void*>(file),
                ErrorText(errno).text);
        return false;
    }
    return true;
}

RuxFile* RuxFileGetStdin(void)
{
    return &g_stdin;
}
RuxFile* RuxFileGetStdout(void)
{
    return &g_stdout;
}
RuxFile* RuxFileGetStderr(void)
{
    return &g_stderr;
}

bool RuxFileInitialize(void)
{
    g_category = RuxLogRegisterCategory("RuxFile", "File input and output");
    if (g_category == -1)
        return false;
    g_stdin.stream = stdin;
    g_stdout.stream = stdout;
    g_stderr.stream = stderr;
    return true;
}

void RuxFileUninitialize(void) {}

/*
 * Loads a fixed-length hexadecimal identifier from "endpoint.id" in the given directory, and makes
 * a random one when the file does not exist. AppConfigurationIdentityLoad_ tries to read first,
 * then to create, and reads again if another process created the file in between. MakeIdentifier
 * tells it about that race through errno. A file that exists but has the wrong form is an error
 * and is not replaced.
 */
#include "AppConfigurationIdentity.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "AppConfigurationLog.h"
#include "RuxLog.h"

namespace
{
// Only lowercase digits pass, the same form MakeIdentifier writes; "AB" in a file is refused, not
// converted.
bool IsIdentifier(const char* text, size_t length)
{
    if (length != APP_CONFIGURATION_IDENTIFIER_LENGTH)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool ReadIdentifier(int fd, char* out)
{
    // Room for the identifier, its newline and one byte more, so a file that is too long fills the
    // array and fails the length check instead of being cut to fit.
    char text[APP_CONFIGURATION_IDENTIFIER_LENGTH + 2];
    size_t length = 0;
    while (length < sizeof(text))
    {
        const ssize_t n = read(fd, text + length, sizeof(text) - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        length += static_cast<size_t>(n);
    }
    // The newline is optional, and the length test keeps an empty file from reading before the
    // array.
    if (length > 0 && text[length - 1] == '\n')
        --length;
    if (!IsIdentifier(text, length))
        return false;
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    out[length] = '\0';
    return true;
}

// Writes a new identifier to a temporary file and links it into place, so two processes that
// start together agree on one identifier and nobody reads a half-written one.
bool MakeIdentifier(const std::string& path, char* out)
{
    // Each byte becomes two digits, high half first: 0x3f gives "3f".
    unsigned char bytes[APP_CONFIGURATION_IDENTIFIER_LENGTH / 2];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return false;
    static const char kDigits[] = "0123456789abcdef";
    char text[APP_CONFIGURATION_IDENTIFIER_LENGTH + 1];
    for (size_t i = 0; i < sizeof(bytes); ++i)
    {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[APP_CONFIGURATION_IDENTIFIER_LENGTH] = '\n';

    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, text, sizeof(text)) == static_cast<ssize_t>(sizeof(text)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // errno is kept here because unlink below may change it. A failed write or close reports EIO,
    // so the caller cannot take a stale EEXIST for a lost race.
    int linkError = ok ? 0 : EIO;
    if (ok && link(temporary.c_str(), path.c_str()) != 0)
    {
        linkError = errno;
        ok = false;
    }
    unlink(temporary.c_str());
    if (!ok)
    {
        errno = linkError;
        return false;
    }
    text[APP_CONFIGURATION_IDENTIFIER_LENGTH] = '\0';
    // The loop includes the terminator, so out needs one char more than the identifier length.
    for (size_t i = 0; i <= APP_CONFIGURATION_IDENTIFIER_LENGTH; ++i) out[i] = text[i];
    return true;
}
}  // namespace

bool AppConfigurationIdentityLoad_(const char* directory, char* out)
{
    out[0] = '\0';
    const std::string path = std::string(directory) + "endpoint.id";
    // Two rounds are enough for a lost race: the first finds no file and fails to link with
    // EEXIST, the second opens the winner's file.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            const bool ok = ReadIdentifier(fd, out);
            close(fd);
            if (!ok)
            {
                // Every failure leaves out as an empty string, as set at the start.
                out[0] = '\0';
                RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                        "endpoint identity not available, file = %s", path.c_str());
            }
            return ok;
        }
        // Creation is tried only when the file is missing; with any other error an identifier may
        // exist that cannot be opened.
        if (errno != ENOENT)
        {
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "endpoint identity not available, file = %s", path.c_str());
            return false;
        }
        if (MakeIdentifier(path, out))
            return true;
        // Another process may have linked its identifier first: read that one.
        if (errno != EEXIST)
            break;
    }
    RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
            "could not make the endpoint identity, file = %s", path.c_str());
    return false;
}

/*
 * Decides which file of trusted certificates the process uses and makes sure that it can be
 * opened. Initialisation builds the path into a global buffer under a lock, then works on a copy
 * of it: a store that opens is left alone, otherwise a symbolic link to the first bundle that
 * opens is made. The base64 writer at the end is independent of that state and only writes to the
 * stream it is given.
 */
#include "AppCertificateStore.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
const char* const kSystemBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
};

std::mutex g_lock;
char g_storePath[APP_CERTIFICATE_STORE_PATH_SIZE] = "";

RuxLogCategory AppCategory()
{
    return RuxLogRegisterCategory("App", "Main Application");
}

// Opens the file instead of looking at its attributes, so links are followed and permissions
// count: a link whose target is gone is not readable.
bool Readable(const char* path)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return false;
    fclose(file);
    return true;
}
}  // namespace

bool AppCertificateStoreGetBaseCertificateFile_(const char* const* bundles, size_t bundleCount)
{
    char path[APP_CERTIFICATE_STORE_PATH_SIZE];
    AppCertificateStoreGetPath(path, sizeof(path));
    if (Readable(path))
        return true;
    for (size_t i = 0; i < bundleCount; ++i)
    {
        if (!Readable(bundles[i]))
            continue;
        // A name that is already taken, even by a stale link, makes this fail with EEXIST; nothing
        // is replaced.
        if (symlink(bundles[i], path) != 0)
        {
            // Saved first, because the calls made for logging may change errno.
            const int error = errno;
            RUX_LOG(RUX_LOG_ERROR, AppCategory(), "symlink() returned error: %s!", strerror(error));
            return false;
        }
        return true;
    }
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "no ca-certificates.crt in system!");
    return false;
}

bool AppCertificateStoreInitialize_(const char* dataDirectory, const char* firstCertificatePath,
                                    const char* const* bundles, size_t bundleCount)
{
    const char* directory = firstCertificatePath != nullptr && strlen(firstCertificatePath) >= 2
                                ? firstCertificatePath
                                : (dataDirectory != nullptr ? dataDirectory : "");
    {
        // The guard must end with this block: AppCertificateStoreGetPath locks the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(g_lock);
        const size_t n =
            RuxSNPrintf(g_storePath, sizeof(g_storePath), "%sca-certificates.crt", directory);
        if (n >= sizeof(g_storePath))
        {
            // A cut path would name another file.
            g_storePath[0] = '\0';
            RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                    "trusted certificate store file path is too long (%zu characters)!", n);
            return false;
        }
    }
    char path[APP_CERTIFICATE_STORE_PATH_SIZE];
    AppCertificateStoreGetPath(path, sizeof(path));
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "trusted certificate store file path is %s", path);
    return AppCertificateStoreGetBaseCertificateFile_(bundles, bundleCount);
}

bool AppCertificateStoreInitialize(const char* dataDirectory, const char* firstCertificatePath,
                                   const char* /*secondCertificatePath*/)
{
    return AppCertificateStoreInitialize_(dataDirectory, firstCertificatePath, kSystemBundles,
                                          sizeof(kSystemBundles) / sizeof(kSystemBundles[0]));
}

void AppCertificateStoreGetPath(char* buffer, size_t size)
{
    std::lock_guard<std::mutex> guard(g_lock);
    RuxStrLCpy(buffer, g_storePath, size);
}

// Takes three bytes at a time as a 24-bit group and writes it as four 6-bit indexes. "fo" gives
// 0x666F00, indexes 25, 38 and 60, and one pad: "Zm8=".
bool AppCertificateStoreWriteBase64(FILE* stream, const uint8_t* bytes, size_t length,
                                    uint32_t lineLength)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t column = 0;
    auto put = [&](char c)
    {
        if (fputc(c, stream) == EOF)
            return false;
        // With lineLength 0 the column is never advanced, so the last return adds no line break
        // either. A break may fall inside a group of four.
        if (lineLength != 0 && ++column == lineLength)
        {
            column = 0;
            return fputc('\n', stream) != EOF;
        }
        return true;
    };
    for (size_t i = 0; i < length; i += 3)
    {
        const size_t left = length - i;
        const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) |
                               (left > 1 ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                               (left > 2 ? bytes[i + 2] : 0);
        if (!put(kAlphabet[(group >> 18) & 63]) || !put(kAlphabet[(group >> 12) & 63]) ||
            !put(left > 1 ? kAlphabet[(group >> 6) & 63] : '=') ||
            !put(left > 2 ? kAlphabet[group & 63] : '='))
            return false;
    }
    // Only a partly filled line still needs its break; a full one got it in put, and empty input
    // writes nothing.
    return column == 0 || fputc('\n', stream) != EOF;
}

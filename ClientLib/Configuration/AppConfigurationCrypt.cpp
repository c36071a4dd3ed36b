/*
 * Encrypts or decrypts a block of memory in place with a key read from disk on every call, and
 * makes that key when an encryption finds no key file. AppConfigurationCryptUse_ has to set the
 * directory and identifier first; both stay in shared state until they are set again or forgotten.
 * AppConfigurationCrypt then fetches the key through GetKey, hands it to Encrypt or Decrypt and
 * wipes its own copy before returning. A block opens again only with the same key and the same
 * identifier it was made with.
 */
#include "AppConfigurationCrypt.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "AppConfigurationLog.h"
#include "RuxLog.h"

namespace
{
constexpr size_t kKeySize = 32;
// The first 16 bytes of every plaintext belong to Encrypt, which overwrites them with random
// bytes. The caller's data has to start after them, and Decrypt gives them back along with the
// rest.
constexpr size_t kMarkerSize = 16;

// Touched only under the configuration store's lock.
std::string g_directory;
std::string g_identifier;

// The name is appended as it is, so the directory must end in a slash: "/a/" gives
// "/a/protected.key", but "/a" gives "/aprotected.key".
std::string KeyPath()
{
    return g_directory + "protected.key";
}

// 1: read; 0: no file; -1: a file that cannot be read or holds no key.
int ReadKey(unsigned char* key)
{
    const int fd = open(KeyPath().c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file may answer 0, because 0 is what lets GetKey make a new key. A permission
    // error, for example, answers -1.
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    size_t length = 0;
    unsigned char extra;
    bool ok = true;
    while (length < kKeySize)
    {
        const ssize_t n = read(fd, key + length, kKeySize - length);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before 32 bytes fails just like a read error, so a short key is never used.
        if (n <= 0)
        {
            ok = false;
            break;
        }
        length += static_cast<size_t>(n);
    }
    // A longer file is not a key of ours.
    if (ok && read(fd, &extra, 1) != 0)
        ok = false;
    close(fd);
    return ok ? 1 : -1;
}

// A new key, linked into place so that a key already there is never replaced.
bool MakeKey(unsigned char* key)
{
    if (RAND_bytes(key, kKeySize) != 1)
        return false;
    std::string temporary = KeyPath() + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 && write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) &&
              fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write, and an error
    // it reports stops the link below.
    ok = close(fd) == 0 && ok;
    // The bytes are flushed by now, so the final name never shows a partial key. link fails when
    // that name exists, where rename would replace the file.
    ok = ok && link(temporary.c_str(), KeyPath().c_str()) == 0;
    // This drops only the temporary name; after a successful link the key lives on under the final
    // one.
    unlink(temporary.c_str());
    return ok;
}

// Decryption passes false for mayCreate, as a new key could not open text made with another. A key
// file that exists but is invalid fails in both directions and is left as it is.
bool GetKey(unsigned char* key, bool mayCreate)
{
    const int found = ReadKey(key);
    if (found == 1)
        return true;
    if (found == 0 && mayCreate)
    {
        if (MakeKey(key))
            return true;
        // Another process made one first.
        return ReadKey(key) == 1;
    }
    return false;
}

int Encrypt(uint8_t* buffer, uint32_t* length, const unsigned char* key)
{
    const uint32_t inputLength = *length;
    // A shorter input has no room for the marker, which would then run past its end.
    if (inputLength < kMarkerSize)
        return APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    unsigned char nonce[APP_CONFIGURATION_CRYPT_NONCE_SIZE];
    // The check marker is fresh at every save, so equal blocks never give equal texts.
    if (RAND_bytes(nonce, sizeof(nonce)) != 1 || RAND_bytes(buffer, kMarkerSize) != 1)
        return APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context)
        return APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    int result = APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    // Work in place: the ciphertext goes after the nonce, so move the plaintext up first.
    std::memmove(buffer + sizeof(nonce), buffer, inputLength);
    // The nonce may go in only after the move, or it would overwrite the first 12 bytes of
    // plaintext.
    std::memcpy(buffer, nonce, sizeof(nonce));
    uint8_t* text = buffer + sizeof(nonce);
    int n = 0;
    int total = 0;
    // The nonce length has to be set before the nonce itself. The identifier is passed with a null
    // output, which makes it associated data: the tag covers it, but it is not stored in the
    // block.
    if (EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, sizeof(nonce), nullptr) == 1 &&
        EVP_EncryptInit_ex(context, nullptr, nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(context, nullptr, &n,
                          reinterpret_cast<const unsigned char*>(g_identifier.data()),
                          static_cast<int>(g_identifier.size())) == 1 &&
        EVP_EncryptUpdate(context, text, &n, text, static_cast<int>(inputLength)) == 1)
    {
        total = n;
        if (EVP_EncryptFinal_ex(context, text + total, &n) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, APP_CONFIGURATION_CRYPT_TAG_SIZE,
                                text + total + n) == 1)
        {
            // An input of 100 bytes gives 12 + 100 + 16 = 128. The length is written only on this
            // path, so a failure leaves the caller's value alone.
            total += n;
            *length =
                static_cast<uint32_t>(sizeof(nonce) + total + APP_CONFIGURATION_CRYPT_TAG_SIZE);
            result = APP_CONFIGURATION_CRYPT_OK;
        }
        else
            result = APP_CONFIGURATION_CRYPT_AUTHENTICATION_FAILED;
    }
    EVP_CIPHER_CTX_free(context);
    return result;
}

int Decrypt(uint8_t* buffer, uint32_t* length, const unsigned char* key)
{
    const uint32_t inputLength = *length;
    // Without this check the subtraction below would wrap around: 10 - 28 is a huge unsigned
    // number.
    if (inputLength < APP_CONFIGURATION_CRYPT_OVERHEAD)
        return APP_CONFIGURATION_CRYPT_AUTHENTICATION_FAILED;
    const uint32_t textLength = inputLength - APP_CONFIGURATION_CRYPT_OVERHEAD;
    unsigned char nonce[APP_CONFIGURATION_CRYPT_NONCE_SIZE];
    unsigned char tag[APP_CONFIGURATION_CRYPT_TAG_SIZE];
    std::memcpy(nonce, buffer, sizeof(nonce));
    // For a block of 128 bytes the text is 100 bytes long and the tag starts at offset 112.
    std::memcpy(tag, buffer + sizeof(nonce) + textLength, sizeof(tag));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context)
        return APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    int result = APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    int n = 0;
    if (EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, sizeof(nonce), nullptr) == 1 &&
        EVP_DecryptInit_ex(context, nullptr, nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(context, nullptr, &n,
                          reinterpret_cast<const unsigned char*>(g_identifier.data()),
                          static_cast<int>(g_identifier.size())) == 1 &&
        EVP_DecryptUpdate(context, buffer, &n, buffer + sizeof(nonce),
                          static_cast<int>(textLength)) == 1)
    {
        const int total = n;
        // The tag must be set before the final call, which does the comparison. Until that call
        // returns 1, the plaintext already in the buffer is unproven.
        if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, sizeof(tag), tag) == 1 &&
            EVP_DecryptFinal_ex(context, buffer + total, &n) == 1)
        {
            *length = static_cast<uint32_t>(total + n);
            result = APP_CONFIGURATION_CRYPT_OK;
        }
        else
        {
            // Nothing of an unauthenticated plaintext stays behind.
            OPENSSL_cleanse(buffer, inputLength);
            result = APP_CONFIGURATION_CRYPT_AUTHENTICATION_FAILED;
        }
    }
    EVP_CIPHER_CTX_free(context);
    return result;
}
}  // namespace

void AppConfigurationCryptUse_(const char* directory, const char* identifier)
{
    g_directory = directory ? directory : "";
    g_identifier = identifier ? identifier : "";
}

// After this AppConfigurationCrypt answers unavailable until an identifier is set again.
void AppConfigurationCryptForget_(void)
{
    g_directory.clear();
    g_identifier.clear();
}

int AppConfigurationCrypt(uint8_t* buffer, uint32_t* length, int direction, RuxAllocator*)
{
    if (!buffer || !length)
        return APP_CONFIGURATION_CRYPT_UPDATE_FAILED;
    // Checked before the key is fetched, so no key file is made while there is no identifier.
    if (g_identifier.empty())
        return APP_CONFIGURATION_CRYPT_UNAVAILABLE;
    unsigned char key[kKeySize];
    if (!GetKey(key, direction == 1))
    {
        // A failed attempt may already have put key bytes in the array.
        OPENSSL_cleanse(key, sizeof(key));
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "protection key not available, file = %s", KeyPath().c_str());
        return APP_CONFIGURATION_CRYPT_UNAVAILABLE;
    }
    const int result = direction == 1 ? Encrypt(buffer, length, key) : Decrypt(buffer, length, key);
    OPENSSL_cleanse(key, sizeof(key));
    return result;
}

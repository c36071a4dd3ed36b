#pragma once
// Encryption of the protected block: AES-256-GCM under a random key kept in "protected.key"
// beside config.xml (mode 0600, made at the first encryption), a fresh 12-byte nonce for every
// encryption and the installation's endpoint identifier as associated data. Stored form: nonce,
// ciphertext, tag.

#include <stdint.h>

#include "RuxAllocator.h"

#define APP_CONFIGURATION_CRYPT_NONCE_SIZE 12u
#define APP_CONFIGURATION_CRYPT_TAG_SIZE 16u
#define APP_CONFIGURATION_CRYPT_OVERHEAD \
    (APP_CONFIGURATION_CRYPT_NONCE_SIZE + APP_CONFIGURATION_CRYPT_TAG_SIZE)

enum : int
{
    APP_CONFIGURATION_CRYPT_OK = 0,
    APP_CONFIGURATION_CRYPT_UNAVAILABLE = 1,  // no endpoint identity, or the key cannot be had
    APP_CONFIGURATION_CRYPT_UPDATE_FAILED = 2,
    APP_CONFIGURATION_CRYPT_AUTHENTICATION_FAILED = 3,
};

// Where the key lives and which identifier binds the block; set by the store at construction
// (an empty identifier makes every call answer 1). Both texts are copied.
void AppConfigurationCryptUse_(const char* directory, const char* identifier);
void AppConfigurationCryptForget_(void);

// Encrypts (direction 1) or decrypts (direction 0) the buffer in place. length is the input size
// in and the output size out; the buffer has room for the input plus 32 bytes. Answers one of
// the codes above; on failure the buffer's content is unspecified and length unchanged.
int AppConfigurationCrypt(uint8_t* buffer, uint32_t* length, int direction,
                          RuxAllocator* allocator);

#pragma once
// State shared by the files of the crypto module: the process-wide selections of the AES and SHA-1
// routines, the entropy source and the module mutex, and the routines of each instruction-set
// level. Written only by RuxCryptoInitialize, RuxCryptoSelfTest and RuxCryptoUninitialize.

#include <pthread.h>

#include <cstdio>

#include "RuxAes.h"

namespace rux::crypto
{
enum CpuFeature : uint32_t
{
    kCpuAes = 1u << 0,    // CPUID leaf 1, ECX bit 25
    kCpuSsse3 = 1u << 1,  // CPUID leaf 1, ECX bit 9
};

// ---- AES ----
// The round-key pointer is set by the caller before expandKey runs; expandKey writes the round keys
// and the count. The others get contexts whose count was checked.
struct AesImplementation
{
    void (*expandKey)(RuxAesContext* context, const uint8_t* key, size_t keyLength);
    void (*encryptBlock)(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
    void (*constructDecrypt)(RuxAesContext* decrypt, const RuxAesContext* encrypt);
    void (*decryptBlock)(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
    void (*ctrCrypt)(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                     uint8_t* out, size_t length);
};

extern AesImplementation g_aes;  // all null while nothing is selected

void AesSelect(uint32_t cpuFeatures);
void AesClear();

void AesExpandKeyTable(RuxAesContext* context, const uint8_t* key, size_t keyLength);
void AesEncryptBlockTable(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
void AesConstructDecryptTable(RuxAesContext* decrypt, const RuxAesContext* encrypt);
void AesDecryptBlockTable(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
void AesCtrCryptTable(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                      uint8_t* out, size_t length);

void AesExpandKeyAesNi(RuxAesContext* context, const uint8_t* key, size_t keyLength);
void AesEncryptBlockAesNi(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
void AesConstructDecryptAesNi(RuxAesContext* decrypt, const RuxAesContext* encrypt);
void AesDecryptBlockAesNi(const RuxAesContext* context, const uint8_t* in, uint8_t* out);
void AesCtrCryptAesNi4(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                       uint8_t* out, size_t length);

// ---- SHA-1 ----
// Compresses every whole 64-byte block of the run into the five hash words.
typedef void (*Sha1CompressFunction)(uint32_t* hash, const uint8_t* data, size_t length);

extern Sha1CompressFunction g_sha1Compress;  // null while nothing is selected

void Sha1Select(uint32_t cpuFeatures);
void Sha1Clear();

void Sha1CompressPortable(uint32_t* hash, const uint8_t* data, size_t length);
void Sha1CompressSsse3(uint32_t* hash, const uint8_t* data, size_t length);

// ---- Entropy and nonces (used by the random bit generator) ----
extern FILE* g_entropySource;    // "/dev/urandom" while the module is initialised
extern pthread_mutex_t g_mutex;  // guards g_nonceCounter only
extern uint64_t g_nonceCounter;  // never reset

// Wipes memory in a way the compiler does not drop.
void SecureZero(void* data, size_t length);
// Compares without an early exit, so the time does not tell where the first difference lies.
bool ConstantTimeEqual(const void* a, const void* b, size_t length);
}  // namespace rux::crypto

namespace rux::crypto
{
// Known-answer tests (RuxCryptoSelfTest.cpp); each answers true when every case passes.
bool RunAesTests();
bool RunSha1Tests();
bool RunHmacTests();
bool RunDrbgTests();

extern bool g_selfTestFault;  // test hook: every comparison fails
}  // namespace rux::crypto

/*
 * Gives libsrtp an AES counter-mode cipher and an HMAC-SHA1 authenticator as tables of functions
 * over the Rux primitives. libsrtp reaches the code through these tables: it allocates an object,
 * sets its key, then for each packet sets an IV and crypts, or starts, updates and computes a tag.
 * Each object is one allocation that holds libsrtp's header and the private state, and it is wiped
 * before it is freed. Two global counters follow the number of live objects. The tables also carry
 * the known-answer vectors for libsrtp's self-tests.
 */
#include "SrtpCryptoModules.h"

#include <string.h>

#include <atomic>

#include "RuxAes.h"
#include "RuxAllocator.h"
#include "RuxHmacSha1.h"

namespace
{
constexpr int kSaltLength = 14;
// The full length of a SHA-1 digest; a tag can be shorter but not longer.
constexpr int kMaxTagLength = 20;

// Relaxed order is enough for both counters: they only count, and no other data is published
// through them.
std::atomic<int32_t> g_aesIcmLive{0};
std::atomic<int32_t> g_hmacSha1Live{0};

// ---- AES-ICM ----

struct AesIcmState
{
    RuxAesContext aes;
    uint8_t offset[RUX_AES_BLOCK_SIZE];   // salt, then two zero bytes
    uint8_t counter[RUX_AES_BLOCK_SIZE];  // offset XOR the packet's IV
    int keyLength;                        // AES key and salt
    bool ready;                           // an IV is set and no transform has used it yet
};

// The header must stay the first member: libsrtp holds a pointer to it, and AesIcmDealloc casts
// that pointer back to the whole block.
struct AesIcmBlock
{
    srtp_cipher_t cipher;
    AesIcmState state;
};

// Lengths include the 14-byte salt, so 30, 38 and 46 bytes stand for AES keys of 16, 24 and 32
// bytes. Any other length gives -1, which the caller refuses.
int AlgorithmOf(int keyLength)
{
    switch (keyLength)
    {
        case SRTP_AES_ICM_128_KEY_LEN_WSALT:
            return SRTP_AES_ICM_128;
        case SRTP_AES_ICM_192_KEY_LEN_WSALT:
            return SRTP_AES_ICM_192;
        case SRTP_AES_ICM_256_KEY_LEN_WSALT:
            return SRTP_AES_ICM_256;
        default:
            return -1;
    }
}

// The key length alone picks the algorithm; type only records which table the object belongs to.
// *cp is written on success only.
srtp_err_status_t AesIcmAlloc(const srtp_cipher_type_t* type, srtp_cipher_pointer_t* cp,
                              int keyLength)
{
    const int algorithm = AlgorithmOf(keyLength);
    if (algorithm < 0)
        return srtp_err_status_bad_param;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    auto* block = static_cast<AesIcmBlock*>(RuxAllocatorAllocate(allocator, sizeof(AesIcmBlock)));
    if (!block)
        return srtp_err_status_alloc_fail;
    // Zeroing leaves ready false, so the cipher refuses data until an IV has been set.
    memset(block, 0, sizeof *block);
    block->cipher.type = type;
    block->cipher.state = &block->state;
    block->cipher.key_len = keyLength;
    block->cipher.algorithm = algorithm;
    block->state.keyLength = keyLength;
    g_aesIcmLive.fetch_add(1, std::memory_order_relaxed);
    *cp = &block->cipher;
    return srtp_err_status_ok;
}

// The unnamed last parameter is a tag length, which a plain counter mode has no use for.
srtp_err_status_t AesIcm128Alloc(srtp_cipher_pointer_t* cp, int keyLength, int)
{
    return AesIcmAlloc(&nabro_aes_icm, cp, keyLength);
}

srtp_err_status_t AesIcm256Alloc(srtp_cipher_pointer_t* cp, int keyLength, int)
{
    return AesIcmAlloc(&nabro_aes_icm_256, cp, keyLength);
}

srtp_err_status_t AesIcmDealloc(srtp_cipher_pointer_t cp)
{
    auto* block = reinterpret_cast<AesIcmBlock*>(cp);
    // The context is destructed while its contents are still intact, and only then is the block
    // wiped. explicit_bzero is used because a plain memset just before the release could be
    // optimized away, leaving key material in memory.
    RuxAesDestruct(&block->state.aes);
    explicit_bzero(block, sizeof *block);
    RuxAllocatorDeallocate(RuxAllocatorGetDefault(), block, sizeof *block);
    g_aesIcmLive.fetch_sub(1, std::memory_order_relaxed);
    return srtp_err_status_ok;
}

srtp_err_status_t AesIcmInit(void* state, const uint8_t* key)
{
    auto* s = static_cast<AesIcmState*>(state);
    // The key is followed directly by its salt: of 30 bytes, the first 16 are the AES key and the
    // last 14 the salt.
    const int aesKeyLength = s->keyLength - kSaltLength;
    if (!RuxAesExpandKey(&s->aes, key, static_cast<size_t>(aesKeyLength)))
        return srtp_err_status_bad_param;
    memcpy(s->offset, key + aesKeyLength, kSaltLength);
    // With these two bytes zero, the XOR in AesIcmSetIv passes the low bytes of the IV through
    // unchanged, and the block counter starts where the IV puts it.
    s->offset[14] = 0;
    s->offset[15] = 0;
    // An IV set under the previous key must not be used with the new one.
    s->ready = false;
    return srtp_err_status_ok;
}

// Needs the offset from AesIcmInit, so the key comes first. The direction does not matter, because
// counter mode makes the same keystream for both.
srtp_err_status_t AesIcmSetIv(void* state, uint8_t* iv, srtp_cipher_direction_t)
{
    auto* s = static_cast<AesIcmState*>(state);
    for (int i = 0; i < RUX_AES_BLOCK_SIZE; ++i) s->counter[i] = s->offset[i] ^ iv[i];
    s->ready = true;
    return srtp_err_status_ok;
}

// Encrypts and decrypts alike. The block counter lives in the two low bytes, which the IV leaves
// zero, so a packet never carries into the bytes above and both AES paths give the same stream.
srtp_err_status_t AesIcmCrypt(void* state, uint8_t* buffer, unsigned int* length)
{
    auto* s = static_cast<AesIcmState*>(state);
    // An empty packet succeeds even without an IV and does not use up one that is set.
    if (*length == 0)
        return srtp_err_status_ok;
    // One IV serves one call. A second call without a new IV is refused, since encrypting two
    // packets with the same keystream would reveal the XOR of their contents.
    if (!s->ready)
        return srtp_err_status_bad_param;
    // Works in place, with buffer as input and output. Two counter bytes allow 65536 blocks of 16
    // bytes, or 1 MiB, before a carry.
    if (!RuxAesCtrCrypt(&s->aes, s->counter, buffer, buffer, *length))
        return srtp_err_status_cipher_fail;
    s->ready = false;
    return srtp_err_status_ok;
}

// RFC 3711 Appendix B.2: session key and salt, counter from zero, 32 bytes of keystream.
const uint8_t kAesIcm128Key[30] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7,
                                   0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c, 0xf0, 0xf1, 0xf2, 0xf3,
                                   0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kAesIcm128Keystream[32] = {
    0xe0, 0x3e, 0xad, 0x09, 0x35, 0xc9, 0x5e, 0x80, 0xe1, 0x66, 0xb1, 0x6d, 0xd9, 0x2b, 0x4e, 0xb4,
    0xd2, 0x35, 0x13, 0x16, 0x2b, 0x02, 0xd0, 0xf7, 0x2a, 0x43, 0xa2, 0xfe, 0x4a, 0x5f, 0x97, 0xab};
// libsrtp's AES-256 counter-mode vector (46-byte key), keystream checked against OpenSSL.
const uint8_t kAesIcm256Key[46] = {
    0x57, 0xf8, 0x2f, 0xe3, 0x61, 0x3f, 0xd1, 0x70, 0xa8, 0x5e, 0xc9, 0x3c, 0x40, 0xb1, 0xf0, 0x92,
    0x2e, 0xc4, 0xcb, 0x0d, 0xc0, 0x25, 0xb5, 0x82, 0x72, 0x14, 0x7c, 0xc4, 0x38, 0x94, 0x4a, 0x98,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd};
const uint8_t kAesIcm256Keystream[32] = {
    0x92, 0xbd, 0xd2, 0x8a, 0x93, 0xc3, 0xf5, 0x25, 0x11, 0xc6, 0x77, 0xd0, 0x8b, 0x55, 0x15, 0xa4,
    0x9d, 0xa7, 0x1b, 0x23, 0x78, 0xa8, 0x54, 0xf6, 0x70, 0x50, 0x75, 0x6d, 0xed, 0x16, 0x5b, 0xac};
// With zeros as plaintext the ciphertext is the keystream itself, so the keystream arrays serve as
// the expected output.
const uint8_t kZeros[32] = {};
// libsrtp2 takes the IV through a non-const pointer; the cipher only reads it.
uint8_t g_zeroIv[16] = {};

// The three numbers are the key length with salt, the plaintext length and the ciphertext length.
// The zeros and null pointers after them mean no associated data, no tag and no further test case.
const srtp_cipher_test_case_t kAesIcm128Test = {
    30, kAesIcm128Key, g_zeroIv, 32, kZeros, 32, kAesIcm128Keystream, 0, nullptr, 0, nullptr};
const srtp_cipher_test_case_t kAesIcm256Test = {
    46, kAesIcm256Key, g_zeroIv, 32, kZeros, 32, kAesIcm256Keystream, 0, nullptr, 0, nullptr};

// ---- HMAC-SHA1 ----

struct HmacSha1Block
{
    // First for the same reason as in AesIcmBlock: HmacSha1Dealloc casts the header's address back
    // to the block.
    srtp_auth_t auth;
    RuxHmacSha1 hmac;
};

// Accepts tags of 0 to 20 bytes and any key length that is not negative. The key itself arrives
// later, in HmacSha1Init.
srtp_err_status_t HmacSha1Alloc(srtp_auth_pointer_t* ap, int keyLength, int tagLength)
{
    if (tagLength > kMaxTagLength || tagLength < 0 || keyLength < 0)
        return srtp_err_status_bad_param;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    auto* block =
        static_cast<HmacSha1Block*>(RuxAllocatorAllocate(allocator, sizeof(HmacSha1Block)));
    if (!block)
        return srtp_err_status_alloc_fail;
    memset(block, 0, sizeof *block);
    block->auth.type = &nabro_hmac_sha1;
    block->auth.state = &block->hmac;
    block->auth.out_len = tagLength;
    block->auth.key_len = keyLength;
    // HMAC needs no keystream in front of its tag.
    block->auth.prefix_len = 0;
    g_hmacSha1Live.fetch_add(1, std::memory_order_relaxed);
    *ap = &block->auth;
    return srtp_err_status_ok;
}

srtp_err_status_t HmacSha1Dealloc(srtp_auth_pointer_t ap)
{
    auto* block = reinterpret_cast<HmacSha1Block*>(ap);
    RuxHmacSha1Destruct(&block->hmac);
    explicit_bzero(block, sizeof *block);
    RuxAllocatorDeallocate(RuxAllocatorGetDefault(), block, sizeof *block);
    g_hmacSha1Live.fetch_sub(1, std::memory_order_relaxed);
    return srtp_err_status_ok;
}

srtp_err_status_t HmacSha1Init(void* state, const uint8_t* key, int keyLength)
{
    if (!RuxHmacSha1Construct(static_cast<RuxHmacSha1*>(state), key,
                              static_cast<size_t>(keyLength)))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

// Begins a new message under the key already set, so the key need not be given again for each
// packet.
srtp_err_status_t HmacSha1Start(void* state)
{
    return RuxHmacSha1Reset(static_cast<RuxHmacSha1*>(state)) ? srtp_err_status_ok
                                                              : srtp_err_status_fail;
}

srtp_err_status_t HmacSha1Update(void* state, const uint8_t* buffer, int length)
{
    // The sign is tested before the cast, which would turn -1 into a huge size.
    if (length < 0 ||
        !RuxHmacSha1Update(static_cast<RuxHmacSha1*>(state), buffer, static_cast<size_t>(length)))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

// Adds the last piece of the message, then writes the first tagLength bytes of the digest to
// result. For an 80-bit tag that is 10 of the 20 bytes. The length comes from the argument, not
// from the out_len stored at allocation.
srtp_err_status_t HmacSha1Compute(void* state, const uint8_t* buffer, int length, int tagLength,
                                  uint8_t* result)
{
    auto* hmac = static_cast<RuxHmacSha1*>(state);
    // A length of 0 skips the update, so a message passed entirely through HmacSha1Update can be
    // finished without a buffer.
    if (length != 0 && HmacSha1Update(state, buffer, length) != srtp_err_status_ok)
        return srtp_err_status_bad_param;
    if (tagLength < 0 || !RuxHmacSha1Final(hmac, result, static_cast<size_t>(tagLength)))
        return srtp_err_status_bad_param;
    return srtp_err_status_ok;
}

// RFC 2202 test case 1.
const uint8_t kHmacKey[20] = {0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b,
                              0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b, 0x0b};
const uint8_t kHmacData[8] = {'H', 'i', ' ', 'T', 'h', 'e', 'r', 'e'};
const uint8_t kHmacTag[20] = {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
                              0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00};
// Asks for the whole 20-byte digest, so the self-test compares every byte of it.
const srtp_auth_test_case_t kHmacSha1Test = {20, kHmacKey, 8, kHmacData, 20, kHmacTag, nullptr};
}  // namespace

// The order of the entries is fixed by libsrtp's struct. AesIcmCrypt stands in both the encrypt
// and the decrypt slot. The null entries are for associated data and for reading a tag, which only
// authenticated ciphers have.
const srtp_cipher_type_t nabro_aes_icm = {
    AesIcm128Alloc,  AesIcmDealloc,   AesIcmInit,
    nullptr,         AesIcmCrypt,     AesIcmCrypt,
    AesIcmSetIv,     nullptr,         "aes integer counter mode (Nabro implementation)",
    &kAesIcm128Test, SRTP_AES_ICM_128};

// Differs from the table above in its allocator, which stores this table's address in the object,
// and in its test case and id.
const srtp_cipher_type_t nabro_aes_icm_256 = {
    AesIcm256Alloc,  AesIcmDealloc,   AesIcmInit,
    nullptr,         AesIcmCrypt,     AesIcmCrypt,
    AesIcmSetIv,     nullptr,         "aes integer counter mode (Nabro implementation)",
    &kAesIcm256Test, SRTP_AES_ICM_256};

// Compute, update and start stand in the order of libsrtp's struct, not in the order they are
// called.
const srtp_auth_type_t nabro_hmac_sha1 = {
    HmacSha1Alloc,
    HmacSha1Dealloc,
    HmacSha1Init,
    HmacSha1Compute,
    HmacSha1Update,
    HmacSha1Start,
    "hmac sha-1 authentication function (Nabro implementation)",
    &kHmacSha1Test,
    SRTP_HMAC_SHA1};

// A momentary value: other threads may allocate or free while it is read. Once they are idle, a
// count that does not return to its earlier value points to an object never freed.
int32_t SrtpAesIcmGetLiveCount(void)
{
    return g_aesIcmLive.load(std::memory_order_relaxed);
}

int32_t SrtpHmacSha1GetLiveCount(void)
{
    return g_hmacSha1Live.load(std::memory_order_relaxed);
}

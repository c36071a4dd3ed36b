// CTR_DRBG (NIST SP 800-90A, 10.2.1) over AES-128 with Block_Cipher_df (10.3.2).
#include "RuxCtrDrbg.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "RuxCryptoInternal.h"

using namespace rux::crypto;

namespace
{
// Turns entropy into a 32-byte seed, keeps the key and V derived from it, and produces output by
// encrypting successive values of V. Instantiation and reseeding both go through takeEntropy,
// derive and update; generateStep encrypts blocks and then calls update again, so the key that
// made the output is gone when the call returns. The helpers only report failure and may leave the
// record half changed, so the public functions destruct it whenever one fails. Work buffers that
// held seed material are wiped on success and failure alike.
constexpr size_t kSeedLength = 32;
// 32 bytes of clock values plus 93 from the entropy source.
constexpr size_t kGatheredEntropy = 125;
constexpr size_t kNonceLength = 8;
constexpr size_t kMaxSeedMaterial = 256;
// The largest input for which derive's buffer comes out at whole blocks: 16 + 8 + 247 + 1 = 272
// bytes, or 17 blocks. The largest instantiation needs 125 + 8 + 100 = 233.
constexpr size_t kMaxDerivationInput = 247;
constexpr uint8_t kDerivationKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// kReseedRequired is answered before the generator or the output is touched, so the caller can
// reseed and repeat the step. After kFailed the state is no longer usable and has to be
// destructed.
enum class StepResult
{
    kOk,
    kReseedRequired,
    kFailed,
};

// Adds one to a big-endian number, carrying towards byte 0 for as long as a byte wraps: a block
// ending in 01 FF then ends in 02 00. All FF wraps to all zero.
void increment128(uint8_t* block)
{
    for (int i = 15; i >= 0; --i)
        if (++block[i] != 0)
            break;
}

void storeBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Two clocks and 93 bytes from the entropy source; all or nothing.
bool gatherEntropy(uint8_t* buffer)
{
    timeval wall;
    timespec monotonic;
    FILE* source = g_entropySource;
    bool ok = gettimeofday(&wall, nullptr) == 0 &&
              clock_gettime(CLOCK_MONOTONIC, &monotonic) == 0 && source != nullptr;
    if (ok)
    {
        const int64_t clocks[4] = {
            static_cast<int64_t>(wall.tv_sec), static_cast<int64_t>(wall.tv_usec),
            static_cast<int64_t>(monotonic.tv_sec), static_cast<int64_t>(monotonic.tv_nsec)};
        std::memcpy(buffer, clocks, sizeof clocks);
        // A short read counts as failure, so a seed is never built from fewer bytes than the
        // length reported to the caller.
        ok = std::fread(buffer + sizeof clocks, 1, kGatheredEntropy - sizeof clocks, source) ==
             kGatheredEntropy - sizeof clocks;
    }
    // Clock values and a partial read may already be in the buffer.
    if (!ok)
        SecureZero(buffer, kGatheredEntropy);
    return ok;
}

// Entropy for an instantiation or reseed: the test entropy in test mode (consumed), else gathered.
bool takeEntropy(RuxCtrDrbg* drbg, uint8_t* buffer, size_t* length)
{
    if (!drbg->testMode)
    {
        *length = kGatheredEntropy;
        return gatherEntropy(buffer);
    }
    const uint8_t* entropy = drbg->testEntropy;
    const uint64_t entropyLength = drbg->testEntropyLength;
    // Cleared before the checks, so one supply serves at most one attempt even when it is refused.
    // Reusing it for a later reseed would feed in the same entropy twice.
    drbg->testEntropy = nullptr;
    drbg->testEntropyLength = 0;
    if (!entropy || entropyLength == 0 || entropyLength > RUX_CTR_DRBG_MAX_TEST_ENTROPY)
        return false;
    std::memcpy(buffer, entropy, entropyLength);
    *length = entropyLength;
    return true;
}

// Block_Cipher_df with 32 output bytes.
bool derive(const uint8_t* input, size_t inputLength, uint8_t* seed)
{
    if (inputLength > kMaxDerivationInput)
        return false;
    // IV || S, S = L || N || input || 0x80 || zero padding to a whole block.
    alignas(16) uint8_t buffer[16 + 8 + kMaxDerivationInput + 1] = {};
    // Rounds the 8 length bytes, the input and the 0x80 marker up to whole blocks. An input of 40
    // gives (8 + 40 + 1 + 15) / 16 * 16 = 64; an input of 39 fills 48 bytes exactly and needs no
    // padding.
    const size_t sLength = (8 + inputLength + 1 + 15) / 16 * 16;
    storeBigEndian32(buffer + 16, static_cast<uint32_t>(inputLength));
    storeBigEndian32(buffer + 20, kSeedLength);
    std::memcpy(buffer + 24, input, inputLength);
    buffer[24 + inputLength] = 0x80;

    RuxAesContext key;
    alignas(16) uint8_t temp[kSeedLength];
    alignas(16) uint8_t chain[16];
    bool ok = RuxAesExpandKey(&key, kDerivationKey, sizeof kDerivationKey) != nullptr;
    // Two passes over the same data give 32 bytes. They differ only in the number at the front of
    // the first block, which makes the two chained results differ.
    for (uint32_t i = 0; ok && i < kSeedLength / 16; ++i)
    {
        storeBigEndian32(buffer, i);  // the rest of the IV block stays zero
        std::memset(chain, 0, sizeof chain);
        for (size_t offset = 0; ok && offset < 16 + sLength; offset += 16)
        {
            // Each block is mixed into the previous result before encryption, so the final chain
            // value depends on the whole buffer.
            for (int j = 0; j < 16; ++j) chain[j] ^= buffer[offset + j];
            ok = RuxAesEncryptBlock(&key, chain, chain);
        }
        std::memcpy(temp + 16 * i, chain, 16);
    }
    RuxAesDestruct(&key);
    // The first 16 bytes of temp become the new key and the last 16 the starting block, so the
    // fixed derivation key plays no direct part in the final encryptions.
    ok = ok && RuxAesExpandKey(&key, temp, 16) != nullptr;
    if (ok)
    {
        std::memcpy(chain, temp + 16, 16);
        for (size_t offset = 0; ok && offset < kSeedLength; offset += 16)
        {
            // Encrypting in place feeds each result into the next round: the first becomes seed
            // bytes 0 to 15, and its encryption bytes 16 to 31. On failure the seed may be partly
            // written, and callers wipe it.
            ok = RuxAesEncryptBlock(&key, chain, chain);
            std::memcpy(seed + offset, chain, 16);
        }
    }
    RuxAesDestruct(&key);
    SecureZero(buffer, sizeof buffer);
    SecureZero(temp, sizeof temp);
    SecureZero(chain, sizeof chain);
    return ok;
}

// CTR_DRBG_Update with 32 bytes of provided data.
bool update(RuxCtrDrbg* drbg, const uint8_t* provided)
{
    uint8_t temp[kSeedLength];
    // V is stepped before use, here as in generateStep, so the block last encrypted for output is
    // not encrypted again under the same key.
    increment128(drbg->v);
    bool ok = RuxAesCtrCrypt(&drbg->key, drbg->v, provided, temp, sizeof temp);
    // The old key has done its work once temp is filled. It is destroyed before the new one is
    // expanded into the same storage, and if that expansion fails the caller destructs the
    // generator.
    RuxAesDestruct(&drbg->key);
    ok = ok && RuxAesExpandKey(&drbg->key, temp, 16) != nullptr;
    if (ok)
        std::memcpy(drbg->v, temp + 16, 16);
    SecureZero(temp, sizeof temp);
    return ok;
}

bool instantiate(RuxCtrDrbg* drbg, const uint8_t* personalization, size_t personalizationLength,
                 const uint8_t* nonce, size_t nonceLength)
{
    // Checked before any entropy or nonce is taken, so a bad argument uses up neither.
    if (personalizationLength > RUX_CTR_DRBG_MAX_PERSONALIZATION ||
        (personalizationLength > 0 && !personalization))
        return false;

    uint8_t material[kMaxSeedMaterial];
    uint8_t seed[kSeedLength];
    uint8_t ownNonce[kNonceLength];
    size_t entropyLength = 0;
    bool ok = takeEntropy(drbg, material, &entropyLength);
    if (ok && drbg->testMode)
    {
        // A test must bring its own nonce; normal mode below refuses one, so that its nonces come
        // from the shared counter alone.
        ok = nonce != nullptr && nonceLength <= kNonceLength;
    }
    else if (ok)
    {
        ok = nonce == nullptr && nonceLength == 0;
        if (ok)
        {
            // The counter is shared by all generators in the process, so reading and advancing it
            // has to be one step. Without the lock two threads could instantiate with the same
            // nonce.
            pthread_mutex_lock(&g_mutex);
            const uint64_t counter = g_nonceCounter;
            // The maximum value means exhausted and is never handed out. Refusing there keeps the
            // counter from wrapping to 0 and repeating nonces.
            ok = counter != UINT64_MAX;
            if (ok)
                ++g_nonceCounter;
            pthread_mutex_unlock(&g_mutex);
            // Stored big-endian: a counter of 258 becomes six zero bytes followed by 1 and 2.
            for (size_t i = 0; i < kNonceLength; ++i)
                ownNonce[i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
            nonce = ownNonce;
            nonceLength = kNonceLength;
        }
    }
    ok = ok && entropyLength + nonceLength + personalizationLength <= kMaxSeedMaterial;
    if (ok)
    {
        std::memcpy(material + entropyLength, nonce, nonceLength);
        if (personalizationLength > 0)
            std::memcpy(material + entropyLength + nonceLength, personalization,
                        personalizationLength);
        ok = derive(material, entropyLength + nonceLength + personalizationLength, seed);
    }
    if (ok)
    {
        const uint8_t zeroKey[16] = {};
        std::memset(drbg->v, 0, sizeof drbg->v);
        // update encrypts under the current key and V, so both must be set to their fixed start
        // before the seed is mixed in. The key and V that remain afterwards depend on the seed.
        ok = RuxAesExpandKey(&drbg->key, zeroKey, sizeof zeroKey) && update(drbg, seed);
    }
    SecureZero(material, sizeof material);
    SecureZero(seed, sizeof seed);
    SecureZero(ownNonce, sizeof ownNonce);
    if (!ok)
        return false;
    drbg->reseedCounter = 1;
    drbg->testEntropy = nullptr;
    drbg->testEntropyLength = 0;
    // Set only once everything has succeeded; the public calls use this flag to refuse a generator
    // that is not ready.
    drbg->instantiated = 1;
    return true;
}

// Unlike instantiate, this keeps the current key and V and mixes the new seed into them through
// update, so the old state still contributes. Callers have already checked the length and pointer
// of the additional input.
bool reseed(RuxCtrDrbg* drbg, const uint8_t* additionalInput, size_t additionalLength)
{
    uint8_t material[kMaxSeedMaterial];
    uint8_t seed[kSeedLength];
    size_t entropyLength = 0;
    bool ok = takeEntropy(drbg, material, &entropyLength) &&
              entropyLength + additionalLength <= kMaxSeedMaterial;
    if (ok)
    {
        if (additionalLength > 0)
            std::memcpy(material + entropyLength, additionalInput, additionalLength);
        ok = derive(material, entropyLength + additionalLength, seed) && update(drbg, seed);
    }
    SecureZero(material, sizeof material);
    SecureZero(seed, sizeof seed);
    if (ok)
        drbg->reseedCounter = 1;
    return ok;
}

// One generate step. In priming mode the single block only primes the continuous test.
StepResult generateStep(RuxCtrDrbg* drbg, uint8_t* output, size_t length,
                        const uint8_t* additionalInput, size_t additionalLength, bool priming)
{
    // The counter is 1 after seeding and this test is strictly greater, so exactly 100000 steps
    // run before a reseed falls due.
    if (drbg->reseedCounter > RUX_CTR_DRBG_RESEED_INTERVAL)
        return StepResult::kReseedRequired;
    // Priming is valid only as the first step after seeding and for a single block.
    if (priming && (length != 16 || drbg->reseedCounter != 1))
        return StepResult::kFailed;

    uint8_t additional[kSeedLength] = {};
    bool ok = true;
    // The derived 32 bytes are used twice: here before any output, and again in the closing
    // update. Without additional input they stay zero, and only the closing update runs.
    if (additionalLength > 0)
        ok = derive(additionalInput, additionalLength, additional) && update(drbg, additional);

    alignas(16) uint8_t counter[16];
    alignas(16) uint8_t block[16];
    size_t written = 0;
    while (ok && written < length)
    {
        increment128(drbg->v);
        std::memcpy(counter, drbg->v, sizeof counter);
        ok = RuxAesEncryptBlock(&drbg->key, counter, block);
        // A block equal to its predecessor fails the whole call. Priming skips the comparison
        // because nothing has been produced yet to compare with.
        if (ok && !priming)
            ok = std::memcmp(block, drbg->previousBlock, sizeof block) != 0;
        if (!ok)
            break;
        std::memcpy(drbg->previousBlock, block, sizeof block);
        // The last block may be cut short: 500 bytes take 31 full blocks and 4 bytes of the next.
        // The full block is still kept for the next comparison.
        const size_t n = length - written < 16 ? length - written : 16;
        std::memcpy(output + written, block, n);
        written += n;
    }
    // Runs even for a length of 0, so such a call also changes the state and counts as a step.
    ok = ok && update(drbg, additional);
    // Blocks accepted before the failure are already in the caller's buffer, so they are taken
    // back.
    if (!ok && written > 0)
        SecureZero(output, written);
    if (ok)
        ++drbg->reseedCounter;
    SecureZero(additional, sizeof additional);
    SecureZero(block, sizeof block);
    return ok ? StepResult::kOk : StepResult::kFailed;
}
}  // namespace

RuxCtrDrbg* RuxCtrDrbgConstruct(RuxCtrDrbg* drbg, const uint8_t* personalization,
                                size_t personalizationLength)
{
    // Also clears the test mode flag, which sends takeEntropy to the real sources. The storage
    // need not be initialised beforehand.
    SecureZero(drbg, sizeof *drbg);
    alignas(16) uint8_t prime[16];
    // Priming needs the counter at 1 and so must directly follow instantiation. It raises the
    // counter to 2, which is where a normal-mode generator starts.
    const bool ok = instantiate(drbg, personalization, personalizationLength, nullptr, 0) &&
                    generateStep(drbg, prime, sizeof prime, nullptr, 0, true) == StepResult::kOk;
    SecureZero(prime, sizeof prime);
    if (!ok)
    {
        RuxCtrDrbgDestruct(drbg);
        return nullptr;
    }
    return drbg;
}

RuxCtrDrbg* RuxCtrDrbgConstructForTest(RuxCtrDrbg* drbg, const uint8_t* personalization,
                                       size_t personalizationLength, const uint8_t* nonce,
                                       size_t nonceLength, const uint8_t* entropy,
                                       size_t entropyLength)
{
    SecureZero(drbg, sizeof *drbg);
    // Must come before the entropy is supplied, since RuxCtrDrbgSetTestEntropy refuses a generator
    // outside test mode.
    drbg->testMode = 1;
    if (!RuxCtrDrbgSetTestEntropy(drbg, entropy, entropyLength) ||
        !instantiate(drbg, personalization, personalizationLength, nonce, nonceLength))
    {
        RuxCtrDrbgDestruct(drbg);
        return nullptr;
    }
    return drbg;
}

bool RuxCtrDrbgSetTestEntropy(RuxCtrDrbg* drbg, const uint8_t* entropy, size_t length)
{
    if (!drbg->testMode || length > RUX_CTR_DRBG_MAX_TEST_ENTROPY)
        return false;
    // Only the pointer is kept, so the bytes must stay alive until they are consumed. A second
    // call replaces a supply that was not used.
    drbg->testEntropy = entropy;
    drbg->testEntropyLength = length;
    return true;
}

bool RuxCtrDrbgReseed(RuxCtrDrbg* drbg, const uint8_t* additionalInput, size_t additionalLength)
{
    if (!drbg->instantiated || additionalLength > RUX_CTR_DRBG_MAX_ADDITIONAL_INPUT ||
        (additionalLength > 0 && !additionalInput))
        return false;
    if (reseed(drbg, additionalInput, additionalLength))
        return true;
    RuxCtrDrbgDestruct(drbg);
    return false;
}

bool RuxCtrDrbgGenerate(RuxCtrDrbg* drbg, uint8_t* output, size_t length, bool predictionResistance,
                        const uint8_t* additionalInput, size_t additionalLength)
{
    if (!drbg->instantiated || length > RUX_CTR_DRBG_MAX_OUTPUT ||
        additionalLength > RUX_CTR_DRBG_MAX_ADDITIONAL_INPUT ||
        (additionalLength > 0 && !additionalInput))
        return false;

    bool additionalUsed = false;
    if (predictionResistance)
    {
        if (!reseed(drbg, additionalInput, additionalLength))
        {
            RuxCtrDrbgDestruct(drbg);
            return false;
        }
        additionalUsed = true;
        // The reseed has absorbed the additional input, so the step that follows must not mix it
        // in again.
        additionalInput = nullptr;
        additionalLength = 0;
    }

    StepResult result =
        generateStep(drbg, output, length, additionalInput, additionalLength, false);
    // The refused step changed nothing, so the call can reseed and try once more. The additional
    // input goes into the reseed and the repeated step runs without it.
    if (result == StepResult::kReseedRequired)
    {
        const bool reseeded = additionalUsed ? reseed(drbg, nullptr, 0)
                                             : reseed(drbg, additionalInput, additionalLength);
        result =
            reseeded ? generateStep(drbg, output, length, nullptr, 0, false) : StepResult::kFailed;
    }
    if (result == StepResult::kOk)
        return true;
    RuxCtrDrbgDestruct(drbg);
    return false;
}

bool RuxCtrDrbgGetBytes(RuxCtrDrbg* drbg, uint8_t* output, size_t length)
{
    return RuxCtrDrbgGenerate(drbg, output, length, false, nullptr, 0);
}

bool RuxCtrDrbgIsUninstantiated(const RuxCtrDrbg* drbg)
{
    return drbg->instantiated == 0;
}

void RuxCtrDrbgDestruct(RuxCtrDrbg* drbg)
{
    RuxAesDestruct(&drbg->key);
    // Clearing the flags along with the rest makes later generate, reseed and test entropy calls
    // answer false.
    SecureZero(drbg, sizeof *drbg);
}

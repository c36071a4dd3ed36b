/*
 * Keeps two SHA-1 states that have already absorbed the padded key, and a third that does the
 * work. Construct starts the working state as a copy of the inner one, Update feeds it the
 * message, and Final reuses it for the outer hash. Reset must then copy the inner state back
 * before another message.
 */
#include "RuxHmacSha1.h"

#include "RuxCryptoInternal.h"

using rux::crypto::SecureZero;

RuxHmacSha1* RuxHmacSha1Construct(RuxHmacSha1* context, const uint8_t* key, size_t keyLength)
{
    RuxSha1Construct(&context->inner);
    RuxSha1Construct(&context->outer);

    uint8_t padded[RUX_SHA1_BLOCK_SIZE] = {};
    bool ok = true;
    // A 64-byte key is used as it stands; an 80-byte key becomes its 20-byte digest followed by
    // the 44 zeros already in the buffer.
    if (keyLength > RUX_SHA1_BLOCK_SIZE)
        ok = RuxSha1Digest(key, keyLength, padded);
    else
        for (size_t i = 0; i < keyLength; ++i) padded[i] = key[i];

    if (ok)
    {
        for (uint8_t& b : padded) b ^= 0x36;
        ok = RuxSha1Update(&context->inner, padded, sizeof padded);
    }
    if (ok)
    {
        // 0x36 ^ 0x6A == 0x5C: the same buffer becomes the outer pad.
        for (uint8_t& b : padded) b ^= 0x6A;
        ok = RuxSha1Update(&context->outer, padded, sizeof padded);
    }
    // XOR with a constant is reversible, so the buffer still reveals the key and is wiped on both
    // paths.
    SecureZero(padded, sizeof padded);
    if (!ok)
    {
        RuxSha1Destruct(&context->inner);
        RuxSha1Destruct(&context->outer);
        return nullptr;
    }
    RuxSha1Copy(&context->working, &context->inner);
    return context;
}

bool RuxHmacSha1Update(RuxHmacSha1* context, const void* data, size_t length)
{
    return RuxSha1Update(&context->working, data, length);
}

bool RuxHmacSha1Final(RuxHmacSha1* context, uint8_t* mac, size_t n)
{
    if (n > RUX_SHA1_DIGEST_SIZE)
        return false;
    uint8_t digest[RUX_SHA1_DIGEST_SIZE];
    bool ok = RuxSha1Final(&context->working, digest);
    if (ok)
    {
        // Only this copy is consumed, so the outer state stays ready for the next message.
        RuxSha1Copy(&context->working, &context->outer);
        ok = RuxSha1Update(&context->working, digest, sizeof digest) &&
             RuxSha1Final(&context->working, digest);
    }
    if (ok)
        for (size_t i = 0; i < n; ++i) mac[i] = digest[i];
    SecureZero(digest, sizeof digest);
    return ok;
}

bool RuxHmacSha1Reset(RuxHmacSha1* context)
{
    RuxSha1Copy(&context->working, &context->inner);
    return true;
}

void RuxHmacSha1Destruct(RuxHmacSha1* context)
{
    RuxSha1Destruct(&context->working);
    RuxSha1Destruct(&context->outer);
    RuxSha1Destruct(&context->inner);
}

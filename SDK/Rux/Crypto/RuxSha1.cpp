// SHA-1 streaming operations, the portable compression routine and the routine selection.
#include "RuxSha1.h"

#include <cstring>

#include "RuxDigestInternal.h"

namespace rux::crypto
{
// Null means no routine is selected, and Update and Final then return false. Sha1Select must run
// before any hashing, though Construct works without it.
Sha1CompressFunction g_sha1Compress = nullptr;

namespace
{
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t loadBigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
}  // namespace

// Handles whole 64-byte blocks and ignores a shorter tail, so buffering partial blocks is left to
// the caller.
void Sha1CompressPortable(uint32_t* hash, const uint8_t* data, size_t length)
{
    for (; length >= 64; length -= 64, data += 64)
    {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) w[t] = loadBigEndian32(data + 4 * t);
        // Each word depends on earlier ones, so the loop must run upwards: w[16] mixes w[13],
        // w[8], w[2] and w[0]. The rotation by 1 is what sets SHA-1 apart from SHA-0.
        for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
        for (int t = 0; t < 80; ++t)
        {
            uint32_t f, k;
            if (t < 20)
            {
                // Bitwise choice: where a bit of b is 1 the result takes c, elsewhere d.
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            }
            else if (t < 40)
            {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            }
            else if (t < 60)
            {
                // Bitwise majority: a result bit is 1 when at least two of b, c and d have it set.
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            }
            else
            {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            // The shift runs from e back to a, so each variable receives its neighbour's old
            // value; temp is computed first because it needs the old e.
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
    }
}

void Sha1Select(uint32_t cpuFeatures)
{
    g_sha1Compress = (cpuFeatures & kCpuSsse3) ? Sha1CompressSsse3 : Sha1CompressPortable;
}

void Sha1Clear()
{
    g_sha1Compress = nullptr;
}
}  // namespace rux::crypto

using namespace rux::crypto;

RuxSha1* RuxSha1Construct(RuxSha1* state)
{
    state->bitCount = 0;
    state->hash[0] = 0x67452301;
    state->hash[1] = 0xEFCDAB89;
    state->hash[2] = 0x98BADCFE;
    state->hash[3] = 0x10325476;
    state->hash[4] = 0xC3D2E1F0;
    std::memset(state->buffer, 0, sizeof state->buffer);
    state->position = 0;
    return state;
}

bool RuxSha1Update(RuxSha1* state, const void* data, size_t length)
{
    // One read into a local makes the null check and the call use the same pointer, even if the
    // global is cleared in between.
    const Sha1CompressFunction compress = g_sha1Compress;
    if (!compress)
        return false;
    return DigestUpdate(state, data, length, compress);
}

bool RuxSha1Final(RuxSha1* state, uint8_t* digest)
{
    const Sha1CompressFunction compress = g_sha1Compress;
    if (!compress)
        return false;
    return DigestFinal(state, digest, true, compress);
}

void RuxSha1Destruct(RuxSha1* state)
{
    SecureZero(state, sizeof *state);
    // Has to follow the wipe, which would otherwise leave position at 0 like a newly constructed
    // state.
    state->position = -1;
}

RuxSha1* RuxSha1Copy(RuxSha1* destination, const RuxSha1* source)
{
    // Copies the buffered partial block and bit count too, so a state can be forked in mid-message
    // and both copies continue independently.
    std::memcpy(destination, source, sizeof *destination);
    return destination;
}

bool RuxSha1Digest(const void* data, size_t length, uint8_t* digest)
{
    RuxSha1 state;
    RuxSha1Construct(&state);
    // Also false when no routine is selected; the local state is wiped in either case.
    const bool ok = RuxSha1Update(&state, data, length) && RuxSha1Final(&state, digest);
    RuxSha1Destruct(&state);
    return ok;
}

bool RuxSha1IsVectorized(void)
{
    // False as well before selection and after Sha1Clear, when the pointer is null.
    return g_sha1Compress == Sha1CompressSsse3;
}

// MD5 (RFC 1321) with the streaming frame shared with SHA-1.
#include "RuxMd5.h"

#include <cstring>

#include "RuxDigestInternal.h"

using namespace rux::crypto;

namespace
{
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Indexed by round, then by step within a group of four: step 17 is round 1, column 1, a rotation
// by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1 to 31, because a shift by 0 - 32 or 32 bits is undefined for a 32-bit value; the
// table keeps it within 4 to 23.
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// Consumes whole 64-byte blocks only: of 130 bytes, two blocks are hashed and the last 2 bytes are
// ignored, so the caller has to hold back any remainder.
void md5Compress(uint32_t* hash, const uint8_t* data, size_t length)
{
    for (; length >= 64; length -= 64, data += 64)
    {
        uint32_t x[16];
        // Assembling each word from bytes, lowest first, gives the same result on any host byte
        // order and needs no aligned input.
        for (int i = 0; i < 16; ++i)
            x[i] = static_cast<uint32_t>(data[4 * i]) |
                   static_cast<uint32_t>(data[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(data[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(data[4 * i + 3]) << 24;
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        for (int i = 0; i < 64; ++i)
        {
            const int round = i / 16;
            uint32_t f;
            int k;
            switch (round)
            {
                case 0:
                    f = (b & c) | (~b & d);
                    k = i;
                    break;
                case 1:
                    f = (b & d) | (c & ~d);
                    // Each round reads all 16 words once in its own order. Here i = 16 gives 81 &
                    // 15 = 1 and i = 17 gives 86 & 15 = 6.
                    k = (5 * i + 1) & 15;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    k = (3 * i + 5) & 15;
                    break;
                default:
                    f = c ^ (b | ~d);
                    k = (7 * i) & 15;
                    break;
            }
            // The sums wrap modulo 2^32, as MD5 requires, so every operand has to stay unsigned
            // 32-bit.
            const uint32_t rotated = b + rotl(a + f + x[k] + kT[i], kShift[round][i & 3]);
            a = d;
            d = c;
            c = b;
            b = rotated;
        }
        // Adding the result to the previous state, not replacing it, chains this block to the ones
        // before.
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
    }
}
}  // namespace

RuxMd5* RuxMd5Construct(RuxMd5* state)
{
    std::memset(state, 0, sizeof *state);
    state->hash[0] = 0x67452301;
    state->hash[1] = 0xEFCDAB89;
    state->hash[2] = 0x98BADCFE;
    state->hash[3] = 0x10325476;
    return state;
}

bool RuxMd5Update(RuxMd5* state, const void* data, size_t length)
{
    return DigestUpdate(state, data, length, md5Compress);
}

bool RuxMd5Final(RuxMd5* state, uint8_t* digest)
{
    return DigestFinal(state, digest, false, md5Compress);
}

void RuxMd5Destruct(RuxMd5* state)
{
    // The wipe leaves position at 0, the value of a fresh state, so the -1 has to be stored after
    // it.
    SecureZero(state, sizeof *state);
    state->position = -1;
}

RuxMd5* RuxMd5Copy(RuxMd5* destination, const RuxMd5* source)
{
    std::memcpy(destination, source, sizeof *destination);
    return destination;
}

bool RuxMd5Digest(const void* data, size_t length, uint8_t* digest)
{
    RuxMd5 state;
    RuxMd5Construct(&state);
    // Final is skipped when Update fails, but the state is wiped either way.
    const bool ok = RuxMd5Update(&state, data, length) && RuxMd5Final(&state, digest);
    RuxMd5Destruct(&state);
    return ok;
}

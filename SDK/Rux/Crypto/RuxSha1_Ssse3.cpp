// SHA-1 compression with SSSE3: the message words are byte-swapped four at a time with a shuffle
// and the schedule W[t] + K[t] is computed in vector registers; the 80 rounds stay scalar. The only
// file compiled with -mssse3.
#include <tmmintrin.h>

#include "RuxCryptoInternal.h"

namespace rux::crypto
{
namespace
{
inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline __m128i rotlVector(__m128i x, int n)
{
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// wk[t] = W[t] + K[t] for one block.
void schedule(const uint8_t* block, uint32_t* wk)
{
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i k[4] = {_mm_set1_epi32(0x5A827999), _mm_set1_epi32(0x6ED9EBA1),
                          _mm_set1_epi32(static_cast<int>(0x8F1BBCDC)),
                          _mm_set1_epi32(static_cast<int>(0xCA62C1D6))};
    __m128i w[20];  // w[i] holds W[4i .. 4i+3]
    for (int i = 0; i < 4; ++i)
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block) + i), swap);

    // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]). Lane 3's W[t-3] term is W[t] of the same
    // vector: computed with 0 first, then corrected with rotl2 of lane 0's pre-rotation value.
    for (int i = 4; i < 8; ++i)
    {
        const __m128i minus3 = _mm_srli_si128(w[i - 1], 4);
        const __m128i minus14 = _mm_alignr_epi8(w[i - 3], w[i - 4], 8);
        const __m128i x =
            _mm_xor_si128(_mm_xor_si128(minus3, w[i - 2]), _mm_xor_si128(minus14, w[i - 4]));
        const __m128i fix = rotlVector(_mm_slli_si128(x, 12), 2);
        w[i] = _mm_xor_si128(rotlVector(x, 1), fix);
    }
    // From t = 32 on, the equivalent W[t] = rotl2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]) has no
    // dependency inside one vector.
    for (int i = 8; i < 20; ++i)
    {
        const __m128i minus6 = _mm_alignr_epi8(w[i - 1], w[i - 2], 8);
        const __m128i x =
            _mm_xor_si128(_mm_xor_si128(minus6, w[i - 4]), _mm_xor_si128(w[i - 7], w[i - 8]));
        w[i] = rotlVector(x, 2);
    }
    for (int i = 0; i < 20; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(wk) + i, _mm_add_epi32(w[i], k[i / 5]));
}
}  // namespace

void Sha1CompressSsse3(uint32_t* hash, const uint8_t* data, size_t length)
{
    alignas(16) uint32_t wk[80];
    for (; length >= 64; length -= 64, data += 64)
    {
        schedule(data, wk);
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
        auto step = [&](uint32_t f, uint32_t value)
        {
            const uint32_t temp = rotl(a, 5) + f + e + value;
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        };
        for (int t = 0; t < 20; ++t) step(d ^ (b & (c ^ d)), wk[t]);
        for (int t = 20; t < 40; ++t) step(b ^ c ^ d, wk[t]);
        for (int t = 40; t < 60; ++t) step((b & c) | (d & (b | c)), wk[t]);
        for (int t = 60; t < 80; ++t) step(b ^ c ^ d, wk[t]);
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
    }
    SecureZero(wk, sizeof wk);
}
}  // namespace rux::crypto

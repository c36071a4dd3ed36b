// Four-block AES counter mode with the AES instructions and SSSE3. The only file compiled with
// both; SSSE3's byte shuffle turns the big-endian counter into a lane that adds natively.
//
// Only bytes 8-15 of the counter block count (a 64-bit big-endian integer modulo 2^64); bytes 0-7
// stay as given. Every caller's counters fit in that: SRTP's per-packet block never comes near the
// wrap, and the random bit generator takes the same keystream as the table routine except when its
// V's low 64 bits are all ones.
#include <tmmintrin.h>
#include <wmmintrin.h>

#include "RuxCryptoInternal.h"

namespace rux::crypto
{
namespace
{
template <int Count>
void ctrCrypt4(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
               uint8_t* out, size_t length)
{
    __m128i rk[Count];
    for (int i = 0; i < Count; ++i)
        rk[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(context->roundKeys) + i);

    // Reverses bytes 8-15, so lane 1 holds the counter as a native 64-bit integer; the same shuffle
    // turns it back.
    const __m128i swap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 7, 6, 5, 4, 3, 2, 1, 0);
    __m128i next =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), swap);
    const __m128i one = _mm_set_epi64x(1, 0);
    const __m128i two = _mm_set_epi64x(2, 0);
    const __m128i three = _mm_set_epi64x(3, 0);
    const __m128i four = _mm_set_epi64x(4, 0);

    auto keystream4 = [&](__m128i(&k)[4])
    {
        k[0] = _mm_xor_si128(_mm_shuffle_epi8(next, swap), rk[0]);
        k[1] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi64(next, one), swap), rk[0]);
        k[2] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi64(next, two), swap), rk[0]);
        k[3] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi64(next, three), swap), rk[0]);
        next = _mm_add_epi64(next, four);
        for (int r = 1; r < Count - 1; ++r)
        {
            k[0] = _mm_aesenc_si128(k[0], rk[r]);
            k[1] = _mm_aesenc_si128(k[1], rk[r]);
            k[2] = _mm_aesenc_si128(k[2], rk[r]);
            k[3] = _mm_aesenc_si128(k[3], rk[r]);
        }
        k[0] = _mm_aesenclast_si128(k[0], rk[Count - 1]);
        k[1] = _mm_aesenclast_si128(k[1], rk[Count - 1]);
        k[2] = _mm_aesenclast_si128(k[2], rk[Count - 1]);
        k[3] = _mm_aesenclast_si128(k[3], rk[Count - 1]);
    };

    const __m128i* src = reinterpret_cast<const __m128i*>(in);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    __m128i k[4];
    for (; length >= 64; length -= 64, src += 4, dst += 4)
    {
        keystream4(k);
        // All four inputs are read before any output is written, so in-place runs work.
        const __m128i p0 = _mm_loadu_si128(src), p1 = _mm_loadu_si128(src + 1);
        const __m128i p2 = _mm_loadu_si128(src + 2), p3 = _mm_loadu_si128(src + 3);
        _mm_storeu_si128(dst, _mm_xor_si128(p0, k[0]));
        _mm_storeu_si128(dst + 1, _mm_xor_si128(p1, k[1]));
        _mm_storeu_si128(dst + 2, _mm_xor_si128(p2, k[2]));
        _mm_storeu_si128(dst + 3, _mm_xor_si128(p3, k[3]));
    }
    if (length == 0)
        return;

    keystream4(k);
    int j = 0;
    for (; length >= 16; length -= 16, ++j, ++src, ++dst)
        _mm_storeu_si128(dst, _mm_xor_si128(_mm_loadu_si128(src), k[j]));
    if (length > 0)
    {
        alignas(16) uint8_t tail[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tail), k[j]);
        const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
        uint8_t* d = reinterpret_cast<uint8_t*>(dst);
        for (size_t i = 0; i < length; ++i) d[i] = s[i] ^ tail[i];
        SecureZero(tail, sizeof tail);
    }
}
}  // namespace

void AesCtrCryptAesNi4(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                       uint8_t* out, size_t length)
{
    switch (context->roundKeyCount)
    {
        case 11:
            ctrCrypt4<11>(context, counter, in, out, length);
            break;
        case 13:
            ctrCrypt4<13>(context, counter, in, out, length);
            break;
        default:
            ctrCrypt4<15>(context, counter, in, out, length);
            break;
    }
}
}  // namespace rux::crypto

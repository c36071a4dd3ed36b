// AES with the processor's AES instructions: key expansion, single blocks and the decryption
// schedule. The only file compiled with -maes alone; the four-block counter mode, which also needs
// SSSE3, lives in RuxAesCtr_AesNiSsse3.cpp.
#include <wmmintrin.h>

#include <cstring>

#include "RuxCryptoInternal.h"

namespace rux::crypto
{
namespace
{
// Rcon is a template parameter because the key-generation assist encodes its constant in the
// instruction, so it must be known at compile time.
template <int Rcon>
uint32_t subRotWord(uint32_t word)
{
    // The key-generation assist takes the word from lane 1 and answers
    // RotWord(SubWord(word)) ^ Rcon in lane 1.
    const __m128i x = _mm_set_epi32(0, 0, static_cast<int>(word), 0);
    // The 4-byte shift brings lane 1 down to lane 0, the only lane _mm_cvtsi128_si32 reads.
    return static_cast<uint32_t>(
        _mm_cvtsi128_si32(_mm_srli_si128(_mm_aeskeygenassist_si128(x, Rcon), 4)));
}

// Maps the run-time index, 0 to 9, to one of the ten compile-time constants. Only 16-byte keys
// reach 9, the default case.
uint32_t subRotWordRcon(uint32_t word, int index)
{
    switch (index)
    {
        case 0:
            return subRotWord<0x01>(word);
        case 1:
            return subRotWord<0x02>(word);
        case 2:
            return subRotWord<0x04>(word);
        case 3:
            return subRotWord<0x08>(word);
        case 4:
            return subRotWord<0x10>(word);
        case 5:
            return subRotWord<0x20>(word);
        case 6:
            return subRotWord<0x40>(word);
        case 7:
            return subRotWord<0x80>(word);
        case 8:
            return subRotWord<0x1B>(word);
        default:
            return subRotWord<0x36>(word);
    }
}

uint32_t subWord(uint32_t word)
{
    const __m128i x = _mm_set_epi32(0, 0, static_cast<int>(word), 0);
    // Lane 0 of the answer is the substituted word without rotation or constant, so no shift is
    // needed.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(x, 0)));
}

inline __m128i roundKey(const RuxAesContext* context, int index)
{
    // This is an aligned load, so roundKeys must lie on a 16-byte boundary or the access faults.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(context->roundKeys) + index);
}
}  // namespace

void AesExpandKeyAesNi(RuxAesContext* context, const uint8_t* key, size_t keyLength)
{
    // Words in memory order: byte 0 of a word is its low byte, as the instructions see it.
    const int nk = static_cast<int>(keyLength / 4);
    const int count = nk + 7;
    // Room for 60 words, filled completely by a 32-byte key; 16- and 24-byte keys use 44 and 52.
    uint32_t w[4 * RUX_AES_MAX_ROUND_KEYS];
    std::memcpy(w, key, keyLength);
    for (int i = nk; i < 4 * count; ++i)
    {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
            temp = subRotWordRcon(temp, i / nk - 1);
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    // The bytes end up in the order the table expansion writes them. The local array holds the
    // full key schedule, so it is wiped afterwards.
    std::memcpy(context->roundKeys, w, 16 * static_cast<size_t>(count));
    SecureZero(w, sizeof w);
    context->roundKeyCount = count;
}

void AesEncryptBlockAesNi(const RuxAesContext* context, const uint8_t* in, uint8_t* out)
{
    const int last = context->roundKeyCount - 1;
    __m128i s =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), roundKey(context, 0));
    // Each step is a full round including MixColumns; the aesenclast form used for the final key
    // leaves that out.
    for (int i = 1; i < last; ++i) s = _mm_aesenc_si128(s, roundKey(context, i));
    s = _mm_aesenclast_si128(s, roundKey(context, last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}

void AesConstructDecryptAesNi(RuxAesContext* decrypt, const RuxAesContext* encrypt)
{
    const int last = encrypt->roundKeyCount - 1;
    __m128i* dk = reinterpret_cast<__m128i*>(decrypt->roundKeys);
    _mm_store_si128(dk, roundKey(encrypt, last));
    // aesdec expects inner keys that have been through InvMixColumns, which aesimc applies. With
    // 11 keys, dk[1] comes from key 9 and dk[9] from key 1.
    for (int i = 1; i < last; ++i)
        _mm_store_si128(dk + i, _mm_aesimc_si128(roundKey(encrypt, last - i)));
    // Key 0 is read after dk[0] was overwritten, so decrypt and encrypt must not be the same
    // context.
    _mm_store_si128(dk + last, roundKey(encrypt, 0));
    decrypt->roundKeyCount = encrypt->roundKeyCount;
}

void AesDecryptBlockAesNi(const RuxAesContext* context, const uint8_t* in, uint8_t* out)
{
    const int last = context->roundKeyCount - 1;
    __m128i s =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), roundKey(context, 0));
    // The decryption schedule is already reversed, so the index counts upwards here too.
    for (int i = 1; i < last; ++i) s = _mm_aesdec_si128(s, roundKey(context, i));
    s = _mm_aesdeclast_si128(s, roundKey(context, last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}
}  // namespace rux::crypto

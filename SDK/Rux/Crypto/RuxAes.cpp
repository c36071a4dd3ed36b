// Dispatch of the AES operations and the portable table implementation.
#include "RuxAes.h"

#include <array>
#include <cstring>

#include "RuxCryptoInternal.h"

namespace rux::crypto
{
// AesSelect and AesClear assign all five entries at once, and the public functions below test
// their entry for null before calling through it.
AesImplementation g_aes = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace
{
// ---- Constant tables, derived at compile time from the GF(2^8) arithmetic of FIPS-197 ----

constexpr uint8_t xtime(uint8_t a)
{
    // When bit 7 is shifted out, the field polynomial is subtracted by XORing 0x1B: 0x57 simply
    // doubles to 0xAE, while 0x80 becomes 0x1B.
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
}

// Shift and add: a doubles for each bit of b, and the doublings whose bit is set are summed by
// XOR. gmul(0x57, 3) is 0x57 ^ 0xAE = 0xF9.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (; b != 0; b >>= 1, a = xtime(a))
        if (b & 1)
            product ^= a;
    return product;
}

constexpr uint8_t ginverse(uint8_t a)
{
    // a^254 is the multiplicative inverse (0 maps to 0).
    uint8_t result = 1;
    uint8_t power = a;
    // Square and multiply: 254 is binary 11111110, so power passes through a, a^2, a^4 up to
    // a^128, and all but the first are multiplied into result.
    for (int e = 254; e != 0; e >>= 1, power = gmul(power, power))
        if (e & 1)
            result = gmul(result, power);
    return result;
}

constexpr uint8_t rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::array<uint8_t, 256> makeSbox()
{
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x)
    {
        const uint8_t b = ginverse(static_cast<uint8_t>(x));
        // The affine step of SubBytes. x = 0 has inverse 0 and gives 0x63; x = 1 has inverse 1 and
        // gives 0x1F ^ 0x63 = 0x7C.
        box[x] =
            static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();

constexpr std::array<uint8_t, 256> makeInverseSbox()
{
    std::array<uint8_t, 256> box{};
    // The S-box is a permutation, so each entry is written exactly once: kSbox[0] = 0x63 sets
    // box[0x63] to 0.
    for (int x = 0; x < 256; ++x) box[kSbox[x]] = static_cast<uint8_t>(x);
    return box;
}

constexpr std::array<uint8_t, 256> kInverseSbox = makeInverseSbox();

constexpr uint32_t rotl32(uint32_t x, int n)
{
    // n must lie in 1 to 31. A shift by 32 is undefined, which is why the table builders treat k =
    // 0 apart.
    return (x << n) | (x >> (32 - n));
}

// State words are the columns loaded in little-endian order (row r in bits 8r..8r+7). Table k holds
// the MixColumns (or InvMixColumns) contribution of a substituted byte from row k.
constexpr std::array<std::array<uint32_t, 256>, 4> makeEncryptTables()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; ++x)
    {
        const uint8_t s = kSbox[x];
        // Rows 0 to 3 receive 2s, s, s and 3s. For x = 0, s is 0x63 and the word is 0xA56363C6.
        const uint32_t column = static_cast<uint32_t>(gmul(s, 2)) | static_cast<uint32_t>(s) << 8 |
                                static_cast<uint32_t>(s) << 16 |
                                static_cast<uint32_t>(gmul(s, 3)) << 24;
        // The matrix is circulant, so a byte from row k needs the same column moved down k rows:
        // for x = 0, table 1 holds 0x6363C6A5.
        for (int k = 0; k < 4; ++k) t[k][x] = k == 0 ? column : rotl32(column, 8 * k);
    }
    return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> makeDecryptTables()
{
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int x = 0; x < 256; ++x)
    {
        const uint8_t s = kInverseSbox[x];
        // InvMixColumns has the coefficients 14, 9, 13 and 11 for rows 0 to 3. The inverse S-box
        // comes first, so x = 0x63 gives s = 0 and a zero word.
        const uint32_t column =
            static_cast<uint32_t>(gmul(s, 14)) | static_cast<uint32_t>(gmul(s, 9)) << 8 |
            static_cast<uint32_t>(gmul(s, 13)) << 16 | static_cast<uint32_t>(gmul(s, 11)) << 24;
        for (int k = 0; k < 4; ++k) t[k][x] = k == 0 ? column : rotl32(column, 8 * k);
    }
    return t;
}

constexpr auto kTe = makeEncryptTables();
constexpr auto kTd = makeDecryptTables();

// Successive doublings in GF(2^8), hence 0x1B after 0x80. 16-byte keys use all ten, 24-byte keys
// the first eight and 32-byte keys the first seven.
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

inline uint32_t load32(const uint8_t* p)
{
    // memcpy makes the load valid at any address. The tables need byte 0 in bits 0-7, which holds
    // on a little-endian processor.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline uint32_t byteOf(uint32_t word, int row)
{
    return (word >> (8 * row)) & 0xFF;
}

void setRoundKeyPointer(RuxAesContext* context)
{
    // Rounds up to a multiple of 16: an address ending in 8 moves on by 8, an aligned one by 0.
    // The skip is at most 15, the spare bytes at the end of storage.
    const uintptr_t start = reinterpret_cast<uintptr_t>(context->storage);
    context->roundKeys = context->storage + ((16 - (start & 15)) & 15);
}

void incrementCounter128(uint8_t* counter)
{
    // The carry runs from byte 15 towards byte 0 and stops at the first byte that does not become
    // 0, so 00 FF turns into 01 00. Sixteen 0xFF bytes wrap to zero.
    for (int i = 15; i >= 0; --i)
        if (++counter[i] != 0)
            break;
}
}  // namespace

// ---- Table implementation ----

void AesExpandKeyTable(RuxAesContext* context, const uint8_t* key, size_t keyLength)
{
    // keyLength must be 16, 24 or 32, which RuxAesExpandKey checks beforehand. nk is then 4, 6 or
    // 8 words and count 11, 13 or 15, the most that storage holds.
    const int nk = static_cast<int>(keyLength / 4);
    const int count = nk + 7;  // rounds + 1
    uint8_t* w = context->roundKeys;
    std::memcpy(w, key, keyLength);
    for (int i = nk; i < 4 * count; ++i)
    {
        uint8_t temp[4];
        std::memcpy(temp, w + 4 * (i - 1), 4);
        if (i % nk == 0)
        {
            // Rotation and substitution happen in one pass. temp[0] is overwritten first, so its
            // old value is kept for temp[3].
            const uint8_t first = temp[0];
            temp[0] = static_cast<uint8_t>(kSbox[temp[1]] ^ kRcon[i / nk - 1]);
            temp[1] = kSbox[temp[2]];
            temp[2] = kSbox[temp[3]];
            temp[3] = kSbox[first];
        }
        else if (nk > 6 && i % nk == 4)
        {
            // Reached with 32-byte keys only: the word halfway between two rotated ones (i = 12,
            // 20, 28 and so on) is substituted without rotation or constant.
            for (uint8_t& b : temp) b = kSbox[b];
        }
        for (int j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ temp[j];
    }
    context->roundKeyCount = count;
}

void AesEncryptBlockTable(const RuxAesContext* context, const uint8_t* in, uint8_t* out)
{
    const uint8_t* rk = context->roundKeys;
    uint32_t s[4];
    for (int c = 0; c < 4; ++c) s[c] = load32(in + 4 * c) ^ load32(rk + 4 * c);
    // With 11 round keys there are 10 rounds: key 0 is XORed in above, rounds 1 to 9 use the
    // tables, and the last one follows separately.
    const int rounds = context->roundKeyCount - 1;
    for (int round = 1; round < rounds; ++round)
    {
        rk += 16;
        uint32_t t[4];
        // ShiftRows moves row r left by r columns, so row r of column c comes from column c + r
        // modulo 4. Each new column reads all four old ones, hence the separate t.
        for (int c = 0; c < 4; ++c)
            t[c] = kTe[0][byteOf(s[c], 0)] ^ kTe[1][byteOf(s[(c + 1) & 3], 1)] ^
                   kTe[2][byteOf(s[(c + 2) & 3], 2)] ^ kTe[3][byteOf(s[(c + 3) & 3], 3)] ^
                   load32(rk + 4 * c);
        std::memcpy(s, t, sizeof s);
    }
    rk += 16;
    // The last round has no MixColumns, so plain S-box bytes are shifted into their rows instead
    // of using kTe.
    uint32_t t[4];
    for (int c = 0; c < 4; ++c)
        t[c] = (static_cast<uint32_t>(kSbox[byteOf(s[c], 0)]) |
                static_cast<uint32_t>(kSbox[byteOf(s[(c + 1) & 3], 1)]) << 8 |
                static_cast<uint32_t>(kSbox[byteOf(s[(c + 2) & 3], 2)]) << 16 |
                static_cast<uint32_t>(kSbox[byteOf(s[(c + 3) & 3], 3)]) << 24) ^
               load32(rk + 4 * c);
    for (int c = 0; c < 4; ++c) store32(out + 4 * c, t[c]);
}

void AesConstructDecryptTable(RuxAesContext* decrypt, const RuxAesContext* encrypt)
{
    const int count = encrypt->roundKeyCount;
    const uint8_t* ek = encrypt->roundKeys;
    uint8_t* dk = decrypt->roundKeys;
    // The keys are used in reverse order. The two outer ones are copied unchanged and the inner
    // ones pass through InvMixColumns. Key 0 of encrypt is read last, after dk has been written,
    // so the two contexts must be different objects.
    std::memcpy(dk, ek + 16 * (count - 1), 16);
    for (int i = 1; i < count - 1; ++i)
    {
        const uint8_t* source = ek + 16 * (count - 1 - i);
        for (int c = 0; c < 4; ++c)
        {
            // InvMixColumns of a plain word: the inverse tables undo the S-box first.
            const uint32_t w = load32(source + 4 * c);
            store32(dk + 16 * i + 4 * c, kTd[0][kSbox[byteOf(w, 0)]] ^ kTd[1][kSbox[byteOf(w, 1)]] ^
                                             kTd[2][kSbox[byteOf(w, 2)]] ^
                                             kTd[3][kSbox[byteOf(w, 3)]]);
        }
    }
    std::memcpy(dk + 16 * (count - 1), ek, 16);
    decrypt->roundKeyCount = count;
}

void AesDecryptBlockTable(const RuxAesContext* context, const uint8_t* in, uint8_t* out)
{
    const uint8_t* rk = context->roundKeys;
    uint32_t s[4];
    for (int c = 0; c < 4; ++c) s[c] = load32(in + 4 * c) ^ load32(rk + 4 * c);
    const int rounds = context->roundKeyCount - 1;
    for (int round = 1; round < rounds; ++round)
    {
        rk += 16;
        uint32_t t[4];
        // InvShiftRows moves rows to the right, so row 1 is taken from column c + 3 and row 3 from
        // column c + 1, the reverse of encryption.
        for (int c = 0; c < 4; ++c)
            t[c] = kTd[0][byteOf(s[c], 0)] ^ kTd[1][byteOf(s[(c + 3) & 3], 1)] ^
                   kTd[2][byteOf(s[(c + 2) & 3], 2)] ^ kTd[3][byteOf(s[(c + 1) & 3], 3)] ^
                   load32(rk + 4 * c);
        std::memcpy(s, t, sizeof s);
    }
    rk += 16;
    uint32_t t[4];
    for (int c = 0; c < 4; ++c)
        t[c] = (static_cast<uint32_t>(kInverseSbox[byteOf(s[c], 0)]) |
                static_cast<uint32_t>(kInverseSbox[byteOf(s[(c + 3) & 3], 1)]) << 8 |
                static_cast<uint32_t>(kInverseSbox[byteOf(s[(c + 2) & 3], 2)]) << 16 |
                static_cast<uint32_t>(kInverseSbox[byteOf(s[(c + 1) & 3], 3)]) << 24) ^
               load32(rk + 4 * c);
    for (int c = 0; c < 4; ++c) store32(out + 4 * c, t[c]);
}

void AesCtrCryptTable(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                      uint8_t* out, size_t length)
{
    alignas(16) uint8_t block[16];
    alignas(16) uint8_t keystream[16];
    std::memcpy(block, counter, 16);
    while (length > 0)
    {
        // Calls the table routine directly, even when g_aes holds the AES-instruction functions
        // for single blocks.
        AesEncryptBlockTable(context, block, keystream);
        const size_t n = length < 16 ? length : 16;
        // A short last block uses only the front of its keystream: 20 bytes take one whole block
        // and 4 bytes of the next.
        for (size_t i = 0; i < n; ++i) out[i] = in[i] ^ keystream[i];
        in += n;
        out += n;
        length -= n;
        incrementCounter128(block);
    }
    // Keystream XOR output gives the input back, so the last block is wiped from the stack.
    SecureZero(keystream, sizeof keystream);
}

// ---- Selection ----

void AesSelect(uint32_t cpuFeatures)
{
    // Key expansion and single blocks need the AES instructions alone, but the four-block counter
    // mode also needs SSSE3. Without it, the table counter mode is paired with the
    // instruction-based rest.
    if (cpuFeatures & kCpuAes)
    {
        g_aes = {AesExpandKeyAesNi, AesEncryptBlockAesNi, AesConstructDecryptAesNi,
                 AesDecryptBlockAesNi,
                 (cpuFeatures & kCpuSsse3) ? AesCtrCryptAesNi4 : AesCtrCryptTable};
        return;
    }
    g_aes = {AesExpandKeyTable, AesEncryptBlockTable, AesConstructDecryptTable,
             AesDecryptBlockTable, AesCtrCryptTable};
}

void AesClear()
{
    g_aes = {nullptr, nullptr, nullptr, nullptr, nullptr};
}
}  // namespace rux::crypto

using namespace rux::crypto;

namespace
{
bool validCount(const RuxAesContext* context)
{
    // RuxAesDestruct leaves 0 here, so a destroyed context is refused before its null round-key
    // pointer is used.
    const int32_t count = context->roundKeyCount;
    return count == 11 || count == 13 || count == 15;
}
}  // namespace

RuxAesContext* RuxAesExpandKey(RuxAesContext* context, const uint8_t* key, size_t keyLength)
{
    if (!g_aes.expandKey)
        return nullptr;
    // The expansion writes through this pointer, so it has to be set first.
    setRoundKeyPointer(context);
    if (keyLength != 16 && keyLength != 24 && keyLength != 32)
        return nullptr;
    g_aes.expandKey(context, key, keyLength);
    return context;
}

bool RuxAesEncryptBlock(const RuxAesContext* context, const uint8_t* in, uint8_t* out)
{
    if (!g_aes.encryptBlock || !validCount(context))
        return false;
    g_aes.encryptBlock(context, in, out);
    return true;
}

RuxAesContext* RuxAesConstructDecrypt(RuxAesContext* decrypt, const RuxAesContext* encrypt)
{
    if (!g_aes.constructDecrypt)
        return nullptr;
    setRoundKeyPointer(decrypt);
    g_aes.constructDecrypt(decrypt, encrypt);
    return decrypt;
}

bool RuxAesDecryptBlock(const RuxAesContext* context, const uint8_t* in, uint8_t* out)
{
    if (!g_aes.decryptBlock || !validCount(context))
        return false;
    g_aes.decryptBlock(context, in, out);
    return true;
}

bool RuxAesCtrCrypt(const RuxAesContext* context, const uint8_t* counter, const uint8_t* in,
                    uint8_t* out, size_t length)
{
    if (!g_aes.ctrCrypt || !validCount(context))
        return false;
    // A zero length succeeds without touching counter, in or out.
    if (length > 0)
        g_aes.ctrCrypt(context, counter, in, out, length);
    return true;
}

void RuxAesDestruct(RuxAesContext* context)
{
    SecureZero(context, sizeof *context);
}

bool RuxAesIsHardwareCtr(void)
{
    // Comparing the selected function itself also gives false with AES but no SSSE3, and after
    // AesClear.
    return g_aes.ctrCrypt == AesCtrCryptAesNi4;
}

/*
 * Fixed-point log, power and multiply helpers that work on integers alone once two lookup tables
 * exist. The logarithms normalise their input, take the whole octaves from the leading-zero count
 * and the fraction from the remaining mantissa bits. The powers go the other way: the low 15 bits
 * of the negated exponent give a mantissa, and the bits above them a right shift.
 */
#include "RuxAudioFixed.h"

#include <cmath>

namespace
{
struct Tables
{
    int16_t leadingZeros[256];
    // 257 entries for 256 intervals, because interpolation in the last one reads entry i + 1.
    int16_t log2[257];
    int16_t exp2[257];

    Tables()
    {
        for (int i = 0; i < 256; ++i)
        {
            int zeros = 8;
            for (int v = i; v != 0; v >>= 1) --zeros;
            leadingZeros[i] = static_cast<int16_t>(zeros);
        }
        // Single precision throughout, as the stored values were made.
        for (int i = 0; i <= 256; ++i)
        {
            const float x = static_cast<float>(64 * i + 16384) * (1.0f / 16384.0f);
            const float l =
                static_cast<float>(std::log(static_cast<double>(x)) / 0.6931471805599453);
            // Entry 256 is 32768, which 16 bits hold as -32768; readers use it modulo 2^16.
            log2[i] = static_cast<int16_t>(static_cast<int32_t>(l * 32768.0f + 0.5f));
        }
        for (int i = 0; i <= 256; ++i)
        {
            const float e = static_cast<float>(std::exp(-0.00390625 * i * 0.6931471805599453));
            const int32_t v = static_cast<int32_t>(e * 32768.0f);
            // Entry 0 would be 32768, one too many for 16 bits; the 1 that RuxAudioFixedExp2 adds
            // restores it.
            exp2[i] = static_cast<int16_t>(v > 32767 ? 32767 : v);
        }
        exp2[256] = 16384;
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

int32_t LeadingZeros16(uint16_t x)
{
    const Tables& t = T();
    int32_t z = t.leadingZeros[x >> 8];
    if ((x >> 8) == 0)
        z += t.leadingZeros[x & 255];
    return z;
}

// x shifted so that its leading one sits at bit 14; 0 when it already sits at bit 15 (the shift
// count -1 is taken as 31 on 32 bits, which leaves no mantissa).
uint32_t Normalised(uint16_t x, int32_t z)
{
    return z == 0 ? 0u : static_cast<uint32_t>(x) << (z - 1);
}
// Whole octaves below 1 of a Q15 exponent magnitude; past 31 every 16-bit mantissa is gone.
int32_t Shift(int32_t d)
{
    // The cap also keeps the shift count below 32, where shifting a 32-bit value is undefined.
    const int32_t octaves = d >> 15;
    return octaves > 31 ? 31 : octaves;
}
}  // namespace

// For x = 3, z is 14 and u is 24576, so i = 128 and f = 0; the table gives 19168, and 19168 - 14 *
// 32768 = -439584. An x of 0 has z = 16 and yields -524288.
int32_t RuxAudioFixedLog2(uint16_t x)
{
    const Tables& t = T();
    const int32_t z = LeadingZeros16(x);
    const uint32_t u = Normalised(x, z);
    const uint32_t i = (u & 0x3FFF) >> 6;
    const int32_t f = static_cast<int32_t>(u & 0x3F);
    const int32_t difference = t.log2[i + 1] - t.log2[i];
    // In the last interval the difference is 65536 too low because entry 256 is stored negative;
    // narrowing to 16 bits drops that multiple and leaves the true step.
    const auto step = static_cast<int16_t>(difference * f + 32);
    const auto m = static_cast<uint16_t>(t.log2[i] + (step >> 6));
    return static_cast<int32_t>(m) - z * 32768;
}

int32_t RuxAudioFixedLog2Linear(uint16_t x)
{
    const int32_t z = LeadingZeros16(x);
    return -z * 32768 + static_cast<int32_t>(Normalised(x, z) & 0x3FFF) * 2;
}

int32_t RuxAudioFixedExp2(int32_t e)
{
    const Tables& t = T();
    const int32_t d = -e;
    const int32_t i = (d & 0x7FFF) >> 7;
    const int32_t f = d & 0x7F;
    const auto m = static_cast<int16_t>(t.exp2[i] + (((t.exp2[i + 1] - t.exp2[i]) * f) >> 7));
    // The added 1 means the result never falls below 1, however negative e is.
    return (m >> Shift(d)) + 1;
}

int32_t RuxAudioFixedExp2Linear(int32_t e)
{
    const int32_t d = -e;
    const auto half = static_cast<int16_t>(static_cast<int16_t>(d & 0x7FFF) >> 1);
    // Unsigned, since a zero fraction gives 32768.
    const auto m = static_cast<uint16_t>(32768 - half);
    return static_cast<int32_t>(m) >> Shift(d);
}

int16_t RuxAudioFixedAbs16(int16_t x)
{
    if (x == -32768)
        return 32767;
    return static_cast<int16_t>(x < 0 ? -x : x);
}

int32_t RuxAudioFixedNormShift16(int16_t x)
{
    const uint32_t v = static_cast<uint16_t>(x < 0 ? ~x : x);
    // Without this, 0 and -1 would fall through the loop and return 14, the same as 1.
    if (v == 0)
        return 15;
    int32_t top = 0;
    while ((v >> (top + 1)) != 0) ++top;
    return 14 - top;
}

int32_t RuxAudioFixedMul32x16(int32_t a, int16_t b)
{
    // Splitting a keeps both partial products within 32 bits. The shifts round down, and -2^31
    // times -32768 gives 32768, which no longer fits int16_t.
    const int32_t high = b * (a >> 16);
    const int32_t low = (b * (a & 0xFFFF)) >> 16;
    return (high + low) >> 15;
}

/*
 * Compresses each sample on its own into a sign, a 3-bit segment and a 4-bit step, then flips bits
 * for transmission. Mu-law finds the segment from the highest set bit, A-law from a table of
 * segment ends. No state passes between samples.
 */
#include "RuxG711Encoder.h"

#include "RuxAssert.h"

namespace
{
constexpr int32_t kMuLawClip = 32635;
constexpr int32_t kMuLawBias = 132;
constexpr int32_t kALawSegmentEnds[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};

uint8_t MuLawByte(int16_t sample)
{
    const uint8_t sign = sample < 0 ? 0x80 : 0x00;
    int32_t magnitude = sample < 0 ? -static_cast<int32_t>(sample) : sample;
    if (magnitude > kMuLawClip)
        magnitude = kMuLawClip;
    // The bias guarantees a set bit at 7 or above, and the clip keeps the sum within 32767. For
    // 1000: 1132 has top bit 10, so exponent 3, mantissa 1, byte 0xCE.
    const int32_t v = magnitude + kMuLawBias;
    int32_t exponent = 7;
    while (exponent > 0 && !(v & (1 << (exponent + 7)))) --exponent;
    const int32_t mantissa = (v >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

uint8_t ALawByte(int16_t sample)
{
    // Arithmetic shift: the 13-bit value of the sample.
    int32_t x = static_cast<int32_t>(sample) >> 3;
    uint8_t mask = 0xD5;
    if (sample < 0)
    {
        // The complement maps -1 to 0 and -4096 to 4095, so both signs share the segment table.
        x = ~x;
        mask = 0x55;
    }
    int32_t segment = 0;
    while (segment < 8 && x > kALawSegmentEnds[segment]) ++segment;
    if (segment == 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    const int32_t step = segment < 2 ? x >> 1 : x >> segment;
    return static_cast<uint8_t>(((segment << 4) | (step & 0x0F)) ^ mask);
}
}  // namespace

int32_t RuxG711MuLawEncode(const int16_t* samples, int32_t numberOfSamples, uint8_t* out,
                           int32_t outBufferLen)
{
    RUX_ASSERT(numberOfSamples == outBufferLen);
    for (int32_t i = 0; i < numberOfSamples; ++i) out[i] = MuLawByte(samples[i]);
    return numberOfSamples;
}

int32_t RuxG711ALawEncode(const int16_t* samples, int32_t numberOfSamples, uint8_t* out,
                          int32_t outBufferLen)
{
    RUX_ASSERT(numberOfSamples == outBufferLen);
    for (int32_t i = 0; i < numberOfSamples; ++i) out[i] = ALawByte(samples[i]);
    return numberOfSamples;
}

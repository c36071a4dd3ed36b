#include "RuxVideoCommonBlockCopy.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "RuxVideoCommonTable.h"

void RuxVideoCommonCopyBlock(const uint8_t* src, size_t srcPitch, uint8_t* dst, size_t dstPitch,
                             uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y, src += srcPitch, dst += dstPitch)
        std::memcpy(dst, src, width);
}

void RuxVideoCommonCopyCoefBlock(const int16_t* src, size_t srcPitch, int16_t* dst, size_t dstPitch,
                                 uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y, src += srcPitch, dst += dstPitch)
        std::memcpy(dst, src, width * sizeof(int16_t));
}

namespace
{
inline int16_t Wrap16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

template <uint32_t Size>
void Subtract(const uint8_t* a, size_t aPitch, const uint8_t* b, size_t bPitch, int16_t* out,
              size_t outPitch)
{
    for (uint32_t y = 0; y < Size; ++y, a += aPitch, b += bPitch, out += outPitch)
        for (uint32_t x = 0; x < Size; ++x) out[x] = static_cast<int16_t>(a[x] - b[x]);
}

template <uint32_t Size>
void SubtractWithResidual(const uint8_t* a, size_t aPitch, const uint8_t* b, size_t bPitch,
                          const int16_t* r, size_t rPitch, int16_t* out, size_t outPitch)
{
    for (uint32_t y = 0; y < Size; ++y)
    {
        for (uint32_t x = 0; x < Size; ++x) out[x] = Wrap16(a[x] - b[x] - r[x]);
        a += aPitch;
        b += bPitch;
        r += rPitch;
        out += outPitch;
    }
}

template <uint32_t Size>
void Reconstruct(const uint8_t* prediction, size_t predictionPitch, const int16_t* residual,
                 size_t residualPitch, uint8_t* out, size_t outPitch)
{
    for (uint32_t y = 0; y < Size; ++y)
    {
        for (uint32_t x = 0; x < Size; ++x)
            out[x] = static_cast<uint8_t>(std::clamp(prediction[x] + residual[x], 0, 255));
        prediction += predictionPitch;
        residual += residualPitch;
        out += outPitch;
    }
}

template <uint32_t Size>
void AddResidual(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch, int16_t* out,
                 size_t outPitch)
{
    for (uint32_t y = 0; y < Size; ++y, a += aPitch, b += bPitch, out += outPitch)
        for (uint32_t x = 0; x < Size; ++x) out[x] = Wrap16(a[x] + b[x]);
}

// clamp(v, 0, 255) for v = -320..575, at v + 320.
constexpr std::array<uint8_t, 896> kClampTable = []
{
    std::array<uint8_t, 896> table{};
    for (int v = -320; v < 576; ++v)
        table[static_cast<size_t>(v + 320)] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    return table;
}();
}  // namespace

#define RUX_COPY_PLAIN(w, h)                                                            \
    void RuxVideoCommonCopyBlock##w##x##h##Plain(const uint8_t* src, uint32_t srcPitch, \
                                                 uint8_t* dst, uint32_t dstPitch)       \
    {                                                                                   \
        RuxVideoCommonCopyBlock(src, srcPitch, dst, dstPitch, w, h);                    \
    }
RUX_COPY_PLAIN(4, 4)
RUX_COPY_PLAIN(8, 4)
RUX_COPY_PLAIN(4, 8)
RUX_COPY_PLAIN(8, 8)
RUX_COPY_PLAIN(16, 8)
RUX_COPY_PLAIN(8, 16)
RUX_COPY_PLAIN(16, 16)
#undef RUX_COPY_PLAIN

#define RUX_COEF_COPY_PLAIN(n)                                                              \
    void RuxVideoCommonCopyCoefBlock##n##x##n##Plain(const int16_t* src, uint32_t srcPitch, \
                                                     int16_t* dst, uint32_t dstPitch)       \
    {                                                                                       \
        RuxVideoCommonCopyCoefBlock(src, srcPitch, dst, dstPitch, n, n);                    \
    }
RUX_COEF_COPY_PLAIN(4)
RUX_COEF_COPY_PLAIN(8)
RUX_COEF_COPY_PLAIN(16)
#undef RUX_COEF_COPY_PLAIN

void RuxVideoCommonSubtract4x4Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                    uint32_t bPitch, int16_t* out, uint32_t outPitch)
{
    Subtract<4>(a, aPitch, b, bPitch, out, outPitch);
}
void RuxVideoCommonSubtract8x8Plain(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                    uint32_t bPitch, int16_t* out, uint32_t outPitch)
{
    Subtract<8>(a, aPitch, b, bPitch, out, outPitch);
}
void RuxVideoCommonSubtract16x16(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                 uint32_t bPitch, int16_t* out, uint32_t outPitch)
{
    Subtract<16>(a, aPitch, b, bPitch, out, outPitch);
}

void RuxVideoCommonSubtractWithResidual4x4Plain(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                                size_t bPitch, const int16_t* r, size_t rPitch,
                                                int16_t* out, size_t outPitch)
{
    SubtractWithResidual<4>(a, aPitch, b, bPitch, r, rPitch, out, outPitch);
}
void RuxVideoCommonSubtractWithResidual8x8(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                           size_t bPitch, const int16_t* r, size_t rPitch,
                                           int16_t* out, size_t outPitch)
{
    SubtractWithResidual<8>(a, aPitch, b, bPitch, r, rPitch, out, outPitch);
}
void RuxVideoCommonSubtractWithResidual16x16(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                             size_t bPitch, const int16_t* r, size_t rPitch,
                                             int16_t* out, size_t outPitch)
{
    SubtractWithResidual<16>(a, aPitch, b, bPitch, r, rPitch, out, outPitch);
}

void RuxVideoCommonReconstruct4x4Plain(const uint8_t* p, size_t pPitch, const int16_t* r,
                                       size_t rPitch, uint8_t* out, size_t outPitch)
{
    Reconstruct<4>(p, pPitch, r, rPitch, out, outPitch);
}
void RuxVideoCommonReconstruct8x8Plain(const uint8_t* p, size_t pPitch, const int16_t* r,
                                       size_t rPitch, uint8_t* out, size_t outPitch)
{
    Reconstruct<8>(p, pPitch, r, rPitch, out, outPitch);
}
void RuxVideoCommonReconstruct16x16Plain(const uint8_t* p, size_t pPitch, const int16_t* r,
                                         size_t rPitch, uint8_t* out, size_t outPitch)
{
    Reconstruct<16>(p, pPitch, r, rPitch, out, outPitch);
}

void RuxVideoCommonAddResidual4x4Plain(const int16_t* a, size_t aPitch, const int16_t* b,
                                       size_t bPitch, int16_t* out, size_t outPitch)
{
    AddResidual<4>(a, aPitch, b, bPitch, out, outPitch);
}
void RuxVideoCommonAddResidual8x8Plain(const int16_t* a, size_t aPitch, const int16_t* b,
                                       size_t bPitch, int16_t* out, size_t outPitch)
{
    AddResidual<8>(a, aPitch, b, bPitch, out, outPitch);
}
void RuxVideoCommonAddResidual16x16Plain(const int16_t* a, size_t aPitch, const int16_t* b,
                                         size_t bPitch, int16_t* out, size_t outPitch)
{
    AddResidual<16>(a, aPitch, b, bPitch, out, outPitch);
}

void RuxVideoCommonWeightBlock16x16Plain(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                         size_t dstPitch, uint8_t lower, uint8_t upper,
                                         uint8_t offset, uint8_t scale)
{
    if (scale == 0)
    {
        RuxVideoCommonCopyBlock(src, srcPitch, dst, dstPitch, 16, 16);
        return;
    }
    for (int y = 0; y < 16; ++y, src += srcPitch, dst += dstPitch)
    {
        for (int x = 0; x < 16; ++x)
        {
            const int32_t weighted = offset + ((src[x] * scale) >> 7);
            dst[x] = static_cast<uint8_t>(RuxVideoCommonClamp(lower, upper, weighted));
        }
    }
}

void RuxVideoCommonCopyBlockSized(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                  uint32_t dstPitch, uint32_t width, uint32_t height)
{
    RuxVideoCopyBlockKernel sized = nullptr;
    if (height == 4)
        sized = width == 4   ? RuxVideoCommonCopyBlock4x4
                : width == 8 ? RuxVideoCommonCopyBlock8x4
                             : nullptr;
    else if (height == 8)
        sized = width == 4    ? RuxVideoCommonCopyBlock4x8
                : width == 8  ? RuxVideoCommonCopyBlock8x8
                : width == 16 ? RuxVideoCommonCopyBlock16x8
                              : nullptr;
    else if (height == 16)
        sized = width == 8    ? RuxVideoCommonCopyBlock8x16
                : width == 16 ? RuxVideoCommonCopyBlock16x16
                              : nullptr;
    if (sized)
        sized(src, srcPitch, dst, dstPitch);
    else
        RuxVideoCommonCopyBlock(src, srcPitch, dst, dstPitch, width, height);
}

void RuxVideoCommonSubtractCoef4x4(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch,
                                   int16_t* out, size_t outPitch)
{
    for (int y = 0; y < 4; ++y, a += aPitch, b += bPitch, out += outPitch)
        for (int x = 0; x < 4; ++x) out[x] = Wrap16(a[x] - b[x]);
}

int32_t RuxVideoCommonSumCoef4x4(const int16_t* block, size_t pitch)
{
    int32_t sum = 0;
    for (int y = 0; y < 4; ++y, block += pitch)
        sum += Wrap16(block[0] + block[1] + block[2] + block[3]);
    return sum;
}

void RuxVideoCommonAddCoef4(const int16_t* a, const int16_t* b, int16_t* out)
{
    for (int k = 0; k < 4; ++k) out[k] = Wrap16(a[k] + b[k]);
}

int32_t RuxVideoCommonClamp(int32_t lower, int32_t upper, int32_t v)
{
    return std::max(lower, std::min(upper, v));
}

uint8_t RuxVideoCommonClampByTable(int32_t v)
{
    return kClampTable[static_cast<size_t>(v + 320)];
}

int32_t RuxVideoCommonMedian3(int32_t x, int32_t y, int32_t z)
{
    return std::max(std::min(x, y), std::min(std::max(x, y), z));
}

#define RUX_SLOT_COPY(name, slot)                                                        \
    void RuxVideoCommon##name(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,       \
                              uint32_t dstPitch)                                         \
    {                                                                                    \
        RuxVideoCommonSlot<RuxVideoCopyBlockKernel>(slot)(src, srcPitch, dst, dstPitch); \
    }
RUX_SLOT_COPY(CopyBlock4x4, 39)
RUX_SLOT_COPY(CopyBlock8x4, 40)
RUX_SLOT_COPY(CopyBlock4x8, 41)
RUX_SLOT_COPY(CopyBlock8x8, 42)
RUX_SLOT_COPY(CopyBlock16x8, 43)
RUX_SLOT_COPY(CopyBlock8x16, 44)
RUX_SLOT_COPY(CopyBlock16x16, 45)
#undef RUX_SLOT_COPY

#define RUX_SLOT_COEF_COPY(name, slot)                                                       \
    void RuxVideoCommon##name(const int16_t* src, uint32_t srcPitch, int16_t* dst,           \
                              uint32_t dstPitch)                                             \
    {                                                                                        \
        RuxVideoCommonSlot<RuxVideoCopyCoefBlockKernel>(slot)(src, srcPitch, dst, dstPitch); \
    }
RUX_SLOT_COEF_COPY(CopyCoefBlock4x4, 46)
RUX_SLOT_COEF_COPY(CopyCoefBlock8x8, 47)
RUX_SLOT_COEF_COPY(CopyCoefBlock16x16, 48)
#undef RUX_SLOT_COEF_COPY

void RuxVideoCommonSubtract4x4(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                               int16_t* out, uint32_t outPitch)
{
    RuxVideoCommonSlot<RuxVideoSubtractKernel>(49)(a, aPitch, b, bPitch, out, outPitch);
}
void RuxVideoCommonSubtract8x8(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch,
                               int16_t* out, uint32_t outPitch)
{
    RuxVideoCommonSlot<RuxVideoSubtractKernel>(50)(a, aPitch, b, bPitch, out, outPitch);
}
void RuxVideoCommonSubtractWithResidual4x4(const uint8_t* a, size_t aPitch, const uint8_t* b,
                                           size_t bPitch, const int16_t* r, size_t rPitch,
                                           int16_t* out, size_t outPitch)
{
    RuxVideoCommonSlot<RuxVideoSubtractWithResidualKernel>(51)(a, aPitch, b, bPitch, r, rPitch, out,
                                                               outPitch);
}

#define RUX_SLOT_RECONSTRUCT(name, slot)                                                          \
    void RuxVideoCommon##name(const uint8_t* p, size_t pPitch, const int16_t* r, size_t rPitch,   \
                              uint8_t* out, size_t outPitch)                                      \
    {                                                                                             \
        RuxVideoCommonSlot<RuxVideoReconstructKernel>(slot)(p, pPitch, r, rPitch, out, outPitch); \
    }
RUX_SLOT_RECONSTRUCT(Reconstruct4x4, 52)
RUX_SLOT_RECONSTRUCT(Reconstruct8x8, 53)
RUX_SLOT_RECONSTRUCT(Reconstruct16x16, 54)
#undef RUX_SLOT_RECONSTRUCT

#define RUX_SLOT_ADD(name, slot)                                                                  \
    void RuxVideoCommon##name(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch,   \
                              int16_t* out, size_t outPitch)                                      \
    {                                                                                             \
        RuxVideoCommonSlot<RuxVideoAddResidualKernel>(slot)(a, aPitch, b, bPitch, out, outPitch); \
    }
RUX_SLOT_ADD(AddResidual4x4, 55)
RUX_SLOT_ADD(AddResidual8x8, 56)
RUX_SLOT_ADD(AddResidual16x16, 57)
#undef RUX_SLOT_ADD

void RuxVideoCommonWeightBlock16x16(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                    size_t dstPitch, uint8_t lower, uint8_t upper, uint8_t offset,
                                    uint8_t scale)
{
    RuxVideoCommonSlot<RuxVideoWeightBlockKernel>(74)(src, srcPitch, dst, dstPitch, lower, upper,
                                                      offset, scale);
}

#pragma once
// Wide kernel checks of the kernels into YUV 4:2:0 and the plane kernels (slots 0-2, 5-7, 9, 11,
// 13, 15, 17-19, 21, 23-27): a portable form and another form of the same slot run on the same
// seeded pictures for every width 1..70 and every height -10..10 (0..10 where the height is
// unsigned, with upward source pitches instead), with tight, padded and odd pitches and start
// offsets 0..15 drawn per size. Every destination sits inside guard bands: the outputs must match
// byte for byte, and nothing may change outside the rectangle a slot may write (the picture, plus
// the one luma row and column of an odd size, and the chroma of the rounded-up size).
//
// Sources are allocated to their last byte, so a form that reads past its rows is caught by the
// address sanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonTesting.h"

namespace rux_video_convert_sweep
{
using Bytes = std::vector<uint8_t>;
using SweepCheck = std::function<void(RuxVideoKernel plain, RuxVideoKernel form, std::mt19937&)>;

constexpr uint32_t kMaxWidth = 70;
constexpr int32_t kMaxHeight = 10;
constexpr size_t kGuard = 64;
constexpr uint8_t kSentinel = 0xA5;

// Pitch for rows of n bytes: tight, padded to a multiple of 64, or odd and a little wider.
inline size_t PitchFor(size_t n, uint32_t mode)
{
    switch (mode % 3)
    {
        case 0:
            return std::max<size_t>(n, 1);
        case 1:
            return (n + 63) / 64 * 64 + 64;
        default:
            return n + 7 + ((n + 7) % 2 == 0 ? 1 : 0);
    }
}

// A source of rows rows of rowBytes bytes, allocated to its last byte; with upwards the kernel is
// handed the last row and a negative pitch.
struct SweepSource
{
    Bytes bytes;
    const uint8_t* start = nullptr;
    int32_t pitch = 0;
    SweepSource(std::mt19937& rng, size_t rowBytes, size_t rows, uint32_t mode, uint32_t offset,
                bool upwards)
    {
        const size_t p = PitchFor(rowBytes, mode);
        const size_t size = rows == 0 ? offset + 1 : offset + (rows - 1) * p + rowBytes;
        bytes.resize(std::max<size_t>(size, 1));
        std::uniform_int_distribution<int> value(0, 255);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(value(rng));
        start = bytes.data() + offset + (upwards && rows > 0 ? (rows - 1) * p : 0);
        pitch = upwards ? -static_cast<int32_t>(p) : static_cast<int32_t>(p);
    }
};

// A destination plane that may be written in cols x rows at origin, inside guard bands.
struct Guarded
{
    Bytes bytes;
    size_t pitch;
    uint32_t offset, cols, rows;
    Guarded(uint32_t c, uint32_t r, uint32_t mode, uint32_t off)
        : pitch(PitchFor(c, mode)), offset(off), cols(c), rows(r)
    {
        bytes.assign(2 * kGuard + offset + pitch * rows, kSentinel);
    }
    uint8_t* origin() { return bytes.data() + kGuard + offset; }
    // The first byte outside the allowed rectangle that changed, or -1.
    ptrdiff_t Stray() const
    {
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            const ptrdiff_t rel = static_cast<ptrdiff_t>(i) - ptrdiff_t(kGuard + offset);
            const bool inside =
                rel >= 0 && size_t(rel) < pitch * rows && size_t(rel) % pitch < cols;
            if (!inside && bytes[i] != kSentinel)
                return static_cast<ptrdiff_t>(i);
        }
        return -1;
    }
};

// The sizes, modes and offsets one sweep walks: every width and height, the rest drawn.
struct Case
{
    uint32_t width;
    int32_t height;
    uint32_t srcMode, dstMode, srcOffset, dstOffset;
};
template <typename Body>
void ForEachCase(std::mt19937& rng, bool signedHeight, Body body)
{
    std::uniform_int_distribution<uint32_t> mode(0, 2), offset(0, 15);
    for (uint32_t w = 1; w <= kMaxWidth; ++w)
        for (int32_t h = signedHeight ? -kMaxHeight : 0; h <= kMaxHeight; ++h)
        {
            const Case c = {w, h, mode(rng), mode(rng), offset(rng), offset(rng)};
            body(c);
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

#define RUX_SWEEP_WHERE(c)                                                                 \
    (c).width << "x" << (c).height << " pitch modes " << (c).srcMode << "/" << (c).dstMode \
              << " offsets " << (c).srcOffset << "/" << (c).dstOffset

inline void ExpectSame(Guarded& a, Guarded& b, const Case& c, const char* plane)
{
    ASSERT_EQ(a.bytes, b.bytes) << plane << " differs at " << RUX_SWEEP_WHERE(c);
    ASSERT_EQ(b.Stray(), -1) << plane << " written outside at " << RUX_SWEEP_WHERE(c);
}

// Slots 0 and 1 (rowsPerRow 2: two source rows per output row).
inline SweepCheck PlaneSweep(uint32_t rowsPerRow)
{
    return [=](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoPlaneKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoPlaneKernel>(form);
        ForEachCase(rng, false,
                    [&](const Case& c)
                    {
                        const uint32_t h = static_cast<uint32_t>(c.height);
                        const SweepSource src(rng, c.width, rowsPerRow * h, c.srcMode, c.srcOffset,
                                              c.dstMode == 2);
                        Guarded a(c.width, h, c.dstMode, c.dstOffset), b = a;
                        p(src.start, src.pitch, a.origin(), a.pitch, c.width, h);
                        f(src.start, src.pitch, b.origin(), b.pitch, c.width, h);
                        ExpectSame(a, b, c, "plane");
                    });
    };
}

// Slot 5 over every rotation, and an angle it does not know.
inline SweepCheck RotateSweep()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoRotatePlaneKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoRotatePlaneKernel>(form);
        ForEachCase(
            rng, false,
            [&](const Case& c)
            {
                const uint32_t h = static_cast<uint32_t>(c.height);
                const SweepSource src(rng, c.width, h, c.srcMode, c.srcOffset, c.dstMode == 1);
                for (uint32_t rotation : {0u, 90u, 180u, 270u, 45u})
                {
                    const bool quarter = rotation == 90 || rotation == 270;
                    Guarded a(quarter ? h : c.width, quarter ? c.width : h, c.dstMode, c.dstOffset);
                    Guarded b = a;
                    p(src.start, src.pitch, a.origin(), a.pitch, c.width, h, rotation);
                    f(src.start, src.pitch, b.origin(), b.pitch, c.width, h, rotation);
                    ExpectSame(a, b, c, rotation == 0 ? "rotation 0" : "rotated");
                }
            });
    };
}

// Slots 2 and 6 (rotated: every rotation, and an angle taken as 270); width counts pairs.
inline SweepCheck SplitSweep(bool rotated)
{
    return [=](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        ForEachCase(
            rng, false,
            [&](const Case& c)
            {
                const uint32_t h = static_cast<uint32_t>(c.height);
                const SweepSource src(rng, 2 * size_t{c.width}, h, c.srcMode, c.srcOffset,
                                      c.dstMode == 1);
                for (uint32_t rotation : {0u, 90u, 180u, 270u, 45u})
                {
                    if (!rotated && rotation != 0)
                        break;
                    const bool quarter = rotation != 0 && rotation != 180;
                    Guarded a1(quarter ? h : c.width, quarter ? c.width : h, c.dstMode,
                               c.dstOffset);
                    Guarded b1(a1.cols, a1.rows, c.srcMode, 15 - c.dstOffset);
                    Guarded a2 = a1, b2 = b1;
                    if (rotated)
                    {
                        const auto p = reinterpret_cast<RuxVideoSplitPlaneRotatedKernel>(plain);
                        const auto f = reinterpret_cast<RuxVideoSplitPlaneRotatedKernel>(form);
                        p(src.start, src.pitch, a1.origin(), a1.pitch, b1.origin(), b1.pitch,
                          c.width, h, rotation);
                        f(src.start, src.pitch, a2.origin(), a2.pitch, b2.origin(), b2.pitch,
                          c.width, h, rotation);
                    }
                    else
                    {
                        const auto p = reinterpret_cast<RuxVideoSplitPlaneKernel>(plain);
                        const auto f = reinterpret_cast<RuxVideoSplitPlaneKernel>(form);
                        p(src.start, src.pitch, a1.origin(), a1.pitch, b1.origin(), b1.pitch,
                          c.width, h);
                        f(src.start, src.pitch, a2.origin(), a2.pitch, b2.origin(), b2.pitch,
                          c.width, h);
                    }
                    ExpectSame(a1, a2, c, "first");
                    ExpectSame(b1, b2, c, "second");
                }
            });
    };
}

// Three destination planes of a conversion into YUV 4:2:0 of w x h (swapped by a quarter turn):
// luma rounded up to even, chroma half of that.
struct GuardedI420
{
    Guarded y, u, v;
    GuardedI420(uint32_t w, uint32_t h, const Case& c)
        : y((w + 1) / 2 * 2, (h + 1) / 2 * 2, c.dstMode, c.dstOffset),
          u((w + 1) / 2, (h + 1) / 2, (c.dstMode + 1) % 3, (c.dstOffset + 5) % 16),
          v((w + 1) / 2, (h + 1) / 2, (c.dstMode + 2) % 3, (c.dstOffset + 11) % 16)
    {
    }
};

inline void ExpectSame(GuardedI420& a, GuardedI420& b, const Case& c)
{
    ExpectSame(a.y, b.y, c, "Y");
    ExpectSame(a.u, b.u, c, "U");
    ExpectSame(a.v, b.v, c, "V");
}

// Slots 7-23 and 26-27: bytesPerPixel per source pixel; rotated slots over every rotation and an
// angle taken as 270.
inline SweepCheck ToI420Sweep(uint32_t bytesPerPixel, bool rotated)
{
    return [=](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        ForEachCase(
            rng, true,
            [&](const Case& c)
            {
                const uint32_t rows = static_cast<uint32_t>(std::abs(c.height));
                const SweepSource src(rng, size_t{bytesPerPixel} * c.width, rows, c.srcMode,
                                      c.srcOffset, false);
                for (int32_t rotation : {0, 90, 180, 270, -90})
                {
                    if (!rotated && rotation != 0)
                        break;
                    const bool quarter = rotation != 0 && rotation != 180;
                    GuardedI420 a(quarter ? rows : c.width, quarter ? c.width : rows, c);
                    GuardedI420 b = a;
                    if (rotated)
                    {
                        const auto p = reinterpret_cast<RuxVideoPackedToI420RotatedKernel>(plain);
                        const auto f = reinterpret_cast<RuxVideoPackedToI420RotatedKernel>(form);
                        p(a.y.origin(), a.y.pitch, a.u.origin(), a.u.pitch, a.v.origin(), a.v.pitch,
                          src.start, src.pitch, c.width, c.height, rotation);
                        f(b.y.origin(), b.y.pitch, b.u.origin(), b.u.pitch, b.v.origin(), b.v.pitch,
                          src.start, src.pitch, c.width, c.height, rotation);
                    }
                    else
                    {
                        const auto p = reinterpret_cast<RuxVideoRgbToI420Kernel>(plain);
                        const auto f = reinterpret_cast<RuxVideoRgbToI420Kernel>(form);
                        p(a.y.origin(), a.y.pitch, a.u.origin(), a.u.pitch, a.v.origin(), a.v.pitch,
                          src.start, src.pitch, c.width, c.height);
                        f(b.y.origin(), b.y.pitch, b.u.origin(), b.u.pitch, b.v.origin(), b.v.pitch,
                          src.start, src.pitch, c.width, c.height);
                    }
                    SCOPED_TRACE(rotation);
                    ExpectSame(a, b, c);
                }
            });
    };
}

// Slot 24: |height| / 2 groups of three lines of width bytes, the group pitch drawn like a pitch.
inline SweepCheck M420Sweep()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoM420Kernel>(plain);
        const auto f = reinterpret_cast<RuxVideoM420Kernel>(form);
        ForEachCase(rng, true,
                    [&](const Case& c)
                    {
                        const uint32_t groups = static_cast<uint32_t>(std::abs(c.height)) / 2;
                        const SweepSource src(rng, 3 * size_t{c.width}, groups, c.srcMode,
                                              c.srcOffset, false);
                        GuardedI420 a(c.width, 2 * groups, c), b = a;
                        p(a.y.origin(), a.y.pitch, a.u.origin(), a.u.pitch, a.v.origin(), a.v.pitch,
                          src.start, src.pitch, c.width, c.height);
                        f(b.y.origin(), b.y.pitch, b.u.origin(), b.u.pitch, b.v.origin(), b.v.pitch,
                          src.start, src.pitch, c.width, c.height);
                        ExpectSame(a, b, c);
                    });
    };
}

// Slot 25, in place on seeded planes.
inline SweepCheck FlipSweep()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoFlipI420Kernel>(plain);
        const auto f = reinterpret_cast<RuxVideoFlipI420Kernel>(form);
        ForEachCase(rng, false,
                    [&](const Case& c)
                    {
                        const uint32_t h = static_cast<uint32_t>(c.height);
                        GuardedI420 a(c.width, h, c);
                        std::uniform_int_distribution<int> value(0, 255);
                        for (Guarded* plane : {&a.y, &a.u, &a.v})
                        {
                            uint8_t* o = plane->origin();
                            for (uint32_t r = 0; r < plane->rows; ++r)
                                for (uint32_t x = 0; x < plane->cols; ++x)
                                    o[r * plane->pitch + x] = static_cast<uint8_t>(value(rng));
                        }
                        GuardedI420 b = a;
                        p(a.y.origin(), a.y.pitch, a.u.origin(), a.u.pitch, a.v.origin(), a.v.pitch,
                          c.width, h);
                        f(b.y.origin(), b.y.pitch, b.u.origin(), b.u.pitch, b.v.origin(), b.v.pitch,
                          c.width, h);
                        ExpectSame(a, b, c);
                    });
    };
}

// The sweeps by slot.
inline std::map<uint32_t, SweepCheck> ConvertSweeps()
{
    return {
        {0, PlaneSweep(1)},          {1, PlaneSweep(2)},          {2, SplitSweep(false)},
        {5, RotateSweep()},          {6, SplitSweep(true)},       {7, ToI420Sweep(4, false)},
        {9, ToI420Sweep(4, false)},  {11, ToI420Sweep(4, false)}, {13, ToI420Sweep(4, false)},
        {15, ToI420Sweep(4, false)}, {17, ToI420Sweep(3, false)}, {18, ToI420Sweep(3, false)},
        {19, ToI420Sweep(2, false)}, {21, ToI420Sweep(2, false)}, {23, ToI420Sweep(2, false)},
        {24, M420Sweep()},           {25, FlipSweep()},           {26, ToI420Sweep(2, true)},
        {27, ToI420Sweep(2, true)},
    };
}
}  // namespace rux_video_convert_sweep

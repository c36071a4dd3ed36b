#pragma once
// Kernel checks of the resampling and filtering kernels of slots 62-73: each runs a portable form
// and another form of the same slot on the same seeded planes, over source and output lengths
// (shrinking, equal, growing, length 1), line counts, start offsets and pitches (negative ones for
// the vertical kernels' signed source pitch), edge flags, strengths and shifts, and compares every
// element of the outputs, the elements around the written area included.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <vector>

#include "RuxVideoCommonScale.h"
#include "RuxVideoCommonSmooth.h"
#include "RuxVideoCommonTesting.h"

namespace rux_video_filter_checks
{
using FilterCheck = std::function<void(RuxVideoKernel plain, RuxVideoKernel form, std::mt19937&)>;

template <typename T>
std::vector<T> RandomValues(std::mt19937& rng, size_t n, int low, int high)
{
    std::uniform_int_distribution<int> value(low, high);
    std::vector<T> out(n);
    for (T& v : out) v = static_cast<T>(value(rng));
    return out;
}

inline const size_t kSourceLengths[] = {1, 2, 7, 16, 33};
inline const size_t kOutputLengths[] = {1, 3, 8, 16, 37};
inline const size_t kLines[] = {1, 3, 6};
inline const uint32_t kStarts[] = {0, 1, 3};
constexpr size_t kSlack = 6;   // extra elements per row beyond what a row needs
constexpr size_t kBefore = 2;  // room before each output row (the vertical 8-to-16 kernel's)
constexpr size_t kAfter = 3;

// Samples of an 8-bit source, or sums of scale 32 for a 16-bit one.
template <typename In>
std::vector<In> Source(std::mt19937& rng, size_t n)
{
    return sizeof(In) == 1 ? RandomValues<In>(rng, n, 0, 255)
                           : RandomValues<In>(rng, n, -1530, 9690);
}

// Slots 62-65: src, pitch, S, rows, dst, pitch, D, scratch.
template <typename In, typename Out>
FilterCheck Horizontal()
{
    using Kernel = void (*)(const In*, size_t, size_t, size_t, Out*, size_t, size_t, uint32_t*);
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<Kernel>(plain);
        const auto f = reinterpret_cast<Kernel>(form);
        for (size_t s : kSourceLengths)
            for (size_t d : kOutputLengths)
                for (size_t rows : kLines)
                    for (uint32_t start : kStarts)
                    {
                        const size_t srcPitch = s + kSlack, dstPitch = d + kSlack + start;
                        const auto src = Source<In>(rng, srcPitch * rows + start);
                        std::vector<Out> expected(dstPitch * rows + start + 8, Out(0x5A));
                        std::vector<Out> actual(expected);
                        std::vector<uint32_t> scratch(2 * d + 8);
                        p(src.data() + start, srcPitch, s, rows, expected.data() + start, dstPitch,
                          d, scratch.data());
                        f(src.data() + start, srcPitch, s, rows, actual.data() + start, dstPitch, d,
                          scratch.data());
                        ASSERT_EQ(actual, expected)
                            << s << " to " << d << ", " << rows << " rows, start " << start;
                    }
    };
}

// Slots 66-69: src, signed pitch, columns, S, dst, pitch, D.
template <typename In, typename Out>
FilterCheck Vertical()
{
    using Kernel = void (*)(const In*, int32_t, size_t, size_t, Out*, size_t, size_t);
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<Kernel>(plain);
        const auto f = reinterpret_cast<Kernel>(form);
        for (size_t s : kSourceLengths)
            for (size_t d : kOutputLengths)
                for (size_t columns : {size_t{1}, size_t{5}, size_t{8}, size_t{19}})
                    for (bool upwards : {false, true})
                    {
                        const size_t pitch = columns + kSlack;
                        const auto src = Source<In>(rng, pitch * s + 1);
                        const In* first = src.data() + (upwards ? (s - 1) * pitch : 0);
                        const auto signedPitch =
                            static_cast<int32_t>(upwards ? -int64_t(pitch) : int64_t(pitch));
                        const size_t dstPitch = kBefore + columns + kAfter + 1;
                        std::vector<Out> expected(dstPitch * d + 4, Out(0x5A));
                        std::vector<Out> actual(expected);
                        p(first, signedPitch, columns, s, expected.data() + kBefore, dstPitch, d);
                        f(first, signedPitch, columns, s, actual.data() + kBefore, dstPitch, d);
                        ASSERT_EQ(actual, expected) << s << " to " << d << ", " << columns
                                                    << " columns" << (upwards ? ", upwards" : "");
                    }
    };
}

// A region inside a plane with two samples of readable margin on every side.
struct Framed
{
    uint32_t width, height;
    size_t pitch;
    std::vector<uint8_t> bytes;
    Framed(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t start)
        : width(w),
          height(h),
          pitch(w + 4 + start),
          bytes(RandomValues<uint8_t>(rng, pitch * (h + 4), 0, 255))
    {
    }
    uint8_t* Region() { return bytes.data() + 2 * pitch + 2; }
};

inline const std::pair<uint32_t, uint32_t> kRegions[] = {{2, 2},  {3, 3},  {9, 4},
                                                         {16, 3}, {24, 7}, {33, 5}};

// Slots 70 and 71: src, pitch, width, height, dst, pitch, row above, row below.
inline FilterCheck Smooth()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSmoothKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSmoothKernel>(form);
        for (auto [w, h] : kRegions)
            for (uint32_t start : kStarts)
                for (int flags = 0; flags < 4; ++flags)
                {
                    Framed src(rng, w, h, start);
                    Framed expected(rng, w, h, start);
                    Framed actual = expected;
                    p(src.Region(), src.pitch, w, h, expected.Region(), expected.pitch, flags & 1,
                      flags & 2);
                    f(src.Region(), src.pitch, w, h, actual.Region(), actual.pitch, flags & 1,
                      flags & 2);
                    ASSERT_EQ(actual.bytes, expected.bytes) << w << "x" << h << " flags " << flags;
                }
    };
}

// Slot 72: as slot 71 with a value ignored, four side flags and a strength.
inline FilterCheck Smooth5x5()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSmooth5x5Kernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSmooth5x5Kernel>(form);
        for (auto [w, h] : kRegions)
            for (int sides = 0; sides < 16; ++sides)
                for (uint32_t strength = 0; strength <= 10; ++strength)
                {
                    Framed src(rng, w, h, 1);
                    Framed expected(rng, w, h, 1);
                    Framed actual = expected;
                    p(src.Region(), src.pitch, w, h, expected.Region(), expected.pitch, 7,
                      sides & 1, sides & 2, sides & 4, sides & 8, strength);
                    f(src.Region(), src.pitch, w, h, actual.Region(), actual.pitch, 7, sides & 1,
                      sides & 2, sides & 4, sides & 8, strength);
                    ASSERT_EQ(actual.bytes, expected.bytes)
                        << w << "x" << h << " sides " << sides << " strength " << strength;
                }
    };
}

// Slot 73: into another plane and in place, every shift.
inline FilterCheck Sharpen()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSharpenKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSharpenKernel>(form);
        for (auto [w, h] : kRegions)
            for (uint32_t shift = 0; shift <= 15; ++shift)
                for (bool inPlace : {false, true})
                {
                    Framed src(rng, w, h, 0);
                    Framed srcCopy = src;
                    Framed m1(rng, w, h, 2), m2 = m1, d1(rng, w, h, 1), d2 = d1;
                    Framed& out1 = inPlace ? src : d1;
                    Framed& out2 = inPlace ? srcCopy : d2;
                    p(src.Region(), src.pitch, w, h, m1.Region(), m1.pitch, out1.Region(),
                      out1.pitch, shift);
                    f(srcCopy.Region(), srcCopy.pitch, w, h, m2.Region(), m2.pitch, out2.Region(),
                      out2.pitch, shift);
                    ASSERT_EQ(out2.bytes, out1.bytes) << w << "x" << h << " shift " << shift;
                    ASSERT_EQ(m2.bytes, m1.bytes) << w << "x" << h << " shift " << shift;
                }
    };
}

inline std::map<uint32_t, FilterCheck> FilterKernelChecks()
{
    return {
        {62, Horizontal<uint8_t, uint8_t>()},
        {63, Horizontal<uint8_t, uint8_t>()},
        {64, Horizontal<uint8_t, int16_t>()},
        {65, Horizontal<int16_t, uint8_t>()},
        {66, Vertical<uint8_t, uint8_t>()},
        {67, Vertical<uint8_t, uint8_t>()},
        {68, Vertical<uint8_t, int16_t>()},
        {69, Vertical<int16_t, uint8_t>()},
        {70, Smooth()},
        {71, Smooth()},
        {72, Smooth5x5()},
        {73, Sharpen()},
    };
}
}  // namespace rux_video_filter_checks

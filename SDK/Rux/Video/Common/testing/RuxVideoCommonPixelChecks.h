#pragma once
// Kernel checks of the pixel kernels of slots 0-27 (plane rearrangement, RGB and packed 4:2:2 to
// YUV 4:2:0, YUV 4:2:0 output): each runs a portable form and another form of the same slot on the
// same seeded pictures, over odd and even sizes, start offsets and pitches (negative ones where the
// slot takes a signed pitch), and compares every byte of the outputs, the bytes around the
// written area included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "RuxVideoCommonI420ToPacked.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxVideoCommonRearrange.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonTesting.h"

namespace rux_video_pixel_checks
{
using Bytes = std::vector<uint8_t>;
using PixelCheck = std::function<void(RuxVideoKernel plain, RuxVideoKernel form, std::mt19937&)>;

inline Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int> value(0, 255);
    Bytes out(n);
    for (uint8_t& v : out) v = static_cast<uint8_t>(value(rng));
    return out;
}

// Sizes (width, height) every check walks; the start offsets move the first sample off alignment.
inline const std::pair<uint32_t, uint32_t> kSizes[] = {{1, 1}, {2, 2}, {7, 5}, {16, 9}, {33, 4}};
inline const uint32_t kStarts[] = {0, 1, 3};
constexpr size_t kSlack = 8;  // extra bytes per row, so pitches can grow past the width

// A source of rows rows, pitch bytes apart, and the pointer and pitch a kernel is given: with a
// negative direction the pointer addresses the last row and the pitch walks upwards.
struct Source
{
    Bytes bytes;
    const uint8_t* start;
    int32_t pitch;
    Source(std::mt19937& rng, size_t rowBytes, size_t rows, uint32_t offset, bool upwards)
        : bytes(RandomBytes(rng, (rowBytes + kSlack) * rows + offset + 1))
    {
        const int32_t p = static_cast<int32_t>(rowBytes + kSlack);
        start = bytes.data() + offset + (upwards ? (rows - 1) * size_t(p) : 0);
        pitch = upwards ? -p : p;
    }
};

// An output plane filled with a sentinel, with room for rows rows of pitch bytes.
struct Plane
{
    Bytes bytes;
    size_t pitch;
    Plane(size_t rowBytes, size_t rows)
        : bytes((rowBytes + kSlack) * rows + 16, 0x5A), pitch(rowBytes + kSlack)
    {
    }
    uint8_t* at(uint32_t offset) { return bytes.data() + offset; }
};

inline PixelCheck PlaneCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        for (auto [w, h] : kSizes)
            for (uint32_t offset : kStarts)
                for (bool upwards : {false, true})
                {
                    // Slot 1 reads two source rows per output row.
                    const Source src(rng, w, 2 * h, offset, upwards);
                    Plane a(w, h), b(w, h);
                    const auto p = reinterpret_cast<RuxVideoPlaneKernel>(plain);
                    const auto f = reinterpret_cast<RuxVideoPlaneKernel>(form);
                    p(src.start, src.pitch, a.at(offset), a.pitch, w, h);
                    f(src.start, src.pitch, b.at(offset), b.pitch, w, h);
                    ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " offset " << offset;
                }
    };
}

inline PixelCheck SplitCheck(bool rotated)
{
    return [rotated](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        for (auto [w, h] : kSizes)
            for (uint32_t offset : kStarts)
                for (uint32_t rotation : {0u, 90u, 180u, 270u, 7u})
                {
                    if (!rotated && rotation != 0)
                        continue;
                    const Source src(rng, 2 * w, h, offset, offset == 1);
                    const size_t side = std::max(w, h);
                    Plane a1(side, side), b1(side, side), a2(side, side), b2(side, side);
                    if (rotated)
                    {
                        const auto p = reinterpret_cast<RuxVideoSplitPlaneRotatedKernel>(plain);
                        const auto f = reinterpret_cast<RuxVideoSplitPlaneRotatedKernel>(form);
                        p(src.start, src.pitch, a1.at(offset), a1.pitch, b1.at(0), b1.pitch, w, h,
                          rotation);
                        f(src.start, src.pitch, a2.at(offset), a2.pitch, b2.at(0), b2.pitch, w, h,
                          rotation);
                    }
                    else
                    {
                        const auto p = reinterpret_cast<RuxVideoSplitPlaneKernel>(plain);
                        const auto f = reinterpret_cast<RuxVideoSplitPlaneKernel>(form);
                        p(src.start, src.pitch, a1.at(offset), a1.pitch, b1.at(0), b1.pitch, w, h);
                        f(src.start, src.pitch, a2.at(offset), a2.pitch, b2.at(0), b2.pitch, w, h);
                    }
                    ASSERT_EQ(a1.bytes, a2.bytes) << w << "x" << h << " rotation " << rotation;
                    ASSERT_EQ(b1.bytes, b2.bytes) << w << "x" << h << " rotation " << rotation;
                }
    };
}

inline PixelCheck RotateCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoRotatePlaneKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoRotatePlaneKernel>(form);
        for (auto [w, h] : kSizes)
            for (uint32_t offset : kStarts)
                for (uint32_t rotation : {0u, 90u, 180u, 270u, 45u})
                {
                    const Source src(rng, w, h, offset, offset == 3);
                    const size_t side = std::max(w, h);
                    Plane a(side, side), b(side, side);
                    p(src.start, src.pitch, a.at(offset), a.pitch, w, h, rotation);
                    f(src.start, src.pitch, b.at(offset), b.pitch, w, h, rotation);
                    ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " rotation " << rotation;
                }
    };
}

// Three output planes of a YUV 4:2:0 picture, sized for side x side luma.
struct I420
{
    Plane y, u, v;
    explicit I420(size_t side)
        : y(side + 1, side + 1), u(side / 2 + 1, side / 2 + 1), v(side / 2 + 1, side / 2 + 1)
    {
    }
    bool operator==(const I420& o) const
    {
        return y.bytes == o.y.bytes && u.bytes == o.u.bytes && v.bytes == o.v.bytes;
    }
};

// Slots whose source is one packed plane and whose output is I420 (RGB, packed 4:2:2, M420),
// bytesPerPixel per source pixel and rowsPerRow source rows per picture row; with a rotation the
// kernel takes a fifth size argument.
inline PixelCheck ToI420Check(uint32_t bytesPerPixel, uint32_t rowsPerRow, bool rotated)
{
    return [=](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        for (auto [w, h] : kSizes)
            for (uint32_t offset : kStarts)
                for (int32_t sign : {1, -1})
                    for (int32_t rotation : {0, 90, 180, 270, -90})
                    {
                        if (!rotated && rotation != 0)
                            continue;
                        const int32_t height = sign * static_cast<int32_t>(h);
                        const Source src(rng, size_t{bytesPerPixel} * w, size_t{rowsPerRow} * h,
                                         offset, false);
                        const size_t side = std::max(w, h) + 1;
                        I420 a(side), b(side);
                        if (rotated)
                        {
                            const auto p =
                                reinterpret_cast<RuxVideoPackedToI420RotatedKernel>(plain);
                            const auto f =
                                reinterpret_cast<RuxVideoPackedToI420RotatedKernel>(form);
                            p(a.y.at(offset), a.y.pitch, a.u.at(0), a.u.pitch, a.v.at(1), a.v.pitch,
                              src.start, src.pitch, w, height, rotation);
                            f(b.y.at(offset), b.y.pitch, b.u.at(0), b.u.pitch, b.v.at(1), b.v.pitch,
                              src.start, src.pitch, w, height, rotation);
                        }
                        else
                        {
                            const auto p = reinterpret_cast<RuxVideoRgbToI420Kernel>(plain);
                            const auto f = reinterpret_cast<RuxVideoRgbToI420Kernel>(form);
                            p(a.y.at(offset), a.y.pitch, a.u.at(0), a.u.pitch, a.v.at(1), a.v.pitch,
                              src.start, src.pitch, w, height);
                            f(b.y.at(offset), b.y.pitch, b.u.at(0), b.u.pitch, b.v.at(1), b.v.pitch,
                              src.start, src.pitch, w, height);
                        }
                        ASSERT_TRUE(a == b) << w << "x" << height << " offset " << offset
                                            << " rotation " << rotation;
                    }
    };
}

// YUV 4:2:0 to 32-bit pixels or packed 4:2:2. Only level 0 is compared here: dithered calls draw
// their own seeds, and the seeded entry is what a vector form's dithering is checked through.
inline PixelCheck FromI420Check()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoI420ToPackedKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoI420ToPackedKernel>(form);
        for (auto [w, h] : kSizes)
            for (uint32_t offset : kStarts)
            {
                const Source y(rng, w, h, offset, false);
                const Source u(rng, (w + 1) / 2, (h + 1) / 2, 0, false);
                const Source v(rng, (w + 1) / 2, (h + 1) / 2, 1, false);
                Plane a(4 * w, h), b(4 * w, h);
                p(y.start, size_t(y.pitch), u.start, size_t(u.pitch), v.start, size_t(v.pitch),
                  a.at(offset), a.pitch, w, h, 0);
                f(y.start, size_t(y.pitch), u.start, size_t(u.pitch), v.start, size_t(v.pitch),
                  b.at(offset), b.pitch, w, h, 0);
                ASSERT_EQ(a.bytes, b.bytes) << w << "x" << h << " offset " << offset;
            }
    };
}

inline PixelCheck FlipCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoFlipI420Kernel>(plain);
        const auto f = reinterpret_cast<RuxVideoFlipI420Kernel>(form);
        for (auto [w, h] : kSizes)
            for (uint32_t offset : kStarts)
            {
                I420 a(std::max(w, h) + 1);
                for (Plane* plane : {&a.y, &a.u, &a.v})
                    plane->bytes = RandomBytes(rng, plane->bytes.size());
                I420 b = a;
                p(a.y.at(offset), a.y.pitch, a.u.at(offset), a.u.pitch, a.v.at(0), a.v.pitch, w, h);
                f(b.y.at(offset), b.y.pitch, b.u.at(offset), b.u.pitch, b.v.at(0), b.v.pitch, w, h);
                ASSERT_TRUE(a == b) << w << "x" << h << " offset " << offset;
            }
    };
}

// The checks of slots 0-27, by slot.
inline std::map<uint32_t, PixelCheck> PixelKernelChecks()
{
    return {
        {0, PlaneCheck()},
        {1, PlaneCheck()},
        {2, SplitCheck(false)},
        {3, PlaneCheck()},
        {4, SplitCheck(false)},
        {5, RotateCheck()},
        {6, SplitCheck(true)},
        {7, ToI420Check(4, 1, false)},
        {8, FromI420Check()},
        {9, ToI420Check(4, 1, false)},
        {10, FromI420Check()},
        {11, ToI420Check(4, 1, false)},
        {12, FromI420Check()},
        {13, ToI420Check(4, 1, false)},
        {14, FromI420Check()},
        {15, ToI420Check(4, 1, false)},
        {16, FromI420Check()},
        {17, ToI420Check(3, 1, false)},
        {18, ToI420Check(3, 1, false)},
        {19, ToI420Check(2, 1, false)},
        {20, FromI420Check()},
        {21, ToI420Check(2, 1, false)},
        {22, FromI420Check()},
        {23, ToI420Check(2, 1, false)},
        // M420: three lines of width bytes per two picture rows; the kernel's pitch is the group's.
        {24, ToI420Check(3, 1, false)},
        {25, FlipCheck()},
        {26, ToI420Check(2, 1, true)},
        {27, ToI420Check(2, 1, true)},
    };
}
}  // namespace rux_video_pixel_checks

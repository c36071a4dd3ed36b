// The SSE2 forms of the YUV 4:2:0 output kernels against the portable forms: the same seeds give
// the same bytes at every dither level, across widths that leave vector tails and noise starts
// that wrap the table, and bytes outside the written blocks stay untouched.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RuxVideoCommon.h"
#include "RuxVideoCommonI420ToPacked.h"
#include "internal/RuxVideoCommonI420ToPackedSse2.h"

namespace
{
using Bytes = std::vector<uint8_t>;

struct Seeds
{
    uint64_t values[3];
};
void FixedDraw(void* context, uint64_t values[3])
{
    const Seeds* s = static_cast<const Seeds*>(context);
    for (int i = 0; i < 3; ++i) values[i] = s->values[i];
}

struct Picture
{
    size_t width, height, yPitch, cPitch;
    Bytes y, u, v;
};

Picture RandomPicture(std::mt19937& rng, size_t width, size_t height)
{
    // Pitches beyond the width, so a kernel that reads or writes past a row shows.
    Picture p{width, height, width + 5, (width + 1) / 2 + 3, {}, {}, {}};
    std::uniform_int_distribution<int> value(0, 255);
    p.y.resize(p.yPitch * height);
    p.u.resize(p.cPitch * ((height + 1) / 2));
    p.v.resize(p.u.size());
    for (Bytes* plane : {&p.y, &p.u, &p.v})
        for (uint8_t& b : *plane) b = static_cast<uint8_t>(value(rng));
    return p;
}

using Seeded = void (*)(const RuxVideoI420ToPackedJob*, RuxVideoDitherDraw, void*);

Bytes Convert(Seeded form, RuxVideoPackedOutput output, const Picture& p, uint32_t level,
              Seeds seeds)
{
    const size_t pitch = 4 * p.width + 7;
    Bytes out(pitch * p.height, 0xA5);
    const RuxVideoI420ToPackedJob job = {output,   nullptr,    p.y.data(), p.yPitch,   p.u.data(),
                                         p.cPitch, p.v.data(), p.cPitch,   out.data(), pitch,
                                         p.width,  p.height,   level};
    form(&job, FixedDraw, &seeds);
    return out;
}

const RuxVideoPackedOutput kOutputs[] = {
    RUX_VIDEO_PACKED_ABGR, RUX_VIDEO_PACKED_ARGB, RUX_VIDEO_PACKED_BGRA_BT709,
    RUX_VIDEO_PACKED_BGRA, RUX_VIDEO_PACKED_RGBA, RUX_VIDEO_PACKED_YUYV,
    RUX_VIDEO_PACKED_UYVY,
};

TEST(RuxVideoCommonI420ToPackedSse2, MatchesThePortableFormForTheSameSeeds)
{
    std::mt19937 rng(39);
    // 1090 and 2100 cross the runs of chroma the 32-bit forms take at a time (512 samples).
    const std::pair<size_t, size_t> sizes[] = {
        {1, 1},  {2, 2},  {5, 3},  {15, 4},  {16, 2},  {17, 5},  {32, 4},   {33, 6},  {46, 3},
        {64, 8}, {10, 2}, {98, 7}, {130, 4}, {640, 2}, {641, 3}, {1090, 2}, {2100, 3}};
    // Seeds whose masked starts sit at the table's first and last entries, so reads wrap.
    const Seeds seeds[] = {{{0, 0, 0}},
                           {{0x3FF8, 0x3FFF, 0x3FF9}},
                           {{0x123456789ABCDEF0ull, 0x0FEDCBA987654321ull, 0xFFFFFFFFFFFFFFFFull}}};
    for (const auto& [w, h] : sizes)
    {
        const Picture p = RandomPicture(rng, w, h);
        for (RuxVideoPackedOutput output : kOutputs)
            for (uint32_t level = 0; level <= 4; ++level)
                for (const Seeds& s : seeds)
                    ASSERT_EQ(Convert(RuxVideoCommonI420ToPackedSeededSse2, output, p, level, s),
                              Convert(RuxVideoCommonI420ToPackedSeeded, output, p, level, s))
                        << "output " << output << ", " << w << "x" << h << ", level " << level
                        << ", seed " << s.values[0];
    }
}

TEST(RuxVideoCommonI420ToPackedSse2, ExtremeSamplesClampLikeThePortableForm)
{
    // All-0 and all-255 planes push every colour term and the noise past both ends.
    for (uint8_t luma : {0, 255})
        for (uint8_t chroma : {0, 255})
        {
            Picture p{48,
                      4,
                      48,
                      24,
                      Bytes(48 * 4, luma),
                      Bytes(24 * 2, chroma),
                      Bytes(24 * 2, static_cast<uint8_t>(255 - chroma))};
            for (RuxVideoPackedOutput output : kOutputs)
                for (uint32_t level : {0u, 3u})
                    EXPECT_EQ(Convert(RuxVideoCommonI420ToPackedSeededSse2, output, p, level,
                                      {{0x3FF8, 0x3FF8, 0x3FF8}}),
                              Convert(RuxVideoCommonI420ToPackedSeeded, output, p, level,
                                      {{0x3FF8, 0x3FF8, 0x3FF8}}))
                        << int(luma) << " " << int(chroma) << " " << output;
        }
}

TEST(RuxVideoCommonI420ToPackedSse2, PublicFormsWithoutDitherMatchThePortableForms)
{
    const struct
    {
        RuxVideoI420ToPackedKernel sse2, plain;
    } forms[] = {
        {RuxVideoCommonI420ToAbgrSse2, RuxVideoCommonI420ToAbgrPlain},
        {RuxVideoCommonI420ToArgbSse2, RuxVideoCommonI420ToArgbPlain},
        {RuxVideoCommonI420ToBgraBt709Sse2, RuxVideoCommonI420ToBgraBt709Plain},
        {RuxVideoCommonI420ToBgraSse2, RuxVideoCommonI420ToBgraPlain},
        {RuxVideoCommonI420ToRgbaSse2, RuxVideoCommonI420ToRgbaPlain},
        {RuxVideoCommonI420ToYuyvSse2, RuxVideoCommonI420ToYuyvPlain},
        {RuxVideoCommonI420ToUyvySse2, RuxVideoCommonI420ToUyvyPlain},
    };
    std::mt19937 rng(7);
    const Picture p = RandomPicture(rng, 37, 6);
    for (const auto& f : forms)
    {
        Bytes a(4 * 37 * 6, 0x5A), b(a);
        f.sse2(p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch, a.data(), 4 * 37,
               37, 6, 0);
        f.plain(p.y.data(), p.yPitch, p.u.data(), p.cPitch, p.v.data(), p.cPitch, b.data(), 4 * 37,
                37, 6, 0);
        EXPECT_EQ(a, b);
    }
}
}  // namespace

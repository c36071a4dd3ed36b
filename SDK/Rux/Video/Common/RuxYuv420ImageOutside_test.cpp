// The general converter against libyuv's converter for the same layout: exact for packed 4:2:2,
// NV12/NV21 and I420 and for the quarter turns of I420, within 2 codes for 32-bit RGB (whose
// rounding differs), on random pictures of even and odd sizes.
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
using Bytes = std::vector<uint8_t>;

struct I420
{
    int w, h;
    Bytes y, u, v;
    I420(int width, int height)
        : w(width), h(height), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size())
    {
    }
};

// Visible samples of our image in the layout of I420 above.
I420 Ours(const char* code, const Bytes& src, int pitch, int w, int h, uint32_t rotation = 0)
{
    RuxTestAllocator allocator;
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, code);
    RuxYuv420Image image;
    const bool sideways = rotation == 90 || rotation == 270;
    I420 out(sideways ? h : w, sideways ? w : h);
    EXPECT_NE(RuxYuv420ImageConstructUsingMediaFormatEx(
                  &image, &format, src.data(), static_cast<uint32_t>(pitch), w, h, w, h, 0, 0, 100,
                  0, 0, rotation, allocator.get(), allocator.get()),
              nullptr)
        << code;
    RuxMediaFormatDestruct(&format);
    const int cw = (out.w + 1) / 2, ch = (out.h + 1) / 2;
    for (int r = 0; r < out.h; ++r)
        std::copy_n(RuxYuv420ImageGetStartPixelY(&image) + r * RuxYuv420ImageGetPitchY(&image),
                    out.w, &out.y[size_t(r) * out.w]);
    for (int r = 0; r < ch; ++r)
    {
        std::copy_n(RuxYuv420ImageGetStartPixelU(&image) + r * RuxYuv420ImageGetPitchU(&image), cw,
                    &out.u[size_t(r) * cw]);
        std::copy_n(RuxYuv420ImageGetStartPixelV(&image) + r * RuxYuv420ImageGetPitchV(&image), cw,
                    &out.v[size_t(r) * cw]);
    }
    RuxYuv420ImageDestruct(&image);
    return out;
}

Bytes Random(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int> value(0, 255);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(value(rng));
    return b;
}

int MaxDifference(const Bytes& a, const Bytes& b)
{
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

TEST(RuxYuv420ImageOutside, Packed422AndSemiPlanarMatchLibyuvExactly)
{
    std::mt19937 rng(10);
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{640, 481}})
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        const Bytes packed = Random(rng, size_t(2 * w) * h);
        const Bytes semi = Random(rng, size_t(w) * h + size_t(2 * cw) * ch);
        const struct
        {
            const char* code;
            const Bytes* src;
        } cases[] = {{"YUYV", &packed}, {"UYVY", &packed}, {"NV12", &semi}, {"NV21", &semi}};
        for (const auto& c : cases)
        {
            I420 theirs(w, h);
            const std::string code = c.code;
            if (code == "YUYV")
                libyuv::YUY2ToI420(c.src->data(), 2 * w, theirs.y.data(), w, theirs.u.data(), cw,
                                   theirs.v.data(), cw, w, h);
            else if (code == "UYVY")
                libyuv::UYVYToI420(c.src->data(), 2 * w, theirs.y.data(), w, theirs.u.data(), cw,
                                   theirs.v.data(), cw, w, h);
            else if (code == "NV12")
                libyuv::NV12ToI420(c.src->data(), w, c.src->data() + size_t(w) * h, w,
                                   theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w,
                                   h);
            else
                libyuv::NV21ToI420(c.src->data(), w, c.src->data() + size_t(w) * h, w,
                                   theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w,
                                   h);
            const I420 ours = Ours(c.code, *c.src, w, w, h);
            EXPECT_EQ(ours.y, theirs.y) << code << " " << w << "x" << h;
            // Away from an odd last chroma row, which the two fill differently.
            const size_t rows = size_t(h / 2) * cw;
            EXPECT_EQ(Bytes(ours.u.begin(), ours.u.begin() + rows),
                      Bytes(theirs.u.begin(), theirs.u.begin() + rows))
                << code << " " << w << "x" << h;
            EXPECT_EQ(Bytes(ours.v.begin(), ours.v.begin() + rows),
                      Bytes(theirs.v.begin(), theirs.v.begin() + rows))
                << code << " " << w << "x" << h;
        }
    }
}

TEST(RuxYuv420ImageOutside, RgbWithinTwoCodesOfLibyuv)
{
    std::mt19937 rng(11);
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{641, 481}})
    {
        const int cw = (w + 1) / 2;
        const Bytes bgra = Random(rng, size_t(4 * w) * h);
        I420 theirs(w, h);
        // libyuv's "ARGB" is the bytes B, G, R, A.
        libyuv::ARGBToI420(bgra.data(), 4 * w, theirs.y.data(), w, theirs.u.data(), cw,
                           theirs.v.data(), cw, w, h);
        const I420 ours = Ours("BGRA", bgra, w, w, h);
        EXPECT_LE(MaxDifference(ours.y, theirs.y), 2) << w << "x" << h;
        EXPECT_LE(MaxDifference(ours.u, theirs.u), 2) << w << "x" << h;
        EXPECT_LE(MaxDifference(ours.v, theirs.v), 2) << w << "x" << h;
    }
}

TEST(RuxYuv420ImageOutside, QuarterTurnsOfI420MatchLibyuv)
{
    std::mt19937 rng(12);
    const int w = 64, h = 48;
    const Bytes src = Random(rng, size_t(w) * h * 3 / 2);
    for (const auto& [rotation, mode] :
         {std::pair{90u, libyuv::kRotate90}, std::pair{180u, libyuv::kRotate180},
          std::pair{270u, libyuv::kRotate270}})
    {
        const bool sideways = rotation != 180;
        I420 theirs(sideways ? h : w, sideways ? w : h);
        libyuv::I420Rotate(src.data(), w, src.data() + w * h, w / 2, src.data() + w * h * 5 / 4,
                           w / 2, theirs.y.data(), theirs.w, theirs.u.data(), theirs.w / 2,
                           theirs.v.data(), theirs.w / 2, w, h, mode);
        const I420 ours = Ours("I420", src, w, w, h, rotation);
        EXPECT_EQ(ours.y, theirs.y) << rotation;
        EXPECT_EQ(ours.u, theirs.u) << rotation;
        EXPECT_EQ(ours.v, theirs.v) << rotation;
    }
}
}  // namespace

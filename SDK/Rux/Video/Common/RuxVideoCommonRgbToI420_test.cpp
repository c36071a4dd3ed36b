// Packed RGB to YUV 4:2:0: the kernels' own colours and sizes, the matrix kernel against the
// fixed kernels, and libyuv's ARGBToI420 on random pictures.
#include "RuxVideoCommonRgbToI420.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

struct Kernel
{
    const char* name;
    RuxVideoRgbToI420Kernel kernel;
    uint32_t bytes, r, g, b;
    bool bt709;
};
const Kernel kKernels[] = {
    {"Abgr", RuxVideoCommonAbgrToI420, 4, 3, 2, 1, false},
    {"Argb", RuxVideoCommonArgbToI420, 4, 1, 2, 3, false},
    {"BgraBt709", RuxVideoCommonBgraToI420Bt709, 4, 2, 1, 0, true},
    {"Bgra", RuxVideoCommonBgraToI420, 4, 2, 1, 0, false},
    {"Rgba", RuxVideoCommonRgbaToI420, 4, 0, 1, 2, false},
    {"Rgb24", RuxVideoCommonRgb24ToI420, 3, 0, 1, 2, false},
    {"Bgr24", RuxVideoCommonBgr24ToI420, 3, 2, 1, 0, false},
};

struct Rgb
{
    uint8_t r, g, b;
};

// A w x h source in the kernel's layout, exactly that large; the fourth byte is 0x5A.
Bytes Source(const Kernel& k, uint32_t w, uint32_t h, const std::vector<Rgb>& pixels)
{
    Bytes out(size_t{k.bytes} * w * h, 0x5A);
    for (size_t i = 0; i < size_t{w} * h; ++i)
    {
        out[i * k.bytes + k.r] = pixels[i].r;
        out[i * k.bytes + k.g] = pixels[i].g;
        out[i * k.bytes + k.b] = pixels[i].b;
    }
    return out;
}

struct Out
{
    uint32_t yPitch, cPitch;
    Bytes y, u, v;
};

Out Convert(const Kernel& k, uint32_t w, int32_t h, const std::vector<Rgb>& pixels)
{
    const uint32_t rows = static_cast<uint32_t>(std::abs(h));
    const Bytes src = Source(k, w, rows, pixels);
    Out o{w + 1 + 2, (w + 1) / 2 + 1, {}, {}, {}};
    o.y.assign(o.yPitch * (rows + 2), 0xEE);
    o.u.assign(o.cPitch * ((rows + 1) / 2 + 1), 0xEE);
    o.v = o.u;
    k.kernel(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(), o.cPitch, src.data(),
             static_cast<int32_t>(k.bytes * w), w, h);
    return o;
}

TEST(RuxVideoCommonRgbToI420, KnownColours)
{
    struct Case
    {
        Rgb colour;
        uint8_t y601, u601, v601, y709, u709, v709;
    } cases[] = {
        {{255, 255, 255}, 235, 128, 128, 235, 127, 128},
        {{0, 0, 0}, 16, 128, 128, 16, 128, 128},
        {{255, 0, 0}, 81, 90, 239, 62, 102, 239},
    };
    for (const Kernel& k : kKernels)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << k.name << " " << int{c.colour.r} << ","
                                            << int{c.colour.g} << "," << int{c.colour.b});
            const Out o = Convert(k, 2, 2, std::vector<Rgb>(4, c.colour));
            EXPECT_EQ(o.y[0], k.bt709 ? c.y709 : c.y601);
            EXPECT_EQ(o.y[o.yPitch + 1], o.y[0]);
            EXPECT_EQ(o.u[0], k.bt709 ? c.u709 : c.u601);
            EXPECT_EQ(o.v[0], k.bt709 ? c.v709 : c.v601);
        }
}

TEST(RuxVideoCommonRgbToI420, FourByteKernelsAverageBeforeConverting)
{
    // White, black over red, black: averaging R, G, B first gives U 118, converting each pixel
    // first gives 119 (V is 156 either way).
    const std::vector<Rgb> block = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 0, 0}};
    for (const Kernel& k : kKernels)
    {
        if (k.bt709)
            continue;
        const Out o = Convert(k, 2, 2, block);
        EXPECT_EQ(o.u[0], k.bytes == 4 ? 118 : 119) << k.name;
        EXPECT_EQ(o.v[0], 156) << k.name;
        EXPECT_EQ(o.y[0], 235) << k.name;
        EXPECT_EQ(o.y[o.yPitch], 81) << k.name;
    }
}

TEST(RuxVideoCommonRgbToI420, NegativeHeightReadsTheLastRowFirst)
{
    for (const Kernel& k : kKernels)
    {
        const std::vector<Rgb> rows = {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}};
        const Out o = Convert(k, 2, -2, rows);
        EXPECT_EQ(o.y[0], 235) << k.name;
        EXPECT_EQ(o.y[o.yPitch], 16) << k.name;
    }
}

// A 3 x 3 picture of distinct grey levels: Y of a grey g is 16 + ((220 g) >> 8).
std::vector<Rgb> Greys(uint32_t n)
{
    std::vector<Rgb> out;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint8_t g = static_cast<uint8_t>(20 * i + 10);
        out.push_back({g, g, g});
    }
    return out;
}
uint8_t GreyY(uint32_t i)
{
    return static_cast<uint8_t>(16 + ((220 * (20 * i + 10)) >> 8));
}

TEST(RuxVideoCommonRgbToI420, OddSizesFillTheEvenBlock)
{
    for (const Kernel& k : kKernels)
    {
        SCOPED_TRACE(k.name);
        const Out o = Convert(k, 3, 3, Greys(9));
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
            {
                const uint32_t sr = std::min(r, 2u), sc = std::min(c, 2u);
                // The 3-byte kernels fill the corner block from the row above it.
                const bool corner = r >= 2 && c >= 2;
                const uint32_t from = corner && k.bytes == 3 ? 1 * 3 + 2 : sr * 3 + sc;
                ASSERT_EQ(o.y[r * o.yPitch + c], GreyY(from)) << c << "," << r;
            }
        // Greys have neutral chroma in BT.601; the corner is the mean of neutral neighbours.
        for (uint32_t r = 0; r < 2; ++r)
            for (uint32_t c = 0; c < 2; ++c)
                EXPECT_EQ(o.u[r * o.cPitch + c], k.bt709 ? 127 : 128) << c << "," << r;
        EXPECT_EQ(o.y[4 * o.yPitch], 0xEE) << "a fifth row";
        EXPECT_EQ(o.y[4], 0xEE) << "a fifth column";
    }
}

TEST(RuxVideoCommonRgbToI420, ThreeByteCornerMeansItsNeighbours)
{
    // Chroma above the corner from red, to its left from blue.
    std::vector<Rgb> p(9, Rgb{0, 0, 0});
    p[2] = p[5] = {255, 0, 0};
    p[6] = p[7] = {0, 0, 255};
    p[8] = {0, 255, 0};  // the corner pixel itself is not read
    for (const Kernel& k : kKernels)
    {
        if (k.bytes != 3)
            continue;
        const Out o = Convert(k, 3, 3, p);
        // Above: 128 + ((-38 - 38 + 1) >> 1) = 90; left: 128 + ((111 + 111 + 1) >> 1) = 239.
        EXPECT_EQ(o.u[1], 90) << k.name;
        EXPECT_EQ(o.u[o.cPitch], 239) << k.name;
        EXPECT_EQ(o.u[o.cPitch + 1], (90 + 239 + 1) / 2) << k.name;
    }
}

// A width or height of 1 leaves the 3-byte corner nothing to copy: it comes from the corner pixel,
// reading nothing outside a source of exactly that size.
TEST(RuxVideoCommonRgbToI420, ThreeByteCornerOfOneRowOrColumn)
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{3, 1}, {1, 3}, {1, 1}};
    const Rgb red = {255, 0, 0};
    for (const Kernel& k : kKernels)
        for (auto [w, h] : sizes)
        {
            SCOPED_TRACE(testing::Message() << k.name << " " << w << "x" << h);
            std::vector<Rgb> pixels(size_t{w} * h, Rgb{0, 0, 0});
            pixels.back() = red;
            const Out o = Convert(k, w, static_cast<int32_t>(h), pixels);
            const uint32_t cr = (h - 1) / 2, cc = (w - 1) / 2;
            for (uint32_t r = 2 * cr; r < 2 * cr + 2; ++r)
                for (uint32_t c = 2 * cc; c < 2 * cc + 2; ++c)
                    EXPECT_EQ(o.y[r * o.yPitch + c], k.bt709 ? 62 : 81) << c << "," << r;
            EXPECT_EQ(o.u[cr * o.cPitch + cc], k.bt709 ? 102 : 90);
            EXPECT_EQ(o.v[cr * o.cPitch + cc], 239);
        }
}

TEST(RuxVideoCommonRgbToI420, MatrixKernelWithBt601EqualsTheBgraKernel)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 255);
    const RuxVideoCommonRgbToYuvMatrix bt601 = {{66, 129, 25, -38, -74, 112, 112, -94, -18}};
    for (auto [w, h] : {std::pair<uint32_t, int32_t>{6, 4}, {5, 3}, {4, -3}})
    {
        const uint32_t rows = static_cast<uint32_t>(std::abs(h));
        Bytes src(4 * w * rows);
        for (uint8_t& b : src) b = static_cast<uint8_t>(value(rng));
        Bytes y1(8 * 6, 0), u1(4 * 3, 0), v1(4 * 3, 0), y2 = y1, u2 = u1, v2 = v1;
        RuxVideoCommonBgraToI420(y1.data(), 8, u1.data(), 4, v1.data(), 4, src.data(),
                                 static_cast<int32_t>(4 * w), w, h);
        RuxVideoCommonBgraToI420WithMatrix(y2.data(), 8, u2.data(), 4, v2.data(), 4, src.data(),
                                           static_cast<int32_t>(4 * w), w, h, &bt601);
        EXPECT_EQ(y1, y2) << w << "x" << h;
        EXPECT_EQ(u1, u2) << w << "x" << h;
        EXPECT_EQ(v1, v2) << w << "x" << h;
    }
}

// libyuv names formats by 32-bit word order: its ARGB is the bytes B, G, R, A. It rounds where
// the kernels truncate, so they agree within 2.
TEST(RuxVideoCommonRgbToI420, WithinTwoOfLibyuv)
{
    std::mt19937 rng(420);
    std::uniform_int_distribution<int> value(0, 255);
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {7, 5}, {16, 9}, {34, 20}};
    for (auto [w, h] : sizes)
    {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        const int32_t pitch = static_cast<int32_t>(4 * w + 8);
        Bytes src(static_cast<size_t>(pitch) * h);
        for (uint8_t& b : src) b = static_cast<uint8_t>(value(rng));
        const uint32_t yp = w + 1, cp = cw;
        Bytes y1(yp * (h + 1)), u1(cp * ch), v1(cp * ch), y2 = y1, u2 = u1, v2 = v1;
        RuxVideoCommonBgraToI420(y1.data(), yp, u1.data(), cp, v1.data(), cp, src.data(), pitch, w,
                                 static_cast<int32_t>(h));
        libyuv::ARGBToI420(src.data(), pitch, y2.data(), static_cast<int>(yp), u2.data(),
                           static_cast<int>(cp), v2.data(), static_cast<int>(cp),
                           static_cast<int>(w), static_cast<int>(h));
        auto near = [](const Bytes& a, const Bytes& b, uint32_t pitch, uint32_t cols, uint32_t rows,
                       const char* plane)
        {
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c)
                    ASSERT_LE(std::abs(a[r * pitch + c] - b[r * pitch + c]), 2)
                        << plane << " " << c << "," << r;
        };
        near(y1, y2, yp, w, h, "Y");
        near(u1, u2, cp, cw, ch, "U");
        near(v1, v2, cp, cw, ch, "V");
    }
}
}  // namespace

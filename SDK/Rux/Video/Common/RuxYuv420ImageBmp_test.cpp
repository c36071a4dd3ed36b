// The BMP reader: 24-bit files with padded rows in both row orders, the image size field of 0,
// and refusal of every file whose header the bytes do not bear out (truncated, crafted sizes and
// offsets), which AddressSanitizer watches for reads past the pixel block.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct BmpFields
{
    int32_t width, height;
    uint16_t bits = 24;
    bool zeroImageSize = false;
};

// A BMP file of the given top-down B, G, R picture (width x |height| pixels, rows width x 3 bytes).
Bytes MakeBmp(const BmpFields& f, const Bytes& picture)
{
    const size_t w = static_cast<size_t>(f.width), rows = static_cast<size_t>(std::abs(f.height));
    const size_t bytesPerPixel = f.bits / 8, pitch = (w * bytesPerPixel + 3) & ~size_t{3};
    Bytes file(54 + pitch * rows, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, 10, 54);
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<uint32_t>(f.width));
    Put32(file, 22, static_cast<uint32_t>(f.height));
    file[26] = 1;
    file[28] = static_cast<uint8_t>(f.bits);
    Put32(file, 34, f.zeroImageSize ? 0 : static_cast<uint32_t>(pitch * rows));
    for (size_t r = 0; r < rows; ++r)
    {
        // A positive height stores the bottom row first.
        const size_t stored = f.height > 0 ? rows - 1 - r : r;
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < bytesPerPixel; ++c)
                file[54 + stored * pitch + x * bytesPerPixel + c] =
                    c < 3 ? picture[(r * w + x) * 3 + c] : 255;
    }
    return file;
}

std::string Write(const Bytes& bytes, const char* name)
{
    const std::string path = ::testing::TempDir() + "/" + name + ".bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f)
    {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

Bytes Luma(const RuxYuv420Image* image)
{
    Bytes out;
    const uint8_t* y = RuxYuv420ImageGetStartPixelY(image);
    for (uint64_t r = 0; r < RuxYuv420ImageGetHeight(image); ++r)
        out.insert(out.end(), y + r * RuxYuv420ImageGetPitchY(image),
                   y + r * RuxYuv420ImageGetPitchY(image) + RuxYuv420ImageGetWidth(image));
    return out;
}

TEST(RuxYuv420ImageBmp, ReadsPaddedRowsInBothOrders)
{
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> value(0, 255);
    for (const BmpFields f : {BmpFields{3, 4}, BmpFields{3, -4}, BmpFields{5, 4, 24, true}})
    {
        const size_t w = f.width, rows = std::abs(f.height);
        Bytes picture(w * rows * 3);
        for (uint8_t& b : picture) b = static_cast<uint8_t>(value(rng));
        const std::string path = Write(MakeBmp(f, picture), "picture");
        RuxYuv420Image read, expected;
        ASSERT_NE(RuxYuv420ImageConstructFromBmpFile(&read, path.c_str(), a, a), nullptr)
            << f.width << "x" << f.height;
        ASSERT_NE(
            RuxYuv420ImageConstructFrom24BG(&expected, picture.data(), static_cast<int32_t>(w * 3),
                                            f.width, static_cast<int32_t>(rows), a, a),
            nullptr);
        EXPECT_EQ(Luma(&read), Luma(&expected)) << f.width << "x" << f.height;
        RuxYuv420ImageDestruct(&read);
        RuxYuv420ImageDestruct(&expected);
    }
}

TEST(RuxYuv420ImageBmp, RefusesFilesTheHeaderDoesNotDescribe)
{
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    const Bytes good = MakeBmp({7, 5}, Bytes(7 * 5 * 3, 90));
    std::vector<std::pair<std::string, Bytes>> bad;
    bad.emplace_back("32-bit", MakeBmp({4, 4, 32}, Bytes(4 * 4 * 3, 1)));
    for (size_t cut : {size_t{0}, size_t{2}, size_t{53}, size_t{54}, size_t{60}, good.size() - 1})
        bad.emplace_back("cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut));
    Bytes field = good;
    Put32(field, 18, static_cast<uint32_t>(-7));
    bad.emplace_back("negative width", field);
    field = good;
    Put32(field, 22, 0x40000000);
    bad.emplace_back("huge height", field);
    field = good;
    Put32(field, 22, static_cast<uint32_t>(-16385));
    bad.emplace_back("huge negative height", field);
    field = good;
    Put32(field, 22, 0);
    bad.emplace_back("no rows", field);
    field = good;
    Put32(field, 10, static_cast<uint32_t>(good.size() + 10));
    bad.emplace_back("offset past the end", field);
    field = good;
    Put32(field, 34, 8);
    bad.emplace_back("byte count short of the rows", field);
    field = good;
    Put32(field, 34, 0x7FFFFFFF);
    bad.emplace_back("byte count past the end", field);
    field = good;
    Put32(field, 34, 0);
    Put32(field, 2, 10);
    bad.emplace_back("file size below the offset", field);
    field = good;
    field[30] = 1;
    bad.emplace_back("compressed", field);
    field = good;
    field[1] = 'A';
    bad.emplace_back("signature", field);
    for (const auto& [name, bytes] : bad)
    {
        RuxYuv420Image image;
        EXPECT_EQ(RuxYuv420ImageConstructFromBmpFile(&image, Write(bytes, "bad").c_str(), a, a),
                  nullptr)
            << name;
    }
    RuxYuv420Image image;
    EXPECT_EQ(RuxYuv420ImageConstructFromBmpFile(
                  &image, (::testing::TempDir() + "/no such file.bmp").c_str(), a, a),
              nullptr);
    // The untouched file still reads.
    ASSERT_NE(RuxYuv420ImageConstructFromBmpFile(&image, Write(good, "good").c_str(), a, a),
              nullptr);
    EXPECT_EQ(RuxYuv420ImageGetWidth(&image), 7u);
    RuxYuv420ImageDestruct(&image);
}
// Files written by two image tools from one 3x2 picture (red, green, blue over white, black,
// grey): netpbm leaves the image size field 0, ImageMagick fills it; both have 12-byte rows. The
// ImageMagick file with alpha is 32-bit and refused.
TEST(RuxYuv420ImageBmp, FilesOfImageToolsReadAsThePicture)
{
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    const std::string dir = RuxTestPath(RUX_VIDEO_COMMON_TESTING_DIR "/bmp") + "/";
    // The picture top-down, in the bytes B, G, R.
    const Bytes picture = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 128, 128, 128};
    RuxYuv420Image expected;
    ASSERT_NE(RuxYuv420ImageConstructFrom24BG(&expected, picture.data(), 9, 3, 2, a, a), nullptr);
    // BT.601 studio-range luma of red, green, blue, white, black, mid grey.
    const int bt601[6] = {81, 145, 41, 235, 16, 126};
    const Bytes luma = Luma(&expected);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(luma[size_t(i)], bt601[i], 1) << i;
    for (const char* name : {"netpbm-24bit-3x2.bmp", "imagemagick-24bit-3x2.bmp"})
    {
        RuxYuv420Image read;
        ASSERT_NE(RuxYuv420ImageConstructFromBmpFile(&read, (dir + name).c_str(), a, a), nullptr)
            << name;
        EXPECT_EQ(Luma(&read), luma) << name;
        RuxYuv420ImageDestruct(&read);
    }
    RuxYuv420Image refused;
    EXPECT_EQ(RuxYuv420ImageConstructFromBmpFile(&refused,
                                                 (dir + "imagemagick-32bit-3x2.bmp").c_str(), a, a),
              nullptr);
    RuxYuv420ImageDestruct(&expected);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
}  // namespace

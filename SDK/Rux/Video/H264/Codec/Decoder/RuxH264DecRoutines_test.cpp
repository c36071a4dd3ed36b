// The chroma DC gather and the intra macroblock copy.
#include "RuxH264DecRoutines.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(H264DecRoutines, GatherChromaDcTakesTheFourBlockCorners)
{
    for (uint32_t stride : {8u, 16u})
    {
        std::vector<int16_t> area(8 * stride);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < stride; ++x) area[y * stride + x] = int16_t(100 * y + x - 300);
        int16_t dc[4] = {};
        RuxGatherChromaDc(dc, area.data(), stride);
        EXPECT_EQ(dc[0], 100 * 0 + 0 - 300);  // (0, 0)
        EXPECT_EQ(dc[1], 100 * 0 + 4 - 300);  // (4, 0)
        EXPECT_EQ(dc[2], 100 * 4 + 0 - 300);  // (0, 4)
        EXPECT_EQ(dc[3], 100 * 4 + 4 - 300);  // (4, 4)
    }
}

// A picture view over its own sample arrays, each plane with its own stride.
struct View
{
    RuxH264Picture picture;
    std::vector<uint8_t> y, u, v;
    View(uint32_t lumaPitch, uint32_t chromaPitch, uint8_t fill)
        : y(16 * lumaPitch, fill), u(8 * chromaPitch, fill), v(8 * chromaPitch, fill)
    {
        RuxH264PictureInitView(&picture, 16 * 8, 16);
        picture.lumaPitch = lumaPitch;
        picture.chromaPitch = chromaPitch;
        picture.lumaStart = y.data();
        picture.chromaStart[0] = u.data();
        picture.chromaStart[1] = v.data();
    }
};

TEST(H264DecRoutines, CopyIntraMbsCopiesOnlyIntraKinds)
{
    // One row of macroblocks: column c of each kind.
    const uint8_t kinds[8] = {0, 1, 2, 3, 9, 10, 101, 110};
    std::vector<RuxH264MbInfo> records(8);
    for (uint32_t c = 0; c < 8; ++c)
    {
        records[c].mbType = kinds[c];
        records[c].lumaOffset = 16 * c;
        records[c].chromaOffset = 8 * c;
    }
    View source(16 * 8 + 40, 8 * 8 + 24, 0);
    for (size_t i = 0; i < source.y.size(); ++i) source.y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < source.u.size(); ++i) source.u[i] = static_cast<uint8_t>(i * 5);
    for (size_t i = 0; i < source.v.size(); ++i) source.v[i] = static_cast<uint8_t>(i * 3);

    View untouched(16 * 8 + 8, 8 * 8 + 4, 0xEE);
    View destination = untouched;
    destination.picture.lumaStart = destination.y.data();
    destination.picture.chromaStart[0] = destination.u.data();
    destination.picture.chromaStart[1] = destination.v.data();
    RuxH264CopyIntraMbs(&destination.picture, &source.picture, records.data(), 0);
    EXPECT_EQ(destination.y, untouched.y) << "count 0 touches nothing";
    RuxH264CopyIntraMbs(&destination.picture, &source.picture, records.data() + 6, 2);
    EXPECT_EQ(destination.y, untouched.y) << "inter kinds are skipped";
    EXPECT_EQ(destination.u, untouched.u);

    RuxH264CopyIntraMbs(&destination.picture, &source.picture, records.data(), 8);
    const uint32_t dl = destination.picture.lumaPitch, sl = source.picture.lumaPitch;
    const uint32_t dc = destination.picture.chromaPitch, sc = source.picture.chromaPitch;
    for (uint32_t c = 0; c < 8; ++c)
    {
        const bool intra = kinds[c] <= 10;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 16 * c; x < 16 * c + 16; ++x)
                ASSERT_EQ(destination.y[y * dl + x], intra ? source.y[y * sl + x] : 0xEE)
                    << "kind " << int(kinds[c]);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 8 * c; x < 8 * c + 8; ++x)
            {
                ASSERT_EQ(destination.u[y * dc + x], intra ? source.u[y * sc + x] : 0xEE);
                ASSERT_EQ(destination.v[y * dc + x], intra ? source.v[y * sc + x] : 0xEE);
            }
    }
    // Nothing beside the macroblocks: the columns past the row stay.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 128; x < dl; ++x) ASSERT_EQ(destination.y[y * dl + x], 0xEE);
}
}  // namespace

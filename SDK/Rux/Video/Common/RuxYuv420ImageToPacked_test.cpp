// Whole images out to 32-bit pixels and packed 4:2:2: the colours and alpha position of each
// member, the pitch check, the untouched odd edge, and the 4:2:2 byte layout.
#include "RuxYuv420ImageToPacked.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxTestAllocator.h"
#include "RuxVideoCommon.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// An image filled with one colour, owned together with its allocator. The destructor body runs
// before the members go, so the planes are released while the allocator still exists.
struct Image
{
    RuxTestAllocator allocator;
    RuxYuv420Image image;
    Image(uint32_t w, uint32_t h, uint8_t y, uint8_t u, uint8_t v)
    {
        // EXPECT rather than ASSERT: a fatal googletest assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_NE(RuxYuv420ImageConstruct(&image, w, h, allocator.get(), allocator.get()), nullptr);
        Paint(0, w, h, y);
        // The chroma size is rounded up so that an odd edge is painted too: a 5 x 3 image gets 3 x
        // 2 samples in each chroma plane.
        Paint(1, (w + 1) / 2, (h + 1) / 2, u);
        Paint(2, (w + 1) / 2, (h + 1) / 2, v);
    }
    ~Image() { RuxYuv420ImageDestruct(&image); }
    void Paint(int plane, uint32_t w, uint32_t h, uint8_t value)
    {
        uint8_t* start = plane == 0   ? RuxYuv420ImageGetStartPixelY(&image)
                         : plane == 1 ? RuxYuv420ImageGetStartPixelU(&image)
                                      : RuxYuv420ImageGetStartPixelV(&image);
        const uint64_t pitch = plane == 0   ? RuxYuv420ImageGetPitchY(&image)
                               : plane == 1 ? RuxYuv420ImageGetPitchU(&image)
                                            : RuxYuv420ImageGetPitchV(&image);
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) start[r * pitch + c] = value;
    }
};

using Member = uint8_t* (*)(const RuxYuv420Image*, uint8_t*, size_t, int32_t);

// Lets one test body serve the 32-bit outputs: r, g, b and a say at which byte of a pixel each
// channel is expected, and bt709 selects the expected colour columns.
struct Layout
{
    const char* name;
    Member member;
    int r, g, b, a;  // byte positions
    bool bt709;
};
const Layout kLayouts[] = {
    {"ARGB", RuxYuv420ImageToARGB, 1, 2, 3, 0, false},
    {"Rgb32", RuxYuv420ImageToRgb32, 3, 2, 1, 0, false},
    {"BGRA", RuxYuv420ImageToBGRA, 2, 1, 0, 3, false},
    {"BGRA709", RuxYuv420ImageToBGRA709, 2, 1, 0, 3, true},
    {"RGBA", RuxYuv420ImageToRGBA, 0, 1, 2, 3, false},
};

TEST(RuxYuv420ImageToPacked, ColoursAndAlphaOfEachMember)
{
    // The expected values pin the kernels' integer rounding: white comes out as 254 and not 255,
    // except for green with BT.709.
    const struct
    {
        uint8_t y, u, v;
        uint8_t r601, g601, b601, r709, g709, b709;
    } colours[] = {
        {235, 128, 128, 254, 254, 254, 254, 255, 254},  // white
        {16, 128, 128, 0, 0, 0, 0, 0, 0},               // black
    };
    for (const Layout& l : kLayouts)
        for (const auto& c : colours)
        {
            Image image(2, 2, c.y, c.u, c.v);
            // Two rows of 8 bytes, which is 2 x 2 pixels with no padding.
            Bytes out(16, 0x11);
            ASSERT_EQ(l.member(&image.image, out.data(), 8, 0), out.data()) << l.name;
            EXPECT_EQ(out[l.r], l.bt709 ? c.r709 : c.r601) << l.name << " Y " << int(c.y);
            EXPECT_EQ(out[l.g], l.bt709 ? c.g709 : c.g601) << l.name << " Y " << int(c.y);
            EXPECT_EQ(out[l.b], l.bt709 ? c.b709 : c.b601) << l.name << " Y " << int(c.y);
            EXPECT_EQ(out[l.a], 255) << l.name;
            // Bytes 12 to 15 are the last pixel. The image has one colour, so it must equal the
            // first, which shows that the second row and column were written as well.
            EXPECT_EQ(Bytes(out.begin() + 12, out.end()), Bytes(out.begin(), out.begin() + 4));
        }
    // Saturated red and blue with BT.601.
    const struct
    {
        // White and black have nearly equal channels and would hide a swap of red and blue; these
        // two colours reveal it.
        uint8_t y, u, v, r, g, b;
    } saturated[] = {{81, 90, 240, 253, 0, 0}, {41, 240, 110, 0, 0, 253}};
    for (const auto& c : saturated)
    {
        Image image(2, 2, c.y, c.u, c.v);
        Bytes out(16);
        ASSERT_NE(RuxYuv420ImageToBGRA(&image.image, out.data(), 8, 0), nullptr);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{c.b, c.g, c.r, 255}));
    }
}

TEST(RuxYuv420ImageToPacked, PitchCheckAndOddEdge)
{
    Image wide(640, 2, 100, 128, 128);
    // Two rows of 640 pixels at 4 bytes, so 2560 is the smallest pitch accepted and 2559 is one
    // byte short.
    Bytes buffer(2 * 2560, 0x33);
    EXPECT_EQ(RuxYuv420ImageToBGRA(&wide.image, buffer.data(), 2560, 0), buffer.data());
    // Prefilled with a known byte, so that a single write by the refused call would show in the
    // comparison.
    Bytes untouched(2 * 2560, 0x33);
    EXPECT_EQ(RuxYuv420ImageToBGRA(&wide.image, untouched.data(), 2559, 0), nullptr);
    EXPECT_EQ(untouched, Bytes(2 * 2560, 0x33));
    for (Member m : {RuxYuv420ImageToARGB, RuxYuv420ImageToRgb32, RuxYuv420ImageToRGBA,
                     RuxYuv420ImageToBGRA709})
        EXPECT_EQ(m(&wide.image, untouched.data(), 2559, 0), nullptr);
    // At 2 bytes per pixel the limit for the same image drops to 1280, and 1279 is refused.
    EXPECT_EQ(RuxYuv420ImageToUYVY(&wide.image, buffer.data(), 1280, 0), buffer.data());
    EXPECT_EQ(RuxYuv420ImageToYUYV(&wide.image, buffer.data(), 1279, 0), nullptr);

    // 5 x 3: pixels 0-3 of rows 0 and 1 only.
    Image odd(5, 3, 100, 128, 128);
    Bytes out(3 * 20, 0x77);
    ASSERT_NE(RuxYuv420ImageToBGRA(&odd.image, out.data(), 20, 0), nullptr);
    for (size_t row = 0; row < 3; ++row)
        for (size_t px = 0; px < 5; ++px)
        {
            // The byte looked at is the alpha at offset 3, which the kernel sets to 255. It can't
            // be mistaken for the 0x77 filling, whatever the colour.
            const bool written = row < 2 && px < 4;
            EXPECT_EQ(out[row * 20 + px * 4 + 3], written ? 255 : 0x77) << row << " " << px;
        }
}

TEST(RuxYuv420ImageToPacked, Packed422ByteLayout)
{
    Image image(4, 2, 0, 100, 200);
    uint8_t* y = RuxYuv420ImageGetStartPixelY(&image.image);
    const uint64_t pitch = RuxYuv420ImageGetPitchY(&image.image);
    // Numbers the luma samples 1 to 8 in reading order, so each output byte can be traced to its
    // pixel: i = 5 goes to row 1, column 1 with the value 6.
    for (int i = 0; i < 8; ++i) y[(i / 4) * pitch + i % 4] = static_cast<uint8_t>(i + 1);
    Bytes yuyv(16), uyvy(16);
    ASSERT_NE(RuxYuv420ImageToYUYV(&image.image, yuyv.data(), 8, 0), nullptr);
    ASSERT_NE(RuxYuv420ImageToUYVY(&image.image, uyvy.data(), 8, 0), nullptr);
    // The single chroma row serves both luma rows, so 100 and 200 come back unchanged in the
    // second half.
    EXPECT_EQ(yuyv, (Bytes{1, 100, 2, 200, 3, 100, 4, 200, 5, 100, 6, 200, 7, 100, 8, 200}));
    EXPECT_EQ(uyvy, (Bytes{100, 1, 200, 2, 100, 3, 200, 4, 100, 5, 200, 6, 100, 7, 200, 8}));
}

TEST(RuxYuv420ImageToPacked, DitherZeroRepeatsAndDitherVaries)
{
    ASSERT_TRUE(RuxVideoCommonModuleInitialize());  // switches the random source on
    Image image(64, 16, 120, 110, 140);
    // 64 pixels at 4 bytes give the pitch of 256 used below, for 16 rows.
    Bytes a(64 * 16 * 4), b(a.size());
    ASSERT_NE(RuxYuv420ImageToRgb32(&image.image, a.data(), 256, 0), nullptr);
    ASSERT_NE(RuxYuv420ImageToRgb32(&image.image, b.data(), 256, 0), nullptr);
    EXPECT_EQ(a, b);
    // Fresh noise starts: some of several dithered calls differ from the first.
    ASSERT_NE(RuxYuv420ImageToRgb32(&image.image, a.data(), 256, 2), nullptr);
    bool differs = false;
    // Up to four tries, because one dithered call could draw the same noise as the first by
    // chance.
    for (int i = 0; i < 4 && !differs; ++i)
    {
        ASSERT_NE(RuxYuv420ImageToRgb32(&image.image, b.data(), 256, 2), nullptr);
        differs = a != b;
    }
    EXPECT_TRUE(differs);
    RuxVideoCommonModuleUninitialize();
}
}  // namespace

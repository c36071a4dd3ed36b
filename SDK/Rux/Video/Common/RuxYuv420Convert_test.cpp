// The converters into YUV 4:2:0 and the image operations: the format list, rotation and
// bottom-up sources against pixel positions worked out here, each chroma plane read with its own
// pitch, NV12 against libyuv's NV12ToI420, sharpening and scaling statuses, allocation failures,
// and every converter at every small size and rotation on memory pre-filled with a sentinel.
#include "RuxYuv420Convert.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxVideoCommonDownscale.h"
#include "RuxVideoCommonRgbToI420.h"
#include "RuxVideoCommonSmooth.h"

namespace
{
// Gives n samples drawn from low to high, both ends included. The draws advance the caller's rng,
// so within a test the order of the Random calls decides which bytes a buffer gets, and a fixed
// seed repeats them from run to run.
std::vector<uint8_t> Random(std::mt19937& rng, size_t n, int low = 0, int high = 255)
{
    // The distribution works on int because the standard does not allow uint8_t as its type; the
    // values are narrowed when stored.
    std::uniform_int_distribution<int> value(low, high);
    std::vector<uint8_t> out(n);
    for (uint8_t& v : out) v = static_cast<uint8_t>(value(rng));
    return out;
}

// Sample (x, y) of plane i of an image.
uint8_t At(const RuxYuv420Image* image, int i, uint64_t x, uint64_t y)
{
    // Nothing here checks x or y against the image size. FullyWritten depends on that, since it
    // reads the rounded-up chroma column and row that lie outside the w / 2 x h / 2 chroma.
    const uint8_t* start = i == 0   ? RuxYuv420ImageGetStartPixelY(image)
                           : i == 1 ? RuxYuv420ImageGetStartPixelU(image)
                                    : RuxYuv420ImageGetStartPixelV(image);
    // The pitch is asked for per plane and may exceed the width, so neighbouring rows need not be
    // adjacent in memory.
    const uint64_t pitch = i == 0   ? RuxYuv420ImageGetPitchY(image)
                           : i == 1 ? RuxYuv420ImageGetPitchU(image)
                                    : RuxYuv420ImageGetPitchV(image);
    return start[y * pitch + x];
}

// The visible samples of plane i, row by row; `rounded` takes the chroma size rounded up.
std::vector<uint8_t> PlaneOf(const RuxYuv420Image* image, int i, bool rounded = false)
{
    // The result is packed without row padding, so two images with different pitches, or an image
    // and a tight buffer, can be compared as plain vectors.
    uint64_t w = RuxYuv420ImageGetWidth(image), h = RuxYuv420ImageGetHeight(image);
    if (i)
    {
        // A 5 x 3 image gives 2 x 1 chroma samples by default and 3 x 2 with rounded. The larger
        // size relies on the image having room for it.
        w = rounded ? (w + 1) / 2 : w / 2;
        h = rounded ? (h + 1) / 2 : h / 2;
    }
    std::vector<uint8_t> out;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) out.push_back(At(image, i, x, y));
    return out;
}

// An image that destructs itself.
struct Image
{
    RuxYuv420Image image;
    // Stays false until Keep has seen a non-null result, so a refused or unused image is never
    // destructed.
    bool built = false;
    // Hands out the inner image, so that &image can go straight to the Rux functions. The address
    // of the wrapper itself is therefore not available through &.
    RuxYuv420Image* operator&() { return &image; }
    // Tests declare their allocator before their images. Locals are destroyed in reverse order, so
    // the planes go back while the allocator still exists.
    ~Image()
    {
        if (built)
            RuxYuv420ImageDestruct(&image);
    }
    // Takes a constructor's answer directly, as in image.Keep(Construct(&image, ...)). The
    // argument is evaluated first, so the image is already built or refused when built is set, and
    // the returned bool feeds ASSERT_TRUE.
    bool Keep(RuxYuv420Image* result)
    {
        built = result != nullptr;
        return built;
    }
};

// The std::string copies the characters out of the local buffer before it goes out of scope.
std::string Text(const RuxMediaFormat& f)
{
    char buffer[RUX_MEDIAFORMAT_CSTR_SIZE];
    return RuxMediaFormatGetCStr(&f, buffer);
}

// The vector holds one foreign entry before the call. Codes appended behind it, or a vector
// cleared first, would give a different sequence from the expected one.
TEST(RuxYuv420Convert, FormatListInOrderAtTheFront)
{
    RuxTestAllocator allocator;
    RuxVector_RuxMediaFormat list;
    RuxVector_RuxMediaFormatConstructDefault(&list, allocator.get());
    RuxMediaFormat last;
    RuxMediaFormatConstructCStr(&last, "XXXX");
    ASSERT_TRUE(RuxVector_RuxMediaFormatPushBack(&list, &last));
    ASSERT_TRUE(RuxMediaFormatListSupported(&list));
    // The 23 codes in their order, followed by the entry that was there beforehand and has been
    // pushed to the end.
    const std::vector<std::string> expected = {"*420", "I420", "YU12", "M420", "YUYV", "YUY2",
                                               "2vuy", "yuvs", "UYVY", "HDYC", "yuv2", "yuvu",
                                               "420f", "420v", "NV12", "NV21", "BYR1", "BYR2",
                                               "24BG", "raw ", "BGRA", "RGBA", "ARGB", "XXXX"};
    std::vector<std::string> actual;
    for (size_t i = 0; i < RuxVector_RuxMediaFormatSize(&list); ++i)
        actual.push_back(Text(*RuxVector_RuxMediaFormatAt(&list, i)));
    EXPECT_EQ(actual, expected);
    // Stops one short of the end, because the last entry is XXXX, which is not an accepted code.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_TRUE(RuxMediaFormatIsSupported(RuxVector_RuxMediaFormatAt(&list, i))) << i;
    // Destructed by hand before the count below, since the vector's storage comes from this
    // allocator and would otherwise still be live.
    RuxVector_RuxMediaFormatDestruct(&list);
    EXPECT_EQ(allocator.liveBlocks(), 0u);

    // Several of these are near misses: yuvU and YUVU differ from yuvu only in case, and raw lacks
    // the trailing blank of the accepted code. They show that codes are compared exactly.
    for (const char* other : {"XXXX", "yuvU", "YUVU", "NV16", "I42", "raw", "", "7"})
    {
        RuxMediaFormat f;
        RuxMediaFormatConstructCStr(&f, other);
        EXPECT_FALSE(RuxMediaFormatIsSupported(&f)) << other;
    }
    // The counterpart to the refused yuvU and YUVU: the all lower-case spelling is accepted.
    RuxMediaFormat yuvu;
    RuxMediaFormatConstructCStr(&yuvu, "yuvu");
    EXPECT_TRUE(RuxMediaFormatIsSupported(&yuvu));
}

// Where source sample (x, y) of a w x h plane lands after a clockwise rotation.
std::pair<uint32_t, uint32_t> Rotated(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                      uint32_t rotation)
{
    // The results are coordinates in the turned plane, which is h wide and w high for 90 and 270.
    // The caller passes the size of the plane before rotation.
    switch (rotation)
    {
        case 90:
            // The bottom left sample moves to the top left: in a 4 x 2 plane (0, 1) becomes (2 - 1
            // - 1, 0) = (0, 0).
            return {h - 1 - y, x};
        case 180:
            return {w - 1 - x, h - 1 - y};
        case 270:
            // The top right sample moves to the top left: in a 4 x 2 plane (3, 0) becomes (0, 4 -
            // 1 - 3) = (0, 0).
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

// Both layouts are built from the same bytes, so swapping the meaning of the two chroma bytes must
// swap the U and V planes and change nothing else.
TEST(RuxYuv420Convert, Nv12AndNv21Rotated)
{
    std::mt19937 rng(1);
    const uint32_t w = 640, h = 480;
    const auto y = Random(rng, w * h);
    // 240 rows of 320 pairs: a chroma row is 640 bytes long, the same as a luma row, which is why
    // one pitch serves both planes.
    const auto uv = Random(rng, w * h / 2);
    RuxTestAllocator allocator;
    for (uint32_t rotation : {0u, 90u, 180u, 270u})
        for (bool nv21 : {false, true})
        {
            Image image;
            ASSERT_TRUE(image.Keep(nv21 ? RuxYuv420ImageConstructFromNv21Rotated(
                                              &image, y.data(), uv.data(), w, w, h, rotation,
                                              allocator.get(), allocator.get())
                                        : RuxYuv420ImageConstructFromNv12Rotated(
                                              &image, y.data(), uv.data(), w, w, h, rotation,
                                              allocator.get(), allocator.get())));
            // 90 % 180 and 270 % 180 are both 90, while 0 and 180 give 0, so this holds exactly
            // for the rotations that exchange width and height.
            const bool sideways = rotation % 180;
            EXPECT_EQ(RuxYuv420ImageGetWidth(&image), sideways ? h : w);
            EXPECT_EQ(RuxYuv420ImageGetHeight(&image), sideways ? w : h);
            // Three corners, one sample on the bottom edge and one inside. The corners catch
            // offsets that are wrong by one, and the inner point has different x and y, so an
            // exchange of the axes shows.
            for (auto [sx, sy] :
                 {std::pair<uint32_t, uint32_t>{0, 0}, {639, 0}, {5, 479}, {321, 123}, {639, 479}})
            {
                const auto [dx, dy] = Rotated(sx, sy, w, h, rotation);
                EXPECT_EQ(At(&image, 0, dx, dy), y[sy * w + sx])
                    << rotation << " " << sx << "," << sy;
                // Chroma is rotated in its own 320 x 240 grid. With 90 degrees the source sample
                // (5, 479) has chroma (2, 239), which lands at (240 - 1 - 239, 2) = (0, 2).
                const auto [cx, cy] = Rotated(sx / 2, sy / 2, w / 2, h / 2, rotation);
                // A pair starts at twice its chroma column: for (321, 123) that is row 61, bytes
                // 320 and 321. The source column is halved first so that an odd one still finds
                // the start of its pair.
                const uint8_t first = uv[(sy / 2) * w + 2 * (sx / 2)];
                const uint8_t second = uv[(sy / 2) * w + 2 * (sx / 2) + 1];
                EXPECT_EQ(At(&image, 1, cx, cy), nv21 ? second : first) << rotation;
                EXPECT_EQ(At(&image, 2, cx, cy), nv21 ? first : second) << rotation;
            }
        }
    // The result bypasses Keep, so the wrapper's destructor leaves this image alone. The block
    // count after it shows that the refusal kept no memory.
    Image refused;
    EXPECT_EQ(RuxYuv420ImageConstructFromNv12Rotated(&refused, y.data(), uv.data(), w, w, h, 45,
                                                     allocator.get(), allocator.get()),
              nullptr);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// The same picture stored top-down and bottom-up.
struct Flipped
{
    // y and c hold the rows from top to bottom, yFlipped and cFlipped the same rows in reverse
    // order. The bytes inside a row keep their order.
    std::vector<uint8_t> y, c, yFlipped, cFlipped;
};
// Only whole rows are moved, so the chroma may be interleaved pairs or two planes side by side;
// chromaPitch is the full length of one stored chroma row. h has to be even for the h / 2 chroma
// rows to cover the picture.
Flipped FlippedPicture(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t chromaPitch)
{
    Flipped f{Random(rng, w * h), Random(rng, chromaPitch * (h / 2)), {}, {}};
    // The condition tests r and then decrements it, so the body sees h - 1 down to 0. The unsigned
    // counter is never compared after wrapping, and a height of 0 copies nothing.
    for (uint32_t r = h; r-- > 0;)
        f.yFlipped.insert(f.yFlipped.end(), f.y.begin() + r * w, f.y.begin() + (r + 1) * w);
    for (uint32_t r = h / 2; r-- > 0;)
        f.cFlipped.insert(f.cFlipped.end(), f.c.begin() + r * chromaPitch,
                          f.c.begin() + (r + 1) * chromaPitch);
    return f;
}

// A reversed picture read with -h must give the same planes as the upright one read with h. The
// pointers passed are the starts of the buffers in both cases; finding the last row is the
// converter's work.
TEST(RuxYuv420Convert, NegativeHeightsReadBottomUp)
{
    std::mt19937 rng(2);
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{8, 6}, {10, 4}, {6, 8}})
    {
        const auto W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
        // The chroma pitch is w because w / 2 pairs of two bytes make up a row.
        const Flipped nv = FlippedPicture(rng, w, h, w);
        Image up, down;
        ASSERT_TRUE(up.Keep(RuxYuv420ImageConstructFromNv21Rotated(
            &up, nv.yFlipped.data(), nv.cFlipped.data(), W, W, -H, 0, a, a)));
        ASSERT_TRUE(down.Keep(RuxYuv420ImageConstructFromNv21Rotated(
            &down, nv.y.data(), nv.c.data(), W, W, H, 0, a, a)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(PlaneOf(&up, i), PlaneOf(&down, i)) << "NV21 " << i;

        // Planar sources, rotated or copied: the chroma planes are the two halves of c.
        const Flipped p = FlippedPicture(rng, w, h, w);
        // Each chroma row of w bytes holds U in its first half and V in its second. Both planes
        // are read with pitch W, twice their width, and V starts cp bytes after U.
        const int32_t cp = W / 2;
        // With the sideways rotations the order of steps matters: the rows have to be put upright
        // before turning. Undoing the bottom-up order after a turn by 90 would need a left to
        // right mirror instead.
        for (uint32_t rotation : {0u, 90u, 270u})
        {
            Image pu, pd;
            ASSERT_TRUE(pu.Keep(RuxYuv420ImageConstructFromPlanesRotated(
                &pu, p.yFlipped.data(), W, p.cFlipped.data(), W, p.cFlipped.data() + cp, W, W, -H,
                rotation, a, a)));
            ASSERT_TRUE(pd.Keep(RuxYuv420ImageConstructFromPlanesRotated(
                &pd, p.y.data(), W, p.c.data(), W, p.c.data() + cp, W, W, H, rotation, a, a)));
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(PlaneOf(&pu, i), PlaneOf(&pd, i)) << "planes " << rotation << " " << i;
        }
        Image du, dd;
        // The copying constructor takes no rotation and is checked with the same bytes as the
        // rotating one.
        ASSERT_TRUE(du.Keep(
            RuxYuv420ImageConstructFromPlaneData(&du, p.yFlipped.data(), W, p.cFlipped.data(), W,
                                                 p.cFlipped.data() + cp, W, W, -H, a, a)));
        ASSERT_TRUE(dd.Keep(RuxYuv420ImageConstructFromPlaneData(&dd, p.y.data(), W, p.c.data(), W,
                                                                 p.c.data() + cp, W, W, H, a, a)));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(PlaneOf(&du, i), PlaneOf(&dd, i)) << "data " << i;
    }
}

// Pictures small enough to follow byte by byte, so the expected values come from the layout itself
// and not from another converter.
TEST(RuxYuv420Convert, SmallPicturesByHand)
{
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    // NV21 4 x 2 with the chroma row V0 U0 V1 U1.
    const uint8_t y[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t vu[] = {100, 200, 101, 201};
    Image nv21;
    ASSERT_TRUE(nv21.Keep(RuxYuv420ImageConstructFromNv21Rotated(&nv21, y, vu, 4, 4, 2, 0, a, a)));
    // In the row 100 200 101 201 the second byte of each pair is U, which gives 200 201; the first
    // bytes 100 101 are V.
    EXPECT_EQ(PlaneOf(&nv21, 1), (std::vector<uint8_t>{200, 201}));
    EXPECT_EQ(PlaneOf(&nv21, 2), (std::vector<uint8_t>{100, 101}));
    EXPECT_EQ(PlaneOf(&nv21, 0), std::vector<uint8_t>(y, y + 8));

    // NV12 mirrored: the luma row 1 2 3 4 becomes 4 3 2 1, the pairs reverse their order.
    std::vector<uint8_t> planes(8 + 2 + 2);
    // The same chroma row is now read as NV12, so 100 101 are U and 200 201 are V. The output
    // buffer holds 8 luma bytes, then U at 8 and V at 10.
    RuxYuv420ConvertNv12Mirrored(planes.data(), 4, planes.data() + 8, 2, planes.data() + 10, 2, y,
                                 vu, 4, 4, 2);
    // Mirroring reverses the order of the pairs but not the two bytes within one: U becomes 101
    // 100 and V 201 200. Reversing the row bytewise would mix the two planes.
    EXPECT_EQ(planes, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 101, 100, 201, 200}));

    // Rotating a 4 x 2 luma plane by 90: the first row is (row 1 column 0, row 0 column 0).
    const uint8_t c[] = {9, 9};
    Image rotated;
    ASSERT_TRUE(rotated.Keep(
        RuxYuv420ImageConstructFromPlanesRotated(&rotated, y, 4, c, 2, c, 2, 4, 2, 90, a, a)));
    EXPECT_EQ(RuxYuv420ImageGetWidth(&rotated), 2u);
    // Source columns are read from the bottom up and become rows: column 0 holds 1 above 5 and
    // gives 5 1, column 1 holds 2 above 6 and gives 6 2.
    EXPECT_EQ(PlaneOf(&rotated, 0), (std::vector<uint8_t>{5, 1, 6, 2, 7, 3, 8, 4}));
}

// The U and V pitches differ from each other, and neither is taken from the luma. Reading V with
// U's pitch would start its second row at byte 8 and not at 24, which the random bytes reveal.
TEST(RuxYuv420Convert, EachChromaPlaneIsReadWithItsOwnPitch)
{
    std::mt19937 rng(3);
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    const uint32_t w = 16, h = 8;
    const auto y = Random(rng, w * h);
    // U rows 8 bytes apart, V rows 24 bytes apart.
    const auto u = Random(rng, 8 * h / 2);
    // 24 bytes for each of the 4 rows, though only the first 8 of a row are samples; the rest is
    // padding that must not appear in the image.
    const auto v = Random(rng, 24 * h / 2);
    Image copied, scaled;
    ASSERT_TRUE(copied.Keep(RuxYuv420ImageConstructFromPlaneData(&copied, y.data(), 16, u.data(), 8,
                                                                 v.data(), 24, 16, 8, a, a)));
    // Equal sizes resample to the source itself.
    ASSERT_TRUE(scaled.Keep(RuxYuv420ImageConstructFromPlanarBuffers(
        &scaled, 16, 8, y.data(), 16, u.data(), 8, v.data(), 24, 16, 8, a, a)));
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c)
        {
            EXPECT_EQ(At(&copied, 1, c, r), u[r * 8 + c]);
            EXPECT_EQ(At(&copied, 2, c, r), v[r * 24 + c]) << r << "," << c;
            EXPECT_EQ(At(&scaled, 1, c, r), u[r * 8 + c]);
            EXPECT_EQ(At(&scaled, 2, c, r), v[r * 24 + c]) << r << "," << c;
        }
}

// With 6 x 4 the luma takes bytes 0 to 23, U 24 to 29 and V 30 to 35, the chroma rows being 3
// bytes long. The whole buffer is 36 bytes.
TEST(RuxYuv420Convert, I420BufferLayout)
{
    std::mt19937 rng(4);
    RuxTestAllocator allocator;
    const uint32_t w = 6, h = 4;
    // Exactly the bytes of the layout, so a read past it is seen.
    const auto data = Random(rng, w * h * 3 / 2);
    // The negative height reverses the rows inside each plane, while the planes stay where they
    // are: U still begins at 24 and V at 30.
    for (int32_t height : {4, -4})
    {
        Image image;
        ASSERT_TRUE(image.Keep(RuxYuv420ImageConstructFromI420Buffer(
            &image, data.data(), 6, height, allocator.get(), allocator.get())));
        for (uint32_t r = 0; r < h; ++r)
        {
            const uint32_t sr = height < 0 ? h - 1 - r : r;
            for (uint32_t c = 0; c < w; ++c) EXPECT_EQ(At(&image, 0, c, r), data[sr * w + c]);
        }
        for (uint32_t r = 0; r < h / 2; ++r)
        {
            // For -4 the chroma rows 0 and 1 come from stored rows 1 and 0, so the first U sample
            // of the image is byte 27.
            const uint32_t sr = height < 0 ? h / 2 - 1 - r : r;
            for (uint32_t c = 0; c < w / 2; ++c)
            {
                EXPECT_EQ(At(&image, 1, c, r), data[24 + sr * 3 + c]);
                EXPECT_EQ(At(&image, 2, c, r), data[30 + sr * 3 + c]);
            }
        }
    }
}

TEST(RuxYuv420Convert, Nv12MatchesLibyuv)
{
    std::mt19937 rng(5);
    // Even widths with even and odd heights. At 2 x 1 the visible chroma has no rows, so that case
    // compares the luma alone.
    for (auto [w, h] : {std::pair<int, int>{64, 48}, {66, 37}, {2, 1}, {30, 17}})
    {
        // Six bytes of padding follow each row, so a converter that took the width for the pitch
        // would drift further off with each row.
        const int pitch = w + 6;
        // An odd height still has a chroma row for its last luma row: 37 rows need 19.
        const int chromaRows = (h + 1) / 2;
        const auto y = Random(rng, static_cast<size_t>(pitch * h));
        const auto uv = Random(rng, static_cast<size_t>(pitch * chromaRows));
        const int cw = (w + 1) / 2;
        std::vector<uint8_t> ly(static_cast<size_t>(w * h)),
            lu(static_cast<size_t>(cw * chromaRows)), lv(lu.size());
        ASSERT_EQ(libyuv::NV12ToI420(y.data(), pitch, uv.data(), pitch, ly.data(), w, lu.data(), cw,
                                     lv.data(), cw, w, h),
                  0);
        std::vector<uint8_t> ry(ly.size()), ru(lu.size()), rv(lu.size());
        RuxYuv420ConvertNv12(ry.data(), static_cast<size_t>(w), ru.data(), static_cast<size_t>(cw),
                             rv.data(), static_cast<size_t>(cw), y.data(), uv.data(), pitch,
                             static_cast<uint32_t>(w), h);
        // The output rows are packed, so this compares the complete luma, including the last row
        // of an odd height.
        EXPECT_EQ(ry, ly) << w << "x" << h;
        // The visible chroma of a 4:2:0 image is w / 2 x h / 2.
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c)
            {
                ASSERT_EQ(ru[static_cast<size_t>(r * cw + c)], lu[static_cast<size_t>(r * cw + c)])
                    << w << "x" << h << " at " << c << "," << r;
                ASSERT_EQ(rv[static_cast<size_t>(r * cw + c)], lv[static_cast<size_t>(r * cw + c)])
                    << w << "x" << h << " at " << c << "," << r;
            }
    }
}

// The first part checks the demosaic step by hand on one 2 x 2 tile, where every site touches an
// edge. The second checks that the converter is that step followed by the BGRA conversion.
TEST(RuxYuv420Convert, BayerDemosaicAndConversion)
{
    // B 10, G 20 / G 30, R 40: at the top left the clamped neighbours above and to the left are
    // the pixel itself.
    const uint8_t mosaic[] = {10, 20, 30, 40};
    uint8_t bgra[16];
    // Four bytes per pixel make the output pitch 8: pixel (0, 0) is at byte 0, (1, 0) at 4, (0, 1)
    // at 8 and (1, 1) at 12.
    RuxYuv420DemosaicBggr(mosaic, 2, 2, 2, bgra, 8);
    EXPECT_EQ(bgra[0], 10);
    // Below, above, left and right add up to 70, and 70 / 4 = 17.5 gives 17 because the shift
    // drops the fraction.
    EXPECT_EQ(bgra[1], (30 + 10 + 10 + 20) >> 2);
    // The four diagonal neighbours after clamping: below left 30, above left 10, below right 40,
    // above right 20. Their mean is 25.
    EXPECT_EQ(bgra[2], (30 + 10 + 40 + 20) >> 2);
    EXPECT_EQ(bgra[3], 255);
    // Green on a blue row: B from left and right (the right one clamps to the pixel itself), R
    // from above (itself) and below.
    EXPECT_EQ(bgra[4], (10 + 20) >> 1);
    EXPECT_EQ(bgra[5], 20);
    EXPECT_EQ(bgra[6], (20 + 40) >> 1);
    // Green on a red row: B from above and below, R from left and right.
    EXPECT_EQ(bgra[8], (10 + 30) >> 1);
    EXPECT_EQ(bgra[10], (30 + 40) >> 1);
    // The red site: B from the diagonals, G from the cross, each clamped into the mosaic.
    EXPECT_EQ(bgra[12], (10 + 20 + 30 + 40) >> 2);
    // Above 20, right clamped to 40, left 30 and below clamped to 40 add up to 130, which gives
    // 32.
    EXPECT_EQ(bgra[13], (20 + 40 + 30 + 40) >> 2);
    EXPECT_EQ(bgra[14], 40);

    // The conversion is the BGRA kernel's on the demosaiced picture; a negative height reads it
    // bottom-up.
    std::mt19937 rng(10);
    const uint32_t w = 6, h = 4;
    const auto src = Random(rng, w * h);
    std::vector<uint8_t> picture(4 * w * h);
    // Demosaiced once, in stored order, and used for both heights. The colour of a site depends on
    // its stored row, so turning the rows before demosaicing would put blue and red at the wrong
    // sites.
    RuxYuv420DemosaicBggr(src.data(), w, w, h, picture.data(), 4 * w);
    for (int32_t height : {4, -4})
    {
        std::vector<uint8_t> expected(w * h * 3 / 2), actual(expected.size());
        // Splits one packed buffer of 36 bytes into luma at 0, U at 24 and V at 30, so a single
        // comparison covers all three planes.
        auto planes = [&](std::vector<uint8_t>& p) {
            return std::tuple{p.data(), p.data() + w * h, p.data() + w * h + w * h / 4};
        };
        auto [ey, eu, ev] = planes(expected);
        auto [ay, au, av] = planes(actual);
        // The sign of the height is applied here, on the finished picture, which is the order the
        // Bayer converter has to match.
        RuxVideoCommonBgraToI420(ey, w, eu, w / 2, ev, w / 2, picture.data(), 4 * w, w, height);
        RuxYuv420ConvertBayerBggr(ay, w, au, w / 2, av, w / 2, src.data(), w, w, height);
        EXPECT_EQ(actual, expected) << height;
    }
}

TEST(RuxYuv420Convert, SharpenStatuses)
{
    std::mt19937 rng(6);
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    const uint32_t w = 12, h = 10;
    const auto y = Random(rng, w * h);
    const auto c = Random(rng, w * h / 2);
    Image source, destination, small;
    // The chroma buffer has rows of 12 bytes with U in the first six and V in the last six, hence
    // the common pitch and the offset of 6.
    ASSERT_TRUE(source.Keep(RuxYuv420ImageConstructFromPlaneData(
        &source, y.data(), 12, c.data(), 12, c.data() + 6, 12, 12, 10, a, a)));
    ASSERT_TRUE(destination.Keep(RuxYuv420ImageConstruct(&destination, w, h, a, a)));
    // Two rows short of the source. It serves first as a destination that must be refused and
    // later as a scratch image that must be passed over.
    ASSERT_TRUE(small.Keep(RuxYuv420ImageConstruct(&small, w, h - 2, a, a)));
    Image big;
    ASSERT_TRUE(big.Keep(RuxYuv420ImageConstruct(&big, w + 4, h, a, a)));
    // Gives the destination known contents, so a write made by one of the refused calls can be
    // seen afterwards.
    std::memset(RuxYuv420ImageGetStartPixelY(&destination), 9,
                RuxYuv420ImageGetPitchY(&destination) * h);
    const std::vector<uint8_t> untouched = PlaneOf(&destination, 0);

    EXPECT_EQ(RuxYuv420ImageSharpen(&source, nullptr, &destination, 0, a), 1);
    EXPECT_EQ(RuxYuv420ImageSharpen(&source, nullptr, &destination, 7, a), 2);
    EXPECT_EQ(RuxYuv420ImageSharpen(&source, nullptr, &small, 3, a), 3);
    // Without a scratch image the temporary has to come from the allocator, so a single failed
    // allocation leads to status 4.
    allocator.failOnce(1);
    EXPECT_EQ(RuxYuv420ImageSharpen(&source, nullptr, &destination, 3, a), 4);
    // The failing calls on this destination, including the failed allocation, must return before
    // the first luma sample is written.
    EXPECT_EQ(PlaneOf(&destination, 0), untouched);

    for (uint32_t level = 1; level <= 6; ++level)
    {
        // With a temporary, with a scratch image, and with one too small to use.
        for (RuxYuv420Image* scratch : {static_cast<RuxYuv420Image*>(nullptr), &small, &big})
        {
            Image out;
            ASSERT_TRUE(out.Keep(RuxYuv420ImageConstruct(&out, w, h, a, a)));
            EXPECT_EQ(RuxYuv420ImageSharpen(&source, scratch, &out, level, a), 0);
            std::vector<uint8_t> smoothed(w * h), expected(w * h);
            // The kernel's last argument runs against the level: level 1 passes 5 and level 6
            // passes 0. The expected plane is computed from the original bytes with packed rows.
            RuxVideoCommonSharpenPlane(y.data(), w, w, h, smoothed.data(), w, expected.data(), w,
                                       6 - level);
            EXPECT_EQ(PlaneOf(&out, 0), expected) << level;
            for (int i = 1; i < 3; ++i)
            {
                EXPECT_EQ(PlaneOf(&out, i), PlaneOf(&source, i));
                // Equal samples alone would also be found if the planes were shared, so the
                // addresses are compared as well.
                EXPECT_NE(i == 1 ? RuxYuv420ImageGetStartPixelU(&out)
                                 : RuxYuv420ImageGetStartPixelV(&out),
                          i == 1 ? RuxYuv420ImageGetStartPixelU(&source)
                                 : RuxYuv420ImageGetStartPixelV(&source))
                    << "the chroma is a private copy";
            }
        }
    }
    // In place, and into a copy that shares the source's planes: only the destination changes.
    Image copy;
    // The copy starts out sharing its planes with source. Sharpening into it has to give it luma
    // of its own first, or the result would also appear in source.
    ASSERT_TRUE(copy.Keep(RuxYuv420ImageConstructCopy(&copy, &source)));
    const std::vector<uint8_t> before = PlaneOf(&source, 0);
    std::vector<uint8_t> smoothed(w * h), expected(w * h);
    // Strength 2 is 6 - 4, matching the level 4 used by the calls below.
    RuxVideoCommonSharpenPlane(y.data(), w, w, h, smoothed.data(), w, expected.data(), w, 2);
    EXPECT_EQ(RuxYuv420ImageSharpen(&source, nullptr, &copy, 4, a), 0);
    EXPECT_EQ(PlaneOf(&copy, 0), expected);
    EXPECT_EQ(PlaneOf(&source, 0), before);
    // Source and destination are the same image, already sharpened once. A second pass starts from
    // those samples, so the result has to move away from the single-pass plane.
    EXPECT_EQ(RuxYuv420ImageSharpen(&copy, nullptr, &copy, 4, a), 0);
    EXPECT_NE(PlaneOf(&copy, 0), expected);
    // source still holds its original samples here, so sharpening it in place must give exactly
    // the single-pass result.
    EXPECT_EQ(RuxYuv420ImageSharpen(&source, nullptr, &source, 4, a), 0);
    EXPECT_EQ(PlaneOf(&source, 0), expected);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// Walks through the ratios that have kernels of their own, then the general ones, then a failed
// allocation. For the special ratios only the luma is compared with the kernel; the flat and
// equal-size cases compare all three planes.
TEST(RuxYuv420Convert, ScalerPathsAndRefusals)
{
    std::mt19937 rng(7);
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    // W x H is the source size and w x h the destination size. Both pictures are packed, with U
    // after w * h luma bytes and V a quarter of that later. The destination is resized and filled
    // anew on each call, so no samples remain from the call before.
    auto scale = [&](const std::vector<uint8_t>& src, uint32_t W, uint32_t H, uint32_t w,
                     uint32_t h, std::vector<uint8_t>* dst)
    {
        dst->assign(w * h * 3 / 2, 0xEE);
        uint8_t* d = dst->data();
        return RuxYuv420ScalePlanes(d, w, d + w * h, w / 2, d + w * h + w * h / 4, w / 2, w, h,
                                    src.data(), W, src.data() + W * H, W / 2,
                                    src.data() + W * H + W * H / 4, W / 2, W, H, a);
    };
    const auto src = Random(rng, 48 * 36 * 3 / 2);
    std::vector<uint8_t> dst;
    // An odd width, an odd height and a zero in either place are refused for the destination; the
    // line after the loop has an odd source width.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{23, 18}, {24, 17}, {0, 18}, {24, 0}})
        EXPECT_FALSE(scale(src, 48, 36, w, h, &dst)) << w << "x" << h;
    EXPECT_FALSE(scale(src, 47, 36, 24, 18, &dst));

    // 2:1: smoothed with the border kept, then 2x2 means.
    ASSERT_TRUE(scale(src, 48, 36, 24, 18, &dst));
    std::vector<uint8_t> smoothed(48 * 36), expected(24 * 18);
    // Smoothing comes before the halving. Leaving it out, or averaging first, would give other
    // samples on random input.
    RuxVideoCommonSmoothPlane(src.data(), 48, 48, 36, smoothed.data(), 48, false, false);
    RuxVideoCommonDownscaleHalfBox(smoothed.data(), 48, expected.data(), 24, 24, 18);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 24 * 18), expected);
    // 4:1 and 4:3 compute what their kernels compute.
    const auto big = Random(rng, 48 * 48 * 3 / 2);
    // 48 to 12 is 4:1 in both directions, and 48 to 36 further down is 4:3. The source is square
    // so that both ratios divide evenly.
    ASSERT_TRUE(scale(big, 48, 48, 12, 12, &dst));
    std::vector<uint8_t> quarter(12 * 12), scratch(48 * 12);
    RuxVideoCommonDownscaleQuarter(big.data(), 48, quarter.data(), 12, scratch.data(), 12, 12);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 12 * 12), quarter);
    ASSERT_TRUE(scale(big, 48, 48, 36, 36, &dst));
    std::vector<uint8_t> threeQuarters(36 * 36);
    RuxVideoCommonDownscaleThreeQuarters(big.data(), 48, threeQuarters.data(), 36, 36, 36);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 36 * 36), threeQuarters);

    // Any other ratio keeps a flat picture flat, in every plane; equal sizes copy.
    const std::vector<uint8_t> flat(48 * 36 * 3 / 2, 90);
    // Smaller both ways, larger both ways, height only, width only, and equal. A flat picture
    // stays at 90 only if the filter weights add up to one, edges included, and no sample keeps
    // the 0xEE fill.
    for (auto [w, h] :
         {std::pair<uint32_t, uint32_t>{30, 20}, {60, 50}, {48, 20}, {30, 36}, {48, 36}})
    {
        ASSERT_TRUE(scale(flat, 48, 36, w, h, &dst)) << w << "x" << h;
        EXPECT_EQ(dst, std::vector<uint8_t>(w * h * 3 / 2, 90)) << w << "x" << h;
    }
    // Random content at equal size must come back byte for byte, which the flat picture could not
    // show.
    ASSERT_TRUE(scale(src, 48, 36, 48, 36, &dst));
    EXPECT_EQ(dst, src);
    // This ratio needs scratch memory, so the failed allocation has to come back as false.
    allocator.failOnce(1);
    EXPECT_FALSE(scale(src, 48, 36, 30, 20, &dst));
    // The scaler is the only user of this allocator here, so a zero count means its scratch memory
    // was returned after successes, refusals and the failure alike.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(RuxYuv420Convert, ImageScaleChecksItsRectangles)
{
    RuxTestAllocator allocator;
    RuxAllocator* a = allocator.get();
    Image source, destination;
    ASSERT_TRUE(source.Keep(RuxYuv420ImageConstruct(&source, 32, 32, a, a)));
    ASSERT_TRUE(destination.Keep(RuxYuv420ImageConstruct(&destination, 16, 16, a, a)));
    // The planes get 50, 51 and 52, so a plane scaled from the wrong source would show in its
    // value.
    for (int i = 0; i < 3; ++i)
    {
        uint8_t* start = i == 0   ? RuxYuv420ImageGetStartPixelY(&source)
                         : i == 1 ? RuxYuv420ImageGetStartPixelU(&source)
                                  : RuxYuv420ImageGetStartPixelV(&source);
        // Fills whole rows including the padding: 32 rows of luma, 16 rows for each chroma plane.
        std::memset(start, 50 + i,
                    (i ? RuxYuv420ImageGetPitchU(&source) : RuxYuv420ImageGetPitchY(&source)) *
                        (i ? 16 : 32));
    }
    EXPECT_TRUE(RuxYuv420ImageScale(&source, &destination, a));
    // 256 is the 16 x 16 luma and 64 the 8 x 8 chroma of the destination.
    EXPECT_EQ(PlaneOf(&destination, 0), std::vector<uint8_t>(256, 50));
    EXPECT_EQ(PlaneOf(&destination, 2), std::vector<uint8_t>(64, 52));
    // Columns 20 to 35 run past the source width of 32. The next call stays within the source, but
    // its columns 10 to 17 run past the destination width of 16.
    EXPECT_FALSE(RuxYuv420ImageScaleRect(&source, 20, 0, 16, 16, &destination, 0, 0, 8, 8, a));
    EXPECT_FALSE(RuxYuv420ImageScaleRect(&source, 0, 0, 16, 16, &destination, 10, 0, 8, 8, a));
    // Both rectangles end exactly at the edge, 16 + 16 = 32 and 8 + 8 = 16, which is still inside.
    EXPECT_TRUE(RuxYuv420ImageScaleRect(&source, 16, 16, 16, 16, &destination, 8, 8, 8, 8, a));
}

// An allocator whose blocks start out full of a sentinel.
constexpr uint8_t kSentinel = 0xEE;
// Makes forgotten samples visible: whatever a converter leaves out still holds the sentinel when
// the image is read, where ordinary memory might happen to contain a plausible value.
struct SentinelAllocator
{
    RuxAllocator allocator;
    SentinelAllocator()
    {
        // The two lambdas capture nothing, which lets them convert to plain function pointers; the
        // sentinel is a namespace constant and needs no capture.
        RuxAllocatorConstruct(
            &allocator,
            [](RuxAllocator*, size_t size)
            {
                // malloc may answer null for a size of 0, which would look like a failed
                // allocation, so at least one byte is requested.
                void* block = std::malloc(size ? size : 1);
                if (block)
                    std::memset(block, kSentinel, size);
                return block;
            },
            [](RuxAllocator*, void* block, size_t) { std::free(block); }, RUX_ALLOCATOR_NO_LIMIT,
            nullptr);
    }
};

// No sentinel in the w x h luma or the ceil(w/2) x ceil(h/2) chroma.
::testing::AssertionResult FullyWritten(const RuxYuv420Image* image)
{
    for (int i = 0; i < 3; ++i)
    {
        // Uses the rounded-up chroma, so for a 5 x 5 image 3 x 3 samples are checked and not the
        // visible 2 x 2. The extra row and column are where an odd size is most easily missed.
        const std::vector<uint8_t> plane = PlaneOf(image, i, true);
        for (size_t k = 0; k < plane.size(); ++k)
            if (plane[k] == kSentinel)
                return ::testing::AssertionFailure() << "plane " << i << " sample " << k;
    }
    return ::testing::AssertionSuccess();
}

// Checks that samples were written, not that they are right. The source stays at 200 or below, and
// the fill values 16 and 128 also differ from the sentinel 0xEE, which is 238.
TEST(RuxYuv420Convert, EveryConverterWritesEverySampleAtOddSizes)
{
    std::mt19937 rng(8);
    SentinelAllocator sentinel;
    RuxAllocator* a = &sentinel.allocator;
    // Sources never hold the sentinel, so a sentinel in the output was never written.
    const auto src = Random(rng, 64 * 64, 0, 200);
    // All cases read from this one buffer at different offsets. Their planes may overlap, which
    // does no harm because the source is only read.
    const uint8_t* s = src.data();
    using Build = std::function<RuxYuv420Image*(RuxYuv420Image*, int32_t, int32_t, uint32_t)>;
    // Caller-plane converters write into an image of the right size.
    auto intoImage =
        [a](uint32_t w, uint32_t h,
            std::function<void(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t)> convert,
            RuxYuv420Image* image)
    {
        // The planes come fresh from the sentinel allocator, so before convert runs every sample
        // still counts as unwritten.
        if (!RuxYuv420ImageConstruct(image, w, h, a, a))
            return static_cast<RuxYuv420Image*>(nullptr);
        convert(RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetPitchY(image),
                RuxYuv420ImageGetStartPixelU(image), RuxYuv420ImageGetPitchU(image),
                RuxYuv420ImageGetStartPixelV(image), RuxYuv420ImageGetPitchV(image));
        return image;
    };
    // Brings the converters to one signature: image, width, signed height, rotation. Entries
    // without a rotation leave that parameter unnamed and ignore it. The pitches are chosen for
    // widths up to 9; a packed UYVY row then needs five groups of 4 bytes, hence 20.
    const std::pair<const char*, Build> converters[] = {
        {"planes rotated",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t r)
         {
             // V has pitch 9 while Y and U have 16, so the chroma planes are again read at
             // different distances.
             return RuxYuv420ImageConstructFromPlanesRotated(i, s, 16, s + 8, 16, s + 300, 9, w, h,
                                                             r, a, a);
         }},
        {"plane data",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t) {
             return RuxYuv420ImageConstructFromPlaneData(i, s, 16, s + 8, 16, s + 300, 9, w, h, a,
                                                         a);
         }},
        {"I420 buffer", [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         { return RuxYuv420ImageConstructFromI420Buffer(i, s, w, h, a, a); }},
        {"planar buffers",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             // Here w and h are the size to produce, while the source stays at 10 x 7, so most of
             // the cases really resample.
             return RuxYuv420ImageConstructFromPlanarBuffers(i, w, h, s, 16, s + 8, 16, s + 300, 9,
                                                             10, 7, a, a);
         }},
        {"NV12 rotated", [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t r)
         { return RuxYuv420ImageConstructFromNv12Rotated(i, s, s + 200, 20, w, h, r, a, a); }},
        {"NV21 rotated", [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t r)
         { return RuxYuv420ImageConstructFromNv21Rotated(i, s, s + 200, 20, w, h, r, a, a); }},
        {"UYVY rotated", [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t r)
         { return RuxYuv420ImageConstructFromUyvyRotated(i, s, 20, w, h, r, a, a); }},
        {"M420", [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         { return RuxYuv420ImageConstructFromM420(i, s, 9, w, h, a, a); }},
        {"NV12 mirrored",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             // The image gets the absolute size, while the converter below receives the signed
             // height: the sign says only in which order the source rows are stored.
             return intoImage(
                 static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)),
                 [&](uint8_t* y, size_t yp, uint8_t* u, size_t up, uint8_t* v, size_t vp) {
                     RuxYuv420ConvertNv12Mirrored(y, yp, u, up, v, vp, s, s + 200, 20,
                                                  static_cast<uint32_t>(w), h);
                 },
                 i);
         }},
        {"NV21 mirrored",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             return intoImage(
                 static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)),
                 [&](uint8_t* y, size_t yp, uint8_t* u, size_t up, uint8_t* v, size_t vp) {
                     RuxYuv420ConvertNv21Mirrored(y, yp, u, up, v, vp, s, s + 200, 20,
                                                  static_cast<uint32_t>(w), h);
                 },
                 i);
         }},
        {"I422",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             return intoImage(
                 static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)),
                 [&](uint8_t* y, size_t yp, uint8_t* u, size_t up, uint8_t* v, size_t vp)
                 {
                     // This converter takes its source planes first and the destination last, the
                     // reverse of the NV12, NV21 and Bayer calls in this table.
                     RuxYuv420ConvertI422(s, 16, s + 8, 16, s + 300, 9, y, yp, u, up, v, vp,
                                          static_cast<uint32_t>(w), h);
                 },
                 i);
         }},
        {"NV12",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             return intoImage(
                 static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)),
                 [&](uint8_t* y, size_t yp, uint8_t* u, size_t up, uint8_t* v, size_t vp) {
                     RuxYuv420ConvertNv12(y, yp, u, up, v, vp, s, s + 200, 20,
                                          static_cast<uint32_t>(w), h);
                 },
                 i);
         }},
        {"NV21",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             return intoImage(
                 static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)),
                 [&](uint8_t* y, size_t yp, uint8_t* u, size_t up, uint8_t* v, size_t vp) {
                     RuxYuv420ConvertNv21(y, yp, u, up, v, vp, s, s + 200, 20,
                                          static_cast<uint32_t>(w), h);
                 },
                 i);
         }},
        {"Bayer",
         [&](RuxYuv420Image* i, int32_t w, int32_t h, uint32_t)
         {
             return intoImage(
                 static_cast<uint32_t>(std::abs(w)), static_cast<uint32_t>(std::abs(h)),
                 [&](uint8_t* y, size_t yp, uint8_t* u, size_t up, uint8_t* v, size_t vp) {
                     // The BGRA kernel behind this converter rounds the luma up to even sizes, so
                     // a 9 x 9 picture is written as 10 x 10 and the destination planes need room
                     // for that.
                     RuxYuv420ConvertBayerBggr(y, yp, u, up, v, vp, s, 12, static_cast<uint32_t>(w),
                                               h);
                 },
                 i);
         }},
    };
    // Sizes 1 to 9 cover single rows and columns, odd and even sizes, and both sides of 8. That
    // makes 9 x 9 x 4 x 2 = 648 runs for each converter.
    for (const auto& [name, build] : converters)
        for (int32_t w = 1; w <= 9; ++w)
            for (int32_t h = 1; h <= 9; ++h)
                for (uint32_t rotation : {0u, 90u, 180u, 270u})
                    for (int32_t sign : {1, -1})
                    {
                        // A new image for each run brings newly filled memory; reusing one would
                        // let samples from an earlier run pass as written. It is destructed by
                        // hand at the end of the loop, and a null result leaves the test before
                        // that.
                        RuxYuv420Image image;
                        ASSERT_NE(build(&image, w, sign * h, rotation), nullptr) << name;
                        EXPECT_TRUE(FullyWritten(&image))
                            << name << " " << w << "x" << sign * h << " rotation " << rotation;
                        RuxYuv420ImageDestruct(&image);
                    }
}

TEST(RuxYuv420Convert, ConstructorsSurviveEveryAllocationFailure)
{
    std::mt19937 rng(9);
    const auto src = Random(rng, 64 * 64);
    const uint8_t* s = src.data();
    using Build = std::function<RuxYuv420Image*(RuxYuv420Image*, RuxAllocator*)>;
    // Covers rotation, plain copying, resampling with its scratch memory, and the semi-planar and
    // packed sources. The planes all point at the same bytes, since the picture itself is not
    // examined.
    const Build builds[] = {
        [&](RuxYuv420Image* i, RuxAllocator* a) {
            return RuxYuv420ImageConstructFromPlanesRotated(i, s, 16, s, 16, s, 16, 8, 6, 90, a, a);
        },
        [&](RuxYuv420Image* i, RuxAllocator* a)
        { return RuxYuv420ImageConstructFromI420Buffer(i, s, 8, 6, a, a); },
        [&](RuxYuv420Image* i, RuxAllocator* a) {
            // 16 x 12 down to 10 x 6 is a true resample, so allocations for scratch memory take
            // part in the failures as well as those for the image.
            return RuxYuv420ImageConstructFromPlanarBuffers(i, 10, 6, s, 16, s, 16, s, 16, 16, 12,
                                                            a, a);
        },
        [&](RuxYuv420Image* i, RuxAllocator* a)
        { return RuxYuv420ImageConstructFromNv12Rotated(i, s, s, 16, 8, 6, 270, a, a); },
        [&](RuxYuv420Image* i, RuxAllocator* a)
        { return RuxYuv420ImageConstructFromUyvyRotated(i, s, 16, 8, 6, 0, a, a); },
    };
    // Lets the first allocation fail, then the second, and so on, until a build succeeds because k
    // lies beyond its last allocation. A constructor with three allocations would answer null for
    // k = 1 to 3 and end the loop at k = 4.
    for (const Build& build : builds)
        for (long k = 1;; ++k)
        {
            // A new allocator per round starts counting from the beginning, and its block counts
            // belong to this one attempt.
            RuxTestAllocator allocator;
            allocator.failOnce(k);
            RuxYuv420Image image;
            RuxYuv420Image* result = build(&image, allocator.get());
            // On success the image is released before the counts are read, so both outcomes face
            // the same demand: no block left and no bad free.
            if (result)
                RuxYuv420ImageDestruct(&image);
            EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
            EXPECT_EQ(allocator.badFrees(), 0u) << k;
            // Placed after the checks, so the successful round is verified too before the loop
            // ends.
            if (result)
                break;
        }
}
}  // namespace

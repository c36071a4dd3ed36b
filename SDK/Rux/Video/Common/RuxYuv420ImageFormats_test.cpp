// The general converter's placement, orientation, reduction and refusal rules on one table; the
// per-format members' layouts; every FourCC at small odd sizes and every rotation writing every
// sample; and the scaled conversion of a video frame choosing its reduction.
#include "RuxYuv420ImageFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RuxMallocAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The frame entry points take their plane allocator from here as well.
RuxAllocator* Heap()
{
    // The static runs the initialisation once, on the first call; later calls only re-check the
    // stored answer, so a failed start is reported by each test that asks for the allocator.
    static const bool ready = RuxMallocAllocatorInitialize();
    EXPECT_TRUE(ready);
    return RuxMallocAllocatorGetDefault();
}

// Ties the format's destruct to scope, so Convert can return early on a refusal without leaving a
// constructed format behind.
struct Format
{
    RuxMediaFormat f;
    explicit Format(const char* code) { RuxMediaFormatConstructCStr(&f, code); }
    ~Format() { RuxMediaFormatDestruct(&f); }
};

// Bytes of one plane's visible samples (chroma rounded up), row by row.
Bytes PlaneOf(const RuxYuv420Image* image, int index)
{
    const uint64_t w = RuxYuv420ImageGetWidth(image), h = RuxYuv420ImageGetHeight(image);
    // Rounding up keeps the last chroma column and row of odd sizes: 9x7 luma gives 5x4 chroma
    // samples, where 9 / 2 would drop one column.
    const uint64_t pw = index ? (w + 1) / 2 : w, ph = index ? (h + 1) / 2 : h;
    const uint8_t* start = index == 0   ? RuxYuv420ImageGetStartPixelY(image)
                           : index == 1 ? RuxYuv420ImageGetStartPixelU(image)
                                        : RuxYuv420ImageGetStartPixelV(image);
    const uint64_t pitch = index == 0   ? RuxYuv420ImageGetPitchY(image)
                           : index == 1 ? RuxYuv420ImageGetPitchU(image)
                                        : RuxYuv420ImageGetPitchV(image);
    Bytes out;
    // Only pw bytes of each row are taken, so row padding never enters the result. Planes of
    // images with different pitches can therefore be compared directly, and sample x of row r sits
    // at r * pw + x.
    for (uint64_t r = 0; r < ph; ++r)
        out.insert(out.end(), start + r * pitch, start + r * pitch + pw);
    return out;
}

// Both bounds are inclusive. The tests seed the generator with constants, but the standard does
// not fix a distribution's exact output, so expectations must compare conversions with each other
// or with the source bytes, never with literal random values.
Bytes Random(std::mt19937& rng, size_t n, int low = 0, int high = 255)
{
    // The distribution is over int because the standard does not allow uint8_t as its type; the
    // cast below loses nothing while the bounds stay within 0..255.
    std::uniform_int_distribution<int> value(low, high);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(value(rng));
    return b;
}

// Converts and answers the image's size and planes, or an empty result for null.
struct Result
{
    // A refused conversion keeps these defaults, which is why the refusal rows of the case table
    // expect 0x0.
    bool ok = false;
    uint64_t width = 0, height = 0;
    Bytes y, u, v;
    // Kept for comparing addresses only. Convert destructs its image before returning, so nothing
    // may be read through this pointer.
    const uint8_t* yStart = nullptr;
};
// Runs the general converter once and copies everything out, so callers own no image. The pitch is
// in pixels whatever the format, the crop is given as size and then origin, and the defaults mean
// full scale, no output size and no rotation.
Result Convert(const char* code, const void* data, uint32_t pitch, int32_t w, int32_t h, int32_t cw,
               int32_t ch, int32_t cx, int32_t cy, int32_t percentage = 100, int32_t ow = 0,
               int32_t oh = 0, uint32_t rotation = 0)
{
    Format f(code);
    RuxYuv420Image image;
    Result r;
    // Null means nothing was constructed, so this return must skip the destruct below.
    if (!RuxYuv420ImageConstructUsingMediaFormatEx(&image, &f.f, data, pitch, w, h, cw, ch, cx, cy,
                                                   percentage, ow, oh, rotation, Heap(), Heap()))
        return r;
    r.ok = true;
    r.width = RuxYuv420ImageGetWidth(&image);
    r.height = RuxYuv420ImageGetHeight(&image);
    // The planes have to be copied while the image still exists; the destruct that follows ends
    // its hold on the samples.
    r.y = PlaneOf(&image, 0);
    r.u = PlaneOf(&image, 1);
    r.v = PlaneOf(&image, 2);
    r.yStart = RuxYuv420ImageGetStartPixelY(&image);
    RuxYuv420ImageDestruct(&image);
    return r;
}

// One 640x480 picture per layout is run through a table of crops, reductions and rotations. Only
// acceptance and the resulting size are checked here; the pixels are left to the tests that
// follow.
TEST(RuxYuv420ImageConvertGeneral, PlacementRotationReductionAndRefusals)
{
    std::mt19937 rng(1);
    const Bytes bgra = Random(rng, 640 * 480 * 4);
    const Bytes i420 = Random(rng, 640 * 480 * 3 / 2);
    const Bytes yuyv = Random(rng, 640 * 480 * 2);
    const Bytes m420 = Random(rng, 640 * 480 * 3 / 2);
    // The refusals sit right at the limits: 641 columns from 0 and 640 columns from 1 both end at
    // 641, while 320 columns from 320 end at exactly 640 and pass. M420 is accepted only when the
    // rectangle is the whole picture, so both a smaller crop and one moved down by two rows are
    // refused.
    const struct Case
    {
        const char* name;
        const char* code;
        const Bytes* data;
        // The output size is in the picture's own orientation, width and height below are those of
        // the finished image. 640x480 at 25 per cent is 160x120, and the 90 degree turn makes the
        // image 120x160.
        int32_t cw, ch, cx, cy, percentage, ow, oh;
        uint32_t rotation;
        bool ok;
        uint64_t width, height;
    } cases[] = {
        {"one pixel too wide", "BGRA", &bgra, 641, 480, 0, 0, 100, 0, 0, 0, false, 0, 0},
        {"one pixel too wide from 1", "BGRA", &bgra, 640, 480, 1, 0, 100, 0, 0, 0, false, 0, 0},
        {"one row too high", "I420", &i420, 640, 481, 0, 0, 100, 0, 0, 0, false, 0, 0},
        {"exact fit", "BGRA", &bgra, 320, 240, 320, 240, 100, 0, 0, 0, true, 320, 240},
        {"negative crop size", "BGRA", &bgra, -2, 240, 0, 0, 100, 0, 0, 0, false, 0, 0},
        {"rotation 90", "BGRA", &bgra, 640, 480, 0, 0, 100, 0, 0, 90, true, 480, 640},
        {"rotation 270 of I420", "I420", &i420, 640, 480, 0, 0, 100, 0, 0, 270, true, 480, 640},
        {"rotation 90 of YUYV", "YUYV", &yuyv, 640, 480, 0, 0, 100, 0, 0, 90, true, 480, 640},
        {"rotation 45", "BGRA", &bgra, 640, 480, 0, 0, 100, 0, 0, 45, false, 0, 0},
        {"percentage 60", "BGRA", &bgra, 640, 480, 0, 0, 60, 0, 0, 0, false, 0, 0},
        {"50 per cent to 320x240", "BGRA", &bgra, 640, 480, 0, 0, 50, 320, 240, 0, true, 320, 240},
        {"25 per cent rotated", "I420", &i420, 640, 480, 0, 0, 25, 160, 120, 90, true, 120, 160},
        {"yuv2", "yuv2", &yuyv, 640, 480, 0, 0, 100, 0, 0, 0, false, 0, 0},
        {"yuvu", "yuvu", &yuyv, 640, 480, 0, 0, 100, 0, 0, 0, false, 0, 0},
        {"M420 whole", "M420", &m420, 640, 480, 0, 0, 100, 0, 0, 0, true, 640, 480},
        {"M420 cropped", "M420", &m420, 320, 240, 0, 0, 100, 0, 0, 0, false, 0, 0},
        {"M420 moved", "M420", &m420, 640, 478, 0, 2, 100, 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        // The same 640 serves all formats because the pitch counts pixels, not bytes.
        const Result r = Convert(c.code, c.data->data(), 640, 640, 480, c.cw, c.ch, c.cx, c.cy,
                                 c.percentage, c.ow, c.oh, c.rotation);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.width, c.width) << c.name;
        EXPECT_EQ(r.height, c.height) << c.name;
    }
}

// Crops a 64x48 picture at origins that are negative, odd or even, and compares each with the crop
// at the origin it should resolve to.
TEST(RuxYuv420ImageConvertGeneral, CropOriginsFollowTheLayout)
{
    std::mt19937 rng(2);
    const Bytes bgra = Random(rng, 64 * 48 * 4);
    const Bytes i420 = Random(rng, 64 * 48 * 3 / 2);
    const Bytes yuyv = Random(rng, 64 * 48 * 2);
    // A negative x with the full width is origin 0.
    EXPECT_EQ(Convert("BGRA", bgra.data(), 64, 64, 48, 64, 20, -1, 4).y,
              Convert("BGRA", bgra.data(), 64, 64, 48, 64, 20, 0, 4).y);
    // A negative x centres: (64 - 20) / 2 = 22.
    EXPECT_EQ(Convert("BGRA", bgra.data(), 64, 64, 48, 20, 20, -1, 4).y,
              Convert("BGRA", bgra.data(), 64, 64, 48, 20, 20, 22, 4).y);
    // 4:2:2 and planar sources start at the even pixel below an odd x; RGB ones do not.
    for (const auto& [code, data] : {std::pair{"YUYV", &yuyv}, std::pair{"I420", &i420}})
    {
        // An x of 3 inside a shared chroma pair cannot be honoured without splitting the pair, so
        // the crop is expected to equal the one at 2, in chroma as well as luma.
        const Result odd = Convert(code, data->data(), 64, 64, 48, 16, 16, 3, 0);
        const Result even = Convert(code, data->data(), 64, 64, 48, 16, 16, 2, 0);
        // Needed before the comparisons: two refused conversions would both have empty planes and
        // compare equal.
        ASSERT_TRUE(odd.ok) << code;
        EXPECT_EQ(odd.y, even.y) << code;
        EXPECT_EQ(odd.u, even.u) << code;
    }
    // With random pixels, a one-column shift changes the luma, so equality here would mean that
    // the odd origin had been rounded for RGB too.
    EXPECT_NE(Convert("BGRA", bgra.data(), 64, 64, 48, 16, 16, 3, 0).y,
              Convert("BGRA", bgra.data(), 64, 64, 48, 16, 16, 2, 0).y);
    // I420's cropped luma is the source rectangle itself.
    const Result crop = Convert("I420", i420.data(), 64, 64, 48, 16, 8, 6, 10);
    // Result row r starts at 16 * r because the copied planes have no padding. Its source is row
    // 10 + r, columns 6 to 21: for r = 2 that is byte 12 * 64 + 6 = 774. Both origins are even, so
    // no rounding interferes.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(Bytes(crop.y.begin() + 16 * r, crop.y.begin() + 16 * r + 16),
                  Bytes(i420.begin() + (10 + r) * 64 + 6, i420.begin() + (10 + r) * 64 + 22));
}

// Stores one picture in both row orders and expects the same image from each. Only the negative
// height tells the converter about the order; the data pointer is still the first stored byte and
// the pitch stays positive.
TEST(RuxYuv420ImageConvertGeneral, BottomUpRowsComeOutUpright)
{
    std::mt19937 rng(3);
    const int w = 64, h = 48;
    const Bytes topDown = Random(rng, w * h * 4);
    Bytes bottomUp(topDown.size());
    // Row 0 goes to stored row 47 and row 47 to stored row 0; the bytes within a row keep their
    // order.
    for (int r = 0; r < h; ++r)
        std::memcpy(&bottomUp[size_t(h - 1 - r) * w * 4], &topDown[size_t(r) * w * 4], w * 4);
    EXPECT_EQ(Convert("BGRA", bottomUp.data(), w, w, -h, w, h, 0, 0).y,
              Convert("BGRA", topDown.data(), w, w, h, w, h, 0, 0).y);
    // Crop y 0 still takes the top rows as seen.
    const Result top = Convert("BGRA", bottomUp.data(), w, w, -h, 32, 16, 8, 0);
    // Guards the two comparisons below against passing on empty planes.
    ASSERT_TRUE(top.ok);
    EXPECT_EQ(top.y, Convert("BGRA", topDown.data(), w, w, h, 32, 16, 8, 0).y);
    EXPECT_EQ(top.u, Convert("BGRA", topDown.data(), w, w, h, 32, 16, 8, 0).u);
}

// Pins the direction of rotation, which sizes alone cannot show, since 90 and 270 degrees both
// turn 64x48 into 48x64.
TEST(RuxYuv420ImageConvertGeneral, QuarterTurnPutsTheTopRowOnTheRight)
{
    std::mt19937 rng(4);
    const Bytes bgra = Random(rng, 64 * 48 * 4);
    const Result upright = Convert("BGRA", bgra.data(), 64, 64, 48, 64, 48, 0, 0);
    const Result turned = Convert("BGRA", bgra.data(), 64, 64, 48, 64, 48, 0, 0, 100, 0, 0, 90);
    ASSERT_EQ(turned.width, 48u);
    // Pixel x of the top row must land in row x of the last column. The turned image is 48 wide,
    // so x = 5 is found at 5 * 48 + 47 = 287.
    for (int x = 0; x < 64; ++x) EXPECT_EQ(turned.y[size_t(x) * 48 + 47], upright.y[size_t(x)]);
}

// For "*420" the data argument is an image object, not pixel bytes. An uncropped, unrotated,
// full-size conversion must answer the very same luma address; a crop must not, yet must hold the
// same pixels as a crop of the raw I420 buffer.
TEST(RuxYuv420ImageConvertGeneral, SharedImageAtFullSizeCopiesNoPixels)
{
    std::mt19937 rng(5);
    const Bytes i420 = Random(rng, 64 * 48 * 3 / 2);
    RuxYuv420Image source;
    ASSERT_NE(RuxYuv420ImageConstructFromI420Buffer(&source, i420.data(), 64, 48, Heap(), Heap()),
              nullptr);
    const Result shared = Convert("*420", &source, 64, 64, 48, 64, 48, 0, 0);
    // The source is still constructed here, so an equal address means shared samples and not a
    // block that was freed and handed out again.
    EXPECT_EQ(shared.yStart, RuxYuv420ImageGetStartPixelY(&source));
    const Result cropped = Convert("*420", &source, 64, 64, 48, 32, 16, 4, 8);
    ASSERT_TRUE(cropped.ok);
    EXPECT_NE(cropped.yStart, RuxYuv420ImageGetStartPixelY(&source));
    EXPECT_EQ(cropped.y, Convert("I420", i420.data(), 64, 64, 48, 32, 16, 4, 8).y);
    EXPECT_EQ(cropped.v, Convert("I420", i420.data(), 64, 64, 48, 32, 16, 4, 8).v);
    RuxYuv420ImageDestruct(&source);
}

// Uses pictures small enough to write the expected planes out by hand, reusing one image variable
// that is destructed before each new construction.
TEST(RuxYuv420ImageConvertMembers, LayoutsOfTheSemiPlanarAndBottomUpMembers)
{
    // NV21 4x2 with chroma V0 U0 V1 U1.
    const Bytes luma = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two rows of luma share this single chroma row. V comes first in each pair, so U is 20, 21
    // and V is 10, 11.
    const Bytes vu = {10, 20, 11, 21};
    RuxYuv420Image image;
    ASSERT_NE(
        RuxYuv420ImageConstructFromNV21(&image, luma.data(), vu.data(), 4, 4, 2, Heap(), Heap()),
        nullptr);
    EXPECT_EQ(PlaneOf(&image, 0), luma);
    EXPECT_EQ(PlaneOf(&image, 1), (Bytes{20, 21}));
    EXPECT_EQ(PlaneOf(&image, 2), (Bytes{10, 11}));
    RuxYuv420ImageDestruct(&image);

    // NV12 mirrored: the row 1 2 3 4 becomes 4 3 2 1, chroma pairs reversed as pairs.
    const Bytes uv = {10, 20, 11, 21};
    ASSERT_NE(RuxYuv420ImageConstructFromNV12Mirrored(&image, luma.data(), uv.data(), 4, 4, 2,
                                                      Heap(), Heap()),
              nullptr);
    // Each row is reversed on its own and the rows keep their order.
    EXPECT_EQ(PlaneOf(&image, 0), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
    // Reversing the pairs (10, 20), (11, 21) as units gives U 11, 10 and V 21, 20. Reversing
    // single bytes would swap U with V.
    EXPECT_EQ(PlaneOf(&image, 1), (Bytes{11, 10}));
    EXPECT_EQ(PlaneOf(&image, 2), (Bytes{21, 20}));
    RuxYuv420ImageDestruct(&image);

    // BGRA at height -2: the second stored row is the top row.
    Bytes rows(2 * 2 * 4);
    for (int x = 0; x < 2; ++x)
    {
        // The literals contain zero bytes, so the explicit count of 4 matters: a string copy would
        // stop at the first one.
        std::memcpy(&rows[4 * x], "\x00\x00\x00\xff", 4);      // black
        std::memcpy(&rows[8 + 4 * x], "\xff\xff\xff\xff", 4);  // white
    }
    ASSERT_NE(RuxYuv420ImageConstructFromBGRA(&image, rows.data(), 8, 2, -2, Heap(), Heap()),
              nullptr);
    const Bytes y = PlaneOf(&image, 0);
    // Index 0 is in the top row and index 2 starts the bottom row of the 2x2 plane. The limits are
    // loose enough for black and white in either limited or full-range luma.
    EXPECT_GT(y[0], 200);
    EXPECT_LT(y[2], 40);
    RuxYuv420ImageDestruct(&image);
}

// An allocator whose blocks start out full of a sentinel.
constexpr uint8_t kSentinel = 0xEE;
// Makes unwritten samples visible: whatever a conversion fails to store keeps the fill value. The
// callbacks keep no state and pass straight through to malloc and free.
struct SentinelAllocator
{
    RuxAllocator allocator;
    SentinelAllocator()
    {
        RuxAllocatorConstruct(
            &allocator,
            [](RuxAllocator*, size_t size)
            {
                // malloc may answer null for size 0, which would look like an exhausted heap, so
                // at least one byte is requested. The fill below still covers only the size asked
                // for.
                void* block = std::malloc(size ? size : 1);
                if (block)
                    std::memset(block, kSentinel, size);
                return block;
            },
            [](RuxAllocator*, void* block, size_t) { std::free(block); }, RUX_ALLOCATOR_NO_LIMIT,
            nullptr);
    }
};

// Small sizes with every odd and even combination from 2 to 9 exercise the last row and column,
// where a loop working in pairs could stop short.
TEST(RuxYuv420ImageConvertGeneral, EveryFormatWritesEverySampleAtOddSizes)
{
    std::mt19937 rng(6);
    SentinelAllocator sentinel;
    RuxAllocator* a = &sentinel.allocator;
    // The 800 bytes cover the largest source: nine rows of 10 pixels at 4 bytes are 360. Capping
    // the values at 200 keeps the input below the sentinel, 0xEE or 238, so raising the cap could
    // make genuine samples look unwritten.
    const Bytes src = Random(rng, 10 * 10 * 4 * 2, 0, 200);  // never the sentinel
    const char* codes[] = {"I420", "YU12", "NV12", "420f", "420v", "NV21", "YUYV",
                           "YUY2", "yuvs", "UYVY", "HDYC", "2vuy", "BGRA", "RGBA",
                           "ARGB", "BYR2", "BYR1", "raw ", "24BG", "M420"};
    for (const char* code : codes)
        for (int32_t w = 2; w <= 9; ++w)
            for (int32_t h = 2; h <= 9; ++h)
                for (uint32_t rotation : {0u, 90u, 180u, 270u})
                {
                    // M420 converts only unrotated here. The std::string makes this a comparison
                    // of text; == on two char pointers would compare addresses.
                    if (std::string(code) == "M420" && rotation != 0)
                        continue;
                    Format f(code);
                    RuxYuv420Image image;
                    // The sentinel allocator is passed for both roles, so the planes start out
                    // filled whichever of the two supplies them.
                    ASSERT_NE(RuxYuv420ImageConstructUsingMediaFormatEx(&image, &f.f, src.data(),
                                                                        10, w, h, w, h, 0, 0, 100,
                                                                        0, 0, rotation, a, a),
                              nullptr)
                        << code << " " << w << "x" << h << " " << rotation;
                    // PlaneOf rounds chroma up, so for a width of 9 the fifth chroma column, which
                    // has only one luma column above it, is checked too.
                    for (int p = 0; p < 3; ++p)
                    {
                        const Bytes plane = PlaneOf(&image, p);
                        EXPECT_EQ(std::count(plane.begin(), plane.end(), kSentinel), 0)
                            << code << " " << w << "x" << h << " rotation " << rotation << " plane "
                            << p;
                    }
                    RuxYuv420ImageDestruct(&image);
                }
}

// Each case states which reduction and source rectangle should be chosen, and the result is
// compared with the general converter given exactly those.
TEST(RuxYuv420ImageConvertScaled, ChoosesTheStrongestReductionThatFits)
{
    std::mt19937 rng(7);
    const Bytes i420 = Random(rng, 1280 * 720 * 3 / 2);
    Format f("I420");
    RuxVideoFrame frame;
    ASSERT_NE(RuxVideoFrameConstructFromExternal(&frame, i420.data(), i420.size(), &f.f, 1280, 720,
                                                 1, 1, 0, 0, Heap()),
              nullptr);
    const struct
    {
        int32_t ow, oh;
        uint32_t rotation;
        bool ok;
        uint64_t width, height;
        // The rectangle is the output size divided by the percentage. For 600x300, 25 per cent
        // would need 2400x1200, which exceeds 1280x720, while 50 per cent needs 1200x600 and fits.
        // 321 is refused for being odd, and 1282 for exceeding the frame.
        int32_t percentage, rectW, rectH;
    } cases[] = {
        {320, 180, 0, true, 320, 180, 25, 1280, 720},
        {640, 360, 0, true, 640, 360, 50, 1280, 720},
        {960, 540, 0, true, 960, 540, 75, 1280, 720},
        {1280, 720, 0, true, 1280, 720, 100, 1280, 720},
        {0, 0, 0, true, 1280, 720, 100, 1280, 720},
        {321, 180, 0, false, 0, 0, 0, 0, 0},
        {1282, 720, 0, false, 0, 0, 0, 0, 0},
        {320, 180, 90, true, 180, 320, 25, 1280, 720},
        {600, 300, 0, true, 600, 300, 50, 1200, 600},
    };
    for (const auto& c : cases)
    {
        RuxYuv420Image image;
        const bool ok = RuxYuv420ImageConstructScaledFromVideoFrame(&image, &frame, c.ow, c.oh,
                                                                    c.rotation, Heap()) != nullptr;
        // Must stop the test on a mismatch: going on after an unexpected null would read an image
        // that was never constructed.
        ASSERT_EQ(ok, c.ok) << c.ow << "x" << c.oh;
        if (!ok)
            continue;
        EXPECT_EQ(RuxYuv420ImageGetWidth(&image), c.width);
        EXPECT_EQ(RuxYuv420ImageGetHeight(&image), c.height);
        // The same pixels as the general converter with the expected reduction and rectangle.
        const Result expected = Convert("I420", i420.data(), 1280, 1280, 720, c.rectW, c.rectH,
                                        (1280 - c.rectW) / 2, (720 - c.rectH) / 2, c.percentage,
                                        c.ow ? c.ow : 1280, c.oh ? c.oh : 720, c.rotation);
        EXPECT_EQ(PlaneOf(&image, 0), expected.y) << c.ow << "x" << c.oh;
        RuxYuv420ImageDestruct(&image);
    }
    RuxVideoFrameDestruct(&frame);
}
}  // namespace

namespace
{
struct PlanesResult
{
    Bytes y, u, v;
    // Compares all three planes by length and content, so a wrong plane size fails as surely as a
    // wrong sample.
    bool operator==(const PlanesResult&) const = default;
};

// Copies the planes and then destructs the image, which leaves the caller's variable free for the
// next construction. The image must have been constructed, so each call follows an ASSERT_NE.
PlanesResult Take(RuxYuv420Image* image)
{
    PlanesResult r{PlaneOf(image, 0), PlaneOf(image, 1), PlaneOf(image, 2)};
    RuxYuv420ImageDestruct(image);
    return r;
}

TEST(RuxYuv420ImageConvertMembers, PlanarMirroredFourTwoTwoAndSignedMembers)
{
    RuxYuv420Image image;
    // Planar mirrored, rows padded to distinct pitches.
    const Bytes y = {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0};
    const Bytes u = {10, 11, 0}, v = {20, 21, 0, 0};
    ASSERT_NE(RuxYuv420ImageConstructFromI420PlanesMirrored(&image, y.data(), 6, u.data(), 3,
                                                            v.data(), 4, 4, 2, Heap(), Heap()),
              nullptr);
    const PlanesResult mirrored = Take(&image);
    EXPECT_EQ(mirrored, (PlanesResult{{4, 3, 2, 1, 8, 7, 6, 5}, {11, 10}, {21, 20}}));
    // Bottom-up storage gives the same upright image.
    const Bytes yUp = {5, 6, 7, 8, 0, 0, 1, 2, 3, 4, 0, 0};
    ASSERT_NE(RuxYuv420ImageConstructFromI420PlanesMirrored(&image, yUp.data(), 6, u.data(), 3,
                                                            v.data(), 4, 4, -2, Heap(), Heap()),
              nullptr);
    EXPECT_EQ(Take(&image), mirrored);
    // An odd width: the one chroma pair lands under its own luma, the first column is filled.
    const Bytes odd = {1, 2, 3, 4, 5, 6};
    ASSERT_NE(RuxYuv420ImageConstructFromI420PlanesMirrored(&image, odd.data(), 3, u.data(), 3,
                                                            v.data(), 4, 3, 2, Heap(), Heap()),
              nullptr);
    // Three luma columns need (3 + 1) / 2 = 2 chroma columns. Both hold the first source sample,
    // and the second one, 11 or 21, appears in neither.
    EXPECT_EQ(Take(&image), (PlanesResult{{3, 2, 1, 6, 5, 4}, {10, 10}, {20, 20}}));

    // Planar 4:2:2 with three pitches: chroma row pairs averaged (even sums, so no rounding).
    const Bytes y422 = {1, 2, 3, 4, 0, 5, 6, 7, 8, 0, 9, 10, 11, 12, 0, 13, 14, 15, 16, 0};
    const Bytes u422 = {10, 20, 0, 10, 20, 0, 50, 60, 0, 50, 60, 0};
    // Rows 0 and 1 average to (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3, rows 2 and 3 to 6 and 7. The
    // two U rows of each pair are identical, so V is the plane that shows averaging rather than
    // row dropping.
    const Bytes v422 = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8, 0, 0};
    ASSERT_NE(RuxYuv420ImageConstructFromI422Planes(&image, y422.data(), 5, u422.data(), 3,
                                                    v422.data(), 4, 4, 4, Heap(), Heap()),
              nullptr);
    const PlanesResult planar = Take(&image);
    EXPECT_EQ(planar, (PlanesResult{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                    {10, 20, 50, 60},
                                    {2, 3, 6, 7}}));
    // The same picture as one buffer: U at 16 with pitch 2, V 8 bytes after U.
    Bytes buffer;
    // Each range ends at the first padding byte, so the rows are packed tightly: 16 bytes of Y,
    // then 8 of U, then 8 of V from offset 24.
    for (int r = 0; r < 4; ++r) buffer.insert(buffer.end(), &y422[5 * r], &y422[5 * r + 4]);
    for (int r = 0; r < 4; ++r) buffer.insert(buffer.end(), &u422[3 * r], &u422[3 * r + 2]);
    for (int r = 0; r < 4; ++r) buffer.insert(buffer.end(), &v422[4 * r], &v422[4 * r + 2]);
    ASSERT_NE(RuxYuv420ImageConstructFromI422Buffer(&image, buffer.data(), 4, 4, Heap(), Heap()),
              nullptr);
    EXPECT_EQ(Take(&image), planar);

    // Signed YUYV: luma to (Y x 220 >> 8) + 16, chroma c to ((c x 113) >> 7) + 128.
    const Bytes signedYuyv = {0, 0x80, 255, 0x7F, 128, 0x80, 64, 0x7F};
    ASSERT_NE(
        RuxYuv420ImageConstructFromSignedYUYV(&image, signedYuyv.data(), 4, 2, 2, Heap(), Heap()),
        nullptr);
    EXPECT_EQ(Take(&image), (PlanesResult{{16, 235, 126, 71}, {15}, {240}}));
}
}  // namespace

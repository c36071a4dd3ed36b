// Frame-rate interpolation: when a picture is made and when not, its timestamp, flags and samples
// (checked against the average computed here), the pool's growth and reuse while pictures are held
// elsewhere, and the averaging kernel per processor level in the video kernel-check fixture.
#include "RuxH264FrameInterpolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "RuxH264DecoderKernelList.h"
#include "RuxTestAllocator.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
// A picture of pseudo-random samples. The same seed and size give the same content, and different
// seeds give the two sources of an average distinct values. The allocator has to outlive it.
struct Image
{
    RuxYuv420Image image;
    Image(RuxAllocator* allocator, uint32_t w, uint32_t h, uint32_t seed)
    {
        EXPECT_NE(RuxYuv420ImageConstruct(&image, w, h, allocator, allocator), nullptr);
        std::mt19937 rng(seed);
        Fill(RuxYuv420ImageGetStartPixelY(&image), RuxYuv420ImageGetPitchY(&image), w, h, rng);
        Fill(RuxYuv420ImageGetStartPixelU(&image), RuxYuv420ImageGetPitchU(&image), w / 2, h / 2,
             rng);
        Fill(RuxYuv420ImageGetStartPixelV(&image), RuxYuv420ImageGetPitchV(&image), w / 2, h / 2,
             rng);
    }
    ~Image() { RuxYuv420ImageDestruct(&image); }
    // Writes w samples per row and leaves the rest of the pitch alone, so padding bytes hold no
    // defined value.
    static void Fill(uint8_t* p, uint64_t pitch, uint32_t w, uint32_t h, std::mt19937& rng)
    {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) p[y * pitch + x] = static_cast<uint8_t>(rng());
    }
};

// Every sample of out is the rounded-up mean of a and b.
void ExpectAverage(const RuxYuv420Image* a, const RuxYuv420Image* b, const RuxYuv420Image* out)
{
    const uint32_t w = static_cast<uint32_t>(RuxYuv420ImageGetWidth(out));
    const uint32_t h = static_cast<uint32_t>(RuxYuv420ImageGetHeight(out));
    // Pairs each plane's accessors with its size, so one loop checks luma and both half-size
    // chroma planes through their own pitches.
    struct Plane
    {
        uint8_t* (*start)(const RuxYuv420Image*);
        uint64_t (*pitch)(const RuxYuv420Image*);
        uint32_t w, h;
    };
    const Plane planes[] = {
        {RuxYuv420ImageGetStartPixelY, RuxYuv420ImageGetPitchY, w, h},
        {RuxYuv420ImageGetStartPixelU, RuxYuv420ImageGetPitchU, w / 2, h / 2},
        {RuxYuv420ImageGetStartPixelV, RuxYuv420ImageGetPitchV, w / 2, h / 2},
    };
    for (const Plane& p : planes)
        for (uint32_t y = 0; y < p.h; ++y)
            for (uint32_t x = 0; x < p.w; ++x)
            {
                const int sa = p.start(a)[y * p.pitch(a) + x];
                const int sb = p.start(b)[y * p.pitch(b) + x];
                // A fatal assertion in a helper leaves only the helper: the first wrong sample
                // ends the comparison, but the calling test runs on.
                ASSERT_EQ(p.start(out)[y * p.pitch(out) + x], (sa + sb + 1) / 2) << x << "," << y;
            }
}

// Owns the allocators and the record under test. The test allocator is declared first and so
// destroyed last, after everything that was allocated from it.
struct Interpolator
{
    RuxTestAllocator allocator;
    RuxAlignedAllocator aligned;
    RuxH264FrameInterpolator fi;
    bool built = false;
    Interpolator()
    {
        RuxAlignedAllocatorConstruct(&aligned, 16, allocator.get());
        built = RuxH264FrameInterpolatorConstruct(&fi, &aligned) != nullptr;
    }
    ~Interpolator()
    {
        // The record goes before the aligned allocator, because Destruct still frees the slot
        // array through it.
        if (built)
            RuxH264FrameInterpolatorDestruct(&fi);
        RuxAlignedAllocatorDestruct(&aligned);
    }
    uint32_t Add(const Image& image, uint32_t timestamp)
    {
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstruct(&info, timestamp, 0, 1, 1);
        // A value that must not turn up in an interpolated picture, whose qp entries are expected
        // to stay 255.
        info.qp[0] = 30;
        return RuxH264FrameInterpolatorAddFrame(&fi, &image.image, &info);
    }
};

TEST(H264FrameInterpolator, InterpolatesBetweenPicturesAboutAFrameApart)
{
    Interpolator in;
    ASSERT_TRUE(in.built);
    RuxAllocator* a = in.allocator.get();
    Image first(a, 64, 48, 1), second(a, 64, 48, 2);
    EXPECT_EQ(in.Add(first, 1000), 0u);
    // The first picture already builds the starting pool, although nothing can be interpolated
    // yet.
    EXPECT_EQ(in.fi.numFrames, 4u);
    EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 0u);

    RuxYuv420Image out;
    RuxYuv420ImageConstructDefault(&out, a);
    RuxH264DecodedImageInfo info;
    // Timestamp 77 is a marker: the call with nothing pending must leave info and out as they are.
    RuxH264DecodedImageInfoConstruct(&info, 77, 0, 1, 0);
    const RuxH264DecodedImageInfo untouched = info;
    EXPECT_EQ(RuxH264FrameInterpolatorGetFrame(&in.fi, &out, &info), 0u);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    EXPECT_EQ(RuxYuv420ImageGetWidth(&out), 0u);

    // 3000 ticks after the first picture, which is 33 ms and inside the range; the midpoint is
    // 2500.
    EXPECT_EQ(in.Add(second, 4000), 0u);
    ASSERT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 1u);
    ASSERT_EQ(RuxH264FrameInterpolatorGetFrame(&in.fi, &out, &info), 0u);
    EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 0u);
    EXPECT_EQ(info.timestamp, 2500u);
    EXPECT_EQ(info.interpolated, 1);
    EXPECT_EQ(info.concealed, 0);
    // The input pictures carry qp[0] = 30, so this shows that the information is not copied from
    // either neighbour.
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(info.qp[k], 255) << k;
    ExpectAverage(&first.image, &second.image, &out);
    RuxYuv420ImageDestruct(&out);
}

// Both edges of the range in ticks: 2339 / 90 = 25 is too short, 2340 / 90 = 26 and 3599 / 90 = 39
// fit, 3600 / 90 = 40 is too long. The last two rows step backwards and across the 32-bit wrap.
TEST(H264FrameInterpolator, OnlyGapsOf26To39Milliseconds)
{
    const struct
    {
        uint32_t first, second;
        uint32_t pending;
    } rows[] = {
        {1000, 1000 + 2339, 0}, {1000, 1000 + 2340, 1}, {1000, 1000 + 3599, 1},
        {1000, 1000 + 3600, 0}, {4000, 1000, 0},        {0xFFFFFF00u, 0xFFFFFF00u + 3000u, 1},
    };
    for (const auto& row : rows)
    {
        // A new record for each row, so no previous picture or pending count carries over.
        Interpolator in;
        // Destroyed before the interpolator, whose prevFrame still shares the planes of the second
        // picture at that point.
        Image one(in.allocator.get(), 32, 32, 3), two(in.allocator.get(), 32, 32, 4);
        in.Add(one, row.first);
        in.Add(two, row.second);
        EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), row.pending)
            << row.first << " " << row.second;
    }
}

TEST(H264FrameInterpolator, NewSizeRebuildsThePoolWithoutInterpolating)
{
    Interpolator in;
    RuxAllocator* a = in.allocator.get();
    Image small(a, 32, 32, 5), large(a, 64, 32, 6), next(a, 64, 32, 7);
    in.Add(small, 1000);
    // The gap of 3000 ticks would qualify, so only the change of size can prevent the picture.
    in.Add(large, 4000);
    EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 0u);
    EXPECT_EQ(in.fi.numFrames, 4u);
    EXPECT_EQ(in.fi.width, 64u);
    EXPECT_EQ(RuxYuv420ImageGetWidth(&in.fi.frames[0].image), 64u);
    // The large picture became prevFrame although it was not interpolated itself, so its successor
    // is.
    in.Add(next, 7000);
    EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 1u);

    RuxYuv420Image out;
    RuxYuv420ImageConstructDefault(&out, a);
    RuxH264DecodedImageInfo info;
    // Takes the waiting picture out. ResetPrevFrame does not clear numPending, so the next check
    // for 0 would otherwise see the old picture.
    RuxH264FrameInterpolatorGetFrame(&in.fi, &out, &info);
    RuxYuv420ImageDestruct(&out);

    RuxH264FrameInterpolatorResetPrevFrame(&in.fi);
    in.Add(next, 10000);
    EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 0u) << "no previous picture";
    in.Add(small, 13000);
    EXPECT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 0u) << "size changed again";
    EXPECT_EQ(in.fi.width, 32u);
}

// Every interpolated picture stays held by a renderer: the pool grows to 10, then the oldest slot
// is given fresh planes while its holder keeps the samples it has.
TEST(H264FrameInterpolator, HeldPicturesAreNeverOverwritten)
{
    Interpolator in;
    RuxAllocator* a = in.allocator.get();
    Image even(a, 32, 16, 8), odd(a, 32, 16, 9);
    // One more than the ten slots of a full pool, so the last round has to reuse a slot.
    std::vector<RuxYuv420Image> held(11);
    std::vector<std::vector<uint8_t>> samples;
    RuxH264DecodedImageInfo info;
    in.Add(even, 0);
    for (uint32_t n = 0; n < 11; ++n)
    {
        // Starts with odd after the even picture at 0 and then alternates, so each pair is one
        // even and one odd picture and every average has the same samples.
        in.Add(n % 2 ? even : odd, 3000 * (n + 1));
        ASSERT_EQ(RuxH264FrameInterpolatorGetNumPending(&in.fi), 1u) << n;
        RuxYuv420ImageConstructDefault(&held[n], a);
        RuxH264FrameInterpolatorGetFrame(&in.fi, &held[n], &info);
        EXPECT_EQ(info.timestamp, 3000 * n + 1500) << n;
        const uint8_t* y = RuxYuv420ImageGetStartPixelY(&held[n]);
        // Copies all 16 rows with their padding, so a later write anywhere in the held luma plane
        // shows up.
        samples.emplace_back(y, y + RuxYuv420ImageGetPitchY(&held[n]) * 16);
        // Rounds 0 to 3 use the four starting slots, round 4 adds the fifth and round 9 the tenth;
        // round 10 stays at ten.
        EXPECT_EQ(in.fi.numFrames, std::min(4u + (n >= 4 ? n - 3 : 0), 10u)) << n;
    }
    // The eleventh went to the slot of the first (smallest timestamp), with new planes.
    EXPECT_EQ(in.fi.curFrame, 0u);
    // The first picture is still held, so its address cannot have been handed out again and a
    // different pointer proves new planes.
    EXPECT_NE(RuxYuv420ImageGetStartPixelY(&held[10]), RuxYuv420ImageGetStartPixelY(&held[0]));
    for (uint32_t n = 0; n < 11; ++n)
    {
        const uint8_t* y = RuxYuv420ImageGetStartPixelY(&held[n]);
        EXPECT_TRUE(std::equal(samples[n].begin(), samples[n].end(), y)) << n;
        ExpectAverage(&even.image, &odd.image, &held[n]);
        RuxYuv420ImageDestruct(&held[n]);
    }
}

// One run of construct, two pictures 33 ms apart, destruct; k > 0 fails the k-th allocation of
// the run. Answers the allocations the run asked for.
size_t RunWithFailure(long k, bool* interpolated)
{
    RuxTestAllocator allocator;
    RuxAlignedAllocator aligned;
    RuxAlignedAllocatorConstruct(&aligned, 16, allocator.get());
    Image one(allocator.get(), 32, 32, 1), two(allocator.get(), 32, 32, 2);
    // The two source pictures stay alive to the end of the run, so their blocks are the level to
    // return to, not zero.
    const size_t images = allocator.liveBlocks();
    // Cleared after the source pictures are built, so that k counts only what the interpolator
    // asks for.
    allocator.clearRecord();
    if (k > 0)
        allocator.failOnce(k);
    RuxH264FrameInterpolator fi;
    *interpolated = false;
    if (RuxH264FrameInterpolatorConstruct(&fi, &aligned))
    {
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        info.timestamp = 1000;
        // Must answer 0 even when the failing allocation falls into building the pool.
        EXPECT_EQ(RuxH264FrameInterpolatorAddFrame(&fi, &one.image, &info), 0u);
        info.timestamp = 4000;
        EXPECT_EQ(RuxH264FrameInterpolatorAddFrame(&fi, &two.image, &info), 0u);
        *interpolated = RuxH264FrameInterpolatorGetNumPending(&fi) == 1;
        RuxH264FrameInterpolatorDestruct(&fi);
    }
    RuxAlignedAllocatorDestruct(&aligned);
    // Holds on both paths: after Destruct, and after a failed Construct, which has to free its own
    // array.
    EXPECT_EQ(allocator.liveBlocks(), images) << k;
    EXPECT_EQ(allocator.badFrees(), 0u) << k;
    return allocator.sizes().size();
}

// An undisturbed run counts the allocations, then each one is made to fail in a run of its own.
TEST(H264FrameInterpolator, FailedAllocationsLeaveNothingAndNeverFailAddFrame)
{
    bool interpolated = false;
    const size_t total = RunWithFailure(0, &interpolated);
    // Without a picture in the undisturbed run, the count of runs lacking one would say nothing.
    ASSERT_TRUE(interpolated);
    size_t withoutPicture = 0;
    for (size_t k = 1; k <= total; ++k)
    {
        RunWithFailure(static_cast<long>(k), &interpolated);
        withoutPicture += !interpolated;
    }
    // Shows that the failures take effect. If the first AddFrame cannot build its pool, the second
    // finds it empty, rebuilds it and does not interpolate.
    EXPECT_GT(withoutPicture, 0u);
}

// 100 and 103 give 204 >> 1 = 102, where truncation would give 101; 254 and 255 give 510 >> 1 =
// 255, a sum that needs more than 8 bits.
TEST(H264FrameInterpolator, AverageRoundsUp)
{
    const uint8_t a[] = {0, 254, 255, 0, 1, 100};
    const uint8_t b[] = {1, 255, 255, 0, 2, 103};
    const uint8_t expected[] = {1, 255, 255, 0, 2, 102};
    for (RuxH264AveragePlaneFn f : {RuxH264AveragePlane, RuxH264AveragePlaneSse2})
    {
        uint8_t out[6] = {};
        // Two tightly packed rows of three samples, far less than one 16-byte block, so the SSE2
        // form also has to get short rows right.
        f(a, 3, b, 3, out, 3, 3, 2);
        EXPECT_EQ(std::memcmp(out, expected, 6), 0);
    }
}

class H264DecoderKernels : public RuxVideoKernelLevelTest
{
};

TEST_P(H264DecoderKernels, AveragePlaneMatchesPortableForEveryWidth)
{
    // The kernel list keeps its entries under another function type, so the pointer is cast back
    // to the real signature before it is called.
    const auto form = reinterpret_cast<RuxH264AveragePlaneFn>(
        FormOf(kRuxH264DecoderKernels[RUX_H264_DEC_KERNEL_AVERAGE_PLANE]));
    if (!form)
        GTEST_SKIP() << "no averaging form at this level";
    // Leaves room for the largest reach: offset 15, pitch 1933 and width 1920 end at 3868, within
    // the 2 * 1953 + 64 = 3970 bytes.
    constexpr uint32_t kRows = 2, kMaxPitch = 1920 + 33;
    std::vector<uint8_t> a(kRows * kMaxPitch + 64), b(a.size());
    std::mt19937 rng(21);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> portable(a.size()), vector(a.size());
    for (uint32_t width = 2; width <= 1920; ++width)
    {
        // Odd pitches and start offsets off the 16-byte grid; out of place and in place.
        const uint32_t aPitch = width + 1 + (width % 7) * 2, bPitch = width + 3,
                       outPitch = width + 5;
        // Runs through all sixteen start positions as the width grows.
        const uint32_t offset = width % 16;
        // Both outputs start from the same filler and are compared whole, so a write before the
        // offset, between the rows or past the end fails like a wrong sample.
        std::fill(portable.begin(), portable.end(), 0xCD);
        std::fill(vector.begin(), vector.end(), 0xCD);
        RuxH264AveragePlane(a.data() + offset, aPitch, b.data() + 1, bPitch,
                            portable.data() + offset, outPitch, width, kRows);
        form(a.data() + offset, aPitch, b.data() + 1, bPitch, vector.data() + offset, outPitch,
             width, kRows);
        ASSERT_EQ(portable, vector) << "width " << width;
    }
    // Works on a copy, because a itself is still needed unchanged as the source of the portable
    // result.
    std::vector<uint8_t> inPlace = a;
    form(inPlace.data() + 3, 1925, b.data(), 1921, inPlace.data() + 3, 1925, 1920, kRows);
    RuxH264AveragePlane(a.data() + 3, 1925, b.data(), 1921, portable.data() + 3, 1925, 1920, kRows);
    // Compares only the 1920 samples of each row: around them, inPlace holds source bytes and
    // portable holds what the loop above left.
    for (uint32_t y = 0; y < kRows; ++y)
        ASSERT_TRUE(std::equal(inPlace.begin() + 3 + y * 1925,
                               inPlace.begin() + 3 + y * 1925 + 1920,
                               portable.begin() + 3 + y * 1925));
}

// Runs the kernel test once per processor level; a level without an averaging form is reported as
// skipped.
INSTANTIATE_TEST_SUITE_P(Levels, H264DecoderKernels, ::testing::ValuesIn(kRuxVideoKernelLevels),
                         RuxVideoKernelLevelName);
}  // namespace

/*
 * Checks the plane and image handles: buffer sizes, sharing by reference count, copy on write,
 * cropping, and behaviour when allocations fail or threads share a record. Images get their memory
 * from a RuxTestAllocator, whose counts of live blocks and bad frees expose leaks and wrong
 * releases once the handles are destructed. Fill paints a pattern that depends on position,
 * SameWindow compares the visible pixels of two planes, and Origin works out where a window that
 * has not been cropped must start.
 */
#include "RuxYuv420Image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "RuxTestAllocator.h"

namespace
{
// The value depends on both coordinates, so a window shifted by one column or row no longer
// matches. With seed 1, column 2 of row 1 holds 1 + 14 + 13 = 28; larger sums wrap at 256.
void Fill(RuxPlane* plane, uint8_t seed)
{
    uint8_t* start = RuxPlaneGetStartPixel(plane);
    for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y)
        for (uint64_t x = 0; x < RuxPlaneGetWidth(plane); ++x)
            start[y * RuxPlaneGetPitch(plane) + x] = static_cast<uint8_t>(seed + 7 * x + 13 * y);
}

// Compares row by row, each plane with its own pitch, so padding and border bytes don't count and
// the two buffers may be laid out differently.
bool SameWindow(const RuxPlane* a, const RuxPlane* b)
{
    if (RuxPlaneGetWidth(a) != RuxPlaneGetWidth(b) || RuxPlaneGetHeight(a) != RuxPlaneGetHeight(b))
        return false;
    for (uint64_t y = 0; y < RuxPlaneGetHeight(a); ++y)
        if (std::memcmp(RuxPlaneGetStartPixel(a) + y * RuxPlaneGetPitch(a),
                        RuxPlaneGetStartPixel(b) + y * RuxPlaneGetPitch(b), RuxPlaneGetWidth(a)))
            return false;
    return true;
}

// Steps border rows down and border columns across in one product: with a border of 16 and a pitch
// of 96 that is 16 * 97 = 1552 bytes into the buffer.
uint8_t* Origin(const RuxPlane* plane)
{
    return plane->record->buffer + plane->record->border * (plane->record->pitch + 1);
}

TEST(RuxYuv420Image, SizesPitchesAndRows)
{
    struct Case
    {
        // The borders matter only where aligned is false, as the other constructor takes none. The
        // rows fields count buffer rows, while reportW and reportH are the chroma size the plane
        // answers, half the luma size rounded down.
        uint64_t width, height, lumaBorder, chromaBorder;
        bool aligned;
        uint64_t pitchY, rowsY, pitchC, rowsC, reportW, reportH;
    } cases[] = {
        {100, 75, 0, 0, true, 128, 128, 64, 64, 50, 37},
        {101, 75, 0, 0, true, 128, 128, 64, 64, 50, 37},
        // Without alignment the chroma buffers show the rounded-up half size: 51 x 38.
        {101, 75, 0, 0, false, 101, 75, 51, 38, 50, 37},
        {64, 32, 16, 8, false, 96, 64, 48, 32, 32, 16},
    };
    for (const Case& c : cases)
    {
        RuxTestAllocator allocator;
        RuxYuv420Image image;
        ASSERT_TRUE(
            c.aligned ? RuxYuv420ImageConstruct(&image, c.width, c.height, nullptr, allocator.get())
                      : RuxYuv420ImageConstruct_(&image, c.width, c.height, c.lumaBorder,
                                                 c.chromaBorder, nullptr, allocator.get()));
        EXPECT_EQ(RuxYuv420ImageGetWidth(&image), c.width);
        EXPECT_EQ(RuxYuv420ImageGetHeight(&image), c.height);
        EXPECT_EQ(RuxYuv420ImageGetPitchY(&image), c.pitchY);
        EXPECT_EQ(RuxPlaneGetBufSize(&image.y), c.pitchY * c.rowsY);
        for (const RuxPlane* chroma : {&image.u, &image.v})
        {
            EXPECT_EQ(RuxPlaneGetPitch(chroma), c.pitchC);
            EXPECT_EQ(RuxPlaneGetBufSize(chroma), c.pitchC * c.rowsC);
            EXPECT_EQ(RuxPlaneGetWidth(chroma), c.reportW);
            EXPECT_EQ(RuxPlaneGetHeight(chroma), c.reportH);
        }
        for (const RuxPlane* plane : {&image.y, &image.u, &image.v})
        {
            // The 16-byte alignment is asked of the buffer, not of the first visible pixel, which
            // a border can move off it.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(RuxPlaneGetBufferConst(plane)) % 16, 0u);
            EXPECT_EQ(RuxPlaneGetStartPixel(plane), Origin(plane));
            EXPECT_EQ(RuxPlaneGetDepth(plane), 8u);
        }
        RuxYuv420ImageDestruct(&image);
        // Counted only after the destruct, when all that the three planes took must have been
        // given back.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(RuxYuv420Image, OnlyDepthEightIsAccepted)
{
    RuxTestAllocator allocator;
    RuxPlane plane;
    // A refused construction must leave nothing allocated, as the plane is never destructed here.
    for (uint64_t depth : {0u, 1u, 16u, 32u})
        EXPECT_EQ(RuxPlaneConstruct(&plane, 16, 16, depth, 0, nullptr, allocator.get()), nullptr)
            << depth;
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(RuxYuv420Image, EmptyImageIsExclusiveWithoutAllocating)
{
    RuxTestAllocator allocator;
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstructDefault(&image, allocator.get()));
    EXPECT_EQ(RuxPlaneGetBufferConst(&image.y), nullptr);
    EXPECT_EQ(RuxYuv420ImageGetWidth(&image), 0u);
    EXPECT_TRUE(RuxYuv420ImageIsExclusive(&image));
    // Compared with the count taken just before, not with zero, so whatever the default
    // construction allocated doesn't disturb the check.
    const size_t before = allocator.sizes().size();
    EXPECT_TRUE(RuxYuv420ImageMakeExclusive(&image));
    EXPECT_EQ(allocator.sizes().size(), before);
    RuxYuv420ImageDestruct(&image);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(RuxYuv420Image, CopyOnWrite)
{
    RuxTestAllocator allocator;
    RuxYuv420Image source, copy;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&source, 48, 20, nullptr, allocator.get()));
    Fill(&source.y, 1);
    Fill(&source.u, 2);
    Fill(&source.v, 3);
    RuxYuv420ImageConstructCopy(&copy, &source);
    // Exclusive means a single holder, so making a copy takes that away from the source too.
    EXPECT_FALSE(RuxYuv420ImageIsExclusive(&source));
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&copy), RuxYuv420ImageGetStartPixelY(&source));
    ASSERT_TRUE(RuxYuv420ImageMakeExclusive(&copy));
    // Once the copy has moved to its own records, the source is the only holder of the old ones
    // and is exclusive again without any call on it.
    EXPECT_TRUE(RuxYuv420ImageIsExclusive(&source));
    EXPECT_TRUE(RuxYuv420ImageIsExclusive(&copy));
    for (auto [a, b] : {std::pair{&source.y, &copy.y}, {&source.u, &copy.u}, {&source.v, &copy.v}})
    {
        EXPECT_TRUE(SameWindow(a, b));
        EXPECT_EQ(RuxPlaneGetBufSize(a), RuxPlaneGetBufSize(b));
        // Flipping all bits always changes the pixel. If the two planes still shared a buffer,
        // both would change and the windows would stay equal.
        RuxPlaneGetStartPixel(b)[0] ^= 0xFF;
        EXPECT_FALSE(SameWindow(a, b));
    }
    RuxYuv420ImageDestruct(&copy);
    RuxYuv420ImageDestruct(&source);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(RuxYuv420Image, MakeExclusiveSurvivesEveryAllocationFailure)
{
    // Fails one allocation further on each round and has no fixed end: the loop stops at the first
    // k that the call gets through without a failure.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        RuxYuv420Image source, copy;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&source, 32, 16, nullptr, allocator.get()));
        Fill(&source.y, 9);
        RuxYuv420ImageConstructCopy(&copy, &source);
        uint8_t* const sharedY = RuxYuv420ImageGetStartPixelY(&copy);
        // Armed only after the source and the copy exist, so the failure strikes while the copy is
        // being made exclusive.
        allocator.failOnce(k);
        const bool done = RuxYuv420ImageMakeExclusive(&copy);
        if (!done)
        {
            // The plane that failed still shares its record and window.
            EXPECT_FALSE(RuxYuv420ImageIsExclusive(&copy));
            // The first two failures must leave luma at its shared address. After a later one luma
            // may already have its own buffer, so only its content is compared below.
            if (k <= 2)
            {
                EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&copy), sharedY);
            }
        }
        EXPECT_TRUE(SameWindow(&source.y, &copy.y));
        // Both handles must still be destructible after a failure, whichever planes have been
        // separated by then.
        RuxYuv420ImageDestruct(&copy);
        RuxYuv420ImageDestruct(&source);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (done)
            break;
    }
}

TEST(RuxYuv420Image, ConstructionSurvivesEveryAllocationFailure)
{
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        RuxYuv420Image image;
        // Armed before construction, so each allocation the constructor makes gets its turn to
        // fail.
        allocator.failOnce(k);
        const bool built = RuxYuv420ImageConstruct(&image, 40, 30, nullptr, allocator.get());
        // Only a finished image is destructed; after a failure the constructor itself must have
        // released the planes it had already built.
        if (built)
            RuxYuv420ImageDestruct(&image);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (built)
            break;
    }
}

TEST(RuxYuv420Image, CropOffsets)
{
    struct Case
    {
        // A position of -1 asks for centring: (640 - 320) / 2 = 160 and (360 - 180) / 2 = 90. Odd
        // positions go down to even ones so that luma and chroma stay in step: x = 3 gives luma 2
        // and chroma 1. A window reaching past the image is refused, as with 321 + 320 = 641
        // columns out of 640.
        uint64_t width, height, cropW, cropH;
        int64_t x, y;
        bool ok;
        uint64_t lumaX, lumaY, chromaX, chromaY;
    } cases[] = {
        {640, 360, 320, 180, -1, -1, true, 160, 90, 80, 45},
        {640, 360, 320, 180, 3, 0, true, 2, 0, 1, 0},
        {640, 360, 320, 180, 0, 5, true, 0, 4, 0, 2},
        {640, 360, 640, 360, 0, 0, true, 0, 0, 0, 0},
        {640, 360, 641, 180, 0, 0, false, 0, 0, 0, 0},
        {640, 360, 320, 361, 0, 0, false, 0, 0, 0, 0},
        {640, 360, 320, 180, 321, 0, false, 0, 0, 0, 0},
        {640, 360, 320, 180, 0, 181, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        RuxTestAllocator allocator;
        RuxYuv420Image image;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image, c.width, c.height, nullptr, allocator.get()));
        // The starts are kept from before the crop, since the expected offsets are measured from
        // them.
        uint8_t* const y0 = RuxYuv420ImageGetStartPixelY(&image);
        uint8_t* const u0 = RuxYuv420ImageGetStartPixelU(&image);
        uint8_t* const v0 = RuxYuv420ImageGetStartPixelV(&image);
        const uint64_t pitchY = RuxYuv420ImageGetPitchY(&image);
        const uint64_t pitchC = RuxYuv420ImageGetPitchU(&image);
        EXPECT_EQ(RuxYuv420ImageCrop(&image, c.cropW, c.cropH, c.x, c.y), c.ok);
        if (c.ok)
        {
            // The old pitch is used on purpose: cropping moves the start within the same buffer
            // and leaves the row distance alone.
            EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&image), y0 + c.lumaY * pitchY + c.lumaX);
            EXPECT_EQ(RuxYuv420ImageGetStartPixelU(&image), u0 + c.chromaY * pitchC + c.chromaX);
            EXPECT_EQ(RuxYuv420ImageGetStartPixelV(&image), v0 + c.chromaY * pitchC + c.chromaX);
            EXPECT_EQ(RuxYuv420ImageGetWidth(&image), c.cropW);
            EXPECT_EQ(RuxPlaneGetHeight(&image.u), c.cropH / 2);
        }
        else
        {
            // A refused crop must not leave the window half moved.
            EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&image), y0);
            EXPECT_EQ(RuxYuv420ImageGetWidth(&image), c.width);
        }
        RuxYuv420ImageDestruct(&image);
    }
}

// A copy made exclusive after a crop holds the cropped window at the origin of its own buffer.
TEST(RuxYuv420Image, MakeExclusiveAfterCropKeepsTheVisibleWindow)
{
    for (uint64_t border : {0u, 8u})
    {
        RuxTestAllocator allocator;
        RuxYuv420Image source, copy;
        ASSERT_TRUE(RuxYuv420ImageConstruct_(&source, 64, 48, border, border / 2, nullptr,
                                             allocator.get()));
        Fill(&source.y, 1);
        Fill(&source.u, 2);
        Fill(&source.v, 3);
        // 10 and 6 are even and are used as they are, which puts the chroma window at 5 and 3.
        ASSERT_TRUE(RuxYuv420ImageCrop(&source, 32, 16, 10, 6));
        RuxYuv420ImageConstructCopy(&copy, &source);
        ASSERT_TRUE(RuxYuv420ImageMakeExclusive(&copy));
        for (auto [a, b] :
             {std::pair{&source.y, &copy.y}, {&source.u, &copy.u}, {&source.v, &copy.v}})
        {
            EXPECT_TRUE(SameWindow(a, b)) << "border " << border;
            EXPECT_EQ(RuxPlaneGetStartPixel(b), Origin(b));
            EXPECT_EQ(RuxPlaneGetPitch(b), RuxPlaneGetPitch(a));
            // The new buffer has rows only for the cropped height and its borders, but keeps the
            // source's pitch. With border 8, luma takes 80 * (16 + 2 * 8) = 2560 bytes.
            EXPECT_EQ(RuxPlaneGetBufSize(b),
                      RuxPlaneGetPitch(b) * (RuxPlaneGetHeight(b) + 2 * b->record->border));
        }
        RuxYuv420ImageDestruct(&copy);
        RuxYuv420ImageDestruct(&source);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(RuxYuv420Image, HandlesSharedAcrossThreadsKeepExactCounts)
{
    RuxTestAllocator allocator;
    RuxYuv420Image image, other;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 16, 16, nullptr, allocator.get()));
    ASSERT_TRUE(RuxYuv420ImageConstruct(&other, 8, 8, nullptr, allocator.get()));
    // The threads only share and release records: the test allocator is not used from them.
    constexpr int kThreads = 8, kRounds = 2000, kKept = 3;
    // Sized before the threads start, and each thread writes only its own list, so the lists need
    // no lock.
    std::vector<std::vector<RuxYuv420Image>> kept(kThreads, std::vector<RuxYuv420Image>(kKept));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int r = 0; r < kRounds; ++r)
                {
                    RuxYuv420Image a, b;
                    RuxYuv420ImageConstructCopy(&a, &image);
                    RuxYuv420ImageConstructCopy(&b, &other);
                    // Assignment drops the record held so far and takes the other one. After both
                    // assignments and both destructs a round leaves the counts as it found them.
                    // The outer handles keep their references throughout, so no count reaches zero
                    // inside a thread.
                    RuxYuv420ImageAssign(&b, &a);
                    RuxYuv420ImageAssign(&a, &other);
                    RuxYuv420ImageDestruct(&a);
                    RuxYuv420ImageDestruct(&b);
                }
                for (RuxYuv420Image& k : kept[t]) RuxYuv420ImageConstructCopy(&k, &image);
            });
    }
    // The counts are final only when all threads have ended.
    for (std::thread& thread : threads) thread.join();
    for (const RuxPlane* plane : {&image.y, &image.u, &image.v})
        EXPECT_EQ(RuxAtomicIntGet(&plane->record->refCount), 1 + kThreads * kKept);
    EXPECT_TRUE(RuxYuv420ImageIsExclusive(&other));
    RuxYuv420ImageDestruct(&other);
    for (auto& list : kept)
        for (RuxYuv420Image& k : list) RuxYuv420ImageDestruct(&k);
    EXPECT_TRUE(RuxYuv420ImageIsExclusive(&image));
    RuxYuv420ImageDestruct(&image);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace

/*
 * Checks frame construction, copying, assignment and failure handling against allocators that
 * count live blocks and bad frees. Packed "YUY2" frames exercise the head's own payload rules, and
 * frames around a small image exercise records that share planes. The fixture owns that image and
 * checks the counts after each test, so a test must destruct its frames before it ends. The last
 * test fails one allocation after another to show that nothing leaks on any error path.
 */
#include "RuxVideoFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RuxTestAllocator.h"

namespace
{
RuxMediaFormat Format(const char* text)
{
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, text);
    return format;
}

// Distinct bytes, so a comparison notices a payload that was shifted or cut short.
const uint8_t kBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(RuxVideoFrame, HeadCombinations)
{
    // Not "*420", so the constructor hands size and flag straight to the head, whose rules the
    // table lists.
    const RuxMediaFormat yuy2 = Format("YUY2");
    struct Case
    {
        const char* what;
        uint64_t size;
        uint8_t external;
        // Expected outcome: owned data needs at least one byte, external data may have size 0, and
        // a flag other than 0 or 1 is refused.
        bool built;
    } cases[] = {
        {"owned with bytes", 8, 0, true},    {"owned without bytes", 0, 0, false},
        {"external with bytes", 8, 1, true}, {"external without bytes", 0, 1, true},
        {"unknown flag", 8, 2, false},
    };
    for (const Case& c : cases)
    {
        // A fresh allocator for each case keeps the counts below from mixing with those of another
        // case.
        RuxTestAllocator allocator;
        RuxVideoFrame frame;
        const bool built = RuxVideoFrameConstructFull(&frame, kBytes, c.size, c.external, &yuy2, 4,
                                                      2, 1, 1, 5, 6, allocator.get()) != nullptr;
        EXPECT_EQ(built, c.built) << c.what;
        if (built)
        {
            void* data = RuxVideoFrameGetData(&frame);
            if (c.external)
            {
                // External data is kept by pointer, so the address itself must match, even for
                // size 0.
                EXPECT_EQ(data, kBytes) << c.what;
            }
            else
            {
                EXPECT_EQ(std::memcmp(data, kBytes, 8), 0) << c.what;
            }
            EXPECT_EQ(RuxVideoFrameGetSize(&frame), c.size);
            // The head of a video frame leads back to the frame that contains it.
            EXPECT_EQ(RuxFrameBaseGetVideoFrame(RuxVideoFrameGetFrameBase(&frame)), &frame);
            RuxVideoFrameDestruct(&frame);
        }
        // Checked for refused cases too: a failed constructor must not keep a block.
        EXPECT_EQ(allocator.liveBlocks(), 0u) << c.what;
        EXPECT_EQ(allocator.badFrees(), 0u) << c.what;
    }
}

// A bare head of the media kind has no frame around it, so asking for one must give null and not a
// pointer to memory that is no frame.
TEST(RuxVideoFrame, MediaKindIsNoVideoFrame)
{
    RuxTestAllocator allocator;
    const RuxMediaFormat pcm = Format("*PCM");
    RuxFrameBase head;
    ASSERT_TRUE(
        RuxFrameBaseConstruct(&head, kBytes, 8, 0, &pcm, RUX_FRAME_KIND_MEDIA, allocator.get()));
    EXPECT_EQ(RuxFrameBaseGetVideoFrame(&head), nullptr);
    RuxFrameBaseDestruct(&head);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// Holds a 32 by 18 image whose planes the tests share. The planes are reference counted, so a
// frame left alive at TearDown would show up as live blocks.
class RuxVideoFrameImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image_, 32, 18, nullptr, allocator_.get()));
        // Fills the luma buffer with 50, so the 99 written later through a copy cannot be there by
        // chance.
        std::memset(RuxPlaneGetBuffer(&image_.y), 50, RuxPlaneGetBufSize(&image_.y));
    }
    void TearDown() override
    {
        RuxYuv420ImageDestruct(&image_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    RuxTestAllocator allocator_;
    RuxYuv420Image image_;
};

TEST_F(RuxVideoFrameImageTest, FrameAroundImageSharesPixels)
{
    RuxVideoFrame frame, copy;
    ASSERT_TRUE(RuxVideoFrameConstruct(&frame, &image_, 1, 1, 100, 200, allocator_.get()));
    EXPECT_EQ(RuxVideoFrameGetSize(&frame), 0u);
    EXPECT_EQ(RuxVideoFrameGetWidth(&frame), 32);
    EXPECT_EQ(RuxVideoFrameGetHeight(&frame), 18);
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&frame), 100);
    ASSERT_TRUE(RuxVideoFrameConstructCopy(&copy, &frame));
    auto* copied = static_cast<RuxYuv420Image*>(RuxVideoFrameGetData(&copy));
    // Two records over the same planes: the addresses differ, yet the write below through the copy
    // shows up in image_.
    ASSERT_NE(copied, static_cast<RuxYuv420Image*>(RuxVideoFrameGetData(&frame)));
    RuxYuv420ImageGetStartPixelY(copied)[0] = 99;
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&image_)[0], 99);
    RuxVideoFrameDestruct(&copy);
    RuxVideoFrameDestruct(&frame);
}

TEST_F(RuxVideoFrameImageTest, AssignKeepsOrRebuildsThePayload)
{
    const RuxMediaFormat yuy2 = Format("YUY2");
    RuxVideoFrame i420, other420, packed;
    ASSERT_TRUE(RuxVideoFrameConstruct(&i420, &image_, 1, 1, 100, 200, allocator_.get()));
    ASSERT_TRUE(RuxVideoFrameConstructDefault(&other420, allocator_.get()));
    ASSERT_TRUE(RuxVideoFrameConstructFromBuffer(&packed, kBytes, 8, &yuy2, 2, 2, 1, 1, 5, 6,
                                                 allocator_.get()));
    // The address of packed serves only as a recognisable opaque value; the frame never follows
    // it.
    ASSERT_TRUE(RuxVideoFrameSetSource(&i420, "camera", &packed));
    RuxVideoFrameSetRotation(&i420, 90);

    // Same allocator: the destination's image record stays and shares the source's planes.
    void* record = RuxVideoFrameGetData(&other420);
    ASSERT_EQ(RuxVideoFrameAssign(&other420, &i420), &other420);
    EXPECT_EQ(RuxVideoFrameGetData(&other420), record);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(static_cast<RuxYuv420Image*>(record)),
              RuxYuv420ImageGetStartPixelY(&image_));
    EXPECT_EQ(RuxVideoFrameGetWidth(&other420), 32);
    EXPECT_EQ(RuxVideoFrameGetRotation(&other420), 90u);
    EXPECT_EQ(RuxVideoFrameGetSourceData(&other420), &packed);
    EXPECT_STREQ(RuxStringCStr(RuxVideoFrameGetSourceName(&other420)), "camera");

    // A different format: the packed frame becomes a "*420" frame with its own image record.
    ASSERT_EQ(RuxVideoFrameAssign(&packed, &i420), &packed);
    EXPECT_TRUE(
        RuxMediaFormatEqual(RuxVideoFrameGetFormat(&packed), RuxVideoFrameGetFormat(&i420)));
    auto* image = static_cast<RuxYuv420Image*>(RuxVideoFrameGetData(&packed));
    // The records must differ, or destructing both frames would free one record twice; the pixel
    // pointers checked next must be equal.
    EXPECT_NE(image, RuxVideoFrameGetData(&i420));
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetStartPixelY(&image_));

    RuxVideoFrameDestruct(&packed);
    RuxVideoFrameDestruct(&other420);
    RuxVideoFrameDestruct(&i420);
}

// The destination starts on another allocator and must end up on the source's, with its new record
// taken from there.
TEST_F(RuxVideoFrameImageTest, AssignAcrossAllocatorsTakesANewRecord)
{
    RuxTestAllocator otherAllocator;
    RuxVideoFrame mine, theirs;
    ASSERT_TRUE(RuxVideoFrameConstruct(&mine, &image_, 1, 1, 1, 1, allocator_.get()));
    ASSERT_TRUE(RuxVideoFrameConstructDefault(&theirs, otherAllocator.get()));
    ASSERT_TRUE(RuxVideoFrameAssign(&theirs, &mine));
    EXPECT_EQ(RuxVideoFrameGetAllocator(&theirs), allocator_.get());
    // The old image record and its planes went back to the allocator they came from.
    EXPECT_EQ(otherAllocator.liveBlocks(), 0u);
    // This record now belongs to allocator_, so the check below and the one in TearDown would
    // catch a return to the wrong side.
    RuxVideoFrameDestruct(&theirs);
    RuxVideoFrameDestruct(&mine);
    EXPECT_EQ(otherAllocator.badFrees(), 0u);
}

TEST_F(RuxVideoFrameImageTest, FailedSetSourceKeepsTheData)
{
    RuxVideoFrame frame;
    ASSERT_TRUE(RuxVideoFrameConstruct(&frame, &image_, 1, 1, 1, 1, allocator_.get()));
    int marker = 0;
    // The next allocation fails, and the long name guarantees that the assignment needs one.
    allocator_.failOnce(1);
    EXPECT_FALSE(RuxVideoFrameSetSource(&frame, "a source name long enough to allocate", &marker));
    EXPECT_EQ(RuxVideoFrameGetSourceData(&frame), nullptr);
    EXPECT_TRUE(RuxVideoFrameSetSource(&frame, "screen", &marker));
    EXPECT_EQ(RuxVideoFrameGetSourceData(&frame), &marker);
    RuxVideoFrameDestruct(&frame);
}

TEST_F(RuxVideoFrameImageTest, EveryAllocationFailureGivesBackWhatWasTaken)
{
    const RuxMediaFormat yuy2 = Format("YUY2");
    // Each round moves the failure one allocation further: k = 1 hits the first one made by the
    // copy, and later values reach the assignment. The loop ends when both succeed.
    for (long k = 1;; ++k)
    {
        RuxVideoFrame i420, copy, packed;
        ASSERT_TRUE(RuxVideoFrameConstruct(&i420, &image_, 1, 1, 1, 1, allocator_.get()));
        ASSERT_TRUE(
            RuxVideoFrameSetSource(&i420, "a source name long enough to allocate", nullptr));
        ASSERT_TRUE(RuxVideoFrameConstructFromBuffer(&packed, kBytes, 8, &yuy2, 2, 2, 1, 1, 5, 6,
                                                     allocator_.get()));
        // Armed after the setup, so the allocations of the three statements above are not counted.
        allocator_.failOnce(k);
        const bool copied = RuxVideoFrameConstructCopy(&copy, &i420) != nullptr;
        // Assignment is tried only with a built copy; when the copy failed, packed was not touched
        // and must still hold its bytes.
        const bool assigned = copied && RuxVideoFrameAssign(&packed, &copy) != nullptr;
        if (!assigned)
        {
            // A failed assignment leaves the packed frame whole.
            EXPECT_EQ(std::memcmp(RuxVideoFrameGetData(&packed), kBytes, 8), 0);
        }
        if (copied)
            RuxVideoFrameDestruct(&copy);
        RuxVideoFrameDestruct(&packed);
        RuxVideoFrameDestruct(&i420);
        EXPECT_EQ(allocator_.liveBlocks(), 6u) << k;  // the image: three plane records and buffers
        if (assigned)
            break;
    }
}
}  // namespace

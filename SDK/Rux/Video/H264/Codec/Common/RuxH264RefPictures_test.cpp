// The decoder's side of the frame list, driven by scripted picture sequences as a decoder would
// drive it: flush on IDR, a picture from the pool, list 0 for P pictures, marking for references.
#include "RuxH264RefPictures.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxH264Status.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr uint32_t kMissingRef = RUX_H264_STATUS_MissingReferenceFrame;

class FrameListDec : public ::testing::Test
{
protected:
    void Make(uint32_t numRefFrames, int32_t maxFrameNum = 16)
    {
        fl_.tMode = 0;
        fl_.maxFrameNum = maxFrameNum;
        ASSERT_TRUE(RuxFrameListConstruct(&fl_, numRefFrames, 16, 16, false, allocator_.get()));
        built_ = true;
    }
    void TearDown() override
    {
        if (built_)
            RuxFrameListDestruct(&fl_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    // One picture as the decoder handles it; answers the first non-zero status (0 when none).
    uint32_t Decode(int32_t frameNum, bool idr = false, bool reference = true,
                    const RuxH264RefSyntax* syntax = nullptr, RuxH264Picture** out = nullptr)
    {
        RuxH264RefSyntax none{};
        RuxH264RefSyntax s = syntax ? *syntax : none;
        if (idr)
            RuxFrameListFlush(&fl_, nullptr);
        RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, frameNum, reference, false, true);
        if (out)
            *out = p;
        if (!p)
            return RUX_H264_STATUS_NoReconstructionBuffer;
        const uint32_t status = idr ? RuxFrameListFillFrameNumGap_(&fl_, p, nullptr)
                                    : RuxFrameListBuild_(&fl_, &s, p, frameNum, false, false, false,
                                                         false, false, false);
        if (status != 0 && !idr)
            return status;
        return reference ? RuxAddFrameToDPBDec(&fl_, &s, p, true, false, false) : 0;
    }

    std::vector<int32_t> ShortTermFrameNums() const
    {
        std::vector<int32_t> v;
        for (uint32_t i = 0; i < fl_.numShortTerm; ++i) v.push_back(fl_.shortTermList[i]->frameNum);
        return v;
    }
    std::vector<int32_t> List0FrameNums() const
    {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < fl_.numRefPicList0; ++i) v.push_back(fl_.refPicList0[i]->frameNum);
        return v;
    }

    RuxTestAllocator allocator_;
    RuxFrameList fl_{};
    bool built_ = false;
};

TEST_F(FrameListDec, ConstructionFreesAllOnEachFailureAndRefusesTooManyReferences)
{
    for (int k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        RuxFrameList fl{};
        fl.maxFrameNum = 16;
        allocator.failOnce(k);
        const bool built = RuxFrameListConstruct(&fl, 2, 32, 32, false, allocator.get());
        if (built)
        {
            EXPECT_EQ(fl.numPictures, 5u);
            EXPECT_EQ(fl.prevRefFrameNum, 15);
            EXPECT_EQ(fl.nonRefPicture, fl.pictures[4]);
            RuxFrameListDestruct(&fl);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        if (built)
            break;
        ASSERT_LT(k, 100);
    }
    // max_num_ref_frames comes from the stream; the lists hold 16.
    RuxFrameList fl{};
    fl.maxFrameNum = 16;
    EXPECT_EQ(RuxFrameListConstruct(&fl, 17, 16, 16, false, allocator_.get()), nullptr);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

TEST_F(FrameListDec, FrameNumGapBelowNumRefFramesInsertsNonExistingFrames)
{
    Make(4);
    ASSERT_EQ(Decode(0, true), 0u);
    RuxH264Picture* current = RuxFrameListGetNewImageDec(&fl_, 4, true, false, true);
    uint8_t flag = 1;
    ASSERT_EQ(RuxFrameListFillFrameNumGap_(&fl_, current, &flag), 0u);  // gap 3 = numRefFrames - 1
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{0, 1, 2, 3}));
    for (uint32_t i = 1; i < 4; ++i)
    {
        EXPECT_TRUE(fl_.shortTermList[i]->nonExisting);
        EXPECT_TRUE(fl_.shortTermList[i]->isUsed);
        EXPECT_NE(fl_.shortTermList[i], current);
    }
    EXPECT_EQ(fl_.prevRefFrameNum, 3);
    // The list would start with a non-existing frame: 15, and the picture is not stored.
    RuxH264RefSyntax syntax{};
    current->isDecRef = 1;
    EXPECT_EQ(
        RuxFrameListBuild_(&fl_, &syntax, current, 4, false, false, false, false, false, false),
        kMissingRef);
    EXPECT_FALSE(current->isUsed || current->isDecRef);
}

TEST_F(FrameListDec, FrameNumGapOfNumRefFramesEmptiesTheShortTermList)
{
    Make(4);
    ASSERT_EQ(Decode(0, true), 0u);
    ASSERT_EQ(Decode(1), 0u);
    RuxH264Picture* first = fl_.shortTermList[0];
    RuxH264Picture* current = RuxFrameListGetNewImageDec(&fl_, 6, true, false, true);
    uint8_t flag = 1;
    ASSERT_EQ(RuxFrameListFillFrameNumGap_(&fl_, current, &flag), 0u);  // gap 4
    EXPECT_EQ(fl_.numShortTerm, 0u);
    EXPECT_FALSE(first->isUsed);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(fl_.prevRefFrameNum, 6);
    for (uint32_t i = 0; i < fl_.numPictures; ++i) EXPECT_FALSE(fl_.pictures[i]->nonExisting);
}

TEST_F(FrameListDec, InitialListAndModificationCommands)
{
    Make(4);
    ASSERT_EQ(Decode(0, true), 0u);
    for (int32_t fn = 1; fn <= 3; ++fn) ASSERT_EQ(Decode(fn), 0u);
    RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, 4, true, false, true);
    const struct
    {
        const char* name;
        std::vector<uint8_t> idc;
        std::vector<uint16_t> absDiff;
        std::vector<int32_t> list0;
    } cases[] = {
        {"no modification", {}, {}, {3, 2, 1, 0}},
        {"first idc 3", {3, 0}, {0, 0}, {3, 2, 1, 0}},
        // picNumPred 4 - 3 = 1 to the front; its later copy is removed.
        {"oldest but one first", {0, 3}, {2, 0}, {1, 3, 2, 0}},
        // 4 - 4 = 0 first, then 0 + 3 = 3 second.
        {"two commands", {0, 1, 3}, {3, 2, 0}, {0, 3, 2, 1}},
        // 4 - 5 wraps to 15: not stored.
        {"missing picture", {0, 3}, {4, 0}, {}},
    };
    for (const auto& c : cases)
    {
        RuxH264RefSyntax syntax{};
        syntax.numRefIdxL0ActiveMinus1 = 3;
        syntax.refPicListModificationFlagL0 = !c.idc.empty();
        for (size_t k = 0; k < c.idc.size(); ++k)
        {
            syntax.modificationOfPicNumsIdc[k] = c.idc[k];
            syntax.absDiffPicNumMinus1[k] = c.absDiff[k];
        }
        const uint32_t status =
            RuxFrameListBuild_(&fl_, &syntax, p, 4, false, false, false, false, false, false);
        if (c.list0.empty())
        {
            EXPECT_EQ(status, kMissingRef) << c.name;
            continue;
        }
        EXPECT_EQ(status, 0u) << c.name;
        EXPECT_EQ(List0FrameNums(), c.list0) << c.name;
    }
}

TEST_F(FrameListDec, LongTermMarkingAndLongTermModification)
{
    Make(4);
    ASSERT_EQ(Decode(0, true), 0u);
    ASSERT_EQ(Decode(1), 0u);
    ASSERT_EQ(Decode(2), 0u);
    // MMCO 4 (max index 1), then MMCO 3: frame 1 (2 - (0 + 1)) becomes long-term index 1.
    RuxH264RefSyntax marking{};
    marking.adaptiveRefPicMarkingModeFlag = 1;
    marking.mmco[0] = 4;
    marking.maxLongTermFrameIdxPlus1[0] = 2;
    marking.mmco[1] = 3;
    marking.differenceOfPicNumsMinus1[1] = 1;
    marking.mmcoLongTermFrameIdx[1] = 1;
    ASSERT_EQ(Decode(3, false, true, &marking), 0u);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{0, 2, 3}));
    ASSERT_EQ(fl_.numLongTerm, 1u);
    EXPECT_EQ(fl_.longTermList[0]->frameNum, 1);
    EXPECT_EQ(fl_.longTermList[0]->longTermFrameIdx, 1u);
    EXPECT_EQ(fl_.maxLongTermFrameIdx, 1);

    // The long-term picture follows the short-term ones in the initial list; idc 2 fetches it.
    RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, 4, true, false, true);
    RuxH264RefSyntax syntax{};
    ASSERT_EQ(RuxFrameListBuild_(&fl_, &syntax, p, 4, false, false, false, false, false, false),
              0u);
    EXPECT_EQ(List0FrameNums(), (std::vector<int32_t>{3, 2, 0, 1}));
    syntax.refPicListModificationFlagL0 = 1;
    syntax.numRefIdxL0ActiveMinus1 = 3;
    syntax.modificationOfPicNumsIdc[0] = 2;
    syntax.longTermPicNum[0] = 1;
    syntax.modificationOfPicNumsIdc[1] = 3;
    ASSERT_EQ(RuxFrameListBuild_(&fl_, &syntax, p, 4, false, false, false, false, false, false),
              0u);
    EXPECT_EQ(List0FrameNums(), (std::vector<int32_t>{1, 3, 2, 0}));
    syntax.longTermPicNum[0] = 0;  // no such index
    EXPECT_EQ(RuxFrameListBuild_(&fl_, &syntax, p, 4, false, false, false, false, false, false),
              kMissingRef);

    // MMCO 1 drops frame 2 (4 - 2), MMCO 2 drops long-term index 1.
    RuxH264Picture* two = fl_.shortTermList[1];
    RuxH264Picture* longTerm = fl_.longTermList[0];
    marking = {};
    marking.adaptiveRefPicMarkingModeFlag = 1;
    marking.mmco[0] = 1;
    marking.differenceOfPicNumsMinus1[0] = 1;
    marking.mmco[1] = 2;
    marking.mmcoLongTermPicNum[1] = 1;
    ASSERT_EQ(Decode(4, false, true, &marking), 0u);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{0, 3, 4}));
    EXPECT_EQ(fl_.numLongTerm, 0u);
    EXPECT_FALSE(two->isUsed);
    EXPECT_FALSE(longTerm->isUsed);
}

TEST_F(FrameListDec, Mmco5WithoutHeldPictureUnmarksBothListsAndNothingElse)
{
    Make(4);
    ASSERT_EQ(Decode(0, true), 0u);
    ASSERT_EQ(Decode(1), 0u);
    RuxH264RefSyntax toLong{};
    toLong.adaptiveRefPicMarkingModeFlag = 1;
    toLong.mmco[0] = 6;
    toLong.mmcoLongTermFrameIdx[0] = 0;
    ASSERT_EQ(Decode(2, false, true, &toLong), 0u);
    ASSERT_EQ(fl_.numLongTerm, 1u);
    std::vector<RuxH264Picture*> stored(fl_.shortTermList, fl_.shortTermList + fl_.numShortTerm);
    stored.push_back(fl_.longTermList[0]);

    RuxH264RefSyntax mmco5{};
    mmco5.adaptiveRefPicMarkingModeFlag = 1;
    mmco5.mmco[0] = 5;
    RuxH264Picture* current = nullptr;
    ASSERT_EQ(Decode(3, false, true, &mmco5, &current), 0u);
    for (RuxH264Picture* p : stored)
        EXPECT_FALSE(p->isUsed || p->isDecRef || p->isLongTerm) << p->frameNum;
    EXPECT_EQ(fl_.numLongTerm, 0u);
    // Only the current picture is stored after the unmarking; frame numbers stay.
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{3}));
    EXPECT_EQ(current->frameNum, 3);
    EXPECT_EQ(fl_.prevRefFrameNum, 3);
    EXPECT_EQ(fl_.heldPicture, nullptr);
    EXPECT_EQ(fl_.maxLongTermFrameIdx, 0);
}

TEST_F(FrameListDec, BaseRepresentationTakesTwoEntriesAndTheWindowDropsTheBaseOneFirst)
{
    Make(2);
    ASSERT_EQ(Decode(0, true), 0u);
    RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, 1, true, true, true);
    ASSERT_EQ(p->baseLink, p);
    RuxH264RefSyntax syntax{};
    ASSERT_EQ(RuxFrameListBuild_(&fl_, &syntax, p, 1, false, false, false, false, false, false),
              0u);
    // The base representation first, then the decoded picture; the second store's sliding window
    // finds three entries for two and drops frame 0.
    EXPECT_EQ(RuxAddFrameToDPBDec(&fl_, &syntax, p, false, false, true), 0u);
    EXPECT_EQ(RuxAddFrameToDPBDec(&fl_, &syntax, p, true, false, false), 0u);
    ASSERT_EQ(fl_.numShortTerm, 2u);
    EXPECT_EQ(fl_.shortTermList[0], p);
    EXPECT_EQ(fl_.shortTermList[1], p);
    EXPECT_TRUE(p->isBaseRef && p->isDecRef);
    // The next picture pushes the base entry out: only isBaseRef goes.
    ASSERT_EQ(Decode(2), 0u);
    EXPECT_EQ(fl_.numShortTerm, 2u);
    EXPECT_EQ(fl_.shortTermList[0], p);
    EXPECT_FALSE(p->isBaseRef);
    EXPECT_TRUE(p->isDecRef && p->isUsed);
    ASSERT_EQ(Decode(3), 0u);
    EXPECT_FALSE(p->isUsed || p->isDecRef);
}

// A stream whose marking commands free nothing while the buffer is full: 15, the oldest goes,
// and decoding goes on.
TEST_F(FrameListDec, MarkingThatFreesNothingGivesMissingReferenceAndDecodingContinues)
{
    Make(2);
    ASSERT_EQ(Decode(0, true), 0u);
    ASSERT_EQ(Decode(1), 0u);
    RuxH264Picture* oldest = fl_.shortTermList[0];
    RuxH264RefSyntax noFree{};
    noFree.adaptiveRefPicMarkingModeFlag = 1;
    noFree.mmco[0] = 4;
    noFree.maxLongTermFrameIdxPlus1[0] = 1;
    EXPECT_EQ(Decode(2, false, true, &noFree), kMissingRef);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(oldest->isUsed);
    EXPECT_EQ(Decode(3), 0u);
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{2, 3}));
    // Many in a row keep the lists bounded.
    for (int32_t fn = 4; fn < 40; ++fn)
    {
        Decode(fn % 16, false, true, &noFree);
        ASSERT_LE(fl_.numShortTerm + fl_.numLongTerm, fl_.numRefFrames);
    }
}

TEST_F(FrameListDec, PoolGrowsOnlyWhileEveryFreePictureIsShared)
{
    Make(1);
    ASSERT_EQ(fl_.numPictures, 4u);
    std::vector<RuxYuv420Image> display;
    display.reserve(32);
    // A free picture nobody shares: no growth.
    RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, 0, false, false, true);
    EXPECT_EQ(p, fl_.pictures[0]);
    EXPECT_EQ(fl_.numPictures, 4u);
    // The display holds every picture handed out; each request must grow the pool.
    RuxFrameListSetCropping(&fl_, 1, 0, 0, 0);
    for (uint32_t i = 0; i < fl_.numPictures; ++i)
    {
        display.emplace_back();
        RuxYuv420ImageConstructCopy(&display.back(), &fl_.pictures[i]->image);
    }
    for (uint32_t expected = 5; expected <= 21; ++expected)
    {
        p = RuxFrameListGetNewImageDec(&fl_, 0, false, false, true);
        ASSERT_EQ(fl_.numPictures, expected);
        EXPECT_EQ(p, fl_.pictures[expected - 1]);
        EXPECT_EQ(fl_.currentIndex, int32_t(expected - 1));
        // The grown picture has picture 0's cropping window.
        EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&p->image), p->lumaStart + 2 * p->lumaPitch);
        EXPECT_EQ(RuxYuv420ImageGetHeight(&p->image), 14u);
        display.emplace_back();
        RuxYuv420ImageConstructCopy(&display.back(), &p->image);
    }
    // Full: the first free picture, shared or not.
    p = RuxFrameListGetNewImageDec(&fl_, 0, false, false, true);
    EXPECT_EQ(fl_.numPictures, 21u);
    EXPECT_EQ(p, fl_.pictures[0]);
    for (uint32_t i = 0; i < fl_.numPictures; ++i) fl_.pictures[i]->isUsed = 1;
    EXPECT_EQ(RuxFrameListGetNewImageDec(&fl_, 0, false, false, true), nullptr);
    for (auto& image : display) RuxYuv420ImageDestruct(&image);
}

TEST_F(FrameListDec, FailedGrowthLeavesThePoolAsItWas)
{
    Make(1);
    RuxYuv420Image display[4];
    for (uint32_t i = 0; i < 4; ++i)
        RuxYuv420ImageConstructCopy(&display[i], &fl_.pictures[i]->image);
    for (int k = 1;; ++k)
    {
        const size_t live = allocator_.liveBlocks();
        allocator_.failOnce(k);
        RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, 0, false, false, true);
        if (fl_.numPictures == 5)
        {
            EXPECT_EQ(p, fl_.pictures[4]);
            break;
        }
        // Not grown: the first free picture, shared, and nothing leaked.
        EXPECT_EQ(p, fl_.pictures[0]) << k;
        EXPECT_EQ(allocator_.liveBlocks(), live) << k;
        ASSERT_LT(k, 100);
    }
    for (auto& image : display) RuxYuv420ImageDestruct(&image);
}

TEST_F(FrameListDec, FlushKeepsThePictureToKeep)
{
    Make(3);
    ASSERT_EQ(Decode(0, true), 0u);
    ASSERT_EQ(Decode(1), 0u);
    ASSERT_EQ(Decode(2), 0u);
    RuxH264Picture* keep = fl_.shortTermList[1];
    RuxH264Picture* other = fl_.shortTermList[0];
    RuxFrameListFlush(&fl_, keep);
    EXPECT_TRUE(keep->isUsed && keep->isDecRef);
    EXPECT_FALSE(other->isUsed || other->isDecRef);
    EXPECT_EQ(fl_.numShortTerm + fl_.numLongTerm, 0u);
    EXPECT_EQ(fl_.numRefPicList0, 0);
    EXPECT_EQ(fl_.refPicList0[0], nullptr);
}

TEST_F(FrameListDec, HeldPictureSurvivesTheWindowUntilReleased)
{
    Make(1);
    ASSERT_EQ(Decode(0, true), 0u);
    RuxH264Picture* first = fl_.shortTermList[0];
    RuxH264Picture* p = RuxFrameListGetNewImageDec(&fl_, 1, true, false, true);
    RuxH264RefSyntax syntax{};
    ASSERT_EQ(RuxFrameListBuild_(&fl_, &syntax, p, 1, false, false, false, false, false, false),
              0u);
    ASSERT_EQ(RuxAddFrameToDPBDec(&fl_, &syntax, p, true, true, false), 0u);
    EXPECT_EQ(fl_.heldPicture, first);
    // Out of the list, still in use.
    EXPECT_EQ(ShortTermFrameNums(), (std::vector<int32_t>{1}));
    EXPECT_TRUE(first->isUsed);
    fl_.numRefPicList0 = 2;
    EXPECT_EQ(RuxFrameListUseHeld(&fl_), 0u);
    EXPECT_EQ(fl_.refPicList0[0], first);
    EXPECT_EQ(RuxFrameListReleaseHeld(&fl_), 0u);
    EXPECT_EQ(fl_.heldPicture, nullptr);
    EXPECT_FALSE(first->isUsed);
    EXPECT_EQ(RuxFrameListReleaseHeld(nullptr), 0u);
    // A held picture no longer in use.
    fl_.heldPicture = first;
    EXPECT_EQ(RuxFrameListUseHeld(&fl_), uint32_t(RUX_H264_STATUS_GeneralError));
    fl_.heldPicture = nullptr;
}
}  // namespace

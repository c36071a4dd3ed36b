// The encoder's temporal structures: slots, positions and the syntax they write, and the promise
// behind them: a decoder's frame list fed that syntax arrives at the same list 0 and keeps every
// picture the encoder may still predict from.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RuxH264RefPictures.h"
#include "RuxH264Status.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr int32_t kMaxFrameNum = 16;

struct Snapshot
{
    int32_t frameNum;
    bool longTerm;
    uint32_t idx;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s)
{
    return os << (s.longTerm ? "LT" + std::to_string(s.idx) + ":" : "ST:") << s.frameNum;
}

Snapshot Of(const RuxH264Picture* p)
{
    return {p->frameNum, p->isLongTerm != 0, p->isLongTerm ? p->longTermFrameIdx : 0};
}

// Drives a frame list as the encoder does, one picture at a time.
struct EncoderSim
{
    RuxFrameList fl{};
    bool twoRefs = false;
    bool tl2IsRef = false;
    int32_t pictureCount = 0;
    int32_t lastRefFrameNum = 0;

    bool Make(uint32_t tMode, uint32_t numRefFrames, RuxAllocator* allocator)
    {
        fl.tMode = tMode;
        fl.maxFrameNum = kMaxFrameNum;
        return RuxFrameListConstruct(&fl, numRefFrames, 32, 32, true, allocator) != nullptr;
    }

    struct Coded
    {
        RuxH264Picture* picture;
        RuxH264RefSyntax syntax;
        int32_t frameNum;
        uint32_t position;
        std::vector<Snapshot> list0;  // as the picture was coded, before it was stored
    };

    // kind: 0 ordinary, 3 IDR, 1 and 2 refresh pictures.
    Coded Encode(uint32_t kind)
    {
        Coded c{};
        c.position = RuxFrameListGetTemporalPosition(&fl, kind);
        const bool keyRef = kind == 2 && fl.numLongTerm > 1;
        EXPECT_EQ(RuxFrameListBuildEnc_(&fl, keyRef, twoRefs, c.position), 0u);
        if (kind == 3)
        {
            RuxFrameListFlush(&fl, nullptr);
            pictureCount = 0;
            c.frameNum = 0;
        }
        else
        {
            c.frameNum = (lastRefFrameNum + 1) % kMaxFrameNum;
        }
        c.picture = RuxFrameListGetNewImageEnc(&fl, &c.syntax, 0, c.frameNum, true, kind, tl2IsRef);
        if (!c.picture)
            return c;
        if (kind != 3)
        {
            EXPECT_EQ(RuxFrameListBuild_(&fl, &c.syntax, c.picture, pictureCount, keyRef, false,
                                         false, twoRefs, tl2IsRef, false),
                      0u);
        }
        for (int32_t i = 0; i < fl.numRefPicList0; ++i) c.list0.push_back(Of(fl.refPicList0[i]));
        if (c.picture->isReference)
        {
            EXPECT_EQ(RuxAddFrameToDPBEnc(&fl, c.picture), 0u);
            lastRefFrameNum = c.frameNum;
        }
        ++pictureCount;
        return c;
    }
};

class FrameListEnc : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (built_)
            RuxFrameListDestruct(&enc_.fl);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    void Make(uint32_t tMode, uint32_t numRefFrames = 0)
    {
        ASSERT_TRUE(enc_.Make(tMode,
                              numRefFrames ? numRefFrames : RuxFrameListGetNumRefFrames(tMode),
                              allocator_.get()));
        built_ = true;
    }

    RuxTestAllocator allocator_;
    EncoderSim enc_;
    bool built_ = false;
};

TEST(FrameListEncTable, NumRefFramesPerTemporalMode)
{
    const uint32_t expected[] = {1, 1, 2, 3, 4, 2, 2};
    for (uint32_t mode = 0; mode < 7; ++mode)
        EXPECT_EQ(RuxFrameListGetNumRefFrames(mode), expected[mode]) << mode;
    EXPECT_EQ(RuxFrameListGetNumRefFrames(1000), 2u);
}

TEST_F(FrameListEnc, Mode3CyclesFourPositionsAndRotatesLevelZeroAfterStoringIt)
{
    Make(3);
    auto idr = enc_.Encode(3);
    EXPECT_EQ(idr.position, 0u);
    EXPECT_EQ(idr.picture, enc_.fl.tl0Pictures[0]);
    EXPECT_EQ(enc_.fl.tl0Index, 0u);
    const struct
    {
        uint32_t kind, position, tl0IndexAfter;
        RuxH264Picture* RuxFrameList::*slot;
    } steps[] = {
        {0, 1, 0, &RuxFrameList::tl2Picture},
        {0, 2, 0, &RuxFrameList::tl1Picture},
        {0, 3, 0, &RuxFrameList::tl2Picture},
        {0, 0, 1, nullptr},
        {0, 1, 1, &RuxFrameList::tl2Picture},
        {1, 0, 0, nullptr},  // refresh restarts
        {0, 1, 0, &RuxFrameList::tl2Picture},
        {0, 2, 0, &RuxFrameList::tl1Picture},
        {3, 0, 0, nullptr},  // IDR restarts (after a flush that resets the index to 1)
        {0, 1, 0, &RuxFrameList::tl2Picture},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        const auto& s = steps[i];
        const uint32_t tl0Before = s.kind == 3 ? 1 : enc_.fl.tl0Index;
        auto c = enc_.Encode(s.kind);
        EXPECT_EQ(c.position, s.position) << i;
        EXPECT_EQ(c.picture->temporalPosition, s.position) << i;
        if (s.slot)
            EXPECT_EQ(c.picture, enc_.fl.*s.slot) << i;
        else
            EXPECT_EQ(c.picture, enc_.fl.tl0Pictures[1 - tl0Before]) << i;
        EXPECT_EQ(enc_.fl.tl0Index, s.tl0IndexAfter) << i;
    }
}

TEST_F(FrameListEnc, Mode2AlternatesLevelZeroSlotsAndOddPicturesAreNoReferences)
{
    Make(2);
    RuxH264Picture* previousTl0 = enc_.Encode(3).picture;
    for (int i = 1; i < 9; ++i)
    {
        auto c = enc_.Encode(0);
        if (i % 2)
        {
            EXPECT_EQ(c.picture, enc_.fl.tl1Picture) << i;
            EXPECT_FALSE(c.picture->isReference) << i;
            EXPECT_FALSE(c.picture->isUsed) << i;
            EXPECT_EQ(enc_.fl.refPicList0[0], previousTl0) << i;
            continue;
        }
        EXPECT_TRUE(c.picture->isReference) << i;
        EXPECT_NE(c.picture, previousTl0) << i;
        EXPECT_TRUE(c.picture == enc_.fl.tl0Pictures[0] || c.picture == enc_.fl.tl0Pictures[1]);
        EXPECT_EQ(enc_.fl.refPicList0[0], previousTl0) << i;
        previousTl0 = c.picture;
    }
}

TEST_F(FrameListEnc, Mode4KeyPicturesAlternateOrReuseTheirLongTermIndex)
{
    Make(4);
    auto idr = enc_.Encode(3);
    EXPECT_TRUE(idr.syntax.longTermReferenceFlag);
    EXPECT_TRUE(idr.picture->isLongTerm);
    EXPECT_EQ(idr.picture->longTermFrameIdx, 0u);
    const struct
    {
        uint32_t kind, idx;
    } keys[] = {{1, 1}, {1, 0}, {1, 1}, {2, 1}, {2, 1}, {1, 0}, {2, 0}};
    RuxH264Picture* previousKey = idr.picture;
    for (const auto& k : keys)
    {
        for (int i = 0; i < 3; ++i) enc_.Encode(0);
        auto c = enc_.Encode(k.kind);
        EXPECT_TRUE(c.picture->isLongTerm);
        EXPECT_NE(c.picture, previousKey);
        EXPECT_EQ(c.picture->longTermFrameIdx, k.idx) << "kind " << k.kind;
        EXPECT_EQ(c.syntax.mmco[1], 6);
        EXPECT_EQ(c.syntax.mmcoLongTermFrameIdx[1], k.idx);
        EXPECT_EQ(enc_.fl.keyPictures[enc_.fl.keyIndex], c.picture);
        previousKey = c.picture;
    }
}

TEST_F(FrameListEnc, KeyPictureFreesTheOldestOfFiveShortTermEntries)
{
    Make(4, 7);
    enc_.tl2IsRef = true;
    enc_.Encode(3);
    for (int i = 0; i < 5; ++i) enc_.Encode(0);
    ASSERT_EQ(enc_.fl.numShortTerm, 5u);
    auto key = enc_.Encode(1);
    const RuxH264RefSyntax& s = key.syntax;
    EXPECT_TRUE(s.adaptiveRefPicMarkingModeFlag);
    EXPECT_EQ(std::vector<int>(s.mmco, s.mmco + 4), (std::vector<int>{4, 6, 1, 0}));
    EXPECT_EQ(s.maxLongTermFrameIdxPlus1[0], 2);
    EXPECT_EQ(s.mmcoLongTermFrameIdx[1], 1);
    EXPECT_EQ(s.differenceOfPicNumsMinus1[2], 4);
    EXPECT_TRUE(s.adaptiveRefBasePicMarkingModeFlag);
    EXPECT_EQ(std::vector<int>(s.mmbco, s.mmbco + 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(s.differenceOfBasePicNumsMinus1[0], 4);

    // Without tl2IsRef the threshold is three entries and the difference 2.
    RuxTestAllocator allocator;
    EncoderSim other;
    ASSERT_TRUE(other.Make(4, 5, allocator.get()));
    other.Encode(3);
    for (int i = 0; i < 6; ++i) other.Encode(0);
    ASSERT_EQ(other.fl.numShortTerm, 3u);
    auto key2 = other.Encode(2);
    EXPECT_EQ(std::vector<int>(key2.syntax.mmco, key2.syntax.mmco + 4),
              (std::vector<int>{4, 6, 1, 0}));
    EXPECT_EQ(key2.syntax.differenceOfPicNumsMinus1[2], 2);
    EXPECT_EQ(key2.syntax.differenceOfBasePicNumsMinus1[0], 2);
    RuxFrameListDestruct(&other.fl);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST_F(FrameListEnc, PyramidsHalveUnderEveryPoolPictureButTheLast)
{
    RuxFrameList& fl = enc_.fl;
    fl.maxFrameNum = kMaxFrameNum;
    ASSERT_TRUE(RuxFrameListConstruct(&fl, 1, 640, 480, true, allocator_.get()));
    built_ = true;
    const size_t poolBlocks = allocator_.liveBlocks();
    ASSERT_EQ(RuxFrameListConstructPyramids(&fl, 2, allocator_.get()), 0u);
    for (uint32_t i = 0; i < fl.numPictures; ++i)
    {
        RuxH264Picture* p = fl.pictures[i];
        if (i + 1 == fl.numPictures)
        {
            EXPECT_EQ(p->pyramidNext, nullptr);
            continue;
        }
        RuxH264Picture* l1 = p->pyramidNext;
        ASSERT_NE(l1, nullptr);
        RuxH264Picture* l2 = l1->pyramidNext;
        ASSERT_NE(l2, nullptr);
        EXPECT_EQ(l2->pyramidNext, nullptr);
        EXPECT_EQ(l1->pyramidParent, p);
        EXPECT_EQ(l2->pyramidParent, l1);
        EXPECT_EQ(l1->width, 320u);
        EXPECT_EQ(l1->height, 240u);
        EXPECT_EQ(l2->width, 160u);
        EXPECT_EQ(l2->height, 120u);
        EXPECT_NE(l2->halfPelBuffers[2], nullptr);
        EXPECT_EQ(l2->lumaPitch, 160u + 64);
        // Storing a picture invalidates its levels that have a level below.
        p->pyramidChildValid = l1->pyramidChildValid = l2->pyramidChildValid = 1;
    }
    RuxH264Picture* first = fl.pictures[0];
    first->isReference = 1;
    RuxAddFrameToDPBEnc(&fl, first);
    EXPECT_EQ(first->pyramidChildValid, 0);
    EXPECT_EQ(first->pyramidNext->pyramidChildValid, 0);
    EXPECT_EQ(first->pyramidNext->pyramidNext->pyramidChildValid, 1);
    RuxFrameListDestructPyramids(&fl);
    EXPECT_EQ(allocator_.liveBlocks(), poolBlocks);

    // Every failed allocation frees every level built and answers 3.
    for (int k = 1;; ++k)
    {
        allocator_.failOnce(k);
        const uint32_t status = RuxFrameListConstructPyramids(&fl, 2, allocator_.get());
        if (status == 0)
            break;
        EXPECT_EQ(status, uint32_t(RUX_H264_STATUS_MemoryAllocation));
        EXPECT_EQ(allocator_.liveBlocks(), poolBlocks) << k;
        for (uint32_t i = 0; i < fl.numPictures; ++i)
            EXPECT_EQ(fl.pictures[i]->pyramidNext, nullptr);
        ASSERT_LT(k, 500);
    }
}

// ---- The promise: the decoder arrives where the encoder is ----

struct Config
{
    uint32_t tMode;
    uint32_t numRefFrames;
    bool twoRefs;
    bool tl2IsRef;
};

std::string Name(const Config& c)
{
    return "mode " + std::to_string(c.tMode) + " refs " + std::to_string(c.numRefFrames) +
           (c.twoRefs ? " twoRefs" : "") + (c.tl2IsRef ? " tl2IsRef" : "");
}

void Replay(const Config& config, uint32_t seed)
{
    SCOPED_TRACE(Name(config));
    RuxTestAllocator allocator;
    EncoderSim enc;
    enc.twoRefs = config.twoRefs;
    enc.tl2IsRef = config.tl2IsRef;
    ASSERT_TRUE(enc.Make(config.tMode, config.numRefFrames, allocator.get()));
    RuxFrameList dec{};
    dec.maxFrameNum = kMaxFrameNum;
    ASSERT_TRUE(RuxFrameListConstruct(&dec, config.numRefFrames, 16, 16, false, allocator.get()));

    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> roll(0, 99);
    for (int n = 0; n < 300; ++n)
    {
        // Mostly ordinary pictures; refresh kinds and IDRs now and then.
        const int r = roll(rng);
        const uint32_t kind = n == 0 ? 3 : r < 4 ? 3 : r < 10 ? 1 : r < 16 ? 2 : 0;
        SCOPED_TRACE("picture " + std::to_string(n) + " kind " + std::to_string(kind));
        auto c = enc.Encode(kind);
        ASSERT_NE(c.picture, nullptr);

        if (kind == 3)
            RuxFrameListFlush(&dec, nullptr);
        RuxH264Picture* d =
            RuxFrameListGetNewImageDec(&dec, c.frameNum, c.picture->isReference, false, true);
        ASSERT_NE(d, nullptr);
        if (kind != 3)
        {
            ASSERT_EQ(RuxFrameListBuild_(&dec, &c.syntax, d, c.frameNum, false, false, false, false,
                                         false, false),
                      0u);
            // The active part of the list: what the slice header announces.
            const int32_t active = config.tMode >= 2 ? c.syntax.numRefIdxL0ActiveMinus1 + 1
                                                     : static_cast<int32_t>(c.list0.size());
            ASSERT_EQ(active, static_cast<int32_t>(c.list0.size()));
            ASSERT_GE(dec.numRefPicList0, active);
            for (int32_t i = 0; i < active; ++i)
                ASSERT_EQ(Of(dec.refPicList0[i]), c.list0[i]) << "entry " << i;
        }
        if (!c.picture->isReference)
            continue;
        ASSERT_EQ(RuxAddFrameToDPBDec(&dec, &c.syntax, d, true, false, false), 0u);
        // The long-term marks agree. Short-term ones may not: the encoder keeps entries of slots
        // it has refilled, and a key picture's MMCO 1 frees at the decoder what the structure
        // no longer predicts from; the lists of every later picture check what is left.
        for (uint32_t i = 0; i < enc.fl.numLongTerm; ++i)
        {
            const Snapshot want = Of(enc.fl.longTermList[i]);
            bool found = false;
            for (uint32_t j = 0; j < dec.numLongTerm; ++j) found |= Of(dec.longTermList[j]) == want;
            ASSERT_TRUE(found) << "long-term " << want;
        }
        ASSERT_EQ(dec.numLongTerm, enc.fl.numLongTerm);
        ASSERT_LE(dec.numShortTerm + dec.numLongTerm, dec.numRefFrames);
    }
    RuxFrameListDestruct(&dec);
    RuxFrameListDestruct(&enc.fl);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(FrameListEncReplay, DecoderReachesTheEncodersListsInEveryTemporalMode)
{
    // Covering set: every mode with its own reference count, the two switches of modes 3 and 4
    // alone and together, and larger buffers. Level-2 references lengthen the period's chain of
    // short-term pictures: mode 3 then needs 4 reference frames, mode 4 six.
    const Config configs[] = {
        {0, 1, false, false}, {0, 3, false, false}, {1, 1, false, false}, {1, 4, false, false},
        {2, 2, false, false}, {2, 4, false, false}, {3, 3, false, false}, {3, 4, false, true},
        {3, 5, true, true},   {4, 4, false, false}, {4, 4, true, false},  {4, 6, false, true},
        {4, 6, true, true},   {4, 7, true, true},   {4, 5, false, false},
    };
    uint32_t seed = 1;
    for (const auto& config : configs) Replay(config, seed++);
}
}  // namespace

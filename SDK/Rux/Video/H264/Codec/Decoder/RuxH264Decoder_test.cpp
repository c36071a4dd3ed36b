// The decoder object: module start-up, construction and destruction (refusals, the allocation
// sweep, what a new decoder holds), the number of layers to decode, the reset of the current
// picture and the read-only queries.
#include "RuxH264Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RuxH264CodecFnTable.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264DecoderTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"

namespace
{
// Pins the order of the start-up table row by row, then starts the module twice to show that the
// second start adds no log category and keeps the same id.
TEST(H264DecoderStartUp, RunsItsTableOnceAndRegistersTheCategory)
{
    size_t count = 0;
    const RuxInitTable* table = RuxH264DecoderGetInitTableForTest(&count);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(table[0].initialize, RuxUtilsInitialize);
    EXPECT_EQ(table[1].initialize, RuxLogInitialize);
    EXPECT_EQ(table[2].initialize, RuxOsInitialize);
    EXPECT_EQ(table[3].initialize, RuxVideoCommonModuleInitialize);
    EXPECT_EQ(table[3].uninitialize, RuxVideoCommonModuleUninitialize);
    EXPECT_EQ(table[4].initialize, RuxH264CodecCommonModuleInitialize);
    EXPECT_EQ(table[4].uninitialize, RuxH264CodecCommonModuleUninitialize);
    // The last row has no uninitialize function, so whatever walks the table on the way down has
    // to accept a null entry.
    EXPECT_EQ(table[5].uninitialize, nullptr);

    // Registration happens once per process: only a test that runs first in its process (as
    // under ctest) sees the description it registers.
    const bool firstInProcess = RuxLogGetCategoryByName("RuxH264Decoder") == -1;
    ASSERT_TRUE(RuxH264DecoderInitialize());
    // The count is taken after the first start, so that the comparison below measures the second
    // start alone, whatever earlier tests in the process have registered.
    const int32_t categories = RuxLogGetNumCategories();
    const RuxLogCategory id = RuxLogGetCategoryByName("RuxH264Decoder");
    ASSERT_NE(id, -1);
    if (firstInProcess)
    {
        EXPECT_STREQ(RuxLogGetCategoryDescription(id), "Decoder related log");
    }
    ASSERT_TRUE(RuxH264DecoderInitialize());
    EXPECT_EQ(RuxLogGetNumCategories(), categories);
    EXPECT_EQ(RuxLogGetCategoryByName("RuxH264Decoder"), id);
    // Two calls balance the two successful starts above.
    RuxH264DecoderUninitialize();
    RuxH264DecoderUninitialize();
}

TEST(H264DecoderLifecycle, RefusesThreadAndLayerCountsOutOfRange)
{
    // Each row puts one argument just outside its range and keeps the other valid, so the message
    // shows which check refused it. Together with the next test, which builds with 32 threads and
    // 6 layers, this fixes the ranges at 1 to 32 threads and 1 to 6 layers.
    const struct
    {
        uint32_t threads, layers;
        const char* log;
    } rows[] = {
        {0, 1, "Decoder construct: invalid number of threads (0)"},
        {33, 1, "Decoder construct: invalid number of threads (33)"},
        {1, 0, "Decoder construct: invalid number of DQ layers (0)"},
        {1, 7, "Decoder construct: invalid number of DQ layers (7)"},
    };
    for (const auto& row : rows)
    {
        // The allocator is declared before the decoder because locals are destroyed in reverse
        // order: the decoder gives its blocks back while the allocator still exists.
        RuxTestAllocator allocator;
        LogCapture log;
        RuxH264TestDecoder d;
        EXPECT_EQ(d.Construct(row.threads, row.layers, 1, allocator.get()), nullptr) << row.log;
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.log), 1u) << row.log;
        // A refused construction must have returned whatever it had taken by then.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        // The storage is free for another decoder: its mutex was destroyed, not left locked.
        ASSERT_NE(d.Construct(1, 1, 1, allocator.get()), nullptr) << row.log;
    }
    LogCapture log;
    // A null decoder is refused with a log line by both calls, not by an assertion, and nothing
    // else needs to be valid.
    EXPECT_EQ(RuxH264DecoderConstruct(nullptr, nullptr, nullptr), nullptr);
    RuxH264DecoderDestruct(nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Decoder construct: invalid decoder pointer"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Decoder destruct: invalid decoder pointer"), 1u);
}

// Builds decoders from three configurations and checks the fields, the layer lists and the links
// between layers, then that destruction returns every block.
TEST(H264DecoderLifecycle, NewDecoderHoldsWhatItWasBuiltFor)
{
    const struct
    {
        // The first five columns go into the configuration. The last two are what the decoder must
        // hold after construction has adjusted them: loop mode 0 becomes 2 for a single layer, and
        // 7 frames become 6.
        uint32_t threads, layers, drFrames, loopMode, interpolation;
        uint32_t expectedLoopMode, expectedDrFrames;
    } rows[] = {
        {1, 1, 1, 0, 0, 2, 1},   // one layer always decodes multi-loop
        {32, 6, 7, 1, 0, 1, 6},  // the field set past its setter's clamp
        {4, 3, 0, 0, 1, 0, 0},
    };
    for (const auto& row : rows)
    {
        RuxTestAllocator allocator;
        {
            // The inner scope ends the decoder's life before the allocator's counts are checked
            // below.
            RuxH264TestDecoder d;
            RuxH264DecCfg cfg;
            RuxH264DecCfgConstruct(&cfg);
            cfg.maxThreads = row.threads;
            cfg.maxSLyrs = row.layers;
            // The configuration fields are written directly, so an out-of-range frame count
            // reaches construction and has to be limited there.
            cfg.maxDRFrames = row.drFrames;
            cfg.decLoopMode = row.loopMode;
            cfg.interpolationType = row.interpolation;
            d.decoder = RuxH264DecoderConstruct(d.storage.get(), &cfg, allocator.get());
            ASSERT_NE(d.decoder, nullptr);
            RuxH264Decoder* x = d.decoder;
            EXPECT_EQ(x->decLoopMode, row.expectedLoopMode);
            EXPECT_EQ(x->maxDRFrames, row.expectedDrFrames);
            EXPECT_EQ(x->numSLyrsToDecode, row.layers);
            EXPECT_EQ(RuxH264DecoderGetMaxSLyrs(x), row.layers);
            EXPECT_EQ(RuxH264DecoderGetActiveCodecVersion(x), 2u);
            EXPECT_EQ(x->curLyrList, x->sqLyrDataList);
            EXPECT_EQ(x->frameInterpolation != nullptr, row.interpolation != 0);
            EXPECT_EQ(RuxH264DecoderGetInterpolationType(x), row.interpolation);
            // One slice context exists after construction even in the row with 32 threads, so the
            // remaining slots must be treated as possibly null.
            EXPECT_NE(x->sliceCtx[0], nullptr);
            EXPECT_EQ(x->sliceCtx[1], nullptr);
            EXPECT_NE(x->poolSliceCtx, nullptr);
            EXPECT_EQ(x->skipTask.decoder, x);
            EXPECT_EQ(x->imageInfo.display, 1);
            EXPECT_EQ(x->imageInfo.qp[0], 255);
            EXPECT_STREQ(x->threadPool.name, "decoder thread");
            // The pool's size does not follow maxThreads: it is 2 in the rows with 1, 4 and 32
            // threads alike.
            EXPECT_EQ(RuxThreadPoolGetNumThreads(&x->threadPool), 2u);
            EXPECT_EQ(RuxQueueGetCapacity(&x->threadPool.queue), 256u);
            for (uint32_t k = 0; k < 6; ++k)
            {
                // Slots at or above the layer count stay null. For the row with 3 layers and 0
                // frames, sqLyrDataList has entries 0 to 2 and every list in sqLyrDataRListBuff is
                // empty.
                const bool present = k < row.layers;
                ASSERT_EQ(x->sqLyrDataList[k] != nullptr, present) << k;
                for (uint32_t r = 0; r < 6; ++r)
                    ASSERT_EQ(x->sqLyrDataRListBuff[r][k] != nullptr,
                              present && r < row.expectedDrFrames)
                        << r << " " << k;
            }
            d.ForEachList(
                [&](RuxH264SQLyrData** list)
                {
                    // Neighbouring layers of one list point at each other, and the two ends are
                    // null. With one layer both links are null.
                    for (uint32_t k = 0; k < row.layers; ++k)
                    {
                        EXPECT_EQ(list[k]->baseLayer, k ? list[k - 1] : nullptr);
                        EXPECT_EQ(list[k]->upperLayer, k + 1 < row.layers ? list[k + 1] : nullptr);
                    }
                });
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

// Each construction step's message, in the order construction takes them.
const char* const kSteps[] = {
    // The decoder's own allocator is a block of the caller's (pictures may outlive the decoder).
    "Decoder construct: constructing aligned allocator",
    "Decoder construct: allocating memory",
    "Decoder construct: allocating memory for frame interpolation",
    "Decoder construct: constructing frame interpolation",
    "Decoder construct: constructing thread pool",
};

// Fails the first allocation, then the second and so on, until construction needs fewer
// allocations than that and succeeds. Each failure must leave no block behind and name the step it
// happened in.
TEST(H264DecoderLifecycle, EveryFailedAllocationLeavesNothing)
{
    std::vector<size_t> stepsSeen;
    for (long k = 1;; ++k)
    {
        // The limit turns a construction that fails for every k into a test failure instead of an
        // endless loop.
        ASSERT_LT(k, 400) << "construction never succeeded";
        RuxTestAllocator allocator;
        LogCapture log;
        RuxH264TestDecoder d;
        allocator.failOnce(k);
        // Success means that the k-th allocation was never reached, so every earlier one has been
        // failed once and the sweep is complete.
        if (d.Construct(2, 3, 2, allocator.get(), 1))
        {
            d.Destruct();
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        // Exactly one construction message is allowed for each failure, so an inner step and its
        // caller must not both report it.
        const auto lines = log.Messages(RUX_LOG_DEBUG, "Decoder construct: ");
        ASSERT_EQ(lines.size(), 1u) << k;
        size_t step = 0;
        while (step < std::size(kSteps) && lines[0] != kSteps[step]) ++step;
        ASSERT_LT(step, std::size(kSteps)) << lines[0];
        // Index 4 is the thread pool's message in kSteps. The pool also logs an error of its own,
        // which must not show up for the other steps.
        const bool poolStep = step == 4;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error constructing Threadpool"), poolStep ? 1u : 0u);
        stepsSeen.push_back(step);
    }
    // The steps come in order (the last slice context is again "allocating memory").
    ASSERT_FALSE(stepsSeen.empty());
    // A step that no failed allocation reached would mean that its message, and the clean-up
    // behind it, went untested.
    for (size_t step = 0; step < std::size(kSteps); ++step)
        EXPECT_NE(std::find(stepsSeen.begin(), stepsSeen.end(), step), stepsSeen.end()) << step;
    // Finds the end of the rising start of the sequence. For steps 0, 1, 1, 2, 3, 4, 1 it stops at
    // index 5, and the loop below then requires the remaining entry to be step 1.
    size_t i = 0;
    while (i + 1 < stepsSeen.size() && stepsSeen[i] <= stepsSeen[i + 1]) ++i;
    for (size_t j = i + 1; j < stepsSeen.size(); ++j) EXPECT_EQ(stepsSeen[j], 1u) << j;
}

// Layer counts outside 1 to the constructed maximum are refused without a change, and shrinking
// the count cuts the upward links in each list.
TEST(H264DecoderLayers, NumberToDecodeBoundsAndLinks)
{
    RuxTestAllocator allocator;
    {
        RuxH264TestDecoder two;
        ASSERT_NE(two.Construct(1, 2, 1, allocator.get()), nullptr);
        LogCapture log;
        // The decoder was built for two layers, so 3 is too many and 0 too few. Status 6 is also
        // what the queries answer for a layer they refuse.
        EXPECT_EQ(RuxH264DecoderSetNumSLyrsToDecode(two.decoder, 3, 1), 6u);
        EXPECT_EQ(RuxH264DecoderSetNumSLyrsToDecode(two.decoder, 0, 1), 6u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid spatial layer (3)"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid spatial layer (0)"), 1u);
        // A refused call must leave the number that construction set.
        EXPECT_EQ(two.decoder->numSLyrsToDecode, 2u);

        RuxH264TestDecoder three;
        ASSERT_NE(three.Construct(1, 3, 2, allocator.get()), nullptr);
        EXPECT_EQ(RuxH264DecoderSetNumSLyrsToDecode(three.decoder, 1, 0), 0u);
        EXPECT_EQ(three.decoder->decLoopMode, 0u);
        three.ForEachList(
            [](RuxH264SQLyrData** list)
            {
                // With one layer to decode no layer has an upper one, but the downward link of
                // layer 2 stays, so growing again only has to restore the upward links.
                for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(list[k]->upperLayer, nullptr) << k;
                EXPECT_EQ(list[2]->baseLayer, list[1]);
            });
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// A layer needs level, residual and intra-copy pictures once a higher layer is decoded on top of
// it. The test builds layers while only one is decoded, then raises the count to 3.
TEST(H264DecoderLayers, GrowingGivesNewBaseLayersTheirPictures)
{
    RuxTestAllocator allocator;
    {
        RuxH264TestDecoder d;
        ASSERT_NE(d.Construct(1, 3, 2, allocator.get()), nullptr);
        // The count is lowered before the layers are built, so that building them creates none of
        // the base-layer pictures.
        ASSERT_EQ(RuxH264DecoderSetNumSLyrsToDecode(d.decoder, 1, 2), 0u);
        RuxH264Sps sps[3] = {RuxH264TestSps(2, 2), RuxH264TestSps(4, 4), RuxH264TestSps(8, 8)};
        for (uint32_t k = 0; k < 3; ++k) ASSERT_TRUE(d.BuildLayer(k, &sps[k])) << k;
        d.ForEachList(
            [](RuxH264SQLyrData** list)
            {
                for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(list[k]->levelPic, nullptr);
            });

        // The next allocation fails. The call reports 3 and the layer count stays at 1, so the
        // same request can simply be repeated, and the second attempt succeeds.
        allocator.failOnce(1);
        EXPECT_EQ(RuxH264DecoderSetNumSLyrsToDecode(d.decoder, 3, 2), 3u);
        EXPECT_EQ(d.decoder->numSLyrsToDecode, 1u);
        ASSERT_EQ(RuxH264DecoderSetNumSLyrsToDecode(d.decoder, 3, 2), 0u);
        d.ForEachList(
            [](RuxH264SQLyrData** list)
            {
                // Layers 0 and 1 are below another decoded layer and get their pictures. Each
                // picture has the size of its own layer, not of the layer above.
                for (uint32_t k = 0; k < 2; ++k)
                {
                    ASSERT_NE(list[k]->levelPic, nullptr) << k;
                    ASSERT_NE(list[k]->residualPic, nullptr) << k;
                    ASSERT_NE(list[k]->intraCopyPic, nullptr) << k;
                    EXPECT_TRUE(list[k]->levelPic->isResPic);
                    EXPECT_TRUE(list[k]->residualPic->isResPic);
                    EXPECT_FALSE(list[k]->intraCopyPic->isResPic);
                    EXPECT_EQ(list[k]->intraCopyPic->width, list[k]->width);
                    EXPECT_EQ(list[k]->levelPic->height, list[k]->height);
                    EXPECT_EQ(list[k]->upperLayer, list[k + 1]);
                }
                // The top layer is nobody's base, so it gets no such pictures.
                EXPECT_EQ(list[2]->levelPic, nullptr);
                EXPECT_EQ(list[2]->upperLayer, nullptr);
            });
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

// Resetting marks the layers of the current picture as complete and clears the per-picture state,
// but is refused while a slice context is in use.
TEST(H264DecoderLayers, ResetEndsTheCurrentPictureUnlessASliceIsBusy)
{
    RuxTestAllocator allocator;
    RuxH264TestDecoder d;
    ASSERT_NE(d.Construct(2, 3, 1, allocator.get()), nullptr);
    // Two by two macroblocks, so a decodedMbs of 4 means a complete layer.
    RuxH264Sps sps = RuxH264TestSps(2, 2);
    for (uint32_t k = 0; k < 3; ++k) ASSERT_TRUE(d.BuildLayer(k, &sps)) << k;
    RuxH264SQLyrData** list = d.decoder->sqLyrDataList;
    // Layers 0 and 1 belong to frame 5 and layer 2 still holds frame 4, which makes it part of
    // another picture.
    list[0]->frameNum = list[1]->frameNum = 5;
    list[2]->frameNum = 4;
    for (uint32_t k = 0; k < 3; ++k)
    {
        list[k]->decodedMbs = 1;
        list[k]->store_ref_base_pic_flag = 1;
    }
    d.decoder->lyrsDone = 2;
    d.decoder->outputTaken = 1;

    // A context that is not idle stands for a slice still being decoded. The reset answers 51 and
    // must change nothing, since that slice would go on writing to the same layers.
    d.decoder->sliceCtx[0]->idle = 0;
    EXPECT_EQ(RuxH264DecoderResetCurrentFrame(d.decoder), 51u);
    EXPECT_EQ(list[0]->decodedMbs, 1u);
    d.decoder->sliceCtx[0]->idle = 1;
    EXPECT_EQ(RuxH264DecoderResetCurrentFrame(d.decoder), 0u);
    // An ended layer counts as fully decoded although 3 of its 4 macroblocks never arrived, so
    // nothing waits for them.
    EXPECT_EQ(list[0]->decodedMbs, 4u);
    EXPECT_EQ(list[1]->decodedMbs, 4u);
    EXPECT_EQ(list[0]->store_ref_base_pic_flag, 0);
    EXPECT_EQ(list[2]->decodedMbs, 1u) << "another picture's layer stays";
    EXPECT_EQ(d.decoder->lyrsDone, 0u);
    EXPECT_EQ(d.decoder->outputTaken, 0);
}

// After a failed slice: the layer being decoded (all layers once every one is done) is ended and
// its picture taken out of both marking lists, the gap closed.
TEST(H264DecoderLayers, DropTakesTheCurrentPictureOutOfTheMarkingLists)
{
    // With one layer done, layer 1 is being decoded and is the only one dropped. With all three
    // done, all of them are.
    const struct
    {
        uint32_t lyrsDone;
        bool dropped[3];
    } rows[] = {{1, {false, true, false}}, {3, {true, true, true}}};
    for (const auto& row : rows)
    {
        RuxTestAllocator allocator;
        RuxH264TestDecoder d;
        ASSERT_NE(d.Construct(1, 3, 1, allocator.get()), nullptr);
        RuxH264Sps sps = RuxH264TestSps(2, 2, 3);
        for (uint32_t k = 0; k < 3; ++k) ASSERT_TRUE(d.BuildLayer(k, &sps)) << k;
        for (uint32_t k = 0; k < 3; ++k)
        {
            RuxH264SQLyrData* layer = d.decoder->sqLyrDataList[k];
            RuxFrameList* fl = layer->frameList;
            // Three pictures of the pool are used, and pool[1] is the current one. It sits between
            // two others in the short-term list so that its removal leaves a gap to close.
            RuxH264Picture** pool = fl->pictures;
            layer->reconPic = pool[1];
            layer->decodedMbs = 1;
            pool[1]->isUsed = pool[1]->isDecRef = 1;
            fl->shortTermList[0] = pool[0];
            fl->shortTermList[1] = pool[1];
            fl->shortTermList[2] = pool[2];
            fl->numShortTerm = 3;
            // The picture is put into both lists, so that taking it out of only one would be
            // noticed.
            fl->longTermList[0] = pool[1];
            fl->numLongTerm = 1;
        }
        d.decoder->lyrsDone = row.lyrsDone;
        RuxH264DecoderDropCurrentPicture(d.decoder);
        for (uint32_t k = 0; k < 3; ++k)
        {
            RuxH264SQLyrData* layer = d.decoder->sqLyrDataList[k];
            RuxFrameList* fl = layer->frameList;
            // Layers that are not dropped keep their lists and their macroblock count.
            if (!row.dropped[k])
            {
                EXPECT_EQ(fl->numShortTerm, 3u) << k;
                EXPECT_EQ(layer->decodedMbs, 1u) << k;
                continue;
            }
            EXPECT_EQ(layer->decodedMbs, 4u) << k;
            // The list goes from pictures 0, 1, 2 to 0, 2: the entry behind the removed one moves
            // down and the count falls by one.
            ASSERT_EQ(fl->numShortTerm, 2u) << k;
            EXPECT_EQ(fl->shortTermList[0], fl->pictures[0]);
            EXPECT_EQ(fl->shortTermList[1], fl->pictures[2]);
            EXPECT_EQ(fl->numLongTerm, 0u);
            // The flags are cleared as well, so that the buffer no longer counts as used or as a
            // reference.
            EXPECT_EQ(layer->reconPic->isDecRef, 0);
            EXPECT_EQ(layer->reconPic->isUsed, 0);
        }
    }
}

// After a refused slice the same layers are ended, but only a picture in progress leaves the
// marking lists: a complete one is already decoded (for the layer a new picture has not started
// yet, its buffer may by now hold another picture, a reference).
TEST(H264DecoderLayers, DropAfterARefusedSliceKeepsCompletePicturesInTheMarkingLists)
{
    const struct
    {
        uint32_t lyrsDone;
        // Each layer has 4 macroblocks: 4 is a complete picture, and anything less, 0 included, is
        // one in progress.
        uint32_t decodedMbs[3];
        bool leaves[3];  // the lists
    } rows[] = {
        {0, {4, 4, 4}, {false, false, false}},  // layer 0 not started: an earlier picture's
        {0, {1, 4, 4}, {true, false, false}},   // layer 0 in progress
        {1, {4, 0, 4}, {false, true, false}},   // layer 1 started, nothing decoded yet
        {3, {4, 4, 4}, {false, false, false}},  // every layer complete
        {3, {4, 2, 4}, {false, true, false}},
    };
    for (const auto& row : rows)
    {
        RuxTestAllocator allocator;
        RuxH264TestDecoder d;
        ASSERT_NE(d.Construct(1, 3, 1, allocator.get()), nullptr);
        RuxH264Sps sps = RuxH264TestSps(2, 2, 3);
        for (uint32_t k = 0; k < 3; ++k) ASSERT_TRUE(d.BuildLayer(k, &sps)) << k;
        for (uint32_t k = 0; k < 3; ++k)
        {
            RuxH264SQLyrData* layer = d.decoder->sqLyrDataList[k];
            RuxFrameList* fl = layer->frameList;
            RuxH264Picture** pool = fl->pictures;
            layer->reconPic = pool[1];
            layer->decodedMbs = row.decodedMbs[k];
            pool[1]->isUsed = pool[1]->isDecRef = 1;
            fl->shortTermList[0] = pool[0];
            fl->shortTermList[1] = pool[1];
            fl->numShortTerm = 2;
            fl->longTermList[0] = pool[1];
            fl->numLongTerm = 1;
        }
        d.decoder->lyrsDone = row.lyrsDone;
        RuxH264DecoderDropPictureInProgress(d.decoder);
        for (uint32_t k = 0; k < 3; ++k)
        {
            SCOPED_TRACE("lyrsDone " + std::to_string(row.lyrsDone) + ", layer " +
                         std::to_string(k));
            const RuxH264SQLyrData* layer = d.decoder->sqLyrDataList[k];
            const RuxFrameList* fl = layer->frameList;
            // Which layers are ended depends on lyrsDone alone. Whether a picture also leaves the
            // lists depends on its macroblock count, so an ended layer can keep its entries: in
            // the first row layer 0 is ended but already had 4.
            const bool ended = row.lyrsDone == 3 || k == row.lyrsDone;
            EXPECT_EQ(layer->decodedMbs, ended ? 4u : row.decodedMbs[k]);
            // A picture in progress leaves both lists, so the counts go from 2 and 1 to 1 and 0. A
            // complete one keeps its entries and its reference flag.
            EXPECT_EQ(fl->numShortTerm, row.leaves[k] ? 1u : 2u);
            EXPECT_EQ(fl->numLongTerm, row.leaves[k] ? 0u : 1u);
            EXPECT_EQ(layer->reconPic->isDecRef, row.leaves[k] ? 0 : 1);
        }
    }
}

// ITU-T H.264 Table E-1.
const uint16_t kTableE1[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                  {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                  {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Runs the layer queries first on layers that are refused or have no SPS, then on a layer with
// known sizes, and last over all 256 aspect ratio codes.
TEST(H264DecoderQueries, LayerSizesCroppingAndAspectRatio)
{
    RuxTestAllocator allocator;
    RuxH264TestDecoder d;
    ASSERT_NE(d.Construct(1, 3, 1, allocator.get()), nullptr);
    RuxH264Decoder* x = d.decoder;
    // The decoder has three layers but decodes two, so layer 2 exists and must still be refused.
    ASSERT_EQ(RuxH264DecoderSetNumSLyrsToDecode(x, 2, 1), 0u);
    uint16_t l = 9, r = 9, t = 9, b = 9;
    {
        LogCapture log;
        EXPECT_EQ(RuxH264DecoderGetSLyrWidth(x, 2), 0u);
        EXPECT_EQ(RuxH264DecoderGetSLyrHeight(x, 2), 0u);
        EXPECT_EQ(RuxH264DecoderGetSLyrCropOffsets(x, 2, &l, &r, &t, &b), 6u);
        // The width, height and cropping queries each log the refusal once, which makes three.
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                            "DQ layer (2) is greater than that is supported by the decoder (1)"),
                  3u);
        // Layer 1 is accepted but has no SPS until it is built below. That is a different status,
        // 10, from the 6 of a refused layer.
        EXPECT_EQ(RuxH264DecoderGetSLyrCropOffsets(x, 1, &l, &r, &t, &b), 10u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "No SPS is available for the dependency layer (1)"), 1u);
        // Starting values other than 0 show that the query clears its outputs even when it fails.
        uint16_t w = 7, h = 7;
        EXPECT_EQ(RuxH264DecoderVuiGetSampleAspectRatio(x, 1, &w, &h), 10u);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(RuxH264DecoderGetSLyrWidth(x, 1), 0u) << "before the first slice";
    }

    // The sizes are in macroblocks of 16 samples: 80 * 16 = 1280 and 45 * 16 = 720.
    RuxH264Sps sps = RuxH264TestSps(80, 45);
    // Four different offsets make swapped outputs visible. Doubled, they come back as 2, 4, 6 and
    // 8.
    sps.frame_crop_left_offset = 1;
    sps.frame_crop_right_offset = 2;
    sps.frame_crop_top_offset = 3;
    sps.frame_crop_bottom_offset = 4;
    // The layer keeps a pointer to this SPS, so the changes made below reach the query without
    // building the layer again.
    ASSERT_TRUE(d.BuildLayer(1, &sps));
    EXPECT_EQ(RuxH264DecoderGetSLyrWidth(x, 1), 1280u);
    EXPECT_EQ(RuxH264DecoderGetSLyrHeight(x, 1), 720u);
    EXPECT_EQ(RuxH264DecoderGetSLyrCropOffsets(x, 1, &l, &r, &t, &b), 0u);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(r, 4);
    EXPECT_EQ(t, 6);
    EXPECT_EQ(b, 8);

    sps.vui.sar_width = 5;
    sps.vui.sar_height = 7;
    for (uint32_t idc = 0; idc <= 255; ++idc)
    {
        sps.vui.aspect_ratio_idc = static_cast<uint8_t>(idc);
        uint16_t w = 1, h = 1;
        ASSERT_EQ(RuxH264DecoderVuiGetSampleAspectRatio(x, 1, &w, &h), 0u);
        // Codes 0 to 16 come from the table, 255 gives the explicit 5:7, and 17 to 254 must give
        // 0:0.
        const uint16_t ew = idc <= 16 ? kTableE1[idc][0] : idc == 255 ? 5 : 0;
        const uint16_t eh = idc <= 16 ? kTableE1[idc][1] : idc == 255 ? 7 : 0;
        EXPECT_EQ(w, ew) << idc;
        EXPECT_EQ(h, eh) << idc;
    }
}

TEST(H264DecoderQueries, CodecVersionAndReferenceImage)
{
    RuxTestAllocator allocator;
    RuxH264TestDecoder d;
    ASSERT_NE(d.Construct(1, 2, 1, allocator.get()), nullptr);
    EXPECT_EQ(RuxH264DecoderGetMaxCodecVersion(), 3u);
    // One above the maximum is refused with 0, and the version set by construction, 2, stays
    // active.
    EXPECT_EQ(RuxH264DecoderSetActiveCodecVersion(d.decoder, 4), 0u);
    EXPECT_EQ(RuxH264DecoderGetActiveCodecVersion(d.decoder), 2u);
    EXPECT_EQ(RuxH264DecoderSetActiveCodecVersion(d.decoder, 3), 1u);
    EXPECT_EQ(RuxH264DecoderGetActiveCodecVersion(d.decoder), 3u);

    RuxYuv420Image image;
    ASSERT_NE(RuxYuv420ImageConstructDefault(&image, allocator.get()), nullptr);
    // No reference entry has been opened yet, which is status 56. The layer is checked before
    // that, so layer 2 of a two-layer decoder gives 6 in the same situation.
    EXPECT_EQ(RuxH264DecoderGetRYuv420Image(d.decoder, 0, &image), 56u);
    EXPECT_EQ(RuxH264DecoderGetRYuv420Image(d.decoder, 2, &image), 6u);

    // Once a reference row is opened, its layer's current picture is shared, not copied.
    RuxH264Sps sps = RuxH264TestSps(2, 2);
    ASSERT_TRUE(d.BuildLayer(0, &sps));
    RuxH264SQLyrData* layer = d.decoder->sqLyrDataRListBuff[0][0];
    layer->reconPic = layer->frameList->pictures[0];
    d.decoder->refRowOf[0] = d.decoder->sqLyrDataRListBuff[0];
    // The query takes the last entry, so with a count of 1 it looks at refRowOf[0].
    d.decoder->numRefEntries = 1;
    ASSERT_EQ(RuxH264DecoderGetRYuv420Image(d.decoder, 0, &image), 0u);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&image),
              RuxYuv420ImageGetStartPixelY(&layer->reconPic->image));
    // The image now holds a share of the picture, so the decoder must not treat the buffer as its
    // own to overwrite.
    EXPECT_FALSE(RuxH264PictureIsExclusive(layer->reconPic));
    // The image is a plain struct without a destructor call of its own here, so its share has to
    // be given up by hand before the decoder and the allocator go.
    RuxYuv420ImageDestruct(&image);

    LogCapture log;
    EXPECT_EQ(RuxH264DecoderGetMaxSLyrs(nullptr), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid decoder"), 1u);
}
}  // namespace

#include "RuxH264EncSliceTasks.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "RuxH264EncTestImage.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"

namespace
{

TEST(H264EncSliceTasks, CountsAndRanges)
{
    struct CountCase
    {
        uint32_t threads;
        uint32_t heightMbs;
        uint32_t status;
        uint32_t n;
        uint32_t rows;
    };
    // X = 8 x heightMbs; r = X / n made even; n drops while (n - 1) r >= X.
    const CountCase counts[] = {
        {8, 3, 0, 3, 8},      // X = 24: 2 x 8 < 24
        {8, 1, 0, 1, 8},      // one row of macroblocks: one task whatever was asked
        {4, 30, 0, 4, 60},    // X = 240
        {3, 4, 0, 3, 10},     // X = 32: 2 x 10 < 32
        {16, 19, 0, 16, 10},  // X = 152: r = 9 rounds up to 10, 15 x 10 < 152
        // X = 360: r = 11 -> 12 and 31 x 12 >= 360; at 31 r = 12 and 30 x 12 >= 360; at 30 it fits.
        {32, 45, 0, 30, 12},
        {1, 12, 0, 1, 96},  // one task covers the layer
        {33, 48, 1, 0, 0},  // more than 32
        {0, 48, 1, 0, 0},   // would divide by zero
    };
    for (const CountCase& c : counts)
    {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.heightMbs << " rows");
        uint32_t n = 0;
        uint32_t rows = 0;
        ASSERT_EQ(RuxH264EncChooseNumSlices_(c.threads, c.heightMbs, &n, &rows), c.status);
        if (c.status != 0)
            continue;
        // The rule itself, as an independent check of the table above.
        const uint32_t half = 8 * c.heightMbs;
        EXPECT_LE(n, c.heightMbs);
        EXPECT_EQ(rows % 2, 0u);
        EXPECT_TRUE(n == 1 || (n - 1) * rows < half);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(rows, c.rows);
    }

    struct RangeCase
    {
        uint32_t n;
        uint32_t mbWidth;
        uint32_t mbHeight;
        std::vector<uint32_t> sizes;
    };
    const RangeCase ranges[] = {
        {4, 40, 30, {280, 280, 280, 360}},  // seven rows each, the last takes nine
        {2, 20, 12, {120, 120}},
        {3, 20, 12, {80, 80, 80}},
        {1, 5, 3, {15}},
    };
    for (const RangeCase& c : ranges)
    {
        SCOPED_TRACE(c.n);
        std::vector<RuxH264EncSlice> slices(c.n);
        RuxH264EncSetSliceRanges_(slices.data(), c.n, c.mbWidth, c.mbWidth * c.mbHeight);
        uint32_t next = 0;
        for (uint32_t k = 0; k < c.n; ++k)
        {
            EXPECT_EQ(slices[k].firstMb, next);
            EXPECT_EQ(slices[k].lastMb - slices[k].firstMb + 1, c.sizes[k]);
            next = slices[k].lastMb + 1;
        }
        EXPECT_EQ(next, c.mbWidth * c.mbHeight);
    }
}

struct Encoder
{
    RuxH264EncCfg cfg;
    std::array<RuxH264EncSLyrCfg, 3> layers;
    std::array<RuxH264EncSLyrCfg*, 4> pointers{};
    RuxH264Encoder storage;
    RuxH264Encoder* x = nullptr;

    Encoder(uint32_t width, uint32_t height, uint32_t numLayers, uint32_t threads,
            RuxAllocator* allocator)
    {
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncCfgSetResolution(&cfg, width, height);
        cfg.numThreads = threads;
        // Every frame then reaches the input picture as it is.
        RuxH264EncSwitchOffPreprocessing(&cfg);
        for (uint32_t i = 0; i < numLayers; ++i)
        {
            RuxH264EncSLyrCfgConstructDefault(&layers[i]);
            pointers[i] = &layers[i];
        }
        x = RuxH264EncoderConstruct(&storage, &cfg, pointers.data(), allocator);
    }
    ~Encoder() { RuxH264EncoderDestruct(x); }
};

// A frame whose every sample tells its plane, row and column, so a band copied to the wrong
// place shows.
struct Frame : RuxH264EncTestImage
{
    Frame(uint32_t width, uint32_t height, uint8_t seed)
        : RuxH264EncTestImage(width, height,
                              [seed](uint32_t p, uint32_t r, uint32_t c)
                              { return static_cast<uint8_t>(seed + 7 * p + 3 * r + c); })
    {
    }
};

uint32_t EncodeFrame(RuxH264Encoder* x, uint8_t seed)
{
    Frame frame(x->cfg.width, x->cfg.height, seed);
    RuxH264EncTestSink sink(1200);
    return RuxH264EncoderEncodeFromYuv420Image(x, nullptr, &frame.image, RuxH264EncTestSink::Lend,
                                               RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0);
}

// Every sample of the configured area reached the input picture.
void ExpectInputCopied(RuxH264Encoder* x, uint8_t seed)
{
    const RuxH264Picture* input = x->pictures[0];
    const uint8_t* targets[3] = {input->lumaStart, input->chromaStart[0], input->chromaStart[1]};
    const uint32_t pitches[3] = {input->lumaPitch, input->chromaPitch, input->chromaPitch};
    uint32_t wrong = 0;
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t w = p ? x->cfg.width / 2 : x->cfg.width;
        const uint32_t h = p ? x->cfg.height / 2 : x->cfg.height;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
                wrong += targets[p][r * pitches[p] + c] !=
                         static_cast<uint8_t>(seed + 7 * p + 3 * r + c);
    }
    EXPECT_EQ(wrong, 0u);
}

class H264EncoderSliceTasks : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

TEST_F(H264EncoderSliceTasks, BuiltWithTheLayersAndRunOnThePool)
{
    struct Case
    {
        uint32_t width;
        uint32_t height;
        uint32_t layers;
        uint32_t threads;
        uint32_t n;
        std::vector<std::vector<uint32_t>> sizes;  // per layer
    };
    const Case cases[] = {
        // First layer 80 x 60: 5 x 4 macroblocks, X = 32, three tasks of r = 12.
        {160, 120, 2, 3, 3, {{5, 5, 10}, {20, 20, 40}}},
        // 640 x 480 over one layer: 40 x 30 macroblocks.
        {640, 480, 1, 4, 4, {{280, 280, 280, 360}}},
        // A first layer one row high: one task, no pool.
        {32, 16, 1, 8, 1, {{2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.threads);
        RuxTestAllocator heap;
        {
            Encoder e(c.width, c.height, c.layers, c.threads, heap.get());
            RuxH264Encoder* x = e.x;
            ASSERT_NE(x, nullptr);
            ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x), c.n);
            EXPECT_EQ(x->poolReady, c.n >= 2);
            if (c.n >= 2)
            {
                EXPECT_EQ(RuxThreadPoolGetNumThreads(&x->pool), c.n);
            }
            for (uint32_t k = 0; k < c.layers; ++k)
            {
                const sqLyrData* l = x->sqLyr[k];
                ASSERT_EQ(l->sliceListCount, c.n);
                for (uint32_t i = 0; i < c.n; ++i)
                {
                    EXPECT_EQ(l->sliceList[i].lastMb - l->sliceList[i].firstMb + 1, c.sizes[k][i]);
                    EXPECT_EQ(l->sliceList[i].context.invTransform4x4, x->idct);
                }
            }
            for (uint32_t i = 0; i < c.n; ++i)
            {
                EXPECT_EQ(x->tasks[i].index, i);
                EXPECT_EQ(x->tasks[i].lineBufferSize, (16u * x->cfg.topMbWidth + 96) * 4);
                EXPECT_NE(x->tasks[i].filterBuffer, nullptr);
            }
            // Beyond the tasks the queries answer 0.
            x->tasks[c.n].rangeFinished = 1;
            x->tasks[c.n].layerIndex = 2;
            EXPECT_EQ(RuxH264EncoderIsSliceThreadDone(x, c.n), 0u);
            EXPECT_EQ(RuxH264EncoderGetSliceThreadSLyr(x, c.n), 0u);
            x->tasks[c.n - 1].rangeFinished = 1;
            x->tasks[c.n - 1].layerIndex = 1;
            EXPECT_EQ(RuxH264EncoderIsSliceThreadDone(x, c.n - 1), 1u);
            EXPECT_EQ(RuxH264EncoderGetSliceThreadSLyr(x, c.n - 1), 1u);

            // Encoding allocates nothing per picture but work items the pool has no spare of yet
            // (a worker hands its item back after the task's end was signalled): over the run at
            // most one picture's items, one per task for the pre-processing and one per layer.
            ASSERT_EQ(EncodeFrame(x, 1), 0u);
            ExpectInputCopied(x, 1);
            size_t allocated = 0;
            for (uint8_t seed = 2; seed < 5; ++seed)
            {
                heap.clearRecord();
                ASSERT_EQ(EncodeFrame(x, seed), 0u);
                ExpectInputCopied(x, seed);
                allocated += heap.sizes().size();
            }
            EXPECT_LE(allocated, c.n >= 2 ? (1 + c.layers) * c.n : 0u);
            // A task whose work item cannot be allocated runs on the caller's thread, so the
            // hand-off still counts it.
            std::vector<uint32_t> firstMbs;  // before the load balancing moves them
            for (uint32_t i = 0; i < c.n; ++i)
                firstMbs.push_back(x->sqLyr[0]->sliceList[i].firstMb);
            heap.failAfter(0);
            ASSERT_EQ(EncodeFrame(x, 9), 0u);
            ExpectInputCopied(x, 9);
            heap.failAfter(-1);
            // The lowest layer's ranges in reverse order are the pre-processing split.
            for (uint32_t i = 0; i < c.n; ++i)
                EXPECT_EQ(x->tasks[i].firstMb, firstMbs[c.n - 1 - i]);
        }
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
    }
}

}  // namespace

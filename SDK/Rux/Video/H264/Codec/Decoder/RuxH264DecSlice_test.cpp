// Slice preparation and the slice loop on a decoder built for the test: parameter sets and slice
// headers are written bit by bit from the H.264 syntax tables, the preparation and the loop are
// called as the NAL unit decoding calls them, with the decoder mutex held for the preparation.
#include "RuxH264DecSlice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264DecNal.h"
#include "RuxH264DecTestFixture.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264Status.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr uint32_t kWidthMbs = 4;
constexpr uint32_t kHeightMbs = 3;
constexpr uint32_t kNumMbs = kWidthMbs * kHeightMbs;

// Bits written with the bit stream's writer, handed out as whole bytes.
struct Bits
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0);
    RuxBitstream bs;
    Bits() { RuxBitstreamConstruct(&bs, bytes.data(), bytes.size()); }
    Bits& U(uint32_t value, uint32_t size)
    {
        RuxPutBits(&bs, value, size);
        return *this;
    }
    Bits& Ue(uint32_t value)
    {
        RuxPutUe32(&bs, value);
        return *this;
    }
    Bits& Se(int32_t value)
    {
        RuxPutSe16(&bs, static_cast<int16_t>(value));
        return *this;
    }
    Bits& Trailing()
    {
        RuxPutTrailingBits(&bs);
        return *this;
    }
    size_t Size() const { return (bs.position + 7) / 8; }
};

// seq_parameter_set_rbsp from profile_idc: Baseline, frame_num in 4 bits, no picture order count
// syntax (type 2).
Bits SpsBits(uint32_t id, uint32_t widthMbs, uint32_t heightMbs, uint32_t refFrames)
{
    Bits b;
    b.U(66, 8).U(0, 8).U(30, 8).Ue(id).Ue(0).Ue(2).Ue(refFrames).U(0, 1);
    b.Ue(widthMbs - 1).Ue(heightMbs - 1).U(1, 1).U(1, 1).U(0, 1).U(0, 1).Trailing();
    return b;
}

Bits PpsBits(uint32_t id, uint32_t spsId, bool cabac, int32_t chromaQpOffset)
{
    Bits b;
    b.Ue(id).Ue(spsId).U(cabac ? 1 : 0, 1).U(0, 1).Ue(0).Ue(0).Ue(0).U(0, 1).U(0, 2);
    b.Se(0).Se(0).Se(chromaQpOffset).U(1, 1).U(0, 1).U(0, 1).Trailing();
    return b;
}

struct SliceFields
{
    uint32_t firstMb = 0;
    uint32_t sliceType = 7;  // I, all slices of the picture alike
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    bool idr = true;
    bool cabac = false;
};

// slice_header() for nal_ref_idc 1 with deblocking switched off in the header, then slice data
// written by the caller.
Bits SliceBits(const SliceFields& f)
{
    Bits b;
    b.Ue(f.firstMb).Ue(f.sliceType).Ue(f.ppsId).U(f.frameNum, 4);
    if (f.idr)
        b.Ue(0);
    const bool p = f.sliceType % 5 == 0;
    if (p)
        b.U(0, 1).U(0, 1);  // num_ref_idx_active_override_flag, ref_pic_list_modification_flag_l0
    if (f.idr)
        b.U(0, 1).U(0, 1);  // no_output_of_prior_pics_flag, long_term_reference_flag
    else
        b.U(0, 1);  // adaptive_ref_pic_marking_mode_flag
    if (f.cabac && p)
        b.Ue(0);    // cabac_init_idc
    b.Se(0).Ue(1);  // slice_qp_delta, disable_deblocking_filter_idc
    return b;
}

class H264DecSlice : public RuxH264DecTestFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConstructDecoder(1));
        d->curLyrList = d->sqLyrDataList;
        layer = d->sqLyrDataList[0];
        ctx = d->sliceCtx[0];
        ctx->idle = 0;
        LoadSps(0, kWidthMbs, kHeightMbs);
        LoadPps(0, 0, false, 0);
    }

    void LoadSps(uint32_t id, uint32_t widthMbs, uint32_t heightMbs, uint32_t refFrames = 1)
    {
        Bits b = SpsBits(id, widthMbs, heightMbs, refFrames);
        RuxBitstream in;
        RuxBitstreamConstruct(&in, b.bytes.data(), b.Size());
        uint32_t bits = 0;
        ASSERT_EQ(RuxGetSpsRbsp(&in, &d->spsList[id], false, &bits, d->allocator), 0u);
    }
    void LoadPps(uint32_t id, uint32_t spsId, bool cabac, int32_t chromaQpOffset)
    {
        Bits b = PpsBits(id, spsId, cabac, chromaQpOffset);
        RuxBitstream in;
        RuxBitstreamConstruct(&in, b.bytes.data(), b.Size());
        RuxH264Pps* entry = nullptr;
        ASSERT_NE(RuxGetPpsRbsp(&in, d->ppsList, &entry), 0u);
    }
    // The slice's RBSP in the context, as the NAL unit decoding leaves it, with the layer's
    // header fields of the NAL unit.
    void Feed(const Bits& b, bool idr, RuxH264SliceContext* context = nullptr)
    {
        RuxH264SliceContext* c = context ? context : ctx;
        ASSERT_TRUE(RuxH264SliceContextReserveRbsp(c, static_cast<uint32_t>(b.Size())));
        std::memcpy(c->rbspBuffer, b.bytes.data(), b.Size());
        RuxBitstreamConstruct(&c->rbsp, c->rbspBuffer, b.Size());
        layer->nal_ref_idc = 1;
        layer->nal_unit_type = idr ? 5 : 1;
        layer->idr_flag = idr ? 1 : 0;
        layer->output_flag = 1;
    }
    uint32_t Prepare(RuxH264SliceContext* context = nullptr)
    {
        RuxMutexGuard lock(&d->mutex);
        return RuxGetReadyToDecodeSlice(d, layer, context ? context : ctx);
    }

    RuxH264SQLyrData* layer = nullptr;
    RuxH264SliceContext* ctx = nullptr;
};

TEST_F(H264DecSlice, PreparationRefusesWhatTheStreamCannotMean)
{
    const struct
    {
        const char* what;
        SliceFields fields;
        uint32_t status;
        const char* log;
    } cases[] = {
        {"P slice in an IDR unit",
         {0, 5, 0, 0, true},
         24,
         "Unsupported slice type: an IDR frame consists of unsupported slice type 0"},
        {"first_mb_in_slice equal to the macroblock count",
         {kNumMbs, 7, 0, 0, true},
         26,
         "The slice header contains an invalid value: first_mb_in_slice is greater than total "
         "number of MBs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Feed(SliceBits(c.fields), c.fields.idr);
        EXPECT_EQ(Prepare(), c.status);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, c.log), 1u);
    }
}

// A huge SPS from the network: past 400000 macroblocks it is refused with 52; within that but
// too large for a memory-limited process to hold (600x600 macroblocks, whose luma plane alone
// needs 92 MB) it gives 3 at the IDR that activates it. Either way the decoder goes on with a
// picture it can hold.
TEST_F(H264DecSlice, AnSpsTooLargeToHoldIsRefused)
{
    allocator.refuseAbove(size_t{32} << 20);
    const struct
    {
        uint32_t sizeMbs;
        uint32_t status;
    } rows[] = {{1000, 52}, {600, 3}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.sizeMbs);
        LoadSps(1, row.sizeMbs, row.sizeMbs);
        LoadPps(1, 1, false, 0);
        SliceFields huge;
        huge.ppsId = 1;
        LogCapture log;
        Feed(SliceBits(huge), true);
        EXPECT_EQ(Prepare(), row.status);
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 1u);
        Feed(SliceBits({}), true);
        EXPECT_EQ(Prepare(), 0u);
        EXPECT_EQ(layer->numMbs, kNumMbs);
    }
    test.Destruct();
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST_F(H264DecSlice, SpsChangeOutsideAnIdrIsRefusedEveryTimeAndKeepsTheBuffers)
{
    Feed(SliceBits({}), true);
    ASSERT_EQ(Prepare(), 0u);
    ASSERT_EQ(layer->numMbs, kNumMbs);
    RuxH264MbInfo* records = layer->mbs;

    LoadSps(1, 2 * kWidthMbs, 2 * kHeightMbs);
    LoadPps(1, 1, false, 0);
    SliceFields next;
    next.sliceType = 7;
    next.ppsId = 1;
    next.frameNum = 1;
    next.idr = false;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        LogCapture log;
        Feed(SliceBits(next), false);
        EXPECT_EQ(Prepare(), 53u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "SPS can only change for IDR"), 1u);
        // The buffers stay those of the SPS they were built for, so nothing reads past them.
        EXPECT_EQ(layer->mbs, records);
        EXPECT_EQ(layer->numMbs, kNumMbs);
        EXPECT_EQ(layer->sps, &d->spsList[0]);
    }
}

TEST_F(H264DecSlice, ASliceKeepsThePpsItWasPreparedWith)
{
    LoadPps(0, 0, false, 3);
    Feed(SliceBits({}), true);
    ASSERT_EQ(Prepare(), 0u);
    LoadPps(0, 0, true, -4);
    EXPECT_NE(layer->pps, &d->ppsList[0]);
    EXPECT_EQ(layer->pps->chroma_qp_index_offset, 3);
    EXPECT_EQ(layer->pps->entropy_coding_mode_flag, 0);
}

TEST_F(H264DecSlice, SkippedMacroblocksRunToThePictureEndOnceOnly)
{
    Feed(SliceBits({}), true);
    ASSERT_EQ(Prepare(), 0u);
    ctx->refPicList0[0] = layer->reconPic;
    ctx->numRefPicList0 = 1;
    // The loop alone over P slice data that is one mb_skip_run, in this order on one picture.
    const struct
    {
        const char* what;
        uint32_t run;
        uint32_t status;
        uint32_t covered;
    } cases[] = {
        {"a run one past the picture's end", kNumMbs + 1, 33, 0},
        {"a run to the end", kNumMbs, 0, kNumMbs},
        {"the same slice again", kNumMbs, 25, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bits data;
        data.Ue(c.run).Trailing();
        Feed(data, false);
        ctx->sliceHeader.slice_type = RUX_CODEC_SLICE_P;
        ctx->sliceHeader.first_mb_in_slice = 0;
        EXPECT_EQ(RuxDecodeSlice(d, layer, ctx, 1), c.status);
        EXPECT_EQ(ctx->numMbsDecoded, c.covered);
    }
    EXPECT_EQ(layer->mbs[kNumMbs - 1].mbType, RUX_H264_MB_P_SKIP);
    EXPECT_EQ(layer->mbs[kNumMbs - 1].decoded, 1);
}

TEST_F(H264DecSlice, SliceDataEndingEarlyIsInvalid)
{
    LoadPps(0, 0, true, 0);
    SliceFields f;
    f.cabac = true;
    Bits b = SliceBits(f);
    Feed(b, true);
    ASSERT_EQ(Prepare(), 0u);
    // No slice data at all: the arithmetic decoder's first bits already lie past the unit.
    const size_t headerBytes = (ctx->rbsp.position + 7) / 8;
    ctx->rbsp.length = headerBytes;
    EXPECT_EQ(RuxDecodeSlice(d, layer, ctx, 1), 33u);
}

TEST_F(H264DecSlice, NoIdleSliceContextIsRefusedWithoutALog)
{
    // Every context the decoder may use (4 here) busy decoding elsewhere.
    {
        RuxMutexGuard lock(&d->mutex);
        for (uint32_t t = 0; t < d->maxThreads; ++t) ASSERT_NO_FATAL_FAILURE(OccupySliceContext(t));
    }
    Bits sps = SpsBits(0, kWidthMbs, kHeightMbs, 1);
    std::vector<uint8_t> unit{0x67};
    unit.insert(unit.end(), sps.bytes.begin(), sps.bytes.begin() + sps.Size());
    LogCapture log;
    uint32_t layerOut = 0;
    EXPECT_EQ(RuxH264DecoderDecode(d, unit.data(), unit.size(), 1, 3000, &layerOut), 51u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
    for (uint32_t t = 0; t < d->maxThreads; ++t) d->sliceCtx[t]->idle = 1;
}

TEST_F(H264DecSlice, ReplacingBuffersWaitsForTheLayersSlicesInFlight)
{
    Feed(SliceBits({}), true);
    ASSERT_EQ(Prepare(), 0u);
    RuxH264MbInfo* records = layer->mbs;

    // A second context decodes a slice of the layer outside the mutex.
    RuxH264SliceContext* other = nullptr;
    {
        RuxMutexGuard lock(&d->mutex);
        other = static_cast<RuxH264SliceContext*>(
            RuxAllocatorAllocate(d->allocator, sizeof(RuxH264SliceContext)));
        ASSERT_NE(other, nullptr);
        ASSERT_NE(RuxH264SliceContextConstruct(other, d->allocator), nullptr);
        d->sliceCtx[1] = other;
        other->idle = 0;
        d->decodingLayer[1] = layer;
    }

    // An IDR of another size arrives meanwhile on another thread.
    LoadSps(1, 2 * kWidthMbs, kHeightMbs);
    LoadPps(1, 1, false, 0);
    SliceFields idr;
    idr.ppsId = 1;
    Feed(SliceBits(idr), true);
    std::atomic<bool> released{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedAfterRelease{false};
    uint32_t status = ~0u;
    std::thread preparer(
        [&]
        {
            status = Prepare();
            returnedAfterRelease = released.load();
            returned = true;
        });
    // However long the preparation is given, it must not touch the buffers in the meantime.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until && !returned)
    {
        RuxMutexGuard lock(&d->mutex);
        EXPECT_EQ(layer->mbs, records);
        EXPECT_EQ(layer->numMbs, kNumMbs);
    }
    {
        RuxMutexGuard lock(&d->mutex);
        released = true;
        other->idle = 1;
    }
    preparer.join();
    EXPECT_TRUE(returnedAfterRelease);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(layer->numMbs, 2 * kNumMbs);
}
}  // namespace

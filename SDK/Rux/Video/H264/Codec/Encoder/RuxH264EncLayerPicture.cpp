#include "RuxH264EncLayerPicture.h"

#include <algorithm>

#include "RuxH264Status.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kNoBuffer = RUX_H264_STATUS_OutputBufferCallbackAllocation;
}  // namespace

uint8_t RuxH264EncSliceDeblockIdc_(uint32_t k, uint32_t temporalClass, bool gdSkip,
                                   bool avcFilterIdc3, bool firstRow)
{
    if (gdSkip)
        return 0;
    if (temporalClass > 2 && !firstRow)
        return 0;
    if (k != 0 || avcFilterIdc3)
        return 3;
    return firstRow ? 2 : 0;
}

void RuxH264EncBalanceSlices_(RuxH264EncSlice* slices, uint32_t n, uint32_t mbWidth,
                              uint32_t numMbs)
{
    if (n < 2)
        return;
    uint32_t slowest = slices[1].duration > slices[0].duration ? 1 : 0;
    uint32_t fastest = 1 - slowest;
    for (uint32_t i = 2; i < n; ++i)
    {
        if (slices[i].duration > slices[slowest].duration)
            slowest = i;
        if (slices[i].duration < slices[fastest].duration)
            fastest = i;
    }
    static constexpr uint32_t kShare[9] = {0, 0, 60, 50, 40, 30, 20, 20, 20};
    const uint32_t share = kShare[std::min(n, 8u)];
    const uint32_t half = mbWidth / 2;
    RuxH264EncSlice& slow = slices[slowest];
    RuxH264EncSlice& fast = slices[fastest];
    if (fast.lastMb - fast.firstMb >= numMbs * share / 100 || slow.lastMb - slow.firstMb <= half ||
        slow.duration <= fast.duration)
        return;
    if (slowest > fastest)
    {
        fast.lastMb += half;
        for (uint32_t i = fastest + 1; i < slowest; ++i)
        {
            slices[i].firstMb += half;
            slices[i].lastMb += half;
        }
        slow.firstMb += half;
    }
    else
    {
        slow.lastMb -= half;
        for (uint32_t i = slowest + 1; i < fastest; ++i)
        {
            slices[i].firstMb -= half;
            slices[i].lastMb -= half;
        }
        fast.firstMb -= half;
    }
}

uint32_t RuxCalculatePacketOverhead_(const sqLyrData* layer, uint32_t n, bool aggregation,
                                     uint32_t* overheadBits)
{
    *overheadBits = 0;
    const uint32_t maxSliceSize = layer->sliceList[0].maxSliceSize;
    if (maxSliceSize == 0)
        return kNoBuffer;
    uint32_t packets = static_cast<uint8_t>(n);
    if (aggregation)
    {
        uint64_t lastBytes = 0;
        for (uint32_t i = 0; i < n; ++i) lastBytes += layer->sliceList[i].context.rbsp.byteIndex;
        packets = static_cast<uint32_t>(lastBytes / maxSliceSize + 1);
    }
    // Every task that finished wrote at least one NAL unit, so the count is at least n.
    const uint32_t units = layer->sliceCount + packets;
    *overheadBits = units > n ? (units - n) * layer->packetOverheadBits : 0;
    return kOk;
}

void RuxH264EncScheduleIntraRefresh_(sqLyrData* layer)
{
    const uint32_t period = layer->intraRefreshPeriod;
    if (layer->refLayer || period == 0 || layer->temporal_id != 0)
        return;
    layer->intraRefreshCounter = (layer->intraRefreshCounter + layer->numMbs) % period;
    uint32_t next = layer->intraRefreshCounter;
    for (uint32_t i = 0; i < layer->numMbs; ++i)
    {
        const bool due = i == next;
        if (due)
            next += period;
        // A macroblock just coded intra is already refreshed.
        layer->intraRefreshFlags[i] = due && layer->mbs[i].mbType >= RUX_H264_MB_FIRST_INTER;
    }
}

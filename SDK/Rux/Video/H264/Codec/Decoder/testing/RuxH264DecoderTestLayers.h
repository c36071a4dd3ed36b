#pragma once
// Test support: sequence parameter sets of a chosen size and the set-up that builds every layer
// record of a decoder the way the decoder does when a layer activates its SPS (the record of
// sqLyrDataList first, then a copy into each reference row).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RuxH264SLyrData.h"

inline RuxH264Sps RuxH264TestSps(uint32_t widthMbs, uint32_t heightMbs, uint8_t refFrames = 1)
{
    RuxH264Sps sps;
    std::memset(&sps, 0, sizeof sps);
    sps.pic_width_in_mbs_minus1 = static_cast<uint16_t>(widthMbs - 1);
    sps.pic_height_in_map_units_minus1 = static_cast<uint16_t>(heightMbs - 1);
    sps.max_num_ref_frames = refFrames;
    return sps;
}

// The decoder record lives on the heap: its parameter-set lists are large.
struct RuxH264TestDecoder
{
    std::unique_ptr<RuxH264Decoder> storage{new RuxH264Decoder};
    RuxH264Decoder* decoder = nullptr;

    RuxH264Decoder* Construct(uint32_t threads, uint32_t layers, uint32_t drFrames,
                              RuxAllocator* allocator, uint32_t interpolation = 0)
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = threads;
        cfg.maxSLyrs = layers;
        cfg.maxDRFrames = drFrames;
        cfg.interpolationType = interpolation;
        decoder = RuxH264DecoderConstruct(storage.get(), &cfg, allocator);
        return decoder;
    }
    void Destruct()
    {
        if (decoder)
            RuxH264DecoderDestruct(decoder);
        decoder = nullptr;
    }
    ~RuxH264TestDecoder() { Destruct(); }

    // Every list of the decoder: sqLyrDataList, then the reference rows in use.
    template <typename F>
    void ForEachList(F f)
    {
        f(decoder->sqLyrDataList);
        for (uint32_t row = 0; row < decoder->maxDRFrames; ++row)
            f(decoder->sqLyrDataRListBuff[row]);
    }
    // Builds layer k from sps in sqLyrDataList and copies it into every reference row.
    bool BuildLayer(uint32_t k, RuxH264Sps* sps, bool quality = false)
    {
        RuxH264SQLyrData* owner = decoder->sqLyrDataList[k];
        owner->sps = sps;
        owner->isQualityLayer = quality;
        if (!RuxH264SLyrDataConstructBuffers(owner, decoder->allocator))
            return false;
        for (uint32_t row = 0; row < decoder->maxDRFrames; ++row)
            if (!RuxH264SLyrDataCopyBuffers(decoder->sqLyrDataRListBuff[row][k], owner))
                return false;
        return true;
    }
};

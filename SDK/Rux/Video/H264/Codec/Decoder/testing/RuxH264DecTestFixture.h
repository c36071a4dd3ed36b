#pragma once
// Test support: a fixture owning a decoder of four threads and one reference row, built on a
// RuxTestAllocator, for tests that drive the decoder's slice steps directly; and the visible
// samples of a picture, to see that a step left it alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RuxAllocator.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264Decoder.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxTestAllocator.h"

// Every visible luma sample of the picture, then those of each chroma plane, without padding.
inline std::vector<uint8_t> RuxH264PictureSamples(const RuxH264Picture& p)
{
    std::vector<uint8_t> all;
    for (uint32_t y = 0; y < p.height; ++y)
        all.insert(all.end(), p.lumaStart + y * p.lumaPitch,
                   p.lumaStart + y * p.lumaPitch + p.width);
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < p.height / 2; ++y)
            all.insert(all.end(), p.chromaStart[c] + y * p.chromaPitch,
                       p.chromaStart[c] + y * p.chromaPitch + p.width / 2);
    return all;
}

class RuxH264DecTestFixture : public ::testing::Test
{
protected:
    // Call through ASSERT_NO_FATAL_FAILURE: a decoder that cannot be built ends the test.
    void ConstructDecoder(uint32_t layers)
    {
        ASSERT_TRUE(RuxH264DecoderInitialize());
        ASSERT_NE(test.Construct(4, layers, 1, allocator.get()), nullptr);
        d = test.decoder;
    }
    void TearDown() override
    {
        test.Destruct();
        RuxH264DecoderUninitialize();
    }

    // Marks slice context t busy, constructing it first where the decoder has not yet. Call
    // through ASSERT_NO_FATAL_FAILURE.
    void OccupySliceContext(uint32_t t)
    {
        if (!d->sliceCtx[t])
        {
            d->sliceCtx[t] = static_cast<RuxH264SliceContext*>(
                RuxAllocatorAllocate(d->allocator, sizeof(RuxH264SliceContext)));
            ASSERT_NE(d->sliceCtx[t], nullptr);
            ASSERT_NE(RuxH264SliceContextConstruct(d->sliceCtx[t], d->allocator), nullptr);
        }
        d->sliceCtx[t]->idle = 0;
    }

    RuxTestAllocator allocator;
    RuxH264TestDecoder test;
    RuxH264Decoder* d = nullptr;
};

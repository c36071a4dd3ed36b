#pragma once
// Test support for the encoder plug-in: a fixture that starts the module and makes one plug-in
// over a recording sender, the one-layer configuration it uses (benchmarks use it too), and the
// test's own reading of an aggregated payload.

#include <gtest/gtest.h>

#include <vector>

#include "RuxClientTesting.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxSource.h"
#include "RuxVideoFrame.h"

namespace plugintest
{
typedef std::vector<uint8_t> Bytes;

// The NAL units of a payload: a STAP-A unpacked as RFC 6184 5.7.1 lays it out (1-byte header,
// then a 16-bit size before every unit), any other payload as itself.
inline std::vector<Bytes> NalsOf(const Bytes& payload)
{
    if (payload.empty() || (payload[0] & 0x1F) != 24)
        return {payload};
    std::vector<Bytes> nals;
    size_t at = 1;
    while (at + 2 <= payload.size())
    {
        const size_t n = (size_t{payload[at]} << 8) | payload[at + 1];
        at += 2;
        if (at + n > payload.size())
            break;
        nals.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                          payload.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    }
    EXPECT_EQ(at, payload.size()) << "a STAP-A ends with its last unit";
    return nals;
}

// One spatial layer of width x height coded by `threads` slice threads without graceful
// degradation; in AVC mode without temporal layers, in SVC mode with the default ones. False when
// the plug-in refuses the parameters.
inline bool ConfigureOneLayer(RuxH264SvcEncoderPlugIn* p, uint32_t width, uint32_t height,
                              uint32_t threads)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg);
    RuxH264EncCfgSetResolution(&cfg, width, height);
    RuxH264EncCfgSetNumThreads(&cfg, threads);
    cfg.gd.enable = 0;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer, nullptr};
    RuxH264SvcEncoderPlugInGetSLyrCfg(p, layers);
    layers[1] = nullptr;
    if (p->mode == RUX_H264_SVC_PLUGIN_MODE_AVC)
        RuxH264EncSLyrCfgSetTMode(&layer, 1);
    const bool set = RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers);
    RuxH264EncSLyrCfgDestruct(&layer);
    RuxH264EncCfgDestruct(&cfg);
    return set;
}

class PlugInFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264PlugInInitialize());
        sender_.keepPayloads = true;
    }
    void TearDown() override
    {
        Unmake();
        BeforeUninitialize();
        RuxH264PlugInUninitialize();
    }
    virtual void BeforeUninitialize() {}

    // A plug-in for the codec name and source type, its memory from allocator_.
    void Make(const char* name, RuxSourceType type = RUX_SOURCETYPE_VIDEO)
    {
        ASSERT_TRUE(RuxMediaConstruct(&codec_, 96, name, allocator_));
        codec_.clockRate = 90000;
        ASSERT_TRUE(RuxSourceConstruct(&source_, type, 7, allocator_));
        made_ = true;
        encoder_ = RuxH264SvcEncoderPlugInGetOps()->create(&source_, &codec_, sender_.Get(),
                                                           nullptr, allocator_);
        ASSERT_NE(encoder_, nullptr);
        p_ = RuxH264SvcEncoderPlugInFromEncoder(encoder_);
    }

    void Unmake()
    {
        if (encoder_)
            RuxH264SvcEncoderPlugInGetOps()->destroy(encoder_);
        encoder_ = nullptr;
        p_ = nullptr;
        if (made_)
        {
            RuxMediaDestruct(&codec_);
            RuxSourceDestruct(&source_);
        }
        made_ = false;
        sender_.ClearPayloads();
    }

    void ConfigureOneLayer(uint32_t width, uint32_t height, uint32_t threads)
    {
        ASSERT_TRUE(plugintest::ConfigureOneLayer(p_, width, height, threads));
    }

    // Sends the image as frame i of a camera at 25 frames per second, in the caller's thread.
    void SendImage(const RuxYuv420Image* image, uint32_t i)
    {
        RuxVideoFrame frame;
        ASSERT_TRUE(RuxVideoFrameConstruct(&frame, image, 1, 1,
                                           RuxTimeFromMilliseconds(1000 + 40 * i), 0, allocator_));
        EXPECT_TRUE(RuxH264SvcEncoderPlugInSendFrame(p_, &frame, false));
        RuxVideoFrameDestruct(&frame);
    }

    RuxAllocator* allocator_ = nullptr;
    RuxRecordingSender sender_;
    RuxMedia codec_{};
    RuxSource source_{};
    bool made_ = false;
    RuxEncoder* encoder_ = nullptr;
    RuxH264SvcEncoderPlugIn* p_ = nullptr;
};
}  // namespace plugintest

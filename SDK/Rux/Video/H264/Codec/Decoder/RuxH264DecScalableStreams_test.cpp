// The decoder on libopenh264's scalable streams (two spatial layers at 2:1 with two or three
// temporal layers: prefix units, subset SPSs, SVC slices), fed as the front end feeds them. The
// base layer must give ffmpeg's checksums of the stream without NAL unit types 14, 15 and 20,
// picture for picture; the top layer those of libopenh264's own decoder.
#include <gtest/gtest.h>

#include "RuxH264ScalableStreams.h"

namespace
{
struct Decoded
{
    std::vector<std::string> md5;
    uint32_t failures = 0;
};

// Every access unit in order, `layer` taken once the access unit was fed when a unit completed
// it: the front end asks for a picture once per access unit.
Decoded DecodeLayer(const RuxH264ScalableStream& stream, uint32_t layer)
{
    Decoded decoded;
    RuxH264ScalableDecoder decoder;
    EXPECT_NE(decoder.get(), nullptr);
    if (!decoder.get())
        return decoded;
    uint32_t timestamp = 90000;
    for (const RuxH264AccessUnit& au : stream.accessUnits)
    {
        timestamp += 3000;
        bool completed = false;
        for (const RuxH264Unit& unit : au.units)
        {
            uint32_t status = 0;
            const uint32_t layerOut = decoder.Feed(unit, au.refPath, timestamp, &status);
            if (status != 0 && decoded.failures++ == 0)
                ADD_FAILURE() << "status " << status << " for a unit of type "
                              << int{RuxH264UnitType(unit)} << " in access unit "
                              << decoded.md5.size();
            completed = completed || (status == 0 && layerOut == layer + 1);
        }
        if (completed)
        {
            const RuxH264TakenPicture taken = decoder.Take(layer);
            EXPECT_EQ(taken.status, 0u);
            decoded.md5.push_back(taken.md5);
        }
    }
    return decoded;
}

void CheckLayer(uint32_t layer)
{
    const std::vector<RuxH264ScalableStream> streams = RuxH264ScalableStreams();
    ASSERT_FALSE(streams.empty()) << "the stream fixture did not run";
    for (const RuxH264ScalableStream& stream : streams)
    {
        SCOPED_TRACE(stream.name);
        const std::vector<RuxH264FrameChecksum>& expected = layer == 0 ? stream.base : stream.top;
        ASSERT_FALSE(expected.empty());
        const Decoded decoded = DecodeLayer(stream, layer);
        EXPECT_EQ(decoded.failures, 0u);
        ASSERT_EQ(decoded.md5.size(), expected.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (decoded.md5[i] != expected[i].md5 && mismatches++ == 0)
                ADD_FAILURE() << "first differing picture " << i;
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(H264DecoderStreamsMatch, ScalableBaseLayerEqualsFfmpegsWithoutTheScalableUnits)
{
    ASSERT_TRUE(RuxH264DecoderInitialize());
    CheckLayer(0);
    RuxH264DecoderUninitialize();
}

TEST(H264DecoderStreamsMatch, ScalableTopLayerEqualsLibopenh264s)
{
    ASSERT_TRUE(RuxH264DecoderInitialize());
    CheckLayer(1);
    RuxH264DecoderUninitialize();
}
}  // namespace

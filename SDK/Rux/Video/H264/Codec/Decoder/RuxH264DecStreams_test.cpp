// The decoder against ffmpeg: the fixture's libx264 and libopenh264 streams are fed as the SVC
// front end feeds them (bare NAL units one by one, one timestamp per picture, the reference-path
// flag clear only for a temporal level above 0, no frame interpolation, the picture taken after
// each completed one), and the MD5 of each picture's cropped planes must equal ffmpeg's framemd5,
// frame for frame. The same again with the slices of each picture fed from four threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264DecNal.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264MiniEncoder.h"
#include "RuxH264TestStreams.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

uint8_t TypeOf(const Bytes& unit)
{
    return unit[0] & 0x1F;
}

bool IsSlice(const Bytes& unit)
{
    return TypeOf(unit) == 1 || TypeOf(unit) == 5;
}

// A slice whose first_mb_in_slice is 0 (ue(v) code "1") opens a picture.
bool OpensPicture(const Bytes& unit)
{
    return IsSlice(unit) && unit.size() > 1 && (unit[1] & 0x80) != 0;
}

// The units of one picture: what precedes its first slice, then its slices, each with the prefix
// unit that came just before it (one thread feeds both).
struct Picture
{
    std::vector<const Bytes*> leading;
    std::vector<std::vector<const Bytes*>> slices;
    uint8_t refPath = 1;
};

std::vector<Picture> GroupPictures(const std::vector<Bytes>& units)
{
    std::vector<Picture> pictures;
    std::vector<const Bytes*> pending;
    const Bytes* prefix = nullptr;
    for (const Bytes& unit : units)
    {
        if (TypeOf(unit) == 14)
        {
            prefix = &unit;
            continue;
        }
        if (!IsSlice(unit))
        {
            pending.push_back(&unit);
            continue;
        }
        if (OpensPicture(unit) || pictures.empty())
        {
            pictures.emplace_back();
            pictures.back().leading.swap(pending);
            // The front end clears the flag only for a temporal level above 0, which the prefix
            // unit's SVC extension carries.
            if (prefix && prefix->size() > 3)
                pictures.back().refPath = (*prefix)[3] >> 5 == 0 ? 1 : 0;
        }
        std::vector<const Bytes*> job;
        if (prefix)
            job.push_back(prefix);
        job.push_back(&unit);
        pictures.back().slices.push_back(job);
        prefix = nullptr;
    }
    return pictures;
}

// One decoder as the front end holds it for one source: 32 slice contexts, bare NAL units.
class StreamDecoder
{
public:
    StreamDecoder()
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = 32;
        cfg.maxSLyrs = 1;
        cfg.annexB = 0;
        cfg.interpolationType = 0;
        decoder_.decoder = RuxH264DecoderConstruct(decoder_.storage.get(), &cfg, heap_.get());
    }
    bool Built() const { return decoder_.decoder != nullptr; }

    // Whether the unit completed the picture; a failing status is counted.
    bool Feed(const Bytes* unit, uint8_t refPath, uint32_t timestamp)
    {
        uint32_t layerOut = 0;
        const uint32_t status = RuxH264DecoderDecode(decoder_.decoder, unit->data(), unit->size(),
                                                     refPath, timestamp, &layerOut);
        if (status != 0)
            failures.fetch_add(1);
        return status == 0 && layerOut == 1;
    }

    std::string TakePicture()
    {
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, heap_.get());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        std::string md5 = "no picture";
        if (RuxH264DecoderGetYuv420Image(decoder_.decoder, 0, &image, &info, &interpolated) == 0)
            md5 = RuxH264Md5OfPlanes(image);
        RuxYuv420ImageDestruct(&image);
        return md5;
    }

    // Each picture's leading units in order, then its slices shared out among `feeders` threads
    // (with their prefix units), then the picture when one of them completed it.
    std::vector<std::string> Decode(const std::vector<Picture>& pictures, uint32_t feeders)
    {
        std::vector<std::string> decoded;
        uint32_t timestamp = 90000;
        for (const Picture& picture : pictures)
        {
            timestamp += 3600;
            for (const Bytes* unit : picture.leading) Feed(unit, picture.refPath, timestamp);
            std::atomic<bool> completed{false};
            auto feedShare = [&](uint32_t share)
            {
                for (size_t k = share; k < picture.slices.size(); k += feeders)
                    for (const Bytes* unit : picture.slices[k])
                        if (Feed(unit, picture.refPath, timestamp))
                            completed = true;
            };
            std::vector<std::thread> threads;
            for (uint32_t t = 1; t < feeders; ++t) threads.emplace_back(feedShare, t);
            feedShare(0);
            for (std::thread& t : threads) t.join();
            if (completed)
                decoded.push_back(TakePicture());
        }
        return decoded;
    }

    std::atomic<uint32_t> failures{0};

private:
    RuxTestAllocator heap_;
    RuxH264TestDecoder decoder_;
};

// The fixture's every stream, each on a decoder of its own.
void CheckEveryStream(uint32_t feeders)
{
    uint32_t checked = 0;
    const std::vector<RuxH264TestStream> streams = RuxH264TestStreamList();
    ASSERT_FALSE(streams.empty()) << "the stream fixture did not run";
    for (const RuxH264TestStream& stream : streams)
    {
        SCOPED_TRACE(stream.name);
        const std::vector<Bytes> units =
            RuxH264SplitAnnexB(RuxH264ReadTestFile(RuxH264TestStreamPath(stream.name, ".264")));
        const std::vector<RuxH264FrameChecksum> expected = RuxH264ReadFrameChecksums(stream.name);
        ASSERT_EQ(expected.size(), stream.frames);
        const std::vector<Picture> pictures = GroupPictures(units);
        // Feeding from several threads only differs where a picture has several slices, and
        // where the size changes at an IDR (the joined stream) while other threads feed.
        const bool severalSlices = std::any_of(
            pictures.begin(), pictures.end(), [](const Picture& p) { return p.slices.size() > 1; });
        if (feeders > 1 && !severalSlices && stream.name.rfind("joined", 0) != 0)
            continue;
        ++checked;
        StreamDecoder decoder;
        ASSERT_TRUE(decoder.Built());
        const std::vector<std::string> decoded = decoder.Decode(pictures, feeders);
        EXPECT_EQ(decoder.failures.load(), 0u);
        EXPECT_EQ(decoded.size(), expected.size());
        if (decoded.size() != expected.size())
            continue;
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (decoded[i] != expected[i].md5 && mismatches++ == 0)
                ADD_FAILURE() << "first differing picture " << i;
        EXPECT_EQ(mismatches, 0u);
    }
    EXPECT_GT(checked, 0u);
}

TEST(H264DecoderStreamsMatch, EveryPictureEqualsFfmpegs)
{
    ASSERT_TRUE(RuxH264DecoderInitialize());
    CheckEveryStream(1);
    RuxH264DecoderUninitialize();
}

TEST(H264DecoderStreamsMatch, EveryPictureEqualsFfmpegsWithSlicesFedFromFourThreads)
{
    ASSERT_TRUE(RuxH264DecoderInitialize());
    CheckEveryStream(4);
    RuxH264DecoderUninitialize();
}

// The macroblock writers' outside-check streams (every macroblock kind and partition, I_PCM,
// skips, QPs near 0 and 51, several slices, CAVLC and CABAC with each cabac_init_idc, the 8x8
// transform), written by the same test-only encoder, decode to ffmpeg's pictures, frame for frame.
TEST(H264DecoderMiniStreams, EveryPictureEqualsFfmpegs)
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
    ASSERT_TRUE(RuxH264DecoderInitialize());
    for (const rux::h264mini::StreamPlan& plan : rux::h264mini::MiniStreamPlans())
    {
        SCOPED_TRACE(plan.name);
        // At QP 49 levels of 3 under the 8x8 transform take the inverse transform's intermediate
        // values past the 16 bits a conforming stream keeps them within, where decoders differ
        // (ours wraps, as the transform's design has it): those streams take levels of 1.
        rux::h264mini::MiniEncoder encoder(plan, plan.transform8x8 ? 1 : 3);
        const Bytes stream = encoder.Encode();
        const std::string path = std::string("decoded_") + plan.name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        std::string sums;
        FILE* pipe = popen(("ffmpeg -nostdin -v error -i " + path +
                            " -fps_mode passthrough -autoscale 0 -f framemd5 -pix_fmt yuv420p -")
                               .c_str(),
                           "r");
        ASSERT_NE(pipe, nullptr);
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) sums.append(chunk, n);
        ASSERT_EQ(pclose(pipe), 0);
        std::istringstream in(sums);
        const std::vector<RuxH264FrameChecksum> expected = RuxH264ParseFrameChecksums(in);
        ASSERT_EQ(expected.size(), plan.pictures.size());

        const std::vector<Bytes> units = RuxH264SplitAnnexB(stream);
        StreamDecoder decoder;
        ASSERT_TRUE(decoder.Built());
        const std::vector<std::string> decoded = decoder.Decode(GroupPictures(units), 1);
        EXPECT_EQ(decoder.failures.load(), 0u);
        ASSERT_EQ(decoded.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(decoded[i], expected[i].md5) << "picture " << i;
    }
    RuxH264DecoderUninitialize();
}
}  // namespace

// The decoder against ffmpeg: libx264 streams made by the fixture are fed as the SVC front end
// feeds them (bare NAL units one by one, one timestamp per picture, every unit on the reference
// path since none carries a temporal level above 0, no frame interpolation, the picture taken
// after each completed one), and the MD5 of each picture's cropped planes must equal ffmpeg's
// framemd5, frame for frame. The same again with the slices of each picture fed from four threads
// at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264DecNal.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxMd5.h"
#include "RuxPlane.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

std::string StreamPath(const std::string& name, const char* extension)
{
    return std::string(RUX_H264_DECODE_STREAM_DIR) + "/" + name + extension;
}

// The NAL units of an Annex B byte stream, without start codes and trailing zero bytes.
std::vector<Bytes> SplitAnnexB(const Bytes& stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

// ffmpeg's framemd5 lines: "stream, dts, pts, duration, size, hash".
std::vector<std::string> ReadFrameMd5(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> hashes;
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.rfind(',') + 2));
    }
    return hashes;
}

std::string Md5OfPlanes(const RuxYuv420Image& image)
{
    RuxMd5 md5;
    RuxMd5Construct(&md5);
    for (const RuxPlane* plane : {&image.y, &image.u, &image.v})
    {
        const uint8_t* row = RuxPlaneGetStartPixel(plane);
        for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y)
            RuxMd5Update(&md5, row + y * RuxPlaneGetPitch(plane), RuxPlaneGetWidth(plane));
    }
    uint8_t digest[16];
    RuxMd5Final(&md5, digest);
    RuxMd5Destruct(&md5);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

bool IsSlice(const Bytes& unit)
{
    const uint8_t type = unit[0] & 0x1F;
    return type == 1 || type == 5;
}

// A slice whose first_mb_in_slice is 0 (ue(v) code "1") opens a picture.
bool OpensPicture(const Bytes& unit)
{
    return IsSlice(unit) && unit.size() > 1 && (unit[1] & 0x80) != 0;
}

// The units of one picture: what precedes its first slice, then its slices.
struct Picture
{
    std::vector<const Bytes*> leading;
    std::vector<const Bytes*> slices;
};

std::vector<Picture> GroupPictures(const std::vector<Bytes>& units)
{
    std::vector<Picture> pictures;
    std::vector<const Bytes*> pending;
    for (const Bytes& unit : units)
    {
        if (!IsSlice(unit))
        {
            pending.push_back(&unit);
            continue;
        }
        if (OpensPicture(unit) || pictures.empty())
        {
            pictures.emplace_back();
            pictures.back().leading.swap(pending);
        }
        pictures.back().slices.push_back(&unit);
    }
    return pictures;
}

struct StreamCase
{
    const char* name;
    uint32_t feeders;  // threads feeding the slices of each picture
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name << " fed by " << c.feeders;
}

class H264DecodeStreams : public ::testing::TestWithParam<StreamCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264DecoderInitialize());
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = 32;
        cfg.maxSLyrs = 1;
        cfg.annexB = 0;
        cfg.interpolationType = 0;
        decoder_.decoder = RuxH264DecoderConstruct(decoder_.storage.get(), &cfg, heap_.get());
        ASSERT_NE(decoder_.decoder, nullptr);
    }
    void TearDown() override
    {
        decoder_.Destruct();
        RuxH264DecoderUninitialize();
    }

    // Returns whether the unit completed the picture; records a failing status.
    bool Feed(const Bytes* unit, uint32_t timestamp)
    {
        uint32_t layerOut = 0;
        const uint32_t status = RuxH264DecoderDecode(decoder_.decoder, unit->data(), unit->size(),
                                                     1, timestamp, &layerOut);
        if (status != 0)
            failures_.fetch_add(1);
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
            md5 = Md5OfPlanes(image);
        RuxYuv420ImageDestruct(&image);
        return md5;
    }

    RuxTestAllocator heap_;
    RuxH264TestDecoder decoder_;
    std::atomic<uint32_t> failures_{0};
};

TEST_P(H264DecodeStreams, PicturesEqualFfmpegs)
{
    const StreamCase& c = GetParam();
    std::ifstream in(StreamPath(c.name, ".264"), std::ios::binary);
    ASSERT_TRUE(in) << "the stream fixture did not run";
    const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> expected = ReadFrameMd5(StreamPath(c.name, ".md5"));
    ASSERT_FALSE(expected.empty());
    const std::vector<Bytes> units = SplitAnnexB(stream);
    const std::vector<Picture> pictures = GroupPictures(units);

    std::vector<std::string> decoded;
    uint32_t timestamp = 90000;
    for (const Picture& picture : pictures)
    {
        timestamp += 3600;
        for (const Bytes* unit : picture.leading) Feed(unit, timestamp);
        std::atomic<bool> completed{false};
        auto feedShare = [&](uint32_t share)
        {
            for (size_t k = share; k < picture.slices.size(); k += c.feeders)
                if (Feed(picture.slices[k], timestamp))
                    completed = true;
        };
        std::vector<std::thread> feeders;
        for (uint32_t t = 1; t < c.feeders; ++t) feeders.emplace_back(feedShare, t);
        feedShare(0);
        for (std::thread& f : feeders) f.join();
        if (completed)
            decoded.push_back(TakePicture());
    }
    EXPECT_EQ(failures_.load(), 0u);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(decoded[i], expected[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Streams, H264DecodeStreams,
                         ::testing::Values(StreamCase{"baseline", 1}, StreamCase{"main", 1},
                                           StreamCase{"slices", 1}, StreamCase{"cavlcslices", 1},
                                           StreamCase{"high8x8", 1}, StreamCase{"highcavlc", 1},
                                           StreamCase{"cropped", 1}, StreamCase{"slices", 4},
                                           StreamCase{"cavlcslices", 4}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.param.feeders);
                         });
}  // namespace

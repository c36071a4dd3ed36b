#pragma once
// Test support: the scalable streams of the decoder's stream fixture (svcstreams.txt; each NAME
// with NAME.264, NAME.base.md5 and NAME.top.md5) cut into access units, and a decoder fed the way
// the SVC front end feeds it: bare NAL units one by one, one timestamp per access unit, the
// reference-path flag clear only above temporal level 0.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "RuxH264DecoderTestLayers.h"
#include "RuxH264TestStreams.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

using RuxH264Unit = std::vector<uint8_t>;

inline uint8_t RuxH264UnitType(const RuxH264Unit& unit)
{
    return unit.empty() ? 0 : unit[0] & 0x1F;
}

// dependency_id of an SVC slice (from its NAL header extension); 0 for everything else.
inline uint32_t RuxH264UnitDependencyId(const RuxH264Unit& unit)
{
    return RuxH264UnitType(unit) == 20 && unit.size() > 2 ? (unit[2] >> 4) & 7 : 0;
}

inline bool RuxH264UnitIsSlice(const RuxH264Unit& unit)
{
    const uint8_t type = RuxH264UnitType(unit);
    return type == 1 || type == 5 || type == 20;
}

struct RuxH264AccessUnit
{
    std::vector<RuxH264Unit> units;
    uint8_t refPath = 1;
    bool idr = false;
};

// A new access unit opens at a parameter set, an SEI or a prefix unit, or at a base slice that
// starts a picture (first_mb_in_slice 0: the ue(v) code "1"), once the current one has a slice.
inline std::vector<RuxH264AccessUnit> RuxH264SplitAccessUnits(const std::vector<RuxH264Unit>& units)
{
    std::vector<RuxH264AccessUnit> aus;
    bool haveSlice = false;
    for (size_t k = 0; k < units.size(); ++k)
    {
        const RuxH264Unit& u = units[k];
        const uint8_t type = RuxH264UnitType(u);
        const bool afterPrefix = k > 0 && RuxH264UnitType(units[k - 1]) == 14;
        const bool firstMbZero = u.size() > 1 && (u[1] & 0x80) != 0;
        const bool nextStarts =
            k + 1 < units.size() && units[k + 1].size() > 1 && (units[k + 1][1] & 0x80) != 0;
        const bool opens = type == 6 || type == 7 || type == 8 || type == 9 || type == 15 ||
                           (type == 14 && nextStarts) ||
                           ((type == 1 || type == 5) && firstMbZero && !afterPrefix);
        if (aus.empty() || (opens && haveSlice))
        {
            aus.emplace_back();
            haveSlice = false;
        }
        // The temporal level travels in the prefix unit's and the SVC slices' header extension.
        if ((type == 14 || type == 20) && u.size() > 3 && (u[3] >> 5) != 0)
            aus.back().refPath = 0;
        aus.back().idr = aus.back().idr || type == 5;
        haveSlice = haveSlice || RuxH264UnitIsSlice(u);
        aus.back().units.push_back(u);
    }
    return aus;
}

struct RuxH264ScalableStream
{
    std::string name;
    std::vector<RuxH264AccessUnit> accessUnits;
    std::vector<RuxH264FrameChecksum> base;  // ffmpeg's, of the base layer
    std::vector<RuxH264FrameChecksum> top;   // libopenh264's, of the top layer
};

inline std::vector<RuxH264ScalableStream> RuxH264ScalableStreams()
{
    std::vector<RuxH264ScalableStream> streams;
    std::ifstream in(RuxTestPath(RUX_H264_TEST_STREAM_DIR) + "/svcstreams.txt");
    std::string name;
    uint32_t frames = 0;
    while (in >> name >> frames)
    {
        RuxH264ScalableStream s;
        s.name = name;
        s.accessUnits = RuxH264SplitAccessUnits(
            RuxH264SplitAnnexB(RuxH264ReadTestFile(RuxH264TestStreamPath(name, ".264"))));
        s.base = RuxH264ReadFrameChecksums(name + ".base");
        std::ifstream top(RuxH264TestStreamPath(name, ".top.md5"));
        s.top = RuxH264ParseFrameChecksums(top);
        streams.push_back(std::move(s));
    }
    return streams;
}

// What one request for a picture gave.
struct RuxH264TakenPicture
{
    uint32_t status = 0;
    std::string md5;
    RuxH264DecodedImageInfo info{};
    std::vector<uint8_t> luma;  // the cropped luma plane, row after row
    uint32_t width = 0;
    uint32_t height = 0;
};

// A two-layer decoder as the front end holds it for one scalable source.
class RuxH264ScalableDecoder
{
public:
    explicit RuxH264ScalableDecoder(uint32_t loopMode = 2, uint32_t layers = 2)
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = 4;
        cfg.maxSLyrs = layers;
        cfg.decLoopMode = loopMode;
        cfg.annexB = 0;
        cfg.interpolationType = 0;
        decoder_.decoder = RuxH264DecoderConstruct(decoder_.storage.get(), &cfg, heap_.get());
    }
    RuxH264Decoder* get() const { return decoder_.decoder; }

    // The highest layerOut of the units (a layer index plus one when its slice completed it).
    uint32_t Feed(const RuxH264Unit& unit, uint8_t refPath, uint32_t timestamp,
                  uint32_t* status = nullptr)
    {
        uint32_t layerOut = 0;
        const uint32_t s = RuxH264DecoderDecode(decoder_.decoder, unit.data(), unit.size(), refPath,
                                                timestamp, &layerOut);
        if (status)
            *status = s;
        return layerOut;
    }

    RuxH264TakenPicture Take(uint32_t layer)
    {
        RuxH264TakenPicture taken;
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, heap_.get());
        RuxH264DecodedImageInfoConstructDefault(&taken.info);
        uint8_t interpolated = 0;
        taken.status = RuxH264DecoderGetYuv420Image(decoder_.decoder, layer, &image, &taken.info,
                                                    &interpolated);
        if (taken.status == 0)
        {
            taken.md5 = RuxH264Md5OfPlanes(image);
            taken.width = static_cast<uint32_t>(RuxPlaneGetWidth(&image.y));
            taken.height = static_cast<uint32_t>(RuxPlaneGetHeight(&image.y));
            const uint8_t* row = RuxPlaneGetStartPixel(&image.y);
            for (uint32_t y = 0; y < taken.height; ++y)
                taken.luma.insert(taken.luma.end(), row + y * RuxPlaneGetPitch(&image.y),
                                  row + y * RuxPlaneGetPitch(&image.y) + taken.width);
        }
        RuxYuv420ImageDestruct(&image);
        return taken;
    }

private:
    RuxTestAllocator heap_;
    RuxH264TestDecoder decoder_;
};

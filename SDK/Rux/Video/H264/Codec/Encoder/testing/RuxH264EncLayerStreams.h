#pragma once
// Test support of the layered-stream checks: codes raw frames into a two- or three-layer stream
// as the encoder plug-in sends it, keeping the encoder's own reconstruction of every layer
// picture, and decodes that stream from outside:
//   - our decoder, fed as the SVC front end feeds it, for one target layer and loop mode;
//   - libopenh264's decoder (the decoder tests' harness over its C API), asked for the top layer;
//   - ffmpeg, on the base layer alone: NAL unit types 14, 15 and 20 removed and every PPS that
//     refers to a subset SPS (the ids of an SPS and a subset SPS may coincide: a PPS that an SVC
//     slice names goes, and one naming an id that only a subset SPS has).
// The stream is what the plug-in puts on the wire at an IDR picture: every layer's parameter
// sets, the scalability-information and codec-version SEI messages, then per picture the slices
// layer by layer (each layer's in task order), a prefix unit before every base-layer slice.
// Reconstructions are compared as MD5s of the cropped planes, Y then U then V (framemd5's form).
// The oracles fail, never skip: a missing ffmpeg or libopenh264-dev gives a failed run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RuxH264Deblock.h"
#include "RuxH264EncOperatingMode.h"
#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264ScalableStreams.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace rux::h264layers
{
using rux::h264stream::Bytes;

constexpr uint32_t kIdr = 3;       // the requested picture kind of an IDR picture
constexpr uint32_t kOrdinary = 0;  // a picture the temporal structure places

// One encoder configuration of the checks; every layer twice the size of the one below.
struct LayersCfg
{
    const char* input;  // lavfi file stem of the encoder input fixture
    uint32_t width;     // top layer
    uint32_t height;
    uint32_t layers;
    uint32_t frames;
    uint32_t tasks;
    bool cabacAbove;  // CABAC on the layers above the base (CAVLC on the base always)
    uint32_t transform8x8;
    uint32_t codecVersion;
    uint8_t refineInherited;
    uint32_t qp = 30;  // fixed QP of every layer: GD holds its ladder where the test set it
    // Graceful degradation's best spatial level of one layer above the base (0 none): level 1
    // leaves out that layer's temporal-id-3 pictures, level 2 also its temporal-id-2 ones, so
    // they go out as skipped slices.
    uint32_t concealLayer = 0;
    uint32_t concealLevel = 0;
    // The top layer's pictures that nothing predicts from are reconstructed only on request.
    uint8_t reconstructAll = 1;
    // When given, the operating mode then decides the layer settings it covers (layer count,
    // temporal mode, entropy modes, 8x8 transform, coding profile, QP range); the fixed QP stays.
    const RuxH264OperatingMode* operatingMode = nullptr;
    // Scalable-extension tools the enhancement layers keep out (RuxH264EncSvcTool bits).
    uint32_t svcToolsOff = 0;
};

// One layer picture as the encoder reconstructed it.
struct LayerPicture
{
    std::string md5;             // empty when the reconstruction hook did not see it
    bool reconstructed = false;  // the encoder wrote its samples (its reconstruct flag)
    bool reference = false;
    bool deblockedHere = false;  // by the test, see DeblockedCopy
    bool concealed = false;      // graceful degradation left it out: one skipped slice
    uint32_t units = 0;          // NAL units the encoder delivered for it
    uint8_t temporalId = 0;
};

struct LayeredStream
{
    Bytes stream;
    std::vector<std::vector<LayerPicture>> layers;  // by layer, one per coded input frame
    std::vector<uint32_t> widths;                   // cropped sizes by layer
    std::vector<uint32_t> heights;
};

// Bytes of a unit after its start code.
inline const uint8_t* UnitBody(const Bytes& unit, size_t* size)
{
    size_t skip = 0;
    while (skip + 1 < unit.size() && unit[skip] == 0) ++skip;
    skip = skip < unit.size() && unit[skip] == 1 ? skip + 1 : 0;
    *size = unit.size() - skip;
    return unit.data() + skip;
}

// dependency_id of an SVC slice or prefix unit given with its start code; 0 for others.
inline uint32_t UnitLayer(const Bytes& unit)
{
    size_t size = 0;
    const uint8_t* body = UnitBody(unit, &size);
    const uint8_t type = size ? body[0] & 0x1F : 0;
    return (type == 20 || type == 14) && size > 2 ? (body[2] >> 4) & 7 : 0;
}

inline uint8_t UnitType(const Bytes& unit)
{
    size_t size = 0;
    const uint8_t* body = UnitBody(unit, &size);
    return size ? body[0] & 0x1F : 0;
}

// Reads the leading ue(v) values of an RBSP (emulation prevention removed on the way).
class UeReader
{
public:
    UeReader(const uint8_t* bytes, size_t size)
    {
        for (size_t i = 0; i < size; ++i)
        {
            if (i >= 2 && bytes[i] == 3 && bytes[i - 1] == 0 && bytes[i - 2] == 0)
                continue;
            rbsp_.push_back(bytes[i]);
        }
    }
    uint32_t Ue()
    {
        uint32_t zeros = 0;
        while (Bit() == 0 && zeros < 32) ++zeros;
        uint32_t value = 0;
        for (uint32_t i = 0; i < zeros; ++i) value = value << 1 | Bit();
        return (1u << zeros) - 1 + value;
    }

private:
    uint32_t Bit()
    {
        if (bit_ / 8 >= rbsp_.size())
            return 1;  // past the end: ends any code
        const uint32_t b = rbsp_[bit_ / 8] >> (7 - bit_ % 8) & 1;
        ++bit_;
        return b;
    }
    std::vector<uint8_t> rbsp_;
    size_t bit_ = 0;
};

// The base layer as an AVC decoder must see it.
inline Bytes BaseLayerOnly(const Bytes& stream)
{
    const std::vector<Bytes> units = rux::h264ffmpeg::SplitAnnexB(stream);
    std::vector<uint32_t> svcPps, spsIds, subsetIds;
    for (const Bytes& u : units)
    {
        const uint8_t type = u.empty() ? 0 : u[0] & 0x1F;
        if (type == 20 && u.size() > 4)
        {
            UeReader header(u.data() + 4, u.size() - 4);
            header.Ue();  // first_mb_in_slice
            header.Ue();  // slice_type
            svcPps.push_back(header.Ue());
        }
        // seq_parameter_set_id follows profile_idc, the constraint flags and level_idc.
        if ((type == 7 || type == 15) && u.size() > 4)
            (type == 7 ? spsIds : subsetIds).push_back(UeReader(u.data() + 4, u.size() - 4).Ue());
    }
    const auto has = [](const std::vector<uint32_t>& ids, uint32_t id)
    { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    Bytes base;
    for (const Bytes& u : units)
    {
        const uint8_t type = u.empty() ? 0 : u[0] & 0x1F;
        if (type == 14 || type == 15 || type == 20)
            continue;
        if (type == 8)
        {
            UeReader pps(u.data() + 1, u.size() - 1);
            const uint32_t ppsId = pps.Ue();
            const uint32_t spsId = pps.Ue();
            if (has(svcPps, ppsId) || (has(subsetIds, spsId) && !has(spsIds, spsId)))
                continue;
        }
        base.insert(base.end(), {0, 0, 0, 1});
        base.insert(base.end(), u.begin(), u.end());
    }
    return base;
}

inline std::string RawInputPath(const std::string& stem, uint32_t width, uint32_t height)
{
    return RuxTestPath(RUX_H264_ENC_INPUT_DIR) + "/" + stem + "_" + std::to_string(width) + "x" +
           std::to_string(height) + ".yuv";
}

// The encoder deblocks only the pictures that are kept for reference or read by the layer above;
// a decoder deblocks every picture. The others are deblocked here, on a copy, as the encoder
// deblocks its references: the first stage over the whole picture with each macroblock's slice
// settings (every slice of a layer picture has the picture's QP and so the same offsets), the
// second stage where a slice keeps off slice edges.
inline bool DeblockedByEncoder(const sqLyrData* layer)
{
    return (layer->isReference && (layer->recPicture->temporalPosition & 1) == 0) ||
           (layer->upperLayer && layer->pps->constrained_intra_pred_flag == 0);
}

inline Bytes DeblockedCopy(const sqLyrData* layer, const RuxH264Picture* picture, uint32_t width,
                           uint32_t height)
{
    RuxH264Picture copy{};
    if (!RuxH264PictureConstruct(&copy, layer->widthPx, layer->heightPx, false, true,
                                 RuxMallocAllocatorGetDefault()))
        return {};
    for (uint32_t y = 0; y < layer->heightPx; ++y)
        std::memcpy(copy.lumaStart + y * copy.lumaPitch,
                    picture->lumaStart + y * picture->lumaPitch, layer->widthPx);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < layer->heightPx / 2; ++y)
            std::memcpy(copy.chromaStart[c] + y * copy.chromaPitch,
                        picture->chromaStart[c] + y * picture->chromaPitch, layer->widthPx / 2);
    std::vector<RuxH264MbInfo> records(layer->mbs, layer->mbs + layer->numMbs);
    const RuxH264SliceHeader& sh = layer->sliceList[0].context.sliceHeader;
    // The slice headers of an unreferenced picture of temporal level 2 or 3 ask for the filter
    // across every edge, whatever their records hold: nothing predicts from those samples.
    const bool filterAll = layer->tMode >= 3 && layer->temporal_id >= 2 && layer->nal_ref_idc == 0;
    bool secondStage = false;
    for (RuxH264MbInfo& mb : records)
    {
        if (filterAll && mb.disableDeblockingFilterIdc != 1)
            mb.disableDeblockingFilterIdc = 0;
        mb.filterOffsetA = static_cast<int8_t>(2 * sh.slice_alpha_c0_offset_div2);
        mb.filterOffsetB = static_cast<int8_t>(2 * sh.slice_beta_offset_div2);
        mb.deblocked = 0;
        secondStage =
            secondStage || mb.disableDeblockingFilterIdc == 3 || mb.disableDeblockingFilterIdc == 6;
    }
    const int32_t mode = static_cast<int32_t>(layer->sMode);
    RuxH264DeblockMbRange(&copy, records.data(), layer->mbAvailable, layer->mbWidth, 0,
                          layer->numMbs - 1, mode);
    if (secondStage)
        RuxH264DeblockPicture(&copy, records.data(), layer->mbAvailable, layer->mbWidth,
                              layer->numMbs, mode);
    Bytes planes = rux::h264stream::PictureBytes(&copy, width, height);
    RuxH264PictureDestruct(&copy);
    return planes;
}

// Sees every layer picture the encoder reconstructs.
struct LayerRecorder
{
    const RuxH264Encoder* encoder = nullptr;
    LayeredStream* out = nullptr;

    static void Reconstructed(void* userData, uint32_t k, const RuxH264Picture* picture)
    {
        auto* r = static_cast<LayerRecorder*>(userData);
        const sqLyrData* layer = r->encoder->sqLyr[k];
        LayerPicture& p = r->out->layers[k].back();
        const uint32_t w = r->out->widths[k], h = r->out->heights[k];
        p.reconstructed = layer->reconstruct != 0;
        p.deblockedHere = !DeblockedByEncoder(layer);
        p.md5 = rux::h264stream::Digest(
            EVP_md5(), p.deblockedHere ? DeblockedCopy(layer, picture, w, h)
                                       : rux::h264stream::PictureBytes(picture, w, h));
    }
};

inline bool FixedRandom(void* buffer, size_t length)
{
    std::memset(buffer, 0x5A, length);
    return true;
}

// Codes the configuration's frames of the input fixture into `out`; every block the encoder took
// is given back.
inline void EncodeLayers(const LayersCfg& c, LayeredStream* out)
{
    const std::string path = RawInputPath(c.input, c.width, c.height);
    const std::vector<Bytes> frames =
        rux::h264stream::LoadRawFrames(path, c.width, c.height, c.frames);
    ASSERT_EQ(frames.size(), c.frames) << path;

    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, c.width, c.height);
    cfg.numThreads = c.tasks;
    cfg.startCodes = 1;
    cfg.gd.enable = c.concealLayer != 0;
    cfg.codecVersion = c.codecVersion;
    cfg.reconstructAll = c.reconstructAll;
    std::vector<RuxH264EncSLyrCfg> layerCfgs(c.layers);
    std::vector<RuxH264EncSLyrCfg*> pointers;
    for (uint32_t k = 0; k < c.layers; ++k)
    {
        RuxH264EncSLyrCfg& l = layerCfgs[k];
        RuxH264EncSLyrCfgConstructDefault(&l);
        l.tMode = 4;
        l.transform8x8 = k + 1 == c.layers ? c.transform8x8 : 0;
        RuxH264EncQLyrCfg& q = l.qLyr[0];
        q.entropyCodingMode = k > 0 && c.cabacAbove ? 1 : 0;
        q.rc.rcMethod = 0;
        q.rc.initQp = c.qp;
        for (RuxH264EncTLyrCfg& t : l.tLyr)
        {
            t.deltaQp = 0;
            t.me.refineInherited = c.refineInherited;
        }
        pointers.push_back(&l);
    }
    pointers.push_back(nullptr);
    if (c.operatingMode)
    {
        ASSERT_TRUE(RuxH264EncCfgSetOperatingMode(&cfg, pointers.data(), c.operatingMode));
    }

    RuxTestAllocator heap;
    RuxH264EncTestSink sink(1200);
    RuxH264Encoder storage;
    RuxH264Encoder* x = RuxH264EncoderConstructWithRandom_(&storage, &cfg, pointers.data(),
                                                           heap.get(), FixedRandom);
    ASSERT_NE(x, nullptr) << storage.lastStatus;
    std::unique_ptr<RuxH264Encoder, void (*)(RuxH264Encoder*)> owner(x, RuxH264EncoderDestruct);
    ASSERT_EQ(x->numSQLyrs, c.layers);
    if (c.concealLayer)
    {
        ASSERT_EQ(RuxH264EncoderSetGdHighestSpatialLevel_(x, c.concealLayer, c.concealLevel), 0u);
    }
    RuxH264EncoderSetSvcToolsOffForTest(x, c.svcToolsOff);
    out->layers.assign(c.layers, {});
    for (uint32_t k = 0; k < c.layers; ++k)
    {
        out->widths.push_back(x->sLyrCfg[k].width);
        out->heights.push_back(x->sLyrCfg[k].height);
    }
    LayerRecorder recorder{x, out};
    RuxH264EncoderSetReconstructionHook_(x, LayerRecorder::Reconstructed, &recorder);

    // Parameter sets of every layer, then the SEI messages of an IDR access unit.
    for (uint32_t k = 0; k < c.layers; ++k)
        for (uint32_t i = 0; i < x->numParamSets[k]; ++i)
        {
            const RuxDataBuffer& nal = x->paramSetNal[k][i];
            out->stream.insert(out->stream.end(), nal.data, nal.data + nal.length);
        }
    RuxDataBuffer unit;
    ASSERT_NE(RuxDataBufferConstruct(&unit, 4096, RuxMallocAllocatorGetDefault()), nullptr);
    std::unique_ptr<RuxDataBuffer, void (*)(RuxDataBuffer*)> unitOwner(&unit,
                                                                       RuxDataBufferDestruct);
    for (uint32_t type : {RUX_H264_SEI_SCALABILITY_INFO, RUX_H264_SEI_USER_DATA_UNREGISTERED})
    {
        ASSERT_EQ(RuxH264EncoderGetSei_(x, type, &unit), 0u) << "SEI " << type;
        out->stream.insert(out->stream.end(), unit.data, unit.data + unit.length);
    }

    RuxYuv420Image image;
    ASSERT_NE(
        RuxYuv420ImageConstruct(&image, c.width, c.height, nullptr, RuxMallocAllocatorGetDefault()),
        nullptr);
    std::unique_ptr<RuxYuv420Image, void (*)(RuxYuv420Image*)> imageOwner(&image,
                                                                          RuxYuv420ImageDestruct);
    for (uint32_t n = 0; n < c.frames; ++n)
    {
        rux::h264stream::CopyFrame(frames[n], c.width, c.height, &image);
        for (uint32_t k = 0; k < c.layers; ++k) out->layers[k].emplace_back();
        const uint32_t kinds[RUX_H264_MAX_SLYRS] = {n == 0 ? kIdr : kOrdinary};
        ASSERT_EQ(
            RuxH264EncoderEncodeFromYuv420Image(x, kinds, &image, RuxH264EncTestSink::Lend,
                                                RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0),
            0u)
            << "picture " << n;
        ASSERT_FALSE(x->droppedNow) << "the test holds the QP: no input frame is dropped";
        for (uint32_t k = 0; k < c.layers; ++k)
        {
            const sqLyrData* layer = x->sqLyr[k];
            LayerPicture& p = out->layers[k].back();
            p.reference = layer->isReference != 0;
            p.temporalId = layer->temporal_id;
            p.concealed = k > 0 && x->cfg.gd.enable &&
                          x->gd->classCoded[k][layer->temporal_id & 3] == 0 &&
                          layer->refLayer->frameQp <= 37;
        }
        // Layer by layer, each layer's units in task order; the base layer's slices each after
        // a prefix unit, as the plug-in sends them.
        std::stable_sort(sink.units.begin(), sink.units.end(),
                         [](const auto& a, const auto& b)
                         {
                             const uint32_t la = UnitLayer(a.second), lb = UnitLayer(b.second);
                             return la != lb ? la < lb : a.first < b.first;
                         });
        ASSERT_EQ(RuxH264EncoderGetPrefixNal(x, &unit), 0u);
        const Bytes prefix(unit.data, unit.data + unit.length);
        uint8_t previousType = 0;
        for (const auto& [task, bytes] : sink.units)
        {
            const uint8_t type = UnitType(bytes);
            if (type == 1 || type == 5 || type == 20)
                ++out->layers[UnitLayer(bytes)].back().units;
            if ((type == 1 || type == 5) && previousType != 14)
                out->stream.insert(out->stream.end(), prefix.begin(), prefix.end());
            out->stream.insert(out->stream.end(), bytes.begin(), bytes.end());
            previousType = type;
        }
        sink.units.clear();
    }
    imageOwner.reset();
    owner.reset();
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

// What a decoder made of one layer: the MD5 of every picture it handed out, in order.
struct DecodedLayer
{
    std::vector<std::string> md5s;
    uint32_t failures = 0;
    std::string firstFailure;
};

// Our decoder for target layer k with the loop mode, fed every unit of layers 0..k as the front
// end feeds them; the picture is taken after every access unit whose slices completed layer k.
inline DecodedLayer DecodeWithOurs(const Bytes& stream, uint32_t k, uint32_t loopMode)
{
    DecodedLayer decoded;
    RuxH264ScalableDecoder decoder(loopMode, k + 1);
    if (!decoder.get())
    {
        decoded.failures = 1;
        decoded.firstFailure = "no decoder";
        return decoded;
    }
    const std::vector<RuxH264AccessUnit> aus = RuxH264SplitAccessUnits(RuxH264SplitAnnexB(stream));
    uint32_t timestamp = 90000;
    for (const RuxH264AccessUnit& au : aus)
    {
        timestamp += 3000;
        bool completed = false;
        for (const RuxH264Unit& unit : au.units)
        {
            if (RuxH264UnitDependencyId(unit) > k)
                continue;
            uint32_t status = 0;
            const uint32_t layerOut = decoder.Feed(unit, au.refPath, timestamp, &status);
            if (status != 0 && decoded.failures++ == 0)
                decoded.firstFailure = "status " + std::to_string(status) + " for a unit of type " +
                                       std::to_string(RuxH264UnitType(unit)) + " in picture " +
                                       std::to_string(decoded.md5s.size());
            completed = completed || (status == 0 && layerOut == k + 1);
        }
        if (!completed)
            continue;
        const RuxH264TakenPicture taken = decoder.Take(k);
        if (taken.status != 0 && decoded.failures++ == 0)
            decoded.firstFailure = "no picture " + std::to_string(decoded.md5s.size()) +
                                   " (status " + std::to_string(taken.status) + ")";
        decoded.md5s.push_back(taken.md5);
    }
    return decoded;
}

// The framemd5 lines of a run's output.
inline DecodedLayer ReadFrameMd5s(int status, const std::string& md5Path, const std::string& log)
{
    DecodedLayer decoded;
    decoded.md5s = rux::h264ffmpeg::ParseFrameMd5(rux::h264ffmpeg::ReadFile(md5Path));
    if (status != 0 || !log.empty())
    {
        decoded.failures = 1;
        decoded.firstFailure = "exit status " + std::to_string(status) + ": " + log;
    }
    return decoded;
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Where a check leaves its stream and what the tools printed.
inline std::string ToolPath(const std::string& name)
{
    std::filesystem::create_directories(RuxTestPath(RUX_H264_TEST_STREAM_DIR));
    return RuxTestPath(RUX_H264_TEST_STREAM_DIR) + "/" + name;
}

// ffmpeg on the base layer alone, silent at -v error.
inline DecodedLayer DecodeBaseWithFfmpeg(const std::string& test, const Bytes& stream)
{
    const std::string name = ToolPath(test);
    WriteFile(name + ".base.264", BaseLayerOnly(stream));
    const std::string command = "ffmpeg -hide_banner -nostdin -v error -threads 1 -f h264 -i " +
                                name + ".base.264 -f framemd5 -y " + name + ".base.md5 2> " + name +
                                ".base.log";
    const int status = std::system(command.c_str());
    return ReadFrameMd5s(status, name + ".base.md5", rux::h264ffmpeg::ReadFile(name + ".base.log"));
}

// libopenh264's decoder asked for the top layer, through the decoder tests' harness; its own
// error lines land in the log, so a refused unit fails the check with libopenh264's words.
inline DecodedLayer DecodeTopWithOpenh264(const std::string& test, const Bytes& stream)
{
    // Empty when libopenh264's harness was not built.
    const std::string tool =
        *RUX_H264_OPENH264_DECODE ? RuxTestPath(RUX_H264_OPENH264_DECODE) : std::string();
    if (tool.empty())
    {
        DecodedLayer missing;
        missing.failures = 1;
        missing.firstFailure = "libopenh264's decoder harness was not built (libopenh264-dev)";
        return missing;
    }
    const std::string name = ToolPath(test);
    WriteFile(name + ".264", stream);
    const std::string command =
        tool + " " + name + ".264 > " + name + ".openh264.md5 2> " + name + ".openh264.log";
    const int status = std::system(command.c_str());
    return ReadFrameMd5s(status, name + ".openh264.md5",
                         rux::h264ffmpeg::ReadFile(name + ".openh264.log"));
}

// Compares a decoder's pictures of layer k with the encoder's reconstructions, picture
// for picture; the first difference is named, later ones follow from it.
inline void ExpectLayerAgrees(const LayeredStream& s, uint32_t k, const DecodedLayer& decoded,
                              const std::string& decoderName)
{
    SCOPED_TRACE(decoderName + ", layer " + std::to_string(k));
    EXPECT_EQ(decoded.failures, 0u) << decoded.firstFailure;
    const std::vector<LayerPicture>& pictures = s.layers[k];
    ASSERT_EQ(decoded.md5s.size(), pictures.size()) << "pictures handed out";
    for (size_t p = 0; p < pictures.size(); ++p)
    {
        ASSERT_FALSE(pictures[p].md5.empty())
            << "the encoder showed no reconstruction of picture " << p;
        if (!pictures[p].reconstructed)
            continue;
        ASSERT_EQ(decoded.md5s[p], pictures[p].md5)
            << "picture " << p << " (temporal id " << int{pictures[p].temporalId}
            << (pictures[p].concealed ? ", concealed" : "") << ") differs";
    }
}

}  // namespace rux::h264layers

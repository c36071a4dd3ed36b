// NAL unit decoding, SEI decoding and picture output: what the decoder does with the units it is
// fed before and around the slice stage, with units built from the H.264 syntax by hand or by the
// codec's own parameter-set and SEI writers.
#include "RuxH264DecNal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264DecoderTestLayers.h"
#include "RuxH264HighLevel.h"
#include "RuxH264Pps.h"
#include "RuxH264TestStreams.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

class H264DecNal : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264DecoderInitialize()); }
    void TearDown() override { RuxH264DecoderUninitialize(); }

    RuxH264Decoder* Make(bool annexB, uint32_t layers = 1, uint32_t threads = 2,
                         uint32_t drFrames = 1, uint32_t interpolation = 0)
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = threads;
        cfg.maxSLyrs = layers;
        cfg.maxDRFrames = drFrames;
        cfg.annexB = annexB;
        cfg.interpolationType = interpolation;
        d_.decoder = RuxH264DecoderConstruct(d_.storage.get(), &cfg, heap_.get());
        return d_.decoder;
    }
    uint32_t Decode(const Bytes& unit, uint8_t refPath = 1, uint32_t timestamp = 3000,
                    uint32_t* layerOut = nullptr)
    {
        uint32_t out = 77;
        const uint32_t status =
            RuxH264DecoderDecode(d_.decoder, unit.data(), unit.size(), refPath, timestamp, &out);
        if (layerOut)
            *layerOut = out;
        return status;
    }

    RuxTestAllocator heap_;
    RuxH264TestDecoder d_;
};

// Emulation prevention of ITU-T H.264 7.4.1: 00 00 followed by 00..03 gets an 03 between.
Bytes Escape(const Bytes& rbsp)
{
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp)
    {
        if (zeros >= 2 && b <= 3)
        {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

Bytes Nal(uint8_t header, const Bytes& rbsp, bool annexB)
{
    Bytes out;
    if (annexB)
        out = {0, 0, 0, 1};
    out.push_back(header);
    const Bytes escaped = Escape(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One SEI message: payloadType, payloadSize (0xFF runs), payload.
Bytes SeiMessage(uint32_t type, const Bytes& payload, int64_t sizeOverride = -1)
{
    Bytes out;
    for (; type >= 255; type -= 255) out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(type));
    uint64_t size = sizeOverride >= 0 ? static_cast<uint64_t>(sizeOverride) : payload.size();
    for (; size >= 255; size -= 255) out.push_back(0xFF);
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes SeiRbsp(std::initializer_list<Bytes> messages)
{
    Bytes out = Cat(messages);
    out.push_back(0x80);
    return out;
}

Bytes UserData(const char* uuid16, const std::string& text)
{
    Bytes payload(uuid16, uuid16 + 16);
    payload.insert(payload.end(), text.begin(), text.end());
    return SeiMessage(5, payload);
}

Bytes VersionSei(const std::string& text)
{
    return Nal(0x06, SeiRbsp({UserData("NabroCodecVerNum", text)}), false);
}

// A baseline SPS of 176x144 written by the codec's own writer.
Bytes SpsUnit(bool annexB, uint8_t id = 0)
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 66, id, false, 176, 144, 11, 9, 1, 30);
    uint8_t buffer[256];
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer, sizeof buffer);
    const uint32_t bits = RuxPutSpsNalUnit(&bs, &sps, annexB);
    RuxH264SpsClear(&sps);
    return Bytes(buffer, buffer + (bits + 7) / 8);
}

Bytes PpsUnit(bool annexB, uint8_t id = 0)
{
    RuxH264Pps pps;
    std::memset(&pps, 0, sizeof pps);
    pps.pic_parameter_set_id = id;
    uint8_t buffer[64];
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer, sizeof buffer);
    const uint32_t bits = RuxPutPpsRbsp(&bs, &pps, annexB);
    return Bytes(buffer, buffer + (bits + 7) / 8);
}

// A scalability message (type 24) from the codec's writer: DQ 0 and DQ 16 at temporal level 0.
Bytes ScalabilityMessage(RuxAllocator* allocator)
{
    RuxH264ScalabilityInfo info;
    EXPECT_TRUE(RuxH264ScalabilityInfoConstruct(&info, 2, allocator));
    RuxH264ScalabilityLayerInfo* upper = RuxH264ScalabilityInfoGetLayer(&info, 1);
    RuxH264ScalabilityLayerInfoSetTemporalId(upper, 0);
    RuxH264ScalabilityLayerInfoSetDependencyId(upper, 1);
    uint8_t buffer[512];
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer, sizeof buffer);
    const uint32_t bits = RuxPutSeiScalabilityInfo(&bs, &info);
    RuxH264ScalabilityInfoDestruct(&info);
    EXPECT_GT(bits, 0u);
    Bytes out = {24};
    out.insert(out.end(), buffer, buffer + bits / 8);
    return out;
}

// An SVC slice header start (type 20) of dependency_id `d`: the header byte and its extension.
Bytes SvcSliceUnit(uint8_t dependencyId, uint8_t temporalId = 0)
{
    const uint8_t ext[3] = {0x80, static_cast<uint8_t>(dependencyId << 4),
                            static_cast<uint8_t>(temporalId << 5 | 0x07)};
    return Nal(0x74, {ext[0], ext[1], ext[2], 0x88, 0x80}, false);
}

// A prefix unit (type 14, nal_ref_idc 3) of a non-IDR base picture, output_flag set: no store of
// a base representation, no extension flag, trailing bits.
Bytes PrefixUnit()
{
    return Nal(0x6E, {0x80, 0x80, 0x07, 0x20}, false);
}

TEST_F(H264DecNal, StatusesOfWholeUnits)
{
    const Bytes sps = SpsUnit(true);
    Bytes oversized = sps;
    oversized.resize(100001, 0);
    Bytes largest = sps;
    largest.resize(100000, 0);
    const struct
    {
        const char* what;
        Bytes buffer;
        uint32_t status;
        bool spsStored;
    } rows[] = {
        {"SPS and PPS in one buffer", Cat({sps, PpsUnit(true)}), 0, true},
        {"no start code", {0x67, 0x42, 0x00, 0x1E}, 21, false},
        {"only zero bytes", {0, 0, 0, 0}, 20, false},
        {"100001 bytes are refused before any is read", oversized, 34, false},
        // The RBSP buffer needs 500 bytes of room behind the largest input.
        {"100000 bytes", largest, 11, false},
        {"forbidden bit", Cat({sps, Nal(0x85, {0x80}, true)}), 21, true},
        {"type 2 (data partition A)", Nal(0x02, {0x80}, true), 22, false},
        {"type 0", Nal(0x00, {0x80}, true), 22, false},
        // An empty unit (end of sequence or stream) can only be the last of a buffer: before a
        // start code its payload would be empty.
        {"types 9 to 12 pass",
         Cat({Nal(0x09, {0xF0}, true), Nal(0x0C, {0xFF, 0xFF, 0x80}, true), sps,
              Nal(0x0B, {}, true)}),
         0, true},
        {"end of sequence", Cat({sps, Nal(0x0A, {}, true)}), 0, true},
        {"a failing SEI stops the rest", Cat({Nal(0x06, SeiRbsp({SeiMessage(0, {1})}), true), sps}),
         47, false},
        {"a good SEI does not",
         Cat({Nal(0x06, SeiRbsp({UserData("0123456789abcdef", "x")}), true), sps}), 0, true},
        {"00 00 02 inside a unit", Cat({Nal(0x06, {0x05, 0x01}, true), {0, 0, 2, 0x80}}), 21,
         false},
        {"an SVC extension cut short", Nal(0x74, {0x80}, true), 33, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_NE(Make(true), nullptr);
        LogCapture log;
        uint32_t layerOut = 77;
        EXPECT_EQ(Decode(row.buffer, 1, 3000, &layerOut), row.status);
        EXPECT_EQ(layerOut, 0u);
        EXPECT_EQ(d_.decoder->spsList[0].pic_width_in_mbs_minus1 == 10, row.spsStored);
        const char* text = RuxH264GetStatusString(row.status);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, text), row.status == 0 ? 0u : 1u);
        for (RuxH264SliceContext* context : d_.decoder->sliceCtx)
            if (context)
            {
                EXPECT_EQ(context->idle, 1) << "every way out returns the context";
            }
        d_.Destruct();
        EXPECT_EQ(heap_.liveBlocks(), 0u);
    }
}

TEST_F(H264DecNal, ParameterSetsBareUnitsAndRefusals)
{
    ASSERT_NE(Make(false), nullptr);
    RuxH264Decoder* x = d_.decoder;
    // Without Annex B a second unit in the buffer is read at its start code and fails.
    EXPECT_EQ(Decode(Cat({SpsUnit(false), {0, 0, 1}, PpsUnit(false)})), 22u);
    EXPECT_EQ(x->spsList[0].pic_width_in_mbs_minus1, 10);
    EXPECT_EQ(Decode(PpsUnit(false, 7)), 0u);
    EXPECT_EQ(x->ppsList[7].pic_parameter_set_id, 7);

    LogCapture log;
    // seq_parameter_set_id 40 (ue 000001 01001) is refused and the entry cleared.
    x->ppsList[0].entropy_coding_mode_flag = 1;
    EXPECT_EQ(Decode(Nal(0x68, {0x82, 0x94, 0x80}, false)), 30u);
    EXPECT_EQ(x->ppsList[0].entropy_coding_mode_flag, 0);
    // An SPS id of 33.
    EXPECT_EQ(Decode(Nal(0x67, {0x42, 0x00, 0x1E, 0x04, 0x41, 0x80}, false)), 29u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unsupported Picture Parameter Set"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unsupported Sequence Parameter Set"), 1u);
}

// SVC VUI entries of a subset SPS come from the decoder's allocator and go back at destruction.
TEST_F(H264DecNal, SubsetSpsEntriesAreGivenBack)
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 83, 3, false, 352, 288, 22, 18, 1, 30);
    sps.svc_vui_parameters_present_flag = 1;
    ASSERT_TRUE(RuxH264SvcVuiExtConstruct(&sps.svcVuiExt, 2, RuxAllocatorGetDefault()));
    sps.svcVuiExt.vui_ext_num_entries_minus1 = 1;
    uint8_t buffer[512];
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer, sizeof buffer);
    const uint32_t bits = RuxPutSpsNalUnit(&bs, &sps, false);
    RuxH264SpsClear(&sps);
    ASSERT_NE(Make(false), nullptr);
    // Counted by allocations, not live blocks: the decoder's worker threads may still be
    // freeing their start records.
    const size_t before = heap_.sizes().size();
    ASSERT_EQ(Decode(Bytes(buffer, buffer + (bits + 7) / 8)), 0u);
    EXPECT_EQ(d_.decoder->subsetSpsList[3].pic_width_in_mbs_minus1, 21);
    EXPECT_EQ(d_.decoder->subsetSpsList[3].svcVuiExt.vui_ext_num_entries_minus1, 1);
    EXPECT_GT(heap_.sizes().size(), before);
    d_.Destruct();
    EXPECT_EQ(heap_.liveBlocks(), 0u);
    EXPECT_EQ(heap_.badFrees(), 0u);
}

// Callers on several threads share the slice contexts and the bookkeeping under the decoder's
// mutex: every call ends in 0, or 51 when all contexts were taken, and no context stays taken
// (the sanitizer presets check the rest).
TEST_F(H264DecNal, CallersOnSeveralThreadsShareTheContexts)
{
    ASSERT_NE(Make(false, 1, 2), nullptr);
    const Bytes units[] = {SpsUnit(false), PpsUnit(false), VersionSei("3:1.2"), PrefixUnit()};
    std::atomic<uint32_t> unexpected{0};
    std::atomic<uint32_t> busy{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (uint32_t i = 0; i < 200; ++i)
                {
                    const Bytes& unit = units[(t + i) % 4];
                    uint32_t layerOut = 0;
                    const uint32_t status = RuxH264DecoderDecode(
                        d_.decoder, unit.data(), unit.size(), 1, 3000 * (i / 8), &layerOut);
                    busy += status == RUX_H264_STATUS_AllThreadsBusy;
                    unexpected += status != 0 && status != RUX_H264_STATUS_AllThreadsBusy;
                }
            });
    threads.emplace_back(
        [&]
        {
            RuxYuv420Image image;
            RuxYuv420ImageConstructDefault(&image, RuxAllocatorGetDefault());
            RuxH264DecodedImageInfo info;
            for (uint32_t i = 0; i < 200; ++i)
            {
                uint8_t more = 0;
                const uint32_t status =
                    RuxH264DecoderGetYuv420Image(d_.decoder, 0, &image, &info, &more);
                unexpected += status != RUX_H264_STATUS_AllThreadsBusy &&
                              status != RUX_H264_STATUS_NoDecodedImage;
            }
            RuxYuv420ImageDestruct(&image);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0u);
    EXPECT_EQ(d_.decoder->activeCodecVersion, 3u);
    EXPECT_EQ(d_.decoder->spsList[0].pic_width_in_mbs_minus1, 10);
    for (RuxH264SliceContext* context : d_.decoder->sliceCtx)
        if (context)
        {
            EXPECT_EQ(context->idle, 1);
        }
}

TEST_F(H264DecNal, NoIdleSliceContextGives51WithoutALog)
{
    ASSERT_NE(Make(false, 1, 1), nullptr);
    d_.decoder->sliceCtx[0]->idle = 0;
    LogCapture log;
    EXPECT_EQ(Decode(SpsUnit(false)), 51u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
    d_.decoder->sliceCtx[0]->idle = 1;
}

TEST_F(H264DecNal, SliceContextsAreMadeOnDemandAndFailingToMakeOneGives51)
{
    ASSERT_NE(Make(false, 1, 2), nullptr);
    d_.decoder->sliceCtx[0]->idle = 0;
    heap_.failOnce(1);
    EXPECT_EQ(Decode(SpsUnit(false)), 51u);
    EXPECT_EQ(d_.decoder->sliceCtx[1], nullptr);
    EXPECT_EQ(Decode(SpsUnit(false)), 0u);
    ASSERT_NE(d_.decoder->sliceCtx[1], nullptr);
    EXPECT_EQ(d_.decoder->sliceCtx[1]->idle, 1);
    d_.decoder->sliceCtx[0]->idle = 1;
}

TEST_F(H264DecNal, LayerIndexFollowsArrivalUntilAScalabilityMessage)
{
    ASSERT_NE(Make(false, 2), nullptr);
    RuxH264Decoder* x = d_.decoder;
    LogCapture log;
    uint32_t layerOut = 77;
    // Numbered 0 by arrival, and layer 0 has no base for dependency_id 1.
    EXPECT_EQ(Decode(SvcSliceUnit(1), 1, 3000, &layerOut), 19u);
    EXPECT_EQ(layerOut, 0u);

    const Bytes scalability = Nal(0x06, SeiRbsp({ScalabilityMessage(heap_.get())}), false);
    ASSERT_EQ(Decode(scalability), 0u);
    EXPECT_EQ(x->dqTableValid, 1);
    // Now numbered 1 by the table: its base layer has not completed.
    EXPECT_EQ(Decode(SvcSliceUnit(1), 0, 3000, &layerOut), 19u);
    EXPECT_EQ(layerOut, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Missing base layer"), 2u);

    // A layer index equal to the number of layers to decode.
    ASSERT_EQ(RuxH264DecoderSetNumSLyrsToDecode(x, 1, 2), 0u);
    EXPECT_EQ(Decode(SvcSliceUnit(1), 0, 3000, &layerOut), 6u);
    EXPECT_EQ(layerOut, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid spatial layer (1)"), 1u);
    // A DQ id the table does not hold.
    EXPECT_EQ(Decode(SvcSliceUnit(2), 0, 3000, &layerOut), 6u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid spatial layer (4294967295)"), 1u);
}

// With one reference row: a newer timestamp takes the row over and abandons the picture in it; an
// older one is dropped with status 0 and nothing read. Timestamps compare across the 2^32 wrap.
TEST_F(H264DecNal, ReferenceRowTimestampsCompareAcrossTheWrap)
{
    ASSERT_NE(Make(false, 1, 2, 1), nullptr);
    RuxH264Decoder* x = d_.decoder;
    RuxH264Sps sps = RuxH264TestSps(2, 2);
    ASSERT_TRUE(d_.BuildLayer(0, &sps));
    RuxH264SQLyrData* rowLayer = x->sqLyrDataRListBuff[0][0];
    const struct
    {
        uint32_t timestamp;
        bool taken;
    } steps[] = {
        {0xFFFFF000u, true},  {0xFFFFF000u, true},   // the same picture continues
        {0x00000100u, true},                         // newer, past the wrap
        {0xFFFFF000u, false},                        // older again
        {0x00000100u, true},  {0x80000100u, false},  // half the range away counts as older
    };
    uint32_t numSteps = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "step " << numSteps++ << " ts " << step.timestamp);
        const uint32_t before =
            x->numRefEntries ? x->refEntries[x->numRefEntries - 1].timestamp : 0;
        const bool newPicture = x->numRefEntries && before != step.timestamp && step.taken;
        rowLayer->decodedMbs = 1;
        x->prefixNalSeen = 0;
        EXPECT_EQ(Decode(PrefixUnit(), 1, step.timestamp), 0u);
        EXPECT_EQ(x->prefixNalSeen, step.taken ? 1 : 0);
        ASSERT_EQ(x->numRefEntries, 1u);
        EXPECT_EQ(x->refEntries[0].timestamp, step.taken ? step.timestamp : before);
        EXPECT_EQ(x->curLyrList, step.taken ? x->sqLyrDataRListBuff[0] : x->curLyrList);
        if (step.taken)
        {
            EXPECT_EQ(RuxH264DecodedImageInfoGetTimestamp(&x->imageInfo), step.timestamp);
        }
        EXPECT_EQ(rowLayer->decodedMbs, newPicture ? rowLayer->numMbs : 1u)
            << "an abandoned picture counts as complete";
    }
}

TEST_F(H264DecNal, ReferencePathWithoutRowsGives57WithoutALog)
{
    ASSERT_NE(Make(false, 1, 2, 0), nullptr);
    LogCapture log;
    EXPECT_EQ(Decode(PrefixUnit(), 1, 1000), 57u);
    // An IDR always takes the reference path, and there is no row to put it in.
    EXPECT_EQ(Decode(Nal(0x6E, {0xC0, 0x80, 0x07, 0x20}, false), 0, 1000), 57u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
    EXPECT_EQ(Decode(PrefixUnit(), 0, 1000), 0u) << "the main path needs no row";
}

// A reference picture that completes before a newer one (delayed reference decoding) gives its
// row back; the newer picture keeps its entry and row, and the free row serves the next picture.
TEST_F(H264DecNal, ACompletedReferenceEntryLeavesTheOthersInPlace)
{
    ASSERT_NE(Make(false, 1, 2, 2), nullptr);
    RuxH264Decoder* x = d_.decoder;
    ASSERT_EQ(Decode(PrefixUnit(), 1, 1000), 0u);
    ASSERT_EQ(Decode(PrefixUnit(), 1, 4000), 0u);
    ASSERT_EQ(x->numRefEntries, 2u);
    ASSERT_EQ(Decode(PrefixUnit(), 1, 1000), 0u);  // the older picture is current again
    ASSERT_EQ(x->curRefEntry, 0u);

    RuxH264DecReleaseCurrentRefEntry(x);
    ASSERT_EQ(x->numRefEntries, 1u);
    EXPECT_EQ(x->refEntries[0].timestamp, 4000u);
    EXPECT_EQ(x->refEntries[0].entry, 1u);
    EXPECT_EQ(x->refRowOf[0], x->sqLyrDataRListBuff[1]);
    EXPECT_EQ(x->refRowInUse[0], 0);
    EXPECT_EQ(x->refRowInUse[1], 1);

    ASSERT_EQ(Decode(PrefixUnit(), 1, 7000), 0u);
    ASSERT_EQ(x->numRefEntries, 2u);
    EXPECT_EQ(x->refEntries[1].timestamp, 7000u);
    EXPECT_EQ(x->refRowOf[1], x->sqLyrDataRListBuff[0]);
    EXPECT_EQ(x->curLyrList, x->sqLyrDataRListBuff[0]);
    ASSERT_EQ(Decode(PrefixUnit(), 1, 4000), 0u);
    EXPECT_EQ(x->curLyrList, x->sqLyrDataRListBuff[1]) << "the newer picture kept its row";
}

TEST_F(H264DecNal, CodecVersionMessages)
{
    const struct
    {
        std::string text;
        uint32_t status;
        uint32_t version;  // after the message, from 1
        const char* setting;
    } rows[] = {
        {"3:1.2.3.4", 0, 3, "Setting codec version to 3"},
        {"4:1.2.3.4", 58, 1, "Setting codec version to 4"},
        {"0:1.2.3.4", 0, 2, "Setting codec version to 0"},
        {"abc:1.2", 0, 2, "Setting codec version to 0"},
        {"0x3:1.2", 0, 3, "Setting codec version to 3"},
        {"03:1.2", 0, 3, "Setting codec version to 3"},
        {"010:1.2", 58, 1, "Setting codec version to 8"},
        {"2x:1.2", 0, 2, "Setting codec version to 2"},
        {"99999999999999999999:", 58, 1, "Setting codec version to 2147483647"},
        {"3 without a colon", 0, 1, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        ASSERT_NE(Make(false), nullptr);
        ASSERT_EQ(RuxH264DecoderSetActiveCodecVersion(d_.decoder, 1), 1u);
        LogCapture log;
        EXPECT_EQ(Decode(VersionSei(row.text)), row.status);
        EXPECT_EQ(RuxH264DecoderGetActiveCodecVersion(d_.decoder), row.version);
        if (row.setting)
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.setting), 1u);
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                                "Received unregistered SEI message (id "
                                "NabroCodecVerNum, value: " +
                                    row.text + ") from bitstream"),
                      1u);
        }
        else
        {
            EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
        }
        d_.Destruct();
    }
}

TEST_F(H264DecNal, SeiWalk)
{
    ASSERT_NE(Make(false), nullptr);
    RuxH264Decoder* x = d_.decoder;
    LogCapture log;
    // Another identifier is skipped without a word; a message too short to parse leaves the
    // version and the walk goes on to the next message.
    EXPECT_EQ(Decode(Nal(0x06,
                         SeiRbsp({UserData("0123456789abcdef", "3:1.2"), SeiMessage(5, {'3', ':'}),
                                  UserData("NabroCodecVerNum", "3:1.2")}),
                         false)),
              0u);
    EXPECT_EQ(x->activeCodecVersion, 3u);
    ASSERT_EQ(RuxH264DecoderSetActiveCodecVersion(x, 1), 1u);
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(5, {'3', ':', '1'})}), false)), 0u);
    EXPECT_EQ(x->activeCodecVersion, 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Received unregistered SEI message"), 1u);

    // Messages before a failing one keep their effect.
    EXPECT_EQ(
        Decode(Nal(0x06, SeiRbsp({UserData("NabroCodecVerNum", "3:"), SeiMessage(0, {1})}), false)),
        47u);
    EXPECT_EQ(x->activeCodecVersion, 3u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unsupported supplemental enhancement information"), 1u);
    // payloadType 6 (recovery point) is no more welcome.
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(6, {0x80})}), false)), 47u);
    // A TL0 index of one byte is kept; of two it is refused.
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(34, {0x2A})}), false)), 0u);
    EXPECT_EQ(x->tl0DepRepIdx.tl0_dep_rep_idx, 0x2A);
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(34, {0x2B, 0x01})}), false)), 49u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid Tl0PicIdx SEI"), 1u);
    // Scalable nesting: all layers (flag 1, alignment zeros) parses, a lone zero byte does not.
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(30, {0x80})}), false)), 0u);
    EXPECT_EQ(x->scalableNesting.all_layer_representations_in_au_flag, 1);
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(30, {0x00})}), false)), 49u);
    EXPECT_EQ(x->scalableNesting.all_layer_representations_in_au_flag, 0);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid ScalableNesting SEI"), 1u);
}

// payloadSize beyond the RBSP is refused before the payload's reader runs: the scalability record
// and DQ table the last good message left stay, and so does the codec version.
TEST_F(H264DecNal, PayloadSizeBeyondTheRbspIsRefusedBeforeReading)
{
    ASSERT_NE(Make(false, 2), nullptr);
    RuxH264Decoder* x = d_.decoder;
    const Bytes good = ScalabilityMessage(heap_.get());
    ASSERT_EQ(Decode(Nal(0x06, SeiRbsp({good}), false)), 0u);
    ASSERT_EQ(RuxH264ScalabilityInfoGetNumLayers(&x->scalabilityInfo), 2u);
    const RuxH264DqTable table = x->dqTable;

    Bytes longer = good;
    longer[1] = static_cast<uint8_t>(longer[1] + 2);  // one byte more than the RBSP holds
    LogCapture log;
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({longer}), false)), 49u);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&x->scalabilityInfo), 2u);
    EXPECT_EQ(std::memcmp(&table, &x->dqTable, sizeof table), 0);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Invalid ScalabilityInfo SEI"), 0u);

    Bytes version = UserData("NabroCodecVerNum", "3:1.2");
    version[1] = static_cast<uint8_t>(version[1] + 2);
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({version}), false)), 49u);
    EXPECT_EQ(x->activeCodecVersion, 2u);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Invalid bitstream for supplemental enhancement information"), 2u);
    // A size whose 0xFF run never ends.
    EXPECT_EQ(Decode(Nal(0x06, {0x05, 0xFF, 0xFF}, false)), 49u);
}

TEST_F(H264DecNal, ScalabilityMessagesAndTheDqTable)
{
    ASSERT_NE(Make(false, 2), nullptr);
    RuxH264Decoder* x = d_.decoder;
    const Bytes good = ScalabilityMessage(heap_.get());
    ASSERT_EQ(Decode(Nal(0x06, SeiRbsp({good}), false)), 0u);
    EXPECT_EQ(RuxH264DqTableFindDq(&x->dqTable, 0, 16), 1);
    const RuxH264DqTable table = x->dqTable;

    // One byte of payload the reader does not consume makes the message invalid.
    Bytes padded = good;
    padded[1] = static_cast<uint8_t>(padded[1] + 1);
    padded.push_back(0x00);
    LogCapture log;
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({padded}), false)), 49u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid ScalabilityInfo SEI"), 1u);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&x->scalabilityInfo), 0u);
    EXPECT_EQ(std::memcmp(&table, &x->dqTable, sizeof table), 0) << "the table stays";
    EXPECT_EQ(x->dqTableValid, 1);

    // Layers not present: DQ 16 (layer_id 1) leaves the table, which is built from the last
    // good scalability message.
    ASSERT_EQ(Decode(Nal(0x06, SeiRbsp({good}), false)), 0u);
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(28, {0x48})}), false)), 0u);
    EXPECT_EQ(x->layersNotPresent.num_layers, 1u);
    EXPECT_EQ(RuxH264DqTableFindDq(&x->dqTable, 0, 16), -1);
    // A count above 23 is refused and clears the record.
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(28, {0x0C, 0x80})}), false)), 49u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid ScalabilityInfoLyrsNotPresent SEI"), 1u);
    EXPECT_EQ(x->layersNotPresent.num_layers, 0u);
    // A new scalability message clears the layers not present.
    EXPECT_EQ(Decode(Nal(0x06, SeiRbsp({SeiMessage(28, {0x48})}), false)), 0u);
    ASSERT_EQ(Decode(Nal(0x06, SeiRbsp({good}), false)), 0u);
    EXPECT_EQ(x->layersNotPresent.num_layers, 0u);
    EXPECT_EQ(RuxH264DqTableFindDq(&x->dqTable, 0, 16), 1);
    d_.Destruct();
    EXPECT_EQ(heap_.liveBlocks(), 0u);
}

// The version text comes from a peer: logged with control characters, '|' and '\' escaped, at
// most 64 bytes, at DEBUG only.
TEST_F(H264DecNal, CodecVersionTextIsEscapedAndCappedInTheLog)
{
    ASSERT_NE(Make(false), nullptr);
    std::string text = "3:\x01|\\\x7F";
    text += std::string(100, 'A');
    LogCapture log("all");
    EXPECT_EQ(Decode(VersionSei(text)), 0u);
    const std::vector<std::string> lines =
        log.Messages(RUX_LOG_DEBUG, "Received unregistered SEI message");
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Received unregistered SEI message (id NabroCodecVerNum, value: ";
    const std::string suffix = ") from bitstream";
    ASSERT_EQ(lines[0].compare(0, prefix.size(), prefix), 0);
    const std::string shown =
        lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - suffix.size());
    EXPECT_EQ(shown, "3:\\x01\\x7C\\x5C\\x7F" + std::string(64 - 18, 'A'));
    EXPECT_EQ(log.CountLevel(RUX_LOG_INFO) + log.CountLevel(RUX_LOG_WARNING) +
                  log.CountLevel(RUX_LOG_ERROR),
              0u);

    const struct
    {
        std::string in;
        size_t cap;
        std::string out;
    } rows[] = {
        {"ab", 64, "ab"},      {"a\nb", 64, "a\\x0Ab"},
        {"\xFF", 64, "\\xFF"}, {"abc\x01", 6, "abc"},  // an escape is never cut
        {"abcd", 3, "abc"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RuxH264DecEscapeForLog(reinterpret_cast<const uint8_t*>(row.in.data()),
                                         row.in.size(), row.cap),
                  row.out);
}

// Output of a picture the decoding path would leave behind: layer 0 complete, its picture taken
// from the frame list and finished (stored as a reference).
class H264DecOutput : public H264DecNal
{
protected:
    RuxH264Picture* CompletePicture(uint32_t layers = 1, uint32_t done = 1)
    {
        EXPECT_NE(Make(false, layers), nullptr);
        RuxH264Decoder* x = d_.decoder;
        sps_ = RuxH264TestSps(2, 2, 2);
        for (uint32_t k = 0; k < layers; ++k) EXPECT_TRUE(d_.BuildLayer(k, &sps_));
        RuxH264Picture* picture = nullptr;
        for (uint32_t k = 0; k < done; ++k)
        {
            RuxH264SQLyrData* layer = x->sqLyrDataList[k];
            layer->reconPic = RuxFrameListGetNewImageDec(layer->frameList, 0, true, false, true);
            layer->decodedMbs = layer->numMbs;
            layer->freshPicture = 1;
            picture = layer->reconPic;
        }
        x->lyrsDone = done;
        RuxH264DecodedImageInfoSetTimestamp(&x->imageInfo, 1234);
        RuxH264DecodedImageInfoSetQp(&x->imageInfo, 0, 30);
        RuxH264FinishLayers(x->sqLyrDataList[done - 1], true, false, false);
        return picture;
    }
    uint32_t Get(uint32_t layer, uint8_t* interpolated = nullptr)
    {
        uint8_t more = 9;
        const uint32_t status =
            RuxH264DecoderGetYuv420Image(d_.decoder, layer, &image_, &info_, &more);
        if (interpolated)
            *interpolated = more;
        return status;
    }
    void SetUp() override
    {
        H264DecNal::SetUp();
        RuxYuv420ImageConstructDefault(&image_, RuxAllocatorGetDefault());
        RuxH264DecodedImageInfoConstructDefault(&info_);
    }
    void TearDown() override
    {
        RuxYuv420ImageDestruct(&image_);
        d_.Destruct();
        H264DecNal::TearDown();
    }

    RuxH264Sps sps_;
    RuxYuv420Image image_;
    RuxH264DecodedImageInfo info_;
};

TEST_F(H264DecOutput, APictureGoesOutOnceAndStaysAReference)
{
    RuxH264Picture* picture = CompletePicture();
    RuxFrameList* fl = d_.decoder->sqLyrDataList[0]->frameList;
    ASSERT_EQ(fl->numShortTerm, 1u);
    LogCapture log;
    uint8_t interpolated = 9;
    ASSERT_EQ(Get(0, &interpolated), 0u);
    EXPECT_EQ(interpolated, 0);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&image_), RuxYuv420ImageGetStartPixelY(&picture->image));
    EXPECT_EQ(RuxH264DecodedImageInfoGetTimestamp(&info_), 1234u);
    EXPECT_EQ(RuxH264DecodedImageInfoGetQp(&info_, 0), 30);
    EXPECT_EQ(RuxH264DecodedImageInfoGetDisplay(&info_), 1);
    EXPECT_EQ(RuxH264DecodedImageInfoGetConcealed(&info_), 0);

    EXPECT_EQ(Get(0), 56u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "No decoded image to output from the decoder"), 1u);
    // Asking twice must not take the picture out of the references the next picture needs.
    ASSERT_EQ(fl->numShortTerm, 1u);
    EXPECT_EQ(fl->shortTermList[0], picture);
    EXPECT_EQ(d_.decoder->sqLyrDataList[0]->decodedMbs, 4u);

    d_.decoder->sliceCtx[0]->idle = 0;
    d_.decoder->outputTaken = 0;
    EXPECT_EQ(Get(0), 51u);
    d_.decoder->sliceCtx[0]->idle = 1;
    EXPECT_EQ(Get(1), 6u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid spatial layer"), 1u);
}

TEST_F(H264DecOutput, NothingDecodedYetGives56)
{
    ASSERT_NE(Make(false), nullptr);
    LogCapture log;
    EXPECT_EQ(Get(0), 56u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "No decoded image to output from the decoder"), 1u);
}

// The decision of a layer that is not output as it is, with two layers of which layer 0 is done.
TEST_F(H264DecOutput, LayersThatCannotGoOut)
{
    const struct
    {
        const char* what;
        uint32_t layer;
        uint32_t loopMode;
        bool idr;
        uint32_t status;
        bool logged;
    } rows[] = {
        {"a lower layer in single-loop decoding", 0, 0, false, 45, false},
        {"a lower layer in multi-loop decoding", 0, 2, false, 0, false},
        {"a missing top layer over an IDR base", 1, 2, true, 44, true},
        // Concealment starts, but the layer holds no picture the base's motion could point to.
        {"a missing top layer without a reference of its own", 1, 2, false, 15, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        CompletePicture(2, 1);
        RuxH264Decoder* x = d_.decoder;
        x->decLoopMode = row.loopMode;
        x->sqLyrDataList[0]->idr_flag = row.idr;
        LogCapture log;
        EXPECT_EQ(Get(row.layer), row.status);
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), row.logged ? 1u : 0u);
        EXPECT_EQ(x->outputTaken, 1);
        // The image handed out holds the decoder's planes until it lets go.
        RuxYuv420ImageDestruct(&image_);
        RuxYuv420ImageConstructDefault(&image_, RuxAllocatorGetDefault());
        d_.Destruct();
        EXPECT_EQ(heap_.liveBlocks(), 0u);
    }
}

TEST_F(H264DecOutput, ALayerWithoutAPictureGives55)
{
    CompletePicture();
    d_.decoder->sqLyrDataList[0]->reconPic = nullptr;
    LogCapture log;
    EXPECT_EQ(Get(0), 55u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Decoded image buffer is reset (possibly due to an error)"),
              1u);
}

// Interpolation switched on after construction: the interpolator is made at the first output;
// when it cannot be, that picture goes out as with interpolation off and the next one tries
// again.
TEST_F(H264DecOutput, InterpolatorThatCannotBeMadeLeavesInterpolationOff)
{
    RuxH264Picture* picture = CompletePicture();
    RuxH264Decoder* x = d_.decoder;
    ASSERT_EQ(RuxH264DecoderSetInterpolationType(x, 1), 0u);
    heap_.failOnce(1);
    uint8_t interpolated = 9;
    ASSERT_EQ(Get(0, &interpolated), 0u);
    EXPECT_EQ(interpolated, 0);
    EXPECT_EQ(x->frameInterpolation, nullptr);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&image_), RuxYuv420ImageGetStartPixelY(&picture->image));
    EXPECT_EQ(RuxH264DecodedImageInfoGetTimestamp(&info_), 1234u);

    x->outputTaken = 0;
    ASSERT_EQ(Get(0, &interpolated), 0u);
    ASSERT_NE(x->frameInterpolation, nullptr);
    EXPECT_EQ(interpolated, 0);
    EXPECT_EQ(RuxH264DecodedImageInfoGetTimestamp(&info_), 1234u);
    EXPECT_EQ(RuxH264DecodedImageInfoGetDisplay(&info_), 1);
}

// A finished layer picture goes to its frame list as the slice header's reference control says,
// unless it is no reference or is kept out of the buffer (a late reference picture).
TEST_F(H264DecOutput, FinishedPicturesAreStoredByTheirReferenceControl)
{
    const struct
    {
        const char* what;
        bool reference;
        bool longTerm;
        bool keepOut;
        uint32_t shortTerm;
        uint32_t longTermCount;
    } rows[] = {
        {"sliding window", true, false, false, 1, 0},
        {"long-term IDR", true, true, false, 0, 1},
        {"kept out", true, false, true, 0, 0},
        {"no reference", false, false, false, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_NE(Make(false), nullptr);
        sps_ = RuxH264TestSps(2, 2, 2);
        ASSERT_TRUE(d_.BuildLayer(0, &sps_));
        RuxH264SQLyrData* layer = d_.decoder->sqLyrDataList[0];
        layer->refCtrl.long_term_reference_flag = row.longTerm;
        layer->reconPic =
            RuxFrameListGetNewImageDec(layer->frameList, 0, row.reference, false, true);
        layer->decodedMbs = layer->numMbs;
        layer->freshPicture = 1;
        RuxH264FinishLayers(layer, true, row.keepOut, false);
        EXPECT_EQ(layer->frameList->numShortTerm, row.shortTerm);
        EXPECT_EQ(layer->frameList->numLongTerm, row.longTermCount);
        EXPECT_EQ(layer->freshPicture, row.reference && !row.keepOut ? 0 : 1);
        d_.Destruct();
    }
}

// Outside check on the fixture's streams (libx264, libopenh264, joined): every unit but the
// slices, fed one by one as the front end does, decodes without a word: the encoders' parameter
// sets, prefix units and SEI (libx264's own user-data message included, which is not ours).
using H264DecoderStreams = H264DecNal;

TEST_F(H264DecoderStreams, EveryUnitButSlicesDecodesSilently)
{
    const std::vector<RuxH264TestStream> streams = RuxH264TestStreamList();
    ASSERT_EQ(streams.size(), 22u) << "the stream fixture has not run";
    size_t seiUnits = 0;
    size_t prefixUnits = 0;
    for (const RuxH264TestStream& stream : streams)
    {
        SCOPED_TRACE(stream.name);
        const auto units =
            RuxH264SplitAnnexB(RuxH264ReadTestFile(RuxH264TestStreamPath(stream.name, ".264")));
        ASSERT_FALSE(units.empty());
        ASSERT_NE(Make(false), nullptr);
        LogCapture log;
        uint32_t timestamp = 0;
        for (const auto& unit : units)
        {
            const uint8_t type = unit[0] & 31;
            if (type == 1 || type == 5 || type == 20)
                continue;
            seiUnits += type == 6;
            uint8_t refPath = 1;
            if (type == 14)
            {
                ++prefixUnits;
                refPath = unit.size() > 3 && (unit[3] >> 5) == 0;
                timestamp += 3000;
            }
            EXPECT_EQ(Decode(unit, refPath, timestamp), 0u) << "type " << int{type};
        }
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
        // The last SPS is that of the stream's (last) size, which ends its name.
        const size_t x = stream.name.rfind('x');
        const size_t dash = stream.name.rfind('-', x);
        const uint32_t width = std::stoul(stream.name.substr(dash + 1, x - dash - 1));
        const uint32_t height = std::stoul(stream.name.substr(x + 1));
        EXPECT_EQ(d_.decoder->spsList[0].pic_width_in_mbs_minus1 + 1u, (width + 15) / 16);
        EXPECT_EQ(d_.decoder->spsList[0].pic_height_in_map_units_minus1 + 1u, (height + 15) / 16);
        d_.Destruct();
        EXPECT_EQ(heap_.liveBlocks(), 0u);
    }
    EXPECT_GT(seiUnits, 0u);
    EXPECT_GT(prefixUnits, 0u);
}

// The QP ffmpeg gives the first macroblock of the first picture (-debug qp prints each picture's
// QP grid, row by row, after "New frame").
int FfmpegFirstQp(const std::string& path)
{
    std::string log;
    FILE* pipe = popen(
        ("ffmpeg -nostdin -threads 1 -debug qp -i " + path + " -frames:v 1 -f null - 2>&1").c_str(),
        "r");
    if (!pipe)
        return -1;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) log.append(chunk, n);
    pclose(pipe);
    const size_t frame = log.find("New frame, type:");
    if (frame == std::string::npos)
        return -1;
    const size_t row = log.find("] ", log.find('\n', frame));
    return row == std::string::npos ? -1 : std::atoi(log.substr(row + 2, 2).c_str());
}

// SPS, PPS, SEI and the IDR slice of a real stream in one Annex B buffer decode in one call, and
// the first request gives that picture, equal to ffmpeg's, with its layer's QP as ffmpeg reads it
// (CAVLC and CABAC, and QP 0 from qp=1 on noise); a second request has nothing left.
TEST_F(H264DecoderStreams, AnIdrBufferDecodesInOneCallAndGoesOutWithItsQp)
{
    for (const char* name :
         {"x264-baseline-mandelbrot-16x16", "x264-main-testsrc2-16x16", "x264-high-noise-176x144"})
    {
        SCOPED_TRACE(name);
        const std::string path = RuxH264TestStreamPath(name, ".264");
        const auto units = RuxH264SplitAnnexB(RuxH264ReadTestFile(path));
        Bytes buffer;
        for (const auto& unit : units)
        {
            buffer.insert(buffer.end(), {0, 0, 0, 1});
            buffer.insert(buffer.end(), unit.begin(), unit.end());
            if ((unit[0] & 31) == 5)
                break;
        }
        ASSERT_FALSE(units.empty());
        const int ffmpegQp = FfmpegFirstQp(path);
        ASSERT_GE(ffmpegQp, 0) << "ffmpeg printed no QP grid";
        const std::vector<RuxH264FrameChecksum> sums = RuxH264ReadFrameChecksums(name);
        ASSERT_FALSE(sums.empty());

        ASSERT_NE(Make(true), nullptr);
        LogCapture log;
        EXPECT_EQ(Decode(buffer), 0u);
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, RuxAllocatorGetDefault());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 9;
        ASSERT_EQ(RuxH264DecoderGetYuv420Image(d_.decoder, 0, &image, &info, &interpolated), 0u);
        EXPECT_EQ(RuxH264Md5OfPlanes(image), sums[0].md5);
        EXPECT_EQ(RuxH264DecodedImageInfoGetQp(&info, 0), ffmpegQp);
        EXPECT_EQ(RuxH264DecodedImageInfoGetTimestamp(&info), 3000u);
        EXPECT_EQ(RuxH264DecoderGetYuv420Image(d_.decoder, 0, &image, &info, &interpolated), 56u);
        // Besides the 56, only the note on Main and High profiles.
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "No decoded image to output from the decoder"), 1u);
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG),
                  1u + log.CountContaining(RUX_LOG_DEBUG, "Not fully supported profile_idc"));
        RuxYuv420ImageDestruct(&image);
        d_.Destruct();
        EXPECT_EQ(heap_.liveBlocks(), 0u);
    }
}
}  // namespace

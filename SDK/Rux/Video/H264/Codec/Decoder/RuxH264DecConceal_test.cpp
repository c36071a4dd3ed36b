// Concealment of missing layers at output. The stream cases lose units of libopenh264's two-layer
// streams (the fixture's scalable streams, top layer twice the base) and compare what the decoder
// hands out with the picture a decoder fed the whole stream gives (whose top layer equals
// libopenh264's own decoding, H264DecoderStreamsMatch): a concealed picture must be near it, and
// pictures after a concealed one must be it exactly where nothing was lost from their references.
#include "RuxH264DecConceal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "RuxH264InterLayerPred.h"
#include "RuxH264ScalableStreams.h"

namespace
{
constexpr uint32_t kTop = 1;

using Drop = std::function<bool(size_t au, const RuxH264Unit& unit)>;

uint32_t Timestamp(size_t au)
{
    return 90000 + 3000 * static_cast<uint32_t>(au + 1);
}

const RuxH264ScalableStream* StreamNamed(const std::vector<RuxH264ScalableStream>& streams,
                                         const std::string& start)
{
    for (const RuxH264ScalableStream& s : streams)
        if (s.name.rfind(start, 0) == 0)
            return &s;
    return nullptr;
}

// Feeds access unit `au` but the units `drop` names; the failing statuses, and whether a unit
// completed the top layer.
struct FedUnit
{
    std::vector<uint32_t> failures;
    bool topCompleted = false;
};

FedUnit FeedAccessUnit(RuxH264ScalableDecoder& decoder, const RuxH264ScalableStream& stream,
                       size_t au, const Drop& drop)
{
    FedUnit fed;
    const RuxH264AccessUnit& unit = stream.accessUnits[au];
    for (const RuxH264Unit& u : unit.units)
    {
        if (drop && drop(au, u))
            continue;
        uint32_t status = 0;
        const uint32_t layerOut = decoder.Feed(u, unit.refPath, Timestamp(au), &status);
        if (status != 0)
            fed.failures.push_back(status);
        fed.topCompleted = fed.topCompleted || (status == 0 && layerOut == kTop + 1);
    }
    return fed;
}

// libopenh264 codes its top layers without inter-layer prediction (no_inter_layer_pred_flag 1
// in every slice), so the decoder leaves their set-up pending and would refuse to conceal them
// (59). Concealment is checked on them as on a layer that may predict from its base: set up as
// the first such slice sets up a layer of twice its base's size.
void SetUpAsDyadic(RuxH264Decoder* decoder)
{
    auto setUp = [](RuxH264SQLyrData* layer)
    {
        layer->sMode = RUX_H264_SMODE_OneToTwo;
        layer->upsampleIntraMb = RuxIntraPredictFromBl1To2_;
    };
    setUp(decoder->sqLyrDataList[kTop]);
    for (uint32_t row = 0; row < decoder->maxDRFrames; ++row)
        setUp(decoder->sqLyrDataRListBuff[row][kTop]);
    decoder->interLayerSetupPending = 0;
}

// Access units [0, end) whole, each top picture taken as the front end takes it.
void FeedWhole(RuxH264ScalableDecoder& decoder, const RuxH264ScalableStream& stream, size_t end)
{
    for (size_t au = 0; au < end; ++au)
    {
        const FedUnit fed = FeedAccessUnit(decoder, stream, au, nullptr);
        ASSERT_TRUE(fed.failures.empty()) << "access unit " << au;
        ASSERT_TRUE(fed.topCompleted) << "access unit " << au;
        ASSERT_EQ(decoder.Take(kTop).status, 0u) << "access unit " << au;
        if (au == 0)
            SetUpAsDyadic(decoder.get());
    }
}

// The top picture of access unit `au` as the whole stream gives it.
RuxH264TakenPicture RealTop(const RuxH264ScalableStream& stream, size_t au)
{
    RuxH264ScalableDecoder decoder;
    FeedWhole(decoder, stream, au);
    FeedAccessUnit(decoder, stream, au, nullptr);
    RuxH264TakenPicture taken = decoder.Take(kTop);
    EXPECT_EQ(taken.md5, stream.top[au].md5) << "the whole stream's top layer, access unit " << au;
    return taken;
}

// Peak signal-to-noise ratio of luma rows [0, rows) (all rows when 0).
double Psnr(const RuxH264TakenPicture& a, const RuxH264TakenPicture& b, uint32_t rows = 0)
{
    if (a.width != b.width || a.height != b.height || a.luma.empty())
        return 0;
    const size_t count = static_cast<size_t>(a.width) * (rows ? rows : a.height);
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const double d = static_cast<double>(a.luma[i]) - static_cast<double>(b.luma[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

bool IsTopSlice(const RuxH264Unit& unit)
{
    return RuxH264UnitDependencyId(unit) == kTop;
}

// first_mb_in_slice of an SVC slice: the ue(v) right after the three-byte header extension.
uint32_t FirstMbOf(const RuxH264Unit& unit)
{
    uint32_t bit = 32;
    auto next = [&]() { return (unit[bit / 8] >> (7 - bit % 8)) & 1u; };
    uint32_t zeros = 0;
    while (next() == 0)
    {
        ++zeros;
        ++bit;
    }
    ++bit;
    uint32_t value = 1;
    for (uint32_t i = 0; i < zeros; ++i, ++bit) value = value << 1 | next();
    return value - 1;
}

class H264DecoderStreamsConceal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264DecoderInitialize());
        streams_ = RuxH264ScalableStreams();
        ASSERT_FALSE(streams_.empty()) << "the stream fixture did not run";
        twoTemporal_ = StreamNamed(streams_, "oh264-svc2-temporal2");
        twoSlices_ = StreamNamed(streams_, "oh264-svc2-temporal3-slices2");
        ASSERT_NE(twoTemporal_, nullptr);
        ASSERT_NE(twoSlices_, nullptr);
    }
    void TearDown() override { RuxH264DecoderUninitialize(); }

    std::vector<RuxH264ScalableStream> streams_;
    const RuxH264ScalableStream* twoTemporal_ = nullptr;
    const RuxH264ScalableStream* twoSlices_ = nullptr;
};

// A P picture whose top layer was lost entirely, on and off the reference path, and an IDR one.
TEST_F(H264DecoderStreamsConceal, ATopLayerLostWholeIsRebuiltFromItsBaseExceptOverAnIdr)
{
    const struct
    {
        const char* what;
        size_t au;
        uint32_t status;
    } rows[] = {
        {"the IDR picture", 0, 44},
        {"a P picture of temporal level 0 (reference path)", 2, 0},
        {"a P picture of temporal level 1", 3, 0},
    };
    const RuxH264ScalableStream& stream = *twoTemporal_;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_LT(row.au, stream.accessUnits.size());
        ASSERT_EQ(stream.accessUnits[row.au].idr, row.au == 0);
        RuxH264ScalableDecoder decoder;
        FeedWhole(decoder, stream, row.au);
        const FedUnit fed = FeedAccessUnit(
            decoder, stream, row.au, [](size_t, const RuxH264Unit& u) { return IsTopSlice(u); });
        EXPECT_TRUE(fed.failures.empty());
        EXPECT_FALSE(fed.topCompleted);
        SetUpAsDyadic(decoder.get());
        const RuxH264TakenPicture concealed = decoder.Take(kTop);
        ASSERT_EQ(concealed.status, row.status);
        if (row.status != 0)
            continue;
        EXPECT_EQ(concealed.info.concealed, 1);
        EXPECT_EQ(concealed.info.display, 1);
        const RuxH264TakenPicture real = RealTop(stream, row.au);
        ASSERT_EQ(concealed.width, real.width);
        ASSERT_EQ(concealed.height, real.height);
        // Rebuilt from the base's samples and motion, the picture stays near the real one.
        EXPECT_GT(Psnr(concealed, real), 25.0);
        EXPECT_NE(concealed.md5, real.md5);
    }
}

// Over a coarsely coded base a concealed picture is not worth showing.
TEST_F(H264DecoderStreamsConceal, AConcealedPictureOverABaseSliceQpOf40OrMoreIsNotForDisplay)
{
    const struct
    {
        uint8_t baseQp;
        uint8_t display;
    } rows[] = {{39, 1}, {40, 0}, {42, 0}};
    const RuxH264ScalableStream& stream = *twoTemporal_;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(int{row.baseQp});
        RuxH264ScalableDecoder decoder;
        FeedWhole(decoder, stream, 2);
        FeedAccessUnit(decoder, stream, 2,
                       [](size_t, const RuxH264Unit& u) { return IsTopSlice(u); });
        // As a base layer coded at that QP leaves it.
        decoder.get()->curLyrList[0]->sliceQp = row.baseQp;
        const RuxH264TakenPicture concealed = decoder.Take(kTop);
        ASSERT_EQ(concealed.status, 0u);
        EXPECT_EQ(concealed.info.concealed, 1);
        EXPECT_EQ(concealed.info.display, row.display);
    }
}

// The second top slice of a picture off the reference path is lost: the first slice's
// macroblocks stay as decoded, the lost ones are rebuilt, and the first lost one starts a new
// slice for the deblocking filter.
TEST_F(H264DecoderStreamsConceal, HalfTheSlicesLostRebuildsOnlyTheLostMacroblocks)
{
    const RuxH264ScalableStream& stream = *twoSlices_;
    const size_t au = 2;  // temporal level 1
    ASSERT_EQ(stream.accessUnits[au].refPath, 0);
    std::vector<const RuxH264Unit*> topSlices;
    for (const RuxH264Unit& u : stream.accessUnits[au].units)
        if (IsTopSlice(u))
            topSlices.push_back(&u);
    ASSERT_EQ(topSlices.size(), 2u);
    const uint32_t firstLost = FirstMbOf(*topSlices[1]);
    const RuxH264Unit* lost = topSlices[1];

    RuxH264ScalableDecoder decoder;
    FeedWhole(decoder, stream, au);
    const FedUnit fed = FeedAccessUnit(decoder, stream, au,
                                       [&](size_t, const RuxH264Unit& u) { return &u == lost; });
    EXPECT_TRUE(fed.failures.empty());
    const RuxH264SQLyrData* top = decoder.get()->curLyrList[kTop];
    ASSERT_GT(firstLost, top->mbWidth);
    ASSERT_LT(firstLost, top->numMbs);
    ASSERT_EQ(top->decodedMbs, firstLost);
    std::vector<RuxH264MbInfo> before(top->mbs, top->mbs + firstLost);

    const RuxH264TakenPicture concealed = decoder.Take(kTop);
    ASSERT_EQ(concealed.status, 0u);
    EXPECT_EQ(concealed.info.concealed, 1);
    EXPECT_EQ(top->decodedMbs, top->numMbs);
    for (uint32_t k = 0; k < top->numMbs; ++k)
    {
        SCOPED_TRACE(k);
        const bool decoded = k < firstLost;
        EXPECT_EQ(top->mbs[k].decoded, decoded ? 1 : 0);
        EXPECT_EQ(top->mbs[k].base_mode_flag == 1, !decoded || before[k].base_mode_flag == 1);
        if (decoded)
        {
            EXPECT_EQ(top->mbs[k].mbType, before[k].mbType);
            EXPECT_EQ(std::memcmp(top->mbs[k].mv, before[k].mv, sizeof before[k].mv), 0);
        }
        EXPECT_EQ(top->sliceStart[k] != 0, k == 0 || k == firstLost);
    }
    // The lost macroblock's neighbours in the decoded slice are cut off.
    EXPECT_EQ(top->avail[firstLost] & RUX_H264_AVAIL_TOP, 0);

    const RuxH264TakenPicture real = RealTop(stream, au);
    // Rows the deblocking of the new slice edge cannot reach are the decoded ones unchanged.
    const uint32_t untouchedRows = (firstLost / top->mbWidth) * 16 - 3;
    EXPECT_EQ(Psnr(concealed, real, untouchedRows), 99);
    EXPECT_GT(Psnr(concealed, real), 25.0);
}

// A reference picture's top layer is concealed for output, and its slices arrive after all, once
// the next picture (off the reference path) has started: they decode into the concealed picture
// and complete it, so the later pictures predicted from it are exact.
TEST_F(H264DecoderStreamsConceal, LateSlicesOfAConcealedReferencePictureStillDecodeIntoIt)
{
    const RuxH264ScalableStream& stream = *twoTemporal_;
    const size_t au = 2;
    ASSERT_EQ(stream.accessUnits[au].refPath, 1);
    ASSERT_EQ(stream.accessUnits[au + 1].refPath, 0);
    RuxH264ScalableDecoder decoder;
    FeedWhole(decoder, stream, au);
    FeedAccessUnit(decoder, stream, au, [](size_t, const RuxH264Unit& u) { return IsTopSlice(u); });
    const RuxH264TakenPicture concealed = decoder.Take(kTop);
    ASSERT_EQ(concealed.status, 0u);
    EXPECT_EQ(concealed.info.concealed, 1);
    const RuxH264SQLyrData* top = decoder.get()->curLyrList[kTop];
    // On the reference path concealed macroblocks do not count as decoded.
    EXPECT_EQ(top->decodedMbs, 0u);

    // The next picture predicts from the concealed one: it decodes, but not to libopenh264's.
    const FedUnit next = FeedAccessUnit(decoder, stream, au + 1, nullptr);
    EXPECT_TRUE(next.failures.empty());
    EXPECT_TRUE(next.topCompleted);
    EXPECT_EQ(decoder.Take(kTop).status, 0u);
    const FedUnit late = FeedAccessUnit(
        decoder, stream, au, [](size_t, const RuxH264Unit& u) { return !IsTopSlice(u); });
    EXPECT_TRUE(late.failures.empty()) << (late.failures.empty() ? 0u : late.failures[0]);
    EXPECT_TRUE(late.topCompleted);
    EXPECT_EQ(top->decodedMbs, top->numMbs);
    EXPECT_EQ(top->concealedPic, 0);
    for (size_t later = au + 2; later < stream.accessUnits.size(); ++later)
    {
        SCOPED_TRACE(later);
        const FedUnit fed = FeedAccessUnit(decoder, stream, later, nullptr);
        EXPECT_TRUE(fed.failures.empty());
        ASSERT_TRUE(fed.topCompleted);
        const RuxH264TakenPicture taken = decoder.Take(kTop);
        ASSERT_EQ(taken.status, 0u);
        EXPECT_EQ(taken.md5, stream.top[later].md5);
    }
}

// The top layer of a reference picture never arrived and only its base went out; a later picture
// whose base predicts from it cannot be concealed, its reference missing in the top layer.
TEST_F(H264DecoderStreamsConceal, ConcealingOverAReferenceTheLayerLacksGives15)
{
    const RuxH264ScalableStream& stream = *twoTemporal_;
    RuxH264ScalableDecoder decoder;
    FeedWhole(decoder, stream, 2);
    const Drop topFrom2 = [](size_t au, const RuxH264Unit& u) { return au >= 2 && IsTopSlice(u); };
    FeedAccessUnit(decoder, stream, 2, topFrom2);
    EXPECT_EQ(decoder.Take(0).status, 0u);
    FeedAccessUnit(decoder, stream, 3, topFrom2);
    FeedAccessUnit(decoder, stream, 4, topFrom2);
    const RuxH264TakenPicture taken = decoder.Take(kTop);
    EXPECT_EQ(taken.status, 15u);
}

// Layers a base cannot stand in for: the decoder state of an output call with layer 0 complete.
class H264DecConceal : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264DecoderInitialize()); }
    void TearDown() override
    {
        d_.Destruct();
        RuxH264DecoderUninitialize();
    }

    RuxTestAllocator heap_;
    RuxH264TestDecoder d_;
};

TEST_F(H264DecConceal, ALayerMoreThanTwiceItsBaseOrWithoutBuffersGives43)
{
    const struct
    {
        const char* what;
        uint32_t topMbs;  // width and height in macroblocks; 0: never built
        int32_t sMode;
        uint32_t status;
    } rows[] = {
        // Twice the base passes the check and goes on to want a reference.
        {"twice the base", 4, RUX_H264_SMODE_OneToTwo, 15},
        {"four times the base", 8, RUX_H264_SMODE_OneToTwo, 43},
        {"a layer that never received a slice", 0, RUX_H264_SMODE_OneToOne, 43},
        {"an unsupported relation", 4, 2, 42},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_NE(d_.Construct(1, 2, 1, heap_.get()), nullptr);
        RuxH264Decoder* x = d_.decoder;
        RuxH264Sps baseSps = RuxH264TestSps(2, 2, 1);
        RuxH264Sps topSps =
            RuxH264TestSps(row.topMbs ? row.topMbs : 1, row.topMbs ? row.topMbs : 1);
        ASSERT_TRUE(d_.BuildLayer(0, &baseSps));
        if (row.topMbs)
        {
            ASSERT_TRUE(d_.BuildLayer(1, &topSps));
        }
        RuxH264SQLyrData* base = x->sqLyrDataList[0];
        base->reconPic = RuxFrameListGetNewImageDec(base->frameList, 1, true, false, true);
        base->decodedMbs = base->numMbs;
        base->nal_unit_type = 1;
        x->sqLyrDataList[1]->sMode = row.sMode;
        x->curLyrList = x->sqLyrDataList;
        x->lyrsDone = 1;
        x->curPicRefPath = 0;
        EXPECT_EQ(RuxConcealSlice(x, 1, 1), row.status);
        d_.Destruct();
        EXPECT_EQ(heap_.liveBlocks(), 0u);
    }
}

// A same-resolution layer lost over an intra base: each macroblock is predicted from the base's
// samples at its own position, so with nothing coded on top the layer's picture is the base's.
TEST_F(H264DecConceal, ALostSameResolutionLayerIsRebuiltFromItsBase)
{
    ASSERT_NE(d_.Construct(1, 2, 1, heap_.get()), nullptr);
    RuxH264Decoder* x = d_.decoder;
    x->decLoopMode = 2;
    RuxH264Sps sps = RuxH264TestSps(2, 2, 1);
    ASSERT_TRUE(d_.BuildLayer(0, &sps));
    ASSERT_TRUE(d_.BuildLayer(1, &sps));
    RuxH264Pps pps;
    std::memset(&pps, 0, sizeof pps);
    RuxH264SQLyrData* base = x->sqLyrDataList[0];
    RuxH264SQLyrData* top = x->sqLyrDataList[1];
    base->pps = &pps;
    top->pps = &pps;
    // The layer holds the picture before this one, as after a decoded picture.
    RuxH264RefSyntax syntax;
    std::memset(&syntax, 0, sizeof syntax);
    RuxH264Picture* previous = RuxFrameListGetNewImageDec(top->frameList, 0, true, false, true);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(RuxAddFrameToDPBDec(top->frameList, &syntax, previous, true, false, false), 0u);
    // The base: intra macroblocks (the records' start state) over a pattern no prediction makes.
    base->reconPic = RuxFrameListGetNewImageDec(base->frameList, 1, true, false, true);
    ASSERT_NE(base->reconPic, nullptr);
    RuxH264Picture* b = base->reconPic;
    for (uint32_t y = 0; y < b->height; ++y)
        for (uint32_t i = 0; i < b->width; ++i)
            b->lumaStart[y * b->lumaPitch + i] = static_cast<uint8_t>((i * 37 + y * 11) ^ (y * 5));
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < b->height / 2; ++y)
            for (uint32_t i = 0; i < b->width / 2; ++i)
                b->chromaStart[c][y * b->chromaPitch + i] =
                    static_cast<uint8_t>(i * 23 + y * 3 + 60 * c);
    base->frameNum = 1;
    base->nal_unit_type = 1;
    base->nal_ref_idc = 1;
    base->output_flag = 1;
    base->decodedMbs = base->numMbs;
    top->sMode = RUX_H264_SMODE_OneToOne;
    x->curLyrList = x->sqLyrDataList;
    x->lyrsDone = 1;
    x->curPicRefPath = 0;

    RuxYuv420Image image;
    RuxYuv420ImageConstructDefault(&image, heap_.get());
    RuxH264DecodedImageInfo info;
    RuxH264DecodedImageInfoConstructDefault(&info);
    uint8_t interpolated = 0;
    ASSERT_EQ(RuxH264DecoderGetYuv420Image(x, 1, &image, &info, &interpolated), 0u);
    EXPECT_EQ(info.concealed, 1);
    EXPECT_EQ(top->concealedPic, 1);
    EXPECT_EQ(top->decodedMbs, top->numMbs);
    for (uint32_t k = 0; k < top->numMbs; ++k)
    {
        EXPECT_EQ(top->mbs[k].mbType, RUX_H264_MB_I_BL) << k;
        EXPECT_EQ(top->mbs[k].base_mode_flag, 1) << k;
    }
    const RuxPlane* planes[3] = {&image.y, &image.u, &image.v};
    for (uint32_t p = 0; p < 3; ++p)
    {
        SCOPED_TRACE(p);
        const uint8_t* expected = p == 0 ? b->lumaStart : b->chromaStart[p - 1];
        const uint32_t pitch = p == 0 ? b->lumaPitch : b->chromaPitch;
        const RuxPlane* plane = planes[p];
        ASSERT_EQ(RuxPlaneGetWidth(plane), p == 0 ? b->width : b->width / 2);
        ASSERT_EQ(RuxPlaneGetHeight(plane), p == 0 ? b->height : b->height / 2);
        size_t differing = 0;
        for (uint32_t y = 0; y < RuxPlaneGetHeight(plane); ++y)
            differing += std::memcmp(RuxPlaneGetStartPixel(plane) + y * RuxPlaneGetPitch(plane),
                                     expected + y * pitch, RuxPlaneGetWidth(plane)) != 0;
        EXPECT_EQ(differing, 0u);
    }
    RuxYuv420ImageDestruct(&image);
}
}  // namespace

// The slice and macroblock loop: slices cut at the byte budget and at the writer's storage, the
// undone macroblock, the skip picture and the deblocking offsets. The NAL units are checked from
// outside with ffmpeg (the oracle: a missing ffmpeg fails the test): it must decode them silently
// to exactly the encoder's reconstruction, report the macroblock kinds a scripted coder chose and
// print the header values the loop set. Streams are written into the test's working directory.
#include "RuxH264EncSliceLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264EncMbWriter.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264FfmpegOutput.h"
#include "RuxH264TransQuant.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA5;  // fills the bytes behind a writer's storage

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path)
{
    const std::string bytes = rux::h264ffmpeg::ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

void RequireFfmpeg()
{
    ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
        << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
}

// Values of every trace_headers line for this element, in stream order.
std::vector<int64_t> TraceValues(const std::string& log, const std::string& name)
{
    std::vector<int64_t> values;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.find("[trace_headers @ ") == std::string::npos)
            continue;
        std::istringstream fields(line.substr(line.find("] ") + 2));
        std::string position, element;
        fields >> position >> element;
        const size_t eq = line.rfind(" = ");
        if (element == name && eq != std::string::npos)
            values.push_back(std::strtoll(line.c_str() + eq + 3, nullptr, 10));
    }
    return values;
}

// The macroblock kinds ffmpeg printed under -debug mb_type, one string per decoded picture (the
// probing pass included: callers take the last ones).
std::vector<std::string> KindGrids(const std::string& log, uint32_t widthMbs, uint32_t heightMbs)
{
    std::vector<std::string> grids;
    std::istringstream in(log);
    std::string line;
    uint32_t rows = heightMbs;
    while (std::getline(in, line))
    {
        if (line.find("New frame, type:") != std::string::npos)
        {
            grids.emplace_back();
            rows = 0;
            continue;
        }
        const size_t close = line.find("] ");
        if (rows >= heightMbs || grids.empty() || line.rfind("[h264 @ ", 0) != 0 ||
            close == std::string::npos)
            continue;
        const std::string cells = line.substr(close + 2);
        // Without +qp every cell is three characters: kind, partition, a blank.
        for (uint32_t x = 0; x < widthMbs && 3 * x < cells.size(); ++x)
            grids.back() += cells[3 * x];
        ++rows;
    }
    return grids;
}

// first_mb_in_slice of an Annex B NAL unit (start code, one header byte, then the ue(v)).
uint32_t FirstMbOf(const Bytes& nal)
{
    Bytes copy(nal.begin() + 5, nal.end());
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, copy.data(), copy.size());
    uint16_t value = 0;
    RuxGetUe16(&bs, &value);
    return value;
}

// The decisions of the scripted macroblock coder, by macroblock: 'S' P_Skip, 'I' Intra_16x16 with
// every luma and chroma level of magnitude `level`, 'i' Intra_16x16 with DC levels only.
struct Script
{
    std::string kinds;
    int16_t level = 40;
};
Script g_script;

void ScriptedCoder(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex, bool)
{
    RuxH264MbInfo& mb = layer->mbs[mbIndex];
    RuxH264SliceContext& c = slice->context;
    const char kind = g_script.kinds.at(mbIndex);
    const bool pSlice = c.sliceHeader.slice_type == RUX_CODEC_SLICE_P;
    mb.qpY = c.qp;
    mb.qpC = static_cast<uint8_t>(RuxH264ChromaQpOf(c.qp, layer->pps->chroma_qp_index_offset));
    slice->qpSum += c.qp;
    if (kind == 'S')
    {
        mb.mbType = RUX_H264_MB_P_SKIP;
        mb.partition = 9;
        return;
    }
    const int16_t level = g_script.level;
    const bool ac = kind == 'I';
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 64; ++i)
            c.coefIntraY[q][i] = ac ? static_cast<int16_t>(i % 2 ? level : -level) : 0;
    for (int i = 0; i < 16; ++i) c.dcIntraY[i] = static_cast<int16_t>(i % 3 ? level : -level);
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 16; ++i)
        {
            c.coefIntraU[b][i] = ac ? level : 0;
            c.coefIntraV[b][i] = ac ? static_cast<int16_t>(-level) : 0;
        }
    for (int i = 0; i < 4; ++i) c.dcIntraU[i] = c.dcIntraV[i] = level;
    mb.mbType = RUX_H264_MB_I_16X16;
    mb.intraChromaPredMode = 0;
    mb.transform8x8 = 0;
    // DC prediction, which any neighbourhood allows; chroma DC and AC, luma AC when 'I'.
    const uint32_t type = 1 + 2 + 4 * (ac ? 2 : 1) + (ac ? 12 : 0);
    mb.partition = static_cast<uint8_t>(pSlice ? 5 + type : type);
}

struct Picture
{
    RuxH264Picture picture{};
    bool built = false;
    ~Picture()
    {
        if (built)
            RuxH264PictureDestruct(&picture);
    }
};

// The planes of a picture as ffmpeg's rawvideo writes them: Y, U, V rows without padding.
Bytes Planes(const RuxH264Picture& p)
{
    Bytes out;
    for (uint32_t y = 0; y < p.height; ++y)
        out.insert(out.end(), p.lumaStart + y * p.lumaPitch,
                   p.lumaStart + y * p.lumaPitch + p.width);
    for (int c = 0; c < 2; ++c)
        for (uint32_t y = 0; y < p.height / 2; ++y)
        {
            const uint8_t* row = p.chromaStart[c] + y * p.chromaPitch;
            out.insert(out.end(), row, row + p.width / 2);
        }
    return out;
}

// One slice task's way through a layer picture: one call per NAL unit.
struct RangeResult
{
    std::vector<Bytes> nals;
    std::vector<uint32_t> lastMbs;
    uint32_t status = 0;
    bool guardIntact = true;
};

class SliceLoop : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override
    {
        source_.reset();
        recon_[0].reset();
        recon_[1].reset();
        if (built_)
            RuxH264EncoderDestruct(&encoder_);
        built_ = false;  // the cases that rebuild call this themselves before the test's end
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
        RuxH264EncoderUninitialize();
    }

    // One layer of width x height, CAVLC or CABAC, with start codes.
    void Build(bool cabac, uint32_t width, uint32_t height)
    {
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264EncCfgSetResolution(&cfg, width, height);
        RuxH264EncCfgSetStartCodes(&cfg, 1);
        RuxH264EncSLyrCfg layerCfg;
        RuxH264EncSLyrCfgConstructDefault(&layerCfg);
        RuxH264EncSLyrCfgSetTransform8x8(&layerCfg, 0);
        layerCfg.qLyr[0].entropyCodingMode = cabac;
        RuxH264EncSLyrCfg* layers[] = {&layerCfg, nullptr};
        x_ = RuxH264EncoderConstruct(&encoder_, &cfg, layers, allocator_.get());
        ASSERT_NE(x_, nullptr);
        built_ = true;
        layer_ = x_->sqLyr[0];
        slice_ = &layer_->sliceList[0];
        source_ = std::make_unique<Picture>();
        ASSERT_NE(RuxH264PictureConstruct(&source_->picture, width, height, false, false,
                                          allocator_.get()),
                  nullptr);
        source_->built = true;
        for (auto& r : recon_)
        {
            r = std::make_unique<Picture>();
            ASSERT_NE(
                RuxH264PictureConstruct(&r->picture, width, height, false, true, allocator_.get()),
                nullptr);
            r->built = true;
            ASSERT_EQ(r->picture.lumaPitch, width + 2 * RUX_H264_LUMA_BORDER);
        }
        FillSource(0);
    }

    // Texture that gives macroblocks of a few hundred bits at QP 26: gradients with noise.
    void FillSource(uint32_t seed)
    {
        std::mt19937 random(seed + 58);
        RuxH264Picture& p = source_->picture;
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                p.lumaStart[y * p.lumaPitch + x] =
                    static_cast<uint8_t>((x * 3 + y * 2 + (random() % 48)) & 0xFF);
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < p.height / 2; ++y)
                for (uint32_t x = 0; x < p.width / 2; ++x)
                    p.chromaStart[c][y * p.chromaPitch + x] =
                        static_cast<uint8_t>(96 + c * 40 + x / 2 + (random() % 8));
    }

    // What the picture driver prepares before the slice tasks run.
    void StartPicture(bool idr, uint8_t qp, uint32_t firstMb = 0, uint32_t lastMb = ~0u)
    {
        sqLyrData* l = layer_;
        l->nal_unit_type = idr ? 5 : 1;
        l->idr_flag = idr;
        // Consecutive IDR pictures differ in idr_pic_id.
        if (idr)
            l->idr_pic_id = static_cast<uint16_t>(++idrCount_);
        l->nal_ref_idc = 1;
        frameNum_ = idr ? 0 : frameNum_ + 1;
        l->frame_num = static_cast<uint16_t>(frameNum_);
        l->temporal_id = 0;
        l->frameQp = qp;
        // Every macroblock takes the picture QP, as under fixed-QP rate control.
        l->rc->rcMethod = 0;
        l->rc->qp = qp;
        l->intraCodingMode = 0;
        l->qpDependentDeblocking = 0;
        l->srcPicture = &source_->picture;
        l->recPicture = &recon_[idr ? 0 : 1]->picture;
        for (uint32_t i = 0; i < l->numMbs; ++i)
        {
            const uint32_t row = i / l->mbWidth;
            const uint32_t column = i % l->mbWidth;
            l->mbs[i].srcOffsetY = 16 * column + 16 * row * source_->picture.lumaPitch;
            l->mbs[i].srcOffsetC = 8 * column + 8 * row * source_->picture.chromaPitch;
        }
        RuxH264InitMbRecords(l->mbs, l->numMbs);
        std::memcpy(l->mbAvailable, l->availability, l->numMbs);
        std::memset(l->sliceStarts, 0, l->numMbs);
        l->frameList->refPicList0[0] = idr ? nullptr : &recon_[0]->picture;
        l->frameList->numRefPicList0 = idr ? 0 : 1;
        slice_->firstMb = firstMb;
        slice_->lastMb = lastMb == ~0u ? l->numMbs - 1 : lastMb;
        slice_->numMbsDone = 0;
        slice_->qpSum = 0;
        slice_->bitCount = 0;
        slice_->byteCount = 0;
        slice_->skipPicture = 0;
        slice_->mbCoder = nullptr;
        idr_ = idr;
    }

    // Calls the loop until the range is covered, each NAL unit in a writer of `capacity` bytes
    // with guard bytes behind it; deblocking off so that the reconstruction is what ffmpeg shows.
    RangeResult EncodeRange(uint32_t maxSliceSize, uint32_t capacity, uint32_t maxCalls = 400)
    {
        RangeResult result;
        RuxH264EncSlice* s = slice_;
        for (uint32_t call = 0; call < maxCalls && s->numMbsDone <= s->lastMb - s->firstMb; ++call)
        {
            const uint32_t first = s->firstMb + s->numMbsDone;
            RuxH264SliceHeader& sh = s->context.sliceHeader;
            RuxSetSliceHeaderDefaults(layer_, &sh);
            sh.slice_type = idr_ ? RUX_CODEC_SLICE_I : RUX_CODEC_SLICE_P;
            sh.first_mb_in_slice = static_cast<uint16_t>(first);
            sh.disable_deblocking_filter_idc = deblockIdc_;
            RuxH264MarkSliceStart(layer_->mbAvailable, layer_->sliceStarts, first, layer_->mbWidth,
                                  layer_->numMbs);
            Bytes buffer(capacity + 64, kGuard);
            RuxBitstreamConstruct(&s->context.rbsp, buffer.data(), capacity);
            RuxBitstreamReset(&s->context.rbsp);
            s->context.rbsp.preventionMark = 4;
            uint32_t lastMb = ~0u;
            result.status = RuxEncodeSlice_(x_, layer_, s, &lastMb, maxSliceSize, true);
            for (size_t i = capacity; i < buffer.size(); ++i)
                result.guardIntact = result.guardIntact && buffer[i] == kGuard;
            if (result.status != 0)
                break;
            RuxPutEmulationPreventionBytes(&s->context.rbsp);
            EXPECT_EQ(s->context.rbsp.marks, 0u);
            EXPECT_EQ(s->context.rbsp.lastByteBit, 0u);
            result.nals.emplace_back(
                buffer.begin(),
                buffer.begin() + static_cast<std::ptrdiff_t>(s->context.rbsp.byteIndex));
            result.lastMbs.push_back(lastMb);
        }
        return result;
    }

    // The layer's SPS and PPS NAL units.
    Bytes ParameterSets() const
    {
        Bytes out;
        for (uint32_t i = 0; i < x_->numParamSets[0]; ++i)
        {
            const RuxDataBuffer& nal = x_->paramSetNal[0][i];
            out.insert(out.end(), nal.data, nal.data + nal.length);
        }
        return out;
    }

    RuxTestAllocator allocator_;
    RuxH264Encoder encoder_;
    bool built_ = false;
    RuxH264Encoder* x_ = nullptr;
    sqLyrData* layer_ = nullptr;
    RuxH264EncSlice* slice_ = nullptr;
    std::unique_ptr<Picture> source_;
    std::unique_ptr<Picture> recon_[2];
    bool idr_ = true;
    uint32_t frameNum_ = 0;
    uint32_t idrCount_ = 0;
    uint8_t deblockIdc_ = 1;
};

// Every NAL unit of a range: first_mb_in_slice follows the previous unit's last macroblock, and
// the unit ends as its entropy mode requires.
void ExpectChained(const RangeResult& r, uint32_t firstMb, bool cabac)
{
    uint32_t expected = firstMb;
    for (size_t i = 0; i < r.nals.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(FirstMbOf(r.nals[i]), expected);
        expected = r.lastMbs[i] + 1;
        const Bytes& nal = r.nals[i];
        ASSERT_GE(nal.size(), 8u);
        if (cabac)
        {
            // end_of_slice_flag 1, the flush with its stop bit, alignment zeros, cabac_zero_word.
            EXPECT_EQ(nal[nal.size() - 1], 0);
            EXPECT_EQ(nal[nal.size() - 2], 0);
            EXPECT_NE(nal[nal.size() - 3], 0);
        }
        else
            EXPECT_NE(nal.back(), 0);  // the stop bit is in the last byte
    }
}

TEST(SliceLoopOffsets, FollowTheQpTable)
{
    // offset_div2 by QP range, typed from the table: 0-19 0, 20-22 1, 23-25 2, 26-28 3, 29-31 4,
    // 32-34 5, 35-45 6, then 46..51 5 down to 0.
    struct Row
    {
        uint32_t from, to;
        int8_t offset;
    };
    const Row rows[] = {{0, 19, 0},  {20, 22, 1}, {23, 25, 2}, {26, 28, 3}, {29, 31, 4},
                        {32, 34, 5}, {35, 45, 6}, {46, 46, 5}, {47, 47, 4}, {48, 48, 3},
                        {49, 49, 2}, {50, 50, 1}, {51, 51, 0}};
    for (const Row& row : rows)
        for (uint32_t qp = row.from; qp <= row.to; ++qp)
            EXPECT_EQ(RuxH264EncDeblockOffsetDiv2(qp), row.offset) << "QP " << qp;
    EXPECT_EQ(RuxH264EncDeblockOffsetDiv2(200), 0);
}

// The real macroblock coder over a QCIF picture: budgets of 300 bytes and of more than the
// picture, each followed by a skip picture over it, decoded by ffmpeg to exactly our
// reconstruction; two more pictures with subjective improvement 2 at QP 36 and 47 for the offsets
// ffmpeg reads back. Both entropy modes in one stream, each from its own parameter sets, decoded
// and traced by one ffmpeg run.
TEST_F(SliceLoop, SlicesDecodeToTheReconstructionUnderEveryBudget)
{
    RequireFfmpeg();
    Bytes stream;
    // Per mode, the reconstructions of the pictures decoded without deblocking; the two
    // deblocked pictures after them are only traced.
    Bytes expected[2];
    size_t pictureBytes = 0;
    std::vector<int64_t> firstMbs;
    for (bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        Build(cabac, 176, 144);
        const uint32_t numMbs = layer_->numMbs;
        ASSERT_EQ(numMbs, 99u);
        const Bytes sets = ParameterSets();
        stream.insert(stream.end(), sets.begin(), sets.end());
        for (uint32_t maxSliceSize : {300u, 60000u})
        {
            SCOPED_TRACE(maxSliceSize);
            StartPicture(true, 26);
            const RangeResult idr = EncodeRange(maxSliceSize, 60000);
            ASSERT_EQ(idr.status, 0u);
            EXPECT_TRUE(idr.guardIntact);
            EXPECT_EQ(slice_->numMbsDone, numMbs);
            // Every macroblock's QP once: an undone macroblock's QP left with it.
            EXPECT_EQ(slice_->qpSum, 26u * numMbs);
            size_t bytes = 0;
            for (const Bytes& nal : idr.nals)
            {
                EXPECT_LE(nal.size(), maxSliceSize);
                bytes += nal.size();
                firstMbs.push_back(FirstMbOf(nal));
                stream.insert(stream.end(), nal.begin(), nal.end());
            }
            EXPECT_LE(slice_->bitCount, 8 * bytes);
            EXPECT_GT(slice_->bitCount, 4 * bytes);
            if (maxSliceSize == 300)
                EXPECT_GE(idr.nals.size(), 5u);
            else
                EXPECT_EQ(idr.nals.size(), 1u);
            ExpectChained(idr, 0, cabac);
            const Bytes intra = Planes(recon_[0]->picture);
            pictureBytes = intra.size();
            expected[cabac].insert(expected[cabac].end(), intra.begin(), intra.end());

            // A skip picture: one NAL unit whatever the budget, every macroblock a copy of the
            // IDR picture's reconstruction.
            StartPicture(false, 30);
            slice_->skipPicture = 1;
            const RangeResult skip = EncodeRange(maxSliceSize, 60000);
            ASSERT_EQ(skip.status, 0u);
            ASSERT_EQ(skip.nals.size(), 1u);
            EXPECT_EQ(skip.lastMbs[0], numMbs - 1);
            EXPECT_EQ(slice_->numMbsDone, numMbs);
            ExpectChained(skip, 0, cabac);
            const Bytes skipped = Planes(recon_[1]->picture);
            EXPECT_EQ(skipped, intra);
            for (uint32_t m = 0; m < numMbs; ++m)
            {
                EXPECT_EQ(layer_->mbs[m].mbType, RUX_H264_MB_P_SKIP);
                EXPECT_EQ(layer_->mbs[m].qpY, 30u);
            }
            if (!cabac)
            {
                // mb_skip_run 99 = ue(99): 0000001 100100, then the stop bit and zeros.
                const Bytes& nal = skip.nals[0];
                uint32_t tail =
                    (nal[nal.size() - 3] << 16) | (nal[nal.size() - 2] << 8) | nal.back();
                while ((tail & 1) == 0) tail >>= 1;
                EXPECT_EQ(tail & 0x3FFF, (0x64u << 1) | 1) << std::hex << tail;
            }
            firstMbs.push_back(0);
            stream.insert(stream.end(), skip.nals[0].begin(), skip.nals[0].end());
            expected[cabac].insert(expected[cabac].end(), skipped.begin(), skipped.end());
        }

        // Subjective improvement 2 at QP 36 and 47 (deblocking on, so the offsets are sent).
        deblockIdc_ = 0;
        for (uint8_t qp : {36, 47})
        {
            StartPicture(true, qp);
            layer_->qpDependentDeblocking = 1;
            const RangeResult r = EncodeRange(60000, 60000);
            ASSERT_EQ(r.status, 0u);
            ASSERT_EQ(r.nals.size(), 1u);
            firstMbs.push_back(0);
            stream.insert(stream.end(), r.nals[0].begin(), r.nals[0].end());
        }
        deblockIdc_ = 1;
        TearDown();
        SetUp();
    }

    const std::string name = "sliceloop";
    WriteFile(name + ".264", stream);
    const rux::h264ffmpeg::TaggedRun run = rux::h264ffmpeg::RunTagged(
        "-nostdin -y -f h264 -i " + name + ".264 -map 0 -f rawvideo -pix_fmt yuv420p " + name +
        ".yuv -map 0 -c copy -bsf:v trace_headers -f null -");
    EXPECT_EQ(run.complaints, "");
    const Bytes decoded = ReadFile(name + ".yuv");
    // Per mode: four compared pictures, then the two deblocked ones.
    ASSERT_EQ(decoded.size(), 2 * 6 * pictureBytes);
    for (size_t mode = 0; mode < 2; ++mode)
    {
        ASSERT_EQ(expected[mode].size(), 4 * pictureBytes);
        EXPECT_TRUE(
            std::equal(expected[mode].begin(), expected[mode].end(),
                       decoded.begin() + static_cast<std::ptrdiff_t>(mode * 6 * pictureBytes)))
            << (mode ? "CABAC" : "CAVLC")
            << ": the decoded pictures differ from the reconstruction";
    }
    EXPECT_EQ(TraceValues(run.log, "first_mb_in_slice"), firstMbs);
    EXPECT_EQ(TraceValues(run.log, "slice_alpha_c0_offset_div2"),
              (std::vector<int64_t>{6, 4, 6, 4}));
    EXPECT_EQ(TraceValues(run.log, "slice_beta_offset_div2"), (std::vector<int64_t>{6, 4, 6, 4}));
}

// A skip picture over a range of 99 macroblocks inside a larger picture writes those 99 and no
// other.
TEST_F(SliceLoop, SkipPictureReconstructsExactlyItsRange)
{
    for (bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        Build(cabac, 352, 288);
        StartPicture(false, 28, 99, 197);
        slice_->skipPicture = 1;
        RuxH264Picture& reference = recon_[0]->picture;
        RuxH264Picture& picture = recon_[1]->picture;
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
            {
                reference.lumaStart[y * reference.lumaPitch + x] = static_cast<uint8_t>(x + 3 * y);
                picture.lumaStart[y * picture.lumaPitch + x] = 0x5A;
            }
        for (int c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                for (uint32_t x = 0; x < picture.width / 2; ++x)
                {
                    reference.chromaStart[c][y * reference.chromaPitch + x] =
                        static_cast<uint8_t>(7 * x + y + c);
                    picture.chromaStart[c][y * picture.chromaPitch + x] = 0x5A;
                }
        const RangeResult r = EncodeRange(300, 4000);
        ASSERT_EQ(r.status, 0u);
        ASSERT_EQ(r.nals.size(), 1u);
        EXPECT_EQ(r.lastMbs[0], 197u);
        EXPECT_EQ(FirstMbOf(r.nals[0]), 99u);
        EXPECT_EQ(slice_->numMbsDone, 99u);
        ExpectChained(r, 99, cabac);
        for (uint32_t m = 0; m < layer_->numMbs; ++m)
        {
            const bool inRange = m >= 99 && m <= 197;
            const uint32_t mx = m % layer_->mbWidth;
            const uint32_t my = m / layer_->mbWidth;
            bool same = true, untouched = true;
            for (uint32_t y = 0; y < 16; ++y)
                for (uint32_t x = 0; x < 16; ++x)
                {
                    const uint32_t py = 16 * my + y, px = 16 * mx + x;
                    const uint8_t v = picture.lumaStart[py * picture.lumaPitch + px];
                    same = same && v == reference.lumaStart[py * reference.lumaPitch + px];
                    untouched = untouched && v == 0x5A;
                }
            for (int c = 0; c < 2; ++c)
                for (uint32_t y = 0; y < 8; ++y)
                    for (uint32_t x = 0; x < 8; ++x)
                    {
                        const uint32_t py = 8 * my + y, px = 8 * mx + x;
                        const uint8_t v = picture.chromaStart[c][py * picture.chromaPitch + px];
                        same =
                            same && v == reference.chromaStart[c][py * reference.chromaPitch + px];
                        untouched = untouched && v == 0x5A;
                    }
            EXPECT_EQ(inRange ? same : untouched, true) << "macroblock " << m;
            EXPECT_EQ(layer_->mbs[m].mbType == RUX_H264_MB_P_SKIP, inRange) << "macroblock " << m;
        }
        TearDown();
        SetUp();
    }
}

// Scripted decisions place the cut exactly: a skip run before the undone macroblock, a budget
// below 10, a macroblock larger than the budget, and a storage smaller than the budget. ffmpeg
// must decode every picture silently with exactly the scripted kinds.
TEST_F(SliceLoop, ScriptedCutsKeepEveryMacroblockOnce)
{
    RequireFfmpeg();
    // 64x32: two rows of four macroblocks.
    struct Case
    {
        const char* name;
        bool idr;
        const char* kinds;
        int16_t level;
        uint32_t maxSliceSize;
        uint32_t capacity;
        std::vector<uint32_t> firstMbs;  // of the NAL units, in order
    };
    // An 'I' of level 40 takes about 450 bytes, an 'i' about 10; skips take none.
    const Case cases[] = {
        // The run of three skips before the undone macroblock 4 stays in the first unit; 4 is
        // then alone in its unit, and the run before the undone 7 stays in the third.
        {"run before the cut", false, "iSSSIiSI", 40, 300, 4000, {0, 4, 5, 7}},
        // A pending run at the end of the range is written before the stop bit.
        {"run at the end", false, "iiSiiSSS", 40, 300, 4000, {0}},
        // Budgets below 10 do not wrap: one macroblock per unit.
        {"budget of 5", true, "iiiiIiii", 40, 5, 4000, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"budget of 0", false, "iSiiIiSi", 40, 0, 4000, {0, 1, 2, 3, 4, 5, 6, 7}},
        // A macroblock larger than the budget alone in its unit, kept since it fits the storage.
        {"oversized", true, "iiIiiIii", 40, 300, 4000, {0, 2, 3, 5, 6}},
        // The storage, not the budget, cuts: no unit exceeds it and no macroblock is lost.
        {"storage", true, "IiIiIiIi", 30, 60000, 800, {0, 2, 4, 6}},
    };
    // Both entropy modes in one stream, each from its own parameter sets.
    Bytes stream;
    std::vector<std::string> expectedKinds;
    for (bool cabac : {false, true})
    {
        Build(cabac, 64, 32);
        const Bytes sets = ParameterSets();
        stream.insert(stream.end(), sets.begin(), sets.end());
        bool first = true;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(cabac ? "CABAC " : "CAVLC ") + c.name);
            if (first && !c.idr)
            {
                // A P picture needs a reference: an intra picture first.
                StartPicture(true, 26);
                g_script = {"iiiiiiii", 1};
                slice_->mbCoder = ScriptedCoder;
                const RangeResult r = EncodeRange(60000, 4000);
                ASSERT_EQ(r.status, 0u);
                for (const Bytes& nal : r.nals) stream.insert(stream.end(), nal.begin(), nal.end());
                expectedKinds.push_back("IIIIIIII");
            }
            first = false;
            StartPicture(c.idr, 26);
            g_script = {c.kinds, c.level};
            slice_->mbCoder = ScriptedCoder;
            const RangeResult r = EncodeRange(c.maxSliceSize, c.capacity);
            ASSERT_EQ(r.status, 0u);
            EXPECT_TRUE(r.guardIntact);
            EXPECT_EQ(slice_->numMbsDone, 8u);
            EXPECT_EQ(slice_->qpSum, 8u * 26);
            std::vector<uint32_t> firstMbs;
            for (const Bytes& nal : r.nals)
            {
                firstMbs.push_back(FirstMbOf(nal));
                EXPECT_LE(nal.size(), c.capacity);
                stream.insert(stream.end(), nal.begin(), nal.end());
            }
            EXPECT_EQ(firstMbs, c.firstMbs);
            ExpectChained(r, 0, cabac);
            // A unit above the budget holds a single macroblock.
            for (size_t i = 0; i < r.nals.size(); ++i)
            {
                const bool single = r.lastMbs[i] == FirstMbOf(r.nals[i]);
                EXPECT_TRUE(r.nals[i].size() <= c.maxSliceSize || single) << "unit " << i;
            }
            std::string kinds;
            for (const char* k = c.kinds; *k; ++k) kinds += *k == 'S' ? 'S' : 'I';
            expectedKinds.push_back(kinds);
        }
        TearDown();
        SetUp();
    }
    const std::string path = "sliceloop_scripted.264";
    WriteFile(path, stream);
    const rux::h264ffmpeg::TaggedRun run = rux::h264ffmpeg::RunTagged(
        "-nostdin -threads 1 -debug mb_type -f h264 -i " + path + " -f null -", "debug");
    EXPECT_EQ(run.complaints, "");
    // ffmpeg also decodes while it probes the stream: the last grids are the real pass.
    const auto grids = KindGrids(run.log, 4, 2);
    ASSERT_GE(grids.size(), expectedKinds.size());
    const std::vector<std::string> last(
        grids.end() - static_cast<std::ptrdiff_t>(expectedKinds.size()), grids.end());
    EXPECT_EQ(last, expectedKinds);
}

// When not even one macroblock fits the writer's storage the call answers 4 and keeps nothing;
// nothing is written past the storage.
TEST_F(SliceLoop, NoRoomForOneMacroblockFailsTheCall)
{
    struct Case
    {
        bool cabac;
        uint32_t capacity;
    };
    // 30 bytes hold the header but not the first macroblock; 6 not even the header.
    const Case cases[] = {{false, 30}, {true, 30}, {false, 6}, {true, 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.cabac ? "CABAC " : "CAVLC ") + std::to_string(c.capacity));
        Build(c.cabac, 64, 32);
        StartPicture(true, 26);
        g_script = {"IIIIIIII", 40};
        slice_->mbCoder = ScriptedCoder;
        const RangeResult r = EncodeRange(300, c.capacity, 3);
        EXPECT_EQ(r.status, RUX_H264_STATUS_OutputBufferCallbackAllocation);
        EXPECT_TRUE(r.nals.empty());
        EXPECT_TRUE(r.guardIntact);
        EXPECT_EQ(slice_->numMbsDone, 0u);
        EXPECT_EQ(slice_->qpSum, 0u);
        EXPECT_EQ(slice_->bitCount, 0u);
        TearDown();
        SetUp();
    }
}

}  // namespace

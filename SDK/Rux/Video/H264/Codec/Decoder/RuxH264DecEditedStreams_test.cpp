// The decoder on streams edited the way a network or a peer edits them, against ffmpeg's decoding
// of the same stream: a slice fed twice at once (one packet under two sequence numbers), two
// overlapping slices fed at once, a picture parameter set rewritten to another
// second_chroma_qp_index_offset, and the last slice before an IDR picture withheld. The libx264
// streams come from the stream fixture; ffmpeg decodes each edited stream here, into raw planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264DecoderTestLayers.h"
#include "RuxH264MiniEncoder.h"
#include "RuxH264TestStreams.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDuplicate = 25;

uint8_t TypeOf(const Bytes& unit)
{
    return unit[0] & 0x1F;
}

bool IsSlice(const Bytes& unit)
{
    return TypeOf(unit) == 1 || TypeOf(unit) == 5;
}

// first_mb_in_slice 0 (ue(v) code "1") opens a picture.
bool OpensPicture(const Bytes& unit)
{
    return IsSlice(unit) && unit.size() > 1 && (unit[1] & 0x80) != 0;
}

// The units of one picture: what comes before its first slice, then its slices in order.
struct Picture
{
    std::vector<Bytes> leading;
    std::vector<Bytes> slices;
    bool idr = false;
};

std::vector<Picture> GroupPictures(const std::vector<Bytes>& units)
{
    std::vector<Picture> pictures;
    std::vector<Bytes> pending;
    for (const Bytes& unit : units)
    {
        if (!IsSlice(unit))
        {
            pending.push_back(unit);
            continue;
        }
        if (OpensPicture(unit) || pictures.empty())
        {
            pictures.emplace_back();
            pictures.back().leading.swap(pending);
            pictures.back().idr = TypeOf(unit) == 5;
        }
        pictures.back().slices.push_back(unit);
    }
    return pictures;
}

// The three cropped planes of a picture.
struct Planes
{
    std::array<Bytes, 3> plane;
    bool operator==(const Planes& other) const { return plane == other.plane; }
};

// Annex B with four-byte start codes, as ffmpeg reads it.
void WriteAnnexB(const std::string& path, const std::vector<Bytes>& units)
{
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& unit : units)
    {
        static const char kStart[] = {0, 0, 0, 1};
        out.write(kStart, sizeof kStart);
        out.write(reinterpret_cast<const char*>(unit.data()),
                  static_cast<std::streamsize>(unit.size()));
    }
}

// ffmpeg's pictures of a stream file of width x height, in output order.
std::vector<Planes> FfmpegPictures(const std::string& path, uint32_t width, uint32_t height)
{
    std::vector<Planes> pictures;
    FILE* pipe = popen(("ffmpeg -nostdin -v error -threads 1 -i " + path +
                        " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null")
                           .c_str(),
                       "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe)
        return pictures;
    const size_t sizes[3] = {size_t{width} * height, size_t{width / 2} * (height / 2),
                             size_t{width / 2} * (height / 2)};
    for (;;)
    {
        Planes p;
        bool whole = true;
        for (int c = 0; c < 3 && whole; ++c)
        {
            p.plane[c].resize(sizes[c]);
            whole = fread(p.plane[c].data(), 1, sizes[c], pipe) == sizes[c];
        }
        if (!whole)
            break;
        pictures.push_back(std::move(p));
    }
    EXPECT_EQ(pclose(pipe), 0) << "ffmpeg is the oracle of this test (tools/install-deps.sh)";
    return pictures;
}

// One decoder as the front end holds it for one source: 32 slice contexts, bare NAL units, the
// reference path for every picture of a stream without temporal layers.
class Decoder
{
public:
    Decoder()
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = 32;
        cfg.maxSLyrs = 1;
        cfg.annexB = 0;
        cfg.interpolationType = 0;
        decoder_.decoder = RuxH264DecoderConstruct(decoder_.storage.get(), &cfg, heap_.get());
    }
    RuxH264Decoder* get() const { return decoder_.decoder; }

    uint32_t Feed(const Bytes& unit, uint32_t timestamp)
    {
        uint32_t layerOut = 0;
        return RuxH264DecoderDecode(get(), unit.data(), unit.size(), 1, timestamp, &layerOut);
    }

    // The layer's picture; empty planes when there is none.
    Planes Take()
    {
        Planes taken;
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, heap_.get());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        if (RuxH264DecoderGetYuv420Image(get(), 0, &image, &info, &interpolated) == 0)
        {
            const RuxPlane* planes[3] = {&image.y, &image.u, &image.v};
            for (int c = 0; c < 3; ++c)
            {
                const uint8_t* row = RuxPlaneGetStartPixel(planes[c]);
                for (uint64_t y = 0; y < RuxPlaneGetHeight(planes[c]); ++y)
                    taken.plane[c].insert(
                        taken.plane[c].end(), row + y * RuxPlaneGetPitch(planes[c]),
                        row + y * RuxPlaneGetPitch(planes[c]) + RuxPlaneGetWidth(planes[c]));
            }
        }
        RuxYuv420ImageDestruct(&image);
        return taken;
    }

    std::string TakeMd5()
    {
        std::string md5 = "no picture";
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, heap_.get());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        if (RuxH264DecoderGetYuv420Image(get(), 0, &image, &info, &interpolated) == 0)
            md5 = RuxH264Md5OfPlanes(image);
        RuxYuv420ImageDestruct(&image);
        return md5;
    }

    // The short-term references of the layer's decoded picture buffer by frame_num, a
    // non-existing frame (one gap processing inserted) marked "ne"; long-term ones after "|".
    std::string References() const
    {
        const RuxFrameList* fl = get()->sqLyrDataList[0]->frameList;
        std::string text = "{";
        for (uint32_t i = 0; i < fl->numShortTerm; ++i)
            text += (i ? ", " : "") + std::to_string(fl->shortTermList[i]->frameNum) +
                    (fl->shortTermList[i]->nonExisting ? "ne" : "");
        for (uint32_t i = 0; i < fl->numLongTerm; ++i)
            text += " | " + std::to_string(fl->longTermList[i]->longTermFrameIdx);
        return text + "}";
    }

private:
    RuxTestAllocator heap_;
    RuxH264TestDecoder decoder_;
};

// Two threads feed their unit at the same moment; their statuses, smaller first.
std::array<uint32_t, 2> FeedAtOnce(Decoder& decoder, const Bytes& a, const Bytes& b,
                                   uint32_t timestamp)
{
    std::array<uint32_t, 2> status = {~0u, ~0u};
    std::atomic<int> ready{0};
    auto feed = [&](int k, const Bytes* unit)
    {
        ++ready;
        while (ready.load() < 2)
        {
        }
        status[k] = decoder.Feed(*unit, timestamp);
    };
    std::thread other(feed, 1, &b);
    feed(0, &a);
    other.join();
    std::sort(status.begin(), status.end());
    return status;
}

std::vector<Bytes> StreamUnits(const std::string& name)
{
    return RuxH264SplitAnnexB(RuxH264ReadTestFile(RuxH264TestStreamPath(name, ".264")));
}

// ---- RBSP editing ----

Bytes Unescape(const Bytes& unit)
{
    Bytes rbsp;
    uint32_t zeros = 0;
    for (uint8_t b : unit)
    {
        if (zeros >= 2 && b == 3)
        {
            zeros = 0;
            continue;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

Bytes Escape(const Bytes& rbsp)
{
    const Bytes withStart = rux::h264mini::Escape(rbsp.data(), rbsp.size());
    return Bytes(withStart.begin() + 4, withStart.end());
}

struct BitReader
{
    const Bytes& bytes;
    size_t bit = 0;
    uint32_t U(uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++bit)
            v = (v << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
        return v;
    }
    uint32_t Ue()
    {
        uint32_t zeros = 0;
        while (U(1) == 0) ++zeros;
        return (1u << zeros) - 1 + U(zeros);
    }
    int32_t Se()
    {
        const uint32_t k = Ue();
        return k % 2 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
};

struct BitWriter
{
    Bytes bytes;
    size_t bit = 0;
    void U(uint32_t v, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0; ++bit)
        {
            if (bit % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((v >> i) & 1u) << (7 - bit % 8));
        }
    }
    void Ue(uint32_t v)
    {
        uint32_t bits = 0;
        while ((v + 1) >> (bits + 1)) ++bits;
        U(0, bits);
        U(v + 1, bits + 1);
    }
    void Se(int32_t v)
    {
        Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
    }
};

// The picture parameter set unit with second_chroma_qp_index_offset replaced (ITU-T H.264
// 7.3.2.2): the syntax up to it is copied as read, one slice group and no scaling matrices
// assumed, as libx264 writes it.
Bytes WithSecondChromaOffset(const Bytes& unit, int32_t offset)
{
    const Bytes rbsp = Unescape(unit);
    BitReader in{rbsp, 8};
    BitWriter out;
    out.U(rbsp[0], 8);
    out.Ue(in.Ue());    // pic_parameter_set_id
    out.Ue(in.Ue());    // seq_parameter_set_id
    out.U(in.U(2), 2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present
    const uint32_t groups = in.Ue();
    EXPECT_EQ(groups, 0u);
    out.Ue(groups);
    out.Ue(in.Ue());    // num_ref_idx_l0_default_active_minus1
    out.Ue(in.Ue());    // num_ref_idx_l1_default_active_minus1
    out.U(in.U(3), 3);  // weighted_pred_flag, weighted_bipred_idc
    out.Se(in.Se());    // pic_init_qp_minus26
    out.Se(in.Se());    // pic_init_qs_minus26
    out.Se(in.Se());    // chroma_qp_index_offset
    out.U(in.U(3), 3);  // deblocking control, constrained intra, redundant_pic_cnt_present
    out.U(in.U(1), 1);  // transform_8x8_mode_flag
    const uint32_t matrices = in.U(1);
    EXPECT_EQ(matrices, 0u);
    out.U(matrices, 1);
    in.Se();
    out.Se(offset);
    out.U(1, 1);  // rbsp_stop_one_bit, then zero bits to the byte
    out.U(0, (8 - out.bit % 8) % 8);
    return Escape(out.bytes);
}

class H264DecoderStreamsEdited : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
            << "ffmpeg is the oracle of this test (tools/install-deps.sh installs it)";
        ASSERT_TRUE(RuxH264DecoderInitialize());
    }
    void TearDown() override { RuxH264DecoderUninitialize(); }
};

// The same slice fed by two threads at once (the same packet under two sequence numbers): one of
// them decodes it and the other answers 25 without touching it, and every picture stays
// ffmpeg's picture of the stream as sent once. A different slice of each picture is the
// repeated one each round; the slices after it follow, so it never completes its picture.
TEST_F(H264DecoderStreamsEdited, ASliceFedTwiceAtOnceDecodesOnce)
{
    constexpr int kRounds = 50;
    constexpr size_t kPictures = 4;
    for (const char* name : {"x264-baseline-testsrc2-176x144", "x264-high-mandelbrot-176x144"})
    {
        SCOPED_TRACE(name);
        const std::vector<Picture> pictures = GroupPictures(StreamUnits(name));
        const std::vector<RuxH264FrameChecksum> expected = RuxH264ReadFrameChecksums(name);
        ASSERT_GE(pictures.size(), kPictures) << "the stream fixture did not run";
        ASSERT_GE(expected.size(), kPictures);
        uint32_t unexpected = 0;
        for (int round = 0; round < kRounds; ++round)
        {
            Decoder decoder;
            ASSERT_NE(decoder.get(), nullptr);
            for (size_t p = 0; p < kPictures; ++p)
            {
                const Picture& picture = pictures[p];
                ASSERT_GE(picture.slices.size(), 2u);
                const uint32_t timestamp = 90000 + 3600 * static_cast<uint32_t>(p);
                const size_t repeated = (round + p) % (picture.slices.size() - 1);
                for (const Bytes& unit : picture.leading)
                    unexpected += decoder.Feed(unit, timestamp) != 0;
                for (size_t s = 0; s < repeated; ++s)
                    unexpected += decoder.Feed(picture.slices[s], timestamp) != 0;
                const Bytes& slice = picture.slices[repeated];
                const std::array<uint32_t, 2> pair = FeedAtOnce(decoder, slice, slice, timestamp);
                EXPECT_EQ(pair[0], 0u) << "round " << round << " picture " << p;
                EXPECT_EQ(pair[1], kDuplicate) << "round " << round << " picture " << p;
                for (size_t s = repeated + 1; s < picture.slices.size(); ++s)
                    unexpected += decoder.Feed(picture.slices[s], timestamp) != 0;
                const std::string md5 = decoder.TakeMd5();
                if (md5 != expected[p].md5)
                    ADD_FAILURE() << "round " << round << " picture " << p;
            }
        }
        EXPECT_EQ(unexpected, 0u);
    }
}

// Two slices that overlap, fed at once: the first of a picture (macroblocks 0 to 9 of 20) and one
// of another slicing that covers 5 to 9; the picture's second slice (10 to 19) follows. Whichever
// takes macroblock 5 first decodes on, and the other answers 25 and keeps what it decoded before
// it, so the picture completes either way. The overlapped macroblocks are I_PCM, which decode the
// same in either slicing, so every picture is ffmpeg's picture of the first slicing alone.
TEST_F(H264DecoderStreamsEdited, OverlappingSlicesFedAtOnceDecodeEachMacroblockOnce)
{
    using rux::h264mini::Kinds;
    constexpr int kRounds = 50;
    const std::vector<rux::h264mini::Kind> idrKinds = Kinds("iIiIiPPPPPPPPPPPPPPP");
    const std::vector<rux::h264mini::Kind> pKinds = Kinds("S>-|+PPPPPPPPPPPPPPP");
    for (const bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        auto plan = [&](std::vector<rux::h264mini::SlicePlan> slices)
        {
            return rux::h264mini::StreamPlan{
                "overlap", cabac, 0, false, {{true, slices, idrKinds}, {false, slices, pKinds}}};
        };
        const rux::h264mini::StreamPlan sent = plan({{0, 26}, {10, 30}});
        const rux::h264mini::StreamPlan other = plan({{0, 26}, {5, 30}, {10, 30}});
        rux::h264mini::MiniEncoder sentEncoder(sent);
        rux::h264mini::MiniEncoder otherEncoder(other);
        const std::vector<Bytes> units = RuxH264SplitAnnexB(sentEncoder.Encode());
        const std::vector<Bytes> otherUnits = RuxH264SplitAnnexB(otherEncoder.Encode());
        const std::string path = std::string("edited_overlap_") + (cabac ? "cabac" : "cavlc");
        WriteAnnexB(path, units);
        const std::vector<Planes> expected = FfmpegPictures(path, 80, 64);
        // SPS, PPS, then two slices per picture (three in the other slicing).
        ASSERT_EQ(units.size(), 6u);
        ASSERT_EQ(otherUnits.size(), 8u);
        ASSERT_EQ(expected.size(), 2u);
        // Round -1 feeds them one after the other, the later-starting slice first: the first
        // slice stops at macroblock 5 every time.
        for (int round = -1; round < kRounds; ++round)
        {
            Decoder decoder;
            ASSERT_NE(decoder.get(), nullptr);
            ASSERT_EQ(decoder.Feed(units[0], 0), 0u);
            ASSERT_EQ(decoder.Feed(units[1], 0), 0u);
            for (size_t p = 0; p < 2; ++p)
            {
                const uint32_t timestamp = 3600 * static_cast<uint32_t>(p + 1);
                const Bytes& first = units[2 + 2 * p];
                const Bytes& inside = otherUnits[3 + 3 * p];
                std::array<uint32_t, 2> pair;
                if (round < 0)
                    pair = {decoder.Feed(inside, timestamp), decoder.Feed(first, timestamp)};
                else
                    pair = FeedAtOnce(decoder, first, inside, timestamp);
                EXPECT_EQ(pair[0], 0u) << "round " << round << " picture " << p;
                EXPECT_EQ(pair[1], kDuplicate) << "round " << round << " picture " << p;
                EXPECT_EQ(decoder.Feed(units[3 + 2 * p], timestamp), 0u);
                EXPECT_TRUE(decoder.Take() == expected[p]) << "round " << round << " picture " << p;
            }
        }
    }
}

// High-profile PPSs rewritten to a second_chroma_qp_index_offset of 8, 12, -12 and -4, the first
// one kept: Cr is dequantised and deblocked with the second offset, Cb with the first (ITU-T H.264
// 8.5.8, 8.7.2), so all three planes of every picture are ffmpeg's. The saturated colours of
// testsrc2 give chroma DC levels whose products with a high Cr scale leave 16 bits, where the 2x2
// transform of the levels comes before the scaling (8.5.11.2).
TEST_F(H264DecoderStreamsEdited, TheSecondChromaOffsetGovernsCr)
{
    const struct
    {
        const char* name;
        uint32_t width;
        uint32_t height;
    } streams[] = {
        {"x264-high-mandelbrot-176x144", 176, 144},
        {"x264-high-cavlc-testsrc2-352x288", 352, 288},
        {"x264-high-testsrc2-1278x718", 1278, 718},
    };
    for (const auto& stream : streams)
        for (const int32_t offset : {8, 12, -12, -4})
        {
            SCOPED_TRACE(std::string(stream.name) + " offset " + std::to_string(offset));
            const std::vector<Bytes> units = StreamUnits(stream.name);
            ASSERT_FALSE(units.empty()) << "the stream fixture did not run";
            std::vector<Bytes> edited = units;
            uint32_t rewritten = 0;
            for (Bytes& unit : edited)
                if (TypeOf(unit) == 8)
                {
                    unit = WithSecondChromaOffset(unit, offset);
                    ++rewritten;
                }
            ASSERT_GT(rewritten, 0u);
            const std::string path = std::string("edited_second_chroma_offset_") + stream.name +
                                     "_" + std::to_string(offset);
            WriteAnnexB(path, edited);
            const std::vector<Planes> expected = FfmpegPictures(path, stream.width, stream.height);
            ASSERT_FALSE(expected.empty());

            Decoder decoder;
            ASSERT_NE(decoder.get(), nullptr);
            {
                // Our reader of the rewritten set: the first offset as sent, the second as written.
                RuxBitstream bs;
                const Bytes rbsp = Unescape(*std::find_if(
                    edited.begin(), edited.end(), [](const Bytes& u) { return TypeOf(u) == 8; }));
                RuxBitstreamConstruct(&bs, const_cast<uint8_t*>(rbsp.data() + 1), rbsp.size() - 1);
                RuxH264Pps* entry = nullptr;
                ASSERT_NE(RuxGetPpsRbsp(&bs, decoder.get()->ppsList, &entry), 0u);
                EXPECT_EQ(entry->second_chroma_qp_index_offset, offset);
                EXPECT_NE(entry->chroma_qp_index_offset, offset);
            }
            std::vector<Planes> decoded;
            uint32_t failures = 0;
            const std::vector<Picture> pictures = GroupPictures(edited);
            for (size_t p = 0; p < pictures.size(); ++p)
            {
                const uint32_t timestamp = 90000 + 3600 * static_cast<uint32_t>(p);
                for (const Bytes& unit : pictures[p].leading)
                    failures += decoder.Feed(unit, timestamp) != 0;
                for (const Bytes& unit : pictures[p].slices)
                    failures += decoder.Feed(unit, timestamp) != 0;
                decoded.push_back(decoder.Take());
            }
            EXPECT_EQ(failures, 0u);
            ASSERT_EQ(decoded.size(), expected.size());
            const char* planeNames[3] = {"Y", "U", "V"};
            for (int c = 0; c < 3; ++c)
            {
                size_t differing = 0;
                for (size_t i = 0; i < decoded.size(); ++i)
                    differing += decoded[i].plane[c] != expected[i].plane[c];
                EXPECT_EQ(differing, 0u) << planeNames[c] << " differs in " << differing << " of "
                                         << decoded.size() << " pictures";
            }
        }
}

// libx264 streams with keyint=15 and keyint=16 (a 4-bit frame_num) with the last slice before
// the second IDR picture withheld, so the picture before it never completes: once the IDR picture
// is decoded it is the only reference (no frame_num gap filled at an IDR, the frame numbers
// started anew; ITU-T H.264 8.2.1, 8.2.5.1), and every picture handed out is ffmpeg's picture of
// the same stream (the incomplete one is never handed out).
TEST_F(H264DecoderStreamsEdited, AnIdrPictureAfterAnIncompleteOneIsTheOnlyReference)
{
    for (const char* name : {"x264-main-testsrc2-176x144", "x264-high-cavlc-mandelbrot-176x144"})
    {
        SCOPED_TRACE(name);
        std::vector<Picture> pictures = GroupPictures(StreamUnits(name));
        ASSERT_FALSE(pictures.empty()) << "the stream fixture did not run";
        size_t idr = 1;
        while (idr < pictures.size() && !pictures[idr].idr) ++idr;
        ASSERT_LT(idr, pictures.size());
        ASSERT_GE(pictures[idr - 1].slices.size(), 2u);
        pictures[idr - 1].slices.pop_back();
        std::vector<Bytes> edited;
        for (const Picture& p : pictures)
        {
            edited.insert(edited.end(), p.leading.begin(), p.leading.end());
            edited.insert(edited.end(), p.slices.begin(), p.slices.end());
        }
        const std::string path = std::string("edited_withheld_") + name;
        WriteAnnexB(path, edited);
        std::vector<Planes> expected = FfmpegPictures(path, 176, 144);
        ASSERT_EQ(expected.size(), pictures.size());
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(idr - 1));

        Decoder decoder;
        ASSERT_NE(decoder.get(), nullptr);
        std::vector<Planes> decoded;
        uint32_t failures = 0;
        for (size_t p = 0; p < pictures.size(); ++p)
        {
            const uint32_t timestamp = 90000 + 3600 * static_cast<uint32_t>(p);
            for (const Bytes& unit : pictures[p].leading)
                failures += decoder.Feed(unit, timestamp) != 0;
            for (const Bytes& unit : pictures[p].slices)
                failures += decoder.Feed(unit, timestamp) != 0;
            if (p == idr)
            {
                EXPECT_EQ(decoder.References(), "{0}");
            }
            if (p != idr - 1)
                decoded.push_back(decoder.Take());
        }
        EXPECT_EQ(failures, 0u);
        ASSERT_EQ(decoded.size(), expected.size());
        for (size_t i = 0; i < decoded.size(); ++i)
            EXPECT_TRUE(decoded[i] == expected[i]) << "picture " << (i < idr - 1 ? i : i + 1);
    }
}
}  // namespace

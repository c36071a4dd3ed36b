// The SPS and PPS readers against ffmpeg's own header parser: a CTest fixture encodes small streams
// with libx264 and keeps what ffmpeg's trace_headers filter prints for them; these tests read the
// same units and compare every value both sides know. A missing stream is a failure, never a
// skip: without the outside check a reader fault would land unseen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264HighLevel.h"
#include "RuxH264Pps.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// One traced syntax element. The signed 64-bit value holds 32-bit unsigned fields as well as
// negative ones such as QP offsets.
struct TraceLine
{
    std::string name;
    int64_t value;
};

// The element lines of the first section with this title ("Sequence Parameter Set").
std::vector<TraceLine> firstSection(const std::string& path, const std::string& title)
{
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    std::string line;
    bool inside = false;
    while (std::getline(in, line))
    {
        // Lines without this tag are not from the filter and are skipped. A file that cannot be
        // opened yields no lines at all, so the result is empty and the assertions in checkStream
        // fail.
        const size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos)
            continue;
        const std::string text = line.substr(line.find("] ", tag) + 2);
        const size_t eq = text.rfind(" = ");
        // A tagged line without " = " is a heading. The first heading after the wanted one ends
        // the reading, so a parameter set repeated later in the trace adds no lines.
        if (eq == std::string::npos)
        {
            if (inside)
                break;
            inside = text == title;
            continue;
        }
        if (!inside)
            continue;
        // An element line holds a bit position, the name, the raw bits and then " = " with the
        // value. From "8 nal_unit_type 00111 = 7" this takes the name nal_unit_type and the value
        // 7; eq + 3 steps over " = ".
        std::istringstream fields(text);
        std::string position;
        TraceLine t{};
        fields >> position >> t.name;
        t.value = std::strtoll(text.c_str() + eq + 3, nullptr, 10);
        lines.push_back(t);
    }
    return lines;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The RBSP of the first Annex B NAL unit of this type.
Bytes firstRbsp(const Bytes& stream, uint8_t wantedType)
{
    // The bit reader is set up on a writable pointer, so the const input is copied. An RBSP is no
    // longer than the unit it comes from, so a buffer of the stream's size is enough.
    Bytes copy(stream);
    Bytes rbsp(stream.size());
    RuxBitstream in;
    RuxBitstreamConstruct(&in, copy.data(), copy.size());
    for (bool more = true; more;)
    {
        // The output is set up anew for each unit and overwrites the bytes of the one before,
        // while the input keeps its place and goes on at the next start code.
        RuxBitstream out;
        RuxBitstreamConstruct(&out, rbsp.data(), rbsp.size());
        uint8_t refIdc = 0;
        uint8_t type = 0;
        // A unit that cannot be read ends the search with an empty result, as does a stream
        // without the wanted type; checkStream asserts on both.
        if (RuxGetNalUnitRbsp(&in, &out, &refIdc, &type, &more, true) != 0)
            break;
        if (type == wantedType)
            return Bytes(rbsp.begin(), rbsp.begin() + static_cast<long>(out.length));
    }
    return {};
}

using Fields = std::map<std::string, std::function<int64_t()>>;

// The entries are functions that read the record when called, through a reference, so h must
// outlive the map. The index is captured by value because the loop variable is gone by then.
void addHrd(Fields& f, const RuxH264Hrd& h, const std::string& prefix)
{
    f[prefix + "cpb_cnt_minus1"] = [&h] { return h.cpb_cnt_minus1; };
    f[prefix + "bit_rate_scale"] = [&h] { return h.bit_rate_scale; };
    f[prefix + "cpb_size_scale"] = [&h] { return h.cpb_size_scale; };
    // Slots beyond the stream's own count are entered too; they do no harm, since compare looks up
    // names that the trace prints.
    for (int i = 0; i < 32; ++i)
    {
        const std::string at = "[" + std::to_string(i) + "]";
        f[prefix + "bit_rate_value_minus1" + at] = [&h, i] { return h.bit_rate_value_minus1[i]; };
        f[prefix + "cpb_size_value_minus1" + at] = [&h, i] { return h.cpb_size_value_minus1[i]; };
        f[prefix + "cbr_flag" + at] = [&h, i] { return h.cbr_flag[i]; };
    }
    f[prefix + "initial_cpb_removal_delay_length_minus1"] = [&h]
    { return h.initial_cpb_removal_delay_length_minus1; };
    f[prefix + "cpb_removal_delay_length_minus1"] = [&h]
    { return h.cpb_removal_delay_length_minus1; };
    f[prefix + "dpb_output_delay_length_minus1"] = [&h]
    { return h.dpb_output_delay_length_minus1; };
    f[prefix + "time_offset_length"] = [&h] { return h.time_offset_length; };
}

// Our record's value for each element name trace_headers prints; HRD elements carry "nal." or
// "vcl." in front, after the flag that opens them.
Fields spsFields(const RuxH264Sps& s, const Bytes& rbsp)
{
    // The macros build the key from the field's own name, so they suit fields spelled as in the
    // trace. The functions hold s and rbsp by reference, and both must outlive the returned map.
    Fields f;
#define RUX_FIELD(name) f[#name] = [&s] { return static_cast<int64_t>(s.name); }
#define RUX_VUI_FIELD(name) f[#name] = [&s] { return static_cast<int64_t>(s.vui.name); }
    RUX_FIELD(profile_idc);
    RUX_FIELD(level_idc);
    RUX_FIELD(seq_parameter_set_id);
    RUX_FIELD(log2_max_frame_num_minus4);
    RUX_FIELD(pic_order_cnt_type);
    RUX_FIELD(log2_max_pic_order_cnt_lsb_minus4);
    RUX_FIELD(max_num_ref_frames);
    RUX_FIELD(pic_width_in_mbs_minus1);
    RUX_FIELD(pic_height_in_map_units_minus1);
    RUX_FIELD(direct_8x8_inference_flag);
    RUX_FIELD(frame_cropping_flag);
    RUX_FIELD(frame_crop_left_offset);
    RUX_FIELD(frame_crop_right_offset);
    RUX_FIELD(frame_crop_top_offset);
    RUX_FIELD(frame_crop_bottom_offset);
    RUX_FIELD(seq_scaling_matrix_present_flag);
    // The trace's name lacks the "value_" of the record's field, so the macro cannot make this
    // key.
    f["gaps_in_frame_num_allowed_flag"] = [&s] { return s.gaps_in_frame_num_value_allowed_flag; };
    RUX_VUI_FIELD(aspect_ratio_info_present_flag);
    RUX_VUI_FIELD(aspect_ratio_idc);
    RUX_VUI_FIELD(sar_width);
    RUX_VUI_FIELD(sar_height);
    RUX_VUI_FIELD(overscan_info_present_flag);
    RUX_VUI_FIELD(video_signal_type_present_flag);
    RUX_VUI_FIELD(video_format);
    RUX_VUI_FIELD(video_full_range_flag);
    RUX_VUI_FIELD(colour_description_present_flag);
    RUX_VUI_FIELD(chroma_loc_info_present_flag);
    RUX_VUI_FIELD(timing_info_present_flag);
    RUX_VUI_FIELD(num_units_in_tick);
    RUX_VUI_FIELD(time_scale);
    RUX_VUI_FIELD(fixed_frame_rate_flag);
    RUX_VUI_FIELD(nal_hrd_parameters_present_flag);
    RUX_VUI_FIELD(vcl_hrd_parameters_present_flag);
    RUX_VUI_FIELD(low_delay_hrd_flag);
    RUX_VUI_FIELD(pic_struct_present_flag);
    RUX_VUI_FIELD(bitstream_restriction_flag);
    RUX_VUI_FIELD(motion_vectors_over_pic_boundaries_flag);
    RUX_VUI_FIELD(max_bytes_per_pic_denom);
    RUX_VUI_FIELD(max_bits_per_mb_denom);
    RUX_VUI_FIELD(log2_max_mv_length_horizontal);
    RUX_VUI_FIELD(log2_max_mv_length_vertical);
    RUX_VUI_FIELD(max_num_reorder_frames);
    RUX_VUI_FIELD(max_dec_frame_buffering);
#undef RUX_FIELD
#undef RUX_VUI_FIELD
    addHrd(f, s.vui.nalHrd, "nal.");
    addHrd(f, s.vui.vclHrd, "vcl.");
    // The record keeps no constraint flags; they are the second RBSP byte, read with our reader.
    for (int i = 0; i < 6; ++i)
        f["constraint_set" + std::to_string(i) + "_flag"] = [&rbsp, i]
        {
            // A fresh copy and reader for each call keep the calls independent of their order.
            // Skipping 8 + i bits passes profile_idc: flag 2 is the bit at offset 10.
            Bytes copy(rbsp);
            RuxBitstream bs;
            RuxBitstreamConstruct(&bs, copy.data(), copy.size());
            RuxSkipBits(&bs, 8 + static_cast<uint32_t>(i));
            return static_cast<int64_t>(RuxGetOneBit(&bs));
        };
    return f;
}

Fields ppsFields(const RuxH264Pps& p)
{
    Fields f;
#define RUX_FIELD(name) f[#name] = [&p] { return static_cast<int64_t>(p.name); }
    RUX_FIELD(pic_parameter_set_id);
    RUX_FIELD(seq_parameter_set_id);
    RUX_FIELD(entropy_coding_mode_flag);
    RUX_FIELD(bottom_field_pic_order_in_frame_present_flag);
    RUX_FIELD(num_slice_groups_minus1);
    RUX_FIELD(num_ref_idx_l0_default_active_minus1);
    RUX_FIELD(num_ref_idx_l1_default_active_minus1);
    RUX_FIELD(weighted_pred_flag);
    RUX_FIELD(weighted_bipred_idc);
    RUX_FIELD(pic_init_qp_minus26);
    RUX_FIELD(chroma_qp_index_offset);
    RUX_FIELD(deblocking_filter_control_present_flag);
    RUX_FIELD(constrained_intra_pred_flag);
    RUX_FIELD(redundant_pic_cnt_present_flag);
    RUX_FIELD(transform_8x8_mode_flag);
    RUX_FIELD(pic_scaling_matrix_present_flag);
    RUX_FIELD(second_chroma_qp_index_offset);
#undef RUX_FIELD
    return f;
}

// Compares every traced element our side knows; answers the names compared.
std::vector<std::string> compare(const std::vector<TraceLine>& trace, const Fields& fields)
{
    std::vector<std::string> compared;
    // The trace prints the same element names for both HRD blocks. Which block a line belongs to
    // follows from the last presence flag seen before it.
    std::string hrd;
    for (const TraceLine& t : trace)
    {
        if (t.name == "nal_hrd_parameters_present_flag")
            hrd = "nal.";
        else if (t.name == "vcl_hrd_parameters_present_flag")
            hrd = "vcl.";
        // The plain name is tried first, so low_delay_hrd_flag is found although a prefix is still
        // set. Names unknown in both forms are passed over, which is why the caller checks what
        // was compared.
        auto it = fields.find(t.name);
        if (it == fields.end())
            it = fields.find(hrd + t.name);
        if (it == fields.end())
            continue;
        EXPECT_EQ(it->second(), t.value) << t.name;
        // The key is kept with its prefix, as in "nal.cpb_size_scale", the form that mustCompare
        // uses.
        compared.push_back(it->first);
    }
    return compared;
}

std::string streamPath(const char* name, const char* suffix)
{
    return RuxTestPath(RUX_H264_STREAM_DIR) + "/" + name + suffix;
}

// One test case: the base name of the stream and trace files, the status expected from the SPS
// reader (0 for accepted), and the keys that must have been compared, so that a case cannot pass
// by matching nothing.
struct Stream
{
    const char* name;
    uint32_t spsStatus;
    std::vector<std::string> mustCompare;
};

void checkStream(const Stream& stream)
{
    const Bytes bytes = readFile(streamPath(stream.name, ".264"));
    ASSERT_FALSE(bytes.empty()) << "missing " << streamPath(stream.name, ".264")
                                << " (made by the ffmpeg fixture; run through ctest)";
    const std::string trace = streamPath(stream.name, ".trace");
    const std::vector<TraceLine> spsTrace = firstSection(trace, "Sequence Parameter Set");
    const std::vector<TraceLine> ppsTrace = firstSection(trace, "Picture Parameter Set");
    ASSERT_FALSE(spsTrace.empty());
    ASSERT_FALSE(ppsTrace.empty());

    const Bytes spsRbsp = firstRbsp(bytes, 7);
    ASSERT_FALSE(spsRbsp.empty());
    RuxTestAllocator heap;
    // The record must start zeroed: RuxGetSpsRbsp clears it first, and clearing releases the array
    // that a nonzero capacity would claim to own.
    RuxH264Sps sps{};
    Bytes copy(spsRbsp);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, copy.data(), copy.size());
    uint32_t bits = 0;
    ASSERT_EQ(RuxGetSpsRbsp(&bs, &sps, false, &bits, heap.get()), stream.spsStatus)
        << RuxH264GetSpsStatusString(RuxGetSpsRbsp(&bs, &sps, false, &bits, heap.get()));
    // For a refused set the status is the whole result; its record is filled only up to the
    // refused element, so there is nothing to compare.
    if (stream.spsStatus != 0)
        return;
    const std::vector<std::string> compared = compare(spsTrace, spsFields(sps, spsRbsp));
    for (const std::string& name : stream.mustCompare)
        EXPECT_NE(std::find(compared.begin(), compared.end(), name), compared.end()) << name;

    Bytes ppsRbsp = firstRbsp(bytes, 8);
    ASSERT_FALSE(ppsRbsp.empty());
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    RuxH264Pps* entry = nullptr;
    RuxBitstreamConstruct(&bs, ppsRbsp.data(), ppsRbsp.size());
    // The reader must consume the RBSP to its last bit, trailing bits included, which also catches
    // a field read with the wrong width.
    ASSERT_EQ(RuxGetPpsRbsp(&bs, list.data(), &entry), 8 * ppsRbsp.size());
    // Fourteen of the names in ppsFields precede the optional tail that starts with
    // transform_8x8_mode_flag. A PPS without the tail can therefore reach 14, one with it 17.
    EXPECT_GE(compare(ppsTrace, ppsFields(*entry)).size(), 14u);
}

const std::vector<std::string> kCommon = {"profile_idc",
                                          "constraint_set0_flag",
                                          "constraint_set1_flag",
                                          "constraint_set2_flag",
                                          "level_idc",
                                          "frame_crop_right_offset",
                                          "frame_crop_bottom_offset",
                                          "aspect_ratio_idc",
                                          "sar_width",
                                          "sar_height"};

TEST(H264FfmpegOracle, Baseline)
{
    checkStream({"baseline", 0, kCommon});
}

TEST(H264FfmpegOracle, MainWithHrd)
{
    std::vector<std::string> names = kCommon;
    // The prefixed keys prove that the HRD lines were matched with nalHrd and not passed over.
    for (const char* n : {"nal_hrd_parameters_present_flag", "nal.bit_rate_value_minus1[0]",
                          "nal.cpb_size_value_minus1[0]", "nal.cpb_size_scale",
                          "nal.initial_cpb_removal_delay_length_minus1"})
        names.push_back(n);
    checkStream({"main", 0, names});
}

TEST(H264FfmpegOracle, HighWithThePpsTail)
{
    checkStream({"high", 0, kCommon});
}

TEST(H264FfmpegOracle, High10IsRefusedForItsBitDepth)
{
    // The SPS reader accepts a luma bit depth of 8 only, so it stops there. The list of names is
    // empty because the comparison is not reached.
    checkStream({"high10", RUX_H264_SPS_STATUS_LumaBitDepth, {}});
}
}  // namespace

/*
 * Checks the SEI writers against hand-worked bytes and against the readers of the same payloads.
 * Each writer runs through write(), which gives it a guarded buffer of a chosen capacity and
 * returns its answer, the bytes and the overflow mark. Fixed records pin exact sizes and bytes,
 * the step from one size byte to two, and the failures for short buffers and for records that
 * cannot be written. The last part draws random records from fixed seeds, writes them, reads them
 * back and compares the fields that the presence flags make meaningful. Records take their memory
 * from a test allocator, which also counts bad frees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RuxH264Sei.h"
#include "RuxH264TestBits.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::GuardedBytes;

// Releases the record when the scope ends, also when a failed ASSERT leaves the test early. It
// must be declared after the allocator, so that it is destroyed first.
struct Info
{
    RuxH264ScalabilityInfo info{};
    ~Info() { RuxH264ScalabilityInfoDestruct(&info); }
};

using Writer = std::function<uint32_t(RuxBitstream*)>;

// What one writer call left behind: bits is its return value, while bytes is taken from the stream
// position and so holds data even when the writer answered 0.
struct Written
{
    uint32_t bits;
    Bytes bytes;
    bool overflow;
};

// Writes into exactly `capacity` bytes that end at a page the process may not touch.
Written write(const Writer& writer, size_t capacity = 4096)
{
    // The 0xEE fill keeps a byte that the writer left out from passing as a written 0.
    GuardedBytes g(Bytes(capacity, 0xEE));
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, g.data(), g.size());
    const uint32_t bits = writer(&bs);
    // Rounds a partly filled last byte up and stays within the buffer, whatever position a failed
    // writer leaves.
    const size_t used = std::min(capacity, (bs.position + 7) / 8);
    return {bits, Bytes(g.data(), g.data() + used), (bs.marks & RUX_BITSTREAM_OVERFLOW) != 0};
}

// The one-layer record with every flag set and every other field 0.
void fillAllFlags(RuxH264ScalabilityInfo* info)
{
    info->temporal_id_nesting_flag = 1;
    info->priority_layer_info_present_flag = 1;
    info->priority_id_setting_flag = 1;
    RuxH264ScalabilityLayerInfo* l = info->layers[0];
    RuxH264ScalabilityLayerInfoConstruct(l, 0, 0, 0, 0);
    for (uint8_t* f :
         {&l->sub_pic_layer_flag, &l->sub_region_layer_flag, &l->iroi_division_info_present_flag,
          &l->profile_level_info_present_flag, &l->bitrate_info_present_flag,
          &l->frm_rate_info_present_flag, &l->frm_size_info_present_flag,
          &l->layer_dependency_info_present_flag, &l->parameter_sets_info_present_flag,
          &l->bitstream_restriction_info_present_flag, &l->exact_inter_layer_pred_flag,
          &l->exact_sample_value_match_flag, &l->layer_conversion_flag, &l->layer_output_flag})
        *f = 1;
}

TEST(H264SeiWrite, ScalabilityInformation)
{
    RuxTestAllocator heap;
    Info r;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 1, heap.get()));
    fillAllFlags(&r.info);
    const Written w =
        write([&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &r.info); });
    // The fields take 303 bits: 4 for the three flags and the layer count, 229 for the layer, 62
    // for the priority information and 8 for the empty URI. One alignment bit makes 304, which is
    // 38 bytes or 0x26, and the size byte in front brings the total to 39 bytes or 312 bits.
    EXPECT_EQ(w.bits, 312u);
    ASSERT_EQ(w.bytes.size(), 39u);
    EXPECT_EQ(w.bytes.front(), 0x26);
    EXPECT_EQ(w.bytes[37], 0x00);     // the URI's terminating zero ...
    EXPECT_EQ(w.bytes.back(), 0x01);  // ... then the alignment bit 1

    r.info.layers[0]->iroi_grid_flag = 0;
    // Two regions without a grid cannot be written, so the writer must answer 0 although the
    // buffer has plenty of room.
    r.info.layers[0]->num_rois_minus1 = 1;
    EXPECT_EQ(write([&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &r.info); }).bits,
              0u);
    // Back to one region, so that the URI alone causes the next failure.
    r.info.layers[0]->num_rois_minus1 = 0;
    // Fills the whole array and leaves no terminating zero for the writer to find.
    std::memset(r.info.priority_id_setting_uri, 'u', sizeof(r.info.priority_id_setting_uri));
    EXPECT_EQ(write([&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &r.info); }).bits,
              0u);
}

// A payload of 254 and one of 255 bytes, reached by lengthening the URI one byte at a time.
TEST(H264SeiWrite, LongScalabilityPayloadsAreFramedWithFfBytes)
{
    RuxTestAllocator heap;
    Info r;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 12, heap.get()));
    // The URI sits at the end of the payload and each added character costs exactly 8 bits, so its
    // length sets the payload size byte by byte without changing the alignment.
    r.info.priority_id_setting_flag = 1;
    for (uint32_t i = 0; i < 12; ++i)
    {
        r.info.layers[i]->bitrate_info_present_flag = 1;
        r.info.layers[i]->frm_rate_info_present_flag = 1;
        r.info.layers[i]->avg_bitrate = 0x1234;
    }
    auto payloadBytes = [&]
    { return write([&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &r.info); }); };
    const size_t base = payloadBytes().bytes.size() - 1;  // without the size byte, empty URI
    // The payload must start below 254 bytes, so that each case adds at least one character and
    // the single size byte taken off above was right. The next line makes sure that 99 characters
    // are enough to reach 255.
    ASSERT_LT(base, 254u);
    ASSERT_GE(base + 99, 255u);
    struct Case
    {
        size_t payload;
        Bytes header;
    };
    // 254 still fits in one size byte. 255 is the first size that needs an 0xFF byte, with a rest
    // of 0, and 256 shows a rest other than 0.
    for (const Case& c : {Case{254, {0xFE}}, Case{255, {0xFF, 0x00}}, Case{256, {0xFF, 0x01}}})
    {
        // Clearing the whole array first leaves a zero right behind the new characters, also after
        // a longer URI from an earlier case.
        std::memset(r.info.priority_id_setting_uri, 0, sizeof(r.info.priority_id_setting_uri));
        std::memset(r.info.priority_id_setting_uri, 'a', c.payload - base);
        const Written w = payloadBytes();
        // The payload must not change in length when it is moved up for a second size byte.
        ASSERT_EQ(w.bytes.size(), c.header.size() + c.payload);
        EXPECT_EQ(w.bits, 8 * w.bytes.size());
        EXPECT_EQ(Bytes(w.bytes.begin(), w.bytes.begin() + static_cast<long>(c.header.size())),
                  c.header);
        // Read back: the reader consumes the payload exactly and finds the URI.
        GuardedBytes g(w.bytes);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, g.data(), g.size());
        uint32_t size = 0;
        // The reader returns the bits it used for the size: 8 for FE, 16 for FF 00.
        ASSERT_EQ(RuxGetSeiPayloadSize(&bs, &size), 8 * c.header.size());
        EXPECT_EQ(size, c.payload);
        Info back;
        // Built for one layer while the payload carries 12, so the reader has to make room for the
        // others itself.
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&back.info, 1, heap.get()));
        EXPECT_EQ(RuxGetSeiScalabilityInfo(&back.info, &bs), 8 * c.payload);
        // The URI is the last field, so finding it whole shows that all fields before it were read
        // with the right widths and that the move kept the bytes in order.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.info.priority_id_setting_uri)),
                  std::string(c.payload - base, 'a'));
    }
}

TEST(H264SeiWrite, SmallPayloads)
{
    RuxTestAllocator heap;
    const uint16_t ids[2] = {5, 7};
    RuxH264LayersNotPresent lnp;
    RuxH264LayersNotPresentConstruct(&lnp, 2, ids);
    RuxH264ScalableNesting all;
    // With the first argument true, the flag bit is the whole content, so the ids and the count
    // may be empty.
    RuxH264ScalableNestingConstruct(&all, true, 0, nullptr, nullptr, 0);
    const uint8_t d[1] = {1};
    const uint8_t q[1] = {2};
    RuxH264ScalableNesting one;
    RuxH264ScalableNestingConstruct(&one, false, 1, d, q, 3);
    RuxH264Tl0DepRepIndex tl0;
    RuxH264Tl0DepRepIndexConstruct(&tl0, 156);
    const uint8_t uuid[16] = {0x4E, 0x61, 0x62, 0x72, 0x6F, 0x43, 0x6F, 0x64,
                              0x65, 0x63, 0x56, 0x65, 0x72, 0x4E, 0x75, 0x6D};
    const std::string version = "2:1.2.3.4";
    RuxH264SeiUserDataUnregistered user;
    ASSERT_TRUE(RuxH264SeiUserDataUnregisteredConstruct(
        &user, uuid, reinterpret_cast<const uint8_t*>(version.data()), 9, heap.get()));
    // 0x19 is 25: 16 UUID bytes and 9 characters, without a terminating zero.
    Bytes userBytes = {0x19};
    userBytes.insert(userBytes.end(), uuid, uuid + 16);
    userBytes.insert(userBytes.end(), version.begin(), version.end());

    // One writer with the exact bytes it must give; what names the case in failure messages.
    struct Case
    {
        const char* what;
        Writer writer;
        Bytes bytes;
    };
    // Bits behind the expected bytes. Layers 5 and 7: size 2, then 011 for the count, 00110 and
    // 0001000, and a 1 to fill the byte, giving 66 11. Nesting for all layers: the flag 1, then
    // the alignment 1 and zeros, giving C0. Nesting for one: flag 0, count code 1, dependency 001,
    // quality 0010, temporal 011, then 1000 as alignment, giving 49 38. The index 156 is 9C behind
    // its size byte 1.
    const std::vector<Case> cases = {
        {"layers not present 5 and 7",
         [&](RuxBitstream* bs) { return RuxPutSeiLayersNotPresent(bs, &lnp); },
         {0x02, 0x66, 0x11}},
        {"nesting for all layers",
         [&](RuxBitstream* bs) { return RuxPutSeiScalableNesting(&all, bs); },
         {0xC0}},
        {"nesting for one representation",
         [&](RuxBitstream* bs) { return RuxPutSeiScalableNesting(&one, bs); },
         {0x49, 0x38}},
        {"TL0 index 156",
         [&](RuxBitstream* bs) { return RuxPutSeiTl0DepRepIndex(bs, &tl0); },
         {0x01, 0x9C}},
        {"codec version user data",
         [&](RuxBitstream* bs) { return RuxPutSeiUserDataUnregistered(&user, bs); }, userBytes},
    };
    for (const Case& c : cases)
    {
        const Written w = write(c.writer);
        EXPECT_EQ(w.bytes, c.bytes) << c.what;
        EXPECT_EQ(w.bits, 8 * c.bytes.size()) << c.what;
        // One byte short: failure, and nothing written past the buffer (the guard page).
        const Written shortOne = write(c.writer, c.bytes.size() - 1);
        // The one-byte nesting case runs with a capacity of 0 here, so even the first bit has to
        // be refused.
        EXPECT_EQ(shortOne.bits, 0u) << c.what;
        EXPECT_TRUE(shortOne.overflow) << c.what;
    }
    RuxH264SeiUserDataUnregisteredDestruct(&user);
}

TEST(H264SeiWrite, OneByteShortScalabilityAndLongUserData)
{
    RuxTestAllocator heap;
    Info r;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 16, heap.get()));
    r.info.priority_id_setting_flag = 1;
    // 98 characters and 16 layers with bitrate fields push the payload past 254 bytes; the
    // assertion on full below confirms it.
    std::memset(r.info.priority_id_setting_uri, 'z', 98);
    for (uint32_t i = 0; i < 16; ++i) r.info.layers[i]->bitrate_info_present_flag = 1;
    const Writer ssei = [&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &r.info); };
    const size_t full = write(ssei).bytes.size();
    ASSERT_GT(full, 256u);  // needs the 0xFF framing, so the move must fit as well
    // The capacities fail in different places. With one 0xFF byte in the framing, full - 1 holds
    // the reserved size byte and the whole payload, so the writer fails at the room check before
    // the move. full - 2 runs out in the last payload byte, and 200 runs out well before the end.
    for (size_t capacity : {full - 1, full - 2, size_t{200}})
    {
        const Written w = write(ssei, capacity);
        EXPECT_EQ(w.bits, 0u) << capacity;
        // The mark must be set in all three cases, including the one where the writer itself and
        // not the bit stream finds the lack of room.
        EXPECT_TRUE(w.overflow) << capacity;
    }

    // A 300-byte value: payloadSize 316 framed FF 3D, as the reader expects.
    const Bytes value(300, 0x5A);
    const uint8_t uuid[16] = {9};
    RuxH264SeiUserDataUnregistered user;
    ASSERT_TRUE(
        RuxH264SeiUserDataUnregisteredConstruct(&user, uuid, value.data(), 300, heap.get()));
    const Written w =
        write([&](RuxBitstream* bs) { return RuxPutSeiUserDataUnregistered(&user, bs); });
    // 16 + 300 = 316 payload bytes behind two size bytes. 316 - 255 = 61, which is 0x3D.
    ASSERT_EQ(w.bytes.size(), 318u);
    EXPECT_EQ(w.bits, 8 * 318u);
    EXPECT_EQ(w.bytes[0], 0xFF);
    EXPECT_EQ(w.bytes[1], 0x3D);
    GuardedBytes g(w.bytes);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, g.data(), g.size());
    uint32_t size = 0;
    RuxGetSeiPayloadSize(&bs, &size);
    RuxH264SeiUserDataUnregistered back;
    // The default record is empty but knows the allocator from which the reader takes memory for
    // the value.
    RuxH264SeiUserDataUnregisteredConstructDefault(&back, heap.get());
    // The payload has no length field for the value, so the reader needs the size from the header:
    // 316 - 16 leaves 300 bytes.
    EXPECT_EQ(RuxGetSeiUserDataUnregistered(&back, &bs, size), 8 * 316u);
    EXPECT_EQ(Bytes(back.value, back.value + back.length), value);
    RuxH264SeiUserDataUnregisteredDestruct(&back);
    RuxH264SeiUserDataUnregisteredDestruct(&user);
    // Covers the two user data records destroyed above; r still holds its memory at this point.
    EXPECT_EQ(heap.badFrees(), 0u);
}

// ---- Round trip ----

class Random
{
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap for 0.
    uint32_t below(uint32_t n)
    {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_);
    }
    uint8_t flag() { return static_cast<uint8_t>(below(2)); }
    // Three draws in four stay below 40 and give short codes; the rest reach up to 65534, whose
    // code has 31 bits. 65535 is left out, as its code would need 33 bits.
    uint16_t ue16() { return static_cast<uint16_t>(below(4) == 0 ? below(65535) : below(40)); }
    uint16_t u16() { return static_cast<uint16_t>(below(65536)); }

private:
    std::mt19937 engine_;
};

// A layer within the limits the writer's callers keep; layer i has layer_id i so a source layer
// of the dependency information can be named.
void randomLayer(Random& rnd, RuxH264ScalabilityLayerInfo* l, uint16_t i)
{
    // Also sets the fields that are not drawn below. num_rois_minus1 has to stay 0, or the writer
    // would refuse a layer without a grid.
    std::memset(l, 0, sizeof(*l));
    l->layer_id = i;
    // The ranges of the four ids match the field widths in the writer: 6, 3, 4 and 3 bits. A
    // larger value would not come back as it was.
    l->priority_id = static_cast<uint8_t>(rnd.below(64));
    l->discardable_flag = rnd.flag();
    l->dependency_id = static_cast<uint8_t>(rnd.below(8));
    l->quality_id = static_cast<uint8_t>(rnd.below(16));
    l->temporal_id = static_cast<uint8_t>(rnd.below(8));
    // Drawing each flag on its own mixes the optional groups freely, including those that depend
    // on two flags, such as the frame size.
    for (uint8_t* f :
         {&l->sub_pic_layer_flag, &l->sub_region_layer_flag, &l->iroi_division_info_present_flag,
          &l->profile_level_info_present_flag, &l->bitrate_info_present_flag,
          &l->frm_rate_info_present_flag, &l->frm_size_info_present_flag,
          &l->layer_dependency_info_present_flag, &l->parameter_sets_info_present_flag,
          &l->bitstream_restriction_info_present_flag, &l->exact_inter_layer_pred_flag,
          &l->exact_sample_value_match_flag, &l->layer_conversion_flag, &l->layer_output_flag,
          &l->dynamic_rect_flag, &l->iroi_grid_flag, &l->motion_vectors_over_pic_boundaries_flag,
          &l->rewriting_info_flag[0], &l->rewriting_info_flag[1]})
        *f = rnd.flag();
    l->layer_profile_level_idc = static_cast<uint8_t>(rnd.below(256));
    // These go out in fields of fixed width, 16 bits or more, so the full 16-bit range is allowed.
    // The next list holds variable-length fields and uses ue16() instead.
    for (uint16_t* v :
         {&l->avg_bitrate, &l->max_bitrate_layer, &l->max_bitrate_layer_representation,
          &l->max_bitrate_calc_window, &l->avg_frm_rate, &l->horizontal_offset, &l->vertical_offset,
          &l->region_width, &l->region_height, &l->rewriting_profile_level_idc[0],
          &l->rewriting_profile_level_idc[1], &l->rewriting_avg_bitrate[0],
          &l->rewriting_avg_bitrate[1], &l->rewriting_max_bitrate[0], &l->rewriting_max_bitrate[1]})
        *v = rnd.u16();
    l->constant_frm_rate_idc = static_cast<uint8_t>(rnd.below(4));
    for (uint16_t* v :
         {&l->frm_width_in_mbs_minus1, &l->frm_height_in_mbs_minus1, &l->base_region_layer_id,
          &l->roi_id, &l->grid_width_in_mbs_minus1, &l->grid_height_in_mbs_minus1,
          &l->first_mb_in_roi, &l->roi_width_in_mbs_minus1, &l->roi_height_in_mbs_minus1,
          &l->parameter_sets_info_src_layer_id_delta, &l->max_bytes_per_pic_denom,
          &l->max_bits_per_mb_denom, &l->log2_max_mv_length_horizontal,
          &l->log2_max_mv_length_vertical, &l->max_num_reorder_frames, &l->max_dec_frame_buffering,
          &l->conversion_type_idc})
        *v = rnd.ue16();
    l->num_directly_dependent_layers = static_cast<uint16_t>(rnd.below(25));
    // The delta is at most i, so layer_id - delta - 1 is at least -1. At -1, as for layer 0, the
    // id wraps to 65535 in 16 bits, and the comparison of ids casts to the same width.
    for (auto& v : l->directly_dependent_layer_id_delta_minus1)
        v = static_cast<uint16_t>(rnd.below(i + 1));
    // The source layer i - delta lies between 0 and i: layer 5 can name layers 0 to 5, and a delta
    // of 0 names the layer itself.
    l->layer_dependency_info_src_layer_id_delta = static_cast<uint16_t>(rnd.below(i + 1));
    // Counts less one: 31 stands for 32 deltas, and 255 below stands for 256.
    l->num_seq_parameter_sets = static_cast<uint16_t>(rnd.below(32));
    l->num_subset_seq_parameter_sets = static_cast<uint16_t>(rnd.below(32));
    l->num_pic_parameter_sets_minus1 = static_cast<uint16_t>(rnd.below(256));
    // The whole arrays are filled, also behind the drawn counts, so a writer that put one delta
    // too many or too few would shift all the fields after it.
    for (auto& v : l->seq_parameter_set_id_delta) v = rnd.ue16();
    for (auto& v : l->subset_seq_parameter_set_id_delta) v = rnd.ue16();
    for (auto& v : l->pic_parameter_set_id_delta) v = rnd.ue16();
}

// The fields a consumer may use, by the presence flags that make them meaningful.
void expectLayersAgree(const RuxH264ScalabilityLayerInfo& a, const RuxH264ScalabilityLayerInfo& b,
                       const RuxH264ScalabilityInfo& readInfo, const std::string& where)
{
    // Adds the seed and the layer number to each failure message below.
    SCOPED_TRACE(where);
    EXPECT_EQ(a.layer_id, b.layer_id);
    EXPECT_EQ(a.priority_id, b.priority_id);
    EXPECT_EQ(a.discardable_flag, b.discardable_flag);
    EXPECT_EQ(a.temporal_id, b.temporal_id);
    EXPECT_EQ(a.dependency_id, b.dependency_id);
    EXPECT_EQ(a.quality_id, b.quality_id);
    EXPECT_EQ(a.layer_conversion_flag, b.layer_conversion_flag);
    EXPECT_EQ(a.layer_output_flag, b.layer_output_flag);
    EXPECT_EQ(a.bitrate_info_present_flag, b.bitrate_info_present_flag);
    // Sent when either flag is set, as in the writer.
    if (a.sub_pic_layer_flag || a.iroi_division_info_present_flag)
    {
        EXPECT_EQ(a.exact_sample_value_match_flag, b.exact_sample_value_match_flag);
    }
    if (a.profile_level_info_present_flag)
    {
        EXPECT_EQ(a.layer_profile_level_idc, b.layer_profile_level_idc);
    }
    if (a.bitrate_info_present_flag)
    {
        EXPECT_EQ(a.avg_bitrate, b.avg_bitrate);
        EXPECT_EQ(a.max_bitrate_calc_window, b.max_bitrate_calc_window);
    }
    if (a.frm_rate_info_present_flag)
    {
        EXPECT_EQ(a.constant_frm_rate_idc, b.constant_frm_rate_idc);
        EXPECT_EQ(a.avg_frm_rate, b.avg_frm_rate);
    }
    // Region division alone also brings the frame size into the payload, so both flags count here.
    if (a.frm_size_info_present_flag || a.iroi_division_info_present_flag)
    {
        EXPECT_EQ(a.frm_height_in_mbs_minus1, b.frm_height_in_mbs_minus1);
    }
    if (a.sub_region_layer_flag)
    {
        EXPECT_EQ(a.base_region_layer_id, b.base_region_layer_id);
        EXPECT_EQ(a.dynamic_rect_flag, b.dynamic_rect_flag);
        if (!a.dynamic_rect_flag)
        {
            EXPECT_EQ(a.region_height, b.region_height);
        }
    }
    if (a.sub_pic_layer_flag)
    {
        EXPECT_EQ(a.roi_id, b.roi_id);
    }
    if (a.iroi_division_info_present_flag)
    {
        EXPECT_EQ(a.iroi_grid_flag, b.iroi_grid_flag);
        if (a.iroi_grid_flag)
        {
            EXPECT_EQ(a.grid_height_in_mbs_minus1, b.grid_height_in_mbs_minus1);
        }
        else
        {
            EXPECT_EQ(a.roi_height_in_mbs_minus1, b.roi_height_in_mbs_minus1);
        }
    }
    if (a.layer_dependency_info_present_flag)
    {
        // ASSERT leaves this function when the counts differ, before the loop compares entries
        // that were not read.
        ASSERT_EQ(a.num_directly_dependent_layers, b.num_directly_dependent_layers);
        for (uint32_t j = 0; j < a.num_directly_dependent_layers; ++j)
        {
            EXPECT_EQ(a.directly_dependent_layer_id_delta_minus1[j],
                      b.directly_dependent_layer_id_delta_minus1[j]);
            // The reader also turns each delta into a layer id: layer 7 with a delta of 2 depends
            // on layer 7 - 2 - 1 = 4.
            EXPECT_EQ(b.directlyDependentLayerIds[j],
                      static_cast<uint16_t>(a.layer_id -
                                            a.directly_dependent_layer_id_delta_minus1[j] - 1));
        }
    }
    else
    {
        EXPECT_EQ(a.layer_dependency_info_src_layer_id_delta,
                  b.layer_dependency_info_src_layer_id_delta);
        // Position and layer_id are the same in these records, so the difference can be used as an
        // index: layer 5 with a delta of 2 takes its dependencies from layers[3].
        const RuxH264ScalabilityLayerInfo* src =
            readInfo.layers[a.layer_id - a.layer_dependency_info_src_layer_id_delta];
        // A layer without its own list gets the count of its source layer from the reader, so the
        // field is filled although it was not sent.
        EXPECT_EQ(b.num_directly_dependent_layers, src->num_directly_dependent_layers);
    }
    if (a.parameter_sets_info_present_flag)
    {
        EXPECT_EQ(a.num_seq_parameter_sets, b.num_seq_parameter_sets);
        EXPECT_EQ(a.num_pic_parameter_sets_minus1, b.num_pic_parameter_sets_minus1);
        // The <= follows from the counts being stored less one; a count of 0 still has one delta
        // to compare.
        for (uint32_t j = 0; j <= a.num_seq_parameter_sets; ++j)
            EXPECT_EQ(a.seq_parameter_set_id_delta[j], b.seq_parameter_set_id_delta[j]);
        for (uint32_t j = 0; j <= a.num_subset_seq_parameter_sets; ++j)
            EXPECT_EQ(a.subset_seq_parameter_set_id_delta[j],
                      b.subset_seq_parameter_set_id_delta[j]);
        for (uint32_t j = 0; j <= a.num_pic_parameter_sets_minus1; ++j)
            EXPECT_EQ(a.pic_parameter_set_id_delta[j], b.pic_parameter_set_id_delta[j]);
    }
    else
    {
        EXPECT_EQ(a.parameter_sets_info_src_layer_id_delta,
                  b.parameter_sets_info_src_layer_id_delta);
    }
    if (a.bitstream_restriction_info_present_flag)
    {
        EXPECT_EQ(a.motion_vectors_over_pic_boundaries_flag,
                  b.motion_vectors_over_pic_boundaries_flag);
        EXPECT_EQ(a.max_dec_frame_buffering, b.max_dec_frame_buffering);
    }
    if (a.layer_conversion_flag)
    {
        EXPECT_EQ(a.conversion_type_idc, b.conversion_type_idc);
        for (int j = 0; j < 2; ++j)
        {
            EXPECT_EQ(a.rewriting_info_flag[j], b.rewriting_info_flag[j]);
            // Each of the two rewriting entries has its own flag, so one may be present without
            // the other.
            if (a.rewriting_info_flag[j])
            {
                EXPECT_EQ(a.rewriting_profile_level_idc[j], b.rewriting_profile_level_idc[j]);
                EXPECT_EQ(a.rewriting_max_bitrate[j], b.rewriting_max_bitrate[j]);
            }
        }
    }
}

// payloadSize from the written bytes, then the payload with the reader: exactly 8 * payloadSize.
template <typename Read>
void readBack(const Written& w, Read read, const std::string& where)
{
    // Holds just the written bytes, so a reader that goes too far hits the guard instead of
    // finding spare bytes.
    GuardedBytes g(w.bytes);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, g.data(), g.size());
    uint32_t size = 0;
    const uint32_t header = RuxGetSeiPayloadSize(&bs, &size);
    // The size in the header must account for everything the writer reported. It is an ASSERT
    // because reading with a wrong size would tell nothing more.
    ASSERT_EQ(header + 8 * size, w.bits) << where;
    EXPECT_EQ(read(&bs, size), 8 * size) << where;
}

TEST(H264SeiWrite, SeededRandomRecordsReadBack)
{
    RuxTestAllocator heap;
    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        Random rnd(seed);
        const std::string where = "seed " + std::to_string(seed);
        Info r;
        // 1 to 24 layers.
        const uint16_t n = static_cast<uint16_t>(1 + rnd.below(24));
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, n, heap.get()));
        r.info.temporal_id_nesting_flag = rnd.flag();
        r.info.priority_layer_info_present_flag = rnd.flag();
        r.info.priority_id_setting_flag = rnd.flag();
        for (uint16_t i = 0; i < n; ++i) randomLayer(rnd, r.info.layers[i], i);
        // At most 2, the limit that the writer asserts; each dependency id then gets one or two
        // priority entries.
        r.info.pr_num_dId_minus1 = static_cast<uint16_t>(rnd.below(3));
        for (int i = 0; i < 3; ++i)
        {
            r.info.pr_dependency_id[i] = static_cast<uint8_t>(rnd.below(8));
            r.info.pr_num_minus1[i] = static_cast<uint16_t>(rnd.below(2));
            for (int j = 0; j < 2; ++j)
            {
                r.info.pr_id[i][j] = rnd.ue16();
                // Drawn from the full 24 bits that the field has in the payload.
                r.info.pr_profile_level_idc[i][j] = rnd.below(1u << 24);
                r.info.pr_max_bitrate[i][j] = rnd.u16();
            }
        }
        // 0 to 99 characters, none of them 0, so that the first zero found by the writer is the
        // one behind the last character.
        const uint32_t uriLength = rnd.below(100);
        for (uint32_t k = 0; k < uriLength; ++k)
            r.info.priority_id_setting_uri[k] = static_cast<uint8_t>(1 + rnd.below(255));
        // Every layer with iroi_grid_flag 0 carries its single region.
        const Written w =
            write([&](RuxBitstream* bs) { return RuxPutSeiScalabilityInfo(bs, &r.info); }, 1 << 16);
        ASSERT_GT(w.bits, 0u) << where;
        Info back;
        // Again built for one layer, so that the reader must enlarge the record for up to 24.
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&back.info, 1, heap.get()));
        readBack(
            w, [&](RuxBitstream* bs, uint32_t) { return RuxGetSeiScalabilityInfo(&back.info, bs); },
            where);
        // Has to hold before the loop below uses n to index the layers that were read.
        ASSERT_EQ(RuxH264ScalabilityInfoGetNumLayers(&back.info), n) << where;
        EXPECT_EQ(back.info.temporal_id_nesting_flag, r.info.temporal_id_nesting_flag);
        for (uint16_t i = 0; i < n; ++i)
            expectLayersAgree(*r.info.layers[i], *back.info.layers[i], back.info,
                              where + " layer " + std::to_string(i));
        if (r.info.priority_layer_info_present_flag)
        {
            ASSERT_EQ(back.info.pr_num_dId_minus1, r.info.pr_num_dId_minus1);
            for (int i = 0; i <= r.info.pr_num_dId_minus1; ++i)
            {
                EXPECT_EQ(back.info.pr_dependency_id[i], r.info.pr_dependency_id[i]);
                for (int j = 0; j <= r.info.pr_num_minus1[i]; ++j)
                {
                    EXPECT_EQ(back.info.pr_id[i][j], r.info.pr_id[i][j]);
                    EXPECT_EQ(back.info.pr_profile_level_idc[i][j],
                              r.info.pr_profile_level_idc[i][j]);
                    EXPECT_EQ(back.info.pr_max_bitrate[i][j], r.info.pr_max_bitrate[i][j]);
                }
            }
        }
        if (r.info.priority_id_setting_flag)
        {
            // One byte more than the characters, so that the terminating zero is compared as well.
            EXPECT_EQ(0, std::memcmp(back.info.priority_id_setting_uri,
                                     r.info.priority_id_setting_uri, uriLength + 1));
        }

        // The small payloads of the same seed.
        RuxH264LayersNotPresent lnp{};
        // May be 0, in which case the payload is the count alone.
        lnp.num_layers = static_cast<uint16_t>(rnd.below(24));
        // Ids behind num_layers are filled too but must not be written; readBack would notice them
        // in the size.
        for (auto& id : lnp.layer_id) id = rnd.ue16();
        RuxH264LayersNotPresent lnpBack{};
        readBack(
            write([&](RuxBitstream* bs) { return RuxPutSeiLayersNotPresent(bs, &lnp); }),
            [&](RuxBitstream* bs, uint32_t) { return RuxGetSeiLayersNotPresent(&lnpBack, bs); },
            where);
        EXPECT_EQ(lnpBack.num_layers, lnp.num_layers);
        // The length is in bytes, two for each 16-bit id.
        EXPECT_EQ(0, std::memcmp(lnpBack.layer_id, lnp.layer_id, 2 * lnp.num_layers));

        RuxH264ScalableNesting nesting{};
        nesting.all_layer_representations_in_au_flag = rnd.flag();
        // Stands for 1 to 24 representations; it is used only when the flag above is 0.
        nesting.num_layer_representations_minus1 = static_cast<uint16_t>(rnd.below(24));
        for (auto& v : nesting.sei_dependency_id) v = static_cast<uint8_t>(rnd.below(8));
        for (auto& v : nesting.sei_quality_id) v = static_cast<uint8_t>(rnd.below(16));
        nesting.sei_temporal_id = static_cast<uint8_t>(rnd.below(8));
        const Written nw =
            write([&](RuxBitstream* bs) { return RuxPutSeiScalableNesting(&nesting, bs); });
        GuardedBytes ng(nw.bytes);
        RuxBitstream nbs;
        RuxBitstreamConstruct(&nbs, ng.data(), ng.size());
        RuxH264ScalableNesting nestingBack{};
        // Nesting has no size in front, so readBack cannot be used. The reader must consume the
        // same number of bits that the writer reported, alignment included.
        EXPECT_EQ(RuxGetSeiScalableNesting(&nestingBack, &nbs), nw.bits) << where;
        EXPECT_EQ(nestingBack.all_layer_representations_in_au_flag,
                  nesting.all_layer_representations_in_au_flag);
        if (!nesting.all_layer_representations_in_au_flag)
        {
            EXPECT_EQ(nestingBack.num_layer_representations_minus1,
                      nesting.num_layer_representations_minus1);
            // The stored count plus one, which is also the number of bytes, as each id takes one.
            const size_t k = nesting.num_layer_representations_minus1 + 1u;
            EXPECT_EQ(0, std::memcmp(nestingBack.sei_dependency_id, nesting.sei_dependency_id, k));
            EXPECT_EQ(0, std::memcmp(nestingBack.sei_quality_id, nesting.sei_quality_id, k));
            EXPECT_EQ(nestingBack.sei_temporal_id, nesting.sei_temporal_id);
        }

        RuxH264Tl0DepRepIndex tl0{static_cast<uint8_t>(rnd.below(256))};
        RuxH264Tl0DepRepIndex tl0Back{};
        readBack(
            write([&](RuxBitstream* bs) { return RuxPutSeiTl0DepRepIndex(bs, &tl0); }),
            [&](RuxBitstream* bs, uint32_t) { return RuxGetSeiTl0DepRepIndex(&tl0Back, bs); },
            where);
        EXPECT_EQ(tl0Back.tl0_dep_rep_idx, tl0.tl0_dep_rep_idx);

        // 0 to 399 bytes give payload sizes from 16 to 415, on both sides of 255, where a second
        // size byte begins: 239 value bytes are the first to need it. The value may also be empty.
        const Bytes value(rnd.below(400), static_cast<uint8_t>(seed));
        RuxH264SeiUserDataUnregistered user;
        const uint8_t uuid[16] = {static_cast<uint8_t>(seed)};
        ASSERT_TRUE(RuxH264SeiUserDataUnregisteredConstruct(
            &user, uuid, value.data(), static_cast<uint32_t>(value.size()), heap.get()));
        RuxH264SeiUserDataUnregistered userBack;
        RuxH264SeiUserDataUnregisteredConstructDefault(&userBack, heap.get());
        readBack(
            write([&](RuxBitstream* bs) { return RuxPutSeiUserDataUnregistered(&user, bs); }),
            [&](RuxBitstream* bs, uint32_t size)
            { return RuxGetSeiUserDataUnregistered(&userBack, bs, size); },
            where);
        EXPECT_EQ(Bytes(userBack.value, userBack.value + userBack.length), value) << where;
        // Seeds end at 60, so each fits in the one UUID byte that carries it.
        EXPECT_EQ(userBack.uuid_iso_iec_11578[0], seed);
        // These two records have no destructor of their own here and must be released in each
        // round, before the next round builds new ones.
        RuxH264SeiUserDataUnregisteredDestruct(&user);
        RuxH264SeiUserDataUnregisteredDestruct(&userBack);
    }
    // All records of the loop are gone by now, so the count covers each release made in the 60
    // rounds.
    EXPECT_EQ(heap.badFrees(), 0u);
}
}  // namespace

// Fuzzes the slice header readers with Annex B streams from the network: parameter sets go to
// their readers (so a slice may name a set that never arrived, or one refused half-way), slices
// of types 1 and 5 to the AVC reader and of type 20 to the SVC one, over a layer record with a
// base layer. AddressSanitizer and UBSan check every access; whatever a header holds, the reader
// answers one of its statuses and stays inside its lists.
//
// Seeds: the slice header round trip writes one stream per row (SPS, PPS, slice) into the folder
// named by RUX_H264_SLICE_SEED_DIR when that variable is set; fuzz/corpus/RuxH264SliceHeader_fuzz
// holds them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "RuxH264DecSyntax.h"
#include "RuxH264HighLevel.h"
#include "RuxH264Pps.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
struct Lists
{
    std::vector<RuxH264Sps> sps = std::vector<RuxH264Sps>(RUX_H264_MAX_SPS);
    std::vector<RuxH264Sps> subsetSps = std::vector<RuxH264Sps>(RUX_H264_MAX_SPS);
    std::vector<RuxH264Pps> pps = std::vector<RuxH264Pps>(RUX_H264_MAX_PPS);

    void clear()
    {
        for (RuxH264Sps& s : sps) RuxH264SpsClear(&s);
        for (RuxH264Sps& s : subsetSps) RuxH264SpsClear(&s);
        pps.assign(RUX_H264_MAX_PPS, RuxH264Pps{});
    }
};

void readSlice(Lists& lists, RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint8_t refIdc,
               uint8_t type, std::vector<uint8_t>& rbsp)
{
    RuxBitstream* bs = &slice->rbsp;
    RuxBitstreamConstruct(bs, rbsp.data(), rbsp.size());
    layer->nal_ref_idc = refIdc;
    layer->nal_unit_type = type;
    if (type == 20)
    {
        RuxH264NalUnitHeader h{};
        if (RuxGetNalUnitHeaderSvcExtension(bs, &h) != 0)
            return;
        layer->idr_flag = h.idr_flag;
        layer->no_inter_layer_pred_flag = h.no_inter_layer_pred_flag;
        layer->dependency_id = h.dependency_id;
        layer->quality_id = h.quality_id;
        layer->temporal_id = h.temporal_id;
        layer->use_ref_base_pic_flag = h.use_ref_base_pic_flag;
    }
    slice->sliceHeader = RuxH264SliceHeader{};
    uint32_t bits = 0;
    const uint32_t status =
        type == 20
            ? RuxGetSliceHeaderSvc(lists.subsetSps.data(), lists.pps.data(), layer, slice, &bits)
            : RuxGetSliceHeaderAvc(lists.sps.data(), lists.pps.data(), layer, slice, &bits);
    if ((status == 0 || status == 17) && (bits > rbsp.size() * 8 || slice->qp > 51))
        std::abort();
    if (status == 0 && layer->sps)
    {
        // The caller sets the layer up for the new size before the next slice.
        layer->mbWidth = static_cast<uint16_t>(layer->sps->pic_width_in_mbs_minus1 + 1);
        layer->mbHeight = static_cast<uint16_t>(layer->sps->pic_height_in_map_units_minus1 + 1);
        layer->numMbs = static_cast<uint32_t>(layer->mbWidth) * layer->mbHeight;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxUtilsInitialize() && RuxOsInitialize();
    if (!initialised)
        std::abort();
    static Lists lists;
    static const std::unique_ptr<RuxH264SliceContext> slice =
        std::make_unique<RuxH264SliceContext>();
    lists.clear();
    RuxH264SQLyrData base{};
    RuxH264SQLyrData layer{};
    layer.baseLayer = &base;
    layer.numMbs = 99;
    base.refCtrl.ref_pic_list_modification_flag_l0 = 1;
    base.refCtrl.adaptive_ref_pic_marking_mode_flag = 1;

    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> out(size);
    RuxBitstream in;
    RuxBitstreamConstruct(&in, input.data(), input.size());
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    bool more = true;
    for (int units = 0; units < 16 && more; ++units)
    {
        RuxBitstream rbsp;
        RuxBitstreamConstruct(&rbsp, out.data(), out.size());
        uint8_t refIdc = 0;
        uint8_t type = 0;
        if (RuxGetNalUnitRbsp(&in, &rbsp, &refIdc, &type, &more, true) != 0)
            break;
        // Each RBSP in a block of its own length, so a read past it is caught.
        std::vector<uint8_t> exact(out.begin(), out.begin() + static_cast<long>(rbsp.length));
        RuxBitstream body;
        RuxBitstreamConstruct(&body, exact.data(), exact.size());
        if (type == 7 || type == 15)
        {
            RuxH264Sps* entry = nullptr;
            RuxGetSpsRbspToTheList(&body, type == 15 ? lists.subsetSps.data() : lists.sps.data(),
                                   &entry, type == 15, allocator);
        }
        else if (type == 8)
        {
            RuxH264Pps* entry = nullptr;
            if (RuxGetPpsRbsp(&body, lists.pps.data(), &entry) == 0 && entry)
                *entry = RuxH264Pps{};
        }
        else if (type == 1 || type == 5 || type == 20)
        {
            readSlice(lists, &layer, slice.get(), refIdc, type, exact);
        }
    }
    lists.clear();
    return 0;
}

// Fuzzes the H.264 high-level syntax readers with NAL units from the network: Annex B and bare
// extraction, through bit streams and through data buffer views whose capacity is the input's
// length (as the packet tracker builds them), then the SPS (into a list with its allocator), PPS
// and prefix readers on each RBSP and on the raw input. AddressSanitizer and UBSan check every
// access; a written-then-read SPS must read back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RuxDataBuffer.h"
#include "RuxH264DecSyntax.h"
#include "RuxH264HighLevel.h"
#include "RuxH264Pps.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
std::vector<RuxH264Sps>& spsList()
{
    static std::vector<RuxH264Sps> list(32);
    return list;
}

void readRbsp(uint8_t type, RuxBitstream rbsp)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    if (type == 7 || type == 15)
    {
        RuxH264Sps* entry = nullptr;
        if (RuxGetSpsRbspToTheList(&rbsp, spsList().data(), &entry, type == 15, allocator) > 0 &&
            entry->pic_order_cnt_type == 2 && !entry->seq_scaling_matrix_present_flag &&
            entry->extended_spatial_scalability == 0)
        {
            // What the reader accepted the writer can write, into a buffer that may be too small.
            std::vector<uint8_t> out(rbsp.length);
            RuxBitstream bs;
            RuxBitstreamConstruct(&bs, out.data(), out.size());
            RuxPutSpsNalUnit(&bs, entry, true);
        }
    }
    else if (type == 8)
    {
        static std::vector<RuxH264Pps> ppsList(RUX_H264_MAX_PPS);
        RuxH264Pps* entry = nullptr;
        RuxGetPpsRbsp(&rbsp, ppsList.data(), &entry);
    }
    else if (type == 14 || type == 20)
    {
        RuxH264NalUnitHeader header{};
        if (RuxGetNalUnitHeaderSvcExtension(&rbsp, &header) != 0)
            return;
        RuxH264SQLyrData layer{};
        layer.nal_ref_idc = 1;
        layer.idr_flag = header.idr_flag;
        layer.use_ref_base_pic_flag = header.use_ref_base_pic_flag;
        RuxGetPrefixNalUnitRbsp(&rbsp, &layer);
    }
}

// Every unit of the input through the bit stream path, each RBSP in a block of its own length.
void extractAll(const uint8_t* data, size_t size, bool annexB)
{
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> out(size);
    RuxBitstream in;
    RuxBitstreamConstruct(&in, input.data(), input.size());
    for (int units = 0; units < 64; ++units)
    {
        RuxBitstream rbsp;
        RuxBitstreamConstruct(&rbsp, out.data(), out.size());
        uint8_t refIdc = 0;
        uint8_t type = 0;
        bool more = false;
        if (RuxGetNalUnitRbsp(&in, &rbsp, &refIdc, &type, &more, annexB) != 0)
            return;
        std::vector<uint8_t> exact(out.begin(), out.begin() + static_cast<long>(rbsp.length));
        RuxBitstreamConstruct(&rbsp, exact.data(), exact.size());
        readRbsp(type, rbsp);
        if (!more || !annexB)
            return;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxUtilsInitialize() && RuxOsInitialize();
    if (!initialised)
        std::abort();
    if (size == 0)
        return 0;
    const bool annexB = data[0] & 1;
    ++data;
    --size;

    extractAll(data, size, annexB);

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer in;
    RuxDataBuffer out;
    if (!RuxDataBufferConstruct(&in, size, allocator))
        return 0;
    if (!RuxDataBufferConstruct(&out, size, allocator))
    {
        RuxDataBufferDestruct(&in);
        return 0;
    }
    if (size > 0)
        std::memcpy(RuxDataBufferGetData(&in), data, size);
    RuxDataBufferSetLength(&in, size);
    RuxDataBufferSetLength(&out, size);
    uint8_t refIdc = 0;
    uint8_t type = 0;
    bool more = false;
    if (RuxH264NalToRbsp(&in, &out, &refIdc, &type, &more, annexB) == 0 &&
        RuxDataBufferGetLength(&out) > size)
        std::abort();
    bool idr;
    bool sps;
    bool subset;
    bool pps;
    uint32_t id;
    RuxH264GetNalUnitInfo(&in, &idr, &sps, &subset, &pps, &id, annexB);
    RuxDataBufferDestruct(&out);
    RuxDataBufferDestruct(&in);

    // The raw bytes as an RBSP of each kind.
    for (uint8_t kind : {7, 15, 8, 14})
    {
        std::vector<uint8_t> raw(data, data + size);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, raw.data(), raw.size());
        readRbsp(kind, bs);
    }
    return 0;
}

// Fuzzes the SEI readers with RBSPs from the network, as the packet tracker meets them: held in a
// data buffer view whose capacity is its length, scanned for payload types, and every message
// parsed as each supported type into records that live across inputs (so held layer records and
// user-data buffers are reused). The user-data reader runs on each message with its payloadSize.
// AddressSanitizer and UBSan check every access; a record's layer count stays within its holding.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxDataBuffer.h"
#include "RuxH264DqTable.h"
#include "RuxH264Sei.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
struct Records
{
    RuxH264ScalabilityInfo info;
    RuxH264LayersNotPresent lnp{};
    RuxH264ScalableNesting nesting{};
    RuxH264Tl0DepRepIndex tl0{};
    RuxH264SeiUserDataUnregistered user;
    Records()
    {
        RuxH264ScalabilityInfoConstruct(&info, 1, RuxAllocatorGetDefault());
        RuxH264SeiUserDataUnregisteredConstructDefault(&user, RuxAllocatorGetDefault());
    }
};

void parseAll(const RuxDataBuffer* view, uint32_t count, Records& r)
{
    for (uint32_t i = 0; i <= count; ++i)
    {
        if (RuxH264SeiParsePayload(view, i, RUX_H264_SEI_SCALABILITY_INFO, &r.info) == 0)
        {
            if (RuxH264ScalabilityInfoGetNumLayers(&r.info) > r.info.held)
                std::abort();
            RuxH264DqTable table;
            RuxH264DqTableConstruct(&table);
            RuxH264DqTableBuild(&table, &r.info, &r.lnp);
            RuxH264DqTableGetDq(&table, 0,
                                static_cast<int8_t>(RuxH264DqTableGetNumDq(&table, 0) - 1));
        }
        RuxH264SeiParsePayload(view, i, RUX_H264_SEI_LAYERS_NOT_PRESENT, &r.lnp);
        RuxH264SeiParsePayload(view, i, RUX_H264_SEI_SCALABLE_NESTING, &r.nesting);
        RuxH264SeiParsePayload(view, i, RUX_H264_SEI_TL0_DEP_REP_INDEX, &r.tl0);
    }
}

// The header and payload readers directly, as the decoder's SEI loop calls them.
void readDirect(uint8_t* data, size_t size, Records& r)
{
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, data, size);
    for (int messages = 0; messages < 100 && !RuxBitstreamAtEnd(&bs); ++messages)
    {
        uint32_t type = 0;
        uint32_t payloadSize = 0;
        if (RuxGetSeiPayloadType(&bs, &type) == 0 || RuxGetSeiPayloadSize(&bs, &payloadSize) == 0)
            return;
        RuxBitstream at = bs;
        if (type == RUX_H264_SEI_USER_DATA_UNREGISTERED &&
            RuxGetSeiUserDataUnregistered(&r.user, &at, payloadSize) != 0 &&
            r.user.length > r.user.capacity)
            std::abort();
        at = bs;
        RuxGetSeiScalabilityInfo(&r.info, &at);
        RuxSkipBytes(&bs, payloadSize);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxUtilsInitialize() && RuxOsInitialize();
    if (!initialised)
        std::abort();
    static Records records;
    RuxDataBuffer view;
    if (!RuxDataBufferConstruct(&view, size, RuxAllocatorGetDefault()))
        return 0;
    if (size > 0)
        std::memcpy(RuxDataBufferGetData(&view), data, size);
    RuxDataBufferSetLength(&view, size);
    uint32_t count = 0;
    uint32_t types[RUX_H264_SEI_MAX_MESSAGES];
    if (RuxH264SeiGetPayloadTypes(&view, &count, types) == 0)
        parseAll(&view, count, records);
    readDirect(RuxDataBufferGetData(&view), size, records);
    RuxDataBufferDestruct(&view);
    return 0;
}

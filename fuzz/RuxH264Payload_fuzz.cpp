// Fuzzes the H.264 RTP payload readers with payloads from the network: the classification, the
// STAP-A splitter and iterator, the FU-A parser, the intra test, the layer triple, the SVC NAL
// header and PACSI readers. The packet sits in a block exactly as long as itself, so a read past
// its end is a reported fault; every unit handed out must lie inside the packet. What parsed is
// built again and must parse to the same units.
#include <cstdint>
#include <cstdlib>

#include "RuxDataBuffer.h"
#include "RuxH264Payload.h"
#include "RuxH264SvcRtp.h"

namespace
{
void checkInside(const RuxDataBuffer* unit, const RuxDataBuffer* packet)
{
    const uint8_t* begin = RuxDataBufferGetDataConst(packet);
    const uint8_t* end = begin + RuxDataBufferGetLength(packet);
    const uint8_t* data = RuxDataBufferGetDataConst(unit);
    if (RuxDataBufferGetLength(unit) && (data < begin || data + RuxDataBufferGetLength(unit) > end))
        std::abort();
}

void stapA(const RuxDataBuffer* packet)
{
    RuxVector_RuxDataBuffer units;
    RuxVector_RuxDataBufferConstructDefault(&units, RuxAllocatorGetDefault());
    const bool parsed = RuxH264RtpPacketParseStapA(packet, &units);
    if (!parsed && RuxVector_RuxDataBufferSize(&units) != 0)
        std::abort();
    for (size_t i = 0; i < RuxVector_RuxDataBufferSize(&units); ++i)
        checkInside(RuxVector_RuxDataBufferAtConst(&units, i), packet);
    RuxDataBuffer rebuilt;
    RuxDataBufferConstruct(&rebuilt, 0, nullptr);
    if (parsed && RuxH264RtpPacketBuildStapA(&units, &rebuilt, RuxAllocatorGetDefault()))
    {
        RuxVector_RuxDataBuffer again;
        RuxVector_RuxDataBufferConstructDefault(&again, RuxAllocatorGetDefault());
        if (!RuxH264RtpPacketParseStapA(&rebuilt, &again) ||
            !RuxVector_RuxDataBufferEqual(&units, &again))
            std::abort();
        RuxVector_RuxDataBufferDestruct(&again);
    }
    RuxDataBufferDestruct(&rebuilt);
    RuxVector_RuxDataBufferDestruct(&units);
}

void fuA(const RuxDataBuffer* packet)
{
    RuxDataBuffer fragment;
    RuxDataBufferConstruct(&fragment, 0, nullptr);
    bool start = false, end = false;
    uint8_t header = 0;
    if (RuxH264RtpPacketParseFuA(packet, &fragment, &start, &end, &header))
        checkInside(&fragment, packet);
    RuxDataBufferDestruct(&fragment);
}

void svc(const RuxDataBuffer* packet)
{
    RuxH264SvcNalHeader header;
    RuxH264SvcNalHeaderPeek(&header, packet);
    RuxH264Pacsi pacsi;
    if (RuxH264PacsiConstruct(&pacsi, RuxAllocatorGetDefault()))
    {
        RuxH264PacsiPeekHeader(&pacsi, packet);
        RuxH264PacsiDestruct(&pacsi);
    }
    if (RuxH264PacsiPeek(&pacsi, packet, RuxAllocatorGetDefault()))
    {
        RuxVector_RuxDataBuffer* units = RuxH264PacsiGetNalUnits(&pacsi);
        for (size_t i = 0; i < RuxVector_RuxDataBufferSize(units); ++i)
            checkInside(RuxVector_RuxDataBufferAtConst(units, i), packet);
        RuxDataBuffer written;
        RuxDataBufferConstruct(&written, 0, nullptr);
        if (!RuxH264PacsiWrite(&pacsi, &written, RuxAllocatorGetDefault()))
            std::abort();
        RuxDataBufferDestruct(&written);
        RuxH264PacsiDestruct(&pacsi);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = RuxH264PayloadInitialize();
    if (!initialised)
        std::abort();
    RuxDataBuffer packet;
    RuxDataBufferConstruct(&packet, size, RuxAllocatorGetDefault());
    if (size)
        RuxDataBufferWriteBytes(&packet, data, size);
    RuxDataBufferSetBitPosition(&packet, 0);

    RuxH264RtpPacketTypeGetName(RuxH264RtpPacketGetType(&packet));
    RuxH264RtpPacketGetNri(&packet);
    stapA(&packet);
    fuA(&packet);
    RuxH264RtpPacketContainsIntraOrParameterSet(&packet);
    uint8_t t = 255, d = 255, q = 255;
    RuxH264SvcRtpPacketGetLayerInfo(&packet, &t, &d, &q);
    svc(&packet);
    RuxDataBufferDestruct(&packet);
    return 0;
}

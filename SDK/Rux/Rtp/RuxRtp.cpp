#include "RuxRtp.h"

#include "RuxIceConfiguration.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxStdCLib.h"
#include "RuxStunMessage.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
int32_t g_rtpInitCount = 0;
RuxLogCategory g_rtpCategory = -1;
RuxLogCategory g_rtcpCategory = -1;
RuxLogCategory g_rtcpFeedbackCategory = -1;
RuxLogCategory g_rtpNackCategory = -1;

// The descriptions keep the spelling the log viewers already show.
bool RegisterCategories(void)
{
    g_rtpCategory = RuxLogRegisterCategory("RuxRtp", "The Real-Time Transport Protocol (RTP)");
    if (g_rtpCategory == -1)
        return false;
    g_rtcpCategory = RuxLogRegisterCategory(
        "RuxRtcp", "The Real-Time Tranpsort Control Protocol (RTCP), ordinary traffic");
    if (g_rtcpCategory == -1)
        return false;
    g_rtcpFeedbackCategory = RuxLogRegisterCategory(
        "RuxRtcpFeedback", "Real-Time Tranpsort Control Protocol (RTCP) feedback (AVPF) traffic");
    if (g_rtcpFeedbackCategory == -1)
        return false;
    g_rtpNackCategory = RuxLogRegisterCategory(
        "RuxRtpNack", "Real-Time Tranpsort Control Protocol (RTCP) NACK feedback traffic");
    return g_rtpNackCategory != -1;
}

const RuxInitTable kRtpTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxStunInitialize, RuxStunUninitialize},
    {RuxIceInitialize, RuxIceUninitialize},
    {RegisterCategories, nullptr},
};

struct StaticPayloadType
{
    int32_t payloadType;
    const char* name;
    uint32_t clockRate;
    uint32_t channels;
};

const StaticPayloadType kStaticPayloadTypes[] = {
    {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},   {5, "DVI4", 8000, 1},
    {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},   {9, "G722", 8000, 1},
    {10, "L16", 44100, 2},  {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1}, {13, "CN", 8000, 1},
    {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},  {16, "DVI4", 11025, 1}, {17, "DVI4", 22050, 1},
    {18, "G729", 8000, 1},  {25, "CelB", 90000, 1}, {26, "JPEG", 90000, 1}, {28, "nv", 90000, 1},
    {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},  {33, "MP2T", 90000, 1}, {34, "H263", 90000, 1},
};
}  // namespace

bool RuxRtpInitialize(void)
{
    return RuxInitTableInitializeEx(kRtpTable, &g_rtpInitCount);
}

void RuxRtpUninitialize(void)
{
    RuxInitTableUninitializeEx(kRtpTable, &g_rtpInitCount);
}

RuxLogCategory RuxRtpGetLogCategory(void)
{
    return g_rtpCategory;
}
RuxLogCategory RuxRtcpGetLogCategory(void)
{
    return g_rtcpCategory;
}
RuxLogCategory RuxRtcpFeedbackGetLogCategory(void)
{
    return g_rtcpFeedbackCategory;
}
RuxLogCategory RuxRtpNackGetLogCategory(void)
{
    return g_rtpNackCategory;
}

int32_t RuxRtpGetStaticPayloadType(const char* name, uint32_t clockRate, uint32_t channels)
{
    if (!name)
        return -1;
    if (channels == 0)
        channels = 1;
    for (const StaticPayloadType& row : kStaticPayloadTypes)
    {
        if (row.clockRate == clockRate && row.channels == channels &&
            RuxStrCaseCmp(row.name, name) == 0)
            return row.payloadType;
    }
    return -1;
}

// Call statistics of the statistics window: one synchronous client request per figure, copied
// into the window's request object, plus the media server's address, the gathering switch and the
// two video bandwidth limits. Bridge thread only.
//
// Reads that fail, and operations no branch knows, are answered with status 2: the window sends
// a new object for every refresh, so an unanswered one would be lost each time. The limit
// changes (operations 2 and 3) are never answered nor deleted: the window keeps that one object
// and sends it again for every change.

#include <array>
#include <cstring>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDParticipantStatistics.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NabroClientStatisticsRecords.h"

namespace
{
// Rows video, audio, application, total; each available send, available receive, actual send,
// actual receive (kbps).
using NDStatisticsWords = std::array<uint32_t, 16>;

struct NDStatisticsRectangle
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

constexpr int kNDStatisticsServerAddressSize = 257;

void NDStatisticsFailed(const char* request)
{
    ND_LOG(ND_LOG_ERROR, QStringLiteral("%1 return error").arg(QLatin1String(request)));
}
}  // namespace

void NDNabroClientPlugIn::HandleGetCallStatistics(NDRequestResponseGetCallStatistics* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    switch (request->GetOperation())
    {
        case 0:
            GetCallStatistics(request);
            return;
        case 1:
            GetServerAddress(request);
            return;
        case 2:
        case 3:
            SetVideoLimit(request);
            return;
        case 4:
        case 5:
            StartOrStopStatistics(request);
            return;
        default:
            request->SetStatus(2);
            PostToController(request);
            return;
    }
}

void NDNabroClientPlugIn::GetCallStatistics(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get statistics request received"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    NDStatisticsWords bandwidth{};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO, bandwidth.data(),
                           sizeof bandwidth) != 0)
    {
        NDStatisticsFailed("NABRO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO");
        request->SetStatus(2);
        PostToController(request);
        return;
    }
    auto word = [&bandwidth](int i) { return static_cast<int>(bandwidth[static_cast<size_t>(i)]); };
    request->SetBandwidthSendVideoActual(word(2));
    request->SetBandwidthSendAudioActual(word(6));
    request->SetBandwidthSendAppActual(word(10));
    request->SetBandwidthSendTotalAvailable(word(12));
    request->SetBandwidthSendTotalActual(word(14));
    request->SetBandwidthReceiveVideoActual(word(3));
    request->SetBandwidthReceiveAudioActual(word(7));
    request->SetBandwidthReceiveAppActual(word(11));
    request->SetBandwidthReceiveTotalAvailable(word(13));
    request->SetBandwidthReceiveTotalActual(word(15));
    GetTransmitMaxs(request);
    GetCallVideoStatistics(request);
    GetCallAudioStatistics(request);
    GetParticipantsStatistics(request);
    GetCallRateShaperStatistics(request);
    GetCpu(request);
    PostToController(request);
}

// Asks for one 32-bit figure; false (logged) when the client refused.
bool NDNabroClientPlugIn::GetStatisticsWord(int32_t privateRequest, const char* name,
                                            int32_t& value)
{
    value = 0;
    if (SendPrivateRequest(privateRequest, &value, sizeof value) == 0)
        return true;
    NDStatisticsFailed(name);
    return false;
}

void NDNabroClientPlugIn::GetTransmitMaxs(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Plug-in: Get send receive limits statistics request received"));
    if (request == nullptr)
        return;
    int32_t value = 0;
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS", value))
        request->SetVideoSendMax(value);
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS", value))
        request->SetVideoRecvMax(value);
}

void NDNabroClientPlugIn::GetCallVideoStatistics(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get video statistics request received"));
    if (request == nullptr)
        return;
    NDStatisticsRectangle rectangle{};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION, &rectangle,
                           sizeof rectangle) == 0)
    {
        request->SetVideoEncodeWidth(rectangle.right - rectangle.left);
        request->SetVideoEncodeHeight(rectangle.bottom - rectangle.top);
    }
    else
    {
        NDStatisticsFailed("NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION");
    }
    std::array<int32_t, 3> rates{};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, rates.data(),
                           sizeof rates) == 0)
    {
        request->SetVideoFrameRate1(rates[0]);
        request->SetVideoFrameRate2(rates[1]);
        request->SetVideoFrameRate3(rates[2]);
    }
    else
    {
        NDStatisticsFailed("NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO");
    }
    int32_t value = 0;
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES", value))
        request->SetVideoIFrames(value);
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS", value))
        request->SetVideoFirs(value);
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS", value))
        request->SetVideoNacks(value);
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT", value))
        request->SetVideoRtt(value);
    std::array<int32_t, 2> layers{};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS, layers.data(),
                           sizeof layers) == 0)
    {
        request->SetVideoEncoderLayers1(layers[0]);
        request->SetVideoEncoderLayers2(layers[1]);
    }
    else
    {
        NDStatisticsFailed("NABRO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS");
    }
}

void NDNabroClientPlugIn::GetCallAudioStatistics(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get audio statistics request received"));
    if (request == nullptr)
        return;
    int32_t value = 0;
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS", value))
        request->SetAudioEchoCoupling(value);
}

void NDNabroClientPlugIn::GetParticipantsStatistics(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get number of particpants request received"));
    if (request == nullptr)
        return;
    int32_t count = 0;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, sizeof count) != 0)
    {
        NDStatisticsFailed("NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS");
        return;
    }
    for (int32_t index = 0; index < count; ++index)
        GetParticipantStatistics(static_cast<unsigned>(index), request);
}

void NDNabroClientPlugIn::GetParticipantStatistics(unsigned index,
                                                   NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get participant statistics request received"));
    if (request == nullptr)
        return;
    auto record = NDZeroedRecord<NabroClientParticipantStatisticsAt>();
    record.index = index;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT, &record,
                        sizeof record) != 0)
    {
        NDStatisticsFailed("NABRO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT");
        return;
    }
    const NabroClientParticipantStatistics& statistics = record.statistics;
    auto number = [](uint32_t value) { return static_cast<int>(value); };
    const std::array<int, NDParticipantStatistics::kValueCount> values = {
        statistics.videoResolution[2],
        statistics.videoResolution[3],
        number(statistics.videoKbps),
        number(statistics.audioKbps),
        number(statistics.firs),
        number(statistics.nacks),
        number(statistics.receivedFrameRate),
        number(statistics.decodedFrameRate),
        number(statistics.displayedFrameRate)};
    request->AddParticipantStatistics(
        new NDParticipantStatistics(index, NDGetText(statistics.uri, NDTextEncoding::Utf8),
                                    NDGetText(statistics.name, NDTextEncoding::Utf8), values));
}

void NDNabroClientPlugIn::GetCallRateShaperStatistics(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get rate shaper statistics request received"));
    if (request == nullptr)
        return;
    // Delays, packets, frames, drops; each video normal, video retransmit, application normal,
    // application retransmit.
    NDStatisticsWords words{};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO, words.data(),
                           sizeof words) != 0)
    {
        NDStatisticsFailed("NABRO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO");
        return;
    }
    auto word = [&words](int i) { return static_cast<int>(words[static_cast<size_t>(i)]); };
    request->SetRateShaperVideoNormalDelay(word(0));
    request->SetRateShaperVideoNormalPacket(word(4));
    request->SetRateShaperVideoNormalFrms(word(8));
    request->SetRateShaperVideoNormalDrop(word(12));
    request->SetRateShaperAppNormalDelay(word(2));
    request->SetRateShaperAppNormalPacket(word(6));
    request->SetRateShaperAppNormalFrms(word(10));
    request->SetRateShaperAppNormalDrop(word(14));
    request->SetRateShaperVideoRetransmitDelay(word(1));
    request->SetRateShaperVideoRetransmitPacket(word(5));
    request->SetRateShaperAppRetransmitDelay(word(3));
    request->SetRateShaperAppRetransmitPacket(word(7));
}

void NDNabroClientPlugIn::GetCpu(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get CPU statistics request received"));
    if (request == nullptr)
        return;
    int32_t value = 0;
    if (GetStatisticsWord(NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL,
                          "NABRO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL", value))
        request->SetCpuUtilization(value);
}

void NDNabroClientPlugIn::GetServerAddress(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Get server address received"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    char address[kNDStatisticsServerAddressSize] = {};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, address,
                           sizeof address) != 0)
    {
        NDStatisticsFailed("NABRO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP");
        request->SetStatus(2);
        PostToController(request);
        return;
    }
    request->SetServerAddress(NDGetText(address, NDTextEncoding::Latin1));
    PostToController(request);
}

void NDNabroClientPlugIn::StartOrStopStatistics(NDRequestResponseGetCallStatistics* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("StartOrStopStatistics %1").arg(request->GetOperation()));
    const int32_t number = request->GetOperation() == 4
                               ? NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE
                               : NABRO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE;
    if (SendPrivateRequest(number, nullptr, 0) == 0)
    {
        request->SetStatus(1);
    }
    else
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("StartOrStopStatistics return error"));
        request->SetStatus(2);
        request->SetErrorCode(2);
    }
    PostToController(request);
}

void NDNabroClientPlugIn::SetVideoLimit(NDRequestResponseGetCallStatistics* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: SetVideo limit"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    int32_t value = 0;
    int32_t number = 0;
    const char* name = nullptr;
    switch (request->GetOperation())
    {
        case 2:
            value = request->GetVideoRecvMax();
            number = NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS;
            name = "NABRO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS";
            break;
        case 3:
            value = request->GetVideoSendMax();
            number = NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS;
            name = "NABRO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS";
            break;
        default:
            ND_LOG(ND_LOG_ERROR, QStringLiteral("invalid operation"));
            return;
    }
    if (SendPrivateRequest(number, &value, sizeof value) != 0)
        NDStatisticsFailed(name);
}

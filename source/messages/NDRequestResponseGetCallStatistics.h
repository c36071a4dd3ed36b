#pragma once
// The running call's statistics, and the statistics controls: operation 0 fill all statistics,
// 1 the media server's address, 2 set the video receive limit, 3 the send limit, 4 start
// collecting, 5 stop. Rates are in kilobits per second.

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "NDParticipantStatistics.h"
#include "NDRequestResponse.h"

// The statistics values in declaration order; each has Get<name> and Set<name>, 0 at start.
#define ND_CALL_STATISTICS_FIELDS(X)   \
    X(BandwidthSendVideoActual)        \
    X(BandwidthSendAudioActual)        \
    X(BandwidthSendAppActual)          \
    X(BandwidthSendTotalAvailable)     \
    X(BandwidthSendTotalActual)        \
    X(BandwidthReceiveVideoActual)     \
    X(BandwidthReceiveAudioActual)     \
    X(BandwidthReceiveAppActual)       \
    X(BandwidthReceiveTotalAvailable)  \
    X(BandwidthReceiveTotalActual)     \
    X(VideoSendMax)                    \
    X(VideoRecvMax)                    \
    X(VideoEncodeWidth)                \
    X(VideoEncodeHeight)               \
    X(VideoFrameRate1)                 \
    X(VideoFrameRate2)                 \
    X(VideoFrameRate3)                 \
    X(VideoIFrames)                    \
    X(VideoFirs)                       \
    X(VideoNacks)                      \
    X(VideoRtt)                        \
    X(RateShaperVideoNormalDelay)      \
    X(RateShaperVideoNormalPacket)     \
    X(RateShaperVideoNormalFrms)       \
    X(RateShaperVideoNormalDrop)       \
    X(RateShaperAppNormalDelay)        \
    X(RateShaperAppNormalPacket)       \
    X(RateShaperAppNormalFrms)         \
    X(RateShaperAppNormalDrop)         \
    X(RateShaperVideoRetransmitDelay)  \
    X(RateShaperVideoRetransmitPacket) \
    X(RateShaperAppRetransmitDelay)    \
    X(RateShaperAppRetransmitPacket)   \
    X(CpuUtilization)                  \
    X(VideoEncoderLayers1)             \
    X(VideoEncoderLayers2)             \
    X(AudioEchoCoupling)

class NDRequestResponseGetCallStatistics : public NDRequestResponse
{
public:
    explicit NDRequestResponseGetCallStatistics(int operation = 0);

    // Takes over the record; a null one is not added.
    void AddParticipantStatistics(NDParticipantStatistics* statistics);
    int GetParticipantCount() const { return static_cast<int>(participants.size()); }
    // Null when the index is not below the count.
    QSharedPointer<NDParticipantStatistics> GetParticipantStatistics(int index) const;
    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }

#define ND_CALL_STATISTICS_ACCESSORS(name) \
    int Get##name() const                  \
    {                                      \
        return name##_;                    \
    }                                      \
    void Set##name(int value)              \
    {                                      \
        name##_ = value;                   \
    }
    ND_CALL_STATISTICS_FIELDS(ND_CALL_STATISTICS_ACCESSORS)
#undef ND_CALL_STATISTICS_ACCESSORS

    QString GetServerAddress() const
    {
        return serverAddress;
    }
    void SetServerAddress(const QString& value)
    {
        serverAddress = value;
    }

private:
    QVector<QSharedPointer<NDParticipantStatistics>> participants;
    int operation;
#define ND_CALL_STATISTICS_MEMBER(name) int name##_ = 0;
    ND_CALL_STATISTICS_FIELDS(ND_CALL_STATISTICS_MEMBER)
#undef ND_CALL_STATISTICS_MEMBER
    QString serverAddress;
};

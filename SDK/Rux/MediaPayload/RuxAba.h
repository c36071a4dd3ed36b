#pragma once
// Delay-based congestion control between two endpoints, one object per media client session,
// shared by its media connections. The receiving side watches every packet carrying the TFRC
// element, computes the bandwidth the remote sender should use and asks its owner to send it as
// feedback; the sending side turns received feedback into the bandwidth this endpoint may send and
// measures the round-trip time from the echoed timestamp.
//
// Every operation takes the object's mutex; the receive path releases it before calling the
// feedback callback, which may call back in.

#include "RuxAllocator.h"
#include "RuxDelayDiffTracker.h"
#include "RuxLossEventTracker.h"
#include "RuxMutex.h"
#include "RuxRtcpPacket.h"
#include "RuxRtpExtensionHeader.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTransportPlugIn.h"

struct RuxAbaAlgorithm
{
    uint32_t sampleCount;
    RuxTime lastChangeTime;
    bool lastWasNoCongestion;
    int64_t congestionThreshold;  // ns
    int64_t noCongestionUpper;
    int64_t noCongestionLower;
    int64_t longTermBandwidth;
    uint32_t probingPercentage;
    uint32_t lastCurrentBandwidth;
    uint32_t bandwidthBound;
    bool probing;
    int64_t lastDelayDifference;
    RuxTime lastCallTime;
};

// (userData, echoedTimestamp, delay, receiveRate, lossEventRate, abaRate, averageDelayDifference,
// averageArrivalDifference, feedbackMode): times and differences in µs, rates in bit/s.
typedef void (*RuxAbaFeedbackCallback)(void* userData, uint32_t echoedTimestamp, uint32_t delay,
                                       uint32_t receiveRate, uint32_t lossEventRate,
                                       uint32_t abaRate, int32_t averageDelayDifference,
                                       uint32_t averageArrivalDifference, uint32_t feedbackMode);

struct RuxAba
{
    RuxAllocator* allocator;
    RuxMutex mutex;
    uint32_t localBandwidth;   // UINT32_MAX: none
    uint32_t remoteBandwidth;  // UINT32_MAX: none
    bool senderEnabled;
    bool receiverEnabled;
    RuxTime lastFeedbackTime;
    uint32_t reportedLoss;
    int32_t reportedDelayDifference;  // µs
    uint32_t reportedReceiveRate;     // bit/s the far end measured, from the last feedback
    RuxDelayDiffTracker delayDiffTracker;
    RuxAbaAlgorithm receiverState;
    RuxAbaAlgorithm senderState;
    uint32_t rtt;  // µs, at most 0xFFFFFF
    uint32_t sessionSequence;
    bool receiverComputed;
    RuxLossEventTracker lossEventTracker;
    int32_t previousTransit;
    uint32_t jitter;  // µs × 16
    // A transit time more than a second from the previous one is held back: it counts only once
    // the next packet agrees with it, so a stray or forged send time leaves the jitter alone.
    int32_t heldTransit;
    bool haveHeldTransit;
    RuxTime startupBegin;
    bool inStartup;
    uint32_t feedbackMode;
    bool followReceiver;
    RuxString name;
    RuxAbaFeedbackCallback callback;
    void* userData;
};

void RuxAbaSetMode(RuxAbaAlgorithm* state, uint32_t mode);
// True when out holds a new bandwidth. label is "sender" on the sending side, null otherwise.
bool RuxAbaAlgorithmCalculateBandwidth(RuxAbaAlgorithm* state, uint32_t measured, uint32_t current,
                                       const char* name, uint32_t* out, const char* label,
                                       RuxTime time, int64_t averageDelayDifference,
                                       int64_t averageArrivalDifference, uint32_t lossEventRate);
int64_t RuxAbaAlgorithmGetLongTermBandwidth(const RuxAbaAlgorithm* state);
uint32_t RuxAbaAlgorithmGetBandwidthBound(const RuxAbaAlgorithm* state);
uint32_t RuxAbaAlgorithmGetLastCurrentBandwidth(const RuxAbaAlgorithm* state);
int64_t RuxAbaAlgorithmGetLastDelayDifference(const RuxAbaAlgorithm* state);

RuxAba* RuxAbaConstruct(RuxAba* aba, RuxAbaFeedbackCallback callback, const char* name,
                        void* userData, RuxAllocator* allocator);
void RuxAbaDestruct(RuxAba* aba);
bool RuxAbaReset(RuxAba* aba);
// sessionSequence and packetInfo may be null.
void RuxAbaRtpPacketReceived(RuxAba* aba, const RuxTfrcExtensionHeader* tfrc,
                             const uint32_t* sessionSequence, RuxTime arrivalTime,
                             uint32_t receiveRate, const RuxTransportPacketInfo* packetInfo);
bool RuxAbaFeedbackReceived(RuxAba* aba, const RuxRtcpPsfbAfbAbafb* abafb);
bool RuxAbaOldFeedbackReceived(RuxAba* aba, const RuxRtcpRtpfbAbafb* oldFeedback);
void RuxAbaSetBandwidth(RuxAba* aba, uint32_t bitsPerSecond);
// UINT32_MAX (-1) when the side is disabled or nothing is known yet.
uint32_t RuxAbaGetBandwidth(RuxAba* aba);
uint32_t RuxAbaGetRemoteBandwidth(RuxAba* aba);
uint32_t RuxAbaGetRtt(RuxAba* aba);
uint32_t RuxAbaNextSessionSequence(RuxAba* aba);
bool RuxAbaEnableSender(RuxAba* aba);
bool RuxAbaDisableSender(RuxAba* aba);
bool RuxAbaEnableReceiver(RuxAba* aba);
bool RuxAbaDisableReceiver(RuxAba* aba);
bool RuxAbaIsSenderEnabled(RuxAba* aba);
bool RuxAbaIsReceiverEnabled(RuxAba* aba);
bool RuxAbaSetFeedbackMode(RuxAba* aba, uint32_t mode);
bool RuxAbaFollowReceiver(RuxAba* aba);
uint32_t RuxAbaGetReportedLoss(RuxAba* aba);
int32_t RuxAbaGetReportedDelayDifference(RuxAba* aba);
// The receive rate (bit/s) the last received feedback of either form reported; 0 before one.
uint32_t RuxAbaGetReportedReceiveRate(RuxAba* aba);
uint32_t RuxAbaGetLossEventRate(RuxAba* aba);
int64_t RuxAbaGetLongTermBandwidth(RuxAba* aba);
uint32_t RuxAbaGetBandwidthBound(RuxAba* aba);
uint32_t RuxAbaGetLastCurrentBandwidth(RuxAba* aba);
uint64_t RuxAbaGetReceivedPackets(RuxAba* aba);
uint64_t RuxAbaGetExpectedPackets(RuxAba* aba);
uint32_t RuxAbaGetJitter(RuxAba* aba);

#pragma once
// RuxRtpSession: one media stream (one RTP flow and its RTCP) between this endpoint and one peer,
// over a pair of transport sockets (UDP, with RTCP on the RTP port + 1, or a stream transport
// whose packets carry a 16-bit length prefix) or over an ICE media stream whose component 1
// carries RTP and component 2 RTCP. It embeds the stream's RTCP session and shares its
// recursive mutex with it, protects packets through an optional crypto session, parses received
// RTP and hands header and payload to its owner.
//
// Source filter: media is taken only from the IP address of the signalled destination (any
// port), compared as IP addresses. Datagrams that arrive before destinations are set, or from
// another address, are dropped, logged at DEBUG and counted; they reach neither the owner nor the
// RTCP tables, so a stranger can neither create RTCP members nor end them with a BYE. On a stream
// transport a connection from another address is refused once destinations are set, and one
// accepted earlier is closed when they are. Over ICE the stream itself delivers only what comes
// from a remote candidate validated by an authenticated check, so the session adds no filter.
//
// No silent downgrade: a local connection that describes encryption or authentication and a
// session without a crypto plug-in fail start with an ERROR.
//
// Ownership: the owner provides the record and the callback record's timer manager, plug-in and
// allocator, which must outlive the session. The session owns its sockets, connections, RTCP
// session and crypto session.
//
// Threads: receive handlers run on the transport's (or the ICE stream's) socket/timer loop
// thread, the RTCP session's timers on the timer manager's threads, sends on the owner's threads.
// The mutex is released before onRtp, onConnectivityComplete, the BYE of stop and the destruction
// of connections; onSendError and the send logs run with it held. Stop and Destruct must not be
// called with the mutex held nor from one of the session's callbacks (with ICE they wait for the
// stream's callbacks, which take the mutex).
//
// Log categories "RuxRtp" and "RuxRtcp".

#include <atomic>

#include "RuxConnection.h"
#include "RuxCryptoPlugIn.h"
#include "RuxIceMediaStream.h"
#include "RuxLatencyStats.h"
#include "RuxRateTracker.h"
#include "RuxRtcpSession.h"
#include "RuxRtpHeader.h"
#include "RuxRtpStreamFramer.h"
#include "RuxSocketAddress.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

struct RuxRtpSession;

// The status passed to onSendError for every failed send ("Miscellaneous error").
#define RUX_RTP_SESSION_SEND_ERROR_STATUS 28

typedef void (*RuxRtpSessionRtpCallback)(RuxRtpSession* session, const RuxRtpHeader* header,
                                         const RuxDataBuffer* payload, bool rtcpResult,
                                         const RuxTransportPacketInfo* packetInfo);
typedef void (*RuxRtpSessionRtcpSubpacketCallback)(RuxRtpSession* session,
                                                   const RuxRtcpSubpacket* subpacket);
typedef void (*RuxRtpSessionSendErrorCallback)(RuxRtpSession* session, int32_t socketStatus,
                                               bool isRtcp, bool flag);
typedef void (*RuxRtpSessionCompleteCallback)(RuxRtpSession* session, bool success);
typedef void (*RuxRtpSessionSourceCallback)(RuxRtpSession* session, RuxRtpSourceId source);

// Copied at construction. Every callback may be null.
struct RuxRtpSessionCallbacks
{
    uint32_t mode;                                       // must be 1
    RuxRtpSessionRtpCallback onRtp;                      // without the mutex
    RuxRtpSessionRtcpSubpacketCallback onRtcpSubpacket;  // without the mutex
    RuxRtpSessionSendErrorCallback onSendError;          // with the mutex
    RuxRtpSessionCompleteCallback onGatheringComplete;
    RuxRtpSessionCompleteCallback onConnectivityComplete;  // without the mutex
    RuxTimerManager* timerManager;                         // the RTCP session's timers
    RuxTime regularInterval;                               // regular RTCP interval under AVPF
    uint32_t clockRate;                                    // default RTP clock rate, non-zero
    RuxCryptoPlugIn* cryptoPlugIn;                         // null: no protection
    RuxAllocator* allocator;
    // The most remote sources RTCP keeps (0: RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS, which
    // RuxRtpSessionCallbacksConstruct sets).
    size_t maxRemoteMembers;
};

RuxRtpSessionCallbacks* RuxRtpSessionCallbacksConstruct(
    RuxRtpSessionCallbacks* callbacks, uint32_t mode, RuxRtpSessionRtpCallback onRtp,
    RuxRtpSessionRtcpSubpacketCallback onRtcpSubpacket, RuxRtpSessionSendErrorCallback onSendError,
    RuxRtpSessionCompleteCallback onGatheringComplete,
    RuxRtpSessionCompleteCallback onConnectivityComplete, RuxTimerManager* timerManager,
    RuxTime regularInterval, uint32_t clockRate, RuxCryptoPlugIn* cryptoPlugIn,
    RuxAllocator* allocator);
void RuxRtpSessionCallbacksClear(RuxRtpSessionCallbacks* callbacks);

// The session's receiver: the transport hands it back to the handlers below.
struct RuxRtpSessionReceiver
{
    RuxTransportReceiver base;
    RuxRtpSession* session;
};

struct RuxRtpSession
{
    RuxRtcpSession rtcpSession;  // first: constructed first, destructed last
    RuxMutex mutex;
    RuxRtpHeader receiveHeader;
    // Each datagram is copied here, under the mutex; the block is reused while no payload handed
    // to the owner still holds it, and replaced by a new one when the owner kept the last payload.
    RuxDataBuffer receiveBuffer;
    bool started;
    bool useIce;
    // With ICE: the stream (component 1 RTP, 2 RTCP); the socket fields below stay null.
    RuxIceMediaStream iceStream;
    bool iceRemoteStateSet;
    bool iceCheckingStarted;
    bool iceCheckSucceeded;
    RuxTransport* transport;
    RuxTransportSocket* rtpSocket;
    RuxTransportSocket* rtcpSocket;
    RuxTransportConnection* rtpConnection;
    RuxTransportConnection* rtcpConnection;
    RuxRtpStreamFramer rtpFramer;
    RuxRtpStreamFramer rtcpFramer;
    RuxRtpSessionReceiver receiver;
    bool useFramer;
    bool connected;
    RuxDataBuffer* rtpConnectionBuffer;
    RuxDataBuffer* rtcpConnectionBuffer;
    RuxRtpSessionCallbacks callbacks;
    RuxRtpSessionSourceCallback onAbandonedFeedback;
    RuxLatencyStats latencyStats;
    RuxCryptoPlugIn* cryptoPlugIn;
    RuxCryptoSession* cryptoSession;
    RuxConnection connection;
    RuxRateTracker* rateTracker;
    RuxAllocator* allocator;
    void* mediaConnection;
    // The source filter: the signalled destination's IP, valid while destinationSet.
    RuxSocketAddress rtpDestination;
    RuxSocketAddress rtcpDestination;
    bool destinationSet;
    std::atomic<uint64_t> filteredPackets;  // read without the mutex by diagnostics
};

// ---- Life cycle ----
// profile 1 (AVP) or 2 (AVPF); sessionBandwidth in bit/s. With an ICE session the stream gathers
// on the local RTP addresses (both components) and the RTCP list is not used. Without one the
// local RTP list must not be empty; a given but empty RTCP list puts both sockets at the RTP
// address, otherwise RTCP goes to the RTP port + 1 (0 stays 0).
// Constructs and starts; null, everything undone, on any failure.
RuxRtpSession* RuxRtpSessionConstruct(
    RuxRtpSession* session, uint32_t profile, const RuxRtpSessionCallbacks* callbacks,
    uint64_t sessionBandwidth, RuxVector_RuxTransportAddress* localRtpAddresses,
    RuxVector_RuxTransportAddress* localRtcpAddresses, RuxIceMultimediaSession* iceSession,
    const RuxConnection* connection, RuxRateTracker* rateTracker, void* mediaConnection);
void RuxRtpSessionDestruct(RuxRtpSession* session);
// connection may be null (keep the stored one). True when started.
bool RuxRtpSessionStart(RuxRtpSession* session, const RuxConnection* connection);
void RuxRtpSessionStop(RuxRtpSession* session, const char* byeReason);
// Replaces the connections; remoteConnection and connected may be null. With ICE: false until the
// remote ICE state is set; gives the components the remote candidates and starts checking once;
// connected receives whether checking already succeeded.
bool RuxRtpSessionSetDestinations(RuxRtpSession* session,
                                  RuxVector_RuxTransportAddress* rtpAddresses,
                                  RuxVector_RuxTransportAddress* rtcpAddresses,
                                  const RuxConnection* remoteConnection, bool* connected);

// ---- Traffic ----
// Sends the header and the first payloadLength bytes of payload. sampleTime: wall clock of the
// media sample, RUX_TIME_INFINITE when unknown.
bool RuxRtpSessionSendRtp(RuxRtpSession* session, const RuxRtpHeader* header,
                          const RuxDataBuffer* payload, size_t payloadLength, RuxTime sampleTime);
// Raw bytes on the RTCP path, unprotected and unlogged; false without an RTCP connection.
bool RuxRtpSessionSendRtcpData(RuxRtpSession* session, const void* bytes, size_t length);
// Datagrams and connections dropped by the source filter.
uint64_t RuxRtpSessionGetFilteredPacketCount(const RuxRtpSession* session);

// Transport receiver handlers (the session's receiver table).
void* RuxRtpSessionOnNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                   RuxTransportConnection* connection, RuxTransport* transport);
void RuxRtpSessionOnConnectComplete(RuxTransportReceiver* receiver,
                                    RuxTransportConnection* connection, void* userData,
                                    RuxBool success);
void RuxRtpSessionOnConnectionClosed(RuxTransportReceiver* receiver,
                                     RuxTransportConnection* connection, void* userData);
void RuxRtpSessionProcessData(RuxTransportReceiver* receiver, RuxTransportConnection* connection,
                              void* connectionBuffer, const uint8_t* data, size_t length,
                              RuxBool complete, const RuxTransportPacketInfo* packetInfo);
void RuxRtpSessionProcessPacket(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                const uint8_t* data, size_t length, RuxTransport* transport,
                                const RuxTransportAddress* source,
                                const RuxTransportPacketInfo* packetInfo);

// ICE stream handlers (the session is the stream's user data).
void RuxRtpSessionOnIcePacketReceived(RuxIceMediaStream* stream, uint64_t componentNum,
                                      const uint8_t* data, size_t length,
                                      const RuxTransportPacketInfo* packetInfo);
void RuxRtpSessionOnIceComponentClosed(RuxIceMediaStream* stream, uint64_t componentNum);
void RuxRtpSessionOnIceGatheringComplete(RuxIceMediaStream* stream, bool complete,
                                         bool allComponentsValid, void* userData);
void RuxRtpSessionOnIceConnectivityCheckingComplete(RuxIceMediaStream* stream, bool success,
                                                    void* userData);

// ---- Addresses ----
// With ICE the component's local candidates (only valid ones with validOnly) and the selected
// pair's local address; without ICE the socket's local address, validOnly refusing one that is not
// in the valid state.
bool RuxRtpSessionGetLocalRtpAddresses(RuxRtpSession* session, RuxVector_RuxTransportAddress* list,
                                       bool validOnly);
bool RuxRtpSessionGetLocalRtcpAddresses(RuxRtpSession* session, RuxVector_RuxTransportAddress* list,
                                        bool validOnly);
bool RuxRtpSessionGetLocalRtpAddress(RuxRtpSession* session, RuxTransportAddress* address);
bool RuxRtpSessionGetLocalRtcpAddress(RuxRtpSession* session, RuxTransportAddress* address);
// With ICE the component's remote candidates and the selected pair's remote address; without ICE
// the connection's remote address, false without a connection.
bool RuxRtpSessionGetRemoteRtpAddresses(RuxRtpSession* session,
                                        RuxVector_RuxTransportAddress* list);
bool RuxRtpSessionGetRemoteRtcpAddresses(RuxRtpSession* session,
                                         RuxVector_RuxTransportAddress* list);
bool RuxRtpSessionGetRemoteRtpAddress(RuxRtpSession* session, RuxTransportAddress* address);
bool RuxRtpSessionGetRemoteRtcpAddress(RuxRtpSession* session, RuxTransportAddress* address);
bool RuxRtpSessionUsesIce(RuxRtpSession* session);
// False without ICE. Setting the remote state is what set-destinations waits for.
bool RuxRtpSessionGetLocalIceState(RuxRtpSession* session, const char** ufrag,
                                   const char** password, bool* lite);
bool RuxRtpSessionGetRemoteIceState(RuxRtpSession* session, const char** ufrag,
                                    const char** password, bool* lite);
bool RuxRtpSessionSetRemoteIceState(RuxRtpSession* session, const char* ufrag, const char* password,
                                    bool lite);

// ---- Socket options (RTP forms on the RTP socket and connection, RTCP forms on the RTCP ones;
// with ICE the selected pair's socket and connection of component 1 or 2, false without one)
// Set: on the socket, and only when that fails on the connection. Get: from the socket, and only
// when that fails from the connection. Precedence -1 answers true and changes nothing; otherwise
// it is set on the socket and on the connection (with ICE on every socket of the component).
bool RuxRtpSessionSetRtpSendBufferSize(RuxRtpSession* session, size_t size);
bool RuxRtpSessionGetRtpSendBufferSize(RuxRtpSession* session, size_t* size);
bool RuxRtpSessionSetReceiveBufferSize(RuxRtpSession* session, size_t size);
bool RuxRtpSessionGetReceiveBufferSize(RuxRtpSession* session, size_t* size);
bool RuxRtpSessionSetRtcpSendBufferSize(RuxRtpSession* session, size_t size);
bool RuxRtpSessionGetRtcpSendBufferSize(RuxRtpSession* session, size_t* size);
bool RuxRtpSessionSetRtcpReceiveBufferSize(RuxRtpSession* session, size_t size);
bool RuxRtpSessionGetRtcpReceiveBufferSize(RuxRtpSession* session, size_t* size);
bool RuxRtpSessionSetRtpPrecedence(RuxRtpSession* session, int32_t precedence);
bool RuxRtpSessionGetRtpPrecedence(RuxRtpSession* session, uint32_t* precedence);
bool RuxRtpSessionSetPrecedence(RuxRtpSession* session, int32_t precedence);    // RTCP
bool RuxRtpSessionGetPrecedence(RuxRtpSession* session, uint32_t* precedence);  // RTCP

// ---- Crypto, latency, owner ----
RuxCryptoPlugIn* RuxRtpSessionGetCryptoPlugIn(RuxRtpSession* session);
RuxCryptoSession* RuxRtpSessionGetCryptoSession(RuxRtpSession* session);
// On a started session whose connection carries crypto data, a new plug-in gets a crypto session
// with the local crypto data first (false, nothing changed, when that fails).
bool RuxRtpSessionSetCryptoPlugIn(RuxRtpSession* session, RuxCryptoPlugIn* plugIn);
RuxTime RuxRtpSessionGetAverageLatency(RuxRtpSession* session);
RuxTime RuxRtpSessionGetMaxLatency(RuxRtpSession* session);
bool RuxRtpSessionClearLatency(RuxRtpSession* session);
bool RuxRtpSessionSetAbandonedFeedbackCallback(RuxRtpSession* session,
                                               RuxRtpSessionSourceCallback callback);
void* RuxRtpSessionGetMediaConnection(RuxRtpSession* session);
// RUX_TIME_INFINITE for an unknown source.
RuxTime RuxRtpSessionGetRoundTripTime(RuxRtpSession* session, RuxRtpSourceId source);

// ---- RTCP forwarders: the RTCP session operation of the same name ----
uint64_t RuxRtpSessionGetSessionBandwidth(RuxRtpSession* session);
bool RuxRtpSessionSetSessionBandwidth(RuxRtpSession* session, uint64_t bitsPerSecond);
bool RuxRtpSessionGetLocalReceiver(RuxRtpSession* session, RuxRtpSourceId* source);
bool RuxRtpSessionSetLocalReceiver(RuxRtpSession* session, RuxRtpSourceId source);
size_t RuxRtpSessionGetNumLocalMembers(RuxRtpSession* session);
uint32_t RuxRtpSessionGetDefaultSampleRate(RuxRtpSession* session);
bool RuxRtpSessionSetDefaultSampleRate(RuxRtpSession* session, uint32_t rate);
uint32_t RuxRtpSessionGetLocalMemberSampleRate(RuxRtpSession* session, RuxRtpSourceId source);
uint32_t RuxRtpSessionGetRemoteMemberSampleRate(RuxRtpSession* session, RuxRtpSourceId source);
bool RuxRtpSessionSetLocalMemberSampleRate(RuxRtpSession* session, RuxRtpSourceId source,
                                           uint32_t rate);
bool RuxRtpSessionSetRemoteMemberSampleRate(RuxRtpSession* session, RuxRtpSourceId source,
                                            uint32_t rate);
bool RuxRtpSessionSetLocalMemberSdesItem(RuxRtpSession* session, RuxRtpSourceId source,
                                         uint32_t item, const char* text);
bool RuxRtpSessionGetLocalMemberSdesItem(RuxRtpSession* session, RuxRtpSourceId source,
                                         uint32_t item, RuxString* value);
bool RuxRtpSessionGetRemoteMemberCname(RuxRtpSession* session, RuxRtpSourceId source,
                                       RuxString* cname);
bool RuxRtpSessionSetLocalMemberExtension(RuxRtpSession* session, RuxRtpSourceId source,
                                          const RuxString* octets, bool append);
bool RuxRtpSessionSetLocalMemberExtensionBytes(RuxRtpSession* session, RuxRtpSourceId source,
                                               const void* octets, size_t length, bool append);
void RuxRtpSessionAssociateTimestamps(RuxRtpSession* session, RuxRtpSourceId source,
                                      uint32_t rtpTimestamp, uint64_t sampleTime);
bool RuxRtpSessionSendBye(RuxRtpSession* session, const char* reason);
bool RuxRtpSessionSendByeForMember(RuxRtpSession* session, RuxRtpSourceId source,
                                   const char* reason);
bool RuxRtpSessionSendFeedbackPacket(RuxRtpSession* session, const RuxRtcpSubpacket* subpacket);
bool RuxRtpSessionSendAbaFeedback(RuxRtpSession* session, uint32_t timestamp, uint32_t delay,
                                  uint32_t rate, uint32_t loss, uint32_t abaRate,
                                  int32_t averageDelayDifference,
                                  uint32_t averageArrivalDifference);
bool RuxRtpSessionSendOldAbaFeedback(RuxRtpSession* session, uint32_t timestamp, uint32_t delay,
                                     uint32_t rate, uint32_t loss, uint32_t bandwidth);
bool RuxRtpSessionSendAvailableLinkBitrate(RuxRtpSession* session, uint32_t bitrate);
bool RuxRtpSessionSendFir(RuxRtpSession* session, RuxRtpSourceId source);
bool RuxRtpSessionIsFirOutstanding(RuxRtpSession* session, RuxRtpSourceId source);
bool RuxRtpSessionClearFir(RuxRtpSession* session, RuxRtpSourceId source);
bool RuxRtpSessionSetNackTrackerSize(RuxRtpSession* session, RuxRtpSourceId source, size_t size);
bool RuxRtpSessionSendNack(RuxRtpSession* session, RuxRtpSourceId source, uint16_t seq);
bool RuxRtpSessionIsNacking(RuxRtpSession* session, RuxRtpSourceId source, uint16_t seq);
bool RuxRtpSessionClearNack(RuxRtpSession* session, RuxRtpSourceId source, uint16_t seq);
bool RuxRtpSessionClearNacks(RuxRtpSession* session, RuxRtpSourceId source, uint16_t first,
                             uint16_t end);
bool RuxRtpSessionClearNacksBefore(RuxRtpSession* session, RuxRtpSourceId source, uint16_t seq);
size_t RuxRtpSessionGetNackCount(RuxRtpSession* session, RuxRtpSourceId source);
uint32_t RuxRtpSessionGetLossFraction(RuxRtpSession* session, RuxRtpSourceId source);
bool RuxRtpSessionRemoveRemoteMember(RuxRtpSession* session, RuxRtpSourceId source);

// The RTP session's single-aspect accessors and the forwarders to its RTCP session.
#include "RuxRtpSession.h"

namespace
{
bool LocalAddresses(RuxTransportSocket* socket, RuxVector_RuxTransportAddress* list, bool validOnly)
{
    RuxTransportAddress a;
    if (!socket || !RuxTransportSocketGetLocalAddress(socket, &a))
        return false;
    bool ok = !validOnly || RuxTransportAddressGetState(&a) == RUX_TRANSPORT_ADDRESS_STATE_VALID;
    if (ok)
    {
        RuxVector_RuxTransportAddressClear(list);
        ok = RuxVector_RuxTransportAddressPushBack(list, &a);
    }
    RuxTransportAddressDestruct(&a);
    return ok;
}

// The selected pair's local or remote address, constructed into address as the socket and
// connection getters construct theirs (nothing to destruct on false).
bool SelectedAddress(RuxRtpSession* s, uint64_t component, bool local, RuxTransportAddress* address)
{
    RuxTransport* transport = RuxIceMediaStreamGetTransport(&s->iceStream, component);
    if (!transport || !RuxTransportAddressConstructBase(address, transport))
        return false;
    if (local ? RuxIceMediaStreamGetSelectedLocalAddress(&s->iceStream, component, address)
              : RuxIceMediaStreamGetSelectedRemoteAddress(&s->iceStream, component, address))
        return true;
    RuxTransportAddressDestruct(address);
    return false;
}

bool RemoteAddress(RuxRtpSession* s, bool rtcp, RuxTransportAddress* address)
{
    if (s->useIce)
        return SelectedAddress(s, rtcp ? 2 : 1, false, address);
    RuxMutexGuard guard(&s->mutex);
    RuxTransportConnection* c = rtcp ? s->rtcpConnection : s->rtpConnection;
    return c && RuxTransportConnectionGetRemoteAddress(c, address);
}

bool RemoteAddresses(RuxRtpSession* s, bool rtcp, RuxVector_RuxTransportAddress* list)
{
    if (s->useIce)
        return RuxIceMediaStreamGetRemoteAddresses(&s->iceStream, rtcp ? 2 : 1, list);
    RuxTransportAddress a;
    if (!RemoteAddress(s, rtcp, &a))
        return false;
    RuxVector_RuxTransportAddressClear(list);
    const bool ok = RuxVector_RuxTransportAddressPushBack(list, &a);
    RuxTransportAddressDestruct(&a);
    return ok;
}

struct Path
{
    RuxTransportSocket* socket;
    RuxTransportConnection* connection;
};
// With ICE the selected pair's socket and connection of the component, or none: an option is then
// refused rather than set on a socket that media does not use.
Path IcePath(RuxRtpSession* s, uint64_t component)
{
    RuxTransportSocket* socket = RuxIceMediaStreamGetSocket(&s->iceStream, component);
    return {socket, socket ? RuxIceMediaStreamGetConnection(&s->iceStream, component) : nullptr};
}
Path RtpPath(RuxRtpSession* s)
{
    return s->useIce ? IcePath(s, 1) : Path{s->rtpSocket, s->rtpConnection};
}
Path RtcpPath(RuxRtpSession* s)
{
    return s->useIce ? IcePath(s, 2) : Path{s->rtcpSocket, s->rtcpConnection};
}

// Set on the socket; only when that fails, on the connection.
template <typename SocketSet, typename ConnectionSet, typename Value>
bool SetOption(RuxRtpSession* s, Path (*path)(RuxRtpSession*), SocketSet socketSet,
               ConnectionSet connectionSet, Value value)
{
    RuxMutexGuard guard(&s->mutex);
    const Path p = path(s);
    if (p.socket && socketSet(p.socket, value))
        return true;
    return p.connection && connectionSet(p.connection, value);
}

// Read from the socket; only when that fails, from the connection.
template <typename SocketGet, typename ConnectionGet, typename Value>
bool GetOption(RuxRtpSession* s, Path (*path)(RuxRtpSession*), SocketGet socketGet,
               ConnectionGet connectionGet, Value* value)
{
    RuxMutexGuard guard(&s->mutex);
    const Path p = path(s);
    if (p.socket && socketGet(p.socket, value))
        return true;
    return p.connection && connectionGet(p.connection, value);
}

bool SetPrecedence(RuxRtpSession* s, Path (*path)(RuxRtpSession*), int32_t precedence)
{
    if (precedence == -1)
        return true;
    RuxMutexGuard guard(&s->mutex);
    if (s->useIce)
        return RuxIceMediaStreamSetComponentPrecedence(&s->iceStream, path == RtpPath ? 1 : 2,
                                                       static_cast<uint32_t>(precedence));
    const Path p = path(s);
    const bool onSocket =
        p.socket && RuxTransportSocketSetPrecedence(p.socket, static_cast<uint32_t>(precedence));
    const bool onConnection = p.connection && RuxTransportConnectionSetPrecedence(
                                                  p.connection, static_cast<uint32_t>(precedence));
    return onSocket || onConnection;
}
}  // namespace

bool RuxRtpSessionGetLocalRtpAddresses(RuxRtpSession* session, RuxVector_RuxTransportAddress* list,
                                       bool validOnly)
{
    if (session->useIce)
        return RuxIceMediaStreamGetLocalAddresses(&session->iceStream, 1, list, validOnly);
    return LocalAddresses(session->rtpSocket, list, validOnly);
}
bool RuxRtpSessionGetLocalRtcpAddresses(RuxRtpSession* session, RuxVector_RuxTransportAddress* list,
                                        bool validOnly)
{
    if (session->useIce)
        return RuxIceMediaStreamGetLocalAddresses(&session->iceStream, 2, list, validOnly);
    return LocalAddresses(session->rtcpSocket, list, validOnly);
}
bool RuxRtpSessionGetLocalRtpAddress(RuxRtpSession* session, RuxTransportAddress* address)
{
    if (session->useIce)
        return SelectedAddress(session, 1, true, address);
    return session->rtpSocket && RuxTransportSocketGetLocalAddress(session->rtpSocket, address);
}
bool RuxRtpSessionGetLocalRtcpAddress(RuxRtpSession* session, RuxTransportAddress* address)
{
    if (session->useIce)
        return SelectedAddress(session, 2, true, address);
    return session->rtcpSocket && RuxTransportSocketGetLocalAddress(session->rtcpSocket, address);
}
bool RuxRtpSessionGetRemoteRtpAddresses(RuxRtpSession* session, RuxVector_RuxTransportAddress* list)
{
    return RemoteAddresses(session, false, list);
}
bool RuxRtpSessionGetRemoteRtcpAddresses(RuxRtpSession* session,
                                         RuxVector_RuxTransportAddress* list)
{
    return RemoteAddresses(session, true, list);
}
bool RuxRtpSessionGetRemoteRtpAddress(RuxRtpSession* session, RuxTransportAddress* address)
{
    return RemoteAddress(session, false, address);
}
bool RuxRtpSessionGetRemoteRtcpAddress(RuxRtpSession* session, RuxTransportAddress* address)
{
    return RemoteAddress(session, true, address);
}
bool RuxRtpSessionUsesIce(RuxRtpSession* session)
{
    return session->useIce;
}
bool RuxRtpSessionGetLocalIceState(RuxRtpSession* session, const char** ufrag,
                                   const char** password, bool* lite)
{
    return session->useIce &&
           RuxIceMediaStreamGetLocalIceState(&session->iceStream, ufrag, password, lite);
}
bool RuxRtpSessionGetRemoteIceState(RuxRtpSession* session, const char** ufrag,
                                    const char** password, bool* lite)
{
    return session->useIce &&
           RuxIceMediaStreamGetRemoteIceState(&session->iceStream, ufrag, password, lite);
}
bool RuxRtpSessionSetRemoteIceState(RuxRtpSession* session, const char* ufrag, const char* password,
                                    bool lite)
{
    if (!session->useIce)
        return false;
    RuxMutexGuard guard(&session->mutex);
    if (!RuxIceMediaStreamSetRemoteIceState(&session->iceStream, ufrag, password, lite))
        return false;
    session->iceRemoteStateSet = true;
    return true;
}

bool RuxRtpSessionSetRtpSendBufferSize(RuxRtpSession* session, size_t size)
{
    return SetOption(session, RtpPath, RuxTransportSocketSetSendBufferSize,
                     RuxTransportConnectionSetSendBufferSize, size);
}
bool RuxRtpSessionGetRtpSendBufferSize(RuxRtpSession* session, size_t* size)
{
    return GetOption(session, RtpPath, RuxTransportSocketGetSendBufferSize,
                     RuxTransportConnectionGetSendBufferSize, size);
}
bool RuxRtpSessionSetReceiveBufferSize(RuxRtpSession* session, size_t size)
{
    return SetOption(session, RtpPath, RuxTransportSocketSetReceiveBufferSize,
                     RuxTransportConnectionSetReceiveBufferSize, size);
}
bool RuxRtpSessionGetReceiveBufferSize(RuxRtpSession* session, size_t* size)
{
    return GetOption(session, RtpPath, RuxTransportSocketGetReceiveBufferSize,
                     RuxTransportConnectionGetReceiveBufferSize, size);
}
bool RuxRtpSessionSetRtcpSendBufferSize(RuxRtpSession* session, size_t size)
{
    return SetOption(session, RtcpPath, RuxTransportSocketSetSendBufferSize,
                     RuxTransportConnectionSetSendBufferSize, size);
}
bool RuxRtpSessionGetRtcpSendBufferSize(RuxRtpSession* session, size_t* size)
{
    return GetOption(session, RtcpPath, RuxTransportSocketGetSendBufferSize,
                     RuxTransportConnectionGetSendBufferSize, size);
}
bool RuxRtpSessionSetRtcpReceiveBufferSize(RuxRtpSession* session, size_t size)
{
    return SetOption(session, RtcpPath, RuxTransportSocketSetReceiveBufferSize,
                     RuxTransportConnectionSetReceiveBufferSize, size);
}
bool RuxRtpSessionGetRtcpReceiveBufferSize(RuxRtpSession* session, size_t* size)
{
    return GetOption(session, RtcpPath, RuxTransportSocketGetReceiveBufferSize,
                     RuxTransportConnectionGetReceiveBufferSize, size);
}
bool RuxRtpSessionSetRtpPrecedence(RuxRtpSession* session, int32_t precedence)
{
    return SetPrecedence(session, RtpPath, precedence);
}
bool RuxRtpSessionGetRtpPrecedence(RuxRtpSession* session, uint32_t* precedence)
{
    return GetOption(session, RtpPath, RuxTransportSocketGetPrecedence,
                     RuxTransportConnectionGetPrecedence, precedence);
}
bool RuxRtpSessionSetPrecedence(RuxRtpSession* session, int32_t precedence)
{
    return SetPrecedence(session, RtcpPath, precedence);
}
bool RuxRtpSessionGetPrecedence(RuxRtpSession* session, uint32_t* precedence)
{
    return GetOption(session, RtcpPath, RuxTransportSocketGetPrecedence,
                     RuxTransportConnectionGetPrecedence, precedence);
}

RuxCryptoPlugIn* RuxRtpSessionGetCryptoPlugIn(RuxRtpSession* session)
{
    RuxMutexGuard guard(&session->mutex);
    return session->cryptoPlugIn;
}
RuxCryptoSession* RuxRtpSessionGetCryptoSession(RuxRtpSession* session)
{
    RuxMutexGuard guard(&session->mutex);
    return session->cryptoSession;
}

RuxTime RuxRtpSessionGetAverageLatency(RuxRtpSession* session)
{
    return RuxLatencyStatsGetAvg(&session->latencyStats);
}
RuxTime RuxRtpSessionGetMaxLatency(RuxRtpSession* session)
{
    return RuxLatencyStatsGetMax(&session->latencyStats);
}
bool RuxRtpSessionClearLatency(RuxRtpSession* session)
{
    return RuxLatencyStatsClear(&session->latencyStats);
}

namespace
{
void ForwardAbandoned(RuxRtcpSession* rtcp, RuxRtpSourceId source)
{
    RuxRtpSession* s = static_cast<RuxRtpSession*>(RuxRtcpSessionGetUserData(rtcp));
    RuxMutexGuard guard(&s->mutex);
    const RuxRtpSessionSourceCallback cb = s->onAbandonedFeedback;
    guard.Unlock();
    if (cb)
        cb(s, source);
}
}  // namespace

bool RuxRtpSessionSetAbandonedFeedbackCallback(RuxRtpSession* session,
                                               RuxRtpSessionSourceCallback callback)
{
    RuxMutexGuard guard(&session->mutex);
    session->onAbandonedFeedback = callback;
    return RuxRtcpSessionSetAbandonedFeedbackCallback(&session->rtcpSession,
                                                      callback ? ForwardAbandoned : nullptr);
}
void* RuxRtpSessionGetMediaConnection(RuxRtpSession* session)
{
    return session->mediaConnection;
}
RuxTime RuxRtpSessionGetRoundTripTime(RuxRtpSession* session, RuxRtpSourceId source)
{
    RuxMutexGuard guard(&session->mutex);
    if (!RuxRtcpSessionFindRemoteMember(&session->rtcpSession, source))
        return RUX_TIME_INFINITE;
    return RuxRtcpSessionGetRoundTripTime(&session->rtcpSession, source);
}

// ---- RTCP forwarders ----
uint64_t RuxRtpSessionGetSessionBandwidth(RuxRtpSession* s)
{
    return RuxRtcpSessionGetSessionBandwidth(&s->rtcpSession);
}
bool RuxRtpSessionSetSessionBandwidth(RuxRtpSession* s, uint64_t bitsPerSecond)
{
    return RuxRtcpSessionSetSessionBandwidth(&s->rtcpSession, bitsPerSecond);
}
bool RuxRtpSessionGetLocalReceiver(RuxRtpSession* s, RuxRtpSourceId* source)
{
    return RuxRtcpSessionGetLocalReceiver(&s->rtcpSession, source);
}
bool RuxRtpSessionSetLocalReceiver(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionSetLocalReceiver(&s->rtcpSession, source);
}
size_t RuxRtpSessionGetNumLocalMembers(RuxRtpSession* s)
{
    return RuxRtcpSessionGetNumLocalMembers(&s->rtcpSession);
}
uint32_t RuxRtpSessionGetDefaultSampleRate(RuxRtpSession* s)
{
    return RuxRtcpSessionGetDefaultSampleRate(&s->rtcpSession);
}
bool RuxRtpSessionSetDefaultSampleRate(RuxRtpSession* s, uint32_t rate)
{
    return RuxRtcpSessionSetDefaultSampleRate(&s->rtcpSession, rate);
}
uint32_t RuxRtpSessionGetLocalMemberSampleRate(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionGetLocalMemberSampleRate(&s->rtcpSession, source);
}
uint32_t RuxRtpSessionGetRemoteMemberSampleRate(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionGetRemoteMemberSampleRate(&s->rtcpSession, source);
}
bool RuxRtpSessionSetLocalMemberSampleRate(RuxRtpSession* s, RuxRtpSourceId source, uint32_t rate)
{
    return RuxRtcpSessionSetLocalMemberSampleRate(&s->rtcpSession, source, rate);
}
bool RuxRtpSessionSetRemoteMemberSampleRate(RuxRtpSession* s, RuxRtpSourceId source, uint32_t rate)
{
    return RuxRtcpSessionSetRemoteMemberSampleRate(&s->rtcpSession, source, rate);
}
bool RuxRtpSessionSetLocalMemberSdesItem(RuxRtpSession* s, RuxRtpSourceId source, uint32_t item,
                                         const char* text)
{
    return RuxRtcpSessionSetLocalMemberSdesItem(&s->rtcpSession, source, item, text);
}
bool RuxRtpSessionGetLocalMemberSdesItem(RuxRtpSession* s, RuxRtpSourceId source, uint32_t item,
                                         RuxString* value)
{
    return RuxRtcpSessionGetLocalMemberSdesItem(&s->rtcpSession, source, item, value);
}
bool RuxRtpSessionGetRemoteMemberCname(RuxRtpSession* s, RuxRtpSourceId source, RuxString* cname)
{
    return RuxRtcpSessionGetRemoteMemberCname(&s->rtcpSession, source, cname);
}
bool RuxRtpSessionSetLocalMemberExtension(RuxRtpSession* s, RuxRtpSourceId source,
                                          const RuxString* octets, bool append)
{
    return RuxRtcpSessionSetLocalMemberExtension(&s->rtcpSession, source, octets, append);
}
bool RuxRtpSessionSetLocalMemberExtensionBytes(RuxRtpSession* s, RuxRtpSourceId source,
                                               const void* octets, size_t length, bool append)
{
    return RuxRtcpSessionSetLocalMemberExtensionBytes(&s->rtcpSession, source, octets, length,
                                                      append);
}
void RuxRtpSessionAssociateTimestamps(RuxRtpSession* s, RuxRtpSourceId source,
                                      uint32_t rtpTimestamp, uint64_t sampleTime)
{
    RuxRtcpSessionAssociateTimestamps(&s->rtcpSession, source, rtpTimestamp, sampleTime);
}
bool RuxRtpSessionSendBye(RuxRtpSession* s, const char* reason)
{
    return RuxRtcpSessionSendBye(&s->rtcpSession, reason);
}
bool RuxRtpSessionSendByeForMember(RuxRtpSession* s, RuxRtpSourceId source, const char* reason)
{
    return RuxRtcpSessionSendByeForMember(&s->rtcpSession, source, reason);
}
bool RuxRtpSessionSendFeedbackPacket(RuxRtpSession* s, const RuxRtcpSubpacket* subpacket)
{
    return RuxRtcpSessionSendFeedbackPacket(&s->rtcpSession, subpacket);
}
bool RuxRtpSessionSendAbaFeedback(RuxRtpSession* s, uint32_t timestamp, uint32_t delay,
                                  uint32_t rate, uint32_t loss, uint32_t abaRate,
                                  int32_t averageDelayDifference, uint32_t averageArrivalDifference)
{
    return RuxRtcpSessionSendAbaFeedback(&s->rtcpSession, timestamp, delay, rate, loss, abaRate,
                                         averageDelayDifference, averageArrivalDifference);
}
bool RuxRtpSessionSendOldAbaFeedback(RuxRtpSession* s, uint32_t timestamp, uint32_t delay,
                                     uint32_t rate, uint32_t loss, uint32_t bandwidth)
{
    return RuxRtcpSessionSendOldAbaFeedback(&s->rtcpSession, timestamp, delay, rate, loss,
                                            bandwidth);
}
bool RuxRtpSessionSendAvailableLinkBitrate(RuxRtpSession* s, uint32_t bitrate)
{
    return RuxRtcpSessionSendAvailableLinkBitrate(&s->rtcpSession, bitrate);
}
bool RuxRtpSessionSendFir(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionSendFir(&s->rtcpSession, source);
}
bool RuxRtpSessionIsFirOutstanding(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionIsFirOutstanding(&s->rtcpSession, source);
}
bool RuxRtpSessionClearFir(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionClearFir(&s->rtcpSession, source);
}
bool RuxRtpSessionSetNackTrackerSize(RuxRtpSession* s, RuxRtpSourceId source, size_t size)
{
    return RuxRtcpSessionSetNackTrackerSize(&s->rtcpSession, source, size);
}
bool RuxRtpSessionSendNack(RuxRtpSession* s, RuxRtpSourceId source, uint16_t seq)
{
    return RuxRtcpSessionSendNack(&s->rtcpSession, source, seq);
}
bool RuxRtpSessionIsNacking(RuxRtpSession* s, RuxRtpSourceId source, uint16_t seq)
{
    return RuxRtcpSessionIsNacking(&s->rtcpSession, source, seq);
}
bool RuxRtpSessionClearNack(RuxRtpSession* s, RuxRtpSourceId source, uint16_t seq)
{
    return RuxRtcpSessionClearNack(&s->rtcpSession, source, seq);
}
bool RuxRtpSessionClearNacks(RuxRtpSession* s, RuxRtpSourceId source, uint16_t first, uint16_t end)
{
    return RuxRtcpSessionClearNacks(&s->rtcpSession, source, first, end);
}
bool RuxRtpSessionClearNacksBefore(RuxRtpSession* s, RuxRtpSourceId source, uint16_t seq)
{
    return RuxRtcpSessionClearNacksBefore(&s->rtcpSession, source, seq);
}
size_t RuxRtpSessionGetNackCount(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionGetNackCount(&s->rtcpSession, source);
}
uint32_t RuxRtpSessionGetLossFraction(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionGetLossFraction(&s->rtcpSession, source);
}
bool RuxRtpSessionRemoveRemoteMember(RuxRtpSession* s, RuxRtpSourceId source)
{
    return RuxRtcpSessionRemoveRemoteMember(&s->rtcpSession, source);
}

#include "RuxRtpSession.h"

#include <cinttypes>
#include <vector>

#include "RuxAssert.h"
#include "RuxIpAddress.h"
#include "RuxLog.h"
#include "RuxRtp.h"
#include "RuxSocket.h"
#include "RuxStdCLib.h"
#include "RuxStreamFramer.h"
#include "RuxTime.h"
#include "RuxTransport.h"

namespace
{
// IPv4 and UDP headers, counted with every received packet.
constexpr size_t kLowerLayerOverhead = 28;
constexpr uint32_t kIpv6RtcpOverhead = 48;
constexpr size_t kLatencyCapacity = 60;
constexpr size_t kHeaderBufferSize = 76;
// A datagram up to an Ethernet MTU fits the receive buffer made at construction; a larger one
// grows it once.
constexpr size_t kReceiveBufferSize = 2048;
constexpr int64_t kNanosecondsPerSecond = 1000000000;

RuxLogCategory Rtp()
{
    return RuxRtpGetLogCategory();
}
RuxLogCategory Rtcp()
{
    return RuxRtcpGetLogCategory();
}
void* P(const void* p)
{
    return const_cast<void*>(p);
}
char Flag(bool b)
{
    return b ? 'T' : 'F';
}

RuxRtpSession* FromReceiver(RuxTransportReceiver* receiver)
{
    return reinterpret_cast<RuxRtpSessionReceiver*>(receiver)->session;
}
RuxRtpSession* FromRtcp(RuxRtcpSession* rtcp)
{
    return static_cast<RuxRtpSession*>(RuxRtcpSessionGetUserData(rtcp));
}

RuxDataBuffer* NewBuffer(RuxAllocator* allocator)
{
    RuxDataBuffer* b = RuxNew<RuxDataBuffer>(allocator);
    if (b && !RuxDataBufferConstruct(b, 0, allocator))
    {
        RuxDelete(allocator, b);
        return nullptr;
    }
    return b;
}
void FreeBuffer(RuxAllocator* allocator, RuxDataBuffer* b)
{
    if (!b)
        return;
    RuxDataBufferDestruct(b);
    RuxDelete(allocator, b);
}

const RuxEncryption* EncryptionOf(RuxConnection* c, int32_t type)
{
    const RuxComponent* component = c ? RuxConnectionGetComponentByType(c, type) : nullptr;
    return component ? RuxComponentGetEncryption(component) : nullptr;
}
const RuxAuthentication* AuthenticationOf(RuxConnection* c, int32_t type)
{
    const RuxComponent* component = c ? RuxConnectionGetComponentByType(c, type) : nullptr;
    return component ? RuxComponentGetAuthentication(component) : nullptr;
}
bool HasCryptoData(RuxConnection* c)
{
    return EncryptionOf(c, 0) || AuthenticationOf(c, 0) || EncryptionOf(c, 1) ||
           AuthenticationOf(c, 1);
}

// The crypto session for the stored connection, given its local crypto data; null (logged) when
// the plug-in refuses either step.
RuxCryptoSession* MakeCryptoSession(RuxRtpSession* s, RuxCryptoPlugIn* plugIn)
{
    RuxCryptoSession* cs = RuxCryptoPlugInCreateSession(plugIn);
    if (!cs)
    {
        RUX_LOG(RUX_LOG_ERROR, Rtp(), "Unable to create crypto session for RTP session %p", P(s));
        return nullptr;
    }
    RuxConnection* c = &s->connection;
    if (!RuxCryptoSessionSetLocalCryptoData(cs, RuxConnectionGetSrtpKeys(c), EncryptionOf(c, 0),
                                            AuthenticationOf(c, 0), EncryptionOf(c, 1),
                                            AuthenticationOf(c, 1)))
    {
        RUX_LOG(RUX_LOG_ERROR, Rtp(), "Unable to set local crypto data for RTP session %p", P(s));
        RuxCryptoPlugInDestroySession(plugIn, cs);
        return nullptr;
    }
    return cs;
}

void DestroyCryptoSession(RuxRtpSession* s)
{
    if (s->cryptoSession)
        RuxCryptoPlugInDestroySession(s->cryptoPlugIn, s->cryptoSession);
    s->cryptoSession = nullptr;
}

bool SameIp(const RuxSocketAddress* a, const RuxSocketAddress* b)
{
    return a && b &&
           RuxIpAddressEqual(RuxSocketAddressGetIpAddress(a), RuxSocketAddressGetIpAddress(b));
}

// The source filter; the caller holds the mutex.
bool FromDestination(RuxRtpSession* s, bool isRtcp, const RuxSocketAddress* source)
{
    return s->destinationSet && SameIp(source, isRtcp ? &s->rtcpDestination : &s->rtpDestination);
}

void LogFiltered(RuxRtpSession* s, const char* what, const RuxSocketAddress* source)
{
    s->filteredPackets.fetch_add(1, std::memory_order_relaxed);
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, Rtp()))
        return;
    char text[64] = "unknown address";
    if (source)
        RuxSocketAddressAsStr(source, text, sizeof text);
    RUX_LOG(RUX_LOG_DEBUG, Rtp(),
            "RTP session %p: dropped %s from %s, which is not the signalled destination", P(s),
            what, text);
}

// Copies a datagram into the session's receive buffer; *packet becomes a view of it that the
// caller destructs. The caller holds the mutex: the buffer's block is written only while this
// session is its sole holder, so a payload the owner kept, or another thread's packet, is never
// overwritten.
bool TakeDatagram(RuxRtpSession* s, const uint8_t* data, size_t length, RuxDataBuffer* packet)
{
    RuxDataBuffer* b = &s->receiveBuffer;
    if (!RuxDataBufferReserveDiscard(b, length > kReceiveBufferSize ? length : kReceiveBufferSize,
                                     s->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Unable to allocate receive buffer");
        return false;
    }
    RuxDataBufferWriteBytes(b, data, length);
    RuxDataBufferSetBitPosition(b, 0);
    RuxDataBufferConstructCopy(packet, b);
    return true;
}

void ProcessRtpPacket(RuxRtpSession* s, const RuxDataBuffer* packet,
                      const RuxTransportPacketInfo* packetInfo)
{
    RuxMutexGuard guard(&s->mutex);
    RuxTime arrival =
        packetInfo ? RuxTransportPacketInfoGetArrivalTime(packetInfo) : RUX_TIME_INFINITE;
    if (s->rateTracker && arrival == RUX_TIME_INFINITE)
        arrival = RuxTimeGetCurrentMonotonicTime();
    RuxDataBuffer plain;
    RuxDataBufferConstructCopy(&plain, packet);
    if (s->cryptoSession)
    {
        RuxDataBuffer out;
        RuxDataBufferConstruct(&out, 0, s->allocator);
        if (!RuxCryptoSessionDecryptRtp(s->cryptoSession, packet, &out, s->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtp(), "Failure decrypting received RTP");
            if (s->rateTracker)
            {
                const RuxAuthentication* a = AuthenticationOf(&s->connection, 0);
                const uint64_t tagBits = a ? RuxAuthenticationGetTagLength(a) : 0;
                const uint64_t bits =
                    (RuxDataBufferGetLength(packet) + kLowerLayerOverhead) * 8 - tagBits;
                RuxRateTrackerUpdateWithTime(s->rateTracker, bits, arrival);
            }
            RuxDataBufferDestruct(&out);
            RuxDataBufferDestruct(&plain);
            return;
        }
        RuxDataBufferSwap(&plain, &out);
        RuxDataBufferDestruct(&out);
    }
    if (s->rateTracker)
        RuxRateTrackerUpdateWithTime(
            s->rateTracker, (RuxDataBufferGetLength(&plain) + kLowerLayerOverhead) * 8, arrival);
    RuxDataBuffer payload;
    RuxDataBufferConstruct(&payload, 0, s->allocator);
    if (!RuxRtpHeaderParse(&s->receiveHeader, &plain, &payload))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtp(), "Malformed RTP");
        RuxDataBufferDestruct(&payload);
        RuxDataBufferDestruct(&plain);
        return;
    }
    const RuxRtpHeader* h = &s->receiveHeader;
    RUX_LOG(RUX_LOG_RECEIVED, Rtp(),
            "RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u "
            "ssrc=%u length=%u}",
            Flag(h->padding), Flag(h->extension), Flag(h->marker), h->payloadType,
            h->sequenceNumber, h->timestamp, h->ssrc,
            static_cast<unsigned>(RuxDataBufferGetLength(packet)));
    const bool result = RuxRtcpSessionRtpReceived(&s->rtcpSession, h, &plain);
    const RuxRtpSessionRtpCallback onRtp = s->callbacks.onRtp;
    guard.Unlock();
    if (onRtp)
        onRtp(s, h, &payload, result, packetInfo);
    RuxDataBufferDestruct(&payload);
    RuxDataBufferDestruct(&plain);
}

void ProcessRtcpPacket(RuxRtpSession* s, const RuxDataBuffer* packet)
{
    RuxMutexGuard guard(&s->mutex);
    RuxDataBuffer plain;
    RuxDataBufferConstructCopy(&plain, packet);
    if (s->cryptoSession)
    {
        RuxDataBuffer out;
        RuxDataBufferConstruct(&out, 0, s->allocator);
        const bool ok = RuxCryptoSessionDecryptRtcp(s->cryptoSession, packet, &out, s->allocator);
        RuxDataBufferSwap(&plain, &out);
        RuxDataBufferDestruct(&out);
        if (!ok)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtcp(), "Failure decrypting received RTCP");
            RuxDataBufferDestruct(&plain);
            return;
        }
    }
    guard.Unlock();
    RuxRtcpSessionRtcpReceived(&s->rtcpSession, &plain);
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RUX_LOG(RUX_LOG_RECEIVED, Rtcp(), "RTCP arrived [%u.%09u] {length=%u}",
            static_cast<unsigned>(now / kNanosecondsPerSecond),
            static_cast<unsigned>(now % kNanosecondsPerSecond),
            static_cast<unsigned>(RuxDataBufferGetLength(&plain)));
    RuxDataBufferDestruct(&plain);
}

bool FramerSend(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* context)
{
    return RuxTransportConnectionSendMsg(static_cast<RuxTransportConnection*>(context), buffers,
                                         count);
}

void PrintRemote(RuxTransportConnection* c, char* buffer, size_t size)
{
    if (!c || RuxTransportConnectionPrintRemoteAddress(c, buffer, size) == 0)
        RuxStrLCpy(buffer, "unknown address", size);
}

// The connection a packet of the path leaves on (with ICE the selected pair's).
RuxTransportConnection* RtpConnectionOf(RuxRtpSession* s)
{
    return s->useIce ? RuxIceMediaStreamGetConnection(&s->iceStream, 1) : s->rtpConnection;
}
RuxTransportConnection* RtcpConnectionOf(RuxRtpSession* s)
{
    return s->useIce ? RuxIceMediaStreamGetConnection(&s->iceStream, 2) : s->rtcpConnection;
}

// RTCP session send callback; the mutex is held.
void SendRtcp(RuxRtcpSession* rtcp, const RuxString* packet)
{
    RuxRtpSession* s = FromRtcp(rtcp);
    const void* data = RuxStringData(packet);
    size_t length = RuxStringLength(packet);
    RuxDataBuffer out;
    RuxDataBufferConstruct(&out, 0, s->allocator);
    if (s->cryptoSession)
    {
        if (!RuxCryptoSessionEncryptRtcp(s->cryptoSession, data, length, &out, s->allocator))
        {
            RUX_LOG(RUX_LOG_ERROR, Rtcp(), "Unable to encrypt RTCP packet in RTP session %p", P(s));
            RuxDataBufferDestruct(&out);
            return;
        }
        data = RuxDataBufferGetDataConst(&out);
        length = RuxDataBufferGetLength(&out);
    }
    if (!s->useIce && !s->rtcpConnection)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtcp(),
                     "SendRtcp invoked when RTCP destination is unspecified.");
        RuxDataBufferDestruct(&out);
        return;
    }
    const bool ok = s->useIce ? RuxIceMediaStreamSend(&s->iceStream, 2, data, length)
                    : s->useFramer
                        ? RuxStreamFramerSendData(RuxRtpStreamFramerGetFramer(&s->rtcpFramer), data,
                                                  length, true, FramerSend, s->rtcpConnection)
                        : RuxTransportConnectionSend(s->rtcpConnection, data, length);
    RuxDataBufferDestruct(&out);
    if (!ok)
    {
        RUX_LOG(RUX_LOG_ERROR, Rtcp(), "RTP session %p: error sending to RTCP socket", P(s));
        if (s->callbacks.onSendError)
            s->callbacks.onSendError(s, RUX_RTP_SESSION_SEND_ERROR_STATUS, true, true);
        return;
    }
    if (RuxLogIsEnabled(RUX_LOG_SENT, Rtcp()))
    {
        char remote[64];
        PrintRemote(RtcpConnectionOf(s), remote, sizeof remote);
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        RUX_LOG(RUX_LOG_SENT, Rtcp(), "RTCP sent [%u.%09u] to %s {length=%u}",
                static_cast<unsigned>(now / kNanosecondsPerSecond),
                static_cast<unsigned>(now % kNanosecondsPerSecond), remote,
                static_cast<unsigned>(length));
    }
}

void ForwardSubpacket(RuxRtcpSession* rtcp, const RuxRtcpSubpacket* subpacket)
{
    RuxRtpSession* s = FromRtcp(rtcp);
    if (s->callbacks.onRtcpSubpacket)
        s->callbacks.onRtcpSubpacket(s, subpacket);
}
void LocalRemoved(RuxRtcpSession* rtcp, RuxRtpSourceId source)
{
    RuxRtpSession* s = FromRtcp(rtcp);
    if (s->cryptoSession)
        RuxCryptoSessionRemoveLocalSource(s->cryptoSession, source);
}
void RemoteRemoved(RuxRtcpSession* rtcp, RuxRtpSourceId source)
{
    RuxRtpSession* s = FromRtcp(rtcp);
    if (s->cryptoSession)
        RuxCryptoSessionRemoveRemoteSource(s->cryptoSession, source);
}

bool OpenReceiveSockets(RuxRtpSession* s, const RuxTransportAddress* rtpAddress,
                        const RuxTransportAddress* rtcpAddress)
{
    RuxTransportAddress derived;
    bool ownDerived = false;
    if (!rtcpAddress)
    {
        const RuxSocketAddress* sa = RuxTransportAddressGetAddress(rtpAddress);
        if (sa && RuxSocketAddressGetPort(sa) != 0)
        {
            RuxSocketAddress next;
            if (!RuxSocketAddressConstructWithPort(
                    &next, sa, static_cast<uint16_t>(RuxSocketAddressGetPort(sa) + 1)))
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Unable to construct local RTCP address.");
                return false;
            }
            ownDerived = RuxTransportAddressConstructCopy(&derived, rtpAddress) &&
                         RuxTransportAddressSetAddress(&derived, &next);
            RuxSocketAddressDestruct(&next);
            if (!ownDerived)
            {
                RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(),
                             "Unable to construct local RTCP transport address.");
                return false;
            }
            rtcpAddress = &derived;
        }
        else
        {
            rtcpAddress = rtpAddress;
        }
    }
    const bool ok = RuxTransportCreateSocketPair(s->transport, rtpAddress, rtcpAddress,
                                                 &s->rtpSocket, &s->rtcpSocket);
    if (ownDerived)
        RuxTransportAddressDestruct(&derived);
    if (!ok)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Unable to open local RTP and RTCP sockets.");
        s->rtpSocket = s->rtcpSocket = nullptr;
        return false;
    }
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, Rtp()))
    {
        char rtp[64] = "unknown address";
        char rtcp[64] = "unknown address";
        RuxTransportAddress a;
        if (RuxTransportSocketGetLocalAddress(s->rtpSocket, &a))
        {
            RuxTransportAddressToString(&a, rtp, sizeof rtp);
            RuxTransportAddressDestruct(&a);
        }
        if (RuxTransportSocketGetLocalAddress(s->rtcpSocket, &a))
        {
            RuxTransportAddressToString(&a, rtcp, sizeof rtcp);
            RuxTransportAddressDestruct(&a);
        }
        RUX_LOG(RUX_LOG_DEBUG, Rtp(), "Opened RTP ports: RTP=%s, RTCP=%s", rtp, rtcp);
    }
    return true;
}

bool LocalIsIpv6(RuxTransportSocket* socket)
{
    RuxTransportAddress a;
    if (!RuxTransportSocketGetLocalAddress(socket, &a))
        return false;
    const RuxSocketAddress* sa = RuxTransportAddressGetAddress(&a);
    const bool v6 = sa && RuxIpAddressIsV6(RuxSocketAddressGetIpAddress(sa));
    RuxTransportAddressDestruct(&a);
    return v6;
}

const RuxTransportReceiverPlugIn kReceiverTable{
    RuxRtpSessionOnNewConnection, RuxRtpSessionOnConnectComplete, RuxRtpSessionOnConnectionClosed,
    RuxRtpSessionProcessData, RuxRtpSessionProcessPacket};

// A connection taken out of the session, destroyed after the mutex is released.
struct Taken
{
    RuxTransportSocket* socket = nullptr;
    RuxTransportConnection* connection = nullptr;
    RuxDataBuffer* buffer = nullptr;
};
void DestroyTaken(RuxRtpSession* s, Taken& t)
{
    if (t.connection)
        RuxTransportSocketDestroyConnection(t.socket, t.connection);
    FreeBuffer(s->allocator, t.buffer);
    t = Taken{};
}
Taken TakeRtp(RuxRtpSession* s)
{
    Taken t{s->rtpSocket, s->rtpConnection, s->rtpConnectionBuffer};
    s->rtpConnection = nullptr;
    s->rtpConnectionBuffer = nullptr;
    return t;
}
Taken TakeRtcp(RuxRtpSession* s)
{
    Taken t{s->rtcpSocket, s->rtcpConnection, s->rtcpConnectionBuffer};
    s->rtcpConnection = nullptr;
    s->rtcpConnectionBuffer = nullptr;
    return t;
}

bool RemoteIpIs(RuxTransportConnection* c, const RuxSocketAddress* ip)
{
    RuxTransportAddress remote;
    if (!c || !RuxTransportConnectionGetRemoteAddress(c, &remote))
        return false;
    const bool same = SameIp(RuxTransportAddressGetAddress(&remote), ip);
    RuxTransportAddressDestruct(&remote);
    return same;
}

// Makes a connection on the socket; the old one is handed back in *old.
bool Connect(RuxRtpSession* s, RuxTransportSocket* socket, const RuxTransportAddress* destination,
             RuxTransportConnection** connection, RuxDataBuffer** buffer)
{
    RuxDataBuffer* b = NewBuffer(s->allocator);
    if (!b)
        return false;
    int32_t state = 0;
    RuxTransportConnection* c = RuxTransportSocketCreateConnection(socket, destination, b, &state);
    if (!c)
    {
        FreeBuffer(s->allocator, b);
        return false;
    }
    *connection = c;
    *buffer = b;
    return true;
}

bool IsOpen(RuxTransportConnection* c)
{
    return c && RuxTransportConnectionGetState(c) == RUX_TRANSPORT_CONNECTION_OPEN;
}
bool IsConnecting(RuxTransportConnection* c)
{
    return c && RuxTransportConnectionGetState(c) == RUX_TRANSPORT_CONNECTION_CONNECTING;
}

// Stream data gathered for one connection; whole packets are kept for processing after the
// mutex is released, so that onRtp is called without it.
struct Gather
{
    RuxRtpSession* session;
    RuxDataBuffer* buffer;
    std::vector<RuxDataBuffer>* complete;
};

bool AppendPiece(Gather* g, const uint8_t* data, size_t length, bool complete)
{
    RuxDataBuffer* b = g->buffer;
    const size_t have = RuxDataBufferGetLength(b);
    if (have + length > RuxDataBufferGetCapacity(b) || !RuxDataBufferIsExclusive(b))
    {
        RuxDataBuffer grown;
        if (!RuxDataBufferConstruct(&grown, (have + length) * 2, g->session->allocator))
            return false;
        if (have)
            RuxDataBufferWriteBytes(&grown, RuxDataBufferGetDataConst(b), have);
        RuxDataBufferSwap(b, &grown);
        RuxDataBufferDestruct(&grown);
    }
    RuxDataBufferSetBitPosition(b, have * 8);
    RuxDataBufferWriteBytes(b, data, length);
    if (!complete)
        return true;
    g->complete->emplace_back();
    RuxDataBufferConstructCopy(&g->complete->back(), b);
    RuxDataBufferSetBitPosition(&g->complete->back(), 0);
    // The whole packet now shares the block; the next one starts in a fresh block.
    RuxDataBufferDestruct(b);
    RuxDataBufferConstruct(b, 0, g->session->allocator);
    return true;
}

void DeliverPiece(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool complete,
                  const RuxTransportPacketInfo*, void* context)
{
    Gather* g = static_cast<Gather*>(context);
    if (!AppendPiece(g, data, length, complete))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Unable to allocate receive buffer");
}
// Set-destinations with ICE; the caller holds the mutex (recursive, so that a checking result
// reported at once on this thread finds it free to take).
bool SetIceDestinations(RuxRtpSession* s, RuxVector_RuxTransportAddress* rtpAddresses,
                        RuxVector_RuxTransportAddress* rtcpAddresses, bool* connected)
{
    if (!s->iceRemoteStateSet)
    {
        RUX_LOG(RUX_LOG_ERROR, Rtp(),
                "SetDestinations called before the remote ICE state of RTP session %p was set",
                P(s));
        return false;
    }
    if ((rtpAddresses && !RuxIceMediaStreamSetRemoteAddresses(&s->iceStream, 1, rtpAddresses)) ||
        (rtcpAddresses && !RuxIceMediaStreamSetRemoteAddresses(&s->iceStream, 2, rtcpAddresses)))
        return false;
    if (!s->iceCheckingStarted)
    {
        if (!RuxIceMediaStreamStartConnectivityChecking(
                &s->iceStream, RuxRtpSessionOnIceConnectivityCheckingComplete, s))
            return false;
        s->iceCheckingStarted = true;
    }
    if (connected)
        *connected = s->iceCheckSucceeded;
    return true;
}
}  // namespace

RuxRtpSessionCallbacks* RuxRtpSessionCallbacksConstruct(
    RuxRtpSessionCallbacks* callbacks, uint32_t mode, RuxRtpSessionRtpCallback onRtp,
    RuxRtpSessionRtcpSubpacketCallback onRtcpSubpacket, RuxRtpSessionSendErrorCallback onSendError,
    RuxRtpSessionCompleteCallback onGatheringComplete,
    RuxRtpSessionCompleteCallback onConnectivityComplete, RuxTimerManager* timerManager,
    RuxTime regularInterval, uint32_t clockRate, RuxCryptoPlugIn* cryptoPlugIn,
    RuxAllocator* allocator)
{
    *callbacks = RuxRtpSessionCallbacks{mode,
                                        onRtp,
                                        onRtcpSubpacket,
                                        onSendError,
                                        onGatheringComplete,
                                        onConnectivityComplete,
                                        timerManager,
                                        regularInterval,
                                        clockRate,
                                        cryptoPlugIn,
                                        allocator,
                                        RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS};
    return callbacks;
}

void RuxRtpSessionCallbacksClear(RuxRtpSessionCallbacks* callbacks)
{
    *callbacks = RuxRtpSessionCallbacks{};
}

RuxRtpSession* RuxRtpSessionConstruct(
    RuxRtpSession* session, uint32_t profile, const RuxRtpSessionCallbacks* callbacks,
    uint64_t sessionBandwidth, RuxVector_RuxTransportAddress* localRtpAddresses,
    RuxVector_RuxTransportAddress* localRtcpAddresses, RuxIceMultimediaSession* iceSession,
    const RuxConnection* connection, RuxRateTracker* rateTracker, void* mediaConnection)
{
    RuxRtpSession* s = session;
    RuxAllocator* allocator = callbacks->allocator;
    if (!iceSession &&
        (!localRtpAddresses || RuxVector_RuxTransportAddressSize(localRtpAddresses) == 0))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "No local RTP address for RTP session");
        return nullptr;
    }
    new (&s->filteredPackets) std::atomic<uint64_t>(0);
    const RuxRtcpSessionCallbacks rtcpCallbacks{SendRtcp, ForwardSubpacket, LocalRemoved,
                                                RemoteRemoved};
    if (!RuxMutexConstruct(&s->mutex))
        return nullptr;
    if (!RuxRtcpSessionConstruct(&s->rtcpSession, profile, callbacks->mode, &rtcpCallbacks,
                                 callbacks->timerManager, callbacks->regularInterval,
                                 callbacks->clockRate, sessionBandwidth, s, &s->mutex, allocator))
    {
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    }
    if (callbacks->maxRemoteMembers != 0)
        RuxRtcpSessionSetMaxRemoteMembers(&s->rtcpSession, callbacks->maxRemoteMembers);
    int stage = 0;
    auto undo = [&]()
    {
        if (stage >= 5)
            RuxLatencyStatsDestruct(&s->latencyStats);
        if (stage >= 4 && s->useIce)
            RuxIceMediaStreamDestruct(&s->iceStream);
        if (stage >= 4 && !s->useIce)
        {
            RuxTransportDestroySocket(s->transport, s->rtcpSocket);
            RuxTransportDestroySocket(s->transport, s->rtpSocket);
        }
        if (stage >= 3 && !s->useIce)
        {
            RuxTransportReceiverDestructBase(&s->receiver.base);
            RuxRtpStreamFramerDestruct(&s->rtcpFramer);
            RuxRtpStreamFramerDestruct(&s->rtpFramer);
        }
        if (stage >= 2)
            RuxConnectionDestruct(&s->connection);
        if (stage >= 1)
        {
            RuxDataBufferDestruct(&s->receiveBuffer);
            RuxRtpHeaderDestruct(&s->receiveHeader);
        }
        RuxRtcpSessionDestruct(&s->rtcpSession);
        RuxMutexDestruct(&s->mutex);
        return nullptr;
    };
    if (!RuxRtpHeaderConstruct(&s->receiveHeader, allocator))
        return undo();
    if (!RuxDataBufferConstruct(&s->receiveBuffer, kReceiveBufferSize, allocator))
    {
        RuxRtpHeaderDestruct(&s->receiveHeader);
        return undo();
    }
    stage = 1;
    if (!RuxConnectionConstructCopy(&s->connection, connection))
        return undo();
    stage = 2;
    s->started = false;
    s->useIce = iceSession != nullptr;
    s->iceRemoteStateSet = s->iceCheckingStarted = s->iceCheckSucceeded = false;
    s->transport = nullptr;
    s->useFramer = false;
    s->rtpConnectionBuffer = s->rtcpConnectionBuffer = nullptr;
    s->mediaConnection = mediaConnection;
    s->allocator = allocator;
    s->rtpConnection = s->rtcpConnection = nullptr;
    s->rtpSocket = s->rtcpSocket = nullptr;
    s->connected = false;
    s->destinationSet = false;
    RuxSocketAddressConstructDefault(&s->rtpDestination);
    RuxSocketAddressConstructDefault(&s->rtcpDestination);
    if (s->useIce)
    {
        stage = 3;
        if (!RuxIceMediaStreamConstruct(&s->iceStream, 2, iceSession, localRtpAddresses,
                                        RuxRtpSessionOnIcePacketReceived,
                                        RuxRtpSessionOnIceComponentClosed, s, allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Unable to construct ICE media stream.");
            return undo();
        }
        stage = 4;
    }
    else
    {
        if (!RuxRtpStreamFramerConstruct(&s->rtpFramer, true, allocator))
            return undo();
        if (!RuxRtpStreamFramerConstruct(&s->rtcpFramer, true, allocator))
        {
            RuxRtpStreamFramerDestruct(&s->rtpFramer);
            return undo();
        }
        RuxTransportReceiverConstructBase(&s->receiver.base, &kReceiverTable);
        s->receiver.session = s;
        stage = 3;
        const RuxTransportAddress* rtpAddress =
            RuxTransportAddressListGetDefault(localRtpAddresses);
        const RuxTransportAddress* rtcpAddress =
            localRtcpAddresses && RuxVector_RuxTransportAddressSize(localRtcpAddresses) == 0
                ? rtpAddress
                : nullptr;
        s->transport = RuxTransportAddressGetTransport(rtpAddress);
        if (!s->transport)
            return undo();
        s->useFramer = !RuxTransportIsConnectionless(s->transport) &&
                       !RuxTransportIsPacketOriented(s->transport);
        if (!OpenReceiveSockets(s, rtpAddress, rtcpAddress))
            return undo();
        stage = 4;
        if (LocalIsIpv6(s->rtpSocket) &&
            !RuxRtcpSessionSetOverhead(&s->rtcpSession, kIpv6RtcpOverhead))
            return undo();
    }
    s->callbacks = *callbacks;
    s->onAbandonedFeedback = nullptr;
    s->cryptoPlugIn = callbacks->cryptoPlugIn;
    s->cryptoSession = nullptr;
    s->rateTracker = rateTracker;
    if (!RuxLatencyStatsConstruct(&s->latencyStats, kLatencyCapacity, allocator))
        return undo();
    stage = 5;
    if (!RuxRtpSessionStart(s, nullptr))
        return undo();
    RUX_LOG(RUX_LOG_DEBUG, Rtp(), "Constructed RuxRtpSession %p", P(s));
    return s;
}

void RuxRtpSessionDestruct(RuxRtpSession* session)
{
    RuxRtpSession* s = session;
    RUX_LOG(RUX_LOG_DEBUG, Rtp(), "Destructed RuxRtpSession %p", P(s));
    RuxRtpSessionStop(s, "Session terminated");
    // The RTCP timers may still send until they are stopped; stop them before the sockets go.
    RuxRtcpSessionStopRtcp(&s->rtcpSession);
    RuxLatencyStatsDestruct(&s->latencyStats);
    if (s->useIce)
    {
        RuxIceMediaStreamDestruct(&s->iceStream);
    }
    else
    {
        RuxTransportDestroySocket(s->transport, s->rtcpSocket);
        RuxTransportDestroySocket(s->transport, s->rtpSocket);
        RuxTransportReceiverDestructBase(&s->receiver.base);
        RuxRtpStreamFramerDestruct(&s->rtcpFramer);
        RuxRtpStreamFramerDestruct(&s->rtpFramer);
    }
    RuxSocketAddressDestruct(&s->rtcpDestination);
    RuxSocketAddressDestruct(&s->rtpDestination);
    RuxConnectionDestruct(&s->connection);
    RuxDataBufferDestruct(&s->receiveBuffer);
    RuxRtpHeaderDestruct(&s->receiveHeader);
    RuxRtcpSessionDestruct(&s->rtcpSession);
    RuxMutexDestruct(&s->mutex);
}

bool RuxRtpSessionStart(RuxRtpSession* session, const RuxConnection* connection)
{
    RuxRtpSession* s = session;
    RuxMutexGuard guard(&s->mutex);
    if (connection && !RuxConnectionAssign(&s->connection, connection))
        return false;
    if (s->started)
        return true;
    if (HasCryptoData(&s->connection))
    {
        // Sending in the clear what the connection promises to protect would be a silent
        // downgrade.
        if (!s->cryptoPlugIn)
        {
            RUX_LOG(RUX_LOG_ERROR, Rtp(),
                    "Unable to start RTP session %p: the connection describes encryption or "
                    "authentication and no crypto plug-in is set",
                    P(s));
            return false;
        }
        s->cryptoSession = MakeCryptoSession(s, s->cryptoPlugIn);
        if (!s->cryptoSession)
            return false;
    }
    s->started = true;
    if (!s->useIce)
    {
        RuxTransportSocketStart(s->rtpSocket, &s->receiver.base);
        RuxTransportSocketStart(s->rtcpSocket, &s->receiver.base);
        return true;
    }
    // The stream was stopped (or never started), so no stream callback runs that could wait for
    // the mutex while the reset waits for it.
    if (!RuxIceMediaStreamReset(&s->iceStream) ||
        !RuxIceMediaStreamStartAddressGathering(&s->iceStream, RuxRtpSessionOnIceGatheringComplete,
                                                s))
    {
        RUX_LOG(RUX_LOG_ERROR, Rtp(), "Unable to start ICE address gathering for RTP session %p",
                P(s));
        RuxIceMediaStreamStop(&s->iceStream);
        DestroyCryptoSession(s);
        s->started = false;
    }
    return s->started;
}

void RuxRtpSessionStop(RuxRtpSession* session, const char* byeReason)
{
    RuxRtpSession* s = session;
    RuxMutexGuard guard(&s->mutex);
    const bool wasStarted = s->started;
    s->started = false;
    if (wasStarted && (s->useIce ? s->iceCheckSucceeded : s->rtcpConnection != nullptr))
    {
        guard.Unlock();
        RuxRtcpSessionSendBye(&s->rtcpSession, byeReason);
        guard.Lock();
    }
    DestroyCryptoSession(s);
    Taken rtcp;
    Taken rtp;
    if (!s->useIce)
    {
        s->connected = false;
        s->destinationSet = false;
        rtcp = TakeRtcp(s);
        rtp = TakeRtp(s);
        RuxStreamFramerReset(RuxRtpStreamFramerGetFramer(&s->rtpFramer));
        RuxStreamFramerReset(RuxRtpStreamFramerGetFramer(&s->rtcpFramer));
    }
    guard.Unlock();
    DestroyTaken(s, rtcp);
    DestroyTaken(s, rtp);
    if (wasStarted && s->useIce)
    {
        // Waits for the stream's running callbacks, which take the mutex: not under it.
        RuxIceMediaStreamStop(&s->iceStream);
        guard.Lock();
        s->iceRemoteStateSet = s->iceCheckingStarted = s->iceCheckSucceeded = false;
        guard.Unlock();
    }
    else if (wasStarted)
    {
        RuxTransportSocketStop(s->rtcpSocket);
        RuxTransportSocketStop(s->rtpSocket);
    }
}

bool RuxRtpSessionSetDestinations(RuxRtpSession* session,
                                  RuxVector_RuxTransportAddress* rtpAddresses,
                                  RuxVector_RuxTransportAddress* rtcpAddresses,
                                  const RuxConnection* remoteConnection, bool* connected)
{
    RuxRtpSession* s = session;
    RuxMutexGuard guard(&s->mutex);
    if (!s->started)
    {
        RUX_LOG(RUX_LOG_ERROR, Rtp(), "SetDestinations called for stopped RTP session %p", P(s));
        return false;
    }
    RuxTransportAddress* rtpDestination =
        rtpAddresses ? RuxTransportAddressListGetDefault(rtpAddresses) : nullptr;
    const RuxSocketAddress* rtpSocketAddress =
        rtpDestination ? RuxTransportAddressGetAddress(rtpDestination) : nullptr;
    Taken oldRtp;
    Taken oldRtcp;
    if (s->connected)
    {
        // The peer connected first: keep its connections only when they come from the
        // signalled destination.
        const bool fromDestination =
            rtpSocketAddress &&
            (!s->rtpConnection || RemoteIpIs(s->rtpConnection, rtpSocketAddress)) &&
            (!s->rtcpConnection || RemoteIpIs(s->rtcpConnection, rtpSocketAddress));
        if (fromDestination)
        {
            RuxSocketAddressAssign(&s->rtpDestination, rtpSocketAddress);
            RuxSocketAddressAssign(&s->rtcpDestination, rtpSocketAddress);
            s->destinationSet = true;
            if (connected)
                *connected = true;
            return true;
        }
        LogFiltered(s, "an accepted connection", nullptr);
        s->connected = false;
        oldRtp = TakeRtp(s);
        oldRtcp = TakeRtcp(s);
    }
    if (s->cryptoSession && remoteConnection)
    {
        RuxConnection* remote = const_cast<RuxConnection*>(remoteConnection);
        if (!RuxCryptoSessionSetRemoteCryptoData(
                s->cryptoSession, RuxConnectionGetSrtpKeys(remote), EncryptionOf(remote, 0),
                AuthenticationOf(remote, 0), EncryptionOf(remote, 1), AuthenticationOf(remote, 1)))
        {
            guard.Unlock();
            DestroyTaken(s, oldRtp);
            DestroyTaken(s, oldRtcp);
            return false;
        }
    }
    if (s->useIce)
        return SetIceDestinations(s, rtpAddresses, rtcpAddresses, connected);
    bool ok = false;
    RuxTransportAddress derivedRtcp;
    bool ownDerived = false;
    if (rtpSocketAddress)
    {
        // A connection the filter refused was taken out above and left the slot empty.
        if (!oldRtp.connection)
            oldRtp = TakeRtp(s);
        ok = Connect(s, s->rtpSocket, rtpDestination, &s->rtpConnection, &s->rtpConnectionBuffer);
    }
    if (ok)
    {
        const RuxTransportAddress* rtcpDestination =
            rtcpAddresses && RuxVector_RuxTransportAddressSize(rtcpAddresses) > 0
                ? RuxTransportAddressListGetDefault(rtcpAddresses)
                : nullptr;
        if (!rtcpDestination)
        {
            RuxSocketAddress next;
            if (RuxSocketAddressConstructWithPort(
                    &next, rtpSocketAddress,
                    static_cast<uint16_t>(RuxSocketAddressGetPort(rtpSocketAddress) + 1)))
            {
                ownDerived = RuxTransportAddressConstructFromSocketAddress(&derivedRtcp,
                                                                           s->transport, &next);
                RuxSocketAddressDestruct(&next);
            }
            rtcpDestination = ownDerived ? &derivedRtcp : nullptr;
        }
        const RuxSocketAddress* rtcpSocketAddress =
            rtcpDestination ? RuxTransportAddressGetAddress(rtcpDestination) : nullptr;
        if (!oldRtcp.connection)
            oldRtcp = TakeRtcp(s);
        ok = rtcpSocketAddress && Connect(s, s->rtcpSocket, rtcpDestination, &s->rtcpConnection,
                                          &s->rtcpConnectionBuffer);
        if (ok)
        {
            RuxSocketAddressAssign(&s->rtpDestination, rtpSocketAddress);
            RuxSocketAddressAssign(&s->rtcpDestination, rtcpSocketAddress);
            s->destinationSet = true;
        }
    }
    if (connected)
        *connected = ok && IsOpen(s->rtpConnection) && IsOpen(s->rtcpConnection);
    if (ok && IsOpen(s->rtcpConnection))
        RuxRtcpSessionStartRtcp(&s->rtcpSession);
    guard.Unlock();
    if (ownDerived)
        RuxTransportAddressDestruct(&derivedRtcp);
    DestroyTaken(s, oldRtp);
    DestroyTaken(s, oldRtcp);
    return ok;
}

bool RuxRtpSessionSendRtp(RuxRtpSession* session, const RuxRtpHeader* header,
                          const RuxDataBuffer* payload, size_t payloadLength, RuxTime sampleTime)
{
    RuxRtpSession* s = session;
    uint8_t headerBuf[kHeaderBufferSize];
    RuxTransportBuffer msgBufs[2];
    msgBufs[0].data = headerBuf;
    msgBufs[0].length = RuxRtpHeaderGetLength(header);
    RUX_ASSERT(msgBufs[0].length <= sizeof(headerBuf));
    RuxRtpHeaderWrite(header, headerBuf);
    msgBufs[1].data = payload ? const_cast<uint8_t*>(RuxDataBufferGetDataConst(payload)) : nullptr;
    msgBufs[1].length = payloadLength;
    const RuxTransportBuffer* message = msgBufs;
    size_t count = 2;

    RuxMutexGuard guard(&s->mutex);
    RuxDataBuffer protectedPacket;
    RuxDataBufferConstruct(&protectedPacket, 0, s->allocator);
    RuxTransportBuffer protectedBuf;
    if (s->cryptoSession)
    {
        if (!RuxRtcpSessionFindLocalMember(&s->rtcpSession, header->ssrc))
            RuxCryptoSessionAddLocalSource(s->cryptoSession, header->ssrc);
        if (!RuxCryptoSessionEncryptRtp(s->cryptoSession, msgBufs, 2, &protectedPacket,
                                        s->allocator))
        {
            RUX_LOG(RUX_LOG_ERROR, Rtp(),
                    "Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                    header->sequenceNumber, static_cast<unsigned long>(header->ssrc), P(s));
            RuxDataBufferDestruct(&protectedPacket);
            return false;
        }
        protectedBuf.data = RuxDataBufferGetData(&protectedPacket);
        protectedBuf.length = RuxDataBufferGetLength(&protectedPacket);
        message = &protectedBuf;
        count = 1;
    }
    RuxRtcpSessionRtpSent(&s->rtcpSession, header, payload, payloadLength, sampleTime);
    if (header->receiveTime != RUX_TIME_INFINITE)
        RuxLatencyStatsPushBack(&s->latencyStats,
                                RuxTimeGetCurrentMonotonicTime() - header->receiveTime);
    if (!s->useIce && !s->rtpConnection)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Rtp(), "Unable to send RTP: no connection");
        RuxDataBufferDestruct(&protectedPacket);
        return false;
    }
    const bool ok = s->useIce ? RuxIceMediaStreamSendMsg(&s->iceStream, 1, message, count)
                    : s->useFramer
                        ? RuxStreamFramerSendMsg(RuxRtpStreamFramerGetFramer(&s->rtpFramer),
                                                 message, count, true, FramerSend, s->rtpConnection)
                        : RuxTransportConnectionSendMsg(s->rtpConnection, message, count);
    if (!ok)
    {
        RUX_LOG(RUX_LOG_DEBUG, Rtp(), "Error sending to RTP socket: %s",
                RuxSocketStatusGetString(
                    static_cast<RuxSocketStatus>(RUX_RTP_SESSION_SEND_ERROR_STATUS)));
        if (s->callbacks.onSendError)
            s->callbacks.onSendError(s, RUX_RTP_SESSION_SEND_ERROR_STATUS, false, true);
    }
    else if (RuxLogIsEnabled(RUX_LOG_SENT, Rtp()))
    {
        char remote[64];
        PrintRemote(RtpConnectionOf(s), remote, sizeof remote);
        char date[64] = "Unknown";
        if (sampleTime != RUX_TIME_INFINITE)
        {
            RuxGregorianTime g;
            if (!RuxGregorianTimeConstruct(&g, sampleTime) ||
                !RuxGregorianTimeFormat(&g, date, sizeof date))
                RuxStrLCpy(date, "Invalid time", sizeof date);
        }
        RUX_LOG(RUX_LOG_SENT, Rtp(),
                "RTP session %p: RTP sent to %s {padding=%c extension=%c marker=%c payload=%u "
                "seq#=%u timestamp=%u ssrc=%u length=%u} sampleTime=%llu.%09lu (%s)",
                P(s), remote, Flag(header->padding), Flag(header->extension), Flag(header->marker),
                header->payloadType, header->sequenceNumber, header->timestamp, header->ssrc,
                static_cast<unsigned>(msgBufs[0].length + payloadLength),
                static_cast<unsigned long long>(sampleTime / kNanosecondsPerSecond),
                static_cast<unsigned long>(sampleTime % kNanosecondsPerSecond), date);
    }
    RuxDataBufferDestruct(&protectedPacket);
    return ok;
}

bool RuxRtpSessionSendRtcpData(RuxRtpSession* session, const void* bytes, size_t length)
{
    RuxRtpSession* s = session;
    RuxMutexGuard guard(&s->mutex);
    if (s->useIce)
        return RuxIceMediaStreamSend(&s->iceStream, 2, bytes, length);
    if (!s->rtcpConnection)
        return false;
    return s->useFramer
               ? RuxStreamFramerSendData(RuxRtpStreamFramerGetFramer(&s->rtcpFramer), bytes, length,
                                         true, FramerSend, s->rtcpConnection)
               : RuxTransportConnectionSend(s->rtcpConnection, bytes, length);
}

uint64_t RuxRtpSessionGetFilteredPacketCount(const RuxRtpSession* session)
{
    return session->filteredPackets.load(std::memory_order_relaxed);
}

void* RuxRtpSessionOnNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                   RuxTransportConnection* connection, RuxTransport*)
{
    RuxRtpSession* s = FromReceiver(receiver);
    RUX_ASSERT(!s->useIce);
    RuxMutexGuard guard(&s->mutex);
    const bool isRtcp = socket == s->rtcpSocket;
    if (s->destinationSet &&
        !RemoteIpIs(connection, isRtcp ? &s->rtcpDestination : &s->rtpDestination))
    {
        LogFiltered(s, "a connection", nullptr);
        return nullptr;
    }
    RuxTransportConnection** slot = isRtcp ? &s->rtcpConnection : &s->rtpConnection;
    RuxDataBuffer** buffer = isRtcp ? &s->rtcpConnectionBuffer : &s->rtpConnectionBuffer;
    if (*slot)
    {
        RUX_LOG(RUX_LOG_DEBUG, Rtp(), "New connection for %s ignored, already connected",
                isRtcp ? "RTCP" : "RTP");
        return nullptr;
    }
    RuxDataBuffer* b = NewBuffer(s->allocator);
    if (!b)
        return nullptr;
    *slot = connection;
    *buffer = b;
    s->connected = true;
    if (isRtcp)
        RuxRtcpSessionStartRtcp(&s->rtcpSession);
    return b;
}

void RuxRtpSessionOnConnectComplete(RuxTransportReceiver* receiver,
                                    RuxTransportConnection* connection, void*, RuxBool success)
{
    RuxRtpSession* s = FromReceiver(receiver);
    RUX_ASSERT(!s->useIce);
    RuxMutexGuard guard(&s->mutex);
    if (!s->started)
        return;
    const bool done = !IsConnecting(s->rtpConnection) && !IsConnecting(s->rtcpConnection);
    bool ok = success;
    if (done && ok)
        ok = IsOpen(s->rtpConnection) && IsOpen(s->rtcpConnection);
    if (ok && connection == s->rtcpConnection)
        RuxRtcpSessionStartRtcp(&s->rtcpSession);
    const RuxRtpSessionCompleteCallback cb = s->callbacks.onConnectivityComplete;
    guard.Unlock();
    if (done && cb)
        cb(s, ok);
}

void RuxRtpSessionOnConnectionClosed(RuxTransportReceiver* receiver,
                                     RuxTransportConnection* connection, void*)
{
    RuxRtpSession* s = FromReceiver(receiver);
    RUX_ASSERT(!s->useIce);
    RuxMutexGuard guard(&s->mutex);
    if (!s->connected)
        return;
    Taken t;
    if (connection == s->rtpConnection)
        t = TakeRtp(s);
    else if (connection == s->rtcpConnection)
        t = TakeRtcp(s);
    if (!s->rtpConnection && !s->rtcpConnection)
        s->connected = false;
    guard.Unlock();
    DestroyTaken(s, t);
}

void RuxRtpSessionProcessData(RuxTransportReceiver* receiver, RuxTransportConnection* connection,
                              void*, const uint8_t* data, size_t length, RuxBool complete,
                              const RuxTransportPacketInfo* packetInfo)
{
    RuxRtpSession* s = FromReceiver(receiver);
    RUX_ASSERT(!s->useIce);
    RuxMutexGuard guard(&s->mutex);
    const bool isRtp = connection && connection == s->rtpConnection;
    const bool isRtcp = connection && connection == s->rtcpConnection;
    if (!isRtp && !isRtcp)
    {
        RUX_LOG(RUX_LOG_WARNING, Rtp(),
                "Data received for RTP session %p on transport connection %p that is neither RTP "
                "connection %p nor RTCP connection %p",
                P(s), P(connection), P(s->rtpConnection), P(s->rtcpConnection));
        return;
    }
    std::vector<RuxDataBuffer> packets;
    Gather g{s, isRtp ? s->rtpConnectionBuffer : s->rtcpConnectionBuffer, &packets};
    if (s->useFramer)
    {
        RuxStreamFramer* framer =
            RuxRtpStreamFramerGetFramer(isRtp ? &s->rtpFramer : &s->rtcpFramer);
        if (!RuxStreamFramerDataReceived(framer, data, length, packetInfo, DeliverPiece, &g))
            RUX_LOG(RUX_LOG_ERROR, Rtp(), "Error unframing %s data on RTP session %p",
                    isRtp ? "RTP" : "RTCP", P(s));
    }
    else if (!AppendPiece(&g, data, length, complete))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Rtp(), "Unable to allocate receive buffer");
    }
    guard.Unlock();
    for (RuxDataBuffer& packet : packets)
    {
        if (isRtp)
            ProcessRtpPacket(s, &packet, packetInfo);
        else
            ProcessRtcpPacket(s, &packet);
        RuxDataBufferDestruct(&packet);
    }
}

void RuxRtpSessionProcessPacket(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                const uint8_t* data, size_t length, RuxTransport*,
                                const RuxTransportAddress* source,
                                const RuxTransportPacketInfo* packetInfo)
{
    RuxRtpSession* s = FromReceiver(receiver);
    RUX_ASSERT(!s->useIce);
    const bool isRtcp = socket == s->rtcpSocket;
    RuxDataBuffer packet;
    {
        RuxMutexGuard guard(&s->mutex);
        const RuxSocketAddress* from = source ? RuxTransportAddressGetAddress(source) : nullptr;
        if (!FromDestination(s, isRtcp, from))
        {
            LogFiltered(s, isRtcp ? "an RTCP datagram" : "an RTP datagram", from);
            return;
        }
        if (!TakeDatagram(s, data, length, &packet))
            return;
    }
    if (isRtcp)
        ProcessRtcpPacket(s, &packet);
    else
        ProcessRtpPacket(s, &packet, packetInfo);
    RuxDataBufferDestruct(&packet);
}

void RuxRtpSessionOnIcePacketReceived(RuxIceMediaStream* stream, uint64_t componentNum,
                                      const uint8_t* data, size_t length,
                                      const RuxTransportPacketInfo* packetInfo)
{
    RuxRtpSession* s = static_cast<RuxRtpSession*>(RuxIceMediaStreamGetUserData(stream));
    RUX_ASSERT(s->useIce);
    RuxDataBuffer packet;
    {
        RuxMutexGuard guard(&s->mutex);
        if (!TakeDatagram(s, data, length, &packet))
            return;
    }
    if (componentNum == 2)
        ProcessRtcpPacket(s, &packet);
    else
        ProcessRtpPacket(s, &packet, packetInfo);
    RuxDataBufferDestruct(&packet);
}

void RuxRtpSessionOnIceComponentClosed(RuxIceMediaStream* stream, uint64_t componentNum)
{
    RuxRtpSession* s = static_cast<RuxRtpSession*>(RuxIceMediaStreamGetUserData(stream));
    if (componentNum != 2)
    {
        RUX_LOG(RUX_LOG_INFO, Rtcp(), "RTP session %p: ICE component %lu closed.", P(s),
                static_cast<unsigned long>(componentNum));
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Rtcp(),
            "RTP session %p: ICE component 2 (RTCP connection) closed.  Stopping RTCP.", P(s));
    // Called on the loop thread without the mutex, which stopping the timers must not hold.
    RuxRtcpSessionStopRtcp(&s->rtcpSession);
}

void RuxRtpSessionOnIceGatheringComplete(RuxIceMediaStream* stream, bool complete,
                                         bool allComponentsValid, void* userData)
{
    RuxRtpSession* s = static_cast<RuxRtpSession*>(userData);
    RUX_ASSERT(RuxIceMediaStreamGetUserData(stream) == s);
    if (!complete)
        return;
    RuxMutexGuard guard(&s->mutex);
    const RuxRtpSessionCompleteCallback cb =
        s->started ? s->callbacks.onGatheringComplete : nullptr;
    guard.Unlock();
    if (cb)
        cb(s, allComponentsValid);
}

void RuxRtpSessionOnIceConnectivityCheckingComplete(RuxIceMediaStream* stream, bool success,
                                                    void* userData)
{
    RuxRtpSession* s = static_cast<RuxRtpSession*>(userData);
    RUX_ASSERT(RuxIceMediaStreamGetUserData(stream) == s);
    RuxMutexGuard guard(&s->mutex);
    if (!s->started)
    {
        RUX_LOG(RUX_LOG_DEBUG, Rtp(),
                "RTP session %p: connectivity checking complete (success=%s) when !started -- race "
                "with shutdown?",
                P(s), success ? "true" : "false");
        return;
    }
    if (success)
    {
        RUX_LOG(RUX_LOG_DEBUG, Rtp(),
                "RTP session %p: connectivity checking complete, success=true", P(s));
        RuxRtcpSessionStartRtcp(&s->rtcpSession);
    }
    else
    {
        RUX_LOG(RUX_LOG_WARNING, Rtp(),
                "RTP session %p: connectivity checking complete, success=false", P(s));
    }
    s->iceCheckSucceeded = success;
    const RuxRtpSessionCompleteCallback cb = s->callbacks.onConnectivityComplete;
    guard.Unlock();
    if (cb)
        cb(s, success);
}

bool RuxRtpSessionSetCryptoPlugIn(RuxRtpSession* session, RuxCryptoPlugIn* plugIn)
{
    RuxRtpSession* s = session;
    RuxMutexGuard guard(&s->mutex);
    RuxCryptoSession* made = nullptr;
    if (s->started && plugIn && HasCryptoData(&s->connection))
    {
        made = MakeCryptoSession(s, plugIn);
        if (!made)
            return false;
    }
    DestroyCryptoSession(s);
    s->cryptoPlugIn = plugIn;
    s->cryptoSession = made;
    return true;
}

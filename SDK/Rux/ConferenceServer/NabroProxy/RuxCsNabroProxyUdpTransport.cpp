/*
 * Carries UDP datagrams through a proxy over a TCP or TLS connection and presents the result as an
 * ordinary socket transport. Creating a socket connects to the proxy, sends a create request and
 * blocks until the answer, a failure or a timeout. Sends are wrapped into proxy messages and
 * framed onto the current connection, while received bytes go through the framer to the user's
 * receiver. A periodic ping measures the connection, and a slow or lost one is exchanged for a new
 * one while the socket stays usable. One mutex per socket guards this state and is released around
 * calls that leave the socket.
 */
#include "RuxCsNabroProxyUdpTransport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "RuxCsNabroProxyInternal.h"
#include "RuxCsNabroProxyUdpTesting.h"
#include "RuxCsTimer.h"
#include "RuxMutex.h"
#include "RuxPacketStreamFramer.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTransportAddress.h"

using namespace RuxCsNabroProxyDetail;

namespace
{
// Times are in nanoseconds: this one is 15 seconds, the longest a socket creation blocks while
// waiting for the proxy.
constexpr RuxTime kCreateWait = 15000000000LL;
constexpr RuxTime kPingInterval = 1000000000LL;
// Just under half a second. An answer after exactly 500000000 ns exceeds this limit and counts as
// late, one after 499999999 ns does not.
constexpr RuxTime kPingAnswerLimit = 499999999LL;
// Slack over the previous round trip. After a round trip of 40 ms, an answer that takes 140 ms or
// longer triggers a replacement, although it is far below the absolute limit.
constexpr RuxTime kPingJitter = 100000000LL;
// Stands in for a measured round trip before the first ping on a connection. With the jitter it
// gives 600 ms, so for that ping the absolute answer limit is the one that decides.
constexpr RuxTime kInitialRoundTrip = 500000000LL;
constexpr RuxTime kReplacementConnectLimit = 15000000000LL;

// Read once for each new socket, between its construction and its connection to the proxy. Atomic
// because the setter and CreateSocket may run on different threads without a shared lock.
std::atomic<RuxCsNabroProxyUdpSocketCreatedHook> socketCreatedHook{nullptr};
std::atomic<void*> socketCreatedContext{nullptr};

// A socket moves from kConnecting through kCreateRequested to kCreated, and a failure on the way
// or later sets kBad. The receive and timer callbacks do nothing further for a bad socket, so its
// carriers and timer stay in place until SocketStop collects them.
enum : int32_t
{
    kConnecting = 0,       // connection to the proxy under way
    kCreateRequested = 1,  // 2004 sent
    kCreated = 2,
    kBad = 3,  // closed or bad: sends fail, nothing is created
};

// A healthy connection alternates between kPingOutstanding and kPingInTime, one ping per tick. A
// late answer, a ping still outstanding at the next tick or a missing connection leads to
// kPingReplace, which holds back new pings until a switch succeeds and sets kPingNone.
enum : int32_t
{
    kPingNone = 0,  // no ping since creation or the last switch
    kPingOutstanding = 1,
    kPingInTime = 2,
    kPingReplace = 3,  // a replacement is due
};

// Plug-in data attached to each address of this transport. The text is the authoritative form,
// since it can also hold a host that does not parse as a numeric address and that the proxy
// receives as it stands.
struct AddressData
{
    std::string text;
};

struct UdpSocket;

// Lets the lower sockets' callbacks find their way back to the UDP socket: they receive a pointer
// to base, which is cast to this struct to reach the socket pointer.
struct SocketReceiver
{
    RuxTransportReceiver base;  // first: handed to the lower sockets
    UdpSocket* socket;
};

// A lower socket with its one connection to the proxy.
struct Carrier
{
    RuxTransportSocket* socket = nullptr;
    RuxTransportConnection* connection = nullptr;
    // The lower transport, so that a carrier taken out can be destroyed without touching the
    // socket, which another thread may destroy once the mutex is released.
    RuxTransport* transport = nullptr;
};

// The mutex guards the state, the ping fields, the three carriers and the framer. A lower
// connection is recognised by comparing its pointer with the carriers, so a connection that is in
// none of them no longer has any effect on the socket.
struct UdpSocket
{
    RuxTransportSocket base;  // first
    RuxCsNabroProxyUdpTransport* transport;
    RuxTransportAddress local;
    SocketReceiver receiver;
    RuxMutex mutex;
    RuxSemaphore created;  // released when the creation wait may end
    int32_t state;
    int32_t pingState;
    // Null until SocketStart. Datagrams that arrive before then are parsed and dropped.
    std::atomic<RuxTransportReceiver*> user;
    Carrier current;
    Carrier replacement;
    RuxTime replacementStart;
    Carrier previous;  // kept until the proxy confirms the switch
    uint32_t pingCount;
    RuxTime pingSendTime;
    RuxTime lastRoundTrip;
    RuxCsTimer* pingTimer;
    // The address text the proxy reported for the created socket. It serves as the local address,
    // and its port identifies the socket to the proxy when the connection is replaced.
    std::string allocated;
    bool allocatedPresent;
    RuxPacketStreamFramer framer;
    bool framerConstructed;
    // True while the framer is working through received bytes, including the moments when the
    // mutex is released for a callback. In that time the framer must not be rebuilt or destroyed,
    // so a switch and a destroy from the same thread are put off.
    bool inFramer;
    bool switchPending;
    RuxThreadId framerThread;
    bool destroyDelayed;
};

// A remote address on a shared UDP socket. It has no connection of its own to the proxy and does
// not own the socket, so the socket must outlive it.
struct Destination
{
    RuxTransportConnection base;  // first
    RuxCsNabroProxyUdpTransport* transport;
    UdpSocket* socket;
    RuxTransportAddress remote;
    void* userData;
};

// The framer's deliver context: the socket and the hold on its mutex.
struct FramerPass
{
    UdpSocket* s;
    RuxMutexGuard* guard;
};

RuxCsNabroProxyUdpTransport* TransportOf(RuxTransport* t)
{
    return reinterpret_cast<RuxCsNabroProxyUdpTransport*>(t);
}
// The reinterpret casts in these helpers work because base is the first member, so the address of
// the base is also the address of the whole object. Moving base would break them without a compile
// error.
UdpSocket* SocketOf(RuxTransportSocket* s)
{
    return reinterpret_cast<UdpSocket*>(s);
}
Destination* DestinationOf(RuxTransportConnection* c)
{
    return reinterpret_cast<Destination*>(c);
}
// Guards the casts in TextOf: an address of another transport carries that transport's plug-in
// data, which must not be read as AddressData. A null address is not owned.
bool Owns(RuxCsNabroProxyUdpTransport* t, const RuxTransportAddress* address)
{
    return address && RuxTransportAddressGetTransport(address) == &t->base;
}
// The result points into the address's own data and lasts no longer than that data. An address
// without plug-in data reads as an empty string, from which the port parser gets 0.
const char* TextOf(const RuxTransportAddress* address)
{
    const auto* d = static_cast<const AddressData*>(RuxTransportAddressGetPlugInData(address));
    return d ? d->text.c_str() : "";
}

// ---- Addresses ----

RuxTransportAddress* AddressCreate(RuxTransportAddress* address, const char* text, size_t length)
{
    // Until RuxTransportAddressSetPlugInData succeeds the data belongs to this function, so the
    // failure paths before that point delete it. Afterwards it belongs to the address and is
    // released through FreePlugInData.
    auto* d = new (std::nothrow) AddressData;
    if (!d)
        return nullptr;
    try
    {
        // A null text gives the wildcard address with port 0, which is what InitAddress relies on.
        // An empty text stays empty.
        d->text = text ? std::string(text, length) : std::string("0.0.0.0:0");
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG_TEXT(
            RUX_LOG_ERROR, Category(),
            "NabroProxyUdpTransportAddressCreate: Could not construct the address string.");
        delete d;
        return nullptr;
    }
    if (!RuxTransportAddressSetPlugInData(address, d))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportAddressCreate: TransportAddressSetPlugInData failed.");
        delete d;
        return nullptr;
    }
    // The numeric form is optional. A text that does not parse, such as a host name, still gives a
    // valid address that has just the text.
    RuxSocketAddress numeric;
    if (RuxSocketAddressConstructFromCStr(&numeric, d->text.c_str()))
    {
        RuxTransportAddressSetAddress(address, &numeric);
        RuxSocketAddressDestruct(&numeric);
    }
    return address;
}

RuxTransportAddress* InitAddress(RuxTransport*, RuxTransportAddress* address)
{
    return AddressCreate(address, nullptr, 0);
}

RuxTransportAddress* AddressFromSocketAddress(RuxTransport*, RuxTransportAddress* address,
                                              const RuxSocketAddress* socketAddress)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
    const size_t n = RuxSocketAddressAsStr(socketAddress, text, sizeof text);
    // A result that does not fit with its terminator is refused, since a cut-off address could
    // still look valid and name a different host or port.
    if (n == 0 || n >= sizeof text)
        return nullptr;
    return AddressCreate(address, text, strlen(text));
}

RuxTransportAddress* AddressFromString(RuxTransport*, RuxTransportAddress* address,
                                       const char* text, size_t length)
{
    // Null text becomes an empty string here, because AddressCreate would turn a null into the
    // wildcard address and hide the missing input.
    return AddressCreate(address, text ? text : "", text ? length : 0);
}

// Makes a separate AddressData for the destination, since each address deletes its own and a
// shared pointer would be deleted twice.
bool CopyPlugInData(RuxTransport*, RuxTransportAddress* destination, const RuxTransportAddress*,
                    void* sourceData)
{
    auto* d = new (std::nothrow) AddressData;
    if (!d)
        return false;
    try
    {
        d->text = static_cast<const AddressData*>(sourceData)->text;
    }
    catch (const std::bad_alloc&)
    {
        delete d;
        return false;
    }
    if (!RuxTransportAddressSetPlugInData(destination, d))
    {
        delete d;
        return false;
    }
    return true;
}

void FreePlugInData(RuxTransport*, RuxTransportAddress*, void* data)
{
    delete static_cast<AddressData*>(data);
}

size_t AddressToString(RuxTransport*, const RuxTransportAddress* address, char* buffer, size_t size)
{
    const char* text = TextOf(address);
    if (buffer && size > 0)
        snprintf(buffer, size, "%s", text);
    return strlen(text);
}

// The text before the port's ':' (outside square brackets); npos when there is no such ':'.
size_t PortColon(const std::string& text)
{
    const size_t bracket = text[0] == '[' ? text.find(']') : std::string::npos;
    return text.find(':', bracket == std::string::npos ? 0 : bracket);
}

// ---- Sending through the framer on the current connection ----

bool FramerSend(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* context)
{
    // Looks up the current connection at the moment of sending. This is why SwitchToReplacement
    // can direct a request to the new connection simply by changing current first. Without a
    // connection the send fails and nothing is queued.
    auto* s = static_cast<UdpSocket*>(context);
    return s->current.connection &&
           RuxTransportConnectionSendMsg(s->current.connection, buffers, count);
}

// Sends a built message as one frame and destructs it; under the socket's mutex.
bool SendBuilt(UdpSocket* s, RuxDataBuffer* message)
{
    // The message is consumed on success and on failure alike, so callers must not destruct it
    // again. A missing framer, left behind by a failed rebuild, counts as a failed send.
    const bool sent = s->framerConstructed &&
                      RuxStreamFramerSendData(RuxPacketStreamFramerGetFramer(&s->framer),
                                              RuxDataBufferGetData(message),
                                              RuxDataBufferGetLength(message), true, FramerSend, s);
    RuxDataBufferDestruct(message);
    return sent;
}

bool SendCreateUdpRequest(UdpSocket* s)
{
    RuxDataBuffer m;
    if (!RuxCsNabroProxyCreateUdpConstruct(
            &m, RuxCsNabroProxyUdpTransportGetPortNum(TextOf(&s->local))))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp "
                     "command.");
        return false;
    }
    return SendBuilt(s, &m);
}

bool SendStartUdpRequest(UdpSocket* s)
{
    RuxDataBuffer m;
    if (!RuxCsNabroProxyStartUdpConstruct(&m))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp "
                     "command.");
        return false;
    }
    return SendBuilt(s, &m);
}

// Sent as the first message on a new connection and names the existing UDP socket by its allocated
// port. Without a usable port the proxy could not tell which socket to move, so this fails and the
// caller goes back to the old connection.
bool SendReplaceUdpRequest(UdpSocket* s)
{
    if (!s->allocatedPresent)
        return false;
    const uint16_t port = RuxCsNabroProxyUdpTransportGetPortNum(s->allocated.c_str());
    if (port == 0)
        return false;
    RuxDataBuffer m;
    if (!RuxCsNabroProxyReplaceUdpConstruct(&m, port))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp "
                     "command.");
        return false;
    }
    return SendBuilt(s, &m);
}

// The ping carries the current count, which PingResponse compares with the returned number to tell
// the latest answer from an older one.
bool SendPingRequest(UdpSocket* s)
{
    RuxDataBuffer m;
    if (!RuxCsNabroProxyPingConstruct(&m, s->pingCount, true))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSendPingRequest: Can not construct Ping command.");
        return false;
    }
    return SendBuilt(s, &m);
}

// ---- Carriers ----

RuxTransport* LowerOf(UdpSocket* s)
{
    return s->transport->lower.inUse;
}

// Destroys a carrier taken out of the socket; without the socket's mutex.
void CarrierDestroy(Carrier carrier)
{
    // The connection goes before the socket it was created on. An empty carrier passes through
    // without effect, so callers can hand over the result of a switch without checking whether it
    // was put off.
    if (carrier.socket && carrier.connection)
        RuxTransportSocketDestroyConnection(carrier.socket, carrier.connection);
    if (carrier.socket)
    {
        RuxTransportSocketStop(carrier.socket);
        RuxTransportDestroySocket(carrier.transport, carrier.socket);
    }
}

// Empties the slot in the same step, under the mutex, so exactly one caller ends up owning the
// carrier. Later callbacks for its connection match no slot and are treated as unassociated.
Carrier TakeOut(Carrier* carrier)
{
    const Carrier taken = *carrier;
    *carrier = Carrier{};
    return taken;
}

// A lower socket with the socket's TLS settings, started with the socket's receiver.
RuxTransportSocket* LowerSocketCreate(UdpSocket* s, const char* logPrefix)
{
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructDefault(&address, LowerOf(s)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s: Could not construct default transport address.",
                logPrefix);
        return nullptr;
    }
    // The TLS settings travel in the local address, so they must be set before the lower socket is
    // created from it. The address is needed just for that call and is destructed on both paths.
    if (!RuxCsNabroProxyLowerSetTls(&s->transport->lower, &address))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "%s: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.",
                logPrefix);
        RuxTransportAddressDestruct(&address);
        return nullptr;
    }
    RuxTransportSocket* lower = RuxTransportCreateSocket(LowerOf(s), &address);
    RuxTransportAddressDestruct(&address);
    if (!lower)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s: Could not create transport socket.", logPrefix);
        return nullptr;
    }
    // From here on the lower socket's events reach the receiver functions below, possibly on
    // another thread.
    RuxTransportSocketStart(lower, &s->receiver.base);
    return lower;
}

// ---- Keep-alive and replacement ----

void StartPingTimer(UdpSocket* s);

// Switches to the replacement (deferred to the framer's exit while a pass runs); answers the
// carrier the caller destroys without the mutex.
Carrier SwitchToReplacement(UdpSocket* s)
{
    // The framer is still on the call stack of ReceiverProcessData, so rebuilding it now would
    // destroy it in use. The replacement stays in its slot, and LeaveFramer repeats this call once
    // the pass has ended.
    if (s->inFramer)
    {
        s->switchPending = true;
        return Carrier{};
    }
    // Bytes half received on the old connection belong to no message on the new one.
    if (s->framerConstructed)
        RuxPacketStreamFramerDestruct(&s->framer);
    s->framerConstructed =
        RuxPacketStreamFramerConstruct(&s->framer, true, s->transport->allocator) != nullptr;
    // Without a framer nothing can be sent or parsed, so the socket is bad for good. The unused
    // replacement goes back to the caller for destruction, while current and previous remain for
    // SocketStop.
    if (!s->framerConstructed)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSocketSwitchToReplacement: PacketStreamFramerConstruct "
                     "failed.");
        s->state = kBad;
        return TakeOut(&s->replacement);
    }
    // The three carriers move up by one: replacement becomes current, current becomes previous,
    // and an older previous that was still waiting for confirmation is given up. This must precede
    // the request below, because sending uses whatever connection is current.
    const Carrier yielded = s->previous;
    s->previous = s->current;
    s->current = TakeOut(&s->replacement);
    if (SendReplaceUdpRequest(s))
    {
        // The next ping then starts from the initial round trip again, so the new connection is
        // not measured against the old one's timing.
        s->pingState = kPingNone;
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Client socket %p (base %p) switching to new TCP connection.", P(s),
                P(&s->base));
        return yielded;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to "
            "retry the TCP connection.",
            P(s), P(&s->base));
    // Undoes the move: the old connection is current again, the older previous returns to its slot
    // and the new carrier goes to the caller for destruction. The ping state stays at
    // kPingReplace, so the next tick starts another attempt.
    const Carrier fresh = s->current;
    s->current = s->previous;
    s->previous = yielded;
    return fresh;
}

// False when no replacement could be started; *atOnce when it connected in the call.
bool InitiateReplacement(UdpSocket* s, bool* atOnce)
{
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.",
            P(s), P(&s->base));
    *atOnce = false;
    RuxTransportSocket* lower =
        LowerSocketCreate(s, "NabroProxyUdpTransportSocketInitiateReplacement");
    if (!lower)
        return false;
    // The caller holds the mutex until the connection pointer is stored. A completion arriving on
    // another thread waits for it and then finds the connection in the replacement slot instead of
    // treating it as unknown.
    s->replacement.socket = lower;
    s->replacement.transport = LowerOf(s);
    s->replacementStart = RuxTimeGetCurrentMonotonicTime();
    int32_t state = RUX_TRANSPORT_CONNECTION_CLOSED;
    s->replacement.connection =
        RuxTransportSocketCreateConnection(lower, &s->transport->lower.proxyAddress, s, &state);
    if (!s->replacement.connection)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSocketInitiateReplacement: TransportCreateConnection "
                     "failed.");
        RuxTransportSocketStop(lower);
        RuxTransportDestroySocket(LowerOf(s), lower);
        s->replacement = Carrier{};
        return false;
    }
    *atOnce = state == RUX_TRANSPORT_CONNECTION_OPEN;
    return true;
}

// Called on each tick while a replacement is due, and moves it one step further: wait for a
// pending connect, give up one that takes too long, or start a new one. The guard is locked on
// entry and on return, but may be released in between.
void CheckReplacement(UdpSocket* s, RuxMutexGuard* guard)
{
    // The new connection is already open and waits for the framer pass to end. Starting another
    // one would overwrite it in its slot.
    if (s->switchPending)
        return;
    if (s->replacement.connection)
    {
        // With a tick every second, a connect begun at 0 s is left alone at 14 s. At 15 s it is
        // aborted, and a new one is started in the same call.
        if (RuxTimeGetCurrentMonotonicTime() - s->replacementStart < kReplacementConnectLimit)
            return;
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Nabro Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, "
                "aborting.",
                P(s), P(&s->base));
        const Carrier stale = TakeOut(&s->replacement);
        guard->Unlock();
        CarrierDestroy(stale);
        guard->Lock();
        // SocketStop may have run while the mutex was released. It has then collected the
        // carriers, so a new one started now would be left with no one to destroy it.
        if (s->state == kBad)
            return;
    }
    bool atOnce = false;
    if (!InitiateReplacement(s, &atOnce))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyUdpTransportSocketCheckReplacement: Nabro Proxy UDP socket %p (base %p) "
                "couldn't initiate replacement TCP connection.",
                P(s), P(&s->base));
        return;
    }
    // Normally the connect finishes later and ReceiverConnectComplete makes the switch. A
    // connection that is open on return has to be switched to here.
    if (!atOnce)
        return;
    const Carrier done = SwitchToReplacement(s);
    guard->Unlock();
    CarrierDestroy(done);
    guard->Lock();
}

void PingRequest(UdpSocket* s)
{
    // No ping has been sent on this connection yet, so the comparison in PingResponse starts from
    // the assumed value.
    if (s->pingState == kPingNone)
        s->lastRoundTrip = kInitialRoundTrip;
    // The count runs on across connection switches, so numbers are not reused when a new
    // connection takes over.
    s->pingCount++;
    s->pingState = kPingOutstanding;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP Client socket %p (base %p) sending ping request %u.", P(s),
            P(&s->base), s->pingCount);
    s->pingSendTime = RuxTimeGetCurrentMonotonicTime();
    // A ping that cannot go out stays unanswered: the next tick replaces the connection.
    SendPingRequest(s);
}

void PingResponse(UdpSocket* s, uint32_t number)
{
    // Only an answer to the latest ping counts. With ping 7 outstanding, an answer numbered 6 is
    // ignored and ping 7 stays outstanding, which makes the next tick start a replacement if
    // nothing else comes.
    if (s->pingState != kPingOutstanding || number != s->pingCount)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Client socket %p (base %p) old ping response received.", P(s),
                P(&s->base));
        return;
    }
    const RuxTime elapsed = RuxTimeGetCurrentMonotonicTime() - s->pingSendTime;
    // Two separate tests: the absolute limit catches a slow connection, the comparison with the
    // last round trip catches a sudden slowdown. With a last round trip of 50 ms, 149 ms passes
    // and becomes the new reference, while 150 ms is late.
    if (elapsed > kPingAnswerLimit || elapsed >= s->lastRoundTrip + kPingJitter)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Nabro Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), "
                "will initiate a TCP replacement.",
                P(s), P(&s->base), static_cast<long long>(elapsed / 1000000));
        // Only marks the need. The work is left to the next timer tick, since this runs inside a
        // framer pass.
        s->pingState = kPingReplace;
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).", P(s),
            P(&s->base), static_cast<long long>(elapsed / 1000000));
    s->pingState = kPingInTime;
    s->lastRoundTrip = elapsed;
}

// One keep-alive tick. It judges the previous ping, then either sends the next one or advances a
// replacement, and finally arms a new timer for the following tick.
void PingTimer(RuxTimer* timer, void* userData)
{
    auto* s = static_cast<UdpSocket*>(userData);
    RuxMutexGuard guard(&s->mutex);
    // A tick can be waiting for the mutex while the socket is stopped or its timer is exchanged.
    // Comparing the timer with the stored one makes such a leftover tick end without touching
    // anything.
    if (s->state == kBad || !s->pingTimer || &s->pingTimer->timer != timer)
        return;
    // An answer has had a full interval to arrive, so an outstanding ping counts as lost. The
    // missing connection covers the case where ReceiverConnectionClosed took out the current
    // carrier and left the socket in kCreated.
    if (!s->current.connection || s->pingState == kPingOutstanding)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Nabro Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP "
                "conn = %p).",
                P(s), P(&s->base), P(s->current.connection));
        s->pingState = kPingReplace;
    }
    if (s->pingState == kPingReplace)
        CheckReplacement(s, &guard);
    else
        PingRequest(s);
    // Checked again because CheckReplacement may release the mutex. SocketStop may then hold a
    // pointer to this timer and will destroy it, so destroying it here as well would free it
    // twice.
    if (s->state == kBad)
        return;
    RuxCsTimerDestroy(s->pingTimer);
    s->pingTimer = nullptr;
    StartPingTimer(s);
}

// Under the socket's mutex.
void StartPingTimer(UdpSocket* s)
{
    // The stored pointer is what PingTimer compares against, so it is set before the timer starts.
    // If creation or start fails, the pointer ends up null and no further ticks follow, while the
    // socket itself remains usable.
    s->pingTimer =
        RuxCsTimerCreate(PingTimer, s, s->transport->timerManager, s->transport->allocator);
    if (!s->pingTimer)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyUdpTransportSocketStartPingTimer: Nabro Proxy UDP socket %p (base %p) "
                "pingTimer creation failed.",
                P(s), P(&s->base));
        return;
    }
    if (!RuxTimerStart(&s->pingTimer->timer, kPingInterval))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyUdpTransportSocketStartPingTimer: Nabro Proxy UDP socket %p (base %p) "
                "pingTimer start failed.",
                P(s), P(&s->base));
        RuxCsTimerDestroy(s->pingTimer);
        s->pingTimer = nullptr;
    }
}

// ---- Messages from the proxy ----

void DeliverDatagram(FramerPass* pass, const uint8_t* message, size_t length)
{
    // Runs in a framer pass with the mutex held, and holds it again on return. Malformed messages
    // are logged and dropped without harming the socket.
    UdpSocket* s = pass->s;
    RuxString source;
    const uint8_t* data = nullptr;
    size_t dataLength = 0;
    if (!RuxCsNabroProxyGetUdpData(message, length, &source, &data, &dataLength))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from "
                "NabroProxy for socket %p (base %p)",
                P(s), P(&s->base));
        return;
    }
    // The sender's text becomes an address of this transport, so the user can pass it on to
    // SocketCreateConnection, which refuses addresses of other transports.
    RuxTransportAddress address;
    const bool made = RuxTransportAddressConstructFromString(&address, &s->transport->base,
                                                             RuxStringData(&source),
                                                             RuxStringLength(&source)) != nullptr;
    RuxStringDestruct(&source);
    if (!made)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on "
                "message from NabroProxy socket %p (base %p), ignoring message",
                P(s), P(&s->base));
        return;
    }
    RuxTransportReceiver* user = s->user.load();
    // The user may send, or even destroy this socket, from within the callback, and both need the
    // mutex. The in-framer mark stays set meanwhile, which keeps the socket and the framer alive
    // until the pass ends.
    pass->guard->Unlock();
    if (user)
        RuxTransportReceiverProcessDatagram(user, &s->base, data, dataLength, &s->transport->base,
                                            &address, nullptr);
    pass->guard->Lock();
    // The address is valid for the user during the callback and no longer.
    RuxTransportAddressDestruct(&address);
}

// Decides the outcome of the creation and records it in the state. The caller then releases the
// semaphore, and InitiateAndWait reads the state to see whether it succeeded.
void CreateAnswer(UdpSocket* s, uint32_t command, const uint8_t* message, size_t length)
{
    if (command == RUX_CS_NABRO_PROXY_CREATE_UDP_SUCCEEDED)
    {
        RuxString text;
        if (!RuxCsNabroProxyGetUdpCreateSuccess(message, length, &text))
        {
            s->state = kBad;
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "NabroProxyUdpTransportFramerRecv: NabroProxyGetUdpCreateSuccess "
                         "failed.");
            return;
        }
        // The allocated text must be stored before the creator wakes up, because the local address
        // and later connection switches depend on it.
        s->allocated.assign(RuxStringData(&text), RuxStringLength(&text));
        RuxStringDestruct(&text);
        s->allocatedPresent = true;
        s->state = kCreated;
        RUX_LOG(RUX_LOG_INFO, Category(),
                "NabroProxyUdpTransportFramerRecv: Nabro Proxy UDP socket %p (base %p) created "
                "through proxy server",
                P(s), P(&s->base));
        StartPingTimer(s);
        return;
    }
    // Anything but the success message ends the creation. Failure and an unexpected message differ
    // just in what is logged.
    s->state = kBad;
    if (command == RUX_CS_NABRO_PROXY_CREATE_UDP_FAILED)
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP socket %p (base %p) failed through proxy server", P(s),
                P(&s->base));
    else
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyUdpTransportFramerRecv: Unexpected message (type %u) received from "
                "Nabro Proxy while waiting for Create UDP result.",
                command);
}

// Handles messages once the socket exists. A failed datagram send or a refused start is just
// logged, whereas a refused replacement or an unknown command makes the socket bad, since its
// relation to the proxy is then no longer certain.
void CreatedMessage(FramerPass* pass, uint32_t command, const uint8_t* message, size_t length)
{
    UdpSocket* s = pass->s;
    switch (command)
    {
        case RUX_CS_NABRO_PROXY_UDP_DATA:
            DeliverDatagram(pass, message, length);
            return;
        case RUX_CS_NABRO_PROXY_UDP_SEND_FAILED:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "NabroProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) "
                    "failed.",
                    P(s), P(&s->base));
            return;
        case RUX_CS_NABRO_PROXY_START_UDP_SUCCEEDED:
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "NabroProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.",
                    P(s), P(&s->base));
            return;
        case RUX_CS_NABRO_PROXY_START_UDP_FAILED:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "NabroProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no "
                    "data will be received.",
                    P(s), P(&s->base));
            return;
        case RUX_CS_NABRO_PROXY_REPLACE_UDP_SUCCEEDED:
        {
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "NabroProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.",
                    P(s), P(&s->base));
            // The old connection may have closed before this confirmation came, in which case
            // ReceiverConnectionClosed has already taken it out.
            if (!s->previous.connection && !s->previous.socket)
                return;
            const Carrier retired = TakeOut(&s->previous);
            // Destroying the old carrier needs the mutex released, as its callbacks take the same
            // mutex. The framer pass continues afterwards, so the guard is locked again.
            pass->guard->Unlock();
            CarrierDestroy(retired);
            pass->guard->Lock();
            return;
        }
        case RUX_CS_NABRO_PROXY_REPLACE_UDP_FAILED:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "NabroProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, "
                    "marking UDP socket as bad.",
                    P(s), P(&s->base));
            // The proxy did not attach the UDP socket to the new connection, so traffic on it
            // would lead nowhere. The old connection is still in previous and is destroyed by
            // SocketStop.
            s->state = kBad;
            return;
        case RUX_CS_NABRO_PROXY_PING_RESPONSE:
        {
            // The first ping is number 1, so a 0 matches no outstanding ping until the counter
            // wraps around.
            uint32_t number = 0;
            RuxCsNabroProxyGetPingNumber(message, length, &number);
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "NabroProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) "
                    "received.",
                    number, P(s), P(&s->base));
            PingResponse(s, number);
            return;
        }
        default:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "NabroProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from "
                    "NabroProxy, marking UDP socket %p (base %p) as bad.",
                    command, P(s), P(&s->base));
            s->state = kBad;
            return;
    }
}

// Called by the framer once for each complete message, so a single block of received bytes can
// lead to several calls. The context carries the guard because handlers release the mutex for
// callbacks.
void FramerRecv(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool,
                const RuxTransportPacketInfo*, void* context)
{
    auto* pass = static_cast<FramerPass*>(context);
    UdpSocket* s = pass->s;
    if (length == 0)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "FramerRecv on UDP socket %p (base %p) provided zero length message.", P(s),
                P(&s->base));
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).", P(s),
            P(&s->base), static_cast<unsigned long>(length));
    const uint32_t command = RuxCsNabroProxyGetCommand(data, length);
    // The state is read anew for each message. If one message makes the socket bad, those behind
    // it in the same block fall to the default case and are dropped.
    switch (s->state)
    {
        case kCreateRequested:
            CreateAnswer(s, command, data, length);
            // Good and bad answers both end the wait. The state is set before this, so the woken
            // thread finds the result.
            RuxSemaphoreRelease(&s->created);
            return;
        case kConnecting:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "FramerRecv: Unexpected message (type %u) received from NabroProxy while "
                    "opening TCP connection for UDP.",
                    command);
            return;
        case kCreated:
            CreatedMessage(pass, command, data, length);
            return;
        default:
            return;
    }
}

// ---- Socket life ----

void SocketFree(UdpSocket* s)
{
    if (s->framerConstructed)
        RuxPacketStreamFramerDestruct(&s->framer);
    RuxSemaphoreDestruct(&s->created);
    RuxMutexDestruct(&s->mutex);
    RuxTransportReceiverDestructBase(&s->receiver.base);
    RuxTransportSocketDestructBase(&s->base);
    RuxTransportAddressDestruct(&s->local);
    delete s;
}

void SocketStop(RuxTransportSocket* socket)
{
    UdpSocket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy UDP socket %p (base %p) stopping", P(s),
            P(&s->base));
    RuxMutexGuard guard(&s->mutex);
    // Set before the mutex is released, so that a tick running at this moment sees it and neither
    // starts a replacement nor arms a new timer.
    s->state = kBad;
    if (RuxCsTimer* timer = s->pingTimer)
    {
        // PingTimer takes this mutex, so a stop that waits for a running tick would deadlock if it
        // were still held.
        guard.Unlock();
        RuxTimerStop(&timer->timer);
        guard.Lock();
        RuxCsTimerDestroy(timer);
        s->pingTimer = nullptr;
    }
    // Taken out together under the mutex and destroyed without it. A second stop finds the slots
    // empty and the timer null, which matters because SocketDestroy stops a socket that the user
    // may have stopped already.
    const Carrier current = TakeOut(&s->current);
    const Carrier replacement = TakeOut(&s->replacement);
    const Carrier previous = TakeOut(&s->previous);
    guard.Unlock();
    CarrierDestroy(current);
    CarrierDestroy(replacement);
    CarrierDestroy(previous);
}

void SocketDestroy(UdpSocket* s)
{
    RuxTransportSocketStop(&s->base);
    RuxMutexGuard guard(&s->mutex);
    // The user is destroying the socket from within its own datagram callback. The framer and the
    // callback's caller still use the socket, so only a mark is set, and ReceiverProcessData frees
    // it once the framer has returned.
    if (s->inFramer && RuxThreadIdEqual(s->framerThread, RuxThreadIdGetCurrent()))
    {
        s->destroyDelayed = true;
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Destroy of Nabro Proxy socket %p (base %p) delayed until end of framer callback",
                P(s), P(&s->base));
        return;
    }
    guard.Unlock();
    SocketFree(s);
}

// Builds a socket that is not yet connected. Each failure releases the parts made so far, in
// reverse order, so parts added here need a matching release in the later failure paths and in
// SocketFree.
UdpSocket* SocketCreate(RuxCsNabroProxyUdpTransport* t, const RuxTransportAddress* local)
{
    auto* s = new (std::nothrow) UdpSocket;
    if (!s)
        return nullptr;
    if (!RuxTransportAddressConstructCopy(&s->local, local))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.");
        delete s;
        return nullptr;
    }
    RuxTransportReceiverConstructBase(&s->receiver.base, &t->receiverPlugIn);
    s->receiver.socket = s;
    RuxTransportSocketConstructBase(&s->base, &t->socketPlugIn);
    if (!RuxMutexConstruct(&s->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportSocketCreate: MutexConstruct failed.");
        RuxTransportAddressDestruct(&s->local);
        delete s;
        return nullptr;
    }
    if (!RuxSemaphoreConstruct(&s->created, 0))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed.");
        RuxMutexDestruct(&s->mutex);
        RuxTransportAddressDestruct(&s->local);
        delete s;
        return nullptr;
    }
    if (!RuxPacketStreamFramerConstruct(&s->framer, true, t->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportSocketCreate: PacketStreamFramerConstruct failed.");
        RuxSemaphoreDestruct(&s->created);
        RuxMutexDestruct(&s->mutex);
        RuxTransportAddressDestruct(&s->local);
        delete s;
        return nullptr;
    }
    s->framerConstructed = true;
    // Plain new leaves the fields of simple types without a value, so they are set one by one. The
    // carriers are the exception, since their own initialisers make them empty.
    s->transport = t;
    s->state = kConnecting;
    s->pingState = kPingNone;
    s->user.store(nullptr);
    s->replacementStart = 0;
    s->pingCount = 0;
    s->pingSendTime = 0;
    s->lastRoundTrip = kInitialRoundTrip;
    s->pingTimer = nullptr;
    s->allocatedPresent = false;
    s->inFramer = false;
    s->switchPending = false;
    s->destroyDelayed = false;
    RuxThreadIdConstruct(&s->framerThread);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy UDP Client socket %p (base %p) created", P(s),
            P(&s->base));
    return s;
}

void InitiateWaitTimeout(RuxTimer*, void* userData)
{
    // The timeout releases the same semaphore as an answer would and leaves the state alone. The
    // woken thread tells the two apart by whether the state is kCreated.
    RuxSemaphoreRelease(static_cast<RuxSemaphore*>(userData));
}

// Connects to the proxy and waits until the UDP socket exists there. On failure it may leave
// carriers in their slots, which CreateSocket cleans up by destroying the socket.
bool InitiateAndWait(UdpSocket* s)
{
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP Client socket %p (base %p) initiating connection to NabroProxy server "
            "and creating the socket",
            P(s), P(&s->base));
    RuxTransportSocket* lower = LowerSocketCreate(s, "NabroProxyUdpTransportSocketInitiateAndWait");
    if (!lower)
        return false;
    // Held from before the connection is made until the wait begins, so a completion on another
    // thread cannot look for the connection before it is stored in current.
    RuxMutexGuard guard(&s->mutex);
    s->current.socket = lower;
    s->current.transport = LowerOf(s);
    int32_t state = RUX_TRANSPORT_CONNECTION_CLOSED;
    s->current.connection =
        RuxTransportSocketCreateConnection(lower, &s->transport->lower.proxyAddress, s, &state);
    if (!s->current.connection)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSocketInitiateAndWait: TransportCreateConnection "
                     "failed.");
        const Carrier failed = TakeOut(&s->current);
        s->state = kBad;
        guard.Unlock();
        CarrierDestroy(failed);
        return false;
    }
    // When the connection is open at once, the create request goes out here. Otherwise
    // ReceiverConnectComplete sends it. The state changes first, so that the answer is recognised
    // as the creation result.
    if (state == RUX_TRANSPORT_CONNECTION_OPEN)
    {
        s->state = kCreateRequested;
        if (!SendCreateUdpRequest(s))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "NabroProxyUdpTransportSocketInitiateAndWait: "
                         "NabroProxyUdpTransportSendCreateUdpRequest failed.");
            s->state = kBad;
            return false;
        }
    }
    // The wait counts from here; an answer already in releases the semaphore before it.
    RuxCsTimer* timer = RuxCsTimerCreate(InitiateWaitTimeout, &s->created,
                                         s->transport->timerManager, s->transport->allocator);
    // Without a running timer the wait would have no upper bound, so it is skipped and the state
    // as it stands decides the result.
    if (!timer)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting "
                     "for CreateSocket to complete.");
    else if (!RuxTimerStart(&timer->timer, kCreateWait))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting "
                     "for CreateSocket to complete.");
    else
    {
        // The callbacks that bring the answer need the mutex. Holding it during the wait would
        // keep the answer out until the timeout.
        guard.Unlock();
        RuxSemaphoreAcquire(&s->created);
        RuxTimerStop(&timer->timer);
        guard.Lock();
    }
    RuxCsTimerDestroy(timer);
    if (s->state == kCreated)
    {
        guard.Unlock();
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Client socket %p (base %p) created on NabroProxy server", P(s),
                P(&s->base));
        return true;
    }
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                 "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on "
                 "ProxyServer failed or timed out.");
    // An answer that comes after the timeout now finds a bad socket and is ignored, so the socket
    // cannot turn into a created one after the caller was told of the failure.
    s->state = kBad;
    return false;
}

RuxTransportSocket* CreateSocket(RuxTransport* transport, const RuxTransportAddress* local)
{
    RuxCsNabroProxyUdpTransport* t = TransportOf(transport);
    if (!Owns(t, local))
        return nullptr;
    UdpSocket* s = SocketCreate(t, local);
    if (!s)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed.");
        return nullptr;
    }
    // The hook sees the socket before it connects to the proxy, so it can prepare or watch the
    // creation from the beginning.
    if (RuxCsNabroProxyUdpSocketCreatedHook hook = socketCreatedHook.load())
        hook(&s->base, socketCreatedContext.load());
    if (!InitiateAndWait(s))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait "
                     "failed.");
        // Stops the socket first, which also collects any carrier or timer left by the failed
        // attempt.
        SocketDestroy(s);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy UDP Client socket %p (base %p) created", P(s),
            P(&s->base));
    return &s->base;
}

void DestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    UdpSocket* s = SocketOf(socket);
    // The cast above does not read the socket, so testing for null here is early enough. A socket
    // of another transport object is left alone.
    if (!socket || s->transport != TransportOf(transport))
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying Nabro Proxy UDP Client socket %p (base %p)", P(s),
            P(&s->base));
    SocketDestroy(s);
}

// The host part of `base` with the new port; empty when the host part is.
std::string NewAddressText(const std::string& base, uint16_t port)
{
    const size_t colon = base.empty() ? std::string::npos : PortColon(base);
    const std::string host = colon == std::string::npos ? base : base.substr(0, colon);
    return host.empty() ? std::string() : host + ":" + std::to_string(port);
}

bool CreateSocketPair(RuxTransport* transport, const RuxTransportAddress* address1,
                      const RuxTransportAddress* address2, RuxTransportSocket** socket1,
                      RuxTransportSocket** socket2)
{
    *socket2 = nullptr;
    *socket1 = RuxTransportCreateSocket(transport, address1);
    if (!*socket1)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportCreateSocketPair: creation of first socket failed.");
        return false;
    }
    // Keeps the result all or nothing: once the first socket exists, a later failure destroys it
    // and clears the pointer, so the caller gets two sockets or none.
    auto fail = [&](const char* text)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), text);
        RuxTransportDestroySocket(transport, *socket1);
        *socket1 = nullptr;
        return false;
    };
    // A second address with its own port is used exactly as given. Otherwise the second socket
    // gets the port following the one the proxy allocated for the first.
    if (address2 && RuxCsNabroProxyUdpTransportGetPortNum(TextOf(address2)) != 0)
    {
        *socket2 = RuxTransportCreateSocket(transport, address2);
        return *socket2 ? true
                        : fail(
                              "ProxyUdpTransportCreateSocketPair: creation of second socket "
                              "failed using specified address.");
    }
    // The host comes from the requested address, not from the allocated one, which supplies just
    // the port. Without a second address the first one's host is reused.
    const std::string base = TextOf(address2 ? address2 : address1);
    RuxTransportAddress allocated;
    if (!RuxTransportSocketGetLocalAddress(*socket1, &allocated))
        return fail("ProxyUdpTransportCreateSocketPair: TransportSocketGetLocalAddress failed.");
    const uint16_t port = RuxCsNabroProxyUdpTransportGetPortNum(TextOf(&allocated));
    RuxTransportAddressDestruct(&allocated);
    if (port == 0)
        return fail(
            "ProxyUdpTransportCreateSocketPair: NabroProxyUdpTransportGetPortNum failed "
            "on local address.");
    // If the first socket got port 40000, the second asks for 40001. Port 65535 wraps to 0 here,
    // which would mean no particular port, so the pair is given up.
    const uint16_t next = static_cast<uint16_t>(port + 1);
    if (next == 0)
        return fail(
            "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, "
            "aborting.");
    const std::string text = NewAddressText(base, next);
    if (text.empty())
        return fail(
            "ProxyUdpTransportCreateSocketPair: NabroProxyUdpTransportConstructNewAddress "
            "failed with local address string.");
    RuxTransportAddress second;
    if (!RuxTransportAddressConstructFromString(&second, transport, text.c_str(), text.size()))
        return fail(
            "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed "
            "with new address string.");
    *socket2 = RuxTransportCreateSocket(transport, &second);
    RuxTransportAddressDestruct(&second);
    return *socket2 ? true
                    : fail("ProxyUdpTransportCreateSocketPair: creation of second socket failed.");
}

// ---- Socket operations ----

bool SocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    UdpSocket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy UDP socket %p (base %p) starting", P(s),
            P(&s->base));
    RuxMutexGuard guard(&s->mutex);
    // A repeated start reports success but keeps the first receiver and sends nothing to the
    // proxy.
    if (s->user.load())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "NabroProxyUdpTransportSocketStart: SocketStart called on an already started "
                     "socket, ignoring");
        return true;
    }
    // Stored before the request goes out, because datagrams may follow as soon as the proxy has
    // handled it and would be dropped without a receiver.
    s->user.store(receiver);
    if (SendStartUdpRequest(s))
        return true;
    s->state = kBad;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                 "NabroProxyUdpTransportSocketStart: NabroProxyUdpTransportSendStartUdpRequest "
                 "failed, socket marked as closed");
    return false;
}

// Makes a local object that remembers the remote address. Nothing is sent to the proxy, so the
// connection is reported as open at once and no completion event follows from here.
RuxTransportConnection* SocketCreateConnection(RuxTransportSocket* socket,
                                               const RuxTransportAddress* remote, void* userData,
                                               int32_t* status)
{
    UdpSocket* s = SocketOf(socket);
    *status = RUX_TRANSPORT_CONNECTION_CLOSED;
    {
        // The mutex is needed just to read the state. A socket that turns bad afterwards does no
        // harm, since each send checks the state again.
        RuxMutexGuard guard(&s->mutex);
        if (!Owns(s->transport, remote) || s->state == kBad)
            return nullptr;
    }
    auto* d = new (std::nothrow) Destination;
    if (!d)
        return nullptr;
    RuxTransportConnectionConstructBase(&d->base, &s->transport->connectionPlugIn);
    if (!RuxTransportAddressConstructCopy(&d->remote, remote))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyUdpTransportSocketCreateConnection: TransportAddressConstructCopy "
                     "failed.");
        delete d;
        return nullptr;
    }
    d->transport = s->transport;
    d->socket = s;
    d->userData = userData;
    *status = RUX_TRANSPORT_CONNECTION_OPEN;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP socket %p (base %p) created connection %p (base %p)", P(s),
            P(&s->base), P(d), P(&d->base));
    return &d->base;
}

void SocketDestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection)
{
    // Purely local, like the creation: the proxy is not told, and other connections on the same
    // socket are unaffected.
    Destination* d = DestinationOf(connection);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP socket %p (base %p) destroying connection %p (base %p)", P(socket),
            P(socket), P(d), P(&d->base));
    RuxTransportAddressDestruct(&d->remote);
    RuxTransportConnectionDestructBase(&d->base);
    delete d;
}

bool SocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    UdpSocket* s = SocketOf(socket);
    RuxMutexGuard guard(&s->mutex);
    // The local address is the one allocated by the proxy, not the one requested. It exists from
    // the end of the creation until the socket turns bad or is stopped, and the caller must
    // destruct the returned copy.
    if (s->state == kCreated && s->allocatedPresent &&
        RuxTransportAddressConstructFromString(storage, &s->transport->base, s->allocated.c_str(),
                                               s->allocated.size()))
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "NabroProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)", P(s),
            P(&s->base));
    return false;
}

bool SocketIsAddressCompatible(RuxTransportSocket*, const RuxTransportAddress*)
{
    return true;
}

// ---- Destination operations ----

bool ConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    Destination* d = DestinationOf(connection);
    UdpSocket* s = d->socket;
    RuxMutexGuard guard(&s->mutex);
    // The state stays kCreated while a lost connection is being replaced. Sends in that time pass
    // this test and then fail in FramerSend for lack of a current connection.
    if (s->state != kCreated)
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Nabro Proxy UDP connection %p (base %p) sending message",
            P(d), P(&d->base));
    RuxDataBuffer m;
    // The message is built before it is sent, and SendBuilt releases it. If building fails, the
    // second part is not evaluated and there is nothing to release.
    const bool sent =
        RuxCsNabroProxyUdpDataConstruct(&m, data, length, TextOf(&d->remote)) && SendBuilt(s, &m);
    if (!sent)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Nabro Proxy UDP connection %p (base %p) send message on socket %p (base %p) "
                "failed - NabroProxyUdpTransportSendUdpDataRequest failed",
                P(d), P(&d->base), P(s), P(&s->base));
    return sent;
}

// Same as ConnectionSend for data in several pieces, which are joined into one proxy message and
// therefore into one datagram.
bool ConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                       size_t count)
{
    Destination* d = DestinationOf(connection);
    UdpSocket* s = d->socket;
    RuxMutexGuard guard(&s->mutex);
    if (s->state != kCreated)
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Nabro Proxy UDP connection %p (base %p) sending message list", P(d), P(&d->base));
    RuxDataBuffer m;
    const bool sent =
        RuxCsNabroProxyUdpDataConstructFromBufs(&m, buffers, count, TextOf(&d->remote)) &&
        SendBuilt(s, &m);
    if (!sent)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Nabro Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) "
                "failed - NabroProxyUdpTransportSendUdpDataRequestFromBuf failed",
                P(d), P(&d->base), P(s), P(&s->base));
    return sent;
}

bool ConnectionGetLocalAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    return SocketGetLocalAddress(&DestinationOf(connection)->socket->base, storage);
}

bool ConnectionGetRemoteAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    return RuxTransportAddressConstructCopy(storage, &DestinationOf(connection)->remote) != nullptr;
}

size_t ConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer, size_t size)
{
    return AddressToString(nullptr, &DestinationOf(connection)->remote, buffer, size);
}

// ---- Receiver (events of the lower connections to the proxy) ----

UdpSocket* SocketOfReceiver(RuxTransportReceiver* receiver)
{
    return reinterpret_cast<SocketReceiver*>(receiver)->socket;
}

void* ReceiverNewConnection(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                            RuxTransport*)
{
    return nullptr;
}

// Finishes a replacement attempt with the mutex held on entry. The guard may be unlocked on
// return, so the caller must not use the socket's guarded fields afterwards.
void ReplacementConnectComplete(UdpSocket* s, RuxMutexGuard* guard, bool connected)
{
    // A bad socket is not switched. The carrier stays in its slot, unless SocketStop has already
    // taken it.
    if (s->state == kBad)
        return;
    Carrier done;
    if (connected)
        done = SwitchToReplacement(s);
    else
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Nabro Proxy UDP socket %p (base %p) replacement connection attempt to NabroProxy "
                "server failed",
                P(s), P(&s->base));
        // The ping state is still kPingReplace and the slot is now empty, so the next tick starts
        // a new attempt.
        done = TakeOut(&s->replacement);
    }
    guard->Unlock();
    CarrierDestroy(done);
}

void ReceiverConnectComplete(RuxTransportReceiver* receiver, RuxTransportConnection* lower, void*,
                             RuxBool connected)
{
    UdpSocket* s = SocketOfReceiver(receiver);
    RuxMutexGuard guard(&s->mutex);
    // The replacement is tested first, because a completion there concerns a socket that is
    // already created and must not run through the creation steps below.
    if (lower == s->replacement.connection)
    {
        ReplacementConnectComplete(s, &guard, connected);
        return;
    }
    if (lower != s->current.connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Socket %p (base %p) connection complete on unassociated "
                "connection",
                P(s), P(&s->base));
        return;
    }
    if (s->state != kConnecting)
    {
        s->state = kBad;
        return;
    }
    if (connected)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP socket %p (base %p) connection complete, sending Create Socket "
                "request.",
                P(s), P(&s->base));
        // The state changes before the request is sent, since FramerRecv accepts the answer as a
        // creation result in this state alone.
        s->state = kCreateRequested;
        if (SendCreateUdpRequest(s))
            return;
        RUX_LOG_TEXT(
            RUX_LOG_ERROR, Category(),
            "NabroProxyReceiverConnectComplete: NabroProxyUdpTransportSendCreateUdpRequest "
            "failed.");
    }
    else
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP socket %p (base %p) connection to NabroProxy server failed.", P(s),
                P(&s->base));
    // Reached when the connection or the create request failed. The release wakes InitiateAndWait
    // at once instead of leaving it to the timeout.
    s->state = kBad;
    guard.Unlock();
    RuxSemaphoreRelease(&s->created);
}

void ReceiverConnectionClosed(RuxTransportReceiver* receiver, RuxTransportConnection* lower, void*)
{
    UdpSocket* s = SocketOfReceiver(receiver);
    RuxMutexGuard guard(&s->mutex);
    Carrier lost;
    // The slot decides how serious the loss is. Losing the replacement or the previous connection
    // leaves the current one untouched, and the emptied slot lets the next step go on.
    if (lower == s->replacement.connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Socket %p (base %p) lost replacement TCP connection.", P(s),
                P(&s->base));
        lost = TakeOut(&s->replacement);
    }
    else if (lower == s->previous.connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Socket %p (base %p) replaced TCP connection closed.", P(s),
                P(&s->base));
        lost = TakeOut(&s->previous);
    }
    else if (lower == s->current.connection)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Socket %p (base %p) lost TCP connection.", P(s), P(&s->base));
        lost = TakeOut(&s->current);
        // During creation the loss is final and the waiting thread is woken. For a created socket
        // the state stays as it is, and the next ping tick finds no current connection and starts
        // a replacement.
        if (s->state == kCreateRequested)
        {
            s->state = kBad;
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Nabro Proxy UDP Socket %p (base %p) lost TCP connection while creating the "
                    "socket.",
                    P(s), P(&s->base));
            RuxSemaphoreRelease(&s->created);
        }
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Nabro Proxy UDP Socket %p (base %p) lost unassociated connection.", P(s),
                P(&s->base));
        return;
    }
    // The lost carrier still owns its socket and connection. They are destroyed after the mutex is
    // released, because that can lead to callbacks which need it.
    guard.Unlock();
    CarrierDestroy(lost);
}

// Clears the in-framer mark; answers the carrier to destroy (a switch left pending) unless a
// destroy of the socket waits.
Carrier LeaveFramer(UdpSocket* s, bool* destroyDelayed)
{
    s->inFramer = false;
    *destroyDelayed = s->destroyDelayed;
    // A socket about to be freed needs no switch: SocketStop has already collected its carriers,
    // and SwitchToReplacement would build a new framer for nothing.
    if (s->destroyDelayed || !s->switchPending)
        return Carrier{};
    s->switchPending = false;
    return SwitchToReplacement(s);
}

void ReceiverProcessData(RuxTransportReceiver* receiver, RuxTransportConnection* lower, void*,
                         const uint8_t* data, size_t length, RuxBool, const RuxTransportPacketInfo*)
{
    UdpSocket* s = SocketOfReceiver(receiver);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Nabro Proxy UDP socket %p (base %p) received data", P(s),
            P(&s->base));
    RuxMutexGuard guard(&s->mutex);
    // Bytes from a connection that is not current are dropped. After a switch this covers late
    // data from the previous one, which would otherwise be mixed into the new connection's frames.
    if (s->state == kConnecting || s->state == kBad || lower != s->current.connection)
        return;
    if (!s->framerConstructed)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "NabroProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer "
                "destroyed.",
                P(s), P(&s->base));
        return;
    }
    // A second block may arrive while the mutex is released for a callback. The framer cannot be
    // entered twice, so the block is refused.
    if (s->inFramer)
    {
        RUX_LOG(
            RUX_LOG_ERROR, Category(),
            "NabroProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer already "
            "in use.",
            P(s), P(&s->base));
        return;
    }
    // The mark and the thread are set together under the mutex. SocketDestroy compares the thread
    // with its own to see whether it was called from inside this pass.
    s->inFramer = true;
    s->framerThread = RuxThreadIdGetCurrent();
    FramerPass pass{s, &guard};
    if (!RuxStreamFramerDataReceived(RuxPacketStreamFramerGetFramer(&s->framer), data, length,
                                     nullptr, FramerRecv, &pass))
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyReceiverProcessData socket %p (base %p) StreamFramer error, data "
                "probably invalid or corrupted.",
                P(s), P(&s->base));
    bool destroy = false;
    // The mutex is held again at this point, because each handler that released it has locked it
    // before returning to the framer.
    const Carrier done = LeaveFramer(s, &destroy);
    // Released before the carrier is destroyed and before SocketFree, which destructs the mutex.
    // Nothing may use the socket after that call.
    guard.Unlock();
    CarrierDestroy(done);
    if (destroy)
        SocketFree(s);
}

void ReceiverProcessDatagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                             RuxTransport*, const RuxTransportAddress*,
                             const RuxTransportPacketInfo*)
{
}
}  // namespace

void RuxCsNabroProxyUdpTransportSetSocketCreatedHookForTest(
    RuxCsNabroProxyUdpSocketCreatedHook hook, void* context)
{
    // The context is stored before the hook, so a thread that sees the new hook also finds the
    // context that belongs to it.
    socketCreatedContext.store(context);
    socketCreatedHook.store(hook);
}

uint16_t RuxCsNabroProxyUdpTransportGetPortNum(const char* text)
{
    if (!text || text[0] == '\0')
        return 0;
    const std::string t = text;
    const size_t colon = PortColon(t);
    if (colon == std::string::npos)
        return 0;
    // Reads digits up to the first other character, so host:80x gives 80. A colon with no digits
    // after it gives 0, the same result as for a text without a port.
    uint32_t value = 0;
    for (size_t i = colon + 1; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++)
        value = value * 10 + static_cast<uint32_t>(t[i] - '0');
    return static_cast<uint16_t>(value);
}

RuxCsNabroProxyUdpTransport* RuxCsNabroProxyUdpTransportConstruct(
    RuxCsNabroProxyUdpTransport* t, const char* registerName, RuxTransport* lowerTransport,
    bool useTls, const char* caList, const char* proxyAddress, RuxTimerManager* timerManager,
    RuxAllocator* allocator)
{
    if (!t || !lowerTransport || !proxyAddress || !timerManager || !allocator)
        return nullptr;
    // The transport is raw storage supplied by the caller, so the string has to be constructed in
    // place before it is used. ReleaseString is its counterpart on the failure paths and in the
    // destruct function.
    new (&t->registerName) std::string;
    t->timerManager = timerManager;
    t->allocator = allocator;
    if (!RuxCsNabroProxyLowerConstruct(&t->lower, "ProxyUdpTransportConstruct", lowerTransport,
                                       useTls, caList, proxyAddress, allocator))
    {
        ReleaseString(&t->registerName);
        return nullptr;
    }
    try
    {
        t->registerName = registerName ? registerName : "NabroProxyUDP";
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyUdpTransportConstruct: StringConstructCStr of registerName failed.");
        RuxCsNabroProxyLowerDestruct(&t->lower);
        ReleaseString(&t->registerName);
        return nullptr;
    }
    // Takes the characters of registerName, so the name must have its final value by now and must
    // not be changed while the transport exists.
    RuxTransportPlugInConstruct(&t->plugIn, CreateSocket, CreateSocketPair, DestroySocket,
                                InitAddress, AddressFromSocketAddress, AddressFromString,
                                CopyPlugInData, FreePlugInData, AddressToString,
                                t->registerName.c_str(), false, true, true);
    RuxTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, SocketStop,
                                      SocketCreateConnection, SocketDestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, SocketIsAddressCompatible);
    RuxTransportConnectionPlugInConstruct(
        &t->connectionPlugIn, nullptr, nullptr, ConnectionSend, ConnectionSendMsg,
        ConnectionGetLocalAddress, ConnectionGetRemoteAddress, ConnectionPrintRemoteAddress,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RuxTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection,
                                        ReceiverConnectComplete, ReceiverConnectionClosed,
                                        ReceiverProcessData, ReceiverProcessDatagram);
    // Comes last of the construction steps, when the plug-in tables and the lower transport that
    // the callbacks rely on are complete.
    RuxTransportConstructBase(&t->base, &t->plugIn);
    char proxyText[256];
    RuxTransportAddressToString(&t->lower.proxyAddress, proxyText, sizeof proxyText);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, "
            "caList=%s)",
            P(t), proxyText, useTls ? 1 : 0,
            t->lower.caListGiven ? t->lower.caList.c_str() : "NULL");
    return t;
}

void RuxCsNabroProxyUdpTransportDestruct(RuxCsNabroProxyUdpTransport* t)
{
    if (!t)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destructing Nabro Proxy UDP Client transport %p", P(t));
    // Goes in reverse order of construction: first the base, then the lower transport, and last
    // the name whose characters the plug-in was given. Null is accepted and does nothing.
    RuxTransportDestructBase(&t->base);
    RuxCsNabroProxyLowerDestruct(&t->lower);
    ReleaseString(&t->registerName);
}

RuxTransport* RuxCsNabroProxyUdpTransportGetTransport(RuxCsNabroProxyUdpTransport* t)
{
    return &t->base;
}

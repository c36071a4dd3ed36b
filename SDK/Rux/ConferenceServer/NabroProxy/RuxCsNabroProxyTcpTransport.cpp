#include "RuxCsNabroProxyTcpTransport.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "RuxCsNabroProxyInternal.h"
#include "RuxMutex.h"
#include "RuxPacketStreamFramer.h"
#include "RuxThread.h"
#include "RuxTransportAddress.h"

using namespace RuxCsNabroProxyDetail;

namespace
{
enum : int32_t
{
    kConnecting = 0,     // lower connection to the proxy under way
    kOpenRequested = 1,  // 2001 sent
    kOpen = 2,
    kClosed = 3,
};

struct AddressData
{
    RuxTransportAddress proxy;
    RuxTransportAddress lower;
    std::string text;  // a destination's text is what 2001 names
};

struct Socket;

struct SocketReceiver
{
    RuxTransportReceiver base;  // first: handed to the lower socket
    Socket* socket;
};

struct Socket
{
    RuxTransportSocket base;  // first
    RuxTransportSocket* lower;
    SocketReceiver receiver;
    RuxCsNabroProxyTcpTransport* transport;
    std::atomic<RuxTransportReceiver*> user;
    std::mutex destroyMutex;  // the two fields below
    int32_t delayedDestroys;  // connections whose destruction waits for their framer pass
    bool destroyPending;
};

struct Connection
{
    RuxTransportConnection base;  // first
    RuxCsNabroProxyTcpTransport* transport;
    Socket* socket;
    RuxTransportAddress remoteCopy;
    RuxTransportAddress* remote;  // null: an incoming pass-through connection
    void* userData;
    RuxMutex mutex;
    int32_t state;
    RuxTransportConnection* lower;
    RuxPacketStreamFramer framer;
    bool inFramer;
    RuxThreadId framerThread;
    bool destroyDelayed;
    std::deque<RuxDataBuffer> sendQueue;  // built 2002 messages waiting for 20010
};

// What the framer's deliver function needs: the connection and the hold on its mutex, released
// around user callbacks.
struct FramerPass
{
    Connection* c;
    RuxMutexGuard* guard;
};

RuxCsNabroProxyTcpTransport* TransportOf(RuxTransport* t)
{
    return reinterpret_cast<RuxCsNabroProxyTcpTransport*>(t);
}
Socket* SocketOf(RuxTransportSocket* s)
{
    return reinterpret_cast<Socket*>(s);
}
Connection* ConnOf(RuxTransportConnection* c)
{
    return reinterpret_cast<Connection*>(c);
}
bool Owns(RuxCsNabroProxyTcpTransport* t, const RuxTransportAddress* address)
{
    return address && RuxTransportAddressGetTransport(address) == &t->base;
}
AddressData* DataOf(const RuxTransportAddress* address)
{
    return static_cast<AddressData*>(RuxTransportAddressGetPlugInData(address));
}

// ---- Addresses ----

void FreeData(AddressData* d)
{
    RuxTransportAddressDestruct(&d->lower);
    RuxTransportAddressDestruct(&d->proxy);
    delete d;
}

// The transport data of `address` (constructed on this transport): a copy of the proxy address,
// the lower address (a copy, or the lower transport's default), the text (given, or printed from
// the lower address), and the socket address when the text is numeric.
RuxTransportAddress* AddressCreate(RuxTransportAddress* address, RuxCsNabroProxyTcpTransport* t,
                                   const RuxTransportAddress* lowerAddress, const char* text,
                                   size_t textLength)
{
    auto* d = new (std::nothrow) AddressData;
    if (!d || !RuxTransportAddressConstructCopy(&d->proxy, &t->lower.proxyAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
        delete d;
        return nullptr;
    }
    const bool lowerMade =
        lowerAddress ? RuxTransportAddressConstructCopy(&d->lower, lowerAddress) != nullptr
                     : RuxTransportAddressConstructDefault(&d->lower, t->lower.inUse) != nullptr;
    if (!lowerMade)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportAddressCreate: TransportAddressConstruct failed.");
        RuxTransportAddressDestruct(&d->proxy);
        delete d;
        return nullptr;
    }
    if (!RuxCsNabroProxyLowerSetTls(&t->lower, &d->lower))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                     "TlsTransportAddressSetTlsCipherList failed.");
        FreeData(d);
        return nullptr;
    }
    try
    {
        if (text)
            d->text.assign(text, textLength);
        else
        {
            char printed[256];
            const size_t n = RuxTransportAddressToString(&d->lower, printed, sizeof printed);
            if (n < sizeof printed)
                d->text.assign(printed, n);
            else
            {
                d->text.resize(n + 1);
                RuxTransportAddressToString(&d->lower, d->text.data(), n + 1);
                d->text.resize(n);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG_TEXT(
            RUX_LOG_ERROR, Category(),
            "NabroProxyTcpTransportAddressCreate: Could not construct the address string.");
        FreeData(d);
        return nullptr;
    }
    if (!RuxTransportAddressSetPlugInData(address, d))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportAddressCreate: TransportAddressSetPlugInData failed.");
        FreeData(d);
        return nullptr;
    }
    RuxSocketAddress numeric;
    if (RuxSocketAddressConstructFromCStr(&numeric, d->text.c_str()))
    {
        RuxTransportAddressSetAddress(address, &numeric);
        RuxSocketAddressDestruct(&numeric);
    }
    return address;
}

RuxTransportAddress* InitAddress(RuxTransport* transport, RuxTransportAddress* address)
{
    return AddressCreate(address, TransportOf(transport), nullptr, nullptr, 0);
}

RuxTransportAddress* AddressFromSocketAddress(RuxTransport* transport, RuxTransportAddress* address,
                                              const RuxSocketAddress* socketAddress)
{
    RuxCsNabroProxyTcpTransport* t = TransportOf(transport);
    RuxTransportAddress lower;
    if (!RuxTransportAddressConstructFromSocketAddress(&lower, t->lower.inUse, socketAddress))
        return nullptr;
    RuxTransportAddress* made = AddressCreate(address, t, &lower, nullptr, 0);
    RuxTransportAddressDestruct(&lower);
    return made;
}

RuxTransportAddress* AddressFromString(RuxTransport* transport, RuxTransportAddress* address,
                                       const char* text, size_t length)
{
    RuxCsNabroProxyTcpTransport* t = TransportOf(transport);
    RuxTransportAddress lower;
    const bool lowerMade =
        RuxTransportAddressConstructFromString(&lower, t->lower.inUse, text, length) != nullptr;
    RuxTransportAddress* made =
        AddressCreate(address, t, lowerMade ? &lower : nullptr, text, length);
    if (lowerMade)
        RuxTransportAddressDestruct(&lower);
    return made;
}

bool CopyPlugInData(RuxTransport*, RuxTransportAddress* destination, const RuxTransportAddress*,
                    void* sourceData)
{
    const auto* source = static_cast<const AddressData*>(sourceData);
    auto* d = new (std::nothrow) AddressData;
    if (!d)
        return false;
    if (!RuxTransportAddressConstructCopy(&d->proxy, &source->proxy))
    {
        delete d;
        return false;
    }
    if (!RuxTransportAddressConstructCopy(&d->lower, &source->lower))
    {
        RuxTransportAddressDestruct(&d->proxy);
        delete d;
        return false;
    }
    try
    {
        d->text = source->text;
    }
    catch (const std::bad_alloc&)
    {
        FreeData(d);
        return false;
    }
    if (!RuxTransportAddressSetPlugInData(destination, d))
    {
        FreeData(d);
        return false;
    }
    return true;
}

void FreePlugInData(RuxTransport*, RuxTransportAddress*, void* data)
{
    FreeData(static_cast<AddressData*>(data));
}

size_t AddressToString(RuxTransport*, const RuxTransportAddress* address, char* buffer, size_t size)
{
    const AddressData* d = DataOf(address);
    const char* text = d ? d->text.c_str() : "";
    if (buffer && size > 0)
        snprintf(buffer, size, "%s", text);
    return strlen(text);
}

// Wraps a lower address into an address of this transport, in the caller's storage.
bool Wrap(RuxCsNabroProxyTcpTransport* t, const RuxTransportAddress* lower,
          RuxTransportAddress* storage)
{
    RuxTransportAddressConstructBase(storage, &t->base);
    if (AddressCreate(storage, t, lower, nullptr, 0))
        return true;
    RuxTransportAddressDestruct(storage);
    return false;
}

// ---- Connections ----

RuxTransportReceiver* UserOf(Connection* c)
{
    return c->socket->user.load();
}

void UserConnectComplete(Connection* c, bool connected)
{
    if (RuxTransportReceiver* user = UserOf(c))
        RuxTransportReceiverConnectComplete(user, &c->base, c->userData, connected);
}

void UserConnectionClosed(Connection* c)
{
    if (RuxTransportReceiver* user = UserOf(c))
        RuxTransportReceiverConnectionClosed(user, &c->base, c->userData);
}

bool FramerSend(RuxStreamFramer*, const RuxTransportBuffer* buffers, size_t count, void* context)
{
    auto* c = static_cast<Connection*>(context);
    return c->lower && RuxTransportConnectionSendMsg(c->lower, buffers, count);
}

// One message as one frame; under the connection's mutex.
bool SendFramed(Connection* c, RuxDataBuffer* message)
{
    return RuxStreamFramerSendData(RuxPacketStreamFramerGetFramer(&c->framer),
                                   RuxDataBufferGetData(message), RuxDataBufferGetLength(message),
                                   true, FramerSend, c);
}

bool SendConnectRequest(Connection* c)
{
    RuxDataBuffer message;
    if (!RuxCsNabroProxyOpenTcpConstruct(&message, DataOf(c->remote)->text.c_str()))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportSendConnectRequest: Can not construct Open TCP "
                     "command.");
        return false;
    }
    const bool sent = SendFramed(c, &message);
    RuxDataBufferDestruct(&message);
    return sent;
}

void DropQueue(Connection* c)
{
    for (RuxDataBuffer& b : c->sendQueue) RuxDataBufferDestruct(&b);
    c->sendQueue.clear();
}

Connection* ConnectionCreate(Socket* s, RuxTransportConnection* lower,
                             const RuxTransportAddress* destination, void* userData)
{
    auto* c = new (std::nothrow) Connection;
    if (!c)
        return nullptr;
    if (!RuxMutexConstruct(&c->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportConnectionCreate: MutexConstruct failed.");
        delete c;
        return nullptr;
    }
    if (!RuxPacketStreamFramerConstruct(&c->framer, true, s->transport->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyTcpTransportConnectionCreate: PacketStreamFramerConstruct failed.");
        RuxMutexDestruct(&c->mutex);
        delete c;
        return nullptr;
    }
    RuxTransportConnectionConstructBase(&c->base, &s->transport->connectionPlugIn);
    c->remote = nullptr;
    if (destination)
    {
        if (!RuxTransportAddressConstructCopy(&c->remoteCopy, destination))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "NabroProxyTcpTransportConnectionCreate: TransportAddressConstructCopy "
                         "failed.");
            RuxPacketStreamFramerDestruct(&c->framer);
            RuxMutexDestruct(&c->mutex);
            delete c;
            return nullptr;
        }
        c->remote = &c->remoteCopy;
    }
    c->transport = s->transport;
    c->socket = s;
    c->userData = userData;
    c->lower = lower;
    c->state = lower ? kOpen : kConnecting;
    c->inFramer = false;
    c->destroyDelayed = false;
    RuxThreadIdConstruct(&c->framerThread);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy connection %p (base %p) created", P(c),
            P(&c->base));
    return c;
}

// Frees the record; its lower connection is already gone.
void ConnectionFree(Connection* c)
{
    DropQueue(c);
    if (c->remote)
        RuxTransportAddressDestruct(&c->remoteCopy);
    RuxTransportConnectionDestructBase(&c->base);
    RuxPacketStreamFramerDestruct(&c->framer);
    RuxMutexDestruct(&c->mutex);
    delete c;
}

// Destroys the connection now, or at the end of the framer pass when called from inside it.
void ConnectionDestroy(Connection* c)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying Nabro Proxy connection %p (base %p)", P(c),
            P(&c->base));
    RuxMutexGuard guard(&c->mutex);
    c->state = kClosed;
    if (c->inFramer && RuxThreadIdEqual(c->framerThread, RuxThreadIdGetCurrent()))
    {
        c->destroyDelayed = true;
        {
            std::lock_guard lock(c->socket->destroyMutex);
            c->socket->delayedDestroys++;
        }
        guard.Unlock();
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Destroy of Nabro Proxy connection %p (base %p) delayed until end of framer "
                "callback",
                P(c), P(&c->base));
        return;
    }
    RuxTransportConnection* lower = c->lower;
    c->lower = nullptr;
    guard.Unlock();
    if (lower)
        RuxTransportSocketDestroyConnection(c->socket->lower, lower);
    ConnectionFree(c);
}

bool ConnectionConnect(Connection* c, int32_t* status)
{
    RuxMutexGuard guard(&c->mutex);
    c->state = kConnecting;
    int32_t lowerState = RUX_TRANSPORT_CONNECTION_CLOSED;
    c->lower = RuxTransportSocketCreateConnection(c->socket->lower, &DataOf(c->remote)->proxy, c,
                                                  &lowerState);
    if (!c->lower)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket "
                     "failed.");
        return false;
    }
    *status = RUX_TRANSPORT_CONNECTION_CONNECTING;
    if (lowerState == RUX_TRANSPORT_CONNECTION_CONNECTING)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy connection %p to proxy server in progress",
                P(c));
        return true;
    }
    c->state = kOpenRequested;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy connection %p to proxy server completed immediately, sending connect "
            "request",
            P(c));
    if (SendConnectRequest(c))
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                 "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
    c->state = kClosed;
    *status = RUX_TRANSPORT_CONNECTION_CLOSED;
    return false;
}

// The tunnel opened: queued data goes out first, then the user hears of it.
void TunnelOpened(FramerPass* pass)
{
    Connection* c = pass->c;
    c->state = kOpen;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "FramerRecv: Nabro Proxy connection %p (base %p) complete through proxy server", P(c),
            P(&c->base));
    while (!c->sendQueue.empty())
    {
        RuxDataBuffer message = c->sendQueue.front();
        c->sendQueue.pop_front();
        if (!SendFramed(c, &message))
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "FramerRecv: Could not send buffered data, data will be lost.");
        RuxDataBufferDestruct(&message);
    }
    pass->guard->Unlock();
    UserConnectComplete(c, true);
    pass->guard->Lock();
}

void FramerRecv(RuxStreamFramer*, const uint8_t* data, size_t length, RuxBool,
                const RuxTransportPacketInfo*, void* context)
{
    auto* pass = static_cast<FramerPass*>(context);
    Connection* c = pass->c;
    if (length == 0)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "FramerRecv %p provided zero length message.", P(c));
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "FramerRecv %p complete message received (len=%lu).", P(c),
            static_cast<unsigned long>(length));
    const uint32_t command = RuxCsNabroProxyGetCommand(data, length);
    switch (c->state)
    {
        case kOpenRequested:
            if (command == RUX_CS_NABRO_PROXY_OPEN_TCP_SUCCEEDED)
            {
                TunnelOpened(pass);
                return;
            }
            c->state = kClosed;
            if (command == RUX_CS_NABRO_PROXY_OPEN_TCP_FAILED)
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Nabro Proxy connection %p (base %p) failed through proxy server", P(c),
                        P(&c->base));
            else
                RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                             "NabroProxyReceiverProcessData: Unexpected message received from "
                             "Nabro Proxy while waiting for connect result.");
            pass->guard->Unlock();
            UserConnectComplete(c, false);
            pass->guard->Lock();
            return;
        case kConnecting:
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "FramerRecv: Unexpected message received from NabroProxy while opening "
                         "TCP connection.");
            return;
        case kOpen:
            break;
        default:
            return;
    }
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    if (command == RUX_CS_NABRO_PROXY_TCP_DATA_FROM_PROXY &&
        RuxCsNabroProxyGetTcpData(data, length, &payload, &payloadLength))
    {
        RuxTransportReceiver* user = UserOf(c);
        pass->guard->Unlock();
        if (user)
            RuxTransportReceiverProcessData(user, &c->base, c->userData, payload, payloadLength,
                                            false, nullptr);
        pass->guard->Lock();
        return;
    }
    if (command == RUX_CS_NABRO_PROXY_TCP_DATA_FROM_PROXY)
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "FramerRecv: Empty or bad TcpData Message received from NabroProxy, closing "
                "connection %p",
                P(c));
    else if (command == RUX_CS_NABRO_PROXY_TCP_CLOSED)
        RUX_LOG(RUX_LOG_INFO, Category(), "FramerRecv:Received from NabroProxy on connection %p",
                P(c));
    else
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "FramerRecv: Unexpected Message Type (%u) received from NabroProxy, closing "
                "connection %p",
                command, P(c));
    c->state = kClosed;
    pass->guard->Unlock();
    UserConnectionClosed(c);
    pass->guard->Lock();
}

// ---- Connection operations ----

int32_t ConnectionGetState(RuxTransportConnection* connection)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    switch (c->state)
    {
        case kClosed:
            return RUX_TRANSPORT_CONNECTION_CLOSED;
        case kOpen:
            return c->lower ? RuxTransportConnectionGetState(c->lower)
                            : RUX_TRANSPORT_CONNECTION_CLOSED;
        default:
            return RUX_TRANSPORT_CONNECTION_CONNECTING;
    }
}

void ConnectionShutDown(RuxTransportConnection* connection)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen || !c->lower)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy connection %p (base %p) shutting down", P(c),
            P(&c->base));
    RuxTransportConnectionShutDown(c->lower);
}

// One buffer of the user's: sent as 2002 on an open tunnel, queued before it opens.
bool SendOne(Connection* c, const void* data, size_t length, bool list)
{
    if (c->state == kOpen)
    {
        RuxDataBuffer message;
        if (!RuxCsNabroProxyTcpDataConstruct(&message, data, length, true))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    list ? "Nabro Proxy connection %p (base %p) send message list failed - "
                           "TcpDataConstruct failed"
                         : "Nabro Proxy connection %p (base %p) send message failed - "
                           "TcpDataConstruct failed",
                    P(c), P(&c->base));
            return false;
        }
        const bool sent = SendFramed(c, &message);
        RuxDataBufferDestruct(&message);
        return sent;
    }
    RuxDataBuffer message;
    if (!RuxCsNabroProxyTcpDataConstruct(&message, data, length, true))
        return false;
    try
    {
        c->sendQueue.push_back(message);
    }
    catch (const std::bad_alloc&)
    {
        RuxDataBufferDestruct(&message);
        return false;
    }
    return true;
}

bool ConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kClosed)
        return false;
    if (c->state == kOpen && !c->remote)
        return c->lower && RuxTransportConnectionSend(c->lower, data, length);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            c->state == kOpen ? "Nabro Proxy connection %p (base %p) sending message"
                              : "Nabro Proxy connection %p (base %p) queuing message",
            P(c), P(&c->base));
    return SendOne(c, data, length, false);
}

bool ConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                       size_t count)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state == kClosed)
        return false;
    if (c->state == kOpen && !c->remote)
        return c->lower && RuxTransportConnectionSendMsg(c->lower, buffers, count);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            c->state == kOpen ? "Nabro Proxy connection %p (base %p) sending message list"
                              : "Nabro Proxy connection %p (base %p) queuing message list",
            P(c), P(&c->base));
    bool result = false;
    for (size_t i = 0; i < count; i++)
    {
        result = SendOne(c, buffers[i].data, buffers[i].length, true);
        if (!result)
            break;
    }
    return result;
}

template <auto Get>
bool ConnectionAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen || !c->lower)
        return false;
    RuxTransportAddress lower;
    if (!Get(c->lower, &lower))
        return false;
    const bool wrapped = Wrap(c->transport, &lower, storage);
    RuxTransportAddressDestruct(&lower);
    return wrapped;
}

size_t ConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer, size_t size)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpen || !c->lower)
        return 0;
    return RuxTransportConnectionPrintRemoteAddress(c->lower, buffer, size);
}

// The options of the lower connection while there is one and the connection is not closed.
template <auto Forward, typename... Args>
bool Forwarded(RuxTransportConnection* connection, Args... args)
{
    Connection* c = ConnOf(connection);
    RuxMutexGuard guard(&c->mutex);
    if (!c->lower || c->state == kClosed)
        return false;
    return Forward(c->lower, args...);
}

// ---- Sockets ----

bool SocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    Socket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy TCP socket %p (base %p) starting", P(s),
            P(&s->base));
    s->user.store(receiver);
    return RuxTransportSocketStart(s->lower, &s->receiver.base);
}

void SocketStop(RuxTransportSocket* socket)
{
    Socket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy TCP socket %p (base %p) stopping", P(s),
            P(&s->base));
    RuxTransportSocketStop(s->lower);
    s->user.store(nullptr);
}

RuxTransportConnection* SocketCreateConnection(RuxTransportSocket* socket,
                                               const RuxTransportAddress* destination,
                                               void* userData, int32_t* status)
{
    Socket* s = SocketOf(socket);
    *status = RUX_TRANSPORT_CONNECTION_CLOSED;
    if (!Owns(s->transport, destination))
        return nullptr;
    Connection* c = ConnectionCreate(s, nullptr, destination, userData);
    if (!c)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate "
                     "failed.");
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy TCP socket %p (base %p) creating outgoing connection %p", P(s),
            P(&s->base), P(c));
    if (!ConnectionConnect(c, status))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect "
                     "failed.");
        *status = RUX_TRANSPORT_CONNECTION_CLOSED;
        ConnectionDestroy(c);
        return nullptr;
    }
    return &c->base;
}

void SocketDestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection)
{
    Socket* s = SocketOf(socket);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy TCP socket %p (base %p) destroying connection %p", P(s), P(&s->base),
            P(connection));
    ConnectionDestroy(ConnOf(connection));
}

bool SocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    Socket* s = SocketOf(socket);
    RuxTransportAddress lower;
    if (!RuxTransportSocketGetLocalAddress(s->lower, &lower))
        return false;
    const bool wrapped = Wrap(s->transport, &lower, storage);
    RuxTransportAddressDestruct(&lower);
    return wrapped;
}

bool SocketGetPrecedence(RuxTransportSocket* socket, uint32_t* precedence)
{
    return RuxTransportSocketGetPrecedence(SocketOf(socket)->lower, precedence);
}

bool SocketSetPrecedence(RuxTransportSocket* socket, uint32_t precedence)
{
    return RuxTransportSocketSetPrecedence(SocketOf(socket)->lower, precedence);
}

bool SocketIsAddressCompatible(RuxTransportSocket*, const RuxTransportAddress*)
{
    return true;
}

void SocketFree(Socket* s)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "Destroying Nabro Proxy TCP Client socket %p (base %p)", P(s),
            P(&s->base));
    RuxTransportDestroySocket(s->transport->lower.inUse, s->lower);
    RuxTransportReceiverDestructBase(&s->receiver.base);
    RuxTransportSocketDestructBase(&s->base);
    delete s;
}

RuxTransportSocket* CreateSocket(RuxTransport* transport, const RuxTransportAddress* local)
{
    RuxCsNabroProxyTcpTransport* t = TransportOf(transport);
    if (!Owns(t, local) || !DataOf(local))
        return nullptr;
    auto* s = new (std::nothrow) Socket;
    if (!s)
        return nullptr;
    RuxTransportReceiverConstructBase(&s->receiver.base, &t->receiverPlugIn);
    s->receiver.socket = s;
    RuxTransportSocketConstructBase(&s->base, &t->socketPlugIn);
    s->transport = t;
    s->user.store(nullptr);
    s->delayedDestroys = 0;
    s->destroyPending = false;
    s->lower = RuxTransportCreateSocket(t->lower.inUse, &DataOf(local)->lower);
    if (!s->lower)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyTcpTransportCreateSocket: TransportCreateSocket failed.");
        delete s;
        return nullptr;
    }
    if (!RuxTransportSocketIsAddressCompatible(s->lower, &t->lower.proxyAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyTcpTransportCreateSocket: Socket address not compatible with Nabro "
                     "proxy address.");
        RuxTransportDestroySocket(t->lower.inUse, s->lower);
        delete s;
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy TCP Client socket %p (base %p) created", P(s),
            P(&s->base));
    return &s->base;
}

void DestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    Socket* s = SocketOf(socket);
    if (!socket || s->transport != TransportOf(transport))
        return;
    {
        std::lock_guard lock(s->destroyMutex);
        if (s->delayedDestroys != 0)
        {
            s->destroyPending = true;
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Destroy of Nabro Proxy TCP Client socket %p (base %p) delayed waiting for "
                    "connection in framer",
                    P(s), P(&s->base));
            return;
        }
    }
    SocketFree(s);
}

// ---- Receiver (events of the lower connections) ----

Socket* SocketOfReceiver(RuxTransportReceiver* receiver)
{
    return reinterpret_cast<SocketReceiver*>(receiver)->socket;
}

void* ReceiverNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket*,
                            RuxTransportConnection* lower, RuxTransport*)
{
    Socket* s = SocketOfReceiver(receiver);
    Connection* c = ConnectionCreate(s, lower, nullptr, nullptr);
    if (!c)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyReceiverNewConnection: NabroProxyTcpTransportConnectionCreate "
                     "failed.");
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy new incoming connection %p (base %p) created from socket %p", P(c),
            P(&c->base), P(s));
    RuxTransportReceiver* user = s->user.load();
    c->userData =
        user ? RuxTransportReceiverNewConnection(user, &s->base, &c->base, &s->transport->base)
             : nullptr;
    if (!c->userData)
    {
        // The lower transport destroys its connection when we refuse it.
        c->lower = nullptr;
        ConnectionFree(c);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NabroProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    return c;
}

void ReceiverConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                             RuxBool connected)
{
    auto* c = static_cast<Connection*>(userData);
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kConnecting)
    {
        c->state = kClosed;
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy connection %p (base %p) complete (success = %d)",
            P(c), P(&c->base), connected ? 1 : 0);
    if (connected)
    {
        c->state = kOpenRequested;
        if (SendConnectRequest(c))
            return;
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    }
    c->state = kClosed;
    guard.Unlock();
    UserConnectComplete(c, false);
}

void ReceiverConnectionClosed(RuxTransportReceiver*, RuxTransportConnection*, void* userData)
{
    auto* c = static_cast<Connection*>(userData);
    RUX_LOG(RUX_LOG_INFO, Category(), "Nabro Proxy connection %p (base %p) closed", P(c),
            P(&c->base));
    RuxMutexGuard guard(&c->mutex);
    const int32_t previous = c->state;
    c->state = kClosed;
    guard.Unlock();
    switch (previous)
    {
        case kConnecting:
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "ProxyReceiverConnectionClosed: Received close on connection which has "
                         "not yet completed.");
            UserConnectComplete(c, false);
            return;
        case kOpenRequested:
            UserConnectComplete(c, false);
            return;
        case kOpen:
            UserConnectionClosed(c);
            return;
        default:
            return;
    }
}

void ReceiverProcessData(RuxTransportReceiver*, RuxTransportConnection*, void* userData,
                         const uint8_t* data, size_t length, RuxBool,
                         const RuxTransportPacketInfo* packetInfo)
{
    auto* c = static_cast<Connection*>(userData);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Nabro Proxy connection %p (base %p) received data", P(c),
            P(&c->base));
    RuxMutexGuard guard(&c->mutex);
    if (c->state != kOpenRequested && c->state != kOpen)
        return;
    if (!c->remote)
    {
        guard.Unlock();
        if (RuxTransportReceiver* user = UserOf(c))
            RuxTransportReceiverProcessData(user, &c->base, c->userData, data, length, false,
                                            packetInfo);
        return;
    }
    if (c->inFramer)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "NabroProxyReceiverProcessData connection %p (base %p) failed, framer already in "
                "use.",
                P(c), P(&c->base));
        return;
    }
    c->inFramer = true;
    c->framerThread = RuxThreadIdGetCurrent();
    FramerPass pass{c, &guard};
    if (!RuxStreamFramerDataReceived(RuxPacketStreamFramerGetFramer(&c->framer), data, length,
                                     nullptr, FramerRecv, &pass))
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "NabroProxyReceiverProcessData connection %p (base %p) StreamFramer error, data "
                "probably invalid or corrupted.",
                P(c), P(&c->base));
    c->inFramer = false;
    const bool destroy = c->destroyDelayed;
    Socket* s = c->socket;
    bool destroySocket = false;
    if (destroy)
    {
        std::lock_guard lock(s->destroyMutex);
        destroySocket = --s->delayedDestroys == 0 && s->destroyPending;
    }
    guard.Unlock();
    if (!destroy)
        return;
    c->destroyDelayed = false;
    ConnectionDestroy(c);
    if (destroySocket)
        SocketFree(s);
}

void ReceiverProcessDatagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                             RuxTransport*, const RuxTransportAddress*,
                             const RuxTransportPacketInfo*)
{
}
}  // namespace

RuxCsNabroProxyTcpTransport* RuxCsNabroProxyTcpTransportConstruct(
    RuxCsNabroProxyTcpTransport* t, const char* registerName, RuxTransport* lowerTransport,
    bool useTls, const char* caList, const char* proxyAddress, RuxAllocator* allocator)
{
    if (!t || !lowerTransport || !proxyAddress || !allocator)
        return nullptr;
    new (&t->registerName) std::string;
    t->allocator = allocator;
    if (!RuxCsNabroProxyLowerConstruct(&t->lower, "ProxyTcpTransportConstruct", lowerTransport,
                                       useTls, caList, proxyAddress, allocator))
    {
        ReleaseString(&t->registerName);
        return nullptr;
    }
    try
    {
        t->registerName = registerName ? registerName : "NabroProxyTCP";
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ProxyTcpTransportConstruct: StringConstructCStr of registerName failed.");
        RuxCsNabroProxyLowerDestruct(&t->lower);
        ReleaseString(&t->registerName);
        return nullptr;
    }
    RuxTransportPlugInConstruct(&t->plugIn, CreateSocket, nullptr, DestroySocket, InitAddress,
                                AddressFromSocketAddress, AddressFromString, CopyPlugInData,
                                FreePlugInData, AddressToString, t->registerName.c_str(), true,
                                false, false);
    RuxTransportSocketPlugInConstruct(
        &t->socketPlugIn, SocketStart, SocketStop, SocketCreateConnection, SocketDestroyConnection,
        SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, SocketGetPrecedence,
        SocketSetPrecedence, SocketIsAddressCompatible);
    RuxTransportConnectionPlugInConstruct(
        &t->connectionPlugIn, ConnectionGetState, ConnectionShutDown, ConnectionSend,
        ConnectionSendMsg, ConnectionAddress<RuxTransportConnectionGetLocalAddress>,
        ConnectionAddress<RuxTransportConnectionGetRemoteAddress>, ConnectionPrintRemoteAddress,
        Forwarded<RuxTransportConnectionGetSendBufferSize, size_t*>,
        Forwarded<RuxTransportConnectionSetSendBufferSize, size_t>,
        Forwarded<RuxTransportConnectionGetReceiveBufferSize, size_t*>,
        Forwarded<RuxTransportConnectionSetReceiveBufferSize, size_t>,
        Forwarded<RuxTransportConnectionGetPrecedence, uint32_t*>,
        Forwarded<RuxTransportConnectionSetPrecedence, uint32_t>,
        Forwarded<RuxTransportConnectionGetBooleanOption, RuxBool*>,
        Forwarded<RuxTransportConnectionSetBooleanOption, RuxBool>);
    RuxTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection,
                                        ReceiverConnectComplete, ReceiverConnectionClosed,
                                        ReceiverProcessData, ReceiverProcessDatagram);
    RuxTransportConstructBase(&t->base, &t->plugIn);
    char proxyText[256];
    RuxTransportAddressToString(&t->lower.proxyAddress, proxyText, sizeof proxyText);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Nabro Proxy TCP Client transport %p constructed (registerName:%s, proxyAddress:%s, "
            "useTls:%d, caList=%s)",
            P(t), t->registerName.c_str(), proxyText, useTls ? 1 : 0,
            t->lower.caListGiven ? t->lower.caList.c_str() : "NULL");
    return t;
}

void RuxCsNabroProxyTcpTransportDestruct(RuxCsNabroProxyTcpTransport* t)
{
    if (!t)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "Destructing Nabro Proxy TCP Client transport %p", P(t));
    RuxTransportDestructBase(&t->base);
    RuxCsNabroProxyLowerDestruct(&t->lower);
    ReleaseString(&t->registerName);
}

RuxTransport* RuxCsNabroProxyTcpTransportGetTransport(RuxCsNabroProxyTcpTransport* t)
{
    return &t->base;
}

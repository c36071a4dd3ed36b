#pragma once
// An in-memory transport plug-in for the endpoint tests: sockets record what their connections
// send (with the monotonic time, so a test clock shows the schedule), and the test hands datagrams
// or stream bytes to the socket's receiver as the socket engine would. One kind behaves like
// "UDP" (connectionless, packet-oriented), the other like "TCP" (reliable byte stream).

#include <mutex>
#include <string>
#include <vector>

#include "RuxSocketAddress.h"
#include "RuxStunTesting.h"
#include "RuxTime.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

namespace stuntest
{
struct FakeSocket;

struct FakeConnection
{
    RuxTransportConnection base;  // first: the plug-in converts back by reinterpretation
    FakeSocket* socket;
    RuxSocketAddress remote;
    void* userData;
};

struct Sent
{
    std::string remote;
    Bytes bytes;
    RuxTime time;
};

struct FakeTransport
{
    RuxTransport base;  // first
    RuxTransportPlugIn table;
    std::mutex mutex;
    std::vector<Sent> sent;
    bool failSends = false;
    int liveConnections = 0;

    explicit FakeTransport(bool stream);
    std::vector<Sent> SentPackets()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    size_t SentCount()
    {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

struct FakeSocket
{
    RuxTransportSocket base;  // first
    FakeTransport* transport;
    RuxTransportReceiver* receiver = nullptr;
    RuxSocketAddress local;
};

inline std::string AddressText(const RuxSocketAddress* a)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
    RuxSocketAddressAsStr(a, text, sizeof text);
    return text;
}

namespace fake
{
inline FakeConnection* Of(RuxTransportConnection* c)
{
    return reinterpret_cast<FakeConnection*>(c);
}
inline FakeSocket* Of(RuxTransportSocket* s)
{
    return reinterpret_cast<FakeSocket*>(s);
}

inline bool Record(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                   size_t count)
{
    FakeConnection* c = Of(connection);
    FakeTransport* t = c->socket->transport;
    std::lock_guard lock(t->mutex);
    if (t->failSends)
        return false;
    Bytes bytes;
    for (size_t i = 0; i < count; ++i)
    {
        const uint8_t* data = static_cast<const uint8_t*>(buffers[i].data);
        bytes.insert(bytes.end(), data, data + buffers[i].length);
    }
    t->sent.push_back({AddressText(&c->remote), bytes, RuxTimeGetCurrentMonotonicTime()});
    return true;
}

inline bool Send(RuxTransportConnection* connection, const void* data, size_t length)
{
    const RuxTransportBuffer buffer = {const_cast<void*>(data), length};
    return Record(connection, &buffer, 1);
}

inline bool GetRemote(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    FakeConnection* c = Of(connection);
    return RuxTransportAddressConstructFromSocketAddress(storage, &c->socket->transport->base,
                                                         &c->remote) != nullptr;
}

inline size_t PrintRemote(RuxTransportConnection* connection, char* buffer, size_t size)
{
    return RuxSocketAddressAsStr(&Of(connection)->remote, buffer, size);
}

inline const RuxTransportConnectionPlugIn kConnectionTable = {
    nullptr, nullptr, Send,    Record,  nullptr, GetRemote, PrintRemote, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   nullptr,
};

inline bool Start(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    Of(socket)->receiver = receiver;
    return true;
}

inline void Stop(RuxTransportSocket* socket)
{
    Of(socket)->receiver = nullptr;
}

inline RuxTransportConnection* CreateConnection(RuxTransportSocket* socket,
                                                const RuxTransportAddress* remote, void* userData,
                                                int32_t* state)
{
    const RuxSocketAddress* address = RuxTransportAddressGetAddress(remote);
    if (!address)
    {
        *state = RUX_TRANSPORT_CONNECTION_CLOSED;
        return nullptr;
    }
    FakeConnection* c = new FakeConnection;
    RuxTransportConnectionConstructBase(&c->base, &kConnectionTable);
    c->socket = Of(socket);
    c->remote = *address;
    c->userData = userData;
    {
        std::lock_guard lock(c->socket->transport->mutex);
        c->socket->transport->liveConnections++;
    }
    *state = RUX_TRANSPORT_CONNECTION_OPEN;
    return &c->base;
}

inline void DestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection)
{
    {
        std::lock_guard lock(Of(socket)->transport->mutex);
        Of(socket)->transport->liveConnections--;
    }
    delete Of(connection);
}

inline bool GetLocal(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    FakeSocket* s = Of(socket);
    return RuxTransportAddressConstructFromSocketAddress(storage, &s->transport->base, &s->local) !=
           nullptr;
}

inline const RuxTransportSocketPlugIn kSocketTable = {
    Start,   Stop,    CreateConnection, DestroyConnection, GetLocal, nullptr,
    nullptr, nullptr, nullptr,          nullptr,           nullptr,  nullptr,
};

inline RuxTransportSocket* CreateSocket(RuxTransport* transport, const RuxTransportAddress* local)
{
    FakeSocket* s = new FakeSocket;
    RuxTransportSocketConstructBase(&s->base, &kSocketTable);
    s->transport = reinterpret_cast<FakeTransport*>(transport);
    s->local = *RuxTransportAddressGetAddress(local);
    return &s->base;
}

inline void DestroySocket(RuxTransport*, RuxTransportSocket* socket)
{
    delete Of(socket);
}
}  // namespace fake

inline FakeTransport::FakeTransport(bool stream)
{
    RuxTransportPlugInConstruct(&table, fake::CreateSocket, nullptr, fake::DestroySocket, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr,
                                stream ? "FAKETCP" : "FAKEUDP", stream, !stream, !stream);
    RuxTransportConstructBase(&base, &table);
}

// A transport address of the fake transport.
class FakeAddress
{
public:
    FakeAddress(FakeTransport* transport, const char* text)
    {
        RuxSocketAddress s;
        EXPECT_TRUE(RuxSocketAddressConstructFromCStr(&s, text)) << text;
        RuxTransportAddressConstructFromSocketAddress(&address_, &transport->base, &s);
    }
    ~FakeAddress() { RuxTransportAddressDestruct(&address_); }
    FakeAddress(const FakeAddress&) = delete;
    FakeAddress& operator=(const FakeAddress&) = delete;
    const RuxTransportAddress* get() const { return &address_; }

private:
    RuxTransportAddress address_;
};
}  // namespace stuntest

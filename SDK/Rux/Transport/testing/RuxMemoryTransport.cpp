#include "RuxMemoryTransport.h"

#include <algorithm>

#include "RuxIpAddress.h"
#include "RuxStdCLib.h"

namespace
{
std::string Text(const RuxSocketAddress* a)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
    RuxSocketAddressAsStr(a, text, sizeof text);
    return text;
}

RuxMemoryConnection* ConnectionOf(RuxTransportConnection* c)
{
    return reinterpret_cast<RuxMemoryConnection*>(c);
}

RuxMemorySocket* SocketOf(RuxTransportSocket* s)
{
    return reinterpret_cast<RuxMemorySocket*>(s);
}

RuxMemoryNetwork* NetworkOf(RuxMemorySocket* s)
{
    return s->transport->network();
}

int32_t GetState(RuxTransportConnection* c)
{
    if (!ConnectionOf(c)->open)
        return RUX_TRANSPORT_CONNECTION_CLOSED;
    return ConnectionOf(c)->connecting ? RUX_TRANSPORT_CONNECTION_CONNECTING
                                       : RUX_TRANSPORT_CONNECTION_OPEN;
}

bool Send(RuxTransportConnection* c, const void* data, size_t length)
{
    RuxMemoryConnection* mc = ConnectionOf(c);
    return NetworkOf(mc->socket)->Send(mc, data, length);
}

bool SendMsg(RuxTransportConnection* c, const RuxTransportBuffer* buffers, size_t count)
{
    std::string joined;
    for (size_t i = 0; i < count; ++i)
        joined.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
    return Send(c, joined.data(), joined.size());
}

bool GetRemote(RuxTransportConnection* c, RuxTransportAddress* storage)
{
    RuxMemoryConnection* mc = ConnectionOf(c);
    return RuxTransportAddressConstructFromSocketAddress(storage, mc->socket->transport->get(),
                                                         &mc->remote) != nullptr;
}

bool GetLocalOfConnection(RuxTransportConnection* c, RuxTransportAddress* storage)
{
    RuxMemoryConnection* mc = ConnectionOf(c);
    return RuxTransportAddressConstructFromSocketAddress(storage, mc->socket->transport->get(),
                                                         &mc->socket->local) != nullptr;
}

size_t PrintRemote(RuxTransportConnection* c, char* buffer, size_t size)
{
    return RuxSocketAddressAsStr(&ConnectionOf(c)->remote, buffer, size);
}

const RuxTransportConnectionPlugIn kConnectionTable = {
    GetState,  nullptr,     Send,    SendMsg, GetLocalOfConnection,
    GetRemote, PrintRemote, nullptr, nullptr, nullptr,
    nullptr,   nullptr,     nullptr, nullptr, nullptr,
};

RuxMemoryConnection* NewConnection(RuxMemorySocket* socket, const RuxSocketAddress* remote,
                                   void* userData)
{
    auto* c = new RuxMemoryConnection;
    RuxTransportConnectionConstructBase(&c->base, &kConnectionTable);
    c->socket = socket;
    c->remote = *remote;
    c->userData = userData;
    c->id = NetworkOf(socket)->Register(c);
    return c;
}

bool Start(RuxTransportSocket* s, RuxTransportReceiver* receiver)
{
    SocketOf(s)->receiver = receiver;
    return true;
}

void Stop(RuxTransportSocket* s)
{
    SocketOf(s)->receiver = nullptr;
}

RuxTransportConnection* CreateConnection(RuxTransportSocket* s, const RuxTransportAddress* remote,
                                         void* userData, int32_t* state)
{
    RuxMemorySocket* socket = SocketOf(s);
    const RuxSocketAddress* address = RuxTransportAddressGetAddress(remote);
    *state = RUX_TRANSPORT_CONNECTION_CLOSED;
    if (!address)
        return nullptr;
    RuxMemoryConnection* c = NewConnection(socket, address, userData);
    if (socket->transport->stream() && NetworkOf(socket)->HoldConnect(c))
    {
        *state = RUX_TRANSPORT_CONNECTION_CONNECTING;
        return &c->base;
    }
    if (socket->transport->stream())
    {
        RuxMemoryNetwork::Delivery accept{};
        accept.kind = RuxMemoryNetwork::Delivery::ACCEPT;
        accept.to = "stream/" + Text(address);
        accept.from = socket->local;
        accept.connection = c->id;
        NetworkOf(socket)->Enqueue(accept, false);
    }
    *state = RUX_TRANSPORT_CONNECTION_OPEN;
    return &c->base;
}

void DestroyConnection(RuxTransportSocket* s, RuxTransportConnection* connection)
{
    RuxMemoryConnection* c = ConnectionOf(connection);
    RuxMemoryNetwork* network = NetworkOf(SocketOf(s));
    network->Unregister(c->id);
    if (SocketOf(s)->transport->stream())
    {
        RuxMemoryNetwork::Delivery close{};
        close.kind = RuxMemoryNetwork::Delivery::CLOSE;
        close.connection = c->peer;
        network->Enqueue(close, false);
    }
    delete c;
}

bool GetLocal(RuxTransportSocket* s, RuxTransportAddress* storage)
{
    RuxMemorySocket* socket = SocketOf(s);
    return RuxTransportAddressConstructFromSocketAddress(storage, socket->transport->get(),
                                                         &socket->local) != nullptr;
}

bool IsCompatible(RuxTransportSocket* s, const RuxTransportAddress* remote)
{
    const RuxSocketAddress* address = RuxTransportAddressGetAddress(remote);
    return address && RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(address)) ==
                          RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(&SocketOf(s)->local));
}

const RuxTransportSocketPlugIn kSocketTable = {
    Start,   Stop,    CreateConnection, DestroyConnection, GetLocal, nullptr,
    nullptr, nullptr, nullptr,          nullptr,           nullptr,  IsCompatible,
};

RuxTransportSocket* CreateSocket(RuxTransport* transport, const RuxTransportAddress* local)
{
    const RuxSocketAddress* address = RuxTransportAddressGetAddress(local);
    auto* s = new RuxMemorySocket;
    RuxTransportSocketConstructBase(&s->base, &kSocketTable);
    s->transport = RuxMemoryTransport::Of(transport);
    s->ephemeral = !address;
    if (address)
        s->local = *address;
    else
        RuxSocketAddressConstructFromCStr(&s->local, "127.0.0.1");
    s->key = s->transport->network()->Bind(s);
    if (s->key.empty())
    {
        delete s;
        return nullptr;
    }
    return &s->base;
}

size_t AddressToString(RuxTransport* transport, const RuxTransportAddress* address, char* buffer,
                       size_t size)
{
    const std::string& text = RuxMemoryTransport::Of(transport)->AddressText();
    if (text.empty())
    {
        const RuxSocketAddress* socketAddress = RuxTransportAddressGetAddress(address);
        if (socketAddress)
            return RuxSocketAddressAsStr(socketAddress, buffer, size);
        if (size > 0)
            buffer[0] = '\0';
        return 0;
    }
    if (size > 0)
        RuxStrLCpy(buffer, text.c_str(), size);
    return text.size();
}

void DestroySocket(RuxTransport*, RuxTransportSocket* s)
{
    RuxMemorySocket* socket = SocketOf(s);
    socket->transport->network()->Unbind(socket->key);
    delete socket;
}
}  // namespace

RuxMemoryNetwork::RuxMemoryNetwork(uint32_t seed) : random_(seed) {}

// Connections nobody destroyed (ends accepted for a receiver that never took them over) go with
// the network.
RuxMemoryNetwork::~RuxMemoryNetwork()
{
    for (auto& [id, connection] : connections_) delete connection;
}

void RuxMemoryNetwork::SetFaults(const RuxMemoryFaults& faults)
{
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

void RuxMemoryNetwork::SetFailSends(bool fail)
{
    std::lock_guard lock(mutex_);
    failSends_ = fail;
}

// Packet and stream sockets have address spaces of their own, like UDP and TCP ports.
std::string RuxMemoryNetwork::Bind(RuxMemorySocket* socket)
{
    if (!socket)
        return {};
    std::lock_guard lock(mutex_);
    if (socket->ephemeral)
    {
        // Ephemeral ports count down from the top, away from the ports tests choose.
        RuxSocketAddressSetPort(&socket->local, static_cast<uint16_t>(65000 - nextLocalPort_++));
    }
    std::string key = (socket->transport->stream() ? "stream/" : "packet/") + Text(&socket->local);
    if (sockets_.count(key))
        return {};
    sockets_[key] = socket;
    return key;
}

bool RuxMemoryNetwork::HoldConnect(RuxMemoryConnection* connection)
{
    std::lock_guard lock(mutex_);
    if (!holdConnects_)
        return false;
    connection->connecting = true;
    held_.push_back(connection->id);
    return true;
}

void RuxMemoryNetwork::SetHoldConnects(bool hold)
{
    std::lock_guard lock(mutex_);
    holdConnects_ = hold;
}

size_t RuxMemoryNetwork::CompleteHeldConnects(bool success)
{
    std::vector<uint64_t> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    size_t completed = 0;
    for (uint64_t id : held)
    {
        RuxMemoryConnection* c = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto found = connections_.find(id);
            if (found == connections_.end())
                continue;  // destroyed while it waited
            c = found->second;
        }
        c->connecting = false;
        if (success)
        {
            Delivery accept{};
            accept.kind = Delivery::ACCEPT;
            accept.to = "stream/" + Text(&c->remote);
            accept.from = c->socket->local;
            accept.connection = c->id;
            Enqueue(accept, false);
        }
        else
        {
            c->open = false;
        }
        ++completed;
        if (RuxTransportReceiver* r = c->socket->receiver)
            RuxTransportReceiverConnectComplete(r, &c->base, c->userData, success);
    }
    return completed;
}

void RuxMemoryNetwork::Unbind(const std::string& key)
{
    std::lock_guard lock(mutex_);
    sockets_.erase(key);
}

uint64_t RuxMemoryNetwork::Register(RuxMemoryConnection* connection)
{
    std::lock_guard lock(mutex_);
    const uint64_t id = nextConnection_++;
    connections_[id] = connection;
    return id;
}

void RuxMemoryNetwork::Unregister(uint64_t id)
{
    std::lock_guard lock(mutex_);
    connections_.erase(id);
}

int RuxMemoryNetwork::LiveConnections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

size_t RuxMemoryNetwork::Pending() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::vector<RuxMemoryNetwork::Sent> RuxMemoryNetwork::SentMessages() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

bool RuxMemoryNetwork::Send(RuxMemoryConnection* c, const void* data, size_t length)
{
    const bool stream = c->socket->transport->stream();
    Delivery d{};
    d.kind = stream ? Delivery::DATA : Delivery::DATAGRAM;
    d.to = (stream ? "stream/" : "packet/") + Text(&c->remote);
    d.from = c->socket->local;
    d.bytes.assign(static_cast<const char*>(data), length);
    d.connection = c->id;
    {
        std::lock_guard lock(mutex_);
        if (failSends_ || !c->open)
            return false;
        d.target = c->peer;
        sent_.push_back(
            {Text(&c->socket->local), Text(&c->remote), d.bytes, RuxTimeGetCurrentMonotonicTime()});
    }
    Enqueue(std::move(d), !stream);
    return true;
}

void RuxMemoryNetwork::Enqueue(Delivery d, bool datagram)
{
    std::lock_guard lock(mutex_);
    std::uniform_int_distribution<uint32_t> percent(0, 99);
    int copies = 1;
    RuxTime extra = 0;
    if (datagram)
    {
        if (percent(random_) < faults_.lossPercent)
            copies = 0;
        else if (percent(random_) < faults_.duplicatePercent)
            copies = 2;
        if (percent(random_) < faults_.reorderPercent)
            extra = 1000000;
    }
    d.due = RuxTimeGetCurrentMonotonicTime() + faults_.delay;
    for (int i = 0; i < copies; ++i)
    {
        Delivery copy = d;
        copy.due += i == 0 ? extra : 0;
        copy.order = order_++;
        auto at = std::upper_bound(queue_.begin(), queue_.end(), copy,
                                   [](const Delivery& a, const Delivery& b)
                                   { return a.due != b.due ? a.due < b.due : a.order < b.order; });
        queue_.insert(at, std::move(copy));
    }
}

size_t RuxMemoryNetwork::Pump(size_t cap)
{
    size_t delivered = 0;
    while (delivered < cap)
    {
        Delivery d;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || queue_.front().due > RuxTimeGetCurrentMonotonicTime())
                break;
            d = std::move(queue_.front());
            queue_.pop_front();
        }
        Deliver(d);
        ++delivered;
    }
    return delivered;
}

void RuxMemoryNetwork::Deliver(const Delivery& d)
{
    RuxMemorySocket* socket = nullptr;
    RuxMemoryConnection* from = nullptr;
    RuxMemoryConnection* peer = nullptr;
    size_t piece = 0;
    {
        std::lock_guard lock(mutex_);
        auto s = sockets_.find(d.to);
        socket = s == sockets_.end() ? nullptr : s->second;
        auto c = connections_.find(d.connection);
        from = c == connections_.end() ? nullptr : c->second;
        const uint64_t target = d.target ? d.target : from ? from->peer : 0;
        if (target)
        {
            auto p = connections_.find(target);
            peer = p == connections_.end() ? nullptr : p->second;
        }
        piece = faults_.maxPiece;
    }
    switch (d.kind)
    {
        case Delivery::DATAGRAM:
        {
            if (!socket || !socket->receiver)
                return;
            RuxTransportAddress source;
            RuxTransportAddressConstructFromSocketAddress(&source, socket->transport->get(),
                                                          &d.from);
            std::string text = d.bytes;  // followed by a NUL, as the socket engines deliver
            RuxTransportReceiverProcessDatagram(
                socket->receiver, &socket->base, reinterpret_cast<const uint8_t*>(text.c_str()),
                d.bytes.size(), socket->transport->get(), &source, nullptr);
            RuxTransportAddressDestruct(&source);
            return;
        }
        case Delivery::ACCEPT:
        {
            if (!from)
                return;
            if (!socket || !socket->receiver)
            {
                from->open = false;
                RuxTransportReceiver* r = from->socket->receiver;
                if (r)
                    RuxTransportReceiverConnectionClosed(r, &from->base, from->userData);
                return;
            }
            RuxMemoryConnection* accepted = NewConnection(socket, &d.from, nullptr);
            accepted->peer = from->id;
            {
                std::lock_guard lock(mutex_);
                from->peer = accepted->id;
            }
            void* user = RuxTransportReceiverNewConnection(
                socket->receiver, &socket->base, &accepted->base, socket->transport->get());
            if (!user)
            {
                Unregister(accepted->id);
                delete accepted;
                from->open = false;
                if (RuxTransportReceiver* r = from->socket->receiver)
                    RuxTransportReceiverConnectionClosed(r, &from->base, from->userData);
                return;
            }
            accepted->userData = user;
            return;
        }
        case Delivery::DATA:
        {
            if (!peer || !peer->socket->receiver)
                return;
            const size_t step = piece ? piece : d.bytes.size();
            const uint64_t id = peer->id;
            RuxTransportReceiver* receiver = peer->socket->receiver;
            for (size_t at = 0; at < d.bytes.size(); at += step)
            {
                {
                    std::lock_guard lock(mutex_);
                    if (!connections_.count(id))
                        return;  // the receiver destroyed it meanwhile
                }
                const size_t n = std::min(step, d.bytes.size() - at);
                RuxTransportReceiverProcessData(
                    receiver, &peer->base, peer->userData,
                    reinterpret_cast<const uint8_t*>(d.bytes.data() + at), n, false, nullptr);
            }
            return;
        }
        case Delivery::CLOSE:
            if (!from || !from->socket->receiver)
                return;
            from->open = false;
            RuxTransportReceiverConnectionClosed(from->socket->receiver, &from->base,
                                                 from->userData);
            return;
    }
}

RuxMemoryTransport::RuxMemoryTransport(RuxMemoryNetwork* network, const char* type, bool stream)
    : network_(network), stream_(stream), type_(type)
{
    RuxTransportPlugInConstruct(&table_, CreateSocket, nullptr, DestroySocket, nullptr, nullptr,
                                nullptr, nullptr, nullptr, AddressToString, type_.c_str(), stream,
                                !stream, !stream);
    record_.owner = this;
    RuxTransportConstructBase(&record_.base, &table_);
}

RuxMemoryTransport::~RuxMemoryTransport()
{
    RuxTransportDestructBase(&record_.base);
}

RuxMemoryTransport* RuxMemoryTransport::Of(RuxTransport* transport)
{
    return reinterpret_cast<Record*>(transport)->owner;
}

bool RuxMemoryTransport::MakeAddress(const char* text, RuxTransportAddress* address)
{
    RuxSocketAddress s;
    if (!RuxSocketAddressConstructFromCStr(&s, text))
        return false;
    return RuxTransportAddressConstructFromSocketAddress(address, get(), &s) != nullptr;
}

#pragma once
// An in-memory network for tests: transport plug-ins whose sockets are bound to socket addresses
// of a RuxMemoryNetwork and whose sends become queued deliveries. The test (or a layer's test
// harness) moves time and calls Pump, which hands every due delivery to the receiving socket's
// receiver as a socket engine would: datagrams for the packet flavour, accepts, byte pieces and
// closes for the stream flavour.
//
// Faults, per network and changeable at any time: loss, duplication and reordering of datagrams
// (in percent, from a seeded generator, so a run repeats exactly), a delay for every delivery, and
// for streams the largest piece handed over at once (a packet then arrives split over reads).
//
// Threads: sends and Pump may run on any thread; receivers are called from Pump without the
// network's lock, so they may send. Destroy sockets before their transport and transports before
// the network.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "RuxSocketAddress.h"
#include "RuxTime.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

struct RuxMemoryFaults
{
    uint32_t lossPercent = 0;
    uint32_t duplicatePercent = 0;
    uint32_t reorderPercent = 0;  // such a datagram is overtaken by those sent within 1 ms after it
    RuxTime delay = 0;
    size_t maxPiece = 0;  // streams: largest piece per read; 0 means whole sends
};

struct RuxMemorySocket;
struct RuxMemoryConnection;
class RuxMemoryTransport;

class RuxMemoryNetwork
{
public:
    struct Sent
    {
        std::string from;  // socket address text
        std::string to;
        std::string bytes;
        RuxTime time;  // monotonic, so a test clock shows the schedule
    };

    explicit RuxMemoryNetwork(uint32_t seed = 1);
    ~RuxMemoryNetwork();
    RuxMemoryNetwork(const RuxMemoryNetwork&) = delete;
    RuxMemoryNetwork& operator=(const RuxMemoryNetwork&) = delete;

    void SetFaults(const RuxMemoryFaults& faults);
    // Delivers everything due now (deliveries queued meanwhile included, when due); answers how
    // many were handed over. Stops after `cap` deliveries.
    size_t Pump(size_t cap = 100000);
    // Deliveries not yet made.
    size_t Pending() const;
    // Every send accepted so far, in order (before faults: a lost datagram is listed too).
    std::vector<Sent> SentMessages() const;
    // Open connections (both ends count).
    int LiveConnections() const;
    // Makes later sends fail (the send call answers false).
    void SetFailSends(bool fail);
    // Streams: while set, connects report CONNECTING and wait for the test to complete them.
    void SetHoldConnects(bool hold);
    // Completes every held connect: success reports ConnectComplete(true) and lets the peer accept;
    // failure closes the connection and reports ConnectComplete(false). Answers how many.
    size_t CompleteHeldConnects(bool success);

    // ---- Plug-in side ----
    struct Delivery
    {
        enum Kind
        {
            DATAGRAM,
            ACCEPT,
            DATA,
            CLOSE
        } kind;
        RuxTime due;
        uint64_t order;
        std::string to;  // socket key
        RuxSocketAddress from;
        std::string bytes;
        uint64_t connection;  // DATA/CLOSE/ACCEPT: the sending (or closing) end
        uint64_t target;      // DATA: the receiving end when known at send time (data sent
                              // before a close still arrives)
    };
    // A socket made without a local address gets 127.0.0.1 and a port of its own.
    std::string Bind(RuxMemorySocket* socket);
    bool HoldConnect(RuxMemoryConnection* connection);
    void Unbind(const std::string& key);
    bool Send(RuxMemoryConnection* connection, const void* data, size_t length);
    void Enqueue(Delivery delivery, bool datagram);
    uint64_t Register(RuxMemoryConnection* connection);
    void Unregister(uint64_t id);

private:
    void Deliver(const Delivery& delivery);

    mutable std::mutex mutex_;
    std::mt19937 random_;
    RuxMemoryFaults faults_;
    bool failSends_ = false;
    bool holdConnects_ = false;
    std::vector<uint64_t> held_;  // connections whose connect waits for the test
    uint32_t nextLocalPort_ = 0;  // sockets made without an address
    uint64_t order_ = 0;
    uint64_t nextConnection_ = 1;
    std::deque<Delivery> queue_;  // kept sorted by (due, order)
    std::map<std::string, RuxMemorySocket*> sockets_;
    std::map<uint64_t, RuxMemoryConnection*> connections_;
    std::vector<Sent> sent_;
};

struct RuxMemorySocket
{
    RuxTransportSocket base;  // first
    RuxMemoryTransport* transport;
    RuxSocketAddress local;
    std::string key;
    RuxTransportReceiver* receiver = nullptr;
    bool ephemeral = false;  // made without a local address: Bind picks a port
};

struct RuxMemoryConnection
{
    RuxTransportConnection base;  // first
    RuxMemorySocket* socket;
    RuxSocketAddress remote;
    void* userData;
    uint64_t id;
    uint64_t peer = 0;                    // streams: the other end, once accepted
    std::atomic<bool> open{true};         // read by any thread, cleared by deliveries
    std::atomic<bool> connecting{false};  // a held connect not yet completed
};

// A transport of the network: "packet" (connectionless, like UDP) or "stream" (reliable bytes,
// like TCP). Its type name is the one given.
class RuxMemoryTransport
{
public:
    RuxMemoryTransport(RuxMemoryNetwork* network, const char* type, bool stream);
    ~RuxMemoryTransport();
    RuxMemoryTransport(const RuxMemoryTransport&) = delete;
    RuxMemoryTransport& operator=(const RuxMemoryTransport&) = delete;

    RuxTransport* get() { return &record_.base; }
    RuxMemoryNetwork* network() const { return network_; }
    bool stream() const { return stream_; }
    static RuxMemoryTransport* Of(RuxTransport* transport);

    // A transport address of this transport from "ip:port" text.
    bool MakeAddress(const char* text, RuxTransportAddress* address);
    // While not empty, every address of this transport prints as this text (for code that must
    // cope with long address texts); set before use.
    void SetAddressText(const std::string& text) { addressText_ = text; }
    const std::string& AddressText() const { return addressText_; }

private:
    struct Record
    {
        RuxTransport base;  // first
        RuxMemoryTransport* owner;
    } record_;
    RuxTransportPlugIn table_;
    RuxMemoryNetwork* network_;
    bool stream_;
    std::string type_;
    std::string addressText_;
};

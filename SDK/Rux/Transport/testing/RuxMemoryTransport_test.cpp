#include "RuxMemoryTransport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuxTestClock.h"
#include "RuxTransport.h"
#include "RuxTransportTesting.h"

namespace
{
const bool g_environment = (::testing::AddGlobalTestEnvironment(new RuxTransportEnvironment), true);

constexpr RuxTime kMs = 1000000;

// Records what a socket's receiver is handed; accepts every connection.
struct Recorder
{
    RuxTransportReceiver base;  // first
    std::vector<std::string> received;
    int accepted = 0;
    int closed = 0;

    Recorder() { RuxTransportReceiverConstructBase(&base, &kTable); }
    static Recorder* Of(RuxTransportReceiver* r) { return reinterpret_cast<Recorder*>(r); }
    static void* NewConnection(RuxTransportReceiver* r, RuxTransportSocket*,
                               RuxTransportConnection*, RuxTransport*)
    {
        return &++Of(r)->accepted;
    }
    static void ConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
    static void Closed(RuxTransportReceiver* r, RuxTransportConnection*, void*) { ++Of(r)->closed; }
    static void Data(RuxTransportReceiver* r, RuxTransportConnection*, void*, const uint8_t* data,
                     size_t length, RuxBool, const RuxTransportPacketInfo*)
    {
        Of(r)->received.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    static void Datagram(RuxTransportReceiver* r, RuxTransportSocket*, const uint8_t* data,
                         size_t length, RuxTransport*, const RuxTransportAddress*,
                         const RuxTransportPacketInfo*)
    {
        EXPECT_EQ('\0', reinterpret_cast<const char*>(data)[length]);
        Of(r)->received.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
};

struct Pair
{
    RuxMemoryNetwork network{7};
    RuxMemoryTransport transport;
    RuxTransportSocket* a = nullptr;
    RuxTransportSocket* b = nullptr;
    RuxTransportConnection* toB = nullptr;
    Recorder atA, atB;

    explicit Pair(bool stream) : transport(&network, stream ? "MEMTCP" : "MEMUDP", stream)
    {
        RuxTransportAddress la, lb;
        EXPECT_TRUE(transport.MakeAddress("127.0.0.1:1000", &la));
        EXPECT_TRUE(transport.MakeAddress("127.0.0.1:2000", &lb));
        a = RuxTransportCreateSocket(transport.get(), &la);
        b = RuxTransportCreateSocket(transport.get(), &lb);
        RuxTransportSocketStart(a, &atA.base);
        RuxTransportSocketStart(b, &atB.base);
        int32_t state = 0;
        toB = RuxTransportSocketCreateConnection(a, &lb, nullptr, &state);
        EXPECT_EQ(RUX_TRANSPORT_CONNECTION_OPEN, state);
        RuxTransportAddressDestruct(&la);
        RuxTransportAddressDestruct(&lb);
    }
    ~Pair()
    {
        RuxTransportSocketDestroyConnection(a, toB);
        network.Pump();
        RuxTransportDestroySocket(transport.get(), a);
        RuxTransportDestroySocket(transport.get(), b);
    }
    void Send(const std::string& text)
    {
        EXPECT_TRUE(RuxTransportConnectionSend(toB, text.data(), text.size()));
    }
};

TEST(RuxMemoryTransport, DatagramFaults)
{
    struct Row
    {
        const char* name;
        RuxMemoryFaults faults;
        std::vector<std::string> expected;
    } rows[] = {
        {"clean", {}, {"1", "2", "3"}},
        {"all lost", {100, 0, 0, 0, 0}, {}},
        {"all duplicated", {0, 100, 0, 0, 0}, {"1", "1", "2", "2", "3", "3"}},
        {"each overtaken by the next ones", {0, 0, 100, 0, 0}, {"1", "2", "3"}},
    };
    for (const Row& row : rows)
    {
        RuxTestClock clock;
        Pair pair(false);
        pair.network.SetFaults(row.faults);
        for (const char* text : {"1", "2", "3"}) pair.Send(text);
        clock.AdvanceMilliseconds(1);
        pair.network.Pump();
        EXPECT_EQ(row.expected, pair.atB.received) << row.name;
        EXPECT_EQ(3u, pair.network.SentMessages().size()) << row.name;
    }
    // Reordering: a held-back datagram comes after one sent within the next millisecond.
    RuxTestClock clock;
    Pair pair(false);
    pair.network.SetFaults({0, 0, 100, 0, 0});
    pair.Send("first");
    pair.network.SetFaults({});
    pair.Send("second");
    clock.AdvanceMilliseconds(1);
    pair.network.Pump();
    EXPECT_EQ((std::vector<std::string>{"second", "first"}), pair.atB.received);
}

TEST(RuxMemoryTransport, DelayHoldsDeliveriesUntilDue)
{
    RuxTestClock clock;
    Pair pair(false);
    pair.network.SetFaults({0, 0, 0, 20 * kMs, 0});
    pair.Send("x");
    clock.AdvanceMilliseconds(19);
    EXPECT_EQ(0u, pair.network.Pump());
    clock.AdvanceMilliseconds(1);
    EXPECT_EQ(1u, pair.network.Pump());
    EXPECT_EQ(std::vector<std::string>{"x"}, pair.atB.received);
}

TEST(RuxMemoryTransport, StreamAcceptsSplitsAndCloses)
{
    RuxTestClock clock;
    std::optional<Pair> pair(std::in_place, true);
    pair->network.SetFaults({0, 0, 0, 0, 4});
    pair->Send("0123456789");
    pair->network.Pump();
    EXPECT_EQ(1, pair->atB.accepted);
    EXPECT_EQ((std::vector<std::string>{"0123", "4567", "89"}), pair->atB.received);
    EXPECT_EQ(2, pair->network.LiveConnections());
    pair.reset();  // the sending end goes: the accepted end hears the close
}

TEST(RuxMemoryTransport, FailedSendsAndNoListener)
{
    RuxTestClock clock;
    Pair pair(false);
    pair.network.SetFailSends(true);
    EXPECT_FALSE(RuxTransportConnectionSend(pair.toB, "x", 1));
    pair.network.SetFailSends(false);

    Pair stream(true);
    RuxTransportAddress nowhere;
    ASSERT_TRUE(stream.transport.MakeAddress("127.0.0.1:9", &nowhere));
    int32_t state = 0;
    RuxTransportConnection* c =
        RuxTransportSocketCreateConnection(stream.a, &nowhere, nullptr, &state);
    stream.network.Pump();
    EXPECT_EQ(1, stream.atA.closed);
    EXPECT_EQ(RUX_TRANSPORT_CONNECTION_CLOSED, RuxTransportConnectionGetState(c));
    RuxTransportSocketDestroyConnection(stream.a, c);
    RuxTransportAddressDestruct(&nowhere);
}
}  // namespace

namespace
{
// Records connect completions of an outgoing socket.
struct Completions
{
    RuxTransportReceiver base;  // first
    std::vector<bool> results;
    static void* NewConnection(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                               RuxTransport*)
    {
        return nullptr;
    }
    static void ConnectComplete(RuxTransportReceiver* r, RuxTransportConnection*, void*,
                                RuxBool connected)
    {
        reinterpret_cast<Completions*>(r)->results.push_back(connected);
    }
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver*, RuxTransportConnection*, void*, const uint8_t*, size_t,
                     RuxBool, const RuxTransportPacketInfo*)
    {
    }
    static void Datagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
    }
    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
    Completions() { RuxTransportReceiverConstructBase(&base, &kTable); }
};

TEST(RuxMemoryTransport, HeldConnectsWaitForTheTestAndAddresslessSocketsGetAPort)
{
    RuxTestClock clock;
    RuxMemoryNetwork network;
    RuxMemoryTransport transport(&network, "MEMTCP", true);
    RuxTransportAddress listening, none, remote;
    ASSERT_TRUE(transport.MakeAddress("127.0.0.1:2000", &listening));
    RuxTransportAddressConstructBase(&none, transport.get());
    Recorder server;
    Completions client;
    RuxTransportSocket* listener = RuxTransportCreateSocket(transport.get(), &listening);
    RuxTransportSocket* origin = RuxTransportCreateSocket(transport.get(), &none);
    RuxTransportSocket* second = RuxTransportCreateSocket(transport.get(), &none);
    ASSERT_NE(origin, nullptr) << "a socket without an address binds 127.0.0.1 and a port";
    ASSERT_NE(second, nullptr) << "each such socket gets a port of its own";
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(origin, &remote));
    char text[64];
    RuxTransportAddressToString(&remote, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("127.0.0.1:", 0), 0u) << text;
    RuxTransportAddressDestruct(&remote);
    RuxTransportSocketStart(listener, &server.base);
    RuxTransportSocketStart(origin, &client.base);
    network.SetHoldConnects(true);
    int32_t state = 0;
    RuxTransportConnection* held =
        RuxTransportSocketCreateConnection(origin, &listening, nullptr, &state);
    RuxTransportConnection* refused =
        RuxTransportSocketCreateConnection(origin, &listening, nullptr, &state);
    EXPECT_EQ(state, RUX_TRANSPORT_CONNECTION_CONNECTING);
    EXPECT_EQ(RuxTransportConnectionGetState(held), RUX_TRANSPORT_CONNECTION_CONNECTING);
    EXPECT_EQ(network.Pump(), 0u) << "nothing reaches the listener while held";
    RuxTransportSocketDestroyConnection(origin, refused);
    EXPECT_EQ(network.CompleteHeldConnects(true), 1u) << "a destroyed connection is skipped";
    EXPECT_EQ(client.results, std::vector<bool>{true});
    EXPECT_EQ(RuxTransportConnectionGetState(held), RUX_TRANSPORT_CONNECTION_OPEN);
    network.Pump();
    EXPECT_EQ(server.accepted, 1);
    RuxTransportConnection* failing =
        RuxTransportSocketCreateConnection(origin, &listening, nullptr, &state);
    EXPECT_EQ(network.CompleteHeldConnects(false), 1u);
    EXPECT_EQ(client.results, (std::vector<bool>{true, false}));
    EXPECT_EQ(RuxTransportConnectionGetState(failing), RUX_TRANSPORT_CONNECTION_CLOSED);
    transport.SetAddressText("a long name");
    RuxTransportAddressToString(&listening, text, sizeof text);
    EXPECT_STREQ(text, "a long name");
    RuxTransportSocketDestroyConnection(origin, held);
    RuxTransportSocketDestroyConnection(origin, failing);
    network.Pump();
    for (RuxTransportSocket* s : {listener, origin, second})
        RuxTransportDestroySocket(transport.get(), s);
    RuxTransportAddressDestruct(&listening);
    RuxTransportAddressDestruct(&none);
}
}  // namespace

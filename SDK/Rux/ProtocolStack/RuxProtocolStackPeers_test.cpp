// Who a packet speaks for: a peer known over one transport and address keeps its identity against
// packets that only name its URI, and datagrams from unknown URIs make entities only within the
// bounds. Real UDP and TCP sockets on loopback, with forged packets from bare system sockets of
// the test; time stands still unless a test moves it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's own (its header does not come with the compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "RuxLogCapture.h"
#include "RuxProtocolStack.h"
#include "RuxProtocolStackModule.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxUdpTransport.h"

namespace
{
class PeersEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxProtocolStackInitialize()); }
    void TearDown() override { RuxProtocolStackUninitialize(); }
};
const bool g_environment = (::testing::AddGlobalTestEnvironment(new PeersEnvironment), true);

// One socket/timer loop with a UDP and a TCP transport.
struct Sockets
{
    RuxSocketTimerLoop loop;
    RuxUdpTransport udpTransport;
    RuxTcpTransport tcpTransport;

    Sockets()
    {
        EXPECT_NE(nullptr,
                  RuxSocketTimerLoopConstruct(&loop, "peers", 0, RuxAllocatorGetDefault()));
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&loop);
        EXPECT_NE(nullptr,
                  RuxUdpTransportConstruct(&udpTransport, engine, RuxAllocatorGetDefault()));
        EXPECT_NE(nullptr,
                  RuxTcpTransportConstruct(&tcpTransport, engine, RuxAllocatorGetDefault()));
    }
    ~Sockets()
    {
        RuxSocketTimerLoopStop(&loop);
        RuxTcpTransportDestruct(&tcpTransport);
        RuxUdpTransportDestruct(&udpTransport);
        RuxSocketTimerLoopDestruct(&loop);
    }
    RuxTransport* Transport(bool tcp)
    {
        return tcp ? RuxTcpTransportGetTransport(&tcpTransport)
                   : RuxUdpTransportGetTransport(&udpTransport);
    }
    RuxTimerManager* Timers() { return RuxSocketTimerLoopGetTimerManager(&loop); }
};

// A protocol stack listening on 127.0.0.1 over UDP and TCP under one URI; its request handler
// records each body and answers "<ok></ok>". It holds each entity it hears from, as a signaling
// layer holds the peer of a dialog, or none, so that entities go when their transactions do.
struct Node
{
    RuxProtocolStack stack;
    std::string uri;
    Sockets& sockets;
    RuxTransportSocket* socket[2] = {nullptr, nullptr};  // UDP, TCP
    std::mutex mutex;
    std::vector<std::string> bodies;
    size_t responses = 0;
    bool hold = true;
    std::vector<RuxRemoteEntity*> held;

    Node(Sockets& s, std::string u, uint32_t maxDatagramRemotes = 1024)
        : uri(std::move(u)), sockets(s)
    {
        EXPECT_NE(nullptr,
                  RuxProtocolStackConstruct(&stack, s.Timers(), this, RuxAllocatorGetDefault()));
        RuxProtocolStackSetRequestHandler(&stack, Handle);
        for (bool tcp : {false, true})
        {
            RuxProtocolStackParameters p;
            if (tcp)
                RuxProtocolStackParametersConstructReliable(&p);
            else
                RuxProtocolStackParametersConstructUnreliable(&p);
            RuxProtocolStackParametersSetSendDelay(&p, 0);
            RuxProtocolStackParametersSetMaxDatagramRemotes(&p, maxDatagramRemotes);
            RuxTransportAddress any;
            EXPECT_NE(nullptr, RuxTransportAddressConstructFromString(&any, s.Transport(tcp),
                                                                      "127.0.0.1:0", 11));
            EXPECT_TRUE(RuxProtocolStackAddTransport(&stack, s.Transport(tcp), &p));
            socket[tcp] = RuxProtocolStackAddListener(&stack, uri.c_str(), s.Transport(tcp), &any);
            EXPECT_NE(nullptr, socket[tcp]);
            RuxTransportAddressDestruct(&any);
        }
        EXPECT_TRUE(RuxProtocolStackStart(&stack));
    }
    ~Node()
    {
        for (RuxRemoteEntity* e : held) RuxRemoteEntityRemoveReference(e);
        RuxProtocolStackDestruct(&stack);
    }

    uint16_t Port(bool tcp) { return RuxProtocolStackGetListenerPort(&stack, tcp ? 1 : 0); }
    // The entity towards another node over one transport, with a reference.
    RuxRemoteEntity* Reach(Node& other, bool tcp)
    {
        const std::string host = "127.0.0.1:" + std::to_string(other.Port(tcp));
        RuxTransportAddress address;
        EXPECT_NE(nullptr, RuxTransportAddressConstructFromString(&address, sockets.Transport(tcp),
                                                                  host.c_str(), host.size()));
        RuxRemoteEntity* e = RuxProtocolStackGetOrCreateRemote(&stack, other.uri.c_str(),
                                                               sockets.Transport(tcp), &address);
        RuxTransportAddressDestruct(&address);
        return e;
    }

    static void Handle(RuxProtocolStack*, RuxRemoteEntity* entity, RuxTransaction* t,
                       const RuxRequest* request, void* data)
    {
        auto* self = static_cast<Node*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->bodies.push_back(RuxRequestGetUnparsed(request));
            if (self->hold &&
                std::find(self->held.begin(), self->held.end(), entity) == self->held.end())
            {
                RuxRemoteEntityAddReference(entity);
                self->held.push_back(entity);
            }
        }
        RuxResponse response;
        RuxResponseConstruct(&response, "<ok></ok>", 0, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxRemoteEntitySendResponse(entity, &response, t));
        RuxResponseDestruct(&response);
    }
    static void Completed(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* self = static_cast<Node*>(data);
        std::lock_guard lock(self->mutex);
        self->responses += response != nullptr;
    }
    // Sends the body to the entity and waits for its answer.
    bool Ask(RuxRemoteEntity* entity, const char* body)
    {
        const size_t before = Responses();
        RuxRequest request;
        RuxRequestConstruct(&request, body, 0, RuxAllocatorGetDefault());
        const bool sent = RuxRemoteEntitySendRequest(entity, &request, Completed, this) != nullptr;
        RuxRequestDestruct(&request);
        return sent && RuxTestWaitFor([&] { return Responses() > before; });
    }
    size_t Responses()
    {
        std::lock_guard lock(mutex);
        return responses;
    }
    std::vector<std::string> Bodies()
    {
        std::lock_guard lock(mutex);
        return bodies;
    }
    bool Heard(const std::string& body)
    {
        std::lock_guard lock(mutex);
        return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
    }
};

// A bare system socket of the test on 127.0.0.x, outside every stack.
struct Raw
{
    int fd = -1;
    bool tcp = false;

    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    Raw(bool stream, const char* ip, uint16_t port = 0) : tcp(stream)
    {
        fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in local = Address(ip, port);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local)) << ip << port;
    }
    ~Raw() { close(fd); }
    static sockaddr_in Address(const char* ip, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }
    bool Connect(uint16_t port)
    {
        const sockaddr_in to = Address("127.0.0.1", port);
        return connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    // One datagram to the port, or one frame on the connection.
    bool Send(uint16_t port, const std::string& packet)
    {
        if (!tcp)
        {
            const sockaddr_in to = Address("127.0.0.1", port);
            return sendto(fd, packet.data(), packet.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to),
                          sizeof to) == static_cast<ssize_t>(packet.size());
        }
        std::string frame = {'R', 'X', 0, 0};
        const uint32_t n = static_cast<uint32_t>(packet.size());
        for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<char>((n >> shift) & 0xff));
        frame += packet;
        return send(fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
    }
    // What waits to be read within the real time-out, "" for nothing.
    std::string Receive(int milliseconds = 0)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) != 1)
            return "";
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
};

std::string Packet(const std::string& src, const std::string& content)
{
    return "<packet srcUri=\"" + src + R"(" dstUri="scip:b" version="2">)" + content + "</packet>";
}

std::string Request(const std::string& src, uint32_t id, const std::string& body)
{
    return Packet(src,
                  "<request transactionId=\"" + std::to_string(id) + "\">" + body + "</request>");
}

// Whether a UDP socket may take the port on 127.0.0.1 now.
bool UdpPortFree(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    close(fd);
    return free;
}

// How the real peer A and the stack B first met.
enum class Met
{
    Udp,       // A sent to B over UDP: B knows A by its UDP address
    TcpFromA,  // A connected to B: B knows A by its inbound connection, without address
    TcpFromB,  // B connected to A: B knows A by A's TCP address
};

// A packet that names A but comes another way than A's own is refused with a WARNING and reaches
// no handler; B's requests keep going to A, and A's requests keep reaching B's handler.
TEST(ProtocolStackPeerIdentity, ForgedSenderTakesNoEntityOver)
{
    const struct
    {
        const char* name;
        Met met;
        bool forgeTcp;
        const char* forgerIp;
        bool forgerOnAsTcpPort;  // a UDP forger bound to the port number of A's TCP listener
        const char* warning;
    } cases[] = {
        {"UDP then TCP", Met::Udp, true, "127.0.0.1", false,
         "Connection for scip:a refused: it is reached over another transport"},
        {"TCP then UDP", Met::TcpFromA, false, "127.0.0.1", false,
         ": it is reached over another transport"},
        {"TCP to A, then UDP from A's port number", Met::TcpFromB, false, "127.0.0.1", true,
         ": it is reached over another transport"},
        {"UDP from a second port", Met::Udp, false, "127.0.0.1", false, ": not its address"},
        {"TCP from a second connection", Met::TcpFromA, true, "127.0.0.2", false,
         "Connection for scip:a from another address refused: it has a live one"},
        {"TCP to A, then a connection from elsewhere", Met::TcpFromB, true, "127.0.0.2", false,
         "Connection for scip:a from another address refused: it is known at another address"},
    };
    RuxTestClock clock;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("warning");
        Sockets sockets;
        auto owned = std::make_unique<Node>(sockets, "scip:a");
        // That forger takes the number the system chose for A's TCP listener, for TCP alone: a
        // UDP socket of another program on this machine may hold it. A then listens anew.
        for (int tries = 0; c.forgerOnAsTcpPort && !UdpPortFree(owned->Port(true)) && tries < 50;
             ++tries)
            owned = std::make_unique<Node>(sockets, "scip:a");
        Node& a = *owned;
        Node b(sockets, "scip:b");
        // Whoever makes the first request holds the entity it made, the other side's handler the
        // one that the request made.
        std::vector<std::string> fromA;
        if (c.met == Met::TcpFromB)
        {
            b.held.push_back(b.Reach(a, true));
            ASSERT_NE(nullptr, b.held.back());
            EXPECT_TRUE(b.Ask(b.held.back(), "<b1></b1>"));
        }
        else
        {
            a.held.push_back(a.Reach(b, c.met == Met::TcpFromA));
            ASSERT_NE(nullptr, a.held.back());
            EXPECT_TRUE(a.Ask(a.held.back(), "<a1></a1>"));
            fromA.push_back("<a1></a1>");
        }

        Raw forger(c.forgeTcp, c.forgerIp, c.forgerOnAsTcpPort ? a.Port(true) : 0);
        if (c.forgeTcp)
        {
            ASSERT_TRUE(forger.Connect(b.Port(true)));
        }
        ASSERT_TRUE(forger.Send(b.Port(c.forgeTcp), Request("scip:a", 77, "<forged></forged>")));
        EXPECT_TRUE(
            RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_WARNING, c.warning); }));

        // B's request reaches A, the way B knows it.
        RuxRemoteEntity* toA = RuxProtocolStackGetRemote(&b.stack, "scip:a");
        ASSERT_NE(nullptr, toA);
        EXPECT_TRUE(b.Ask(toA, "<toA></toA>"));
        EXPECT_TRUE(a.Heard("<toA></toA>"));
        RuxRemoteEntityRemoveReference(toA);
        // A's next request reaches B's handler as A's.
        RuxRemoteEntity* toB = RuxProtocolStackGetRemote(&a.stack, "scip:b");
        ASSERT_NE(nullptr, toB);
        EXPECT_TRUE(a.Ask(toB, "<a2></a2>"));
        fromA.push_back("<a2></a2>");
        RuxRemoteEntityRemoveReference(toB);

        EXPECT_EQ(fromA, b.Bodies());
        EXPECT_EQ("", forger.Receive());
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_WARNING, c.warning));
    }
}

// Resident memory after the allocator gave back what it holds free. A sanitizer's allocator keeps
// freed blocks in quarantine, resident with their shadow, however few are alive: there the bytes
// that the program holds allocated stand for it.
size_t ResidentBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    malloc_trim(0);
    unsigned long size = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

// Datagrams from unknown URIs make entities only up to the transport's bound and 64 per source
// address; beyond it they are dropped with one WARNING, a known peer is served throughout, and
// the entities made go once their kept responses expire, acknowledged or not.
TEST(ProtocolStackPeerBound, DatagramsFromUnknownUrisMakeBoundedEntities)
{
    const struct
    {
        const char* name;
        int sources;
        int perSource;
        uint32_t bound;
        size_t alive;
    } cases[] = {
        {"20,000 URIs from one socket", 1, 20000, 1024, 64},
        {"three sockets against a bound of 100", 3, 200, 100, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxTestClock clock;
        LogCapture log("warning");
        Sockets sockets;
        Node b(sockets, "scip:b", c.bound), known(sockets, "scip:known");
        b.hold = false;
        // B knows this peer of its own accord: it is not one of those that datagrams made.
        RuxRemoteEntity* toKnown = b.Reach(known, false);
        RuxRemoteEntity* toB = known.Reach(b, false);
        ASSERT_NE(nullptr, toKnown);
        ASSERT_NE(nullptr, toB);
        ASSERT_TRUE(known.Ask(toB, "<hello></hello>"));
        const size_t residentBefore = ResidentBytes();

        std::vector<std::unique_ptr<Raw>> forgers;
        std::vector<std::string> uris;
        for (int s = 0; s < c.sources; ++s)
        {
            forgers.push_back(std::make_unique<Raw>(false, "127.0.0.1"));
            for (int i = 0; i < c.perSource; ++i)
            {
                uris.push_back("scip:f" + std::to_string(s) + "-" + std::to_string(i));
                ASSERT_TRUE(
                    forgers.back()->Send(b.Port(false), Request(uris.back(), 1, "<f></f>")));
                // Each batch is through before the next, and the known peer is answered meanwhile.
                if (i % 50 == 49)
                {
                    ASSERT_TRUE(known.Ask(toB, "<k></k>")) << i;
                }
            }
        }
        ASSERT_TRUE(known.Ask(toB, "<k></k>"));

        std::vector<std::string> alive;
        for (const std::string& uri : uris)
            if (RuxRemoteEntity* e = RuxProtocolStackGetRemote(&b.stack, uri.c_str()))
            {
                alive.push_back(uri);
                RuxRemoteEntityRemoveReference(e);
            }
        EXPECT_EQ(c.alive, alive.size());
        const std::vector<std::string> bodies = b.Bodies();
        EXPECT_EQ(c.alive,
                  static_cast<size_t>(std::count(bodies.begin(), bodies.end(), "<f></f>")));
        const size_t residentAfter = ResidentBytes();
        EXPECT_LT(residentAfter, residentBefore + 16 * 1024 * 1024)
            << (residentAfter - residentBefore) / 1024 << " KB more";
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_WARNING, "Dropping datagrams from unknown URIs"));

        // Every other entity acknowledges its response; none asks anything more.
        for (size_t i = 0; i < alive.size(); i += 2)
        {
            const int source = std::stoi(alive[i].substr(6));
            ASSERT_TRUE(forgers[source]->Send(b.Port(false), Packet(alive[i], "<ack>1</ack>")));
        }
        ASSERT_TRUE(known.Ask(toB, "<k></k>"));
        clock.AdvanceSeconds(31);
        auto remaining = [&]
        {
            size_t n = 0;
            for (const std::string& uri : alive)
                if (RuxRemoteEntity* e = RuxProtocolStackGetRemote(&b.stack, uri.c_str()))
                {
                    ++n;
                    RuxRemoteEntityRemoveReference(e);
                }
            return n;
        };
        EXPECT_TRUE(RuxTestWaitFor([&] { return remaining() == 0; })) << remaining();
        // With them gone, a new URI from the same socket is served again.
        while (!forgers[0]->Receive().empty())
        {
        }
        ASSERT_TRUE(forgers[0]->Send(b.Port(false), Request("scip:later", 1, "<l></l>")));
        EXPECT_NE(std::string::npos, forgers[0]->Receive(5000).find("dstUri=\"scip:later\""));
        EXPECT_TRUE(known.Ask(toB, "<k></k>"));
        RuxRemoteEntityRemoveReference(toB);
        RuxRemoteEntityRemoveReference(toKnown);
    }
}
}  // namespace

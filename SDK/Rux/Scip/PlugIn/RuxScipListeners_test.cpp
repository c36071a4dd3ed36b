// SCIP stacks listening on ports the system picks, over UDP and TCP at once, on real loopback
// sockets with the test clock: their URIs tell them apart at a common peer, and a dialog hears only
// the peer it was opened with.

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxScipTestStacks.h"

namespace
{
std::string Text(const RuxUri* uri)
{
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    std::string result = RuxUriAsString(uri, &text) ? RuxStringCStr(&text) : "";
    RuxStringDestruct(&text);
    return result;
}

// A stack's local URIs, as text, in order.
std::vector<std::string> LocalUris(RuxScipSignalingStack* stack)
{
    RuxVector_RuxUri uris;
    RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
    EXPECT_TRUE(
        RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(stack), &uris));
    std::vector<std::string> texts;
    for (size_t i = 0; i < RuxVector_RuxUriSize(&uris); ++i)
        texts.push_back(Text(RuxVector_RuxUriAtConst(&uris, i)));
    RuxVector_RuxUriDestruct(&uris);
    return texts;
}

// Three SCIP stacks (a server S and clients C1 and C2) on one loop, each listening on 127.0.0.1
// port 0 over UDP and then TCP with a URI that names no port.
class ScipPortZeroStacks : public ::testing::Test
{
protected:
    static constexpr size_t kStacks = 3;

    void SetUp() override
    {
        clock_.emplace();
        ASSERT_NE(nullptr,
                  RuxSocketTimerLoopConstruct(&loop_, "scip", 0, RuxAllocatorGetDefault()));
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&loop_);
        ASSERT_NE(nullptr, RuxUdpTransportConstruct(&udp_, engine, RuxAllocatorGetDefault()));
        ASSERT_NE(nullptr, RuxTcpTransportConstruct(&tcp_, engine, RuxAllocatorGetDefault()));
        transportsBuilt_ = true;
        for (bool tcp : {false, true})
            ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                                             Transport(tcp)));
        for (RuxScipSignalingStack& stack : stacks_)
        {
            ASSERT_NE(nullptr, RuxScipSignalingStackConstruct(
                                   &stack, RuxSocketTimerLoopGetTimerManager(&loop_),
                                   RuxAllocatorGetDefault()));
            ++built_;
            for (bool tcp : {false, true})
            {
                RuxTransportAddress any;
                ASSERT_NE(nullptr, RuxTransportAddressConstructFromString(&any, Transport(tcp),
                                                                          "127.0.0.1:0", 11));
                RuxUri uri;
                ASSERT_NE(nullptr, RuxUriConstructCStr(&uri,
                                                       tcp ? "scip:127.0.0.1;transport=TCP"
                                                           : "scip:127.0.0.1;transport=UDP",
                                                       RuxAllocatorGetDefault()));
                EXPECT_TRUE(RuxScipSignalingStackAddListener(&stack, &uri, &any));
                RuxUriDestruct(&uri);
                RuxTransportAddressDestruct(&any);
            }
            ASSERT_TRUE(RuxScipSignalingStackStart(&stack));
        }
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&stacks_[0]),
                                         &server_.listener, nullptr);
    }
    void TearDown() override
    {
        for (RuxSignalingPeer* peer : server_.later)
        {
            RuxSignalingPeerStop(peer);
            RuxSignalingPeerRemoveReference(peer);
        }
        server_.later.clear();
        if (server_.incoming)
        {
            RuxSignalingPeerStop(server_.incoming);
            RuxSignalingPeerRemoveReference(server_.incoming);
            server_.incoming = nullptr;
        }
        for (RuxSignalingPeer* peer : peers_) RuxSignalingPeerRemoveReference(peer);
        for (size_t i = 0; i < built_; ++i) RuxScipSignalingStackDestruct(&stacks_[i]);
        RuxSocketTimerLoopStop(&loop_);
        if (transportsBuilt_)
        {
            for (bool tcp : {false, true})
                RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                       Transport(tcp));
            RuxTcpTransportDestruct(&tcp_);
            RuxUdpTransportDestruct(&udp_);
        }
        RuxSocketTimerLoopDestruct(&loop_);
    }

    RuxTransport* Transport(bool tcp)
    {
        return tcp ? RuxTcpTransportGetTransport(&tcp_) : RuxUdpTransportGetTransport(&udp_);
    }
    // The port of a stack's UDP (0) or TCP (1) listener.
    uint16_t Port(size_t stack, bool tcp)
    {
        return RuxScipSignalingStackGetListenerPort(&stacks_[stack], tcp ? 1 : 0);
    }

    // S's sessions, oldest first.
    std::vector<RuxSignalingPeer*> Incoming()
    {
        std::lock_guard lock(server_.mutex);
        std::vector<RuxSignalingPeer*> all;
        if (server_.incoming)
            all.push_back(server_.incoming);
        all.insert(all.end(), server_.later.begin(), server_.later.end());
        return all;
    }

    // The client opens a session with S over the transport and S accepts it; the client's peer,
    // whose listener is heard_.back(), or null.
    RuxSignalingPeer* Establish(size_t client, bool tcp)
    {
        heard_.push_back(std::make_unique<Recorder>());
        Recorder* heard = heard_.back().get();
        const std::string text = "scip:s@127.0.0.1:" + std::to_string(Port(0, tcp)) +
                                 ";transport=" + (tcp ? "TCP" : "UDP");
        RuxUri uri;
        EXPECT_NE(nullptr, RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()));
        RuxSignalingPeer* peer =
            RuxSignalingStackCreatePeer(RuxScipSignalingStackGetSignalingStack(&stacks_[client]),
                                        &uri, nullptr, &heard->listener);
        RuxUriDestruct(&uri);
        if (!peer)
            return nullptr;
        peers_.push_back(peer);
        const size_t before = Incoming().size();
        EXPECT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
        if (!RuxTestWaitFor([&] { return Incoming().size() > before; }))
            return nullptr;
        RuxSignalingPeer* incoming = Incoming().back();
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return StateOf(incoming) == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
        RuxCapabilities capabilities;
        RuxCapabilitiesConstruct(&capabilities, RuxAllocatorGetDefault());
        RuxCapabilitiesSetBandwidth(&capabilities, 256000);
        EXPECT_TRUE(RuxSignalingPeerSetLocalCapabilities(incoming, &capabilities));
        RuxCapabilitiesDestruct(&capabilities);
        EXPECT_TRUE(RuxSignalingPeerAccept(incoming));
        if (!RuxTestWaitFor([&] { return heard->Has("accepted"); }))
            return nullptr;
        EXPECT_TRUE(RuxTestWaitFor([&] { return KeepAliveArmed(peer); }));
        return peer;
    }

    std::optional<RuxTestClock> clock_;
    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    RuxTcpTransport tcp_;
    bool transportsBuilt_ = false;
    RuxScipSignalingStack stacks_[kStacks];
    size_t built_ = 0;
    Recorder server_;
    std::vector<std::unique_ptr<Recorder>> heard_;  // outlive the peers they listen to
    std::vector<RuxSignalingPeer*> peers_;
};

// Each listener is bound to a port of its own, which its local URI names; two clients on one host
// then hold sessions with S over both transports at the same time, and each of S's commands
// reaches the client whose session it belongs to.
TEST_F(ScipPortZeroStacks, ClientsOnOneHostHoldSessionsOverBothTransports)
{
    std::vector<uint16_t> ports;
    for (size_t s = 0; s < kStacks; ++s)
    {
        SCOPED_TRACE(s);
        const std::vector<std::string> uris = LocalUris(&stacks_[s]);
        ASSERT_EQ(2u, uris.size());
        for (bool tcp : {false, true})
        {
            const uint16_t port = Port(s, tcp);
            EXPECT_NE(0u, port);
            EXPECT_EQ("scip:127.0.0.1:" + std::to_string(port) +
                          (tcp ? ";transport=TCP" : ";transport=UDP"),
                      uris[tcp]);
            ports.push_back(port);
        }
    }
    // The UDP ports differ from each other, and so do the TCP ports.
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = i + 2; j < ports.size(); j += 2) EXPECT_NE(ports[i], ports[j]);

    struct Session
    {
        Recorder* heard;
        RuxSignalingPeer* peer;
    };
    std::vector<Session> sessions;
    for (bool tcp : {false, true})
        for (size_t client : {1u, 2u})
        {
            SCOPED_TRACE(std::to_string(client) + (tcp ? " TCP" : " UDP"));
            RuxSignalingPeer* peer = Establish(client, tcp);
            ASSERT_NE(nullptr, peer);
            sessions.push_back({heard_.back().get(), peer});
        }
    const std::vector<RuxSignalingPeer*> incoming = Incoming();
    ASSERT_EQ(sessions.size(), incoming.size());
    for (size_t i = 0; i < sessions.size(); ++i)
    {
        EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(sessions[i].peer)) << i;
        EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(incoming[i])) << i;
    }
    // S ends them one by one, and only the client of each hears of it.
    for (size_t i = 0; i < sessions.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(RuxSignalingPeerTerminate(incoming[i]));
        EXPECT_TRUE(
            RuxTestWaitFor([&] { return sessions[i].heard->Has("ended:remote terminated"); }));
        for (size_t j = i + 1; j < sessions.size(); ++j)
        {
            EXPECT_FALSE(sessions[j].heard->Has("ended:remote terminated")) << j;
            EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(sessions[j].peer)) << j;
        }
    }
}

// A bare system socket of the test that sends S one forged packet: a datagram, or a frame on a
// connection of its own.
struct Forger
{
    int fd = -1;
    bool tcp;

    Forger(bool stream, uint16_t to) : tcp(stream)
    {
        fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(to);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    }
    ~Forger() { close(fd); }
    Forger(const Forger&) = delete;
    Forger& operator=(const Forger&) = delete;
    bool Send(const std::string& packet)
    {
        std::string bytes;
        if (tcp)
        {
            bytes = {'R', 'X', 0, 0};
            const uint32_t n = static_cast<uint32_t>(packet.size());
            for (int shift : {24, 16, 8, 0})
                bytes.push_back(static_cast<char>((n >> shift) & 0xff));
        }
        bytes += packet;
        return send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }
    bool Quiet()
    {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
};

// A command for a session's dialog numbers that names the client's URI but comes over the other
// transport is refused before any dialog sees it: the session stays up, and the client's own
// terminate still ends it.
TEST_F(ScipPortZeroStacks, ForgedCommandForADialogIsRefused)
{
    for (bool sessionTcp : {true, false})
    {
        SCOPED_TRACE(sessionTcp ? "session over TCP, forged datagram"
                                : "session over UDP, forged connection");
        LogCapture log("warning");
        RuxSignalingPeer* peer = Establish(1, sessionTcp);
        ASSERT_NE(nullptr, peer);
        Recorder& heard = *heard_.back();
        RuxSignalingPeer* incoming = Incoming().back();
        const std::string client = LocalUris(&stacks_[1])[sessionTcp];
        const std::string terminate =
            "<packet srcUri=\"" + client + "\" dstUri=\"" + LocalUris(&stacks_[0])[!sessionTcp] +
            "\" version=\"2\"><request transactionId=\"5\"><commands version=\"1\"><from>" +
            client + "</from><command><dialogId><local>" +
            std::to_string(SessionOf(peer)->dialog.localNumber) + "</local><remote>" +
            std::to_string(SessionOf(incoming)->dialog.localNumber) +
            "</remote></dialogId><sTerm></sTerm></command></commands></request></packet>";
        Forger forger(!sessionTcp, Port(0, !sessionTcp));
        ASSERT_TRUE(forger.Send(terminate));
        const std::string refused = sessionTcp ? "Dropping packet for " + client + " from "
                                               : "Connection for " + client + " refused";
        EXPECT_TRUE(RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_WARNING, refused); }));

        EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(incoming));
        EXPECT_FALSE(server_.Has("ended:remote terminated"));
        EXPECT_TRUE(forger.Quiet());
        ASSERT_TRUE(RuxSignalingPeerTerminate(peer));
        EXPECT_TRUE(RuxTestWaitFor([&] { return heard.Has("terminateCompleted"); }));
        EXPECT_TRUE(RuxTestWaitFor([&] { return server_.Has("ended:remote terminated"); }));
        std::lock_guard lock(server_.mutex);
        server_.events.clear();
    }
}
}  // namespace

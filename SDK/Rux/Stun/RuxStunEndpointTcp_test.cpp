// The endpoint on the real "TCP" transport over loopback, against a peer that is not ours: a plain
// BSD socket that writes and reads raw bytes. What the endpoint sends must reach the peer as bare
// STUN messages, and what the peer writes must be cut into whole messages whatever the write
// boundaries, with a stream that stops looking like STUN given up for good.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "RuxSocketTimerLoop.h"
#include "RuxStunEndpoint.h"
#include "RuxStunTesting.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxThread.h"
#include "RuxTransportTesting.h"

using namespace stuntest;

namespace
{
RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// Bytes the kernel holds unread for the IPv4 loopback socket with these ports (from its table,
// without touching the socket); -1 when there is no such socket.
long UnreadBytes(uint16_t localPort, uint16_t remotePort)
{
    char local[16], remote[16];
    snprintf(local, sizeof local, "0100007F:%04X", localPort);
    snprintf(remote, sizeof remote, "0100007F:%04X", remotePort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues;
        fields >> slot >> localAddress >> remoteAddress >> state >> queues;
        const size_t colon = queues.find(':');
        if (localAddress == local && remoteAddress == remote && colon != std::string::npos)
            return std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return -1;
}

// ---- The independent peer: a plain TCP socket on 127.0.0.1 ----

class Peer
{
public:
    Peer() = default;
    explicit Peer(int fd) : fd_(fd)
    {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Peer& operator=(Peer&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Peer()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    static Peer Listen()
    {
        Peer p(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(0, bind(p.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        EXPECT_EQ(0, listen(p.fd_, 4));
        return p;
    }
    static Peer Connect(uint16_t port)
    {
        Peer p(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(port);
        EXPECT_EQ(0, connect(p.fd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        return p;
    }
    Peer Accept() const { return Readable(5000) ? Peer(accept(fd_, nullptr, nullptr)) : Peer(); }

    bool valid() const { return fd_ >= 0; }
    uint16_t LocalPort() const { return PortOf(getsockname); }
    uint16_t RemotePort() const { return PortOf(getpeername); }

    void Write(const Bytes& bytes) const
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    // Writes, then waits until the endpoint's side has read everything: the next write then
    // reaches it as a delivery of its own.
    bool WriteAndWaitUntilRead(const Bytes& bytes) const
    {
        Write(bytes);
        return RuxTestWaitFor(
            [&]
            {
                int unacknowledged = -1;
                return ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
                       UnreadBytes(RemotePort(), LocalPort()) == 0;
            });
    }
    void ShutDownWriting() const { shutdown(fd_, SHUT_WR); }

    // Reads n bytes; fewer when the stream ends or 5 s pass.
    Bytes Read(size_t n) const
    {
        Bytes got;
        uint8_t buffer[2048];
        while (got.size() < n && Readable(5000))
        {
            const ssize_t r = recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }
    // One STUN message, as long as its header says.
    Bytes ReadMessage() const
    {
        const Bytes header = Read(20);
        if (header.size() < 20)
            return header;
        return Concat(header, Read((header[2] << 8) | header[3]));
    }
    bool Quiet() const { return !Readable(0); }

private:
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    uint16_t PortOf(int (*name)(int, sockaddr*, socklen_t*)) const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        name(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    bool Readable(int ms) const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }

    int fd_ = -1;
};

// ---- The endpoint's side ----

struct Seen
{
    Bytes bytes;  // the received message as the callback got it
    void* transactionUserData;
    RuxStunConnection* connection;
    bool operator==(const Seen& o) const
    {
        return bytes == o.bytes && transactionUserData == o.transactionUserData &&
               connection == o.connection;
    }
};

void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "{" << ::testing::PrintToString(s.bytes) << ", user data " << s.transactionUserData
        << ", connection " << s.connection << "}";
}

struct Events
{
    std::mutex mutex;
    std::vector<Seen> messages;
    std::vector<Bytes> data;
    std::vector<RuxStunEndpointRequestStatus> failures;
    std::atomic<int> closed{0};
    std::atomic<RuxStunConnection*> accepted{nullptr};
    std::atomic<bool> answerRequests{false};

    template <typename F>
    auto With(F f)
    {
        std::lock_guard lock(mutex);
        return f();
    }
};

Events* EventsOf(RuxStunEndpoint* ep)
{
    return static_cast<Events*>(RuxStunEndpointGetUserData(ep));
}

void OnMessage(RuxStunEndpoint* ep, const RuxStunMessage* m, const RuxDataBuffer* received,
               RuxStunConnection* connection, void*, void* transactionUserData,
               const RuxTransportPacketInfo*)
{
    Events* events = EventsOf(ep);
    events->With(
        [&] {
            events->messages.push_back({BytesOf(received), transactionUserData, connection});
        });
    if (events->answerRequests && RuxStunMessageGetClass(m) == RUX_STUN_MESSAGE_CLASS_Request)
    {
        Message response;
        ASSERT_TRUE(response.Set(RuxStunMessageConstructResponse(
            response.raw(), RUX_STUN_MESSAGE_CLASS_SuccessResponse, m, Alloc())));
        EXPECT_TRUE(RuxStunEndpointSendResponse(ep, response.get(), connection, false));
    }
}

void OnData(RuxStunEndpoint* ep, const uint8_t* data, size_t length, RuxStunConnection*, void*,
            const RuxTransportPacketInfo*)
{
    Events* events = EventsOf(ep);
    events->With([&] { events->data.push_back(Bytes(data, data + length)); });
}

void OnFailed(RuxStunEndpoint* ep, RuxStunEndpointRequestStatus status, void*)
{
    Events* events = EventsOf(ep);
    events->With([&] { events->failures.push_back(status); });
}

void* OnNewConnection(RuxStunEndpoint* ep, RuxStunConnection* connection)
{
    EventsOf(ep)->accepted = connection;
    return ep;
}

void OnClosed(RuxStunEndpoint* ep, RuxStunConnection*, void*)
{
    EventsOf(ep)->closed++;
}

// A socket/timer loop, the TCP transport on its engine, and an endpoint on a socket that is
// active-only (listenAt null) or listens at listenAt.
class TcpEndpoint
{
public:
    explicit TcpEndpoint(const char* listenAt = nullptr)
    {
        loopOk_ = RuxSocketTimerLoopConstruct(&loop_, "StunTcpTest", RuxThreadGetPriorityMin(),
                                              Alloc()) != nullptr;
        tcpOk_ = loopOk_ && RuxTcpTransportConstruct(
                                &tcp_, RuxSocketTimerLoopGetSocketEngine(&loop_), Alloc());
        if (!tcpOk_)
            return;
        RuxTransportAddress local;
        if (listenAt)
        {
            RuxSocketAddress s = Address(listenAt);
            RuxTransportAddressConstructFromSocketAddress(&local, Transport(), &s);
        }
        else
        {
            RuxTransportAddressConstructDefault(&local, Transport());
        }
        socket_ = RuxTransportCreateSocket(Transport(), &local);
        RuxTransportAddressDestruct(&local);
        ok_ = socket_ && RuxStunEndpointConstruct(
                             &endpoint_, Transport(), socket_, true, nullptr, 0, OnMessage, OnData,
                             OnFailed, OnNewConnection, nullptr, OnClosed,
                             RuxSocketTimerLoopGetTimerManager(&loop_), &events_, Alloc());
    }
    ~TcpEndpoint()
    {
        if (events_.accepted)
            opened_.push_back(events_.accepted);
        for (RuxStunConnection* c : opened_) RuxStunEndpointCloseConnection(&endpoint_, c);
        if (ok_)
            RuxStunEndpointDestruct(&endpoint_);
        if (socket_)
            RuxTransportDestroySocket(Transport(), socket_);
        if (tcpOk_)
            RuxTcpTransportDestruct(&tcp_);
        if (loopOk_)
            RuxSocketTimerLoopDestruct(&loop_);
    }
    bool ok() const { return ok_; }
    RuxTransport* Transport() { return RuxTcpTransportGetTransport(&tcp_); }
    RuxStunEndpoint* get() { return &endpoint_; }
    Events& events() { return events_; }

    // A connection of the endpoint and the plain socket at its other end: opened by the endpoint
    // to a plain listener, or accepted by the listening endpoint from a plain client.
    RuxStunConnection* Link(Peer* peer, bool accepted)
    {
        if (accepted)
        {
            *peer = Peer::Connect(ListeningPort());
            return RuxTestWaitFor([&] { return events_.accepted.load() != nullptr; })
                       ? events_.accepted.load()
                       : nullptr;
        }
        Peer listener = Peer::Listen();
        const std::string text = "127.0.0.1:" + std::to_string(listener.LocalPort());
        const RuxSocketAddress s = Address(text.c_str());
        RuxTransportAddress remote;
        RuxTransportAddressConstructFromSocketAddress(&remote, Transport(), &s);
        int32_t status = RUX_TRANSPORT_CONNECTION_CLOSED;
        RuxStunConnection* c =
            RuxStunEndpointOpenConnection(&endpoint_, &remote, nullptr, nullptr, &status);
        RuxTransportAddressDestruct(&remote);
        if (!c)
            return nullptr;
        opened_.push_back(c);
        *peer = listener.Accept();
        return peer->valid() ? c : nullptr;
    }

    bool Send(Message* request, RuxStunConnection* c, void* userData)
    {
        RuxStunEndpointRequestStatus status;
        return RuxStunEndpointSendRequest(&endpoint_, request->get(), c, nullptr, 0, userData,
                                          &status);
    }

    int32_t ModeOf(RuxStunConnection* c)
    {
        RuxMutexLock(&endpoint_.mutex);
        const int32_t mode = c->mode;
        RuxMutexUnlock(&endpoint_.mutex);
        return mode;
    }

private:
    uint16_t ListeningPort()
    {
        RuxTransportAddress local;
        EXPECT_TRUE(RuxTransportSocketGetLocalAddress(socket_, &local));
        const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&local));
        RuxTransportAddressDestruct(&local);
        return port;
    }

    RuxSocketTimerLoop loop_;
    RuxTcpTransport tcp_;
    RuxTransportSocket* socket_ = nullptr;
    RuxStunEndpoint endpoint_;
    std::vector<RuxStunConnection*> opened_;
    Events events_;
    bool loopOk_ = false;
    bool tcpOk_ = false;
    bool ok_ = false;
};

// A Binding message of the class; with MESSAGE-INTEGRITY it has a 24-byte body.
void MakeBinding(Message* m, uint16_t messageClass, bool integrity = false)
{
    ASSERT_TRUE(
        m->Set(RuxStunMessageConstruct(m->raw(), RUX_STUN_METHOD_Binding, messageClass, Alloc())));
    if (integrity)
    {
        ASSERT_TRUE(RuxStunMessageAddMessageIntegrity(
            m->get(), reinterpret_cast<const uint8_t*>("key"), 3, false, Alloc()));
    }
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to)
{
    return Bytes(bytes.begin() + from, bytes.begin() + to);
}

TEST(StunEndpointTcp, RequestReachesThePeerAsOneBareMessageSentOnceUntilTheTimeOut)
{
    RuxTestClock clock;
    const RuxTime start = clock.Now();
    TcpEndpoint ep;
    ASSERT_TRUE(ep.ok());
    Peer peer;
    RuxStunConnection* c = ep.Link(&peer, false);
    ASSERT_NE(nullptr, c);
    Message request;
    MakeBinding(&request, RUX_STUN_MESSAGE_CLASS_Request, true);
    ASSERT_TRUE(ep.Send(&request, c, nullptr));

    const Bytes got = peer.ReadMessage();
    ASSERT_EQ(44u, got.size());
    EXPECT_EQ(Hex("00 01 00 18 21 12 a4 42"), Slice(got, 0, 8));  // Binding request, 24, cookie
    EXPECT_EQ(BytesOf(RuxStunMessageGetTransactionId(request.get())), Slice(got, 4, 20));
    EXPECT_EQ(request.Encode(), got);  // nothing added around it
    EXPECT_TRUE(peer.Quiet());

    // A reliable transport carries the request once; its wait ends at 7.9 s.
    clock.Set(start + RuxTimeFromMilliseconds(7900));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return ep.events().With([&] { return ep.events().failures.size(); }) == 1; }));
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout,
              ep.events().With([&] { return ep.events().failures[0]; }));
    EXPECT_TRUE(peer.Quiet());
}

class StunEndpointTcpFraming : public ::testing::TestWithParam<bool>
{
};

TEST_P(StunEndpointTcpFraming, MergedAndSplitWritesAreDeliveredAsWholeMessages)
{
    TcpEndpoint ep(GetParam() ? "127.0.0.1:0" : nullptr);
    ASSERT_TRUE(ep.ok());
    Events& events = ep.events();
    events.answerRequests = true;
    Peer peer;
    RuxStunConnection* c = ep.Link(&peer, GetParam());
    ASSERT_NE(nullptr, c);
    Message request;
    MakeBinding(&request, RUX_STUN_MESSAGE_CLASS_Request);
    int tag = 0;
    ASSERT_TRUE(ep.Send(&request, c, &tag));
    const Bytes sent = peer.ReadMessage();
    ASSERT_EQ(request.Encode(), sent);

    // Merged: the response to that request and an indication in one write.
    const Bytes response = Concat(Hex("01 01 00 00"), Slice(sent, 4, 20));
    Message indication;
    MakeBinding(&indication, RUX_STUN_MESSAGE_CLASS_Indication, true);
    peer.Write(Concat(response, indication.Encode()));
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return events.With([&] { return events.messages.size(); }) == 2; }));
    // The response completed the transaction: it is no longer outstanding.
    EXPECT_FALSE(
        RuxStunEndpointStopRequest(ep.get(), RuxStunMessageGetTransactionId(request.get())));

    // Split: a request as one byte, the rest of its header, then its body.
    Message peerRequest;
    MakeBinding(&peerRequest, RUX_STUN_MESSAGE_CLASS_Request, true);
    const Bytes q = peerRequest.Encode();
    ASSERT_TRUE(peer.WriteAndWaitUntilRead(Slice(q, 0, 1)));
    ASSERT_TRUE(peer.WriteAndWaitUntilRead(Slice(q, 1, 20)));
    EXPECT_EQ(2u, events.With([&] { return events.messages.size(); }));
    peer.Write(Slice(q, 20, q.size()));
    const Bytes answer = peer.ReadMessage();  // the endpoint answers from the message callback
    EXPECT_EQ(Concat(Hex("01 01 00 00"), Slice(q, 4, 20)), answer);

    ASSERT_TRUE(
        RuxTestWaitFor([&] { return events.With([&] { return events.messages.size(); }) == 3; }));
    std::lock_guard lock(events.mutex);
    EXPECT_EQ((std::vector<Seen>{
                  {response, &tag, c}, {indication.Encode(), nullptr, c}, {q, nullptr, c}}),
              events.messages);
    EXPECT_TRUE(events.data.empty());
    EXPECT_TRUE(events.failures.empty());
    EXPECT_EQ(0, events.closed.load());
}

INSTANTIATE_TEST_SUITE_P(Directions, StunEndpointTcpFraming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Accepted" : "Opened"; });

// What the peer writes that is not (only) a STUN message, and what the endpoint makes of it.
struct StrayBytesCase
{
    const char* name;
    std::string written;
    std::vector<std::string> messages;  // delivered to the message callback, in order
    std::vector<std::string> data;      // delivered to the data callback
    bool givenUp;                       // the stream is closed for the endpoint
};

void PrintTo(const StrayBytesCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kIndication = "00 11 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c";
const std::string kNoCookie =
    "00 01 00 04 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 80 22 00 00";

const StrayBytesCase kStrayBytes[] = {
    {"SecondTopBitSet", "40 01 00 00", {}, {}, true},
    {"RtpHeader", "80 60 00 01 00 00 00 00 de ad be ef", {}, {}, true},
    {"AfterAWholeMessage", kIndication + " ff 00 00 00", {kIndication}, {}, true},
    // Top bits clear: framed by its length like any message, then not STUN for want of a cookie.
    {"NoMagicCookie", kNoCookie, {}, {kNoCookie}, false},
};

class StunEndpointTcpStrayBytes : public ::testing::TestWithParam<StrayBytesCase>
{
};

TEST_P(StunEndpointTcpStrayBytes, AreTreatedByTheFramingRules)
{
    const StrayBytesCase& param = GetParam();
    LogCapture log("warning");
    TcpEndpoint ep;
    ASSERT_TRUE(ep.ok());
    Events& events = ep.events();
    Peer peer;
    RuxStunConnection* c = ep.Link(&peer, false);
    ASSERT_NE(nullptr, c);

    peer.Write(Hex(param.written));
    if (param.givenUp)
    {
        ASSERT_TRUE(
            RuxTestWaitFor([&] { return ep.ModeOf(c) == RUX_STUN_CONNECTION_MODE_CLOSED; }));
        EXPECT_EQ(1, events.closed.load());
    }
    else
    {
        ASSERT_TRUE(
            RuxTestWaitFor([&] { return events.With([&] { return events.data.size(); }) == 1; }));
        EXPECT_EQ(RUX_STUN_CONNECTION_MODE_STUN_FRAMER, ep.ModeOf(c));
    }

    // A good message after them, then the end of the stream: its close comes after every byte
    // before it was handled, so the message was either delivered or ignored by then.
    const char* const after = "00 11 00 00 21 12 a4 42 0c 0b 0a 09 08 07 06 05 04 03 02 01";
    peer.Write(Hex(after));
    peer.ShutDownWriting();
    ASSERT_TRUE(RuxTestWaitFor([&] { return events.closed.load() == (param.givenUp ? 2 : 1); }));

    std::vector<Seen> expectedMessages;
    for (const std::string& m : param.messages) expectedMessages.push_back({Hex(m), nullptr, c});
    if (!param.givenUp)
        expectedMessages.push_back({Hex(after), nullptr, c});
    std::vector<Bytes> expectedData;
    for (const std::string& d : param.data) expectedData.push_back(Hex(d));
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(expectedMessages, events.messages);
    EXPECT_EQ(expectedData, events.data);
    EXPECT_EQ(param.givenUp ? 1u : 0u, log.Count(RUX_LOG_WARNING, "Error unframing received data"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StunEndpointTcpStrayBytes, ::testing::ValuesIn(kStrayBytes),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace

// The endpoint on the real "UDP" transport over loopback, against peers that are not ours: a plain
// socket driven by the test, a coturn STUN server, and tshark decoding what went over the wire.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxSocketTimerLoop.h"
#include "RuxStunEndpoint.h"
#include "RuxStunTesting.h"
#include "RuxTestClock.h"
#include "RuxTestUdpPeer.h"
#include "RuxThread.h"
#include "RuxUdpTransport.h"

using namespace stuntest;

namespace
{
RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// ---- A plain UDP socket on 127.0.0.1, read by the test ----

using PeerSocket = RuxTestUdpPeer;

// The probe socket is gone by the time the caller has the number, so a program started afterwards
// can bind the port. The number is only a pick: nothing reserves it in between.
uint16_t FreeUdpPort()
{
    PeerSocket probe;
    return probe.port();
}

// ---- The endpoint's side ----

struct Seen
{
    // Guards the four vectors, which the endpoint's callbacks fill while the test thread reads
    // them. The counters below are atomic, so a wait can poll them without taking the lock.
    std::mutex mutex;
    std::vector<std::string> mapped;  // XOR-MAPPED-ADDRESS of each response
    std::vector<void*> transactionUserData;
    std::vector<Bytes> data;
    std::vector<RuxStunEndpointRequestStatus> failures;
    std::atomic<int> messages{0};
    std::atomic<int> failed{0};
    std::atomic<bool> echoData{false};  // the data callback answers through its record
};

// The cast holds only because UdpEndpoint hands &seen_ to the endpoint as its user data.
Seen* SeenOf(RuxStunEndpoint* ep)
{
    return static_cast<Seen*>(RuxStunEndpointGetUserData(ep));
}

// Adds one entry to mapped and one to transactionUserData under the same lock, so equal indexes
// belong to the same message. A message without XOR-MAPPED-ADDRESS leaves an empty string; if
// there were several, the last would win.
void OnMessage(RuxStunEndpoint* ep, const RuxStunMessage* m, const RuxDataBuffer*,
               RuxStunConnection*, void*, void* transactionUserData, const RuxTransportPacketInfo*)
{
    Seen* seen = SeenOf(ep);
    std::string mapped;
    for (size_t i = 0; i < RuxVector_RuxStunAttributeSize(&m->attributes); ++i)
    {
        const RuxStunAttribute* a = RuxVector_RuxStunAttributeAtConst(&m->attributes, i);
        if (RuxStunAttributeGetType(a) == RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress)
        {
            char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
            RuxSocketAddressAsStr(RuxStunAttributeGetSocketAddress(a), text, sizeof text);
            mapped = text;
        }
    }
    {
        std::lock_guard lock(seen->mutex);
        seen->mapped.push_back(mapped);
        seen->transactionUserData.push_back(transactionUserData);
    }
    // Counted only after both entries are stored, so a test that has seen messages reach 1 can
    // read index 0.
    seen->messages++;
}

// Stores a copy of the bytes, because the test compares them after the callback has returned. The
// lock is released before the echo goes out, so sending never happens with the mutex held.
void OnData(RuxStunEndpoint* ep, const uint8_t* data, size_t length, RuxStunConnection* connection,
            void*, const RuxTransportPacketInfo*)
{
    Seen* seen = SeenOf(ep);
    {
        std::lock_guard lock(seen->mutex);
        seen->data.push_back(Bytes(data, data + length));
    }
    if (seen->echoData.load())
    {
        // Answers through the connection handed to the callback, which is how an echo finds the
        // sender although the test never opened a connection to it.
        EXPECT_TRUE(RuxStunEndpointSendData(ep, data, length, connection));
    }
}

void OnFailed(RuxStunEndpoint* ep, RuxStunEndpointRequestStatus status, void*)
{
    Seen* seen = SeenOf(ep);
    {
        std::lock_guard lock(seen->mutex);
        seen->failures.push_back(status);
    }
    // As with messages, the counter moves last: once failed reads 1, failures[0] is there.
    seen->failed++;
}

// Virtual time of every SENT line the endpoint logs (the clock moves only when the test says so).
class SentTimes
{
public:
    // The listener is registered with a pointer to this object, so the object has to stay where it
    // is until the destructor removes the listener.
    SentTimes()
    {
        RuxLogListenerConstruct(&listener_, &SentTimes::Callback, this, Alloc());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=sent@RuxStun", false);
        RuxLogAddListener(&listener_);
    }
    // Removal comes before destruction, so that logging no longer knows the listener when it is
    // torn down.
    ~SentTimes()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::vector<RuxTime> Times()
    {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        if (record->level != RUX_LOG_SENT)
            return;
        auto* self = static_cast<SentTimes*>(RuxLogListenerGetData(listener));
        std::lock_guard lock(self->mutex_);
        // Reads the monotonic clock while the line is being logged. Under a RuxTestClock that is
        // virtual time, so a retransmission due at 300 ms is noted as start + 300 ms however long
        // the machine really took.
        self->times_.push_back(RuxTimeGetCurrentMonotonicTime());
    }
    RuxLogListener listener_;
    std::mutex mutex_;
    std::vector<RuxTime> times_;
};

// A socket/timer loop, the UDP transport on its engine, and an endpoint on a socket bound to
// 127.0.0.1 with a system-chosen port.
class UdpEndpoint
{
public:
    // Builds from the bottom up: loop, transport on the loop's engine, socket, endpoint. The &&
    // stops at the first failure, and ok() then tells the test not to go on. The password is the
    // endpoint's own, the one its error responses are signed with.
    explicit UdpEndpoint(const std::string& password = "")
    {
        ok_ = RuxSocketTimerLoopConstruct(&loop_, "StunUdpTest", RuxThreadGetPriorityMin(),
                                          Alloc()) &&
              RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_), Alloc());
        if (!ok_)
            return;
        RuxSocketAddress any;
        // Port 0 lets the system choose, so tests running side by side do not collide. LocalPort()
        // reads back what was chosen.
        RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
        RuxTransportAddress local;
        RuxTransportAddressConstructFromSocketAddress(&local, Transport(), &any);
        socket_ = RuxTransportCreateSocket(Transport(), &local);
        RuxTransportAddressDestruct(&local);
        ok_ = socket_ && RuxStunEndpointConstruct(
                             &endpoint_, Transport(), socket_, true,
                             reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                             OnMessage, OnData, OnFailed, nullptr, nullptr, nullptr,
                             RuxSocketTimerLoopGetTimerManager(&loop_), &seen_, Alloc());
    }
    // Takes things down in the order of their use: the connection before its endpoint, the
    // endpoint before its socket. The loop is stopped before the transport is destructed, and
    // destructed last because the transport was built on its engine.
    ~UdpEndpoint()
    {
        if (connection_)
            RuxStunEndpointCloseConnection(&endpoint_, connection_);
        if (ok_)
            RuxStunEndpointDestruct(&endpoint_);
        if (socket_)
            RuxTransportDestroySocket(Transport(), socket_);
        RuxSocketTimerLoopStop(&loop_);
        RuxUdpTransportDestruct(&udp_);
        RuxSocketTimerLoopDestruct(&loop_);
    }
    bool ok() const { return ok_; }
    RuxTransport* Transport() { return RuxUdpTransportGetTransport(&udp_); }
    RuxStunEndpoint* get() { return &endpoint_; }
    Seen& seen() { return seen_; }

    uint16_t LocalPort()
    {
        RuxTransportAddress local;
        EXPECT_TRUE(RuxTransportSocketGetLocalAddress(socket_, &local));
        const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&local));
        RuxTransportAddressDestruct(&local);
        return port;
    }

    // Keeps the new record in connection_, where Request() finds it and the destructor closes it.
    // There is room for one, so call this at most once per endpoint. A null result means that the
    // open failed.
    RuxStunConnection* Connect(uint16_t port)
    {
        RuxSocketAddress s;
        const std::string text = "127.0.0.1:" + std::to_string(port);
        RuxSocketAddressConstructFromCStr(&s, text.c_str());
        RuxTransportAddress remote;
        RuxTransportAddressConstructFromSocketAddress(&remote, Transport(), &s);
        int32_t status = 0;
        connection_ = RuxStunEndpointOpenConnection(&endpoint_, &remote, nullptr, nullptr, &status);
        RuxTransportAddressDestruct(&remote);
        return connection_;
    }

    // Sends a new Binding request as a transaction; answers its wire bytes.
    Bytes Request(void* userData)
    {
        Message request;
        EXPECT_TRUE(request.Set(RuxStunMessageConstruct(request.raw(), RUX_STUN_METHOD_Binding,
                                                        RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
        RuxStunEndpointRequestStatus status;
        // No key is passed with the request, so a response without MESSAGE-INTEGRITY, such as the
        // one SuccessResponseTo() builds or the one coturn sends, is accepted.
        EXPECT_TRUE(RuxStunEndpointSendRequest(&endpoint_, request.get(), connection_, nullptr, 0,
                                               userData, &status));
        return request.Encode();
    }

private:
    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    RuxTransportSocket* socket_ = nullptr;
    RuxStunEndpoint endpoint_;
    RuxStunConnection* connection_ = nullptr;
    Seen seen_;
    bool ok_ = false;
};

// A success response to the request bytes, built by our own encoder, mapping to 127.0.0.1:port.
Bytes SuccessResponseTo(const Bytes& requestBytes, uint16_t port)
{
    // The request is decoded from its wire bytes rather than passed as an object, because the
    // response has to carry the same transaction id to match the outstanding transaction.
    Buffer wire(requestBytes);
    Message request, response;
    int32_t errorResponse = 0;
    EXPECT_TRUE(request.Set(RuxStunMessageConstructFromBuffer(request.raw(), wire.get(), true,
                                                              &errorResponse, Alloc())));
    EXPECT_TRUE(response.Set(RuxStunMessageConstructResponse(
        response.raw(), RUX_STUN_MESSAGE_CLASS_SuccessResponse, request.get(), Alloc())));
    RuxSocketAddress mapped;
    const std::string text = "127.0.0.1:" + std::to_string(port);
    RuxSocketAddressConstructFromCStr(&mapped, text.c_str());
    RuxStunAttribute a;
    // The transaction id goes in because the XOR of an IPv6 address covers it too. For the IPv4
    // address used here only the port and the magic cookie take part.
    RuxStunAttributeConstructXorMappedAddress(
        &a, &mapped, RuxStunMessageGetTransactionId(response.get()), Alloc());
    RuxStunMessageAddAttribute(response.get(), &a);
    RuxStunAttributeDestruct(&a);
    return response.Encode();
}

// The gaps double from 100 ms: 100, 200, 400, 800, 1600, 3200, which puts the seventh and last
// transmission at 6300 ms. The endpoint then waits 1600 ms more and gives up at 7900 ms.
TEST(StunEndpointUdp, RetransmitsOverLoopbackOnScheduleUntilTheTimeOut)
{
    // Comes before the endpoint, so that the loop and its timers live on virtual time from the
    // beginning, and outlives it for the same reason.
    RuxTestClock clock;
    SentTimes sentTimes;
    const RuxTime start = clock.Now();
    UdpEndpoint ep;
    ASSERT_TRUE(ep.ok());
    PeerSocket peer;
    ASSERT_NE(nullptr, ep.Connect(peer.port()));
    const Bytes request = ep.Request(nullptr);

    const int64_t scheduleMs[] = {0, 100, 300, 700, 1500, 3100, 6300};
    for (const int64_t at : scheduleMs)
    {
        // The clock moves to the next due time only after the previous datagram has arrived.
        // Jumping ahead without waiting could merge transmissions, and the logged times would no
        // longer match the schedule.
        clock.Set(start + RuxTimeFromMilliseconds(at));
        Bytes got;
        ASSERT_TRUE(peer.Receive(&got)) << "transmission at " << at << " ms";
        EXPECT_EQ(request, got);
    }
    clock.Set(start + RuxTimeFromMilliseconds(7900));
    // The failure is reported from the loop's side, so the test has to wait for it even though
    // virtual time has already reached 7900 ms.
    ASSERT_TRUE(RuxTestWaitFor([&] { return ep.seen().failed.load() == 1; }));
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout, ep.seen().failures[0]);

    std::vector<int64_t> sentMs;
    // RuxTime counts nanoseconds, so dividing by 1000000 gives milliseconds. The socket shows only
    // that a datagram came; the logged times show that it left when it was due.
    for (const RuxTime t : sentTimes.Times()) sentMs.push_back((t - start) / 1000000);
    EXPECT_EQ(std::vector<int64_t>(std::begin(scheduleMs), std::end(scheduleMs)), sentMs);
    Bytes extra;
    // A zero timeout only looks at what has already arrived: there is no eighth transmission.
    EXPECT_FALSE(peer.Receive(&extra, nullptr, 0));
}

// One endpoint goes through three kinds of traffic in turn: its own request and the response, a
// datagram that is not STUN, and a request it must refuse by itself.
TEST(StunEndpointUdp, ExchangesWithAPlainSocketPeer)
{
    UdpEndpoint ep("endpoint-pw");
    ASSERT_TRUE(ep.ok());
    PeerSocket peer;
    ASSERT_NE(nullptr, ep.Connect(peer.port()));
    // Only the address matters. It has to come back with the response, which proves that the
    // response was matched to this transaction.
    int tag = 0;
    const Bytes request = ep.Request(&tag);
    Bytes got;
    uint16_t from = 0;
    ASSERT_TRUE(peer.Receive(&got, &from));
    EXPECT_EQ(request, got);
    EXPECT_EQ(ep.LocalPort(), from);

    peer.SendTo(from, SuccessResponseTo(request, from));
    ASSERT_TRUE(RuxTestWaitFor([&] { return ep.seen().messages.load() == 1; }));
    {
        std::lock_guard lock(ep.seen().mutex);
        EXPECT_EQ("127.0.0.1:" + std::to_string(from), ep.seen().mapped[0]);
        EXPECT_EQ(&tag, ep.seen().transactionUserData[0]);
    }

    // The first byte, 0x80, starts with the bits 10, while a STUN message starts with 00. That
    // alone sends the datagram to the data callback.
    const Bytes media = Hex("80 00 00 01 00 00 00 02 00 00 00 03 ff");
    peer.SendTo(from, media);
    // Data deliveries have no counter of their own, so the condition takes the lock to look at the
    // vector's size.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard lock(ep.seen().mutex);
            return ep.seen().data.size() == 1;
        }));
    EXPECT_EQ(media, ep.seen().data[0]);

    // A malformed request is answered by the endpoint itself.
    peer.SendTo(from, Concat(Concat(Hex("00 01 00 08"), kRfc5769TransactionId),
                             Hex("00 25 00 01 01 00 00 00")));
    Bytes answer;
    do ASSERT_TRUE(peer.Receive(&answer));
    while (answer == request);  // skip late retransmissions of our own request
    Buffer wire(answer);
    Message parsed;
    int32_t errorResponse = 0;
    ASSERT_TRUE(parsed.Set(RuxStunMessageConstructFromBuffer(parsed.raw(), wire.get(), true,
                                                             &errorResponse, Alloc())));
    // 0x0111 is the Binding method, 0x0001, with the class bits of an error response, 0x0110.
    EXPECT_EQ(0x0111, parsed.get()->type);
    // The request's only attribute, 0x0025, is USE-CANDIDATE, a flag that must be empty, but it
    // declares one byte of value. Its 4 header bytes, 1 value byte and 3 bytes of padding make the
    // 8 in the message header, so the length is right and only the content is refused.
    EXPECT_EQ("Contentless attribute has content",
              TextOf(RuxStunErrorCodeGetReason(RuxStunAttributeGetErrorCode(parsed.Attribute(0)))));
    // The error response is signed with the endpoint's own password. 11 is the length of
    // "endpoint-pw" without the terminating zero.
    EXPECT_TRUE(RuxStunMessageCheckMessageIntegrity(
        parsed.get(), wire.get(), reinterpret_cast<const uint8_t*>("endpoint-pw"), 11));
}

// Connect() is never called here: the echo in OnData has to find its way back by the source
// address of each datagram alone.
TEST(StunEndpointUdp, DatagramsThatAreNotStunReachTheDataCallbackAndAnswersGoToTheirSource)
{
    UdpEndpoint ep;
    ASSERT_TRUE(ep.ok());
    ep.seen().echoData = true;
    PeerSocket peer;
    Bytes rtp(1200, 0xab);
    rtp[0] = 0x80;
    struct Row
    {
        const char* what;
        Bytes datagram;
    };
    // Each row fails a different condition for being STUN. RTP starts with the bits 10 and the
    // second row with 01; the third has 8 bytes where a header needs 20; the last announces 0x40 =
    // 64 bytes after the header, but the datagram ends there.
    const Row rows[] = {
        {"RTP, 1200 bytes", rtp},
        {"first two bits 01", Concat(Hex("40 01 00 00"), kRfc5769TransactionId)},
        {"shorter than a STUN header", Hex("00 01 00 00 21 12 a4 42")},
        {"a STUN header whose length runs past the datagram",
         Concat(Hex("00 01 00 40"), kRfc5769TransactionId)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        peer.SendTo(ep.LocalPort(), row.datagram);
        Bytes answer;
        uint16_t from = 0;
        ASSERT_TRUE(peer.Receive(&answer, &from));
        EXPECT_EQ(answer, row.datagram);
        EXPECT_EQ(from, ep.LocalPort());
        // No wait is needed: OnData stores the datagram before it sends the echo, so an echo that
        // has arrived means the entry is in place.
        std::lock_guard lock(ep.seen().mutex);
        ASSERT_FALSE(ep.seen().data.empty());
        EXPECT_EQ(ep.seen().data.back(), row.datagram);
    }
    // One delivery per row, and no row also counted as a STUN message.
    EXPECT_EQ(ep.seen().data.size(), std::size(rows));
    EXPECT_EQ(ep.seen().messages.load(), 0);
}

// ---- Outside peers: coturn and tshark ----

// Files of one test, removed however the test ends (kept when RUX_KEEP_CAPTURE is set, to be
// looked at).
class RemovedOnExit
{
public:
    explicit RemovedOnExit(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    ~RemovedOnExit()
    {
        if (getenv("RUX_KEEP_CAPTURE") != nullptr)
            return;
        for (const std::string& path : paths_) std::remove(path.c_str());
    }
    // A copy would delete the files when it goes out of scope, while the original is still using
    // them.
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;

private:
    std::vector<std::string> paths_;
};

// A message's transaction id as tshark prints the field: 24 lower-case hex digits.
std::string TransactionIdHex(const Bytes& message)
{
    std::string id;
    // Bytes 0 to 7 hold the type, the length and the magic cookie; the 12 bytes of the id follow
    // at 8 to 19. A message shorter than that gives a shorter string instead of a read past its
    // end.
    for (size_t i = 8; i < 20 && i < message.size(); ++i)
    {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", message[i]);
        id += hex;
    }
    return id;
}

// coturn, STUN only, on 127.0.0.1:port; ready once it answers a Binding request.
class Coturn
{
public:
    // The process id in the log's name keeps test processes that run at the same time apart.
    explicit Coturn(uint16_t port)
        : log_(testing::TempDir() + "rux-stun-coturn-" + std::to_string(getpid()) + ".log"),
          child_({"turnserver", "-n", "--stun-only", "--listening-ip", "127.0.0.1",
                  "--listening-port", std::to_string(port), "--no-tls", "--no-dtls", "--no-cli",
                  "--no-auth", "--log-file", "stdout", "--simple-log"},
                 log_)
    {
        PeerSocket probe;
        const Bytes binding = Concat(Hex("00 01 00 00"), kRfc5769TransactionId);
        // Sends the request again on each round, since one sent before the server listens is lost.
        // At 100 ms a round this gives up after about 5 seconds, or at once when the child has
        // exited, and leaves ready_ false.
        for (int i = 0; i < 50 && child_.Running(); ++i)
        {
            probe.SendTo(port, binding);
            Bytes answer;
            if (probe.Receive(&answer, nullptr, 100))
            {
                ready_ = true;
                return;
            }
        }
    }
    ~Coturn() { std::remove(log_.c_str()); }
    bool ready() const { return ready_; }

private:
    // Declared before child_, because members are initialised in this order and the child is
    // started with this path.
    std::string log_;
    ChildProcess child_;
    bool ready_ = false;
};

// A missing or unusable tool skips the test instead of failing it. The exchange with coturn is
// checked first, so it still counts where capturing is not possible.
TEST(StunEndpointCoturn, BindingRequestGetsOurMappedAddressAndTsharkDecodesTheExchange)
{
    if (!HaveProgram("turnserver"))
        GTEST_SKIP() << "coturn (turnserver) is not installed";
    const uint16_t port = FreeUdpPort();
    Coturn coturn(port);
    if (!coturn.ready())
        GTEST_SKIP() << "turnserver did not start on 127.0.0.1:" << port;

    // Capture the exchange when tshark can capture here. tshark prints the transaction id and type
    // of every packet as it captures it, so the test waits for the very answers it expects: first
    // to a probe ("Capture started" comes a little before packets are really seen), later to our
    // own request.
    const std::string portText = std::to_string(port);
    const std::string capture =
        testing::TempDir() + "rux-stun-" + std::to_string(getpid()) + ".pcap";
    const std::string captureLog = capture + ".log";
    const RemovedOnExit files({capture, captureLog});
    // A printed line is the id, a tab and the type, in the order of the -e options below. Looking
    // for both together tells coturn's answer, 0x0101, from the request with the same id, 0x0001.
    auto captured = [&](const Bytes& message, const char* type)
    {
        return ReadFileText(captureLog).find(TransactionIdHex(message) + "\t" + type) !=
               std::string::npos;
    };
    // Declared after files, so it is destroyed first and the capture files are removed after it.
    std::unique_ptr<ChildProcess> tshark;
    bool capturing = false;
    if (HaveProgram("tshark"))
    {
        // The port is not the usual STUN port, so -d tells tshark how to decode it. -P prints
        // packets although -w also writes them to a file, and -l flushes after each one, without
        // which the log would lag behind and the waits below with it.
        tshark = std::make_unique<ChildProcess>(
            std::vector<std::string>{"tshark", "-i", "lo", "-f", "udp port " + portText, "-d",
                                     "udp.port==" + portText + ",stun", "-l", "-P", "-T", "fields",
                                     "-e", "stun.id", "-e", "stun.type", "-w", capture},
            captureLog);
        PeerSocket probe;
        const Bytes binding = Concat(Hex("00 01 00 00"), kRfc5769TransactionId);
        // Bounded as a whole, so that with the 45 s wait below the test ends well within
        // ctest's limit however slowly tshark starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!capturing && tshark->Running() && std::chrono::steady_clock::now() < deadline)
        {
            // A probe sent before the capture is live never shows up in it, so each round sends a
            // new one until an answer has been printed.
            probe.SendTo(port, binding);
            Bytes answer;
            probe.Receive(&answer, nullptr, 200);
            capturing = RuxTestWaitFor([&] { return captured(binding, "0x0101"); }, 100);
        }
    }

    UdpEndpoint ep;
    ASSERT_TRUE(ep.ok());
    ASSERT_NE(nullptr, ep.Connect(port));
    int tag = 0;
    const Bytes request = ep.Request(&tag);
    ASSERT_TRUE(RuxTestWaitFor([&] { return ep.seen().messages.load() == 1; }));
    {
        std::lock_guard lock(ep.seen().mutex);
        EXPECT_EQ("127.0.0.1:" + std::to_string(ep.LocalPort()), ep.seen().mapped[0]);
        EXPECT_EQ(&tag, ep.seen().transactionUserData[0]);
    }
    EXPECT_EQ(0, ep.seen().failed.load());
    if (!capturing)
        GTEST_SKIP() << "tshark cannot capture on lo here; the exchange itself passed";

    // A generous deadline: a loaded machine may keep tshark's printing well behind the wire.
    ASSERT_TRUE(RuxTestWaitFor([&] { return captured(request, "0x0101"); }, 45000));
    // SIGINT ends tshark the way Ctrl-C does, so that it finishes the capture file before the
    // second tshark reads it.
    tshark->Stop(SIGINT);
    const std::string decoded =
        CommandOutput("tshark -r " + capture + " -d udp.port==" + portText +
                      ",stun -T fields -e stun.id -e stun.type -e _ws.malformed "
                      "-e _ws.expert.severity 2>/dev/null");
    const std::string id = TransactionIdHex(request);
    EXPECT_NE(std::string::npos, decoded.find(id + "\t0x0001")) << decoded;  // our request
    EXPECT_NE(std::string::npos, decoded.find(id + "\t0x0101")) << decoded;  // coturn's answer
    EXPECT_EQ(std::string::npos, decoded.find("Malformed")) << decoded;
    // Expert severity "error" is 0x00800000 (8388608).
    EXPECT_EQ(std::string::npos, decoded.find("8388608")) << decoded;
}
}  // namespace

/*
 * Checks a UDP transport that works through a proxy connection: socket creation, pings, and the
 * replacement of a slow or lost connection. A pump thread moves bytes through the in-memory
 * network; the proxy double cuts them into messages, records them and answers most by itself. The
 * test thread moves the virtual clock one tick at a time and supplies the ping answers. Results
 * are read from the recorded messages and from captured log lines, both filled by other threads,
 * so tests wait for a count before they look. SetUp builds the chain from the network up to the
 * transport, and tests with several cases call TearDown and SetUp between them to start afresh.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsNabroProxy.h"
#include "RuxCsNabroProxyUdpTesting.h"
#include "RuxCsNabroProxyUdpTransport.h"
#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"
#include "RuxTransport.h"
#include "RuxTransportAddress.h"

// The keep-alive and the replacement of the connection to the proxy, against an in-process proxy
// double on the in-memory stream transport, with time from the test clock: a tick is one virtual
// second and a round trip is the virtual time between the ping and the double's answer.
namespace
{
// Serves both as the address the double listens on and as the proxy address given to the
// transport, so the two always meet.
constexpr const char* kProxyAddress = "10.0.0.1:9000";

// Turns a built message into the bytes of one stream frame: four tag bytes, the message length as
// 32 bits big-endian, then the message. A ping of 16 bytes gives length bytes 00 00 00 10 and a
// frame of 24 bytes. Takes over the buffer and destructs it, so the caller must not touch it
// again.
std::string FrameOf(RuxDataBuffer* b)
{
    std::string message(reinterpret_cast<const char*>(RuxDataBufferGetData(b)),
                        RuxDataBufferGetLength(b));
    RuxDataBufferDestruct(b);
    // The explicit length 4 keeps the two NUL bytes; built from the literal alone, the string
    // would end after "RX".
    std::string frame("RX\0\0", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((message.size() >> shift) & 0xFF));
    return frame + message;
}

// The proxy's side: answers 2004 (unless told to stay silent), 2005 and 20042 by itself and
// records everything; pings are answered by the test.
class ProxyDouble
{
public:
    struct Received
    {
        // Index in order of arrival: 0 is the first connection to the proxy, 1 the first
        // replacement that got through.
        size_t connection;
        uint32_t command;
        uint32_t parameter;
        std::string payload;
    };

    // Listens from construction on, so the double must exist before the transport under test
    // connects. The address is needed only to create the socket and is destructed right after.
    explicit ProxyDouble(RuxMemoryTransport* stream) : stream_(stream)
    {
        RuxTransportReceiverConstructBase(&link_.base, &kTable);
        link_.self = this;
        RuxTransportAddress address;
        stream->MakeAddress(kProxyAddress, &address);
        socket_ = RuxTransportCreateSocket(stream->get(), &address);
        RuxTransportAddressDestruct(&address);
        RuxTransportSocketStart(socket_, &link_.base);
    }
    // Destroys the connections still held, then stops and destroys the socket they came from.
    // Entries emptied by Drop are skipped, since their connection is already gone. Takes no lock,
    // so the pump must have stopped first.
    ~ProxyDouble()
    {
        for (Connection& c : connections_)
            if (c.connection)
                RuxTransportSocketDestroyConnection(socket_, c.connection);
        RuxTransportSocketStop(socket_);
        RuxTransportDestroySocket(stream_->get(), socket_);
    }

    std::atomic<int> silentCreates{0};  // 2004s left unanswered
    // When false, a 20042 is recorded but not answered, which lets a test look at the state
    // between the switch and the answer, and send the answer itself.
    std::atomic<bool> answerReplace{true};
    std::atomic<bool> refuseReplace{false};
    // The port in this text is the one a later 20042 must name: 40000 in its parameter.
    std::string allocated = "10.0.0.1:40000";

    // Returns a copy, so callers can walk the list without the lock while the pump adds to it.
    std::vector<Received> All()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    size_t Count(uint32_t command)
    {
        size_t n = 0;
        for (const Received& r : All()) n += r.command == command;
        return n;
    }
    bool WaitCount(uint32_t command, size_t count)
    {
        return RuxTestWaitFor([&] { return Count(command) >= count; });
    }
    // Finds the newest message with the command. The answer points into the caller's storage, so
    // it holds only until that vector is filled again or goes away; null when no such message was
    // recorded.
    const Received* Last(uint32_t command, std::vector<Received>* storage)
    {
        *storage = All();
        for (auto r = storage->rbegin(); r != storage->rend(); ++r)
            if (r->command == command)
                return &*r;
        return nullptr;
    }
    size_t Connections()
    {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    // True once the other side closed the connection or Drop ended it; an index not yet in use
    // counts as not closed.
    bool Closed(size_t index)
    {
        std::lock_guard lock(mutex_);
        return index < connections_.size() && connections_[index].closed;
    }
    // Sends ready frame bytes on one connection; false when Drop has emptied the entry. The
    // pointer is fetched under the lock but used after its release, so no transport call runs with
    // the mutex held. An index that never existed throws from at().
    bool Send(size_t index, const std::string& frame)
    {
        RuxTransportConnection* c = nullptr;
        {
            std::lock_guard lock(mutex_);
            c = connections_.at(index).connection;
        }
        return c && RuxTransportConnectionSend(c, frame.data(), frame.size());
    }
    // Builds the answer from a ping, as the two messages differ only in the command.
    bool AnswerPing(size_t index, uint32_t number)
    {
        RuxDataBuffer b;
        RuxCsNabroProxyPingConstruct(&b, number, true);
        std::string message = FrameOf(&b);
        // Offset 8 skips the frame header, and 3 more reach the lowest command byte. 20091 is
        // 0x4E7B and 20092 is 0x4E7C, so changing that one byte is enough.
        message[8 + 3] = static_cast<char>(20092 & 0xFF);  // 20092: the answer to 20091
        return Send(index, message);
    }
    // Ends a connection from the proxy's side. The entry is emptied before the connection is
    // destroyed, so neither Send nor the destructor uses the pointer afterwards. It stays in the
    // list because later connections are addressed by their position.
    void Drop(size_t index)
    {
        RuxTransportConnection* c = nullptr;
        {
            std::lock_guard lock(mutex_);
            c = connections_.at(index).connection;
            connections_[index].connection = nullptr;
            connections_[index].closed = true;
        }
        RuxTransportSocketDestroyConnection(socket_, c);
    }

private:
    struct Connection
    {
        RuxTransportConnection* connection;
        std::string in;
        bool closed = false;
    };
    // The base comes first, so the receiver pointer handed to a callback is also the address of
    // the Link, which leads back to the double.
    struct Link
    {
        RuxTransportReceiver base;
        ProxyDouble* self;
    };
    static ProxyDouble* Self(RuxTransportReceiver* r) { return reinterpret_cast<Link*>(r)->self; }
    static void* NewConnection(RuxTransportReceiver* r, RuxTransportSocket*,
                               RuxTransportConnection* c, RuxTransport*)
    {
        ProxyDouble* self = Self(r);
        std::lock_guard lock(self->mutex_);
        self->connections_.push_back({c, "", false});
        // The value returned here comes back as the user pointer of Closed and Data. Adding 1
        // keeps the first connection's value from being null; those callbacks subtract it again.
        return reinterpret_cast<void*>(self->connections_.size());  // index + 1
    }
    static void ConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
    static void Closed(RuxTransportReceiver* r, RuxTransportConnection*, void* user)
    {
        ProxyDouble* self = Self(r);
        std::lock_guard lock(self->mutex_);
        // Only marks the entry. The connection pointer stays, so the destructor still destroys a
        // connection that the other side closed.
        self->connections_[reinterpret_cast<size_t>(user) - 1].closed = true;
    }
    // Collects stream bytes per connection and cuts out complete frames, since one delivery may
    // hold part of a frame or several. If 10 bytes of a 24-byte ping frame arrive, the length 16
    // can be read, but 10 is less than 8 + 16, so the bytes wait for the rest.
    static void Data(RuxTransportReceiver* r, RuxTransportConnection*, void* user, const uint8_t* d,
                     size_t n, RuxBool, const RuxTransportPacketInfo*)
    {
        ProxyDouble* self = Self(r);
        const size_t index = reinterpret_cast<size_t>(user) - 1;
        std::vector<std::string> messages;
        {
            std::lock_guard lock(self->mutex_);
            std::string& in = self->connections_[index].in;
            in.append(reinterpret_cast<const char*>(d), n);
            while (in.size() >= 8)
            {
                const size_t length =
                    RuxReadUint32BigEndian(reinterpret_cast<const uint8_t*>(in.data()) + 4);
                if (in.size() < 8 + length)
                    break;
                messages.push_back(in.substr(8, length));
                in.erase(0, 8 + length);
            }
        }
        // Runs after the lock is released: Handle and Send both take the same mutex, which is not
        // recursive and would deadlock.
        for (const std::string& m : messages) self->Handle(index, m);
    }
    static void Datagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
    }
    // Records the message before answering it, so a test that sees the effect of an answer also
    // finds its request in the list. Relies on a complete 16-byte header: the parameter is read at
    // offset 4 and the payload starts at 16.
    void Handle(size_t index, const std::string& message)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
        Received r{index, RuxCsNabroProxyGetCommand(bytes, message.size()),
                   RuxReadUint32BigEndian(bytes + 4), message.substr(16)};
        {
            std::lock_guard lock(mutex_);
            received_.push_back(r);
        }
        RuxDataBuffer b;
        if (r.command == RUX_CS_NABRO_PROXY_CREATE_UDP)
        {
            if (silentCreates.load() > 0)
            {
                // Each unanswered 2004 uses up one count, so with a value of 1 the next creation
                // is answered as usual.
                silentCreates--;
                return;
            }
            const size_t colon = allocated.rfind(':');
            const std::string host = allocated.substr(0, colon);
            RuxCsNabroProxyCreateUdpResultConstruct(
                &b, host.c_str(), static_cast<uint16_t>(std::stoul(allocated.substr(colon + 1))));
            Send(index, FrameOf(&b));
        }
        else if (r.command == RUX_CS_NABRO_PROXY_START_UDP)
        {
            RuxCsNabroProxyStartUdpResultConstruct(&b, true);
            Send(index, FrameOf(&b));
        }
        else if (r.command == RUX_CS_NABRO_PROXY_REPLACE_UDP && answerReplace)
        {
            // Echoes the port that was asked for, and answers 20044 instead of 20043 when
            // refuseReplace is set.
            RuxCsNabroProxyReplaceUdpResultConstruct(&b, static_cast<uint16_t>(r.parameter),
                                                     !refuseReplace);
            Send(index, FrameOf(&b));
        }
    }

    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
    RuxMemoryTransport* stream_;
    RuxTransportSocket* socket_ = nullptr;
    Link link_;
    std::mutex mutex_;
    std::vector<Connection> connections_;
    std::vector<Received> received_;
};

// Counts datagrams and may run a hook inside the callback.
class Receiver
{
public:
    Receiver()
    {
        RuxTransportReceiverConstructBase(&link_.base, &kTable);
        link_.self = this;
    }
    RuxTransportReceiver* Get() { return &link_.base; }
    std::atomic<int> datagrams{0};
    // Runs inside the datagram callback, on the thread that delivers it; set it before the
    // datagram is sent.
    std::function<void()> onDatagram;

private:
    struct Link
    {
        RuxTransportReceiver base;
        Receiver* self;
    };
    static void* NewConnection(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                               RuxTransport*)
    {
        return nullptr;
    }
    static void ConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver*, RuxTransportConnection*, void*, const uint8_t*, size_t,
                     RuxBool, const RuxTransportPacketInfo*)
    {
    }
    static void Datagram(RuxTransportReceiver* r, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
        Receiver* self = reinterpret_cast<Link*>(r)->self;
        self->datagrams++;
        if (self->onDatagram)
            self->onDatagram();
    }
    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
    Link link_;
};

class RuxCsNabroProxyKeepAliveTest : public ::testing::Test
{
protected:
    // The log capture and the test clock come before everything that logs or reads time. The pump
    // must already run when the transport is used, since nothing else moves bytes on the network.
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsNabroProxyInitialize());
        logs_ = std::make_unique<LogCapture>("info");
        clock_ = std::make_unique<RuxTestClock>();
        network_ = std::make_unique<RuxMemoryNetwork>();
        stream_ = std::make_unique<RuxMemoryTransport>(network_.get(), "TCP", true);
        proxy_ = std::make_unique<ProxyDouble>(stream_.get());
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop_, "ProxyTimers", 0, 1, RuxAllocatorGetDefault()));
        loopMade_ = true;
        pumping_ = true;
        pump_ = std::thread(
            [this]
            {
                while (pumping_)
                {
                    network_->Pump();
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        ASSERT_TRUE(RuxCsNabroProxyUdpTransportConstruct(
            &transport_, nullptr, stream_->get(), false, nullptr, kProxyAddress,
            RuxTimerLoopGetTimerManager(&loop_), RuxAllocatorGetDefault()));
        transportMade_ = true;
    }
    // Also called by tests between their cases, so each step checks a flag or pointer and resets
    // it. Destinations go before the socket that made them, and the transport goes before the
    // stream transport it was constructed on.
    void TearDown() override
    {
        // The pump plays the lower transport's thread: it stops before the objects it calls go.
        pumping_ = false;
        if (pump_.joinable())
            pump_.join();
        for (RuxTransportConnection* c : destinations_)
            RuxTransportSocketDestroyConnection(socket_, c);
        destinations_.clear();
        if (socket_)
            RuxTransportDestroySocket(Transport(), socket_);
        socket_ = nullptr;
        if (loopMade_)
            RuxTimerLoopDestruct(&loop_);
        loopMade_ = false;
        if (transportMade_)
            RuxCsNabroProxyUdpTransportDestruct(&transport_);
        transportMade_ = false;
        proxy_.reset();
        stream_.reset();
        network_.reset();
        clock_.reset();
        logs_.reset();
        RuxCsNabroProxyUninitialize();
    }
    RuxTransport* Transport() { return RuxCsNabroProxyUdpTransportGetTransport(&transport_); }
    // Blocks until the proxy has answered the 2004 or the 15-second wait runs out, and then
    // returns null. Uses EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    RuxTransportSocket* Create()
    {
        RuxTransportAddress any;
        EXPECT_TRUE(RuxTransportAddressConstructDefault(&any, Transport()));
        RuxTransportSocket* s = RuxTransportCreateSocket(Transport(), &any);
        RuxTransportAddressDestruct(&any);
        return s;
    }
    // The created socket, started, with a destination.
    void Open()
    {
        // Read before the creation, which is where the one-second grid of the pings starts;
        // virtual time stands still while the proxy answers.
        nextTick_ = clock_->Now() + RuxTimeFromSeconds(1);
        socket_ = Create();
        ASSERT_NE(socket_, nullptr);
        ASSERT_TRUE(RuxTransportSocketStart(socket_, receiver_.Get()));
        RuxTransportAddress to;
        ASSERT_TRUE(RuxTransportAddressConstructFromString(&to, Transport(), "192.0.2.9:7", 11));
        int32_t state = 0;
        destinations_.push_back(RuxTransportSocketCreateConnection(socket_, &to, nullptr, &state));
        RuxTransportAddressDestruct(&to);
    }
    // To the next tick of the ping timer, which runs on a one-second grid from the creation.
    void Tick()
    {
        // Sets an absolute time, so time spent on a round trip does not shift the grid: after an
        // answer at 200 ms the clock moves only 800 ms. Less than a second may therefore pass
        // between two ticks. Waiting for idle lets the caller check the tick's effects at once.
        clock_->Set(nextTick_);
        nextTick_ += RuxTimeFromSeconds(1);
        ASSERT_TRUE(clock_->WaitForIdle(1));
    }
    // The next tick's ping, answered after `ms` virtual milliseconds; true when it came in time.
    bool PingAnsweredAfter(uint32_t ms, size_t connection = 0)
    {
        const size_t before = proxy_->Count(RUX_CS_NABRO_PROXY_PING);
        Tick();
        EXPECT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_PING, before + 1));
        std::vector<ProxyDouble::Received> storage;
        const uint32_t number = proxy_->Last(RUX_CS_NABRO_PROXY_PING, &storage)->parameter;
        // Time moves after the ping has arrived and before the answer goes out, so the measured
        // round trip is exactly this many milliseconds.
        clock_->AdvanceMilliseconds(ms);
        // Log counts add up over the whole test, so the outcome is told by which of the two has
        // grown since this point.
        const size_t ok = logs_->CountContaining(RUX_LOG_INFO, "ping response OK");
        const size_t late = logs_->CountContaining(RUX_LOG_WARNING, "ping response took too long");
        EXPECT_TRUE(proxy_->AnswerPing(connection, number));
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            {
                return logs_->CountContaining(RUX_LOG_INFO, "ping response OK") > ok ||
                       logs_->CountContaining(RUX_LOG_WARNING, "ping response took too long") >
                           late;
            }));
        return logs_->CountContaining(RUX_LOG_INFO, "ping response OK") > ok;
    }
    // Counts replacements started, including those that never connect.
    size_t Replacements()
    {
        return logs_->CountContaining(RUX_LOG_INFO, "initiating replacement TCP connection.");
    }

    std::unique_ptr<LogCapture> logs_;
    std::unique_ptr<RuxTestClock> clock_;
    std::unique_ptr<RuxMemoryNetwork> network_;
    std::unique_ptr<RuxMemoryTransport> stream_;
    std::unique_ptr<ProxyDouble> proxy_;
    RuxTimerLoop loop_;
    bool loopMade_ = false;
    std::atomic<bool> pumping_{false};
    std::thread pump_;
    RuxCsNabroProxyUdpTransport transport_;
    bool transportMade_ = false;
    RuxTransportSocket* socket_ = nullptr;
    std::vector<RuxTransportConnection*> destinations_;
    Receiver receiver_;
    RuxTime nextTick_ = 0;
};

TEST_F(RuxCsNabroProxyKeepAliveTest, PingsEverySecondAndLateAnswersStartAReplacement)
{
    // The first ping sets the baseline for the second. After 200 the limit is 200 + 100 = 300, so
    // 299 passes and 310 is late. After 450 that sum would allow 550, but the absolute limit of
    // 500 applies, and a round trip of exactly 500 is already late.
    const struct
    {
        const char* name;
        uint32_t first, second;  // round trips of two pings, ms
        bool secondInTime;
    } rows[] = {
        {"steady 200, then 299", 200, 299, true},
        {"steady 200, then 310 (over 200 + 100)", 200, 310, false},
        {"450, then 500: over the absolute limit", 450, 500, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Open();
        EXPECT_TRUE(PingAnsweredAfter(row.first));
        EXPECT_EQ(PingAnsweredAfter(row.second), row.secondInTime);
        // The late answer alone replaces nothing; this third tick either sends ping 3 or starts
        // the replacement in its place.
        Tick();
        std::vector<ProxyDouble::Received> storage;
        if (row.secondInTime)
        {
            ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_PING, 3));
            EXPECT_EQ(proxy_->Last(RUX_CS_NABRO_PROXY_PING, &storage)->parameter, 3u);
            EXPECT_EQ(Replacements(), 0u);
        }
        else
        {
            ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
            const auto* replace = proxy_->Last(RUX_CS_NABRO_PROXY_REPLACE_UDP, &storage);
            EXPECT_EQ(replace->connection, 1u);
            EXPECT_EQ(replace->parameter, 40000u);
            EXPECT_EQ(proxy_->Count(RUX_CS_NABRO_PROXY_PING), 2u);  // no ping at that tick
            EXPECT_EQ(Replacements(), 1u);
        }
        // Every ping left exactly one second after the one before.
        std::vector<RuxTime> pingTimes;
        // The network records whole frames: 8 bytes of frame header and at least 16 of message
        // make 24, and the command is read after the first 8.
        for (const RuxMemoryNetwork::Sent& sent : network_->SentMessages())
            if (sent.bytes.size() >= 24 &&
                RuxCsNabroProxyGetCommand(reinterpret_cast<const uint8_t*>(sent.bytes.data()) + 8,
                                          sent.bytes.size() - 8) == RUX_CS_NABRO_PROXY_PING)
                pingTimes.push_back(sent.time);
        ASSERT_EQ(pingTimes.size(), row.secondInTime ? 3u : 2u);
        for (size_t i = 1; i < pingTimes.size(); i++)
            EXPECT_EQ(pingTimes[i] - pingTimes[i - 1], RuxTimeFromSeconds(1));
        TearDown();
        SetUp();
    }
}

TEST_F(RuxCsNabroProxyKeepAliveTest, AnOldNumberLeavesThePingUnanswered)
{
    Open();
    EXPECT_TRUE(PingAnsweredAfter(200));
    Tick();
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_PING, 2));
    // Answers number 1 again while ping 2 is outstanding; this must not count as the answer to
    // ping 2.
    ASSERT_TRUE(proxy_->AnswerPing(0, 1));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return logs_->CountContaining(RUX_LOG_INFO, "old ping response received.") == 1; }));
    // Ping 2 is still open a full second after it was sent, and that starts the replacement.
    Tick();
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return logs_->CountContaining(RUX_LOG_WARNING,
                                          "will initiate a TCP replacement (TCP") == 1;
        }));
    EXPECT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
}

TEST_F(RuxCsNabroProxyKeepAliveTest, ALostConnectionIsReplacedAtTheNextTickAndPingsGoOn)
{
    Open();
    EXPECT_TRUE(PingAnsweredAfter(200));
    proxy_->Drop(0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return logs_->CountContaining(RUX_LOG_INFO, "lost TCP connection.") == 1; }));
    EXPECT_EQ(Replacements(), 0u);  // not before the tick
    Tick();
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
    std::vector<ProxyDouble::Received> storage;
    const auto* replace = proxy_->Last(RUX_CS_NABRO_PROXY_REPLACE_UDP, &storage);
    EXPECT_EQ(replace->connection, 1u);
    EXPECT_EQ(replace->parameter, 40000u);
    // The connection was already gone when the tick came, so the warning prints a null pointer,
    // which glibc writes as (nil).
    EXPECT_EQ(logs_->CountContaining(RUX_LOG_WARNING, "(TCP conn = (nil))"), 1u);
    // The first ping after the switch has the 500 ms baseline (450 would be late after 200) and
    // the next number; it and the datagrams go on the new connection.
    EXPECT_TRUE(PingAnsweredAfter(450, 1));
    const auto* ping = proxy_->Last(RUX_CS_NABRO_PROXY_PING, &storage);
    EXPECT_EQ(ping->parameter, 2u);
    EXPECT_EQ(ping->connection, 1u);
    // The destination was made before the switch, yet stays usable and sends over the new
    // connection without being created again.
    EXPECT_TRUE(RuxTransportConnectionSend(destinations_[0], "d", 1));
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_UDP_DATA, 1));
    EXPECT_EQ(proxy_->Last(RUX_CS_NABRO_PROXY_UDP_DATA, &storage)->connection, 1u);
}

TEST_F(RuxCsNabroProxyKeepAliveTest, ReplaceAnswersRetireThePreviousConnectionOrEndTheSocket)
{
    // 20043: the previous connection closes; a second 20043 finds none.
    proxy_->answerReplace = false;
    // With the answer to 20042 held back, the old connection must stay open next to the new one
    // until the test sends 20043.
    Open();
    EXPECT_FALSE(PingAnsweredAfter(600));
    Tick();
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
    EXPECT_FALSE(proxy_->Closed(0));
    RuxDataBuffer b;
    RuxCsNabroProxyReplaceUdpResultConstruct(&b, 40000, true);
    const std::string succeeded = FrameOf(&b);
    ASSERT_TRUE(proxy_->Send(1, succeeded));
    ASSERT_TRUE(RuxTestWaitFor([&] { return proxy_->Closed(0); }));
    ASSERT_TRUE(proxy_->Send(1, succeeded));
    // The second log line shows that the repeated 20043 was handled; only then do the checks below
    // prove that it closed nothing more.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return logs_->CountContaining(RUX_LOG_INFO, "Replace UDP socket") == 2; }));
    EXPECT_EQ(proxy_->Connections(), 2u);
    EXPECT_FALSE(proxy_->Closed(1));
    TearDown();
    SetUp();

    // 20044: the socket is bad; no ping follows.
    proxy_->refuseReplace = true;
    // SetUp has made a new double, so answerReplace is true again and the refusal goes out by
    // itself.
    Open();
    EXPECT_FALSE(PingAnsweredAfter(600));
    Tick();
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return logs_->CountContaining(RUX_LOG_WARNING, "marking UDP socket as bad.") == 1; }));
    const size_t pings = proxy_->Count(RUX_CS_NABRO_PROXY_PING);
    Tick();
    Tick();
    EXPECT_EQ(proxy_->Count(RUX_CS_NABRO_PROXY_PING), pings);
    EXPECT_FALSE(RuxTransportConnectionSend(destinations_[0], "d", 1));
}

TEST_F(RuxCsNabroProxyKeepAliveTest, AReplacementNotConnectedIn15SecondsIsAbandonedForANewOne)
{
    Open();
    // Set after Open, so the first connection is up and only replacements hang.
    network_->SetHoldConnects(true);
    EXPECT_FALSE(PingAnsweredAfter(600));
    Tick();  // the replacement starts
    ASSERT_EQ(Replacements(), 1u);
    // These ticks reach 14 s after the start of the replacement, one short of the limit.
    for (int i = 0; i < 14; i++) Tick();
    EXPECT_EQ(logs_->CountContaining(RUX_LOG_WARNING, "replacement TCP connect took too long"), 0u);
    Tick();  // 15 s after its start
    EXPECT_EQ(logs_->CountContaining(RUX_LOG_WARNING, "replacement TCP connect took too long"), 1u);
    EXPECT_EQ(Replacements(), 2u);
    network_->SetHoldConnects(false);
    EXPECT_EQ(network_->CompleteHeldConnects(true), 1u);  // the abandoned one is gone
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
    // One 20042 for two replacements started: the abandoned attempt never spoke to the proxy.
    EXPECT_EQ(proxy_->Count(RUX_CS_NABRO_PROXY_REPLACE_UDP), 1u);
}

TEST_F(RuxCsNabroProxyKeepAliveTest, AReplacementConnectingDuringADatagramIsSwitchedToOnceAfterIt)
{
    Open();
    network_->SetHoldConnects(true);
    EXPECT_FALSE(PingAnsweredAfter(600));
    Tick();
    ASSERT_EQ(Replacements(), 1u);
    // Starts at -1 so that a hook that never ran cannot pass for zero switches.
    std::atomic<int> switchesInCallback{-1};
    receiver_.onDatagram = [&]
    {
        // Completes the held connect while the datagram callback is still running. The count read
        // next must be 0, because the switch waits until the callback has returned.
        network_->CompleteHeldConnects(true);
        switchesInCallback = static_cast<int>(
            logs_->CountContaining(RUX_LOG_INFO, "switching to new TCP connection."));
    };
    RuxDataBuffer b;
    RuxCsNabroProxyUdpDataConstruct(&b, "dg", 2, "192.0.2.9:7");
    ASSERT_TRUE(proxy_->Send(0, FrameOf(&b)));
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
    EXPECT_EQ(switchesInCallback.load(), 0);
    EXPECT_EQ(receiver_.datagrams.load(), 1);
    // One more tick shows that the postponed switch is not done a second time.
    Tick();
    EXPECT_EQ(logs_->CountContaining(RUX_LOG_INFO, "switching to new TCP connection."), 1u);
    EXPECT_EQ(proxy_->Count(RUX_CS_NABRO_PROXY_REPLACE_UDP), 1u);
}

// Hands the test each socket as CreateSocket makes it, while the creation still waits.
class EarlySockets
{
public:
    // The hook is global to the transport, so the destructor clears it before this object goes.
    // Creation blocks, and this is how a test reaches the socket before CreateSocket returns.
    EarlySockets() { RuxCsNabroProxyUdpTransportSetSocketCreatedHookForTest(Seen, this); }
    ~EarlySockets() { RuxCsNabroProxyUdpTransportSetSocketCreatedHookForTest(nullptr, nullptr); }
    std::atomic<RuxTransportSocket*> last{nullptr};

private:
    static void Seen(RuxTransportSocket* socket, void* context)
    {
        static_cast<EarlySockets*>(context)->last = socket;
    }
};

TEST_F(RuxCsNabroProxyKeepAliveTest,
       BeforeTheProxyAnswersTheLocalAddressFailsWithItsErrorSendsQuietly)
{
    const struct
    {
        const char* name;
        bool holdConnect;  // else the proxy holds back its answer to 2004
    } rows[] = {{"still connecting to the proxy", true}, {"2004 sent, no 20040 yet", false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EarlySockets early;
        if (row.holdConnect)
            network_->SetHoldConnects(true);
        else
            proxy_->silentCreates = 1;
        std::atomic<RuxTransportSocket*> created{nullptr};
        // Runs on its own thread because creation blocks until the 20040 arrives, which the test
        // brings about further down.
        std::thread creating([&] { created = Create(); });
        EXPECT_TRUE(RuxTestWaitFor([&] { return early.last.load() != nullptr; }));
        if (row.holdConnect)
        {
            // The held connect is the network's only connection.
            EXPECT_TRUE(RuxTestWaitFor([&] { return network_->LiveConnections() == 1; }));
        }
        else
        {
            EXPECT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_CREATE_UDP, 1));
        }
        RuxTransportSocket* s = early.last.load();
        RuxTransportConnection* d = nullptr;
        // Up to the join, failures are only noted and the steps guarded by ifs: leaving the test
        // early would destroy a std::thread that is still joinable and end the process.
        if (s)
        {
            RuxTransportAddress to;
            EXPECT_TRUE(
                RuxTransportAddressConstructFromString(&to, Transport(), "192.0.2.9:7", 11));
            // Starts as closed, so an open state afterwards must have been written by the call.
            int32_t state = RUX_TRANSPORT_CONNECTION_CLOSED;
            d = RuxTransportSocketCreateConnection(s, &to, nullptr, &state);
            RuxTransportAddressDestruct(&to);
            EXPECT_EQ(state, RUX_TRANSPORT_CONNECTION_OPEN);
        }
        if (s && d)
        {
            // The creating thread may still log about the socket; nothing may name the
            // destination.
            char destination[64];
            snprintf(destination, sizeof destination, "connection %p", static_cast<void*>(d));
            // A second capture at debug level, which counts only what is logged from here on.
            LogCapture quiet("debug");
            EXPECT_FALSE(RuxTransportConnectionSend(d, "early", 5));
            char piece[] = "early";
            const RuxTransportBuffer list[] = {{piece, 5}};
            EXPECT_FALSE(RuxTransportConnectionSendMsg(d, list, 1));
            for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
            {
                EXPECT_EQ(quiet.CountContaining(level, destination), 0u) << level;
            }
            // Checked before the address queries below, as those do log errors.
            EXPECT_EQ(quiet.CountLevel(RUX_LOG_ERROR), 0u);

            char error[160];
            snprintf(error, sizeof error,
                     "NabroProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base "
                     "%p)",
                     static_cast<void*>(s), static_cast<void*>(s));
            RuxTransportAddress local;
            EXPECT_FALSE(RuxTransportSocketGetLocalAddress(s, &local));
            EXPECT_FALSE(RuxTransportConnectionGetLocalAddress(d, &local));
            // Two, because the query on the socket and the one on its destination both end in the
            // same message about the socket.
            EXPECT_EQ(quiet.Count(RUX_LOG_ERROR, error), 2u);
        }
        EXPECT_EQ(proxy_->Count(RUX_CS_NABRO_PROXY_UDP_DATA), 0u);

        // The answer arrives: the same socket now reports the allocated address and sends.
        if (row.holdConnect)
        {
            network_->SetHoldConnects(false);
            // Exactly one held connect shows that the waiting creation had opened a single
            // connection.
            EXPECT_EQ(network_->CompleteHeldConnects(true), 1u);
        }
        else
        {
            RuxDataBuffer b;
            // Sends the answer the silent double withheld, with the address it would have given.
            RuxCsNabroProxyCreateUdpResultConstruct(&b, "10.0.0.1", 40000);
            EXPECT_TRUE(proxy_->Send(0, FrameOf(&b)));
        }
        creating.join();
        ASSERT_NE(created.load(), nullptr);
        EXPECT_EQ(created.load(), s);
        // Handed to the fixture before the next fatal check, as is the destination, so TearDown
        // destroys both even if the test stops there.
        socket_ = created.load();
        if (d)
            destinations_.push_back(d);
        ASSERT_NE(d, nullptr);
        RuxTransportAddress local;
        ASSERT_TRUE(RuxTransportSocketGetLocalAddress(socket_, &local));
        char text[64];
        RuxTransportAddressToString(&local, text, sizeof text);
        RuxTransportAddressDestruct(&local);
        EXPECT_STREQ(text, "10.0.0.1:40000");
        EXPECT_TRUE(RuxTransportConnectionSend(d, "later", 5));
        EXPECT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_UDP_DATA, 1));
        TearDown();
        SetUp();
    }
}

TEST_F(RuxCsNabroProxyKeepAliveTest, ASilentProxyFailsCreationAfter15SecondsBlockingOnlyItsCaller)
{
    proxy_->silentCreates = 1;
    std::atomic<bool> done{false};
    // Starts as a non-null dummy that is never used as a socket, so null at the end must come from
    // Create.
    RuxTransportSocket* silent = reinterpret_cast<RuxTransportSocket*>(1);
    std::thread waiting(
        [&]
        {
            silent = Create();
            done = true;
        });
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_CREATE_UDP, 1));
    // The double may see the 2004 before the creating thread arms its 15 s wait (the connect
    // completes at once); the clock moves only once that timer is pending.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return RuxTimerManagerGetHeapSize(RuxTimerLoopGetTimerManager(&loop_), 0) == 1; }));
    ASSERT_TRUE(clock_->WaitForIdle(1));
    clock_->AdvanceMilliseconds(14999);
    ASSERT_TRUE(clock_->WaitForIdle(1));
    // Silence was set for one 2004 only, so this creation is answered at once while the first
    // still waits, at 14999 ms.
    Open();  // another socket is created meanwhile
    EXPECT_FALSE(done);
    clock_->AdvanceMilliseconds(1);
    // Returns only once the creation has given up at 15000 ms, and makes the plain pointer written
    // by that thread readable here.
    waiting.join();
    EXPECT_EQ(silent, nullptr);
    EXPECT_EQ(logs_->CountContaining(RUX_LOG_ERROR, "failed or timed out."), 1u);
}

TEST_F(RuxCsNabroProxyKeepAliveTest, SendsFromTwoThreadsWhilePingsAndASwitchRun)
{
    Open();
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    auto sender = [&]
    {
        while (!stop)
        {
            // Counts only sends that reported success; those are the ones that must arrive.
            if (RuxTransportConnectionSend(destinations_[0], "payload", 7))
                sent++;
            std::this_thread::yield();
        }
    };
    std::thread a(sender), b(sender);
    EXPECT_TRUE(PingAnsweredAfter(200));
    // 400 ms is over 200 + 100, so the next tick replaces the connection while both threads keep
    // sending.
    EXPECT_FALSE(PingAnsweredAfter(400));
    Tick();  // replacement and switch
    ASSERT_TRUE(proxy_->WaitCount(RUX_CS_NABRO_PROXY_REPLACE_UDP, 1));
    EXPECT_TRUE(PingAnsweredAfter(100, 1));
    stop = true;
    a.join();
    b.join();
    EXPECT_GT(sent.load(), 0);
    // Both senders have ended, so the count is final, and equality means that no accepted datagram
    // was lost or sent twice across the switch. The wait gives the pump time to deliver the last
    // ones.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return proxy_->Count(RUX_CS_NABRO_PROXY_UDP_DATA) == static_cast<size_t>(sent); }));
}
}  // namespace

/*
 * Drives the connection manager over loopback TCP against a framed test peer: construction, start
 * and stop, framing, listeners, lifetimes, engine threads and packet marking. The engine threads
 * deliver events to callbacks that fill a shared Recorder, and the test thread waits on it with
 * polling. Most tests go through Construct, RuxCsConnMgrStart and Connect, then give each
 * connection back with Drop. Destruct undoes the rest in a fixed order: stop, release of accepted
 * connections, manager, timer loop.
 */
#include "RuxCsConnMgr.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsFramedPeer.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxThread.h"
#include "RuxTimerLoop.h"

// The manager over real TCP on 127.0.0.1, against the framed test peer.
namespace
{
constexpr RuxTime kSecond = 1000000000;

// Builds the exact log lines, which name objects by address. A format with a single %p leaves the
// second pointer unused, which printf allows. Text beyond 159 characters would be cut off, and a
// comparison with the full log line would then fail.
std::string Text(const char* format, const void* a, const void* b = nullptr)
{
    char text[160];
    snprintf(text, sizeof text, format, a, b);
    return text;
}

// Messages are kept per connection, so a test with several connections can wait for each alone.
// Everything except the two atomic counters needs the mutex while the engine threads run.
struct Recorder
{
    std::mutex mutex;
    std::atomic<int> established{0};
    std::atomic<int> closed{0};
    std::vector<RuxCsConnMgrConn*> accepted;
    std::map<RuxCsConnMgrConn*, std::vector<std::string>> messages;
    std::set<std::string> threadNames;
    std::set<RuxThreadId, std::less<>> threads;
    std::vector<void*> acceptedUserData;

    size_t MessageCount(RuxCsConnMgrConn* c)
    {
        std::lock_guard lock(mutex);
        // Indexing adds an empty list for a connection that has received nothing, giving 0. Even
        // this count can change the map, so it needs the lock.
        return messages[c].size();
    }
    std::vector<std::string> Messages(RuxCsConnMgrConn* c)
    {
        std::lock_guard lock(mutex);
        // The copy is made before the lock is released, so the caller's list does not change while
        // it is compared.
        return messages[c];
    }
};

void OnEstablished(RuxCsConnMgrConn*, void* userData)
{
    static_cast<Recorder*>(userData)->established++;
}
void OnClosed(RuxCsConnMgrConn*, void* userData)
{
    static_cast<Recorder*>(userData)->closed++;
}
void OnMessage(RuxCsConnMgrConn* c, void* userData, const uint8_t* bytes, size_t length)
{
    auto* r = static_cast<Recorder*>(userData);
    std::lock_guard lock(r->mutex);
    r->messages[c].emplace_back(reinterpret_cast<const char*>(bytes), length);
    RuxThread* thread = RuxThreadGetCurrent();
    // A thread without a RuxThread object is recorded as "?", so a delivery from an unexpected
    // thread shows up in the set of names instead of crashing the callback.
    r->threadNames.insert(thread ? thread->name : "?");
    r->threads.insert(RuxThreadIdGetCurrent());
}
// Accepted connections carry no user data; the test gives them the recorder.
void OnNewConnection(RuxCsConnMgr*, void* userData, RuxCsConnMgrConn* c)
{
    auto* r = static_cast<Recorder*>(userData);
    std::lock_guard lock(r->mutex);
    // Read before the next line replaces it, so a test can check what an accepted connection
    // carries at first.
    r->acceptedUserData.push_back(RuxCsConnMgrConnGetUserData(c));
    RuxCsConnMgrConnSetUserData(c, r);
    // The extra reference keeps the pointer usable in the test after the manager has let the
    // connection go. Destruct gives it back.
    r->accepted.push_back(RuxCsConnMgrConnAddReference(c));
}
const RuxCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

class RuxCsConnMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsConnMgrInitialize());
        ASSERT_TRUE(peer.Listen());
    }
    void TearDown() override
    {
        // Tests that build their own manager, or that already called Destruct, leave this false,
        // and only the module remains to be shut down.
        if (constructed)
            Destruct();
        RuxCsConnMgrUninitialize();
    }
    // The loop's threads follow a test clock only when it exists before them.
    void Construct(size_t engines = 1, bool framed = true, int32_t precedence = -1,
                   RuxTime lifetime = 20 * kSecond)
    {
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ConnMgrTimers", 0, 1, RuxAllocatorGetDefault()));
        ASSERT_EQ(RuxCsConnMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), engines, 0,
                                        nullptr, precedence, false, framed, lifetime, &kCallbacks,
                                        OnNewConnection, &recorder),
                  &manager);
        // Reached only when both assertions above held, so TearDown does not touch a manager that
        // was not built.
        constructed = true;
    }
    void Destruct()
    {
        // The stop ends the engine threads. After it no callback can add to the list, which is why
        // the loop below reads it without the mutex.
        RuxCsConnMgrStop(&manager);
        for (RuxCsConnMgrConn* c : recorder.accepted) RuxCsConnMgrConnRelease(c);
        recorder.accepted.clear();
        // The manager goes before the loop because it works with the loop's timer manager.
        RuxCsConnMgrDestruct(&manager);
        RuxTimerLoopDestruct(&loop);
        constructed = false;
    }
    // An outgoing connection to the peer, open once the peer accepted it.
    RuxCsConnMgrConn* Connect(size_t* index)
    {
        // Gives null while the manager is not started. Otherwise the caller holds a reference that
        // it has to return, usually through Drop.
        RuxCsConnMgrConn* c = RuxCsConnMgrNewConn(&manager, false, &recorder);
        if (!c)
            return nullptr;
        // The peer numbers its connections in the order it accepts them, so the count before
        // connecting is the new one's index. With two already there it waits for three and returns
        // index 2. This holds only while connections are made one at a time.
        const size_t before = peer.Connections();
        RuxString address;
        RuxStringConstructCStr(&address, peer.Address().c_str(), RuxAllocatorGetDefault());
        bool established = false;
        const bool ok =
            RuxCsConnMgrEstablishConn(&manager, c, &address, 20 * kSecond, 0, &established);
        RuxStringDestruct(&address);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(peer.WaitForConnections(before + 1));
        // The peer's accept does not prove that our side has finished, so the state is awaited
        // too.
        EXPECT_TRUE(
            RuxTestWaitFor([&] { return RuxCsConnMgrConnGetState(c) == RUX_CS_CONN_STATE_OPEN; }));
        *index = before;
        return c;
    }
    // Deletes first, while the caller's reference still keeps the object alive, and gives up that
    // reference second. The connection must not be used afterwards.
    void Drop(RuxCsConnMgrConn* c)
    {
        RuxCsConnMgrDeleteConn(&manager, c);
        RuxCsConnMgrConnRelease(c);
    }

    RuxCsFramedPeer peer;
    RuxTimerLoop loop;
    RuxCsConnMgr manager;
    bool constructed = false;
    Recorder recorder;
};

TEST_F(RuxCsConnMgrTest, ConstructionRefusesBadArgumentsAndBuildsTls)
{
    // The loop is built here and not through Construct, because the manager is expected to be
    // refused. The constructed flag stays false, so the test has to clean up for itself.
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ConnMgrTimers", 0, 1, RuxAllocatorGetDefault()));
    RuxTimerManager* tm = RuxTimerLoopGetTimerManager(&loop);
    RuxCsConnMgrConnCallbacks partial = kCallbacks;
    partial.messageReceived = nullptr;
    // Each of the five calls spoils a single argument, so a refusal can be put down to that one:
    // no engines, a negative lifetime, a missing message callback, no new-connection callback, no
    // timer manager.
    EXPECT_EQ(RuxCsConnMgrConstruct(&manager, tm, 0, 0, nullptr, -1, false, true, 0, &kCallbacks,
                                    OnNewConnection, &recorder),
              nullptr);
    // Only a negative lifetime is refused; 0 is a valid value, as the successful construction
    // below uses it.
    EXPECT_EQ(RuxCsConnMgrConstruct(&manager, tm, 1, 0, nullptr, -1, false, true, -1, &kCallbacks,
                                    OnNewConnection, &recorder),
              nullptr);
    EXPECT_EQ(RuxCsConnMgrConstruct(&manager, tm, 1, 0, nullptr, -1, false, true, 0, &partial,
                                    OnNewConnection, &recorder),
              nullptr);
    EXPECT_EQ(RuxCsConnMgrConstruct(&manager, tm, 1, 0, nullptr, -1, false, true, 0, &kCallbacks,
                                    nullptr, &recorder),
              nullptr);
    EXPECT_EQ(RuxCsConnMgrConstruct(&manager, nullptr, 1, 0, nullptr, -1, false, true, 0,
                                    &kCallbacks, OnNewConnection, &recorder),
              nullptr);

    // Every layer exists now (web, reverse and media proxies are tested with their modules): TLS
    // as well.
    {
        LogCapture log("info");
        EXPECT_NE(RuxCsConnMgrConstruct(&manager, tm, 1, 0, nullptr, -1, true, true, 0, &kCallbacks,
                                        OnNewConnection, &recorder),
                  nullptr);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "enableTls=1"), 1u);
        // Destructed without a start or a stop, which is allowed for a manager that has only been
        // constructed.
        RuxCsConnMgrDestruct(&manager);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "TlsDestruct"), 1u);
    }
    RuxTimerLoopDestruct(&loop);
}

TEST_F(RuxCsConnMgrTest, ConnectionsOnlyWhileStartedAndStartAndStopOnlyOnce)
{
    LogCapture log("info");
    Construct();
    // The same text is expected before the start and again after the stop, so its count goes from
    // 1 to 2.
    const std::string notStarted =
        Text("ConnMgr %p NewConn failed - ConnMgr not started", &manager);
    EXPECT_EQ(RuxCsConnMgrNewConn(&manager, false, nullptr), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, notStarted), 1u);
    RuxCsConnMgrStart(&manager);
    // The repeated start is only logged. The manager goes on running, as the new connection below
    // shows.
    RuxCsConnMgrStart(&manager);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, Text("ConnMgrStart %p failed - already started", &manager)), 1u);
    // No user data is needed, since this connection is not established and no callback has to find
    // a recorder.
    RuxCsConnMgrConn* c = RuxCsConnMgrNewConn(&manager, false, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, 0u) << "a refusal is no creation attempt";
    RuxCsConnMgrStop(&manager);
    // The repeated stop is harmless too and leaves one line in the log.
    RuxCsConnMgrStop(&manager);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, Text("ConnMgr %p already stopped or never started", &manager)), 1u);
    EXPECT_EQ(RuxCsConnMgrNewConn(&manager, false, nullptr), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, notStarted), 2u);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_DELETED) << "the stop deleted it";
    // The connection could still be asked for its state after the stop only because of this
    // reference.
    RuxCsConnMgrConnRelease(c);
}

TEST_F(RuxCsConnMgrTest, ConnectionsAreDeletedOnceAndStopDeletesWithoutClosedCallbacks)
{
    LogCapture log("info");
    Construct();
    RuxCsConnMgrStart(&manager);
    // This one has not been connected, so the first half of the test covers deletion without a
    // socket to close.
    RuxCsConnMgrConn* idle = RuxCsConnMgrNewConn(&manager, false, nullptr);
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(RuxCsConnMgrDeleteConn(&manager, idle));
    // The second delete finds the work done and answers false. The pointer is still valid, as the
    // test has not released its own reference.
    EXPECT_FALSE(RuxCsConnMgrDeleteConn(&manager, idle));
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, Text("ConnMgr %p DeleteConn %p - already deleted", &manager, idle)),
        1u);
    size_t index = 0;
    // Connect passes the recorder as user data, so a closed callback during the stop would be
    // counted and the zero below would fail.
    RuxCsConnMgrConn* c = Connect(&index);
    ASSERT_NE(c, nullptr);
    RuxCsConnMgrStop(&manager);
    EXPECT_EQ(recorder.closed.load(), 0);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_DELETED);
    // A stop counts as the one deletion, so an explicit delete afterwards is answered like a
    // repeated one.
    EXPECT_FALSE(RuxCsConnMgrDeleteConn(&manager, c));
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, Text("ConnMgr %p DeleteConn %p - already deleted", &manager, c)),
        1u);
    RuxCsConnMgrConnRelease(c);
    // Released only now, so that the other connection cannot take its address (the logs name it).
    EXPECT_TRUE(RuxCsConnMgrConnRelease(idle)) << "the list's reference went with the first delete";
    // The stop ends the engine threads, so the socket may finish its close only when the transport
    // goes with the manager.
    Destruct();
    EXPECT_TRUE(peer.WaitForClosedByOther(index));
}

TEST_F(RuxCsConnMgrTest, FramingAgreesWithTheHandWrittenPeer)
{
    Construct();
    RuxCsConnMgrStart(&manager);
    size_t index = 0;
    RuxCsConnMgrConn* c = Connect(&index);
    ASSERT_NE(c, nullptr);
    const std::string message = "<EmcpMessage/>";
    ASSERT_TRUE(RuxCsConnMgrConnSendMsg(c, reinterpret_cast<const uint8_t*>(message.data()),
                                        message.size()));
    // The header takes 8 bytes and the message 14, so the peer has to have 22 before the
    // comparison.
    ASSERT_TRUE(peer.WaitForRawBytes(index, 8 + message.size()));
    // The header is the letters RX, two zero bytes and the length as four bytes, highest first: 14
    // is 00 00 00 0e. The explicit 8 is needed because a plain C string would end at the first
    // zero.
    const std::string expected = std::string("RX\0\0\0\0\0\x0e", 8) + message;
    EXPECT_EQ(peer.Raw(index), expected);
    // Sent byte by byte with short pauses, so that header and body reach the framer in pieces and
    // it has to keep its state between reads.
    const std::string one = RuxCsFramedPeer::Frame("split over one-byte writes");
    for (char byte : one)
    {
        ASSERT_TRUE(peer.SendRaw(index, std::string(1, byte)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.MessageCount(c) == 1; }));
    // Three frames in one write make two messages. The flag on "sec" says that more follows, so it
    // is held until "ond" completes it to "second"; with the earlier message the total is 3, not
    // 4.
    ASSERT_TRUE(peer.SendRaw(index, RuxCsFramedPeer::Frame("first") +
                                        RuxCsFramedPeer::Frame("sec", true) +
                                        RuxCsFramedPeer::Frame("ond")));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.MessageCount(c) == 3; }));
    EXPECT_EQ(recorder.Messages(c),
              (std::vector<std::string>{"split over one-byte writes", "first", "second"}));
    EXPECT_EQ(recorder.closed.load(), 0);
    Drop(c);
}

// A corrupt stream ends the connection: the framer would refuse every later byte.
TEST_F(RuxCsConnMgrTest, ACorruptOrOversizedFrameClosesTheConnection)
{
    Construct();
    RuxCsConnMgrStart(&manager);
    // The first row has a valid length of 1 but the wrong opening letters. The second announces 00
    // 10 00 01, which is 1048577 and one byte above the limit. Only one body byte follows it, so
    // the refusal has to come from the header alone.
    struct Row
    {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"no magic", std::string("XX\0\0\0\0\0\x01z", 9)},
        {"longer than 1 MiB", std::string("RX\0\0\x00\x10\x00\x01", 8) + "z"},
    };
    // The recorder's count runs on over the rows, so the expected value is 1 after the first and 2
    // after the second.
    int closed = 0;
    for (const Row& row : rows)
    {
        LogCapture log("error");  // per row: a later connection may reuse the address
        size_t index = 0;
        RuxCsConnMgrConn* c = Connect(&index);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(peer.SendRaw(index, row.bytes));
        ++closed;
        EXPECT_TRUE(RuxTestWaitFor([&] { return recorder.closed.load() == closed; })) << row.name;
        // The connection is closed but not deleted: the error ends the stream, while the object
        // stays with the manager until Drop removes it.
        EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_CLOSED) << row.name;
        EXPECT_TRUE(peer.WaitForClosedByOther(index)) << row.name;
        EXPECT_EQ(
            log.Count(
                RUX_LOG_ERROR,
                Text("ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.", c)),
            1u)
            << row.name;
        // Nothing of the refused frame may reach the message callback.
        EXPECT_EQ(recorder.MessageCount(c), 0u);
        Drop(c);
    }
}

TEST_F(RuxCsConnMgrTest, AnUnframedConnectionDeliversEachChunkAsItComes)
{
    // The second argument turns framing off.
    Construct(1, false);
    RuxCsConnMgrStart(&manager);
    size_t index = 0;
    RuxCsConnMgrConn* c = Connect(&index);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(peer.SendRaw(index, "abc"));
    // TCP keeps no borders between writes. Without this wait the two sends could arrive as one
    // chunk, and the count would not reach 2.
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.MessageCount(c) == 1; }));
    // These two letters open a header on a framed connection; here they have to come through as
    // plain data.
    ASSERT_TRUE(peer.SendRaw(index, "RX"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.MessageCount(c) == 2; }));
    EXPECT_EQ(recorder.Messages(c), (std::vector<std::string>{"abc", "RX"}));
    const uint8_t raw[] = {'x', 'y'};
    ASSERT_TRUE(RuxCsConnMgrConnSendMsg(c, raw, sizeof raw));
    // Exactly two bytes are expected, which shows that sending adds no header either.
    ASSERT_TRUE(peer.WaitForRawBytes(index, 2));
    EXPECT_EQ(peer.Raw(index), "xy");
    Drop(c);
}

TEST_F(RuxCsConnMgrTest, AListenerOnATakenPortIsDroppedWhileTheOthersRun)
{
    LogCapture log("warning");
    Construct();
    RuxSocketAddress taken;
    RuxSocketAddress free;
    // The peer already listens on its own address, so the manager cannot bind it.
    ASSERT_TRUE(RuxSocketAddressConstructFromCStr(&taken, peer.Address().c_str()));
    const uint16_t freePort = RuxTestFreePort();
    ASSERT_TRUE(RuxSocketAddressConstructFromCStr(
        &free, ("127.0.0.1:" + std::to_string(freePort)).c_str()));
    // Adding succeeds even for the taken port: before the start the address is only noted, and the
    // failure shows when the start tries to listen.
    ASSERT_TRUE(RuxCsConnMgrAddPlainListenAddr(&manager, &taken));
    ASSERT_TRUE(RuxCsConnMgrAddPlainListenAddr(&manager, &free));
    RuxCsConnMgrStart(&manager);
    // Formatted here because this line needs a pointer and a string, while Text takes pointers
    // only.
    char dropped[160];
    snprintf(dropped, sizeof dropped, "ConnMgrStart %p - Could not start listener at %s",
             static_cast<void*>(&manager), peer.Address().c_str());
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, dropped), 1u);
    // The failed listener has left the list, and the one on the free port remains.
    EXPECT_EQ(manager.listeners->size(), 1u);
    const int index = peer.Connect(freePort);
    // The peer returns a signed index, so a failed connect is ruled out before the casts below.
    ASSERT_GE(index, 0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard lock(recorder.mutex);
            return recorder.accepted.size() == 1;
        }));
    // The callback saw null before it set the recorder, so the manager's own user data is not
    // handed on to accepted connections.
    EXPECT_EQ(recorder.acceptedUserData, std::vector<void*>{nullptr});
    ASSERT_TRUE(peer.SendFrame(static_cast<size_t>(index), "hello"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.MessageCount(recorder.accepted[0]) == 1; }));
    RuxSocketAddressDestruct(&taken);
    RuxSocketAddressDestruct(&free);
}

TEST_F(RuxCsConnMgrTest, AnAcceptedConnectionClosesAfterItsLifetimeUnlessAdopted)
{
    // Has to stand before Construct, so that the timer loop's threads are created under the test
    // clock.
    RuxTestClock clock;
    Construct(1, true, -1, 20 * kSecond);
    RuxSocketAddress address;
    const uint16_t port = RuxTestFreePort();
    ASSERT_TRUE(
        RuxSocketAddressConstructFromCStr(&address, ("127.0.0.1:" + std::to_string(port)).c_str()));
    RuxCsConnMgrStart(&manager);
    // The counterpart to adding before the start: on a running manager the listener opens during
    // this call.
    ASSERT_TRUE(RuxCsConnMgrAddPlainListenAddr(&manager, &address)) << "started at once";
    RuxSocketAddressDestruct(&address);
    const int kept = peer.Connect(port);
    // Waiting for each accept before the next connect fixes the order: index 0 is the connection
    // to keep, index 1 the one to be closed.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(recorder.mutex);
            return recorder.accepted.size() == 1;
        }));
    // Takes the first connection out of the automatic close before the clock moves at all.
    RuxCsConnMgrConnStopAutoClose(recorder.accepted[0]);
    const int dropped = peer.Connect(port);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard l(recorder.mutex);
            return recorder.accepted.size() == 2;
        }));
    // The lifetime is 20 seconds, so at 19 both connections must still be there, and one second
    // more brings the close.
    clock.AdvanceSeconds(19);
    // Lets the timer work caused by the advance finish first; otherwise the zero below might only
    // mean that nothing had run yet.
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(recorder.closed.load(), 0);
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(peer.WaitForClosedByOther(static_cast<size_t>(dropped)));
    EXPECT_TRUE(RuxTestWaitFor([&] { return recorder.closed.load() == 1; }));
    EXPECT_EQ(RuxCsConnMgrConnGetState(recorder.accepted[1]), RUX_CS_CONN_STATE_CLOSED);
    EXPECT_EQ(RuxCsConnMgrConnGetState(recorder.accepted[0]), RUX_CS_CONN_STATE_OPEN);
    EXPECT_FALSE(peer.ClosedByOther(static_cast<size_t>(kept)));
    // Done here and not left to TearDown, because the clock is a local object that ends with this
    // function while the loop's threads still follow it.
    Destruct();
}

TEST_F(RuxCsConnMgrTest, ConnectionsAreSpreadOverTheSocketEngineThreads)
{
    // Two engines share four connections, so each thread should get some of them.
    Construct(2);
    RuxCsConnMgrStart(&manager);
    std::vector<RuxCsConnMgrConn*> connections;
    for (int i = 0; i < 4; ++i)
    {
        size_t index = 0;
        connections.push_back(Connect(&index));
        ASSERT_NE(connections.back(), nullptr);
        ASSERT_TRUE(peer.SendFrame(index, "m" + std::to_string(i)));
        // The message callback notes the thread it runs on, so every connection has to deliver one
        // message before the set of threads is complete.
        ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.MessageCount(connections.back()) == 1; }));
    }
    {
        std::lock_guard lock(recorder.mutex);
        // Exactly two ids mean that both engines took part and that no other thread delivered a
        // message.
        EXPECT_EQ(recorder.threads.size(), 2u);
        // Both threads bear the same name, so the set of names has one entry where the set of ids
        // has two.
        EXPECT_EQ(recorder.threadNames, std::set<std::string>{"Socket Engine"});
    }
    for (RuxCsConnMgrConn* c : connections) Drop(c);
}

// The manager's segments carry the precedence as their DSCP, as tshark reads them off the loopback.
// dumpcap (tshark's own capture engine) captures and pipes the packets to a tshark that reads them
// from its input: dumpcap is live long before a capturing tshark would be, and tshark sets up its
// dissectors (about a second) while the capture runs instead of after it.
TEST_F(RuxCsConnMgrTest, PrecedenceMarksTheSegmentsWithTheDscp)
{
    // Without the capture programs there is nothing to read the field with, so the test is skipped
    // and does not fail.
    if (!HaveProgram("tshark") || !HaveProgram("dumpcap"))
        GTEST_SKIP() << "tshark is not installed";
    // The process id keeps runs that go on at the same time from writing to one file.
    const std::string out =
        ::testing::TempDir() + "rux_cs_dscp-" + std::to_string(getpid()) + ".txt";
    // The filter takes only segments going to the peer's port, which leaves out the peer's own
    // replies. The capture ends after four packets or 20 seconds, whichever comes first.
    ChildProcess capture({"sh", "-c",
                          "dumpcap -q -i lo -f 'tcp dst port " + std::to_string(peer.Port()) +
                              "' -c 4 -a duration:20 -w - | tshark -r - -T fields -e "
                              "ip.dsfield.dscp"},
                         out);
    // Also ends when the child has exited, so a refused capture does not use up the full wait; the
    // check below then skips the test.
    const bool capturing = RuxTestWaitFor(
        [&] { return ReadFileText(out).find("File:") != std::string::npos || !capture.Running(); },
        10000);
    if (!capturing || !capture.Running())
        GTEST_SKIP() << "cannot capture on lo: " << ReadFileText(out);
    // The manager connects only after the capture has reported its file. The third argument is the
    // precedence to be found in the packets.
    Construct(1, true, 46);
    RuxCsConnMgrStart(&manager);
    size_t index = 0;
    RuxCsConnMgrConn* c = Connect(&index);
    ASSERT_NE(c, nullptr);
    // The capture may begin a little after dumpcap reports its file: the manager keeps sending
    // until dumpcap has seen four of its segments and tshark has read them.
    const uint8_t message[] = "marked";
    // Counts the messages so that the peer can be asked below for the same number.
    size_t sent = 0;
    // The condition is used as a sending loop: it yields true only once the capture has ended. The
    // result is not checked, because too few packets show up in the count further down.
    RuxTestWaitFor(
        [&]
        {
            if (!capture.Running())
                return true;
            EXPECT_TRUE(RuxCsConnMgrConnSendMsg(c, message, sizeof message));
            ++sent;
            // The pause spreads the messages out, so that they tend to leave as separate segments.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        },
        15000);
    EXPECT_TRUE(peer.WaitForMessages(index, sent));
    Drop(c);
    // The output is complete only when the whole pipeline has ended, so this comes before the file
    // is read.
    capture.Wait();
    // dumpcap's and tshark's own lines are among the numbers; only the numbers count.
    const std::string text = ReadFileText(out);
    unlink(out.c_str());
    std::vector<std::string> dscps;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; the position then passes the
        // size and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Keeps lines made of digits alone: "46" stays, while a line such as "Packets: 4" is
        // dropped for its letters.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            dscps.push_back(line);
        at = end + 1;
    }
    // The count matches the four packets the capture was limited to, so a capture that ran out of
    // time fails here.
    ASSERT_EQ(dscps.size(), 4u) << text;
    // The field is the six-bit DSCP itself. The manager thus takes the precedence as that value;
    // in the whole traffic class byte it stands two bits higher, as 184.
    for (const std::string& dscp : dscps) EXPECT_EQ(dscp, "46");
}
}  // namespace

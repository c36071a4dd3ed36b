/*
 * Drives single connections through their life with no manager behind them: a test creates one,
 * connects it over an in-memory network to a listening peer, then checks its state, the callback
 * counts and the messages. Timer time moves with the test clock, so a test advances the clock and
 * waits for the effect of an expiry on the timer thread. Connects complete at once or, when held,
 * when the test says so, and bytes travel when it pumps the network. A test must drop the last
 * reference to its connections before TearDown, which expects no block left in the counting
 * allocator.
 */
#include "RuxCsConnMgrConn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsConnMgr.h"
#include "RuxCsFramedPeer.h"
#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"

// Connection timers and states over the in-memory stream transport, whose connects the test holds
// and completes, on the test clock.
namespace
{
// In nanoseconds, so 20 * kSecond is 20000000000, more than 32 bits hold.
constexpr RuxTime kSecond = 1000000000;
// Both the address the peer listens on and the text the connections connect to; the two must
// match.
const char* kPeer = "10.0.0.2:4000";

// The user data of the connections under test. The counters are atomic because closed may be
// raised on the timer thread while the test thread reads it; the message list has a mutex for the
// same reason.
struct Events
{
    std::atomic<int> established{0};
    std::atomic<int> closed{0};
    std::mutex mutex;
    std::vector<std::string> messages;
    // Called without the mutex, so a test sets it before it pumps any bytes.
    std::function<void(RuxCsConnMgrConn*)> onMessage;
};

void OnEstablished(RuxCsConnMgrConn*, void* userData)
{
    static_cast<Events*>(userData)->established++;
}
void OnClosed(RuxCsConnMgrConn*, void* userData)
{
    static_cast<Events*>(userData)->closed++;
}
// Copies the bytes, which are valid during the call only. The hook runs after the lock is
// released: the mutex is not recursive, and a hook that looked at the messages would otherwise
// block on it.
void OnMessage(RuxCsConnMgrConn* c, void* userData, const uint8_t* bytes, size_t length)
{
    auto* events = static_cast<Events*>(userData);
    {
        std::lock_guard lock(events->mutex);
        events->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    if (events->onMessage)
        events->onMessage(c);
}
const RuxCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

// The far end: accepts everything and keeps its connections so the test can answer on them.
struct Peer
{
    // Accept casts the receiver pointer straight back to a Peer, which works only while this
    // member is at offset 0.
    RuxTransportReceiver base;  // first
    RuxTransportReceiverPlugIn table;
    std::vector<RuxTransportConnection*> accepted;

    static void* Accept(RuxTransportReceiver* r, RuxTransportSocket*, RuxTransportConnection* c,
                        RuxTransport*)
    {
        reinterpret_cast<Peer*>(r)->accepted.push_back(c);
        return r;
    }
    // The tests watch the connection's side, so the peer ignores the remaining events. A closed
    // connection therefore stays in accepted until TearDown destroys it.
    static void ConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver*, RuxTransportConnection*, void*, const uint8_t*, size_t,
                     RuxBool, const RuxTransportPacketInfo*)
    {
    }
    static void Datagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
    }
    Peer()
    {
        // The table is filled before the base is given its address, and both live in the same
        // object, so a Peer must stay where it was built.
        RuxTransportReceiverPlugInConstruct(&table, Accept, ConnectComplete, Closed, Data,
                                            Datagram);
        RuxTransportReceiverConstructBase(&base, &table);
    }
};

// Thread-safe malloc allocator with a hook that runs before each allocation.
struct HookAllocator
{
    RuxAllocator allocator;
    // Runs on the allocating thread and inside whatever locks that thread holds; the abort race
    // test depends on this.
    std::function<void(size_t)> hook;
    // Blocks, not bytes: up one for each allocation, down one for each release.
    std::atomic<long> live{0};

    HookAllocator()
    {
        // The object passes itself as the allocator's state, from which the two static functions
        // find the hook and the count; it must not move afterwards.
        RuxAllocatorConstruct(&allocator, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<HookAllocator*>(a->state);
        if (self->hook)
            self->hook(size);
        self->live++;
        // malloc(0) may answer null, which a caller would take for a failed allocation, so size 0
        // asks for one byte.
        return std::malloc(size ? size : 1);
    }
    static void Deallocate(RuxAllocator* a, void* block, size_t)
    {
        static_cast<HookAllocator*>(a->state)->live--;
        std::free(block);
    }
};

class RuxCsConnMgrConnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsConnMgrInitialize());
        // In place before the timer loop starts and reset only after the loop is destructed, so
        // the loop's whole life lies within the clock's.
        clock.emplace();
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ConnTimers", 0, 1, RuxAllocatorGetDefault()));
        // These are the manager's own receiver functions, so transport events reach the connection
        // by the same route as under a real manager.
        RuxTransportReceiverPlugInConstruct(
            &receiverTable, RuxCsConnMgrReceiverNewConnection, RuxCsConnMgrReceiverConnectComplete,
            RuxCsConnMgrReceiverConnectionClosed, RuxCsConnMgrReceiverProcessData,
            RuxCsConnMgrReceiverProcessPacket);
        RuxTransportReceiverConstructBase(&receiver.base, &receiverTable);
        // Only outgoing connections are made here, so the receiver does without a manager.
        receiver.manager = nullptr;
        RuxTransportAddress address;
        ASSERT_TRUE(transport.MakeAddress(kPeer, &address));
        peerSocket = RuxTransportCreateSocket(transport.get(), &address);
        RuxTransportAddressDestruct(&address);
        ASSERT_NE(peerSocket, nullptr);
        RuxTransportSocketStart(peerSocket, &peer.base);
        RuxStringConstructCStr(&peerAddress, kPeer, RuxAllocatorGetDefault());
    }
    void TearDown() override
    {
        RuxStringDestruct(&peerAddress);
        // The accepted connections belong to this socket: it stops first, so that none is added
        // during the loop, and is destroyed last.
        RuxTransportSocketStop(peerSocket);
        for (RuxTransportConnection* c : peer.accepted)
            RuxTransportSocketDestroyConnection(peerSocket, c);
        RuxTransportDestroySocket(transport.get(), peerSocket);
        RuxTimerLoopDestruct(&loop);
        clock.reset();
        // Read after the timer loop is gone, when no expiry can still be holding a connection or a
        // timer.
        EXPECT_EQ(allocator.live.load(), 0);
        RuxCsConnMgrUninitialize();
    }
    // The caller gets the one reference and gives it back through Finish or a release of its own.
    // Connections made in one test share the same events, so their counts add up.
    RuxCsConnMgrConn* Create(bool framed = true)
    {
        return RuxCsConnMgrConnCreate(7, RuxTimerLoopGetTimerManager(&loop), false, framed, nullptr,
                                      &events, &kCallbacks, &allocator.allocator);
    }
    // No TLS settings, because Create makes plain connections, and a precedence of -1, which lies
    // outside 0..255 and so sets none.
    bool Establish(RuxCsConnMgrConn* c, RuxTime abortTime, RuxTime autoCloseTime, bool* established)
    {
        return RuxCsConnMgrConnEstablish(c, transport.get(), &receiver.base, &peerAddress,
                                         abortTime, autoCloseTime, nullptr, -1, established);
    }
    // Deletes first, since destroying a connection that was not deleted logs an error. The release
    // must then be the last one; a running timer or a callback still in progress would hold
    // another reference and fail the check.
    void Finish(RuxCsConnMgrConn* c)
    {
        RuxCsConnMgrConnDelete(c);
        EXPECT_TRUE(RuxCsConnMgrConnRelease(c));
    }
    // Runs what is due on the timer thread and lets it settle.
    void Advance(RuxTime delta)
    {
        clock->Advance(delta);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(clock->WaitForIdle(1));
    }

    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    RuxMemoryNetwork network;
    // Takes the network's address, so the network is declared before it and destroyed after it.
    RuxMemoryTransport transport{&network, "TCP", true};
    RuxTransportReceiverPlugIn receiverTable;
    RuxCsConnMgrReceiver receiver;
    Peer peer;
    RuxTransportSocket* peerSocket = nullptr;
    RuxString peerAddress;
    HookAllocator allocator;
    Events events;
};

TEST_F(RuxCsConnMgrConnTest, CreationNeedsItsPartsAndDestructionWithoutDeletionIsLogged)
{
    RuxTimerManager* tm = RuxTimerLoopGetTimerManager(&loop);
    RuxCsConnMgrConnCallbacks partial = kCallbacks;
    partial.closed = nullptr;
    // Each of the four calls lacks one required part: the timer manager, the callback table, one
    // callback of the table, the allocator.
    EXPECT_EQ(RuxCsConnMgrConnCreate(0, nullptr, false, true, nullptr, &events, &kCallbacks,
                                     &allocator.allocator),
              nullptr);
    EXPECT_EQ(
        RuxCsConnMgrConnCreate(0, tm, false, true, nullptr, &events, nullptr, &allocator.allocator),
        nullptr);
    EXPECT_EQ(RuxCsConnMgrConnCreate(0, tm, false, true, nullptr, &events, &partial,
                                     &allocator.allocator),
              nullptr);
    EXPECT_EQ(RuxCsConnMgrConnCreate(0, tm, false, true, nullptr, &events, &kCallbacks, nullptr),
              nullptr);
    // Capturing starts after the refused creations, so the count of 1 belongs to the destruction
    // below.
    LogCapture log("error");
    RuxCsConnMgrConn* c = Create();
    EXPECT_TRUE(RuxCsConnMgrConnRelease(c));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "ConnMgr Connection that has not been deleted is being destroyed."),
              1u);
}

TEST_F(RuxCsConnMgrConnTest, AbortTimeWhileConnectingClosesOnce)
{
    network.SetHoldConnects(true);
    RuxCsConnMgrConn* c = Create();
    bool established = true;
    ASSERT_TRUE(Establish(c, 20 * kSecond, 0, &established));
    EXPECT_FALSE(established);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_CONNECTING);
    Advance(19 * kSecond);
    EXPECT_EQ(events.closed.load(), 0);
    // Reaches exactly 20 s, the abort time, after nothing happened at 19 s. The closed callback
    // runs on the timer thread, so the test waits for the count.
    clock->Advance(kSecond);
    EXPECT_TRUE(RuxTestWaitFor([&] { return events.closed.load() == 1; }));
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_CLOSED);
    EXPECT_EQ(network.CompleteHeldConnects(true), 0u) << "the transport connection is gone";
    Advance(100 * kSecond);
    EXPECT_EQ(events.closed.load(), 1);
    EXPECT_EQ(events.established.load(), 0);
    Finish(c);
}

TEST_F(RuxCsConnMgrConnTest, NoAbortTimeKeepsConnectingUntilTheTransportAnswers)
{
    network.SetHoldConnects(true);
    RuxCsConnMgrConn* c = Create();
    bool established = false;
    ASSERT_TRUE(Establish(c, 0, 0, &established));
    Advance(1000 * kSecond);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_CONNECTING);
    // The completion calls the established callback before it returns, so the counts can be
    // checked without waiting.
    EXPECT_EQ(network.CompleteHeldConnects(true), 1u);
    EXPECT_EQ(events.established.load(), 1);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_OPEN);
    Advance(1000 * kSecond);
    EXPECT_EQ(events.closed.load(), 0) << "an auto-close time of 0 keeps it open";
    Finish(c);
}

TEST_F(RuxCsConnMgrConnTest, AFailedConnectCallsClosed)
{
    network.SetHoldConnects(true);
    RuxCsConnMgrConn* c = Create();
    bool established = false;
    ASSERT_TRUE(Establish(c, 20 * kSecond, 0, &established));
    EXPECT_EQ(network.CompleteHeldConnects(false), 1u);
    EXPECT_EQ(events.closed.load(), 1);
    EXPECT_EQ(events.established.load(), 0);
    // Passes the 20 s abort time; a timer left running would raise closed to 2.
    Advance(30 * kSecond);
    EXPECT_EQ(events.closed.load(), 1) << "the abort timer was cancelled";
    Finish(c);
}

TEST_F(RuxCsConnMgrConnTest, AnAbortTimerThatLostTheRaceToTheOpenDoesNothing)
{
    LogCapture log("info");
    network.SetHoldConnects(true);
    RuxCsConnMgrConn* c = Create();
    bool established = false;
    // The auto-close time is needed for the race: it makes the open allocate a second timer, and
    // that allocation is where the hook steps in.
    ASSERT_TRUE(Establish(c, 20 * kSecond, 20 * kSecond, &established));
    // The open makes the auto-close timer while it holds the connection's mutex: at that moment
    // let the abort time pass, and wait until the expiry runs and waits for that mutex.
    RuxTimer* abortTimer = &c->abortTimer->timer;
    bool raced = false;
    allocator.hook = [&](size_t size)
    {
        // Only the first allocation of a timer's size counts. The flag is set before the clock
        // moves, so an allocation that follows cannot start the race again.
        if (raced || size != sizeof(RuxCsTimer))
            return;
        raced = true;
        clock->Advance(20 * kSecond);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                // A non-null runningBlock means that the expiry has begun. It cannot get past the
                // connection's mutex, which this thread holds, so the open wins and the expiry
                // then finds the state OPEN.
                RuxPlainMutexGuard lock(&abortTimer->tmt->lock);
                return abortTimer->runningBlock != nullptr;
            }));
    };
    EXPECT_EQ(network.CompleteHeldConnects(true), 1u);
    // The hook refers to locals of this test and must not outlive them.
    allocator.hook = nullptr;
    EXPECT_TRUE(raced);
    EXPECT_EQ(events.established.load(), 1);
    EXPECT_EQ(events.closed.load(), 0);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_OPEN);
    char text[64];
    snprintf(text, sizeof text, "ConnAbortExpired %p timeout ignored.", static_cast<void*>(c));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, text), 1u);
    Finish(c);
}

TEST_F(RuxCsConnMgrConnTest, AConnectionOpenAtOnceSetsTheFlagAndIsNeverEstablishedAgain)
{
    LogCapture log("error");
    RuxCsConnMgrConn* c = Create();
    bool established = false;
    // Connects are not held here, so the connection opens inside the call; the flag reports it in
    // place of the callback.
    ASSERT_TRUE(Establish(c, 20 * kSecond, 0, &established));
    EXPECT_TRUE(established);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_OPEN);
    Advance(30 * kSecond);
    EXPECT_EQ(events.established.load(), 0);
    EXPECT_EQ(events.closed.load(), 0) << "the abort timer was cancelled";
    Finish(c);
}

TEST_F(RuxCsConnMgrConnTest, AnOpenConnectionClosesAfterItsAutoCloseTimeUnlessStopped)
{
    RuxCsConnMgrConn* kept = Create();
    RuxCsConnMgrConn* closing = Create();
    bool established = false;
    ASSERT_TRUE(Establish(kept, 0, 20 * kSecond, &established));
    ASSERT_TRUE(Establish(closing, 0, 20 * kSecond, &established));
    // Both connections have the same 20 s and the same counters. One close at 20 s shows that a
    // single timer fired, and the states below tell which.
    RuxCsConnMgrConnStopAutoClose(kept);
    Advance(19 * kSecond);
    EXPECT_EQ(events.closed.load(), 0);
    clock->Advance(kSecond);
    EXPECT_TRUE(RuxTestWaitFor([&] { return events.closed.load() == 1; }));
    EXPECT_EQ(RuxCsConnMgrConnGetState(closing), RUX_CS_CONN_STATE_CLOSED);
    EXPECT_EQ(RuxCsConnMgrConnGetState(kept), RUX_CS_CONN_STATE_OPEN);
    Finish(kept);
    Finish(closing);
}

TEST_F(RuxCsConnMgrConnTest, SendsNeedAConnectingOrOpenConnection)
{
    const uint8_t message[] = {'h', 'i'};
    RuxCsConnMgrConn* c = Create(false);
    EXPECT_FALSE(RuxCsConnMgrConnSendMsg(c, message, sizeof message)) << "idle";
    network.SetHoldConnects(true);
    bool established = false;
    ASSERT_TRUE(Establish(c, 20 * kSecond, 0, &established));
    EXPECT_TRUE(RuxCsConnMgrConnSendMsg(c, message, sizeof message)) << "connecting";
    // Refused for the empty or null message alone, as the state would allow a send.
    EXPECT_FALSE(RuxCsConnMgrConnSendMsg(c, message, 0));
    EXPECT_FALSE(RuxCsConnMgrConnSendMsg(c, nullptr, 2));
    // The abort timer's callback holds its reference until it returns: let it finish.
    Advance(20 * kSecond);
    ASSERT_TRUE(RuxTestWaitFor([&] { return events.closed.load() == 1; }));
    EXPECT_FALSE(RuxCsConnMgrConnSendMsg(c, message, sizeof message)) << "closed";
    EXPECT_TRUE(RuxCsConnMgrConnDelete(c));
    // The record is still valid after the deletion, because the test holds its reference until the
    // release below.
    EXPECT_FALSE(RuxCsConnMgrConnSendMsg(c, message, sizeof message)) << "deleted";
    EXPECT_FALSE(RuxCsConnMgrConnDelete(c));
    EXPECT_TRUE(RuxCsConnMgrConnRelease(c));
}

TEST_F(RuxCsConnMgrConnTest, DeletingFromItsOwnMessageCallbackReturnsAtOnce)
{
    RuxCsConnMgrConn* c = Create();
    bool established = false;
    ASSERT_TRUE(Establish(c, 0, 0, &established));
    // Delivers the connect to the peer, whose Accept then stores the connection used for sending
    // below.
    ASSERT_EQ(network.Pump(), 1u);
    ASSERT_EQ(peer.accepted.size(), 1u);
    std::atomic<bool> deleted{false};
    // Runs within the connection's own callback, where waiting for callbacks to finish would mean
    // waiting for itself.
    events.onMessage = [&](RuxCsConnMgrConn* connection)
    { deleted = RuxCsConnMgrConnDelete(connection); };
    // Both frames go out in one send, so "b" is already received when the callback for "a" deletes
    // the connection, and must still be dropped.
    const std::string two = RuxCsFramedPeer::Frame("a") + RuxCsFramedPeer::Frame("b");
    ASSERT_TRUE(RuxTransportConnectionSend(peer.accepted[0], two.data(), two.size()));
    network.Pump();
    EXPECT_TRUE(deleted.load());
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.messages, std::vector<std::string>{"a"}) << "nothing follows a deletion";
    EXPECT_EQ(events.closed.load(), 0);
    EXPECT_EQ(RuxCsConnMgrConnGetState(c), RUX_CS_CONN_STATE_DELETED);
    EXPECT_TRUE(RuxCsConnMgrConnRelease(c));
}

TEST_F(RuxCsConnMgrConnTest, AddressTextsComeBackWholeAndOnlyWhileOpen)
{
    const std::string longText(200, 'a');
    transport.SetAddressText(longText);
    RuxCsConnMgrConn* c = Create();
    RuxString text;
    // On null the string was not constructed, so it must not be destructed; after each success it
    // must be, before it is used again.
    EXPECT_EQ(RuxCsConnMgrConnGetRemoteAddressStr(c, &text), nullptr) << "idle";
    bool established = false;
    ASSERT_TRUE(Establish(c, 0, 0, &established));
    ASSERT_EQ(RuxCsConnMgrConnGetRemoteAddressStr(c, &text), &text);
    EXPECT_EQ(std::string(RuxStringCStr(&text), RuxStringLength(&text)), longText);
    RuxStringDestruct(&text);
    ASSERT_EQ(RuxCsConnMgrConnGetLocalAddressStr(c, &text), &text);
    EXPECT_EQ(RuxStringLength(&text), 200u);
    RuxStringDestruct(&text);
    transport.SetAddressText("");
    ASSERT_EQ(RuxCsConnMgrConnGetRemoteAddressStr(c, &text), &text);
    EXPECT_STREQ(RuxStringCStr(&text), kPeer);
    RuxStringDestruct(&text);
    Finish(c);
}

}  // namespace

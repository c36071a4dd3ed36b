/*
 * Drives contacts through their life against a real or simulated peer: creation, connecting,
 * reconnecting, requests, adoption, deletion and stop. The fixture builds one manager on a timer
 * loop beside a listening peer, and the callbacks append what they receive to a mutex-guarded
 * Recorder. Tests move the clock by hand and then wait for a visible effect, such as a new peer
 * connection or a recorded timeout, before they assert, because the effects arrive on other
 * threads. The last test does without the fixture and runs over an in-memory network that it pumps
 * itself.
 */
#include "RuxCsContactMgr.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "RuxCsFramedPeer.h"
#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTimerLoop.h"
#include "RuxTransportReceiverTesting.h"

// Contacts over 127.0.0.1 against the framed test peer; reconnect intervals and request timeouts
// run on the test clock.
namespace
{
// One second in RuxTime units, so the 5 * kSecond reconnect interval used throughout is
// 5000000000, more than 32 bits can hold.
constexpr RuxTime kSecond = 1000000000;
using Contact = RuxCsContactMgrContact;

// Builds the exact log line a test expects for one contact, whose address is known only at run
// time. snprintf cuts the result to 159 characters, so a longer expected line would no longer
// match.
std::string Text(const char* format, const void* p)
{
    char text[160];
    snprintf(text, sizeof text, format, p);
    return text;
}

// Callbacks write the lists while the test thread reads them, so both sides take the mutex.
// onUnbound is the exception: it is read without the lock and must be set before a connection can
// deliver anything.
struct Recorder
{
    std::mutex mutex;
    std::vector<std::string> messages;
    // Runs parallel to messages: entry i is the connection that carried message i.
    std::vector<RuxCsConnMgrConn*> messageConnections;
    // Request number, type and data, in the order in which the timeouts were reported.
    std::vector<std::tuple<uint32_t, int32_t, void*>> timeouts;
    std::vector<std::string> unbound;
    std::function<void(RuxCsContactMgr*, RuxCsConnMgrConn*)> onUnbound;

    // Takes the lock itself, so call it without holding the mutex; std::mutex is not recursive and
    // a nested call would hang.
    size_t Timeouts()
    {
        std::lock_guard lock(mutex);
        return timeouts.size();
    }
    size_t Messages()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

void OnMessage(Contact*, void* userData, RuxCsConnMgrConn* connection, const uint8_t* bytes,
               size_t length)
{
    // The same Recorder is handed to the manager and to the contacts, so the cast holds whichever
    // of the two userData comes from.
    auto* r = static_cast<Recorder*>(userData);
    std::lock_guard lock(r->mutex);
    r->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    r->messageConnections.push_back(connection);
}
void OnTimeout(Contact*, void* userData, uint32_t number, int32_t type, void* data)
{
    auto* r = static_cast<Recorder*>(userData);
    std::lock_guard lock(r->mutex);
    r->timeouts.emplace_back(number, type, data);
}
void OnUnbound(RuxCsContactMgr* manager, void* userData, RuxCsConnMgrConn* connection,
               const uint8_t* bytes, size_t length)
{
    auto* r = static_cast<Recorder*>(userData);
    {
        // The lock covers only the append. The hook below runs without it, so it may call into the
        // manager or read the recorder's counts without blocking on this mutex.
        std::lock_guard lock(r->mutex);
        r->unbound.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }
    if (r->onUnbound)
        r->onUnbound(manager, connection);
}
const RuxCsContactMgrCallbacks kCallbacks = {OnMessage, OnTimeout};

// Owns the clock, timer loop, peer and manager of one test. Contacts made through NewContact are
// released by Destruct, so a test keeps using its pointers until then, even after the contact was
// deleted from the manager.
class RuxCsContactMgrTest : public ::testing::Test
{
protected:
    // The order matters: the module comes up first, the test clock exists before the loop that
    // runs on it, and the peer listens before a test asks for its address.
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsContactMgrInitialize());
        clock.emplace();
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ContactTimers", 0, 1, RuxAllocatorGetDefault()));
        ASSERT_TRUE(peer.Listen());
        // Construct returns the manager's own address on success, hence the comparison with
        // &manager.
        ASSERT_EQ(RuxCsContactMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), 1, 0,
                                           nullptr, -1, false, &kCallbacks, OnUnbound, &recorder),
                  &manager);
        RuxCsContactMgrStart(&manager);
    }
    // A test that needs the manager gone early calls Destruct itself; the flag then keeps the
    // contacts and the manager from being torn down twice.
    void TearDown() override
    {
        if (!destructed)
            Destruct();
        clock.reset();
        RuxCsContactMgrUninitialize();
    }
    // Goes from user to used: the contact references first, then the manager, and last the loop
    // whose timer manager the manager was given.
    void Destruct()
    {
        for (Contact* c : contacts) RuxCsContactMgrContactRelease(c);
        contacts.clear();
        RuxCsContactMgrDestruct(&manager);
        RuxTimerLoopDestruct(&loop);
        destructed = true;
    }
    // Returns null for an id that is already taken, and then nothing is stored for release.
    Contact* NewContact(const char* id)
    {
        RuxString text;
        RuxStringConstructCStr(&text, id, RuxAllocatorGetDefault());
        Contact* c = RuxCsContactMgrNewContact(&manager, &text, false, &recorder);
        RuxStringDestruct(&text);
        if (c)
            contacts.push_back(c);
        return c;
    }
    // Connects with a fixed interval of 5 s between attempts. With limit set, max bounds the
    // automatic reconnects; without it they go on indefinitely.
    bool ConnectTo(Contact* c, const std::string& address, bool limit, uint32_t max = 10)
    {
        RuxString text;
        RuxStringConstructCStr(&text, address.c_str(), RuxAllocatorGetDefault());
        const bool ok =
            RuxCsContactMgrConnectToContact(&manager, c, &text, 5 * kSecond, limit, max, nullptr);
        RuxStringDestruct(&text);
        return ok;
    }
    // Waits until the contact holds an open connection other than `old`.
    bool Connected(Contact* c, RuxCsConnMgrConn* old = nullptr)
    {
        return RuxTestWaitFor(
            [&]
            {
                // The contact's fields change on other threads, so each poll reads them together
                // under the contact's own mutex.
                RuxMutexGuard lock(&c->mutex);
                return c->connection && c->connection != old && c->connectedSinceConnect &&
                       RuxCsConnMgrConnGetState(c->connection) == RUX_CS_CONN_STATE_OPEN;
            });
    }
    // Takes no reference, so the result serves mainly to tell one connection from the next.
    RuxCsConnMgrConn* Current(Contact* c)
    {
        RuxMutexGuard lock(&c->mutex);
        return c->connection;
    }
    // Waits until a reconnection is pending (the timer is armed after the close is logged).
    bool ReconnectPending(Contact* c)
    {
        return RuxTestWaitFor(
            [&]
            {
                RuxMutexGuard lock(&c->mutex);
                return c->reconnectTimer != nullptr;
            });
    }
    // Derives the type from the number, so request 1 has type 101. Tests can thus check that
    // number, type and data come back together. The default timeout of 8 s outlasts one reconnect
    // interval of 5 s.
    bool Send(Contact* c, uint32_t number, const std::string& message,
              RuxTime timeout = 8 * kSecond)
    {
        return RuxCsContactMgrContactSendRequest(
            c, number, static_cast<int32_t>(number) + 100, &recorder, timeout,
            reinterpret_cast<const uint8_t*>(message.data()), message.size());
    }
    // Besides moving the clock it waits for idle, so a check that nothing happened is meaningful
    // afterwards. A failed ASSERT leaves only this helper: the test is marked failed, but the
    // caller carries on.
    void Advance(RuxTime delta)
    {
        clock->Advance(delta);
        ASSERT_TRUE(clock->WaitForIdle(1));
    }

    // Optional so that the clock starts to exist in SetUp after the module is initialised and ends
    // in TearDown before the module goes down.
    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    RuxCsFramedPeer peer;
    RuxCsContactMgr manager;
    Recorder recorder;
    std::vector<Contact*> contacts;
    bool destructed = false;
};

TEST_F(RuxCsContactMgrTest, ContactsAreUniqueAndConnectOnlyFromRest)
{
    LogCapture log("info");
    Contact* c = NewContact("manager");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(NewContact("manager"), nullptr);
    RuxString id;
    RuxStringConstructCStr(&id, "manager", RuxAllocatorGetDefault());
    Contact* found = RuxCsContactMgrGetContactById(&manager, &id);
    EXPECT_EQ(found, c);
    // The lookup handed out a reference of its own, separate from the one kept in contacts, so it
    // is released here.
    RuxCsContactMgrContactRelease(found);
    RuxStringDestruct(&id);

    // A connect without an address fails but leaves the contact at rest, which is why the next
    // connect is still allowed. The one after that is refused because the contact is no longer at
    // rest.
    EXPECT_FALSE(
        RuxCsContactMgrConnectToContact(&manager, c, nullptr, 5 * kSecond, true, 10, nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, Text("ContactConnectTo %p failed, no address.", c)), 1u);
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true));
    EXPECT_FALSE(ConnectTo(c, peer.Address(), true));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, Text("ContactConnectTo %p not currently allowed.", c)), 1u);
    ASSERT_TRUE(Connected(c));
    EXPECT_TRUE(peer.WaitForConnections(1));
}

// With a 5 s interval and the attempt at 0 s, a close at 1 s arms a timer for the remaining 4 s.
// At 4 s nothing has happened, and at 5 s the second connection comes. A close 6 s after an
// attempt finds the interval already over and reconnects at once.
TEST_F(RuxCsContactMgrTest, ReconnectsNoSoonerThanTheIntervalAfterTheLastAttempt)
{
    LogCapture log("info");
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true));
    ASSERT_TRUE(Connected(c));
    ASSERT_TRUE(peer.WaitForConnections(1));
    Advance(kSecond);
    peer.Close(0);
    const std::string delayed = Text("ContactConnClosed %p reconnect delayed.", c);
    ASSERT_TRUE(ReconnectPending(c));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, delayed), 1u);
    Advance(3 * kSecond);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, Text("ContactReconExpired %p.", c)), 0u);
    EXPECT_EQ(peer.Connections(), 1u);
    clock->Advance(kSecond);
    ASSERT_TRUE(peer.WaitForConnections(2)) << "4 s after the close";
    ASSERT_TRUE(Connected(c));
    RuxCsConnMgrConn* second = Current(c);
    Advance(6 * kSecond);
    peer.Close(1);
    ASSERT_TRUE(peer.WaitForConnections(3)) << "at once: 6 s passed since the attempt";
    ASSERT_TRUE(Connected(c, second));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, Text("ContactConnClosed %p reconnecting.", c)), 1u);
    // Still one: the second close took the immediate path and logged no delay.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, delayed), 1u);
}

// A corrupt stream ends the connection, so the contact connects again instead of keeping a
// connection whose framer refuses everything.
TEST_F(RuxCsContactMgrTest, ACorruptStreamMakesTheContactReconnect)
{
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true));
    ASSERT_TRUE(Connected(c));
    ASSERT_TRUE(peer.WaitForConnections(1));
    RuxCsConnMgrConn* first = Current(c);
    // Moves past the 5 s interval first, so the reconnect after the bad bytes needs no further
    // clock step.
    Advance(6 * kSecond);
    ASSERT_TRUE(peer.SendRaw(0, std::string("HTTP/1.1 200 OK\r\n\r\n")));
    EXPECT_TRUE(peer.WaitForClosedByOther(0));
    ASSERT_TRUE(peer.WaitForConnections(2));
    ASSERT_TRUE(Connected(c, first));
    // A request and an answer show that the new connection carries data both ways.
    ASSERT_TRUE(Send(c, 1, "after the reconnect"));
    ASSERT_TRUE(peer.WaitForMessages(1, 1));
    ASSERT_TRUE(peer.SendFrame(1, "answer"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.Messages() == 1; }));
}

// The count runs from the connect and a successful reconnect does not reset it. Rounds 0 to 10 see
// eleven connections, the first one plus ten reconnects, and each 5 s step lets the next reconnect
// follow its close at once.
TEST_F(RuxCsContactMgrTest, LimitedReconnectsCountAcrossSuccessfulReconnects)
{
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true, 10));
    RuxCsConnMgrConn* previous = nullptr;
    for (size_t i = 0; i <= 10; ++i)
    {
        ASSERT_TRUE(peer.WaitForConnections(i + 1)) << i;
        ASSERT_TRUE(Connected(c, previous)) << i;
        previous = Current(c);
        Advance(5 * kSecond);
        peer.Close(i);
    }
    ASSERT_TRUE(RuxTestWaitFor([&] { return Current(c) == nullptr; }));
    Advance(60 * kSecond);
    EXPECT_EQ(peer.Connections(), 11u) << "ten reconnects since the connect, then no more";
    EXPECT_TRUE(Send(c, 1, "on demand"));
    // Peer connections are counted from 0, so index 11 is the twelfth, made by the send after the
    // automatic reconnects ran out.
    ASSERT_TRUE(peer.WaitForMessages(11, 1)) << "a request reconnects on demand";
    EXPECT_EQ(peer.Messages(11), std::vector<std::string>{"on demand"});
}

TEST_F(RuxCsContactMgrTest, AConnectionThatNeverOpenedIsReconnectedOnlyOnDemand)
{
    LogCapture log("info");
    // Nothing listens on this port yet, so the first connect is refused. Under a limit, a
    // connection that never opened is not retried by timer, and 60 s pass without a second close
    // in the log.
    const uint16_t port = RuxTestFreePort();
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, "127.0.0.1:" + std::to_string(port), true));
    const std::string closed = Text("ContactConnClosed %p (connection=%p).", c);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxMutexGuard lock(&c->mutex);
            return c->connection == nullptr;
        }))
        << "the connect was refused";
    Advance(60 * kSecond);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ContactConnClosed"), 1u) << "no reconnection";
    RuxCsFramedPeer late;
    ASSERT_TRUE(late.Listen(port));
    ASSERT_TRUE(Send(c, 7, "hello"));
    ASSERT_TRUE(late.WaitForMessages(0, 1));
    EXPECT_EQ(late.Messages(0), std::vector<std::string>{"hello"});
    (void)closed;
}

// Without a limit a failed attempt arms the timer again. Round 1 starts with one delayed line in
// the log and ends with two, so after three rounds there are four, and the next attempt finds the
// peer listening.
TEST_F(RuxCsContactMgrTest, UnlimitedReconnectsFollowEveryCloseAndFailedAttempt)
{
    LogCapture log("info");
    const uint16_t port = RuxTestFreePort();
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, "127.0.0.1:" + std::to_string(port), false));
    const std::string delayed = Text("ContactConnClosed %p reconnect delayed.", c);
    for (size_t attempt = 1; attempt <= 3; ++attempt)
    {
        ASSERT_TRUE(ReconnectPending(c)) << attempt;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, delayed), attempt);
        Advance(5 * kSecond);
        ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, delayed) == attempt + 1; }))
            << "the attempt failed again";
    }
    RuxCsFramedPeer late;
    ASSERT_TRUE(late.Listen(port));
    ASSERT_TRUE(ReconnectPending(c));
    Advance(5 * kSecond);
    ASSERT_TRUE(late.WaitForConnections(1));
    ASSERT_TRUE(Connected(c));

    Contact* lost = NewContact("no address");
    EXPECT_FALSE(
        RuxCsContactMgrConnectToContact(&manager, lost, nullptr, 5 * kSecond, false, 0, nullptr));
    EXPECT_FALSE(Send(lost, 1, "x"));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        Text("ContactSendRequest %p failed, retry mechanism failed.", lost)),
              1u);
    // A refused send must take its transaction out again, or it would be reported as a timeout
    // later.
    EXPECT_EQ(lost->transactions.size(), 0u);
}

// Sends made while the reconnect timer is pending succeed and are queued. The close at 1 s plus 4
// s reaches the 5 s interval, and the queue then goes out in the order of the calls, well within
// the 8 s request timeout.
TEST_F(RuxCsContactMgrTest, RequestsQueuedForAReconnectArriveAfterItOldestFirst)
{
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true));
    ASSERT_TRUE(Connected(c));
    ASSERT_TRUE(peer.WaitForConnections(1));
    Advance(kSecond);
    peer.Close(0);
    ASSERT_TRUE(ReconnectPending(c));
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(Send(c, n, "request " + std::to_string(n)));
    clock->Advance(4 * kSecond);
    ASSERT_TRUE(peer.WaitForMessages(1, 3));
    EXPECT_EQ(peer.Messages(1), (std::vector<std::string>{"request 1", "request 2", "request 3"}));
    // The acknowledgement of the first comes over the new connection.
    ASSERT_TRUE(peer.SendFrame(1, "ack 1"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.Messages() == 1; }));
    int32_t type = 0;
    void* data = nullptr;
    // Receiving the answer does not end the request; the user ends it by number and gets back the
    // type and data given at the send, here 1 + 100 = 101.
    EXPECT_TRUE(RuxCsContactMgrContactRequestComplete(c, 1, &type, &data));
    EXPECT_EQ(type, 101);
    EXPECT_EQ(data, &recorder);
}

// The request is sent at 1 s with an 8 s timeout. At 5 s the reconnect fails and the queue is
// emptied, yet the transaction stays, so its timeout is reported at 9 s.
TEST_F(RuxCsContactMgrTest, QueuedRequestsAreDroppedWhenTheReconnectFails)
{
    LogCapture log("info");
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), false));
    ASSERT_TRUE(Connected(c));
    ASSERT_TRUE(peer.WaitForConnections(1));
    Advance(kSecond);
    peer.Close(0);
    ASSERT_TRUE(ReconnectPending(c));
    ASSERT_TRUE(Send(c, 1, "queued"));
    RuxCsConnMgrStop(&manager.connMgr);  // no new connection can be made any more
    Advance(4 * kSecond);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO,
                  Text("ReconTimerExpired %p ContactConnEstablish failed, will try again.", c)),
        1u);
    {
        RuxMutexGuard lock(&c->mutex);
        EXPECT_TRUE(c->queue.empty());
    }
    Advance(4 * kSecond);
    EXPECT_EQ(recorder.Timeouts(), 1u) << "the request still ends by its timer";
    EXPECT_EQ(peer.Connections(), 1u);
}

// A number in use is refused and nothing is sent for it. Both requests start at 0 s, so neither
// has ended at 7 s and both end at 8 s; completing them afterwards fails because the timeout has
// already removed them.
TEST_F(RuxCsContactMgrTest, TransactionsEndExactlyOnce)
{
    LogCapture log("error");
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true));
    ASSERT_TRUE(Connected(c));
    ASSERT_TRUE(Send(c, 5, "first"));
    EXPECT_FALSE(Send(c, 5, "duplicate"));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        Text("ContactTransactionStart %p failed, TransactionTableAdd failed.", c)),
              1u);
    ASSERT_TRUE(peer.WaitForMessages(0, 1));
    EXPECT_EQ(peer.Messages(0), std::vector<std::string>{"first"})
        << "a refused request is not sent";
    ASSERT_TRUE(Send(c, 6, "times out"));
    Advance(7 * kSecond);
    EXPECT_EQ(recorder.Timeouts(), 0u);
    Advance(kSecond);
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.Timeouts() == 2; }));
    EXPECT_FALSE(RuxCsContactMgrContactRequestComplete(c, 6, nullptr, nullptr));
    EXPECT_FALSE(RuxCsContactMgrContactRequestComplete(c, 5, nullptr, nullptr));
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.timeouts.size(), 2u);
    std::set<uint32_t> numbers;
    for (auto& [number, type, data] : recorder.timeouts)
    {
        numbers.insert(number);
        EXPECT_EQ(type, static_cast<int32_t>(number) + 100);
        EXPECT_EQ(data, &recorder);
    }
    EXPECT_EQ(numbers, (std::set<uint32_t>{5, 6}));
}

TEST_F(RuxCsContactMgrTest, DeletingAContactTimesOutItsRequests)
{
    Contact* c = NewContact("manager");
    ASSERT_TRUE(ConnectTo(c, peer.Address(), true));
    ASSERT_TRUE(Connected(c));
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(Send(c, n, "r"));
    EXPECT_TRUE(RuxCsContactMgrDeleteContact(&manager, c));
    // Checked without waiting: the timeouts are reported before the delete returns. The later 10 s
    // step goes past the 8 s timeout and shows that no timer reports a request again.
    EXPECT_EQ(recorder.Timeouts(), 3u);
    EXPECT_FALSE(RuxCsContactMgrDeleteContact(&manager, c));
    EXPECT_TRUE(peer.WaitForClosedByOther(0));
    Advance(10 * kSecond);
    EXPECT_EQ(recorder.Timeouts(), 3u);
    EXPECT_FALSE(Send(c, 4, "r"));
}

TEST_F(RuxCsContactMgrTest, AcceptedConnectionsGoUnboundUntilAContactAdoptsThem)
{
    const uint16_t port = RuxTestFreePort();
    RuxSocketAddress address;
    ASSERT_TRUE(
        RuxSocketAddressConstructFromCStr(&address, ("127.0.0.1:" + std::to_string(port)).c_str()));
    ASSERT_TRUE(RuxCsContactMgrAddListenAddr(&manager, &address));
    RuxSocketAddressDestruct(&address);
    Contact* adopter = NewContact("adopter");
    // Changed by the hook on a callback thread and polled by the test, hence atomic.
    std::atomic<int> adopted{0};
    // Installed before the clients connect, since OnUnbound reads it without a lock. Only the
    // first connection that speaks is adopted.
    recorder.onUnbound = [&](RuxCsContactMgr*, RuxCsConnMgrConn* connection)
    {
        if (adopted == 0 && RuxCsContactMgrContactUseConn(adopter, &manager.connMgr, connection))
            adopted++;
    };
    RuxCsFramedPeer client;
    const int kept = client.Connect(port);
    const int ignored = client.Connect(port);
    ASSERT_GE(kept, 0);
    ASSERT_GE(ignored, 0);
    ASSERT_TRUE(client.SendFrame(static_cast<size_t>(kept), "adopt me"));
    // Waits for the adoption before the other client sends, or "stray" could be the message that
    // gets adopted.
    ASSERT_TRUE(RuxTestWaitFor([&] { return adopted.load() == 1; }));
    ASSERT_TRUE(client.SendFrame(static_cast<size_t>(ignored), "stray"));
    ASSERT_TRUE(client.SendFrame(static_cast<size_t>(kept), "bound"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.Messages() == 1; }));
    {
        std::lock_guard lock(recorder.mutex);
        EXPECT_EQ(recorder.messages, std::vector<std::string>{"bound"});
    }
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard lock(recorder.mutex);
            // The two are "adopt me", which was already being delivered as unbound when the hook
            // adopted its connection, and "stray".
            return recorder.unbound.size() == 2;
        }));
    Advance(20 * kSecond);
    EXPECT_TRUE(client.WaitForClosedByOther(static_cast<size_t>(ignored)));
    EXPECT_FALSE(client.ClosedByOther(static_cast<size_t>(kept))) << "adoption stopped its timer";
    // A contact that connects out adopts nothing.
    Contact* outgoing = NewContact("outgoing");
    ASSERT_TRUE(ConnectTo(outgoing, peer.Address(), true));
    EXPECT_FALSE(RuxCsContactMgrContactUseConn(outgoing, &manager.connMgr, Current(adopter)));
}

// Stop reports the three open requests before it returns and leaves both contacts without a
// connection. A second stop finds nothing left to report.
TEST_F(RuxCsContactMgrTest, StopTimesOutEveryRequestAndThenStopsTheConnections)
{
    Contact* a = NewContact("a");
    Contact* b = NewContact("b");
    ASSERT_TRUE(ConnectTo(a, peer.Address(), true));
    ASSERT_TRUE(ConnectTo(b, peer.Address(), true));
    ASSERT_TRUE(Connected(a));
    ASSERT_TRUE(Connected(b));
    ASSERT_TRUE(Send(a, 1, "a1"));
    ASSERT_TRUE(Send(a, 2, "a2"));
    ASSERT_TRUE(Send(b, 1, "b1"));
    RuxCsContactMgrStop(&manager);
    EXPECT_EQ(recorder.Timeouts(), 3u);
    EXPECT_EQ(Current(a), nullptr);
    EXPECT_EQ(Current(b), nullptr);
    RuxCsContactMgrStop(&manager);
    EXPECT_EQ(recorder.Timeouts(), 3u);
    // The stop ends the engine threads, so the sockets may finish their close only when the
    // transport goes with the manager.
    Destruct();
    EXPECT_TRUE(peer.WaitForClosedByOther(0));
    EXPECT_TRUE(peer.WaitForClosedByOther(1));
}

// A transport may report a connect open at once, with no established event after it (the in-memory
// stream transport always does). Such a connection was made, so its loss is reconnected under a
// reconnect limit like one that opened later.
TEST(RuxCsContactMgrOpenAtOnceTest, TheLossOfAConnectionThatOpenedAtOnceIsReconnected)
{
    RecordingReceiver peer;
    ASSERT_TRUE(RuxCsContactMgrInitialize());
    RuxTestClock clock;
    RuxTimerManager timers;
    // This timer manager has no loop thread; due timers run only when settle executes them.
    ASSERT_TRUE(RuxTimerManagerConstruct(&timers, 16, 1, RuxAllocatorGetDefault()));
    RuxMemoryNetwork network;
    RuxMemoryTransport transport(&network, "TCP", true);
    RuxTransportAddress peerAddress;
    ASSERT_TRUE(transport.MakeAddress("10.0.0.2:4000", &peerAddress));
    RuxTransportSocket* socket = RuxTransportCreateSocket(transport.get(), &peerAddress);
    RuxTransportAddressDestruct(&peerAddress);
    ASSERT_NE(socket, nullptr);
    RuxTransportSocketStart(socket, peer.Get());

    Recorder recorder;
    RuxCsContactMgr manager;
    ASSERT_EQ(RuxCsContactMgrConstruct(&manager, &timers, 1, 0, nullptr, -1, false, &kCallbacks,
                                       OnUnbound, &recorder),
              &manager);
    // Replaced before the start, so that connections are made over the in-memory transport.
    manager.connMgr.baseTransport = transport.get();
    RuxCsContactMgrStart(&manager);
    // Delivering data can make a timer due and a timer can produce new data, so the two alternate
    // for several rounds instead of running once.
    auto settle = [&]
    {
        for (int i = 0; i < 8; ++i)
        {
            network.Pump();
            RuxTimerManagerExecute(&timers, 0);
        }
    };

    RuxString id, address;
    RuxStringConstructCStr(&id, "manager", RuxAllocatorGetDefault());
    RuxStringConstructCStr(&address, "10.0.0.2:4000", RuxAllocatorGetDefault());
    Contact* c = RuxCsContactMgrNewContact(&manager, &id, false, &recorder);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(
        RuxCsContactMgrConnectToContact(&manager, c, &address, 5 * kSecond, true, 3, nullptr));
    settle();
    ASSERT_EQ(peer.accepted.size(), 1u);
    // The manager drops the connection; the contact reconnects once the interval has passed.
    RuxTransportSocketDestroyConnection(socket, peer.accepted[0]);
    settle();
    // The loss came at 0 s, so the full interval of 5 s must pass before the contact may try
    // again.
    clock.Advance(5 * kSecond);
    settle();
    EXPECT_EQ(peer.accepted.size(), 2u) << "reconnected after the loss";

    RuxCsContactMgrContactRelease(c);
    RuxStringDestruct(&id);
    RuxStringDestruct(&address);
    RuxCsContactMgrDestruct(&manager);
    // Lets the closes caused by the manager's end reach the peer before its socket stops.
    settle();
    RuxTransportSocketStop(socket);
    // Starts at 1 because accepted[0] was already destroyed to cause the loss.
    for (size_t i = 1; i < peer.accepted.size(); ++i)
        RuxTransportSocketDestroyConnection(socket, peer.accepted[i]);
    RuxTransportDestroySocket(transport.get(), socket);
    RuxTimerManagerDestruct(&timers);
    RuxCsContactMgrUninitialize();
}
}  // namespace

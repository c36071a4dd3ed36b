/*
 * Drives a STUN endpoint over a fake transport and a virtual clock, so that retransmissions,
 * time-outs and deliveries can be checked to the millisecond. Tests send through the endpoint and
 * read what left from the transport's list of sent packets; incoming bytes are pushed straight
 * into the socket's receiver, as datagrams or as pieces of a stream. The endpoint's callbacks
 * write into one shared Events record, which the tests compare with what they expect. Time moves
 * only when a test advances it, so a due timer fires during that step. The last tests call the
 * STUN stream framer directly, without an endpoint.
 */
#include "RuxStunEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxPacketStreamFramer.h"
#include "RuxRtpStreamFramer.h"
#include "RuxStunFakeTransport.h"
#include "RuxStunTesting.h"
#include "RuxTestClock.h"
#include "RuxThread.h"
#include "RuxTimerLoop.h"
#include "RuxTransportTesting.h"

using namespace stuntest;

namespace
{
RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// RuxTime counts nanoseconds, so this is one millisecond.
constexpr RuxTime kMs = 1000 * 1000;

struct MessageEvent
{
    uint16_t type;
    Bytes transactionId;
    // Null for a request that came from a peer, which belongs to no transaction of ours.
    void* transactionUserData;
    std::string mapped;  // XOR-MAPPED-ADDRESS text of a response, if any
};

struct FailureEvent
{
    RuxStunEndpointRequestStatus status;
    void* userData;
    // Virtual time at which the callback ran, so a test can check when a request ended and not
    // only how.
    RuxTime time;
};

// What the endpoint's callbacks saw.
struct Events
{
    // Guards the vectors. Datagrams are delivered on the test's own thread, but time-outs come
    // from the timer loop.
    std::mutex mutex;
    std::vector<MessageEvent> messages;
    std::vector<Bytes> data;
    std::vector<FailureEvent> failures;
    std::atomic<int> closed{0};
    // Answer requests from inside the message callback, through the connection they came on.
    bool answerRequests = false;
    // The received bytes of every message and data delivery, in order.
    std::vector<Bytes> deliveries;
    // Called after each message or data delivery (on the delivering thread).
    std::function<void(RuxStunConnection*)> afterDelivery;

    size_t MessageCount()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    size_t FailureCount()
    {
        std::lock_guard lock(mutex);
        return failures.size();
    }
};

// Valid because MakeEndpoint() passes &events_ as the endpoint's user data.
Events* EventsOf(RuxStunEndpoint* ep)
{
    return static_cast<Events*>(RuxStunEndpointGetUserData(ep));
}

// The hook runs after the lock is released. It may close the connection or change its framer,
// which can lead to another delivery, and that one takes the same mutex.
void NoteDelivery(Events* events, RuxStunConnection* connection, const Bytes& bytes)
{
    {
        std::lock_guard lock(events->mutex);
        events->deliveries.push_back(bytes);
    }
    if (events->afterDelivery)
        events->afterDelivery(connection);
}

// Records the message first, then answers it if asked to, and calls NoteDelivery() last. The hook
// in there may close the connection, so nothing may use it afterwards.
void OnMessage(RuxStunEndpoint* ep, const RuxStunMessage* m, const RuxDataBuffer* received,
               RuxStunConnection* connection, void*, void* transactionUserData,
               const RuxTransportPacketInfo*)
{
    Events* events = EventsOf(ep);
    MessageEvent e{m->type, BytesOf(RuxStunMessageGetTransactionId(m)), transactionUserData, ""};
    for (size_t i = 0; i < RuxVector_RuxStunAttributeSize(&m->attributes); ++i)
    {
        const RuxStunAttribute* a = RuxVector_RuxStunAttributeAtConst(&m->attributes, i);
        if (RuxStunAttributeGetType(a) == RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress)
            e.mapped = AddressText(RuxStunAttributeGetSocketAddress(a));
    }
    {
        std::lock_guard lock(events->mutex);
        events->messages.push_back(e);
    }
    if (events->answerRequests && RuxStunMessageGetClass(m) == RUX_STUN_MESSAGE_CLASS_Request)
    {
        RuxStunMessage response;
        ASSERT_TRUE(RuxStunMessageConstructResponse(
            &response, RUX_STUN_MESSAGE_CLASS_SuccessResponse, m, Alloc()));
        EXPECT_TRUE(RuxStunEndpointSendResponse(ep, &response, connection, false));
        RuxStunMessageDestruct(&response);
    }
    // Takes the received buffer rather than encoding the message again, so that deliveries holds
    // exactly what arrived.
    NoteDelivery(events, connection, BytesOf(received));
}

void OnData(RuxStunEndpoint* ep, const uint8_t* data, size_t length, RuxStunConnection* connection,
            void*, const RuxTransportPacketInfo*)
{
    Events* events = EventsOf(ep);
    {
        std::lock_guard lock(events->mutex);
        events->data.push_back(Bytes(data, data + length));
    }
    NoteDelivery(events, connection, Bytes(data, data + length));
}

void OnFailed(RuxStunEndpoint* ep, RuxStunEndpointRequestStatus status, void* userData)
{
    Events* events = EventsOf(ep);
    std::lock_guard lock(events->mutex);
    events->failures.push_back({status, userData, RuxTimeGetCurrentMonotonicTime()});
}

// Counts the times the endpoint itself gives up a connection. A close asked for by the user is not
// reported here, which the framing tests rely on.
void OnClosed(RuxStunEndpoint* ep, RuxStunConnection*, void*)
{
    EventsOf(ep)->closed++;
}

// A Binding request (optionally with MESSAGE-INTEGRITY keyed with key).
void MakeRequest(Message* m, const std::string& key = "")
{
    // An ASSERT in a helper returns from the helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(m->Set(RuxStunMessageConstruct(m->raw(), RUX_STUN_METHOD_Binding,
                                               RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
    if (!key.empty())
    {
        ASSERT_TRUE(RuxStunMessageAddMessageIntegrity(
            m->get(), reinterpret_cast<const uint8_t*>(key.data()), key.size(), false, Alloc()));
    }
}

// The wire bytes of a success response to a request, mapping to 192.0.2.1:32853.
Bytes ResponseTo(RuxStunMessage* request, const std::string& key = "")
{
    // Built from the request so that it carries the same transaction id. With a key it is signed,
    // and a test can pass the wrong key or none to get a response that matches but must be
    // refused.
    Message response;
    EXPECT_TRUE(response.Set(RuxStunMessageConstructResponse(
        response.raw(), RUX_STUN_MESSAGE_CLASS_SuccessResponse, request, Alloc())));
    RuxSocketAddress mapped;
    RuxSocketAddressConstructFromCStr(&mapped, "192.0.2.1:32853");
    RuxStunAttribute a;
    EXPECT_TRUE(RuxStunAttributeConstructXorMappedAddress(
        &a, &mapped, RuxStunMessageGetTransactionId(response.get()), Alloc()));
    RuxStunMessageAddAttribute(response.get(), &a);
    RuxStunAttributeDestruct(&a);
    if (!key.empty())
        RuxStunMessageAddMessageIntegrity(response.get(),
                                          reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                          false, Alloc());
    return response.Encode();
}

const char* kPeer = "198.51.100.7:3478";

class StunEndpointTest : public ::testing::Test
{
protected:
    // The flag chooses whether the fake transport behaves as a datagram or as a stream transport.
    // StunEndpointStreamTest passes true and inherits the rest.
    explicit StunEndpointTest(bool stream = false) : transport_(stream) {}

    void SetUp() override
    {
        ASSERT_TRUE(
            RuxTimerLoopConstruct(&loop_, "StunTest", RuxThreadGetPriorityMin(), 1, Alloc()));
        FakeAddress local(&transport_, "192.0.2.10:5000");
        socket_ = RuxTransportCreateSocket(&transport_.base, local.get());
        ASSERT_NE(nullptr, socket_);
    }
    // The endpoint uses both the socket and the loop's timers, so it goes first.
    void TearDown() override
    {
        if (endpointLive_)
            RuxStunEndpointDestruct(&endpoint_);
        RuxTransportDestroySocket(&transport_.base, socket_);
        RuxTimerLoopDestruct(&loop_);
    }

    void MakeEndpoint(const std::string& password = "")
    {
        ASSERT_TRUE(RuxStunEndpointConstruct(&endpoint_, &transport_.base, socket_, true,
                                             reinterpret_cast<const uint8_t*>(password.data()),
                                             password.size(), OnMessage, OnData, OnFailed, nullptr,
                                             nullptr, OnClosed, RuxTimerLoopGetTimerManager(&loop_),
                                             &events_, Alloc()));
        // Set only after construction has succeeded, so TearDown() never destructs an endpoint
        // that was not built. A test that destructs it itself has to clear the flag.
        endpointLive_ = true;
    }

    // The fake transport opens connections at once, stream ones included, so a test can send on
    // the result without waiting.
    RuxStunConnection* Open(const char* remote = kPeer)
    {
        FakeAddress address(&transport_, remote);
        int32_t status = -1;
        RuxStunConnection* c =
            RuxStunEndpointOpenConnection(&endpoint_, address.get(), nullptr, nullptr, &status);
        EXPECT_EQ(RUX_TRANSPORT_CONNECTION_OPEN, status);
        return c;
    }

    // The key is what responses are checked against; it does not sign the request, which
    // MakeRequest() has to do. With an empty key a response needs no integrity. Callers that do
    // not care about the status leave it null.
    bool Send(Message* request, RuxStunConnection* c, void* userData, const std::string& key = "",
              RuxStunEndpointRequestStatus* status = nullptr)
    {
        RuxStunEndpointRequestStatus ignored;
        return RuxStunEndpointSendRequest(&endpoint_, request->get(), c,
                                          reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                          userData, status ? status : &ignored);
    }

    // A datagram from `from` as the socket engine would hand it over.
    void Datagram(const Bytes& bytes, const char* from = kPeer)
    {
        // The delivery runs inside this call, so the events can be checked as soon as it returns.
        FakeAddress source(&transport_, from);
        RuxTransportReceiverProcessDatagram(fake::Of(socket_)->receiver, socket_, bytes.data(),
                                            bytes.size(), &transport_.base, source.get(), nullptr);
    }

    // Moves virtual time to `ms` after start in 50 ms steps, letting the timer loop catch up.
    void RunUntil(int64_t ms)
    {
        // The due times in these tests are multiples of 50 ms, so each timer fires at its exact
        // time; one large jump would run it late and stamp it with the wrong time. The target
        // counts from start_, not from now: a target already reached does nothing, and 120 would
        // stop at 150.
        while (clock_.Now() < start_ + ms * kMs)
        {
            clock_.AdvanceMilliseconds(50);
            // Lets the loop finish what this step made due before time moves again.
            ASSERT_TRUE(clock_.WaitForIdle(1));
        }
    }

    std::vector<int64_t> SentAtMs()
    {
        std::vector<int64_t> times;
        for (const Sent& s : transport_.SentPackets()) times.push_back((s.time - start_) / kMs);
        return times;
    }

    // Must stay the first member. start_ is read from it, and the loop and the transport are to
    // see virtual time from their construction on.
    RuxTestClock clock_;
    const RuxTime start_ = clock_.Now();
    RuxTimerLoop loop_;
    FakeTransport transport_;
    RuxTransportSocket* socket_ = nullptr;
    RuxStunEndpoint endpoint_;
    bool endpointLive_ = false;
    Events events_;
};

// Stops one step before the end, at 7850 ms, to show that nothing has failed yet, and then takes
// the last step. 7900 is the seventh transmission at 6300 ms plus a final wait of 1600 ms.
TEST_F(StunEndpointTest, UnansweredRequestIsRetransmittedOnScheduleAndTimesOut)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message request;
    MakeRequest(&request);
    int tag = 0;
    ASSERT_TRUE(Send(&request, c, &tag));
    RunUntil(7850);
    EXPECT_EQ((std::vector<int64_t>{0, 100, 300, 700, 1500, 3100, 6300}), SentAtMs());
    EXPECT_EQ(0u, events_.FailureCount());
    RunUntil(7900);
    ASSERT_EQ(1u, events_.FailureCount());
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout, events_.failures[0].status);
    EXPECT_EQ(&tag, events_.failures[0].userData);
    EXPECT_EQ(7900, (events_.failures[0].time - start_) / kMs);
    // Every transmission carried the request unchanged, to the peer.
    for (const Sent& s : transport_.SentPackets())
    {
        EXPECT_EQ(kPeer, s.remote);
        EXPECT_EQ(request.Encode(), s.bytes);
    }
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

TEST_F(StunEndpointTest, MatchingResponseStopsRetransmission)
{
    LogCapture log("debug@RuxStun");
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message request;
    MakeRequest(&request);
    int tag = 0;
    ASSERT_TRUE(Send(&request, c, &tag));
    // 250 ms lies between the second transmission at 100 and the third, due at 300, so a response
    // now must leave exactly two packets sent.
    RunUntil(250);
    const Bytes response = ResponseTo(request.get());
    Datagram(response);
    ASSERT_EQ(1u, events_.MessageCount());
    EXPECT_EQ(0x0101, events_.messages[0].type);
    EXPECT_EQ(&tag, events_.messages[0].transactionUserData);
    EXPECT_EQ("192.0.2.1:32853", events_.messages[0].mapped);

    Datagram(response);  // a second copy matches nothing any more
    EXPECT_EQ(1u, events_.MessageCount());
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_DEBUG, "does not match any outstanding requests."));
    // Goes past 7900 ms, so that a transaction still alive would show up as a further packet or as
    // a time-out.
    RunUntil(8000);
    EXPECT_EQ((std::vector<int64_t>{0, 100}), SentAtMs());
    EXPECT_EQ(0u, events_.FailureCount());
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

// A response that fails the check must not end the transaction. If it did, the retransmission at
// 100 ms would be missing and the correct response after it would match nothing.
TEST_F(StunEndpointTest, ResponseWithBadIntegrityIsDroppedAndRetransmissionGoesOn)
{
    LogCapture log("debug@RuxStun");
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message request;
    MakeRequest(&request, "remote-pw");
    ASSERT_TRUE(Send(&request, c, nullptr, "remote-pw"));
    Datagram(ResponseTo(request.get(), "wrong-pw"));
    Datagram(ResponseTo(request.get()));  // no integrity at all
    EXPECT_EQ(0u, events_.MessageCount());
    EXPECT_EQ(2u, log.CountContaining(RUX_LOG_DEBUG, "failed HMAC validation."));
    RunUntil(100);
    EXPECT_EQ(2u, transport_.SentCount());
    Datagram(ResponseTo(request.get(), "remote-pw"));
    EXPECT_EQ(1u, events_.MessageCount());
    // The third transmission would be due at 300 ms; the count stays at 2 because the valid
    // response ended the transaction.
    RunUntil(1000);
    EXPECT_EQ(2u, transport_.SentCount());
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

TEST_F(StunEndpointTest, MalformedRequestIsAnsweredWith400CarryingIntegrity)
{
    LogCapture log("info@RuxStun");
    MakeEndpoint("local-pw");
    // Attribute 0x0024 is PRIORITY, a 32-bit value, but it declares 3 bytes. With its 4 header
    // bytes and 1 byte of padding it fills the 8 that the message header announces, so the message
    // is whole and only the attribute is wrong.
    const Bytes bad =
        Concat(Concat(Hex("00 01 00 08"), kRfc5769TransactionId), Hex("00 24 00 03 00 00 01 00"));
    Datagram(bad, "203.0.113.5:40000");
    EXPECT_EQ(0u, events_.MessageCount());
    EXPECT_TRUE(events_.data.empty());
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_INFO, "sending error response."));
    const std::vector<Sent> sent = transport_.SentPackets();
    ASSERT_EQ(1u, sent.size());
    // No connection was opened to this address: the answer goes to where the request came from.
    EXPECT_EQ("203.0.113.5:40000", sent[0].remote);

    Buffer wire(sent[0].bytes);
    Message answer;
    int32_t errorResponse = -1;
    ASSERT_TRUE(answer.Set(RuxStunMessageConstructFromBuffer(answer.raw(), wire.get(), true,
                                                             &errorResponse, Alloc())));
    EXPECT_EQ(0x0111, answer.get()->type);
    EXPECT_EQ(kRfc5769TransactionId, BytesOf(RuxStunMessageGetTransactionId(answer.get())));
    // The error code comes first. The second attribute is the integrity, made with the endpoint's
    // own password, whose 8 characters are the length passed below.
    ASSERT_EQ(2u, answer.AttributeCount());
    EXPECT_EQ(400, RuxStunErrorCodeGetCode(RuxStunAttributeGetErrorCode(answer.Attribute(0))));
    EXPECT_TRUE(RuxStunMessageCheckMessageIntegrity(
        answer.get(), wire.get(), reinterpret_cast<const uint8_t*>("local-pw"), 8));
}

TEST_F(StunEndpointTest, OtherTrafficGoesToTheDataCallback)
{
    MakeEndpoint();
    const Bytes rtp = Hex("80 60 12 34 00 00 00 01 de ad be ef 01 02 03 04 05 06 07 08 09 0a");
    // The same malformed attribute as in the test before, but in a success response, 0x0101. Only
    // requests are answered with an error; this one falls through to the data callback and nothing
    // is sent.
    const Bytes malformedResponse =
        Concat(Concat(Hex("01 01 00 08"), kRfc5769TransactionId), Hex("00 24 00 03 00 00 01 00"));
    Datagram(rtp);
    Datagram(malformedResponse);
    ASSERT_EQ(2u, events_.data.size());
    EXPECT_EQ(rtp, events_.data[0]);
    EXPECT_EQ(malformedResponse, events_.data[1]);
    EXPECT_EQ(0u, events_.MessageCount());
    EXPECT_EQ(0u, transport_.SentCount());
}

// The answer is sent from inside the message callback, through a connection the endpoint made for
// this one datagram. It lasts no longer than the delivery, so a user must not keep the pointer.
TEST_F(StunEndpointTest, RequestsFromPeersAreDeliveredAndAnsweredToTheirSource)
{
    MakeEndpoint();
    events_.answerRequests = true;
    Message peerRequest;
    MakeRequest(&peerRequest);
    Datagram(peerRequest.Encode(), "203.0.113.9:1234");
    ASSERT_EQ(1u, events_.MessageCount());
    EXPECT_EQ(nullptr, events_.messages[0].transactionUserData);
    const std::vector<Sent> sent = transport_.SentPackets();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("203.0.113.9:1234", sent[0].remote);
    // The first byte of the type 0x0101; a request would have 0x00 here.
    EXPECT_EQ(0x01, sent[0].bytes[0]);         // success response
    EXPECT_EQ(0, transport_.liveConnections);  // the temporary connection is gone
}

// Refusals are told by the return value and the status alone. A caller that also waited for the
// failure callback would wait forever.
TEST_F(StunEndpointTest, RefusedRequests)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message request;
    MakeRequest(&request);
    // Set to a value the call is not expected to give, so that a check of NotSent cannot pass on
    // what was there before.
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout;
    ASSERT_TRUE(Send(&request, c, nullptr, "", &status));
    EXPECT_FALSE(Send(&request, c, nullptr, "", &status));  // same transaction id
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent, status);

    Message indication;
    ASSERT_TRUE(indication.Set(RuxStunMessageConstruct(
        indication.raw(), RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_Indication, Alloc())));
    status = RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout;
    EXPECT_FALSE(Send(&indication, c, nullptr, "", &status));
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent, status);
    // The class of the message decides: the indication is refused as a request and as a response,
    // and goes out only through its own function.
    EXPECT_FALSE(RuxStunEndpointSendResponse(&endpoint_, indication.get(), c, false));
    EXPECT_TRUE(RuxStunEndpointSendIndication(&endpoint_, indication.get(), c));

    Message second;
    MakeRequest(&second);
    // From here the transport refuses to send, which gives NetworkError, while a message refused
    // before any attempt to send gives NotSent.
    transport_.failSends = true;
    EXPECT_FALSE(Send(&second, c, nullptr, "", &status));
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError, status);
    transport_.failSends = false;
    EXPECT_EQ(0u, events_.FailureCount());  // refusals call nothing back
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

// Log lines name a status instead of printing its number.
TEST_F(StunEndpointTest, RequestStatusesHaveNamesThatTheLogUses)
{
    // The last two rows lie outside the enumeration on either side and must still give a name, so
    // the log never prints a null string.
    const struct
    {
        int32_t value;
        const char* name;
    } rows[] = {{RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout, "Timeout"},
                {RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError, "NetworkError"},
                {RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped, "Stopped"},
                {RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed, "Destroyed"},
                {RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent, "NotSent"},
                {5, "Invalid request status"},
                {-1, "Invalid request status"}};
    for (const auto& row : rows)
        EXPECT_STREQ(row.name, RuxStunEndpointRequestStatusGetName(
                                   static_cast<RuxStunEndpointRequestStatus>(row.value)))
            << row.value;

    LogCapture log("info@RuxStun");
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message request;
    MakeRequest(&request);
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout;
    transport_.failSends = true;
    EXPECT_FALSE(Send(&request, c, nullptr, "", &status));
    transport_.failSends = false;
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_INFO,
                                      "request transmission failed, "
                                      "status=NetworkError"));
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

// At 3100 ms six of the seven transmissions are out. The immediate one is the seventh, so a second
// is refused, and at 6300 ms, when the seventh would have been due, the request times out instead
// of at 7900 ms.
TEST_F(StunEndpointTest, ImmediateRetransmissionCountsAgainstTheMaximum)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message request;
    MakeRequest(&request);
    ASSERT_TRUE(Send(&request, c, nullptr));
    RunUntil(3100);
    ASSERT_EQ(6u, transport_.SentCount());
    EXPECT_TRUE(RuxStunEndpointRetransmitRequest(&endpoint_,
                                                 RuxStunMessageGetTransactionId(request.get())));
    EXPECT_EQ(7u, transport_.SentCount());
    EXPECT_FALSE(RuxStunEndpointRetransmitRequest(&endpoint_,
                                                  RuxStunMessageGetTransactionId(request.get())));
    RunUntil(6300);
    EXPECT_EQ(7u, transport_.SentCount());
    ASSERT_EQ(1u, events_.FailureCount());
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout, events_.failures[0].status);
    EXPECT_EQ(6300, (events_.failures[0].time - start_) / kMs);
    // The transaction has ended, so its id is no longer known.
    EXPECT_FALSE(RuxStunEndpointRetransmitRequest(&endpoint_,
                                                  RuxStunMessageGetTransactionId(request.get())));
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

TEST_F(StunEndpointTest, StoppedAndDestroyedRequestsEndWithTheirStatus)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message one, two, three, four;
    for (Message* m : {&one, &two, &three, &four}) MakeRequest(m);
    int tags[4];
    ASSERT_TRUE(Send(&one, c, &tags[0]));
    ASSERT_TRUE(Send(&two, c, &tags[1]));
    EXPECT_TRUE(RuxStunEndpointStopRequest(&endpoint_, RuxStunMessageGetTransactionId(one.get())));
    EXPECT_FALSE(RuxStunEndpointStopRequest(&endpoint_, RuxStunMessageGetTransactionId(one.get())));
    // Stops the one request left, since the first is already gone. With nothing outstanding the
    // second call gives false.
    EXPECT_TRUE(RuxStunEndpointStopAllRequests(&endpoint_));
    EXPECT_FALSE(RuxStunEndpointStopAllRequests(&endpoint_));
    ASSERT_TRUE(Send(&three, c, &tags[2]));
    ASSERT_TRUE(Send(&four, c, &tags[3]));
    // Closing the connection does not end the two requests sent on it. They are still outstanding
    // when the endpoint is destructed, which is why they end as Destroyed.
    RuxStunEndpointCloseConnection(&endpoint_, c);
    RuxStunEndpointDestruct(&endpoint_);
    // Keeps TearDown() from destructing the endpoint a second time.
    endpointLive_ = false;

    ASSERT_EQ(4u, events_.FailureCount());
    const RuxStunEndpointRequestStatus expected[] = {
        RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped, RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped,
        RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed, RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], events_.failures[i].status) << i;
    EXPECT_EQ(&tags[0], events_.failures[0].userData);
    EXPECT_EQ(&tags[1], events_.failures[1].userData);
    // Nothing is retransmitted after the end.
    const size_t sent = transport_.SentCount();
    // Long enough to pass the retransmissions that would have been due at 100, 300 and 700 ms.
    RunUntil(1000);
    EXPECT_EQ(sent, transport_.SentCount());
}

// The transaction outlives the record it was sent on: its next transmission must not reach the
// closed connection (AddressSanitizer sees the freed record), and the transaction still ends once.
TEST_F(StunEndpointTest, RequestOutstandingWhenItsConnectionClosesEndsAtItsNextTransmission)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    // A second connection to the same peer shows that closing one leaves the requests on the other
    // alone.
    RuxStunConnection* other = Open();
    Message closed, kept;
    MakeRequest(&closed);
    MakeRequest(&kept);
    int tags[2];
    ASSERT_TRUE(Send(&closed, c, &tags[0]));
    ASSERT_TRUE(Send(&kept, other, &tags[1]));
    RuxStunEndpointCloseConnection(&endpoint_, c);
    // The first retransmission is due at 100 ms. For the closed connection this is the moment the
    // endpoint finds out, so the failure carries that time and not the time of the close.
    RunUntil(150);
    ASSERT_EQ(1u, events_.FailureCount());
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError, events_.failures[0].status);
    EXPECT_EQ(&tags[0], events_.failures[0].userData);
    EXPECT_EQ(100, (events_.failures[0].time - start_) / kMs);
    // Only the request on the open connection is sent again.
    EXPECT_EQ((std::vector<int64_t>{0, 0, 100}), SentAtMs());
    EXPECT_EQ(kept.Encode(), transport_.SentPackets().back().bytes);
    EXPECT_FALSE(
        RuxStunEndpointStopRequest(&endpoint_, RuxStunMessageGetTransactionId(closed.get())));
    RuxStunEndpointCloseConnection(&endpoint_, other);
}

// ---- Stream connections (own STUN framer) ----

class StunEndpointStreamTest : public StunEndpointTest
{
protected:
    StunEndpointStreamTest() : StunEndpointTest(true) {}

    // Hands bytes to the receiver as one read from the stream. The connection's userData goes
    // along because the receiver is called with it, and the record must not have been closed by
    // the user yet.
    void Stream(RuxStunConnection* c, const Bytes& bytes)
    {
        FakeConnection* fc = fake::Of(c->connection);
        RuxTransportReceiverProcessData(fake::Of(socket_)->receiver, c->connection, fc->userData,
                                        bytes.data(), bytes.size(), false, nullptr);
    }
};

// A stream delivers reliably, so the request is not repeated, but the time allowed for an answer
// is the same 7900 ms as over datagrams.
TEST_F(StunEndpointStreamTest, RequestIsSentOnceAndTimesOutAt7900)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    EXPECT_EQ(RUX_STUN_CONNECTION_MODE_STUN_FRAMER, c->mode);
    Message request;
    MakeRequest(&request);
    ASSERT_TRUE(Send(&request, c, nullptr));
    RunUntil(7850);
    EXPECT_EQ((std::vector<int64_t>{0}), SentAtMs());
    EXPECT_EQ(request.Encode(), transport_.SentPackets()[0].bytes);  // no framing added
    RunUntil(7900);
    ASSERT_EQ(1u, events_.FailureCount());
    EXPECT_EQ(RUX_STUN_ENDPOINT_REQUEST_STATUS_Timeout, events_.failures[0].status);
    EXPECT_FALSE(RuxStunEndpointSendData(&endpoint_, "x", 1, c));  // media needs another framer
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

// A stream keeps no message borders, so the framer has to find them from the length in each
// header.
TEST_F(StunEndpointStreamTest, SplitAndMergedMessagesAreDeliveredWhole)
{
    MakeEndpoint();
    RuxStunConnection* c = Open();
    Message a, b, request;
    MakeRequest(&a, "k1");
    MakeRequest(&b, "k2");
    MakeRequest(&request);
    ASSERT_TRUE(Send(&request, c, nullptr));

    const Bytes first = a.Encode();
    // With its integrity attribute the message has at least 20 + 24 = 44 bytes. The first cut, at
    // 3, falls inside the header, before the length is complete; the second, at 30, falls inside
    // the attribute.
    Stream(c, Bytes(first.begin(), first.begin() + 3));
    Stream(c, Bytes(first.begin() + 3, first.begin() + 30));
    EXPECT_EQ(0u, events_.MessageCount());
    Stream(c, Bytes(first.begin() + 30, first.end()));
    ASSERT_EQ(1u, events_.MessageCount());
    EXPECT_EQ(BytesOf(RuxStunMessageGetTransactionId(a.get())), events_.messages[0].transactionId);

    // Two messages in one read must give two deliveries, in their order. The second one also has
    // to find its transaction.
    Stream(c, Concat(b.Encode(), ResponseTo(request.get())));
    ASSERT_EQ(3u, events_.MessageCount());
    EXPECT_EQ(BytesOf(RuxStunMessageGetTransactionId(b.get())), events_.messages[1].transactionId);
    EXPECT_EQ(0x0101, events_.messages[2].type);
    EXPECT_EQ(0, events_.closed);

    Stream(c, Hex("40 01 00 00"));  // not a STUN message: the stream is given up
    EXPECT_EQ(1, events_.closed);
    // The record stays valid in this mode, so later bytes can be ignored. The user still has to
    // close it, as the end of the test does.
    EXPECT_EQ(RUX_STUN_CONNECTION_MODE_CLOSED, c->mode);
    Stream(c, first);  // ignored from now on
    EXPECT_EQ(3u, events_.MessageCount());
    RuxStunEndpointCloseConnection(&endpoint_, c);
}

// ---- Framing changes while packets are under way ----

// What the user does to the connection: switch to the own STUN framer, switch to a fresh RTP
// framer (complete packets), or close it.
enum class FramingChange
{
    // The own framer takes STUN messages as they are, with no length in front, so what follows
    // this change is written unframed.
    kToOwnFramer,
    kToRtpFramer,
    kClose,
};

struct FramingChangeCase
{
    const char* name;
    bool packetFramer;  // first framer: packet-stream (complete packets), else RTP (partial)
    std::vector<Bytes> firstPackets;
    Bytes firstTail;  // written with the first packets: the start of a packet that never ends
    bool inside;      // from the callback of the first delivery, else once the read is handled
    FramingChange change;
    Bytes afterwards;      // one packet written after the change, framed for the new framing
    // The packets beyond this count are lost with the change. expectedFirst may not exceed the
    // size of firstPackets, since the test uses it to cut that list.
    size_t expectedFirst;  // how many of the first packets are delivered
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const FramingChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Frames as the packet-stream framer reads them: 'R' 'X' 0 0, 32-bit length, payload.
Bytes PacketFramed(const Bytes& payload)
{
    // The length goes out high byte first: a payload of 20 bytes gives 00 00 00 14 and a frame of
    // 28 bytes.
    const size_t n = payload.size();
    Bytes framed = {'R',
                    'X',
                    0,
                    0,
                    static_cast<uint8_t>(n >> 24),
                    static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(n)};
    return Concat(framed, payload);
}

// Frames as RFC 4571 does: 16-bit length, payload.
Bytes RtpFramed(const Bytes& payload)
{
    // A payload of 20 bytes gives 00 14. Two bytes cannot express more than 65535, so a longer
    // payload would get a wrong length.
    const size_t n = payload.size();
    return Concat({static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}, payload);
}

// Type 0x0011 is a Binding indication, which expects no answer and belongs to no transaction. It
// reaches the message callback without anything being sent first.
const Bytes kStunIndication = Hex("00 11 00 00 21 12 a4 42 01 02 03 04 05 06 07 08 09 0a 0b 0c");
// Starts with 0x80 and so goes to the data callback. Both kinds end up in deliveries, which is
// what lets the test compare their order.
const Bytes kMedia = Hex("80 60 00 01 00 00 00 00 de ad be ef");
// An RTP frame announcing 10 bytes of which 4 arrive.
const Bytes kCutFrame = Hex("00 0a 80 60 00 02");

// The cases differ in what the first framer holds at the time of the change. A complete packet is
// still delivered after a switch but not after a close; the start of an unfinished packet is
// dropped, so the next framer begins at a packet border.
const FramingChangeCase kFramingChanges[] = {
    // The old framer still holds the media packet when the callback of the first switches.
    {"SwitchInsideKeepsWhatTheOldFramerHolds",
     true,
     {kStunIndication, kMedia},
     {},
     true,
     FramingChange::kToOwnFramer,
     kStunIndication,
     2},
    {"SwitchOutsideDropsTheStartOfAPacket",
     false,
     {kStunIndication},
     kCutFrame,
     false,
     FramingChange::kToRtpFramer,
     Hex("01 02 03 04"),
     1},
    {"SwitchInsideDropsTheStartOfAPacket",
     false,
     {kStunIndication},
     kCutFrame,
     true,
     FramingChange::kToRtpFramer,
     Hex("01 02 03 04"),
     1},
    // Nothing reaches a record closed from inside its callback, though its framer holds more.
    {"CloseInsideEndsDelivery",
     true,
     {kStunIndication, kMedia},
     {},
     true,
     FramingChange::kClose,
     {},
     1},
};

// Inherits from the stream fixture, since a framer has a place only on a stream connection.
class StunEndpointFramingChangeTest : public StunEndpointStreamTest,
                                      public ::testing::WithParamInterface<FramingChangeCase>
{
};

TEST_P(StunEndpointFramingChangeTest, KeepsDeliveriesWholeAndEndsThemWithTheRecord)
{
    const FramingChangeCase& param = GetParam();
    MakeEndpoint();
    RuxStunConnection* c = Open();
    ASSERT_NE(nullptr, c);
    // The framers belong to the test and are only lent to the connection, so they have to live
    // until it is closed.
    RuxPacketStreamFramer packetFramer;
    RuxRtpStreamFramer firstRtp, nextRtp;
    ASSERT_TRUE(RuxPacketStreamFramerConstruct(&packetFramer, true, Alloc()));
    ASSERT_TRUE(RuxRtpStreamFramerConstruct(&firstRtp, false, Alloc()));
    ASSERT_TRUE(RuxRtpStreamFramerConstruct(&nextRtp, true, Alloc()));
    ASSERT_TRUE(RuxStunEndpointSetConnectionFramer(
        &endpoint_, c,
        param.packetFramer ? RuxPacketStreamFramerGetFramer(&packetFramer)
                           : RuxRtpStreamFramerGetFramer(&firstRtp)));

    bool closed = false;
    auto change = [&]
    {
        if (param.change == FramingChange::kClose)
        {
            RuxStunEndpointCloseConnection(&endpoint_, c);
            closed = true;
            return;
        }
        // A null framer puts the connection back on the endpoint's own STUN framer.
        EXPECT_TRUE(RuxStunEndpointSetConnectionFramer(
            &endpoint_, c,
            param.change == FramingChange::kToOwnFramer ? nullptr
                                                        : RuxRtpStreamFramerGetFramer(&nextRtp)));
    };
    // In these cases the change happens while the Stream() call below is still handing out
    // packets, which is the situation that can leave bytes in the old framer.
    if (param.inside)
    {
        events_.afterDelivery = [&](RuxStunConnection*)
        {
            events_.afterDelivery = nullptr;
            change();
        };
    }
    Bytes first;
    for (const Bytes& p : param.firstPackets)
        first = Concat(first, param.packetFramer ? PacketFramed(p) : RtpFramed(p));
    // Everything goes in as one read, so that the rest is already in the first framer when the
    // first packet is delivered.
    Stream(c, Concat(first, param.firstTail));
    if (!param.inside)
        change();
    if (!closed)
    {
        // Without the length prefix the new RTP framer would take the packet's own first two bytes
        // for a length.
        Stream(c, param.change == FramingChange::kToOwnFramer ? param.afterwards
                                                              : RtpFramed(param.afterwards));
    }

    // With two first packets, an expectedFirst of 1 leaves only the STUN indication, as in the
    // close case. Whenever the connection stays open, the packet written afterwards must follow as
    // a delivery of its own.
    std::vector<Bytes> expected(param.firstPackets.begin(),
                                param.firstPackets.begin() + param.expectedFirst);
    if (!closed)
        expected.push_back(param.afterwards);
    EXPECT_EQ(expected, events_.deliveries);
    // Neither a switch nor a close by the user counts as the endpoint giving up the stream.
    EXPECT_EQ(0, events_.closed);
    if (!closed)
        RuxStunEndpointCloseConnection(&endpoint_, c);
    // Only now, with the connection closed, is no framer in use any more.
    RuxRtpStreamFramerDestruct(&nextRtp);
    RuxRtpStreamFramerDestruct(&firstRtp);
    RuxPacketStreamFramerDestruct(&packetFramer);
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StunEndpointFramingChangeTest, ::testing::ValuesIn(kFramingChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The stream framer on its own ----

struct Delivered
{
    std::vector<Bytes> packets;
    // When set, the framer is destructed from inside its first delivery, and the pointer is
    // cleared so that this happens once.
    RuxStunStreamFramer* destroyOnFirst = nullptr;
};

// The STUN framer has to hand over whole messages, hence the check of complete on each call.
void Collect(RuxStreamFramer*, const uint8_t* data, size_t length, bool complete,
             const RuxTransportPacketInfo*, void* context)
{
    Delivered* d = static_cast<Delivered*>(context);
    EXPECT_TRUE(complete);
    d->packets.push_back(Bytes(data, data + length));
    if (d->destroyOnFirst)
    {
        RuxStunStreamFramerDestruct(d->destroyOnFirst);
        d->destroyOnFirst = nullptr;
    }
}

// The framer's code is still running when its callback destructs it, so after the callback returns
// it must not touch its own state or go on to the next message.
TEST(StunStreamFramer, DestroyedFromItsDeliveryStopsAtOnce)
{
    RuxStunStreamFramer framer;
    ASSERT_TRUE(RuxStunStreamFramerConstruct(&framer, Alloc()));
    Delivered d;
    d.destroyOnFirst = &framer;
    // Two complete messages of 20 bytes each, headers with length 0. Both are there in the first
    // read, so a framer that went on would deliver the second.
    const Bytes two = Concat(Hex("00 01 00 00 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 01"),
                             Hex("00 01 00 00 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 02"));
    EXPECT_TRUE(RuxStreamFramerDataReceived(RuxStunStreamFramerGetFramer(&framer), two.data(),
                                            two.size(), nullptr, Collect, &d));
    // The framer is already gone at this point, which is why the test does not destruct it.
    EXPECT_EQ(1u, d.packets.size());
}

TEST(StunStreamFramer, MalformedStreamStaysMalformedUntilReset)
{
    LogCapture log("error@RuxTransport");
    RuxStunStreamFramer framer;
    ASSERT_TRUE(RuxStunStreamFramerConstruct(&framer, Alloc()));
    RuxStreamFramer* base = RuxStunStreamFramerGetFramer(&framer);
    Delivered d;
    // 0xc0 starts with the bits 11, which no STUN message does, so four bytes are enough to refuse
    // the stream.
    const Bytes bad = Hex("c0 01 00 00");
    EXPECT_FALSE(RuxStreamFramerDataReceived(base, bad.data(), bad.size(), nullptr, Collect, &d));
    // An empty read brings nothing wrong with it and fails all the same, because the framer
    // remembers the error. It logs again too, hence the count of 2.
    EXPECT_FALSE(RuxStreamFramerDataReceived(base, nullptr, 0, nullptr, Collect, &d));
    EXPECT_EQ(2u, log.Count(RUX_LOG_ERROR, "Malformed packet on STUN packet stream"));
    // Only the reset clears the remembered error. The bad bytes go with it, or the good message
    // after them would not be recognised.
    RuxStreamFramerReset(base);
    const Bytes good = Hex("00 01 00 00 21 12 a4 42 00 00 00 00 00 00 00 00 00 00 00 01");
    EXPECT_TRUE(RuxStreamFramerDataReceived(base, good.data(), good.size(), nullptr, Collect, &d));
    EXPECT_EQ(1u, d.packets.size());
    RuxStunStreamFramerDestruct(&framer);
}
}  // namespace

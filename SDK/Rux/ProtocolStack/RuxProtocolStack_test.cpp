/*
 * Runs whole protocol stacks against each other and against hand-written packets, over an
 * in-memory network, tunnels and loopback sockets. The stacks sit in small nodes whose callbacks
 * record request bodies and responses; the tests compare these records, the bytes sent and the
 * captured log. A clock that moves only when a test moves it decides when timers fire, so delays
 * and expiry are exact. Entities are deleted on a thread of its own, which the tests wait for in
 * real time. Stacks are destroyed before the timers and transports they use.
 */
#include "RuxProtocolStack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxProtocolStackModule.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTransportTesting.h"
#include "RuxUdpTransport.h"

namespace
{
// RuxTime counts nanoseconds here: a million of them make the 1 ms step of the memory tests.
constexpr RuxTime kMs = 1000000;

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One protocol stack with a request handler that records each body and answers "<ok></ok>" (or
// holds the transaction when told to).
struct Node
{
    RuxProtocolStack stack;
    std::string uri;
    RuxTransportSocket* socket = nullptr;
    // Guards bodies, held and responses, because the callbacks may run on a loop thread while the
    // test waits on its own. Waiting tests use the locking counters Bodies and Responses; the
    // vectors are read directly once the traffic they record has been handled.
    std::mutex mutex;
    std::vector<std::string> bodies;
    bool answer = true;
    bool holdEntities = true;  // as a signaling layer holds the peer of a dialog
    // Holds one reference per entity, taken in Handle at its first request and given back by the
    // destructor.
    std::vector<RuxRemoteEntity*> held;
    std::vector<std::string> responses;  // bodies the completion callbacks received, "-" for none

    Node(RuxTimerManager* timers, std::string u) : uri(std::move(u))
    {
        EXPECT_NE(nullptr,
                  RuxProtocolStackConstruct(&stack, timers, this, RuxAllocatorGetDefault()));
        RuxProtocolStackSetRequestHandler(&stack, Handle);
    }
    ~Node()
    {
        // The references go first: an entity still held when its stack is destructed is reported
        // as not deleted and left to its holder, as the lifecycle test shows.
        for (RuxRemoteEntity* e : held) RuxRemoteEntityRemoveReference(e);
        RuxProtocolStackDestruct(&stack);
    }

    static void Handle(RuxProtocolStack*, RuxRemoteEntity* entity, RuxTransaction* t,
                       const RuxRequest* request, void* data)
    {
        auto* self = static_cast<Node*>(data);
        {
            std::lock_guard lock(self->mutex);
            self->bodies.push_back(RuxRequestGetUnparsed(request));
            // Looking the entity up first keeps it to one reference however many requests it
            // sends, matching the single release in the destructor. With holdEntities off, the
            // node does nothing to keep the entity alive after its transaction.
            if (self->holdEntities &&
                std::find(self->held.begin(), self->held.end(), entity) == self->held.end())
            {
                RuxRemoteEntityAddReference(entity);
                self->held.push_back(entity);
            }
            if (!self->answer)
            {
                RuxRemoteEntitySendResponse(entity, nullptr, t);
                return;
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
        // A request that ends without an answer still calls back, with a null response. Recording
        // "-" for it tells that case apart from a callback that never came.
        self->responses.push_back(response ? RuxResponseGetUnparsed(response) : "-");
    }
    RuxTransaction* Send(RuxRemoteEntity* entity, const char* body)
    {
        RuxRequest request;
        RuxRequestConstruct(&request, body, 0, RuxAllocatorGetDefault());
        // Completed gets this node back as its data. The request is destructed as soon as the call
        // returns, even when the send delay keeps its packet waiting, so the stack may not rely on
        // the caller's object later. A null result means the request was refused, and no callback
        // follows.
        RuxTransaction* t = RuxRemoteEntitySendRequest(entity, &request, Completed, this);
        RuxRequestDestruct(&request);
        return t;
    }
    size_t Bodies()
    {
        std::lock_guard lock(mutex);
        return bodies.size();
    }
    size_t Responses()
    {
        std::lock_guard lock(mutex);
        return responses.size();
    }
};

class StackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxProtocolStackInitialize()); }
    void TearDown() override { RuxProtocolStackUninitialize(); }
};
// Registered during static initialization, before the test runner starts; the comma expression
// only gives the variable a value. GoogleTest takes ownership of the pointer, so nothing deletes
// it here.
const bool g_environment = (::testing::AddGlobalTestEnvironment(new StackEnvironment), true);

// Two stacks "a" (127.0.0.1:5001) and "b" (127.0.0.1:5002) on the in-memory network, with the
// timers and the network driven by the test on its clock.
class MemoryStacks : public ::testing::Test
{
protected:
    void Build(bool stream, RuxTime sendDelay)
    {
        // The clock exists before the timer manager and both stacks, and TearDown drops it last,
        // so they run on test time for their whole life. It also serves TearDown as the mark that
        // something was built.
        clock_.emplace();
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, RuxAllocatorGetDefault()));
        transport_.emplace(&network_, stream ? "MEMTCP" : "MEMUDP", stream);
        if (stream)
            RuxProtocolStackParametersConstructReliable(&parameters_);
        else
            RuxProtocolStackParametersConstructUnreliable(&parameters_);
        RuxProtocolStackParametersSetSendDelay(&parameters_, sendDelay);
        a_.emplace(&timers_, "scip:a@127.0.0.1:5001");
        b_.emplace(&timers_, "scip:b@127.0.0.1:5002");
        Listen(*a_, "127.0.0.1:5001");
        Listen(*b_, "127.0.0.1:5002");
        ASSERT_TRUE(transport_->MakeAddress("127.0.0.1:5002", &bAddress_));
        // toB_ is a's entity for b and carries a reference that TearDown releases. Its ids start
        // at 100 so that tests can compare whole packets: the first request is 100, the second
        // 101.
        toB_ = RuxProtocolStackGetOrCreateRemote(&a_->stack, b_->uri.c_str(), transport_->get(),
                                                 &bAddress_);
        ASSERT_NE(nullptr, toB_);
        RuxRemoteEntitySetNextRequestIdForTest(toB_, 100);
    }
    void Listen(Node& node, const char* address)
    {
        RuxTransportAddress local;
        ASSERT_TRUE(transport_->MakeAddress(address, &local));
        // Transport and listener go in before the start, since a started stack refuses both.
        ASSERT_TRUE(RuxProtocolStackAddTransport(&node.stack, transport_->get(), &parameters_));
        node.socket =
            RuxProtocolStackAddListener(&node.stack, node.uri.c_str(), transport_->get(), &local);
        ASSERT_NE(nullptr, node.socket);
        ASSERT_TRUE(RuxProtocolStackStart(&node.stack));
        RuxTransportAddressDestruct(&local);
    }
    void TearDown() override
    {
        // Some tests call this themselves between two builds and the framework calls it again at
        // the end, so every step has to stand being repeated: pointers are nulled, optionals
        // reset, and an empty clock_ skips what is already destructed. The order matters: the
        // entity reference goes before its stack, the stacks before the timers, raw sockets before
        // the transport. Connections from RawTo have to be dropped by the test before their
        // sockets go here.
        if (toB_)
            RuxRemoteEntityRemoveReference(toB_);
        toB_ = nullptr;
        a_.reset();
        b_.reset();
        for (RuxTransportSocket* s : raw_) RuxTransportDestroySocket(transport_->get(), s);
        raw_.clear();
        if (clock_)
        {
            RuxTransportAddressDestruct(&bAddress_);
            RuxTimerManagerDestruct(&timers_);
        }
        transport_.reset();
        clock_.reset();
    }
    // Moves time on in steps of 1 ms, delivering and running timers at each step.
    void Run(RuxTime duration)
    {
        const RuxTime end = clock_->Now() + duration;
        for (;;)
        {
            // One instant is settled completely before time moves. A delivered message can set a
            // timer and a timer can send, so the loop repeats until a round delivers nothing and
            // the next timer lies in the future. The second pump catches what the timers just
            // sent.
            for (;;)
            {
                size_t delivered = network_.Pump();
                const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
                delivered += network_.Pump();
                if (delivered == 0 && next > clock_->Now())
                    break;
            }
            // The end is tested after settling, so Run(0) delivers what is due now without moving
            // the clock, and a run of 1 ms settles two instants, the present one and the next.
            if (clock_->Now() >= end)
                break;
            clock_->Advance(kMs);
        }
    }
    std::vector<std::string> SentFrom(const char* address)
    {
        std::vector<std::string> texts;
        for (const auto& m : network_.SentMessages())
            if (m.from == address)
                texts.push_back(m.bytes);
        return texts;
    }
    // A bare socket of the network that records what reaches it.
    struct Raw
    {
        // Has to stay the first member, as the callbacks get a pointer to base and cast it to Raw.
        RuxTransportReceiver base;  // first
        std::vector<std::string> received;
        static void* Accept(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                            RuxTransport*)
        {
            return nullptr;
        }
        static void Complete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
        static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
        static void Data(RuxTransportReceiver* r, RuxTransportConnection*, void*,
                         const uint8_t* data, size_t length, RuxBool, const RuxTransportPacketInfo*)
        {
            // On a stream one packet may arrive as several entries, so stream tests join them
            // before searching; over datagrams an entry is one whole datagram.
            reinterpret_cast<Raw*>(r)->received.emplace_back(reinterpret_cast<const char*>(data),
                                                             length);
        }
        static void Datagram(RuxTransportReceiver* r, RuxTransportSocket*, const uint8_t* data,
                             size_t length, RuxTransport*, const RuxTransportAddress*,
                             const RuxTransportPacketInfo*)
        {
            reinterpret_cast<Raw*>(r)->received.emplace_back(reinterpret_cast<const char*>(data),
                                                             length);
        }
        static constexpr RuxTransportReceiverPlugIn kTable = {Accept, Complete, Closed, Data,
                                                              Datagram};
        Raw() { RuxTransportReceiverConstructBase(&base, &kTable); }
    };
    // A connection from a bare socket at `from` to b.
    RuxTransportConnection* RawTo(const char* from, Raw* receiver)
    {
        // Needs Build first, for the transport and for b's address. The receiver is handed over by
        // pointer and has to live as long as traffic can reach it. The socket is remembered for
        // TearDown and the connection for DropRawConnections.
        RuxTransportAddress local;
        EXPECT_TRUE(transport_->MakeAddress(from, &local));
        RuxTransportSocket* s = RuxTransportCreateSocket(transport_->get(), &local);
        RuxTransportAddressDestruct(&local);
        raw_.push_back(s);
        RuxTransportSocketStart(s, &receiver->base);
        int32_t state = 0;
        RuxTransportConnection* c =
            RuxTransportSocketCreateConnection(s, &bAddress_, nullptr, &state);
        rawConnections_.push_back({s, c});
        return c;
    }
    void RawSend(RuxTransportConnection* c, const std::string& text)
    {
        ASSERT_TRUE(RuxTransportConnectionSend(c, text.data(), text.size()));
    }
    void DropRawConnections()
    {
        for (auto [s, c] : rawConnections_) RuxTransportSocketDestroyConnection(s, c);
        rawConnections_.clear();
    }

    std::optional<RuxTestClock> clock_;
    RuxTimerManager timers_;
    RuxMemoryNetwork network_{3};
    std::optional<RuxMemoryTransport> transport_;
    RuxProtocolStackParameters parameters_;
    std::optional<Node> a_, b_;
    RuxTransportAddress bAddress_;
    RuxRemoteEntity* toB_ = nullptr;
    std::vector<RuxTransportSocket*> raw_;
    std::vector<std::pair<RuxTransportSocket*, RuxTransportConnection*>> rawConnections_;
};

TEST_F(MemoryStacks, WithoutSendDelayEachItemIsItsOwnDatagramAndTheAckRidesAlong)
{
    // A delay of 0 puts each request into a packet of its own. Request 100 goes out, b's handler
    // answers, and the response completes the request at a, all within one millisecond of test
    // time.
    Build(false, 0);
    ASSERT_NE(nullptr, a_->Send(toB_, "<r1></r1>"));
    Run(1 * kMs);
    ASSERT_EQ(std::vector<std::string>{"<r1></r1>"}, b_->bodies);
    ASSERT_EQ(std::vector<std::string>{"<ok></ok>"}, a_->responses);
    // The response is acknowledged, but the ack waits for the next packet to that peer.
    EXPECT_EQ((std::vector<std::string>{
                  R"(<packet srcUri="scip:a@127.0.0.1:5001" dstUri="scip:b@127.0.0.1:5002" )"
                  R"(version="2"><request transactionId="100"><r1></r1></request></packet>)"}),
              SentFrom("127.0.0.1:5001"));
    EXPECT_EQ((std::vector<std::string>{
                  R"(<packet srcUri="scip:b@127.0.0.1:5002" dstUri="scip:a@127.0.0.1:5001" )"
                  R"(version="2"><response transactionId="100"><ok></ok></response></packet>)"}),
              SentFrom("127.0.0.1:5002"));
    ASSERT_NE(nullptr, a_->Send(toB_, "<r2></r2>"));
    Run(1 * kMs);
    const auto sent = SentFrom("127.0.0.1:5001");
    ASSERT_EQ(2u, sent.size());
    // The waiting ack for 100 goes into the packet of request 101 and stands before the request.
    // No packet was spent on the ack alone, so a has sent two datagrams in all.
    EXPECT_NE(std::string::npos,
              sent[1].find(R"(<ack>100</ack><request transactionId="101"><r2></r2></request>)"));
}

TEST_F(MemoryStacks, SendDelayBatchesAndTheSixteenthSendsAtOnce)
{
    Build(false, 20 * kMs);
    b_->answer = false;
    for (const char* body : {"<x></x>", "<y></y>", "<z></z>"})
        ASSERT_NE(nullptr, a_->Send(toB_, body));
    // All three requests are added at time 0. At 19 ms the delay has not passed and nothing has
    // left; at 20 ms a single datagram carries all three.
    Run(19 * kMs);
    EXPECT_TRUE(SentFrom("127.0.0.1:5001").empty());
    Run(1 * kMs);
    auto sent = SentFrom("127.0.0.1:5001");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(3u, Occurrences(sent[0], "<request "));
    EXPECT_EQ(3u, b_->Bodies());

    // Fifteen more requests leave the count at one datagram. The sixteenth sends the packet from
    // within Send: there is no Run in between, so neither a timer nor the passing of time can have
    // done it.
    for (int i = 0; i < 15; ++i) ASSERT_NE(nullptr, a_->Send(toB_, "<m></m>"));
    EXPECT_EQ(1u, SentFrom("127.0.0.1:5001").size());
    ASSERT_NE(nullptr, a_->Send(toB_, "<m></m>"));
    sent = SentFrom("127.0.0.1:5001");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(16u, Occurrences(sent[1], "<request "));
}

// An ack goes back for a response on the unreliable transport only.
TEST_F(MemoryStacks, AckOnlyOnUnreliableTransports)
{
    for (bool stream : {false, true})
    {
        SCOPED_TRACE(stream ? "stream" : "packet");
        // network_ also holds the messages of the previous round, so counting starts after them.
        const size_t before = network_.SentMessages().size();
        Build(stream, 0);
        ASSERT_NE(nullptr, a_->Send(toB_, "<r></r>"));
        Run(1 * kMs);
        ASSERT_NE(nullptr, a_->Send(toB_, "<s></s>"));
        Run(1 * kMs);
        EXPECT_EQ(2u, a_->Responses());
        const auto sent = network_.SentMessages();
        size_t acks = 0;
        for (size_t i = before; i < sent.size(); ++i) acks += Occurrences(sent[i].bytes, "<ack>");
        // The second request's packet carries the ack of the first response; the ack of the second
        // still waits when counting ends. That makes one ack over datagrams and none over a
        // stream.
        EXPECT_EQ(stream ? 0u : 1u, acks);
        TearDown();
    }
}

// The handler sees the parser's rewriting of the body, not the bytes that were sent: quotes,
// comments and empty-element tags are rewritten, namespace declarations are kept.
TEST_F(MemoryStacks, RequestBodyIsParsedAndRewritten)
{
    Build(false, 0);
    Raw raw;
    RuxTransportConnection* c = RawTo("127.0.0.1:6000", &raw);
    // Comes from a bare socket so that the test picks the exact bytes. Three things change on the
    // way to the handler: the comment disappears, single quotes become double, and the empty y tag
    // becomes a start and an end tag.
    RawSend(c, R"(<packet srcUri="scip:c@h" dstUri="scip:b@127.0.0.1:5002" version="2">)"
               R"(<request transactionId="1"><x a='1'><!-- note --><y xmlns='urn:q' b='2'/></x>)"
               R"(</request></packet>)");
    Run(1 * kMs);
    ASSERT_EQ(1u, b_->bodies.size());
    EXPECT_EQ(R"(<x a="1"><y xmlns="urn:q" b="2"></y></x>)", b_->bodies[0]);
    DropRawConnections();
}

// The stack's SENT and RECEIVED lines show the packets with their secrets masked, over datagrams
// and streams.
TEST_F(MemoryStacks, SecretsNeverReachTheLog)
{
    for (bool stream : {false, true})
    {
        SCOPED_TRACE(stream ? "stream" : "packet");
        LogCapture log("all@RuxProtocolStack");
        Build(stream, 0);
        network_.SetFaults({0, 0, 0, 0, 16});
        ASSERT_NE(nullptr, a_->Send(toB_, "<c><password>hunter2</password><k key='QUJD'></k></c>"));
        Run(1 * kMs);
        ASSERT_EQ(1u, b_->Bodies());
        for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_LEAVE; ++level)
        {
            EXPECT_EQ(0u, log.CountContaining(level, "hunter2")) << level;
            EXPECT_EQ(0u, log.CountContaining(level, "QUJD")) << level;
        }
        // These lines have to be there, or the zero counts above would also hold for a stack that
        // logged nothing. The attribute keeps the single quotes it was sent with, since only the
        // value between them is replaced.
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_SENT, "<password>***</password><k key='***'>"));
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_RECEIVED, "<password>***</password>"));
        TearDown();
    }
}

// A peer that addresses this side by another URI gets that URI back as srcUri, escaped; the
// repeat of an answered request is answered with the same text, and after the ack not at all.
TEST_F(MemoryStacks, PeerChosenUriAndRepeatedRequests)
{
    LogCapture log("info");
    Build(false, 0);
    Raw raw;
    RuxTransportConnection* c = RawTo("127.0.0.1:6000", &raw);
    // Once its escapes are resolved, dstUri is a name that b does not listen under. b still takes
    // the request and uses that name as its own toward this peer.
    const std::string request =
        R"(<packet srcUri="scip:c@h" dstUri="scip:b&quot;&lt;&amp;x" version="2">)"
        R"(<request transactionId="7"><q></q></request></packet>)";
    RawSend(c, request);
    Run(1 * kMs);
    RawSend(c, request);
    Run(1 * kMs);
    // Two answers but one body: the repeat of request 7 never reached the handler, and the same
    // answer text went out again.
    ASSERT_EQ(2u, raw.received.size());
    EXPECT_EQ(raw.received[0], raw.received[1]);
    EXPECT_EQ(1u, b_->bodies.size());
    // Reading the answer with the packet parser tests the escaping as well: a bare quote or '<'
    // inside the attribute would end the value early or make the text malformed.
    RuxPacket* answer = RuxPacketCreateFromXml(raw.received[0].c_str(), RuxAllocatorGetDefault());
    ASSERT_NE(nullptr, answer);
    EXPECT_STREQ("scip:b\"<&x", RuxPacketGetSrcUriAttribute(answer));
    EXPECT_STREQ("scip:c@h", RuxPacketGetDstUriAttribute(answer));
    RuxPacketDestroy(answer);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "scip:c@h thinks my uri is scip:b\"<&x"));

    // The ack tells b that its answer arrived. The third copy of request 7 is then dropped with a
    // log line in place of an answer, so the peer still has two answers and the handler one body.
    RawSend(c, R"(<packet srcUri="scip:c@h" dstUri="scip:b&quot;&lt;&amp;x" version="2">)"
               R"(<ack>7</ack></packet>)");
    Run(1 * kMs);
    RawSend(c, request);
    Run(1 * kMs);
    EXPECT_EQ(2u, raw.received.size());
    EXPECT_EQ(1u, b_->bodies.size());
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Ignoring duplicate request 7 from scip:c@h. Response already acked."));
    DropRawConnections();
}

// A datagram that names an entity known at another address does not speak for it.
TEST_F(MemoryStacks, DatagramFromAnotherAddressIsNotTakenForTheEntity)
{
    LogCapture log("warning");
    Build(false, 0);
    Raw first, second;
    // The first datagram makes the peer's URI known at port 6000. The second claims the same URI
    // from port 6001 with a fresh id, so it cannot be taken for a repeat and the address alone
    // decides. It is dropped before the handler and gets no reply.
    RawSend(RawTo("127.0.0.1:6000", &first),
            R"(<packet srcUri="scip:c@h" dstUri="scip:b@127.0.0.1:5002" version="2">)"
            R"(<request transactionId="1"><q></q></request></packet>)");
    Run(1 * kMs);
    RawSend(RawTo("127.0.0.1:6001", &second),
            R"(<packet srcUri="scip:c@h" dstUri="scip:b@127.0.0.1:5002" version="2">)"
            R"(<request transactionId="2"><evil></evil></request></packet>)");
    Run(1 * kMs);
    EXPECT_EQ(std::vector<std::string>{"<q></q>"}, b_->bodies);
    EXPECT_TRUE(second.received.empty());
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_WARNING, "Dropping packet for scip:c@h from"));
    DropRawConnections();
}

std::string Frame(const std::string& payload, bool last)
{
    // An 8-byte header goes before the payload: 'R', 'X', a zero, a flag that is 0 on the last
    // frame of a packet and 1 on the others, then the length with its highest byte first. A
    // payload of 300 bytes has the length bytes 0, 0, 1, 44.
    std::string f = {'R', 'X', 0, static_cast<char>(last ? 0 : 1)};
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((n >> shift) & 0xff));
    return f + payload;
}

// On a stream a packet in several frames and reads is handed over once; a packet with a syntax
// error is skipped with its position logged and the next one is processed.
TEST_F(MemoryStacks, StreamFramingAndSyntaxErrors)
{
    LogCapture log("error");
    Build(true, 0);
    network_.SetFaults({0, 0, 0, 0, 5});
    Raw raw;
    RuxTransportConnection* c = RawTo("127.0.0.1:6000", &raw);
    const std::string packet =
        R"(<packet srcUri="scip:c@h" dstUri="scip:b@127.0.0.1:5002" )"
        R"(version="2"><request transactionId="1"><q></q></request></packet>)";
    // The packet is cut after 30 and after 70 characters, in the middle of its markup, and only
    // the third frame is flagged as last. A single body shows that the pieces were put together
    // before parsing.
    RawSend(c, Frame(packet.substr(0, 30), false) + Frame(packet.substr(30, 40), false) +
                   Frame(packet.substr(70), true));
    Run(1 * kMs);
    EXPECT_EQ(std::vector<std::string>{"<q></q>"}, b_->bodies);
    // The end tag does not match its start tag, so the text is malformed while its frame is whole.
    // The frame length tells where the bad packet ends, and the stream can go on with the next
    // one.
    RawSend(c, Frame(R"(<packet srcUri="scip:c@h" dstUri="d" version="2"><request )"
                     R"(transactionId="2"><a></b></request></packet>)",
                     true));
    Run(1 * kMs);
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "Syntax Error: Line 1, Column "));
    std::string third = packet;
    // The first "1" in quotes is the transactionId, as version holds "2". The new id keeps this
    // packet from counting as a repeat of request 1.
    third.replace(third.find("\"1\""), 3, "\"3\"");
    RawSend(c, Frame(third, true));
    Run(1 * kMs);
    EXPECT_EQ(2u, b_->bodies.size());
    std::string received;
    for (const std::string& piece : raw.received) received += piece;
    EXPECT_EQ(2u, Occurrences(received, "<response "));  // framed answers to 1 and 3
    DropRawConnections();
    Run(1 * kMs);
}

// Nobody holds the entity of an inbound stream: answering its request releases it from inside the
// packet's processing, and its deletion closes the connection only once the parse is done.
TEST_F(MemoryStacks, EntityReleasedWhileItsConnectionParses)
{
    Build(true, 0);
    b_->holdEntities = false;
    Raw raw;
    RuxTransportConnection* c = RawTo("127.0.0.1:6000", &raw);
    RawSend(c, Frame(R"(<packet srcUri="scip:c@h" dstUri="scip:b@127.0.0.1:5002" version="2">)"
                     R"(<request transactionId="1"><q></q></request></packet>)",
                     true));
    Run(1 * kMs);
    // The entity is deleted on another thread, in real time, while the test clock stands still.
    // Run(0) at each try delivers what that thread has put on the network, until the peer sees its
    // connection closed.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            Run(0);
            return RuxTransportConnectionGetState(c) == RUX_TRANSPORT_CONNECTION_CLOSED;
        }));
    std::string received;
    for (const std::string& piece : raw.received) received += piece;
    EXPECT_EQ(1u, Occurrences(received, "<response "));
    EXPECT_EQ(nullptr, RuxProtocolStackGetRemote(&b_->stack, "scip:c@h"));
    DropRawConnections();
}

// A second connection claiming a peer's URI replaces its live one only from the same IP address.
TEST_F(MemoryStacks, InboundConnectionIsReplacedOnlyFromTheSameIp)
{
    LogCapture log("warning");
    Build(true, 0);
    // Puts the id into the element name as well, so the recorded bodies tell which connection got
    // through.
    const auto request = [](int id)
    {
        return Frame(R"(<packet srcUri="scip:c@h" dstUri="scip:b@127.0.0.1:5002" version="2">)"
                     R"(<request transactionId=")" +
                         std::to_string(id) + R"("><r)" + std::to_string(id) +
                         "/></request></packet>",
                     true);
    };
    Raw first, other, same;
    RuxTransportConnection* c1 = RawTo("127.0.0.2:6000", &first);
    RawSend(c1, request(1));
    Run(1 * kMs);
    // c2 comes from another IP address while c1 is still open: its request never reaches the
    // handler and the refusal is logged. c3 shares c1's IP address and differs only in port, which
    // is enough to take over the URI, so c1 is closed and request 3 handled.
    RuxTransportConnection* c2 = RawTo("127.0.0.3:6000", &other);
    RawSend(c2, request(2));
    Run(1 * kMs);
    EXPECT_EQ(std::vector<std::string>{"<r1></r1>"}, b_->bodies);
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_WARNING, "from another address refused"));
    RuxTransportConnection* c3 = RawTo("127.0.0.2:6001", &same);
    RawSend(c3, request(3));
    Run(1 * kMs);
    EXPECT_EQ((std::vector<std::string>{"<r1></r1>", "<r3></r3>"}), b_->bodies);
    EXPECT_EQ(RUX_TRANSPORT_CONNECTION_CLOSED, RuxTransportConnectionGetState(c1));
    EXPECT_EQ(RUX_TRANSPORT_CONNECTION_OPEN, RuxTransportConnectionGetState(c3));
    DropRawConnections();
    Run(1 * kMs);
}

// An accepted connection that never completes a packet is closed when a later one arrives more than
// 10 s after it.
TEST_F(MemoryStacks, SilentInboundConnectionExpires)
{
    LogCapture log("warning");
    Build(true, 0);
    Raw silent, later, last;
    RuxTransportConnection* c1 = RawTo("127.0.0.2:6000", &silent);
    Run(1 * kMs);
    // c1 opens at 0 and sends nothing. c2 comes at 9999 ms, still within 10 s, so c1 stays open.
    // The last one comes at 10002 ms and ends c1, while c2, just 3 ms old and silent too, remains.
    Run(9998 * kMs);
    RuxTransportConnection* c2 = RawTo("127.0.0.2:6001", &later);
    Run(1 * kMs);
    EXPECT_EQ(RUX_TRANSPORT_CONNECTION_OPEN, RuxTransportConnectionGetState(c1));
    Run(2 * kMs);
    RawTo("127.0.0.2:6002", &last);
    Run(1 * kMs);
    EXPECT_EQ(RUX_TRANSPORT_CONNECTION_CLOSED, RuxTransportConnectionGetState(c1));
    EXPECT_EQ(RUX_TRANSPORT_CONNECTION_OPEN, RuxTransportConnectionGetState(c2));
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                            "No data received on connection from 127.0.0.2:6000. Closing."));
    DropRawConnections();
    Run(1 * kMs);
}

// A message that fits no packet fails at once; the limits of each kind of transport.
TEST_F(MemoryStacks, OversizedMessageFails)
{
    LogCapture log("error");
    Build(false, 0);
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    EXPECT_EQ(65507u, RuxProtocolStackParametersGetMaxPacketSize(&parameters_));
    RuxProtocolStackParameters reliable;
    RuxProtocolStackParametersConstructReliable(&reliable);
    EXPECT_EQ(1024u * 1024u, RuxProtocolStackParametersGetMaxPacketSize(&reliable));
    // With its tags the body alone is 65514 bytes, 7 over the limit before any envelope is added.
    const std::string big = "<b>" + std::string(65507, 'x') + "</b>";
    // The caller learns of the failure from the null result; no completion callback follows, and
    // the entity can still send the small request afterwards.
    EXPECT_EQ(nullptr, a_->Send(toB_, big.c_str()));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Message exceeds maximum packet size"));
    EXPECT_TRUE(a_->responses.empty());
    ASSERT_NE(nullptr, a_->Send(toB_, "<small></small>"));
    Run(1 * kMs);
    EXPECT_EQ(std::vector<std::string>{"<small></small>"}, b_->bodies);
}

// A loopback tunnel: what one stack writes the test hands to the other, then reports the write.
struct LoopTunnel
{
    RuxProtocolStackTunnel base;  // first
    RuxRemoteEntity* entity;
    struct Link* link;
};
struct Link
{
    struct Pending
    {
        LoopTunnel* from;
        std::string text;
        RuxTransactionList* transactions;
    };
    std::vector<Pending> pending;
    RuxProtocolStack* owner[2] = {nullptr, nullptr};
    std::atomic<int> tunnels{0};  // the deletion thread destroys tunnels
    bool deliver = true;

    // Delivers every written packet to the other stack and reports to the writer (or reports the
    // loss of every packet).
    void Flush()
    {
        while (!pending.empty())
        {
            // Copied out and removed before it is processed, because the receiver may answer at
            // once and TunnelWrite then appends to pending, which can move its elements. The loop
            // picks that answer up too, so one Flush carries a request over and its response back.
            Pending p = pending.front();
            pending.erase(pending.begin());
            RuxProtocolStack* to = p.from->entity->stack == owner[0] ? owner[1] : owner[0];
            if (deliver)
                RuxProtocolStackProcessPacketFromTunnel(to, p.text.c_str(), this);
            // The report is due for a lost packet too, where it is the only sign of the loss that
            // the writer gets in this test. The transaction list goes back with it as it came.
            RuxRemoteEntityTunnelSendComplete(p.from->entity, deliver, p.transactions);
        }
    }
};
bool TunnelWrite(RuxProtocolStackTunnel* t, const char* text, size_t length,
                 RuxTransactionList* transactions)
{
    auto* tunnel = reinterpret_cast<LoopTunnel*>(t);
    // Only queues, with a copy of the text. Delivering here would run the other stack inside this
    // one's send.
    tunnel->link->pending.push_back({tunnel, std::string(text, length), transactions});
    return true;
}
void TunnelDestroy(RuxProtocolStackTunnel* t)
{
    auto* tunnel = reinterpret_cast<LoopTunnel*>(t);
    --tunnel->link->tunnels;
    delete tunnel;
}
const RuxProtocolStackTunnelPlugIn kTunnelTable = {TunnelWrite, TunnelDestroy};
RuxProtocolStackTunnel* MakeTunnel(RuxRemoteEntity* entity, void* session, RuxAllocator*)
{
    auto* tunnel = new LoopTunnel;
    // The stack works with base alone, and the table brings its calls back to TunnelWrite and
    // TunnelDestroy. The entity and the session are kept for later: Flush reports to the one, and
    // writes are queued in the other.
    RuxProtocolStackTunnelConstructBase(&tunnel->base, &kTunnelTable);
    tunnel->entity = entity;
    tunnel->link = static_cast<Link*>(session);
    ++tunnel->link->tunnels;
    return &tunnel->base;
}

// The tunnel carries the request one way and the response the other; its report of a failed write
// ends the request with no response.
TEST(ProtocolStackTunnel, CarriesPacketsBothWaysAndReportsComplete)
{
    RuxTestClock clock;
    RuxTimerManager timers;
    ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers, 16, 1, RuxAllocatorGetDefault()));
    for (bool delivered : {true, false})
    {
        SCOPED_TRACE(delivered ? "delivered" : "lost");
        // Declared outside the block of the nodes, because tunnels may be destroyed as late as
        // their stacks and each then lowers the counter in link. A count of 0 after the block
        // shows that none was left.
        Link link;
        {
            RuxProtocolStackParameters p;
            RuxProtocolStackParametersConstructReliable(&p);
            RuxProtocolStackParametersSetSendDelay(&p, 0);
            Node a(&timers, "cmcp:a"), b(&timers, "cmcp:b");
            link.owner[0] = &a.stack;
            link.owner[1] = &b.stack;
            link.deliver = delivered;
            for (Node* n : {&a, &b})
            {
                ASSERT_TRUE(RuxProtocolStackAddTunnel(&n->stack, n->uri.c_str(), &p, MakeTunnel));
                ASSERT_TRUE(RuxProtocolStackStart(&n->stack));
            }
            RuxRemoteEntity* toB =
                RuxProtocolStackGetOrCreateRemoteByTunnel(&a.stack, "cmcp:b", &link);
            ASSERT_NE(nullptr, toB);
            RuxTransaction* t = a.Send(toB, "<hello></hello>");
            ASSERT_NE(nullptr, t);
            // With no send delay the tunnel's write happens inside Send, so the request already
            // counts as sent while its text still lies in pending.
            EXPECT_EQ(RUX_TRANSACTION_REQUEST_SENT, RuxTransactionGetState(t));
            link.Flush();
            EXPECT_EQ(delivered ? std::vector<std::string>{"<hello></hello>"}
                                : std::vector<std::string>{},
                      b.bodies);
            // In the lost case b sees nothing and a's callback comes with a null response,
            // recorded as "-". The same failure counts once in the entity's statistics.
            EXPECT_EQ(std::vector<std::string>{delivered ? "<ok></ok>" : "-"}, a.responses);
            RuxTransactionStatistics s;
            RuxRemoteEntityGetStatistics(toB, &s);
            EXPECT_EQ(delivered ? 0u : 1u, s.requestSendFailures);
            RuxRemoteEntityRemoveReference(toB);
        }
        EXPECT_EQ(0, link.tunnels);
    }
    RuxTimerManagerDestruct(&timers);
}

// A tunnel that works like a session's: every write holds a reference on the entity until the
// test reports it, and the report needs only the entity (the tunnel itself may be gone by then).
struct HoldingLink
{
    struct Write
    {
        RuxRemoteEntity* entity;
        std::string text;
        RuxTransactionList* transactions;
    };
    std::mutex mutex;  // the deletion thread writes
    std::vector<Write> writes;
    std::atomic<int> tunnels{0};

    std::vector<Write> Writes()
    {
        std::lock_guard lock(mutex);
        return writes;
    }
    void ReportAll(bool success)
    {
        // The list is taken under the lock and reported without it. A report may lead the stack to
        // write again, and HoldingTunnelWrite locks the same mutex, which one thread must not lock
        // twice.
        std::vector<Write> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(writes);
        }
        for (const Write& w : taken)
        {
            // The reference is dropped after the report, because it may be the last one that keeps
            // the entity alive.
            RuxRemoteEntityTunnelSendComplete(w.entity, success, w.transactions);
            RuxRemoteEntityRemoveReference(w.entity);
        }
    }
};
struct HoldingTunnel
{
    RuxProtocolStackTunnel base;  // first
    RuxRemoteEntity* entity;
    HoldingLink* link;
};
bool HoldingTunnelWrite(RuxProtocolStackTunnel* t, const char* text, size_t length,
                        RuxTransactionList* transactions)
{
    auto* tunnel = reinterpret_cast<HoldingTunnel*>(t);
    // Taken before the write is recorded, so the entity cannot go between now and ReportAll, even
    // after the tunnel has been destroyed.
    RuxRemoteEntityAddReference(tunnel->entity);
    std::lock_guard lock(tunnel->link->mutex);
    tunnel->link->writes.push_back({tunnel->entity, std::string(text, length), transactions});
    return true;
}
void HoldingTunnelDestroy(RuxProtocolStackTunnel* t)
{
    auto* tunnel = reinterpret_cast<HoldingTunnel*>(t);
    --tunnel->link->tunnels;
    delete tunnel;
}
const RuxProtocolStackTunnelPlugIn kHoldingTunnelTable = {HoldingTunnelWrite, HoldingTunnelDestroy};
RuxProtocolStackTunnel* MakeHoldingTunnel(RuxRemoteEntity* entity, void* session, RuxAllocator*)
{
    auto* tunnel = new HoldingTunnel;
    RuxProtocolStackTunnelConstructBase(&tunnel->base, &kHoldingTunnelTable);
    tunnel->entity = entity;
    tunnel->link = static_cast<HoldingLink*>(session);
    ++tunnel->link->tunnels;
    return &tunnel->base;
}

// An entity released while its packet waits for the send delay (the peer answered the request
// before it left, so no transaction holds the entity any more): the deletion thread's stop writes
// the queued packet through the tunnel, and the entity lives on until the tunnel reports that
// write.
TEST(ProtocolStackTunnel, ReleasedEntityOutlivesTheWriteOfItsFinalStop)
{
    LogCapture log("info");
    RuxTestClock clock;  // the send timer never fires: only the stop sends
    RuxTimerManager timers;
    ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers, 16, 1, RuxAllocatorGetDefault()));
    HoldingLink link;
    {
        RuxProtocolStackParameters p;
        RuxProtocolStackParametersConstructReliable(&p);  // 20 ms send delay
        Node a(&timers, "cmcp:a");
        ASSERT_TRUE(RuxProtocolStackAddTunnel(&a.stack, "cmcp:a", &p, MakeHoldingTunnel));
        ASSERT_TRUE(RuxProtocolStackStart(&a.stack));
        RuxRemoteEntity* toB = RuxProtocolStackGetOrCreateRemoteByTunnel(&a.stack, "cmcp:b", &link);
        RuxRemoteEntity* toC = RuxProtocolStackGetOrCreateRemoteByTunnel(&a.stack, "cmcp:c", &link);
        ASSERT_NE(nullptr, toB);
        ASSERT_NE(nullptr, toC);
        RuxRemoteEntitySetNextRequestIdForTest(toB, 7);
        RuxTransaction* t = a.Send(toB, "<hello></hello>");
        ASSERT_NE(nullptr, t);
        // The clock stands still, so the request stays queued. The response below carries its id,
        // 7, and completes it before a byte is written, as the empty Writes() confirms.
        EXPECT_EQ(RUX_TRANSACTION_REQUEST_QUEUED, RuxTransactionGetState(t));
        RuxProtocolStackProcessPacketFromTunnel(
            &a.stack,
            R"(<packet srcUri="cmcp:b" dstUri="cmcp:a" version="2">)"
            R"(<response transactionId="7"><ok></ok></response></packet>)",
            &link);
        EXPECT_EQ(std::vector<std::string>{"<ok></ok>"}, a.responses);
        EXPECT_TRUE(link.Writes().empty());

        // The deletion thread takes the entities in order: once c is gone it is done with b.
        RuxRemoteEntityRemoveReference(toB);
        RuxRemoteEntityRemoveReference(toC);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return log.CountContaining(RUX_LOG_INFO, "\nEntity: cmcp:c\n") == 1; }));
        // One write, and it is b's: c had nothing queued. b can no longer be looked up by now, yet
        // its deletion has not been logged, because the recorded write still holds a reference.
        const std::vector<HoldingLink::Write> writes = link.Writes();
        ASSERT_EQ(1u, writes.size());
        EXPECT_EQ(toB, writes[0].entity);
        EXPECT_EQ(1u, Occurrences(writes[0].text, "<hello></hello>"));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "\nEntity: cmcp:b\n"));
        EXPECT_EQ(nullptr, RuxProtocolStackGetRemote(&a.stack, "cmcp:b"));

        // The report reaches a live entity, whose last reference then lets it go.
        link.ReportAll(true);
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return log.CountContaining(RUX_LOG_INFO, "\nEntity: cmcp:b\n") == 1; }));
        // Still one entry: the late report on the write does not complete the answered request
        // again.
        EXPECT_EQ(std::vector<std::string>{"<ok></ok>"}, a.responses);
    }
    EXPECT_EQ(0, link.tunnels);
    RuxTimerManagerDestruct(&timers);
}

TEST(ProtocolStackLifecycle, HeldEntitiesAreReportedAndReleasedOnesDeleted)
{
    LogCapture log("info");
    RuxTestClock clock;
    RuxTimerManager timers;
    ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers, 16, 1, RuxAllocatorGetDefault()));
    RuxMemoryNetwork network;
    RuxMemoryTransport transport(&network, "MEMUDP", false);
    RuxProtocolStackParameters p;
    RuxProtocolStackParametersConstructUnreliable(&p);
    RuxTransportAddress local, peer1, peer2;
    ASSERT_TRUE(transport.MakeAddress("127.0.0.1:5001", &local));
    ASSERT_TRUE(transport.MakeAddress("127.0.0.1:7001", &peer1));
    ASSERT_TRUE(transport.MakeAddress("127.0.0.1:7002", &peer2));
    RuxRemoteEntity* held = nullptr;
    {
        Node a(&timers, "scip:a");
        ASSERT_TRUE(RuxProtocolStackAddTransport(&a.stack, transport.get(), &p));
        ASSERT_NE(nullptr,
                  RuxProtocolStackAddListener(&a.stack, "scip:a", transport.get(), &local));
        ASSERT_TRUE(RuxProtocolStackStart(&a.stack));
        // Once started, a stack takes no second start, transport or listener. With no tunnel set
        // up, asking for a tunnel entity returns null and logs an error.
        EXPECT_FALSE(RuxProtocolStackStart(&a.stack));
        EXPECT_FALSE(RuxProtocolStackAddTransport(&a.stack, transport.get(), &p));
        EXPECT_EQ(nullptr, RuxProtocolStackAddListener(&a.stack, "x", transport.get(), &local));
        EXPECT_EQ(nullptr, RuxProtocolStackGetOrCreateRemoteByTunnel(&a.stack, "t", nullptr));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Cannot create remote: Tunnel mode not configured"));

        RuxRemoteEntity* released =
            RuxProtocolStackGetOrCreateRemote(&a.stack, "scip:gone", transport.get(), &peer1);
        held = RuxProtocolStackGetOrCreateRemote(&a.stack, "scip:held", transport.get(), &peer2);
        ASSERT_NE(nullptr, released);
        ASSERT_NE(nullptr, held);
        // The test gives up its only reference, so the deletion thread removes the entity and logs
        // its statistics; the wait is for that thread.
        RuxRemoteEntityRemoveReference(released);
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return log.CountContaining(RUX_LOG_INFO, "\nEntity: scip:gone\n") == 1; }));
        EXPECT_EQ(nullptr, RuxProtocolStackGetRemote(&a.stack, "scip:gone"));
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_INFO, "Requests Sent               "));
        RuxProtocolStackStop(&a.stack);
        // The stopped entity refuses to send.
        EXPECT_EQ(nullptr, a.Send(held, "<x></x>"));
    }
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "Remotes not deleted: 1"));
    // Not freed by the stack: its user still holds it, and may still read it.
    EXPECT_STREQ("scip:held", RuxRemoteEntityGetUriCStr(held));
    // The stack has let go of the entity, so the test must take it apart by hand: destruct first,
    // then return the memory, with the size of the struct, to the default allocator that the node
    // gave the stack.
    RuxRemoteEntityDestruct(held);
    RuxAllocatorDeallocate(RuxAllocatorGetDefault(), held, sizeof(RuxRemoteEntity));
    for (RuxTransportAddress* a : {&local, &peer1, &peer2}) RuxTransportAddressDestruct(a);
    RuxTimerManagerDestruct(&timers);
}

// Two stacks over the real UDP and TCP transports on 127.0.0.1, on the real clock, without send
// delay: three requests one after the other, each answered.
TEST(ProtocolStackSockets, RoundTripsOverUdpAndTcp)
{
    for (bool tcp : {false, true})
    {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        // Time stands still, so a loaded machine cannot bring a retransmission into the packet
        // counts below; the sockets are real.
        RuxTestClock clock;
        LogCapture log("all");
        RuxSocketTimerLoop loop;
        ASSERT_NE(nullptr,
                  RuxSocketTimerLoopConstruct(&loop, "stack", 0, RuxAllocatorGetDefault()));
        RuxUdpTransport udp;
        RuxTcpTransport tcpTransport;
        RuxTransport* transport = nullptr;
        if (tcp)
        {
            ASSERT_NE(nullptr, RuxTcpTransportConstruct(&tcpTransport,
                                                        RuxSocketTimerLoopGetSocketEngine(&loop),
                                                        RuxAllocatorGetDefault()));
            transport = RuxTcpTransportGetTransport(&tcpTransport);
        }
        else
        {
            ASSERT_NE(nullptr,
                      RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                               RuxAllocatorGetDefault()));
            transport = RuxUdpTransportGetTransport(&udp);
        }
        RuxProtocolStackParameters p;
        if (tcp)
            RuxProtocolStackParametersConstructReliable(&p);
        else
            RuxProtocolStackParametersConstructUnreliable(&p);
        RuxProtocolStackParametersSetSendDelay(&p, 0);
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop);
        {
            // The nodes live in a block of their own so that they are gone before the loop stops
            // and the transport is destructed.
            Node a(timers, "scip:a"), b(timers, "scip:b");
            RuxTransportAddress bAddress;
            for (Node* n : {&a, &b})
            {
                RuxTransportAddress any;
                // Port 0 lets the system choose a free port, so the two listeners cannot collide;
                // b's real port is read from its socket below. 11 is the length of the address
                // string.
                ASSERT_NE(nullptr, RuxTransportAddressConstructFromString(&any, transport,
                                                                          "127.0.0.1:0", 11));
                ASSERT_TRUE(RuxProtocolStackAddTransport(&n->stack, transport, &p));
                n->socket = RuxProtocolStackAddListener(&n->stack, n->uri.c_str(), transport, &any);
                ASSERT_NE(nullptr, n->socket);
                RuxTransportAddressDestruct(&any);
                ASSERT_TRUE(RuxProtocolStackStart(&n->stack));
            }
            ASSERT_TRUE(RuxTransportSocketGetLocalAddress(b.socket, &bAddress));
            RuxRemoteEntity* toB =
                RuxProtocolStackGetOrCreateRemote(&a.stack, "scip:b", transport, &bAddress);
            ASSERT_NE(nullptr, toB);
            RuxRemoteEntitySetNextRequestIdForTest(toB, 1);
            const char* bodies[] = {"<one></one>", "<two></two>", "<three></three>"};
            for (size_t i = 0; i < 3; ++i)
            {
                ASSERT_NE(nullptr, a.Send(toB, bodies[i]));
                // Each answer is awaited before the next send, so the bodies arrive in order and
                // two requests cannot meet in one packet.
                EXPECT_TRUE(RuxTestWaitFor([&] { return a.Responses() == i + 1; }));
            }
            EXPECT_EQ((std::vector<std::string>{bodies, bodies + 3}), b.bodies);
            // Each request left in a datagram of its own, and no ack in a packet by itself: the
            // ack of the first response rides in a later request's packet (UDP only).
            EXPECT_EQ(3u, log.CountContaining(RUX_LOG_SENT, "<packet srcUri=\"scip:a\""));
            // Over UDP the ack for response 1 goes out just once, with a later request. Over TCP
            // there are no acks, which the last check states the other way round: the count is
            // zero exactly when tcp is true.
            EXPECT_EQ(tcp ? 0u : 1u, log.CountContaining(RUX_LOG_SENT, "<ack>1</ack>"));
            EXPECT_EQ(0u, log.CountContaining(RUX_LOG_SENT, "</ack></packet>"));
            EXPECT_EQ(tcp, log.CountContaining(RUX_LOG_SENT, "<ack>") == 0);
            RuxRemoteEntityRemoveReference(toB);
            RuxTransportAddressDestruct(&bAddress);
            RuxProtocolStackStop(&a.stack);
            RuxProtocolStackStop(&b.stack);
        }
        // The loop is stopped before the transport goes and destructed after it, as the transport
        // was built on the loop's socket engine.
        RuxSocketTimerLoopStop(&loop);
        if (tcp)
            RuxTcpTransportDestruct(&tcpTransport);
        else
            RuxUdpTransportDestruct(&udp);
        RuxSocketTimerLoopDestruct(&loop);
    }
}
}  // namespace

namespace
{
// Over real UDP sockets with a 20 ms send delay on the test clock: requests added within the delay
// share one datagram, and the sixteenth sends its packet at once without the clock moving.
TEST(ProtocolStackSockets, UdpSendDelayBatches)
{
    LogCapture log("sent@RuxProtocolStack");
    std::optional<RuxTestClock> clock(std::in_place);
    RuxSocketTimerLoop loop;
    ASSERT_NE(nullptr, RuxSocketTimerLoopConstruct(&loop, "stack", 0, RuxAllocatorGetDefault()));
    RuxUdpTransport udp;
    ASSERT_NE(nullptr, RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                                RuxAllocatorGetDefault()));
    RuxTransport* transport = RuxUdpTransportGetTransport(&udp);
    RuxProtocolStackParameters p;
    RuxProtocolStackParametersConstructUnreliable(&p);
    {
        Node a(RuxSocketTimerLoopGetTimerManager(&loop), "scip:a");
        Node b(RuxSocketTimerLoopGetTimerManager(&loop), "scip:b");
        // Without answers from b, a has no responses to acknowledge, so its packets hold requests
        // alone.
        b.answer = false;
        for (Node* n : {&a, &b})
        {
            RuxTransportAddress any;
            ASSERT_NE(nullptr,
                      RuxTransportAddressConstructFromString(&any, transport, "127.0.0.1:0", 11));
            ASSERT_TRUE(RuxProtocolStackAddTransport(&n->stack, transport, &p));
            n->socket = RuxProtocolStackAddListener(&n->stack, n->uri.c_str(), transport, &any);
            RuxTransportAddressDestruct(&any);
            ASSERT_NE(nullptr, n->socket);
            ASSERT_TRUE(RuxProtocolStackStart(&n->stack));
        }
        RuxTransportAddress bAddress;
        ASSERT_TRUE(RuxTransportSocketGetLocalAddress(b.socket, &bAddress));
        RuxRemoteEntity* toB =
            RuxProtocolStackGetOrCreateRemote(&a.stack, "scip:b", transport, &bAddress);
        ASSERT_NE(nullptr, toB);
        const std::string fromA = "<packet srcUri=\"scip:a\"";
        for (int i = 0; i < 3; ++i) ASSERT_NE(nullptr, a.Send(toB, "<x></x>"));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_SENT, fromA));
        // The wait until b has the three bodies is needed because the sockets work on the loop's
        // own thread. One SENT line from a shows that the requests shared a datagram.
        clock->AdvanceMilliseconds(20);
        EXPECT_TRUE(RuxTestWaitFor([&] { return b.Bodies() == 3; }));
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_SENT, fromA));
        // The clock no longer moves, so only the sixteenth request can have sent this packet: 3 +
        // 16 = 19 bodies at b, and a second SENT line.
        for (int i = 0; i < 16; ++i) ASSERT_NE(nullptr, a.Send(toB, "<y></y>"));
        EXPECT_TRUE(RuxTestWaitFor([&] { return b.Bodies() == 19; }));
        EXPECT_EQ(2u, log.CountContaining(RUX_LOG_SENT, fromA));
        RuxRemoteEntityRemoveReference(toB);
        RuxTransportAddressDestruct(&bAddress);
        RuxProtocolStackStop(&a.stack);
        RuxProtocolStackStop(&b.stack);
    }
    RuxSocketTimerLoopStop(&loop);
    RuxUdpTransportDestruct(&udp);
    RuxSocketTimerLoopDestruct(&loop);
}
}  // namespace

namespace
{
// One thread sends requests on a plain UDP entity while the test stops the stack, 200 times.
// Every request that RuxRemoteEntitySendRequest answered with a transaction gets exactly one
// callback, with no response, even when the stop's shutdown reaches it while it is still being
// handed to its datagram; every refused request gets none. The peer is a bound socket that never
// reads, so no response can race the stop.
TEST(ProtocolStackStop, EveryTakenRequestCompletesOnceWhenTheStackStopsUnderASender)
{
    constexpr int kRuns = 200;
    constexpr int kMostSends = 20000;
    struct Sent
    {
        // completions and answered are atomic because callbacks may run on a thread other than the
        // sender's. taken is plain: the sender writes it and the test reads it after the join.
        std::atomic<int> completions{0};
        std::atomic<bool> answered{false};
        bool taken = false;
    };
    const auto done = [](RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* sent = static_cast<Sent*>(data);
        if (response)
            sent->answered = true;
        ++sent->completions;
    };
    LogCapture log("warning@RuxProtocolStack");
    RuxTestClock clock;  // no retransmission or time-out fires meanwhile
    RuxSocketTimerLoop loop;
    ASSERT_NE(nullptr, RuxSocketTimerLoopConstruct(&loop, "stack", 0, RuxAllocatorGetDefault()));
    RuxUdpTransport udp;
    ASSERT_NE(nullptr, RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                                RuxAllocatorGetDefault()));
    RuxTransport* transport = RuxUdpTransportGetTransport(&udp);
    // The port is left 0 in the zeroed bound, so bind picks one and getsockname reads it back.
    // Being bound, the socket takes in datagrams although nobody receives from it; what overflows
    // its buffer is dropped by the system.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(0, bind(silent, reinterpret_cast<sockaddr*>(&bound), sizeof bound));
    ASSERT_EQ(0, getsockname(silent, reinterpret_cast<sockaddr*>(&bound), &length));
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(bound.sin_port));
    RuxTransportAddress peerAddress;
    ASSERT_NE(nullptr, RuxTransportAddressConstructFromString(&peerAddress, transport, peer.c_str(),
                                                              peer.size()));
    RuxProtocolStackParameters p;
    RuxProtocolStackParametersConstructUnreliable(&p);
    RuxProtocolStackParametersSetSendDelay(&p, 0);
    RuxRequest request;
    RuxRequestConstruct(&request, "<x></x>", 0, RuxAllocatorGetDefault());
    size_t takenInAll = 0;
    {
        Node a(RuxSocketTimerLoopGetTimerManager(&loop), "scip:a");
        RuxTransportAddress any;
        ASSERT_NE(nullptr,
                  RuxTransportAddressConstructFromString(&any, transport, "127.0.0.1:0", 11));
        ASSERT_TRUE(RuxProtocolStackAddTransport(&a.stack, transport, &p));
        ASSERT_NE(nullptr, RuxProtocolStackAddListener(&a.stack, "scip:a", transport, &any));
        RuxTransportAddressDestruct(&any);
        for (int run = 0; run < kRuns; ++run)
        {
            SCOPED_TRACE("run " + std::to_string(run));
            // The same stack is started and stopped in each run. A URI of its own gives each run a
            // new entity instead of one that was stopped before.
            ASSERT_TRUE(RuxProtocolStackStart(&a.stack));
            const std::string uri = "scip:b" + std::to_string(run);
            RuxRemoteEntity* toB =
                RuxProtocolStackGetOrCreateRemote(&a.stack, uri.c_str(), transport, &peerAddress);
            ASSERT_NE(nullptr, toB);
            std::deque<Sent> sent;  // grows on the sender only; its elements stay in place
            std::atomic<int> taken{0};
            std::thread sender(
                [&]
                {
                    for (int i = 0; i < kMostSends; ++i)
                    {
                        // The entry must exist before the send, as the callback may come while the
                        // call is still running. A refusal leaves an entry with taken false, which
                        // must show 0 completions, and ends the sender.
                        Sent& s = sent.emplace_back();
                        if (!RuxRemoteEntitySendRequest(toB, &request, done, &s))
                            return;
                        s.taken = true;
                        ++taken;
                    }
                });
            // Waits for 1 to 7 accepted requests, depending on the run, so that the stop meets the
            // sender at different points; in run 9 it waits for 3.
            while (taken.load() < 1 + run % 7 && taken.load() < kMostSends)
                std::this_thread::yield();
            RuxProtocolStackStop(&a.stack);
            sender.join();
            // Fewer than the limit means that a refusal ended the sender, not the loop bound.
            EXPECT_LT(taken.load(), kMostSends) << "the stopped entity kept taking requests";
            for (const Sent& s : sent)
            {
                // After the stop and the join no callback may be outstanding: a taken request has
                // had exactly one, a refused one none.
                EXPECT_EQ(s.taken ? 1 : 0, s.completions.load());
                EXPECT_FALSE(s.answered.load());
            }
            takenInAll += static_cast<size_t>(taken.load());
            RuxRemoteEntityRemoveReference(toB);
        }
    }
    // The wait above lets no run stop before at least one request was taken, so 200 runs give a
    // total of 200 or more.
    EXPECT_GE(takenInAll, static_cast<size_t>(kRuns));
    // Neither warning may appear: each stands for a transaction that the named function met in a
    // state it did not expect.
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_WARNING,
                                      "Unexpected state 0 in "
                                      "RuxTransactionOnManagerShutdown"));
    EXPECT_EQ(0u,
              log.CountContaining(RUX_LOG_WARNING, "Unexpected state 12 in RuxTransactionSent"));
    RuxRequestDestruct(&request);
    RuxTransportAddressDestruct(&peerAddress);
    close(silent);
    RuxSocketTimerLoopStop(&loop);
    RuxUdpTransportDestruct(&udp);
    RuxSocketTimerLoopDestruct(&loop);
}
}  // namespace

// Connectivity checks of one agent against peers of the test's own making: pair priorities, the
// initial check states by foundation, the nomination timer, the validation of incoming requests,
// role conflicts, USE-CANDIDATE, early requests, a peer without ICE, and the checks on the sources
// of nomination responses and of media.

#include <set>

#include "RuxIceTesting.h"
#include "RuxLogCapture.h"

using namespace checktest;
using namespace rux::ice;

namespace
{
// The peer's credentials as the agent learns them by signalling. ValidRequest puts the same
// fragment into USERNAME, so changing one without the other makes valid requests fail.
const char* kPeerUfrag = "peer";
// Keys the success responses the peer sends. Requests towards the agent are keyed with the agent's
// own password instead, as ValidRequest does.
const char* kPeerPassword = "peerpasswordpeerpasswd";

// Waits for the agent's gathering report (no STUN server: it completes at once).
void Gather(Agent& a)
{
    ASSERT_TRUE(a.Gather());
    // Exactly one report is expected, so a second one arriving early would fail the wait as well.
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.gathered.load() == 1; }));
}

// Used as the mapped address in success responses: it equals the host candidate, as if no NAT lay
// between, so the answer reveals no new local address.
std::string HostText(Agent& a, uint64_t component = 1)
{
    return "127.0.0.1:" + std::to_string(a.HostPort(component));
}

// The peer socket as a signalled remote candidate of every component.
void SignalPeer(Env& env, Agent& a, const std::vector<std::pair<PeerSocket*, uint32_t>>& peers,
                const char* ufrag = kPeerUfrag)
{
    // Both a fragment and a password are given, which makes the peer one that uses ICE; the
    // addresses below therefore need a foundation and a priority.
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), ufrag, kPeerPassword, false));
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(a.s()); ++c)
    {
        AddressVector v;
        for (size_t i = 0; i < peers.size(); ++i)
        {
            Address address(env.Udp(), peers[i].first->text());
            // The foundation follows the peer's index and is the same in every component: with two
            // peers, each component gets R0 and R1.
            const std::string foundation = "R" + std::to_string(i);
            address.Candidate(foundation.c_str(), peers[i].second);
            v.Add(address.get());
        }
        ASSERT_TRUE(RuxIceMediaStreamSetRemoteAddresses(a.s(), c, v.get()));
    }
}

// The one address a peer without ICE signals for a component.
void SignalDefaultAddress(Env& env, Agent& a, uint64_t component, PeerSocket& peer)
{
    Address remote(env.Udp(), peer.text());
    // No foundation or priority is passed, unlike in SignalPeer. That is enough for a peer without
    // ICE, while an ICE peer's address is refused without them.
    remote.Default();
    AddressVector v;
    v.Add(remote.get());
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteAddresses(a.s(), component, v.get()));
}

// A request that passes every validation step; tests break one field of it at a time. In USERNAME
// the receiver's fragment comes first and the sender's second, and the integrity key is the
// receiver's password.
RequestShape ValidRequest(Agent& a)
{
    RequestShape shape;
    shape.username = a.Ufrag() + ":" + kPeerUfrag;
    shape.integrityKey = a.Password();
    return shape;
}

// The next Binding request the peer receives (skipping nothing else: tests send no media here).
StunSeen NextRequest(PeerSocket& peer, Bytes* raw = nullptr)
{
    // When nothing arrives the result is an empty StunSeen, which callers recognise by its parsed
    // member. Loops that wait for a nomination end that way too.
    Bytes bytes;
    if (!peer.Receive(&bytes))
        return {};
    // The raw bytes are needed to answer: a STUN success response must repeat the transaction ID
    // of its request.
    if (raw)
        *raw = bytes;
    return PeerSocket::Read(bytes);
}

TEST(IcePairPriority, FollowsTheOffererRule)
{
    // The weight of the smaller priority. As a 64-bit value it keeps the products in the table
    // from wrapping at 32 bits.
    const uint64_t k32 = uint64_t{1} << 32;
    struct Row
    {
        bool offerer;
        uint32_t local, remote;
        // Smaller priority times 2^32, plus twice the larger, plus 1 if G exceeds D. For the
        // answerer with local 0 and remote 9, G is 9 and D is 0, giving 0 + 18 + 1 = 19.
        uint64_t expected;  // RFC 5245 §5.7.2 by hand: G is the offerer's candidate priority
    } rows[] = {
        {false, 100, 200, k32 * 100 + 400 + 1},  // G = 200 (remote) > D = 100
        {true, 100, 200, k32 * 100 + 400},       // G = 100 (local) < D = 200
        {true, 7, 7, k32 * 7 + 14},              // equal: no low bit
        {false, 0, 9, 18 + 1},                   // a remote candidate without priority counts 0
        {true, 0xFFFFFFFF, 1, k32 + 2 * uint64_t{0xFFFFFFFF} + 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(PairPriority(r.offerer, r.local, r.remote), r.expected)
            << r.offerer << " " << r.local << " " << r.remote;
}

TEST(IcePairPriority, PairsInTheCheckListCarryIt)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, false, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket peer;
    SignalPeer(env, a, {{&peer, 200}});
    RuxMutexLock(a.mutex());
    // The phase is set by hand so that the lists can be formed without StartChecking, which would
    // also send checks. The mutex is held because ConstructCheckLists expects it.
    a.s()->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    ASSERT_TRUE(ConstructCheckLists(a.s()));
    RuxIceCandidatePair* pair = RuxListFront(&RuxIceMediaStreamGetCheckList(a.s(), 1)->checks);
    // The agent computed this priority itself, so it is read back instead of being written into
    // the expectation.
    const uint32_t local = *RuxTransportAddressGetPriority(&pair->localCandidate->address);
    // The signalled 200 is the smaller of the two and takes the 2^32 weight. The + 0 is the low
    // bit, which stays clear because G = 200 is below the local priority.
    EXPECT_EQ(pair->priority,
              (uint64_t{200} << 32) + 2 * uint64_t{local} + 0);  // answerer: G = 200
    RuxMutexUnlock(a.mutex());
}

// Two streams of one session, two components each, all on 127.0.0.1 (so one local foundation).
class IceFoundations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env_.ok());
        ASSERT_TRUE(a_.ok());
        Gather(a_);
        Address local(env_.Udp(), "127.0.0.1:0");
        local.Default();
        AddressVector locals;
        locals.Add(local.get());
        // The second stream joins the session owned by the first agent, which is what lets the
        // foundation rules reach across streams.
        ASSERT_NE(RuxIceMediaStreamConstruct(&b_, 2, a_.session(), locals.get(), nullptr, nullptr,
                                             nullptr, Alloc()),
                  nullptr);
        // Set only after construction succeeded, so that TearDown never destructs a stream that
        // was not built.
        bLive_ = true;
        ASSERT_TRUE(RuxIceMediaStreamStartAddressGathering(&b_, nullptr, nullptr));
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so this stream goes while the
        // agent's session still exists.
        if (bLive_)
            RuxIceMediaStreamDestruct(&b_);
    }
    void Signal(RuxIceMediaStream* s, const char* foundation)
    {
        ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(s, kPeerUfrag, kPeerPassword, false));
        for (uint64_t c = 1; c <= 2; ++c)
        {
            // Ports 40001 and 40002. No peer has to listen there, since Form only builds the
            // lists.
            Address remote(env_.Udp(), "127.0.0.1:" + std::to_string(40000 + c));
            // Foundation and priority are the same in both components, so only the component
            // number can tell their pairs apart.
            remote.Candidate(foundation, 1000);
            AddressVector v;
            v.Add(remote.get());
            ASSERT_TRUE(RuxIceMediaStreamSetRemoteAddresses(s, c, v.get()));
        }
    }
    // Forms the check lists as the start of checking does, without sending anything.
    void Form(RuxIceMediaStream* s)
    {
        RuxMutexLock(a_.mutex());
        s->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
        // Marks the stream as started within the session. A later stream freezes its pairs for a
        // shared foundation only if the earlier one went through this step.
        RuxIceMultimediaSessionSetStreamCheckingStarted(a_.session(), s, true);
        ASSERT_TRUE(ConstructCheckLists(s));
        RuxMutexUnlock(a_.mutex());
    }
    // Looks at the front pair, which is enough with one host candidate and one remote address per
    // component. The state is copied out while the mutex is held.
    RuxIceCheckState State(RuxIceMediaStream* s, uint64_t component)
    {
        RuxMutexLock(a_.mutex());
        const RuxIceCheckState state =
            RuxListFront(&RuxIceMediaStreamGetCheckList(s, component)->checks)->state;
        RuxMutexUnlock(a_.mutex());
        return state;
    }
    std::string LocalFoundation(RuxIceMediaStream* s)
    {
        RuxMutexLock(a_.mutex());
        // Copied into a string before the mutex is released, so the caller does not hold a pointer
        // into the candidate.
        std::string f = RuxIceLocalCandidateGetFoundation(
            RuxListFront(&RuxIceMediaStreamGetLocalCandidateList(s, 1)->candidates));
        RuxMutexUnlock(a_.mutex());
        return f;
    }

    // Declaration order matters: the agent is constructed from the environment and must be
    // destroyed before it.
    Env env_;
    Agent a_{env_, true, 2, {"UDP 127.0.0.1:0"}};
    RuxIceMediaStream b_;
    bool bLive_ = false;
};

// Four pairs share one foundation pair, and just one of them may wait: component 1 of the stream
// that was formed first. The order of the two Form calls is part of the setup.
TEST_F(IceFoundations, FirstComponentOfTheFirstStreamWaitsTheRestFreeze)
{
    // Precondition of the whole test: with different local foundations the second stream would
    // have no reason to freeze.
    ASSERT_EQ(LocalFoundation(a_.s()), LocalFoundation(&b_));
    Signal(a_.s(), "R1");
    Signal(&b_, "R1");
    Form(a_.s());
    Form(&b_);
    EXPECT_EQ(State(a_.s(), 1), RUX_ICE_CHECK_Waiting);
    EXPECT_EQ(State(a_.s(), 2), RUX_ICE_CHECK_Frozen);
    EXPECT_EQ(State(&b_, 1), RUX_ICE_CHECK_Frozen);  // the earlier stream checks this foundation
    EXPECT_EQ(State(&b_, 2), RUX_ICE_CHECK_Frozen);

    RuxMutexLock(a_.mutex());
    EXPECT_EQ(FindHighestPriorityWaitingCheck(a_.s()),
              RuxListFront(&RuxIceMediaStreamGetCheckList(a_.s(), 1)->checks));
    RuxMutexUnlock(a_.mutex());

    // Unfreezing names the local and remote foundation, and it reaches both components of the
    // stream at once.
    RuxIceMediaStreamUnfreezeCheckFoundation(&b_, LocalFoundation(&b_).c_str(), "R1");
    EXPECT_EQ(State(&b_, 1), RUX_ICE_CHECK_Waiting);
    EXPECT_EQ(State(&b_, 2), RUX_ICE_CHECK_Waiting);
}

// The earlier stream knows its peer but is never formed. Being first in the session is therefore
// not enough to freeze the other stream, which follows the one-component rule on its own.
TEST_F(IceFoundations, ALaterStreamWaitsWhileTheEarlierHasNotStarted)
{
    Signal(a_.s(), "R1");
    Signal(&b_, "R1");
    Form(&b_);
    EXPECT_EQ(State(&b_, 1), RUX_ICE_CHECK_Waiting);
    EXPECT_EQ(State(&b_, 2), RUX_ICE_CHECK_Frozen);
}

// A remote foundation that begins with an exclamation mark is left out of the freezing rule. The
// setup that gives one Waiting pair with R1 gives four here.
TEST_F(IceFoundations, ABangFoundationIsExempt)
{
    Signal(a_.s(), "!R1");
    Signal(&b_, "!R1");
    Form(a_.s());
    Form(&b_);
    for (RuxIceMediaStream* s : {a_.s(), &b_})
        for (uint64_t c = 1; c <= 2; ++c) EXPECT_EQ(State(s, c), RUX_ICE_CHECK_Waiting) << c;
    // Equal priorities in both components: the lower component goes first.
    RuxMutexLock(a_.mutex());
    EXPECT_EQ(FindHighestPriorityWaitingCheck(&b_),
              RuxListFront(&RuxIceMediaStreamGetCheckList(&b_, 1)->checks));
    RuxMutexUnlock(a_.mutex());
}

TEST(IceNominationTimer, IsTwiceTheSlowestCheckButAtLeast400Ms)
{
    struct Row
    {
        // Twice 150 ms is 300 ms, so the 400 ms floor applies; twice 350 ms is 700 ms, which
        // exceeds it.
        uint64_t checkMs, intervalMs;
    } rows[] = {{150, 400}, {350, 700}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.checkMs);
        // Declared first, so that the environment and the agent run on it from their start and are
        // gone before it is.
        RuxTestClock clock;
        Env env;
        ASSERT_TRUE(env.ok());
        Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
        ASSERT_TRUE(a.ok());
        Gather(a);
        // The higher-priority pair never answers, so the confirmed one waits for the timer.
        PeerSocket silent, answering;
        // The silent peer's far larger priority puts its pair first in the checking order and
        // above the answering one. With equal ranks the confirmed pair might be nominated at once
        // and the timer would not show.
        SignalPeer(env, a, {{&silent, 2000000000u}, {&answering, 1000u}});
        ASSERT_TRUE(a.StartChecking());
        // Seeing the first request proves that its check has started before the clock moves;
        // otherwise the pacing step could pass unused.
        ASSERT_TRUE(NextRequest(silent).parsed);
        clock.AdvanceMilliseconds(20);  // one pacing step: the second check
        Bytes request;
        ASSERT_TRUE(NextRequest(answering, &request).parsed);
        // The clock stands still between the request and this step, so the check is measured as
        // exactly checkMs long.
        clock.AdvanceMilliseconds(row.checkMs);
        answering.SendTo(a.HostPort(1),
                         PeerSocket::BuildSuccess(request, HostText(a), kPeerPassword));
        ASSERT_TRUE(RuxTestWaitFor([&] { return a.PairState(1, 1) == RUX_ICE_CHECK_Confirmed; }));
        // The better pair is still undecided, which is the reason why the confirmed one has to
        // wait for the timer.
        EXPECT_EQ(a.PairState(1, 0), RUX_ICE_CHECK_InProgress);

        // Read before the clock moves, so that Settled can wait for work done after the move.
        // Without it the next expectation could pass merely because the timer had not been looked
        // at yet.
        const uint64_t steps = env.Steps();
        clock.AdvanceMilliseconds(row.intervalMs - 1);
        ASSERT_TRUE(env.Settled(steps));
        EXPECT_EQ(a.PairState(1, 1), RUX_ICE_CHECK_Confirmed);
        // This last millisecond completes the interval, so the pair must change now and not one
        // millisecond earlier.
        clock.AdvanceMilliseconds(1);
        ASSERT_TRUE(RuxTestWaitFor([&] { return a.PairState(1, 1) == RUX_ICE_CHECK_Selecting; }));
        StunSeen nomination;
        // Plain checks may still sit in the socket ahead of the nomination. The loop skips them
        // and stops when nothing more arrives.
        do nomination = NextRequest(answering);
        while (nomination.parsed && !nomination.useCandidate);
        EXPECT_TRUE(nomination.useCandidate);
    }
}

// The boundary lies at 200 ms, where doubling gives exactly the 400 ms floor; 201 ms gives 402. In
// the last row Ta is the slower value, so 300 ms doubles to 600 although the check took only 10.
TEST(IceNominationTimer, IntervalTable)
{
    const RuxTime ms = RuxTimeFromMilliseconds(1);
    EXPECT_EQ(NominationTimerInterval(20 * ms, 0), 400 * ms);
    EXPECT_EQ(NominationTimerInterval(20 * ms, 200 * ms), 400 * ms);
    EXPECT_EQ(NominationTimerInterval(20 * ms, 201 * ms), 402 * ms);
    EXPECT_EQ(NominationTimerInterval(300 * ms, 10 * ms), 600 * ms);  // Ta counts too
}

// One agent with a signalled peer, checking not started: requests are answered and queued.
class IceIncoming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env_.ok());
        ASSERT_TRUE(a_.ok());
        Gather(a_);
        // The peer's fragment must be known here, because the remote half of USERNAME is compared
        // only once it has been signalled.
        SignalPeer(env_, a_, {{&peer_, 1000}});
    }
    Env env_;
    Agent a_{env_, true, 1, {"UDP 127.0.0.1:0"}};
    PeerSocket peer_;
};

TEST_F(IceIncoming, ValidationAnswersEachFaultWithItsError)
{
    struct Row
    {
        const char* what;
        // A plain function pointer: the lambdas capture nothing and get the agent as an argument,
        // which lets a row build a USERNAME from its fragment.
        void (*change)(RequestShape*, Agent&);
        uint16_t code;  // 0: success response
        const char* reason;
        std::vector<uint16_t> unknown;
    } rows[] = {
        {"no colon",
         [](RequestShape* r, Agent&) { r->username = "abc"; },
         436,
         "USERNAME missing colon (not a ufrag pair)",
         {}},
        {"no USERNAME",
         [](RequestShape* r, Agent&) { r->username.clear(); },
         401,
         "USERNAME required",
         {}},
        {"wrong local ufrag",
         [](RequestShape* r, Agent&) { r->username = "zzzz:peer"; },
         436,
         "Incorrect local ufrag",
         {}},
        {"wrong remote ufrag",
         [](RequestShape* r, Agent& a) { r->username = a.Ufrag() + ":other"; },
         436,
         "Incorrect remote ufrag",
         {}},
        {"no MESSAGE-INTEGRITY",
         [](RequestShape* r, Agent&) { r->integrityKey.clear(); },
         401,
         "MESSAGE-INTEGRITY required",
         {}},
        {"wrong MESSAGE-INTEGRITY",
         [](RequestShape* r, Agent&) { r->integrityKey = "wrong"; },
         431,
         "Integrity Check Failure",
         {}},
        {"no PRIORITY",
         [](RequestShape* r, Agent&) { r->priority = false; },
         400,
         "Missing PRIORITY attribute",
         {}},
        {"unknown attributes",
         [](RequestShape* r, Agent&) {
             // STUN types below 0x8000 must be understood by the receiver, those from 0x8000 up
             // may be ignored. So 0x8055 does not appear in the list of unknown attributes, and
             // the order of the other two is kept.
             r->extraTypes = {0x0033, 0x8055, 0x0044};
         },
         420,
         "Unsupported attributes",
         {0x0033, 0x0044}},
        {"valid", [](RequestShape*, Agent&) {}, 0, "", {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh valid request, so the fault under test is the only one in
        // it.
        RequestShape shape = ValidRequest(a_);
        row.change(&shape, a_);
        const StunSeen answer = peer_.Ask(a_.HostPort(1), shape);
        ASSERT_TRUE(answer.parsed);
        if (row.code == 0)
        {
            EXPECT_EQ(answer.messageClass, RUX_STUN_MESSAGE_CLASS_SuccessResponse);
            // The success response must report the address the request came from, here the peer's
            // own socket.
            EXPECT_EQ(answer.xorMapped, peer_.text());
            continue;
        }
        EXPECT_EQ(answer.messageClass, RUX_STUN_MESSAGE_CLASS_ErrorResponse);
        EXPECT_EQ(answer.errorCode, row.code);
        EXPECT_EQ(answer.reason, row.reason);
        // Compared for every error, so an error other than 420 must not list any unknown
        // attributes.
        EXPECT_EQ(answer.unknown, row.unknown);
    }
}

// The same agent on a test clock, which stands still unless the test moves it.
class IceIncomingFlood : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env_.ok());
        ASSERT_TRUE(a_.ok());
        Gather(a_);
        SignalPeer(env_, a_, {{&peer_, 1000}});
    }
    // First member, hence constructed before the environment and the agent and destroyed after
    // them.
    RuxTestClock clock_;
    Env env_;
    Agent a_{env_, true, 1, {"UDP 127.0.0.1:0"}};
    PeerSocket peer_;
};

// Anyone who reaches a host candidate may send requests that fail validation, before any
// credential is checked, at any rate: each answered with its error, every line they cause comes at
// most once a second at its call site.
TEST_F(IceIncomingFlood, RequestsThatFailValidationWriteEachLineOnceASecond)
{
    // Capturing starts before the first faulty request, so the counts below cover every request of
    // the loop.
    LogCapture log("info");
    struct Row
    {
        const char* what;
        void (*change)(RequestShape*, Agent&);
        uint16_t code;
    } rows[] = {
        {"no colon", [](RequestShape* r, Agent&) { r->username = "abc"; }, 436},
        {"wrong local ufrag", [](RequestShape* r, Agent&) { r->username = "zzzz:peer"; }, 436},
        {"wrong MESSAGE-INTEGRITY", [](RequestShape* r, Agent&) { r->integrityKey = "wrong"; },
         431},
        {"unknown attributes", [](RequestShape* r, Agent&) { r->extraTypes = {0x0033}; }, 420},
        {"a second PRIORITY and no MESSAGE-INTEGRITY",
         [](RequestShape* r, Agent&)
         {
             // 0x0024 is the type of PRIORITY, and the valid shape already carries one, so the
             // message holds it twice. The missing integrity still decides the answer, 401.
             r->extraTypes = {0x0024};
             r->integrityKey.clear();
         },
         401},
    };
    // Five rows and the malformed request below make 6 × 200 = 1200 requests in each simulated
    // second, 2400 in all.
    constexpr int kEach = 200;
    constexpr int kSeconds = 2;
    for (int second = 0; second < kSeconds; ++second)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.what);
            for (int i = 0; i < kEach; ++i)
            {
                RequestShape shape = ValidRequest(a_);
                row.change(&shape, a_);
                // Waiting for each answer before sending the next request keeps the flood from
                // being thinned out by dropped datagrams.
                const StunSeen answer = peer_.Ask(a_.HostPort(1), shape);
                ASSERT_TRUE(answer.parsed);
                ASSERT_EQ(answer.errorCode, row.code);
            }
        }
        // A request whose USERNAME runs past the message: the STUN layer answers it with 400.
        for (int i = 0; i < kEach; ++i)
        {
            // A STUN header: Binding request, a body of 8 bytes, then the magic cookie. The body
            // length matches what follows, so the header itself is valid.
            Bytes request = {0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42};
            // The 12 bytes of the transaction ID, different for each request of this loop. The
            // largest value is 199 + 11 = 210, so the cast loses nothing.
            for (int b = 0; b < 12; ++b) request.push_back(static_cast<uint8_t>(i + b));
            // USERNAME announces 0x10 = 16 bytes of value, but only 4 are there. The attribute
            // runs past the message although the header's length is right.
            const Bytes username = {0x00, 0x06, 0x00, 0x10, 'a', 'b', 'c', 'd'};
            request.insert(request.end(), username.begin(), username.end());
            peer_.SendTo(a_.HostPort(1), request);
            Bytes answer;
            ASSERT_TRUE(peer_.Receive(&answer));
            // Guards the read of the two type bytes in the next step.
            ASSERT_GE(answer.size(), 2u);
            ASSERT_EQ(answer[0] << 8 | answer[1], 0x0111);  // Binding error response
        }
        // Time moves only here, after all requests of a pass. Each call site may therefore write
        // once more in the next pass.
        clock_.AdvanceSeconds(1);
    }
    size_t total = 0;
    for (const auto& [site, count] : log.CountBySite())
    {
        total += count;
        // Two simulated seconds allow at most two lines per call site, however many of the 2400
        // requests reached it.
        EXPECT_LE(count, static_cast<size_t>(kSeconds)) << site << ": " << log.FirstAt(site);
    }
    // Without this the limit above would also hold if nothing had been captured at all.
    EXPECT_GT(total, 0u);
}

TEST(IceRoleConflict, TheLargerTieBreakerKeepsItsRole)
{
    struct Row
    {
        bool offerer;  // offerer: controlling
        uint64_t own, peer;
        bool answered487;
        bool controllingAfter;
    } rows[] = {
        {true, 5, 9, false, false},  // both controlling, smaller: switch
        {true, 9, 5, true, true},    // larger: 487, keep
        {true, 9, 9, true, true},    // equal: 487, keep
        {false, 5, 9, false, true},  // both controlled, smaller: switch to controlling
        {false, 9, 5, true, false},  // larger keeps controlled
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.offerer) + " " + std::to_string(row.own));
        Env env;
        ASSERT_TRUE(env.ok());
        Agent a(env, row.offerer, 1, {"UDP 127.0.0.1:0"});
        ASSERT_TRUE(a.ok());
        Gather(a);
        PeerSocket peer;
        SignalPeer(env, a, {{&peer, 1000}});
        // Overwrites the session's own value so that the comparison has a known outcome. It has to
        // happen before the request is sent.
        a.session()->tieBreaker = row.own;
        RequestShape shape = ValidRequest(a);
        shape.role = row.offerer ? 1 : 2;  // the peer claims our role
        shape.tieBreaker = row.peer;
        const StunSeen answer = peer.Ask(a.HostPort(1), shape);
        ASSERT_TRUE(answer.parsed);
        // An error code of 0 stands for an answer without an error: the agent then gave way and
        // handled the request.
        EXPECT_EQ(answer.errorCode, row.answered487 ? 487 : 0);
        EXPECT_EQ(RuxIceMediaStreamIsControlling(a.s()), row.controllingAfter);
    }
}

TEST(IceUseCandidate, SelectsAConfirmedPairAtAControlledStream)
{
    Env env;
    ASSERT_TRUE(env.ok());
    // Not the offerer, so the agent is controlled and has to leave the nomination to its peer.
    Agent a(env, false, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket peer;
    SignalPeer(env, a, {{&peer, 1000}});
    ASSERT_TRUE(a.StartChecking());
    Bytes check;
    const StunSeen request = NextRequest(peer, &check);
    ASSERT_TRUE(request.parsed);
    // A controlled agent must not nominate, so its own check goes out without USE-CANDIDATE.
    EXPECT_FALSE(request.useCandidate);
    peer.SendTo(a.HostPort(1), PeerSocket::BuildSuccess(check, HostText(a), kPeerPassword));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.PairState(1, 0) == RUX_ICE_CHECK_Confirmed; }));
    // A confirmed pair alone is not enough here. Checking this first shows that the selection
    // below comes from the peer's request.
    EXPECT_FALSE(a.Selected(1));

    RequestShape nominate = ValidRequest(a);
    nominate.useCandidate = true;
    // The peer takes the controlling role, opposite to the agent's. With the same role the request
    // would start a role conflict instead of a nomination.
    nominate.role = 1;
    nominate.tieBreaker = 1;
    EXPECT_EQ(peer.Ask(a.HostPort(1), nominate).messageClass,
              RUX_STUN_MESSAGE_CLASS_SuccessResponse);
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));
    EXPECT_TRUE(a.checkSuccess.load());
    EXPECT_EQ(a.SelectedRemote(1), peer.text());
}

TEST(IceEarlyRequests, AreReplayedOrDroppedByTheSignalledUfrag)
{
    struct Row
    {
        const char* signalled;
        // Pairs expected after checking starts: the fragment used in the request matches the first
        // row's signalled one and not the second's.
        size_t pairs;
    } rows[] = {{"peerfrag", 1}, {"otherfrag", 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.signalled);
        Env env;
        ASSERT_TRUE(env.ok());
        Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
        ASSERT_TRUE(a.ok());
        Gather(a);
        PeerSocket peer;
        RequestShape shape = ValidRequest(a);
        shape.username = a.Ufrag() + ":peerfrag";  // not checked before the peer's state is known
        const StunSeen answer = peer.Ask(a.HostPort(1), shape);
        EXPECT_EQ(answer.messageClass, RUX_STUN_MESSAGE_CLASS_SuccessResponse);
        // The request was answered, but it is only queued: no pair may come into being before the
        // peer's state is known.
        EXPECT_EQ(a.PairCount(1), 0u);

        ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), row.signalled, kPeerPassword, false));
        AddressVector none;
        // An empty address list, so a pair can only come from the replayed request and not from
        // signalling.
        ASSERT_TRUE(RuxIceMediaStreamSetRemoteAddresses(a.s(), 1, none.get()));
        ASSERT_TRUE(a.StartChecking());
        // Read without waiting, because the queued requests are replayed before StartChecking
        // returns.
        EXPECT_EQ(a.PairCount(1), row.pairs);
        if (row.pairs)
        {
            const StunSeen triggered = NextRequest(peer);  // the replayed request's check
            EXPECT_EQ(triggered.messageClass, RUX_STUN_MESSAGE_CLASS_Request);
        }
    }
}

TEST(IcePeerWithoutIce, GetsItsDefaultPairWithoutChecks)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket peer;
    // Neither fragment nor password: the peer is taken as one without ICE.
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), nullptr, nullptr, false));
    SignalDefaultAddress(env, a, 1, peer);
    ASSERT_TRUE(a.StartChecking());
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));
    EXPECT_TRUE(a.checkSuccess.load());
    EXPECT_EQ(a.SelectedRemote(1), peer.text());

    // The first byte has its top bits set to 10, whereas a STUN message starts with 00. That is
    // how the receiving side tells media from checks.
    const Bytes media = {0x80, 0x00, 0x00, 0x01, 0xaa};
    ASSERT_TRUE(RuxIceMediaStreamSend(a.s(), 1, media.data(), media.size()));
    Bytes first;
    ASSERT_TRUE(peer.Receive(&first));
    EXPECT_EQ(first, media);  // the first thing the peer sees: no check went out
    peer.SendTo(a.HostPort(1), media);
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == 1; }));
}

// The peer without ICE signalled an address for the first component only: starting fails on the
// second with the first already connected. Once the second address is known, starting again keeps
// the first component's pair and connects the second.
TEST(IcePeerWithoutIce, StartingAgainAfterAMissingComponentKeepsTheConnectedOne)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 2, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket rtp, rtcp;
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), nullptr, nullptr, false));
    SignalDefaultAddress(env, a, 1, rtp);
    EXPECT_FALSE(a.StartChecking());
    // A failed start must not produce a checking-done report; the single report awaited below
    // belongs to the second attempt.
    EXPECT_EQ(a.checked.load(), 0);

    SignalDefaultAddress(env, a, 2, rtcp);
    // The failed attempt left the stream able to start again, unlike a successful one, after which
    // another start is refused.
    ASSERT_TRUE(a.StartChecking());
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));
    EXPECT_TRUE(a.checkSuccess.load());
    EXPECT_EQ(a.SelectedRemote(1), rtp.text());
    EXPECT_EQ(a.SelectedRemote(2), rtcp.text());
    // Still one pair: the second start reused the connected pair of this component instead of
    // adding another.
    EXPECT_EQ(a.PairCount(1), 1u);
    EXPECT_EQ(a.PairCount(2), 1u);
}

TEST(IceMediaSource, BeforeSelectionOnlyKnownSourcesAreDelivered)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket signalled, stranger;
    SignalPeer(env, a, {{&signalled, 1000}});
    const Bytes fromStranger = {0x80, 1, 2, 3};
    const Bytes fromPeer = {0x80, 4, 5, 6};
    // The stranger sends first, so its packet cannot be overlooked just because the test stopped
    // waiting too early.
    stranger.SendTo(a.HostPort(1), fromStranger);
    signalled.SendTo(a.HostPort(1), fromPeer);
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == 1; }));
    // The second counter shows that the stranger's packet did arrive and was dropped, not merely
    // delayed.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return RuxIceMediaStreamGetDroppedUnknownSourcePackets(a.s()) == 1; }));
    {
        // Packets are stored by the receiving thread, so reading them needs the agent's own packet
        // lock.
        std::lock_guard lock(a.packetsMutex);
        EXPECT_EQ(a.packets[0].second, fromPeer);
    }

    // A source that authenticated itself with a check is known from then on.
    ASSERT_EQ(stranger.Ask(a.HostPort(1), ValidRequest(a)).messageClass,
              RUX_STUN_MESSAGE_CLASS_SuccessResponse);
    ASSERT_TRUE(a.StartChecking());  // replays the request: the stranger is learned
    stranger.SendTo(a.HostPort(1), fromStranger);
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == 2; }));
    // The count has not moved since the first drop, so the same source is now accepted.
    EXPECT_EQ(RuxIceMediaStreamGetDroppedUnknownSourcePackets(a.s()), 1u);
    // Delivery came from the source being known and not from a selected pair, since there is none
    // yet.
    EXPECT_FALSE(a.Selected(1));
}

TEST(IceNominationResponse, MustComeFromWhereTheRequestWent)
{
    // Both runs send the same answer and differ only in the socket it leaves from, so a different
    // outcome can only be due to the source address.
    for (bool fromElsewhere : {false, true})
    {
        SCOPED_TRACE(fromElsewhere);
        Env env;
        ASSERT_TRUE(env.ok());
        Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
        ASSERT_TRUE(a.ok());
        Gather(a);
        PeerSocket peer, other;
        SignalPeer(env, a, {{&peer, 1000}});
        ASSERT_TRUE(a.StartChecking());
        Bytes check;
        ASSERT_TRUE(NextRequest(peer, &check).parsed);
        peer.SendTo(a.HostPort(1), PeerSocket::BuildSuccess(check, HostText(a), kPeerPassword));
        Bytes nomination;
        StunSeen seen;
        // Repeated plain checks are skipped; the bytes kept are those of the last request read,
        // which is the one carrying USE-CANDIDATE.
        do seen = NextRequest(peer, &nomination);
        while (seen.parsed && !seen.useCandidate);
        ASSERT_TRUE(seen.useCandidate);
        const Bytes answer = PeerSocket::BuildSuccess(nomination, HostText(a), kPeerPassword);
        (fromElsewhere ? other : peer).SendTo(a.HostPort(1), answer);
        // Checking ends in both runs. With a single pair, a refused nomination leaves nothing else
        // to select, so the report then says failure.
        ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));
        EXPECT_EQ(a.checkSuccess.load(), !fromElsewhere);
        EXPECT_EQ(a.Selected(1), !fromElsewhere);
    }
}
}  // namespace

namespace
{
TEST(IceCheckResponse, FromAnotherAddressFailsTheCheck)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, false, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket peer, other;
    SignalPeer(env, a, {{&peer, 1000}});
    ASSERT_TRUE(a.StartChecking());
    Bytes check;
    ASSERT_TRUE(NextRequest(peer, &check).parsed);
    // The transaction ID and the integrity key are right, and only the sender is wrong. The
    // response must fail the check and not just be ignored.
    other.SendTo(a.HostPort(1), PeerSocket::BuildSuccess(check, HostText(a), kPeerPassword));
    // The only pair has failed, so checking completes at once and without success.
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));
    EXPECT_EQ(a.PairState(1, 0), RUX_ICE_CHECK_Failed);
    EXPECT_FALSE(a.checkSuccess.load());
}

// Two host candidates whose checks both come back mapped to one address (two hosts behind one
// NAT binding, or a peer that names any address it likes): the second check finds the valid pair
// the first one made with the same candidates and gets one of its own instead of ending the
// program.
TEST(IceCheckResponse, ChecksMappedToOneAddressEachGetAValidPairOfTheirOwn)
{
    RuxTestClock clock;
    Env env;
    ASSERT_TRUE(env.ok());
    // Two host candidates on one address with different ports, so the single remote address gives
    // two pairs.
    Agent a(env, false, 1, {"UDP 127.0.0.1:0", "UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket peer;
    SignalPeer(env, a, {{&peer, 1000}});
    ASSERT_TRUE(a.StartChecking());
    ASSERT_EQ(a.PairCount(1), 2u);
    // An address reserved for documentation. It matches no host candidate, so each response yields
    // a peer-reflexive one.
    const std::string mapped = "192.0.2.1:4000";
    std::set<uint16_t> hostsAnswered;
    for (size_t answered = 1; answered <= 2; ++answered)
    {
        Bytes check;
        uint16_t hostPort = 0;
        // The base class's Receive also reports the sender's port, which tells the host that sent
        // the check. The loop thus needs no assumption about which host goes first.
        ASSERT_TRUE(peer.RuxTestUdpPeer::Receive(&check, &hostPort));
        ASSERT_TRUE(PeerSocket::Read(check).parsed);
        hostsAnswered.insert(hostPort);
        peer.SendTo(hostPort, PeerSocket::BuildSuccess(check, mapped, kPeerPassword));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                // The two comparisons add up to the number of confirmed pairs: 1 after the first
                // answer, 2 after the second, whichever pair came first.
                return (a.PairState(1, 0) == RUX_ICE_CHECK_Confirmed) +
                           (a.PairState(1, 1) == RUX_ICE_CHECK_Confirmed) ==
                       static_cast<int>(answered);
            }));
        clock.AdvanceMilliseconds(20);  // a pacing step: the check of the other host
    }
    // Two different ports prove that both hosts sent a check and that no retransmission was
    // answered twice.
    EXPECT_EQ(hostsAnswered.size(), 2u);

    // Held until the last use of the pairs, since the pointers collected below lead into the
    // stream's lists.
    RuxMutexLock(a.mutex());
    std::vector<RuxIceCandidatePair*> pairs;
    ForEachIn(&RuxIceMediaStreamGetCheckList(a.s(), 1)->checks,
              [&](RuxIceCandidatePair* p) { pairs.push_back(p); });
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(RuxListSize(&RuxIceMediaStreamGetValidList(a.s(), 1)->checks), 2u);
    EXPECT_NE(pairs[0]->validPair, pairs[1]->validPair);
    for (RuxIceCandidatePair* p : pairs)
    {
        ASSERT_NE(p->validPair, nullptr);
        // The link must hold in both directions: a shared valid pair would point back to just one
        // of the two.
        EXPECT_EQ(p->validPair->basePair, p);
        EXPECT_EQ(p->validPair->remoteCandidate, p->remoteCandidate);
        // Both valid pairs use the one peer-reflexive candidate of the mapped address.
        EXPECT_EQ(RuxIceLocalCandidateGetType(p->validPair->localCandidate),
                  RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
        EXPECT_EQ(p->validPair->localCandidate, pairs[0]->validPair->localCandidate);
        char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
        RuxSocketAddressAsStr(RuxTransportAddressGetAddress(&p->validPair->localCandidate->address),
                              text, sizeof text);
        EXPECT_EQ(std::string(text), mapped);
    }
    RuxMutexUnlock(a.mutex());
}

TEST(IceRemoteState, IsSetOnceAndOnlyOnceTheOffererIsKnown)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 2, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    const char* ufrag = nullptr;
    const char* password = nullptr;
    // Starts as true so that the later expectation of false shows that the getter really wrote it.
    bool lite = true;
    EXPECT_FALSE(RuxIceMediaStreamGetRemoteIceState(a.s(), &ufrag, &password, &lite));

    // A fragment without a password: the peer does not use ICE.
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), "frag", nullptr, false));
    ASSERT_TRUE(RuxIceMediaStreamGetRemoteIceState(a.s(), &ufrag, &password, &lite));
    // The fragment given without a password is not kept: the stream reports no credentials at all.
    EXPECT_EQ(ufrag, nullptr);
    EXPECT_EQ(password, nullptr);
    EXPECT_FALSE(lite);
    // Repeating the same state is accepted. Null for both equals the earlier call, because that
    // one was stored as no ICE.
    EXPECT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), nullptr, nullptr, false));  // same
    EXPECT_FALSE(RuxIceMediaStreamSetRemoteIceState(a.s(), "frag", "pass", false));   // changed

    Agent b(env, true, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(b.ok());
    // New credentials also make the offerer unknown again, and the remote state is refused until
    // it has been set.
    ASSERT_TRUE(RuxIceMultimediaSessionRegenerateCredentials(b.session()));  // offerer unknown
    EXPECT_FALSE(RuxIceMediaStreamSetRemoteIceState(b.s(), "frag", "pass", false));
    RuxIceMultimediaSessionSetOfferer(b.session(), false);
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(b.s(), "frag", "pass", true));
    // The answerer would normally be controlled, but a lite peer never controls, so the full agent
    // takes that role.
    EXPECT_TRUE(RuxIceMediaStreamIsControlling(b.s()));  // towards a lite peer
    EXPECT_TRUE(RuxIceMediaStreamSetRemoteIceState(b.s(), "frag", "pass", true));
    EXPECT_FALSE(RuxIceMediaStreamSetRemoteIceState(b.s(), "frag", "other", true));
    ASSERT_TRUE(RuxIceMediaStreamGetRemoteIceState(b.s(), &ufrag, &password, &lite));
    EXPECT_STREQ(ufrag, "frag");
    EXPECT_STREQ(password, "pass");
    EXPECT_TRUE(lite);
}

TEST(IceStreamOperations, RefuseWhatTheStateDoesNotAllow)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 2, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    PeerSocket peer;
    Address remote(env.Udp(), peer.text());
    remote.Candidate("R0", 1000);
    AddressVector v;
    v.Add(remote.get());
    // Components are numbered from 1, so with two of them both 3 and 0 are out of range.
    EXPECT_FALSE(RuxIceMediaStreamSetRemoteAddresses(a.s(), 3, v.get()));
    EXPECT_FALSE(RuxIceMediaStreamSetRemoteAddresses(a.s(), 0, v.get()));
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteIceState(a.s(), kPeerUfrag, kPeerPassword, false));
    EXPECT_FALSE(a.StartChecking());  // before gathering
    Gather(a);
    const uint8_t media[] = {0x80, 0};
    EXPECT_FALSE(RuxIceMediaStreamSend(a.s(), 1, media, sizeof media));  // nothing selected

    Address undescribed(env.Udp(), peer.text());  // an ICE peer's candidate needs both
    AddressVector bad;
    bad.Add(undescribed.get());
    EXPECT_FALSE(RuxIceMediaStreamSetRemoteAddresses(a.s(), 1, bad.get()));
    ASSERT_TRUE(RuxIceMediaStreamSetRemoteAddresses(a.s(), 2, v.get()));
    AddressVector got;
    ASSERT_TRUE(RuxIceMediaStreamGetRemoteAddresses(a.s(), 2, got.get()));
    ASSERT_EQ(got.size(), 1u);
    // The priority survives the round trip through the stream unchanged.
    EXPECT_EQ(*RuxTransportAddressGetPriority(got.at(0)), 1000u);

    // Starting succeeds although only component 2 has a remote address. With a peer without ICE
    // the same gap makes the start fail.
    ASSERT_TRUE(a.StartChecking());
    EXPECT_FALSE(a.StartChecking());  // not in startup any more
    // Component 1 has no pair at all; stopping completes without success.
    EXPECT_TRUE(RuxIceMediaStreamStopConnectivityChecking(a.s()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));
    EXPECT_FALSE(a.checkSuccess.load());
    // Once checking is complete there is nothing left to nominate, so the call is refused.
    EXPECT_FALSE(RuxIceMediaStreamForceNomination(a.s()));
    EXPECT_TRUE(RuxIceMediaStreamSetRemoteAddresses(a.s(), 1, v.get()));  // complete: ignored
    // The late address was accepted but made no pair; true in the line before means only that the
    // call was no error.
    EXPECT_EQ(a.PairCount(1), 0u);
}
}  // namespace

namespace
{
TEST(IceCheckTimeout, ATimedOutCheckIsNeverSentAgain)
{
    RuxTestClock clock;
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, false, 1, {"UDP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok());
    Gather(a);
    PeerSocket peer;
    SignalPeer(env, a, {{&peer, 1000}});
    ASSERT_TRUE(a.StartChecking());
    ASSERT_TRUE(NextRequest(peer).parsed);
    // Eight simulated seconds in steps of one, each settled before the next, so that the
    // retransmissions of the check can run out.
    for (int second = 0; second < 8; ++second)
    {
        const uint64_t steps = env.Steps();
        clock.AdvanceSeconds(1);
        ASSERT_TRUE(env.Settled(steps));
    }
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.PairState(1, 0) == RUX_ICE_CHECK_Failed; }));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1; }));

    // The peer's own check for the same pair is answered but triggers no new check.
    Bytes stale;
    // Removes the retransmitted checks still in the socket, without waiting. Otherwise Ask could
    // read an old request in place of its answer.
    while (peer.Receive(&stale, 0))
    {
    }
    EXPECT_EQ(peer.Ask(a.HostPort(1), ValidRequest(a)).messageClass,
              RUX_STUN_MESSAGE_CLASS_SuccessResponse);
    // The request got a success response, yet the pair keeps its state and no second pair for the
    // same addresses appears.
    EXPECT_EQ(a.PairState(1, 0), RUX_ICE_CHECK_Failed);
    EXPECT_EQ(a.PairCount(1), 1u);
}
}  // namespace

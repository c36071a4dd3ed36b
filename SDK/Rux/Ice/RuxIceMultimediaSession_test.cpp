// The multimedia session: credentials, the STUN server, the pacing of discoveries across streams
// and the session-wide gathering with its deadline.

#include <openssl/evp.h>

#include <set>

#include "RuxIceMediaStreamChecking.h"
#include "RuxIceSessionTesting.h"
#include "RuxRandomBytes.h"
#include "RuxTransportTesting.h"

using namespace icetest;
using namespace rux::ice;

namespace
{
// The 64 characters an ICE string may contain, the base64 alphabet without its padding sign. Each
// one carries 6 bits, so 4 characters hold 24 random bits and 22 hold 132.
const std::string kIceChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// An empty string passes too, so this says nothing about the length.
bool AllIceChars(const RuxString* s)
{
    const std::string text = RuxStringCStr(s);
    return text.find_first_not_of(kIceChars) == std::string::npos;
}

TEST(IceSessionCredentials, AreRandomIceStringsOfTheRightLength)
{
    IceNetwork net;
    ASSERT_TRUE(net.ok());
    RuxIceMultimediaSession* session = net.session();
    EXPECT_EQ(RuxStringLength(&session->localUfrag), 4u);
    EXPECT_EQ(RuxStringLength(&session->localPassword), 22u);
    EXPECT_TRUE(AllIceChars(&session->localUfrag));
    EXPECT_TRUE(AllIceChars(&session->localPassword));
    EXPECT_FALSE(session->haveOfferer);

    // The role is set before the credentials are regenerated, so that the last haveOfferer check
    // shows a reset and not a flag that was never set.
    ASSERT_TRUE(RuxIceMultimediaSessionSetOfferer(session, true));
    const std::string ufrag = RuxStringCStr(&session->localUfrag);
    const std::string password = RuxStringCStr(&session->localPassword);
    const uint64_t tieBreaker = session->tieBreaker;
    ASSERT_TRUE(RuxIceMultimediaSessionRegenerateCredentials(session));
    EXPECT_NE(RuxStringCStr(&session->localPassword), password);
    EXPECT_NE(session->tieBreaker, tieBreaker);
    EXPECT_EQ(RuxStringLength(&session->localUfrag), 4u);
    EXPECT_TRUE(AllIceChars(&session->localPassword));
    EXPECT_FALSE(session->haveOfferer);
    (void)ufrag;  // 24 bits may repeat; the password (132 bits) may not
}

TEST(IceSessionCredentials, CharactersAreTheBase64OfTheRandomBits)
{
    // A random ICE string of n characters is the first n characters of the RFC 4648 encoding of
    // its random bytes; OpenSSL's encoder is the reference.
    for (int round = 0; round < 50; ++round)
    {
        // These are the lengths of the user fragment and of the password.
        for (size_t n : {4u, 22u})
        {
            // The smallest number of bytes that holds 6 * n bits: n = 4 needs 24 bits, 23 / 8 + 1
            // = 3 bytes; n = 22 needs 132 bits, 131 / 8 + 1 = 17 bytes, which is the size of the
            // buffer.
            const size_t k = (6 * n - 1) / 8 + 1;
            uint8_t bytes[17];
            ASSERT_TRUE(RuxRandomGetBytes(bytes, k));
            char ours[23] = {};
            IceCharsFromBits(bytes, n, ours);
            unsigned char reference[32] = {};
            // For 17 bytes the encoder writes 24 characters and a terminator, which fits into 32.
            // Only the first n are compared: with n = 22 the rest holds the 4 unused bits and the
            // padding.
            EVP_EncodeBlock(reference, bytes, static_cast<int>(k));
            EXPECT_EQ(std::string(ours, n), std::string(reinterpret_cast<char*>(reference), n));
        }
    }
}

TEST(IceSessionStunServer, ResolvesOnceWithTheDefaultPort)
{
    IceNetwork net;
    ASSERT_TRUE(net.ok());
    RuxIceMultimediaSession* session = net.session();
    // Port 0 asks for the default STUN port, 3478, as the address text below shows.
    ASSERT_TRUE(RuxIceMultimediaSessionSetStunServer(session, "127.0.0.1", 0));
    EXPECT_TRUE(session->haveV4StunServer);
    EXPECT_FALSE(session->haveV6StunServer) << "an IPv4 literal has no IPv6 address";
    ASSERT_EQ(RuxHostGetNumAddresses(&session->v4StunServer), 1u);
    EXPECT_EQ(Text(RuxHostGetAddress(&session->v4StunServer, 0)), "127.0.0.1:3478");

    LogCapture log("error");
    // A second call is refused even with a usable address, and the server from the first call
    // stays in place.
    EXPECT_FALSE(RuxIceMultimediaSessionSetStunServer(session, "127.0.0.2", 5000));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Set stun server called when stun server already set"), 1u);
    EXPECT_EQ(Text(RuxHostGetAddress(&session->v4StunServer, 0)), "127.0.0.1:3478");
}

// Streams whose server-reflexive discoveries wait for pacing ticks; the STUN server is silent.
class IcePacing : public ::testing::Test
{
protected:
    // With a STUN server configured, a component gathers a server-reflexive candidate besides its
    // host candidate, and only the former needs a discovery.
    void SetUp() override
    {
        ASSERT_TRUE(net.ok());
        ASSERT_TRUE(
            RuxIceMultimediaSessionSetStunServer(net.session(), "127.0.0.1", server.port()));
    }
    // Sums over the components of the stream, which are numbered from 1, the candidates whose
    // discovery has been sent and is still unanswered.
    size_t InProgress(Stream& s)
    {
        size_t n = 0;
        for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s.get()); ++c)
            for (const CandidateView& v : Candidates(net, s.get(), c)) n += v.inProgress;
        return n;
    }
    bool PacingPending() { return RuxTimerPending(&net.session()->timerA); }

    IceNetwork net;
    UdpPeer server;
    // Declared after net because its initializer uses net.udp(), and members are initialized in
    // the order of their declaration. Port 0 lets the system choose a free port.
    Addresses addresses{net.udp(), {"127.0.0.1:0"}};
};

TEST_F(IcePacing, TicksServeTheStreamsInTurnAndStopWhenNoneWaits)
{
    // Three components give three discoveries per stream: one goes out at the start, the other two
    // have to wait for ticks.
    Stream a(net.session(), 3, addresses);
    Stream gone(net.session(), 1, addresses);
    Stream b(net.session(), 3, addresses);
    ASSERT_TRUE(a.ok() && gone.ok() && b.ok());
    gone.Destruct();  // leaves an empty slot between a and b

    ASSERT_TRUE(a.StartGathering());
    ASSERT_TRUE(b.StartGathering());
    // The first discovery of every stream goes out when its gathering starts.
    EXPECT_EQ(InProgress(a), 1u);
    EXPECT_EQ(InProgress(b), 1u);
    EXPECT_TRUE(PacingPending());

    // Ticks serve a, then b (the empty slot skipped), and so on, one discovery each.
    const std::pair<size_t, size_t> expected[] = {{2, 1}, {2, 2}, {3, 2}, {3, 3}};
    // The counts (a, b) before the next tick. The starts leave (1, 1); the ticks at 20, 40, 60 and
    // 80 ms then raise a, b, a and b in turn until both reach 3.
    std::pair<size_t, size_t> previous{1, 1};
    for (const auto& counts : expected)
    {
        // 19 ms and then 1 ms enclose the 20 ms interval, so a tick that comes early fails the
        // first comparison and one that comes late fails the second.
        net.AdvanceMs(19);
        EXPECT_EQ(std::make_pair(InProgress(a), InProgress(b)), previous) << "no tick before Ta";
        net.AdvanceMs(1);
        EXPECT_EQ(std::make_pair(InProgress(a), InProgress(b)), counts);
        previous = counts;
    }
    EXPECT_FALSE(PacingPending()) << "no stream waits any more";

    // A new wish arms the timer again, to fire Ta later.
    RuxIceMultimediaSessionSetStreamWantsGatheringTimer(net.session(), a.get(), true);
    EXPECT_TRUE(PacingPending());
    net.AdvanceMs(19);
    // All three discoveries of a are already out, so the tick finds nothing to send. It only
    // clears the wish, and the timer is not armed again.
    EXPECT_TRUE(net.Locked([&] { return a.get()->wantAddressGatheringTimer; }));
    net.AdvanceMs(1);
    EXPECT_FALSE(net.Locked([&] { return a.get()->wantAddressGatheringTimer; }));
    EXPECT_FALSE(PacingPending());
}

TEST_F(IcePacing, SessionWideGatheringWithoutStreamsFails)
{
    // The timeout is infinite, so the call has to fail at once; a version that waited for streams
    // would hang the test.
    EXPECT_FALSE(RuxIceMultimediaSessionDoAddressGathering(net.session(), RUX_TIME_INFINITE));
}

// Runs the session-wide gathering on a thread of its own.
struct Gathering
{
    // Set after result, so whoever sees done as true also reads the final result.
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    // Declared last, so the two flags are initialized before the thread that writes them starts.
    std::thread thread;
    Gathering(RuxIceMultimediaSession* session, RuxTime timeout)
        : thread(
              [this, session, timeout]
              {
                  result = RuxIceMultimediaSessionDoAddressGathering(session, timeout);
                  done = true;
              })
    {
    }
    // The thread writes through this, so the object may not go away before the gathering call has
    // returned.
    ~Gathering() { thread.join(); }
};

TEST_F(IcePacing, TheDeadlineEndsPendingDiscoveriesAndTheWait)
{
    Stream a(net.session(), 1, addresses);
    Stream b(net.session(), 1, addresses);
    ASSERT_TRUE(a.ok() && b.ok());
    // Declared after the streams, so the thread is joined before the streams are destroyed.
    Gathering gathering(net.session(), RuxTimeFromSeconds(2));
    // Both discoveries' retransmission timers and the deadline are armed.
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return RuxTimerManagerGetHeapSize(net.TimerManager(), 0) == 3; }));
    // With one component each, both discoveries go out at the start. No stream waits for a pacing
    // tick, so no pacing timer adds to the three timers counted above.
    ASSERT_EQ(InProgress(a), 1u);
    ASSERT_EQ(InProgress(b), 1u);
    // A stream that stopped no longer reports by itself; the deadline still ends the wait.
    RuxIceMediaStreamStop(b.get());
    // 1999 ms and then 1 ms enclose the deadline of 2 s.
    net.AdvanceMs(1999);
    EXPECT_FALSE(gathering.done);
    net.AdvanceMs(1);
    // The deadline fires during the advance, but done is set by the gathering thread, which needs
    // time to wake up.
    ASSERT_TRUE(RuxTestWaitFor([&] { return gathering.done.load(); }));
    EXPECT_TRUE(gathering.result) << "every component kept its host candidate";
    for (Stream* s : {&a, &b})
    {
        const std::vector<CandidateView> candidates = Candidates(net, s->get(), 1);
        // Index 0 is the host candidate and index 1 the server-reflexive one, whose unanswered
        // discovery the deadline turned invalid.
        ASSERT_EQ(candidates.size(), 2u);
        EXPECT_EQ(candidates[1].state, RUX_TRANSPORT_ADDRESS_STATE_Invalid);
        EXPECT_EQ(net.Locked([&] { return s->get()->addressGatheringState; }),
                  RUX_ICE_MEDIA_STREAM_PHASE_Complete);
    }
}

TEST_F(IcePacing, ARefusingStreamUndoesTheStartsBeforeIt)
{
    Stream first(net.session(), 1, addresses);
    Stream busy(net.session(), 1, addresses);
    Stream third(net.session(), 1, addresses);
    ASSERT_TRUE(first.ok() && busy.ok() && third.ok());
    // This takes busy out of its startup state. The session-wide start below then starts first, is
    // refused by busy and does not reach third, so each stream shows a different outcome.
    ASSERT_TRUE(busy.StartGathering());  // refuses a second start

    LogCapture log("error");
    EXPECT_FALSE(RuxIceMultimediaSessionDoAddressGathering(net.session(), RUX_TIME_INFINITE));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Start address gathering called when not in startup state"),
              1u);
    // A start that is undone ends in the complete phase and does not go back to startup.
    EXPECT_EQ(net.Locked([&] { return first.get()->addressGatheringState; }),
              RUX_ICE_MEDIA_STREAM_PHASE_Complete);
    EXPECT_EQ(Candidates(net, first.get(), 1)[1].state, RUX_TRANSPORT_ADDRESS_STATE_Invalid);
    // Still in startup, which shows that the starting ended at the refusal.
    EXPECT_EQ(net.Locked([&] { return third.get()->addressGatheringState; }),
              RUX_ICE_MEDIA_STREAM_PHASE_Startup);
    EXPECT_EQ(net.Locked([&] { return busy.get()->addressGatheringState; }),
              RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
        << "a stream busy on its own is left alone";
    EXPECT_EQ(busy.reports.Count(), 0u);
}

TEST_F(IcePacing, TheFinalReportComesAlsoWhenAComponentEndsWithoutValidCandidate)
{
    // Gathering that completes in a start or pacing step reports only on success, except for its
    // final report: a component whose candidates all went away still gets (complete, not valid).
    Stream s(net.session(), 2, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    net.Locked(
        [&]
        {
            for (uint64_t c = 1; c <= 2; ++c)
            {
                RuxIceLocalCandidateList* list = RuxIceMediaStreamGetLocalCandidateList(s.get(), c);
                // With a single local address the list holds the host candidate first and the
                // server-reflexive one last.
                RuxIceLocalCandidate* host = RuxList_RuxIceLocalCandidateFront(&list->candidates);
                RuxIceLocalCandidate* srflx = RuxList_RuxIceLocalCandidateBack(&list->candidates);
                // Ends the outstanding discovery before its candidate is declared invalid by hand.
                RuxIceLocalServerReflexiveCandidateStop(srflx);
                ChangeLocalCandidateState(srflx, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
                // Component 1 keeps its valid host candidate while component 2 loses everything,
                // so the gathering is complete but not valid for all components.
                if (c == 2)
                    RemoveLocalCandidatesFrom(host);
            }
        });
    // Called outside Locked, after the candidates have been changed. Both values of the flag are
    // tried: the first call has to deliver the final report, the second must add none.
    CheckGatherProgress(s.get(), true);
    ASSERT_EQ(s.reports.Count(), 1u);
    EXPECT_TRUE(s.reports.Last().complete);
    EXPECT_FALSE(s.reports.Last().allValid);
    CheckGatherProgress(s.get(), false);
    EXPECT_EQ(s.reports.Count(), 1u) << "nothing follows the final report";
}
TEST_F(IcePacing, SessionWideCheckingRefusedByAStreamThatHasNotGathered)
{
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    LogCapture log("error");
    // As the timeout is infinite, the refusal has to come back without any wait.
    EXPECT_FALSE(RuxIceMultimediaSessionDoConnectivityChecking(net.session(), RUX_TIME_INFINITE));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Start connectivity checking called before address gathering was started."),
              1u);
    // A refused start must not leave its callback registered with the stream.
    EXPECT_EQ(net.Locked([&] { return s.get()->checkingDoneCallback; }), nullptr);
}

// Places a pair towards a remote candidate of the given foundation as component 1's selection.
void SelectPair(IceNetwork& net, Stream& s, const char* remoteFoundation)
{
    // An address from a range reserved for documentation. The pair is put together by hand, so no
    // connection to it is needed.
    Addresses remoteAddress(net.udp(), {"192.0.2.1:5000"});
    ASSERT_TRUE(
        RuxTransportAddressSetFoundationCStr(remoteAddress.at(0), remoteFoundation, Alloc()));
    net.Locked(
        [&]
        {
            RuxIceComponent* component = RuxIceMediaStreamGetComponent(s.get(), 1);
            RuxIceRemoteCandidate remote;
            RuxIceRemoteCandidateConstruct(&remote, remoteAddress.at(0), s.get(), 1);
            RuxList_RuxIceRemoteCandidatePushBack(&component->remoteCandidateList.candidates,
                                                  &remote);
            // The local object ends here; the pair below refers to the element in the list, which
            // it gets through Back.
            RuxIceRemoteCandidateDestruct(&remote);
            RuxIceCandidatePair pair;
            RuxIceCandidatePairConstruct(
                &pair, RuxList_RuxIceLocalCandidateFront(&component->localCandidateList.candidates),
                RuxList_RuxIceRemoteCandidateBack(&component->remoteCandidateList.candidates), 0,
                RUX_ICE_CHECK_Selected);
            RuxList_RuxIceCandidatePairPushBack(&component->checkList.checks, &pair);
            RuxIceCandidatePairDestruct(&pair);
            // The selection has to point at the element in the list, since the local pair has just
            // been destructed.
            component->selected = RuxList_RuxIceCandidatePairBack(&component->checkList.checks);
        });
}

TEST(IceSelectedFoundations, DifferingSelectionsAcrossStreamsAreReported)
{
    // Two foundations that start with an asterisk count as matching whatever follows, so *P0
    // against *P1 gives no warning, while *P0 against R2 gives one.
    struct Row
    {
        const char* first;
        const char* second;
        size_t warnings;
    } rows[] = {{"R1", "R1", 0}, {"R1", "R2", 1}, {"*P0", "*P1", 0}, {"*P0", "R2", 1}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::string(r.first) + " / " + r.second);
        IceNetwork net;
        ASSERT_TRUE(net.ok());
        Addresses addresses(net.udp(), {"127.0.0.1:0"});
        Stream a(net.session(), 1, addresses);
        Stream b(net.session(), 1, addresses);
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_TRUE(a.StartGathering());
        ASSERT_TRUE(b.StartGathering());
        SelectPair(net, a, r.first);
        SelectPair(net, b, r.second);
        LogCapture log("warning");
        RuxIceMultimediaSessionCompareSelectedFoundations(net.session(), a.get());
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "does not match stream 1"), r.warnings);
        // The selections made by hand are taken back before the streams leave scope at the end of
        // the round.
        net.Locked([&] { a.get()->components.begin->selected = nullptr; });
        net.Locked([&] { b.get()->components.begin->selected = nullptr; });
    }
}
}  // namespace

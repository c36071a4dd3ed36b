/*
 * Drives a transaction manager and its round-trip estimator by hand on a test clock, so that
 * deadlines of many seconds are checked to the nanosecond without waiting. The fixture plays the
 * owner: the manager's resends come back through Send, finished requests through Completed, and
 * both are recorded with their time since the start of the test. Tests report the first send of a
 * transaction themselves with RuxTransactionSent, so the recorded sends are only the ones the
 * manager asked for. RunUntil moves time and fires the timers. TearDown then checks that owner
 * references and allocations are back at zero.
 */
#include "RuxTransactionManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuxProtocolStackModule.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTransportTesting.h"

namespace
{
// RuxTime counts nanoseconds, so a million of them make one millisecond.
constexpr RuxTime kMs = 1000000;
constexpr RuxTime kSecond = 1000 * kMs;

class StackEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxProtocolStackInitialize()); }
    void TearDown() override { RuxProtocolStackUninitialize(); }
};
// The comma expression registers the environment during static initialisation, before the tests
// run, and leaves true as the value of the variable. GoogleTest takes ownership of the pointer and
// deletes it.
const bool g_environment = (::testing::AddGlobalTestEnvironment(new StackEnvironment), true);

// A manager whose owner records every send, driven by hand on a test clock: time moves from one
// timer expiry to the next.
class TransactionTest : public ::testing::Test
{
protected:
    // The manager keeps pointers to parameters_ and timers_, so both are set up first and must
    // outlive it. start_ is read last and is the zero point of the recorded times.
    void SetUp() override
    {
        clock_.emplace();
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, allocator_.get()));
        RuxProtocolStackParametersConstructUnreliable(&parameters_);
        const RuxTransactionManagerOwner owner = {Send, AddRef, RemoveRef, this};
        ASSERT_NE(nullptr, RuxTransactionManagerConstruct(&manager_, &parameters_, &timers_,
                                                          allocator_.get(), &owner));
        start_ = clock_->Now();
    }
    // Goes in reverse order of SetUp: the manager has to be stopped before it is destructed, and
    // its timers need the timer manager until then. The leak checks come last, when everything
    // that could still hold a block or an owner reference is gone.
    void TearDown() override
    {
        RuxTransactionManagerStop(&manager_);
        RuxTransactionManagerDestruct(&manager_);
        RuxTimerManagerDestruct(&timers_);
        clock_.reset();
        EXPECT_EQ(ownerRefs_, 0);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }

    // The owner sends at once: every send succeeds unless told otherwise.
    static bool Send(RuxTransaction* t, void* data)
    {
        auto* self = static_cast<TransactionTest*>(data);
        // Id, time and text are copied now, because the transaction can change or go away once the
        // reference is dropped below.
        self->sends_.push_back({t->id, self->clock_->Now() - self->start_,
                                std::string(RuxStringData(&t->text), RuxStringLength(&t->text))});
        if (self->failSends_)
            RuxTransactionSendFailed(t);
        else
            RuxTransactionSent(t);
        // The callback was given a reference of its own and gives it up here. The transaction must
        // not be touched after this line, which is why the return value is taken from the fixture.
        RuxTransactionRemoveReference(t);
        return !self->failSends_;
    }
    static void AddRef(void* data) { ++static_cast<TransactionTest*>(data)->ownerRefs_; }
    static void RemoveRef(void* data) { --static_cast<TransactionTest*>(data)->ownerRefs_; }

    // A request that ends without an answer, by deadline or by stop, arrives with a null response
    // and is stored as nullopt. Otherwise the id carried by the response is stored, not the id of
    // the transaction.
    static void Completed(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* self = static_cast<TransactionTest*>(data);
        self->completions_.push_back(
            {self->clock_->Now() - self->start_,
             response ? std::optional<uint32_t>(*RuxResponseGetTransactionIdAttribute(response))
                      : std::nullopt});
    }

    // Runs every timer due up to start + t, moving the clock from expiry to expiry.
    void RunUntil(RuxTime t)
    {
        // Execute runs what is due and returns the time of the next expiry, to which the clock
        // then jumps. Each timer therefore sees exactly its own expiry time, and timers started by
        // a callback are picked up on the next pass.
        for (;;)
        {
            const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
            // An expiry exactly at the target is still run, since only later ones end the loop.
            // Tests rely on this when they stop one nanosecond short of a deadline and then on it.
            if (next > start_ + t)
                break;
            clock_->Set(next);
        }
        clock_->Set(start_ + t);
        RuxTimerManagerExecute(&timers_, 0);
    }

    // The caller owns one reference to the result and has to remove it. The callback is set before
    // the send is reported, so no completion can be missed.
    RuxTransaction* NewRequest(RuxTransactionId id)
    {
        RuxTransaction* t = RuxTransactionManagerGetTransaction(&manager_, id, true, true);
        EXPECT_NE(nullptr, t);
        RuxTransactionSetCallback(t, Completed, this);
        return t;
    }
    RuxTransactionStatistics Statistics()
    {
        RuxTransactionStatistics s;
        RuxTransactionManagerGetStatistics(&manager_, &s);
        return s;
    }

    struct SendRecord
    {
        RuxTransactionId id;
        RuxTime at;
        std::string text;
    };
    struct Completion
    {
        RuxTime at;
        std::optional<uint32_t> response;
    };

    RuxTestAllocator allocator_;
    std::optional<RuxTestClock> clock_;
    RuxTimerManager timers_;
    RuxProtocolStackParameters parameters_;
    RuxTransactionManager manager_;
    RuxTime start_ = 0;
    // References taken by the manager minus those given back: above zero while a table has
    // entries, zero once both are empty.
    int ownerRefs_ = 0;
    bool failSends_ = false;
    std::vector<SendRecord> sends_;
    std::vector<Completion> completions_;
};

TEST_F(TransactionTest, SilentPeerGetsFourSendsAndTheCallbackAtThirtySeconds)
{
    LogCapture log("info");
    RuxTransaction* t = NewRequest(7);
    RuxTransactionSent(t);  // the first send, reported by the entity
    // The table still holds its own reference, so the pending request lives on until it is
    // answered or gives up.
    RuxTransactionRemoveReference(t);
    RunUntil(30 * kSecond - 1);
    EXPECT_TRUE(completions_.empty());
    // Three resends plus the first send make four. With gaps of at most 5 s the last one falls at
    // 12 s or earlier, so it is a limit on sends that stops them and not the deadline at 30 s.
    ASSERT_EQ(3u, sends_.size());
    // Without any sample the estimate starts at 2 s, and the first timeout involves no random
    // part, so this time is exact.
    EXPECT_EQ(2 * kSecond, sends_[0].at);
    RuxTime previous = sends_[0].at;
    for (size_t i = 1; i < sends_.size(); ++i)
    {
        // Later gaps are drawn with a random byte, so only their bounds can be checked; 5 s is the
        // upper clamp of a timeout.
        EXPECT_GT(sends_[i].at - previous, 0) << i;
        EXPECT_LE(sends_[i].at - previous, 5 * kSecond) << i;
        previous = sends_[i].at;
    }
    RunUntil(31 * kSecond);
    ASSERT_EQ(1u, completions_.size());
    EXPECT_EQ(30 * kSecond, completions_[0].at);
    EXPECT_FALSE(completions_[0].response);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "No response received for request 7"));
    const RuxTransactionStatistics s = Statistics();
    EXPECT_EQ(1u, s.requestsTimedOut);
    EXPECT_EQ(1u, s.requestsSent);
    // requestsResent counts requests that were sent more than once, requestResends counts the
    // extra sends: one request, three repeats.
    EXPECT_EQ(1u, s.requestsResent);
    EXPECT_EQ(3u, s.requestResends);
    EXPECT_EQ(0u, RuxTransactionManagerGetCount(&manager_, true));
}

// Reliable transports send once and wait for the deadline.
TEST_F(TransactionTest, ReliableRequestIsSentOnce)
{
    // The manager refers to parameters_ by pointer, so rewriting the structure in place before the
    // request is created is enough to change its schedule.
    RuxProtocolStackParametersConstructReliable(&parameters_);
    RuxTransaction* t = NewRequest(1);
    RuxTransactionSent(t);
    RuxTransactionRemoveReference(t);
    RunUntil(31 * kSecond);
    EXPECT_TRUE(sends_.empty());
    ASSERT_EQ(1u, completions_.size());
    EXPECT_EQ(30 * kSecond, completions_[0].at);
}

TEST_F(TransactionTest, RoundTripSampleDrivesTheNextRequestsSchedule)
{
    RuxResponse response;
    ASSERT_NE(nullptr, RuxResponseConstruct(&response, "", 1, allocator_.get()));
    RuxTransaction* first = NewRequest(1);
    RuxTransactionSent(first);
    // The time between the reported send and the response is the sample: 64 ms gives an average of
    // 64 ms and a deviation of half that, 32 ms.
    clock_->Advance(64 * kMs);
    EXPECT_TRUE(RuxTransactionOnRcvdResponse(first, &response));  // acknowledged on UDP
    RuxTransactionRemoveReference(first);
    ASSERT_EQ(1u, completions_.size());
    EXPECT_EQ(1u, *completions_[0].response);

    const RuxTime sentAt = clock_->Now() - start_;
    RuxTransaction* second = NewRequest(2);
    RuxTransactionSent(second);
    // The timeout is the average plus four deviations: 64 + 4 * 32 = 192 ms. Nothing may be sent
    // at 191 ms, and the resend is due exactly at 192 ms.
    RunUntil(sentAt + 191 * kMs);
    EXPECT_TRUE(sends_.empty());
    RunUntil(sentAt + 192 * kMs);
    ASSERT_EQ(1u, sends_.size());
    EXPECT_EQ(2u, sends_[0].id);
    // A response to a retransmitted request gives no sample but counts.
    EXPECT_TRUE(RuxTransactionOnRcvdResponse(second, &response));
    RuxTransactionRemoveReference(second);
    const RuxTransactionStatistics s = Statistics();
    EXPECT_EQ(2u, s.responsesReceived);
    // The retransmission doubled the estimate, and no sample smoothed it back.
    EXPECT_EQ(128 * kMs, s.roundTripAverage);
    // A retransmission doubles only the average, from 64 to 128 ms; the deviation stays as the
    // first sample left it.
    EXPECT_EQ(32 * kMs, s.roundTripDeviation);
    RuxResponseDestruct(&response);
}

// A response that arrives before the first send was reported completes the request.
TEST_F(TransactionTest, ResponseBeforeFirstSendBookkeeping)
{
    RuxResponse response;
    ASSERT_NE(nullptr, RuxResponseConstruct(&response, "", 3, allocator_.get()));
    RuxTransaction* t = NewRequest(3);
    EXPECT_TRUE(RuxTransactionOnRcvdResponse(t, &response));
    {
        // The late bookkeeping is unexpected and changes nothing; the warning names the call.
        LogCapture log("warning");
        RuxTransactionSent(t);
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_WARNING, "in RuxTransactionSent."));
    }
    RuxTransactionRemoveReference(t);
    ASSERT_EQ(1u, completions_.size());
    const RuxTransactionStatistics s = Statistics();
    // The response alone proves that the request went out, so it is counted as sent once, and the
    // late report does not count it again.
    EXPECT_EQ(1u, s.requestsSent);
    EXPECT_EQ(1u, s.responsesReceived);
    // The clock has not moved, so the sample is 0 ns. The flag is what tells a measured average of
    // zero from having no estimate yet.
    EXPECT_TRUE(s.estimateInitialised);
    EXPECT_EQ(0, s.roundTripAverage);
    // Runs past the 30 s deadline to show that no timer is left that would complete the request a
    // second time.
    RunUntil(31 * kSecond);
    EXPECT_EQ(1u, completions_.size());
    RuxResponseDestruct(&response);
}

TEST_F(TransactionTest, RepeatedRequestIsAnsweredAgainThenDroppedAfterAck)
{
    RuxTransaction* t = RuxTransactionManagerGetTransaction(&manager_, 5, false, true);
    ASSERT_NE(nullptr, t);
    // True means the request is new and has to be handled by the application. The repeat below
    // gets false, because the kept response text is sent again instead.
    EXPECT_TRUE(RuxTransactionOnRcvdRequest(t));
    // The application answers; the entity writes the text and sends it.
    RuxStringAssignCStr(&t->text, "<response transactionId=\"5\"><r></r></response>");
    RuxTransactionSent(t);
    EXPECT_EQ(RUX_TRANSACTION_RESPONSE_SENT, RuxTransactionGetState(t));
    RuxTransactionRemoveReference(t);

    RuxTransaction* repeat = RuxTransactionManagerGetTransaction(&manager_, 5, false, true);
    ASSERT_EQ(t, repeat);
    EXPECT_FALSE(RuxTransactionOnRcvdRequest(repeat));
    // The first response was reported directly and is not recorded, so this single entry is the
    // resend caused by the repeat.
    ASSERT_EQ(1u, sends_.size());
    EXPECT_EQ("<response transactionId=\"5\"><r></r></response>", sends_[0].text);
    RuxTransactionOnRcvdResponseAck(repeat);
    RuxTransactionRemoveReference(repeat);

    clock_->Advance(29 * kSecond);
    // The id was acknowledged at time 0 and is remembered for 30 s. At 29 s a late repeat
    // therefore gets null even though creation was asked for, and it cannot reach the application
    // again.
    EXPECT_EQ(nullptr, RuxTransactionManagerGetTransaction(&manager_, 5, false, true));
    EXPECT_EQ(1u, RuxTransactionManagerGetCount(&manager_, false));
    EXPECT_EQ(1, ownerRefs_);
    // The kept id goes at its expiry by the purge timer, without further traffic, and with it the
    // reference on the owner.
    RunUntil(30 * kSecond);
    EXPECT_EQ(0u, RuxTransactionManagerGetCount(&manager_, false));
    EXPECT_EQ(0, ownerRefs_);
    const RuxTransactionStatistics s = Statistics();
    EXPECT_EQ(1u, s.requestsReceived);
    EXPECT_EQ(1u, s.responsesSent);
    EXPECT_EQ(1u, s.responsesResent);
    EXPECT_EQ(1u, s.responsesAcked);
}

TEST_F(TransactionTest, ApplicationThatNeverAnswers)
{
    LogCapture log("error");
    RuxTransaction* t = RuxTransactionManagerGetTransaction(&manager_, 9, false, true);
    ASSERT_TRUE(RuxTransactionOnRcvdRequest(t));
    // The application has 29 s to answer, one second less than the 30 s after which a request
    // gives up in the tests above.
    RunUntil(29 * kSecond - 1);
    EXPECT_EQ(0u, log.Count(RUX_LOG_ERROR, "Application did not respond to request 9"));
    RunUntil(29 * kSecond);
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Application did not respond to request 9"));
    EXPECT_EQ(1u, Statistics().requestsUnanswered);
    // The transaction has left its table, but the reference held here keeps the object valid for
    // the late answer.
    EXPECT_EQ(0u, RuxTransactionManagerGetCount(&manager_, false));
    // A late answer is still sent; its send event is unexpected.
    RuxTransactionSent(t);
    EXPECT_EQ(RUX_TRANSACTION_FINISHED, RuxTransactionGetState(t));
    RuxTransactionRemoveReference(t);
}

// Stop ends pending requests once with no response and forgets acknowledged ids, so that the
// purge that follows cannot count them down a second time.
TEST_F(TransactionTest, StopCompletesPendingRequestsAndEmptiesBothTables)
{
    for (RuxTransactionId id : {1u, 2u})
    {
        RuxTransaction* t = NewRequest(id);
        RuxTransactionSent(t);
        RuxTransactionRemoveReference(t);
    }
    // Leaves an acknowledged id in the response table, so that Stop meets both kinds of entry:
    // pending requests and a remembered id.
    RuxTransaction* r = RuxTransactionManagerGetTransaction(&manager_, 40, false, true);
    RuxTransactionOnRcvdRequest(r);
    RuxTransactionSent(r);
    RuxTransactionOnRcvdResponseAck(r);
    RuxTransactionRemoveReference(r);
    EXPECT_EQ(1u, RuxTransactionManagerGetCount(&manager_, false));

    RuxTransactionManagerStop(&manager_);
    ASSERT_EQ(2u, completions_.size());
    for (const Completion& c : completions_) EXPECT_FALSE(c.response);
    EXPECT_EQ(0u, RuxTransactionManagerGetCount(&manager_, true));
    EXPECT_EQ(0u, RuxTransactionManagerGetCount(&manager_, false));
    EXPECT_EQ(0, ownerRefs_);
    // Purges once before and once after the expiry of id 40. The count is unsigned, so taking the
    // forgotten id off again would wrap it from 0 to 4294967295.
    RuxTransactionManagerRemoveExpiredResponses(&manager_);
    clock_->Advance(31 * kSecond);
    RuxTransactionManagerRemoveExpiredResponses(&manager_);
    EXPECT_EQ(0u, RuxTransactionManagerGetCount(&manager_, false));
    EXPECT_EQ(0, ownerRefs_);
    // A stopped manager hands out no transaction, even when asked to create one.
    EXPECT_EQ(nullptr, RuxTransactionManagerGetTransaction(&manager_, 3, true, true));
    RunUntil(40 * kSecond);
    EXPECT_EQ(2u, completions_.size());
}

// A remote entity is deleted (its manager stopped, destroyed and freed) as soon as its last
// reference goes, and the table's reference is the last one once a request gives up: the timer
// event that empties the table must not touch the manager afterwards, when it lets go of the
// transaction. The owner here frees the manager at once, as the entity's deletion thread may.
TEST(TransactionOwner, ManagerFreedWhenTheLastTransactionLeavesItsTable)
{
    RuxTestAllocator allocator;
    RuxTestClock clock;
    RuxTimerManager timers;
    ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers, 16, 1, allocator.get()));
    RuxProtocolStackParameters parameters;
    // Reliable parameters give no resends, so the deadline is the one event that ends the request.
    RuxProtocolStackParametersConstructReliable(&parameters);
    struct Owner
    {
        // The manager is on the heap so that the owner can really free it from inside the
        // callback; a later access would then touch released memory.
        RuxTransactionManager* manager = new RuxTransactionManager;
        int references = 0;
        bool completed = false;
        bool freed = false;
    } owner;
    const RuxTransactionManagerOwner hooks = {[](RuxTransaction* t, void*)
                                              {
                                                  RuxTransactionSent(t);
                                                  RuxTransactionRemoveReference(t);
                                                  return true;
                                              },
                                              [](void* data)
                                              { ++static_cast<Owner*>(data)->references; },
                                              [](void* data)
                                              {
                                                  auto* self = static_cast<Owner*>(data);
                                                  if (--self->references != 0)
                                                      return;
                                                  // This runs inside the manager's own timer event, so
                                                  // Stop must not wait for that event to end. It can
                                                  // take the table locks because removeReference is
                                                  // called with none of them held.
                                                  RuxTransactionManagerStop(self->manager);
                                                  RuxTransactionManagerDestruct(self->manager);
                                                  delete self->manager;
                                                  self->manager = nullptr;
                                                  self->freed = true;
                                              },
                                              &owner};
    ASSERT_NE(nullptr, RuxTransactionManagerConstruct(owner.manager, &parameters, &timers,
                                                      allocator.get(), &hooks));
    RuxTransaction* t = RuxTransactionManagerGetTransaction(owner.manager, 5, true, true);
    ASSERT_NE(nullptr, t);
    RuxTransactionSetCallback(
        t,
        [](RuxTransaction*, const RuxResponse* response, void* data)
        { static_cast<Owner*>(data)->completed = response == nullptr; },
        &owner);
    RuxTransactionSent(t);
    RuxTransactionRemoveReference(t);
    EXPECT_EQ(1, owner.references);

    // One step past the 30 s deadline: the single Execute completes the request, empties the
    // table, drops the last owner reference and so frees the manager.
    clock.Advance(31 * kSecond);
    RuxTimerManagerExecute(&timers, 0);
    EXPECT_TRUE(owner.completed);
    EXPECT_TRUE(owner.freed);
    RuxTimerManagerDestruct(&timers);
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
}

// The estimator on its own, against the arithmetic of the smoothing and the clamps.
TEST(RoundTripEstimator, SamplesAndRetransmissionTimeouts)
{
    RuxProtocolStackParameters p;
    RuxProtocolStackParametersConstructUnreliable(&p);
    // The first sample becomes the average and half of it the deviation. A second one moves both
    // by an eighth: 64 + (128 - 64) / 8 = 72, and with the distance 128 - 72 = 56 from the new
    // average, 32 + (56 - 32) / 8 = 35.
    struct Row
    {
        const char* name;
        std::vector<RuxTime> samples;
        RuxTime average, deviation;
    } rows[] = {
        {"one sample", {64 * kMs}, 64 * kMs, 32 * kMs},
        {"two samples", {64 * kMs, 128 * kMs}, 72 * kMs, 35 * kMs},
        {"zero sample", {0}, 0, 0},
    };
    for (const Row& row : rows)
    {
        RuxTransactionStatistics s;
        RuxTransactionStatisticsConstruct(&s);
        for (RuxTime sample : row.samples)
            RuxTransactionStatisticsResponseReceived(&s, true, sample);
        EXPECT_EQ(row.average, s.roundTripAverage) << row.name;
        EXPECT_EQ(row.deviation, s.roundTripDeviation) << row.name;
        // An invalid sample is counted as a response but must leave the estimate alone; 10 s is
        // large enough to show up if it were smoothed in.
        RuxTransactionStatisticsResponseReceived(&s, false, 10 * kSecond);
        EXPECT_EQ(row.average, s.roundTripAverage) << row.name;
        EXPECT_EQ(row.samples.size() + 1, s.responsesReceived) << row.name;
    }

    // A first send waits average + 4 * deviation, held between 20 ms and 5 s: 4 s + 4 * 1 s = 8 s
    // becomes 5 s. A resend adds random / 255 of the step to the doubled average: 100 + 100 * 51 /
    // 255 = 120 ms. Doubling 40 s would give 80 s and is capped at 60 s.
    struct Timeout
    {
        const char* name;
        RuxTime average, deviation;
        bool first;
        uint8_t random;
        RuxTime timeout, averageAfter;
    } timeouts[] = {
        {"avg + 4 dev", 64 * kMs, 32 * kMs, true, 0, 192 * kMs, 64 * kMs},
        {"initial estimate", 0, 0, true, 0, 2 * kSecond, 2 * kSecond},
        {"minimum", 1 * kMs, 0, true, 0, 20 * kMs, 1 * kMs},
        {"maximum", 4 * kSecond, 1 * kSecond, true, 0, 5 * kSecond, 4 * kSecond},
        {"random 0 keeps the old base", 100 * kMs, 0, false, 0, 100 * kMs, 200 * kMs},
        {"random 255 takes the doubled", 100 * kMs, 0, false, 255, 200 * kMs, 200 * kMs},
        {"random 51 a fifth", 100 * kMs, 0, false, 51, 120 * kMs, 200 * kMs},
        {"average capped at 60 s", 40 * kSecond, 0, false, 0, 5 * kSecond, 60 * kSecond},
    };
    for (const Timeout& row : timeouts)
    {
        RuxTransactionStatistics s;
        RuxTransactionStatisticsConstruct(&s);
        s.roundTripAverage = row.average;
        s.roundTripDeviation = row.deviation;
        uint8_t random = row.random;
        const RuxTime timeout = RuxTransactionStatisticsGetRetransTimeout(
            &s, &p, row.first, [](void* d) { return *static_cast<uint8_t*>(d); }, &random);
        EXPECT_EQ(row.timeout, timeout) << row.name;
        EXPECT_EQ(row.averageAfter, s.roundTripAverage) << row.name;
        // Computing a timeout does not mark the estimate as measured, even when it stores the
        // initial 2 s. The first real sample can then replace that guess instead of being averaged
        // with it.
        EXPECT_FALSE(s.estimateInitialised) << row.name;
    }
}
}  // namespace

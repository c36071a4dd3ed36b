/*
 * Drives the energy ranker through its public functions and checks the rank every candidate ends
 * up with. Most tests set an energy directly and re-rank, which makes the thresholds exact; others
 * send levels through the smoothing update, so that energy, rank and the changed flag are checked
 * together. A fixture owns the ranker and its candidates and takes them down in the order their
 * pointers need. The last test updates from several threads and inspects the list only once they
 * have finished.
 */
#include "RuxEnergyRanker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxTestClock.h"

using namespace mptest;

namespace
{
// Registered during static initialization, so it is in place before the tests run; GoogleTest owns
// and deletes the object.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

// Owns one ranker and the candidates added to it; the pointers it hands out are valid until it is
// destroyed.
class Ranker
{
public:
    Ranker() { EXPECT_NE(RuxEnergyRankerConstruct(&r_, RuxAllocatorGetDefault()), nullptr); }
    ~Ranker()
    {
        // The candidates point to the ranker, so they go first. Left to member destruction, they
        // would be destroyed only after the ranker had been taken down below.
        candidates_.clear();
        RuxEnergyRankerDestruct(&r_);
    }
    RuxEnergyRanker* get() { return &r_; }
    // Only stores the energy: the candidate stays unranked until Rank or a level update places it.
    RuxEnergyRankerCandidate* Add(const char* name, uint64_t energy = 0)
    {
        candidates_.push_back(std::make_unique<Candidate>(&r_));
        RuxEnergyRankerCandidate* c = candidates_.back()->get();
        RuxEnergyRankerCandidateSetName(c, name);
        RuxEnergyRankerCandidateSetEnergy(c, energy);
        return c;
    }
    // Re-ranks with the given energy (a level update without the smoothing).
    void Rank(RuxEnergyRankerCandidate* c, uint64_t energy)
    {
        RuxEnergyRankerCandidateSetEnergy(c, energy);
        RuxEnergyRankerUpdateCandidate(&r_, c);
    }

private:
    class Candidate
    {
    public:
        explicit Candidate(RuxEnergyRanker* r)
        {
            EXPECT_NE(RuxEnergyRankerCandidateConstruct(&c_, r, RuxAllocatorGetDefault()), nullptr);
        }
        ~Candidate() { RuxEnergyRankerCandidateDestruct(&c_); }
        RuxEnergyRankerCandidate* get() { return &c_; }

    private:
        RuxEnergyRankerCandidate c_;
    };
    RuxEnergyRanker r_;
    // Held by pointer because the ranker's list links candidates by address, which a growing
    // vector of values would change.
    std::vector<std::unique_ptr<Candidate>> candidates_;
};

int32_t Rank(const RuxEnergyRankerCandidate* c)
{
    return RuxEnergyRankerCandidateGetRank(c);
}

TEST(EnergyRanker, TableHoldsRoundedPowersOfTen)
{
    // The largest entry, index 95, is 3162277660 and still fits 32 bits unsigned, though not
    // signed.
    for (uint32_t i = 0; i < 96; ++i)
        EXPECT_EQ(RuxEnergyRankerTableEntry(i),
                  static_cast<uint32_t>(std::llround(std::pow(10.0, i / 10.0))))
            << i;
    EXPECT_EQ(RuxEnergyRankerTableEntry(40), 10000u);
    EXPECT_EQ(RuxEnergyRankerTableEntry(90), 1000000000u);
}

TEST(EnergyRanker, LevelSmoothsTheEnergyThroughTheClampedTable)
{
    struct Case
    {
        int8_t level;
        uint64_t start;
        uint64_t expected;
    };
    // 3162277660 / 10 = 316227766, the share a single update takes from the loudest entry.
    const uint64_t top = RuxEnergyRankerTableEntry(95) / 10;
    // The index is level + 96, clamped to 0..95, and the new energy is nine tenths of the old plus
    // a tenth of the entry. Level -86 gives index 10, entry 10: 900 + 1 = 901. At -96 the entry is
    // 1, whose tenth is lost in integer division, leaving 900. Levels -120 and 10 fall outside the
    // table and match its ends.
    for (const Case& c : {Case{-120, 1000, 900}, Case{-96, 1000, 900}, Case{-86, 1000, 901},
                          Case{-56, 0, 1000}, Case{0, 0, top}, Case{10, 0, top}})
    {
        Ranker r;
        RuxEnergyRankerCandidate* a = r.Add("a", c.start);
        bool changed = false;
        RuxEnergyRankerCandidateUpdate(a, c.level, &changed);
        // The cast prints the level as a number; an int8_t would be streamed as a character.
        EXPECT_EQ(RuxEnergyRankerCandidateGetEnergy(a), c.expected) << int(c.level);
        // Only the table index is clamped: the level reads back as given, even -120 or 10.
        EXPECT_EQ(RuxEnergyRankerCandidateGetLevel(a), c.level);
    }
}

TEST(EnergyRanker, FirstCandidateOfEnergy20TakesRankOne)
{
    Ranker r;
    RuxEnergyRankerCandidate* a = r.Add("a");
    // One below the least energy that can enter an empty ranking.
    r.Rank(a, 19);
    EXPECT_EQ(Rank(a), -1);
    r.Rank(a, 20);
    EXPECT_EQ(Rank(a), 1);
}

TEST(EnergyRanker, LouderCandidateTakesRankOneAndPushesTheOtherDown)
{
    Ranker r;
    RuxEnergyRankerCandidate* a = r.Add("a");
    RuxEnergyRankerCandidate* b = r.Add("b");
    r.Rank(a, 100);
    ASSERT_EQ(Rank(a), 1);
    r.Rank(b, 1000);
    EXPECT_EQ(Rank(b), 1);
    EXPECT_EQ(Rank(a), 2);
}

TEST(EnergyRanker, OvertakingNeedsMoreThanHalfAsMuchAgain)
{
    struct Case
    {
        uint64_t leader;
        bool overtakes;
    };
    // The challenger has 1000. Against 667 it would need more than 1000.5 and settles for rank 2;
    // against 666 the bar is 999, so it takes rank 1.
    for (const Case& c : {Case{700, false}, Case{667, false}, Case{666, true}, Case{600, true}})
    {
        Ranker r;
        RuxEnergyRankerCandidate* b = r.Add("b");
        RuxEnergyRankerCandidate* candidate = r.Add("c");
        r.Rank(b, c.leader);
        r.Rank(candidate, 1000);
        EXPECT_EQ(Rank(candidate), c.overtakes ? 1 : 2) << c.leader;
        EXPECT_EQ(Rank(b), c.overtakes ? 2 : 1) << c.leader;
    }
}

TEST(EnergyRanker, NewLoudestPushesTheLastRankOut)
{
    Ranker r;
    RuxEnergyRankerCandidate* a = r.Add("a");
    RuxEnergyRankerCandidate* b = r.Add("b");
    RuxEnergyRankerCandidate* c = r.Add("c");
    RuxEnergyRankerCandidate* d = r.Add("d");
    r.Rank(a, 100);
    r.Rank(b, 1000);
    r.Rank(c, 10000);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    ASSERT_EQ((std::vector<int32_t>{Rank(a), Rank(b), Rank(c)}), (std::vector<int32_t>{3, 2, 1}));
    // Quieter than all: no room.
    r.Rank(d, 50);
    EXPECT_EQ(Rank(d), -1);
    r.Rank(d, 100000);
    EXPECT_EQ((std::vector<int32_t>{Rank(a), Rank(b), Rank(c), Rank(d)}),
              (std::vector<int32_t>{-1, 3, 2, 1}));
    // A ranked candidate climbing past one keeps the ranking dense.
    r.Rank(b, 20000);
    // b's 20000 beats 1.5 times c's 10000 but not 1.5 times d's 100000, so it stops at rank 2.
    EXPECT_EQ((std::vector<int32_t>{Rank(b), Rank(c), Rank(d)}), (std::vector<int32_t>{2, 3, 1}));
}

TEST(EnergyRanker, RemovingRankOneMovesTheOthersUp)
{
    LogCapture log("info");
    Ranker r;
    RuxEnergyRankerCandidate* a = r.Add("a");
    RuxEnergyRankerCandidate* b = r.Add("b");
    RuxEnergyRankerCandidate* c = r.Add("c");
    r.Rank(a, 100);
    r.Rank(b, 1000);
    r.Rank(c, 10000);
    EXPECT_TRUE(RuxEnergyRankerRemoveCandidate(r.get(), c));
    EXPECT_EQ(Rank(b), 1);
    EXPECT_EQ(Rank(a), 2);
    EXPECT_TRUE(a->movedUp.load());
    EXPECT_TRUE(b->movedUp.load());
    // Quiet levels keep both where they are; the update still reports the move once.
    bool changed = false;
    // With no energy a cannot overtake b, so the change reported next can come only from the
    // moved-up flag.
    RuxEnergyRankerCandidateSetEnergy(a, 0);
    RuxEnergyRankerCandidateUpdate(a, -96, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Updating candidate a in ranker"), 1u);
    RuxEnergyRankerCandidateUpdate(a, -96, &changed);
    EXPECT_FALSE(changed);
    // A new level that changes the rank reports it too.
    RuxEnergyRankerCandidate* d = r.Add("d");
    RuxEnergyRankerCandidateUpdate(d, 0, &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Rank(d), 1);
}

TEST(EnergyRanker, StaleRankedCandidateLosesItsEnergyInTheWalk)
{
    RuxTestClock clock;
    LogCapture log("info");
    Ranker r;
    RuxEnergyRankerCandidate* a = r.Add("a", 5000);
    RuxEnergyRankerCandidate* b = r.Add("b");
    bool changed = false;
    // Gives a a last update time as well as rank 1; its energy becomes 4500 + 3981 = 8481.
    RuxEnergyRankerCandidateUpdate(a, -50, &changed);
    ASSERT_EQ(Rank(a), 1);
    clock.AdvanceMilliseconds(2001);
    RuxEnergyRankerCandidateSetEnergy(b, 900);
    RuxEnergyRankerCandidateUpdate(b, -96, &changed);
    // b has only 810 after smoothing, far too little against 8481; it takes rank 1 because the
    // walk zeroed a first. The stale candidate stays ranked, one place lower.
    EXPECT_EQ(RuxEnergyRankerCandidateGetEnergy(a), 0u);
    EXPECT_EQ(Rank(b), 1);
    EXPECT_EQ(Rank(a), 2);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Degrading Energy due to timeout for candidate a"),
              1u);
}

TEST(EnergyRanker, DestroyingTheRankerDetachesItsCandidates)
{
    // Built without the fixture, since here the ranker must be destroyed before its candidate.
    RuxEnergyRanker ranker;
    ASSERT_NE(RuxEnergyRankerConstruct(&ranker, RuxAllocatorGetDefault()), nullptr);
    RuxEnergyRankerCandidate a;
    RuxEnergyRankerCandidateConstruct(&a, &ranker, RuxAllocatorGetDefault());
    RuxEnergyRankerCandidateSetEnergy(&a, 100);
    RuxEnergyRankerUpdateCandidate(&ranker, &a);
    ASSERT_EQ(Rank(&a), 1);
    RuxEnergyRankerDestruct(&ranker);
    EXPECT_EQ(a.ranker, nullptr);
    EXPECT_EQ(Rank(&a), -1);
    // Starts true so that the check below proves the update wrote false.
    bool changed = true;
    EXPECT_TRUE(RuxEnergyRankerCandidateUpdate(&a, 0, &changed));
    EXPECT_FALSE(changed);
    RuxEnergyRankerCandidateDestruct(&a);
}

TEST(EnergyRanker, CopyIsUnlisted)
{
    Ranker r;
    RuxEnergyRankerCandidate* a = r.Add("a");
    r.Rank(a, 100);
    RuxEnergyRankerCandidate copy;
    ASSERT_NE(RuxEnergyRankerCandidateConstructCopy(&copy, a), nullptr);
    // The rank is copied as a plain value, so two candidates show rank 1 while only the original
    // is in the list.
    EXPECT_EQ(Rank(&copy), 1);
    EXPECT_FALSE(copy.listed);
    EXPECT_STREQ(RuxStringCStr(&copy.name), "a");
    RuxEnergyRankerCandidateDestruct(&copy);
    // The original is still ranked and listed.
    EXPECT_EQ(Rank(a), 1);
    EXPECT_TRUE(a->listed);
}

TEST(EnergyRanker, ConcurrentUpdatesKeepADenseRanking)
{
    Ranker r;
    constexpr int kThreads = 6;
    std::vector<RuxEnergyRankerCandidate*> candidates;
    for (int i = 0; i < kThreads; ++i) candidates.push_back(r.Add("c"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                bool changed = false;
                for (int n = 0; n < 3000; ++n)
                {
                    // Levels run from 0 to -89; as 7 and 90 share no factor, each thread passes
                    // through all 90, offset from the others by its index.
                    RuxEnergyRankerCandidateUpdate(
                        candidates[i], static_cast<int8_t>(-((n * 7 + i * 13) % 90)), &changed);
                    // Removes a candidate that another thread is updating, 30 times in all. The
                    // result is ignored because the candidate may be unlisted at that moment.
                    if (i == 0 && n % 100 == 0)
                        RuxEnergyRankerRemoveCandidate(r.get(), candidates[1]);
                }
            });
    // The list is walked below without the ranker's mutex, so every writer must have finished.
    for (auto& t : threads) t.join();
    std::set<int32_t> ranks;
    size_t listed = 0;
    for (RuxEnergyRankerCandidate* p = r.get()->first; p; p = p->next, ++listed)
        ranks.insert(Rank(p));
    // A set drops duplicates, so equal sizes mean no two listed candidates share a rank.
    EXPECT_EQ(ranks.size(), listed);
    EXPECT_LE(listed, 3u);
    // The list starts at the highest rank number: with three listed, the walk must read 3, 2, 1.
    int32_t expected = static_cast<int32_t>(listed);
    for (RuxEnergyRankerCandidate* p = r.get()->first; p; p = p->next)
        EXPECT_EQ(Rank(p), expected--);
}
}  // namespace

/*
 * Drives the dispatch functions of the conference member and its listener against operation tables
 * whose slots record their calls. MemberCases and ListenerCases pair a slot number with a closure
 * that makes one dispatch call; the tests run those lists once with filled tables and once with
 * empty slots. Further tests cover the order in which a table is filled, the reference count and
 * the lock around the user data. The record behind RuxRecordedSlots is shared by the cases, so the
 * empty-slot tests reset it before each call they judge.
 */
#include "RuxConferenceMember.h"

#include <gtest/gtest.h>

#include <thread>

#include "RuxSignalingDispatchTesting.h"

namespace
{
// The closures capture m and context by value, so the returned vector stays usable after this
// function ends, but the member that m points to must outlive it. The second field is the slot the
// call is expected to reach. A new operation needs a case here and a higher slot count in the
// tests.
std::vector<RuxDispatchCase> MemberCases(RuxConferenceMember* m)
{
    // Slots 4 to 7 are given this same context; the other pointer arguments carry the numbers 2 to
    // 9, each used once, so no two of them share a number.
    void* context = RuxStandIn<void>(1);
    return {
        {"Accept", 0, [=] { return RuxCallDispatch(RuxConferenceMemberAccept, m); }},
        {"Reject", 1, [=] { return RuxCallDispatch(RuxConferenceMemberReject, m); }},
        {"Leave", 2, [=] { return RuxCallDispatch(RuxConferenceMemberLeave, m); }},
        {"Stop", 3, [=] { return RuxCallDispatch(RuxConferenceMemberStop, m); }},
        {"NotifyRoster", 4,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberNotifyRoster, m, context,
                                    RuxStandIn<const RuxVector_RuxPerson>(2));
         }},
        {"NotifyRosterChange", 5,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberNotifyRosterChange, m, context,
                                    RuxStandIn<const RuxVector_RuxPerson>(3),
                                    RuxStandIn<const RuxVector_RuxPerson>(4),
                                    RuxStandIn<const RuxVector_RuxUri>(5));
         }},
        {"NotifySelectedParticipants", 6,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberNotifySelectedParticipants, m, context,
                                    RuxStandIn<const RuxVector_RuxUri>(6));
         }},
        {"NotifyConferenceFoci", 7,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberNotifyConferenceFoci, m, context,
                                    RuxStandIn<const RuxVector_RuxMesh>(7),
                                    RuxStandIn<const RuxVector_RuxMesh>(8),
                                    RuxStandIn<const RuxVector_RuxString>(9));
         }},
        {"GetMeshId", 8, [=] { return RuxCallDispatch(RuxConferenceMemberGetMeshId, m); }},
        {"SendGenericData", 9,
         [=]
         {
             // The last argument is the length of the content without its terminator: "<c/>" has 4
             // characters, hence 4u.
             return RuxCallDispatch(RuxConferenceMemberSendGenericData, m, "src", "dst", "NCAP",
                                    "<c/>", 4u);
         }},
    };
}

// A member object whose lock is made, as a plug-in makes it.
struct ConstructedMember
{
    RuxConferenceMember member;
    explicit ConstructedMember(const RuxConferenceMemberOps* ops)
    {
        // A non-fatal check, because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_NE(RuxConferenceMemberConstruct(&member, nullptr, ops), nullptr);
    }
    // Destruct runs at scope end, also when an expectation has failed. Tests declare the table
    // before this object, so locals being destroyed in reverse order keeps the table alive until
    // here.
    ~ConstructedMember() { RuxConferenceMemberDestruct(&member); }
};

// The coverage check comes before the loop because the loop sees just the cases that are listed; a
// slot without a case would otherwise go unnoticed.
TEST(ConferenceMember, EveryDispatchReachesItsSlot)
{
    const RuxConferenceMemberOps ops = RuxRecordingOps<RuxConferenceMemberOps, 10>();
    ConstructedMember m(&ops);
    const std::vector<RuxDispatchCase> cases = MemberCases(&m.member);
    RuxExpectEverySlotCovered(cases, 10);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}

TEST(ConferenceMember, EmptyOptionalSlotsAnswerFalseOrNullWithoutACall)
{
    // Starts from a full table and empties slots 4 to 9, so the four slots that stay filled are 0
    // to 3.
    RuxConferenceMemberOps ops = RuxRecordingOps<RuxConferenceMemberOps, 10>();
    ops.notifyRoster = nullptr;
    ops.notifyRosterChange = nullptr;
    ops.notifySelectedParticipants = nullptr;
    ops.notifyConferenceFoci = nullptr;
    ops.getMeshId = nullptr;
    ops.sendGenericData = nullptr;
    ConstructedMember m(&ops);
    for (const RuxDispatchCase& c : MemberCases(&m.member))
    {
        // Accept, Reject, Leave and Stop still have functions in this table and would be recorded
        // as calls, which the check below forbids.
        if (c.slot < 4)
            continue;
        // Without the reset, a call recorded by an earlier case would be blamed on this one.
        RuxRecordedSlots().Reset(true);
        const RuxDispatchedCall made = c.call();
        EXPECT_TRUE(RuxRecordedSlots().calls.empty()) << c.name;
        EXPECT_EQ(made.result, 0u) << c.name;  // false, or null for the mesh id
    }
}

// The arguments are matched to slots purely by position, so two neighbours of the same function
// type could be swapped without a compile error. Comparing with a table filled by index exposes
// that.
TEST(ConferenceMember, OpsConstructFillsInSlotOrder)
{
    const RuxConferenceMemberOps byIndex = RuxRecordingOps<RuxConferenceMemberOps, 10>();
    RuxConferenceMemberOps filled;
    RuxConferenceMemberOpsConstruct(
        &filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{}, RuxRecordingSlot<2>{},
        RuxRecordingSlot<3>{}, RuxRecordingSlot<4>{}, RuxRecordingSlot<5>{}, RuxRecordingSlot<6>{},
        RuxRecordingSlot<7>{}, RuxRecordingSlot<8>{}, RuxRecordingSlot<9>{});
    // One comparison over the whole table covers its ten slots, including any that the construct
    // function left unset.
    EXPECT_EQ(memcmp(&filled, &byIndex, sizeof(filled)), 0);
}

TEST(ConferenceMember, LastReferenceRunsTheDeleterOnce)
{
    const RuxConferenceMemberOps ops = RuxRecordingOps<RuxConferenceMemberOps, 10>();
    int deletions = 0;
    RuxConferenceMember* m = RuxFakeCounted<RuxConferenceMember>::Create(&ops, &deletions);
    // Fatal on purpose: the calls below need a real object.
    ASSERT_NE(m, nullptr);
    RuxConferenceMemberAddReference(m);
    // Create hands out one reference and AddReference makes it two, so this removal leaves one and
    // the deleter must not have run.
    RuxConferenceMemberRemoveReference(m);
    EXPECT_EQ(deletions, 0);
    // Drops the count from one to zero. From here on m must not be used; the counter variable
    // lives in the test and can still be read.
    RuxConferenceMemberRemoveReference(m);
    EXPECT_EQ(deletions, 1);
}

// The user data is guarded by the member's lock: a holder of Lock keeps another thread's
// SetUserData out until Unlock.
TEST(ConferenceMember, UserDataWaitsForTheLockHolder)
{
    const RuxConferenceMemberOps ops = RuxRecordingOps<RuxConferenceMemberOps, 10>();
    ConstructedMember m(&ops);
    EXPECT_EQ(RuxConferenceMemberGetUserData(&m.member), nullptr);
    // Declared outside the thread, since the member stores just their addresses and the thread
    // captures by reference.
    int first = 1, second = 2;
    RuxConferenceMemberLock(&m.member);
    RuxConferenceMemberSetUserData(&m.member, &first);  // the lock is recursive
    std::thread other([&] { RuxConferenceMemberSetUserData(&m.member, &second); });
    // Whatever the other thread does, it cannot get in while the lock is held.
    EXPECT_EQ(RuxConferenceMemberGetUserData(&m.member), &first);
    // Must come before join: the other thread may be waiting for this lock, and joining while
    // holding it would block both for good.
    RuxConferenceMemberUnlock(&m.member);
    other.join();
    // After join the other thread's write has certainly happened, so the second address is the one
    // to expect.
    EXPECT_EQ(RuxConferenceMemberGetUserData(&m.member), &second);
}

// Same scheme as MemberCases, for thirteen slots. The member is merely an argument here, so no
// constructed one is needed. The three source calls use different ids, 31 for on, 32 for auto and
// 33 for off, which keeps calls of similar shape apart.
std::vector<RuxDispatchCase> ListenerCases(RuxConferenceMemberListener* l)
{
    auto* m = RuxStandIn<RuxConferenceMember>(1);
    return {
        {"Join", 0,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerJoin, l, m,
                                    RuxStandIn<RuxSignalingPeer>(2), "conf", "mesh");
         }},
        {"Ended", 1, [=] { return RuxCallDispatch(RuxConferenceMemberListenerEnded, l, m, 5); }},
        {"SourceOn", 2,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerSourceOn, l, m, 31u,
                                    RuxStandIn<const RuxShowParameters>(3));
         }},
        {"SelectedGenerations", 3,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerSelectedGenerations, l, m,
                                    RuxStandIn<const RuxVector_RuxGenerationParameters>(4));
         }},
        {"AudioStreamCount", 4,
         [=] { return RuxCallDispatch(RuxConferenceMemberListenerAudioStreamCount, l, m, 3u); }},
        {"SourceAuto", 5,
         [=] { return RuxCallDispatch(RuxConferenceMemberListenerSourceAuto, l, m, 32u); }},
        {"SourceOff", 6,
         [=] { return RuxCallDispatch(RuxConferenceMemberListenerSourceOff, l, m, 33u); }},
        {"SelfViewPolicy", 7,
         [=] { return RuxCallDispatch(RuxConferenceMemberListenerSelfViewPolicy, l, m, 2u); }},
        {"DynamicViewPolicy", 8,
         [=] { return RuxCallDispatch(RuxConferenceMemberListenerDynamicViewPolicy, l, m, true); }},
        {"GetRoster", 9,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerGetRoster, l, m,
                                    RuxStandIn<RuxVector_RuxPerson>(5));
         }},
        {"GetSelectedParticipants", 10,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerGetSelectedParticipants, l, m,
                                    RuxStandIn<RuxVector_RuxUri>(6));
         }},
        {"GetConferenceFoci", 11,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerGetConferenceFoci, l, m,
                                    RuxStandIn<RuxVector_RuxMesh>(7));
         }},
        {"GenericDataReceived", 12,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMemberListenerGenericDataReceived, l, m, "NCAP",
                                    "src", "dst", "<d/>");
         }},
    };
}

TEST(ConferenceMemberListener, EveryDispatchReachesItsSlot)
{
    const RuxConferenceMemberListenerOps ops =
        RuxRecordingOps<RuxConferenceMemberListenerOps, 13>();
    // Construction takes just the table, with no counter, and the table must stay alive while
    // dispatches are made.
    RuxConferenceMemberListener listener;
    RuxConferenceMemberListenerConstruct(&listener, &ops);
    const std::vector<RuxDispatchCase> cases = ListenerCases(&listener);
    RuxExpectEverySlotCovered(cases, 13);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}

// Every slot may be empty; an empty one is skipped and, where a result is expected, counts as
// refusal (a join without a join slot is refused).
TEST(ConferenceMemberListener, EmptySlotsAreSkippedAndCountAsFailure)
{
    // The empty braces set every slot to null.
    const RuxConferenceMemberListenerOps empty{};
    RuxConferenceMemberListener listener;
    RuxConferenceMemberListenerConstruct(&listener, &empty);
    // No case is skipped here, unlike in the member's test, since the listener has no mandatory
    // slots.
    for (const RuxDispatchCase& c : ListenerCases(&listener))
    {
        RuxRecordedSlots().Reset(true);
        const RuxDispatchedCall made = c.call();
        EXPECT_TRUE(RuxRecordedSlots().calls.empty()) << c.name;
        // Slots that return nothing leave no result to compare; for them the empty record is the
        // whole check.
        if (made.hasResult)
        {
            EXPECT_EQ(made.result, 0u) << c.name;
        }
    }
}
}  // namespace

/*
 * Tests the dispatch functions of RuxConferenceMembership and its listener against ops tables
 * filled with recording slots. Two builders pair a slot number with a lambda that makes one
 * dispatch call; the tests run these lambdas and look at which slots RuxRecordedSlots saw. Further
 * tests empty single slots, check the argument order of the ops constructor and count deleter
 * runs. The recorder is shared, so it has to be reset before a call whose record is checked.
 */
#include "RuxConferenceMembership.h"

#include <gtest/gtest.h>

#include "RuxSignalingDispatchTesting.h"

namespace
{
// Each number is the index of the table entry the call must reach, so a moved slot needs its
// number changed here too. The lambdas copy the pointer m, not the object, so the membership has
// to outlive the returned list.
std::vector<RuxDispatchCase> MembershipCases(RuxConferenceMembership* m)
{
    const auto* parameters = RuxStandIn<const RuxShowParameters>(1);
    return {
        {"Join", 0, [=] { return RuxCallDispatch(RuxConferenceMembershipJoin, m); }},
        {"Leave", 1, [=] { return RuxCallDispatch(RuxConferenceMembershipLeave, m); }},
        {"Stop", 2, [=] { return RuxCallDispatch(RuxConferenceMembershipStop, m); }},
        {"ShowSource", 5,
         [=] { return RuxCallDispatch(RuxConferenceMembershipShowSource, m, 21u, parameters); }},
        {"AutoSource", 6,
         [=] { return RuxCallDispatch(RuxConferenceMembershipAutoSource, m, 22u); }},
        {"HideSource", 7,
         [=] { return RuxCallDispatch(RuxConferenceMembershipHideSource, m, 23u); }},
        {"SetDynamicAudio", 8,
         [=] { return RuxCallDispatch(RuxConferenceMembershipSetDynamicAudio, m, 3u); }},
        {"ShowGenerations", 9,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipShowGenerations, m,
                                    RuxStandIn<const uint32_t>(2), RuxStandIn<const uint8_t>(3),
                                    true, parameters, 7u, false);
         }},
        {"SetSelfViewPolicy", 10,
         [=] { return RuxCallDispatch(RuxConferenceMembershipSetSelfViewPolicy, m, 2u); }},
        {"SetDynamicViewPolicy", 11,
         [=] { return RuxCallDispatch(RuxConferenceMembershipSetDynamicViewPolicy, m, true); }},
        {"SendGenericData", 12,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipSendGenericData, m, "src", "dst", "NCAP",
                                    "<a/>", 4u);
         }},
    };
}

TEST(ConferenceMembership, EveryDispatchReachesItsSlot)
{
    // The count 13 covers the whole table, gap included: 11 cases plus slots 3 and 4.
    const RuxConferenceMembershipOps ops = RuxRecordingOps<RuxConferenceMembershipOps, 13>();
    RuxConferenceMembership membership;
    RuxConferenceMembershipConstruct(&membership, nullptr, &ops);
    const std::vector<RuxDispatchCase> cases = MembershipCases(&membership);
    // Checks the list itself first; a slot in neither the cases nor the exemptions would otherwise
    // go untested unnoticed.
    RuxExpectEverySlotCovered(cases, 13, {3, 4});  // slots 3 and 4 carry no operation
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}

TEST(ConferenceMembership, EmptyGenericDataSlotAnswersFalseWithoutACall)
{
    // Not const, because one slot is emptied before the membership gets the table.
    RuxConferenceMembershipOps ops = RuxRecordingOps<RuxConferenceMembershipOps, 13>();
    ops.sendGenericData = nullptr;
    RuxConferenceMembership membership;
    RuxConferenceMembershipConstruct(&membership, nullptr, &ops);
    // Clears earlier records, so that the empty list checked below speaks for this one call.
    RuxRecordedSlots().Reset(true);
    EXPECT_FALSE(
        RuxConferenceMembershipSendGenericData(&membership, nullptr, nullptr, "NCAP", "<a/>", 4));
    EXPECT_TRUE(RuxRecordedSlots().calls.empty());
}

TEST(ConferenceMembership, OpsConstructFillsInSlotOrder)
{
    // Reference table, filled by index; argument N of the constructor below gets recording slot N.
    // If the constructor stored arguments 5 and 6 in each other's fields, the bytes at those two
    // places would differ and the comparison would fail.
    const RuxConferenceMembershipOps byIndex = RuxRecordingOps<RuxConferenceMembershipOps, 13>();
    RuxConferenceMembershipOps filled;
    RuxConferenceMembershipOpsConstruct(
        &filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{}, RuxRecordingSlot<2>{},
        RuxRecordingSlot<3>{}, RuxRecordingSlot<4>{}, RuxRecordingSlot<5>{}, RuxRecordingSlot<6>{},
        RuxRecordingSlot<7>{}, RuxRecordingSlot<8>{}, RuxRecordingSlot<9>{}, RuxRecordingSlot<10>{},
        RuxRecordingSlot<11>{}, RuxRecordingSlot<12>{});
    EXPECT_EQ(memcmp(&filled, &byIndex, sizeof(filled)), 0);
}

TEST(ConferenceMembership, LastReferenceRunsTheDeleterOnce)
{
    const RuxConferenceMembershipOps ops = RuxRecordingOps<RuxConferenceMembershipOps, 13>();
    int deletions = 0;
    // The object starts with one reference: adding makes two, the first removal leaves one, the
    // second reaches zero and raises deletions to 1. After that m must not be used.
    RuxConferenceMembership* m = RuxFakeCounted<RuxConferenceMembership>::Create(&ops, &deletions);
    ASSERT_NE(m, nullptr);
    RuxConferenceMembershipAddReference(m);
    RuxConferenceMembershipRemoveReference(m);
    EXPECT_EQ(deletions, 0);
    RuxConferenceMembershipRemoveReference(m);
    EXPECT_EQ(deletions, 1);
}

// The numbers run from 0 to 8 without a gap, and all nine cases pass the same m after the
// listener.
std::vector<RuxDispatchCase> ListenerCases(RuxConferenceMembershipListener* l)
{
    auto* m = RuxStandIn<RuxConferenceMembership>(1);
    return {
        {"JoinResult", 0,
         [=] { return RuxCallDispatch(RuxConferenceMembershipListenerJoinResult, l, m, 5u); }},
        {"Left", 1,
         [=] { return RuxCallDispatch(RuxConferenceMembershipListenerLeft, l, m, uint8_t{1}); }},
        {"Ended", 2,
         [=] { return RuxCallDispatch(RuxConferenceMembershipListenerEnded, l, m, 2u); }},
        {"Participants", 3,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipListenerParticipants, l, m,
                                    RuxStandIn<const RuxVector_RuxPerson>(2));
         }},
        {"ParticipantsChanged", 4,
         [=]
         {
             // The first two lists have the same type, so only the numbers 3 and 4 keep them
             // apart.
             return RuxCallDispatch(RuxConferenceMembershipListenerParticipantsChanged, l, m,
                                    RuxStandIn<const RuxVector_RuxPerson>(3),
                                    RuxStandIn<const RuxVector_RuxPerson>(4),
                                    RuxStandIn<const RuxVector_RuxUri>(5));
         }},
        {"SelectedParticipants", 5,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipListenerSelectedParticipants, l, m,
                                    RuxStandIn<const RuxUri>(6), 2u);
         }},
        {"Meshes", 6,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipListenerMeshes, l, m,
                                    RuxStandIn<const RuxVector_RuxMesh>(7));
         }},
        {"MeshesChanged", 7,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipListenerMeshesChanged, l, m,
                                    RuxStandIn<const RuxVector_RuxMesh>(8),
                                    RuxStandIn<const RuxVector_RuxMesh>(9),
                                    RuxStandIn<const RuxVector_RuxString>(10));
         }},
        {"GenericData", 8,
         [=]
         {
             return RuxCallDispatch(RuxConferenceMembershipListenerGenericData, l, m, "src", "dst",
                                    "NCAP", "<b/>");
         }},
    };
}

TEST(ConferenceMembershipListener, EveryDispatchReachesItsSlot)
{
    const RuxConferenceMembershipListenerOps ops =
        RuxRecordingOps<RuxConferenceMembershipListenerOps, 9>();
    RuxConferenceMembershipListener listener;
    RuxConferenceMembershipListenerConstruct(&listener, &ops);
    const std::vector<RuxDispatchCase> cases = ListenerCases(&listener);
    RuxExpectEverySlotCovered(cases, 9);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}

TEST(ConferenceMembershipListener, EmptyOptionalSlotsAreSkipped)
{
    RuxConferenceMembershipListenerOps ops =
        RuxRecordingOps<RuxConferenceMembershipListenerOps, 9>();
    // The other seven slots stay filled, so the loop also shows that emptying these two doesn't
    // silence the rest.
    ops.selectedParticipants = nullptr;
    ops.genericData = nullptr;
    RuxConferenceMembershipListener listener;
    RuxConferenceMembershipListenerConstruct(&listener, &ops);
    for (const RuxDispatchCase& c : ListenerCases(&listener))
    {
        // Without a reset in each round the sizes would add up, and a count of 1 would hold for
        // the first case only.
        RuxRecordedSlots().Reset(true);
        c.call();
        // These are the two slots emptied above: Meshes (slot 6) expects one recorded call,
        // GenericData (slot 8) none.
        const bool optional = c.slot == 5 || c.slot == 8;
        EXPECT_EQ(RuxRecordedSlots().calls.size(), optional ? 0u : 1u) << c.name;
    }
}
}  // namespace

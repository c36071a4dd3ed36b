#include "RuxSignalingPeer.h"

#include <gtest/gtest.h>

#include <thread>

#include "RuxSignalingDispatchTesting.h"

namespace
{
void OnResponse(RuxSignalingPeer*, void*, bool) {}

TEST(SignalingPeer, EveryDispatchReachesItsSlot)
{
    const RuxSignalingPeerOps ops = RuxRecordingOps<RuxSignalingPeerOps, 20>();
    RuxSignalingPeer peer;
    RuxSignalingPeerConstruct(&peer, nullptr, &ops);
    RuxSignalingPeer* p = &peer;
    const auto* parameters = RuxStandIn<const RuxShowParameters>(3);
    const std::vector<RuxDispatchCase> cases = {
        {"SetLocalCapabilities", 0,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerSetLocalCapabilities, p,
                                    RuxStandIn<const RuxCapabilities>(1));
         }},
        {"SetLocalDisplayText", 1,
         [&] { return RuxCallDispatch(RuxSignalingPeerSetLocalDisplayText, p, "Alice"); }},
        {"SetLocalUri", 2,
         [&]
         { return RuxCallDispatch(RuxSignalingPeerSetLocalUri, p, RuxStandIn<const RuxUri>(2)); }},
        {"SetLocalIdentities", 3,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerSetLocalIdentities, p,
                                    RuxStandIn<const RuxVector_RuxIdentity>(4));
         }},
        {"SetLocalEndpointId", 4,
         [&] { return RuxCallDispatch(RuxSignalingPeerSetLocalEndpointId, p, "endpoint-7"); }},
        {"GetRemoteCapabilities", 5,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerGetRemoteCapabilities, p,
                                    RuxStandIn<RuxCapabilities>(5));
         }},
        {"GetRemoteDisplayText", 6,
         [&] {
             return RuxCallDispatch(RuxSignalingPeerGetRemoteDisplayText, p,
                                    RuxStandIn<RuxString>(6));
         }},
        {"GetRemoteUri", 7,
         [&]
         { return RuxCallDispatch(RuxSignalingPeerGetRemoteUri, p, RuxStandIn<RuxString>(7)); }},
        {"GetToUri", 8,
         [&] { return RuxCallDispatch(RuxSignalingPeerGetToUri, p, RuxStandIn<RuxString>(8)); }},
        {"GetRemoteIdentities", 9,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerGetRemoteIdentities, p,
                                    RuxStandIn<RuxVector_RuxIdentity>(9));
         }},
        {"GetRemoteEndpointId", 10,
         [&] {
             return RuxCallDispatch(RuxSignalingPeerGetRemoteEndpointId, p,
                                    RuxStandIn<RuxString>(10));
         }},
        {"Initiate", 11,
         [&] {
             return RuxCallDispatch(RuxSignalingPeerInitiate, p,
                                    RuxStandIn<const RuxStringVector>(11));
         }},
        {"Accept", 12, [&] { return RuxCallDispatch(RuxSignalingPeerAccept, p); }},
        {"Terminate", 13, [&] { return RuxCallDispatch(RuxSignalingPeerTerminate, p); }},
        {"Stop", 14, [&] { return RuxCallDispatch(RuxSignalingPeerStop, p); }},
        {"AcceptUpdate", 15,
         [&] { return RuxCallDispatch(RuxSignalingPeerAcceptUpdate, p, true); }},
        {"ShowSource", 16,
         [&] { return RuxCallDispatch(RuxSignalingPeerShowSource, p, 42u, parameters); }},
        {"HideSource", 17, [&] { return RuxCallDispatch(RuxSignalingPeerHideSource, p, 43u); }},
        {"SendGenericData", 18,
         [&] { return RuxCallDispatch(RuxSignalingPeerSendGenericData, p, "NCAP", "<x/>", 4u); }},
        {"SendGenericDataWithResponse", 19,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerSendGenericDataWithResponse, p, "CMCP", "<y/>",
                                    4u, &OnResponse, RuxStandIn<void>(12));
         }},
    };
    RuxExpectEverySlotCovered(cases, 20);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}

TEST(SignalingPeer, OpsConstructFillsInSlotOrder)
{
    const RuxSignalingPeerOps byIndex = RuxRecordingOps<RuxSignalingPeerOps, 20>();
    RuxSignalingPeerOps filled;
    RuxSignalingPeerOpsConstruct(
        &filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{}, RuxRecordingSlot<2>{},
        RuxRecordingSlot<3>{}, RuxRecordingSlot<4>{}, RuxRecordingSlot<5>{}, RuxRecordingSlot<6>{},
        RuxRecordingSlot<7>{}, RuxRecordingSlot<8>{}, RuxRecordingSlot<9>{}, RuxRecordingSlot<10>{},
        RuxRecordingSlot<11>{}, RuxRecordingSlot<12>{}, RuxRecordingSlot<13>{},
        RuxRecordingSlot<14>{}, RuxRecordingSlot<15>{}, RuxRecordingSlot<16>{},
        RuxRecordingSlot<17>{}, RuxRecordingSlot<18>{}, RuxRecordingSlot<19>{});
    EXPECT_EQ(memcmp(&filled, &byIndex, sizeof(filled)), 0);
}

TEST(SignalingPeer, LastReferenceRunsTheDeleterOnceAndUserDataStartsNull)
{
    const RuxSignalingPeerOps ops = RuxRecordingOps<RuxSignalingPeerOps, 20>();
    int deletions = 0;
    RuxSignalingPeer* peer = RuxFakeCounted<RuxSignalingPeer>::Create(&ops, &deletions);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(RuxSignalingPeerGetUserData(peer), nullptr);
    RuxSignalingPeerSetUserData(peer, &deletions);
    EXPECT_EQ(RuxSignalingPeerGetUserData(peer), &deletions);
    RuxSignalingPeerAddReference(peer);
    RuxSignalingPeerAddReference(peer);
    RuxSignalingPeerRemoveReference(peer);
    RuxSignalingPeerRemoveReference(peer);
    EXPECT_EQ(deletions, 0);
    RuxSignalingPeerRemoveReference(peer);
    EXPECT_EQ(deletions, 1);
}

// References are taken and given back on any thread; the deleter still runs once, after the
// last one.
TEST(SignalingPeer, ReferencesFromSeveralThreadsDeleteOnce)
{
    const RuxSignalingPeerOps ops = RuxRecordingOps<RuxSignalingPeerOps, 20>();
    int deletions = 0;
    RuxSignalingPeer* peer = RuxFakeCounted<RuxSignalingPeer>::Create(&ops, &deletions);
    ASSERT_NE(peer, nullptr);
    std::vector<std::thread> holders;
    for (int t = 0; t < 4; ++t)
        holders.emplace_back(
            [peer]
            {
                for (int i = 0; i < 1000; ++i)
                {
                    RuxSignalingPeerAddReference(peer);
                    RuxSignalingPeerRemoveReference(peer);
                }
            });
    for (std::thread& holder : holders) holder.join();
    EXPECT_EQ(deletions, 0);
    RuxSignalingPeerRemoveReference(peer);
    EXPECT_EQ(deletions, 1);
}

TEST(SignalingPeer, EndReasonsHaveTheirLogTexts)
{
    EXPECT_STREQ(RuxSignalingPeerEndReasonGetCStr(0), "connection failure");
    EXPECT_STREQ(RuxSignalingPeerEndReasonGetCStr(RUX_SIGNALINGPEER_END_REMOTE_BUSY),
                 "remote busy");
    EXPECT_STREQ(RuxSignalingPeerEndReasonGetCStr(9), "misc remote error");
    EXPECT_STREQ(RuxSignalingPeerEndReasonGetCStr(10), "unknown");
}

TEST(SignalingPeerListener, EveryDispatchReachesItsSlot)
{
    const RuxSignalingPeerListenerOps ops = RuxRecordingOps<RuxSignalingPeerListenerOps, 9>();
    RuxSignalingPeerListener listener;
    RuxSignalingPeerListenerConstruct(&listener, &ops);
    RuxSignalingPeerListener* l = &listener;
    auto* peer = RuxStandIn<RuxSignalingPeer>(1);
    const std::vector<RuxDispatchCase> cases = {
        {"Initiated", 0,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerListenerInitiated, l, peer, uint8_t{1},
                                    RuxStandIn<const RuxStringVector>(2));
         }},
        {"Accepted", 1, [&] { return RuxCallDispatch(RuxSignalingPeerListenerAccepted, l, peer); }},
        {"Ended", 2,
         [&]
         {
             return RuxCallDispatch(
                 RuxSignalingPeerListenerEnded, l, peer,
                 RuxSignalingPeerEndReason{RUX_SIGNALINGPEER_END_SESSION_EXPIRED});
         }},
        {"TerminateCompleted", 3,
         [&] { return RuxCallDispatch(RuxSignalingPeerListenerTerminateCompleted, l, peer); }},
        {"RemoteUpdated", 4,
         [&] { return RuxCallDispatch(RuxSignalingPeerListenerRemoteUpdated, l, peer, true); }},
        {"UpdateResult", 5,
         [&] { return RuxCallDispatch(RuxSignalingPeerListenerUpdateResult, l, peer, false); }},
        {"ShowSource", 6,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerListenerShowSource, l, peer, 17u,
                                    RuxStandIn<const RuxShowParameters>(3));
         }},
        {"HideSource", 7,
         [&] { return RuxCallDispatch(RuxSignalingPeerListenerHideSource, l, peer, 18u); }},
        {"GenericDataReceived", 8,
         [&]
         {
             return RuxCallDispatch(RuxSignalingPeerListenerGenericDataReceived, l, peer, "NCAP",
                                    "<z/>", 4u);
         }},
    };
    RuxExpectEverySlotCovered(cases, 9);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}
}  // namespace

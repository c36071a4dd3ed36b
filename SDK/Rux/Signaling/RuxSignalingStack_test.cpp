#include "RuxSignalingStack.h"

#include <gtest/gtest.h>

#include "RuxSignalingDispatchTesting.h"

namespace
{
TEST(SignalingStack, EveryDispatchReachesItsSlot)
{
    const RuxSignalingStackOps ops = RuxRecordingOps<RuxSignalingStackOps, 9>();
    RuxSignalingStack stack;
    RuxSignalingStackConstruct(&stack, &ops);
    RuxSignalingStack* s = &stack;
    const auto* remote = RuxStandIn<const RuxUri>(1);
    const auto* address = RuxStandIn<const RuxTransportAddress>(2);
    const std::vector<RuxDispatchCase> cases = {
        {"GetLocalUris", 0,
         [&] {
             return RuxCallDispatch(RuxSignalingStackGetLocalUris, s,
                                    RuxStandIn<RuxVector_RuxUri>(3));
         }},
        {"CreatePeer", 1,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackCreatePeer, s, remote, address,
                                    RuxStandIn<RuxSignalingPeerListener>(4));
         }},
        {"CreateMembership", 2,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackCreateMembership, s, "conf@router",
                                    RuxStandIn<RuxSignalingPeer>(5),
                                    RuxStandIn<RuxConferenceMembershipListener>(6), "mesh-1");
         }},
        {"CreateSubscription", 3,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackCreateSubscription, s, remote, address,
                                    "presence", RuxStandIn<const RuxStringVector>(7),
                                    RuxStandIn<RuxSubscriptionListener>(8));
         }},
        {"CreatePublication", 4,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackCreatePublication, s, remote, address,
                                    RuxStandIn<RuxPublicationListener>(9));
         }},
        {"SetPeerListener", 5,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackSetPeerListener, s,
                                    RuxStandIn<RuxSignalingPeerListener>(10), remote);
         }},
        {"SetMemberListener", 6,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackSetMemberListener, s,
                                    RuxStandIn<RuxConferenceMemberListener>(11));
         }},
        {"SetSubscriptionListener", 7,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackSetSubscriptionListener, s,
                                    RuxStandIn<RuxServerSubscriptionListener>(12));
         }},
        {"SetPublicationListener", 8,
         [&]
         {
             return RuxCallDispatch(RuxSignalingStackSetPublicationListener, s,
                                    RuxStandIn<RuxServerPublicationListener>(13));
         }},
    };
    RuxExpectEverySlotCovered(cases, 9);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);
}

TEST(SignalingStack, OpsConstructFillsInSlotOrder)
{
    const RuxSignalingStackOps byIndex = RuxRecordingOps<RuxSignalingStackOps, 9>();
    RuxSignalingStackOps filled;
    RuxSignalingStackOpsConstruct(
        &filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{}, RuxRecordingSlot<2>{},
        RuxRecordingSlot<3>{}, RuxRecordingSlot<4>{}, RuxRecordingSlot<5>{}, RuxRecordingSlot<6>{},
        RuxRecordingSlot<7>{}, RuxRecordingSlot<8>{});
    EXPECT_EQ(memcmp(&filled, &byIndex, sizeof(filled)), 0);
}

TEST(SignalingStack, StackPointersKeepInAVector)
{
    RuxSignalingStack a, b;
    RuxVector_RuxSignalingStackPtr stacks;
    RuxVector_RuxSignalingStackPtrConstructDefault(&stacks, RuxAllocatorGetDefault());
    RuxSignalingStackPtr pa = &a, pb = &b;
    ASSERT_TRUE(RuxVector_RuxSignalingStackPtrPushBack(&stacks, &pa));
    ASSERT_TRUE(RuxVector_RuxSignalingStackPtrPushBack(&stacks, &pb));
    EXPECT_EQ(*RuxVector_RuxSignalingStackPtrAt(&stacks, 1), &b);
    RuxVector_RuxSignalingStackPtrDestruct(&stacks);
}

// The plug-in holds its registration lock while Initiated runs; a listener that registers
// another listener from inside the callback must not deadlock, and the registration holds.
struct Registrar
{
    RuxSignalingPeerListener listener;
    RuxSignalingStack* stack;
    RuxSignalingPeerListener* registerOnInitiate;
    const RuxUri* forUri;
    int initiated = 0;
};

int32_t RegisterOnInitiate(RuxSignalingPeerListener* listener, RuxSignalingPeer*, uint8_t,
                           const RuxStringVector*)
{
    auto* self = reinterpret_cast<Registrar*>(listener);
    ++self->initiated;
    RuxSignalingStackSetPeerListener(self->stack, self->registerOnInitiate, self->forUri);
    return RUX_SIGNALINGPEER_REFUSE_BUSY;
}

TEST(SignalingStack, ListenerRegistersAnotherFromInsideInitiated)
{
    RuxFakeSignalingStack fake;
    RuxSignalingPeerListenerOps ops = RuxRecordingOps<RuxSignalingPeerListenerOps, 9>();
    ops.initiated = &RegisterOnInitiate;
    RuxUri room;
    ASSERT_NE(RuxUriConstructCStr(&room, "scip:room@10.0.0.1:5060;transport=udp",
                                  RuxAllocatorGetDefault()),
              nullptr);
    Registrar roomListener{{}, fake.stack(), nullptr, &room};
    RuxSignalingPeerListenerConstruct(&roomListener.listener, &ops);
    Registrar defaultListener{{}, fake.stack(), &roomListener.listener, &room};
    RuxSignalingPeerListenerConstruct(&defaultListener.listener, &ops);

    RuxSignalingStackSetPeerListener(fake.stack(), &defaultListener.listener, nullptr);
    const char* roomText = "scip:room@10.0.0.1:5060;transport=udp";
    EXPECT_EQ(fake.DeliverInitiate(nullptr, roomText, 0, nullptr), RUX_SIGNALINGPEER_REFUSE_BUSY);
    EXPECT_EQ(defaultListener.initiated, 1);

    // The registration made inside the callback now serves initiates addressed to that URI.
    roomListener.registerOnInitiate = &roomListener.listener;
    EXPECT_EQ(fake.DeliverInitiate(nullptr, roomText, 0, nullptr), RUX_SIGNALINGPEER_REFUSE_BUSY);
    EXPECT_EQ(roomListener.initiated, 1);
    EXPECT_EQ(defaultListener.initiated, 1);

    // A null listener for that URI removes only its entry; clearing the default leaves none.
    RuxSignalingStackSetPeerListener(fake.stack(), nullptr, &room);
    EXPECT_EQ(fake.DeliverInitiate(nullptr, roomText, 0, nullptr), RUX_SIGNALINGPEER_REFUSE_BUSY);
    EXPECT_EQ(defaultListener.initiated, 2);
    RuxSignalingStackSetPeerListener(fake.stack(), nullptr, nullptr);
    RuxSignalingStackSetPeerListener(fake.stack(), nullptr, &room);
    EXPECT_EQ(fake.DeliverInitiate(nullptr, roomText, 0, nullptr), -1);
    RuxUriDestruct(&room);
}
}  // namespace

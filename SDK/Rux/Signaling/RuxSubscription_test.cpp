/*
 * Checks that the C-style dispatch functions for both sides of a subscription and for their
 * listeners lead to the right table slots. Each dispatch test builds a table of recording slots,
 * attaches it to an object, runs one case for each slot and then compares a table filled by the
 * constructor function with the recording one. The last test leaves dispatch aside and follows the
 * reference counts of a client and a server subscription down to their deleters.
 */
#include "RuxSubscription.h"

#include <gtest/gtest.h>

#include "RuxSignalingDispatchTesting.h"

namespace
{
// Covers the client side. The counter is null because this test neither adds nor removes a
// reference.
TEST(Subscription, EveryDispatchReachesItsSlot)
{
    const RuxSubscriptionOps ops = RuxRecordingOps<RuxSubscriptionOps, 3>();
    RuxSubscription subscription;
    RuxSubscriptionConstruct(&subscription, nullptr, &ops);
    RuxSubscription* s = &subscription;
    const std::vector<RuxDispatchCase> cases = {
        {"Subscribe", 0, [=] { return RuxCallDispatch(RuxSubscriptionSubscribe, s); }},
        {"Unsubscribe", 1, [=] { return RuxCallDispatch(RuxSubscriptionUnsubscribe, s); }},
        {"Release", 2, [=] { return RuxCallDispatch(RuxSubscriptionRelease, s); }},
    };
    // The 3 here, the 3 given to RuxRecordingOps and the list of cases go together: a slot added
    // to the table needs all of them extended.
    RuxExpectEverySlotCovered(cases, 3);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);

    RuxSubscriptionOps filled;
    RuxSubscriptionOpsConstruct(&filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{},
                                RuxRecordingSlot<2>{});
    // Subscribe and unsubscribe have the same function type, so the compiler accepts them in
    // swapped order; comparing the tables shows it. The table holds nothing but function pointers,
    // so the bytes compared are the slots themselves.
    EXPECT_EQ(memcmp(&filled, &ops, sizeof(filled)), 0);
}

// The listener has no counter, only its table. The subscription is just an argument of the calls
// here, so it needs no constructed object.
TEST(SubscriptionListener, EveryDispatchReachesItsSlot)
{
    const RuxSubscriptionListenerOps ops = RuxRecordingOps<RuxSubscriptionListenerOps, 3>();
    RuxSubscriptionListener listener;
    RuxSubscriptionListenerConstruct(&listener, &ops);
    RuxSubscriptionListener* l = &listener;
    auto* s = RuxStandIn<RuxSubscription>(1);
    const std::vector<RuxDispatchCase> cases = {
        {"NotifyReceived", 0,
         [=]
         { return RuxCallDispatch(RuxSubscriptionListenerNotifyReceived, l, s, "res", "event"); }},
        {"Unsubscribed", 1,
         [=] { return RuxCallDispatch(RuxSubscriptionListenerUnsubscribed, l, s, true); }},
        {"Failed", 2,
         [=] { return RuxCallDispatch(RuxSubscriptionListenerFailed, l, s, uint8_t{7}); }},
    };
    RuxExpectEverySlotCovered(cases, 3);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);

    RuxSubscriptionListenerOps filled;
    RuxSubscriptionListenerOpsConstruct(&filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{},
                                        RuxRecordingSlot<2>{});
    EXPECT_EQ(memcmp(&filled, &ops, sizeof(filled)), 0);
}

TEST(ServerSubscription, EveryDispatchReachesItsSlot)
{
    const RuxServerSubscriptionOps ops = RuxRecordingOps<RuxServerSubscriptionOps, 2>();
    RuxServerSubscription subscription;
    // Construction gives null when the lock cannot be made, so the test ends here rather than go
    // on to use that lock.
    ASSERT_NE(RuxServerSubscriptionConstruct(&subscription, nullptr, &ops), nullptr);
    RuxServerSubscription* s = &subscription;
    const std::vector<RuxDispatchCase> cases = {
        {"Notify", 0,
         [=] { return RuxCallDispatch(RuxServerSubscriptionNotify, s, "res", "event"); }},
        {"End", 1, [=] { return RuxCallDispatch(RuxServerSubscriptionEnd, s); }},
    };
    RuxExpectEverySlotCovered(cases, 2);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);

    EXPECT_EQ(RuxServerSubscriptionGetUserData(s), nullptr);
    int data = 0;
    // Holding the lock around the setter is how a user groups several accesses; the setter must be
    // able to take it again on the same thread.
    RuxServerSubscriptionLock(s);
    RuxServerSubscriptionSetUserData(s, &data);  // the lock is recursive
    RuxServerSubscriptionUnlock(s);
    EXPECT_EQ(RuxServerSubscriptionGetUserData(s), &data);
    // With no counter there is no deleter to do this, so the test destroys the lock itself, after
    // the last use of the object.
    RuxServerSubscriptionDestruct(s);

    RuxServerSubscriptionOps filled;
    RuxServerSubscriptionOpsConstruct(&filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{});
    EXPECT_EQ(memcmp(&filled, &ops, sizeof(filled)), 0);
}

// Both slots have the same parameters and differ only in what they return, so the slot number in
// each case is what tells them apart.
TEST(ServerSubscriptionListener, EveryDispatchReachesItsSlot)
{
    const RuxServerSubscriptionListenerOps ops =
        RuxRecordingOps<RuxServerSubscriptionListenerOps, 2>();
    RuxServerSubscriptionListener listener;
    RuxServerSubscriptionListenerConstruct(&listener, &ops);
    RuxServerSubscriptionListener* l = &listener;
    auto* s = RuxStandIn<RuxServerSubscription>(1);
    const auto* subscriber = RuxStandIn<const RuxUri>(2);
    const auto* resources = RuxStandIn<const RuxStringVector>(3);
    const std::vector<RuxDispatchCase> cases = {
        {"Incoming", 0,
         [=]
         {
             return RuxCallDispatch(RuxServerSubscriptionListenerIncoming, l, s, subscriber,
                                    "presence", resources);
         }},
        {"Ended", 1,
         [=]
         {
             return RuxCallDispatch(RuxServerSubscriptionListenerEnded, l, s, subscriber,
                                    "presence", resources);
         }},
    };
    RuxExpectEverySlotCovered(cases, 2);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);

    RuxServerSubscriptionListenerOps filled;
    RuxServerSubscriptionListenerOpsConstruct(&filled, RuxRecordingSlot<0>{},
                                              RuxRecordingSlot<1>{});
    EXPECT_EQ(memcmp(&filled, &ops, sizeof(filled)), 0);
}

// Traces the count for each object: one reference from creation, two after the add, one after the
// first removal, none after the second, which is when the deleter runs.
TEST(Subscription, LastReferenceRunsTheDeleterOnce)
{
    const RuxSubscriptionOps clientOps = RuxRecordingOps<RuxSubscriptionOps, 3>();
    const RuxServerSubscriptionOps serverOps = RuxRecordingOps<RuxServerSubscriptionOps, 2>();
    int clientDeletions = 0, serverDeletions = 0;
    RuxSubscription* client = RuxFakeCounted<RuxSubscription>::Create(&clientOps, &clientDeletions);
    RuxServerSubscription* server =
        RuxFakeCounted<RuxServerSubscription>::Create(&serverOps, &serverDeletions);
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    RuxSubscriptionAddReference(client);
    RuxServerSubscriptionAddReference(server);
    RuxSubscriptionRemoveReference(client);
    RuxServerSubscriptionRemoveReference(server);
    // One reference is still left on each object, so a sum of 0 shows that neither deleter has
    // run.
    EXPECT_EQ(clientDeletions + serverDeletions, 0);
    RuxSubscriptionRemoveReference(client);
    RuxServerSubscriptionRemoveReference(server);
    // Separate counters show that each object ran its own deleter, and ran it once.
    EXPECT_EQ(clientDeletions, 1);
    EXPECT_EQ(serverDeletions, 1);
}
}  // namespace

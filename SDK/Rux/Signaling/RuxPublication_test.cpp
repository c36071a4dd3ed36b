#include "RuxPublication.h"

#include <gtest/gtest.h>

#include "RuxServerPublicationListener.h"
#include "RuxSignalingDispatchTesting.h"

namespace
{
TEST(Publication, EveryDispatchReachesItsSlot)
{
    const RuxPublicationOps ops = RuxRecordingOps<RuxPublicationOps, 1>();
    RuxPublication publication;
    RuxPublicationConstruct(&publication, nullptr, &ops);
    RuxExpectDispatch({"Publish", 0,
                       [&]
                       {
                           return RuxCallDispatch(RuxPublicationPublish, &publication,
                                                  RuxStandIn<RuxPresenceStatus>(1));
                       }});
    RuxExpectDispatch({"Publish null", 0,
                       [&]
                       {
                           return RuxCallDispatch(RuxPublicationPublish, &publication,
                                                  static_cast<RuxPresenceStatus*>(nullptr));
                       }});
    RuxPublicationOps filled;
    RuxPublicationOpsConstruct(&filled, RuxRecordingSlot<0>{});
    EXPECT_EQ(memcmp(&filled, &ops, sizeof(filled)), 0);

    const RuxPublicationListenerOps listenerOps = RuxRecordingOps<RuxPublicationListenerOps, 1>();
    RuxPublicationListener listener;
    RuxPublicationListenerConstruct(&listener, &listenerOps);
    RuxExpectDispatch({"Ended", 0, [&] {
                           return RuxCallDispatch(RuxPublicationListenerEnded, &listener,
                                                  &publication, 4u);
                       }});
}

TEST(Publication, LastReferenceRunsTheDeleterOnce)
{
    const RuxPublicationOps ops = RuxRecordingOps<RuxPublicationOps, 1>();
    int deletions = 0;
    RuxPublication* publication = RuxFakeCounted<RuxPublication>::Create(&ops, &deletions);
    ASSERT_NE(publication, nullptr);
    RuxPublicationAddReference(publication);
    RuxPublicationRemoveReference(publication);
    EXPECT_EQ(deletions, 0);
    RuxPublicationRemoveReference(publication);
    EXPECT_EQ(deletions, 1);
}

TEST(ServerPublicationListener, EveryDispatchReachesItsSlot)
{
    const RuxServerPublicationListenerOps ops =
        RuxRecordingOps<RuxServerPublicationListenerOps, 3>();
    RuxServerPublicationListener listener;
    RuxServerPublicationListenerConstruct(&listener, &ops);
    RuxServerPublicationListener* l = &listener;
    const std::vector<RuxDispatchCase> cases = {
        {"Published", 0,
         [=]
         {
             return RuxCallDispatch(RuxServerPublicationListenerPublished, l,
                                    RuxStandIn<const RuxPresenceStatus>(1));
         }},
        {"Modified", 1,
         [=]
         {
             return RuxCallDispatch(RuxServerPublicationListenerModified, l,
                                    RuxStandIn<const RuxPresenceStatus>(2));
         }},
        {"Removed", 2,
         [=]
         {
             return RuxCallDispatch(RuxServerPublicationListenerRemoved, l,
                                    RuxStandIn<const RuxString>(3));
         }},
    };
    RuxExpectEverySlotCovered(cases, 3);
    for (const RuxDispatchCase& c : cases) RuxExpectDispatch(c);

    RuxServerPublicationListenerOps filled;
    RuxServerPublicationListenerOpsConstruct(&filled, RuxRecordingSlot<0>{}, RuxRecordingSlot<1>{},
                                             RuxRecordingSlot<2>{});
    EXPECT_EQ(memcmp(&filled, &ops, sizeof(filled)), 0);
}
}  // namespace

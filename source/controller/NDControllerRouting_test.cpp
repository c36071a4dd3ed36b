// The routing of requests through the controller, over the recording bridge.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NDContact.h"
#include "NDContactPinEntryWindow.h"
#include "NDContactTestSupport.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDControllerSettings.h"
#include "NDControllerTestSupport.h"
#include "NDLog.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"

namespace
{
// The real private part, with the new entity id's contacts re-attempt due at once.
QSharedPointer<NDControllerPrivate> RoutingPrivatePart()
{
    auto part = QSharedPointer<NDControllerPrivate>::create();
    part->loginTimes.reattemptAfterEntityIdMs = 0;
    return part;
}

class RoutingHarness
{
public:
    RoutingHarness()
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(
              nullptr, [this] { return bridge = new NDRecordingBridge; }, RoutingPrivatePart()))
    {
        NDTestLogCapture capture;
        controller->OnRetainLastLoggedEntityID(QStringLiteral("me"));
        // The new id asks for the first contacts again a moment later. That moment comes now,
        // while nobody is signed in: later, on a slow run, it would add a request to a row.
        EXPECT_TRUE(NDTestWaitUntil(
            [&]
            {
                return NDTestLoggedStart(
                    capture, ND_LOG_DEBUG,
                    "... Login... : Since we are NOT signed in, nothing to do)");
            },
            5000));
    }
    ~RoutingHarness()
    {
        // What the test made and what reached the bridge: each is gone once the controller is.
        std::vector<QPointer<NDRequestResponse>> messages = made;
        for (const auto& request : bridge->EveryRequest()) messages.push_back(request);
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& message : messages) EXPECT_TRUE(message.isNull());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    RoutingHarness(const RoutingHarness&) = delete;
    RoutingHarness& operator=(const RoutingHarness&) = delete;

    std::vector<NDRecordingBridge::Received> Settle()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        return bridge->Requests();
    }

    // A message the test made, watched until the end.
    NDRequestResponse* Track(NDRequestResponse* message)
    {
        made.emplace_back(message);
        return message;
    }

    int liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    std::vector<QPointer<NDRequestResponse>> made;
};

NDContact Contact(const QString& id, int specialAttributes = 0)
{
    NDContact contact;
    contact.SetEntityID(id);
    contact.SetSpecialAttributes(specialAttributes);
    return contact;
}

NDContact Room(const QString& id, const QString& owner, bool pin)
{
    NDContact room = Contact(id);
    room.SetEntityType(ND_ENTITY_TYPE_ROOM);
    room.SetOwnerID(owner);
    room.SetHasPIN(pin);
    return room;
}

// What a call request carried when it was freed.
struct Verdict
{
    int joinStatus = -1;
    int outcome = -1;
};
Verdict g_freed;

class ProbeCall : public NDRequestResponseCallJoinInvite
{
public:
    ~ProbeCall() override { g_freed = {GetJoinStatus(), GetOutcomeType()}; }
};

NDRequestResponse* Call(int callType, const NDContact* contact = nullptr)
{
    auto* call = new ProbeCall();
    call->SetCallType(callType);
    if (contact != nullptr)
        call->AddContact(*contact);
    return call;
}

NDRequestResponse* Answer(int action)
{
    auto* answer = new NDRequestResponseAcceptOrDeclineCall();
    answer->SetAction(action);
    return answer;
}

NDRequestResponse* Login(bool cac, bool confirmed)
{
    auto* login = new NDRequestResponseLogin(QStringLiteral("u"), QStringLiteral("p"),
                                             QStringLiteral("https://p.example"), false, false);
    login->SetCacLogin(cac);
    login->SetCacLoginConfirmed(confirmed);
    return login;
}

NDRequestResponse* GuestLink(bool checked, int joinState)
{
    auto* link = new NDRequestResponseJoinLinkAsGuest();
    link->SetPortal(QStringLiteral("https://p.example"));
    link->SetRoomKey(QStringLiteral("Key1"));
    link->SetRoomPin(QStringLiteral("9999"));
    link->SetGuestName(QStringLiteral("Guest"));
    link->SetInstantShare(true);
    link->SetMuteCamera(true);
    link->SetVersionChecked(checked);
    link->SetJoinState(joinState);
    return link;
}

NDRequestResponse* UserLink(bool loggedIn, bool loginNeeded)
{
    auto* link = new NDRequestResponseJoinLinkAsUser();
    link->SetPortal(QStringLiteral("https://p.example"));
    link->SetUserName(QStringLiteral("u1"));
    link->SetPassword(QStringLiteral("secret-pw"));
    link->SetLoggedIn(loggedIn);
    link->SetLoginNeeded(loginNeeded);
    return link;
}

enum Fate
{
    FORWARDED,
    FREED,
    // Freed, and a request of the controller's own went to the bridge in its place.
    REPLACED,
    KEPT,
    // Kept by a window of the controller, which ends its road.
    HELD,
};

struct Seen
{
    NDController* controller;
    NDRequestResponse* request;  // the forwarded or kept one
    const NDTestLogCapture& capture;
    int roomLockZero;
    const std::vector<NDRecordingBridge::Received>& received;
    // The action state when the controller emitted the row's request to the bridge; -1 when it
    // did not.
    int stateWhenForwarded;
};

struct RouteCase
{
    const char* name;
    NDControllerPortalState portal;
    NDControllerActionState before;
    std::function<NDRequestResponse*()> make;
    Fate fate;
    NDControllerActionState after;
    std::function<void(const Seen&)> check;
    std::function<void()> setup;
};

const NDContact kOrdinary = Contact(QStringLiteral("c1"));
const NDContact kLegacy = Contact(QStringLiteral("c2"), 3);
const NDContact kOthersPinRoom = Room(QStringLiteral("r1"), QStringLiteral("other"), true);
const NDContact kOwnPinRoom = Room(QStringLiteral("r2"), QStringLiteral("me"), true);
const NDContact kOthersOpenRoom = Room(QStringLiteral("r3"), QStringLiteral("other"), false);

constexpr NDControllerPortalState IN = ND_CONTROLLER_PORTAL_STATE_LOGGED_IN;
constexpr NDControllerPortalState OUT = ND_CONTROLLER_PORTAL_STATE_NONE;
}  // namespace

TEST(NDControllerRouting, EachTypeFollowsItsRoad)
{
    auto lastJoin = [](const char* id)
    {
        return [id](const Seen& s)
        { EXPECT_EQ(id, s.controller->GetLastJoinEntityID().toStdString()); };
    };
    auto logged = [](int level, const char* text)
    {
        return [level, text](const Seen& s)
        { EXPECT_TRUE(NDTestLoggedStart(s.capture, level, text)) << text; };
    };
    // Refused during a join: answered as its own outcome 5 with join status 5, then freed.
    auto refused = [](const char* warning)
    {
        return [warning](const Seen& s)
        {
            if (warning != nullptr)
            {
                EXPECT_TRUE(NDTestLoggedStart(s.capture, ND_LOG_WARNING, warning)) << warning;
            }
            EXPECT_EQ(5, g_freed.outcome);
            EXPECT_EQ(5, g_freed.joinStatus);
            EXPECT_EQ(-1, s.stateWhenForwarded);
        };
    };
    auto stateWhenForwarded = [](NDControllerActionState state)
    { return [state](const Seen& s) { EXPECT_EQ(int(state), s.stateWhenForwarded); }; };
    auto forwardedUnchanged = [](int type)
    {
        return [type](const Seen& s)
        {
            ASSERT_NE(nullptr, s.request);
            EXPECT_EQ(type, s.request->GetRequestType());
        };
    };
    const RouteCase cases[] = {
        {"call to an ordinary contact",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(1, &kOrdinary); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_CALLING,
         {},
         {}},
        {"call to an address outside the directory",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(1, &kLegacy); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY,
         {},
         {}},
        {"cancelled call, signed in",
         IN,
         ND_CONTROLLER_ACTION_STATE_CALLING,
         [] { return Call(2); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {},
         {}},
        {"abandoned PIN entry, signed out",
         OUT,
         ND_CONTROLLER_ACTION_STATE_CALLING,
         [] { return Call(5); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         {},
         {}},
        {"join of another owner's PIN room",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(3, &kOthersPinRoom); },
         HELD,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [&](const Seen& s)
         {
             lastJoin("r1")(s);
             logged(ND_LOG_INFO, "Room Join Request. ID=r1")(s);
             // The PIN window holds the join until the user answers it.
             ASSERT_NE(nullptr, s.controller->GetPinEntryWindow());
             EXPECT_TRUE(s.controller->GetPinEntryWindow()->isVisible());
             EXPECT_EQ(2,
                       static_cast<NDRequestResponseCallJoinInvite*>(s.request)->GetJoinStatus());
         },
         {}},
        {"join of the own PIN room",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(3, &kOwnPinRoom); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM,
         lastJoin("r2"),
         {}},
        {"join of another owner's open room",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(3, &kOthersOpenRoom); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         lastJoin("r3"),
         {}},
        {"join without a room",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(3); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         lastJoin(""),
         {}},
        {"join with the PIN of another owner's room",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(4, &kOthersPinRoom); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         [&](const Seen& s)
         {
             EXPECT_EQ(3, static_cast<NDRequestResponseCallJoinInvite*>(s.request)->GetCallType());
             // No second PIN prompt.
             EXPECT_EQ(nullptr, s.controller->GetPinEntryWindow());
             lastJoin("r1")(s);
             logged(ND_LOG_INFO, "Room Join with pin Request. ID=r1")(s);
             logged(ND_LOG_DEBUG, "ND_JCI_ACTION_TYPE_JOIN_WITH_PIN resubmitted to controller")(s);
         },
         {}},
        {"join with the PIN of the own room",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return Call(4, &kOwnPinRoom); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM,
         [](const Seen& s)
         {
             EXPECT_EQ(3, static_cast<NDRequestResponseCallJoinInvite*>(s.request)->GetCallType());
             EXPECT_EQ(nullptr, s.controller->GetPinEntryWindow());
         },
         {}},
        {"invitation in a call",
         IN,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         [] { return Call(6, &kOrdinary); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         {},
         {}},
        {"call while joining the own room",
         IN,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM,
         [] { return Call(1, &kOrdinary); },
         FREED,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM,
         refused("Can not call as the ND state is 2"),
         {}},
        {"join while joining a room",
         IN,
         ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         [] { return Call(3, &kOthersOpenRoom); },
         FREED,
         ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         refused("Can not call as the ND state is 6"),
         {}},
        {"PIN join while joining a room",
         IN,
         ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         [] { return Call(4, &kOthersPinRoom); },
         FREED,
         ND_CONTROLLER_ACTION_STATE_JOINING_ROOM,
         refused(nullptr),
         {}},
        {"cancel while joining the own room",
         IN,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM,
         [] { return Call(2); },
         FREED,
         ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM,
         refused(nullptr),
         {}},
        {"declined incoming call",
         IN,
         ND_CONTROLLER_ACTION_STATE_INCOMING_CALL,
         [] { return Answer(1); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         // Idle before it goes.
         stateWhenForwarded(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN),
         {}},
        {"declined incoming call, signed out",
         OUT,
         ND_CONTROLLER_ACTION_STATE_INCOMING_CALL,
         [] { return Answer(1); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         stateWhenForwarded(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT),
         {}},
        {"accepted incoming call",
         IN,
         ND_CONTROLLER_ACTION_STATE_INCOMING_CALL,
         [] { return Answer(0); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_INCOMING_CALL,
         stateWhenForwarded(ND_CONTROLLER_ACTION_STATE_INCOMING_CALL),
         {}},
        {"leave",
         IN,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         [] { return new NDRequestResponseLeaveConference(); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         [](const Seen& s) { EXPECT_EQ(1, s.roomLockZero); },
         {}},
        // The certificate selection holds it until the user confirms.
        {"certificate sign-in not confirmed",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return Login(true, false); },
         HELD,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         {},
         {}},
        {"certificate sign-in confirmed",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return Login(true, true); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         {},
         {}},
        {"sign-in",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return Login(false, false); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         {},
         {}},
        {"user link needing a sign-in",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return UserLink(false, true); },
         KEPT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [](const Seen& s)
         {
             EXPECT_EQ(s.request, s.controller->GetLoginController()->GetDeferredRequest());
             // The link waits; the sign-in it needs goes to the bridge in its place.
             ASSERT_EQ(1u, s.received.size());
             ASSERT_EQ(ND_REQUEST_TYPE_LOGIN, s.received[0].request->GetRequestType());
             const auto* login = static_cast<NDRequestResponseLogin*>(s.received[0].request);
             EXPECT_EQ("u1", login->GetUserName().toStdString());
             EXPECT_EQ("secret-pw", login->GetPassword().toStdString());
             EXPECT_EQ("https://p.example", login->GetPortal().toStdString());
             EXPECT_FALSE(login->IsPortalHistoryRefresh());
             EXPECT_TRUE(login->IsAutoLogin());
             EXPECT_TRUE(login->IsInternalLogin());
         },
         {}},
        {"user link, already signed in there",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return UserLink(true, true); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {},
         {}},
        {"user link without credentials",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return UserLink(false, false); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         {},
         {}},
        {"guest link before its version check",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return GuestLink(false, 0); },
         REPLACED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [](const Seen& s)
         {
             const QStringList parts =
                 NDSettings()->value(QStringLiteral("LinkOnRestart")).toString().split(';');
             ASSERT_EQ(10, parts.size());
             EXPECT_EQ("https://p.example", parts[0].toStdString());
             EXPECT_EQ("Key1", parts[1].toStdString());
             EXPECT_TRUE(parts[2].isEmpty());
             EXPECT_EQ("Guest", parts[3].toStdString());
             EXPECT_EQ("0", parts[4].toStdString());
             EXPECT_FALSE(parts[5].isEmpty());
             // The guest's version check for the link's portal goes in its place.
             auto* check = dynamic_cast<NDRequestResponseSoftwareUpdate*>(s.received[0].request);
             ASSERT_NE(nullptr, check);
             EXPECT_EQ(1, check->GetOperation());
             EXPECT_EQ("https://p.example", check->GetServer().toStdString());
         },
         {}},
        {"guest link after its version check",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return GuestLink(true, 0); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [](const Seen&)
         {
             EXPECT_FALSE(NDSettingsHasValue(QString(), QStringLiteral("LinkOnRestart")));
             EXPECT_FALSE(NDSettings()->contains(QStringLiteral("LinkOnRestart")));
         },
         {}},
        {"guest link with upgrade checks off", OUT, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return GuestLink(false, 0); }, FORWARDED, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [](const Seen&) { EXPECT_FALSE(NDSettings()->contains(QStringLiteral("LinkOnRestart"))); },
         [] {
             NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"),
                             0);
         }},
        {"guest session ended",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return GuestLink(false, 1); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         {},
         {}},
        {"incoming call",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return new NDRequestResponseIncomingCall(); },
         FREED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         {},
         {}},
        {"video area resize",
         IN,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         [] { return new NDRequestResponseFrameworkResize(640, 360); },
         FREED,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         {},
         {}},
        {"any other type",
         IN,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         [] { return new NDRequestResponseLogControl(3); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IN_ROOM,
         [](const Seen& s)
         { EXPECT_EQ(3, static_cast<NDRequestResponseLogControl*>(s.request)->GetOperation()); },
         {}},
        {"quit",
         IN,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         [] { return new NDRequestResponseQuit(); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
         forwardedUnchanged(ND_REQUEST_TYPE_QUIT),
         {}},
        {"room lock",
         IN,
         ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
         [] { return new NDRequestResponseRoomLock(); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
         forwardedUnchanged(ND_REQUEST_TYPE_ROOM_LOCK),
         {}},
        {"volume",
         OUT,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         [] { return new NDRequestResponseSetVolumeOrMute(); },
         FORWARDED,
         ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT,
         forwardedUnchanged(ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE),
         {}},
    };
    for (const RouteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDSettings()->clear();
        g_freed = {};
        if (c.setup)
            c.setup();
        RoutingHarness h;
        h.controller->SetPortalState(c.portal);
        h.controller->SetActionState(c.before);
        // Signing in asks for the first contacts; that request is not the row's.
        h.Settle();
        for (NDRequestResponse* contacts : h.bridge->TakeRequests()) delete contacts;
        QSignalSpy lock(h.controller, &NDController::RoomLockStateChanged);
        NDTestLogCapture capture;
        NDRequestResponse* request = h.Track(c.make());
        const int type = request->GetRequestType();
        const int id = request->GetRequestId();
        QPointer<NDRequestResponse> alive(request);
        int forwardedIn = -1;
        const auto watch = QObject::connect(
            h.controller, &NDController::SendRequest, h.controller,
            [&](NDRequestResponse* sent)
            {
                if (sent == request)
                    forwardedIn = int(h.controller->GetActionState());
            },
            Qt::DirectConnection);
        h.controller->OnRequest(request);
        QObject::disconnect(watch);
        const auto received = h.Settle();
        EXPECT_TRUE(NDTestLoggedStart(
            capture, ND_LOG_DEBUG,
            "Incoming Request ID: " + std::to_string(id) + " type: " + std::to_string(type)));
        NDRequestResponse* seen = nullptr;
        switch (c.fate)
        {
            case FORWARDED:
                ASSERT_EQ(1u, received.size());
                EXPECT_EQ(alive.data(), received[0].request);
                EXPECT_EQ(type, received[0].request->GetRequestType());
                EXPECT_EQ("ND-NC Plug-In", received[0].threadName.toStdString());
                seen = received[0].request;
                break;
            case FREED:
                EXPECT_TRUE(alive.isNull());
                EXPECT_TRUE(received.empty());
                break;
            case REPLACED:
                EXPECT_TRUE(alive.isNull());
                ASSERT_EQ(1u, received.size());
                EXPECT_NE(type, received[0].request->GetRequestType());
                break;
            case KEPT:
            case HELD:
                EXPECT_FALSE(alive.isNull());
                for (const NDRecordingBridge::Received& entry : received)
                    EXPECT_NE(alive.data(), entry.request);
                seen = alive.data();
                break;
        }
        EXPECT_EQ(c.after, h.controller->GetActionState());
        int roomLockZero = 0;
        for (const QList<QVariant>& arguments : lock)
            if (arguments.at(0).value<NDConrollerRoomLockState>() ==
                ND_CONTROLLER_ROOM_LOCK_STATE_NO_CONFERENCE)
                ++roomLockZero;
        if (c.check)
            c.check(Seen{h.controller, seen, capture, roomLockZero, received, forwardedIn});
        if (c.fate == KEPT)
            delete alive.data();
    }
    NDSettings()->clear();
}

TEST(NDControllerRouting, NullRequestDoesNothing)
{
    RoutingHarness h;
    NDTestLogCapture capture;
    h.controller->OnRequest(nullptr);
    EXPECT_TRUE(h.Settle().empty());
    EXPECT_FALSE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Incoming Request ID:"));
}

TEST(NDControllerRouting, JoinOptionsFollowTheLastCallJoinOrLink)
{
    RoutingHarness h;
    h.controller->SetPortalState(IN);
    // Signing in asks for the first contacts; that request is not this test's.
    h.Settle();
    for (NDRequestResponse* contacts : h.bridge->TakeRequests()) delete contacts;
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    auto pending = [&]
    {
        return std::vector<bool>{
            h.controller->GetPendingInstantShare(), h.controller->GetPendingMuteMicrophone(),
            h.controller->GetPendingMuteCamera(), h.controller->GetPendingMuteSpeaker()};
    };
    auto* call = static_cast<NDRequestResponseCallJoinInvite*>(h.Track(Call(6, &kOrdinary)));
    call->SetInstantShare(true);
    call->SetMuteSpeaker(true);
    h.controller->OnRequest(call);
    EXPECT_EQ((std::vector<bool>{true, false, false, true}), pending());

    h.controller->OnRequest(h.Track(new NDRequestResponseIncomingCall()));
    EXPECT_EQ((std::vector<bool>{false, false, false, false}), pending());

    auto* join = static_cast<NDRequestResponseCallJoinInvite*>(h.Track(Call(3, &kOthersOpenRoom)));
    join->SetMuteMicrophone(true);
    h.controller->OnRequest(join);
    EXPECT_EQ((std::vector<bool>{false, true, false, false}), pending());
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);

    auto* user = static_cast<NDRequestResponseJoinLinkAsUser*>(h.Track(UserLink(true, false)));
    user->SetMuteCamera(true);
    user->SetMuteSpeaker(true);
    h.controller->OnRequest(user);
    EXPECT_EQ((std::vector<bool>{false, false, true, true}), pending());

    // GuestLink sets instant share and camera off.
    h.controller->OnRequest(h.Track(GuestLink(true, 0)));
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), pending());
    h.controller->OnRequest(h.Track(GuestLink(true, 1)));
    EXPECT_EQ((std::vector<bool>{false, false, false, false}), pending());
    EXPECT_EQ(5u, h.Settle().size());
}

TEST(NDControllerRouting, ConfigurationFollowsTheSettingsQueue)
{
    const struct
    {
        int kind;
        bool marked;
        bool queued;
    } cases[] = {
        {0, false, true}, {2, false, true}, {4, false, true},   {9, false, true},
        {2, true, false}, {9, true, false}, {10, false, false}, {5, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.kind) + (c.marked ? " marked" : ""));
        RoutingHarness h;
        NDTestLogCapture capture;
        auto* request = new NDRequestResponseGetOrUpdateConfiguration();
        h.Track(request);
        request->SetGoucRequestType(c.kind);
        request->SetDequeued(c.marked);
        h.controller->OnRequest(request);
        ASSERT_TRUE(h.bridge->WaitForRequests(1));
        const auto received = h.Settle();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(request, received[0].request);
        // Only the queue marks a request; a marked one passes it once.
        EXPECT_EQ(c.queued || c.marked, request->IsDequeued());
        EXPECT_EQ(c.queued, NDTestLoggedStart(capture, ND_LOG_DEBUG, "-----AddQueue ------"));
        int routed = 0;
        for (const auto& line : NDTestLogMessages(capture, ND_LOG_DEBUG))
            if (line.rfind("Incoming Request ID: " + std::to_string(request->GetRequestId()), 0) ==
                0)
                ++routed;
        EXPECT_EQ(c.queued ? 2 : 1, routed);
    }
}

/*
 * Turns what the bridge emits into plain records that a test can wait for and compare. Messages
 * pass through OnResponse, which copies their fields and settles who frees them, while plain
 * signals go straight to Keep; both end in one list in order of arrival. Keep appends under the
 * mutex and ReceivedSoFar copies under it, so the list may be read from another thread. WaitFor
 * polls that copy while running the events that deliver queued calls. MakeRequest stands apart and
 * builds request objects by type number.
 */
#include "NDControllerHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

#include "NDContact.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseAudioDebug.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseCancelConference.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseModeratorMode.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalType.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseWebProxy.h"

namespace
{
// Fills only the label, number and text; type, status and the other message fields keep their zero
// defaults. A bool argument arrives as 0 or 1, so ConferenceEnded(true) is recorded with number 1.
NDControllerHarness::Received NDHarnessItem(const QString& what, int number = 0,
                                            const QString& text = QString())
{
    NDControllerHarness::Received item;
    item.what = what;
    item.number = number;
    item.text = text;
    return item;
}
}  // namespace

// The condition is tested before the clock, so one that already holds gives true even with a
// time-out of 0, and one that became true during the last round of events still counts.
bool NDBridgeTestWaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition())
    {
        // The limit is checked only between rounds: a slot that runs long inside processEvents
        // delays the time-out by as much.
        if (clock.elapsed() > timeoutMs)
            return false;
        // Slots queued to this thread run only here; without this call a test waiting on the GUI
        // thread would never see them. The 5 ms bounds one round when events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending, so the sleep keeps the loop from
        // spinning and lets the other threads work.
        QThread::msleep(1);
    }
    return true;
}

// Each lambda has this object as its context, so queued calls run on the harness's thread and the
// connections end with the harness. The bridge must be a valid object here, as it is connected to
// at once.
NDControllerHarness::NDControllerHarness(NDNabroClientPlugIn* bridge)
{
    // Queued calls store their arguments through the meta-type system. Just the pointer is copied,
    // not the message, so exactly one receiver may free it.
    qRegisterMetaType<NDRequestResponse*>();
    connect(this, &NDControllerHarness::SendRequest, bridge, &NDNCPBase::OnIncomingRequest);
    // Answers and the bridge's own questions carry the same class, so the label passed to
    // OnResponse is what tells them apart in the record.
    connect(bridge, &NDNCPBase::SendPlugInResponse, this,
            [this](NDRequestResponse* response)
            { OnResponse(response, QStringLiteral("response")); });
    connect(bridge, &NDNCPBase::SendPlugInRequest, this,
            [this](NDRequestResponse* request) { OnResponse(request, QStringLiteral("request")); });
    // The emitting thread waits until the slot has returned, so a latch held in Keep stops that
    // thread too. Emitting this from the harness's own thread would deadlock.
    connect(
        bridge, &NDNCPBase::ConferenceForming, this,
        [this](int steps) { Keep(NDHarnessItem(QStringLiteral("ConferenceForming"), steps)); },
        Qt::BlockingQueuedConnection);
    connect(
        bridge, &NDNCPBase::OnPreDirectCallingJoiningOrInvitingComplete, this,
        [this]
        { Keep(NDHarnessItem(QStringLiteral("OnPreDirectCallingJoiningOrInvitingComplete"))); },
        Qt::BlockingQueuedConnection);
    connect(bridge, &NDNCPBase::ConferenceProgressing, this,
            [this] { Keep(NDHarnessItem(QStringLiteral("ConferenceProgressing"))); });
    // The indicator goes to text and the flag to number: ("x", true) is recorded as text "x",
    // number 1.
    connect(bridge, &NDNCPBase::ConferenceActive, this,
            [this](QString indicator, bool control)
            { Keep(NDHarnessItem(QStringLiteral("ConferenceActive"), control, indicator)); });
    connect(bridge, &NDNCPBase::ConferenceEnded, this,
            [this](bool other) { Keep(NDHarnessItem(QStringLiteral("ConferenceEnded"), other)); });
    connect(bridge, &NDNCPBase::SignedOut, this,
            [this] { Keep(NDHarnessItem(QStringLiteral("SignedOut"))); });
    connect(bridge, &NDNCPBase::ServerSignOut, this,
            [this] { Keep(NDHarnessItem(QStringLiteral("ServerSignOut"))); });
    connect(bridge, &NDNCPBase::RetainLoggedEntityID, this,
            [this](QString id)
            { Keep(NDHarnessItem(QStringLiteral("RetainLoggedEntityID"), 0, id)); });
    connect(bridge, &NDNabroClientPlugIn::IdleCallState, this,
            [this] { Keep(NDHarnessItem(QStringLiteral("IdleCallState"))); });
    connect(bridge, &NDNabroClientPlugIn::KeyPressedOnVideoRenderWindow, this,
            [this] { Keep(NDHarnessItem(QStringLiteral("KeyPressedOnVideoRenderWindow"))); });
}

// If the bridge lives on another thread the call is queued, and Send returns before the request is
// handled. The caller must not touch the request afterwards.
void NDControllerHarness::Send(NDRequestResponse* request)
{
    emit SendRequest(request);
}

// The latch is waited on before the mutex is taken, so ReceivedSoFar still works while a slot is
// held. The waiting thread runs no events, so Release has to come from another thread.
void NDControllerHarness::Keep(Received item)
{
    while (held.load()) QThread::msleep(1);
    // Read on the thread that runs the slot, which need not be the one that emitted the signal. A
    // thread without an object name gives an empty string.
    item.thread = QThread::currentThread()->objectName();
    // The application object's thread is recorded as "GUI" whatever its object name is.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        item.thread = QStringLiteral("GUI");
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(std::move(item));
}

// Must run on the harness's own thread, because posted events can be sent only from the receiver's
// thread. The latch must be released by then, or a pending slot would wait in Keep without end.
NDControllerHarness::~NDControllerHarness()
{
    // Comes before the loop below, since a message delivered now may still be added to kept. Only
    // queued calls are sent; other posted events are left alone.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    for (NDRequestResponse* message : kept) delete message;
}

// Copies what the tests compare before the message is given away or deleted, because nothing may
// read it after that. A null message is still recorded, with its label and default fields.
void NDControllerHarness::OnResponse(NDRequestResponse* response, const QString& what)
{
    Received item = NDHarnessItem(what);
    if (response != nullptr)
    {
        item.type = response->GetRequestType();
        item.requestId = response->GetRequestId();
        item.status = response->GetStatus();
        item.errorCode = response->GetErrorCode();
        item.answerTimeStamped = response->GetAnswerTime().isValid();
        // Messages of other classes fail the cast and leave text empty; number stays 0 in the same
        // way below.
        if (const auto* attendee = dynamic_cast<const NDRequestResponseAttendeeData*>(response))
            item.text = attendee->GetAttendeeUri();
        if (const auto* lecture = dynamic_cast<const NDRequestResponseLecture*>(response))
            item.number = lecture->GetNotification();
        // An empty std::function tests false, so describe, take and keep are each optional;
        // calling an empty one would throw.
        if (describe)
            item.fields = describe(response);
    }
    // take is asked first, and keep is not called for a message that was taken. With neither set,
    // the message is deleted here.
    if (response != nullptr && take && take(response))
    {
        // Handed on: recorded, and no longer the harness's to free.
    }
    else if (response != nullptr && keep && keep(response))
    {
        // The same message may arrive more than once while it is kept; storing its pointer twice
        // would make the destructor delete it twice.
        if (std::find(kept.begin(), kept.end(), response) == kept.end())
            kept.push_back(response);
    }
    else
        delete response;
    // Recorded last, so once WaitFor sees the item, the message has already been taken, kept or
    // deleted. While the latch is held, that has happened too, though no item shows yet.
    Keep(std::move(item));
}

// Returns a copy, so the caller can walk through it while further items arrive.
std::vector<NDControllerHarness::Received> NDControllerHarness::ReceivedSoFar() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

// The count is the total since construction, not the number of new items: with two recorded,
// waiting for one more means passing 3.
bool NDControllerHarness::WaitFor(size_t count, int timeoutMs) const
{
    return NDBridgeTestWaitUntil([&] { return ReceivedSoFar().size() >= count; }, timeoutMs);
}

// The caller owns the result until it is passed to Send or deleted. Constructor arguments are
// empty or fixed placeholders, so a test that needs particular fields has to set them itself.
NDRequestResponse* NDControllerHarness::MakeRequest(int type)
{
    switch (type)
    {
        case 1000:
            return new NDRequestResponseLogin(QString(), QString(), QString(), false, false);
        case 1001:
            return new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT);
        case 1002:
            // This class serves two types, here and at 1004, so the constructor is told which one
            // is meant.
            return new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
        case 1003:
            return new NDRequestResponseContactSearch();
        case 1004:
            return new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS);
        case 1005:
            return new NDRequestResponseStartMyConference();
        case 1006:
            return new NDRequestResponseEvaluateResizeSnap();
        case 1008:
            return new NDRequestResponseResizeVideo(800, 400);
        case 1009:
            return new NDRequestResponseLeaveConference();
        case 1010:
            return new NDRequestResponsePreviewMode();
        case 1011:
            return new NDRequestResponseSetVolumeOrMute();
        case 1012:
            return new NDRequestResponseQueryMicVolumeGain();
        case 1013:
            return new NDRequestResponseCallJoinInvite();
        case 1015:
            return new NDRequestResponseAcceptOrDeclineCall();
        case 1016:
            return new NDRequestResponseAddRemoveFromFavorites();
        case 1017:
            return new NDRequestResponseGetOrUpdateConfiguration();
        case 1018:
            return new NDRequestResponseConferenceLayout();
        case 1019:
            return new NDRequestResponseScreenSharingAction();
        case 1021:
            return new NDRequestResponseGetCallStatistics();
        case 1024:
            return new NDRequestResponseLogControl();
        case 1027:
            return new NDRequestResponseSoftwareUpdate();
        case 1028:
            return new NDRequestResponseWebProxy();
        case 1029:
            return new NDRequestResponseGetAttendeesList();
        case 1031:
            return new NDRequestResponseAttendeeFecc();
        case 1033:
            return new NDRequestResponsePin();
        case 1036:
            return new NDRequestResponseAttendeeFeccControl();
        case 1037:
            return new NDRequestResponseDtmf();
        case 1038:
            return new NDRequestResponseEchoCancellation();
        case 1039:
            return new NDRequestResponsePortalURLNav();
        case 1040:
            return new NDRequestResponseGroupChatMessage();
        case 1041:
            return new NDRequestResponsePrivateChatMessage();
        case 1042:
            return new NDRequestResponseAudioDebug();
        case 1043:
            return new NDRequestResponseRoomLock();
        case 1044:
            return new NDRequestResponseRoomUrlSetting();
        case 1045:
            return new NDRequestResponseRoomWebcastUrlSetting();
        case 1046:
            return new NDRequestResponseRoomPinSetting();
        case 1047:
            return new NDRequestResponseRoomWebcastPinSetting();
        case 1048:
            return new NDRequestResponseRoomModeratorPinSetting();
        case 1049:
            return new NDRequestResponseModeratorMode();
        case 1051:
            return new NDRequestResponseJoinLinkAsGuest();
        case 1052:
            return new NDRequestResponseJoinLinkAsUser();
        case 1053:
            return new NDRequestResponsePromptForRoomLink();
        case 1054:
            return new NDRequestResponsePluginMessage(0);
        case 1055:
            return new NDRequestResponseInviteContent(0);
        case 1056:
            return new NDRequestResponseDeviceSetup();
        case 1058:
            return new NDRequestResponseRoomList();
        case 1059:
            return new NDRequestResponsePlaySound(QString(),
                                                  NDRequestResponsePlaySoundDefs::Command(0));
        case 1061:
            return new NDRequestResponsePortalHistory();
        case 1062:
            return new NDRequestResponseConferenceStartStatus();
        case 1063:
            return new NDRequestResponseQuit();
        case 1064:
            return new NDRequestResponseGetEchoAndGainInfo();
        case 1068:
            return new NDRequestResponseCancelConference();
        case 1069:
            return new NDRequestResponseLecture(0);
        case 1071:
            return new NDRequestResponseGetContactOwner(NDContact());
        case 1072:
            return new NDRequestResponseControlMeeting();
        case 1074:
            return new NDRequestResponseGetChangePasswordHtmlUrl();
        case 1076:
            return new NDRequestResponsePortalType();
        case 1077:
            return new NDRequestResponseActiveUserAudio();
        // Numbers without a case keep their value in a plain base object: 1007 gives
        // NDRequestResponse(1007). A new message class needs its own case, or a dynamic_cast to it
        // will fail on what is made here.
        default:
            return new NDRequestResponse(type);
    }
}

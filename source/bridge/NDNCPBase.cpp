/*
 * Carries requests from the controller to the bridge's handlers and messages back to it. Incoming
 * requests are looked up by type in a sorted table, whose entries check the object's class and
 * call one virtual handler; what finds no handler is logged and deleted. Outgoing messages pass
 * through PostToController, which holds them in a queue until something connects to
 * SendPlugInResponse and then emits them in order. The queue and the listening flag are shared
 * between threads, so both are touched only under m_heldLock.
 */
#include "NDNCPBase.h"

#include <QMetaMethod>
#include <algorithm>
#include <iterator>

#include "NDLog.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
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

namespace
{
using NDNCPBaseThunk = bool (*)(NDNCPBase*, NDRequestResponse*);

// A request whose object is not of its type's class is refused rather than cast blindly.
template <typename Message, void (NDNCPBase::*Handler)(Message*)>
bool NDNCPBaseCall(NDNCPBase* base, NDRequestResponse* request)
{
    // For rows whose class is NDRequestResponse itself, such as 1001, the cast passes any request,
    // so those handlers get no class check.
    auto* message = dynamic_cast<Message*>(request);
    if (message == nullptr)
        return false;
    (base->*Handler)(message);
    // True means the handler has taken the request, which may already be deleted, so the caller
    // must not touch it again.
    return true;
}

// One entry of the dispatch table. Types may share a handler, as 1002 and 1004 do, and numbers may
// be left out, as 1007 is; a type without an entry counts as unhandled.
struct NDNCPBaseRow
{
    // Key of the binary search: an entry out of order could make types impossible to find.
    int type;
    // An instance of NDNCPBaseCall, which gives handlers with different parameter types one common
    // signature. The member pointer names a virtual method, so the derived bridge's override runs.
    NDNCPBaseThunk call;
};

// Ascending by type.
const NDNCPBaseRow kNDNCPBaseDispatch[] = {
    {1000, &NDNCPBaseCall<NDRequestResponseLogin, &NDNCPBase::LoginRequest>},
    {1001, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::LogoutRequest>},
    {1002, &NDNCPBaseCall<NDRequestResponseBuddyList, &NDNCPBase::InitialBuddyRequest>},
    {1003, &NDNCPBaseCall<NDRequestResponseContactSearch, &NDNCPBase::ContactSearchRequest>},
    {1004, &NDNCPBaseCall<NDRequestResponseBuddyList, &NDNCPBase::InitialBuddyRequest>},
    {1005,
     &NDNCPBaseCall<NDRequestResponseStartMyConference, &NDNCPBase::StartMyConferenceRequest>},
    {1006, &NDNCPBaseCall<NDRequestResponseEvaluateResizeSnap, &NDNCPBase::EvaluateResizeSnap>},
    {1008, &NDNCPBaseCall<NDRequestResponseResizeVideo, &NDNCPBase::ResizeVideo>},
    {1009, &NDNCPBaseCall<NDRequestResponseLeaveConference, &NDNCPBase::LeaveConference>},
    {1010, &NDNCPBaseCall<NDRequestResponsePreviewMode, &NDNCPBase::SetPreviewMode>},
    {1011, &NDNCPBaseCall<NDRequestResponseSetVolumeOrMute, &NDNCPBase::SetVolumeOrMute>},
    {1012, &NDNCPBaseCall<NDRequestResponseQueryMicVolumeGain, &NDNCPBase::QueryMicVolumeGain>},
    {1013, &NDNCPBaseCall<NDRequestResponseCallJoinInvite, &NDNCPBase::CallJoinOrInvite>},
    {1015,
     &NDNCPBaseCall<NDRequestResponseAcceptOrDeclineCall, &NDNCPBase::AcceptOrDeclineIncomingCall>},
    {1016,
     &NDNCPBaseCall<NDRequestResponseAddRemoveFromFavorites, &NDNCPBase::AddOrRemoveFromFavorites>},
    {1017, &NDNCPBaseCall<NDRequestResponseGetOrUpdateConfiguration,
                          &NDNCPBase::ProcessConfigurationGetOrUpdate>},
    {1018, &NDNCPBaseCall<NDRequestResponseConferenceLayout, &NDNCPBase::HandleConferenceLayout>},
    {1019,
     &NDNCPBaseCall<NDRequestResponseScreenSharingAction, &NDNCPBase::HandleScreenSharingAction>},
    {1021, &NDNCPBaseCall<NDRequestResponseGetCallStatistics, &NDNCPBase::HandleGetCallStatistics>},
    {1024, &NDNCPBaseCall<NDRequestResponseLogControl, &NDNCPBase::HandleLogControl>},
    {1027, &NDNCPBaseCall<NDRequestResponseSoftwareUpdate, &NDNCPBase::HandleUpdate>},
    {1028, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::HandleWebProxy>},
    {1029,
     &NDNCPBaseCall<NDRequestResponseGetAttendeesList, &NDNCPBase::HandleGetAttendeesListRequest>},
    {1031, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::HandleAttendeeFecc>},
    {1033, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::HandlePin>},
    {1036, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::HandleAttendeeFeccControl>},
    {1037, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::HandleDtmf>},
    {1038, &NDNCPBaseCall<NDRequestResponse, &NDNCPBase::HandleEchoCancellation>},
    {1039, &NDNCPBaseCall<NDRequestResponsePortalURLNav, &NDNCPBase::HandlePortalURLNav>},
    {1040, &NDNCPBaseCall<NDRequestResponseGroupChatMessage, &NDNCPBase::HandleGroupChatMessage>},
    {1041,
     &NDNCPBaseCall<NDRequestResponsePrivateChatMessage, &NDNCPBase::HandlePrivateChatMessage>},
    {1042, &NDNCPBaseCall<NDRequestResponseAudioDebug, &NDNCPBase::HandleAudioDebug>},
    {1043, &NDNCPBaseCall<NDRequestResponseRoomLock, &NDNCPBase::HandleRoomLock>},
    {1044, &NDNCPBaseCall<NDRequestResponseRoomUrlSetting, &NDNCPBase::HandleRoomUrlSetting>},
    {1045,
     &NDNCPBaseCall<NDRequestResponseRoomWebcastUrlSetting, &NDNCPBase::HandleRoomWebcastUrl>},
    {1046, &NDNCPBaseCall<NDRequestResponseRoomPinSetting, &NDNCPBase::HandleRoomPin>},
    {1047,
     &NDNCPBaseCall<NDRequestResponseRoomWebcastPinSetting, &NDNCPBase::HandleRoomWebcastPin>},
    {1048,
     &NDNCPBaseCall<NDRequestResponseRoomModeratorPinSetting, &NDNCPBase::HandleRoomModeratorPin>},
    {1049, &NDNCPBaseCall<NDRequestResponseModeratorMode, &NDNCPBase::HandleRoomModeratorMode>},
    {1051, &NDNCPBaseCall<NDRequestResponseJoinLinkAsGuest, &NDNCPBase::HandleJoinLinkAsGuest>},
    {1052, &NDNCPBaseCall<NDRequestResponseJoinLinkAsUser, &NDNCPBase::HandleJoinLinkAsUser>},
    {1053,
     &NDNCPBaseCall<NDRequestResponsePromptForRoomLink, &NDNCPBase::HandleRoomLinkNotification>},
    {1054, &NDNCPBaseCall<NDRequestResponsePluginMessage, &NDNCPBase::HandlePluginMessage>},
    {1055, &NDNCPBaseCall<NDRequestResponseInviteContent, &NDNCPBase::HandleRoomInviteContents>},
    {1056, &NDNCPBaseCall<NDRequestResponseDeviceSetup, &NDNCPBase::HandleDeviceSetup>},
    {1058, &NDNCPBaseCall<NDRequestResponseRoomList, &NDNCPBase::RoomsForContactRequest>},
    {1059, &NDNCPBaseCall<NDRequestResponsePlaySound, &NDNCPBase::HandlePlaySound>},
    {1061, &NDNCPBaseCall<NDRequestResponsePortalHistory, &NDNCPBase::HandlePortalHistory>},
    {1062, &NDNCPBaseCall<NDRequestResponseConferenceStartStatus,
                          &NDNCPBase::HandleConferenceStartStatusRequest>},
    {1063, &NDNCPBaseCall<NDRequestResponseQuit, &NDNCPBase::HandleQuitMessage>},
    {1064, &NDNCPBaseCall<NDRequestResponseGetEchoAndGainInfo, &NDNCPBase::HandleGetEchoGainInfo>},
    {1068, &NDNCPBaseCall<NDRequestResponseCancelConference, &NDNCPBase::HandleCancelConference>},
    {1069, &NDNCPBaseCall<NDRequestResponseLecture, &NDNCPBase::HandleLectureMode>},
    {1071, &NDNCPBaseCall<NDRequestResponseGetContactOwner, &NDNCPBase::HandleGetContactOwner>},
    {1072,
     &NDNCPBaseCall<NDRequestResponseControlMeeting, &NDNCPBase::HandleControlMeetingRequest>},
    {1074, &NDNCPBaseCall<NDRequestResponseGetChangePasswordHtmlUrl,
                          &NDNCPBase::HandleGetChangePasswordHtmlUrl>},
    {1076, &NDNCPBaseCall<NDRequestResponsePortalType, &NDNCPBase::HandlePortalLoginType>},
    {1077, &NDNCPBaseCall<NDRequestResponseActiveUserAudio, &NDNCPBase::HandleGetActiveUserAudio>},
};
}  // namespace

NDNCPBase::NDNCPBase() = default;

// Messages still held were never emitted, so no controller owns them and they are freed here. The
// type is logged first, since it is read from the object.
NDNCPBase::~NDNCPBase()
{
    std::lock_guard<std::recursive_mutex> lock(m_heldLock);
    for (NDRequestResponse* message : m_held)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("No controller for message type %1 - deleted")
                                   .arg(message->GetRequestType()));
        delete message;
    }
    m_held.clear();
}

void NDNCPBase::SendResponse(NDRequestResponse* response)
{
    if (response == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("null response encoutered - response not sent"));
        return;
    }
    // Stamped before the hand-over: once posted, the object belongs to the controller, whose
    // thread may already be deleting it.
    response->SetAnswerTime();
    PostToController(response);
}

// Either queues the message or emits it, under one lock, so messages from different threads keep
// one order. For example, with A and B held and a controller just connected, a post of C emits A,
// B and C; the flush queued by connectNotify then finds nothing left.
void NDNCPBase::PostToController(NDRequestResponse* message)
{
    std::lock_guard<std::recursive_mutex> lock(m_heldLock);
    if (!m_controllerListens)
    {
        // The queue owns the message from here until it is emitted or the destructor deletes it.
        m_held.push_back(message);
        return;
    }
    // Held messages go first: the connection's own flush may not have run yet.
    EmitHeldLocked();
    emit SendPlugInResponse(message);
}

void NDNCPBase::EmitHeldLocked()
{
    while (!m_held.empty())
    {
        // Taken out before the emit, because a directly connected slot may post again from inside
        // it. With A and B held, a slot that answers A with X starts a nested flush: B goes out,
        // then X, and this loop ends on an empty queue. Left at the front, A would be emitted
        // again.
        NDRequestResponse* message = m_held.front();
        m_held.pop_front();
        emit SendPlugInResponse(message);
    }
}

// Qt calls this on the thread that makes the connection, which need not be the one this object
// lives on, so the flag is set under the lock.
void NDNCPBase::connectNotify(const QMetaMethod& signal)
{
    if (signal != QMetaMethod::fromSignal(&NDNCPBase::SendPlugInResponse))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_heldLock);
    // Only the first connection queues a flush; the flag stays set from then on.
    if (m_controllerListens)
        return;
    // Set before the flush has run: a message posted in between is emitted at once, right after
    // those still held.
    m_controllerListens = true;
    // Not emitted from inside connect(): the controller may still be constructing itself.
    QMetaObject::invokeMethod(
        this,
        [this]
        {
            // Runs later from the event loop of this object's thread, when the lock above has been
            // released, so it takes its own.
            std::lock_guard<std::recursive_mutex> flush(m_heldLock);
            EmitHeldLocked();
        },
        Qt::QueuedConnection);
}

// A request leaves in one of two ways: handed to its handler, or deleted at the end after a log
// line. A null one is ignored.
void NDNCPBase::OnIncomingRequest(NDRequestResponse* request)
{
    if (request == nullptr)
        return;
    const int type = request->GetRequestType();
    const auto* end = std::end(kNDNCPBaseDispatch);
    // lower_bound finds the first entry that is not below the type, which need not be equal: 1007
    // lands on 1008 and is refused by the comparison after it, while 1100 lands on end, which must
    // be ruled out before row is read. The search relies on the table's ascending order.
    const auto* row =
        std::lower_bound(std::begin(kNDNCPBaseDispatch), end, type,
                         [](const NDNCPBaseRow& entry, int value) { return entry.type < value; });
    if (row != end && row->type == type)
    {
        // Every call, window change and participant change brings its run of requests (the
        // preview mode, the layout, the settings, a sound, the start status, the polled ones
        // several times a second): the handler or the library logs what the request did, so the
        // dispatch itself is a trace. A type without a handler stays at INFO below.
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("controller -> NCP (%1)").arg(NDRequestTypeName(type)));
        // On true the request is the handler's and must not be deleted here; on false no handler
        // has run, and it falls through to the delete below.
        if (row->call(this, request))
            return;
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("request of type %1 is not of its type's message class - dropped")
                   .arg(type));
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("controller -> NCP (unhandled %1)").arg(type));
    }
    // No answer goes back; the bridge ends the request's road.
    delete request;
}

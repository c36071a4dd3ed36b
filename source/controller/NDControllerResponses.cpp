// The controller's answer routing: every answer and event of the client bridge arrives at
// OnPlugInResponse and goes to the window that asked, to a sub-controller, or is acted on here.

#include <QApplication>
#include <QDesktopServices>
#include <QMetaMethod>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDContactPinEntryWindow.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDControllerSettings.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalInfo.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestTypes.h"
#include "NDStateTexts.h"
#include "NDStatusWindow.h"

namespace
{
// What the routing does with an answer of one request type.
enum class NDResponseRoute
{
    // Also what NDResponseRouteOf returns for a number the table does not hold. OnPlugInResponse
    // then logs the message as unprocessed and frees it, so an entry with this route behaves
    // exactly like no entry at all.
    Unrouted,
    Login,
    FirstContacts,
    ContactSearch,
    Favorites,
    StartMyConference,
    Call,
    LeaveConference,
    CallJoinOutcome,
    Configuration,
    // Kept apart from Configuration, whose messages go straight to the configuration window. These
    // first pass through HandleConfigurationAnswer, which takes settings out of them and may free
    // them without showing them to a window.
    ConfigurationAnswer,
    Statistics,
    ConferenceInfo,
    StatusWindow,
    SoftwareUpdate,
    WebProxy,
    AttendeeList,
    RoomLock,
    RoomDetails,
    GuestLinkResult,
    UserLinkResult,
    RoomLinkPrompt,
    InviteContent,
    License,
    DeviceChanged,
    PortalHistory,
    Quit,
    BackendConnectivity,
    ChangePasswordPage,
    PortalInfo,
    LoginWindow,
};

// A lost kiosk device is warned about only when it has not come back by then.
constexpr int kKioskWarningDelayMs = 6000;

// Types the bridge answers with that have no constant of their own.
constexpr int kResponseHideOrConnectionType = 1035;
constexpr int kResponseLicenseType = 1057;

// Searched from the top, and the first match wins, so a type listed twice would follow its upper
// entry and the lower one would have no effect. The order has no other meaning. A new bridge type
// needs a line here, or its answers end in the unprocessed branch of OnPlugInResponse.
constexpr std::pair<int, NDResponseRoute> kResponseRoutes[] = {
    {ND_REQUEST_TYPE_LOGIN, NDResponseRoute::Login},
    {ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS, NDResponseRoute::FirstContacts},
    {ND_REQUEST_TYPE_SEARCH_CONTACT, NDResponseRoute::ContactSearch},
    {ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS, NDResponseRoute::Favorites},
    {ND_REQUEST_TYPE_START_MY_CONFERENCE, NDResponseRoute::StartMyConference},
    {ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_RESIZE_VIDEO, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_LEAVE_CONFERENCE, NDResponseRoute::LeaveConference},
    {ND_REQUEST_TYPE_SET_PREVIEW_MODE, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_CALL_JOIN_INVITE, NDResponseRoute::CallJoinOutcome},
    {ND_REQUEST_TYPE_ADD_REMOVE_FAVORITES, NDResponseRoute::Favorites},
    {ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION, NDResponseRoute::ConfigurationAnswer},
    {ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_SCREEN_SHARING_ACTION, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_VIDEO_MOUSE_EVENT, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_GET_CALL_STATISTICS, NDResponseRoute::Statistics},
    {ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO, NDResponseRoute::ConferenceInfo},
    {ND_REQUEST_TYPE_ALARM_REPORTING, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_LOG_CONTROL, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_USER_MESSAGE, NDResponseRoute::StatusWindow},
    {ND_REQUEST_TYPE_SOFTWARE_UPDATE, NDResponseRoute::SoftwareUpdate},
    {ND_REQUEST_TYPE_WEB_PROXY, NDResponseRoute::WebProxy},
    {ND_REQUEST_TYPE_GET_ATTENDEE_LIST, NDResponseRoute::AttendeeList},
    {ND_REQUEST_TYPE_ATTENDEE_FECC, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_FECC, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_PIN, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_ATTENDEE_HIDE, NDResponseRoute::Call},
    {kResponseHideOrConnectionType, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_DTMF, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_ECHO_CANCELLATION, NDResponseRoute::Configuration},
    {ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_ROOM_LOCK, NDResponseRoute::RoomLock},
    {ND_REQUEST_TYPE_ROOM_URL_SETTING, NDResponseRoute::RoomDetails},
    {ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, NDResponseRoute::RoomDetails},
    {ND_REQUEST_TYPE_ROOM_PIN, NDResponseRoute::RoomDetails},
    {ND_REQUEST_TYPE_ROOM_WEBCAST_PIN, NDResponseRoute::RoomDetails},
    {ND_REQUEST_TYPE_ROOM_MODERATOR_PIN, NDResponseRoute::RoomDetails},
    {ND_REQUEST_TYPE_ROOM_MODERATOR_MODE, NDResponseRoute::RoomDetails},
    {ND_REQUEST_TYPE_PORTAL_PASSWORD, NDResponseRoute::Configuration},
    {ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST, NDResponseRoute::GuestLinkResult},
    {ND_REQUEST_TYPE_JOIN_LINK_AS_USER, NDResponseRoute::UserLinkResult},
    {ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION, NDResponseRoute::RoomLinkPrompt},
    {ND_REQUEST_TYPE_INVITE_CONTENT, NDResponseRoute::InviteContent},
    {kResponseLicenseType, NDResponseRoute::License},
    {ND_REQUEST_TYPE_SEARCH_ROOMS, NDResponseRoute::Favorites},
    {ND_REQUEST_TYPE_DEVICE_CHANGED, NDResponseRoute::DeviceChanged},
    {ND_REQUEST_TYPE_PORTAL_HISTORY, NDResponseRoute::PortalHistory},
    {ND_REQUEST_TYPE_QUIT, NDResponseRoute::Quit},
    {ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_SHARE_FLOATING_EVENT, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE, NDResponseRoute::BackendConnectivity},
    {ND_REQUEST_TYPE_LECTURE, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_VISIBLE_STREAMS, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_GET_CONTACT_OWNER, NDResponseRoute::Favorites},
    {ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL, NDResponseRoute::ChangePasswordPage},
    {ND_REQUEST_TYPE_PORTAL_INFO, NDResponseRoute::PortalInfo},
    {ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE, NDResponseRoute::LoginWindow},
    {ND_REQUEST_TYPE_ACTIVE_USER_AUDIO, NDResponseRoute::Call},
    {ND_REQUEST_TYPE_LOGOUT, NDResponseRoute::Unrouted},
    {ND_REQUEST_TYPE_FRAMEWORK_RESIZE, NDResponseRoute::Unrouted},
    {ND_REQUEST_TYPE_INCOMING_CALL, NDResponseRoute::Unrouted},
};

// Walks the table entry by entry and compares the numbers. A type without an entry is no error
// here: it comes back as Unrouted, and the caller logs and frees the message.
NDResponseRoute NDResponseRouteOf(int type)
{
    for (const auto& [routedType, route] : kResponseRoutes)
        if (routedType == type)
            return route;
    return NDResponseRoute::Unrouted;
}

// A room-link join result: 0 joined, 6 the room wants a PIN, 8 the web proxy wants credentials.
enum class NDLinkResult
{
    Success,
    PinNeeded,
    ProxyCredentials,
    Error,
};

// Turns the numeric result of both link joins, guest and user, into the branch to take. Every
// number other than 0, 6 and 8 counts as an error, so 7 or a negative value ends in the error box.
// The callers keep the raw number for the error text, because the kind alone no longer tells which
// error it was.
NDLinkResult NDClassifyLinkResult(int code)
{
    switch (code)
    {
        case 0:
            return NDLinkResult::Success;
        case 6:
            return NDLinkResult::PinNeeded;
        case 8:
            return NDLinkResult::ProxyCredentials;
        default:
            return NDLinkResult::Error;
    }
}
}  // namespace

// The rule for every route is that the message has one owner. A case passes it on, frees it, or
// clears handled so that the end of the method frees it. A case that passes the message on or
// frees it must leave handled true, otherwise the message is deleted twice.
void NDController::OnPlugInResponse(NDRequestResponse* response)
{
    // Q_ASSERT stops a debug build here; in a build without assertions the test below makes a null
    // message a silent return.
    Q_ASSERT(response != nullptr);
    if (response == nullptr)
        return;
    const int type = response->GetRequestType();
    // Numbers up to 999 are not looked up: 999 stops here, 1000 goes on to the table. Such a
    // message is taken as one that may already have been freed, so it is logged by its address and
    // deliberately not deleted, which could free it a second time.
    if (type <= 999)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Bad request..we may have freed this (%1)")
                  .arg(reinterpret_cast<quintptr>(response), 0, 16));
        return;
    }

    // Stays true unless a case finds that nobody took the message. It is the only thing that
    // decides about the logging and the delete after the switch.
    bool handled = true;
    switch (NDResponseRouteOf(type))
    {
        // The login sub-controller reads these answers' own fields: one of another class is
        // not theirs.
        case NDResponseRoute::Login:
            // The cast gives null for an object of another class that carries the login type
            // number. Such a message counts as unhandled and is freed below.
            if (auto* login = dynamic_cast<NDRequestResponseLogin*>(response))
                loginController->HandleResponseLogin(login);
            else
                handled = false;
            break;
        case NDResponseRoute::FirstContacts:
            if (auto* list = dynamic_cast<NDRequestResponseBuddyList*>(response))
                OnReceivedFirstTimeContacts(list);
            else
                handled = false;
            break;
        case NDResponseRoute::ContactSearch:
            // Picks the signal by a flag in the message itself, because both the call window and
            // the favorites window can ask for a contact search under the same type number.
            EmitToWindow(static_cast<NDRequestResponseContactSearch*>(response)->IsForCallWindow()
                             ? &NDController::SendCallWindowResponse
                             : &NDController::SendfavoritesWindowResponse,
                         response);
            break;
        case NDResponseRoute::Favorites:
            EmitToWindow(&NDController::SendfavoritesWindowResponse, response);
            break;
        case NDResponseRoute::StartMyConference:
            handled = HandleStartMyConference(response);
            break;
        case NDResponseRoute::Call:
            EmitToWindow(&NDController::SendCallWindowResponse, response);
            break;
        case NDResponseRoute::LeaveConference:
            HandleLeaveConference(response);
            break;
        case NDResponseRoute::CallJoinOutcome:
            HandleCallJoinOutcome(static_cast<NDRequestResponseCallJoinInvite*>(response));
            break;
        case NDResponseRoute::Configuration:
            EmitToWindow(&NDController::SendConfigurationWindowResponse, response);
            break;
        case NDResponseRoute::ConfigurationAnswer:
            HandleConfigurationAnswer(
                static_cast<NDRequestResponseGetOrUpdateConfiguration*>(response));
            break;
        case NDResponseRoute::Statistics:
            EmitToWindow(&NDController::SendStatisticsWindowResponse, response);
            break;
        case NDResponseRoute::ConferenceInfo:
            HandleConferenceInfo(response);
            break;
        case NDResponseRoute::StatusWindow:
            ShowStatusWindow(response);
            break;
        case NDResponseRoute::SoftwareUpdate:
            // HandleUpdateResponse gets the message on loan: it is deleted in the next step, so
            // that method must neither free it nor keep the pointer.
            HandleUpdateResponse(response);
            delete response;
            break;
        case NDResponseRoute::WebProxy:
            EmitToWindow(&NDController::SendWebProxyMessage, response);
            break;
        case NDResponseRoute::AttendeeList:
        {
            auto* list = static_cast<NDRequestResponseGetAttendeesList*>(response);
            // The same list serves two askers. Outside a call it goes to the favorites window and
            // leaves localParticipantUri as it was, since that value belongs to the list of a
            // running call.
            if (!list->IsInCall())
            {
                EmitToWindow(&NDController::SendfavoritesWindowResponse, response);
                break;
            }
            // Has to come before the emit: EmitToWindow gives the message away or frees it, and
            // the list can no longer be read afterwards.
            UpdateLocalParticipantUri(list);
            EmitToWindow(&NDController::SendCallWindowResponse, response);
            break;
        }
        case NDResponseRoute::RoomLock:
            HandleRoomLock(response);
            break;
        case NDResponseRoute::RoomDetails:
            EmitToWindow(&NDController::SendRoomDetailsWindowResponse, response);
            break;
        case NDResponseRoute::GuestLinkResult:
            HandleGuestLinkResult(static_cast<NDRequestResponseJoinLinkAsGuest*>(response));
            break;
        case NDResponseRoute::UserLinkResult:
            HandleUserLinkResult(static_cast<NDRequestResponseJoinLinkAsUser*>(response));
            break;
        case NDResponseRoute::RoomLinkPrompt:
            HandleRoomLinkPrompt(response);
            break;
        case NDResponseRoute::InviteContent:
            handled = HandleInviteContent(response);
            break;
        case NDResponseRoute::License:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
                  QStringLiteral("Deprecated request type : ND_REQUEST_TYPE_LICENSE"));
            delete response;
            break;
        case NDResponseRoute::DeviceChanged:
        {
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                  QStringLiteral("ND_REQUEST_TYPE_DEVICE_CHANGED"));
            auto* change = static_cast<NDRequestResponseDeviceChanged*>(response);
            // State 2 announces the loss of a device, and any other state takes the warning away.
            // The message can be freed after both branches because the warning text is already
            // built from the device name.
            if (change->GetState() == 2)
                ShowKioskDeviceWarning(change);
            else
                HideKioskDeviceWarning();
            delete response;
            break;
        }
        case NDResponseRoute::PortalHistory:
            // The cast is only a check of the class. CacheLoginInfo receives the base pointer, and
            // a message of another class is left to the unprocessed branch.
            if (dynamic_cast<NDRequestResponsePortalHistory*>(response))
                loginController->CacheLoginInfo(response);
            else
                handled = false;
            break;
        case NDResponseRoute::Quit:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("type quit"));
            // Freed before OnReadyToQuit emits Terminate, so the delete does not depend on what
            // the receivers of that signal do.
            delete response;
            OnReadyToQuit();
            break;
        case NDResponseRoute::BackendConnectivity:
            HandleBackendConnectivity(response);
            break;
        case NDResponseRoute::ChangePasswordPage:
            HandleChangePasswordPage(response);
            break;
        case NDResponseRoute::PortalInfo:
            privatePart->SetPortalPrefix(
                static_cast<NDRequestResponsePortalInfo*>(response)->GetPortalPrefix());
            delete response;
            break;
        case NDResponseRoute::LoginWindow:
            SendResponseToLoginWindow(response);
            break;
        case NDResponseRoute::Unrouted:
            handled = false;
            break;
    }
    // What gets past this line is unrouted, of an unexpected class, or an invite content whose
    // caller is not 1 to 4. No handler has freed such a message, so its request id can still be
    // read for the log.
    if (handled)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
          QStringLiteral("Incoming unprocessed response: %1 type: %2")
              .arg(response->GetRequestId())
              .arg(type));
    // The bridge hands every message over once: one that nobody takes would stay forever.
    delete response;
}

void NDController::OnReadyToQuit()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("OnReadyToQuit"));
    Q_EMIT Terminate();
}

// Hands the message over for good: after this call it belongs to a window or is gone, so a caller
// must read everything it needs beforehand. The signal comes in as a member pointer, so that one
// check for a connected receiver serves all the window signals that transfer ownership.
void NDController::EmitToWindow(void (NDController::*signal)(NDRequestResponse*),
                                NDRequestResponse* response)
{
    // The receiving window owns the message; while that window does not exist nobody would free
    // it.
    if (!isSignalConnected(QMetaMethod::fromSignal(signal)))
    {
        delete response;
        return;
    }
    (this->*signal)(response);
}

void NDController::ReturnToIdle()
{
    SetActionState(IdleActionState());
}

// Returns only when the user closes the box. exec() runs its own event loop meanwhile, so further
// bridge messages can be handled before the caller continues. For that reason the callers free
// their message and set the action state before they call this, and carry only copied values
// across it.
void NDController::ShowModalMessage(const QString& text)
{
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(text);
    box.exec();
}

// Returns false without touching the message when it is of another class, which leaves the freeing
// to OnPlugInResponse.
bool NDController::HandleStartMyConference(NDRequestResponse* response)
{
    auto* answer = dynamic_cast<NDRequestResponseStartMyConference*>(response);
    if (answer == nullptr)
        return false;
    HandleStartMyConferenceResponse(answer);
    return true;
}

// The order matters. The message is given away in the second step and must not be read later. The
// action state leaves the call before the kept connectivity loss is applied, so that the loss is
// put into effect for a program that is idle again.
void NDController::HandleLeaveConference(NDRequestResponse* response)
{
    ResetLastConference();
    EmitToWindow(&NDController::SendCallWindowResponse, response);
    ReturnToIdle();
    // The user's own leave ends as signed in for calls, whatever the portal state: an external or
    // guest sign-in and a sign-in that is only reconnecting keep that idle state as well, as they
    // do when no call runs, and the next change of the sign-in itself settles it.
    SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    // The user's own leave ends the call as well: a loss of the connectivity that came during it
    // and still holds is the program's state now, and the user is warned of it.
    ApplyConnectivityLossOfCall();
}

// Does nothing when the window was not created yet or is already hidden. The window is hidden, not
// deleted, so ShowPinEntryWindow can use it again with its connection in place. With clearErrors
// its error marks are removed too, so the next prompt does not open with old ones.
void NDController::HidePinEntryWindow(bool clearErrors)
{
    if (pinEntryWindow == nullptr || !pinEntryWindow->isVisible())
        return;
    if (clearErrors)
        pinEntryWindow->ClearErrors();
    pinEntryWindow->hide();
}

// The tests run from the special to the general, and each branch returns. Call type 3 is a join;
// join status 0 means it worked, and 2 means the room wants a PIN. A join with status 2 and join
// status 4, for example, ends in the first failure box, while the same message with join status 2
// passes that test and reaches the PIN window.
void NDController::HandleCallJoinOutcome(NDRequestResponseCallJoinInvite* outcome)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Reached with ND_REQUEST_TYPE_CALL_JOIN_INVITE"));
    // Both values are copied because the failure branches delete the outcome before they look up
    // the text for joinStatus.
    const bool join = outcome->GetCallType() == 3;
    const int joinStatus = outcome->GetJoinStatus();
    if (outcome->GetOutcomeType() == 5 && joinStatus == 5)
    {
        // Refused before it was sent, because another join is under way: that join goes on, so
        // neither the state nor a failure box may end it.
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Informing contact window"));
        EmitToWindow(&NDController::SendfavoritesWindowResponse, outcome);
        return;
    }
    // Join status 2 is left out on purpose: it asks for a PIN and is answered further down with
    // the entry window. Without that exception a room with a PIN would end in a failure box.
    if (join && outcome->GetStatus() == 2 && joinStatus != 2)
    {
        HidePinEntryWindow(false);
        ReturnToIdle();
        delete outcome;
        ShowModalMessage(*NDJoinMeetingFailureText(joinStatus));
        return;
    }
    // Takes all outcomes that are not joins, whatever their join status, and the joins that
    // worked. What remains below this block is a join with a non-zero status.
    if (!join || joinStatus == 0)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("not ND_JCI_ACTION_TYPE_JOIN or some error to be handled"));
        // A cancelled prompt's answer finds the window closed, or showing the prompt that
        // replaced it: that one stays.
        if (outcome->GetCallType() != ND_JCI_ACTION_TYPE_PIN_CANCELLED)
            HidePinEntryWindow(true);
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("GetOutcomeType"));
        const int outcomeType = outcome->GetOutcomeType();
        // Only these three outcome types end the current action. With any other, 3 for example,
        // the action state stays as it is and the contact window is just informed. The type has to
        // be read before the emit, which gives the message away.
        if (outcomeType == 1 || outcomeType == 2 || outcomeType == 4)
            ReturnToIdle();
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Informing contact window"));
        EmitToWindow(&NDController::SendfavoritesWindowResponse, outcome);
        return;
    }
    if (joinStatus == 2)
    {
        // The join is over until the user enters a PIN, so the state goes back to idle first. The
        // outcome is not freed here, because the PIN window is filled from it.
        ReturnToIdle();
        ShowPinEntryWindow(outcome);
        return;
    }
    HidePinEntryWindow(false);
    ReturnToIdle();
    delete outcome;
    ShowModalMessage(*NDJoinMeetingFailureText(joinStatus));
}

// Creates the window at the first prompt and reuses it afterwards. Centring and connecting belong
// to the creation: a connection made at every prompt would send one entered PIN to OnRequest
// several times, and a new centring would move a window the user has placed elsewhere.
void NDController::ShowPinEntryWindow(NDRequestResponseCallJoinInvite* request)
{
    if (request == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL request"));
        return;
    }
    if (pinEntryWindow == nullptr)
    {
        pinEntryWindow = new NDContactPinEntryWindow(nullptr, this);
        NDCenterOnPrimaryScreen(pinEntryWindow);
        connect(pinEntryWindow, &NDContactPinEntryWindow::SendRequest, this,
                &NDController::OnRequest);
    }
    pinEntryWindow->ShowForRequest(request);
    pinEntryWindow->show();
    pinEntryWindow->raise();
    // The request is read once more after ShowForRequest, so that method must leave it alive. A
    // prompt that comes from HandleCallJoinOutcome has join status 2 and therefore shakes; a
    // request with status 0 opens the window quietly.
    if (request->GetJoinStatus() != 0)
        pinEntryWindow->Shake(0);
}

void NDController::HandleConfigurationAnswer(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    // The settings controller sees every configuration answer first, whatever its kind and whoever
    // asked. It must leave the answer alive, as all the code below still reads it.
    if (settingsController != nullptr)
        settingsController->HandleGetSetResponse(answer);
    // True when the controller itself asked. For the network and options kinds no window is
    // waiting then, and the answer is freed here once its values are taken.
    const bool askedHere = answer->GetRequester() == this;
    const bool inCall = NDIsInCallActionState(actionState);
    switch (answer->GetGoucRequestType())
    {
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK:
        {
            NDProxySettings proxy;
            proxy.useProxyServer = answer->GetNetworkUseProxyServer();
            proxy.address = answer->GetNetworkProxyserverAddress();
            proxy.port = answer->GetNetworkProxyServerPort();
            proxy.userName = answer->GetNetworkWebProxyUsername();
            proxy.password = answer->GetNetworkWebProxyPassword();
            // The proxy settings are stored whoever asked for them, and before the answer is freed
            // or given away.
            privatePart->SetProxySettings(proxy);
            if (askedHere)
                delete answer;
            else
                EmitToWindow(&NDController::SendConfigurationWindowResponse, answer);
            return;
        }
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS:
            autoAnswerEnabled = answer->GetOptionsAutoAnswerEnabled();
            if (askedHere)
                delete answer;
            // One message has one owner: the window that asked for the options gets them.
            else if (callWindow != nullptr && answer->GetRequester() == callWindow)
                EmitToWindow(&NDController::SendCallWindowResponse, answer);
            else
                EmitToWindow(&NDController::SendConfigurationWindowResponse, answer);
            return;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES:
            // A device update matters only during a call; otherwise it is logged and dropped,
            // without a refresh of the device list.
            if (!inCall)
            {
                NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                      QStringLiteral("Ignored ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES"));
                delete answer;
                return;
            }
            // Opens the device settings only if a required device is missing and the selection
            // mode is not 2. With mode 2 a missing device opens no window, but the device list is
            // still refreshed below.
            if (!NDHasRequiredDevices(answer) && answer->GetDeviceSelectionMode() != 2)
                OnShowConfigurationWindowWithDevices();
            delete answer;
            emit RefreshDeviceList();
            return;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES:
            if (!inCall)
            {
                NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                      QStringLiteral(
                          "Ignored ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES"));
                delete answer;
                return;
            }
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                  QStringLiteral("Need to setup devices. Popping up configuration Window"));
            // Unlike the device update above, this request opens the window without looking at the
            // devices or the selection mode.
            OnShowConfigurationWindowWithDevices();
            delete answer;
            emit RefreshDeviceList();
            return;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED:
            // Shown in and out of a call. The answer passes to the status window here and must not
            // be touched afterwards; the refresh signal carries no message.
            ShowStatusWindow(answer);
            emit RefreshDeviceList();
            return;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OS_DEVICE_CHANGED:
            // Only a configuration window that is already open is switched to its devices section.
            // A change reported by the system does not open the window by itself.
            if (configurationWindow != nullptr && configurationWindow->isVisible())
                configurationWindow->ShowDevicesSection();
            delete answer;
            emit RefreshDeviceList();
            return;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET:
            // Read before the emit, which gives the answer away. The requester is not looked at
            // here: the answer goes to the configuration window even when the controller asked.
            autoAnswerEnabled = answer->GetOptionsAutoAnswerEnabled();
            EmitToWindow(&NDController::SendConfigurationWindowResponse, answer);
            return;
        default:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                  QStringLiteral("Sending configuration update response to config window"));
            EmitToWindow(&NDController::SendConfigurationWindowResponse, answer);
            return;
    }
}

// Kinds 3 and 4 adjust the controller's own state first. The message then goes to the call window
// in every case, also when it is of another kind or class.
void NDController::HandleConferenceInfo(NDRequestResponse* response)
{
    if (auto* info = dynamic_cast<NDRequestResponseUpdateConferenceInfo*>(response))
    {
        // Kind 3 carries the guest ID of the room in its text. The ID is remembered whether or not
        // the room is the user's own; only the action state depends on that.
        if (info->GetInfoKind() == 3)
        {
            lastJoinEntityID = info->GetText();
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("Room Join as guest ID=%1").arg(lastJoinEntityID));
            if (info->IsMyRoom())
            {
                NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                      QStringLiteral("It is determined that I am joining my room from room link"));
                SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM);
            }
        }
        else if (info->GetInfoKind() == 4)
        {
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("It is determined that I am joining my room from probably "
                                 "extension or I am moderator"));
            // Turns the state into its own-room counterpart without changing the phase: joining
            // stays joining, in the room stays in the room. In any other action state kind 4
            // changes nothing.
            if (actionState == ND_CONTROLLER_ACTION_STATE_JOINING_ROOM)
                SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM);
            else if (actionState == ND_CONTROLLER_ACTION_STATE_IN_ROOM)
                SetActionState(ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM);
        }
    }
    EmitToWindow(&NDController::SendCallWindowResponse, response);
}

// Uses plain emits, not EmitToWindow, because the same message can go to two windows and is freed
// once at the end. EmitToWindow would free it when no window is connected, and the delete at the
// end would then be the second one. For the same reason the receivers must neither keep nor free
// the message.
void NDController::HandleRoomLock(NDRequestResponse* response)
{
    auto* lock = static_cast<NDRequestResponseRoomLock*>(response);
    const bool inCall = NDIsInCallActionState(actionState);
    // The windows only read the message: it is freed here once they have seen it.
    if (lock->GetLockOperation() == 0)
    {
        // Operation 0 reports the current state of the lock. Without a call there is no room to
        // report on, so the state stays NO_CONFERENCE whatever IsLocked says. In a call a locked
        // room gives LOCKED and an open one UNLOCKED.
        NDConrollerRoomLockState state = ND_CONTROLLER_ROOM_LOCK_STATE_NO_CONFERENCE;
        if (inCall)
            state = lock->IsLocked() ? ND_CONTROLLER_ROOM_LOCK_STATE_LOCKED
                                     : ND_CONTROLLER_ROOM_LOCK_STATE_UNLOCKED;
        emit RoomLockStateChanged(state);
        emit SendCallWindowResponse(response);
    }
    // A refused change (the state before it) puts the call window's lock button back.
    else if (inCall && lock->GetStatus() == 2)
        emit SendCallWindowResponse(response);
    // Outside a call the favorites window gets the message for every operation. In a call an
    // operation other than 0 whose status is not 2 reaches no window and is only freed.
    if (!inCall)
        emit SendfavoritesWindowResponse(response);
    delete response;
}

// The error branch frees the result itself and returns, because its message box must not keep the
// result waiting. The other branches only borrow the result or copy it, and share the delete at
// the end.
void NDController::HandleGuestLinkResult(NDRequestResponseJoinLinkAsGuest* result)
{
    switch (NDClassifyLinkResult(result->GetResult()))
    {
        case NDLinkResult::Error:
        {
            const int code = result->GetResult();
            delete result;
            ShowModalMessage(*NDRoomErrorText(code));
            // Back to the session that was active before the guest join.
            auto* restore = new NDRequestResponseJoinLinkAsGuest();
            // Sent only after the user has closed the error box, since ShowModalMessage does not
            // return before that.
            restore->SetJoinState(1);
            OnRequest(restore);
            return;
        }
        case NDLinkResult::PinNeeded:
        {
            // The prompt window copies what it shows; the prompt ends here.
            NDRequestResponsePromptForRoomLink prompt(*result);
            prompt.SetAcknowledged(true);
            prompt.SetPromptPending(true);
            ShowRoomLinkPinWindow(&prompt, result->GetGuestName());
            break;
        }
        case NDLinkResult::ProxyCredentials:
            // The dialog hands the copy back when it closes, to be sent again.
            ShowWebProxyWindow(new NDRequestResponseJoinLinkAsGuest(*result));
            break;
        case NDLinkResult::Success:
            // The login controller may only read the result here: it is deleted after the switch.
            loginController->HandleResponseGuestLink(result);
            break;
    }
    delete result;
}

void NDController::HandleUserLinkResult(NDRequestResponseJoinLinkAsUser* result)
{
    // Kind and code are taken before the delete, because the error box comes after it and needs
    // the number for its text.
    const NDLinkResult kind = NDClassifyLinkResult(result->GetResult());
    const int code = result->GetResult();
    if (kind == NDLinkResult::PinNeeded)
    {
        NDRequestResponsePromptForRoomLink prompt(*result);
        prompt.SetAcknowledged(true);
        // The guest name is empty because this join runs under the user's own sign-in; the guest
        // variant passes the name from its result.
        ShowRoomLinkPinWindow(&prompt, QString());
    }
    delete result;
    if (kind == NDLinkResult::Error)
        ShowModalMessage(*NDRoomErrorText(code));
}

// A room link cannot be followed during a call: the prompt is freed and the user is told that a
// call is going on. Outside a call the prompt is only lent to the guest window and freed right
// afterwards, so that window has to copy what it needs.
void NDController::HandleRoomLinkPrompt(NDRequestResponse* response)
{
    if (NDIsInCallActionState(actionState))
    {
        delete response;
        ShowModalMessage(QCoreApplication::translate("QTND", "APP_STRINGS_LAL_CALL_ONGOING"));
        return;
    }
    auto* prompt = static_cast<NDRequestResponsePromptForRoomLink*>(response);
    // The sign-in is tested first, so the portal texts are compared only while a user is logged
    // in. Without a sign-in the link never counts as one of the same portal.
    const bool samePortal =
        loginController->IsLoggedIn() && NDTextsOverlap(GetLoggedPortal(), prompt->GetPortal());
    ShowRoomLinkAsGuestWindow(prompt, samePortal);
    delete response;
}

// The message names the window that asked: 1 and 4 go to the favorites window, 2 to the room
// details, 3 to the call window. On false the message has been neither sent nor freed, and
// OnPlugInResponse does the logging and the delete.
bool NDController::HandleInviteContent(NDRequestResponse* response)
{
    switch (static_cast<NDRequestResponseInviteContent*>(response)->GetCaller())
    {
        case 1:
        case 4:
            EmitToWindow(&NDController::SendfavoritesWindowResponse, response);
            return true;
        case 2:
            EmitToWindow(&NDController::SendRoomDetailsWindowResponse, response);
            return true;
        case 3:
            EmitToWindow(&NDController::SendCallWindowResponse, response);
            return true;
        case 0:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
                  QStringLiteral("No Caller indicated for NDRequestResponseInviteContent"));
            return false;
        default:
            return false;
    }
}

void NDController::HandleBackendConnectivity(NDRequestResponse* response)
{
    // The status is the only thing needed from the message, so it is copied and the message freed
    // at once. None of the later returns has to think about ownership.
    const int status =
        static_cast<NDRequestResponseBackendConnectivityStatusChange*>(response)->GetStatus();
    delete response;
    // Without a sign-in there is no portal connection to report on: neither the portal state nor
    // the loss kept for the call changes.
    if (!loginController->IsLoggedIn())
        return;
    bool warn = false;
    switch (status)
    {
        case 0:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
                  QStringLiteral("Lost backend connectivity."));
            loginController->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
            warn = true;
            break;
        case 1:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
                  QStringLiteral("Backend connectivity lost, re-connecting..."));
            loginController->SetPortalState(ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
            warn = true;
            break;
        case 2:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("Re-established backend connectivity"));
            loginController->SetPortalState(ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY);
            break;
        default:
            // An unknown status leaves everything as it was, including a loss already kept for the
            // running call.
            return;
    }
    // During a call the portal state stays (the call goes on over its own connections); the
    // loss is kept for the call's end, and a re-established connectivity forgets it.
    const bool inCall = NDIsInCallActionState(actionState);
    // Holds the status of the loss, with -1 for none, because 0 is itself a loss. In a call,
    // status 0 gives 0, a following 1 replaces it with 1, and 2 sets it back to -1. Outside a call
    // the result is -1 for each of them.
    connectivityLossInCall = inCall && warn ? status : -1;
    // Remembers that there was a loss at some time in this call. Connectivity that comes back
    // resets the status above but not this flag; ApplyConnectivityLossOfCall clears it.
    if (connectivityLossInCall >= 0)
        connectivityLostDuringCall = true;
    // Back during the call: the warning of the loss no longer holds. Out of a call it goes once
    // the user is signed in again.
    if (inCall && !warn && networkLossWindow != nullptr)
        OnNetworkConnectivityWarningDismiss();
    if (inCall && !warn && callWindow != nullptr)
        callWindow->OnConnectivityBackDuringCall();
    // One pending warning at most: a loss reported twice still warns once. A call's window shows
    // its frozen pictures whether or not it has the focus, so its user is told either way.
    if (warn && (inCall || QApplication::activeWindow() != nullptr))
        ArmNetworkLossWarning();
}

void NDController::ArmNetworkLossWarning()
{
    // The test for a running timer matters because start() on an active QTimer begins its interval
    // anew: losses reported in quick succession would push the warning back each time.
    if (networkLossWarningShown || networkLossTimer->isActive())
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Network-loss warning in %1 ms").arg(networkLossTimer->interval()));
    networkLossTimer->start();
}

void NDController::ApplyConnectivityLossOfCall()
{
    // Copied and cleared before the first return, so a loss is used up by the call it came in,
    // even when the user is no longer signed in. Otherwise it would be applied at the end of a
    // later call.
    const int status = connectivityLossInCall;
    connectivityLossInCall = -1;
    connectivityLostDuringCall = false;
    if (status < 0 || !loginController->IsLoggedIn())
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
          QStringLiteral("The call ended while the backend connectivity is lost."));
    // Only 0 and 1 are ever kept, so a status other than 0 means that the connection was being
    // restored when the call ended.
    loginController->SetPortalState(status == 0
                                        ? ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY
                                        : ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
    // The user is told even when no window of the program is active: the call window is gone.
    ArmNetworkLossWarning();
}

void NDController::HandleChangePasswordPage(NDRequestResponse* response)
{
    auto* page = static_cast<NDRequestResponseGetChangePasswordHtmlUrl*>(response);
    // Only kind 0 is opened in the browser here. An address of another kind belongs to the login
    // window, which receives the whole message.
    if (page->GetUrlKind() != 0)
    {
        SendResponseToLoginWindow(response);
        return;
    }
    // The address comes from the portal: only a web page is opened, never a file or a handler
    // of another scheme; plain http only for a portal that is itself reached over http.
    const QUrl url(page->GetUrl(), QUrl::StrictMode);
    // The portal named in the message counts first; the configured address stands in when the
    // message names none.
    const QString portal = page->GetPortal().isEmpty() ? GetPortalAddress() : page->GetPortal();
    const bool plainPortal =
        QUrl(portal).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    const QString scheme = url.scheme().toLower();
    // Strict parsing makes a malformed address invalid instead of repairing it, and an address
    // without a host is refused as well. An https page passes for any portal. An http page passes
    // when the portal address itself starts with http, and is refused when that address has https
    // or no scheme at all.
    const bool allowed =
        url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && plainPortal));
    // A refused address is logged by its scheme only, so the log does not hold the address itself.
    if (allowed)
        QDesktopServices::openUrl(url);
    else
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Change-password page not opened: scheme \"%1\" refused")
                  .arg(url.scheme()));
    delete response;
}

void NDController::ShowStatusWindow(NDRequestResponse* response)
{
    // The window is created and connected before the signal is emitted, so even the first message
    // finds its receiver. Both connections are made only at creation; repeated, they would append
    // each message more than once.
    if (statusWindow == nullptr)
    {
        statusWindow = new NDStatusWindow(nullptr, this);
        connect(this, &NDController::SendStatusMessage, statusWindow,
                &NDStatusWindow::OnAppendMessage);
        connect(this, &NDController::LanguageChanged, statusWindow,
                &NDStatusWindow::OnLanguageChanged);
    }
    QApplication::setActiveWindow(statusWindow);
    statusWindow->show();
    statusWindow->raise();
    emit SendStatusMessage(response);
}

void NDController::ShowKioskDeviceWarning(NDRequestResponseDeviceChanged* change)
{
    // One window serves all losses until HideKioskDeviceWarning removes it, and its text is
    // replaced at once while showing it waits for the delay. If one device is lost at 0 s and
    // another at 2 s, the window appears at 6 s with the name of the second.
    if (kioskWarningWindow == nullptr)
        kioskWarningWindow = new NDKioskDeviceWarningWindow(nullptr);
    kioskWarningWindow->SetMessage(
        QCoreApplication::translate("QTND", "APP_STRINGS_UND_KIOSK_DEVICE_LOST")
            .arg(change->GetDeviceName()));
    // Made again for every message: a window warned several times calls the slot once per
    // connection.
    connect(kioskWarningWindow, &NDKioskDeviceWarningWindow::GoToDevices, this,
            &NDController::OnKioskWarningButtonClicked);
    // A child of the window: a window removed before the delay is not shown. Each message arms
    // its own delay.
    auto* delay = new QTimer(kioskWarningWindow);
    delay->setObjectName(QStringLiteral("KioskWarningDelay"));
    delay->setSingleShot(true);
    delay->setInterval(kKioskWarningDelayMs);
    connect(delay, &QTimer::timeout, kioskWarningWindow, &QWidget::show);
    // The timer removes itself after firing, so that used timers do not pile up in a window that
    // is warned many times.
    connect(delay, &QTimer::timeout, delay, &QObject::deleteLater);
    delay->start();
}

// Called for every device state other than 2, so it often finds no window and does nothing.
// Removing the window also removes the delays still running in it: a device that is back within 6
// seconds causes no warning at all.
void NDController::HideKioskDeviceWarning()
{
    if (kioskWarningWindow == nullptr)
        return;
    kioskWarningWindow->deleteLater();
    // Cleared at once, although the window is destroyed only later from the event loop. A loss
    // reported in between then creates a new window instead of writing into the one that is about
    // to go.
    kioskWarningWindow = nullptr;
}

void NDController::UpdateLocalParticipantUri(NDRequestResponseGetAttendeesList* list)
{
    // Emptied first, so a list without a local attendee, marked by a negative index, leaves no
    // address from an earlier list behind. An index of 0 or more has to lie within the attendee
    // list.
    localParticipantUri.clear();
    const int local = list->GetLocalAttendeeIndex();
    if (local >= 0)
        localParticipantUri = list->GetAttendees().at(local).GetUri();
}

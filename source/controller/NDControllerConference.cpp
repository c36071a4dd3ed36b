// The controller's conference life: forming, active and ended as the client bridge reports them,
// the join cancel, incoming calls, the video area's size and the network-loss warning.

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include "NDCallWindow.h"
#include "NDContactPinEntryWindow.h"
#include "NDController.h"
#include "NDControllerPrivate.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDIncomingCallWindow.h"
#include "NDKioskDeviceWarningWindow.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseCancelConference.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDWindowWidget.h"
#include "NDWorkingIndicationAndCancelWindow.h"

void NDController::OnConferenceForming(int numSteps)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Conference forming (%1 steps)").arg(numSteps));
    // A second forming while the first window still shows takes that window over: a new one
    // would leave the first on the screen, no longer tracked, until the user closed it.
    if (joiningWindow == nullptr)
    {
        joiningWindow = new NDWorkingIndicationAndCancelWindow(nullptr);
        connect(joiningWindow, &NDWorkingIndicationAndCancelWindow::ButtonClicked, this,
                &NDController::OnJoinConferenceCancel);
    }
    joiningWindow->SetMessage(QCoreApplication::translate("QTND", "APP_STRINGS_LAL_JOINING"));
    NDCenterOnPrimaryScreen(joiningWindow);
    joiningWindow->show();
}

void NDController::DiscardJoiningWindow()
{
    if (joiningWindow == nullptr)
        return;
    joiningWindow->deleteLater();
    joiningWindow = nullptr;
}

void NDController::OnConferenceActive(QString conferenceIndication, bool canControlMeeting)
{
    DiscardJoiningWindow();
    if (pinEntryWindow != nullptr && pinEntryWindow->isVisible())
        pinEntryWindow->hide();
    if (callWindow != nullptr)
    {
        callWindow->SetWindowTitleText(*NDCustomizationManager::GetProductNameWithTrademark() +
                                       QStringLiteral(" - ") + conferenceIndication);
        if (!pendingInstantShare)
        {
            // The usual join: nothing to share.
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                  QStringLiteral("#GUESTSHARE: No Instant Screen sharing"));
            callWindow->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
            ShowCallWindow();
        }
        else
        {
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("#GUESTSHARE: Instant Screen sharing ACTIVE"));
            callWindow->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
            ShowCallWindow();
            callWindow->ShowScreenShareToolbar(pendingMuteCamera, pendingMuteMicrophone,
                                               pendingMuteSpeaker, false);
        }
        callWindow->SetControlAllowed(canControlMeeting);
    }
    if (favoritesWindow != nullptr)
        favoritesWindow->hide();
    switch (actionState)
    {
        case ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN:
            SetActionState(ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE);
            break;
        case ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM:
            SetActionState(ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM);
            break;
        case ND_CONTROLLER_ACTION_STATE_CALLING:
        case ND_CONTROLLER_ACTION_STATE_INCOMING_CALL:
        case ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY:
            SetActionState(ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
            break;
        case ND_CONTROLLER_ACTION_STATE_JOINING_ROOM:
        case ND_CONTROLLER_ACTION_STATE_INCOMING_INVITE:
            SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
            break;
        default:
            // Signed out, or a conference that is already active, keeps its state.
            break;
    }
}

void NDController::OnConferenceEnded(bool deliberateHangupByOtherParty)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Reached OnConferenceEnded"));
    emit RoomLockStateChanged(ND_CONTROLLER_ROOM_LOCK_STATE_NO_CONFERENCE);
    ResetLastConference();
    ReturnToIdle();
    // The join's options (share upon connection, devices muted) were for this conference: a call
    // the services place next, with no join of ours, starts without them.
    ClearJoinOptions();
    if (callWindow == nullptr || !callWindow->IsClosingForExit())
    {
        OnShowFavoritesWindow();
        loginController->ShowBannersAfterCall();
    }
    // A call that ends after the backend connectivity was lost during it ended by the outage,
    // whichever leave reached us first and even when the connectivity came back before the
    // router's end reached us: nobody hung up.
    const bool endedByOutage = connectivityLostDuringCall;
    if (endedByOutage && deliberateHangupByOtherParty)
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("The other party's leave came during the connectivity loss"));
    // A call that lost its own connection to the router is ended by that loss even while the
    // backend's connectivity has not been reported lost yet.
    // The loss still stands when the backend's has not come back, or the call's own link is gone:
    // the box says so.
    if (callWindow != nullptr && (endedByOutage || conferenceConnectionLost))
        callWindow->MarkEndedByConnectivityLoss(connectivityLossInCall >= 0 ||
                                                conferenceConnectionLost);
    conferenceConnectionLost = false;
    if (callWindow != nullptr)
        callWindow->OnConferenceEndedInvoluntarily(
            deliberateHangupByOtherParty && !endedByOutage
                ? ND_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP
                : ND_CALL_WINDOW_CONCLUSION_CALL_ENDED);
    OnDestroyCallWindow();
    DiscardJoiningWindow();
    ApplyConnectivityLossOfCall();
}

void NDController::OnJoinConferenceCancel()
{
    Forward(new NDRequestResponseCancelConference());
    ClearJoinOptions();
    ReturnToIdle();
    DiscardJoiningWindow();
}

void NDController::HandleStartMyConferenceResponse(NDRequestResponseStartMyConference* answer)
{
    if (answer == nullptr)
        return;
    if (answer->GetStatus() == 2)
        ReturnToIdle();
    delete answer;
    ResetLastConference();
}

void NDController::OnCallStateIdle()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Handling a call state=idle event"));
    if (actionState != ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY)
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
          QStringLiteral("Recovered from a failed direct dialing for legacy"));
    SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
}

void NDController::HandleIncomingCallRequest(NDRequestResponseIncomingCall* request)
{
    if (request == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
              QStringLiteral("Received NULL incomingCallRequest"));
        return;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Received Incoming Call Request"));
    switch (request->GetCallEvent())
    {
        case 1:
            if (privatePart->messageBox && privatePart->messageBox->isVisible())
                privatePart->messageBox->close();
            ShowIncomingCallWindow(request->GetCallerName(), request->IsDirectCall());
            if (request->IsDirectCall())
            {
                NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                      QStringLiteral(">> Direct P2P Call"));
                SetActionState(ND_CONTROLLER_ACTION_STATE_INCOMING_CALL);
            }
            else
            {
                NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                      QStringLiteral(">> Direct invitation to room"));
                SetActionState(ND_CONTROLLER_ACTION_STATE_INCOMING_INVITE);
            }
            break;
        case 2:
            if (incomingCallWindow != nullptr)
                incomingCallWindow->ShowCallState(5);
            ReturnToIdle();
            break;
        default:
            break;
    }
    switch (request->GetEndReason())
    {
        case 3:
        case 4:
            if (incomingCallWindow != nullptr)
                incomingCallWindow->ShowCallState(request->GetEndReason());
            ReturnToIdle();
            break;
        default:
            break;
    }
    delete request;
}

void NDController::HandleFrameworkResizeRequest(NDRequestResponseFrameworkResize* request)
{
    if (request == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
              QStringLiteral("Received NULL frameworkSizeRequest"));
        return;
    }
    // The renderer reports its size at every layout pass: a new size at INFO, the same again at
    // DEBUG.
    const QSize size(request->GetWidth(), request->GetHeight());
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, size == loggedFrameworkSize ? ND_LOG_DEBUG : ND_LOG_INFO,
          QStringLiteral("Controller received new framework size (w=%1 h=%2)")
              .arg(request->GetWidth())
              .arg(request->GetHeight()));
    loggedFrameworkSize = size;
    emit FrameworkResize(request->GetWidth(), request->GetHeight());
    delete request;
}

void NDController::OnTriggerNetworkLossWindow()
{
    if (NDIsInCallActionState(actionState))
    {
        // The portal state stays while a call runs, but a loss still standing when the warning
        // falls due is told as out of a call: the call's pictures freeze with the services, and
        // the user would otherwise face them without a word until the call ends or goes on.
        if (connectivityLossInCall < 0)
        {
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
                  QStringLiteral("I am in call and therefore I cant lose connectivity"));
            return;
        }
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("The backend connectivity is still lost during the call"));
    }
    else
    {
        const NDControllerPortalState state = GetPortalState();
        if (state != ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
            state != ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY)
            return;
    }
    if (networkLossWindow != nullptr)
        return;
    // A box of the program's own holding its input (the "Call Ended" of a call the loss ended)
    // would leave the warning beside it unable to take a click on its OK until the box went:
    // the warning waits for the box to be taken.
    if (QApplication::activeModalWidget() != nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Network-loss warning waits for the box that holds the input"));
        networkLossTimer->start();
        return;
    }
    networkLossWarningShown = true;
    networkLossWindow = new NDKioskDeviceWarningWindow(nullptr);
    // The window is borrowed from the kiosk warning; its title is the program's, as every other
    // box a user is shown.
    networkLossWindow->setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
    networkLossWindow->SetMessage(
        NDCustomizationManager::GetText("APP_STRINGS_UND_NETWORK_LOSS_WARNING"));
    networkLossWindow->SetButtonText(QCoreApplication::translate("QTND", "OK"));
    connect(networkLossWindow, &NDKioskDeviceWarningWindow::Dismiss, this,
            &NDController::OnNetworkConnectivityWarningDismiss);
    // Beside a call the box is shown without taking the focus from the call window: a line
    // being typed in the call's chat goes on there.
    if (NDIsInCallActionState(actionState))
        networkLossWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    networkLossWindow->show();
}

void NDController::OnNetworkConnectivityWarningDismiss()
{
    if (networkLossWindow != nullptr)
    {
        networkLossWindow->hide();
        networkLossWindow->deleteLater();
        networkLossWindow = nullptr;
    }
    networkLossWarningShown = false;
}

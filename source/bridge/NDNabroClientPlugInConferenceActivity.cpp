// The bridge's work around an active conference: the conference-active work that answers the
// request that started the call, the call-attempt timer, the layout and self-view read-backs and
// the go-ahead to quit. Everything here runs on the bridge thread.
#include <QTimer>
#include <cstring>
#include <memory>

#include "NDClientRecord.h"
#include "NDFeccFsm.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDStateTexts.h"

namespace
{
// Private request 302105's answer.
struct NDBridgeActivityEntityRecord
{
    char entityId[129];
    char name[128];
};

// Request 100900.
struct NDBridgeActivityPreviewRecord
{
    int32_t previewMode;
    int32_t second;
};

void NDBridgeActivityLoginLine(const QString& text)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("... Login... : %1)").arg(text));
}
}  // namespace

bool NDNabroClientPlugIn::IsMissingOrGuestLogin(const NDRequestResponseLogin* login)
{
    return login == nullptr || login->IsGuestLogin();
}

void NDNabroClientPlugIn::OnNotifyConferenceActive()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("UI thread:  NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE"));
    layoutState = 0;
    sharingHandle = 0;
    shareStartPending = false;
    bool canControl = false;
    bool answered = false;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("pendingCallJoinInviteRequest = %1, pendingStartMyConferenceRequest = %2")
               .arg(reinterpret_cast<quintptr>(pendingCallJoinInvite), 0, 16)
               .arg(reinterpret_cast<quintptr>(pendingStartMyConference), 0, 16));
    if (pendingCallJoinInvite != nullptr)
    {
        answered = true;
        canControl = signedInJoinFlag;
        NDRequestResponseCallJoinInvite* call = pendingCallJoinInvite;
        pendingCallJoinInvite = nullptr;
        call->SetConferenceActiveSeen();
        leaveFlag = false;
        if (call->IsEndCallingProcessed())
        {
            // Answered when its calling phase ended; the window already has it.
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("End call processed"));
            delete call;
        }
        else
        {
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("No error"));
            call->SetJoinStatus(0);
            SendResponse(call);
        }
    }
    if (pendingStartMyConference != nullptr)
    {
        answered = true;
        canControl = true;
        NDBridgeActivityEntityRecord record = NDZeroedRecord<NDBridgeActivityEntityRecord>();
        if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &record,
                               sizeof record) == 0)
            SetConferenceEntity(NDGetText(record.entityId, NDTextEncoding::Utf8),
                                NDGetText(record.name, NDTextEncoding::Utf8));
        NDRequestResponseStartMyConference* start = pendingStartMyConference;
        pendingStartMyConference = nullptr;
        start->SetStatus(1);
        SendResponse(start);
    }
    if (pendingJoinAsUser)
        canControl = true;
    if (conferenceIdWanted)
    {
        canControl = true;
        ownershipCheckPending = true;
    }
    if (!answered)
    {
        if (ownCallAttempt)
        {
            NDBridgeActivityLoginLine(QStringLiteral(
                "new room links should have generated the appropriate login response or is "
                "already logged in. No eed to generate one"));
            StopCallAttemptTimer(false);
        }
        // The manager sent the signed-in user's endpoint into a conference nobody here asked
        // for (a direct call to the user that did not ring, or one whose ring was accepted long
        // before): the session is still the user's own, and reporting it as an outside sign-in
        // would turn the signed-in user into a guest of that call.
        else if (IsOwnSignInActive())
            NDBridgeActivityLoginLine(QStringLiteral(
                "conference of the signed-in user's own session: no login response to generate"));
        // The library describes the sign-in the outside join made: the bridge may have no login
        // request of its own, or one for another account.
        else if (NDRequestResponseLogin* login = ObtainPortalDetails())
        {
            login->SetShowLoginOption(true);
            login->SetSignInSource(2);
            login->SetExternalLogin(true);
            login->SetResponseKind(2);
            login->SetGuestLogin(true);
            login->SetStatus(1);
            NDBridgeActivityLoginLine(
                QStringLiteral("generating in auto login as we  got a call from outside detected "
                               "(user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) "
                               "(PortalService=%4))")
                    .arg(login->GetUserName(), login->GetPortal(),
                         login->GetShowLoginOption() ? QStringLiteral("1") : QStringLiteral("0"),
                         login->GetPortalService()));
            SendResponse(login);
        }
    }
    NDBridgeActivityDisplayInfoRecord info = NDZeroedRecord<NDBridgeActivityDisplayInfoRecord>();
    QString text;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, &info,
                        sizeof info) == 0)
        text = NDGetText(info.text, NDTextEncoding::Utf8);
    emit ConferenceActive(text, canControl);
}

void NDNabroClientPlugIn::OnCallAttemptCompleted()
{
    NDBridgeActivityLoginLine(QStringLiteral("OnCallAttemptCompleted"));
    if (pendingWork && pendingWork->Contains(NDPendingRequestsDefs::DoStartCallAttemptTimer))
    {
        NDBridgeActivityLoginLine(QStringLiteral(
            "There is another call attempted in the pipeline. Therefore nothing to clear"));
        return;
    }
    StopCallAttemptTimer(false);
}

void NDNabroClientPlugIn::OnGetLayout()
{
    auto* layout = new NDRequestResponseConferenceLayout();
    layout->SetLayoutOperation(4);
    GetConferenceLayout(layout);
}

void NDNabroClientPlugIn::OnGetSelfView()
{
    auto preview = std::make_unique<NDRequestResponsePreviewMode>();
    NDBridgeActivityPreviewRecord record = NDZeroedRecord<NDBridgeActivityPreviewRecord>();
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_PREVIEW_MODE, &record, sizeof record) != 0)
        return;
    preview->SetPreviewMode(NDPreviewModeFromClient(record.previewMode));
    preview->SetStatus(1);
    SendResponse(preview.release());
}

bool NDNabroClientPlugIn::IsShutdownTimerActive() const
{
    return shutdownTimer != nullptr && shutdownTimer->isActive();
}

void NDNabroClientPlugIn::OnShutdownProceed()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("going to inform fe to continue with shutdown"));
    shutdownState = 2;
    auto* quit = new NDRequestResponseQuit();
    quit->SetQuitType(2);
    SendResponse(quit);
}

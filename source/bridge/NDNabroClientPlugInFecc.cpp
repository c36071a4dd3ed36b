// The bridge's in-call requests on one participant: pinning its video, taking control of its
// camera and sending camera commands, DTMF keys, and the portal's web pages (meeting control,
// account) opened in the user's browser; with the client's pin results and camera events that
// come back. Everything here runs on the bridge thread.
#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "NDFeccFsm.h"
#include "NDLectureModeState.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponseUserMessage.h"
#include "NDStateTexts.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// The library answers it with this installation's endpoint id; the interface's list leaves it out.
constexpr uint32_t kNDRequestGetEid = 100200;

// In-event 1400.
struct NDFeccCameraControlRecord
{
    char uri[257];
    int32_t command;
    char firstText[128];
    char secondText[128];
    int32_t further;
};
// The 257-byte URI ends on an odd offset, so the compiler pads three bytes and the 32-bit command
// lands at 260. The rest adds up to 260 + 4 + 128 + 128 + 4 = 524. The client reads this record as
// raw bytes, so a changed member or packing must stop the build here.
static_assert(offsetof(NDFeccCameraControlRecord, command) == 260);
static_assert(sizeof(NDFeccCameraControlRecord) == 524);

// Out-event 2102: URI, video mode, success.
constexpr size_t kNDPinResultModeOffset = 260;
// The mode takes four bytes at 260, which puts the success flag at 264. It is read as a single
// byte.
constexpr size_t kNDPinResultSuccessOffset = 264;
// Out-event 2101: URI, command, further fields; 2104: status, URI.
constexpr size_t kNDCameraCommandOffset = 260;
// The status event puts its 32-bit status first, so the URI starts at 4 and not at 0 as in the
// other two events.
constexpr size_t kNDFeccStatusUriOffset = 4;

// Copies the bytes out instead of casting the pointer, because an event buffer of plain chars
// promises no alignment for T. T must be trivially copyable, and the caller must know that the
// buffer reaches offset + sizeof(T).
template <typename T>
T NDFeccRead(const char* param, size_t offset)
{
    T value;
    std::memcpy(&value, param + offset, sizeof value);
    return value;
}

QString NDFeccUri(const char* param, size_t offset)
{
    return NDGetText(param + offset, 257, NDTextEncoding::Latin1);
}

// Scheme, host and path: the query carries the browser-access key and the page's tokens.
QString NDFeccAddressForLog(const QUrl& url)
{
    return url.scheme() + QStringLiteral("://") + url.host() + url.path();
}
}  // namespace

// A request of another type is dropped without an answer. A pin request is itself sent back as the
// response, so it is not deleted on that path.
void NDNabroClientPlugIn::HandlePin(NDRequestResponse* request)
{
    if (dynamic_cast<NDRequestResponsePin*>(request) == nullptr)
    {
        delete request;
        return;
    }
    HandleAttendeePinInternal(request);
    SendResponse(request);
}

// The clear signal goes out first, so an earlier camera control is ended before a new one starts.
// A request with an empty URI therefore only ends control, while one with a URI also replaces the
// machine.
void NDNabroClientPlugIn::HandleAttendeeFeccControl(NDRequestResponse* request)
{
    Q_EMIT FrontendRequestedClearFecc();
    const auto* control = dynamic_cast<const NDRequestResponseAttendeeData*>(request);
    if (control != nullptr && !control->GetAttendeeUri().isEmpty())
        feccMachine.reset(new NDFeccFsm(this, request));
    // The request dies here, right after the machine was built from it, so the machine may use the
    // pointer only during its construction.
    delete request;
}

// Sends one camera command and answers nothing itself; the window hears of camera commands through
// HandleFeccResponse. The text fields and the last number of the record stay zero.
void NDNabroClientPlugIn::HandleAttendeeFecc(NDRequestResponse* request)
{
    const auto* command = dynamic_cast<const NDRequestResponseAttendeeFecc*>(request);
    if (command != nullptr)
    {
        auto record = NDZeroedRecord<NDFeccCameraControlRecord>();
        NDPutText(record.uri, command->GetAttendeeUri(), NDTextEncoding::Latin1);
        record.command = NDClientFeccCommandFromDesktop(command->GetFeccCommand());
        if (SendClientEvent(NABRO_CLIENT_IN_EVENT_CONTROL_CAMERA, &record, sizeof record))
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sending event for Cameracontrol"));
        else
            ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for Cameracontrol"));
    }
    delete request;
}

void NDNabroClientPlugIn::HandleDtmf(NDRequestResponse* request)
{
    const auto* dtmf = dynamic_cast<const NDRequestResponseDtmf*>(request);
    if (dtmf != nullptr)
    {
        // The event carries exactly one byte, the key itself, with no terminating zero; hence the
        // size of 1 below.
        const char key = dtmf->GetTone();
        if (SendClientEvent(NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, &key, 1))
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sending event for Dtmf"));
        else
            ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for Dtmf"));
    }
    delete request;
}

// Takes ownership of the request and keeps it in pendingPortalPage, because the page's address
// arrives later, in OnPortalPageResult. Only one request can wait: a newer one deletes the older.
// With the HTML5 flag set, page 0 takes the other route and page 1 still comes through here.
void NDNabroClientPlugIn::HandlePortalURLNav(NDRequestResponsePortalURLNav* request)
{
    if (request == nullptr)
        return;
    if (html5ModeratorFlag && request->GetPage() == 0)
    {
        HandlePortalURLNavRequestHtml5(request);
        return;
    }
    delete pendingPortalPage;
    pendingPortalPage = request;
    char endpointId[129] = {};
    // Zero means the library filled the buffer. The id is stored on the request before the event
    // is sent, since OnPortalPageResult reads it from there; on failure the request keeps the id
    // it had.
    if (api.sendRequest(kNDRequestGetEid, endpointId, sizeof endpointId) == 0)
        request->SetEndpointId(NDGetText(endpointId, NDTextEncoding::Latin1));
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEvent>();
    record.requestCode = 4;
    record.requestId = 0;
    SendClientEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
}

// Here the client is asked for a complete moderator address, so no endpoint id is fetched and
// OnModeratorPageResult opens the answer as it comes. The request shares the pendingPortalPage
// slot with the other route, and so replaces whatever waited there.
void NDNabroClientPlugIn::HandlePortalURLNavRequestHtml5(NDRequestResponsePortalURLNav* request)
{
    delete pendingPortalPage;
    pendingPortalPage = request;
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventEntityId>();
    record.head.requestCode = 62;
    record.head.requestId = 0;
    // The portal reads at most 128 bytes of the room's id.
    NDPutText(record.entityID, 129, conferenceEntityId, NDTextEncoding::Latin1);
    if (SendClientEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Get moderator Url event"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error Get moderator Url event"));
}

void NDNabroClientPlugIn::OnPortalPageResult(uint32_t error, const char* param, NabroUint size)
{
    if (error != 0)
    {
        // The request stays pending for the next answer; the failure is not kept silent.
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Get portal page address failed (error %1)").arg(error));
        return;
    }
    using Answer = NabroClientPrivateSoapOutEventBrowserAccessKey;
    // The read is bounded by both the field and the bytes left in the answer, so an answer that
    // ends inside the field is not read past its end.
    QString address = NDGetText(param + offsetof(Answer, browserAccessKey),
                                std::min<size_t>(sizeof(Answer::browserAccessKey),
                                                 size - offsetof(Answer, browserAccessKey)),
                                NDTextEncoding::Latin1);
    if (pendingPortalPage != nullptr)
    {
        // Both additions begin with "&", so the client's address must already carry a query. For
        // page 1 and endpoint id E1 it gains "&eid=E1&open=home"; any other page gets
        // "&open=controlMeeting".
        address += QStringLiteral("&eid=") + pendingPortalPage->GetEndpointId();
        address += pendingPortalPage->GetPage() == 1 ? QStringLiteral("&open=home")
                                                     : QStringLiteral("&open=controlMeeting");
    }
    OpenUrl(address);
    delete pendingPortalPage;
    pendingPortalPage = nullptr;
}

// Unlike OnPortalPageResult, this drops the pending request on failure too, so the user has to ask
// again.
void NDNabroClientPlugIn::OnModeratorPageResult(uint32_t error, const char* param, NabroUint size)
{
    using Answer = NabroClientPrivateSoapOutEventModeratorUrl;
    if (error != 0)
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Get moderator url failed"));
    else
        OpenUrl(NDGetText(
            param + offsetof(Answer, moderatorURL),
            std::min<size_t>(sizeof(Answer::moderatorURL), size - offsetof(Answer, moderatorURL)),
            NDTextEncoding::Latin1));
    delete pendingPortalPage;
    pendingPortalPage = nullptr;
}

void NDNabroClientPlugIn::OpenUrl(const QString& address)
{
    const QUrl url(address);
    ND_LOG(ND_LOG_INFO, QStringLiteral("#URL: to open %1 ").arg(NDFeccAddressForLog(url)));
    const QString scheme = url.scheme().toLower();
    const bool httpPortal =
        loginFacts.portal.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive);
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("https") && !(scheme == QStringLiteral("http") && httpPortal)))
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Refused to open an address of scheme \"%1\"").arg(url.scheme()));
        return;
    }
    if (QDesktopServices::openUrl(url))
        return;
    ND_LOG(ND_LOG_ERROR, QStringLiteral("Cannot launch URL"));
    // Without a web browser the click would do nothing at all: the user is told why.
    PostToController(new NDRequestResponseUserMessage(kNDUserMessageNoWebBrowser));
}

// Every result reaches the window as status 1 for success or 2 for failure. While camera control
// is in transition, the same result also drives the machine, because taking control includes
// pinning the participant.
void NDNabroClientPlugIn::HandlePinResponse(uint32_t, const char* param, NabroUint)
{
    auto* pin = new NDRequestResponsePin();
    pin->SetAttendeeUri(NDFeccUri(param, 0));
    pin->SetPinAction(NDPinActionFromClient(NDFeccRead<int32_t>(param, kNDPinResultModeOffset)));
    const bool success = NDFeccRead<uint8_t>(param, kNDPinResultSuccessOffset) != 0;
    pin->SetStatus(success ? 1 : 2);
    if (IsFeccInTransition())
    {
        if (success)
        {
            // The machine keeps a copy of its own; the answer below goes to the window.
            feccMachine->SetBridgeResponse(new NDRequestResponsePin(pin));
            // Emitted after the machine has received its copy, so that whatever reacts to the
            // signal finds the response in place.
            Q_EMIT FeccPinned();
        }
        else
        {
            ND_LOG(ND_LOG_WARNING, QStringLiteral("There was an error pinning"));
            // A failed pin gives up the camera control being set up, and an active lecture mode is
            // reset along with it.
            Q_EMIT FrontendRequestedClearFecc();
            if (IsLectureModeActive())
                lectureMachine->NotifyReset(nullptr);
        }
    }
    SendResponse(pin);
}

// Camera commands go to the window as responses, while status changes go to the controller. Events
// of any other kind are ignored.
void NDNabroClientPlugIn::HandleFeccResponse(uint32_t event, const char* param, NabroUint)
{
    if (event == NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA)
    {
        auto* command = new NDRequestResponseAttendeeFecc();
        command->SetAttendeeUri(NDFeccUri(param, 0));
        command->SetFeccCommand(
            NDFeccCommandFromClient(NDFeccRead<int32_t>(param, kNDCameraCommandOffset)));
        SendResponse(command);
        return;
    }
    if (event != NABRO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE)
        return;
    const uint32_t status = NDFeccRead<uint32_t>(param, 0);
    NDRequestResponseAttendeeData* change = nullptr;
    if (status == 1)
        change = new NDRequestResponseAttendeeHide();
    else if (status == 0)
        change = new NDRequestResponseAttendeeConnection();
    // Only statuses 0 and 1 have a message; any other value is dropped here, before the URI is
    // read.
    if (change == nullptr)
        return;
    change->SetAttendeeUri(NDFeccUri(param, kNDFeccStatusUriOffset));
    PostToController(change);
}

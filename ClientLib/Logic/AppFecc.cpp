// The conference-information module: far-end camera control, webcast and recording status, chat.

#include "AppFecc.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppNcapClient.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "RuxAppRenderer.h"
#include "RuxCsConfClient.h"
#include "RuxDataBuffer.h"
#include "RuxLocalParticipant.h"
#include "RuxRemoteParticipant.h"
#include "RuxString.h"
#include "RuxUri.h"

namespace
{
// The one camera id in use: the local camera is published under it, and outgoing control commands
// address the remote camera by it.
constexpr const char* kFeccCameraId = "camera";
constexpr uint32_t kFeccControlTimeout = 330;
// Values of replyChannel. They choose whether FeccNcapSend sends its text as "Camera" data or as
// "Recording" conference data.
constexpr uint32_t kFeccReplyCamera = 1;
constexpr uint32_t kFeccReplyRecording = 2;
// Has two uses: the selection position given to a participant the renderer does not know, and the
// controlled index reported while no camera is targeted.
constexpr uint32_t kFeccNotSelected = 24;

// One controllable camera. privacy is 1 when the participant is known but sends no video; a
// participant who was not found gets 0 and so still counts as available.
struct FeccEntry
{
    char uri[APP_FECC_URI_SIZE];
    uint8_t privacy;
};

// The module's single state, shared by the interface calls, the conference client's callbacks and
// the NCAP callbacks. The lock is recursive because functions holding it call others that take it
// again, as when ProcessFeccList calls AppFeccClearFeccTarget. While valid is true, logic is the
// owner that the set-up stored; after AppFeccConfClientDestroy valid is false but logic stays, so
// that the same owner can still finish with AppFeccConfClientUninit.
struct FeccState
{
    std::recursive_mutex lock;
    bool valid = false;
    // Tells which source delivered the last camera list: true after an NCAP notification, false
    // after the camera table. AppFeccSendCameraControl sends its commands the same way the list
    // came.
    bool ncapFeccMode = false;
    // Read by FeccNcapSend at the moment of sending, so it has to be set before a request is sent
    // or answered.
    uint32_t replyChannel = kFeccReplyCamera;
    AppLogic* logic = nullptr;
    RuxLocalParticipant* localParticipant = nullptr;
    RuxAppRenderer* renderer = nullptr;
    RuxCsConfClient confClient{};
    // True only between a successful construction and the destruction of confClient. It keeps the
    // client from being destructed twice and from being used before it is built.
    bool confClientBuilt = false;
    AppNcapClient* ncapClient = nullptr;
    // Only the first feccCount entries count; those behind them may hold texts of an earlier,
    // longer list.
    FeccEntry feccList[APP_FECC_LIST_SIZE]{};
    uint32_t feccCount = 0;
    // The URI of the camera under control. It is changed together with feccTargetSet, but some
    // readers test only the first character, so clearing has to empty the text as well.
    char feccTarget[APP_FECC_URI_SIZE]{};
    bool feccTargetSet = false;
    bool webcastOn = false;
    bool recordingOn = false;
    // The table's size last logged at INFO: the table is read again at every participant and
    // far-camera change of a call, mostly with the same number.
    size_t loggedParticipantCount = SIZE_MAX;
    // Sent requests whose text never left (the router takes no "Camera" data): the NCAP client
    // still waits for their answers and reports their time-outs, which are then no fault. A
    // request ends with its time-out or with the client's stop.
    std::set<const AppNcapTransaction*> unsentRequests;
};

const AppFeccParticipantOps kFeccSdkOps{RuxLocalParticipantRegisterGenericDataCallback,
                                        RuxLocalParticipantSetConferenceGenericDataCallback,
                                        RuxLocalParticipantSendGenericData,
                                        RuxLocalParticipantSendConferenceGenericData};
// The calls on the local participant go through this pointer, so that AppFeccSetParticipantOps can
// replace the table. It is atomic because callbacks load it on other threads.
std::atomic<const AppFeccParticipantOps*> feccOps{&kFeccSdkOps};

FeccState& Fecc()
{
    static FeccState state;
    return state;
}

using FeccGuard = std::lock_guard<std::recursive_mutex>;

// Cuts to size - 1 characters and terminates; null is stored as the empty text.
void FeccCopy(char* field, size_t size, const char* text)
{
    snprintf(field, size, "%s", text ? text : "");
}

std::string FeccParticipantId(AppLogic* logic)
{
    // The id is copied under textLock, so the caller can work on it after the lock is gone.
    // textLock is taken inside the module's lock here, so code that holds textLock must not enter
    // this module.
    std::lock_guard<std::mutex> guard(logic->textLock);
    return std::string(logic->participantId,
                       strnlen(logic->participantId, sizeof logic->participantId));
}

bool FeccIsSelf(AppLogic* logic, const char* uri)
{
    const std::string self = FeccParticipantId(logic);
    // A URI is our own when it contains the participant id anywhere, not only when the two are
    // equal. The test for an empty id matters: strstr finds the empty text in every string, and
    // each participant would then be taken for ourselves.
    return !self.empty() && uri && strstr(uri, self.c_str());
}

// kind 0 reports the webcast and kind 1 the recording. The record is zeroed first because it is
// passed on as raw bytes, padding included.
void FeccReportConferenceInfo(AppLogic* logic, uint32_t kind, bool state)
{
    NabroClientOutEventConferenceInfo record;
    memset(&record, 0, sizeof record);
    record.kind = kind;
    record.state = state ? 1 : 0;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE, &record,
                         sizeof record);
}

// Gives the empty text for a null URI and for a failed construction or conversion, so callers
// compare without a separate error path.
std::string FeccUriText(AppLogic* logic, const RuxUri* uri)
{
    std::string out;
    RuxString text;
    if (!uri || !RuxStringConstructDefault(&text, logic->allocator))
        return out;
    if (RuxUriAsString(uri, &text))
        out = RuxStringCStr(&text);
    RuxStringDestruct(&text);
    return out;
}

// The renderer's remote participant with this URI text: its name, whether it sends video and its
// position in the selection; false when not found.
struct FeccPeer
{
    std::string name;
    bool hasVideo = false;
    int32_t generation = static_cast<int32_t>(kFeccNotSelected);
};

// Walks a fresh list of the renderer's participants and compares complete URI texts. Without out
// it only answers whether the participant is there and does not look at his sources. setMode has
// an effect only when both out and modeSet are given; *modeSet becomes true once a video source
// has been handed the mode, and stays as it was otherwise.
bool FeccFindPeer(FeccState& s, const char* uri, FeccPeer* out, uint32_t setMode = 0,
                  bool* modeSet = nullptr)
{
    if (!s.renderer || !uri || !uri[0])
        return false;
    RuxVector_RuxRemoteParticipant participants;
    // From here to the destruct at the end there must be no early return, or the list would not be
    // released. That is why the loop ends through found.
    RuxVector_RuxRemoteParticipantConstructDefault(&participants, s.logic->allocator);
    RuxAppRendererGetRemoteParticipants(s.renderer, &participants);
    bool found = false;
    const size_t n = RuxVector_RuxRemoteParticipantSize(&participants);
    for (size_t i = 0; i < n && !found; ++i)
    {
        RuxRemoteParticipant* p = RuxVector_RuxRemoteParticipantAt(&participants, i);
        if (FeccUriText(s.logic, RuxRemoteParticipantGetUri(p)) != uri)
            continue;
        found = true;
        if (out)
        {
            const char* name = RuxRemoteParticipantGetName(p);
            out->name = name ? name : "";
            out->generation = RuxRemoteParticipantGetGeneration(p);
            RuxVector_RuxRemoteSource sources;
            RuxVector_RuxRemoteSourceConstructDefault(&sources, s.logic->allocator);
            if (RuxRemoteParticipantGetRemoteSources(p, &sources))
                for (size_t k = 0; k < RuxVector_RuxRemoteSourceSize(&sources); ++k)
                {
                    const RuxSource* source =
                        RuxRemoteSourceGetSource(RuxVector_RuxRemoteSourceAt(&sources, k));
                    // Testing hasVideo here lets only the first video source through: with audio,
                    // video, video the second entry sets hasVideo and receives the mode, and the
                    // third is skipped.
                    if (!source || RuxSourceGetType(source) != RUX_SOURCETYPE_VIDEO ||
                        out->hasVideo)
                        continue;
                    out->hasVideo = true;
                    // The mode goes to the first video source while the list is held.
                    if (modeSet)
                    {
                        RuxAppRendererSetVideoMode(
                            s.renderer, RuxVector_RuxRemoteSourceAt(&sources, k), setMode);
                        *modeSet = true;
                    }
                }
            RuxVector_RuxRemoteSourceDestruct(&sources);
        }
    }
    RuxVector_RuxRemoteParticipantDestruct(&participants);
    return found;
}

// Whether a camera command from this sender may act on our camera: the camera is offered, and the
// sender is the server (null) or a participant of this conference.
bool FeccSenderMayControl(FeccState& s, const char* sender)
{
    AppLogic* logic = s.logic;
    if (!logic->configuration || AppConfigurationGetFeccEndpoint(logic->configuration) == 0)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Camera control from %s dropped: the camera is not offered",
                sender ? sender : "the server");
        return false;
    }
    if (!sender)
        return true;
    if (!FeccFindPeer(s, sender, nullptr))
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Camera control from %s dropped: not a participant of this conference", sender);
        return false;
    }
    return true;
}

// The one place that builds the camera event for the desktop program. Commands 0 to 5 are pan,
// tilt and zoom, with empty VISCA texts; 7 is a VISCA command and 8 a VISCA response, with the two
// parts filled in.
void FeccSendControlCamera(AppLogic* logic, const char* uri, uint32_t command, const char* part1,
                           const char* part2)
{
    NabroClientOutEventControlCamera record;
    memset(&record, 0, sizeof record);
    FeccCopy(record.uri, sizeof record.uri, uri);
    record.command = command;
    FeccCopy(record.viscaPart1, sizeof record.viscaPart1, part1);
    FeccCopy(record.viscaPart2, sizeof record.viscaPart2, part2);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA, &record, sizeof record);
}

// Shared by VISCA commands (7) and responses (8) from the conference. The length is checked first
// because both halves are read at fixed offsets; after that the sender is checked, and only then
// does an event go out.
void FeccVisca(void* user, const char* sender, const RuxDataBuffer* visca, uint32_t command)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    if (!s.valid || !s.logic)
        return;
    const size_t length = visca ? RuxDataBufferGetLength(visca) : 0;
    // A null buffer counts as length 0 and is refused here like any other wrong length.
    if (length != APP_FECC_VISCA_BUFFER_SIZE)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                command == 7 ? "invalid visca command len: %lu" : "invalid visca response len: %lu",
                static_cast<unsigned long>(length));
        return;
    }
    if (!FeccSenderMayControl(s, sender))
        return;
    const uint8_t* data = RuxDataBufferGetDataConst(visca);
    // A sender may fill a half without a terminator. strnlen stops one byte before the end of the
    // half, so the first text cannot run into the second, nor the second past the buffer.
    const std::string part1(
        reinterpret_cast<const char*>(data),
        strnlen(reinterpret_cast<const char*>(data), APP_FECC_VISCA_PART_SIZE - 1));
    const char* second = reinterpret_cast<const char*>(data + APP_FECC_VISCA_PART_SIZE);
    const std::string part2(second, strnlen(second, APP_FECC_VISCA_PART_SIZE - 1));
    FeccSendControlCamera(s.logic, sender, command, part1.c_str(), part2.c_str());
}

// Reports how many cameras can be used now, not how many are listed. With three entries, one of
// them in privacy, the count sent is 2. Outside joining and joined nothing is sent, so a list that
// changes then stays unreported until the next update.
void FeccSendListUpdated(FeccState& s)
{
    const uint32_t state = s.logic->callState.load();
    if (state != APP_STATE_JOINING && state != APP_STATE_JOINED)
        return;
    uint32_t count = 0;
    for (uint32_t i = 0; i < s.feccCount; ++i)
        if (!s.feccList[i].privacy && !FeccIsSelf(s.logic, s.feccList[i].uri))
            ++count;
    AppLogicSendOutEvent(s.logic, NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED, &count, sizeof count);
}

// Reason 0 means that the controlled camera is no longer in the list, reason 1 that its privacy
// was set.
void FeccSendStatus(AppLogic* logic, uint32_t reason, const char* uri)
{
    NabroClientOutEventFeccStatus record;
    memset(&record, 0, sizeof record);
    record.reason = reason;
    FeccCopy(record.uri, sizeof record.uri, uri);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, &record, sizeof record);
}

// A null destination sends to everyone. kind only words the log line.
bool FeccTextSend(FeccState& s, const char* destination, const char* text, const char* kind)
{
    RuxString string;
    if (!RuxStringConstructCStr(&string, text, s.logic->allocator))
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Ignoring %s chat message - failed to construct RuxString", kind);
        return false;
    }
    const bool sent = RuxCsConfClientTextMessageSend(&s.confClient, destination, &string);
    RuxStringDestruct(&string);
    return sent;
}

// The NCAP client's way out. It picks the route from replyChannel and returns false when the
// module is not valid or the send reports anything but 0.
bool FeccNcapSend(const char* text, size_t length, void* user, AppNcapTransaction* transaction)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    // The text comes with a length and need not end in NUL, while the sends below take a C string.
    // The copy supplies the terminator.
    const std::string copy(text ? text : "", text ? length : 0);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Send: %s", copy.c_str());
    if (!s.valid || !s.localParticipant)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppFecc ncapSend request is ignored: LogicPlus is not valid");
        return false;
    }
    // Starts as a failure, so an unknown channel, which sends nothing, ends in the same branch as
    // a send that was refused.
    uint32_t result = 3;
    if (s.replyChannel == kFeccReplyCamera)
        result = feccOps.load()->sendGenericData(s.localParticipant, "Camera", copy.c_str(),
                                                 static_cast<uint32_t>(copy.size()));
    else if (s.replyChannel == kFeccReplyRecording)
        result = feccOps.load()->sendConferenceData(s.localParticipant, nullptr, "Recording",
                                                    copy.c_str());
    else
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "NcapSend: dataId %d is unknown",
                static_cast<int32_t>(s.replyChannel));
    if (result != 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "FeccEndPointUpdate subscribe NCAP message send required for 2.1.4 backward "
                "compatibility failed(%d) - server might be of newer version",
                static_cast<int32_t>(result));
        const uint32_t kind = AppNcapTransactionGetType(transaction);
        // Only these two kinds are remembered. The pointer serves as a key for ncapEvent to look
        // up at the time-out, not as a way to reach the transaction again.
        if (transaction && (kind == APPNCAP_TRANSACTION_EVENTSUBSCRIBE ||
                            kind == APPNCAP_TRANSACTION_PUBLISHCAPABILITIES))
            s.unsentRequests.insert(transaction);
        return false;
    }
    return true;
}

// Receives the "Camera" data registered in AppFeccConfClientInit and feeds it to the NCAP client.
// The client can be gone already, because AppFeccConfClientUninit clears the pointer before it
// stops the client; the data is then dropped. The answer is true in either case.
bool FeccInfoCb(const char*, const void* data, uint32_t size, void* user, void*)
{
    FeccState& s = *static_cast<FeccState*>(user);
    const std::string text(static_cast<const char*>(data), data ? size : 0);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "FECC Info Rcvd: %s", text.c_str());
    FeccGuard guard(s.lock);
    if (s.ncapClient)
        AppNcapClientReceiveMessage(s.ncapClient, text.data(), text.size());
    return true;
}

void GeneralConferenceDataCb(RuxLocalParticipant* participant, const char* sender,
                             const char* dataId, const char* content, void*)
{
    // No user pointer is used here; the state is fetched directly. "Recording" data is NCAP text
    // and goes to the NCAP client, and everything else belongs to the conference client, which can
    // call this module's callbacks while the lock is held. The recursive mutex allows that.
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    if (!s.valid)
    {
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "logicPlus is invalid, data: %s",
                content ? content : "");
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "General Conf data: %s", content ? content : "");
    if (dataId && strcmp(dataId, "Recording") == 0)
    {
        if (s.ncapClient && content)
            AppNcapClientReceiveMessage(s.ncapClient, content, strlen(content));
        return;
    }
    RuxCsConfClientGenericDataReceived(&s.confClient, participant, sender, dataId, content,
                                       content ? static_cast<uint32_t>(strlen(content)) : 0);
}

void RecorderListChanged(RuxCsConfClient* client, void* user, uint8_t,
                         const RuxCsConfDataRecorderList*)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    // The old values are saved before they are overwritten, because only a change is reported. The
    // new values are stored even when the module is not valid, so a later request for the
    // conference information still sees them.
    const bool wasRecording = s.recordingOn, wasWebcast = s.webcastOn;
    uint8_t recording = 0, webcast = 0;
    RuxCsConfClientRecorderGetStatus(client, &recording, &webcast);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "recording: %u, webcast: %u", recording, webcast);
    s.recordingOn = recording != 0;
    s.webcastOn = webcast != 0;
    if (!s.valid || !s.logic)
        return;
    if (s.recordingOn != wasRecording)
        FeccReportConferenceInfo(s.logic, 1, s.recordingOn);
    if (s.webcastOn != wasWebcast)
        FeccReportConferenceInfo(s.logic, 0, s.webcastOn);
}

// The router's participant table changed. The renderer's join and leave rebuild the lookup too,
// but on a busy machine a join is handled before the table with the newcomer arrives: without this
// the lookup would miss him (and every moderator request for him would lack his id) until the
// next join or leave. The conference client calls this outside its own lock, under the module's
// lock when the data came through GeneralConferenceDataCb; UpdateParticipantMap takes the module's
// lock (recursive) and then the mapping mutex, the order every other caller keeps.
void ParticipantListChanged(RuxCsConfClient*, void* user, uint8_t,
                            const RuxCsConfDataParticipantList*)
{
    FeccState& s = *static_cast<FeccState*>(user);
    AppLogic* logic = nullptr;
    {
        // The lock covers only the check and the copy of the pointer. UpdateParticipantMap takes
        // the lock again and repeats the check itself, so a teardown between the two steps is
        // noticed there.
        FeccGuard guard(s.lock);
        if (!s.valid || !s.logic)
            return;
        logic = s.logic;
    }
    UpdateParticipantMap(logic);
}

// The camera list (from the camera table or an NCAP FeccEndpointUpdate).
void ProcessFeccList(FeccState& s, const std::vector<std::string>& uris)
{
    AppLogic* logic = s.logic;
    // The list is rebuilt from nothing each time. positions and known run parallel to feccList and
    // are needed only for the sort below.
    s.feccCount = 0;
    std::vector<int32_t> positions;
    std::vector<bool> known;
    for (const std::string& uri : uris)
    {
        // More cameras than the list can hold are dropped in the order they arrive, before the
        // sort, so a dropped one is not brought back by a better position.
        if (s.feccCount >= APP_FECC_LIST_SIZE)
            break;
        // Our own camera is not a far-end camera and takes no slot.
        if (FeccIsSelf(logic, uri.c_str()))
            continue;
        FeccEntry& entry = s.feccList[s.feccCount++];
        FeccCopy(entry.uri, sizeof entry.uri, uri.substr(0, 256).c_str());
        FeccPeer peer;
        const bool found = FeccFindPeer(s, entry.uri, &peer);
        if (!found)
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                    "Failed to get details of remote participant of FECC Participant with URI = "
                    "%s",
                    entry.uri);
        // Privacy is set only for a participant who was found and has no video. Someone unknown
        // gets 0, so a camera announced before its participant arrives still counts.
        entry.privacy = found && !peer.hasVideo ? 1 : 0;
        positions.push_back(found ? peer.generation : static_cast<int32_t>(kFeccNotSelected));
        known.push_back(found);
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "fecc part: %s", entry.uri);
    }
    // By selection position; entries of unknown participants keep their place.
    for (uint32_t j = 0; j < s.feccCount; ++j)
    {
        // Exchange sort among the known entries only. With positions 5, unknown, 2 the first and
        // third change places and the result is 2, unknown, 5. known itself needs no swap, since
        // both entries of an exchange are known.
        if (!known[j])
            continue;
        for (uint32_t k = j + 1; k < s.feccCount; ++k)
            if (known[k] && positions[k] < positions[j])
            {
                std::swap(s.feccList[j], s.feccList[k]);
                std::swap(positions[j], positions[k]);
            }
    }
    if (s.feccTargetSet)
    {
        bool listed = false;
        for (uint32_t i = 0; i < s.feccCount; ++i)
            listed = listed || strcmp(s.feccList[i].uri, s.feccTarget) == 0;
        if (!listed)
        {
            // The status goes out before the target is cleared, because the text passed here is
            // the very field that the clearing empties.
            FeccSendStatus(logic, 0, s.feccTarget);
            AppFeccClearFeccTarget(logic);
        }
    }
    // Comes last, so the count describes the finished list and follows the news that the target
    // was lost.
    FeccSendListUpdated(s);
}

void CameraListChanged(RuxCsConfClient* client, void* user, uint8_t, const RuxCsConfDataCameraList*)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    if (!s.valid)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "camera list change while logicPlus is invalid");
        return;
    }
    // The camera table is now the source, so outgoing commands go through the conference client
    // again.
    s.ncapFeccMode = false;
    RuxCsConfDataCameraList list;
    RuxVector_RuxCsConfDataParserCameraTypeConstructDefault(&list, s.logic->allocator);
    const size_t n = RuxCsConfClientCameraGetList(client, &list);
    std::vector<std::string> uris;
    // The URIs are copied into strings of their own before the list they were read from is
    // destructed. Entries that cannot be read or have no URI are skipped.
    for (size_t i = 0; i < n; ++i)
    {
        uint32_t itemType = 0, status = 0;
        const RuxString *altId = nullptr, *cameraId = nullptr, *name = nullptr, *type = nullptr,
                        *source = nullptr, *uri = nullptr;
        uint8_t controlPresent = 0, statusPresent = 0;
        int32_t flags = 0;
        if (RuxCsConfClientCameraListGetInfo(&list, i, &itemType, &altId, &cameraId, &name, &type,
                                             &controlPresent, &flags, &source, &statusPresent,
                                             &status, &uri) &&
            uri)
            uris.emplace_back(RuxStringCStr(uri));
    }
    RuxVector_RuxCsConfDataParserCameraTypeDestruct(&list);
    ProcessFeccList(s, uris);
}

void FeccReportRemoteCameraControl(FeccState& s, int32_t command, const char* source,
                                   const char* part1, const char* part2)
{
    // Translates NCAP camera codes into the command numbers of the desktop program's event. A code
    // that is not in the table produces no event.
    static const struct
    {
        int32_t ncap;
        uint32_t client;
    } kMap[] = {{APPNCAP_CAMERA_PAN_RIGHT, 0},    {APPNCAP_CAMERA_PAN_LEFT, 1},
                {APPNCAP_CAMERA_TILT_UP, 2},      {APPNCAP_CAMERA_TILT_DOWN, 3},
                {APPNCAP_CAMERA_ZOOM_IN, 4},      {APPNCAP_CAMERA_ZOOM_OUT, 5},
                {APPNCAP_CAMERA_VISCA_COMMAND, 7}};
    for (const auto& entry : kMap)
        if (entry.ncap == command)
        {
            FeccSendControlCamera(s.logic, source, entry.client, part1, part2);
            return;
        }
}

// Handles a notification that may carry a camera list, conference information or both. Each part
// sets the reply channel, so when both are present the recording channel is in force by the time
// the answer is given.
void FeccNcapEventNotify(FeccState& s, AppNcapTransaction* transaction)
{
    const bool fecc = AppNcapEventNotifyTransactionHasFeccEndpointUpdate(transaction);
    const bool info = AppNcapEventNotifyTransactionHasConferenceInfoUpdate(transaction);
    if (fecc)
    {
        // Set even when the list is empty, so that later commands take the NCAP route from this
        // notification on.
        s.ncapFeccMode = true;
        std::vector<std::string> uris;
        if (const RuxStringVector* list =
                AppNcapEventNotifyTransactionGetFeccEndpointUris(transaction))
            for (size_t i = 0; i < RuxStringVectorSize(list); ++i)
                uris.emplace_back(
                    RuxStringCStr(RuxVector_RuxStringAt(const_cast<RuxStringVector*>(list), i)));
        if (uris.empty())
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Event APPNCAP_EVENT_REQUEST_EVENTNOTIFY received with no controllable "
                         "camera");
        if (s.valid)
            ProcessFeccList(s, uris);
        s.replyChannel = kFeccReplyCamera;
    }
    if (info)
    {
        ProcessConferenceInfoUpdateEventNotification(s.logic, transaction);
        s.replyChannel = kFeccReplyRecording;
    }
    // One transaction, one answer, whichever parts it carried.
    if (!AppNcapEventNotifyTransactionRespond(transaction, APPNCAP_RESPONSE_OK, nullptr))
        AppNcapEventNotifyTransactionClose(transaction);
}
}  // namespace

// ---- Set-up and teardown ----

void AppFeccSetParticipantOps(const AppFeccParticipantOps* ops)
{
    // Null puts the library's own calls back. Calls already under way keep the table they loaded,
    // so a replaced table must live on until they return.
    feccOps = ops ? ops : &kFeccSdkOps;
}

bool AppFeccIsValid(void)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    return s.valid;
}

namespace
{
// The set-up under the module's lock; false when there is no NCAP client to feed.
bool FeccConfClientInitLocked(AppLogic* logic, RuxLocalParticipant* localParticipant,
                              RuxAppRenderer* renderer, RuxTimerManager* timerManager)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    // A second set-up without a teardown in between: the client lives in the same storage, so the
    // old one has to be destructed before a new one is constructed there.
    if (s.confClientBuilt)
    {
        RuxCsConfClientDestruct(&s.confClient);
        s.confClientBuilt = false;
    }
    s.valid = false;
    s.logic = logic;
    s.renderer = renderer;
    s.localParticipant = localParticipant;
    s.valid = true;
    // No real count equals SIZE_MAX, so the first table of a new call is logged at INFO.
    s.loggedParticipantCount = SIZE_MAX;
    s.replyChannel = kFeccReplyCamera;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "First time lp: %08lx",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(localParticipant)));
    s.feccCount = 0;
    s.feccTargetSet = false;
    s.webcastOn = s.recordingOn = false;
    // The NCAP client survives a repeated set-up and also AppFeccConfClientDestroy; only
    // AppFeccConfClientUninit releases it. Its user pointer is the static state, which stays the
    // same across calls.
    if (!s.ncapClient)
    {
        s.ncapClient = AppNcapClientCreate("ConfInfoUpdate", ncapEvent, FeccNcapSend, &s,
                                           timerManager, logic->allocator);
        if (!s.ncapClient)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Failed to create NcapClient");
            // Takes back what was stored above, so that no later call finds half a set-up and the
            // caller skips the registration.
            s.valid = false;
            s.logic = nullptr;
            s.renderer = nullptr;
            s.localParticipant = nullptr;
            return false;
        }
        AppNcapClientStart(s.ncapClient);
    }
    RuxCsConfClientCallbacks callbacks{};
    // Without the controller role the camera table is not followed at all, and the list can then
    // be filled only by NCAP notifications.
    if (logic->configuration && AppConfigurationGetFeccController(logic->configuration) != 0)
        callbacks.cameraListChanged = CameraListChanged;
    callbacks.cameraControlStart = AppFeccCameraControlReceived;
    callbacks.cameraViscaControlCommand = CameraViscaControlCommand;
    callbacks.cameraViscaControlResponse = CameraViscaControlResponse;
    callbacks.recorderListChanged = RecorderListChanged;
    callbacks.textMessageReceived = TextMessageReceived;
    callbacks.participantListChanged = ParticipantListChanged;
    // A failure here does not fail the set-up: valid stays true for the NCAP side while
    // confClientBuilt stays false, and the chat, publishing and participant table functions test
    // that flag before they use the client.
    if (RuxCsConfClientConstruct(&s.confClient, localParticipant, &callbacks, &s))
    {
        s.confClientBuilt = true;
        feccOps.load()->setConferenceData(localParticipant, GeneralConferenceDataCb);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Failed to construct ConfClient");
    }
    return true;
}
}  // namespace

void AppFeccConfClientInit(AppLogic* logic, RuxLocalParticipant* localParticipant,
                           RuxAppRenderer* renderer, RuxTimerManager* timerManager)
{
    // Two steps with different locking: the state is built under the module's lock, and the
    // generic data callback is registered only after that lock is released. Holding it across the
    // registration would let this thread and the dispatching thread wait for each other.
    FeccState& s = Fecc();
    if (!FeccConfClientInitLocked(logic, localParticipant, renderer, timerManager))
        return;
    // Outside the module's lock: the participant dispatches "Camera" data under its own
    // registration lock into FeccInfoCb, which takes the module's lock.
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                 "Registering for FECC Data - RuxLocalParticipantRegisterGenericDataCallback");
    if (!feccOps.load()->registerGenericData(localParticipant, "Camera", FeccInfoCb, &s))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Registration for FECC NCAP events failed");
}

void AppFeccConfClientDestroy(AppLogic* logic)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    // Only the owner that set the module up may take it down; a call from another one changes
    // nothing.
    if (s.logic != logic)
        return;
    if (s.confClientBuilt)
    {
        RuxCsConfClientDestruct(&s.confClient);
        s.confClientBuilt = false;
    }
    // logic and ncapClient are left alone on purpose of the later AppFeccConfClientUninit, which
    // compares the one and stops the other. The two pointers cleared here belong to the call that
    // is ending.
    s.valid = false;
    s.localParticipant = nullptr;
    s.renderer = nullptr;
}

// The final teardown. It ends the conference part under the lock, detaches the NCAP client, stops
// and destroys that client without the lock, and last forgets the unsent requests, whose keys have
// no meaning once the client is gone.
void AppFeccConfClientUninit(AppLogic* logic)
{
    FeccState& s = Fecc();
    AppNcapClient* ncap = nullptr;
    {
        FeccGuard guard(s.lock);
        // An owner of null passes, so a teardown after a failed or absent set-up runs through
        // without harm to anyone else's state.
        if (s.logic && s.logic != logic)
            return;
        AppFeccConfClientDestroy(logic);
        // Taken out of the state while the lock is held, so callbacks that arrive during the stop
        // find null and a second teardown does not stop the client again.
        ncap = s.ncapClient;
        s.ncapClient = nullptr;
        s.webcastOn = s.recordingOn = false;
        s.logic = nullptr;
    }
    // Outside the lock: the NCAP thread's callbacks take it while the stop waits for the thread.
    if (ncap)
    {
        AppNcapClientStop(ncap);
        AppNcapClientDestroy(ncap);
    }
    // The stop closed the requests still waiting.
    FeccGuard guard(s.lock);
    s.unsentRequests.clear();
}

// ---- Received from the conference ----

void AppFeccCameraControlReceived(RuxCsConfClient*, void* user, const char* sender,
                                  const RuxString*, const int32_t* pan, const int32_t* tilt,
                                  const int32_t* zoom, const int32_t*, uint32_t)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    if (!s.valid || !s.logic)
        return;
    // Each axis may be absent and counts only when it is 0 or 1. A later test overwrites an
    // earlier one, so one event goes out per message: pan 1 with zoom 0 first gives 1 and then
    // ends as 5.
    int32_t command = -1;
    if (pan && (*pan == 0 || *pan == 1))
        command = *pan == 1 ? 1 : 0;
    if (tilt && (*tilt == 0 || *tilt == 1))
        command = *tilt == 1 ? 2 : 3;
    if (zoom && (*zoom == 0 || *zoom == 1))
        command = *zoom == 1 ? 4 : 5;
    // The command stays -1 when no axis held a usable value; the sender is then not even looked
    // up.
    if (command < 0 || !FeccSenderMayControl(s, sender))
        return;
    FeccSendControlCamera(s.logic, sender, static_cast<uint32_t>(command), "", "");
}

void CameraViscaControlCommand(RuxCsConfClient*, void* user, const char* sender, const RuxString*,
                               const RuxDataBuffer* visca)
{
    FeccVisca(user, sender, visca, 7);
}

void CameraViscaControlResponse(RuxCsConfClient*, void* user, const char* sender, const RuxString*,
                                const RuxDataBuffer* visca)
{
    FeccVisca(user, sender, visca, 8);
}

void TextMessageReceived(RuxCsConfClient*, void* user, const char* sender, const RuxString* text,
                         uint8_t broadcast)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    const char* body = text ? RuxStringCStr(text) : nullptr;
    // Sender and text are both required, because an event without one of them could not be shown
    // or answered.
    if (!sender || !sender[0] || !body || !body[0])
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Ignoring invalid text message");
        return;
    }
    const char* kind = broadcast ? "broadcast" : "private";
    if (!s.valid || !s.logic)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Ignoring %s text message received before client is ready", kind);
        return;
    }
    // Only a broadcast is dropped as our own echo. A private message whose sender matches our id
    // is passed on.
    if (broadcast && FeccIsSelf(s.logic, sender))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Ignoring the broadcast text message received loop backed to itself");
        return;
    }
    // Finding the sender supplies only the display name. When he is not known yet the message is
    // still delivered, with his URI and an empty name.
    FeccPeer peer;
    if (!FeccFindPeer(s, sender, &peer))
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Failed to find remote participant for %s.",
                sender);
    else if (peer.name.empty())
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Failed to find name of remote participant %s.",
                sender);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Received %s text message from %s", kind,
            peer.name.empty() ? sender : peer.name.c_str());
    NabroClientOutEventChat record;
    // The record is sent whole, so the bytes behind the texts are cleared first. Texts longer than
    // their fields are cut.
    memset(&record, 0, sizeof record);
    FeccCopy(record.uri, sizeof record.uri, sender);
    FeccCopy(record.displayName, sizeof record.displayName, peer.name.c_str());
    FeccCopy(record.text, sizeof record.text, body);
    AppLogicSendOutEvent(
        s.logic,
        broadcast ? NABRO_CLIENT_OUT_EVENT_GROUP_CHAT : NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT,
        &record, sizeof record);
}

// ---- NCAP ----

void ProcessConferenceInfoUpdateEventNotification(AppLogic* logic, AppNcapTransaction* transaction)
{
    // Compares a notification with the stored status and reports only what it has to. A null
    // pointer means that the notification does not speak of that part, which is different from a
    // part that is off.
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    const RuxBool* webcasting = AppNcapEventNotifyTransactionGetWebcasting(transaction);
    const RuxBool* recording = AppNcapEventNotifyTransactionGetRecording(transaction);
    if (webcasting && *webcasting)
    {
        // With the webcast already known to be on, the notification ends here, and its recording
        // part is not looked at.
        if (s.webcastOn)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "ConferenceInfoUpdate - Webcast was ON before and no status change "
                         "identified");
            return;
        }
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "ConferenceInfoUpdate - Webcast is ON. Hence recording is also ON");
        // A webcast implies a recording, so both are stored and reported, the recording first. The
        // notification's own recording value is not consulted.
        s.webcastOn = true;
        FeccReportConferenceInfo(logic, 1, true);
        s.recordingOn = true;
        FeccReportConferenceInfo(logic, 0, true);
        return;
    }
    // The webcast part is present and off. The recording is not touched by this, because it can go
    // on without a webcast: webcasting off with no recording part reports kind 0 as off and leaves
    // recordingOn as it is.
    if (webcasting)
    {
        if (s.webcastOn)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "ConferenceInfoUpdate - Webcast is OFF");
            s.webcastOn = false;
            FeccReportConferenceInfo(logic, 0, false);
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "ConferenceInfoUpdate - Webcast was OFF before and no status change "
                         "identified");
        }
    }
    if (!recording)
        return;
    // Any value other than 0 counts as on, so the comparison with the stored flag works on two
    // plain booleans.
    const bool on = *recording != 0;
    if (on == s.recordingOn)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     on ? "ConferenceInfoUpdate - Recording is ON before and no status change "
                          "identified"
                        : "ConferenceInfoUpdate - Recording is OFF before and no status change "
                          "identified");
        return;
    }
    RUX_LOG_TEXT(
        RUX_LOG_DEBUG, AppLogicCategory(),
        on ? "ConferenceInfoUpdate - Recording is ON" : "ConferenceInfoUpdate - Recording is OFF");
    s.recordingOn = on;
    FeccReportConferenceInfo(logic, 1, on);
}

// The NCAP client's event handler. Each branch must end its transaction by an answer or a close,
// since no later code here does it.
void ncapEvent(int32_t event, AppNcapTransaction* transaction, void* user)
{
    FeccState& s = *static_cast<FeccState*>(user);
    FeccGuard guard(s.lock);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "NCAP Event: %i", event);
    switch (event)
    {
        case APPNCAP_EVENT_TIMEOUT:
        {
            // A request that never left was told at INFO when its send failed.
            const bool unsent = s.unsentRequests.erase(transaction) != 0;
            RUX_LOG(unsent ? RUX_LOG_DEBUG : RUX_LOG_WARNING, AppLogicCategory(),
                    "Transaction %d timed out\n",
                    static_cast<int32_t>(AppNcapTransactionGetType(transaction)));
            AppNcapEventNotifyTransactionClose(transaction);
            break;
        }
        case APPNCAP_EVENT_REQUEST_EVENTNOTIFY:
            // After AppFeccConfClientUninit has cleared the owner there is nobody to report to, so
            // the request is closed without an answer.
            if (!s.logic)
            {
                AppNcapEventNotifyTransactionClose(transaction);
                break;
            }
            FeccNcapEventNotify(s, transaction);
            break;
        case APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Received APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE event");
            AppNcapTransactionClose(transaction);
            break;
        case APPNCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Received APPNCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES event");
            AppNcapTransactionClose(transaction);
            break;
        case APPNCAP_EVENT_INDICATION_REMOTECONTROL:
        {
            // A missing SourceUri reads as the empty text.
            const char* source = AppNcapRemoteControlTransactionGetSourceUri(transaction);
            // An indication without a source cannot be checked against the participants, so it is
            // logged and causes no event. One with a source must pass the same sender check as
            // commands from the conference.
            if (!source || !source[0])
                RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                             "Remote Control Indication is missing a parameter");
            else if (s.valid && s.logic && FeccSenderMayControl(s, source))
                FeccReportRemoteCameraControl(
                    s, AppNcapRemoteControlTransactionGetCommand(transaction), source,
                    AppNcapRemoteControlTransactionGetCommandId(transaction),
                    AppNcapRemoteControlTransactionGetCommandData(transaction));
            AppNcapRemoteControlTransactionClose(transaction);
            break;
        }
        default:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Received unexpected event %d", event);
            AppLogicNcapEndUnhandled(event, transaction);
            break;
    }
}

void AppLogicNcapEndUnhandled(int32_t event, AppNcapTransaction* transaction)
{
    // Answers requests that no module handles with the response NONE, using the respond call that
    // fits the kind. What is not a request, or could not be answered, is closed at the end, so the
    // transaction does not stay open either way.
    if (!transaction)
        return;
    bool answered = false;
    switch (event)
    {
        case APPNCAP_EVENT_REQUEST_BINDUSER:
            answered =
                AppNcapBindUserTransactionRespond(transaction, APPNCAP_RESPONSE_NONE, nullptr, "");
            break;
        case APPNCAP_EVENT_REQUEST_UNBINDUSER:
            answered =
                AppNcapUnbindUserTransactionRespond(transaction, APPNCAP_RESPONSE_NONE, nullptr);
            break;
        case APPNCAP_EVENT_REQUEST_MEDIACONTROL:
            answered =
                AppNcapMediaControlTransactionRespond(transaction, APPNCAP_RESPONSE_NONE, nullptr);
            break;
        case APPNCAP_EVENT_REQUEST_KEYPRESS:
            answered =
                AppNcapKeypressTransactionRespond(transaction, APPNCAP_RESPONSE_NONE, nullptr);
            break;
        case APPNCAP_EVENT_REQUEST_EVENTNOTIFY:
            answered =
                AppNcapEventNotifyTransactionRespond(transaction, APPNCAP_RESPONSE_NONE, nullptr);
            break;
        case APPNCAP_EVENT_REQUEST_LECTUREMODE:
        case APPNCAP_EVENT_REQUEST_JOINTOLEGACY:
            // Both come as the request kind without a body type of its own.
            answered =
                AppNcapLectureModeTransactionRespond(transaction, APPNCAP_RESPONSE_NONE, nullptr);
            break;
        case APPNCAP_EVENT_EXTENSION:
            // An extension message has a close call of its own and returns at once, so the general
            // close below is not applied to it as well.
            AppNcapExtensionMessageTransactionClose(transaction);
            return;
        default:
            break;
    }
    if (!answered)
        AppNcapTransactionClose(transaction);
}

// ---- In-events and requests ----

bool AppFeccSendCameraControl(AppLogic* logic, const NabroClientInEventControlCamera* record)
{
    // Sends a camera command along one of three routes: our own camera gets a local event, the
    // NCAP mode uses a remote control transaction, and otherwise the conference client carries it.
    // The route is chosen after the checks for a valid module and a joined call.
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    if (!s.valid)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "send cmd will invalid");
        return false;
    }
    if (!logic->appFramework || logic->callState.load() != APP_STATE_JOINED)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppFeccSendCameraControl is not allowed in current state of NabroClient!");
        return false;
    }
    char uri[APP_FECC_URI_SIZE];
    // The record's texts may fill their fields without a terminator, so each is read with a limit
    // before it is used as a C string.
    FeccCopy(uri, sizeof uri, std::string(record->uri, strnlen(record->uri, 256)).c_str());
    const std::string part1(record->viscaPart1, strnlen(record->viscaPart1, 127));
    const std::string part2(record->viscaPart2, strnlen(record->viscaPart2, 127));
    // A command for ourselves does not travel through the conference. It comes back to the desktop
    // program as the same event that a remote sender would cause.
    if (FeccIsSelf(logic, uri))
    {
        FeccSendControlCamera(logic, uri, record->command, part1.c_str(), part2.c_str());
        return true;
    }
    if (s.ncapFeccMode)
    {
        static const int32_t kToNcap[] = {APPNCAP_CAMERA_PAN_RIGHT, APPNCAP_CAMERA_PAN_LEFT,
                                          APPNCAP_CAMERA_TILT_UP,   APPNCAP_CAMERA_TILT_DOWN,
                                          APPNCAP_CAMERA_ZOOM_IN,   APPNCAP_CAMERA_ZOOM_OUT};
        // The table covers commands 0 to 5, and 7 is mapped by hand. Commands 6, 8 and above keep
        // -1 and are refused, so a VISCA response (8) can be sent only by the conference client's
        // route.
        int32_t code = -1;
        if (record->command < 6)
            code = kToNcap[record->command];
        else if (record->command == 7)
            code = APPNCAP_CAMERA_VISCA_COMMAND;
        if (code < 0)
        {
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Bad command: %i to participantID %s",
                    static_cast<int32_t>(record->command), uri);
            return false;
        }
        s.replyChannel = kFeccReplyCamera;
        const std::string self = FeccParticipantId(logic);
        // The two VISCA texts go along only with the VISCA command, and an empty one is passed as
        // null. For pan, tilt and zoom both are null.
        AppNcapTransaction* t = AppNcapRemoteControlTransactionCreate(
            s.ncapClient, self.c_str(), uri, code,
            code == APPNCAP_CAMERA_VISCA_COMMAND && !part1.empty() ? part1.c_str() : nullptr,
            code == APPNCAP_CAMERA_VISCA_COMMAND && !part2.empty() ? part2.c_str() : nullptr);
        // A transaction that could not be sent has to be closed here. The result is true all the
        // same: it says that the command was accepted, not that it arrived.
        if (t && !AppNcapRemoteControlTransactionSend(t))
            AppNcapRemoteControlTransactionClose(t);
        return true;
    }
    // An empty URI stands for the camera selected earlier. The substitution applies to this route
    // only.
    const char* target = uri[0] ? uri : s.feccTarget;
    RuxString cameraId;
    if (!RuxStringConstructCStr(&cameraId, kFeccCameraId, logic->allocator))
        return false;
    bool result = true;
    if (record->command <= 5)
    {
        // Exactly one axis pointer is set, and value gives its direction: command 1 is pan 1, 2 is
        // tilt 1, 3 is tilt 0, 5 is zoom 0. AppFeccCameraControlReceived does the reverse at the
        // other end, so the two must change together.
        const int32_t value = record->command == 1 || record->command == 2 || record->command == 4;
        const int32_t* pan = record->command <= 1 ? &value : nullptr;
        const int32_t* tilt = record->command == 2 || record->command == 3 ? &value : nullptr;
        const int32_t* zoom = record->command == 4 || record->command == 5 ? &value : nullptr;
        if (!RuxCsConfClientCameraDefaultControlStart(&s.confClient, target, &cameraId, pan, tilt,
                                                      zoom, nullptr, kFeccControlTimeout))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "failed to send start command");
    }
    else if (record->command == 7 || record->command == 8)
    {
        RuxDataBuffer buffer;
        if (!RuxDataBufferConstruct(&buffer, APP_FECC_VISCA_BUFFER_SIZE, logic->allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "failed to create DataBuffer");
            result = false;
        }
        else
        {
            uint8_t* data = RuxDataBufferGetData(&buffer);
            // Zeroing first also terminates the two halves, as each part is at most 127
            // characters. The second one starts at APP_FECC_VISCA_PART_SIZE, where FeccVisca reads
            // it.
            memset(data, 0, APP_FECC_VISCA_BUFFER_SIZE);
            memcpy(data, part1.data(), part1.size());
            memcpy(data + APP_FECC_VISCA_PART_SIZE, part2.data(), part2.size());
            // The full size is sent however short the texts are, because the receiving side
            // refuses any other length.
            RuxDataBufferSetLength(&buffer, APP_FECC_VISCA_BUFFER_SIZE);
            const bool command = record->command == 7;
            const bool sent = command ? RuxCsConfClientCameraViscaControlCommand(
                                            &s.confClient, target, &cameraId, &buffer)
                                      : RuxCsConfClientCameraViscaControlResponse(
                                            &s.confClient, target, &cameraId, &buffer);
            if (!sent)
                RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                             command ? "failed to send visca passthrough command"
                                     : "failed to send visca passthrough response");
            RuxDataBufferDestruct(&buffer);
        }
    }
    else
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "invalid cmd: %i",
                static_cast<int32_t>(record->command));
        result = false;
    }
    RuxStringDestruct(&cameraId);
    return result;
}

void AppFeccSendBroadcastTextMessage(AppLogic*, const char* text)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    // Both flags are needed: valid can be true while the conference client failed to construct,
    // and the text is sent through that client.
    if (!s.valid || !s.confClientBuilt)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Ignoring broadcast chat message - logicPlus is invalid");
        return;
    }
    if (!text || !text[0])
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Ignoring invalid broadcast chat message");
        return;
    }
    if (!FeccTextSend(s, nullptr, text, "broadcast"))
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Failed to send broadcast text message");
}

void AppFeccSendPrivateTextMessage(AppLogic*, const NabroClientInEventPrivateChat* record)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    if (!s.valid || !s.confClientBuilt)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Ignoring private chat message - logicPlus is invalid");
        return;
    }
    // Reads at most one byte less than the field, so a text without a terminator loses its last
    // character instead of running into the next field.
    const std::string uri(record->uri, strnlen(record->uri, sizeof record->uri - 1));
    const std::string text(record->text, strnlen(record->text, sizeof record->text - 1));
    if (uri.empty() || text.empty())
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Ignoring private invalid chat message");
        return;
    }
    if (!FeccTextSend(s, uri.c_str(), text.c_str(), "private"))
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Failed to send private text message");
}

uint32_t AppFeccOnGuiGetGeneralConferenceInfoRequest(AppLogic*, void* record, size_t size)
{
    // The size must match exactly, since the caller's memory is written through the record's type.
    if (!record || size != sizeof(NabroClientRequestConferenceInfo))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppFeccOnGuiGetGeneralConferenceDataRequest:Parameter size is invalid!");
        return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
    }
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    auto* info = static_cast<NabroClientRequestConferenceInfo*>(record);
    info->recording = s.recordingOn ? 1 : 0;
    info->webcast = s.webcastOn ? 1 : 0;
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

void AppFeccClearFeccTarget(AppLogic*)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    // Harmless to repeat: without a target it does nothing, so callers need not check first.
    if (!s.feccTargetSet)
        return;
    s.feccTargetSet = false;
    s.feccTarget[0] = '\0';
}

void AppFeccSetFeccTarget(AppLogic*, const char* uri)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    FeccCopy(s.feccTarget, sizeof s.feccTarget, uri);
    // A null or empty URI leaves the module without a target, the same state as after
    // AppFeccClearFeccTarget.
    s.feccTargetSet = uri && uri[0];
}

uint32_t AppFeccOnGuiGetFeccListRequest(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(NabroClientRequestFeccList))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppFeccOnGuiGetFeccListRequest:Parameter size is invalid!");
        return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
    }
    // Both conditions are tested before the record is written, so a refused caller finds it
    // unchanged.
    if (!logic->appFramework || logic->callState.load() != APP_STATE_JOINED)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppFeccOnGuiGetFeccListRequest is not allowed in current state of "
                     "NabroClient!");
        return NABRO_CLIENT_REQUEST_RESULT_REFUSED;
    }
    auto* list = static_cast<NabroClientRequestFeccList*>(record);
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    if (s.feccTarget[0] == '\0')
        list->controlledIndex = kFeccNotSelected;
    list->count = 0;
    // While we listen to a lecture the answer is a valid but empty list, not a refusal.
    if (logic->lectureListening.load())
        return NABRO_CLIENT_REQUEST_RESULT_OK;
    uint32_t slot = 0;
    // i runs over the stored list and slot over the caller's, so skipped entries leave no gap. If
    // the second of three has no name yet, the third is written to slot 1, and controlledIndex
    // counts in these slots.
    for (uint32_t i = 0; i < s.feccCount && slot < APP_FECC_LIST_SIZE; ++i)
    {
        FeccEntry& entry = s.feccList[i];
        FeccPeer peer;
        // An entry is shown only if the renderer knows the participant and his name; it appears by
        // itself in a later request once both are there.
        if (FeccIsSelf(logic, entry.uri) || !FeccFindPeer(s, entry.uri, &peer) || peer.name.empty())
            continue;
        const uint8_t actual = peer.hasVideo ? 0 : 1;
        // The stored flag may date from before the video started or stopped. It is corrected in
        // the shared list as well as in the answer, but no list event is sent for it.
        if (entry.privacy != actual)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Invalid privacy mode for fecc participant %s. Local = %u and actual = %u",
                    entry.uri, entry.privacy, actual);
            entry.privacy = actual;
        }
        FeccCopy(list->uris[slot], sizeof list->uris[slot], entry.uri);
        FeccCopy(list->names[slot], sizeof list->names[slot], peer.name.substr(0, 127).c_str());
        list->privacy[slot] = entry.privacy;
        if (s.feccTarget[0] && strcmp(entry.uri, s.feccTarget) == 0)
            list->controlledIndex = slot;
        ++slot;
    }
    list->count = slot;
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

bool AppFeccSetParticipantVideoMode(AppLogic* logic,
                                    const NabroClientInEventSetParticipantVideoMode* record)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    char uri[APP_FECC_URI_SIZE];
    FeccCopy(uri, sizeof uri, std::string(record->uri, strnlen(record->uri, 256)).c_str());
    RuxAppRenderer* renderer = logic->appFramework ? logic->appFramework->appRenderer : nullptr;
    // FeccFindPeer reads the renderer from the state, which has none after
    // AppFeccConfClientDestroy. The framework's renderer is lent for this call, and the saved
    // value is put back below.
    RuxAppRenderer* saved = s.renderer;
    if (!s.renderer)
        s.renderer = renderer;
    bool success = false;
    // A mode above 4 or an absent renderer skips the work but not the rest: success stays false,
    // and the event at the end still tells the desktop program.
    if (record->mode <= 4 && renderer)
    {
        if (record->action == 0)
        {
            FeccPeer peer;
            // The mode is set inside the search, while the source list is held. success turns true
            // only if the participant was found with a video source.
            FeccFindPeer(s, uri, &peer, record->mode, &success);
        }
        else if (record->action == 100)
        {
            // Pinning is not offered by the renderer: its answer is the result.
            FeccPeer peer;
            if (FeccFindPeer(s, uri, &peer) && peer.hasVideo)
                success = RuxAppRendererQueryPinMode(renderer, nullptr);
        }
        else
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Unknown action type %d",
                    static_cast<int32_t>(record->action));
        }
    }
    s.renderer = saved;
    if (!success)
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Failed to set video mode of %s to %i", uri,
                static_cast<int32_t>(record->mode));
    // Mode 2 makes the participant the camera target, but only if setting it worked. Any other
    // mode drops the target, whether it succeeded or not and whichever participant it was meant
    // for. Pinning (100) leaves the target as it is.
    if (record->action != 100)
    {
        if (record->mode != 2)
        {
            s.feccTargetSet = false;
            s.feccTarget[0] = '\0';
        }
        else if (success)
        {
            FeccCopy(s.feccTarget, sizeof s.feccTarget, uri);
            s.feccTargetSet = true;
        }
    }
    // Sent for success and failure alike, so the desktop program gets an answer to each request.
    NabroClientOutEventSetParticipantVideoModeDone done;
    memset(&done, 0, sizeof done);
    FeccCopy(done.uri, sizeof done.uri, uri);
    done.mode = record->mode;
    done.success = success ? 1 : 0;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, &done,
                         sizeof done);
    return success;
}

void AppFeccSetParticipantPrivacy(AppLogic* logic, const char* uri, uint8_t privacy)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    // A call for an owner other than the current one is ignored, since the list belongs to that
    // owner's conference.
    if (!uri || s.logic != logic)
        return;
    bool matched = false;
    for (uint32_t i = 0; i < s.feccCount && !matched; ++i)
        if (strcmp(s.feccList[i].uri, uri) == 0)
        {
            s.feccList[i].privacy = privacy;
            matched = true;
        }
    // Any privacy value given for the controlled camera ends the control of it, 0 included. The
    // status must leave before the clearing, which empties the text it carries.
    if (s.feccTarget[0] && strcmp(uri, s.feccTarget) == 0)
    {
        FeccSendStatus(logic, 1, s.feccTarget);
        AppFeccClearFeccTarget(logic);
    }
    // The count changes with the flag, so it is sent again, but only if the camera is in the list.
    if (matched)
        FeccSendListUpdated(s);
}

// Announces this endpoint once the module is set up. The two roles are independent: with the
// endpoint role our camera is published in the conference and over NCAP, and with the controller
// role the camera notifications are subscribed. Either, both or neither may be configured.
void AppFeccSubscribeNotifyFeccEvent(AppLogic* logic)
{
    FeccState& s = Fecc();
    FeccGuard guard(s.lock);
    if (!s.valid || s.logic != logic)
        return;
    s.replyChannel = kFeccReplyCamera;
    if (logic->configuration && AppConfigurationGetFeccEndpoint(logic->configuration) != 0)
    {
        // Zeroed so that the clean-up can tell which texts were constructed. The chain below stops
        // at the first failure: if name fails, type and source keep a null buffer and are not
        // destructed.
        RuxString id{}, name{}, type{}, source{};
        const bool texts = RuxStringConstructCStr(&id, kFeccCameraId, logic->allocator) &&
                           RuxStringConstructCStr(&name, "NabroRoom Camera", logic->allocator) &&
                           RuxStringConstructCStr(&type, "unknown", logic->allocator) &&
                           RuxStringConstructCStr(&source, "", logic->allocator);
        if (!texts || !s.confClientBuilt ||
            !RuxCsConfClientCameraPublish(&s.confClient, 1, &id, &name, &type, 3, &source, 1))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Failed to publish camera");
        for (RuxString* text : {&id, &name, &type, &source})
            if (text->buffer)
                RuxStringDestruct(text);
        // Goes out even when the publishing above failed, because the two announcements do not
        // depend on each other.
        if (AppNcapTransaction* t =
                AppNcapPublishCapabilitiesTransactionCreate(s.ncapClient, "NabroRoom Camera"))
            if (!AppNcapPublishCapabilitiesTransactionSend(t))
                AppNcapTransactionClose(t);
    }
    if (logic->configuration && AppConfigurationGetFeccController(logic->configuration) != 0)
    {
        // The reply channel was set to the camera above, which is what FeccNcapSend uses for this
        // request. A transaction that is not sent is closed here.
        AppNcapTransaction* t = AppNcapEventSubscribeTransactionCreate(s.ncapClient, 0, true);
        if (!t)
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "Failed to subscribe FECC NCAP event notifications - create transaction "
                         "failed");
        else if (!AppNcapEventSubscribeTransactionSend(t))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "Failed to subscribe FECC NCAP event notifications - send failed");
            AppNcapTransactionClose(t);
        }
    }
}

// ---- The participant table ----

namespace
{
// The switch for the whole participant table: when it is off, no table is built and no details are
// given.
bool FeccParticipantFeatureOn(AppLogic* logic)
{
    return AppLogicGetPortalFeature(logic, 15, 0) != 0;
}

bool FeccMapInsert(AppLogic* logic, RuxUnorderedStringVoidPtrMap* map, const char* key,
                   size_t value)
{
    RuxPair_RuxString__RuxVoidPtr pair;
    // The map takes an index instead of a real pointer: the number is stored in the pointer's bits
    // and turned back by FeccMapFind. Callers add one, so index 0 is stored as 1 and 0 is left to
    // mean absent.
    if (!RuxStringConstructCStr(&pair.first, key, logic->allocator))
        return false;
    pair.second = reinterpret_cast<void*>(value);
    const bool inserted = RuxUnorderedMapInsert(map, &pair).inserted;
    RuxStringDestruct(&pair.first);
    return inserted;
}

// The table index of the URI plus one; 0 when absent.
size_t FeccMapFind(AppLogic* logic, RuxUnorderedStringVoidPtrMap* map, const char* key)
{
    RuxString text;
    if (!RuxStringConstructCStr(&text, key, logic->allocator))
        return 0;
    auto it = RuxUnorderedMapFind(map, &text);
    RuxStringDestruct(&text);
    if (RuxUnorderedMapIteratorEqual(it, RuxUnorderedMapEnd(map)))
        return 0;
    return reinterpret_cast<size_t>(RuxUnorderedMapIteratorContentOf(it)->second);
}

// Pointers into confClientParticipantList, null where the table has no such value. They are good
// only while that list is unchanged, so a row is read and used under participantMappingMutex.
struct FeccParticipantRow
{
    const RuxString* userId = nullptr;
    const RuxString* uri = nullptr;
    const uint32_t* clientType = nullptr;
    const uint32_t* clearance = nullptr;
    const RuxBool* videoBlocked = nullptr;
    const RuxBool* shareBlocked = nullptr;
    const RuxBool* audioBlocked = nullptr;
};

bool FeccReadParticipant(AppLogic* logic, size_t index, FeccParticipantRow* row)
{
    uint32_t itemType = 0;
    const RuxString *altId = nullptr, *endpointId = nullptr;
    const uint32_t* job = nullptr;
    return RuxCsConfClientParticipantListGetInfo(
        &logic->confClientParticipantList, index, &itemType, &altId, &endpointId, &row->userId,
        &row->clientType, &row->clearance, &job, &row->videoBlocked, &row->shareBlocked,
        &row->audioBlocked, &row->uri);
}
}  // namespace

void UpdateParticipantMap(AppLogic* logic)
{
    if (!FeccParticipantFeatureOn(logic))
        return;
    // Rebuilds the participant list and the two maps into it, one keyed by user id and one by URI.
    // The module's lock is taken first because confClient is read, then the mapping mutex; the
    // other order could deadlock with the callers that keep this one.
    FeccState& s = Fecc();
    FeccGuard fecc(s.lock);
    if (!s.valid || !s.confClientBuilt)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "UpdateParticipantMap can not be done now");
        return;
    }
    RuxMutexGuard guard(&logic->participantMappingMutex);
    // Maps and list are cleared together, since the maps hold indexes into the list. If the read
    // then finds nothing they stay empty, which makes the next request for details try again.
    RuxUnorderedMapClear(&logic->participantMap);
    RuxUnorderedMapClear(&logic->participantUriMappingToIndex);
    RuxCsConfClientParticipantListClear(&logic->confClientParticipantList);
    const size_t n =
        RuxCsConfClientParticipantGetList(&s.confClient, &logic->confClientParticipantList);
    if (n == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "UpdateParticipantMap - RuxCsConfClientParticipantGetList error");
        return;
    }
    // Each call's first count and each change at INFO, a repeat at DEBUG.
    RUX_LOG(n == s.loggedParticipantCount ? RUX_LOG_DEBUG : RUX_LOG_INFO, AppLogicCategory(),
            "... participant number =  %lu", static_cast<unsigned long>(n));
    s.loggedParticipantCount = n;
    for (size_t i = 0; i < n; ++i)
    {
        FeccParticipantRow row;
        // A row without a URI cannot be looked up and is skipped. The indexes of the others do not
        // shift, because they count rows of the list and not entries of the maps.
        if (!FeccReadParticipant(logic, i, &row) || !row.uri)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "UpdateParticipantMap - RuxCsConfClientParticipantListGetInfo error");
            continue;
        }
        // The user id is optional and the URI is not, so a participant without an id is still
        // found by URI.
        if (row.userId)
            FeccMapInsert(logic, &logic->participantMap, RuxStringCStr(row.userId), i + 1);
        FeccMapInsert(logic, &logic->participantUriMappingToIndex, RuxStringCStr(row.uri), i + 1);
    }
}

bool AppFeccFillParticipantsDetailsFromUri(AppLogic* logic, const char* uri,
                                           const char* displayName,
                                           AppFeccParticipantDetails* details, bool publicRequest)
{
    // Fills the details of one participant from the table, building the table first when it is
    // empty. It returns false, with the record untouched, when the feature is off, no table can be
    // had or the URI is not in it.
    if (!FeccParticipantFeatureOn(logic) || !uri || !details)
        return false;
    if (!AppFeccIsValid())
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "AppFeccFillParticipantsDetailsFromUri can not be done now");
        return false;
    }
    bool empty;
    {
        // The mutex is held only for the look and released before UpdateParticipantMap, which
        // takes the module's lock first. Keeping it would reverse the order of the two locks.
        RuxMutexGuard guard(&logic->participantMappingMutex);
        empty = RuxUnorderedMapEmpty(&logic->participantUriMappingToIndex);
    }
    if (empty)
        UpdateParticipantMap(logic);
    RuxMutexGuard guard(&logic->participantMappingMutex);
    // Asked again because the rebuild may have failed, or another thread may have cleared the
    // maps, while the mutex was free. From here it is held, so the index found and the row read
    // belong to the same table.
    if (RuxUnorderedMapEmpty(&logic->participantUriMappingToIndex))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "AppFeccFillParticipantsDetailsFromUri returns as no map ready");
        return false;
    }
    const size_t found = FeccMapFind(logic, &logic->participantUriMappingToIndex, uri);
    if (found == 0)
        return false;
    FeccParticipantRow row;
    // The map holds the index plus one, so a stored 1 is row 0.
    if (!FeccReadParticipant(logic, found - 1, &row))
    {
        RUX_LOG_TEXT(
            RUX_LOG_WARNING, AppLogicCategory(),
            "FillParticipantsDetailsFromUri - RuxCsConfClientParticipantListGetInfo error");
        return false;
    }
    // "SID:<part 1>:<part 2>..." carries two parts; anything else is one.
    const std::string userId =
        row.userId ? std::string(RuxStringCStr(row.userId)).substr(0, 128) : std::string();
    std::string part1 = userId, part2;
    if (userId.find("SID:") != std::string::npos)
    {
        // Splits at each colon, beginning with one empty field: "SID:12:34" gives "SID", "12" and
        // "34", so the parts are fields 1 and 2. "SID:12" has no third field and leaves the second
        // part empty.
        std::vector<std::string> fields(1);
        for (char c : userId)
            if (c == ':')
                fields.emplace_back();
            else
                fields.back() += c;
        part1 = fields.size() > 1 ? fields[1] : "";
        part2 = fields.size() > 2 ? fields[2] : "";
    }
    FeccCopy(details->idPart1, sizeof details->idPart1, part1.c_str());
    FeccCopy(details->idPart2, sizeof details->idPart2, part2.c_str());
    const uint32_t type = row.clientType ? *row.clientType : 0;
    // Types 1 and 4 are always kind 1. Types 2 and 3 keep their number for a public request and
    // are folded into 1 for the others; an absent or unknown type gives 0.
    details->kind = type == 1 || type == 4   ? 1
                    : type == 2 || type == 3 ? (publicRequest ? type : 1)
                                             : 0;
    const uint32_t clearance = row.clearance ? *row.clearance : 0;
    // Only 1 to 3 are passed on. An absent value or a larger one, such as 7, becomes 0.
    details->clearance = clearance >= 1 && clearance <= 3 ? clearance : 0;
    details->videoBlocked = row.videoBlocked && *row.videoBlocked ? 1 : 0;
    details->shareBlocked = row.shareBlocked && *row.shareBlocked ? 1 : 0;
    details->audioBlocked = row.audioBlocked && *row.audioBlocked ? 1 : 0;

    // The tag is copied under textLock and used after the lock is released, so the event raised
    // below does not run while it is held. An empty copy means that tagging is off or no tag is
    // set.
    char tag[sizeof logic->guestTag] = "";
    {
        std::lock_guard<std::mutex> text(logic->textLock);
        if (logic->guestTagEnabled)
            FeccCopy(tag, sizeof tag, logic->guestTag);
    }
    const char* name = displayName ? displayName : "";
    if (tag[0] && details->kind == 1 && strncmp(name, tag, strlen(tag)) != 0)
    {
        struct
        {
            char uri[APP_FECC_URI_SIZE];
            char name[128];
        } rename;
        memset(&rename, 0, sizeof rename);
        FeccCopy(rename.uri, sizeof rename.uri, uri);
        snprintf(rename.name, sizeof rename.name, "%s %s", name, tag);
        AppLogicOnGuiEvent(NABRO_CLIENT_IN_EVENT_SET_DISPLAY_NAME, &rename, sizeof rename, logic);
    }
    return true;
}

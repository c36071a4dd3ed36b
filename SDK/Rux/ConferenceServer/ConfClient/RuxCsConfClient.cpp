/*
 * Keeps a local copy of the conference tables (cameras, recorders, routers, participants) and
 * exchanges control messages with other participants over the conference's generic data channel.
 * Incoming text enters through RuxCsConfClientGenericDataReceived, which sorts it by identifier:
 * "ConfData" updates the tables and reports the changes, "ConfMsg" turns into a callback of the
 * application. Outgoing calls build a numbered message, encode it to XML and send it through the
 * local participant. One mutex guards the tables and both message counters, and it is not held
 * while application callbacks run.
 */
#include "RuxCsConfClient.h"

#include <cstring>
#include <iterator>

#include "RuxClient.h"
#include "RuxCsUtils.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxRemoteParticipant.h"
#include "RuxUri.h"
#include "RuxUtils.h"
#include "internal/RuxCsConfClientInternal.h"

// Looks up g_category at each use, so once RegisterCategory has stored a new id the following log
// calls use it without any change at the call sites.
#define CONFCLIENT_LOG_(level, ...) RUX_LOG((level), g_category, __VA_ARGS__)

namespace
{
// -1 means that no category is registered. RegisterCategory sets it, and uninitialising does not
// reset it.
RuxLogCategory g_category = -1;
// Shared by RuxCsConfClientInitialize and RuxCsConfClientUninitialize, which hand its address to
// the table helpers. Nothing else here changes it, so the two calls must be balanced.
int32_t g_initCount = 0;
RuxAllocator* g_allocator = nullptr;  // tests only; the default otherwise

// Runs with the first initialisation only (the counted table). A log rebuilt since the last one
// hands out a new id; one still alive answers the id it has.
bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxCsConfClient", "Conference Client");
    // A failed registration fails this step of the table.
    return g_category != -1;
}

// Each row pairs a set-up function with the one that undoes it. A module this client comes to
// depend on belongs here with both halves. The log category has nothing to undo, hence its null.
const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxClientInitialize, RuxClientUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RuxCsConfMsgInitialize, RuxCsConfMsgUninitialize},
    {RuxCsConfDataInitialize, RuxCsConfDataUninitialize},
    {RegisterCategory, nullptr},
};

RuxAllocator* Allocator()
{
    // Decided anew on each call, so an allocator set by a test applies to whatever is built from
    // then on.
    return g_allocator ? g_allocator : RuxAllocatorGetDefault();
}

// Gives a printable name for log lines only. A null sender stands for the conference server, and
// the callbacks still receive the original null pointer so that the application can tell the two
// apart.
const char* Label(const char* sender)
{
    return sender ? sender : "NabroRouter";
}

// Takes the next number of a counter under the client's lock.
uint32_t TakeNumber(RuxCsConfClient* c, uint32_t RuxCsConfClient::*counter)
{
    // Covers only the increment. Building, encoding and sending a message happen without the lock,
    // so a slow send does not hold up readers of the tables.
    RuxMutexGuard guard(&c->lock);
    // Hands out the value before the increment: a new client starts at 0, so its first message is
    // number 0 and the next is 1. The counter is unsigned and wraps to 0 after its largest value.
    return (c->*counter)++;
}

// A string built by the caller, destroyed with this object when it was built.
struct OwnedString
{
    ~OwnedString()
    {
        // The flag is needed because destroying a string that was never constructed, or whose
        // construction failed, would work on memory that holds no string.
        if (built)
            RuxStringDestruct(&s);
    }
    // Null when nothing was built, which is how Publish passes on that a control or status text is
    // absent. An empty but built string is not null and counts as present.
    const RuxString* get() const { return built ? &s : nullptr; }
    RuxString s{};
    bool built = false;
};

// ---- Receiving "ConfData" ----

template <typename List, typename Callback>
void NotifyApp(RuxCsConfClient* c, Callback callback, const RuxCsConfDataParserMessage* result,
               bool (*getFull)(const RuxCsConfDataParserMessage*, bool*),
               bool (*getTable)(const RuxCsConfDataParserMessage*, const List**), const char* name,
               const char* noun)
{
    // Reports one table's changes to the application. The caller runs it once per kind of table
    // with that table's getters, and name and noun serve only the log text.
    bool full = false;
    // Leaves without a log line when the application did not ask for this table or when the result
    // says nothing about it, which is normal: one notification need not touch all four tables.
    if (!callback || !getFull(result, &full))
        return;
    const List* updates = nullptr;
    // Reached only when the result did carry a full flag for this table, so a missing list is an
    // inconsistency and worth a warning.
    if (!getTable(result, &updates) || !updates)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING, "%s: Update list missing, ignoring.", name);
        return;
    }
    CONFCLIENT_LOG_(RUX_LOG_INFO, "%s: Notifying the application of %lu %s updates (full = %d).",
                    name, static_cast<unsigned long>(RuxVectorSize(updates)), noun, full ? 1 : 0);
    // The list comes out of the caller's result message, which is destroyed once the callbacks
    // have returned. The application may read it during the call but must not keep the pointer.
    callback(c, c->userData, full ? 1 : 0, updates);
}

// Applies a table update in four steps: parse the body, accept only a Notify, merge it into
// confData while result collects what changed, then report result table by table. The parsed
// message and result are separate objects, and each needs its own clean-up on the ways out.
void ConfDataRecvd(RuxCsConfClient* c, const char* sender, const char* body)
{
    // Only the conference server may change the tables.
    if (sender)
        return;
    // The length comes from strlen, so body must end in a null character.
    RuxCsConfDataParserMessage* message =
        RuxCsConfDataMessageCreateFromXml(body, std::strlen(body));
    if (!message)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfDataRecvd: Invalid ConfData message received, ignoring.");
        return;
    }
    // Pub messages are what this client sends. Only a Notify describes the state of the tables, so
    // other types are dropped before they can touch confData.
    if (RuxCsConfDataMessageGetType(message) != RUXCSCONFDATAPARSERMESSAGETYPES_Notify)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfDataRecvd: ConfData message received was not a Notify, "
                        "ignoring.");
        RuxCsConfDataParserMessageDelete(message);
        return;
    }
    // An empty Notify that the merge fills with the differences. The number 0 is just a filler,
    // since this message is never sent.
    RuxCsConfDataParserMessage result;
    if (!RuxCsConfDataMessageConstruct(&result, 0, RUXCSCONFDATAPARSERMESSAGETYPES_Notify))
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfDataRecvd: ConfDataMessageConstruct failed, ignoring "
                        "Notify.");
        RuxCsConfDataParserMessageDelete(message);
        return;
    }
    bool changed = false;
    bool applied;
    {
        // The scope ends before the callbacks below. They may call the list and status getters,
        // which take the same lock.
        RuxMutexGuard guard(&c->lock);
        applied =
            RuxCsConfDataRecvdNotify(&c->confData, message, nullptr, nullptr, &result, &changed);
    }
    // A failure is logged but does not end the function: changed alone decides whether the
    // application is told, and both messages still have to be released.
    if (!applied)
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfDataRecvd: ConfDataRecvdNotify failed, ignoring Notify.");
    // The parsed message is no longer needed, since the callbacks work from result.
    RuxCsConfDataParserMessageDelete(message);
    CONFCLIENT_LOG_(RUX_LOG_INFO, "ConfClientConfDataRecvd update notification processed.");
    if (changed)
    {
        // The callbacks run one after the other on the receiving thread in this order: cameras,
        // recorders, routers, participants. By the time the first runs, confData has already taken
        // in the whole notification.
        NotifyApp<RuxCsConfDataCameraList>(
            c, c->callbacks.cameraListChanged, &result, RuxCsConfDataMessageGetCameraTableFull,
            RuxCsConfDataMessageGetCameraTable, "ConfClientConfDataCameraNotifyApp", "camera");
        NotifyApp<RuxCsConfDataRecorderList>(c, c->callbacks.recorderListChanged, &result,
                                             RuxCsConfDataMessageGetRecorderTableFull,
                                             RuxCsConfDataMessageGetRecorderTable,
                                             "ConfClientConfDataRecorderNotifyApp", "recorder");
        NotifyApp<RuxCsConfDataRouterList>(
            c, c->callbacks.routerListChanged, &result, RuxCsConfDataMessageGetRouterTableFull,
            RuxCsConfDataMessageGetRouterTable, "ConfClientConfDataRouterNotifyApp", "router");
        NotifyApp<RuxCsConfDataParticipantList>(
            c, c->callbacks.participantListChanged, &result,
            RuxCsConfDataMessageGetParticipantTableFull, RuxCsConfDataMessageGetParticipantTable,
            "ConfClientConfDataParticipantNotifyApp", "participant");
    }
    // Must stay after the last NotifyApp call, because the lists given to the callbacks belong to
    // this message.
    RuxCsConfDataParserMessageDestruct(&result);
}

// ---- Receiving "ConfMsg" ----

void RecvdCameraControl(RuxCsConfClient* c, const char* sender, const RuxCsConfMsgParserMessage* m)
{
    // Used in the log lines only. The callbacks below get sender itself, which may be null.
    const char* from = Label(sender);
    uint32_t command = 0;
    // The command and the camera id are checked before the switch, so its cases can rely on both
    // being there.
    if (!RuxCsConfMsgGetCameraCommand(m, &command))
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfMsgRecvdCameraControl: Command missing from control message "
                        "received from %s, ignoring.",
                        from);
        return;
    }
    const RuxString* cameraId = nullptr;
    if (!RuxCsConfMsgGetCameraId(m, &cameraId) || !cameraId)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfMsgRecvdCameraControl: CameraId missing from control "
                        "message received from %s, ignoring.",
                        from);
        return;
    }
    // Stays null for commands that are handled or unknown, since those return from inside the
    // switch. Only known but unsupported commands break out and reach the shared log line at the
    // end.
    const char* unsupported = nullptr;
    switch (command)
    {
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Start:
        {
            // Checked first because the directions need not be unpacked when nobody listens. As a
            // result a Start without a callback leaves no log line, unlike Continue and Stop,
            // which log before they check.
            if (!c->callbacks.cameraControlStart)
                return;
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvdCameraControl: Received Start command from %s.",
                            from);
            // Each direction is optional and a null pointer means that the message does not
            // mention it. That differs from a direction that is present with the value 0.
            const RuxCsConfMsgParserCameraPanType* pan = nullptr;
            const RuxCsConfMsgParserCameraTiltType* tilt = nullptr;
            const RuxCsConfMsgParserCameraZoomType* zoom = nullptr;
            const RuxCsConfMsgParserCameraFocusType* focus = nullptr;
            uint32_t timeout = 0;
            if (!RuxCsConfMsgGetCameraStart(m, &pan, &tilt, &zoom, &focus, &timeout))
            {
                CONFCLIENT_LOG_(
                    RUX_LOG_WARNING,
                    "ConfClientConfMsgRecvdCameraControl: Camera Start message received "
                    "from %s missing required data, ignoring.",
                    from);
                return;
            }
            // The directions as the plain values the application takes.
            const int32_t values[] = {
                pan ? static_cast<int32_t>(*pan) : 0, tilt ? static_cast<int32_t>(*tilt) : 0,
                zoom ? static_cast<int32_t>(*zoom) : 0, focus ? static_cast<int32_t>(*focus) : 0};
            // The pointers lead into the local array and into the parsed message, so the
            // application must copy what it wants to keep beyond the call.
            c->callbacks.cameraControlStart(c, c->userData, sender, cameraId,
                                            pan ? &values[0] : nullptr, tilt ? &values[1] : nullptr,
                                            zoom ? &values[2] : nullptr,
                                            focus ? &values[3] : nullptr, timeout);
            return;
        }
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Continue:
            CONFCLIENT_LOG_(
                RUX_LOG_INFO,
                "ConfClientConfMsgRecvdCameraControl: Received Continue command from %s.", from);
            // Continue carries no directions or timeout, only the camera it refers to.
            if (c->callbacks.cameraControlContinue)
                c->callbacks.cameraControlContinue(c, c->userData, sender, cameraId);
            return;
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Stop:
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvdCameraControl: Received Stop command from %s.",
                            from);
            if (c->callbacks.cameraControlStop)
                c->callbacks.cameraControlStop(c, c->userData, sender, cameraId);
            return;
        // The commands from here to Custom are recognised so that the log can name them, but no
        // callback exists for them.
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource:
            unsupported = "SelectSource";
            break;
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched:
            unsupported = "SourceSwitched";
            break;
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset:
            unsupported = "StorePreset";
            break;
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset:
            unsupported = "ActivatePreset";
            break;
        case RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Custom:
            unsupported = "Custom";
            break;
        // The raw number is logged because there is no name for a command outside the known set.
        default:
            CONFCLIENT_LOG_(RUX_LOG_WARNING,
                            "ConfClientConfMsgRecvdCameraControl: Unknown Camera Control type (%d) "
                            "received from %s, ignoring.",
                            static_cast<int>(command), from);
            return;
    }
    CONFCLIENT_LOG_(RUX_LOG_INFO,
                    "ConfClientConfMsgRecvdCameraControl: Received %s command from %s, not "
                    "currently supported, ignoring.",
                    unsupported, from);
}

// Passes a VISCA packet to the application without looking inside it. Commands and responses have
// separate callbacks, so one application can act as controller, as camera or as both.
void RecvdVisca(RuxCsConfClient* c, const char* sender, const RuxCsConfMsgParserMessage* m)
{
    const char* from = Label(sender);
    const RuxString* cameraId = nullptr;
    uint32_t type = 0;
    const RuxDataBuffer* data = nullptr;
    // A packet without a camera id or without data is of no use to either callback, so both are
    // required here and the cases below need no checks of their own.
    if (!RuxCsConfMsgGetVisca(m, &cameraId, &type, &data) || !cameraId || !data)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfMsgRecvdViscaControl: Invalid Visca control message "
                        "received from %s, ignoring.",
                        from);
        return;
    }
    switch (type)
    {
        case RUXCSCONFMSGPARSERVISCATYPE_Command:
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvdViscaControl: Received Command from %s.", from);
            if (c->callbacks.cameraViscaControlCommand)
                c->callbacks.cameraViscaControlCommand(c, c->userData, sender, cameraId, data);
            // A missing callback is not an error: the packet has been logged and is dropped.
            return;
        case RUXCSCONFMSGPARSERVISCATYPE_Response:
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvdViscaControl: Received Response from %s.", from);
            if (c->callbacks.cameraViscaControlResponse)
                c->callbacks.cameraViscaControlResponse(c, c->userData, sender, cameraId, data);
            return;
        case RUXCSCONFMSGPARSERVISCATYPE_Custom:
            CONFCLIENT_LOG_(
                RUX_LOG_INFO,
                "ConfClientConfMsgRecvdViscaControl: Received Custom VISCA from %s, not "
                "currently supported, ignoring.",
                from);
            return;
        default:
            CONFCLIENT_LOG_(RUX_LOG_WARNING,
                            "ConfClientConfMsgRecvdViscaControl: Unknown VISCA type (%d) received "
                            "from %s, ignoring.",
                            static_cast<int>(type), from);
            return;
    }
}

// Delivers a chat text together with whether it was meant for everybody. A message without text is
// rejected, so the callback never sees a null text.
void RecvdText(RuxCsConfClient* c, const char* sender, const RuxCsConfMsgParserMessage* m)
{
    const char* from = Label(sender);
    const RuxString* text = nullptr;
    bool broadcast = false;
    if (!RuxCsConfMsgGetText(m, &text, &broadcast) || !text)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfMsgRecvdText: Invalid Text message received from %s, "
                        "ignoring.",
                        from);
        return;
    }
    CONFCLIENT_LOG_(RUX_LOG_INFO, "ConfClientConfMsgRecvdText: Received Text message from %s.",
                    from);
    // The flag comes from the message itself and is not worked out from the sender.
    // RuxCsConfClientTextMessageSend sets it when no destination is given.
    if (c->callbacks.textMessageReceived)
        c->callbacks.textMessageReceived(c, c->userData, sender, text, broadcast ? 1 : 0);
}

// Tells the application that a participant switched one of its streams off or on again. The tables
// are not changed here.
void RecvdMediaOff(RuxCsConfClient* c, const char* sender, const RuxCsConfMsgParserMessage* m)
{
    const char* from = Label(sender);
    uint32_t stream = 0;
    // broadcast has to be fetched along with the other fields but is not passed on, because the
    // callback has no parameter for it.
    bool off = false, broadcast = false;
    if (!RuxCsConfMsgGetMediaOff(m, &stream, &off, &broadcast))
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfMsgRecvdMediaOff: Invalid Media Off message received from "
                        "%s, ignoring.",
                        from);
        return;
    }
    CONFCLIENT_LOG_(RUX_LOG_INFO,
                    "ConfClientConfMsgRecvdMediaOff: Received Media Off message (type=%d, off=%d) "
                    "from %s.",
                    static_cast<int>(stream), off ? 1 : 0, from);
    if (c->callbacks.mediaOffReceived)
        c->callbacks.mediaOffReceived(c, c->userData, sender, static_cast<int32_t>(stream),
                                      off ? 1 : 0);
}

// Parses a control message and hands it to the handler for its type. The handlers borrow the
// parsed message and pass pointers from it to the application. This function owns it and releases
// it after they return.
void ConfMsgRecvd(RuxCsConfClient* c, const char* sender, const char* body)
{
    RuxCsConfMsgParserMessage* m = RuxCsConfMsgCreateFromXml(body, std::strlen(body));
    if (!m)
    {
        CONFCLIENT_LOG_(RUX_LOG_WARNING,
                        "ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring.");
        return;
    }
    const char* from = Label(sender);
    const uint32_t type = RuxCsConfMsgGetType(m);
    switch (type)
    {
        // A message of this type holds nothing to act on, so it is treated as empty and not as a
        // parse error.
        case RUX_CS_CONFMSG_TYPE_UNKNOWN:
            CONFCLIENT_LOG_(RUX_LOG_WARNING,
                            "ConfClientConfMsgRecvd: Empty ConfMsg received from %s, ignoring.",
                            from);
            break;
        case RUX_CS_CONFMSG_TYPE_CAMERA:
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvd: Camera Control ConfMsg received from %s.",
                            from);
            RecvdCameraControl(c, sender, m);
            break;
        case RUX_CS_CONFMSG_TYPE_VISCA:
            CONFCLIENT_LOG_(
                RUX_LOG_INFO,
                "ConfClientConfMsgRecvd: VISCA Camera Control ConfMsg received from %s.", from);
            RecvdVisca(c, sender, m);
            break;
        case RUX_CS_CONFMSG_TYPE_TEXT:
            CONFCLIENT_LOG_(RUX_LOG_INFO, "ConfClientConfMsgRecvd: Text ConfMsg received from %s.",
                            from);
            RecvdText(c, sender, m);
            break;
        // Logged and nothing more: no callback reports it, although
        // RuxCsConfClientParticipantBlockMedia can send such a message.
        case RUX_CS_CONFMSG_TYPE_BLOCK_MEDIA:
            CONFCLIENT_LOG_(
                RUX_LOG_INFO,
                "ConfClientConfMsgRecvd: BlockMedia ConfMsg received from %s, ignoring.", from);
            break;
        case RUX_CS_CONFMSG_TYPE_MEDIA_OFF:
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvd: MediaOff ConfMsg received from %s.", from);
            RecvdMediaOff(c, sender, m);
            break;
        case RUX_CS_CONFMSG_TYPE_OTHER:
            CONFCLIENT_LOG_(RUX_LOG_INFO,
                            "ConfClientConfMsgRecvd: Other ConfMsg received from %s, ignoring.",
                            from);
            break;
        default:
            CONFCLIENT_LOG_(RUX_LOG_WARNING,
                            "ConfClientConfMsgRecvd: Unknown ConfMsg type (%d) received from %s, "
                            "ignoring.",
                            static_cast<int>(type), from);
            break;
    }
    // The single place where the message is released. Cases must therefore leave the switch with
    // break, as a return would leak it.
    RuxCsConfMsgParserMessageDelete(m);
}

// ---- Sending "ConfMsg" ----

// Takes a number, builds with build(message, number), sends and destroys the message; name is
// the operation's name without the prefix, step the building step's.
template <typename Build>
bool SendConfMsg(RuxCsConfClient* c, const char* destination, const char* name, const char* step,
                 Build build)
{
    // Taken before building because the number is part of the message. When building or sending
    // fails the number stays used, so receivers can see gaps: if number 4 fails, the next message
    // is number 5.
    const uint32_t number = TakeNumber(c, &RuxCsConfClient::confMsgMessageNumber);
    RuxCsConfMsgParserMessage message;
    // On failure there is no constructed message, so it is not destructed on this path.
    if (!build(&message, number))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: %s failed for message number %u.", name, step, number);
        return false;
    }
    const bool sent = RuxCsConfClientConfMsgSend(c, destination, &message);
    // Destroyed before the result is examined, so success and failure share the same clean-up.
    RuxCsConfMsgParserMessageDestruct(&message);
    if (!sent)
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: ConfClientConfMsgSend failed for message number %u.",
                        name, number);
    return sent;
}

// ---- Publishing ----

// What differs between cameras and recorders.
struct CameraKind
{
    using List = RuxCsConfDataCameraList;
    // Used only in the log line of RemoveAll. The step names below likewise serve only log lines,
    // to show which call failed.
    static constexpr const char* kPlural = "cameras";
    // Publish calls ListAdd, AddTable, ControlString and StatusString with the same arguments for
    // both kinds, so the functions named here and in RecorderKind must accept matching parameters.
    static constexpr auto ListAdd = RuxCsConfDataMessageCameraListAdd;
    static constexpr auto AddTable = RuxCsConfDataMessageAddCameraTable;
    static constexpr auto ControlString = RuxCsConfClientCameraControlConstructString;
    static constexpr auto StatusString = RuxCsConfDataCameraStatusConstructString;
    static constexpr const char* kControlStep = "ConfClientCameraControlConstructString";
    static constexpr const char* kStatusStep = "ConfDataCameraStatusConstructString";
    static constexpr const char* kListStep = "ConfDataMessageCameraListConstruct";
    static constexpr const char* kAddStep = "ConfDataMessageCameraListAdd";
    static constexpr const char* kTableStep = "ConfDataMessageAddCameraTable";
    static constexpr const char* kNoun = "camera";
};

struct RecorderKind
{
    using List = RuxCsConfDataRecorderList;
    // Mirrors CameraKind member by member. A member that Publish starts to use must be added to
    // both.
    static constexpr const char* kPlural = "recorders";
    static constexpr auto ListAdd = RuxCsConfDataMessageRecorderListAdd;
    static constexpr auto AddTable = RuxCsConfDataMessageAddRecorderTable;
    static constexpr auto ControlString = RuxCsConfClientRecorderControlConstructString;
    static constexpr auto StatusString = RuxCsConfDataRecorderStatusConstructString;
    static constexpr const char* kControlStep = "ConfClientRecorderControlConstructString";
    static constexpr const char* kStatusStep = "ConfDataRecorderStatusConstructString";
    static constexpr const char* kListStep = "ConfDataMessageRecorderListConstruct";
    static constexpr const char* kAddStep = "ConfDataMessageRecorderListAdd";
    static constexpr const char* kTableStep = "ConfDataMessageAddRecorderTable";
    static constexpr const char* kNoun = "recorder";
};

// One entry (or none, for RemoveAll) published to the conference as a Pub message.
struct Entry
{
    // Callers fill this struct by position, so the order of the fields matters, above all for the
    // two booleans at the end, which could be swapped without a compiler error. It is not read
    // when id is null.
    uint32_t itemType;
    const RuxString* id;  // null: RemoveAll
    // This and the other pointers are borrowed for the length of the Publish call. A null means
    // that the caller gives no value for the field.
    const RuxString* name;
    const RuxString* type;
    // A pointer so that a missing control differs from control flags of 0. With 0, Publish still
    // builds a text, an empty one, and the entry carries it.
    const int32_t* control;
    const RuxString* source;
    const int32_t* status;
    // Adds the participant's own URI to the entry. Set when a device is first published, and not
    // for changes and removals.
    bool withUri;
    // Marks the table as complete and not as a set of changes. RemoveAll sets it with an empty
    // list, which says that no entries remain.
    bool full;
};

template <typename K>
bool Publish(RuxCsConfClient* c, const char* name, const Entry& e)
{
    // These two clean up after themselves on every return. The list, the message and the encoded
    // text do not, so each return added below must release whichever of them exist at that point.
    OwnedString control, status;
    if (e.control)
    {
        // The flags travel as text, and the matching FromString function turns them back into
        // flags in DeviceListGetInfo.
        control.built = K::ControlString(&control.s, *e.control, Allocator()) != nullptr;
        if (!control.built)
        {
            CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: %s failed.", name, K::kControlStep);
            return false;
        }
    }
    if (e.status)
    {
        status.built =
            K::StatusString(&status.s, static_cast<uint32_t>(*e.status), Allocator()) != nullptr;
        if (!status.built)
        {
            CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: %s failed.", name, K::kStatusStep);
            return false;
        }
    }
    // Built even for RemoveAll, where it stays empty.
    typename K::List list;
    if (!RuxVectorConstructDefault(&list, Allocator()))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: %s failed.", name, K::kListStep);
        return false;
    }
    uint32_t number;
    if (e.id)
    {
        // The entry is always filed under this client's own routerAltId, so the client can only
        // publish its own devices.
        if (!K::ListAdd(&list, e.itemType, &c->routerAltId, e.id, e.name, e.type, control.get(),
                        e.source, status.get(), e.withUri ? &c->participantUri : nullptr))
        {
            CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: %s failed.", name, K::kAddStep);
            RuxVectorDestruct(&list);
            return false;
        }
        // Taken only after the entry was added, so a failure up to here uses up no number. Later
        // failures do.
        number = TakeNumber(c, &RuxCsConfClient::confDataMessageNumber);
        CONFCLIENT_LOG_(RUX_LOG_INFO, "%s: Sending %s %s using message number %u.", name, K::kNoun,
                        RuxStringCStr(e.id), number);
    }
    else
    {
        number = TakeNumber(c, &RuxCsConfClient::confDataMessageNumber);
        CONFCLIENT_LOG_(RUX_LOG_INFO, "%s: Removing all %s using message number %u.", name,
                        K::kPlural, number);
    }
    RuxCsConfDataParserMessage message;
    if (!RuxCsConfDataMessageConstruct(&message, number, RUXCSCONFDATAPARSERMESSAGETYPES_Pub))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "%s: ConfDataMessageConstruct failed to create message number %u.", name,
                        number);
        RuxVectorDestruct(&list);
        return false;
    }
    const bool added = K::AddTable(&message, e.full, &list);
    // Done before added is checked, so that neither the success nor the failure path has to
    // remember it.
    RuxVectorDestruct(&list);
    if (!added)
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "%s: %s failed for message number %u.", name, K::kTableStep,
                        number);
        RuxCsConfDataParserMessageDestruct(&message);
        return false;
    }
    RuxString text;
    const bool encoded = RuxCsConfDataMessageEncodeToXml(&text, &message) != nullptr;
    // The text now holds everything to be sent, so the message can go whether or not encoding
    // worked. On failure there is no text to destruct.
    RuxCsConfDataParserMessageDestruct(&message);
    if (!encoded)
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "%s: ConfDataMessageEncodeToXml failed for message number %u.", name,
                        number);
        return false;
    }
    // The null recipient means that no single participant is addressed. Entries go to the
    // conference, and the tables here change only when a Notify comes back through ConfDataRecvd.
    // Publishing does not alter confData itself.
    const uint32_t result = RuxLocalParticipantSendConferenceGenericData(
        c->localParticipant, nullptr, "ConfData", RuxStringCStr(&text));
    RuxStringDestruct(&text);
    if (result != RUX_LOCALPARTICIPANT_GENERICDATA_SENT)
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "%s: LocalParticipantSendConferenceGenericData failed for message number "
                        "%u.",
                        name, number);
        return false;
    }
    return true;
}

// Reads a device list entry: control and status texts parsed, presence reported.
template <typename List, typename GetInfo>
bool DeviceListGetInfo(GetInfo getInfo, int32_t (*controlFromString)(const RuxString*),
                       uint32_t (*statusFromString)(const RuxString*), const List* list,
                       size_t index, uint32_t* itemType, const RuxString** altId,
                       const RuxString** id, const RuxString** name, const RuxString** type,
                       uint8_t* controlPresent, int32_t* controlFlags, const RuxString** source,
                       uint8_t* statusPresent, uint32_t* status, const RuxString** participantUri)
{
    // These four outputs are written without further checks below, so they are required. The
    // others are optional and may be null.
    if (!list || !controlPresent || !controlFlags || !statusPresent || !status)
        return false;
    uint32_t kind = 0;
    const RuxString *a = nullptr, *i = nullptr, *n = nullptr, *t = nullptr, *ctl = nullptr,
                    *src = nullptr, *st = nullptr, *uri = nullptr;
    // An entry without an alternative id or an id cannot be told apart from others and is refused.
    // No output has been written at this point, so after false the caller's variables are
    // unchanged.
    if (!getInfo(list, index, &kind, &a, &i, &n, &t, &ctl, &src, &st, &uri) || !a || !i)
        return false;
    if (itemType)
        *itemType = kind;
    if (altId)
        *altId = a;
    if (id)
        *id = i;
    if (name)
        *name = n;
    if (type)
        *type = t;
    if (source)
        *source = src;
    if (participantUri)
        *participantUri = uri;
    *controlPresent = ctl ? 1 : 0;
    *controlFlags = ctl ? controlFromString(ctl) : 0;
    *statusPresent = st ? 1 : 0;
    *status = st ? statusFromString(st) : 0;
    return true;
}
}  // namespace

// ---- Module ----

bool RuxCsConfClientInitialize(void)
{
    // May be called more than once. The count decides which call does the work, and each call
    // needs its own RuxCsConfClientUninitialize.
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void RuxCsConfClientUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

RuxLogCategory RuxCsConfClientGetLogCategory(void)
{
    return g_category;
}

int32_t RuxCsConfClientGetInitCount_(void)
{
    return g_initCount;
}

// Passing null goes back to the default allocator. The pointer is stored without a lock and not
// owned, so set it while no client is in use and keep the allocator alive as long as it is set.
void RuxCsConfClientSetAllocator_(RuxAllocator* allocator)
{
    g_allocator = allocator;
}

// ---- Life cycle ----

RuxCsConfClient* RuxCsConfClientConstruct(RuxCsConfClient* c, RuxLocalParticipant* localParticipant,
                                          const RuxCsConfClientCallbacks* callbacks, void* userData)
{
    // Builds the members one after another and on a failure takes down those already built, newest
    // first, before returning null. A new member needs its own clean-up in each later failure
    // branch and in RuxCsConfClientDestruct.
    if (!c || !localParticipant || !callbacks)
        return nullptr;
    // The client needs a URI because both its published address and its key in the tables come
    // from it. This is checked before anything is built, so nothing has to be undone.
    const RuxUri* uri = RuxLocalParticipantGetUri(localParticipant);
    if (!uri)
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "ConfClientConstruct construct failed - Local Participant does not have a "
                        "URI.");
        return nullptr;
    }
    if (!RuxMutexConstruct(&c->lock))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "ConfClientConstruct construct failed - MutexConstruct failed.");
        return nullptr;
    }
    if (!RuxCsConfDataConstruct(&c->confData))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "ConfClientConstruct construct failed - ConfDataConstruct failed.");
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    // Constructed empty first, because RuxUriAsString writes into an existing string.
    if (!RuxStringConstructDefault(&c->participantUri, Allocator()))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "ConfClientConstruct construct failed - StringConstructDefault of "
                        "participantUri failed.");
        RuxCsConfDataDestruct(&c->confData);
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    if (!RuxUriAsString(uri, &c->participantUri))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "ConfClientConstruct construct failed - UriAsString failed.");
        RuxStringDestruct(&c->participantUri);
        RuxCsConfDataDestruct(&c->confData);
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    // This call constructs routerAltId and on failure destructs it again itself, which is why the
    // branch below does not touch it.
    if (!RuxCsRouterConstructAltIdFromUri(&c->routerAltId, uri))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR,
                        "ConfClientConstruct construct failed - ConstructAltIdFromUri failed.");
        RuxStringDestruct(&c->participantUri);
        RuxCsConfDataDestruct(&c->confData);
        RuxMutexDestruct(&c->lock);
        return nullptr;
    }
    // The struct is copied, so the caller's may go away after this call. The local participant and
    // userData are stored as plain pointers and must stay valid for as long as the client uses
    // them.
    c->callbacks = *callbacks;
    c->localParticipant = localParticipant;
    // The two kinds of message are numbered independently, each from 0.
    c->confDataMessageNumber = 0;
    c->confMsgMessageNumber = 0;
    c->userData = userData;
    return c;
}

void RuxCsConfClientDestruct(RuxCsConfClient* c)
{
    if (!c)
        return;
    // Takes down in the reverse order of construction. The lock goes last and is not taken, so no
    // other thread may still be using the client. The local participant is not owned and is left
    // alone.
    RuxStringDestruct(&c->routerAltId);
    RuxStringDestruct(&c->participantUri);
    RuxCsConfDataDestruct(&c->confData);
    RuxMutexDestruct(&c->lock);
}

void RuxCsConfClientClear(RuxCsConfClient* c)
{
    if (!c)
        return;
    // Empties the tables only. The counters, callbacks and identity stay, so the client can go on
    // being used and its message numbers continue. The application gets no change callback from
    // here.
    RuxMutexGuard guard(&c->lock);
    RuxCsConfDataClear(&c->confData);
}

// ---- Receiving ----

void RuxCsConfClientGenericDataReceived(RuxCsConfClient* c, RuxLocalParticipant* localParticipant,
                                        const char* sender, const char* identifier,
                                        const char* body, uint32_t length)
{
    // localParticipant is needed only for the relay callback below, but a null is refused for
    // every kind of message.
    if (!c || !localParticipant || !identifier || !body)
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "ConfClientGenericDataReceived invalid parameter.");
        return;
    }
    // The comparison is exact and case sensitive. An identifier such as "confdata" counts as
    // unknown and goes to the relay.
    if (std::strcmp(identifier, "ConfData") == 0)
    {
        ConfDataRecvd(c, sender, body);
        return;
    }
    if (std::strcmp(identifier, "ConfMsg") == 0)
    {
        ConfMsgRecvd(c, sender, body);
        return;
    }
    // This callback differs from the others in that it receives the local participant in place of
    // the client and its userData. It is also the only user of length, since the two known kinds
    // measure body with strlen.
    if (c->callbacks.genericDataReceived)
    {
        CONFCLIENT_LOG_(RUX_LOG_INFO,
                        "ConfClientGenericDataReceived relaying to app unknown message id: %s",
                        identifier);
        c->callbacks.genericDataReceived(localParticipant, sender, identifier, body, length);
        return;
    }
    CONFCLIENT_LOG_(RUX_LOG_INFO, "ConfClientGenericDataReceived unknown message id: %s",
                    identifier);
}

// ---- Sending "ConfMsg" ----

bool RuxCsConfClientConfMsgSend(RuxCsConfClient* c, const char* destination,
                                const RuxCsConfMsgParserMessage* message)
{
    // Sends a message that is already built. The encoded text exists from here on, so each later
    // return has to destruct it.
    if (!c || !message)
        return false;
    RuxString text;
    if (!RuxCsConfMsgEncodeToXml(&text, message))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "ConfClientConfMsgSend: ConfMsgEncodeToXm failed.");
        return false;
    }
    // haveRemote records whether remote was filled in. It decides both the recipient of the send
    // and whether remote has to be destructed.
    RuxRemoteParticipant remote{};
    bool haveRemote = false;
    // A null destination skips the lookup and addresses no single participant. A given destination
    // must be a valid URI of someone in the conference, otherwise nothing is sent. It never falls
    // back to a broadcast.
    if (destination)
    {
        RuxUri uri;
        if (!RuxUriConstructCStr(&uri, destination, Allocator()))
        {
            CONFCLIENT_LOG_(RUX_LOG_ERROR,
                            "ConfClientConfMsgSend: Could not convert destination (%s) to uri.",
                            destination);
            RuxStringDestruct(&text);
            return false;
        }
        haveRemote =
            RuxLocalParticipantFindRemoteParticipant(c->localParticipant, &remote, &uri) != nullptr;
        // Only the lookup needs the URI, so it is released before the result is checked and both
        // paths are covered.
        RuxUriDestruct(&uri);
        if (!haveRemote)
        {
            CONFCLIENT_LOG_(RUX_LOG_ERROR,
                            "ConfClientConfMsgSend: Could not find destination (%s) in conference.",
                            destination);
            RuxStringDestruct(&text);
            return false;
        }
    }
    const uint32_t result = RuxLocalParticipantSendConferenceGenericData(
        c->localParticipant, haveRemote ? &remote : nullptr, "ConfMsg", RuxStringCStr(&text));
    if (haveRemote)
        RuxRemoteParticipantDestruct(&remote);
    RuxStringDestruct(&text);
    // Any other result counts as a failure. The reason is not passed on, and callers such as
    // SendConfMsg log only that the send failed.
    return result == RUX_LOCALPARTICIPANT_GENERICDATA_SENT;
}

bool RuxCsConfClientCameraDefaultControlStart(RuxCsConfClient* c, const char* destination,
                                              const RuxString* cameraId, const int32_t* pan,
                                              const int32_t* tilt, const int32_t* zoom,
                                              const int32_t* focus, uint32_t timeout)
{
    // A camera belongs to one participant, so unlike text messages the camera calls insist on a
    // destination.
    if (!c || !destination || !cameraId)
        return false;
    return SendConfMsg(c, destination, "ConfClientCameraDefaultControlStart",
                       "ConfMsgConstructCameraStart",
                       [&](RuxCsConfMsgParserMessage* m, uint32_t n)
                       {
                           // The direction pointers may be null, which leaves that direction out.
                           // The lambda captures by reference, which works because SendConfMsg
                           // runs it before this function returns.
                           return RuxCsConfMsgConstructCameraStart(m, n, cameraId, pan, tilt, zoom,
                                                                   focus, timeout) != nullptr;
                       });
}

bool RuxCsConfClientCameraDefaultControlContinue(RuxCsConfClient* c, const char* destination,
                                                 const RuxString* cameraId)
{
    // Needs the same destination and camera id as the Start it follows, since it carries nothing
    // else to identify the movement.
    if (!c || !destination || !cameraId)
        return false;
    return SendConfMsg(c, destination, "ConfClientCameraDefaultControlContinue",
                       "ConfMsgConstructCameraContinue",
                       [&](RuxCsConfMsgParserMessage* m, uint32_t n)
                       { return RuxCsConfMsgConstructCameraContinue(m, n, cameraId) != nullptr; });
}

bool RuxCsConfClientCameraDefaultControlStop(RuxCsConfClient* c, const char* destination,
                                             const RuxString* cameraId)
{
    // Carries only the camera id, so it ends the movement as a whole and not a single direction.
    if (!c || !destination || !cameraId)
        return false;
    return SendConfMsg(c, destination, "ConfClientCameraDefaultControlStop",
                       "ConfMsgConstructCameraStop",
                       [&](RuxCsConfMsgParserMessage* m, uint32_t n)
                       { return RuxCsConfMsgConstructCameraStop(m, n, cameraId) != nullptr; });
}

bool RuxCsConfClientCameraViscaControlCommand(RuxCsConfClient* c, const char* destination,
                                              const RuxString* cameraId, const RuxDataBuffer* visca)
{
    // An empty buffer is not checked for here, only a missing one.
    if (!c || !destination || !cameraId || !visca)
        return false;
    return SendConfMsg(
        c, destination, "ConfClientCameraViscaControlCommand", "ConfMsgConstructVisca",
        [&](RuxCsConfMsgParserMessage* m, uint32_t n)
        {
            return RuxCsConfMsgConstructVisca(m, n, cameraId, RUXCSCONFMSGPARSERVISCATYPE_Command,
                                              visca) != nullptr;
        });
}

bool RuxCsConfClientCameraViscaControlResponse(RuxCsConfClient* c, const char* destination,
                                               const RuxString* cameraId,
                                               const RuxDataBuffer* visca)
{
    // Differs from the command call only in the type put into the message, which decides which of
    // the two callbacks runs at the receiving end.
    if (!c || !destination || !cameraId || !visca)
        return false;
    return SendConfMsg(
        c, destination, "ConfClientCameraViscaControlResponse", "ConfMsgConstructVisca",
        [&](RuxCsConfMsgParserMessage* m, uint32_t n)
        {
            return RuxCsConfMsgConstructVisca(m, n, cameraId, RUXCSCONFMSGPARSERVISCATYPE_Response,
                                              visca) != nullptr;
        });
}

bool RuxCsConfClientTextMessageSend(RuxCsConfClient* c, const char* destination,
                                    const RuxString* text)
{
    // The destination may be null, in which case the text goes to everybody.
    if (!c || !text)
        return false;
    return SendConfMsg(
        c, destination, "ConfClientTextMessageSend", "ConfMsgConstructText",
        [&](RuxCsConfMsgParserMessage* m, uint32_t n)
        { return RuxCsConfMsgConstructText(m, n, text, destination ? 0 : 1) != nullptr; });
}

bool RuxCsConfClientParticipantBlockMedia(RuxCsConfClient* c, const char* destination,
                                          int32_t streamType, bool block)
{
    if (!c)
        return false;
    return SendConfMsg(
        c, destination, "ConfClientParticipantBlockMedia", "ConfMsgConstructBlockMedia",
        [&](RuxCsConfMsgParserMessage* m, uint32_t n)
        {
            // The stream type is passed on without a range check. The cast only changes its
            // signedness.
            return RuxCsConfMsgConstructBlockMedia(m, n, static_cast<uint32_t>(streamType), block,
                                                   destination ? 0 : 1) != nullptr;
        });
}

bool RuxCsConfClientParticipantMediaOff(RuxCsConfClient* c, const char* destination,
                                        int32_t streamType, bool off)
{
    if (!c)
        return false;
    return SendConfMsg(c, destination, "ConfClientParticipantMediaOff", "ConfMsgConstructMediaOff",
                       [&](RuxCsConfMsgParserMessage* m, uint32_t n)
                       {
                           // Uses the same rule as the text message: no destination means
                           // broadcast 1. RecvdMediaOff casts the stream type back to signed at
                           // the other end.
                           return RuxCsConfMsgConstructMediaOff(
                                      m, n, static_cast<uint32_t>(streamType), off,
                                      destination ? 0 : 1) != nullptr;
                       });
}

// ---- Publishing ----

bool RuxCsConfClientCameraPublish(RuxCsConfClient* c, int32_t full, const RuxString* cameraId,
                                  const RuxString* cameraName, const RuxString* cameraType,
                                  int32_t controlFlags, const RuxString* cameraSource,
                                  int32_t status)
{
    // A first publication describes the whole camera, so all four texts are required, unlike in
    // RuxCsConfClientCameraUpdate.
    if (!c || !cameraId || !cameraName || !cameraType || !cameraSource)
        return false;
    // The flags and status are parameters of this function, and their addresses stay valid because
    // Publish finishes with them before it returns. The true adds the participant's URI. Any
    // nonzero full marks the table as complete.
    return Publish<CameraKind>(c, "ConfClientCameraPublish",
                               {RUXCSCONFDATAPARSERITEMTYPE_Add, cameraId, cameraName, cameraType,
                                &controlFlags, cameraSource, &status, true, full != 0});
}

bool RuxCsConfClientCameraUpdate(RuxCsConfClient* c, const RuxString* cameraId,
                                 const RuxString* cameraName, const RuxString* cameraType,
                                 const int32_t* controlFlags, const RuxString* cameraSource,
                                 const int32_t* status)
{
    // Only the id is needed to find the camera. The other values may be null when they are not
    // part of the change.
    if (!c || !cameraId)
        return false;
    // The two false values leave out the URI and mark the table as partial, so one changed camera
    // does not present itself as the whole list.
    return Publish<CameraKind>(c, "ConfClientCameraUpdate",
                               {RUXCSCONFDATAPARSERITEMTYPE_Change, cameraId, cameraName,
                                cameraType, controlFlags, cameraSource, status, false, false});
}

bool RuxCsConfClientCameraRemove(RuxCsConfClient* c, const RuxString* cameraId)
{
    if (!c || !cameraId)
        return false;
    // A partial table with one entry that holds nothing but its type and id, which is enough to
    // name the camera to remove.
    return Publish<CameraKind>(c, "ConfClientCameraRemove",
                               {RUXCSCONFDATAPARSERITEMTYPE_Remove, cameraId, nullptr, nullptr,
                                nullptr, nullptr, nullptr, false, false});
}

bool RuxCsConfClientCameraRemoveAll(RuxCsConfClient* c)
{
    if (!c)
        return false;
    // The null id makes Publish send an empty list, and the final true marks it as complete.
    // Unlike a removal by id, this needs no knowledge of which cameras were published.
    return Publish<CameraKind>(c, "ConfClientCameraRemoveAll",
                               {RUXCSCONFDATAPARSERITEMTYPE_Remove, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, false, true});
}

bool RuxCsConfClientRecorderPublish(RuxCsConfClient* c, int32_t full, const RuxString* recorderId,
                                    const RuxString* recorderName, const RuxString* recorderType,
                                    int32_t controlFlags, const RuxString* recorderSource,
                                    int32_t status)
{
    // The same requirements as for a camera. The recorder calls differ only in the kind given to
    // Publish, and so in the table and the texts used.
    if (!c || !recorderId || !recorderName || !recorderType || !recorderSource)
        return false;
    return Publish<RecorderKind>(
        c, "ConfClientRecorderPublish",
        {RUXCSCONFDATAPARSERITEMTYPE_Add, recorderId, recorderName, recorderType, &controlFlags,
         recorderSource, &status, true, full != 0});
}

bool RuxCsConfClientRecorderUpdate(RuxCsConfClient* c, const RuxString* recorderId,
                                   const RuxString* recorderName, const RuxString* recorderType,
                                   const int32_t* controlFlags, const RuxString* recorderSource,
                                   const int32_t* status)
{
    // As with cameras, null values stand for fields that the caller does not give.
    if (!c || !recorderId)
        return false;
    return Publish<RecorderKind>(
        c, "ConfClientRecorderUpdate",
        {RUXCSCONFDATAPARSERITEMTYPE_Change, recorderId, recorderName, recorderType, controlFlags,
         recorderSource, status, false, false});
}

bool RuxCsConfClientRecorderRemove(RuxCsConfClient* c, const RuxString* recorderId)
{
    if (!c || !recorderId)
        return false;
    return Publish<RecorderKind>(c, "ConfClientRecorderRemove",
                                 {RUXCSCONFDATAPARSERITEMTYPE_Remove, recorderId, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, false, false});
}

bool RuxCsConfClientRecorderRemoveAll(RuxCsConfClient* c)
{
    if (!c)
        return false;
    // An empty complete recorder table. The camera table is not part of the message.
    return Publish<RecorderKind>(c, "ConfClientRecorderRemoveAll",
                                 {RUXCSCONFDATAPARSERITEMTYPE_Remove, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, false, true});
}

// ---- Control texts ----

RuxString* RuxCsConfClientCameraControlConstructString(RuxString* out, int32_t flags,
                                                       RuxAllocator* allocator)
{
    // On success out is a constructed string that the caller must destruct. On null there is
    // nothing to destruct. A null allocator selects the module's own.
    if (!out || !RuxStringConstructDefault(out, allocator ? allocator : Allocator()))
        return nullptr;
    // No flags gives an empty string and not null, so callers can tell this from a failure.
    if (flags == 0)
        return out;
    const char* text = "Unknown";
    // The test for both flags has to come first, or the single tests would hide the second word.
    // Bits beyond these two do not show when a known one is set: camera plus a foreign bit gives
    // "Camera", and a foreign bit alone gives "Unknown".
    if ((flags & RUX_CS_CONFCLIENT_CAMERA_CONTROL_CAMERA) &&
        (flags & RUX_CS_CONFCLIENT_CAMERA_CONTROL_VISCA))
        text = "Camera Visca";
    else if (flags & RUX_CS_CONFCLIENT_CAMERA_CONTROL_CAMERA)
        text = "Camera";
    else if (flags & RUX_CS_CONFCLIENT_CAMERA_CONTROL_VISCA)
        text = "Visca";
    if (!RuxStringAssignCStr(out, text))
    {
        // Restores the state from before the call, so that null always means that out holds no
        // string.
        RuxStringDestruct(out);
        return nullptr;
    }
    return out;
}

// Reverses RuxCsConfClientCameraControlConstructString by collecting a flag for each word. Order
// and repetition do not matter. A null or blank text gives 0.
int32_t RuxCsConfClientCameraControlFromString(const RuxString* text)
{
    if (!text)
        return 0;
    const char* s = RuxStringData(text);
    const size_t n = RuxStringLength(text);
    int32_t flags = 0;
    // There is no increment in the header because i moves by one over a space and by a whole word
    // otherwise. For "Camera Visca" the words run from 0 to 6 and from 7 to 12, and both flags get
    // set.
    for (size_t i = 0; i < n;)
    {
        if (s[i] == ' ')
        {
            ++i;
            continue;
        }
        // Only a space ends a word. The bound on end is tested first, so the scan does not depend
        // on a terminating character.
        size_t end = i;
        while (end < n && s[end] != ' ') ++end;
        const size_t length = end - i;
        // A token stands for a word it begins; only the token's own length is compared.
        if (length <= 6 && std::strncmp("Camera", s + i, length) == 0)
            flags |= RUX_CS_CONFCLIENT_CAMERA_CONTROL_CAMERA;
        else if (length <= 5 && std::strncmp("Visca", s + i, length) == 0)
            flags |= RUX_CS_CONFCLIENT_CAMERA_CONTROL_VISCA;
        else
            flags |= ~static_cast<int32_t>(3);
        // end lies past at least one character, so the loop always advances. "Cam" counts as
        // "Camera", while "Cameras" is too long for either word and sets all bits but the lowest
        // two, giving -4.
        i = end;
    }
    return flags;
}

RuxString* RuxCsConfClientRecorderControlConstructString(RuxString* out, int32_t flags,
                                                         RuxAllocator* allocator)
{
    if (!out || !RuxStringConstructDefault(out, allocator ? allocator : Allocator()))
        return nullptr;
    // No recorder control flags have a name here, so any nonzero value becomes the same word and
    // the value itself is lost.
    if (flags != 0 && !RuxStringAssignCStr(out, "Unknown"))
    {
        RuxStringDestruct(out);
        return nullptr;
    }
    return out;
}

int32_t RuxCsConfClientRecorderControlFromString(const RuxString* text)
{
    // The counterpart of the text above: any text at all gives -1, which is all bits set. Flags of
    // 5 written as "Unknown" therefore read back as -1, and only 0 survives the round trip.
    return text && RuxStringLength(text) ? -1 : 0;
}

RuxString* RuxCsRouterConstructAltIdFromUri(RuxString* out, const RuxUri* uri)
{
    // Derives the short identifier under which this client files its devices and looks itself up
    // in the participant table. Both uses need the same result for the same URI, so a change here
    // changes which entries count as the client's own.
    if (!out || !uri)
        return nullptr;
    if (!RuxStringConstructDefault(out, Allocator()))
    {
        CONFCLIENT_LOG_(RUX_LOG_FATAL, "ConstructAltIdFromUri: StringConstructDefault failed.");
        return nullptr;
    }
    // An empty result is treated like a failure, because an empty identifier could not tell
    // participants apart.
    if (!RuxUriGetUserHostPort(uri, out) || RuxStringLength(out) == 0)
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "ConstructAltIdFromUri: Uri has no authority.");
        RuxStringDestruct(out);
        return nullptr;
    }
    // The identifier ends at the first ":" or "@", except for a ":" inside the brackets of an
    // IPv6 literal: cut there, every such host would give "[2001"-like identifiers that collide.
    const char* s = RuxStringData(out);
    // The scan stops at end without changing the string. For "router1@host:5061" it stops at 7 and
    // leaves "router1". For "[a:b]:5061" the colon at 2 is inside the brackets, so it stops at 5
    // and leaves "[a:b]".
    const size_t n = RuxStringLength(out);
    bool bracket = false;
    size_t end = 0;
    for (; end < n; ++end)
    {
        if (s[end] == '[')
            bracket = true;
        else if (s[end] == ']')
            bracket = false;
        else if (s[end] == '@' || (s[end] == ':' && !bracket))
            break;
    }
    // When no separator was found, end equals n and the whole text already is the identifier, so
    // no assignment is needed.
    if (end < n && !RuxStringAssignCStrLen(out, s, end))
    {
        CONFCLIENT_LOG_(RUX_LOG_ERROR, "ConstructAltIdFromUri: Uri has no authority.");
        RuxStringDestruct(out);
        return nullptr;
    }
    return out;
}

// ---- Reading the tables ----

size_t RuxCsConfClientCameraGetList(RuxCsConfClient* c, RuxCsConfDataCameraList* list)
{
    // Returns 0 for a missing argument as well as for an empty table.
    if (!c || !list)
        return 0;
    // The lock is held while the list is filled, so the list reflects one state of the table and
    // not a half-applied notification.
    RuxMutexGuard guard(&c->lock);
    return RuxCsConfDataCameraDataGetList(&c->confData.cameras, list);
}

bool RuxCsConfClientCameraListGetInfo(const RuxCsConfDataCameraList* list, size_t index,
                                      uint32_t* itemType, const RuxString** altId,
                                      const RuxString** cameraId, const RuxString** cameraName,
                                      const RuxString** cameraType, uint8_t* controlPresent,
                                      int32_t* controlFlags, const RuxString** cameraSource,
                                      uint8_t* statusPresent, uint32_t* status,
                                      const RuxString** participantUri)
{
    // Takes no client and no lock, because it reads from the list alone. It therefore works for a
    // list from RuxCsConfClientCameraGetList as well as for the one given to the cameraListChanged
    // callback.
    return DeviceListGetInfo(RuxCsConfDataMessageCameraListGetInfo,
                             RuxCsConfClientCameraControlFromString,
                             RuxCsConfDataCameraStatusFromString, list, index, itemType, altId,
                             cameraId, cameraName, cameraType, controlPresent, controlFlags,
                             cameraSource, statusPresent, status, participantUri);
}

size_t RuxCsConfClientRecorderGetList(RuxCsConfClient* c, RuxCsConfDataRecorderList* list)
{
    if (!c || !list)
        return 0;
    // The same lock as for the other tables, since ConfDataRecvd may change all of them within one
    // notification.
    RuxMutexGuard guard(&c->lock);
    return RuxCsConfDataRecorderDataGetList(&c->confData.recorders, list);
}

bool RuxCsConfClientRecorderListGetInfo(const RuxCsConfDataRecorderList* list, size_t index,
                                        uint32_t* itemType, const RuxString** altId,
                                        const RuxString** recorderId,
                                        const RuxString** recorderName,
                                        const RuxString** recorderType, uint8_t* controlPresent,
                                        int32_t* controlFlags, const RuxString** recorderSource,
                                        uint8_t* statusPresent, uint32_t* status,
                                        const RuxString** participantUri)
{
    // Uses the recorder readers in place of the camera ones. Here the control flags can only be 0
    // or -1, because recorder control texts have no known words.
    return DeviceListGetInfo(RuxCsConfDataMessageRecorderListGetInfo,
                             RuxCsConfClientRecorderControlFromString,
                             RuxCsConfDataRecorderStatusFromString, list, index, itemType, altId,
                             recorderId, recorderName, recorderType, controlPresent, controlFlags,
                             recorderSource, statusPresent, status, participantUri);
}

void RuxCsConfClientRecorderGetStatus(RuxCsConfClient* c, uint8_t* recording, uint8_t* webcast)
{
    // Stay 0 for a null client, so the outputs are written in every case and report that nothing
    // is running.
    uint64_t recordings = 0, webcasts = 0;
    if (c)
    {
        // Both counts are read under one lock, so they belong to the same state of the table.
        RuxMutexGuard guard(&c->lock);
        recordings = c->confData.recorders.recordingCount;
        webcasts = c->confData.recorders.webcastingCount;
    }
    // The counts cover all recorders in the conference and are reduced to yes or no: three active
    // recordings give 1, the same as a single one. Either output may be null.
    if (recording)
        *recording = recordings ? 1 : 0;
    if (webcast)
        *webcast = webcasts ? 1 : 0;
}

size_t RuxCsConfClientParticipantGetList(RuxCsConfClient* c, RuxCsConfDataParticipantList* list)
{
    if (!c || !list)
        return 0;
    // Held until the list is filled, as for the device tables.
    RuxMutexGuard guard(&c->lock);
    return RuxCsConfDataParticipantDataGetList(&c->confData.participants, list);
}

bool RuxCsConfClientParticipantListGetInfo(const RuxCsConfDataParticipantList* list, size_t index,
                                           uint32_t* itemType, const RuxString** altId,
                                           const RuxString** endpointId, const RuxString** userId,
                                           const uint32_t** clientType, const uint32_t** clearance,
                                           const uint32_t** job, const RuxBool** videoBlocked,
                                           const RuxBool** shareBlocked,
                                           const RuxBool** audioBlocked,
                                           const RuxString** participantUri)
{
    // The caller has to provide these three outputs. The optional ones are itemType and altId,
    // which are read into locals first and then copied if wanted.
    if (!clientType || !clearance || !job)
        return false;
    uint32_t kind = 0;
    const RuxString* key = nullptr;
    // Audio comes before share in this call, while this function takes share before audio. Both
    // have the same type, so a swap would compile and mix up the two states.
    if (!RuxCsConfDataMessageParticipantListGetInfo(list, index, &kind, &key, endpointId, userId,
                                                    clientType, clearance, job, videoBlocked,
                                                    audioBlocked, shareBlocked, participantUri))
        return false;
    if (itemType)
        *itemType = kind;
    if (altId)
        *altId = key;
    return true;
}

void RuxCsConfClientParticipantGetLocalInfo(RuxCsConfClient* c, uint32_t* clearance, uint32_t* job,
                                            uint8_t* videoBlocked, uint8_t* audioBlocked,
                                            uint8_t* shareBlocked)
{
    // These defaults are what the caller sees when the client is null or the participant is not in
    // the table yet.
    uint32_t cl = 0, jb = 0;
    uint8_t v = 0, a = 0, s = 0;
    if (c)
    {
        RuxMutexGuard guard(&c->lock);
        // Looks up this client's own entry by the identifier made at construction. The entry
        // belongs to the table, so its values are copied while the lock is held and the pointer is
        // not used afterwards.
        const RuxCsConfDataParticipantEntry* e =
            RuxCsConfDataParticipantDataFind(&c->confData.participants, &c->routerAltId);
        if (e)
        {
            cl = e->Clearance;
            jb = e->Job;
            v = e->VideoBlocked ? 1 : 0;
            a = e->AudioBlocked ? 1 : 0;
            s = e->ShareBlocked ? 1 : 0;
        }
    }
    // Every output is optional. An absent entry gives the same zeros as an entry whose values are
    // all zero, so callers cannot tell these cases apart here.
    if (clearance)
        *clearance = cl;
    if (job)
        *job = jb;
    if (videoBlocked)
        *videoBlocked = v;
    if (audioBlocked)
        *audioBlocked = a;
    if (shareBlocked)
        *shareBlocked = s;
}

size_t RuxCsConfClientRouterGetList(RuxCsConfClient* c, RuxCsConfDataRouterList* list)
{
    if (!c || !list)
        return 0;
    // Guards the router table against a notification that arrives while the list is being filled.
    RuxMutexGuard guard(&c->lock);
    return RuxCsConfDataRouterTableGetList(&c->confData.routers, list);
}

bool RuxCsConfClientRouterListGetInfo(const RuxCsConfDataRouterList* list, size_t index,
                                      uint32_t* itemType, const RuxString** routerId,
                                      const RuxCsConfDataParserOnJoinType** videoBlockOnJoin,
                                      const RuxCsConfDataParserOnJoinType** audioBlockOnJoin,
                                      const RuxCsConfDataParserOnJoinType** shareBlockOnJoin,
                                      const RuxCsConfDataParserOnJoinType** videoOffOnJoin,
                                      const RuxCsConfDataParserOnJoinType** audioOffOnJoin)
{
    uint32_t kind = 0;
    const RuxString* id = nullptr;
    // The nulls skip the second value that the table keeps for each setting, which this function
    // does not offer its callers.
    if (!RuxCsConfDataMessageRouterListGetInfo(list, index, &kind, &id, videoBlockOnJoin, nullptr,
                                               audioBlockOnJoin, nullptr, shareBlockOnJoin, nullptr,
                                               videoOffOnJoin, nullptr, audioOffOnJoin, nullptr))
        return false;
    if (itemType)
        *itemType = kind;
    if (routerId)
        *routerId = id;
    return true;
}

void RuxCsConfClientRouterGetOnJoinState(RuxCsConfClient* c, uint8_t* videoBlockOnJoin,
                                         uint8_t* audioBlockOnJoin, uint8_t* shareBlockOnJoin,
                                         uint8_t* videoOffOnJoin, uint8_t* audioOffOnJoin)
{
    // The position in this array is the kind number used in the loops below, so the order must
    // match the numbering of the kinds in the router table. A further kind would need its own
    // place here.
    uint8_t* outputs[] = {videoBlockOnJoin, audioBlockOnJoin, shareBlockOnJoin, videoOffOnJoin,
                          audioOffOnJoin};
    // Starts at 0, which stays the answer for a null client and for a kind that no router has set.
    uint8_t values[RUX_CS_CONFDATA_ROUTER_KINDS] = {};
    if (c)
    {
        RuxMutexGuard guard(&c->lock);
        for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        {
            // Asked separately for each kind, because the entry that decides one setting need not
            // be the one that decides another.
            const RuxCsConfDataRouterEntry* e =
                RuxCsConfDataRouterTableGetOnJoin(&c->confData.routers, k);
            // Only an indication of Active gives 1. A missing entry or any other indication gives
            // 0.
            values[k] = e && e->requests[k].indication == RUXCSCONFDATAPARSERONJOINTYPE_Active;
        }
    }
    // Written after the lock is released, from the copied values. Outputs the caller did not ask
    // for are null and skipped.
    for (uint32_t k = 0; k < RUX_CS_CONFDATA_ROUTER_KINDS; ++k)
        if (outputs[k])
            *outputs[k] = values[k];
}

/*
 * Builds conference control messages, reads them back and converts them to and from XML, on top of
 * the generated parser types. A builder checks its arguments, fills a stack record for its kind,
 * and passes it through WrapAndBuild and BuildMessage, which wrap it in a body and then in the
 * caller's message. A reader goes the other way: Body yields the message's body, a kind getter
 * narrows it to one record, and required values are checked before the answer is true. The calls
 * share g_module, which supplies the version and log category, and g_allocator, so the module has
 * to be initialised first.
 */
#include "RuxCsConfMsg.h"

#include <cstdlib>

#include "RuxAllocator.h"
#include "RuxCsUtils.h"
#include "RuxCsVersionedModule.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxXml.h"
#include "internal/RuxCsConfMsgInternal.h"

namespace
{
// Handed to the module at initialisation and also returned directly by RuxCsConfMsgGetVersionCStr,
// so the text form and the version held in g_module come from this one constant.
constexpr const char* kVersion = "1.0.2";

// Single module state for the process: its version is stamped on built messages, its category is
// used by every log call here, and its initCount is what RuxCsConfMsgGetInitCount_ reports.
RuxCsVersionedModule g_module{"RuxCsConfMsg", "Conference Message"};
RuxAllocator* g_allocator = nullptr;  // tests only; the default otherwise

// Modules this one depends on, as pairs of start and stop functions. Initialise and uninitialise
// are given this same table and count; an entry added here therefore takes part in both.
const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxXmlInitialize, RuxXmlUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
};

// Looked up afresh at each use instead of being cached, so a change through
// RuxCsConfMsgSetAllocator_ takes effect from the next construction on.
RuxAllocator* Allocator()
{
    return g_allocator ? g_allocator : RuxAllocatorGetDefault();
}

// Takes the whole reason as a finished sentence. Use LogStep when the reason is just the name of a
// call that failed, since that one adds the closing words itself.
void LogFailure(const char* operation, const char* step)
{
    RUX_LOG(RUX_LOG_ERROR, g_module.category, "%s failed - %s", operation, step);
}

// With operation "ConfMsgConstructText" and step "ParserMsgConstructTextMsg" the line reads
// "ConfMsgConstructText failed - ParserMsgConstructTextMsg failed.", so pass the bare name as
// step.
void LogStep(const char* operation, const char* step)
{
    RUX_LOG(RUX_LOG_ERROR, g_module.category, "%s failed - %s failed.", operation, step);
}

// Turns a null message into a null body, which lets the readers chain a kind getter directly onto
// it without a null test of their own.
const RuxCsConfMsgParserMsg* Body(const RuxCsConfMsgParserMessage* message)
{
    return message ? RuxCsConfMsgParserMessageGetMsg(message) : nullptr;
}

// Step 8 of every builder: the message in the caller's storage around a copy of the body.
RuxCsConfMsgParserMessage* BuildMessage(RuxCsConfMsgParserMessage* message, uint32_t messageId,
                                        RuxCsConfMsgParserMsg* body)
{
    // The version comes from g_module, not from the caller. The result is null when construction
    // fails, and that null becomes the builder's own answer.
    RuxCsConfMsgParserMessage* built = RuxCsConfMsgParserMessageConstructWithString_(
        message, &g_module.version, messageId, body, Allocator());
    // The message has its own copy by now, so the local body is released on success and on failure
    // alike; returning before this line would leak it.
    RuxCsConfMsgParserMsgDestruct(body);
    return built;
}

// Wraps a body record into a choice of its kind and then the message; the record is released
// whatever happens.
template <typename Record, typename Wrap, typename Destroy>
RuxCsConfMsgParserMessage* WrapAndBuild(RuxCsConfMsgParserMessage* message, uint32_t messageId,
                                        Record* record, Wrap wrap, Destroy destroy,
                                        const char* operation, const char* wrapStep)
{
    // Left unconstructed here; the wrap call constructs it. That is why the failure branch below
    // returns without destructing it.
    RuxCsConfMsgParserMsg body;
    // The outcome is saved in a flag because the record has to be released before the result is
    // acted on. Releasing it at this point also means that the body may not rely on the record's
    // storage afterwards.
    const bool wrapped = wrap(&body, record, Allocator()) != nullptr;
    destroy(record);
    if (!wrapped)
    {
        LogStep(operation, wrapStep);
        return nullptr;
    }
    return BuildMessage(message, messageId, &body);
}

// Takes over the camera record: WrapAndBuild destructs it on every path, so callers must not touch
// or destruct it after this call.
RuxCsConfMsgParserMessage* BuildCamera(RuxCsConfMsgParserMessage* message, uint32_t messageId,
                                       RuxCsConfMsgParserCameraMsgType* camera,
                                       const char* operation)
{
    return WrapAndBuild(message, messageId, camera, RuxCsConfMsgParserMsgConstructCamera,
                        RuxCsConfMsgParserCameraMsgTypeDestruct, operation,
                        "ParserMsgConstructCamera");
}

// The camera builders without directions: Continue, Stop and the four numbered ones.
RuxCsConfMsgParserMessage* BuildCameraCommand(RuxCsConfMsgParserMessage* message,
                                              uint32_t messageId, const RuxString* cameraId,
                                              RuxCsConfMsgParserCameraCommandType command,
                                              const uint32_t* number, const char* operation)
{
    // A null number means the command carries no value at all, which differs from a number of 0.
    // With the limit of 15, source 15 passes and 16 is refused. The test comes before the record
    // is constructed, so there is nothing to release yet.
    if (!message || !cameraId || (number && *number > RUX_CS_CONFMSG_MAX_NUMBER))
        return nullptr;
    RuxCsConfMsgParserCameraMsgType camera;
    if (!RuxCsConfMsgParserCameraMsgTypeConstructWithString_(&camera, cameraId, command,
                                                             Allocator()))
    {
        LogStep(operation, "ParserCameraMsgTypeConstructWithString_");
        return nullptr;
    }
    // The record is already constructed here, and BuildCamera, which would release it, is not
    // reached on failure; hence the explicit destruct.
    if (number && !RuxCsConfMsgParserCameraMsgTypeSetVal(&camera, *number))
    {
        RuxCsConfMsgParserCameraMsgTypeDestruct(&camera);
        LogStep(operation, "ParserCameraMsgTypeSetVal");
        return nullptr;
    }
    return BuildCamera(message, messageId, &camera, operation);
}

// The camera body of the message when it carries that command, else null.
const RuxCsConfMsgParserCameraMsgType* CameraWith(const RuxCsConfMsgParserMessage* message,
                                                  RuxCsConfMsgParserCameraCommandType command)
{
    // Filters twice, first by body kind and then by command, so a VISCA message and a camera Stop
    // both give null when Start is asked for.
    const RuxCsConfMsgParserCameraMsgType* camera = RuxCsConfMsgParserMsgGetCamera(Body(message));
    return camera && camera->Command == command ? camera : nullptr;
}

// Shared by the four numbered camera readers. A message of another kind or command is an ordinary
// "no" and is not logged; the right command with a missing or excessive value is logged as an
// error. The output is written only on success.
bool GetNumber(const RuxCsConfMsgParserMessage* message,
               RuxCsConfMsgParserCameraCommandType command, uint32_t* number, const char* failure)
{
    if (!number)
        return false;
    const RuxCsConfMsgParserCameraMsgType* camera = CameraWith(message, command);
    if (!camera)
        return false;
    // The getter returns a pointer so that an absent value can be told from a stored 0, which is a
    // valid source or preset number.
    const RuxUint* val = RuxCsConfMsgParserCameraMsgTypeGetVal(camera);
    if (!val || *val > RUX_CS_CONFMSG_MAX_NUMBER)
    {
        // The failure text is passed as an argument, not as the format string, so a percent sign
        // in it would be printed literally.
        RUX_LOG(RUX_LOG_ERROR, g_module.category, "%s", failure);
        return false;
    }
    *number = *val;
    return true;
}

// Both sides are compared as unsigned 32-bit values, so the test holds whatever the signedness of
// the constant's own type.
bool IsUnset(uint32_t enumeration)
{
    return enumeration == static_cast<uint32_t>(RUX_XSD_ENUM_UNSET);
}

}  // namespace

// ---- Module ----

bool RuxCsConfMsgInitializeWithTable_(const RuxInitTable* table, size_t count, const char* version)
{
    // The table and version are parameters so that another set of dependencies can be run against
    // the same g_module; RuxCsConfMsgInitialize supplies the regular ones.
    return RuxCsVersionedModuleInitialize(&g_module, table, count, version);
}

// Pass the same table and count that were given to the matching initialise call, so that what is
// stopped corresponds to what was started.
void RuxCsConfMsgUninitializeWithTable_(const RuxInitTable* table, size_t count)
{
    RuxCsVersionedModuleUninitialize(&g_module, table, count);
}

bool RuxCsConfMsgInitialize(void)
{
    return RuxCsConfMsgInitializeWithTable_(kTable, std::size(kTable), kVersion);
}

void RuxCsConfMsgUninitialize(void)
{
    RuxCsConfMsgUninitializeWithTable_(kTable, std::size(kTable));
}

// Stores the pointer without taking ownership, so the allocator has to outlive its use here. Null
// brings back the default allocator.
void RuxCsConfMsgSetAllocator_(RuxAllocator* allocator)
{
    g_allocator = allocator;
}

int32_t RuxCsConfMsgGetInitCount_(void)
{
    return g_module.initCount;
}

RuxLogCategory RuxCsConfMsgGetLogCategory(void)
{
    return g_module.category;
}

// Returns the constant itself, without looking at g_module, so the pointer stays valid for the
// life of the program and does not depend on initialisation.
const char* RuxCsConfMsgGetVersionCStr(void)
{
    return kVersion;
}

const RuxString* RuxCsConfMsgGetVersionString(void)
{
    return &g_module.version;
}

void RuxCsConfMsgGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                   uint32_t* build)
{
    RuxCsVersionedModuleGetNumbers(&g_module, major, minor, patch, build);
}

// Works purely on the given text and touches no module state. For "1.0.2" the outputs become 1, 0,
// 2 and 0, the last one keeping the zero it was preset to.
bool RuxCsConfMsgParseVersion(const RuxString* version, uint32_t* major, uint32_t* minor,
                              uint32_t* patch, uint32_t* build)
{
    if (!version)
        return false;
    // The order of this array is the order of the components in the text. All outputs are zeroed
    // before anything is read, so the early exits below leave the unread components at 0; a null
    // version returns before this and leaves them untouched.
    uint32_t* outputs[4] = {major, minor, patch, build};
    for (uint32_t* output : outputs)
        if (output)
            *output = 0;
    // The string's own buffer is NUL-terminated, which strtoul relies on.
    const char* p = RuxStringCStr(version);
    // Only the start is checked here, not whether it is a digit: a text such as "abc" is accepted
    // and reads as 0, because strtoul returns 0 when it finds no number.
    if (*p == '\0' || *p == '.')
        return false;
    for (uint32_t* output : outputs)
    {
        // Conversion stops at the first character that is not a digit, and the scan below then
        // skips to the next dot, so "1x.2" gives 1 and 2. A null output still consumes its
        // component, which keeps the later ones aligned.
        const unsigned long value = std::strtoul(p, nullptr, 10);
        if (output)
            *output = static_cast<uint32_t>(value);
        while (*p != '\0' && *p != '.') ++p;
        // The test for the terminator comes first, so p[1] is read only when p stands on a dot and
        // is then still within the string. "1..3" stops after 1, and "1.2." stops after 2; both
        // count as parsed.
        if (*p == '\0' || p[1] == '.' || p[1] == '\0')
            return true;
        ++p;
    }
    // Reached when four components were read and more text follows a dot: "1.2.3.4.5" gives 1, 2,
    // 3, 4 and the fifth is ignored.
    return true;
}

bool RuxCsConfMsgIsVersionCompatible(const RuxString* version)
{
    return RuxCsVersionedModuleIsCompatible(&g_module, version);
}

// ---- Building ----

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraStart(RuxCsConfMsgParserMessage* message,
                                                            uint32_t messageId,
                                                            const RuxString* cameraId,
                                                            const int32_t* pan, const int32_t* tilt,
                                                            const int32_t* zoom,
                                                            const int32_t* focus, uint32_t timeout)
{
    static constexpr const char* kName = "ConfMsgConstructCameraStart";
    // The replacement has to precede the range test and the setter, so that the message carries
    // the explicit value: 0 is sent as 800, 800 is kept and 801 is refused.
    if (timeout == 0)
        timeout = RUX_CS_CONFMSG_MAX_TIMEOUT;
    if (!message || !cameraId || timeout > RUX_CS_CONFMSG_MAX_TIMEOUT)
        return nullptr;
    RuxCsConfMsgParserCameraMsgType camera;
    if (!RuxCsConfMsgParserCameraMsgTypeConstructWithString_(
            &camera, cameraId, RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Start, Allocator()))
    {
        LogStep(kName, "ParserCameraMsgTypeConstructWithString_");
        return nullptr;
    }
    // Remembers the first setter that failed. The else-if chain then skips the remaining setters,
    // and one branch does the release and the logging for all five.
    const char* failed = nullptr;
    if (!RuxCsConfMsgParserCameraMsgTypeSetTimeout(&camera, timeout))
        failed = "ParserCameraMsgTypeSetTimeout";
    else if (pan && !RuxCsConfMsgParserCameraMsgTypeSetPan(
                        &camera, static_cast<RuxCsConfMsgParserCameraPanType>(*pan)))
        failed = "ParserCameraMsgTypeSetPan";
    else if (tilt && !RuxCsConfMsgParserCameraMsgTypeSetTilt(
                         &camera, static_cast<RuxCsConfMsgParserCameraTiltType>(*tilt)))
        failed = "ParserCameraMsgTypeSetTilt";
    else if (zoom && !RuxCsConfMsgParserCameraMsgTypeSetZoom(
                         &camera, static_cast<RuxCsConfMsgParserCameraZoomType>(*zoom)))
        failed = "ParserCameraMsgTypeSetZoom";
    else if (focus && !RuxCsConfMsgParserCameraMsgTypeSetFocus(
                          &camera, static_cast<RuxCsConfMsgParserCameraFocusType>(*focus)))
        failed = "ParserCameraMsgTypeSetFocus";
    if (failed)
    {
        RuxCsConfMsgParserCameraMsgTypeDestruct(&camera);
        LogStep(kName, failed);
        return nullptr;
    }
    // Presence is judged by the pointers, not by the values: a pan pointing to 0 means Right and
    // counts as a direction. A Start with none would be turned down by RuxCsConfMsgGetCameraStart,
    // so it is not built either.
    if (!pan && !tilt && !zoom && !focus)
    {
        RuxCsConfMsgParserCameraMsgTypeDestruct(&camera);
        LogFailure(kName, "No parameters set.");
        return nullptr;
    }
    return BuildCamera(message, messageId, &camera, kName);
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraContinue(RuxCsConfMsgParserMessage* message,
                                                               uint32_t messageId,
                                                               const RuxString* cameraId)
{
    // The null number makes BuildCameraCommand skip the value, so the message holds just the
    // camera id and the command.
    return BuildCameraCommand(message, messageId, cameraId,
                              RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Continue, nullptr,
                              "ConfMsgConstructCameraContinue");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraStop(RuxCsConfMsgParserMessage* message,
                                                           uint32_t messageId,
                                                           const RuxString* cameraId)
{
    return BuildCameraCommand(message, messageId, cameraId,
                              RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Stop, nullptr,
                              "ConfMsgConstructCameraStop");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraSelectSource(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t source)
{
    // Passing the address of the parameter is fine because BuildCameraCommand reads it before
    // returning and does not keep the pointer. The 0 to 15 range is checked there too.
    return BuildCameraCommand(message, messageId, cameraId,
                              RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource, &source,
                              "ConfMsgConstructCameraSelectSource");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraSourceSwitched(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t source)
{
    return BuildCameraCommand(message, messageId, cameraId,
                              RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched, &source,
                              "ConfMsgConstructCameraSourceSwitched");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraStorePreset(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t preset)
{
    // Same path as source selection; the command alone decides whether the number is a preset or a
    // source, so command and log name must be changed together.
    return BuildCameraCommand(message, messageId, cameraId,
                              RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset, &preset,
                              "ConfMsgConstructCameraStorePreset");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructCameraActivatePreset(
    RuxCsConfMsgParserMessage* message, uint32_t messageId, const RuxString* cameraId,
    uint32_t preset)
{
    return BuildCameraCommand(message, messageId, cameraId,
                              RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset, &preset,
                              "ConfMsgConstructCameraActivatePreset");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructVisca(RuxCsConfMsgParserMessage* message,
                                                      uint32_t messageId, const RuxString* cameraId,
                                                      uint32_t viscaType, const RuxDataBuffer* data)
{
    static constexpr const char* kName = "ConfMsgConstructVisca";
    // These refusals are silent, as in the other builders; from here on a failing step is logged
    // under kName.
    if (!message || !cameraId || !data)
        return nullptr;
    RuxCsConfMsgParserViscaMsgType visca;
    if (!RuxCsConfMsgParserViscaMsgTypeConstructWithString_(
            &visca, cameraId, static_cast<RuxCsConfMsgParserViscaType>(viscaType), data,
            Allocator()))
    {
        LogStep(kName, "ParserViscaMsgTypeConstruct");
        return nullptr;
    }
    // Releases the record through the destruct function passed along, so no cleanup follows here,
    // whatever the result.
    return WrapAndBuild(message, messageId, &visca, RuxCsConfMsgParserMsgConstructVisca,
                        RuxCsConfMsgParserViscaMsgTypeDestruct, kName, "ParserMsgConstructVisca");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructText(RuxCsConfMsgParserMessage* message,
                                                     uint32_t messageId, const RuxString* text,
                                                     uint32_t broadcast)
{
    static constexpr const char* kName = "ConfMsgConstructText";
    if (!message || !text)
        return nullptr;
    RuxCsConfMsgParserTextMsgType record;
    if (!RuxCsConfMsgParserTextMsgTypeConstructWithString_(&record, text, Allocator()))
    {
        LogStep(kName, "ParserTextMsgTypeConstructWithString_");
        return nullptr;
    }
    // Any value other than 1, for example 2, leaves the optional member out instead of writing
    // false. If the setter fails, the record is released here, since WrapAndBuild is never
    // reached.
    if (broadcast == 1 && !RuxCsConfMsgParserTextMsgTypeSetBroadcast(&record, true))
    {
        RuxCsConfMsgParserTextMsgTypeDestruct(&record);
        LogStep(kName, "ParserMsgConstructTextMsg");
        return nullptr;
    }
    return WrapAndBuild(message, messageId, &record, RuxCsConfMsgParserMsgConstructTextMsg,
                        RuxCsConfMsgParserTextMsgTypeDestruct, kName, "ParserMsgConstructTextMsg");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructBlockMedia(RuxCsConfMsgParserMessage* message,
                                                           uint32_t messageId, uint32_t stream,
                                                           bool block, uint32_t broadcast)
{
    static constexpr const char* kName = "ConfMsgConstructBlockMedia";
    if (!message)
        return nullptr;
    RuxCsConfMsgParserBlockMediaType record;
    // The stream number is cast and passed on without singling out Share; refusing that stream is
    // particular to RuxCsConfMsgConstructMediaOff.
    if (!RuxCsConfMsgParserBlockMediaTypeConstruct(
            &record, static_cast<RuxCsConfMsgParserStreamType>(stream), block, Allocator()))
    {
        LogStep(kName, "ParserBlockMediaTypeConstruct");
        return nullptr;
    }
    if (broadcast == 1 && !RuxCsConfMsgParserBlockMediaTypeSetBroadcast(&record, true))
    {
        RuxCsConfMsgParserBlockMediaTypeDestruct(&record);
        LogStep(kName, "ParserMsgConstructBlockMedia");
        return nullptr;
    }
    return WrapAndBuild(message, messageId, &record, RuxCsConfMsgParserMsgConstructBlockMedia,
                        RuxCsConfMsgParserBlockMediaTypeDestruct, kName,
                        "ParserMsgConstructBlockMedia");
}

RuxCsConfMsgParserMessage* RuxCsConfMsgConstructMediaOff(RuxCsConfMsgParserMessage* message,
                                                         uint32_t messageId, uint32_t stream,
                                                         bool off, uint32_t broadcast)
{
    static constexpr const char* kName = "ConfMsgConstructMediaOff";
    if (!message)
        return nullptr;
    // Checked before the record exists, so a plain return is enough. Unlike a null message, this
    // refusal is logged.
    if (stream == RUXCSCONFMSGPARSERSTREAMTYPE_Share)
    {
        // The text's spelling is the one logs have always carried.
        LogFailure(kName, "Share stream type not allwoed.");
        return nullptr;
    }
    RuxCsConfMsgParserMediaOffType record;
    if (!RuxCsConfMsgParserMediaOffTypeConstruct(
            &record, static_cast<RuxCsConfMsgParserStreamType>(stream), off, Allocator()))
    {
        LogStep(kName, "ParserMediaOffTypeConstruct");
        return nullptr;
    }
    if (broadcast == 1 && !RuxCsConfMsgParserMediaOffTypeSetBroadcast(&record, true))
    {
        RuxCsConfMsgParserMediaOffTypeDestruct(&record);
        LogStep(kName, "ParserMsgConstructMediaOff");
        return nullptr;
    }
    return WrapAndBuild(message, messageId, &record, RuxCsConfMsgParserMsgConstructMediaOff,
                        RuxCsConfMsgParserMediaOffTypeDestruct, kName,
                        "ParserMsgConstructMediaOff");
}

// ---- Text form ----

RuxString* RuxCsConfMsgEncodeToXml(RuxString* out, const RuxCsConfMsgParserMessage* message)
{
    if (!out || !message)
        return nullptr;
    // The string has to be constructed before the encoder can write to it. From here on, every
    // failing path must destruct it, because the caller destroys it only after a non-null answer.
    if (!RuxStringConstructDefault(out, Allocator()))
    {
        LogFailure("ConfMsgMessageEncodeToXml", "StringConstructDefault failed.");
        return nullptr;
    }
    if (!RuxCsConfMsgParserMessageEncodeRoot(message, true, false, out))
    {
        // Drops whatever the encoder had already written, so a partial document never reaches the
        // caller.
        RuxStringDestruct(out);
        LogFailure("ConfMsgMessageEncodeToXml", "ConfMsgParserMessageEncodeRoot failed.");
        return nullptr;
    }
    return out;
}

RuxCsConfMsgParserMessage* RuxCsConfMsgCreateFromXml(const char* text, size_t length)
{
    // An empty input is turned down here without a log line and never reaches the parser. The text
    // needs no terminator, as the length is passed along with it.
    if (!text || length == 0)
        return nullptr;
    return RuxCsConfMsgParserMessageCreateFromXml(text, length, Allocator());
}

// ---- Accessors and readers ----

const RuxString* RuxCsConfMsgGetVersion(const RuxCsConfMsgParserMessage* message)
{
    return message ? RuxCsConfMsgParserMessageGetVersionWithString_(message) : nullptr;
}

uint32_t RuxCsConfMsgGetMessageId(const RuxCsConfMsgParserMessage* message)
{
    // A null message answers 0, the same as a message whose number is 0, so the result cannot be
    // used to detect a null message.
    return message ? message->MessageId : 0;
}

uint32_t RuxCsConfMsgGetType(const RuxCsConfMsgParserMessage* message)
{
    const RuxCsConfMsgParserMsg* body = Body(message);
    // The body's kind is returned unconverted, so the values of RuxCsConfMsgType have to stay
    // equal to the generated choice kinds. A null message or missing body gives the unknown type.
    return body ? RuxCsConfMsgParserMsgGetKind(body) : RUX_CS_CONFMSG_TYPE_UNKNOWN;
}

const char* RuxCsConfMsgTypeToCStr(uint32_t type)
{
    // The returned names are string literals and need no release. Values outside the enumeration,
    // such as 7, fall to the default along with the unknown type.
    switch (type)
    {
        case RUX_CS_CONFMSG_TYPE_CAMERA:
            return "Camera";
        case RUX_CS_CONFMSG_TYPE_VISCA:
            return "Visca";
        case RUX_CS_CONFMSG_TYPE_TEXT:
            return "Text";
        case RUX_CS_CONFMSG_TYPE_BLOCK_MEDIA:
            return "BlockMedia";
        case RUX_CS_CONFMSG_TYPE_MEDIA_OFF:
            return "MediaOff";
        case RUX_CS_CONFMSG_TYPE_OTHER:
            return "Other";
        default:
            return "Unknown";
    }
}

bool RuxCsConfMsgGetCameraId(const RuxCsConfMsgParserMessage* message, const RuxString** cameraId)
{
    // Does not look at the command, so the id can be read from any camera message, whether Start,
    // Stop or a numbered one.
    const RuxCsConfMsgParserCameraMsgType* camera = RuxCsConfMsgParserMsgGetCamera(Body(message));
    if (!camera || !cameraId)
        return false;
    *cameraId = &camera->CameraId;
    return true;
}

bool RuxCsConfMsgGetCameraCommand(const RuxCsConfMsgParserMessage* message, uint32_t* command)
{
    // Lets a caller find out which command a camera message has before choosing the reader for it,
    // as those readers answer false for any other command.
    const RuxCsConfMsgParserCameraMsgType* camera = RuxCsConfMsgParserMsgGetCamera(Body(message));
    if (!camera || !command)
        return false;
    *command = camera->Command;
    return true;
}

bool RuxCsConfMsgGetCameraStart(const RuxCsConfMsgParserMessage* message,
                                const RuxCsConfMsgParserCameraPanType** pan,
                                const RuxCsConfMsgParserCameraTiltType** tilt,
                                const RuxCsConfMsgParserCameraZoomType** zoom,
                                const RuxCsConfMsgParserCameraFocusType** focus, uint32_t* timeout)
{
    // All five outputs are required, even for directions the caller does not care about; absence
    // in the message is reported through a null written to the output.
    if (!pan || !tilt || !zoom || !focus || !timeout)
        return false;
    const RuxCsConfMsgParserCameraMsgType* camera =
        CameraWith(message, RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_Start);
    if (!camera)
        return false;
    const RuxUint* given = RuxCsConfMsgParserCameraMsgTypeGetTimeout(camera);
    // Here 0 is out of range, although the builder accepts it: the builder replaces it with 800
    // before storing, so a stored 0 can only come from a message made another way.
    if (!given || *given == 0 || *given > RUX_CS_CONFMSG_MAX_TIMEOUT)
    {
        LogFailure("ConfMsgGetCameraStart", "timeout parameter missing or out of range.");
        return false;
    }
    *timeout = *given;
    *pan = RuxCsConfMsgParserCameraMsgTypeGetPan(camera);
    *tilt = RuxCsConfMsgParserCameraMsgTypeGetTilt(camera);
    *zoom = RuxCsConfMsgParserCameraMsgTypeGetZoom(camera);
    *focus = RuxCsConfMsgParserCameraMsgTypeGetFocus(camera);
    // The outputs have been written by this point, so after this failure the timeout holds the
    // message's value and the four directions are null. Callers should rely on the outputs only
    // when the answer is true.
    if (!*pan && !*tilt && !*zoom && !*focus)
    {
        LogFailure("ConfMsgGetCameraStart",
                   "message did not contain at least one directional parameter.");
        return false;
    }
    return true;
}

bool RuxCsConfMsgGetCameraSelectSource(const RuxCsConfMsgParserMessage* message, uint32_t* source)
{
    return GetNumber(
        message, RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource, source,
        "ConfMsgGetCameraSelectSource failed - source number parameter missing or out of range.");
}

bool RuxCsConfMsgGetCameraSourceSwitched(const RuxCsConfMsgParserMessage* message, uint32_t* source)
{
    return GetNumber(
        message, RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched, source,
        "ConfMsgGetSourceSwitched failed - source number parameter missing or out of range.");
}

bool RuxCsConfMsgGetCameraStorePreset(const RuxCsConfMsgParserMessage* message, uint32_t* preset)
{
    return GetNumber(
        message, RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset, preset,
        "ConfMsgGetStorePreset failed - preset number parameter missing or out of range.");
}

bool RuxCsConfMsgGetCameraActivatePreset(const RuxCsConfMsgParserMessage* message, uint32_t* preset)
{
    return GetNumber(
        message, RUXCSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset, preset,
        "ConfMsgGetActivatePreset failed - preset number parameter missing or out of range.");
}

// A required member that a received document lacks reads as its default: an empty text or the
// enumeration's unset value. A boolean cannot tell, so a missing Block or Off reads false.
bool RuxCsConfMsgGetVisca(const RuxCsConfMsgParserMessage* message, const RuxString** cameraId,
                          uint32_t* viscaType, const RuxDataBuffer** data)
{
    if (!cameraId || !viscaType || !data)
        return false;
    const RuxCsConfMsgParserViscaMsgType* visca = RuxCsConfMsgParserMsgGetVisca(Body(message));
    if (!visca)
        return false;
    // An empty camera id counts as missing, as does an unset message type. The data bytes are not
    // part of the test, so an empty buffer is handed out as it is.
    if (RuxStringLength(&visca->CameraId) == 0 || IsUnset(visca->MsgType))
    {
        LogFailure("ConfMsgGetVisca", "required parameter missing.");
        return false;
    }
    *cameraId = &visca->CameraId;
    *viscaType = visca->MsgType;
    *data = &visca->Msg;
    return true;
}

bool RuxCsConfMsgGetText(const RuxCsConfMsgParserMessage* message, const RuxString** text,
                         bool* broadcast)
{
    if (!text || !broadcast)
        return false;
    const RuxCsConfMsgParserTextMsgType* record = RuxCsConfMsgParserMsgGetTextMsg(Body(message));
    if (!record)
        return false;
    // Because absence and emptiness look the same here, a text message with an empty text cannot
    // be read through this function.
    if (RuxStringLength(&record->Text) == 0)
    {
        LogFailure("ConfMsgGetText", "required parameter missing.");
        return false;
    }
    // The member is optional and comes as a pointer: absent and stored false both give false, and
    // only a stored true gives true.
    const RuxBool* given = RuxCsConfMsgParserTextMsgTypeGetBroadcast(record);
    *text = &record->Text;
    *broadcast = given && *given;
    return true;
}

bool RuxCsConfMsgGetBlockMedia(const RuxCsConfMsgParserMessage* message, uint32_t* stream,
                               bool* block, bool* broadcast)
{
    if (!stream || !block || !broadcast)
        return false;
    const RuxCsConfMsgParserBlockMediaType* record =
        RuxCsConfMsgParserMsgGetBlockMedia(Body(message));
    if (!record)
        return false;
    // Tested before any output is written, so a false answer leaves the caller's variables as they
    // were.
    if (IsUnset(record->Stream))
    {
        LogFailure("ConfMsgGetBlockMedia", "required stream parameter missing.");
        return false;
    }
    const RuxBool* given = RuxCsConfMsgParserBlockMediaTypeGetBroadcast(record);
    *stream = record->Stream;
    *block = record->Block;
    *broadcast = given && *given;
    return true;
}

bool RuxCsConfMsgGetMediaOff(const RuxCsConfMsgParserMessage* message, uint32_t* stream, bool* off,
                             bool* broadcast)
{
    if (!stream || !off || !broadcast)
        return false;
    const RuxCsConfMsgParserMediaOffType* record = RuxCsConfMsgParserMsgGetMediaOff(Body(message));
    if (!record)
        return false;
    // Only an unset stream is rejected. The Share restriction belongs to the builder, so a
    // received message naming Share is reported with that stream.
    if (IsUnset(record->Stream))
    {
        RUX_LOG(RUX_LOG_ERROR, g_module.category,
                "GetMediaOff failed - required stream parameter missing.");
        return false;
    }
    const RuxBool* given = RuxCsConfMsgParserMediaOffTypeGetBroadcast(record);
    *stream = record->Stream;
    *off = record->Off;
    *broadcast = given && *given;
    return true;
}

/*
 * Writes EMCP messages as XML text and reads received ones back into typed values. A typed
 * constructor checks its arguments, fills a parser member and passes it to Finish, which puts it
 * into a choice; the family constructor wraps that choice in content, and WriteMessage adds
 * version, sender and message id and encodes the text. For the other direction
 * RuxCsEmcpMessageConstruct parses a text once and notes its type, kind and body, which each
 * getter checks before it reads. Strings and buffers from getters belong to the parsed message and
 * last until RuxCsEmcpMessageDestruct. Both directions share the process-wide version, mode and
 * log category, so RuxCsEmcpInitialize comes first.
 */
#include "RuxCsEmcp.h"

#include "RuxAllocator.h"
#include "RuxCsConnMgr.h"
#include "RuxCsContactMgr.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxProtocolStackRedact.h"
#include "RuxTransport.h"
#include "RuxUtils.h"
#include "RuxXml.h"

namespace
{
// Parses to major 1, minor 6, revision 2, build 0. This is the version text of mode 0.
constexpr const char* kVersionCurrent = "1.6.2";
// Parses to 1 and 5, since the digits are read as a number and the leading zero is lost. While it
// is set, a peer that reports "1.6.2" does not count as compatible.
constexpr const char* kVersion204 = "1.05";
// Parses to 1 and 6, the same pair as "1.6.2". Switching between these two changes the text that
// is sent but not which peers count as compatible.
constexpr const char* kVersion214 = "1.06";
// Lower bound for a heartbeat timeout that is given, applied both when a Join notification is
// written and when one is read. Zero is exempt, because it stands for no timeout.
constexpr uint32_t kMinHeartbeatTimeout = 20;

// Process-wide state; set up on the first initialisation, read without a lock afterwards.
struct ModuleState
{
    // -1 until the category is registered. Teardown leaves it alone, so a later initialisation
    // reuses the registration.
    RuxLogCategory category = -1;
    RuxString version{};
    // Says whether version holds a constructed string. Whatever reads, assigns or destructs the
    // string checks this flag first.
    bool versionConstructed = false;
    // These four numbers are the parsed form of version. SetVersion is the one place that writes
    // them, together with the text, so that the two agree.
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t revision = 0;
    uint32_t build = 0;
    // 0, 204 or 214. Besides selecting the version text, a value other than 0 changes the Join
    // notification, and 204 suppresses the ConnCheck notification.
    uint32_t mode = 0;
};
ModuleState g_state;
// Shared by the initialise and uninitialise calls, which have to be paired.
int32_t g_initCount = 0;

// Application payloads may carry tokens or PINs.
const char* const kSecretElements[] = {"AppInfo",   "AppMsg",     "AppEventMsg", "RingInfo",
                                       "AlertInfo", "ResultData", nullptr};

RuxAllocator* Allocator()
{
    return RuxAllocatorGetDefault();
}

RuxLogCategory Category()
{
    return g_state.category;
}

// Passing a null pointer for %s is undefined, so each string that may be missing goes through here
// on its way to a log line.
const char* Text(const RuxString* s)
{
    return s ? RuxStringCStr(s) : "(null)";
}

// Treats null and empty alike as absent, so an optional element is left out instead of being
// written empty. Most required strings are checked for null only, and an empty one passes.
bool Given(const RuxString* s)
{
    return s && RuxStringLength(s) > 0;
}

bool Given(const RuxDataBuffer* b)
{
    return b && RuxDataBufferGetLength(b) > 0;
}

// Log lines show a payload only by its size; a missing one counts as 0 bytes.
size_t Length(const RuxDataBuffer* b)
{
    return b ? RuxDataBufferGetLength(b) : 0;
}

// Reports arguments that are null. The getters for AppMsg and AppEvent also use it when the
// received payload is empty.
void LogMissing(const char* name)
{
    RUX_LOG(RUX_LOG_ERROR, Category(), "%s failed - required parameters missing.", name);
}

// The step is usually the name of the parser function that failed, which tells apart the failures
// of one constructor.
void LogStep(const char* name, const char* step)
{
    RUX_LOG(RUX_LOG_ERROR, Category(), "%s failed - %s failed.", name, step);
}

// Replaces the text and its numbers as a pair. The numbers are stored last, so a text that does
// not parse or cannot be assigned leaves the previous ones in place. The version string must
// already be constructed.
bool SetVersion(const char* text)
{
    uint32_t numbers[4];
    if (!RuxCsEmcpParseVersion(text, &numbers[0], &numbers[1], &numbers[2], &numbers[3]))
        return false;
    if (!RuxStringAssignCStr(&g_state.version, text))
        return false;
    g_state.major = numbers[0];
    g_state.minor = numbers[1];
    g_state.revision = numbers[2];
    g_state.build = numbers[3];
    return true;
}

// Runs as the last entry of kEmcpTable. Any false return has to leave nothing half built, because
// the string is guarded only by its flag.
bool SetUpState(void)
{
    if (g_state.category == -1)
        g_state.category = RuxLogRegisterCategory("RuxCsEmcp", "Conference Server EMCP");
    if (g_state.category == -1)
        return false;
    if (!RuxStringConstructCStr(&g_state.version, kVersionCurrent, Allocator()))
        return false;
    g_state.versionConstructed = true;
    // A mode chosen before an uninitialise does not carry over; each new set-up begins at 0.
    g_state.mode = 0;
    // The string already holds this text; the call is needed for the four numbers, which would
    // otherwise keep their old values.
    if (!SetVersion(kVersionCurrent))
    {
        RuxStringDestruct(&g_state.version);
        // Lowered together with the destruct, so that the string cannot be destructed a second
        // time.
        g_state.versionConstructed = false;
        return false;
    }
    return true;
}

// With the flag down the version getters return null and the constructors fail at the message
// step. The category and the version numbers are left as they are.
void TearDownState(void)
{
    if (g_state.versionConstructed)
        RuxStringDestruct(&g_state.version);
    g_state.versionConstructed = false;
}

// Pairs each set-up function with its counterpart. The module's own state comes after the modules
// it builds on, so a new dependency belongs above the last entry.
const RuxInitTable kEmcpTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxXmlInitialize, RuxXmlUninitialize},
    {RuxCsConnMgrInitialize, RuxCsConnMgrUninitialize},
    {RuxCsContactMgrInitialize, RuxCsContactMgrUninitialize},
    {SetUpState, TearDownState},
};

// ---- Families ----

struct FamilyTexts
{
    // Name of the family constructor that opens each error line. The remaining fields name the
    // steps in the order in which they run, and the constants below are filled by position, so the
    // field order must not change alone.
    const char* name;
    // Null for errors, which have no wrapper step and so never report it.
    const char* wrap;
    const char* content;
    const char* message;
    const char* string;
    const char* encode;
};

// These names only go into log lines and need not equal the called function:
// "EmcpParserCommandsConstruct" stands for RuxCsEmcpParserCommandsConstruct. Anything that
// searches the logs depends on this exact spelling.
const FamilyTexts kCommandTexts = {"EmcpCommandConstruct",
                                   "EmcpParserCommandsConstruct",
                                   "RuxCsEmcpParserContentConstructCommand",
                                   "RuxCsEmcpParserMessageConstructWithString_",
                                   "StringConstructDefault",
                                   "RuxCsEmcpParserMessageEncodeRoot"};
const FamilyTexts kResponseTexts = {"EmcpResponseConstruct",
                                    "RuxCsEmcpParserResponsesConstruct",
                                    "RuxCsEmcpParserContentConstructResponse",
                                    "RuxCsEmcpParserMessageConstructWithString_",
                                    "StringConstructDefault",
                                    "RuxCsEmcpParserMessageEncodeRoot"};
const FamilyTexts kNotificationTexts = {"EmcpNotificationConstruct",
                                        "EmcpParserNotificationsConstruct",
                                        "EmcpParserContentConstructNotification",
                                        "EmcpParserMessageConstructWithString_",
                                        "StringConstructDefault",
                                        "EmcpParserMessageEncodeRoot"};
const FamilyTexts kAcknowledgementTexts = {"EmcpAcknowledgementConstruct",
                                           "EmcpParserAcknowledgementsConstruct",
                                           "EmcpParserContentConstructAcknowledgement",
                                           "EmcpParserMessageConstructWithString_",
                                           "StringConstructDefault",
                                           "EmcpParserMessageEncodeRoot"};
// Used by RuxCsEmcpErrorConstruct alone, which goes from the error value straight to the content.
const FamilyTexts kErrorTexts = {"EmcpErrorConstruct",
                                 nullptr,
                                 "EmcpParserContentConstructMessageError",
                                 "EmcpParserMessageConstructWithString_",
                                 "StringConstructDefault",
                                 "EmcpParserMessageEncodeRoot"};

// Steps 3 to 5 of every family: the message around the content (destroyed here), then the text.
RuxString* WriteMessage(const FamilyTexts& texts, RuxString* output, uint32_t messageId,
                        const RuxString* senderId, RuxCsEmcpParserContent* content)
{
    // Takes over the content in every case, so callers must not destruct it afterwards. The result
    // is output itself on success and null on failure, and on failure output holds no constructed
    // string.
    RuxCsEmcpParserMessage message;
    const bool built =
        g_state.versionConstructed &&
        RuxCsEmcpParserMessageConstructWithString_(&message, &g_state.version, senderId, messageId,
                                                   content, Allocator()) != nullptr;
    // Stands before the check of built, so one call serves both the success and the failure path.
    RuxCsEmcpParserContentDestruct(content);
    if (!built)
    {
        LogStep(texts.name, texts.message);
        return nullptr;
    }
    // The output is constructed as late as possible: the failures above leave it untouched, and
    // from here on a failure has to destruct it.
    if (!RuxStringConstructDefault(output, Allocator()))
    {
        RuxCsEmcpParserMessageDestruct(&message);
        LogStep(texts.name, texts.string);
        return nullptr;
    }
    const bool written = RuxCsEmcpParserMessageEncodeRoot(&message, true, false, output);
    // The encoder is done with the message whether or not it succeeded, so it is released before
    // the result is looked at.
    RuxCsEmcpParserMessageDestruct(&message);
    if (!written)
    {
        // Drops whatever part of the text was written, so the caller never has to clean up after a
        // null result.
        RuxStringDestruct(output);
        LogStep(texts.name, texts.encode);
        return nullptr;
    }
    return output;
}

// Carries out the first two steps of a family: choice into wrapper, then wrapper into content. The
// three function pointers are all that differs between the families, and Choice and Wrapper are
// deduced from them, so a pointer from another family does not compile.
template <typename Choice, typename Wrapper>
RuxString* BuildFamily(const FamilyTexts& texts, RuxString* output, uint32_t messageId,
                       const RuxString* senderId, const Choice* choice,
                       Wrapper* (*wrap)(Wrapper*, const Choice*, RuxAllocator*),
                       void (*unwrap)(Wrapper*),
                       RuxCsEmcpParserContent* (*toContent)(RuxCsEmcpParserContent*, const Wrapper*,
                                                            RuxAllocator*))
{
    // Repeats the checks of the typed constructors, because the family constructors are public and
    // can be called directly with a choice.
    if (!output || !senderId || !choice)
    {
        LogMissing(texts.name);
        return nullptr;
    }
    Wrapper wrapper;
    if (!wrap(&wrapper, choice, Allocator()))
    {
        LogStep(texts.name, texts.wrap);
        return nullptr;
    }
    RuxCsEmcpParserContent content;
    const bool built = toContent(&content, &wrapper, Allocator()) != nullptr;
    // Released before the check, as neither outcome needs the wrapper any longer.
    unwrap(&wrapper);
    if (!built)
    {
        // On this path the content is released here; on the successful one WriteMessage does it.
        RuxCsEmcpParserContentDestruct(&content);
        LogStep(texts.name, texts.content);
        return nullptr;
    }
    return WriteMessage(texts, output, messageId, senderId, &content);
}

// Steps 4 and 5 of every typed constructor: the member (destroyed here) into its choice, then the
// family constructor.
template <typename Member, typename Choice>
RuxString* Finish(const char* name, const char* choiceStep, RuxString* output, uint32_t messageId,
                  const RuxString* senderId, Member* member,
                  Choice* (*construct)(Choice*, const Member*, RuxAllocator*),
                  void (*destructMember)(Member*), void (*destructChoice)(Choice*),
                  RuxString* (*family)(RuxString*, uint32_t, const RuxString*, const Choice*))
{
    // Lives only for this call. The family constructor reads it through a const pointer and leaves
    // it to be destructed here.
    Choice choice;
    const bool built = construct(&choice, member, Allocator()) != nullptr;
    // Happens on success and failure alike, so a caller that has handed its member over must not
    // touch or destruct it again.
    destructMember(member);
    if (!built)
    {
        destructChoice(&choice);
        LogStep(name, choiceStep);
        return nullptr;
    }
    // Null or output, passed up unchanged. A failure in here has already been logged under the
    // family's name, so nothing is logged again under the typed constructor's.
    RuxString* result = family(output, messageId, senderId, &choice);
    destructChoice(&choice);
    return result;
}

// Fixes the choice type, its destructor and the family constructor for commands, so a command
// constructor names only what belongs to its own member.
template <typename Member>
RuxString* FinishCommand(const char* name, const char* choiceStep, RuxString* output,
                         uint32_t messageId, const RuxString* senderId, Member* member,
                         RuxCsEmcpParserCommand* (*construct)(RuxCsEmcpParserCommand*,
                                                              const Member*, RuxAllocator*),
                         void (*destructMember)(Member*))
{
    return Finish(name, choiceStep, output, messageId, senderId, member, construct, destructMember,
                  RuxCsEmcpParserCommandDestruct, RuxCsEmcpCommandConstruct);
}

// The same shortcut for responses. Member is deduced from the member, its choice constructor and
// its destructor together, so mixing functions of two messages fails to compile.
template <typename Member>
RuxString* FinishResponse(const char* name, const char* choiceStep, RuxString* output,
                          uint32_t messageId, const RuxString* senderId, Member* member,
                          RuxCsEmcpParserResponse* (*construct)(RuxCsEmcpParserResponse*,
                                                                const Member*, RuxAllocator*),
                          void (*destructMember)(Member*))
{
    return Finish(name, choiceStep, output, messageId, senderId, member, construct, destructMember,
                  RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

// The same for notifications; it ends in RuxCsEmcpNotificationConstruct and thus logs later
// failures with kNotificationTexts.
template <typename Member>
RuxString* FinishNotification(const char* name, const char* choiceStep, RuxString* output,
                              uint32_t messageId, const RuxString* senderId, Member* member,
                              RuxCsEmcpParserNotification* (*construct)(
                                  RuxCsEmcpParserNotification*, const Member*, RuxAllocator*),
                              void (*destructMember)(Member*))
{
    return Finish(name, choiceStep, output, messageId, senderId, member, construct, destructMember,
                  RuxCsEmcpParserNotificationDestruct, RuxCsEmcpNotificationConstruct);
}

// The same for acknowledgements, which form a family of their own beside the responses.
template <typename Member>
RuxString* FinishAcknowledgement(const char* name, const char* choiceStep, RuxString* output,
                                 uint32_t messageId, const RuxString* senderId, Member* member,
                                 RuxCsEmcpParserAcknowledgement* (*construct)(
                                     RuxCsEmcpParserAcknowledgement*, const Member*, RuxAllocator*),
                                 void (*destructMember)(Member*))
{
    return Finish(name, choiceStep, output, messageId, senderId, member, construct, destructMember,
                  RuxCsEmcpParserAcknowledgementDestruct, RuxCsEmcpAcknowledgementConstruct);
}

// Covers the two arguments that every message needs. An empty sender id passes, since only null is
// refused.
bool CheckCommon(const char* name, RuxString* output, const RuxString* senderId)
{
    if (output && senderId)
        return true;
    LogMissing(name);
    return false;
}

// The debug line of messages that carry nothing besides id and sender.
void LogBare(const char* name, uint32_t messageId, const RuxString* senderId)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s).", name, messageId,
            Text(senderId));
}

// A member without children (only kept content): StartUpdates, Exit, ConnCheck and so on.
template <typename Member, typename Choice>
RuxString* BuildEmpty(const char* name, const char* choiceStep, RuxString* output,
                      uint32_t messageId, const RuxString* senderId,
                      Member* (*constructMember)(Member*, RuxAllocator*),
                      Choice* (*construct)(Choice*, const Member*, RuxAllocator*),
                      void (*destructMember)(Member*), void (*destructChoice)(Choice*),
                      RuxString* (*family)(RuxString*, uint32_t, const RuxString*, const Choice*))
{
    // The checks come before the log line and the member, so a refused call has nothing to
    // release.
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    LogBare(name, messageId, senderId);
    Member member;
    constructMember(&member, Allocator());
    // Calls Finish directly instead of one of the four shortcuts, because commands, notifications
    // and acknowledgements all come through here and bring their own choice functions.
    return Finish(name, choiceStep, output, messageId, senderId, &member, construct, destructMember,
                  destructChoice, family);
}

// A response or acknowledgement whose only child is an optional result code.
template <typename Member, typename Choice>
RuxString* BuildResult(const char* name, const char* setStep, const char* choiceStep,
                       RuxString* output, uint32_t messageId, const RuxString* senderId,
                       RuxCsEmcpParserResultCodeType resultCode,
                       Member* (*constructMember)(Member*, RuxAllocator*),
                       RuxCsEmcpParserResultCodeType* (*setResult)(Member*,
                                                                   RuxCsEmcpParserResultCodeType),
                       Choice* (*construct)(Choice*, const Member*, RuxAllocator*),
                       void (*destructMember)(Member*), void (*destructChoice)(Choice*),
                       RuxString* (*family)(RuxString*, uint32_t, const RuxString*, const Choice*))
{
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, resultCode:%u).", name,
            messageId, Text(senderId), static_cast<unsigned>(resultCode));
    Member member;
    constructMember(&member, Allocator());
    // OK is expressed by leaving the element out, and GetResult reports a missing code as 0. Only
    // another code reaches the setter.
    if (resultCode != RUXCSEMCPPARSERRESULTCODETYPE_OK && !setResult(&member, resultCode))
    {
        // Finish would normally release the member, but this path does not get there.
        destructMember(&member);
        LogStep(name, setStep);
        return nullptr;
    }
    return Finish(name, choiceStep, output, messageId, senderId, &member, construct, destructMember,
                  destructChoice, family);
}

// The status shared by the EndpointStatus response and the EndpointChanged notification.
bool BuildStatus(const char* name, RuxCsEmcpParserEndpointStatusType* status,
                 const RuxString* conferenceId, const RuxString* routerId, bool ringing,
                 RuxCsEmcpParserLastRingReasonType lastRing, bool alerting,
                 RuxCsEmcpParserLastAlertReasonType lastAlert)
{
    // Ringing and alerting are part of every status and go in at construction; the other four
    // values are optional. On true the caller has to destruct the status, on false that has
    // already happened.
    RuxCsEmcpParserEndpointStatusTypeConstruct(status, ringing, alerting, Allocator());
    const char* failed = nullptr;
    // Each condition both sets a value and tests for failure. When a value is absent or its setter
    // succeeds, the condition is false and the chain moves on to the next one; the first setter
    // that fails ends it. With a conference id, no router id and lastRing 3, the first setter
    // runs, the second is skipped and the third runs. The typed constructors use the same pattern.
    if (Given(conferenceId) &&
        !RuxCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_(status, conferenceId))
        failed = "RuxCsEmcpParserEndpointStatusTypeSetConferenceId";
    else if (Given(routerId) &&
             !RuxCsEmcpParserEndpointStatusTypeSetRouterIdWithString_(status, routerId))
        failed = "RuxCsEmcpParserEndpointStatusTypeSetRouterId";
    else if (lastRing != 0 && !RuxCsEmcpParserEndpointStatusTypeSetLastRing(status, lastRing))
        failed = "RuxCsEmcpParserEndpointStatusTypeSetLastRing";
    else if (lastAlert != 0 && !RuxCsEmcpParserEndpointStatusTypeSetLastAlert(status, lastAlert))
        failed = "RuxCsEmcpParserEndpointStatusTypeSetLastAlert";
    if (!failed)
        return true;
    RuxCsEmcpParserEndpointStatusTypeDestruct(status);
    LogStep(name, failed);
    return false;
}

// One format for the response and the notification, so their lines differ only in the name.
void LogStatus(const char* name, uint32_t messageId, const RuxString* senderId,
               const RuxString* conferenceId, const RuxString* routerId, bool ringing,
               uint32_t lastRing, bool alerting, uint32_t lastAlert)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, conferenceId:%s, routerId:%s, ringing:%d, "
            "lastRing:%u, alerting:%d, lastAlert:%u).",
            name, messageId, Text(senderId), Text(conferenceId), Text(routerId), ringing, lastRing,
            alerting, lastAlert);
}

// ---- Getters ----

// The body of the message when it is of that type and kind; otherwise the wrong-type error.
template <typename Member>
const Member* BodyOf(const RuxCsEmcpMessage* message, uint32_t type, uint32_t kind,
                     const char* name, bool outputsGiven)
{
    // Type and kind are compared together because each family numbers its kinds separately, so the
    // same kind can occur in two families. A null root marks a message that was destructed. A
    // missing output pointer ends here as well and is logged with the same text as a wrong type.
    if (!message || !outputsGiven || !message->root || message->messageType != type ||
        message->kind != kind || !message->body)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s failed - wrong message type.", name);
        return nullptr;
    }
    // The body is an untyped pointer, so nothing but the type and kind given by the caller ties it
    // to Member. A getter that pairs them wrongly would compile and read the wrong structure.
    return static_cast<const Member*>(message->body);
}

// Undoes the omission of OK by the constructors: an absent element reads as 0.
uint32_t ResultOr0(const RuxCsEmcpParserResultCodeType* value)
{
    return value ? static_cast<uint32_t>(*value) : 0;
}

// Shared by the getters whose message holds only a result code. Member is deduced from getResult,
// so callers do not spell it out. On false the output is left as it was.
template <typename Member>
bool GetResult(const RuxCsEmcpMessage* message, uint32_t type, uint32_t kind, const char* name,
               uint32_t* resultCode, RuxCsEmcpParserResultCodeType* (*getResult)(const Member*))
{
    const Member* member = BodyOf<Member>(message, type, kind, name, resultCode != nullptr);
    if (!member)
        return false;
    *resultCode = ResultOr0(getResult(member));
    return true;
}

// For messages without content the answer is simply whether the message is of this type and kind.
// Nothing else mentions Member, so each caller has to name it.
template <typename Member>
bool CheckEmpty(const RuxCsEmcpMessage* message, uint32_t type, uint32_t kind, const char* name)
{
    return BodyOf<Member>(message, type, kind, name, true) != nullptr;
}

// Reads the status that BuildStatus writes. The six outputs are not checked here; both callers do
// so through BodyOf before they call.
bool GetStatus(const char* name, const char* getStep,
               const RuxCsEmcpParserEndpointStatusType* status, const RuxString** conferenceId,
               const RuxString** routerId, bool* ringing, uint32_t* lastRing, bool* alerting,
               uint32_t* lastAlert)
{
    // Leaves before the first output is written, so the caller's variables keep their values on
    // failure.
    if (!status)
    {
        LogStep(name, getStep);
        return false;
    }
    // The two reasons are optional and may come back null, so they are fetched first and turned
    // into 0 below. Ringing and alerting are required parts of a status and are dereferenced
    // directly.
    const RuxCsEmcpParserLastRingReasonType* ring =
        RuxCsEmcpParserEndpointStatusTypeGetLastRing(status);
    const RuxCsEmcpParserLastAlertReasonType* alert =
        RuxCsEmcpParserEndpointStatusTypeGetLastAlert(status);
    *conferenceId = RuxCsEmcpParserEndpointStatusTypeGetConferenceIdWithString_(status);
    *routerId = RuxCsEmcpParserEndpointStatusTypeGetRouterIdWithString_(status);
    *ringing = *RuxCsEmcpParserEndpointStatusTypeGetRinging(status);
    *lastRing = ring ? static_cast<uint32_t>(*ring) : 0;
    *alerting = *RuxCsEmcpParserEndpointStatusTypeGetAlerting(status);
    *lastAlert = alert ? static_cast<uint32_t>(*alert) : 0;
    return true;
}
}  // namespace

// ---- Module ----

bool RuxCsEmcpInitialize(void)
{
    // Works through kEmcpTable with the shared counter. Each successful call needs its own
    // RuxCsEmcpUninitialize.
    return RuxInitTableInitializeEx(kEmcpTable, &g_initCount);
}

void RuxCsEmcpUninitialize(void)
{
    // The counter is the one used by the initialise call, so an unpaired call would upset the
    // balance for other users in the process.
    RuxInitTableUninitializeEx(kEmcpTable, &g_initCount);
}

RuxLogCategory RuxCsEmcpGetLogCategory(void)
{
    // -1 before the first initialisation; the value stays after an uninitialise.
    return g_state.category;
}

const RuxString* RuxCsEmcpGetVersion(void)
{
    // Points at the shared string, not a copy. Its text changes with the compatibility mode or an
    // override.
    return g_state.versionConstructed ? &g_state.version : nullptr;
}

const char* RuxCsEmcpGetVersionCStr(void)
{
    // Should not be kept across a change of mode or version, since the assignment may replace the
    // characters it points to.
    return g_state.versionConstructed ? RuxStringCStr(&g_state.version) : nullptr;
}

// Any of the four outputs may be null if the caller does not want it. Before the first
// initialisation all of the numbers are 0.
void RuxCsEmcpGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* revision,
                                uint32_t* build)
{
    if (major)
        *major = g_state.major;
    if (minor)
        *minor = g_state.minor;
    if (revision)
        *revision = g_state.revision;
    if (build)
        *build = g_state.build;
}

// Reads up to four numbers separated by dots and leaves the missing ones at 0. "1.6.2" gives 1, 6,
// 2, 0; "1.06" gives 1, 6, 0, 0; "1.6b.3" gives 1, 6, 3, 0; and "1..3" gives 1, 0, 0, 0 because
// the empty field ends the reading. Only null, an empty text and a leading dot are refused.
bool RuxCsEmcpParseVersion(const char* version, uint32_t* major, uint32_t* minor,
                           uint32_t* revision, uint32_t* build)
{
    if (!version)
        return false;
    // Holds the outputs in the order of the fields, so both loops can treat them alike. A fifth
    // field is never read.
    uint32_t* outputs[4] = {major, minor, revision, build};
    // Done before the text is looked at, so the outputs are 0 even when an empty text is refused.
    // A null text returns earlier and leaves them untouched.
    for (uint32_t* output : outputs)
        if (output)
            *output = 0;
    if (*version == '\0' || *version == '.')
        return false;
    const char* p = version;
    for (uint32_t* output : outputs)
    {
        if (*p == '\0' || *p == '.')
            break;  // the end, or an empty field: the rest stay 0
        uint32_t value = 0;
        // A field that does not start with a digit counts as 0, so "x.2" gives 0 and 2. The
        // unsigned arithmetic wraps at 32 bits.
        for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
        // The field is parsed even when its output is null, because the position has to move on
        // for the fields after it.
        if (output)
            *output = value;
        while (*p != '\0' && *p != '.') ++p;  // text after the digits does not count
        // Steps over the separator. After a final dot, as in "1.", the next round finds the end of
        // the text and stops.
        if (*p == '.')
            ++p;
    }
    return true;
}

// Compares major and minor only, so with "1.6.2" set both "1.6.9" and "1.06" are compatible and
// "1.5" is not. The answer follows the version in force, including one set by a compatibility mode
// or an override.
bool RuxCsEmcpIsVersionCompatible(const char* version)
{
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!RuxCsEmcpParseVersion(version, &major, &minor, nullptr, nullptr))
        return false;
    return major == g_state.major && minor == g_state.minor;
}

bool RuxCsEmcpSetCompatibilityMode(uint32_t mode)
{
    // Returns before the version is touched. An override does not change the mode, so asking for
    // the mode already set leaves an overridden version text in place.
    if (mode == g_state.mode)
        return true;
    // Any mode but these three yields null and is refused, with mode and version unchanged.
    const char* text = mode == 0     ? kVersionCurrent
                       : mode == 204 ? kVersion204
                       : mode == 214 ? kVersion214
                                     : nullptr;
    // SetVersion comes last in the condition, so it runs only for a known mode on an initialised
    // module. The mode below is stored only once the version has really changed.
    if (!text || !g_state.versionConstructed || !SetVersion(text))
        return false;
    g_state.mode = mode;
    // Logged as a warning because the switch affects every message the process writes from now on.
    RUX_LOG(RUX_LOG_WARNING, Category(), "EMCP compatibility mode set to %u.", mode);
    return true;
}

uint32_t RuxCsEmcpGetCompatibilityMode(void)
{
    return g_state.mode;
}

// Changes only the version text and its numbers. The mode stays, so the Join and ConnCheck
// notifications behave as before. Only 0 and 214 are accepted here, not 204.
bool RuxCsEmcpOverrideVersionStr(uint32_t mode)
{
    const char* text = mode == 0 ? kVersionCurrent : mode == 214 ? kVersion214 : nullptr;
    if (!text || !g_state.versionConstructed || !SetVersion(text))
        return false;
    RUX_LOG(RUX_LOG_WARNING, Category(), "EMCP version string override: %u", mode);
    return true;
}

void RuxCsEmcpLogDocument(uint32_t level, const char* text, size_t length)
{
    // Documents hold the application payload that the constructors' own log lines leave out, so
    // they are logged through the redacting function with the names in kSecretElements.
    RuxProtocolStackLogRedacted(level, Category(), text, length, kSecretElements);
}

const char* const* RuxCsEmcpSecretElementNames(void)
{
    // The list has static storage and needs no release.
    return kSecretElements;
}

// ---- Families ----

RuxString* RuxCsEmcpCommandConstruct(RuxString* output, uint32_t messageId,
                                     const RuxString* senderId,
                                     const RuxCsEmcpParserCommand* command)
{
    // The command stays with the caller, who may destruct it as soon as this returns. On success
    // output holds a constructed string that the caller has to destruct.
    return BuildFamily(kCommandTexts, output, messageId, senderId, command,
                       RuxCsEmcpParserCommandsConstruct, RuxCsEmcpParserCommandsDestruct,
                       RuxCsEmcpParserContentConstructCommand);
}

RuxString* RuxCsEmcpResponseConstruct(RuxString* output, uint32_t messageId,
                                      const RuxString* senderId,
                                      const RuxCsEmcpParserResponse* response)
{
    // The messageId goes into the message unchanged; this layer neither assigns ids nor matches a
    // response to its command.
    return BuildFamily(kResponseTexts, output, messageId, senderId, response,
                       RuxCsEmcpParserResponsesConstruct, RuxCsEmcpParserResponsesDestruct,
                       RuxCsEmcpParserContentConstructResponse);
}

RuxString* RuxCsEmcpNotificationConstruct(RuxString* output, uint32_t messageId,
                                          const RuxString* senderId,
                                          const RuxCsEmcpParserNotification* notification)
{
    // The mode is not consulted at this level. What a compatibility mode changes is decided in the
    // typed constructors, so a notification choice passed in directly is written as it is.
    return BuildFamily(kNotificationTexts, output, messageId, senderId, notification,
                       RuxCsEmcpParserNotificationsConstruct, RuxCsEmcpParserNotificationsDestruct,
                       RuxCsEmcpParserContentConstructNotification);
}

RuxString* RuxCsEmcpAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                             const RuxString* senderId,
                                             const RuxCsEmcpParserAcknowledgement* acknowledgement)
{
    // Differs from a response in its wrapper, its content type and the step names in the log.
    return BuildFamily(kAcknowledgementTexts, output, messageId, senderId, acknowledgement,
                       RuxCsEmcpParserAcknowledgementsConstruct,
                       RuxCsEmcpParserAcknowledgementsDestruct,
                       RuxCsEmcpParserContentConstructAcknowledgement);
}

// Stands outside BuildFamily because an error has no choice and no wrapper: the error value itself
// is the content. The argument checks are therefore done here.
RuxString* RuxCsEmcpErrorConstruct(RuxString* output, uint32_t messageId, const RuxString* senderId,
                                   RuxCsEmcpParserMessageErrorType error)
{
    if (!output || !senderId)
    {
        LogMissing(kErrorTexts.name);
        return nullptr;
    }
    RuxCsEmcpParserContent content;
    if (!RuxCsEmcpParserContentConstructMessageError(&content, error, Allocator()))
    {
        // A failed content is released here, since WriteMessage, which otherwise does it, is not
        // called.
        RuxCsEmcpParserContentDestruct(&content);
        LogStep(kErrorTexts.name, kErrorTexts.content);
        return nullptr;
    }
    // Hands the content over for good; from here the path is the same as for the other families.
    return WriteMessage(kErrorTexts, output, messageId, senderId, &content);
}

// ---- Commands ----

RuxString* RuxCsEmcpConnectCommandConstruct(RuxString* output, uint32_t messageId,
                                            const RuxString* senderId, const RuxString* epId)
{
    // The name used in the log lines omits the RuxCs prefix of the function, as it does in all
    // typed constructors.
    const char* name = "EmcpConnectCommandConstruct";
    // The endpoint id is required, so null is refused before anything is built. An empty id passes
    // this check.
    if (!output || !senderId || !epId)
    {
        LogMissing(name);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, epId:%s).", name, messageId,
            Text(senderId), Text(epId));
    RuxCsEmcpParserConnectCom member;
    RuxCsEmcpParserConnectComConstructWithString_(&member, epId, Allocator());
    // Passes the ownership of member on; nothing is left to release after this call, whatever its
    // result.
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructConnect", output, messageId,
                         senderId, &member, RuxCsEmcpParserCommandConstructConnect,
                         RuxCsEmcpParserConnectComDestruct);
}

RuxString* RuxCsEmcpStartUpdatesCommandConstruct(RuxString* output, uint32_t messageId,
                                                 const RuxString* senderId)
{
    // Member, choice step and functions all belong to StartUpdates; the string only names the
    // choice step for the log and has to be kept in line by hand.
    return BuildEmpty(
        "EmcpStartUpdatesCommandConstruct", "RuxCsEmcpParserCommandConstructStartUpdates", output,
        messageId, senderId, RuxCsEmcpParserStartUpdatesComConstruct,
        RuxCsEmcpParserCommandConstructStartUpdates, RuxCsEmcpParserStartUpdatesComDestruct,
        RuxCsEmcpParserCommandDestruct, RuxCsEmcpCommandConstruct);
}

RuxString* RuxCsEmcpJoinConfCommandConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* conferenceId,
    const RuxString* displayName, bool resume, const RuxString* routerId,
    const RuxString* routerAddress, const RuxString* routerInfo, const RuxDataBuffer* appInfo)
{
    const char* name = "EmcpJoinConfCommandConstruct";
    // Address, info and application data of the router call are optional and not checked here; an
    // empty one is treated as missing further down.
    if (!output || !senderId || !conferenceId || !displayName || !routerId)
    {
        LogMissing(name);
        return nullptr;
    }
    // The application data appears only by its size, because AppInfo is one of the elements kept
    // out of the logs.
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, conferenceId:%s, displayName:%s, resume:%d, "
            "routerId:%s, routerAddress:%s, routerInfo:%s, appInfo:%zu bytes).",
            name, messageId, Text(senderId), Text(conferenceId), Text(displayName), resume,
            Text(routerId), Text(routerAddress), Text(routerInfo), Length(appInfo));
    RuxCsEmcpParserJoinConfCom member;
    RuxCsEmcpParserJoinConfComConstructWithString_(&member, conferenceId, displayName, resume,
                                                   routerId, Allocator());
    const char* failed = nullptr;
    // The three optional values are set by the chain described in BuildStatus: a setter that
    // succeeds lets the next condition run, and the first failure leaves its name in failed.
    if (Given(routerAddress) &&
        !RuxCsEmcpParserJoinConfComSetRouterAddressWithString_(&member, routerAddress))
        failed = "RuxCsEmcpParserJoinConfComSetRouterAddress";
    else if (Given(routerInfo) &&
             !RuxCsEmcpParserJoinConfComSetRouterInfoWithString_(&member, routerInfo))
        failed = "RuxCsEmcpParserJoinConfComSetRouterInfo";
    else if (Given(appInfo) && !RuxCsEmcpParserJoinConfComSetAppInfo(&member, appInfo))
        failed = "RuxCsEmcpParserJoinConfComSetAppInfo";
    if (failed)
    {
        // The member is already built when an optional value fails, and Finish is not reached, so
        // it is released here.
        RuxCsEmcpParserJoinConfComDestruct(&member);
        LogStep(name, failed);
        return nullptr;
    }
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructJoinConf", output, messageId,
                         senderId, &member, RuxCsEmcpParserCommandConstructJoinConf,
                         RuxCsEmcpParserJoinConfComDestruct);
}

RuxString* RuxCsEmcpLeaveConfCommandConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId)
{
    // Carries no conference id, so the message itself does not say which conference is meant.
    return BuildEmpty("EmcpLeaveConfCommandConstruct", "RuxCsEmcpParserCommandConstructLeaveConf",
                      output, messageId, senderId, RuxCsEmcpParserLeaveConfComConstruct,
                      RuxCsEmcpParserCommandConstructLeaveConf, RuxCsEmcpParserLeaveConfComDestruct,
                      RuxCsEmcpParserCommandDestruct, RuxCsEmcpCommandConstruct);
}

RuxString* RuxCsEmcpStartRingCommandConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId, const RuxString* source,
                                              uint32_t duration, const RuxDataBuffer* ringInfo)
{
    const char* name = "EmcpStartRingCommandConstruct";
    // Duration and ring information are optional, so only the source is required besides the
    // common arguments.
    if (!output || !senderId || !source)
    {
        LogMissing(name);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, source:%s, duration:%u, ringInfo:%zu bytes).", name,
            messageId, Text(senderId), Text(source), duration, Length(ringInfo));
    RuxCsEmcpParserStartRingCom member;
    RuxCsEmcpParserStartRingComConstructWithString_(&member, source, Allocator());
    const char* failed = nullptr;
    // A duration of 0 is left out of the message, and the getter turns the missing element back
    // into 0, so the receiver cannot tell an unset duration from 0.
    if (duration != 0 && !RuxCsEmcpParserStartRingComSetDuration(&member, duration))
        failed = "RuxCsEmcpParserStartRingComSetDuration";
    else if (Given(ringInfo) && !RuxCsEmcpParserStartRingComSetRingInfo(&member, ringInfo))
        failed = "RuxCsEmcpParserStartRingComSetRingInfo";
    if (failed)
    {
        RuxCsEmcpParserStartRingComDestruct(&member);
        LogStep(name, failed);
        return nullptr;
    }
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructStartRing", output, messageId,
                         senderId, &member, RuxCsEmcpParserCommandConstructStartRing,
                         RuxCsEmcpParserStartRingComDestruct);
}

RuxString* RuxCsEmcpStopRingCommandConstruct(RuxString* output, uint32_t messageId,
                                             const RuxString* senderId)
{
    // Unlike the StartRing command it names no source; id and sender are all it carries.
    return BuildEmpty("EmcpStopRingCommandConstruct", "RuxCsEmcpParserCommandConstructStopRing",
                      output, messageId, senderId, RuxCsEmcpParserStopRingComConstruct,
                      RuxCsEmcpParserCommandConstructStopRing, RuxCsEmcpParserStopRingComDestruct,
                      RuxCsEmcpParserCommandDestruct, RuxCsEmcpCommandConstruct);
}

RuxString* RuxCsEmcpStartAlertCommandConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId, const RuxString* target,
                                               const RuxDataBuffer* alertInfo)
{
    const char* name = "EmcpStartAlertCommandConstruct";
    if (!output || !senderId || !target)
    {
        LogMissing(name);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, target:%s, alertInfo:%zu bytes).", name, messageId,
            Text(senderId), Text(target), Length(alertInfo));
    RuxCsEmcpParserStartAlertCom member;
    RuxCsEmcpParserStartAlertComConstructWithString_(&member, target, Allocator());
    // The only optional value, so a single condition does the work of the chain used elsewhere.
    // Null and empty both mean that no alert information is written.
    if (Given(alertInfo) && !RuxCsEmcpParserStartAlertComSetAlertInfo(&member, alertInfo))
    {
        RuxCsEmcpParserStartAlertComDestruct(&member);
        LogStep(name, "RuxCsEmcpParserStartAlertComSetAlertInfo");
        return nullptr;
    }
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructStartAlert", output, messageId,
                         senderId, &member, RuxCsEmcpParserCommandConstructStartAlert,
                         RuxCsEmcpParserStartAlertComDestruct);
}

RuxString* RuxCsEmcpStopAlertCommandConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId,
                                              RuxCsEmcpParserStopAlertReasonType reason)
{
    const char* name = "EmcpStopAlertCommandConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, reason:%u).", name,
            messageId, Text(senderId), static_cast<unsigned>(reason));
    RuxCsEmcpParserStopAlertCom member;
    // The reason is a required part of the command and is written whatever its value, unlike a
    // result code, which is omitted for OK.
    RuxCsEmcpParserStopAlertComConstruct(&member, reason, Allocator());
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructStopAlert", output, messageId,
                         senderId, &member, RuxCsEmcpParserCommandConstructStopAlert,
                         RuxCsEmcpParserStopAlertComDestruct);
}

RuxString* RuxCsEmcpEndpointStatusCommandConstruct(RuxString* output, uint32_t messageId,
                                                   const RuxString* senderId)
{
    // Asks for the state that RuxCsEmcpEndpointStatusResponseConstruct reports; the request has no
    // parameters.
    return BuildEmpty(
        "EmcpEndpointStatusCommandConstruct", "RuxCsEmcpParserCommandConstructEndpointStatus",
        output, messageId, senderId, RuxCsEmcpParserEndpointStatusComConstruct,
        RuxCsEmcpParserCommandConstructEndpointStatus, RuxCsEmcpParserEndpointStatusComDestruct,
        RuxCsEmcpParserCommandDestruct, RuxCsEmcpCommandConstruct);
}

RuxString* RuxCsEmcpAppMsgCommandConstruct(RuxString* output, uint32_t messageId,
                                           const RuxString* senderId, const RuxDataBuffer* appMsg)
{
    const char* name = "EmcpAppMsgCommandConstruct";
    // Refuses an empty payload as well as a null one, since the payload is the whole point of the
    // message. The matching getter applies the same rule to received messages.
    if (!output || !senderId || !Given(appMsg))
    {
        LogMissing(name);
        return nullptr;
    }
    // Only the size is logged; the content belongs to the application and AppMsg is on the list of
    // secret elements.
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, appMsg:%zu bytes).", name,
            messageId, Text(senderId), Length(appMsg));
    RuxCsEmcpParserAppMsgCom member;
    RuxCsEmcpParserAppMsgComConstruct(&member, appMsg, Allocator());
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructAppMsg", output, messageId, senderId,
                         &member, RuxCsEmcpParserCommandConstructAppMsg,
                         RuxCsEmcpParserAppMsgComDestruct);
}

RuxString* RuxCsEmcpResetCommandConstruct(RuxString* output, uint32_t messageId,
                                          const RuxString* senderId,
                                          RuxCsEmcpParserResetReasonType resetOption)
{
    const char* name = "EmcpResetCommandConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, resetOption:%u).", name,
            messageId, Text(senderId), static_cast<unsigned>(resetOption));
    RuxCsEmcpParserResetCom member;
    // Like the StopAlert reason, the reset option is always written, so the getter can rely on its
    // presence.
    RuxCsEmcpParserResetComConstruct(&member, resetOption, Allocator());
    return FinishCommand(name, "RuxCsEmcpParserCommandConstructReset", output, messageId, senderId,
                         &member, RuxCsEmcpParserCommandConstructReset,
                         RuxCsEmcpParserResetComDestruct);
}

// ---- Responses ----

RuxString* RuxCsEmcpConnectResponseConstruct(RuxString* output, uint32_t messageId,
                                             const RuxString* senderId, bool connectOk)
{
    const char* name = "EmcpConnectResponseConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, connectOk:%d).", name,
            messageId, Text(senderId), connectOk);
    RuxCsEmcpParserConnectResp member;
    // The outcome is a plain flag that is written for true and false alike. This response has no
    // result code, which is why it does not use BuildResult.
    RuxCsEmcpParserConnectRespConstruct(&member, connectOk, Allocator());
    return FinishResponse(name, "RuxCsEmcpParserResponseConstructConnect", output, messageId,
                          senderId, &member, RuxCsEmcpParserResponseConstructConnect,
                          RuxCsEmcpParserConnectRespDestruct);
}

RuxString* RuxCsEmcpStartUpdatesResponseConstruct(RuxString* output, uint32_t messageId,
                                                  const RuxString* senderId,
                                                  RuxCsEmcpParserResultCodeType resultCode)
{
    // The two strings name the setter and the choice step for the log. They sit next to functions
    // of the same names further along, and the compiler does not check that they agree.
    return BuildResult(
        "EmcpStartUpdatesResponseConstruct", "RuxCsEmcpParserStartUpdatesRespSetResultCode",
        "RuxCsEmcpParserResponseConstructStartUpdates", output, messageId, senderId, resultCode,
        RuxCsEmcpParserStartUpdatesRespConstruct, RuxCsEmcpParserStartUpdatesRespSetResultCode,
        RuxCsEmcpParserResponseConstructStartUpdates, RuxCsEmcpParserStartUpdatesRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpJoinConfResponseConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId,
                                              RuxCsEmcpParserResultCodeType resultCode)
{
    // Reports only the result of the join; nothing from the command, such as the conference id, is
    // repeated.
    return BuildResult(
        "EmcpJoinConfResponseConstruct", "RuxCsEmcpParserJoinConfRespSetResultCode",
        "RuxCsEmcpParserResponseConstructJoinConf", output, messageId, senderId, resultCode,
        RuxCsEmcpParserJoinConfRespConstruct, RuxCsEmcpParserJoinConfRespSetResultCode,
        RuxCsEmcpParserResponseConstructJoinConf, RuxCsEmcpParserJoinConfRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpLeaveConfResponseConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId,
                                               RuxCsEmcpParserResultCodeType resultCode)
{
    // For OK the response holds no child element at all.
    return BuildResult(
        "EmcpLeaveConfResponseConstruct", "RuxCsEmcpParserLeaveConfRespSetResultCode",
        "RuxCsEmcpParserResponseConstructLeaveConf", output, messageId, senderId, resultCode,
        RuxCsEmcpParserLeaveConfRespConstruct, RuxCsEmcpParserLeaveConfRespSetResultCode,
        RuxCsEmcpParserResponseConstructLeaveConf, RuxCsEmcpParserLeaveConfRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpStartRingResponseConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId,
                                               RuxCsEmcpParserResultCodeType resultCode)
{
    // Same shape as the other plain results. A code other than OK adds one element to the member.
    return BuildResult(
        "EmcpStartRingResponseConstruct", "RuxCsEmcpParserStartRingRespSetResultCode",
        "RuxCsEmcpParserResponseConstructStartRing", output, messageId, senderId, resultCode,
        RuxCsEmcpParserStartRingRespConstruct, RuxCsEmcpParserStartRingRespSetResultCode,
        RuxCsEmcpParserResponseConstructStartRing, RuxCsEmcpParserStartRingRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpStopRingResponseConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId,
                                              RuxCsEmcpParserResultCodeType resultCode)
{
    // Member, setter and destructor have to come from the StopRing response; mixing in those of
    // StartRing would not compile.
    return BuildResult(
        "EmcpStopRingResponseConstruct", "RuxCsEmcpParserStopRingRespSetResultCode",
        "RuxCsEmcpParserResponseConstructStopRing", output, messageId, senderId, resultCode,
        RuxCsEmcpParserStopRingRespConstruct, RuxCsEmcpParserStopRingRespSetResultCode,
        RuxCsEmcpParserResponseConstructStopRing, RuxCsEmcpParserStopRingRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpStartAlertResponseConstruct(RuxString* output, uint32_t messageId,
                                                const RuxString* senderId,
                                                RuxCsEmcpParserResultCodeType resultCode)
{
    // Takes the result code only; the alert information of the command is not sent back.
    return BuildResult(
        "EmcpStartAlertResponseConstruct", "RuxCsEmcpParserStartAlertRespSetResultCode",
        "RuxCsEmcpParserResponseConstructStartAlert", output, messageId, senderId, resultCode,
        RuxCsEmcpParserStartAlertRespConstruct, RuxCsEmcpParserStartAlertRespSetResultCode,
        RuxCsEmcpParserResponseConstructStartAlert, RuxCsEmcpParserStartAlertRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpStopAlertResponseConstruct(RuxString* output, uint32_t messageId,
                                               const RuxString* senderId,
                                               RuxCsEmcpParserResultCodeType resultCode)
{
    // The code tells how the StopAlert command was handled; the reason given there does not come
    // back.
    return BuildResult(
        "EmcpStopAlertResponseConstruct", "RuxCsEmcpParserStopAlertRespSetResultCode",
        "RuxCsEmcpParserResponseConstructStopAlert", output, messageId, senderId, resultCode,
        RuxCsEmcpParserStopAlertRespConstruct, RuxCsEmcpParserStopAlertRespSetResultCode,
        RuxCsEmcpParserResponseConstructStopAlert, RuxCsEmcpParserStopAlertRespDestruct,
        RuxCsEmcpParserResponseDestruct, RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpResetResponseConstruct(RuxString* output, uint32_t messageId,
                                           const RuxString* senderId,
                                           RuxCsEmcpParserResultCodeType resultCode)
{
    // Takes the path of the other plain results, so an OK reset is answered with an empty element.
    return BuildResult("EmcpResetResponseConstruct", "RuxCsEmcpParserResetRespSetResultCode",
                       "RuxCsEmcpParserResponseConstructReset", output, messageId, senderId,
                       resultCode, RuxCsEmcpParserResetRespConstruct,
                       RuxCsEmcpParserResetRespSetResultCode, RuxCsEmcpParserResponseConstructReset,
                       RuxCsEmcpParserResetRespDestruct, RuxCsEmcpParserResponseDestruct,
                       RuxCsEmcpResponseConstruct);
}

RuxString* RuxCsEmcpEndpointStatusResponseConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* conferenceId,
    const RuxString* routerId, bool ringing, RuxCsEmcpParserLastRingReasonType lastRing,
    bool alerting, RuxCsEmcpParserLastAlertReasonType lastAlert)
{
    const char* name = "EmcpEndpointStatusResponseConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    // The enum values convert to the unsigned parameters of LogStatus, so the log shows numbers,
    // with 0 for no reason.
    LogStatus(name, messageId, senderId, conferenceId, routerId, ringing, lastRing, alerting,
              lastAlert);
    RuxCsEmcpParserEndpointStatusType status;
    // On failure BuildStatus has already logged the step and released the status, so there is
    // nothing to clean up.
    if (!BuildStatus(name, &status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert))
        return nullptr;
    RuxCsEmcpParserEndpointStatusResp member;
    RuxCsEmcpParserEndpointStatusRespConstruct(&member, &status, Allocator());
    // The status was only needed to construct the member, and the member is handed on separately,
    // so the two are released independently.
    RuxCsEmcpParserEndpointStatusTypeDestruct(&status);
    return FinishResponse(name, "RuxCsEmcpParserResponseConstructEndpointStatus", output, messageId,
                          senderId, &member, RuxCsEmcpParserResponseConstructEndpointStatus,
                          RuxCsEmcpParserEndpointStatusRespDestruct);
}

RuxString* RuxCsEmcpAppMsgResponseConstruct(RuxString* output, uint32_t messageId,
                                            const RuxString* senderId,
                                            RuxCsEmcpParserResultCodeType resultCode,
                                            const RuxDataBuffer* resultData)
{
    const char* name = "EmcpAppMsgResponseConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, resultCode:%u, resultData:%zu bytes).", name, messageId,
            Text(senderId), static_cast<unsigned>(resultCode), Length(resultData));
    // Written out instead of using BuildResult because this response can also carry result data.
    RuxCsEmcpParserAppMsgResp member;
    RuxCsEmcpParserAppMsgRespConstruct(&member, Allocator());
    const char* failed = nullptr;
    // Code and data are independent of each other: with OK and data only the data is written, with
    // an error code and no data only the code, and with neither the element is empty.
    if (resultCode != RUXCSEMCPPARSERRESULTCODETYPE_OK &&
        !RuxCsEmcpParserAppMsgRespSetResultCode(&member, resultCode))
        failed = "RuxCsEmcpParserAppMsgRespSetResultCode";
    else if (Given(resultData) && !RuxCsEmcpParserAppMsgRespSetResultData(&member, resultData))
        failed = "RuxCsEmcpParserAppMsgRespSetResultData";
    if (failed)
    {
        RuxCsEmcpParserAppMsgRespDestruct(&member);
        LogStep(name, failed);
        return nullptr;
    }
    return FinishResponse(name, "RuxCsEmcpParserResponseConstructAppMsg", output, messageId,
                          senderId, &member, RuxCsEmcpParserResponseConstructAppMsg,
                          RuxCsEmcpParserAppMsgRespDestruct);
}

// ---- Notifications ----

RuxString* RuxCsEmcpJoinNotificationConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* sysVersion,
    const RuxString* localAddress, const RuxString* sessionId, const RuxString* endpointName,
    const RuxString* locationTag, const RuxString* externalAddress, uint32_t heartbeatTimeout)
{
    const char* name = "EmcpJoinNotificationConstruct";
    // In a compatibility mode the caller's version gives way to the version in force, and the
    // external address and the heartbeat timeout are dropped. This has to come before the checks
    // and the log line, so that both see the values that are really sent.
    if (g_state.mode != 0)
    {
        sysVersion = RuxCsEmcpGetVersion();
        externalAddress = nullptr;
        heartbeatTimeout = 0;
    }
    // Because of the replacement above, a null sysVersion is an error only in mode 0, or when the
    // module is not initialised and there is no version to put in its place.
    if (!output || !senderId || !sysVersion)
    {
        LogMissing(name);
        return nullptr;
    }
    // Raises a small timeout without a warning: 5 becomes 20, 20 stays 20. A value of 0 is not
    // raised and is left out of the message below.
    if (heartbeatTimeout > 0 && heartbeatTimeout < kMinHeartbeatTimeout)
        heartbeatTimeout = kMinHeartbeatTimeout;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, sysVersion:%s, localAddress:%s, sessionId:%s, "
            "endpointName:%s, locationTag:%s, externalAddress:%s, heartbeatTimeout:%u).",
            name, messageId, Text(senderId), Text(sysVersion), Text(localAddress), Text(sessionId),
            Text(endpointName), Text(locationTag), Text(externalAddress), heartbeatTimeout);
    RuxCsEmcpParserJoinNot member;
    RuxCsEmcpParserJoinNotConstructWithString_(&member, sysVersion, Allocator());
    const char* failed = nullptr;
    // Six optional values in one chain; each is set only if given, and the first setter that fails
    // stops the rest.
    if (Given(localAddress) &&
        !RuxCsEmcpParserJoinNotSetLocalAddressWithString_(&member, localAddress))
        failed = "RuxCsEmcpParserJoinNotSetLocalAddress";
    else if (Given(sessionId) && !RuxCsEmcpParserJoinNotSetSessionIdWithString_(&member, sessionId))
        failed = "RuxCsEmcpParserJoinNotSetSessionId";
    else if (Given(endpointName) &&
             !RuxCsEmcpParserJoinNotSetEndpointNameWithString_(&member, endpointName))
        failed = "RuxCsEmcpParserJoinNotSetEndpointName";
    else if (Given(locationTag) &&
             !RuxCsEmcpParserJoinNotSetLocationTagWithString_(&member, locationTag))
        failed = "RuxCsEmcpParserJoinNotSetLocationTag";
    else if (Given(externalAddress) &&
             !RuxCsEmcpParserJoinNotSetExternalAddressWithString_(&member, externalAddress))
        failed = "RuxCsEmcpParserJoinNotSetExternalAddress";
    else if (heartbeatTimeout != 0 &&
             !RuxCsEmcpParserJoinNotSetHeartbeatTimeout(&member, heartbeatTimeout))
        failed = "RuxCsEmcpParserJoinNotSetHeartbeatTimeout";
    if (failed)
    {
        RuxCsEmcpParserJoinNotDestruct(&member);
        LogStep(name, failed);
        return nullptr;
    }
    return FinishNotification(name, "RuxCsEmcpParserNotificationConstructJoin", output, messageId,
                              senderId, &member, RuxCsEmcpParserNotificationConstructJoin,
                              RuxCsEmcpParserJoinNotDestruct);
}

RuxString* RuxCsEmcpExitNotificationConstruct(RuxString* output, uint32_t messageId,
                                              const RuxString* senderId)
{
    // Nothing but id and sender; the sender id has to tell the receiver who is leaving.
    return BuildEmpty("EmcpExitNotificationConstruct", "RuxCsEmcpParserNotificationConstructExit",
                      output, messageId, senderId, RuxCsEmcpParserExitNotConstruct,
                      RuxCsEmcpParserNotificationConstructExit, RuxCsEmcpParserExitNotDestruct,
                      RuxCsEmcpParserNotificationDestruct, RuxCsEmcpNotificationConstruct);
}

RuxString* RuxCsEmcpHeartbeatNotificationConstruct(RuxString* output, uint32_t messageId,
                                                   const RuxString* senderId)
{
    // The heartbeat itself has no content. The timeout that goes with it is announced in the Join
    // notification.
    return BuildEmpty(
        "EmcpHeartbeatNotificationConstruct", "RuxCsEmcpParserNotificationConstructHeartbeat",
        output, messageId, senderId, RuxCsEmcpParserHeartbeatNotConstruct,
        RuxCsEmcpParserNotificationConstructHeartbeat, RuxCsEmcpParserHeartbeatNotDestruct,
        RuxCsEmcpParserNotificationDestruct, RuxCsEmcpNotificationConstruct);
}

RuxString* RuxCsEmcpEndpointChangedNotificationConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId, const RuxString* conferenceId,
    const RuxString* routerId, bool ringing, RuxCsEmcpParserLastRingReasonType lastRing,
    bool alerting, RuxCsEmcpParserLastAlertReasonType lastAlert)
{
    const char* name = "EmcpEndpointChangedNotificationConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    LogStatus(name, messageId, senderId, conferenceId, routerId, ringing, lastRing, alerting,
              lastAlert);
    RuxCsEmcpParserEndpointStatusType status;
    // Shares its helper with the EndpointStatus response, so a new status field added there
    // appears in both messages.
    if (!BuildStatus(name, &status, conferenceId, routerId, ringing, lastRing, alerting, lastAlert))
        return nullptr;
    RuxCsEmcpParserEndpointChangedNot member;
    RuxCsEmcpParserEndpointChangedNotConstruct(&member, &status, Allocator());
    // Released before FinishNotification, which deals with the member only.
    RuxCsEmcpParserEndpointStatusTypeDestruct(&status);
    return FinishNotification(name, "RuxCsEmcpParserNotificationConstructEndpointChanged", output,
                              messageId, senderId, &member,
                              RuxCsEmcpParserNotificationConstructEndpointChanged,
                              RuxCsEmcpParserEndpointChangedNotDestruct);
}

RuxString* RuxCsEmcpAppEventNotificationConstruct(RuxString* output, uint32_t messageId,
                                                  const RuxString* senderId,
                                                  const RuxDataBuffer* payload)
{
    const char* name = "EmcpAppEventNotificationConstruct";
    // Only a null payload is refused by this check, whereas the AppMsg command refuses an empty
    // one too.
    if (!output || !senderId || !payload)
    {
        LogMissing(name);
        return nullptr;
    }
    // The payload ends up in an element whose content is kept out of the logs, so only its length
    // is shown.
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, payload:%zu bytes).", name,
            messageId, Text(senderId), Length(payload));
    RuxCsEmcpParserAppEventNot member;
    RuxCsEmcpParserAppEventNotConstruct(&member, payload, Allocator());
    return FinishNotification(
        name, "RuxCsEmcpParserNotificationConstructAppEvent", output, messageId, senderId, &member,
        RuxCsEmcpParserNotificationConstructAppEvent, RuxCsEmcpParserAppEventNotDestruct);
}

RuxString* RuxCsEmcpConnCheckNotificationConstruct(RuxString* output, uint32_t messageId,
                                                   const RuxString* senderId)
{
    // Mode 204 does not send this notification. The call returns null without a log line and
    // leaves output unconstructed, so a null result from this function is not necessarily a
    // failure.
    if (g_state.mode == 204)
        return nullptr;
    return BuildEmpty(
        "EmcpConnCheckNotificationConstruct", "RuxCsEmcpParserNotificationConstructConnCheck",
        output, messageId, senderId, RuxCsEmcpParserConnCheckNotConstruct,
        RuxCsEmcpParserNotificationConstructConnCheck, RuxCsEmcpParserConnCheckNotDestruct,
        RuxCsEmcpParserNotificationDestruct, RuxCsEmcpNotificationConstruct);
}

// ---- Acknowledgements ----

RuxString* RuxCsEmcpJoinAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                 const RuxString* senderId,
                                                 RuxCsEmcpParserRejectCodeType rejectCode,
                                                 const RuxString* sysVersion,
                                                 const RuxString* sessionId,
                                                 const RuxString* participantId)
{
    const char* name = "EmcpJoinAcknowledgementConstruct";
    // Version and session id are required even when the join is rejected. Only the participant id
    // may be missing.
    if (!output || !senderId || !sysVersion || !sessionId)
    {
        LogMissing(name);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "%s (messageId:%u, senderId:%s, rejectCode:%u, sysVersion:%s, sessionId:%s, "
            "participantId:%s).",
            name, messageId, Text(senderId), static_cast<unsigned>(rejectCode), Text(sysVersion),
            Text(sessionId), Text(participantId));
    RuxCsEmcpParserJoinAck member;
    RuxCsEmcpParserJoinAckConstructWithString_(&member, sysVersion, sessionId, Allocator());
    const char* failed = nullptr;
    // The participant id is set before the reject code. A failure in either gives up the whole
    // message, so an acknowledgement is never sent with the code silently missing.
    if (Given(participantId) &&
        !RuxCsEmcpParserJoinAckSetParticipantIdWithString_(&member, participantId))
        failed = "RuxCsEmcpParserJoinAckSetParticipantId";
    else if (rejectCode != RUXCSEMCPPARSERREJECTCODETYPE_OK &&
             !RuxCsEmcpParserJoinAckSetRejectCode(&member, rejectCode))
        failed = "RuxCsEmcpParserJoinAckSetRejectCode";
    if (failed)
    {
        RuxCsEmcpParserJoinAckDestruct(&member);
        LogStep(name, failed);
        return nullptr;
    }
    return FinishAcknowledgement(
        name, "RuxCsEmcpParserAcknowledgementConstructJoin", output, messageId, senderId, &member,
        RuxCsEmcpParserAcknowledgementConstructJoin, RuxCsEmcpParserJoinAckDestruct);
}

RuxString* RuxCsEmcpExitAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                 const RuxString* senderId)
{
    // Confirms an Exit notification without a result code, so it cannot express a refusal.
    return BuildEmpty("EmcpExitAcknowledgementConstruct",
                      "RuxCsEmcpParserAcknowledgementConstructExit", output, messageId, senderId,
                      RuxCsEmcpParserExitAckConstruct, RuxCsEmcpParserAcknowledgementConstructExit,
                      RuxCsEmcpParserExitAckDestruct, RuxCsEmcpParserAcknowledgementDestruct,
                      RuxCsEmcpAcknowledgementConstruct);
}

RuxString* RuxCsEmcpHeartbeatAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                      const RuxString* senderId,
                                                      RuxCsEmcpParserHeartbeatStatusType status)
{
    const char* name = "EmcpHeartbeatAcknowledgementConstruct";
    if (!CheckCommon(name, output, senderId))
        return nullptr;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s (messageId:%u, senderId:%s, status:%u).", name,
            messageId, Text(senderId), static_cast<unsigned>(status));
    RuxCsEmcpParserHeartbeatAck member;
    RuxCsEmcpParserHeartbeatAckConstruct(&member, Allocator());
    // Status OK is expressed by the absence of the element, as with result codes, but the type
    // differs, so BuildResult cannot be used.
    if (status != RUXCSEMCPPARSERHEARTBEATSTATUSTYPE_OK &&
        !RuxCsEmcpParserHeartbeatAckSetHeartbeatStatus(&member, status))
    {
        // Finish is not reached on this path, so the member has to be released here.
        RuxCsEmcpParserHeartbeatAckDestruct(&member);
        LogStep(name, "RuxCsEmcpParserHeartbeatAckSetHeartbeatStatus");
        return nullptr;
    }
    return FinishAcknowledgement(name, "RuxCsEmcpParserAcknowledgementConstructHeartbeat", output,
                                 messageId, senderId, &member,
                                 RuxCsEmcpParserAcknowledgementConstructHeartbeat,
                                 RuxCsEmcpParserHeartbeatAckDestruct);
}

RuxString* RuxCsEmcpEndpointChangedAcknowledgementConstruct(
    RuxString* output, uint32_t messageId, const RuxString* senderId,
    RuxCsEmcpParserResultCodeType resultCode)
{
    // An acknowledgement that goes through BuildResult like the responses; the last two arguments
    // direct it to the acknowledgement family.
    return BuildResult("EmcpEndpointChangedAcknowledgementConstruct",
                       "RuxCsEmcpParserEndpointChangedAckSetResultCode",
                       "RuxCsEmcpParserAcknowledgementConstructEndpointChanged", output, messageId,
                       senderId, resultCode, RuxCsEmcpParserEndpointChangedAckConstruct,
                       RuxCsEmcpParserEndpointChangedAckSetResultCode,
                       RuxCsEmcpParserAcknowledgementConstructEndpointChanged,
                       RuxCsEmcpParserEndpointChangedAckDestruct,
                       RuxCsEmcpParserAcknowledgementDestruct, RuxCsEmcpAcknowledgementConstruct);
}

RuxString* RuxCsEmcpAppEventAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                     const RuxString* senderId,
                                                     RuxCsEmcpParserResultCodeType resultCode)
{
    // Reports only how the event was received. Unlike the AppMsg response it has no room for data
    // in return.
    return BuildResult(
        "EmcpAppEventAcknowledgementConstruct", "RuxCsEmcpParserAppEventAckSetResultCode",
        "RuxCsEmcpParserAcknowledgementConstructAppEvent", output, messageId, senderId, resultCode,
        RuxCsEmcpParserAppEventAckConstruct, RuxCsEmcpParserAppEventAckSetResultCode,
        RuxCsEmcpParserAcknowledgementConstructAppEvent, RuxCsEmcpParserAppEventAckDestruct,
        RuxCsEmcpParserAcknowledgementDestruct, RuxCsEmcpAcknowledgementConstruct);
}

RuxString* RuxCsEmcpConnCheckAcknowledgementConstruct(RuxString* output, uint32_t messageId,
                                                      const RuxString* senderId)
{
    // Does not look at the mode: a ConnCheck can be acknowledged even in mode 204, in which the
    // notification itself is not sent.
    return BuildEmpty(
        "EmcpConnCheckAcknowledgementConstruct", "RuxCsEmcpParserAcknowledgementConstructConnCheck",
        output, messageId, senderId, RuxCsEmcpParserConnCheckAckConstruct,
        RuxCsEmcpParserAcknowledgementConstructConnCheck, RuxCsEmcpParserConnCheckAckDestruct,
        RuxCsEmcpParserAcknowledgementDestruct, RuxCsEmcpAcknowledgementConstruct);
}

// ---- Received messages ----

RuxCsEmcpMessage* RuxCsEmcpMessageConstruct(RuxCsEmcpMessage* message, const char* text,
                                            size_t length)
{
    // Parses the text once and fills message with pointers into the parsed tree, so that the
    // getters need no further parsing. The fields are assigned only at the very end; on each
    // failure message keeps what it held before.
    if (!message || !text)
    {
        LogMissing("EmcpMessageConstruct");
        return nullptr;
    }
    // The tree is owned by this function until it is stored in message, so each return in between
    // has to delete it.
    RuxCsEmcpParserMessage* root = RuxCsEmcpParserMessageCreateFromXml(text, length, Allocator());
    if (!root)
    {
        LogStep("EmcpMessageConstruct", "RuxCsEmcpParserMessageCreateFromXml");
        return nullptr;
    }
    // These four pointers refer to parts of root and become invalid together with it.
    const RuxCsEmcpParserContent* content = RuxCsEmcpParserMessageGetContent(root);
    const RuxString* version = RuxCsEmcpParserMessageGetVersionWithString_(root);
    const RuxString* senderId = RuxCsEmcpParserMessageGetSenderIdWithString_(root);
    const uint32_t* messageId = RuxCsEmcpParserMessageGetMessageId(root);
    // Every message needs these values whatever its type. Checking them here lets
    // RuxCsEmcpMessageGetInfo read the id later without testing it.
    if (!content || !version || !senderId || !messageId)
    {
        RuxCsEmcpParserMessageDelete(root);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "EmcpMessageConstruct failed - base information missing from message.");
        return nullptr;
    }
    const uint32_t messageType = RuxCsEmcpParserContentGetType(content);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Constructing Message %p from xml (version:%s, senderId:%s, messageId:%lu, "
            "messageType:%d).",
            static_cast<void*>(message), RuxStringCStr(version), RuxStringCStr(senderId),
            static_cast<unsigned long>(*messageId), static_cast<int>(messageType));
    // The members of a choice share the storage of its union, so the body is its address.
    uint32_t kind = 0;
    const void* body = nullptr;
    // Each of these getters answers for one content type, so the chain finds the wrapper that is
    // present and takes kind and body from the choice inside it.
    if (const RuxCsEmcpParserCommands* w = RuxCsEmcpParserContentGetCommand(content))
    {
        kind = RuxCsEmcpParserCommandGetType(&w->Command);
        // Only the address is kept here. BodyOf casts it back to the member type once type and
        // kind have been compared.
        body = &w->Command.value_;
    }
    else if (const RuxCsEmcpParserResponses* w = RuxCsEmcpParserContentGetResponse(content))
    {
        kind = RuxCsEmcpParserResponseGetType(&w->Response);
        body = &w->Response.value_;
    }
    else if (const RuxCsEmcpParserNotifications* w = RuxCsEmcpParserContentGetNotification(content))
    {
        kind = RuxCsEmcpParserNotificationGetType(&w->Notification);
        body = &w->Notification.value_;
    }
    else if (const RuxCsEmcpParserAcknowledgements* w =
                 RuxCsEmcpParserContentGetAcknowledgement(content))
    {
        kind = RuxCsEmcpParserAcknowledgementGetType(&w->Acknowledgement);
        body = &w->Acknowledgement.value_;
    }
    else if (const RuxCsEmcpParserMessageErrorType* error =
                 RuxCsEmcpParserContentGetMessageError(content))
    {
        // For an error the kind holds the error value, and there is no member for a body to point
        // to.
        kind = static_cast<uint32_t>(*error);
    }
    // An error is usable with any value, including 0. The other types need a kind other than 0, as
    // 0 means that no known member was found in the choice. The range test relies on the command,
    // response, notification and acknowledgement constants following one another.
    const bool usable = messageType == RUXCSEMCP_MESSAGE_ERROR ||
                        (messageType >= RUXCSEMCP_MESSAGE_COMMAND &&
                         messageType <= RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT && kind != 0);
    if (!usable)
    {
        RuxCsEmcpParserMessageDelete(root);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "EmcpMessageConstruct failed - could not get message contents.");
        return nullptr;
    }
    // From here message owns the tree, and RuxCsEmcpMessageDestruct has to be called to free it.
    // Constructing again over a message that is still in use would lose the earlier tree.
    message->root = root;
    message->content = content;
    message->version = version;
    message->senderId = senderId;
    message->messageId = messageId;
    message->messageType = messageType;
    message->kind = kind;
    // A null body makes BodyOf refuse an error message whatever its kind.
    message->body = messageType == RUXCSEMCP_MESSAGE_ERROR ? nullptr : body;
    return message;
}

void RuxCsEmcpMessageDestruct(RuxCsEmcpMessage* message)
{
    // The null root makes a second call harmless. It is read even if the construct failed, and a
    // failed construct does not set it, so message has to be initialised before it is first used.
    if (!message || !message->root)
        return;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Destructing Message %p.", static_cast<void*>(message));
    // Ends the life of every string and buffer pointer obtained from the getters. Resetting the
    // structure afterwards makes later getter calls fail instead of reading freed memory.
    RuxCsEmcpParserMessageDelete(message->root);
    *message = RuxCsEmcpMessage{};
}

bool RuxCsEmcpMessageGetInfo(const RuxCsEmcpMessage* message, const RuxString** version,
                             const RuxString** senderId, uint32_t* messageId, uint32_t* messageType)
{
    // Works for every message type, errors included. Unlike the typed getters it returns false
    // without a log line.
    if (!message || !message->root || !version || !senderId || !messageId || !messageType)
        return false;
    *version = message->version;
    *senderId = message->senderId;
    *messageId = *message->messageId;
    *messageType = message->messageType;
    return true;
}

// ---- Command getters ----

bool RuxCsEmcpMessageGetCommandConnect(const RuxCsEmcpMessage* message, const RuxString** epId)
{
    // All typed getters follow this pattern: BodyOf checks the message and the output pointers and
    // logs a failure, and outputs are written only after that, so on false they keep their values.
    const auto* member = BodyOf<RuxCsEmcpParserConnectCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_Connect,
        "EmcpMessageGetCommandConnect", epId != nullptr);
    if (!member)
        return false;
    *epId = RuxCsEmcpParserConnectComGetEndpointIdWithString_(member);
    return true;
}

bool RuxCsEmcpMessageGetCommandStartUpdates(const RuxCsEmcpMessage* message)
{
    // Reads nothing from the body. True means that the message is a StartUpdates command.
    return CheckEmpty<RuxCsEmcpParserStartUpdatesCom>(message, RUXCSEMCP_MESSAGE_COMMAND,
                                                      RUXCSEMCPPARSERCOMMAND_StartUpdates,
                                                      "EmcpMessageGetCommandStartUpdates");
}

bool RuxCsEmcpMessageGetCommandJoinConf(const RuxCsEmcpMessage* message,
                                        const RuxString** conferenceId,
                                        const RuxString** displayName, bool* resume,
                                        const RuxString** routerId, const RuxString** routerAddress,
                                        const RuxString** routerInfo, const RuxDataBuffer** appInfo)
{
    // All seven outputs have to be given, also those for optional elements. A caller that passes
    // null for one of them gets false and the wrong-type log line.
    const bool outputs =
        conferenceId && displayName && resume && routerId && routerAddress && routerInfo && appInfo;
    const auto* member = BodyOf<RuxCsEmcpParserJoinConfCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_JoinConf,
        "EmcpMessageGetCommandJoinConf", outputs);
    if (!member)
        return false;
    *conferenceId = RuxCsEmcpParserJoinConfComGetConferenceIdWithString_(member);
    *displayName = RuxCsEmcpParserJoinConfComGetDisplayNameWithString_(member);
    *resume = *RuxCsEmcpParserJoinConfComGetResume(member);
    *routerId = RuxCsEmcpParserJoinConfComGetRouterIdWithString_(member);
    *routerAddress = RuxCsEmcpParserJoinConfComGetRouterAddressWithString_(member);
    *routerInfo = RuxCsEmcpParserJoinConfComGetRouterInfoWithString_(member);
    *appInfo = RuxCsEmcpParserJoinConfComGetAppInfo(member);
    return true;
}

bool RuxCsEmcpMessageGetCommandLeaveConf(const RuxCsEmcpMessage* message)
{
    // The constant in the third argument decides the answer; the template argument only has to
    // name the type that belongs to it.
    return CheckEmpty<RuxCsEmcpParserLeaveConfCom>(message, RUXCSEMCP_MESSAGE_COMMAND,
                                                   RUXCSEMCPPARSERCOMMAND_LeaveConf,
                                                   "EmcpMessageGetCommandLeaveConf");
}

bool RuxCsEmcpMessageGetCommandStartRing(const RuxCsEmcpMessage* message, const RuxString** source,
                                         uint32_t* duration, const RuxDataBuffer** ringInfo)
{
    const auto* member = BodyOf<RuxCsEmcpParserStartRingCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_StartRing,
        "EmcpMessageGetCommandStartRing", source && duration && ringInfo);
    if (!member)
        return false;
    // Kept as a pointer first, since the element is missing when the sender gave a duration of 0.
    const uint32_t* value = RuxCsEmcpParserStartRingComGetDuration(member);
    *source = RuxCsEmcpParserStartRingComGetSourceWithString_(member);
    *duration = value ? *value : 0;
    *ringInfo = RuxCsEmcpParserStartRingComGetRingInfo(member);
    return true;
}

bool RuxCsEmcpMessageGetCommandStopRing(const RuxCsEmcpMessage* message)
{
    // Differs from the StartRing getter in that there is no source or duration to return.
    return CheckEmpty<RuxCsEmcpParserStopRingCom>(message, RUXCSEMCP_MESSAGE_COMMAND,
                                                  RUXCSEMCPPARSERCOMMAND_StopRing,
                                                  "EmcpMessageGetCommandStopRing");
}

bool RuxCsEmcpMessageGetCommandStartAlert(const RuxCsEmcpMessage* message, const RuxString** target,
                                          const RuxDataBuffer** alertInfo)
{
    // The target is required by the sender's constructor, while the alert information may have
    // been left out.
    const auto* member = BodyOf<RuxCsEmcpParserStartAlertCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_StartAlert,
        "EmcpMessageGetCommandStartAlert", target && alertInfo);
    if (!member)
        return false;
    *target = RuxCsEmcpParserStartAlertComGetTargetWithString_(member);
    *alertInfo = RuxCsEmcpParserStartAlertComGetAlertInfo(member);
    return true;
}

bool RuxCsEmcpMessageGetCommandStopAlert(const RuxCsEmcpMessage* message, uint32_t* reason)
{
    // The reason can be dereferenced without a test because the command cannot be constructed
    // without one. It is returned as a plain number.
    const auto* member = BodyOf<RuxCsEmcpParserStopAlertCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_StopAlert,
        "EmcpMessageGetCommandStopAlert", reason != nullptr);
    if (!member)
        return false;
    *reason = *RuxCsEmcpParserStopAlertComGetReasonCode(member);
    return true;
}

bool RuxCsEmcpMessageGetCommandEndpointStatus(const RuxCsEmcpMessage* message)
{
    // The kind constant is the command's. The response of the same name has its own constant and
    // its own getter.
    return CheckEmpty<RuxCsEmcpParserEndpointStatusCom>(message, RUXCSEMCP_MESSAGE_COMMAND,
                                                        RUXCSEMCPPARSERCOMMAND_EndpointStatus,
                                                        "EmcpMessageGetCommandEndpointStatus");
}

bool RuxCsEmcpMessageGetCommandAppMsg(const RuxCsEmcpMessage* message, const RuxDataBuffer** appMsg)
{
    const char* name = "EmcpMessageGetCommandAppMsg";
    const auto* member = BodyOf<RuxCsEmcpParserAppMsgCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_AppMsg, name, appMsg != nullptr);
    if (!member)
        return false;
    const RuxDataBuffer* value = RuxCsEmcpParserAppMsgComGetAppMsg(member);
    // The sender's constructor refuses an empty payload, but a received text can still contain
    // one, so it is checked again. The output is not written in that case.
    if (!Given(value))
    {
        LogMissing(name);
        return false;
    }
    *appMsg = value;
    return true;
}

bool RuxCsEmcpMessageGetCommandReset(const RuxCsEmcpMessage* message, uint32_t* resetOption)
{
    // Handled like the StopAlert reason: the option is always present and comes back as a number.
    const auto* member = BodyOf<RuxCsEmcpParserResetCom>(
        message, RUXCSEMCP_MESSAGE_COMMAND, RUXCSEMCPPARSERCOMMAND_Reset,
        "EmcpMessageGetCommandReset", resetOption != nullptr);
    if (!member)
        return false;
    *resetOption = *RuxCsEmcpParserResetComGetResetType(member);
    return true;
}

// ---- Response getters ----

bool RuxCsEmcpMessageGetResponseConnect(const RuxCsEmcpMessage* message, bool* connectOk)
{
    // Returns true whenever the message is a Connect response; whether the connect was accepted is
    // in connectOk, and callers have to look at both.
    const auto* member = BodyOf<RuxCsEmcpParserConnectResp>(
        message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_Connect,
        "EmcpMessageGetResponseConnect", connectOk != nullptr);
    if (!member)
        return false;
    *connectOk = *RuxCsEmcpParserConnectRespGetConnectOk(member);
    return true;
}

bool RuxCsEmcpMessageGetResponseStartUpdates(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // True means that the response was readable, not that the command succeeded. Success or
    // failure is in resultCode, where 0 also stands for an element left out.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_StartUpdates,
                     "EmcpMessageGetResponseStartUpdates", resultCode,
                     RuxCsEmcpParserStartUpdatesRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseJoinConf(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // The Member type comes from the last argument, so that function has to match the kind
    // constant two arguments into the call.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_JoinConf,
                     "EmcpMessageGetResponseJoinConf", resultCode,
                     RuxCsEmcpParserJoinConfRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseLeaveConf(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // A message of another kind leaves resultCode unchanged, so callers should test the return
    // value before the code.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_LeaveConf,
                     "EmcpMessageGetResponseLeaveConf", resultCode,
                     RuxCsEmcpParserLeaveConfRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseStartRing(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // A null resultCode is reported as a wrong message type, because BodyOf tests the message and
    // the output together.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_StartRing,
                     "EmcpMessageGetResponseStartRing", resultCode,
                     RuxCsEmcpParserStartRingRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseStopRing(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // The name is passed only for the error line and plays no part in the check.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_StopRing,
                     "EmcpMessageGetResponseStopRing", resultCode,
                     RuxCsEmcpParserStopRingRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseStartAlert(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // An OK answer arrives without a code element and still gives a definite value, 0.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_StartAlert,
                     "EmcpMessageGetResponseStartAlert", resultCode,
                     RuxCsEmcpParserStartAlertRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseStopAlert(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // Gives the outcome of the stop; the reason code belongs to the command and is read by its own
    // getter.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_StopAlert,
                     "EmcpMessageGetResponseStopAlert", resultCode,
                     RuxCsEmcpParserStopAlertRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseReset(const RuxCsEmcpMessage* message, uint32_t* resultCode)
{
    // Completes the plain results. The two responses that follow carry more than a code and are
    // read separately.
    return GetResult(message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_Reset,
                     "EmcpMessageGetResponseReset", resultCode,
                     RuxCsEmcpParserResetRespGetResultCode);
}

bool RuxCsEmcpMessageGetResponseEndpointStatus(const RuxCsEmcpMessage* message,
                                               const RuxString** conferenceId,
                                               const RuxString** routerId, bool* ringing,
                                               uint32_t* lastRing, bool* alerting,
                                               uint32_t* lastAlert)
{
    const char* name = "EmcpMessageGetResponseEndpointStatus";
    // Collects the output checks in one value, since GetStatus itself writes to all six without
    // testing them.
    const bool outputs = conferenceId && routerId && ringing && lastRing && alerting && lastAlert;
    const auto* member = BodyOf<RuxCsEmcpParserEndpointStatusResp>(
        message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_EndpointStatus, name, outputs);
    if (!member)
        return false;
    // Can still fail after the type was right, if the member has no status. That failure is logged
    // as a failed step and not as a wrong type.
    return GetStatus(name, "RuxCsEmcpParserEndpointStatusRespGetStatus",
                     RuxCsEmcpParserEndpointStatusRespGetStatus(member), conferenceId, routerId,
                     ringing, lastRing, alerting, lastAlert);
}

bool RuxCsEmcpMessageGetResponseAppMsg(const RuxCsEmcpMessage* message, uint32_t* resultCode,
                                       const RuxDataBuffer** resultData)
{
    // The code goes through ResultOr0, while resultData is passed on just as the parser returns
    // it. Missing data is no error here, in contrast to the AppMsg command.
    const auto* member = BodyOf<RuxCsEmcpParserAppMsgResp>(
        message, RUXCSEMCP_MESSAGE_RESPONSE, RUXCSEMCPPARSERRESPONSE_AppMsg,
        "EmcpMessageGetResponseAppMsg", resultCode && resultData);
    if (!member)
        return false;
    *resultCode = ResultOr0(RuxCsEmcpParserAppMsgRespGetResultCode(member));
    *resultData = RuxCsEmcpParserAppMsgRespGetResultData(member);
    return true;
}

// ---- Notification getters ----

bool RuxCsEmcpMessageGetNotificationJoin(
    const RuxCsEmcpMessage* message, const RuxString** sysVersion, const RuxString** localAddress,
    const RuxString** sessionId, const RuxString** endpointName, const RuxString** locationTag,
    const RuxString** externalAddress, uint32_t* heartbeatTimeout)
{
    // Receivers have to take all seven values, including those that a sender in a compatibility
    // mode leaves out.
    const bool outputs = sysVersion && localAddress && sessionId && endpointName && locationTag &&
                         externalAddress && heartbeatTimeout;
    const auto* member = BodyOf<RuxCsEmcpParserJoinNot>(message, RUXCSEMCP_MESSAGE_NOTIFICATION,
                                                        RUXCSEMCPPARSERNOTIFICATION_Join,
                                                        "EmcpMessageGetNotificationJoin", outputs);
    if (!member)
        return false;
    const uint32_t* timeout = RuxCsEmcpParserJoinNotGetHeartbeatTimeout(member);
    // An absent element becomes 0 and stays 0, which keeps no timeout apart from a timeout that is
    // too small.
    uint32_t value = timeout ? *timeout : 0;
    // Applied again on receipt, because the text may come from a sender that does not enforce the
    // minimum. A received 10 is returned as 20, with a warning that the constructor does not give.
    if (value > 0 && value < kMinHeartbeatTimeout)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "EmcpMessageGetNotificationJoin heartbeatTimeout (%u) below min value (%u), "
                "setting to min.",
                value, kMinHeartbeatTimeout);
        value = kMinHeartbeatTimeout;
    }
    *sysVersion = RuxCsEmcpParserJoinNotGetVersionWithString_(member);
    *localAddress = RuxCsEmcpParserJoinNotGetLocalAddressWithString_(member);
    *sessionId = RuxCsEmcpParserJoinNotGetSessionIdWithString_(member);
    *endpointName = RuxCsEmcpParserJoinNotGetEndpointNameWithString_(member);
    *locationTag = RuxCsEmcpParserJoinNotGetLocationTagWithString_(member);
    *externalAddress = RuxCsEmcpParserJoinNotGetExternalAddressWithString_(member);
    *heartbeatTimeout = value;
    return true;
}

bool RuxCsEmcpMessageGetNotificationExit(const RuxCsEmcpMessage* message)
{
    // The sender is not returned here; RuxCsEmcpMessageGetInfo supplies it for this and every
    // other message.
    return CheckEmpty<RuxCsEmcpParserExitNot>(message, RUXCSEMCP_MESSAGE_NOTIFICATION,
                                              RUXCSEMCPPARSERNOTIFICATION_Exit,
                                              "EmcpMessageGetNotificationExit");
}

bool RuxCsEmcpMessageGetNotificationHeartbeat(const RuxCsEmcpMessage* message)
{
    // Tells only that this is a heartbeat. Judging whether it came in time is left to the caller.
    return CheckEmpty<RuxCsEmcpParserHeartbeatNot>(message, RUXCSEMCP_MESSAGE_NOTIFICATION,
                                                   RUXCSEMCPPARSERNOTIFICATION_Heartbeat,
                                                   "EmcpMessageGetNotificationHeartbeat");
}

bool RuxCsEmcpMessageGetNotificationEndpointChanged(const RuxCsEmcpMessage* message,
                                                    const RuxString** conferenceId,
                                                    const RuxString** routerId, bool* ringing,
                                                    uint32_t* lastRing, bool* alerting,
                                                    uint32_t* lastAlert)
{
    const char* name = "EmcpMessageGetNotificationEndpointChanged";
    // The same six outputs as for the EndpointStatus response, so a caller can treat a reported
    // and a requested status alike.
    const bool outputs = conferenceId && routerId && ringing && lastRing && alerting && lastAlert;
    const auto* member = BodyOf<RuxCsEmcpParserEndpointChangedNot>(
        message, RUXCSEMCP_MESSAGE_NOTIFICATION, RUXCSEMCPPARSERNOTIFICATION_EndpointChanged, name,
        outputs);
    if (!member)
        return false;
    // The step name passed here is what distinguishes a missing status in this notification from
    // one in the response.
    return GetStatus(name, "RuxCsEmcpParserEndpointChangedNotGetEndpointStatus",
                     RuxCsEmcpParserEndpointChangedNotGetEndpointStatus(member), conferenceId,
                     routerId, ringing, lastRing, alerting, lastAlert);
}

bool RuxCsEmcpMessageGetNotificationAppEvent(const RuxCsEmcpMessage* message,
                                             const RuxDataBuffer** payload)
{
    const char* name = "EmcpMessageGetNotificationAppEvent";
    const auto* member = BodyOf<RuxCsEmcpParserAppEventNot>(message, RUXCSEMCP_MESSAGE_NOTIFICATION,
                                                            RUXCSEMCPPARSERNOTIFICATION_AppEvent,
                                                            name, payload != nullptr);
    if (!member)
        return false;
    const RuxDataBuffer* value = RuxCsEmcpParserAppEventNotGetAppEventMsg(member);
    // A payload that is absent or empty is refused with the missing-parameters line, even though
    // type and kind were right.
    if (!Given(value))
    {
        LogMissing(name);
        return false;
    }
    *payload = value;
    return true;
}

bool RuxCsEmcpMessageGetNotificationConnCheck(const RuxCsEmcpMessage* message)
{
    // Works in every mode: receiving a ConnCheck is not restricted, only sending one in mode 204
    // is.
    return CheckEmpty<RuxCsEmcpParserConnCheckNot>(message, RUXCSEMCP_MESSAGE_NOTIFICATION,
                                                   RUXCSEMCPPARSERNOTIFICATION_ConnCheck,
                                                   "EmcpMessageGetNotificationConnCheck");
}

// ---- Acknowledgement getters ----

bool RuxCsEmcpMessageGetAcknowledgementJoin(const RuxCsEmcpMessage* message, uint32_t* rejectCode,
                                            const RuxString** sysVersion,
                                            const RuxString** sessionId,
                                            const RuxString** participantId)
{
    // A rejected join is still a successful read. The caller learns of the rejection from
    // rejectCode and not from the return value.
    const auto* member = BodyOf<RuxCsEmcpParserJoinAck>(
        message, RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT, RUXCSEMCPPARSERACKNOWLEDGEMENT_Join,
        "EmcpMessageGetAcknowledgementJoin",
        rejectCode && sysVersion && sessionId && participantId);
    if (!member)
        return false;
    // Missing when the join was accepted, as the constructor leaves out OK; the line below puts OK
    // back.
    const RuxCsEmcpParserRejectCodeType* code = RuxCsEmcpParserJoinAckGetRejectCode(member);
    *rejectCode = code ? static_cast<uint32_t>(*code) : RUXCSEMCPPARSERREJECTCODETYPE_OK;
    *sysVersion = RuxCsEmcpParserJoinAckGetVersionWithString_(member);
    *sessionId = RuxCsEmcpParserJoinAckGetSessionIdWithString_(member);
    *participantId = RuxCsEmcpParserJoinAckGetParticipantIdWithString_(member);
    return true;
}

bool RuxCsEmcpMessageGetAcknowledgementExit(const RuxCsEmcpMessage* message)
{
    // There is no code to read, so recognising the message is the whole result.
    return CheckEmpty<RuxCsEmcpParserExitAck>(message, RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT,
                                              RUXCSEMCPPARSERACKNOWLEDGEMENT_Exit,
                                              "EmcpMessageGetAcknowledgementExit");
}

bool RuxCsEmcpMessageGetAcknowledgementHeartbeat(const RuxCsEmcpMessage* message, uint32_t* status)
{
    const auto* member = BodyOf<RuxCsEmcpParserHeartbeatAck>(
        message, RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT, RUXCSEMCPPARSERACKNOWLEDGEMENT_Heartbeat,
        "EmcpMessageGetAcknowledgementHeartbeat", status != nullptr);
    if (!member)
        return false;
    // The status is optional in the same way as a reject code, so a missing one is reported as OK.
    const RuxCsEmcpParserHeartbeatStatusType* value =
        RuxCsEmcpParserHeartbeatAckGetHeartbeatStatus(member);
    *status = value ? static_cast<uint32_t>(*value) : RUXCSEMCPPARSERHEARTBEATSTATUSTYPE_OK;
    return true;
}

bool RuxCsEmcpMessageGetAcknowledgementEndpointChanged(const RuxCsEmcpMessage* message,
                                                       uint32_t* resultCode)
{
    // Uses the acknowledgement type together with the acknowledgement's own kind constant; the
    // notification of the same name is refused here.
    return GetResult(message, RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT,
                     RUXCSEMCPPARSERACKNOWLEDGEMENT_EndpointChanged,
                     "EmcpMessageGetAcknowledgementEndpointChanged", resultCode,
                     RuxCsEmcpParserEndpointChangedAckGetResultCode);
}

bool RuxCsEmcpMessageGetAcknowledgementAppEvent(const RuxCsEmcpMessage* message,
                                                uint32_t* resultCode)
{
    // Tells how the receiver dealt with the event. A missing code gives 0, as for the responses.
    return GetResult(message, RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT,
                     RUXCSEMCPPARSERACKNOWLEDGEMENT_AppEvent,
                     "EmcpMessageGetAcknowledgementAppEvent", resultCode,
                     RuxCsEmcpParserAppEventAckGetResultCode);
}

bool RuxCsEmcpMessageGetAcknowledgementConnCheck(const RuxCsEmcpMessage* message)
{
    // The answer to a ConnCheck notification has no content, so the match of type and kind is all
    // there is to report.
    return CheckEmpty<RuxCsEmcpParserConnCheckAck>(message, RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT,
                                                   RUXCSEMCPPARSERACKNOWLEDGEMENT_ConnCheck,
                                                   "EmcpMessageGetAcknowledgementConnCheck");
}

// The small information and setting requests of the desktop program, on the requesting thread:
// who is signed in, who calls, which router carries the conference, the limits, the label, the
// rendering mode, and the private setters of the participant id, the call window's clean-up, the
// login type and the client certificate.

#include "AppLogicInfoRequests.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicSharing.h"
#include "AppLogicStatistics.h"
#include "NabroClientCodes.h"
#include "RuxUri.h"

namespace
{
constexpr uint32_t kInfoOk = NABRO_CLIENT_REQUEST_RESULT_OK;
constexpr uint32_t kInfoRefused = NABRO_CLIENT_REQUEST_RESULT_REFUSED;
// Both participant id handlers demand exactly this size: up to 128 characters and a terminator.
constexpr size_t kInfoPidSize = 129;
// The failure code of the window-list requests.
constexpr uint32_t kInfoListFailed = 16;
// GET_PARTICIPANTS when the participant list cannot be built.
constexpr uint32_t kInfoListBuildFailed = 8;

// Logs the mismatch and hands back the matching code, so a handler can reject its input in a
// single return statement. It doesn't touch the record; a handler that wants a count cleared does
// so itself beforehand.
uint32_t InfoWrongSize()
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Parameter size is invalid!");
    return NABRO_CLIENT_REQUEST_RESULT_WRONG_SIZE;
}

// At most limit characters of text into out (of size bytes), always terminated.
void InfoCopy(char* out, size_t size, const char* text, size_t limit)
{
    // The search for the terminator stops at limit, so text may be a fixed field without one. A
    // null text counts as empty.
    size_t length = text ? strnlen(text, limit) : 0;
    // The size must be at least 1, since the last byte is kept for the terminator. For example,
    // "abcdef" with limit 10 into 4 bytes measures 6, is cut to 3, and leaves "abc" and the
    // terminator.
    if (length > size - 1)
        length = size - 1;
    memcpy(out, text, length);
    out[length] = '\0';
}

// Takes the size from the array type, so it works for array members only; a destination held as a
// plain pointer needs the four-argument form. At most N - 1 characters of the source are read.
template <size_t N>
void InfoCopy(char (&out)[N], const char* text)
{
    InfoCopy(out, N, text, N - 1);
}

// Demands the exact size of Record, neither shorter nor longer, which is what lets the handlers
// cast or copy the whole structure afterwards.
template <typename Record>
bool InfoSized(const void* record, size_t size)
{
    return record && size == sizeof(Record);
}

// A single reading of the atomic call state. The state can change right after it, so a true result
// describes only the moment of the call.
bool InfoJoined(AppLogic* logic)
{
    return logic->callState.load() == APP_STATE_JOINED;
}

// The conference's remote participants, or the renderer's shown ones; false when the list cannot
// be built (no framework object among the reasons).
bool InfoParticipants(AppLogic* logic, bool shown, std::vector<AppLogicRemoteFigures>* out)
{
    // Emptied before the framework check, so that a caller which ignores a false result for a
    // missing framework sees no participants rather than old ones.
    out->clear();
    if (!logic->appFramework)
        return false;
    const AppLogicStatisticsMedia* media = AppLogicGetStatisticsMedia();
    return shown ? media->shownParticipants(logic, out) : media->remoteParticipants(logic, out);
}

// The conference's remote participants while joined; none otherwise.
std::vector<AppLogicRemoteFigures> InfoJoinedParticipants(AppLogic* logic)
{
    std::vector<AppLogicRemoteFigures> participants;
    if (InfoJoined(logic))
        InfoParticipants(logic, false, &participants);
    return participants;
}

// Writes names and URIs at matching positions, then the share flags. Slots past the count keep
// whatever the record held before, so a reader must go by count.
void InfoFillList(AppLogic* logic, const std::vector<AppLogicRemoteFigures>& participants,
                  AppParticipantListRecord* out)
{
    uint32_t count = 0;
    for (const AppLogicRemoteFigures& p : participants)
    {
        // The record's arrays are fixed, so participants beyond their capacity are left out. The
        // count then tells how many were written, not how many there are; OnGuiGetNumParticipants
        // gives the full number.
        if (count == APP_PARTICIPANT_LIST_COUNT)
            break;
        InfoCopy(out->names[count], p.name.c_str());
        InfoCopy(out->uris[count], p.uri.c_str());
        ++count;
    }
    out->count = count;
    bool docked = false, floating = false;
    AppLogicGetStatisticsMedia()->shareState(logic, &docked, &floating);
    out->dockedShare = docked ? 1 : 0;
    out->floatingShare = floating ? 1 : 0;
}

// The count field of a record of the wrong size is cleared only where the record holds it.
void InfoClearCount(void* record, size_t size, size_t offset)
{
    // The whole 32-bit field must fit. With an offset of 8, a record of 12 bytes is cleared and
    // one of 11 is left alone.
    if (record && size >= offset + sizeof(uint32_t))
        memset(static_cast<char*>(record) + offset, 0, sizeof(uint32_t));
}
}  // namespace

uint32_t OnGuiGetPid(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != kInfoPidSize)
        return InfoWrongSize();
    // OnGuiSetPid writes the id under the same lock, so a reader can't pick up a half-written one.
    std::lock_guard<std::mutex> guard(logic->textLock);
    InfoCopy(static_cast<char*>(record), kInfoPidSize, logic->participantId,
             sizeof(logic->participantId) - 1);
    return kInfoOk;
}

uint32_t OnGuiGetConnectivityInfo(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppConnectivityInfoRecord>(record, size))
        return InfoWrongSize();
    AppConnectivityInfoRecord info;
    // Filling a zeroed local and copying it out whole means that padding and any field a getter
    // leaves alone reach the caller as zeros, not as stack contents.
    memset(&info, 0, sizeof(info));
    AppLogicGetCurrentServerAddress(logic, info.managerAddress, sizeof(info.managerAddress));
    AppLogicGetCurrentServerPort(logic, info.managerPort, sizeof(info.managerPort));
    info.secured = AppLogicIsCurrentConnectionSecured(logic) ? 1 : 0;
    AppLogicGetCurrentNabroManagerId(logic, info.managerIdentity, sizeof(info.managerIdentity));
    AppLogicGetCurrentUserId(logic, info.userId, sizeof(info.userId));
    AppLogicGetCurrentPortalAddress(logic, info.portalAddress, sizeof(info.portalAddress));
    AppLogicGetCurrentPortalVersion(logic, info.portalVersion, sizeof(info.portalVersion));
    AppLogicGetCurrentLocationTag(logic, info.locationTag, sizeof(info.locationTag));
    info.guestSignIn = AppLogicIsGuestSession(logic) ? 1 : 0;
    AppLogicGetCurrentExternalAddress(logic, info.externalAddress, sizeof(info.externalAddress));
    GetConfiguredProxyAddresses(logic, info.mediaProxyAddress, info.mediaProxyPort,
                                info.reverseProxyAddress, info.reverseProxyPort, &info.proxyKind);
    memcpy(record, &info, sizeof(info));
    return kInfoOk;
}

uint32_t OnGuiSetLabel(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<NabroClientRequestSetLabel>(record, size))
        return InfoWrongSize();
    NabroClientRequestSetLabel label;
    memcpy(&label, record, sizeof(label));
    // Label 0 is the one label handled. Another id is logged and still answered with OK, so the
    // caller can't tell from the result that nothing was set.
    if (label.labelId != 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                "NabroClientRequestSetLabel - Unknown labelID %d", label.labelId);
        return kInfoOk;
    }
    // One byte longer than the field, because the record's text may fill it completely without a
    // terminator. All its characters are then kept and the copy is still terminated.
    char text[sizeof(label.text) + 1];
    InfoCopy(text, sizeof(text), label.text, sizeof(label.text));
    // The text is set whether or not a call is up; only the redraw below depends on being joined
    // and on names being enabled in the configuration.
    LogicSetSelfViewLabelText(logic, 0, text);
    if (InfoJoined(logic) && logic->configuration &&
        AppConfigurationIsShowConfParticipantNameEnabled(logic->configuration))
    {
        // The renderer draws a new label only when the names are shown again.
        const AppLogicCallMedia* media = AppLogicGetCallMedia();
        // The entry is a function pointer that may be empty, in which case the redraw is skipped.
        if (media->showParticipantNames)
        {
            media->showParticipantNames(logic, false);
            media->showParticipantNames(logic, true);
        }
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Participant Display name is tuned on");
    }
    return kInfoOk;
}

uint32_t OnGuiGetPreviewMode(AppLogic* logic, void* record, size_t size)
{
    // The record is two 32-bit words, but only the first is written; the second keeps the caller's
    // value. Without a configuration the status is 0.
    if (!record || size != 2 * sizeof(uint32_t))
        return InfoWrongSize();
    const uint32_t status =
        logic->configuration ? AppConfigurationGetSelfViewPIPStatus(logic->configuration) : 0;
    memcpy(record, &status, sizeof(status));
    return kInfoOk;
}

uint32_t OnGuiGetLanguage(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return InfoWrongSize();
    const uint32_t language = logic->userLanguageIndex;
    memcpy(record, &language, sizeof(language));
    return kInfoOk;
}

// Gathers the user from three sources: the session's user id, the display name while the manager
// is active, and the portal account data if there is any. What is lacking stays zero or empty and
// the result is still OK, so the caller must look at the fields themselves.
uint32_t OnGuiGetCurrentUser(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppCurrentUserRecord>(record, size))
        return InfoWrongSize();
    AppCurrentUserRecord user;
    memset(&user, 0, sizeof(user));
    AppLogicGetCurrentUserId(logic, user.userId, sizeof(user.userId));
    {
        // Held over both blocks, so that the name and the account fields are copied without a
        // writer that takes this lock changing them in between.
        std::lock_guard<std::mutex> guard(logic->textLock);
        if (logic->managerState.load() == MANAGER_STATE_ACTIVE)
            InfoCopy(user.displayName, logic->displayName);
        if (logic->hasSelfAccountData.load())
        {
            const NabroClientPortalEntity& self = logic->selfAccountData;
            InfoCopy(user.entityId, self.entityID);
            InfoCopy(user.extension, self.extension);
            InfoCopy(user.emailAddress, self.emailAddress);
            InfoCopy(user.roomUrl, self.roomURL);
            user.hasPin = self.hasPIN;
            InfoCopy(user.roomPin, self.roomPIN);
            user.hasModeratorPin = self.hasModeratorPIN;
            InfoCopy(user.moderatorPin, self.moderatorPIN);
        }
    }
    memcpy(record, &user, sizeof(user));
    return kInfoOk;
}

uint32_t OnGuiGetCurrentSessionDisplayInfo(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppSessionDisplayInfoRecord>(record, size))
        return InfoWrongSize();
    auto* info = static_cast<AppSessionDisplayInfoRecord*>(record);
    // The kind is filled in before the joined check, so the caller gets it even with a refused
    // result; only the name is emptied then.
    info->kind = logic->sessionDisplayType;
    if (!InfoJoined(logic))
    {
        info->name[0] = '\0';
        return kInfoRefused;
    }
    std::lock_guard<std::mutex> guard(logic->textLock);
    InfoCopy(info->name, logic->sessionDisplayName);
    return kInfoOk;
}

uint32_t OnGuiGetParticipantsLimit(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppParticipantLimitRecord>(record, size))
        return InfoWrongSize();
    // The values are matched to the record's fields by position, so this order has to follow the
    // declaration of AppParticipantLimitRecord.
    const AppParticipantLimitRecord limits{logic->participantLimitByBandwidth.load(),
                                           logic->participantLimitSecond.load(),
                                           LogicGetViewCount(logic)};
    memcpy(record, &limits, sizeof(limits));
    return kInfoOk;
}

// Answers only while a call is waiting to be answered; in other states the record is left
// untouched. Unlike most requests here it accepts larger records, and a name longer than size - 1
// is cut.
uint32_t OnGuiGetInvitingUser(AppLogic* logic, void* record, size_t size)
{
    if (!record || size < kAppInvitingUserMinSize)
        return InfoWrongSize();
    if (logic->callState.load() != APP_STATE_ANSWERING)
        return kInfoRefused;
    std::lock_guard<std::mutex> guard(logic->textLock);
    InfoCopy(static_cast<char*>(record), size, logic->remoteCallerName,
             sizeof(logic->remoteCallerName) - 1);
    return kInfoOk;
}

uint32_t OnGuiGetCurrentSessionNabroRouter(AppLogic* logic, void* record, size_t size)
{
    constexpr size_t kRouterTextSize = 128;
    if (!record || size != kRouterTextSize)
        return InfoWrongSize();
    char* text = static_cast<char*>(record);
    // Cleared before the first refusal, so each refused path below leaves an empty string rather
    // than the caller's old contents.
    text[0] = '\0';
    if (!InfoJoined(logic))
        return kInfoRefused;
    // A local copy lets the lock go before the address is parsed.
    char address[sizeof(logic->routerAddress)];
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        InfoCopy(address, logic->routerAddress);
    }
    RuxUri uri;
    if (!RuxUriConstructCStr(&uri, address, logic->allocator))
        return kInfoRefused;
    const char* host = RuxUriGetHostCStr(&uri);
    const bool found = host && host[0] != '\0';
    // The host text is copied out before the URI object it was obtained from is destroyed. An
    // address that parses but has no host is refused like one that doesn't parse.
    if (found)
        InfoCopy(text, kRouterTextSize, host, kRouterTextSize - 1);
    RuxUriDestruct(&uri);
    return found ? kInfoOk : kInfoRefused;
}

uint32_t OnGuiGetCallState(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return InfoWrongSize();
    // The internal state is translated into the client's own numbering; the raw value is not
    // handed out.
    const uint32_t state = GetClientCallState(logic->callState.load());
    memcpy(record, &state, sizeof(state));
    return kInfoOk;
}

uint32_t OnGuiGetParticipants(AppLogic* logic, void* record, size_t size)
{
    // The call state is checked before the size, so outside a conference even a record of the
    // wrong size is answered with refused. That is why the count is cleared through the
    // bounds-checking helper here and not through a cast.
    if (!InfoJoined(logic))
    {
        InfoClearCount(record, size, offsetof(AppParticipantListRecord, count));
        return kInfoRefused;
    }
    if (!InfoSized<AppParticipantListRecord>(record, size))
        return InfoWrongSize();
    auto* list = static_cast<AppParticipantListRecord*>(record);
    std::vector<AppLogicRemoteFigures> participants;
    if (!InfoParticipants(logic, false, &participants))
    {
        list->count = 0;
        return kInfoListBuildFailed;
    }
    InfoFillList(logic, participants, list);
    return kInfoOk;
}

uint32_t OnGuiGetVisibleParticipants(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppParticipantListRecord>(record, size))
        return InfoWrongSize();
    if (!logic->appFramework)
        return kInfoOk;
    std::vector<AppLogicRemoteFigures> shown;
    InfoParticipants(logic, true, &shown);
    InfoFillList(logic, shown, static_cast<AppParticipantListRecord*>(record));
    return kInfoOk;
}

uint32_t OnGuiGetNumParticipants(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return InfoWrongSize();
    // Not being joined gives 0 with an OK result, not a refusal.
    const uint32_t count = static_cast<uint32_t>(InfoJoinedParticipants(logic).size());
    memcpy(record, &count, sizeof count);
    return kInfoOk;
}

uint32_t OnGuiGetParticipantNameAt(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppParticipantNameAtRecord>(record, size))
    {
        InfoClearCount(record, size, offsetof(AppParticipantNameAtRecord, found));
        return InfoWrongSize();
    }
    auto* at = static_cast<AppParticipantNameAtRecord*>(record);
    const std::vector<AppLogicRemoteFigures> participants = InfoJoinedParticipants(logic);
    // The index counts from zero: with 3 participants, 2 is found and 3 is not. When nothing is
    // found the name keeps its old contents and the result is still OK, so found must be read
    // first.
    at->found = at->index < participants.size() ? 1 : 0;
    if (at->found)
        InfoCopy(at->name, participants[at->index].name.c_str());
    return kInfoOk;
}

// Returns one page of names, beginning at the participant the caller gives in start. A caller can
// walk a long list by raising start by the returned count until that count is 0; the list is
// fetched anew each time, so people joining or leaving between requests can shift the positions.
uint32_t OnGuiGetParticipantNameList(AppLogic* logic, void* record, size_t size)
{
    if (!InfoSized<AppParticipantNameListRecord>(record, size))
    {
        InfoClearCount(record, size, offsetof(AppParticipantNameListRecord, count));
        return InfoWrongSize();
    }
    auto* list = static_cast<AppParticipantNameListRecord*>(record);
    const std::vector<AppLogicRemoteFigures> participants = InfoJoinedParticipants(logic);
    uint32_t count = 0;
    // The source index runs from start while the slots fill from 0. With 5 participants and start
    // 3, participants 3 and 4 land in slots 0 and 1 and the count is 2. A start at or past the end
    // gives 0.
    for (size_t i = list->start; i < participants.size() && count < APP_PARTICIPANT_NAME_LIST_COUNT;
         ++i)
        InfoCopy(list->names[count++], participants[i].name.c_str());
    list->count = count;
    return kInfoOk;
}

uint32_t OnGuiGetDockCounts(AppLogic*, void* record, size_t size)
{
    if (!record || size < kAppDockCountsRecordSize)
        return InfoWrongSize();
    return kInfoRefused;
}

uint32_t OnGuiSetRenderingMode(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(uint32_t))
        return InfoWrongSize();
    uint32_t mode = 0;
    memcpy(&mode, record, sizeof(mode));
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "PWC got change 3");
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "will set rendering mode in logic object");
    if (logic->appFramework && mode != 0 && mode != 1)
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Rendering mode %u!", mode);
    return kInfoOk;
}

// ---- Private setters ----

void OnGuiSetPid(AppLogic* logic, void* record, uint64_t size)
{
    // The private setters return nothing, so a record of the wrong size is dropped silently and
    // the old value stays.
    if (!record || size != kInfoPidSize)
        return;
    std::lock_guard<std::mutex> guard(logic->textLock);
    InfoCopy(logic->participantId, sizeof(logic->participantId), static_cast<const char*>(record),
             sizeof(logic->participantId) - 1);
}

void OnGuiSetCallWindowAutoClean(AppLogic* logic, void* record, uint64_t size)
{
    if (!record || size < 1)
        return;
    // Only the first byte is read, and any value other than 0 turns the setting on.
    logic->callWindowAutoClean = *static_cast<const uint8_t*>(record) != 0;
}

void OnGuiSetLoginType(AppLogic* logic, void* record, uint64_t size)
{
    // Longer records are accepted; only their first four bytes count.
    if (!record || size < sizeof(uint32_t))
        return;
    uint32_t type = 0;
    memcpy(&type, record, sizeof(type));
    logic->loginType = type;
}

// The record: the certificate's name (512 characters) and its 32-bit number.
void OnGuiSetAuthenticationCertificate(AppLogic* logic, void* record, uint64_t size)
{
    constexpr size_t kNameSize = 512;
    if (!record || size < kNameSize + sizeof(int32_t))
        return;
    const char* name = static_cast<const char*>(record);
    int32_t number = 0;
    // The number sits directly behind the fixed name field, at byte 512 whatever the name's
    // length, so a valid record has at least 516 bytes. Copying it avoids relying on the record's
    // alignment.
    memcpy(&number, name + kNameSize, sizeof(number));
    std::string text(name, strnlen(name, kNameSize));
    // Name and number are kept as one string: "abc" with 7 becomes "abc;7". It is put together
    // before the lock is taken, so the lock covers just the final copy.
    text += ";" + std::to_string(number);
    std::lock_guard<std::mutex> guard(logic->textLock);
    InfoCopy(logic->authenticationCertificate, text.c_str());
}

// ---- The user's bandwidth limits ----

namespace
{
// Shared by both bandwidth setters. It needs exactly four bytes and leaves *kbps alone when it
// returns false. The value itself is not checked, so negative numbers such as -1 get through.
bool InfoReadKbps(void* record, size_t size, int32_t* kbps)
{
    if (!record || size != sizeof(int32_t))
        return false;
    memcpy(kbps, record, sizeof *kbps);
    return true;
}
}  // namespace

uint32_t OnGuiGetSendMaxKbps(AppLogic* logic, void* record, size_t size)
{
    // The size is checked before the framework, so a bad record is reported as such even when
    // there is no framework object to ask.
    if (!record || size != sizeof(int32_t))
        return InfoWrongSize();
    if (!logic->appFramework)
        return kInfoRefused;
    const int32_t kbps = LogicGetSendMaxKbps(logic);
    memcpy(record, &kbps, sizeof kbps);
    return kInfoOk;
}

uint32_t OnGuiSetSendMaxKbps(AppLogic* logic, void* record, size_t size)
{
    int32_t kbps = 0;
    if (!InfoReadKbps(record, size, &kbps))
        return InfoWrongSize();
    if (!logic->appFramework)
        return kInfoRefused;
    LogicSetSendMaxKbps(logic, kbps);
    return kInfoOk;
}

uint32_t OnGuiGetRecvMaxKbps(AppLogic* logic, void* record, size_t size)
{
    if (!record || size != sizeof(int32_t))
        return InfoWrongSize();
    if (!logic->appFramework)
        return kInfoRefused;
    const int32_t kbps = LogicGetRecvMaxKbps(logic);
    memcpy(record, &kbps, sizeof kbps);
    return kInfoOk;
}

uint32_t OnGuiSetRecvMaxKbps(AppLogic* logic, void* record, size_t size)
{
    int32_t kbps = 0;
    if (!InfoReadKbps(record, size, &kbps))
        return InfoWrongSize();
    if (!logic->appFramework)
        return kInfoRefused;
    LogicSetRecvMaxKbps(logic, kbps);
    // For the receive limit, -1 stands for automatic. It gets its own message because the other
    // branch prints the value as unsigned, where -1 would show as 4294967295.
    if (kbps == -1)
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "GUI - Setting max receive BW to Auto");
    else
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "GUI - Setting max receive BW to %u bps",
                static_cast<uint32_t>(kbps));
    return kInfoOk;
}

// ---- Windows and desktops ----

uint32_t OnGuiGetWindowsAndDesktops(AppLogic* logic, void* record, size_t size)
{
    if (!record || size < kAppWindowsAndDesktopsRecordSize)
        return InfoWrongSize();
    // The screens are gathered in a local first, so when the copy fails the caller's record has
    // not been changed.
    AppWindowsAndDesktopsDesktops desktops{};
    if (!LogicCopyLocalScreens(logic, &desktops))
        return kInfoListFailed;
    // The interface's record ends inside the padding after the last primary flag.
    const size_t room = size - kAppWindowsAndDesktopsWindowPart;
    // Only the desktop part is written; the window part in front of it is left as the caller
    // passed it. The smaller of the two sizes is copied: with 97 bytes of room and a 100-byte
    // structure, 97 are written, and with 120 bytes of room, 100.
    memcpy(static_cast<char*>(record) + kAppWindowsAndDesktopsWindowPart, &desktops,
           room < sizeof desktops ? room : sizeof desktops);
    return kInfoOk;
}

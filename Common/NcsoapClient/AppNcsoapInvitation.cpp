#include "AppNcsoapInvitation.h"

#include <cstdio>

#include "AppNcsoapLines.h"
#include "AppNcsoapShapes.h"

namespace
{
bool V1Opener(char* opener /* 512 */)
{
    AppNcsoapEnvelopeOpener("v1", opener);
    return opener[0] != '\0';
}

// The request element with one roomID line, or none for an empty room id.
bool RoomRequest(RuxString* request, const char* element, const char* roomID,
                 RuxAllocator* allocator)
{
    char opener[512];
    if (!V1Opener(opener))
        return false;
    char open[96];
    char close[96];
    std::snprintf(open, sizeof open, "<v1:%s>\n", element);
    if (!roomID[0])
    {
        std::snprintf(close, sizeof close, "</v1:%s>\n", element);
        return AppNcsoapWriteLines(request, opener, true, {open, close});
    }
    std::snprintf(close, sizeof close, " </v1:%s>\n", element);
    AppNcsoapCharacterData room(roomID, allocator);
    return room.ok() &&
           AppNcsoapWriteLines(request, opener, true,
                               {open, " <v1:roomID>", room.c(), "</v1:roomID>\n", close});
}

bool ScheduledRoomText(RuxString* out, const AppNcsoapScheduledRoomRecord* r,
                       const AppNcsoapContext*, RuxAllocator* a)
{
    return GenerateCreateScheduledRoomRequestHC(out, r, a);
}

bool InviteText(RuxString* out, const AppNcsoapInviteContentRecord* r, const AppNcsoapContext*,
                RuxAllocator* a)
{
    return GenerateGetInviteContentRequestHC(out, r, a);
}

bool ConferenceIdText(RuxString* out, const AppNcsoapConferenceIdRecord* r, const AppNcsoapContext*,
                      RuxAllocator* a)
{
    return GenerateGetConferenceIDRequestHC(out, r, a);
}

bool ModeratorUrlText(RuxString* out, const AppNcsoapModeratorUrlRecord* r, const AppNcsoapContext*,
                      RuxAllocator* a)
{
    return GenerateGetModeratorURLWithTokenRequestHC(out, r, a);
}

constexpr AppNcsoapOperation kCreateScheduledRoom =
    AppNcsoapRow<AppNcsoapScheduledRoomRecord, ScheduledRoomText, ParseCreateScheduledRoomResponse>(
        "CreateScheduledRoomRequest", "GenerateCreateScheduledRoomRequestHC",
        "ParseCreateScheduledRoomResponse", APP_NCSOAP_CODE_ALL | APP_NCSOAP_SECRET_RESPONSE);
constexpr AppNcsoapOperation kGetInviteContent =
    AppNcsoapRow<AppNcsoapInviteContentRecord, InviteText, ParseGetInviteContentResponse>(
        "GetInviteContentRequest", "GenerateGetInviteContentRequestHC",
        "ParseGetInviteContentResponse", APP_NCSOAP_CODE_ALL);
constexpr AppNcsoapOperation kGetConferenceId =
    AppNcsoapRow<AppNcsoapConferenceIdRecord, ConferenceIdText, ParseGetConferenceIDResponse>(
        "GetConferenceIDRequest", "GenerateGetConferenceIDRequestHC",
        "ParseGetConferenceIDResponse", APP_NCSOAP_CODE_ALL);
constexpr AppNcsoapOperation kGetModeratorUrl =
    AppNcsoapRow<AppNcsoapModeratorUrlRecord, ModeratorUrlText,
                 ParseGetModeratorURLWithTokenResponse>(
        "GetModeratorURLWithTokenRequest", "GenerateGetModeratorURLWithTokenRequestHC",
        "ParseGetModeratorURLWithTokenResponse", APP_NCSOAP_CODE_ALL | APP_NCSOAP_SECRET_RESPONSE);
}  // namespace

// ---- Request texts ----
bool GenerateCreateScheduledRoomRequestHC(RuxString* request,
                                          const AppNcsoapScheduledRoomRecord* record, RuxAllocator*)
{
    char opener[512];
    return V1Opener(opener) &&
           AppNcsoapWriteLines(request, opener, true,
                               {"<v1:CreateScheduledRoomRequest>  <v1:setPIN>",
                                record->setPIN == 1 ? "true" : "false", "</v1:setPIN>\n", " \n",
                                "</v1:CreateScheduledRoomRequest>\n"});
}

bool GenerateGetInviteContentRequestHC(RuxString* request,
                                       const AppNcsoapInviteContentRecord* record,
                                       RuxAllocator* allocator)
{
    return RoomRequest(request, "GetInviteContentRequest", record->roomID, allocator);
}

bool GenerateGetConferenceIDRequestHC(RuxString* request, const AppNcsoapConferenceIdRecord*,
                                      RuxAllocator* allocator)
{
    return RoomRequest(request, "GetConferenceIDRequest", "", allocator);
}

bool GenerateGetModeratorURLWithTokenRequestHC(RuxString* request,
                                               const AppNcsoapModeratorUrlRecord* record,
                                               RuxAllocator* allocator)
{
    char opener[512];
    if (!V1Opener(opener))
        return false;
    AppNcsoapCharacterData room(record->roomID, allocator);
    return room.ok() &&
           AppNcsoapWriteLines(request, opener, true,
                               {"<v1:GetModeratorURLWithTokenRequest>\n", " <v1:roomID>", room.c(),
                                "</v1:roomID>\n", " </v1:GetModeratorURLWithTokenRequest>\n"});
}

// ---- Answers ----
bool ParseCreateScheduledRoomResponse(const char* response, AppNcsoapScheduledRoomRecord* record,
                                      RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapCreateScheduledRoomResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetCreateScheduledRoomResponse,
        "NcsoapResponsesGetCreateScheduledRoomResponse() returned error!");
    if (member)
    {
        AppNcsoapCopyField(record->extension,
                           NcsoapCreateScheduledRoomResponseParamGetExtension(member));
        AppNcsoapCopyField(record->PIN, NcsoapCreateScheduledRoomResponseParamGetPin(member));
        AppNcsoapCopyField(record->inviteContent,
                           NcsoapCreateScheduledRoomResponseParamGetInviteContent(member));
        AppNcsoapCopyField(record->roomURL,
                           NcsoapCreateScheduledRoomResponseParamGetRoomURL(member));
        AppNcsoapCopyField(record->inviteSubject,
                           NcsoapCreateScheduledRoomResponseParamGetInviteSubject(member));
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseGetInviteContentResponse(const char* response, AppNcsoapInviteContentRecord* record,
                                   RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetInviteContentResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetInviteContentResponse,
        "NcsoapResponsesGetInviteContentResponse() returned error!");
    if (member)
    {
        AppNcsoapCopyField(record->content, NcsoapGetInviteContentResponseParamGetContent(member));
        AppNcsoapCopyField(record->subject, NcsoapGetInviteContentResponseParamGetSubject(member));
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseGetConferenceIDResponse(const char* response, AppNcsoapConferenceIdRecord* record,
                                  RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetConferenceIDResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetConferenceIDResponse,
        "NcsoapResponsesGetGetConferenceIDResponse() returned error!");
    if (member)
        AppNcsoapCopyField(record->conferenceID,
                           NcsoapGetConferenceIDResponseParamGetConferenceID(member));
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseGetModeratorURLWithTokenResponse(const char* response,
                                           AppNcsoapModeratorUrlRecord* record,
                                           RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetModeratorURLWithTokenResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetModeratorURLWithTokenResponse,
        "NcsoapResponsesGetGetModeratorURLWithTokenResponse() returned error!");
    if (member)
    {
        AppNcsoapCopyField(record->moderatorURL,
                           NcsoapGetModeratorURLWithTokenResponseParamGetModeratorURL(member));
        const RuxBool* hasPin =
            NcsoapGetModeratorURLWithTokenResponseParamGetHasModeratorPIN(member);
        record->hasModeratorPIN = hasPin && *hasPin ? 1 : 0;
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// ---- Operations ----
uint32_t AppNcsoapCreateScheduledRoomRequest(AppNcsoapContext* context,
                                             AppNcsoapScheduledRoomRecord* record)
{
    return AppNcsoapRunRow(context, kCreateScheduledRoom, record);
}

uint32_t AppNcsoapGetInviteContentRequest(AppNcsoapContext* context,
                                          AppNcsoapInviteContentRecord* record)
{
    return AppNcsoapRunRow(context, kGetInviteContent, record);
}

uint32_t AppNcsoapGetConferenceIdRequest(AppNcsoapContext* context,
                                         AppNcsoapConferenceIdRecord* record)
{
    return AppNcsoapRunRow(context, kGetConferenceId, record);
}

uint32_t AppNcsoapGetModeratorURLRequest(AppNcsoapContext* context,
                                         AppNcsoapModeratorUrlRecord* record)
{
    return AppNcsoapRunRow(context, kGetModeratorUrl, record);
}

#include "AppNcsoapRooms.h"

#include <cstring>

namespace
{
// The fixed templates whose one value line names the room: "<user:roomID>" with one blank, the
// closing request tag with two.
bool GenerateRoomIdText(RuxString* output, const char* roomID, const char* openTag,
                        const char* closeTag, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    AppNcsoapEscaped room(roomID, allocator);
    return room.ok() &&
           RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n %s%s%s\n  %s\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", openTag,
                                    "<user:roomID>", room.c(), "</user:roomID>", closeTag,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateLockText(RuxString* output, const AppNcsoapRoomPinRecord* record, const char* openTag,
                      const char* closeTag, const char* serviceVersion, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("user", serviceVersion, opener);
    AppNcsoapEscaped room(record->roomID, allocator);
    if (!room.ok() || !RuxStringAssignFormatted(
                          output, "%s\n%s\n%s\n%s\n %s%s%s\n", NCSOAP_XML_DECLARATION, opener,
                          "<soapenv:Body>", openTag, "<user:roomID>", room.c(), "</user:roomID>"))
        return false;
    if (record->PIN[0])
    {
        AppNcsoapEscaped pin(record->PIN, allocator);
        if (!pin.ok() || !RuxStringAppendFormatted(output, "%s%s%s\n", "<user:moderatorPIN>",
                                                   pin.c(), "</user:moderatorPIN>"))
            return false;
    }
    return RuxStringAppendFormatted(output, "%s\n%s\n%s\n", closeTag, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

bool CreateRoomText(RuxString* out, const AppNcsoapCreateRoomRecord* r, const AppNcsoapContext*,
                    RuxAllocator* a)
{
    return GenerateCreateRoomRequestHC(out, r, a);
}

bool DeleteRoomText(RuxString* out, const AppNcsoapEntityIdRecord* r, const AppNcsoapContext*,
                    RuxAllocator* a)
{
    return GenerateDeleteRoomRequestHC(out, r, a);
}

bool CreatePinText(RuxString* out, const AppNcsoapRoomPinRecord* r, const AppNcsoapContext*,
                   RuxAllocator* a)
{
    return GenerateCreateRoomPINRequestHC(out, r, a);
}

bool RemovePinText(RuxString* out, const AppNcsoapEntityIdRecord* r, const AppNcsoapContext*,
                   RuxAllocator* a)
{
    return GenerateRemoveRoomPINRequestHC(out, r, a);
}

bool LockText(RuxString* out, const AppNcsoapRoomPinRecord* r, const AppNcsoapContext* c,
              RuxAllocator* a)
{
    return GenerateLockRoomRequestHC(out, r, c->serviceVersion, a);
}

bool UnlockText(RuxString* out, const AppNcsoapRoomPinRecord* r, const AppNcsoapContext* c,
                RuxAllocator* a)
{
    return GenerateUnlockRoomRequestHC(out, r, c->serviceVersion, a);
}

bool LogoutText(RuxString* out, const AppNcsoapLogOutRecord* r, const AppNcsoapContext*,
                RuxAllocator* a)
{
    return GenerateLogoutRequestHC(out, r, a);
}

struct PortalVersionCall
{
    AppNcsoapPortalVersionRecord* record;
    const char* serviceName;
};
}  // namespace

// ---- Request texts ----
bool GenerateCreateRoomRequestHC(RuxString* output, const AppNcsoapCreateRoomRecord* record,
                                 RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    AppNcsoapEscaped name(record->name, allocator);
    AppNcsoapEscaped extension(record->extension, allocator);
    return name.ok() && extension.ok() &&
           RuxStringAssignFormatted(
               output, "%s\n%s\n%s\n%s\n %s%s%s\n  %s%s%s\n %s\n%s\n%s\n", NCSOAP_XML_DECLARATION,
               opener, "<soapenv:Body>", "<user:CreateRoomRequest>", "<user:name>", name.c(),
               "</user:name>", "<user:extension>", extension.c(), "</user:extension>",
               "</user:CreateRoomRequest>", "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateDeleteRoomRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                 RuxAllocator* allocator)
{
    return GenerateRoomIdText(output, record->entityID, "<user:DeleteRoomRequest>",
                              "</user:DeleteRoomRequest>", allocator);
}

bool GenerateCreateRoomPINRequestHC(RuxString* output, const AppNcsoapRoomPinRecord* record,
                                    RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    AppNcsoapEscaped room(record->roomID, allocator);
    AppNcsoapEscaped pin(record->PIN, allocator);
    return room.ok() && pin.ok() &&
           RuxStringAssignFormatted(
               output, "%s\n%s\n%s\n%s\n %s%s%s\n  %s%s%s\n  %s\n%s\n%s\n", NCSOAP_XML_DECLARATION,
               opener, "<soapenv:Body>", "<user:CreateRoomPINRequest>", "<user:roomID>", room.c(),
               "</user:roomID>", "<user:PIN>", pin.c(), "</user:PIN>",
               "</user:CreateRoomPINRequest>", "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateRemoveRoomPINRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                    RuxAllocator* allocator)
{
    return GenerateRoomIdText(output, record->entityID, "<user:RemoveRoomPINRequest>",
                              "</user:RemoveRoomPINRequest>", allocator);
}

bool GenerateLockRoomRequestHC(RuxString* output, const AppNcsoapRoomPinRecord* record,
                               const char* serviceVersion, RuxAllocator* allocator)
{
    return GenerateLockText(output, record, "<user:LockRoomRequest>", "</user:LockRoomRequest>",
                            serviceVersion, allocator);
}

bool GenerateUnlockRoomRequestHC(RuxString* output, const AppNcsoapRoomPinRecord* record,
                                 const char* serviceVersion, RuxAllocator* allocator)
{
    return GenerateLockText(output, record, "<user:UnlockRoomRequest>", "</user:UnlockRoomRequest>",
                            serviceVersion, allocator);
}

bool GenerateLogoutRequestHC(RuxString* output, const AppNcsoapLogOutRecord*, RuxAllocator*)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    return RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n  %s\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>",
                                    "<user:LogOutRequest>", "</user:LogOutRequest>",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateGetPortalVersionRequestHC(RuxString* output, const AppNcsoapPortalVersionRecord*,
                                       const char* serviceName, const char* serviceVersion,
                                       RuxAllocator*)
{
    const bool guest = serviceName && std::strncmp(serviceName, "NabroPortalGuestService", 23) == 0;
    char opener[512];
    AppNcsoapVersionedOpener(guest ? "gues" : "user", serviceVersion, opener);
    return RuxStringAssignFormatted(
               output, "%s\n%s\n%s\n%s\n  %s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
               "<soapenv:Body>",
               guest ? "<gues:GetPortalVersionRequest>" : "<user:GetPortalVersionRequest>",
               guest ? "</gues:GetPortalVersionRequest>" : "</user:GetPortalVersionRequest>",
               "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseCreateRoomResponse(const char* response, AppNcsoapCreateRoomRecord* record,
                             RuxAllocator* allocator)
{
    return AppNcsoapParseEntityShape(response, allocator, NcsoapResponsesGetCreateRoomResponse,
                                     NcsoapCreateRoomResponseParamGetEntity,
                                     "NcsoapResponsesGetCreateRoomResponse() returned error!",
                                     &record->entity);
}

bool ParseDeleteRoomResponse(const char* response, AppNcsoapEntityIdRecord*,
                             RuxAllocator* allocator)
{
    // A deletion the portal does not confirm is no success: the same OK check as every other
    // operation with an OK.
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetDeleteRoomResponse,
                                 NcsoapDeleteRoomResponseParamGetOK,
                                 "NcsoapResponsesGetDeleteRoomResponse() returned error!");
}

bool ParseCreateRoomPINResponse(const char* response, AppNcsoapRoomPinRecord*,
                                RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetCreateRoomPINResponse,
                                 NcsoapCreateRoomPINResponseParamGetOK,
                                 "NcsoapResponsesGetCreateRoomPINResponse() returned error!");
}

bool ParseRemoveRoomPINResponse(const char* response, AppNcsoapEntityIdRecord*,
                                RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetRemoveRoomPINResponse,
                                 NcsoapRemoveRoomPINResponseParamGetOK,
                                 "NcsoapResponsesGetRemoveRoomPINResponse() returned error!");
}

bool ParseLockRoomResponse(const char* response, AppNcsoapRoomPinRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetLockRoomResponse,
                                 NcsoapLockRoomResponseParamGetOK,
                                 "NcsoapResponsesGetLockRoomResponse() returned error!");
}

bool ParseUnlockRoomResponse(const char* response, AppNcsoapRoomPinRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetUnlockRoomResponse,
                                 NcsoapUnlockRoomResponseParamGetOK,
                                 "NcsoapResponsesGetUnlockRoomResponse() returned error!");
}

bool ParseLogoutResponse(const char* response, AppNcsoapLogOutRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetLogOutResponse,
                                 NcsoapLogOutResponseParamGetOK,
                                 "NcsoapResponsesGetLogOutResponse() returned error!");
}

bool ParseGetPortalVersionResponse(const char* response, AppNcsoapPortalVersionRecord* record,
                                   RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetPortalVersionResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetPortalVersionResponse,
        "NcsoapResponsesGetPortalVersionResponse() returned error!");
    // The binding keeps the required version by value, so a member without it reads as an empty
    // text: both mean the portal named no version.
    const char* version =
        member ? NcsoapGetPortalVersionResponseParamGetPortalVersion(member) : nullptr;
    if (version && !version[0])
        version = nullptr;
    if (version)
        RuxStrLCpy(record->portalVersion, version, sizeof record->portalVersion);
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return version != nullptr;
}

// ---- Operations ----
uint32_t AppNcsoapCreateRoomRequest(AppNcsoapContext* context, AppNcsoapCreateRoomRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapCreateRoomRecord, CreateRoomText,
                                       ParseCreateRoomResponse>(
        context, record, "CreateRoomRequest", "GenerateCreateRoomRequestHC",
        "ParseCreateRoomResponse");
}

uint32_t AppNcsoapDeleteRoomRequest(AppNcsoapContext* context, AppNcsoapEntityIdRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapEntityIdRecord, DeleteRoomText,
                                       ParseDeleteRoomResponse>(
        context, record, "DeleteRoomRequest", "GenerateDeleteRoomRequestHC",
        "ParseDeleteRoomResponse");
}

uint32_t AppNcsoapCreateRoomPinRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapRoomPinRecord, CreatePinText,
                                       ParseCreateRoomPINResponse>(
        context, record, "CreateRoomPINRequest", "GenerateCreateRoomPINRequestHC",
        "ParseCreateRoomPINResponse");
}

uint32_t AppNcsoapRemoveRoomPinRequest(AppNcsoapContext* context, AppNcsoapEntityIdRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapEntityIdRecord, RemovePinText,
                                       ParseRemoveRoomPINResponse>(
        context, record, "RemoveRoomPINRequest", "GenerateRemoveRoomPINRequestHC",
        "ParseRemoveRoomPINResponse");
}

uint32_t AppNcsoapLockRoomRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapRoomPinRecord, LockText, ParseLockRoomResponse>(
        context, record, "LockRoomRequest", "GenerateLockRoomRequestHC", "ParseLockRoomResponse");
}

uint32_t AppNcsoapUnlockRoomRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapRoomPinRecord, UnlockText, ParseUnlockRoomResponse>(
        context, record, "UnlockRoomRequest", "GenerateUnlockRoomRequestHC",
        "ParseUnlockRoomResponse");
}

uint32_t AppNcsoapLogoutRequest(AppNcsoapContext* context, AppNcsoapLogOutRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapLogOutRecord, LogoutText, ParseLogoutResponse>(
        context, record, "LogoutRequest", "GenerateLogoutRequestHC", "ParseLogoutResponse");
}

uint32_t AppNcsoapGetPortalVersionRequest(AppNcsoapContext* context,
                                          AppNcsoapPortalVersionRecord* record,
                                          const char* serviceName)
{
    RuxString redirect;
    if (!RuxStringConstructDefault(&redirect, context->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "RuxStringConstructDefault() returned error!");
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    PortalVersionCall call = {record, serviceName};
    const AppNcsoapOperation operation = {
        "GetPortalVersionRequest",
        "GenerateGetPortalVersionRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            const auto* call = static_cast<const PortalVersionCall*>(r);
            return GenerateGetPortalVersionRequestHC(out, call->record, call->serviceName,
                                                     c->serviceVersion, a);
        },
        "ParseGetPortalVersionResponse",
        [](const char* text, void* r, RuxAllocator* a) {
            return ParseGetPortalVersionResponse(text, static_cast<PortalVersionCall*>(r)->record,
                                                 a);
        },
        APP_NCSOAP_CODE_ALL,
    };
    const uint32_t result = AppNcsoapRunUserOperation(context, operation, &call, &record->head,
                                                      &record->resultCode, &redirect);
    if (result == 0 && record->portalVersion[0])
        AppNcsoapContextSetPortalVersion(context, record->portalVersion);
    if (record->head.httpStatus == 302)
        RuxStrLCpy(record->redirectUrl, RuxStringCStr(&redirect), sizeof record->redirectUrl);
    RuxStringDestruct(&redirect);
    return result;
}

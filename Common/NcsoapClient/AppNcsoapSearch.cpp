#include "AppNcsoapSearch.h"

namespace
{
bool GenerateFilteredSearch(RuxString* output, const AppNcsoapSearchRecord* record,
                            const char* openTag, const char* closeTag, const char* sortBy,
                            const char* dir, const char* serviceVersion, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("user", serviceVersion, opener);
    AppNcsoapEscaped query(record->query, allocator);
    return query.ok() &&
           RuxStringAssignFormatted(
               output,
               "%s\n%s\n%s\n%s\n%s\n %s%d%s\n %s%d%s\n %s%s%s\n %s%s%s\n %s%s%s\n %s\n%s\n%s\n%s\n",
               NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", openTag, "<user:Filter>",
               "<user:start>", record->start, "</user:start>", "<user:limit>", record->limit,
               "</user:limit>", "<user:sortBy>", sortBy, "</user:sortBy>", "<user:dir>", dir,
               "</user:dir>", "<user:query>", query.c(), "</user:query>", "</user:Filter>",
               closeTag, "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

const char* SortText(const AppNcsoapSearchRecord* record)
{
    return record->sortByExtension ? "extension" : "name";
}

const char* DirText(const AppNcsoapSearchRecord* record)
{
    return record->descending ? "DESC" : "ASC";
}

AppNcsoapEntityListFields ListFields(AppNcsoapSearchRecord* record)
{
    return {&record->total, &record->count, record->entities, &record->limit};
}
}  // namespace

int32_t AppNcsoapCopyEntityList(const RuxVector_NcsoapEntityParam* list,
                                AppNcsoapEntityRecord* slots)
{
    if (!list)
        return 0;
    const size_t size = RuxVectorSize(list);
    const size_t n = size < 10 ? size : 10;
    for (size_t i = 0; i < n; ++i) AppNcsoapCopyEntity(RuxVectorAtConst(list, i), &slots[i]);
    return static_cast<int32_t>(n);
}

// ---- Request texts ----
bool GenerateSearchRequestHC(RuxString* output, const AppNcsoapSearchRecord* record,
                             const char* sortBy, const char* dir, const char* serviceVersion,
                             RuxAllocator* allocator)
{
    return GenerateFilteredSearch(output, record, "<user:SearchRequest>", "</user:SearchRequest>",
                                  sortBy, dir, serviceVersion, allocator);
}

bool GenerateSearchMyContactsRequestHC(RuxString* output, const AppNcsoapSearchRecord* record,
                                       const char* sortBy, const char* dir,
                                       const char* serviceVersion, RuxAllocator* allocator)
{
    return GenerateFilteredSearch(output, record, "<user:SearchMyContactsRequest>",
                                  "</user:SearchMyContactsRequest>", sortBy, dir, serviceVersion,
                                  allocator);
}

bool GenerateDirectCallRequestHC(RuxString* output, const AppNcsoapDirectCallRecord* record,
                                 RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    // Only an address call without an entity ID invites the address.
    const bool invite = record->inviteType == 3 && !record->entityID[0];
    AppNcsoapEscaped target(invite ? record->invite : record->entityID, allocator);
    return target.ok() &&
           RuxStringAssignFormatted(
               output, "%s\n%s\n%s\n%s\n %s%s%s\n  %s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
               "<soapenv:Body>", "<user:DirectCallRequest>",
               invite ? "<user:invite>" : "<user:entityID>", target.c(),
               invite ? "</user:invite>" : "</user:entityID>", "</user:DirectCallRequest>",
               "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseSearchResponse(const char* response, AppNcsoapSearchRecord* record,
                         RuxAllocator* allocator)
{
    return AppNcsoapParseEntityListShape(
        response, allocator, NcsoapResponsesGetSearchResponse, NcsoapSearchResponseParamGetTotal,
        NcsoapSearchResponseParamGetEntity, "NcsoapResponsesGetSearchResponse() returned error!",
        ListFields(record));
}

bool ParseSearchMyContactsResponse(const char* response, AppNcsoapSearchRecord* record,
                                   RuxAllocator* allocator)
{
    return AppNcsoapParseEntityListShape(
        response, allocator, NcsoapResponsesGetSearchMyContactsResponse,
        NcsoapSearchMyContactsResponseParamGetTotal, NcsoapSearchMyContactsResponseParamGetEntity,
        "NcsoapResponsesGetSearchMyContactsResponse() returned error!", ListFields(record));
}

bool ParseDirectCallResponse(const char* response, AppNcsoapDirectCallRecord*,
                             RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const bool ok =
        appncsoap::ReadMember(response, allocator, &envelope, NcsoapResponsesGetDirectCallResponse,
                              "NcsoapResponsesGetDirectCallResponse() returned error!") != nullptr;
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return ok;
}

// ---- Operations ----
uint32_t AppNcsoapSearchRequest(AppNcsoapContext* context, AppNcsoapSearchRecord* record)
{
    static const AppNcsoapOperation kOperation = {
        "SearchRequest",
        "GenerateSearchRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            const auto* record = static_cast<const AppNcsoapSearchRecord*>(r);
            return GenerateSearchRequestHC(out, record, SortText(record), DirText(record),
                                           c->serviceVersion, a);
        },
        "ParseSearchResponse",
        [](const char* text, void* r, RuxAllocator* a)
        { return ParseSearchResponse(text, static_cast<AppNcsoapSearchRecord*>(r), a); },
        APP_NCSOAP_CODE_ALL,
    };
    return AppNcsoapRunUserOperation(context, kOperation, record, &record->head,
                                     &record->resultCode);
}

uint32_t AppNcsoapSearchMyContactsRequest(AppNcsoapContext* context, AppNcsoapSearchRecord* record)
{
    static const AppNcsoapOperation kOperation = {
        "SearchMyContactsRequest",
        "GenerateSearchMyContactsRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            const auto* record = static_cast<const AppNcsoapSearchRecord*>(r);
            return GenerateSearchMyContactsRequestHC(out, record, SortText(record), DirText(record),
                                                     c->serviceVersion, a);
        },
        "ParseSearchMyContactsResponse",
        [](const char* text, void* r, RuxAllocator* a)
        { return ParseSearchMyContactsResponse(text, static_cast<AppNcsoapSearchRecord*>(r), a); },
        APP_NCSOAP_CODE_ALL,
    };
    return AppNcsoapRunUserOperation(context, kOperation, record, &record->head,
                                     &record->resultCode);
}

uint32_t AppNcsoapDirectCallRequest(AppNcsoapContext* context, AppNcsoapDirectCallRecord* record)
{
    static const AppNcsoapOperation kOperation = {
        "DirectCallRequest",
        "GenerateDirectCallRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext*, RuxAllocator* a) {
            return GenerateDirectCallRequestHC(out,
                                               static_cast<const AppNcsoapDirectCallRecord*>(r), a);
        },
        "ParseDirectCallResponse",
        [](const char* text, void* r, RuxAllocator* a)
        { return ParseDirectCallResponse(text, static_cast<AppNcsoapDirectCallRecord*>(r), a); },
        APP_NCSOAP_CODE_ALL,
    };
    return AppNcsoapRunUserOperation(context, kOperation, record, &record->head,
                                     &record->resultCode);
}

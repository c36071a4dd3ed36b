/*
 * Turns five account operations into SOAP request texts, reads their answers and runs both halves
 * through a shared runner. The entry points at the end hand AppNcsoapRunRecordOperation a text
 * function and a parser as template arguments, and the matching names as strings. The generators
 * take differing parameters, so small adapters bring them to the one signature the template wants
 * and take the service version out of the context where a request carries it. The parsers choose a
 * shape helper and tell it which getters to use and where in the caller's record the results
 * belong.
 */
#include "AppNcsoapAccount.h"

namespace
{
// The three-line body of the fixed contact templates; the closing tag has two blanks.
bool GenerateContactChange(RuxString* output, const AppNcsoapEntityIdRecord* record,
                           const char* openTag, const char* closeTag, RuxAllocator* allocator)
{
    // This opener takes no service version, so a version set in the context cannot reach the two
    // contact changes.
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    // An ID may hold characters that XML would read as markup; a&b<c has to go out with the
    // ampersand and the less-than sign as entities.
    AppNcsoapEscaped entityID(record->entityID, allocator);
    // The order matters: c() is used after ok() has confirmed the escaping, and when it failed the
    // output is not touched. A null from the formatted assignment is a failure as well.
    return entityID.ok() &&
           RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n %s%s%s\n  %s\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", openTag,
                                    "<user:entityID>", entityID.c(), "</user:entityID>", closeTag,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}
// Adapter to the signature that AppNcsoapRunRecordOperation takes as its text argument: output,
// record, context, allocator. The generator knows no context, so the version is taken out here.
bool MyAccountText(RuxString* out, const AppNcsoapMyAccountRecord* r, const AppNcsoapContext* c,
                   RuxAllocator* a)
{
    return GenerateMyAccountRequestHC(out, r, c->serviceVersion, a);
}

// The context is unnamed because this request is sent without a version; the parameter has to
// stay, or the function would no longer fit the template.
bool AddText(RuxString* out, const AppNcsoapEntityIdRecord* r, const AppNcsoapContext*,
             RuxAllocator* a)
{
    return GenerateAddToMyContactsRequestHC(out, r, a);
}

// Unversioned like AddText. Both end in GenerateContactChange and differ in the tag pair alone.
bool RemoveText(RuxString* out, const AppNcsoapEntityIdRecord* r, const AppNcsoapContext*,
                RuxAllocator* a)
{
    return GenerateRemoveFromMyContactsRequestHC(out, r, a);
}

// The context supplies the version only; which of the two filter layouts is written depends on the
// record.
bool SearchByIdText(RuxString* out, const AppNcsoapEntitySearchRecord* r, const AppNcsoapContext* c,
                    RuxAllocator* a)
{
    return GenerateSearchByEntityIDRequestHC(out, r, c->serviceVersion, a);
}

bool GetEntityText(RuxString* out, const AppNcsoapGetEntityRecord* r, const AppNcsoapContext* c,
                   RuxAllocator* a)
{
    return GenerateGetEntityByEntityIDRequestHC(out, r, c->serviceVersion, a);
}
}  // namespace

// Entry for callers that bring their own operation table. The record travels as void*, so it must
// be of the type which the operation's functions expect; the compiler cannot check that.
uint32_t AppNcsoapRunUserOperation(AppNcsoapContext* context, const AppNcsoapOperation& operation,
                                   void* record, AppNcsoapRequestHead* head, int32_t* resultCode,
                                   RuxString* redirectUrl)
{
    // These are pointers into the caller's storage, so results land directly in head and
    // resultCode. The struct itself is a local and holds for this one call. The fourth slot stays
    // null.
    const AppNcsoapResultFields fields = {&head->pluginResult, &head->httpStatus, resultCode,
                                          nullptr};
    return AppNcsoapRunOperation(context, &operation, record, &fields, redirectUrl);
}

// ---- Request texts ----
bool GenerateMyAccountRequestHC(RuxString* output, const AppNcsoapMyAccountRecord*,
                                const char* serviceVersion, RuxAllocator*)
{
    // Record and allocator go unused: the version in the opener is the one variable part, and with
    // nothing to escape the formatted assignment is the one step that can fail.
    char opener[512];
    AppNcsoapVersionedOpener("user", serviceVersion, opener);
    // The request element holds just a line break and a blank. The text test compares whole
    // strings, so this spacing counts.
    return RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n %s\n%s\n%s\n", NCSOAP_XML_DECLARATION,
                                    opener, "<soapenv:Body>", "<user:MyAccountRequest>",
                                    "</user:MyAccountRequest>", "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

bool GenerateAddToMyContactsRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                      RuxAllocator* allocator)
{
    // The two tags are inserted as they stand and nothing checks that they belong together, so
    // they must be changed as a pair.
    return GenerateContactChange(output, record, "<user:AddToMyContactsRequest>",
                                 "</user:AddToMyContactsRequest>", allocator);
}

bool GenerateRemoveFromMyContactsRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                           RuxAllocator* allocator)
{
    // An empty entityID is no failure here: the element is then written with no content.
    return GenerateContactChange(output, record, "<user:RemoveFromMyContactsRequest>",
                                 "</user:RemoveFromMyContactsRequest>", allocator);
}

bool GenerateSearchByEntityIDRequestHC(RuxString* output, const AppNcsoapEntitySearchRecord* record,
                                       const char* serviceVersion, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("user", serviceVersion, opener);
    AppNcsoapEscaped entityID(record->entityID, allocator);
    // Escaped before the layout is chosen, so a query that cannot be escaped fails the short form
    // too, although that form does not write it.
    AppNcsoapEscaped query(record->query, allocator);
    if (!entityID.ok() || !query.ok())
        return false;
    // Exactly 1 selects the long filter; 0 and 2 both give this short one, which has start and
    // limit and ignores the sort fields and the query. Both numbers are written as they come,
    // without a range check.
    if (record->filterPresent != 1)
        return RuxStringAssignFormatted(
                   output, "%s\n%s\n%s\n%s\n %s%s%s\n %s\n %s%d%s\n %s%d%s\n %s\n%s\n%s\n%s\n",
                   NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>",
                   "<user:SearchByEntityIDRequest>", "<user:entityID>", entityID.c(),
                   "</user:entityID>", "<user:Filter>", "<user:start>", record->start,
                   "</user:start>", "<user:limit>", record->limit, "</user:limit>",
                   "</user:Filter>", "</user:SearchByEntityIDRequest>", "</soapenv:Body>",
                   "</soapenv:Envelope>") != nullptr;
    // Conversions and arguments pair up by position, so a new field needs its part of the format
    // and its open tag, value and close tag at the same place. The flags count as set when
    // nonzero: sortByExtension 1 with descending 0 gives extension and ASC. An empty query still
    // gets its element.
    return RuxStringAssignFormatted(
               output,
               "%s\n%s\n%s\n%s\n %s%s%s\n %s\n %s%d%s\n %s%d%s\n %s%s%s\n %s%s%s\n %s%s%s\n "
               "%s\n%s\n%s\n%s\n",
               NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", "<user:SearchByEntityIDRequest>",
               "<user:entityID>", entityID.c(), "</user:entityID>", "<user:Filter>", "<user:start>",
               record->start, "</user:start>", "<user:limit>", record->limit, "</user:limit>",
               "<user:sortBy>", record->sortByExtension ? "extension" : "name", "</user:sortBy>",
               "<user:dir>", record->descending ? "DESC" : "ASC", "</user:dir>", "<user:query>",
               query.c(), "</user:query>", "</user:Filter>", "</user:SearchByEntityIDRequest>",
               "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateGetEntityByEntityIDRequestHC(RuxString* output, const AppNcsoapGetEntityRecord* record,
                                          const char* serviceVersion, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("user", serviceVersion, opener);
    AppNcsoapEscaped entityID(record->entityID, allocator);
    // The request names a single ID and has no filter, yet its answer is read as a list with a
    // total.
    return entityID.ok() &&
           RuxStringAssignFormatted(
               output, "%s\n%s\n%s\n%s\n %s%s%s\n %s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
               "<soapenv:Body>", "<user:GetEntityByEntityIDRequest>", "<user:entityID>",
               entityID.c(), "</user:entityID>", "</user:GetEntityByEntityIDRequest>",
               "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseMyAccountResponse(const char* response, AppNcsoapMyAccountRecord* record,
                            RuxAllocator* allocator)
{
    // The first getter picks this operation's member out of the decoded answer, the second the
    // entity inside it. The text is logged when the member is not there, for example when a
    // LogOutResponse came instead.
    return AppNcsoapParseEntityShape(response, allocator, NcsoapResponsesGetMyAccountResponse,
                                     NcsoapMyAccountResponseParamGetEntity,
                                     "NcsoapResponsesGetMyAccountResponse() returned error!",
                                     &record->entity);
}

bool ParseAddToMyContactsResponse(const char* response, AppNcsoapEntityIdRecord*,
                                  RuxAllocator* allocator)
{
    // The answer has nothing to store, so the record is unnamed. The comparison is case-sensitive:
    // an OK element containing ok makes this false.
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetAddToMyContactsResponse,
                                 NcsoapAddToMyContactsResponseParamGetOK,
                                 "NcsoapResponsesGetAddToMyContactsResponse() returned error!");
}

bool ParseRemoveFromMyContactsResponse(const char* response, AppNcsoapEntityIdRecord*,
                                       RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(
        response, allocator, NcsoapResponsesGetRemoveFromMyContactsResponse,
        NcsoapRemoveFromMyContactsResponseParamGetOK,
        "NcsoapResponsesGetRemoveFromMyContactsResponse() returned error!");
}

bool ParseSearchByEntityIdResponse(const char* response, AppNcsoapEntitySearchRecord* record,
                                   RuxAllocator* allocator)
{
    // The braces name the result slots. total takes the portal's number and count the entries
    // stored, so 25 listed entries of 25 give total 25 and count 10. The record's limit is not
    // passed on and therefore cannot bound the count.
    return AppNcsoapParseEntityListShape(
        response, allocator, NcsoapResponsesGetSearchByEntityIDResponse,
        NcsoapSearchByEntityIDResponseParamGetTotal, NcsoapSearchByEntityIDResponseParamGetEntity,
        "NcsoapResponsesGetSearchByEntityIDResponse() returned error!",
        {&record->total, &record->count, record->entities, nullptr});
}

bool ParseGetEntityByEntityIdResponse(const char* response, AppNcsoapGetEntityRecord* record,
                                      RuxAllocator* allocator)
{
    // The doubled Get is the getter prefix followed by a member name that itself begins with Get.
    return AppNcsoapParseEntityListShape(
        response, allocator, NcsoapResponsesGetGetEntityByEntityIDResponse,
        NcsoapGetEntityByEntityIDResponseParamGetTotal,
        NcsoapGetEntityByEntityIDResponseParamGetEntity,
        "NcsoapResponsesGetEntityByEntityIDResponse() returned error!",
        {&record->total, &record->count, record->entities, nullptr});
}

// ---- Operations ----
uint32_t AppNcsoapMyAccountRequest(AppNcsoapContext* context, AppNcsoapMyAccountRecord* record)
{
    // The first string equals the SOAPAction the request carries; the parser's name turns up in
    // the error line when parsing fails.
    return AppNcsoapRunRecordOperation<AppNcsoapMyAccountRecord, MyAccountText,
                                       ParseMyAccountResponse>(context, record, "MyAccountRequest",
                                                               "GenerateMyAccountRequestHC",
                                                               "ParseMyAccountResponse");
}

uint32_t AppNcsoapAddToMyContactsRequest(AppNcsoapContext* context, AppNcsoapEntityIdRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapEntityIdRecord, AddText,
                                       ParseAddToMyContactsResponse>(
        context, record, "AddToMyContactsRequest", "GenerateAddToMyContactsRequestHC",
        "ParseAddToMyContactsResponse");
}

uint32_t AppNcsoapRemoveFromMyContactsRequest(AppNcsoapContext* context,
                                              AppNcsoapEntityIdRecord* record)
{
    // Adding and removing share a record type, so the compiler would accept the adding functions
    // here too. Functions and strings have to be kept in step by hand.
    return AppNcsoapRunRecordOperation<AppNcsoapEntityIdRecord, RemoveText,
                                       ParseRemoveFromMyContactsResponse>(
        context, record, "RemoveFromMyContactsRequest", "GenerateRemoveFromMyContactsRequestHC",
        "ParseRemoveFromMyContactsResponse");
}

uint32_t AppNcsoapSearchByEntityIdRequest(AppNcsoapContext* context,
                                          AppNcsoapEntitySearchRecord* record)
{
    // The record is both input and output: it supplies the filter and receives total, count and
    // entities.
    return AppNcsoapRunRecordOperation<AppNcsoapEntitySearchRecord, SearchByIdText,
                                       ParseSearchByEntityIdResponse>(
        context, record, "SearchByEntityIDRequest", "GenerateSearchByEntityIDRequestHC",
        "ParseSearchByEntityIdResponse");
}

uint32_t AppNcsoapGetEntityByEntityIdRequest(AppNcsoapContext* context,
                                             AppNcsoapGetEntityRecord* record)
{
    // A return of 0 does not mean that an entity was found. A total of 3 without a list also
    // succeeds, with count 0, so callers have to look at count.
    return AppNcsoapRunRecordOperation<AppNcsoapGetEntityRecord, GetEntityText,
                                       ParseGetEntityByEntityIdResponse>(
        context, record, "GetEntityByEntityIDRequest", "GenerateGetEntityByEntityIDRequestHC",
        "ParseGetEntityByEntityIdResponse");
}

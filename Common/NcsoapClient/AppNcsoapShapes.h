#pragma once
// What the user operations share: an escaped record text for a template, the versioned opener,
// the skeleton run over a record head, and the three ways an answer's member is read (an OK of
// "OK", one Entity, a list of Entities). Each reader parses the text, logs a missing member with
// the operation's message and deletes the envelope before it returns.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AppNcsoapClient.h"
#include "AppNcsoapJoin.h"
#include "AppNcsoapRecords.h"
#include "RuxStdCLib.h"
#include "RuxVector.h"

// A record text escaped for a template; ok() is false when the copy could not be made.
class AppNcsoapEscaped
{
public:
    AppNcsoapEscaped(const char* value, RuxAllocator* allocator)
    {
        constructed_ = RuxStringConstructDefault(&text_, allocator) != nullptr;
        ok_ = constructed_ && AppNcsoapEscapeAppend(&text_, value);
    }
    ~AppNcsoapEscaped()
    {
        if (constructed_)
            RuxStringDestruct(&text_);
    }
    AppNcsoapEscaped(const AppNcsoapEscaped&) = delete;
    AppNcsoapEscaped& operator=(const AppNcsoapEscaped&) = delete;
    bool ok() const { return ok_; }
    const char* c() const { return RuxStringCStr(&text_); }

private:
    RuxString text_;
    bool constructed_ = false;
    bool ok_ = false;
};

// The Envelope open tag of a service prefix with the version added (none when it is empty).
inline void AppNcsoapVersionedOpener(const char* prefix, const char* serviceVersion,
                                     char* buffer /* 512 */)
{
    char plain[512];
    AppNcsoapEnvelopeOpener(prefix, plain);
    AddServiceVersionToEnvelope(serviceVersion, plain, buffer);
}

// The skeleton over a record's head and result code, every result field written (1001 on each
// failure, 1000 on a read answer), the fault mapped by its string.
uint32_t AppNcsoapRunUserOperation(AppNcsoapContext* context, const AppNcsoapOperation& operation,
                                   void* record, AppNcsoapRequestHead* head, int32_t* resultCode,
                                   RuxString* redirectUrl = nullptr);

// One operation over a typed record: its generator (with the context it reads) and parser, every
// result field written as AppNcsoapRunUserOperation does.
template <typename Record,
          bool (*Generate)(RuxString*, const Record*, const AppNcsoapContext*, RuxAllocator*),
          bool (*Parse)(const char*, Record*, RuxAllocator*)>
uint32_t AppNcsoapRunRecordOperation(AppNcsoapContext* context, Record* record, const char* action,
                                     const char* generatorName, const char* parserName,
                                     RuxString* redirectUrl = nullptr)
{
    const AppNcsoapOperation operation = {
        action,
        generatorName,
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        { return Generate(out, static_cast<const Record*>(r), c, a); },
        parserName,
        [](const char* text, void* r, RuxAllocator* a)
        { return Parse(text, static_cast<Record*>(r), a); },
        APP_NCSOAP_CODE_ALL,
    };
    return AppNcsoapRunUserOperation(context, operation, record, &record->head, &record->resultCode,
                                     redirectUrl);
}

// Where the list reader writes; limit null: count is not cut to a limit.
struct AppNcsoapEntityListFields
{
    int32_t* total;
    int32_t* count;
    AppNcsoapEntityRecord* entities;  // 10 slots
    const int32_t* limit;
};

// Copies up to 10 Entities of the list into the slots, in list order; the number copied.
int32_t AppNcsoapCopyEntityList(const RuxVector_NcsoapEntityParam* list,
                                AppNcsoapEntityRecord* slots);

namespace appncsoap
{
// The member of a parsed answer through its getter, or null after logging the missing-member
// message (or the parse failure). The caller deletes *envelope when it is not null.
template <typename Member>
Member* ReadMember(const char* response, RuxAllocator* allocator, NcsoapResponseBody** envelope,
                   Member* (*getter)(const NcsoapResponses*), const char* missingMessage)
{
    *envelope = nullptr;
    if (!ParseResponse(response, envelope, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), "ParseResponse() returned error!");
        return nullptr;
    }
    Member* member = getter(NcsoapResponseBodyGetBody(*envelope));
    if (!member)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), missingMessage);
    return member;
}
}  // namespace appncsoap

// OK check: true only when the member is there with an OK of exactly "OK".
template <typename Member>
bool AppNcsoapParseOkShape(const char* response, RuxAllocator* allocator,
                           Member* (*getter)(const NcsoapResponses*),
                           const char* (*okGetter)(const Member*), const char* missingMessage)
{
    NcsoapResponseBody* envelope = nullptr;
    Member* member = appncsoap::ReadMember(response, allocator, &envelope, getter, missingMessage);
    const char* ok = member ? okGetter(member) : nullptr;
    const bool result = ok && std::strcmp(ok, "OK") == 0;
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return result;
}

// Entity: the member's Entity into the record's entity; true when the member is there.
template <typename Member>
bool AppNcsoapParseEntityShape(const char* response, RuxAllocator* allocator,
                               Member* (*getter)(const NcsoapResponses*),
                               NcsoapEntityParam* (*entityGetter)(const Member*),
                               const char* missingMessage, AppNcsoapEntityRecord* entity)
{
    NcsoapResponseBody* envelope = nullptr;
    Member* member = appncsoap::ReadMember(response, allocator, &envelope, getter, missingMessage);
    if (member)
        AppNcsoapCopyEntity(entityGetter(member), entity);
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// Entity list: total, then count (the total, or the smaller of total and limit when a limit is
// given), then the list when count is not 0, count becoming the number copied (0 without a
// list). Nothing is written without the member.
template <typename Member>
bool AppNcsoapParseEntityListShape(const char* response, RuxAllocator* allocator,
                                   Member* (*getter)(const NcsoapResponses*),
                                   RuxInt* (*totalGetter)(const Member*),
                                   RuxVector_NcsoapEntityParam* (*listGetter)(const Member*),
                                   const char* missingMessage,
                                   const AppNcsoapEntityListFields& fields)
{
    NcsoapResponseBody* envelope = nullptr;
    Member* member = appncsoap::ReadMember(response, allocator, &envelope, getter, missingMessage);
    if (member)
    {
        const RuxInt* total = totalGetter(member);
        *fields.total = total ? *total : 0;
        int32_t count = *fields.total;
        if (fields.limit && *fields.limit <= count)
            count = *fields.limit;
        if (count != 0)
        {
            const RuxVector_NcsoapEntityParam* list = listGetter(member);
            count = list ? AppNcsoapCopyEntityList(list, fields.entities) : 0;
        }
        *fields.count = count;
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

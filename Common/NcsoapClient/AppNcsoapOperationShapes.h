#pragma once
// What the recording, room-access, lecture and conference-wide operations share beside
// AppNcsoapShapes.h: a record text as XML character data (these services take "&", "<" and ">" as
// entities and quotes as they are), a template that reads no context, and the answer check of the
// operations that succeed on their member alone.

#include <cstddef>

#include "AppNcsoapShapes.h"
#include "RuxString.h"

class AppNcsoapCharacterData
{
public:
    AppNcsoapCharacterData(const char* value, RuxAllocator* allocator)
    {
        RuxStringConstructDefault(&text_, allocator);
        ok_ = Append(value ? value : "");
    }
    ~AppNcsoapCharacterData() { RuxStringDestruct(&text_); }
    AppNcsoapCharacterData(const AppNcsoapCharacterData&) = delete;
    AppNcsoapCharacterData& operator=(const AppNcsoapCharacterData&) = delete;
    bool ok() const { return ok_; }
    const char* c() const { return RuxStringCStr(&text_); }

private:
    bool Append(const char* value)
    {
        const char* run = value;
        for (const char* p = value; *p; ++p)
        {
            const char* entity = *p == '&'   ? "&amp;"
                                 : *p == '<' ? "&lt;"
                                 : *p == '>' ? "&gt;"
                                             : nullptr;
            if (!entity)
                continue;
            if (!RuxStringAppendCStrLen(&text_, run, static_cast<size_t>(p - run)) ||
                !RuxStringAppendCStr(&text_, entity))
                return false;
            run = p + 1;
        }
        return RuxStringAppendCStr(&text_, run) != nullptr;
    }
    RuxString text_;
    bool ok_ = false;
};

// A template of (text, record, allocator) where the skeleton hands a context too.
template <typename Record, bool (*Generate)(RuxString*, const Record*, RuxAllocator*)>
bool AppNcsoapWithoutContext(RuxString* output, const Record* record, const AppNcsoapContext*,
                             RuxAllocator* allocator)
{
    return Generate(output, record, allocator);
}

// Member check: true when the member is there, whatever it holds.
template <typename Member>
bool AppNcsoapParseMemberShape(const char* response, RuxAllocator* allocator,
                               Member* (*getter)(const NcsoapResponses*),
                               const char* missingMessage)
{
    NcsoapResponseBody* envelope = nullptr;
    const Member* member =
        appncsoap::ReadMember(response, allocator, &envelope, getter, missingMessage);
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

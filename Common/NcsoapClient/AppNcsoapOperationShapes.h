#pragma once
// What the recording, room-access, lecture and conference-wide operations share beside
// AppNcsoapShapes.h: a template that reads no context and the answer check of the operations that
// succeed on their member alone. Their record texts go out as character data through
// AppNcsoapCharacterData (AppNcsoapLines.h), as the other operations' do.

#include <cstddef>

#include "AppNcsoapLines.h"
#include "AppNcsoapShapes.h"
#include "RuxString.h"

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

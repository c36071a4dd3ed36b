#pragma once
// A record text as XML character data for the templates whose services take "&", "<" and ">" as
// entities and quotes as they are (recording, room access, lecture mode, conference-wide
// moderation).

#include <cstddef>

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

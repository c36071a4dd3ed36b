#pragma once
// What the line templates of the invitation, feature and account operations share: a record text
// as XML character data ("&", "<" and ">" as entities, quotes as they are, as these services have
// always received them), the envelope written from its pieces, and the one-row operation table
// entry over a typed record.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "AppNcsoapClient.h"
#include "NcsoapServices.h"
#include "RuxStdCLib.h"

// A record text as character data (a null text as the empty one); ok() is false when the copy
// could not be made.
class AppNcsoapCharacterData
{
public:
    AppNcsoapCharacterData(const char* value, RuxAllocator* allocator)
    {
        constructed_ = RuxStringConstructDefault(&text_, allocator) != nullptr;
        ok_ = constructed_ && Append(value ? value : "");
    }
    ~AppNcsoapCharacterData()
    {
        if (constructed_)
            RuxStringDestruct(&text_);
    }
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
    bool constructed_ = false;
    bool ok_ = false;
};

// Replaces the output with an envelope: the declaration, the opener (one line, no line feed; an
// empty one fails), "<soapenv:Header/>" when header is set, "<soapenv:Body>", the pieces as they
// stand (each line's feed included), "</soapenv:Body>" and "</soapenv:Envelope>".
inline bool AppNcsoapWriteLines(RuxString* output, const char* opener, bool header,
                                std::initializer_list<const char*> pieces)
{
    if (!opener || !opener[0] ||
        !RuxStringAssignFormatted(output, "%s\n%s\n%s<soapenv:Body>\n", NCSOAP_XML_DECLARATION,
                                  opener, header ? "<soapenv:Header/>\n" : ""))
        return false;
    for (const char* piece : pieces)
        if (!RuxStringAppendCStr(output, piece))
            return false;
    return RuxStringAppendCStr(output, "</soapenv:Body>\n</soapenv:Envelope>\n") != nullptr;
}

// Copies a text of the answer into a record field, cut to the field; null leaves it empty.
template <size_t N>
void AppNcsoapCopyField(char (&field)[N], const char* value)
{
    RuxStrLCpy(field, value ? value : "", N);
}

// The operation table row of a typed record: its template (with the context it reads) and its
// parse step, with the skeleton flags given.
template <typename Record,
          bool (*Generate)(RuxString*, const Record*, const AppNcsoapContext*, RuxAllocator*),
          bool (*Parse)(const char*, Record*, RuxAllocator*)>
constexpr AppNcsoapOperation AppNcsoapRow(const char* action, const char* generatorName,
                                          const char* parserName, uint32_t flags)
{
    return {action,
            generatorName,
            [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
            { return Generate(out, static_cast<const Record*>(r), c, a); },
            parserName,
            [](const char* text, void* r, RuxAllocator* a)
            { return Parse(text, static_cast<Record*>(r), a); },
            flags};
}

// Runs a row over a record with the common head and a result code; faultType may be null.
template <typename Record>
uint32_t AppNcsoapRunRow(AppNcsoapContext* context, const AppNcsoapOperation& operation,
                         Record* record, int32_t* faultType = nullptr,
                         RuxString* redirectUrl = nullptr)
{
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          &record->resultCode, faultType};
    return AppNcsoapRunOperation(context, &operation, record, &fields, redirectUrl);
}

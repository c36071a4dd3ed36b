#include "RuxVersion.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "RuxString.h"
#include "RuxTextHelpers.h"

namespace
{
RuxVersion g_sdkVersion = {0};
const char kBuildTag[] = "$Name: BUILD_SDK_2_1_5_340_17 $";

// Reads a token as an unsigned decimal number; a token that does not start with digits reads 0.
uint32_t tokenNumber(const char* token, size_t length)
{
    uint32_t value = 0;
    for (size_t i = 0; i < length && token[i] >= '0' && token[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(token[i] - '0');
    return value;
}
}  // namespace

RuxVersion* RuxVersionConstruct(RuxVersion* version, uint32_t major, uint32_t minor, uint32_t build,
                                uint32_t patch)
{
    version->value =
        (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFF) << 8 | (patch & 0xFF);
    return version;
}

RuxVersion* RuxVersionConstructCopy(RuxVersion* version, const RuxVersion* other)
{
    version->value = other->value;
    return version;
}

RuxVersion* RuxVersionAssign(RuxVersion* version, const RuxVersion* other)
{
    version->value = other->value;
    return version;
}

bool RuxVersionEqual(const RuxVersion* a, const RuxVersion* b)
{
    return a->value == b->value;
}
bool RuxVersionLess(const RuxVersion* a, const RuxVersion* b)
{
    return a->value < b->value;
}
uint32_t RuxVersionGetMajor(const RuxVersion* version)
{
    return version->value >> 24;
}
uint32_t RuxVersionGetMinor(const RuxVersion* version)
{
    return (version->value >> 16) & 0xFF;
}
uint32_t RuxVersionGetBuild(const RuxVersion* version)
{
    return (version->value >> 8) & 0xFF;
}
uint32_t RuxVersionGetPatch(const RuxVersion* version)
{
    return version->value & 0xFF;
}

RuxVersion* RuxVersionConstructFromCStr(RuxVersion* version, const char* text)
{
    version->value = 0;
    std::string copy(text);  // the lexer writes terminators into its text
    RuxSimpleLexer lexer;
    RuxSimpleLexerConstruct(&lexer, copy.data());
    RuxSimpleLexerGetToken(&lexer, "_", false, false);
    if (!lexer.position)
        return version;  // no "_": no version in the text
    uint32_t fields[4] = {0, 0, 0, 0};
    for (uint32_t& field : fields)
    {
        const char* token = RuxSimpleLexerGetToken(&lexer, "_$ ", false, false);
        if (!token)
            break;
        field = tokenNumber(token, std::strlen(token));
    }
    RuxSimpleLexerDestruct(&lexer);
    return RuxVersionConstruct(version, fields[0], fields[1], fields[2], fields[3]);
}

bool RuxVersionAppendToString(const RuxVersion* version, RuxString* string)
{
    return RuxStringAppendFormatted(string, "%u.%u.%u.%u", RuxVersionGetMajor(version),
                                    RuxVersionGetMinor(version), RuxVersionGetBuild(version),
                                    RuxVersionGetPatch(version)) != nullptr;
}

RuxVersion RuxGetSdkVersion(void)
{
    return g_sdkVersion;
}

const char* RuxGetSdkBuildTag(void)
{
    return kBuildTag;
}

bool RuxSdkVersionInitialize(void)
{
    char tag[64];
    RuxStrLCpy(tag, kBuildTag, sizeof tag);
    RuxVersionConstructFromCStr(&g_sdkVersion, tag);
    return true;
}

void RuxSdkVersionUninitialize(void) {}

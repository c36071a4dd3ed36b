#pragma once
// Packed 32-bit version: major in bits 24-31, minor 16-23, build 8-15, patch 0-7.

#include "RuxTypes.h"

struct RuxString;

struct RuxVersion
{
    uint32_t value;
};

RuxVersion* RuxVersionConstruct(RuxVersion* version, uint32_t major, uint32_t minor, uint32_t build,
                                uint32_t patch);
RuxVersion* RuxVersionConstructCopy(RuxVersion* version, const RuxVersion* other);
RuxVersion* RuxVersionAssign(RuxVersion* version, const RuxVersion* other);
bool RuxVersionEqual(const RuxVersion* a, const RuxVersion* b);
bool RuxVersionLess(const RuxVersion* a, const RuxVersion* b);
uint32_t RuxVersionGetMajor(const RuxVersion* version);
uint32_t RuxVersionGetMinor(const RuxVersion* version);
uint32_t RuxVersionGetBuild(const RuxVersion* version);
uint32_t RuxVersionGetPatch(const RuxVersion* version);
// Appends "major.minor.build.patch" to the string; false when memory runs out.
bool RuxVersionAppendToString(const RuxVersion* version, RuxString* string);

// Parses a build tag such as "$Name: BUILD_SDK_2_1_5_340_17 $": the first token up to "_" is
// dropped, the next four (ending at "_", "$" or " ") are major, minor, build and patch.
RuxVersion* RuxVersionConstructFromCStr(RuxVersion* version, const char* text);

// The SDK's own version, computed from its build tag by RuxSdkVersionInitialize.
RuxVersion RuxGetSdkVersion(void);
// The SDK's build tag, "$Name: BUILD_SDK_2_1_5_340_17 $": the one copy of that text.
const char* RuxGetSdkBuildTag(void);
bool RuxSdkVersionInitialize(void);
void RuxSdkVersionUninitialize(void);

#include "RuxCsConfData.h"

#include <iterator>

#include "RuxCsConfMsg.h"
#include "RuxCsUtils.h"
#include "RuxCsVersionedModule.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxXml.h"
#include "internal/RuxCsConfDataInternal.h"

namespace
{
constexpr const char* kVersion = "1.0.1.0";

RuxCsVersionedModule g_module{"RuxCsConfData", "Conference Data"};
RuxAllocator* g_allocator = nullptr;  // tests only; the default otherwise

const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxXmlInitialize, RuxXmlUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
};
}  // namespace

bool RuxCsConfDataInitialize(void)
{
    return RuxCsVersionedModuleInitialize(&g_module, kTable, std::size(kTable), kVersion);
}

void RuxCsConfDataUninitialize(void)
{
    RuxCsVersionedModuleUninitialize(&g_module, kTable, std::size(kTable));
}

int32_t RuxCsConfDataGetInitCount_(void)
{
    return g_module.initCount;
}

void RuxCsConfDataSetAllocator_(RuxAllocator* allocator)
{
    g_allocator = allocator;
}

RuxAllocator* RuxCsConfDataAllocator_(void)
{
    return g_allocator ? g_allocator : RuxAllocatorGetDefault();
}

RuxLogCategory RuxCsConfDataGetLogCategory(void)
{
    return g_module.category;
}

const char* RuxCsConfDataGetVersionCStr(void)
{
    return kVersion;
}

const RuxString* RuxCsConfDataGetVersionString(void)
{
    return &g_module.version;
}

void RuxCsConfDataGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                    uint32_t* build)
{
    RuxCsVersionedModuleGetNumbers(&g_module, major, minor, patch, build);
}

bool RuxCsConfDataParseVersion(const RuxString* version, uint32_t* major, uint32_t* minor,
                               uint32_t* patch, uint32_t* build)
{
    return RuxCsConfMsgParseVersion(version, major, minor, patch, build);
}

bool RuxCsConfDataIsVersionCompatible(const RuxString* version)
{
    return RuxCsVersionedModuleIsCompatible(&g_module, version);
}

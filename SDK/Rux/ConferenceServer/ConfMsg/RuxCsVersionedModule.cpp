#include "RuxCsVersionedModule.h"

#include "RuxAllocator.h"
#include "RuxCsConfMsg.h"

bool RuxCsVersionedModuleInitialize(RuxCsVersionedModule* module, const RuxInitTable* table,
                                    size_t count, const char* version)
{
    if (!RuxInitTableInitializeEx(table, count, &module->initCount))
        return false;
    if (module->initCount != 1)
        return true;
    module->category = RuxLogRegisterCategory(module->categoryName, module->categoryDescription);
    if (!RuxStringConstructCStr(&module->version, version, RuxAllocatorGetDefault()))
    {
        RuxInitTableUninitializeEx(table, count, &module->initCount);
        return false;
    }
    if (!RuxCsConfMsgParseVersion(&module->version, &module->numbers[0], &module->numbers[1],
                                  &module->numbers[2], &module->numbers[3]))
    {
        RuxStringDestruct(&module->version);
        RuxInitTableUninitializeEx(table, count, &module->initCount);
        return false;
    }
    return true;
}

void RuxCsVersionedModuleUninitialize(RuxCsVersionedModule* module, const RuxInitTable* table,
                                      size_t count)
{
    if (module->initCount == 1)
        RuxStringDestruct(&module->version);
    RuxInitTableUninitializeEx(table, count, &module->initCount);
}

void RuxCsVersionedModuleGetNumbers(const RuxCsVersionedModule* module, uint32_t* major,
                                    uint32_t* minor, uint32_t* patch, uint32_t* build)
{
    uint32_t* outputs[4] = {major, minor, patch, build};
    for (int i = 0; i < 4; ++i)
        if (outputs[i])
            *outputs[i] = module->numbers[i];
}

bool RuxCsVersionedModuleIsCompatible(const RuxCsVersionedModule* module, const RuxString* version)
{
    uint32_t major = 0;
    uint32_t minor = 0;
    return RuxCsConfMsgParseVersion(version, &major, &minor, nullptr, nullptr) &&
           major == module->numbers[0] && minor == module->numbers[1];
}

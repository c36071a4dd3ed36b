#pragma once
// The state shared by the conference-server message modules (conference messages, conference
// data): a counted initialisation over a table of the modules they need, a log category, and the
// protocol version they write, as text and as its four numbers. Set up by the first
// initialisation and read without a lock afterwards; initialisation itself is not synchronised.

#include <cstddef>
#include <cstdint>

#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxString.h"

struct RuxCsVersionedModule
{
    const char* categoryName;
    const char* categoryDescription;
    RuxLogCategory category = -1;
    RuxString version{};
    uint32_t numbers[4] = {};
    int32_t initCount = 0;
};

// Runs the table; on the first initialisation registers the category and parses the version,
// unwinding the table once when that fails.
bool RuxCsVersionedModuleInitialize(RuxCsVersionedModule* module, const RuxInitTable* table,
                                    size_t count, const char* version);
void RuxCsVersionedModuleUninitialize(RuxCsVersionedModule* module, const RuxInitTable* table,
                                      size_t count);
// Each output that is not null receives its number.
void RuxCsVersionedModuleGetNumbers(const RuxCsVersionedModule* module, uint32_t* major,
                                    uint32_t* minor, uint32_t* patch, uint32_t* build);
// The version parses and its major and minor numbers equal the module's.
bool RuxCsVersionedModuleIsCompatible(const RuxCsVersionedModule* module, const RuxString* version);

#pragma once
// Internal entries of the conference message module, for its tests.

#include <cstddef>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxInitTable.h"

// The module's initialisation over another table and version text, so a test can make one
// entry fail; the public initialiser calls it with the module's own.
bool RuxCsConfMsgInitializeWithTable_(const RuxInitTable* table, size_t count, const char* version);
void RuxCsConfMsgUninitializeWithTable_(const RuxInitTable* table, size_t count);
int32_t RuxCsConfMsgGetInitCount_(void);

// The allocator that builders, the encoder and the decoder use; null restores the default.
void RuxCsConfMsgSetAllocator_(RuxAllocator* allocator);

#pragma once
// The client module's initialisation table and counter, for the module's own tests.

#include "RuxInitTable.h"

const RuxInitTable* RuxClientGetInitTable(size_t* count);
int32_t RuxClientGetInitializeCount(void);

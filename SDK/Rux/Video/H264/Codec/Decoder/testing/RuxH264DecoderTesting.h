#pragma once
// Test hooks of the decoder module.

#include "RuxInitTable.h"

// The module's initialisation table and its length.
const RuxInitTable* RuxH264DecoderGetInitTableForTest(size_t* count);

#pragma once
// The result codes of conference control replies and their texts. A code without a text of its
// own is still carried and written unchanged; only its text falls back. Codes below 200 and from
// 300 on are failures.

#include <cstdint>

// The text of a result code; "Unknown error" for a code without one. Never null.
const char* RuxCmcpResultGetText(uint32_t code);

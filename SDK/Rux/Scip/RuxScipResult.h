#pragma once
// The result codes of session signaling replies and their texts. A code without a text of its own
// is still carried and written unchanged; only its text falls back.

#include <cstdint>

// The text of a result code; "Unknown error" for a code without one. Never null.
const char* RuxScipResultGetText(int32_t code);

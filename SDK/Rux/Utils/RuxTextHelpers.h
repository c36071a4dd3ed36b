#pragma once
// Bounded formatting and copying (strlcpy/strlcat semantics). The full text helper set (lexer,
// base64, RuxVSNPrintf) is specified with the strings module.

#include <cstdarg>

#include "RuxTypes.h"

// Copies at most size - 1 bytes and terminates (when size > 0); answers strlen(source).
size_t RuxStrLCpy(char* destination, const char* source, size_t size);
// Appends into a buffer of size bytes; answers the length it tried to create.
size_t RuxStrLCat(char* destination, const char* source, size_t size);

#pragma once
// Whole-file reads and writes of config.xml.

#include <stddef.h>

#include "RuxString.h"

// The file's length in bytes.
bool GetFileLength(const char* path, size_t* length);
// The whole file into text. An empty file answers true with an empty text; a file that cannot be
// opened or read answers false with text emptied.
bool ReadFile(const char* path, RuxString* text);
// Replaces the file whole: the text goes to a new file in the same directory, flushed to disk
// and renamed over the old one, so a crash or a full disk leaves either the old or the new file,
// never a cut one. The new file has mode 0600, as it holds account data. On failure the old file
// is untouched and no temporary file is left. A path that is a symbolic link is written through
// to its target (the link stays); a link whose target cannot be resolved is not written (an ERROR,
// false).
bool WriteFile(const char* path, const RuxString* text);

#pragma once
// Buffered file: a thin layer over stdio streams with 64-bit offsets. Every failure is logged at
// ERROR in the category "RuxFile" with the operating system's error text; results tell the caller
// that something failed, the log says what.
//
// A RuxFile is owned by whoever provides its storage; it holds only the stream handle (null while
// closed). One file is used by one thread at a time (stdio's own locking keeps the stream itself
// consistent, not a sequence of calls).
//
// RuxFileInitialize must have run (RuxOsInitialize runs it) before the standard-stream objects are
// used and before the module logs.

#include <cstdio>

#include "RuxTypes.h"

struct RuxFile
{
    FILE* stream;
};

// Open modes: bits combined as read 1, write 2, append 4, binary 8. Valid codes only: 1 "r",
// 2 "w", 3 "r+", 6 "a", 7 "a+", 9 "rb", 10 "wb", 11 "rb+", 14 "ab", 15 "ab+". Any other code
// opens nothing.
enum RuxFileMode : uint32_t
{
    RUX_FILE_MODE_Read = 1,
    RUX_FILE_MODE_Write = 2,
    RUX_FILE_MODE_Append = 4,
    RUX_FILE_MODE_Binary = 8,
};

// RuxFileReadCStr flag: keep the delimiter that ended the text.
#define RUX_FILE_READ_KEEP_DELIMITER 1u

// A closed file.
RuxFile* RuxFileConstructDefault(RuxFile* file);
// Opens path in the given mode; null (logged) when the open fails.
RuxFile* RuxFileConstruct(RuxFile* file, const char* path, uint32_t mode);
// False when already open or when the open fails (logged).
bool RuxFileOpen(RuxFile* file, const char* path, uint32_t mode);
// Closes the stream; the file is closed afterwards in every case. False when it was already closed
// (silently) or the close failed (logged).
bool RuxFileClose(RuxFile* file);
bool RuxFileDestruct(RuxFile* file);

// Reads up to n bytes; answers the number read. End of file is silent; a stream error is logged.
size_t RuxFileRead(RuxFile* file, void* buffer, size_t n);
// Reads one text item ended by any byte of delimiters or by a NUL byte. At most size - 1 bytes are
// stored (the rest up to the delimiter is consumed and lost); with RUX_FILE_READ_KEEP_DELIMITER the
// delimiter is stored too when there is room; the text is terminated and the buffer answered.
// Null when the file is closed, size is 0 (both logged), or the stream ends before a delimiter (the
// buffer then holds what was read, unterminated).
char* RuxFileReadCStr(RuxFile* file, char* buffer, size_t size, const char* delimiters,
                      uint32_t flags);
// Writes n bytes; answers the number written. A short write is logged.
size_t RuxFileWrite(RuxFile* file, const void* bytes, size_t n);
// fprintf; answers its result (0 for a closed file). A failed write is logged.
int RuxFilePrintf(RuxFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Current offset, or -1 (logged) for a closed file or a failure.
int64_t RuxFileGetPosition(RuxFile* file);
// Absolute seek; false (logged) for a closed file, a negative offset (the stream does not move) or
// a failed seek.
bool RuxFileSetPosition(RuxFile* file, int64_t position);
// Size in bytes, found by seeking to the end and back; 0 for a closed file, -1 when a seek fails.
// Not logged.
int64_t RuxFileGetSize(RuxFile* file);
// The stream's end-of-file indicator; false for a closed file.
bool RuxFileIsEof(RuxFile* file);
// Flushes the stream, which stays open; false for a closed file or a failure (logged).
bool RuxFileFlush(RuxFile* file);

// The process's standard streams as files.
RuxFile* RuxFileGetStdin(void);
RuxFile* RuxFileGetStdout(void);
RuxFile* RuxFileGetStderr(void);

// Registers the category "RuxFile" and points the standard-stream objects at the process's streams;
// false when the category cannot be registered. May be called more than once. The uninitialiser
// does nothing.
bool RuxFileInitialize(void);
void RuxFileUninitialize(void);

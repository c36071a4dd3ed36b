#pragma once
// A log listener of the install helper that writes the SDK log's records into one text file and
// keeps that file near a size limit by going back to its start and overwriting the oldest records,
// instead of growing without end.
//
// A record is always written whole: the file may pass the limit by the one record that crossed it;
// then the remains of older records between the current position and the largest position reached
// are blanked and writing goes on from offset 0. Destruction writes the end marker "### END ###"
// at the current position (inside the file after a wrap, between the newest and the older records).
//
// The caller owns the storage; the listener owns its stream. The log calls the callback with its
// mutex held, one record at a time, so the listener takes no lock of its own. Construction, adding,
// removing and destruction happen on one thread; remove the base listener from the log before
// destructing.

#include <cstdio>

#include "RuxAllocator.h"
#include "RuxLog.h"

struct RuxFileLogListener
{
    RuxLogListener base;    // first: the listener is handed to the log as its base
    FILE* stream;           // null when nothing is open
    int32_t sizeLimit;      // bytes; negative: never wrap
    int32_t highWaterMark;  // largest file position reached; never decreases
};

// Opens path for writing (an existing file is cut to length 0). Null, with nothing left behind,
// when the base listener cannot be made or the file cannot be opened.
RuxFileLogListener* RuxFileLogListenerConstruct(RuxFileLogListener* listener, const char* path,
                                                int32_t sizeLimit, RuxAllocator* allocator);
// Writes the end marker, closes the file, destroys the base listener.
void RuxFileLogListenerDestruct(RuxFileLogListener* listener);
// The base listener, through which levels and categories are chosen and the log adds or removes it.
RuxLogListener* RuxFileLogListenerGetLogListener(RuxFileLogListener* listener);
// The base listener's callback: writes one record, then wraps when the position passed the limit.
void RuxFileLogListenerCallback(RuxLogListener* listener, const RuxLogRecord* record);
// printf-style output into the stream given as writer data.
void RuxFileLogListenerPrint(void* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

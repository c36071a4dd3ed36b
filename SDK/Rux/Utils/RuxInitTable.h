#pragma once
// Module initialisation tables. Every SDK module is switched on and off through a reference-counted
// initialise/uninitialise pair; a module that needs others lists them in a constant table.
// Initialisation runs on one thread at a time, so the counters are plain integers.

#include "RuxTypes.h"

typedef bool (*RuxInitFunction)(void);
typedef void (*RuxUninitFunction)(void);

struct RuxInitTable
{
    RuxInitFunction initialize;      // null counts as success
    RuxUninitFunction uninitialize;  // null: nothing to undo
};

// Runs the initialisers in order; on a failure undoes the earlier entries (last first) and answers
// false. The failing entry's own uninitialiser is not called.
bool RuxInitTableInitialize(const RuxInitTable* table, size_t count);
// Runs the uninitialisers from the last entry to the first.
void RuxInitTableUninitialize(const RuxInitTable* table, size_t count);
// Counted forms: only the first initialisation and the last uninitialisation run the table.
bool RuxInitTableInitializeEx(const RuxInitTable* table, size_t count, int32_t* initCount);
void RuxInitTableUninitializeEx(const RuxInitTable* table, size_t count, int32_t* initCount);

template <size_t N>
bool RuxInitTableInitializeEx(const RuxInitTable (&table)[N], int32_t* initCount)
{
    return RuxInitTableInitializeEx(table, N, initCount);
}
template <size_t N>
void RuxInitTableUninitializeEx(const RuxInitTable (&table)[N], int32_t* initCount)
{
    RuxInitTableUninitializeEx(table, N, initCount);
}

#pragma once
// The string tables: the library's own texts in several languages. The caller describes a master
// table of texts (the default language) and one string file per language; construction loads and
// checks every file, and setting a language points the master table's entries at that language's
// texts.
//
// String file: 16-bit code units, little-endian, no header, even length. Texts are separated by
// CR or LF units; a run of separators counts once and a last text without separator counts. The
// number of texts must equal the master count minus one.
//
// Threads: constructed and destroyed by the library's start and stop; AppStringsGetString may be
// called from any thread (the master table and its count are published as atomics). Setting the
// language is done by the start and by the core's request, never concurrently with destruction.
// Destruction points the master table back at the texts it held before construction, so no
// caller keeps a pointer into freed tables.

#include <stddef.h>
#include <stdint.h>

#include "RuxAllocator.h"

typedef char16_t AppStringsChar;

// The description handed to the library's start (may be null).
struct AppStringsFiles
{
    // masterCount pointers: one per string index, overwritten on a language change, and a last
    // one that is read but never overwritten.
    const AppStringsChar** masterTable;
    uint32_t masterCount;    // number of strings plus one
    const char** fileNames;  // one per language; index 0 is the default (English)
    uint32_t languageCount;
    const char* directory;  // put in front of every file name; null: none
    uint32_t loadedMask;    // written back: bit i set when file i (below 32) was read completely
};

// One text of a language: a copy of its 16-bit units with the terminator.
struct StringTableEntry
{
    RuxAllocator* allocator;
    AppStringsChar* text;
    size_t size;  // bytes, terminator included
};
StringTableEntry* StringTableEntryConstruct(StringTableEntry* entry, const AppStringsChar* text,
                                            RuxAllocator* allocator);
StringTableEntry* StringTableEntryConstructCopy(StringTableEntry* entry,
                                                const StringTableEntry* other);
StringTableEntry* StringTableEntryAssign(StringTableEntry* entry, const StringTableEntry* other);
void StringTableEntryDestruct(StringTableEntry* entry);

struct AppStringsTable
{
    StringTableEntry* entries;
    uint32_t count;
    uint32_t capacity;
};

struct AppStrings
{
    RuxAllocator* allocator;
    uint32_t languageCount;
    int32_t currentLanguage;  // -1 until a language is set
    AppStringsTable* tables;  // one per language; empty when its file was missing or refused
    uint32_t loadedMask;
    const AppStringsChar** masterTable;
    const AppStringsChar** originalMaster;  // the caller's pointers before construction
    uint32_t masterCount;
};

// Null description: an object without languages and master count 0. Null on an allocation
// failure (logged); a missing or refused file leaves its language empty and is logged as a warning.
AppStrings* AppStringsConstruct(AppStrings* strings, AppStringsFiles* description,
                                RuxAllocator* allocator);
void AppStringsDestruct(AppStrings* strings);
// True when a language was applied; an index not below the language count falls back to 0.
bool AppStringsSetCurrentLanguage(AppStrings* strings, uint32_t index);
// The current text of a string index; the empty text for an index outside the master table.
const AppStringsChar* AppStringsGetString(uint32_t index);
uint32_t AppStringsGetLanguageCount(const AppStrings* strings);
int32_t AppStringsGetCurrentLanguage(const AppStrings* strings);

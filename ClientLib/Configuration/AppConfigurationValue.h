#pragma once
// The value layer over config.xml: one settings database per process, read from the file at
// initialisation and written back whole after every stored value. The configuration store takes
// its lock around every call; nothing here locks.

#include <stdint.h>

#include "AppConfigurationXml.h"
#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxStringVector.h"

// The set the store reads and writes.
#define APP_CONFIGURATION_VERSION "2.0"

// Builds the path (directory text followed directly by "config.xml", cut at 4096 characters),
// reads the file and fills the database. No file, an unreadable one or an empty one gives an
// empty database; a file that does not parse is moved to "config.xml.bad" (with an ERROR) and the
// database starts empty, so that the client starts with its defaults. Values the writer could not
// give back are skipped with a WARNING. The key tables are the store's and are not consulted here.
bool AppConfigurationInitialize_(const char* directory, const void* stringTable,
                                 uint32_t stringCount, const void* uintTable, uint32_t uintCount,
                                 const void* boolTable, uint32_t boolCount, const void* binaryTable,
                                 uint32_t binaryCount, RuxAllocator* allocator);
void AppConfigurationUninitialize_(void);

// Stores one value and rewrites the file. data points at the typed member of the type code;
// length counts the bytes of a binary value. On a failed file write the database keeps the new
// value and the answer is false.
bool AppConfigurationSetVersionedValue_(const char* version, const char* name, uint32_t type,
                                        const void* data, uint32_t length, RuxAllocator* allocator);
bool AppConfigurationSetValue_(const char* name, uint32_t type, const void* data,
                               RuxAllocator* allocator);
bool AppConfigurationSetValueWithLength_(const char* name, uint32_t type, const void* data,
                                         uint32_t length, RuxAllocator* allocator);
// Reads one value into the typed member at out; for binary values length is the capacity in and
// the bytes decoded out. False when the set or key is absent or the text does not convert.
bool AppConfigurationQueryVersionedValue_(const char* version, const char* name, uint32_t type,
                                          void* out, uint32_t* length, RuxAllocator* allocator);
bool AppConfigurationQueryValue_(const char* name, uint32_t type, void* out,
                                 RuxAllocator* allocator);
bool AppConfigurationQueryValueWithLength_(const char* name, uint32_t type, void* out,
                                           uint32_t* length, RuxAllocator* allocator);

// While held, stores update the database only and answer true; AppConfigurationFlush_ then
// writes the file once. The store holds writes over its construction, so a first start writes
// config.xml once rather than once per created key. AppConfigurationHeldChanges_ tells whether a
// held store changed the database (storing a value it already holds does not).
void AppConfigurationHoldWrites_(bool hold);
bool AppConfigurationHeldChanges_(void);
// Writes the database to the file now; false with "WriteFile() returned error!" on failure.
bool AppConfigurationFlush_(RuxAllocator* allocator);

// The path of config.xml since the last initialisation ("" before).
const char* AppConfigurationGetPath_(void);

// Item list to typed member and back, by type code.
bool ValueConvertToType(const RuxVector_RuxString* items, uint32_t type, void* out,
                        uint32_t* length);
bool ValueConvertFromType(RuxVector_RuxString* items, uint32_t type, const void* data,
                          uint32_t length);

// The five converters of each direction. Reading: every kind but the list needs one item at
// least. A uint reads as "%lu" does (blanks skipped, a minus wraps around), keeping the low 32
// bits; a text without digits does not convert. A bool is true for "true", "yes", "on", false for
// "false", "no", "off" (any case), else true when its leading number is not 0. Binary text is
// hexadecimal pairs of either case, blanks between pairs skipped, a pair that is not two digits
// dropped, a last odd digit ignored; at most *length bytes are stored.
bool ValueItemsToListOfString(const RuxVector_RuxString* items, RuxStringVector* out);
bool ValueItemsToString(const RuxVector_RuxString* items, RuxString* out);
bool ValueItemsToUnsignedInt(const RuxVector_RuxString* items, uint32_t* out);
bool ValueItemsToBool(const RuxVector_RuxString* items, uint8_t* out);
bool ValueItemsToOctets(const RuxVector_RuxString* items, uint8_t* out, uint32_t* length);
// Writing: a list one item per entry; everything else one item: the text, "%u", "true" or
// "false", or the bytes as lower-case hexadecimal pairs, 32 bytes a line, every line ended by a
// line feed (no bytes: one empty item).
bool ListOfStringToValueItems(const RuxStringVector* list, RuxVector_RuxString* items);
bool StringToValueItems(const RuxString* text, RuxVector_RuxString* items);
bool UnsignedIntToValueItems(uint32_t value, RuxVector_RuxString* items);
bool BoolToValueItems(uint8_t value, RuxVector_RuxString* items);
bool OctetToValueItems(const uint8_t* bytes, uint32_t length, RuxVector_RuxString* items);

#pragma once
// The settings database: everything config.xml holds, as value sets keyed by their version text,
// each a map from key name to the key's item texts. It mirrors the whole file, sets of other
// versions and keys nobody here knows included, so a rewrite loses nothing. No lock: the
// configuration store serialises every call.

#include <stddef.h>
#include <stdint.h>

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxStringVector.h"
#include "RuxUnorderedMap.h"
#include "RuxUnorderedStringVoidPtrMap.h"

// Type codes of a configuration value and the typed member each one reads and writes.
enum : uint32_t
{
    APP_CONFIGURATION_TYPE_LIST_OF_STRING = 0,  // RuxStringVector
    APP_CONFIGURATION_TYPE_STRING = 1,          // RuxString
    APP_CONFIGURATION_TYPE_UINT = 2,            // uint32_t
    APP_CONFIGURATION_TYPE_BOOL = 3,            // uint8_t, 0 or 1
    APP_CONFIGURATION_TYPE_BINARY = 4,          // bytes with a length
};

RUX_UNORDERED_MAP_INSTANCE(RuxString, RuxVector_RuxString);

// One value set: key name to item list.
typedef RuxUnordered_RuxString__RuxVector_RuxString AppConfigurationValueSet;

struct AppConfigurationXml
{
    RuxAllocator* allocator;
    // Version text to AppConfigurationValueSet*, each set owned by the database.
    RuxUnorderedStringVoidPtrMap sets;
};

AppConfigurationXml* AppConfigurationXmlConstruct(AppConfigurationXml* database,
                                                  RuxAllocator* allocator);
void AppConfigurationXmlDestruct(AppConfigurationXml* database);
// Reads a whole config.xml text into the database, a set replacing one of the same version and a
// key one of the same name. False when the text does not parse under the settings schema.
bool AppConfigurationXmlParse(AppConfigurationXml* database, const char* text);
// One value of the set of that version into the typed member at out; length is the capacity in
// and the bytes stored out for binary values (may be null otherwise). False when the set or the
// key is absent or the items do not convert.
bool AppConfigurationXmlRead(const AppConfigurationXml* database, const char* version,
                             const char* name, uint32_t type, void* out, uint32_t* length);
// Stores one value, creating its set and key when new. What was changed before a failure stays.
bool AppConfigurationXmlWrite(AppConfigurationXml* database, const char* version, const char* name,
                              uint32_t type, const void* data, uint32_t length);
// Whether the set of that version already holds exactly this value.
bool AppConfigurationXmlHolds(const AppConfigurationXml* database, const char* version,
                              const char* name, uint32_t type, const void* data, uint32_t length);
// The whole file text of the database (out is emptied first).
bool AppConfigurationXmlGenerate(const AppConfigurationXml* database, RuxString* out);

// Why config.xml cannot hold the text as an item so that the reader gives it back unchanged and
// other XML readers accept the file, or null when it can: a NUL byte, a control character that XML
// forbids (all below 0x20 but tab, line feed and carriage return), bytes that are not UTF-8 (or a
// code point XML forbids), or a run of character data longer than the reader takes once the writer
// has escaped it (the escapes split the text into runs).
const char* AppConfigurationXmlRefusal(const char* text, size_t length);

// The set of that version, null when there is none.
const AppConfigurationValueSet* AppConfigurationXmlFindSet(const AppConfigurationXml* database,
                                                           const char* version);

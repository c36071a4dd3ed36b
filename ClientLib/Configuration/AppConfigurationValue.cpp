/*
 * Keeps the settings of config.xml in one in-memory database and turns typed values into lists of
 * text items and back. Initialisation builds the path, reads the file and parses it into the
 * database; until that succeeds, stores, queries and flushes answer false. The setters funnel into
 * one versioned store that changes the database first and then rewrites the file, unless writes
 * are held. Queries are answered from memory and do not reread the file. The converters use none
 * of the shared state: each direction has one dispatcher that picks the converter by type code.
 */
#include "AppConfigurationValue.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppConfigurationFile.h"
#include "AppConfigurationLog.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
// Room for 4096 characters and the closing NUL.
constexpr size_t kPathSize = 4097;
constexpr uint32_t kBytesPerLine = 32;

// Touched only under the configuration store's lock.
char g_path[kPathSize];
// Constructed exactly while g_initialized is true, so the functions that use it test that flag
// first.
AppConfigurationXml g_database;
bool g_initialized = false;
// While this is set, a store stops at the database, and writing the file is left to an explicit
// flush.
bool g_holdWrites = false;
bool g_heldChanges = false;

// Folds a null list and an empty one into a single null answer, so the readers of one value need
// one check. Items after the first are ignored by them.
const RuxString* FirstItem(const RuxVector_RuxString* items)
{
    return items && !RuxVectorEmpty(items) ? items->begin : nullptr;
}

bool PushItem(RuxVector_RuxString* items, const RuxString* item)
{
    return RuxVectorPushBack(items, item);
}

// Builds the item with the list's own allocator and destroys it again whether or not the push
// worked, so it relies on the list keeping its own copy. The list must not be null; the callers
// test it first.
bool PushText(RuxVector_RuxString* items, const char* text)
{
    RuxString item;
    if (!RuxStringConstructCStr(&item, text, RuxVectorGetAllocator(items)))
        return false;
    const bool ok = PushItem(items, &item);
    RuxStringDestruct(&item);
    return ok;
}

// Any other character gives -1, which lets the caller test both halves of a pair by their sign.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The C library's atoi without its undefined overflow: only whether the leading number is 0
// matters.
// An unreadable config.xml goes to config.xml.bad (replacing an older one).
void MoveAside()
{
    // The four extra bytes take ".bad", so even a path of 4096 characters fits with its NUL. A
    // failed rename is only logged: the initialisation goes on with an empty database either way.
    char bad[kPathSize + 4];
    RuxSNPrintf(bad, sizeof bad, "%s.bad", g_path);
    if (std::rename(g_path, bad) == 0)
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "%s cannot be read: moved to %s, the configuration starts from its defaults",
                g_path, bad);
    else
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "%s cannot be read nor moved to %s (%s): the configuration starts from its "
                "defaults",
                g_path, bad, std::strerror(errno));
}

bool LeadingNumberIsNonZero(const char* text)
{
    // strtoll sets errno on a range error but does not clear it on success, hence the reset.
    // Twenty nines overflow and still count as non-zero, while "0x1" stops after the 0 in base 10
    // and counts as zero.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    return value != 0 || errno == ERANGE;
}
}  // namespace

// ---- Item lists to typed members ----

bool ValueItemsToListOfString(const RuxVector_RuxString* items, RuxStringVector* out)
{
    return items && out && RuxVectorAssign(out, items) != nullptr;
}

bool ValueItemsToString(const RuxVector_RuxString* items, RuxString* out)
{
    const RuxString* first = FirstItem(items);
    return first && out && RuxStringAssign(out, first) != nullptr;
}

bool ValueItemsToUnsignedInt(const RuxVector_RuxString* items, uint32_t* out)
{
    const RuxString* first = FirstItem(items);
    if (!first || !out)
        return false;
    // "12abc" gives 12 and "-1" gives 4294967295. Where unsigned long has 64 bits, 4294967297
    // keeps its low half and gives 1; a number too large even for that type is clamped to its
    // maximum, whose low 32 bits are again 4294967295.
    const char* text = RuxStringCStr(first);
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // No digits at all: not a number, rather than 0 (the store then creates the key anew).
    if (end == text)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ValueItemsToBool(const RuxVector_RuxString* items, uint8_t* out)
{
    const RuxString* first = FirstItem(items);
    if (!first || !out)
        return false;
    // Unlike the unsigned reader, this one accepts a text without digits: "maybe" has the leading
    // number 0 and reads as false, "2" reads as true. It fails just for a missing item or a null
    // out.
    const char* text = RuxStringCStr(first);
    if (!strcasecmp(text, "true") || !strcasecmp(text, "yes") || !strcasecmp(text, "on"))
        *out = 1;
    else if (!strcasecmp(text, "false") || !strcasecmp(text, "no") || !strcasecmp(text, "off"))
        *out = 0;
    else
        *out = LeadingNumberIsNonZero(text) ? 1 : 0;
    return true;
}

bool ValueItemsToOctets(const RuxVector_RuxString* items, uint8_t* out, uint32_t* length)
{
    const RuxString* first = FirstItem(items);
    if (!first || !out || !length)
        return false;
    const char* text = RuxStringCStr(first);
    const size_t size = RuxStringLength(first);
    // The capacity is taken before the loop because the same variable carries the count back. With
    // room to spare, "01 0z f" stores the byte 1, drops "0z" and stops at the lone "f", so the
    // length becomes 1.
    const uint32_t capacity = *length;
    uint32_t stored = 0;
    size_t i = 0;
    while (stored < capacity)
    {
        while (i < size && IsBlank(text[i])) ++i;
        if (i + 1 >= size)
            break;  // nothing left, or a single character at the end
        // Both characters are consumed even when one is no digit, so a bad pair costs two
        // characters and the loop still advances. Blanks are skipped between pairs but not inside
        // one: "0 1" yields no byte.
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        i += 2;
        if (high >= 0 && low >= 0)
            out[stored++] = static_cast<uint8_t>(high << 4 | low);
    }
    *length = stored;
    return true;
}

// The casts are unchecked: out must point at the member that belongs to the type code. Only the
// binary type uses length, so the others may pass null there.
bool ValueConvertToType(const RuxVector_RuxString* items, uint32_t type, void* out,
                        uint32_t* length)
{
    switch (type)
    {
        case APP_CONFIGURATION_TYPE_LIST_OF_STRING:
            return ValueItemsToListOfString(items, static_cast<RuxStringVector*>(out));
        case APP_CONFIGURATION_TYPE_STRING:
            return ValueItemsToString(items, static_cast<RuxString*>(out));
        case APP_CONFIGURATION_TYPE_UINT:
            return ValueItemsToUnsignedInt(items, static_cast<uint32_t*>(out));
        case APP_CONFIGURATION_TYPE_BOOL:
            return ValueItemsToBool(items, static_cast<uint8_t*>(out));
        case APP_CONFIGURATION_TYPE_BINARY:
            return ValueItemsToOctets(items, static_cast<uint8_t*>(out), length);
        default:
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "unknown configuration type %u!",
                    type);
            return false;
    }
}

// ---- Typed members to item lists ----

bool ListOfStringToValueItems(const RuxStringVector* list, RuxVector_RuxString* items)
{
    return list && items && RuxVectorAssign(items, list) != nullptr;
}

bool StringToValueItems(const RuxString* text, RuxVector_RuxString* items)
{
    return text && items && PushItem(items, text);
}

bool UnsignedIntToValueItems(uint32_t value, RuxVector_RuxString* items)
{
    // Sixteen bytes are ample: the largest value, 4294967295, takes ten digits and a NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return items && PushText(items, text);
}

bool BoolToValueItems(uint8_t value, RuxVector_RuxString* items)
{
    return items && PushText(items, value ? "true" : "false");
}

bool OctetToValueItems(const uint8_t* bytes, uint32_t length, RuxVector_RuxString* items)
{
    if (!items || (!bytes && length > 0))
        return false;
    static const char kDigits[] = "0123456789abcdef";
    RuxString item;
    // The reservation below covers the whole text: 40 bytes need 80 digits and two line feeds, and
    // 80 + 40 / 32 + 1 is 82. The widening to size_t keeps the doubling from wrapping at 32 bits
    // where size_t is wider.
    RuxStringConstructDefault(&item, RuxVectorGetAllocator(items));
    // Two digits a byte and a line feed every 32 bytes and at the end.
    bool ok = RuxStringReserve(&item, size_t{length} * 2 + length / kBytesPerLine + 1);
    for (uint32_t i = 0; ok && i < length; ++i)
    {
        ok = RuxStringAppendChar(&item, kDigits[bytes[i] >> 4]) &&
             RuxStringAppendChar(&item, kDigits[bytes[i] & 0xf]);
        if (ok && ((i + 1) % kBytesPerLine == 0 || i + 1 == length))
            ok = RuxStringAppendChar(&item, '\n') != nullptr;
        if (!ok)
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "RuxStringAppendChar() returned NULL!");
    }
    // After any failed append the list is left without the half-built item. The line feeds do no
    // harm on the way back, since ValueItemsToOctets skips them as blanks.
    ok = ok && PushItem(items, &item);
    RuxStringDestruct(&item);
    return ok;
}

// For the unsigned and bool types data is dereferenced here, so it must not be null; the other
// converters test the pointer themselves.
bool ValueConvertFromType(RuxVector_RuxString* items, uint32_t type, const void* data,
                          uint32_t length)
{
    switch (type)
    {
        case APP_CONFIGURATION_TYPE_LIST_OF_STRING:
            return ListOfStringToValueItems(static_cast<const RuxStringVector*>(data), items);
        case APP_CONFIGURATION_TYPE_STRING:
            return StringToValueItems(static_cast<const RuxString*>(data), items);
        case APP_CONFIGURATION_TYPE_UINT:
            return UnsignedIntToValueItems(*static_cast<const uint32_t*>(data), items);
        case APP_CONFIGURATION_TYPE_BOOL:
            return BoolToValueItems(*static_cast<const uint8_t*>(data), items);
        case APP_CONFIGURATION_TYPE_BINARY:
            return OctetToValueItems(static_cast<const uint8_t*>(data), length, items);
        default:
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "unknown configuration type %u!",
                    type);
            return false;
    }
}

// ---- The value layer ----

bool AppConfigurationInitialize_(const char* directory, const void*, uint32_t, const void*,
                                 uint32_t, const void*, uint32_t, const void*, uint32_t,
                                 RuxAllocator* allocator)
{
    if (!directory || !allocator)
        return false;
    // Frees the database of an earlier initialisation before a new one is constructed over it, and
    // ends any hold on writes. It does nothing the first time.
    AppConfigurationUninitialize_();
    RuxStrLCpy(g_path, directory, kPathSize);
    RuxStrLCat(g_path, "config.xml", kPathSize);

    RuxString text;
    RuxStringConstructDefault(&text, allocator);
    // No file yet is how every first start begins: a new one is made from the defaults.
    struct stat status;
    // Only ENOENT counts as a first start. Any other stat failure, such as a loop of links, goes
    // on to ReadFile and ends in the warning.
    if (::stat(g_path, &status) != 0 && errno == ENOENT)
        RUX_LOG(RUX_LOG_INFO, AppConfigurationLogCategory(),
                "No configuration file yet, a new one is made: %s", g_path);
    else if (!ReadFile(g_path, &text))
        RUX_LOG(RUX_LOG_WARNING, AppConfigurationLogCategory(),
                "ReadFile() returned error, possibly due to not existing, file = %s", g_path);
    if (!AppConfigurationXmlConstruct(&g_database, allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "AppConfigurationXmlConstruct() returned NULL!");
        RuxStringDestruct(&text);
        return false;
    }
    // A NUL byte ends the text the parser sees: the file does not read whole.
    const bool whole = std::strlen(RuxStringCStr(&text)) == RuxStringLength(&text);
    // An empty text skips the parser and leaves the database empty without an error. A text of
    // "a", NUL, "b" has length 3 but strlen 1, and is rejected before the parser could accept just
    // its beginning.
    if (RuxStringLength(&text) > 0 &&
        (!whole || !AppConfigurationXmlParse(&g_database, RuxStringCStr(&text))))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "AppConfigurationXmlParse() returned error!");
        // The client starts with defaults rather than not at all; the file is kept for the user.
        AppConfigurationXmlDestruct(&g_database);
        // The database is destroyed and then constructed anew, so nothing a failed parse may have
        // put into it survives. The move comes before any later store can write to the same path.
        MoveAside();
        if (!AppConfigurationXmlConstruct(&g_database, allocator))
        {
            RuxStringDestruct(&text);
            return false;
        }
    }
    RuxStringDestruct(&text);
    // Set last, so a failed construction leaves the layer uninitialised and a later uninitialise
    // does not destroy a database that is not there.
    g_initialized = true;
    return true;
}

// May be called repeatedly or before any initialisation. It writes nothing, so changes still held
// back must be flushed first. g_path keeps its text.
void AppConfigurationUninitialize_(void)
{
    if (!g_initialized)
        return;
    AppConfigurationXmlDestruct(&g_database);
    g_initialized = false;
    g_holdWrites = false;
}

void AppConfigurationHoldWrites_(bool hold)
{
    // Only the start of a hold clears the flag; holding again while held keeps what was noted.
    // Releasing does not clear it or write the file, so the caller can still ask about changes
    // afterwards and decide whether to flush.
    if (hold && !g_holdWrites)
        g_heldChanges = false;
    g_holdWrites = hold;
}

bool AppConfigurationHeldChanges_(void)
{
    return g_heldChanges;
}

bool AppConfigurationFlush_(RuxAllocator* allocator)
{
    if (!g_initialized || !allocator)
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, allocator);
    // The whole text is generated in memory first, so a failure there leaves the file untouched.
    bool ok = AppConfigurationXmlGenerate(&g_database, &text);
    if (!ok)
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "AppConfigurationXmlGenerate() returned error!");
    else if (!(ok = WriteFile(g_path, &text)))
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(), "WriteFile() returned error!");
    RuxStringDestruct(&text);
    return ok;
}

const char* AppConfigurationGetPath_(void)
{
    return g_path;
}

bool AppConfigurationSetVersionedValue_(const char* version, const char* name, uint32_t type,
                                        const void* data, uint32_t length, RuxAllocator* allocator)
{
    if (!g_initialized || !allocator)
        return false;
    // The comparison is made only under a hold, to keep an unchanged value from marking the
    // database as changed. Without a hold, storing an equal value still rewrites the file.
    if (g_holdWrites && AppConfigurationXmlHolds(&g_database, version, name, type, data, length))
        return true;
    if (!AppConfigurationXmlWrite(&g_database, version, name, type, data, length))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "AppConfigurationXmlWrite() returned error!");
        return false;
    }
    // The flag is raised only after the database took the value, so a failed store does not ask
    // for a flush.
    if (g_holdWrites)
    {
        g_heldChanges = true;
        return true;
    }
    return AppConfigurationFlush_(allocator);
}

// Passes length 0, so a binary value has to go through the variant with a length.
bool AppConfigurationSetValue_(const char* name, uint32_t type, const void* data,
                               RuxAllocator* allocator)
{
    return AppConfigurationSetVersionedValue_(APP_CONFIGURATION_VERSION, name, type, data, 0,
                                              allocator);
}

bool AppConfigurationSetValueWithLength_(const char* name, uint32_t type, const void* data,
                                         uint32_t length, RuxAllocator* allocator)
{
    return AppConfigurationSetVersionedValue_(APP_CONFIGURATION_VERSION, name, type, data, length,
                                              allocator);
}

bool AppConfigurationQueryVersionedValue_(const char* version, const char* name, uint32_t type,
                                          void* out, uint32_t* length, RuxAllocator*)
{
    return g_initialized && AppConfigurationXmlRead(&g_database, version, name, type, out, length);
}

// Passes no length, which ValueItemsToOctets refuses; a binary value is read through the variant
// with a length.
bool AppConfigurationQueryValue_(const char* name, uint32_t type, void* out,
                                 RuxAllocator* allocator)
{
    return AppConfigurationQueryVersionedValue_(APP_CONFIGURATION_VERSION, name, type, out, nullptr,
                                                allocator);
}

bool AppConfigurationQueryValueWithLength_(const char* name, uint32_t type, void* out,
                                           uint32_t* length, RuxAllocator* allocator)
{
    return AppConfigurationQueryVersionedValue_(APP_CONFIGURATION_VERSION, name, type, out, length,
                                                allocator);
}

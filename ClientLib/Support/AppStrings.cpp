#include "AppStrings.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "RuxLog.h"

namespace
{
std::atomic<const AppStringsChar**> g_masterTable{nullptr};
std::atomic<uint32_t> g_masterCount{0};
const AppStringsChar kEmpty[1] = {0};

RuxLogCategory AppCategory()
{
    return RuxLogRegisterCategory("App", "Main Application");
}

size_t UnitCount(const AppStringsChar* text)
{
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

bool IsSeparator(AppStringsChar unit)
{
    return unit == 13 || unit == 10;
}

void DestroyTable(RuxAllocator* allocator, AppStringsTable* table)
{
    for (uint32_t i = 0; i < table->count; ++i) StringTableEntryDestruct(&table->entries[i]);
    if (table->entries != nullptr)
        RuxAllocatorDeallocate(allocator, table->entries,
                               table->capacity * sizeof(StringTableEntry));
    table->entries = nullptr;
    table->count = 0;
    table->capacity = 0;
}

void DestroyAll(AppStrings* s)
{
    if (s->tables != nullptr)
    {
        for (uint32_t i = 0; i < s->languageCount; ++i) DestroyTable(s->allocator, &s->tables[i]);
        RuxAllocatorDeallocate(s->allocator, s->tables, s->languageCount * sizeof(AppStringsTable));
        s->tables = nullptr;
    }
    if (s->originalMaster != nullptr)
    {
        RuxAllocatorDeallocate(s->allocator, s->originalMaster,
                               s->masterCount * sizeof(AppStringsChar*));
        s->originalMaster = nullptr;
    }
}

enum class ReadResult
{
    kLoaded,
    kRefused,  // logged; the language stays empty
    kNoMemory,
};

// Reads a whole string file into units (little-endian on the file, whatever the host's order).
ReadResult ReadFile(AppStrings* s, const std::string& path, AppStringsChar** units, size_t* count)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        const int error = errno;
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "fopen() returned error for file %s! with error %s",
                path.c_str(), strerror(error));
        return ReadResult::kRefused;
    }
    ReadResult result = ReadResult::kRefused;
    long length = -1;
    if (fseek(file, 0, SEEK_END) != 0)
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "fseek() returned error for file %s!",
                path.c_str());
    else if ((length = ftell(file)) < 0)
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "ftell() returned error for file %s!",
                path.c_str());
    else if (length % 2 != 0)
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "length of file %s incorrrect!", path.c_str());
    else
    {
        const size_t bytes = static_cast<size_t>(length) + 2;
        auto* buffer = static_cast<uint8_t*>(RuxAllocatorAllocate(s->allocator, bytes));
        if (buffer == nullptr)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxAllocatorAllocate() returned error!");
            fclose(file);
            return ReadResult::kNoMemory;
        }
        memset(buffer, 0, bytes);
        rewind(file);
        if (fread(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length))
        {
            RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                    "fread() returned error or incorrect length for file %s!", path.c_str());
            RuxAllocatorDeallocate(s->allocator, buffer, bytes);
        }
        else
        {
            // Units are formed in place from their two bytes, low byte first.
            auto* out = reinterpret_cast<AppStringsChar*>(buffer);
            const size_t n = static_cast<size_t>(length) / 2;
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<AppStringsChar>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
            out[n] = 0;
            *units = out;
            *count = n;
            result = ReadResult::kLoaded;
        }
    }
    fclose(file);
    return result;
}

// Splits the units into texts (separators become terminators) and copies each into an entry.
// False only on an allocation failure; a count that does not match leaves the table empty.
bool PrepareTable(AppStrings* s, uint32_t language, AppStringsChar* units, size_t count)
{
    uint32_t texts = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const bool separator = IsSeparator(units[i]);
        if (!separator && (i == 0 || units[i - 1] == 0))
            ++texts;
        if (separator)
            units[i] = 0;
    }
    const uint32_t expected = s->masterCount > 0 ? s->masterCount - 1 : 0;
    if (texts != expected)
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Table %u with %u entries does not match master table with %u entries!", language,
                texts, expected);
        return true;
    }
    AppStringsTable* table = &s->tables[language];
    if (texts == 0)
        return true;
    table->entries = static_cast<StringTableEntry*>(
        RuxAllocatorAllocate(s->allocator, texts * sizeof(StringTableEntry)));
    if (table->entries == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxAllocatorAllocate() returned error!");
        return false;
    }
    table->capacity = texts;
    for (size_t i = 0; i < count; ++i)
    {
        if (units[i] == 0 || (i > 0 && units[i - 1] != 0))
            continue;
        if (StringTableEntryConstruct(&table->entries[table->count], &units[i], s->allocator) ==
            nullptr)
            return false;
        ++table->count;
    }
    return true;
}

bool LoadLanguage(AppStrings* s, const AppStringsFiles* d, uint32_t language)
{
    std::string path = d->directory != nullptr ? d->directory : "";
    path +=
        d->fileNames != nullptr && d->fileNames[language] != nullptr ? d->fileNames[language] : "";
    AppStringsChar* units = nullptr;
    size_t count = 0;
    const ReadResult read = ReadFile(s, path, &units, &count);
    if (read == ReadResult::kNoMemory)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "ReadStringFiles() returned error!");
        return false;
    }
    if (read == ReadResult::kRefused)
        return true;
    if (language < 32)  // the mask has no bit for later languages
        s->loadedMask |= 1u << language;
    const bool prepared = PrepareTable(s, language, units, count);
    RuxAllocatorDeallocate(s->allocator, units, count * 2 + 2);
    if (!prepared)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "PrepareStringTables() returned error!");
    return prepared;
}
}  // namespace

StringTableEntry* StringTableEntryConstruct(StringTableEntry* entry, const AppStringsChar* text,
                                            RuxAllocator* allocator)
{
    const size_t size = (UnitCount(text) + 1) * sizeof(AppStringsChar);
    auto* copy = static_cast<AppStringsChar*>(RuxAllocatorAllocate(allocator, size));
    if (copy == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxAllocatorAllocate() returned error!");
        return nullptr;
    }
    memcpy(copy, text, size);
    entry->allocator = allocator;
    entry->text = copy;
    entry->size = size;
    return entry;
}

StringTableEntry* StringTableEntryConstructCopy(StringTableEntry* entry,
                                                const StringTableEntry* other)
{
    return StringTableEntryConstruct(entry, other->text, other->allocator);
}

StringTableEntry* StringTableEntryAssign(StringTableEntry* entry, const StringTableEntry* other)
{
    if (entry == other)
        return entry;
    RuxAllocator* allocator = entry->allocator;
    StringTableEntryDestruct(entry);
    return StringTableEntryConstruct(entry, other->text, allocator);
}

void StringTableEntryDestruct(StringTableEntry* entry)
{
    if (entry->text != nullptr)
        RuxAllocatorDeallocate(entry->allocator, entry->text, entry->size);
    entry->text = nullptr;
    entry->size = 0;
}

AppStrings* AppStringsConstruct(AppStrings* s, AppStringsFiles* d, RuxAllocator* allocator)
{
    if (s == nullptr || allocator == nullptr)
        return nullptr;
    s->allocator = allocator;
    s->languageCount = 0;
    s->currentLanguage = -1;
    s->tables = nullptr;
    s->loadedMask = 0;
    s->masterTable = nullptr;
    s->originalMaster = nullptr;
    s->masterCount = 0;
    if (d == nullptr)
    {
        g_masterTable.store(nullptr);
        g_masterCount.store(0);
        return s;
    }
    d->loadedMask = 0;
    s->masterTable = d->masterTable;
    s->masterCount = d->masterTable != nullptr ? d->masterCount : 0;
    if (s->masterCount > 0)
    {
        s->originalMaster = static_cast<const AppStringsChar**>(
            RuxAllocatorAllocate(allocator, s->masterCount * sizeof(AppStringsChar*)));
        if (s->originalMaster == nullptr)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxAllocatorAllocate() returned error!");
            return nullptr;
        }
        memcpy(s->originalMaster, d->masterTable, s->masterCount * sizeof(AppStringsChar*));
    }
    if (d->languageCount > 0)
    {
        s->tables = static_cast<AppStringsTable*>(
            RuxAllocatorAllocate(allocator, d->languageCount * sizeof(AppStringsTable)));
        if (s->tables == nullptr)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(), "RuxAllocatorAllocate() returned error!");
            DestroyAll(s);
            return nullptr;
        }
        memset(s->tables, 0, d->languageCount * sizeof(AppStringsTable));
        s->languageCount = d->languageCount;
    }
    for (uint32_t language = 0; language < s->languageCount; ++language)
    {
        if (!LoadLanguage(s, d, language))
        {
            DestroyAll(s);
            return nullptr;
        }
    }
    d->loadedMask = s->loadedMask;
    g_masterTable.store(s->masterTable);
    g_masterCount.store(s->masterCount);
    return s;
}

void AppStringsDestruct(AppStrings* s)
{
    if (s == nullptr)
        return;
    if (g_masterTable.load() == s->masterTable)
    {
        g_masterCount.store(0);
        g_masterTable.store(nullptr);
    }
    if (s->originalMaster != nullptr)
        memcpy(s->masterTable, s->originalMaster, s->masterCount * sizeof(AppStringsChar*));
    DestroyAll(s);
    s->languageCount = 0;
    s->currentLanguage = -1;
}

bool AppStringsSetCurrentLanguage(AppStrings* s, uint32_t index)
{
    RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "AppStringsSetCurrentLanguage index to: %d ",
            static_cast<int32_t>(index));
    if (s->languageCount == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Table for language is empty!");
        return false;
    }
    if (index >= s->languageCount)
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Language index %u invalid, only %u languages supported. Setting to default "
                "(English)!",
                index, s->languageCount);
        index = 0;
    }
    const AppStringsTable& table = s->tables[index];
    if (table.count == 0)
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "Table for language index %u unavailable!", index);
        return false;
    }
    for (uint32_t i = 0; i + 1 < s->masterCount && i < table.count; ++i)
        s->masterTable[i] = table.entries[i].text;
    s->currentLanguage = static_cast<int32_t>(index);
    return true;
}

const AppStringsChar* AppStringsGetString(uint32_t index)
{
    const AppStringsChar** master = g_masterTable.load();
    if (master == nullptr || index >= g_masterCount.load() || master[index] == nullptr)
        return kEmpty;
    return master[index];
}

uint32_t AppStringsGetLanguageCount(const AppStrings* s)
{
    return s->languageCount;
}

int32_t AppStringsGetCurrentLanguage(const AppStrings* s)
{
    return s->currentLanguage;
}

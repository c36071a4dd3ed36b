#include "AppConfigurationXml.h"

#include <cstring>
#include <new>

#include "AppConfigurationLog.h"
#include "AppConfigurationValue.h"
#include "RuxLog.h"
#include "RuxXmlParser.h"
#include "Settings.h"

namespace
{
constexpr size_t kBucketHint = 5;

// A key over a text the caller keeps, for look-ups only (it owns nothing).
RuxString KeyOver(const char* text)
{
    const size_t length = std::strlen(text);
    return RuxString{nullptr, const_cast<char*>(text), length, length};
}

// The length of a valid UTF-8 sequence of an XML character at text[0] (at most `left` bytes), or 0.
size_t Utf8CharLength(const unsigned char* text, size_t left)
{
    const unsigned char lead = text[0];
    size_t length;
    uint32_t codePoint;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, codePoint = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, codePoint = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, codePoint = lead & 0x07;
    else
        return 0;
    if (left < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (text[i] & 0x3F);
    }
    // Overlong forms, surrogates, the two non-characters XML excludes and beyond U+10FFFF.
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint == 0xFFFE || codePoint == 0xFFFF || codePoint > 0x10FFFF)
        return 0;
    return length;
}

// The bytes the writer escapes (RuxXmlEscapeAppend); each begins a new run for the reader.
bool IsEscaped(const char* text, size_t i)
{
    const char c = text[i];
    return c == '&' || c == '<' || c == '"' ||
           (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']');
}

AppConfigurationValueSet* NewSet(RuxAllocator* allocator)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(AppConfigurationValueSet));
    if (!block)
        return nullptr;
    auto* set = static_cast<AppConfigurationValueSet*>(block);
    if (!RuxUnorderedMapConstruct(set, RuxStringHash, kBucketHint, allocator, allocator))
    {
        RuxAllocatorDeallocate(allocator, block, sizeof(AppConfigurationValueSet));
        return nullptr;
    }
    return set;
}

void DeleteSet(AppConfigurationValueSet* set, RuxAllocator* allocator)
{
    if (!set)
        return;
    RuxUnorderedMapDestruct(set);
    RuxAllocatorDeallocate(allocator, set, sizeof(AppConfigurationValueSet));
}

AppConfigurationValueSet* SetOf(const RuxPair_RuxString__RuxVoidPtr* pair)
{
    return static_cast<AppConfigurationValueSet*>(pair->second);
}

// The item list of the name, replacing one stored before.
bool ReplaceOrInsertValue(AppConfigurationValueSet* set, const RuxString* name,
                          const RuxVector_RuxString* items)
{
    auto it = RuxUnorderedMapFind(set, name);
    if (it.link != RuxUnorderedMapEnd(set).link)
        return RuxVectorAssign(&RuxListIteratorValue(it)->second, items) != nullptr;
    RuxPair_RuxString__RuxVector_RuxString pair{*name, *items};
    return RuxUnorderedMapInsert(set, &pair).position.link != nullptr;
}

// Takes the set over: it is stored under the version (the one stored before is deleted) or, on
// failure, deleted.
bool ReplaceOrInsertValues(AppConfigurationXml* database, const RuxString* version,
                           AppConfigurationValueSet* set)
{
    auto it = RuxUnorderedMapFind(&database->sets, version);
    if (it.link != RuxUnorderedMapEnd(&database->sets).link)
    {
        DeleteSet(SetOf(RuxListIteratorValue(it)), database->allocator);
        RuxListIteratorValue(it)->second = set;
        return true;
    }
    RuxPair_RuxString__RuxVoidPtr pair{*version, set};
    if (!RuxUnorderedMapInsert(&database->sets, &pair).position.link)
    {
        DeleteSet(set, database->allocator);
        return false;
    }
    return true;
}

// The first reason why the file cannot hold one of the items, or null.
const char* ItemsRefusal(const RuxVector_RuxString* items)
{
    for (const RuxString* item = items->begin; item != items->end; ++item)
        if (const char* reason =
                AppConfigurationXmlRefusal(RuxStringData(item), RuxStringLength(item)))
            return reason;
    return nullptr;
}

bool UpdateValuesWithValue(AppConfigurationValueSet* set, const SettingsValueType* value)
{
    const RuxString* name = SettingsValueTypeGetNameAttributeWithString_(value);
    if (!name)
    {
        RUX_LOG(RUX_LOG_WARNING, AppConfigurationLogCategory(), "skipping value with no name");
        return true;
    }
    // A character reference, a CDATA section or a comment lets the reader take what the writer
    // cannot give back (a NUL, a control character, runs joined past the reader's limit): such a
    // value would make the next file unreadable, so it is not kept.
    const RuxVector_RuxString* items = SettingsValueTypeGetValueItem(value);
    const char* reason = ItemsRefusal(items);
    if (!reason)
        reason = AppConfigurationXmlRefusal(RuxStringData(name), RuxStringLength(name));
    if (reason)
    {
        RUX_LOG(RUX_LOG_WARNING, AppConfigurationLogCategory(),
                "skipping value %s: config.xml cannot hold %s", RuxStringCStr(name), reason);
        return true;
    }
    return ReplaceOrInsertValue(set, name, items);
}

bool UpdateSettingsWithValues(AppConfigurationXml* database, const SettingsValuesType* values)
{
    const RuxString* version = SettingsValuesTypeGetVersionAttributeWithString_(values);
    if (!version)
    {
        RUX_LOG(RUX_LOG_WARNING, AppConfigurationLogCategory(), "skipping values with no version");
        return true;
    }
    AppConfigurationValueSet* set = NewSet(database->allocator);
    if (!set)
        return false;
    const RuxVector_SettingsValueType* list = SettingsValuesTypeGetValue(values);
    if (!list || RuxVectorEmpty(list))
        RUX_LOG(RUX_LOG_WARNING, AppConfigurationLogCategory(), "no values for version");
    if (list)
    {
        for (const SettingsValueType* value = list->begin; value != list->end; ++value)
        {
            if (!UpdateValuesWithValue(set, value))
            {
                DeleteSet(set, database->allocator);
                return false;
            }
        }
    }
    return ReplaceOrInsertValues(database, version, set);
}

// One value element (name and a copy of the items) appended to the values element's list.
bool CreateAndAddValue(RuxVector_SettingsValueType* list, const RuxString* name,
                       const RuxVector_RuxString* items, RuxAllocator* allocator)
{
    SettingsValueType value;
    SettingsValueTypeConstructDefaultInternal_(&value, allocator);
    const bool ok = SettingsValueTypeSetNameAttributeWithString_(&value, name) &&
                    SettingsValueTypeSetValueItemWithString_(&value, items) &&
                    RuxVectorPushBack(list, &value);
    SettingsValueTypeDestruct(&value);
    return ok;
}

bool CreateAndAddValues(RuxVector_SettingsValuesType* list, const RuxString* version,
                        const AppConfigurationValueSet* set, RuxAllocator* allocator)
{
    SettingsValuesType values;
    SettingsValuesTypeConstruct(&values, allocator);
    RuxVector_SettingsValueType valueList;
    RuxVectorConstructDefault(&valueList, allocator);
    bool ok = SettingsValuesTypeSetVersionAttributeWithString_(&values, version) != nullptr;
    const auto end = RuxUnorderedMapEndConst(set);
    for (auto it = RuxUnorderedMapBeginConst(set); ok && it.link != end.link;
         it = RuxUnorderedMapIteratorNext(it))
    {
        const auto* pair = RuxListIteratorValue(it);
        ok = CreateAndAddValue(&valueList, &pair->first, &pair->second, allocator);
        if (!ok)
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "CreateAndAddValue() returned error!");
    }
    ok = ok && SettingsValuesTypeSetValue(&values, &valueList) && RuxVectorPushBack(list, &values);
    RuxVectorDestruct(&valueList);
    SettingsValuesTypeDestruct(&values);
    return ok;
}
}  // namespace

AppConfigurationXml* AppConfigurationXmlConstruct(AppConfigurationXml* database,
                                                  RuxAllocator* allocator)
{
    if (!database || !allocator)
        return nullptr;
    database->allocator = allocator;
    if (!RuxUnorderedMapConstruct(&database->sets, RuxStringHash, kBucketHint, allocator,
                                  allocator))
        return nullptr;
    return database;
}

void AppConfigurationXmlDestruct(AppConfigurationXml* database)
{
    if (!database)
        return;
    const auto end = RuxUnorderedMapEnd(&database->sets);
    for (auto it = RuxUnorderedMapBegin(&database->sets); it.link != end.link;
         it = RuxUnorderedMapIteratorNext(it))
        DeleteSet(SetOf(RuxListIteratorValue(it)), database->allocator);
    RuxUnorderedMapDestruct(&database->sets);
}

bool AppConfigurationXmlParse(AppConfigurationXml* database, const char* text)
{
    if (!database || !text)
        return false;
    SettingsSettingsType* root = SettingsSettingsTypeCreateFromXml(text, database->allocator);
    if (!root)
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "SettingsSettingsTypeCreateFromXml() returned error!");
        return false;
    }
    bool ok = true;
    const RuxVector_SettingsValuesType* list = SettingsSettingsTypeGetValues(root);
    if (!list || RuxVectorEmpty(list))
        RUX_LOG(RUX_LOG_WARNING, AppConfigurationLogCategory(), "no settings");
    else
    {
        for (const SettingsValuesType* values = list->begin; ok && values != list->end; ++values)
            ok = UpdateSettingsWithValues(database, values);
        if (!ok)
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "UpdateSettingsWithValues() returned error!");
    }
    SettingsSettingsTypeDelete(root);
    return ok;
}

const AppConfigurationValueSet* AppConfigurationXmlFindSet(const AppConfigurationXml* database,
                                                           const char* version)
{
    if (!database || !version)
        return nullptr;
    const RuxString key = KeyOver(version);
    auto it = RuxUnorderedMapFindConst(&database->sets, &key);
    if (it.link == RuxUnorderedMapEndConst(&database->sets).link)
        return nullptr;
    return static_cast<const AppConfigurationValueSet*>(RuxListIteratorValue(it)->second);
}

bool AppConfigurationXmlRead(const AppConfigurationXml* database, const char* version,
                             const char* name, uint32_t type, void* out, uint32_t* length)
{
    if (!name || !out)
        return false;
    const AppConfigurationValueSet* set = AppConfigurationXmlFindSet(database, version);
    if (!set)
        return false;
    const RuxString key = KeyOver(name);
    auto it = RuxUnorderedMapFindConst(set, &key);
    if (it.link == RuxUnorderedMapEndConst(set).link)
        return false;
    if (!ValueConvertToType(&RuxListIteratorValue(it)->second, type, out, length))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "ValueConvertToType() returned error!");
        return false;
    }
    return true;
}

bool AppConfigurationXmlWrite(AppConfigurationXml* database, const char* version, const char* name,
                              uint32_t type, const void* data, uint32_t length)
{
    if (!database || !version || !name || !data)
        return false;
    RuxVector_RuxString items;
    RuxVectorConstructDefault(&items, database->allocator);
    if (!ValueConvertFromType(&items, type, data, length))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "ValueConvertFromType() returned error!");
        RuxVectorDestruct(&items);
        return false;
    }
    if (const char* reason = ItemsRefusal(&items))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "Value of %s not stored: config.xml cannot hold %s", name, reason);
        RuxVectorDestruct(&items);
        return false;
    }
    RuxString nameText, versionText;
    if (!RuxStringConstructCStr(&nameText, name, database->allocator))
    {
        RuxVectorDestruct(&items);
        return false;
    }
    bool ok = false;
    auto* set =
        const_cast<AppConfigurationValueSet*>(AppConfigurationXmlFindSet(database, version));
    if (set)
    {
        ok = ReplaceOrInsertValue(set, &nameText, &items);
        if (!ok)
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "ReplaceOrInsertValue() returned error!");
    }
    else if (!RuxStringConstructCStr(&versionText, version, database->allocator))
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "RuxStringConstructCStr() returned NULL!");
    else
    {
        set = NewSet(database->allocator);
        ok = set && ReplaceOrInsertValue(set, &nameText, &items);
        if (!ok)
        {
            DeleteSet(set, database->allocator);
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "ReplaceOrInsertValue() returned error!");
        }
        else if (!(ok = ReplaceOrInsertValues(database, &versionText, set)))
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "ReplaceOrInsertValues() returned error!");
        RuxStringDestruct(&versionText);
    }
    RuxStringDestruct(&nameText);
    RuxVectorDestruct(&items);
    return ok;
}

bool AppConfigurationXmlGenerate(const AppConfigurationXml* database, RuxString* out)
{
    if (!database || !out)
        return false;
    RuxAllocator* allocator = database->allocator;
    SettingsSettingsType root;
    SettingsSettingsTypeConstruct(&root, allocator);
    RuxVector_SettingsValuesType list;
    RuxVectorConstructDefault(&list, allocator);
    bool ok = true;
    const auto end = RuxUnorderedMapEndConst(&database->sets);
    for (auto it = RuxUnorderedMapBeginConst(&database->sets); ok && it.link != end.link;
         it = RuxUnorderedMapIteratorNext(it))
    {
        const auto* pair = RuxListIteratorValue(it);
        ok = CreateAndAddValues(&list, &pair->first,
                                static_cast<const AppConfigurationValueSet*>(pair->second),
                                allocator);
        if (!ok)
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "CreateAndAddValues() returned error!");
    }
    if (ok && !SettingsSettingsTypeSetValues(&root, &list))
    {
        RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                "SettingsSettingsTypeSetValues() returned error!");
        ok = false;
    }
    if (ok)
    {
        RuxStringClear(out);
        ok = SettingsSettingsTypeEncode(&root, "settings", nullptr, nullptr, false, out);
        if (!ok)
            RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
                    "SettingsSettingsTypeEncode() returned error!");
    }
    RuxVectorDestruct(&list);
    SettingsSettingsTypeDestruct(&root);
    return ok;
}

const char* AppConfigurationXmlRefusal(const char* text, size_t length)
{
    if (!text)
        return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t run = 0;
    for (size_t i = 0; i < length;)
    {
        const unsigned char c = bytes[i];
        if (c == '\0')
            return "a NUL byte";
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return "a control character";
        const size_t n = Utf8CharLength(bytes + i, length - i);
        if (n == 0)
            return "bytes that are not UTF-8";
        // An escape ends the run before it; its character is the first of the next one.
        run = IsEscaped(text, i) ? 1 : run + n;
        if (run > RUX_XML_MAX_TEXT_LENGTH)
            return "a text run longer than the reader takes";
        i += n;
    }
    return nullptr;
}

bool AppConfigurationXmlHolds(const AppConfigurationXml* database, const char* version,
                              const char* name, uint32_t type, const void* data, uint32_t length)
{
    if (!database || !version || !name || !data)
        return false;
    const AppConfigurationValueSet* set = AppConfigurationXmlFindSet(database, version);
    if (!set)
        return false;
    RuxString nameText;
    if (!RuxStringConstructCStr(&nameText, name, database->allocator))
        return false;
    const auto found = RuxUnorderedMapFindConst(set, &nameText);
    RuxStringDestruct(&nameText);
    if (found.link == RuxUnorderedMapEndConst(set).link)
        return false;
    RuxVector_RuxString items;
    RuxVectorConstructDefault(&items, database->allocator);
    const bool same = ValueConvertFromType(&items, type, data, length) &&
                      RuxVectorEqual(&items, &RuxListIteratorValue(found)->second);
    RuxVectorDestruct(&items);
    return same;
}

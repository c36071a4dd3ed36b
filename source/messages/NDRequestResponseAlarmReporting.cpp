/*
 * Turns a client alarm type and level into an entry with display texts. NDAlarmEntryFromClient
 * maps the type to a kind, and the NDAlarmEntry constructor uses that kind to pick translation
 * keys and resolves them at once. GetHighestLevel then reduces a set of entries to one level.
 */
#include "NDRequestResponseAlarmReporting.h"

#include <QCoreApplication>
#include <algorithm>

#include "NDCustomizationManager.h"

namespace
{
// Must equal the context in the QT_TRANSLATE_NOOP marks, or the lookup misses and the raw key is
// shown.
const char kContext[] = "QTND";

struct AlarmTexts
{
    const char* indicator;
    const char* remedy;
    // The proxy notice carries the product's name, so it takes the branded lookup.
    bool branded;
};

constexpr AlarmTexts kProcessor = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_HIGH_CPU_INDICATOR"),
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_HIGH_CPU_REMEDY"), false};
constexpr AlarmTexts kBandwidth = {
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_BANDWIDTH_INDICATOR"),
    QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_BANDWIDTH_REMEDY"), false};
constexpr AlarmTexts kPower = {QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_POWER_INDICATOR"),
                               QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_POWER_REMEDY"),
                               false};
constexpr AlarmTexts kProxy = {QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_CASWSTA_USING_PROXY"),
                               nullptr, true};
// Kind 6 is still a valid entry and its level counts, but both texts stay empty.
constexpr AlarmTexts kNone = {nullptr, nullptr, false};

// By kind, 0 to 9.
constexpr AlarmTexts kTextsByKind[] = {kProcessor, kBandwidth, kBandwidth, kProcessor, kBandwidth,
                                       kProcessor, kNone,      kPower,     kPower,     kProxy};

QString Translated(const char* key)
{
    return key == nullptr ? QString() : QCoreApplication::translate(kContext, key);
}
}  // namespace

NDAlarmEntry::NDAlarmEntry(int kind, int level) : kind(kind), level(level)
{
    // An unknown kind keeps its number and level and only lacks texts.
    if (kind < 0 || kind >= static_cast<int>(std::size(kTextsByKind)))
        return;
    const AlarmTexts& texts = kTextsByKind[kind];
    if (texts.indicator != nullptr)
        indicator = texts.branded ? NDCustomizationManager::GetText(texts.indicator)
                                  : Translated(texts.indicator);
    remedy = Translated(texts.remedy);
}

// Type 5 at client level 3, for example, gives kind 4 with the bandwidth texts and level 0.
std::optional<NDAlarmEntry> NDAlarmEntryFromClient(int clientType, int clientLevel)
{
    // -1: the client type adds no entry.
    constexpr int kKindByClientType[] = {0, 2, -1, 3, -1, 4, -1, -1, -1, -1, 6, 7, 8, 9};
    // The range check must come before the table is indexed.
    if (clientType < 0 || clientType >= static_cast<int>(std::size(kKindByClientType)))
        return std::nullopt;
    const int kind = kKindByClientType[clientType];
    if (kind < 0)
        return std::nullopt;
    const int level = clientLevel == 1 || clientLevel == 2 ? clientLevel : 0;
    return NDAlarmEntry(kind, level);
}

NDRequestResponseAlarmReporting::NDRequestResponseAlarmReporting()
    : NDRequestResponse(ND_REQUEST_TYPE_ALARM_REPORTING)
{
}

int NDRequestResponseAlarmReporting::GetHighestLevel(const QList<NDAlarmEntry>& entries)
{
    // Starting at 0 covers the empty set and hides any negative level given to an entry directly.
    int highest = 0;
    for (const NDAlarmEntry& entry : entries) highest = std::max(highest, entry.GetLevel());
    return highest;
}

// Provisional log core: categories are registered, records go nowhere because listeners do not
// exist yet. Replaced by the full log with listeners.
#include "RuxLog.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace
{
std::recursive_mutex g_mutex;
std::vector<const char*> g_names;
std::vector<const char*> g_descriptions;
int32_t g_initCount = 0;
const char* const kLevelNames[RUX_LOG_NUM_LEVELS] = {"FATAL", "ERROR",    "WARNING", "INFO", "DEBUG",
                                                    "SENT",  "RECEIVED", "ENTER",   "LEAVE"};
}  // namespace

bool RuxLogInitialize(void)
{
    if (g_initCount++ == 0)
        RuxLogRegisterCategory("RuxUnknown", "Log records with an unknown or unregistered log category");
    return true;
}

void RuxLogUninitialize(void)
{
    if (--g_initCount == 0)
    {
        g_names.clear();
        g_descriptions.clear();
    }
}

const char* RuxLogLevelGetName(uint32_t level) { return level < RUX_LOG_NUM_LEVELS ? kLevelNames[level] : nullptr; }

uint32_t RuxLogLevelFromName(const char* name)
{
    for (uint32_t i = 0; i < RUX_LOG_NUM_LEVELS; ++i)
        if (strcasecmp(name, kLevelNames[i]) == 0)
            return i;
    return RUX_LOG_NUM_LEVELS;
}

uint32_t RuxLogLevelClamp(uint32_t level) { return level < RUX_LOG_NUM_LEVELS ? level : RUX_LOG_NUM_LEVELS; }

RuxLogCategory RuxLogRegisterCategory(const char* name, const char* description)
{
    std::lock_guard lock(g_mutex);
    for (size_t i = 0; i < g_names.size(); ++i)
        if (std::strcmp(g_names[i], name) == 0)
            return static_cast<RuxLogCategory>(i);
    if (g_names.size() >= RUX_LOG_MAX_CATEGORIES)
        return -1;
    g_names.push_back(name);
    g_descriptions.push_back(description);
    return static_cast<RuxLogCategory>(g_names.size() - 1);
}

RuxLogCategory RuxLogRegisterCategoryName(const char* name) { return RuxLogRegisterCategory(name, ""); }

const char* RuxLogGetCategoryName(RuxLogCategory category)
{
    return RuxLogCategoryCheck(category) == -1 ? nullptr : g_names[category];
}

const char* RuxLogGetCategoryDescription(RuxLogCategory category)
{
    return RuxLogCategoryCheck(category) == -1 ? nullptr : g_descriptions[category];
}

int32_t RuxLogGetNumCategories(void) { return static_cast<int32_t>(g_names.size()); }

RuxLogCategory RuxLogGetCategoryByName(const char* name)
{
    for (size_t i = 0; i < g_names.size(); ++i)
        if (std::strcmp(g_names[i], name) == 0)
            return static_cast<RuxLogCategory>(i);
    return -1;
}

RuxLogCategory RuxLogCategoryCheck(RuxLogCategory category)
{
    return category >= 0 && static_cast<size_t>(category) < g_names.size() ? category : -1;
}

void RuxLogDo_(uint32_t, RuxLogCategory, const char*, int32_t, const char*, const char*) {}
void RuxLogDoFormatted_(uint32_t, RuxLogCategory, const char*, int32_t, const char*, const char*, ...) {}
void RuxLogDoFormattedV_(uint32_t, RuxLogCategory, const char*, int32_t, const char*, const char*, va_list) {}
bool RuxLogIsEnabled_(uint32_t, RuxLogCategory) { return false; }
bool RuxLogIsEnabled(uint32_t, RuxLogCategory) { return false; }

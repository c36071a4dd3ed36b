#include "AppGuiLog.h"

#include <string.h>

#include <atomic>

#include "RuxLog.h"

namespace
{
struct GuiCategory
{
    const char* name;
    const char* description;
    std::atomic<RuxLogCategory> id{-1};
};

GuiCategory g_gui{"AppGui", "Application GUI"};
GuiCategory g_guiUser{"AppGuiUser", "Application Gui User Actions"};

// The cached id is checked against the log's name table (a lock-free read) on every call, because
// a log that was uninitialised and built again hands out its ids anew.
RuxLogCategory CategoryId(GuiCategory& category)
{
    const RuxLogCategory cached = category.id.load(std::memory_order_relaxed);
    const char* name = RuxLogGetCategoryName(cached);
    if (name && strcmp(name, category.name) == 0)
        return cached;
    const RuxLogCategory id = RuxLogRegisterCategory(category.name, category.description);
    category.id.store(id, std::memory_order_relaxed);
    return id;
}

void Deliver(GuiCategory& category, int level, const char* file, int line, const char* function,
             const char* message)
{
    if (level < 0 || level >= RUX_LOG_NUM_LEVELS)
        return;
    const RuxLogCategory id = CategoryId(category);
    if (id < 0)
        return;
    RuxLogDo_(static_cast<uint32_t>(level), id, file, line, function, message);
}
}  // namespace

void NabroClientLogGui(int level, const char* file, int line, const char* function,
                       const char* message)
{
    Deliver(g_gui, level, file, line, function, message);
}

void NabroClientLogGuiUser(int level, const char* file, int line, const char* function,
                           const char* message)
{
    Deliver(g_guiUser, level, file, line, function, message);
}

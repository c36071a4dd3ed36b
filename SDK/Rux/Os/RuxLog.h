#pragma once
// The process-wide categorised log. Modules register a named category at initialisation and hand
// records to the log; the log delivers each record to every listener whose selection takes that
// level for that category. With no listener registered every call returns at once.

#include <cstdarg>

#include "RuxTypes.h"

typedef int32_t RuxLogCategory;  // dense ids 0..511; -1 means failure or no category

enum RuxLogLevel : uint32_t
{
    RUX_LOG_FATAL = 0,
    RUX_LOG_ERROR = 1,
    RUX_LOG_WARNING = 2,
    RUX_LOG_INFO = 3,
    RUX_LOG_DEBUG = 4,
    RUX_LOG_SENT = 5,
    RUX_LOG_RECEIVED = 6,
    RUX_LOG_ENTER = 7,
    RUX_LOG_LEAVE = 8,
};
#define RUX_LOG_NUM_LEVELS 9
#define RUX_LOG_MAX_CATEGORIES 512

bool RuxLogInitialize(void);
void RuxLogUninitialize(void);

const char* RuxLogLevelGetName(uint32_t level);
uint32_t RuxLogLevelFromName(const char* name);
uint32_t RuxLogLevelClamp(uint32_t level);

// Answers the existing id for a known name, a new id, or -1 when 512 categories exist.
RuxLogCategory RuxLogRegisterCategory(const char* name, const char* description);
RuxLogCategory RuxLogRegisterCategoryName(const char* name);
const char* RuxLogGetCategoryName(RuxLogCategory category);
const char* RuxLogGetCategoryDescription(RuxLogCategory category);
int32_t RuxLogGetNumCategories(void);
RuxLogCategory RuxLogGetCategoryByName(const char* name);
RuxLogCategory RuxLogCategoryCheck(RuxLogCategory category);

void RuxLogDo_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
               const char* function, const char* message);
void RuxLogDoFormatted_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
                        const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void RuxLogDoFormattedV_(uint32_t level, RuxLogCategory category, const char* file, int32_t line,
                         const char* function, const char* format, va_list arguments);
bool RuxLogIsEnabled_(uint32_t level, RuxLogCategory category);
// As RuxLogIsEnabled_, but false for ENTER, LEAVE and above without looking.
bool RuxLogIsEnabled(uint32_t level, RuxLogCategory category);

// Logs a formatted message with the caller's module path, line and function.
#define RUX_LOG(level, category, ...) \
    RuxLogDoFormatted_((level), (category), RUX_SOURCE_PATH, __LINE__, __func__, __VA_ARGS__)
// Logs a fixed text.
#define RUX_LOG_TEXT(level, category, message) \
    RuxLogDo_((level), (category), RUX_SOURCE_PATH, __LINE__, __func__, (message))

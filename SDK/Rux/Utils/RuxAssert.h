#pragma once
// Assertion handler: every precondition check of the SDK ends here when it fails.
// The process always ends; an installed handler can report, but not resume.

#include "RuxTypes.h"

typedef void (*RuxAssertHandler)(const char* expression, const char* function, const char* file,
                                 int line);

// Installs (or, with null, removes) the handler; answers the handler. Set once before threads
// start.
RuxAssertHandler RuxAssertSetHandler(RuxAssertHandler handler);

// Reports the failed expression to the handler or to stderr, then aborts.
[[noreturn]] void RuxAssertFail(const char* expression, const char* function, const char* file,
                                int line);

#define RUX_ASSERT(expression)                                               \
    do                                                                       \
    {                                                                        \
        if (!(expression))                                                   \
            RuxAssertFail(#expression, __func__, RUX_SOURCE_PATH, __LINE__); \
    } while (0)

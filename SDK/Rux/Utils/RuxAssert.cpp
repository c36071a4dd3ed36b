#include "RuxAssert.h"

#include <cstdio>
#include <cstdlib>

namespace
{
RuxAssertHandler g_handler = nullptr;
}

RuxAssertHandler RuxAssertSetHandler(RuxAssertHandler handler)
{
    g_handler = handler;
    return handler;
}

void RuxAssertFail(const char* expression, const char* function, const char* file, int line)
{
    if (g_handler)
    {
        g_handler(expression, function, file, line);
        std::abort();
    }
    if (function && function[0] != '\0')
        std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", expression,
                     function, file, line);
    else
        std::fprintf(stderr, "Assertion failed: (%s), file %s, line %d.\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

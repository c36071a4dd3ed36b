#pragma once
// Precondition checks of the encoder's writers whose reported text is fixed: the condition as the
// writers' callers know it, whatever layout the formatter gives the expression.

#include "RuxAssert.h"

#define RUX_H264_ENC_ASSERT(condition, text)                          \
    do                                                                \
    {                                                                 \
        if (!(condition))                                             \
            RuxAssertFail(text, __func__, RUX_SOURCE_PATH, __LINE__); \
    } while (0)

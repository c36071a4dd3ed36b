#pragma once
// The order operation of generation parameters, in a file of its own so that its assertion report
// names it; included by RuxGenerationParameters.h only.

#include "RuxAssert.h"

// Generation parameters have no order: calling this fails the assertion "RUX_FALSE".
inline bool RuxGenerationParametersLess(const RuxGenerationParameters*,
                                        const RuxGenerationParameters*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

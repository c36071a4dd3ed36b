#pragma once
// One stream ("generation") of the dynamic video or application-sharing view that a conference
// member asks the focus for: its id, whether it is wanted, and the show parameters at which it is
// wanted (empty when the request carried none). There is no construct operation: the producer
// builds the show parameters in place and then sets id, on and allocator. Plain value, not
// locked. None of the accessors checks its argument.

#include "RuxShowParameters.h"

struct RuxGenerationParameters
{
    uint32_t id;
    bool on;
    RuxShowParameters showParameters;
    RuxAllocator* allocator;
};

// Show parameters first (null when that copy fails), then id, on and allocator.
RuxGenerationParameters* RuxGenerationParametersConstructCopy(RuxGenerationParameters* p,
                                                              const RuxGenerationParameters* other);
RuxGenerationParameters* RuxGenerationParametersAssign(RuxGenerationParameters* p,
                                                       const RuxGenerationParameters* other);
void RuxGenerationParametersDestruct(RuxGenerationParameters* p);
bool RuxGenerationParametersSwap(RuxGenerationParameters* a, RuxGenerationParameters* b);
// Equal show parameters, ids and on flags.
bool RuxGenerationParametersEqual(const RuxGenerationParameters* a,
                                  const RuxGenerationParameters* b);

uint32_t RuxGenerationParametersGetId(const RuxGenerationParameters* p);
bool RuxGenerationParametersGetOn(const RuxGenerationParameters* p);
void RuxGenerationParametersSetOn(RuxGenerationParameters* p, bool on);
// Never null.
RuxShowParameters* RuxGenerationParametersGetShowParameters(RuxGenerationParameters* p);
// The assignment's result.
bool RuxGenerationParametersSetShowParameters(RuxGenerationParameters* p,
                                              const RuxShowParameters* showParameters);
RuxAllocator* RuxGenerationParametersGetAllocator(const RuxGenerationParameters* p);

#include "RuxGenerationParametersInline.h"

RUX_VALUE_OPS(RuxGenerationParameters);
RUX_VECTOR_INSTANCE(RuxGenerationParameters);

#pragma once
// The video member of a received show-selected request, turned into the values of the signaling
// model that the focus side's conference layer takes: the two view policies and each generation.
// No state; a constructed target belongs to the caller, who destructs it.

#include "RuxCmcp.h"
#include "RuxGenerationParameters.h"

// 1 ("Hide Self") gives 1, 2 ("Show Self If No Other") gives 2, anything else 0 ("Show Self").
uint32_t RuxCmcpSelfViewPolicyToModel(RuxCmcpSelfViewPolicy policy);
// 0 ("Show If Not Statically Viewed") gives false, anything else true.
bool RuxCmcpDynamicViewPolicyToModel(RuxCmcpDynamicViewPolicy policy);
// The generation's id, on exactly for state "on", and the members present in its params (none
// without params); the target keeps the allocator. Null (target not constructed) when the show
// parameters cannot be built.
RuxGenerationParameters* RuxGenerationParametersConstructFromCmcp(
    RuxGenerationParameters* target, const RuxCmcpGeneration* generation, RuxAllocator* allocator);

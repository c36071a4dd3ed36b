/*
 * Maps the view policies and a generation of the received video member to model values. The policy
 * functions are plain mappings with a fallback for unlisted values; the generation conversion
 * builds the show parameters, then fills in id, on and allocator.
 */
#include "RuxPackageShowConversion.h"

#include "RuxProtocolShowParameters.h"

uint32_t RuxCmcpSelfViewPolicyToModel(RuxCmcpSelfViewPolicy policy)
{
    switch (policy)
    {
        case RUXCMCPSELFVIEWPOLICY_Hide_Self:
            return 1;
        case RUXCMCPSELFVIEWPOLICY_Show_Self_If_No_Other:
            return 2;
        default:
            return 0;
    }
}

bool RuxCmcpDynamicViewPolicyToModel(RuxCmcpDynamicViewPolicy policy)
{
    return policy != RUXCMCPDYNAMICVIEWPOLICY_Show_If_Not_Statically_Viewed;
}

RuxGenerationParameters* RuxGenerationParametersConstructFromCmcp(
    RuxGenerationParameters* target, const RuxCmcpGeneration* generation, RuxAllocator* allocator)
{
    const RuxProtocolShowParameters* params = RuxCmcpGenerationGetParams(generation);
    RuxShowParameters* built =
        params ? RuxShowParametersConstructFromProtocol(&target->showParameters, params, allocator)
               : RuxShowParametersConstruct(&target->showParameters, allocator);
    // Checked before the other fields are written: the show parameters are the part that can fail,
    // so null leaves nothing to destruct.
    if (!built)
        return nullptr;
    target->id = *RuxCmcpGenerationGetId(generation);
    target->on = *RuxCmcpGenerationGetState(generation) == RUXCMCPGENERATIONSTATE_on;
    target->allocator = allocator;
    return target;
}

// Temporary glue until the plug-in module provides the category and the settings.
#include <limits>

#include "RuxSvcDecoderInternal.h"

namespace rux::svcdecoder
{
RuxLogCategory LogCategory(void)
{
    static const RuxLogCategory category =
        RuxLogRegisterCategory("RuxH264SvcDecoderPlugIn", "Plug-in for decoding H.264 SVC Video");
    return category;
}
bool SettingDropAllPackets(void)
{
    return false;
}
RuxTime SettingMaxPacketAge(uint32_t tLevel)
{
    static const RuxTime ages[4] = {std::numeric_limits<RuxTime>::max(), 70000000, 50000000,
                                    30000000};
    return tLevel >= 1 && tLevel <= 3 ? ages[tLevel] : std::numeric_limits<RuxTime>::max();
}
bool SettingMultipleConcealment(void)
{
    return false;
}
}  // namespace rux::svcdecoder

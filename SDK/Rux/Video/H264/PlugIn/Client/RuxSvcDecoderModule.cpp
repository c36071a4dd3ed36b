// The plug-in module's category and settings as the SVC decoder reads them.
#include "RuxH264PlugIn.h"
#include "RuxSvcDecoderInternal.h"

namespace rux::svcdecoder
{
RuxLogCategory LogCategory(void)
{
    return g_ruxH264SvcDecoderPlugInLogCategory;
}
bool SettingDropAllPackets(void)
{
    return RuxH264PlugInDropAllPackets_();
}
RuxTime SettingMaxPacketAge(uint32_t tLevel)
{
    return RuxH264PlugInGetMaxPacketAge(tLevel);
}
bool SettingMultipleConcealment(void)
{
    return RuxH264PlugInGetMultipleConcealment();
}
}  // namespace rux::svcdecoder

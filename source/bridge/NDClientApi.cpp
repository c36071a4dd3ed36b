#include "NDClientApi.h"

#include "AppLogSettings.h"
#include "DeviceSelectionManager.h"

const NDClientApi& NDRealClientApi()
{
    static const NDClientApi api{
        NabroClientInitialize,     NabroClientStart,
        NabroClientStop,           NabroClientUninitialize,
        NabroClientSendEvent,      NabroClientSendRequest,
        NabroClientSetMaxLogFiles, NabroClientSetDeviceListChangePolicy,
    };
    return api;
}

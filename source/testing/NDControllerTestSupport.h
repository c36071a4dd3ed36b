#pragma once
// The windows a controller makes on first use and keeps for the rest of the run: the program's
// end takes them, a test deletes them before the controller.

#include "NDCallStatisticsWindow.h"
#include "NDConfigurationWindow.h"
#include "NDConfigureLogStringWindow.h"
#include "NDController.h"
#include "NDDevSettings.h"
#include "NDLoggingInWindow.h"
#include "NDPreferencesWindow.h"
#include "NDRoomDetailsWindow.h"
#include "NDRoomLinkAsGuest.h"
#include "NDRoomLinkPin.h"
#include "NDWebProxyWindow.h"

inline void NDTestDeleteLongLivedWindows(NDController* controller)
{
    delete controller->GetConfigurationWindow();
    delete controller->GetPreferencesWindow();
    delete controller->GetStatisticsWindow();
    delete controller->GetConfigureLogStringWindow();
    delete controller->GetDevSettingsWindow();
    delete controller->GetRoomDetailsWindow();
    delete controller->GetRoomLinkAsGuestWindow();
    delete controller->GetRoomLinkPinWindow();
    delete controller->GetWebProxyWindow();
    delete controller->GetLoggingInWindow();
}

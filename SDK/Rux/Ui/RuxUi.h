#pragma once
// The UI module: the SDK's own native video windows (RuxWindow.h) and their X11 back end.
//
// Start-up: RuxUiInitialize switches on, through one reference-counted table, the Utils and Os
// modules, the video-common module, the "RuxUi" log category, the X11 window back end (which opens
// the display and starts the "Window Message Loop" thread), the font module (the default font) and
// the screen manager's log category ("RuxScreenManager"), in that order; RuxUiUninitialize undoes
// the table last entry first. Windows can be built only while the module is on.

#include "RuxInitTable.h"
#include "RuxLog.h"

// "RuxUi" (-1 until registered, and again after the module stopped).
extern RuxLogCategory g_ruxUiLogCategory;

bool RuxUiInitialize(void);
void RuxUiUninitialize(void);

// The module's table, in the order it runs.
const RuxInitTable* RuxUiGetInitTable(size_t* count);

// The table's log-category step.
bool RuxUiLogInitialize(void);
void RuxUiLogUninitialize(void);

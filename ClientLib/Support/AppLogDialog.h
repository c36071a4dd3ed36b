#pragma once
// The log settings window of the client library: the SDK's log dialog (RuxLogDialog.h) behind the
// operations table the log settings take (AppLogSettingsSetDialogOps_).
//
// The log settings hold the dialog as an opaque pointer, so construct allocates the dialog record
// from the allocator it is given and destruct frees it there again; show and destruct keep the
// SDK dialog's threads (show from any thread, destruct from any thread but the window's own).
// Kept out of AppSupport so that only programs that register it link Qt.
#include "AppLogSettings.h"

// The table of the SDK's log dialog; it lives as long as the process.
const AppLogDialogOps* AppLogDialogGetOps();
// Registers that table for every later AppLogSettingsShowDialog.
void AppLogDialogRegister();

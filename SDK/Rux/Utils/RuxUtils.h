#pragma once
// The Utils module: SDK version and default motion profiles.

bool RuxUtilsInitialize(void);
void RuxUtilsUninitialize(void);

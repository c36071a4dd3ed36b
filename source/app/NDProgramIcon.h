#pragma once
// The program's icon, which every window of the program carries: the brandable logo set at the
// sizes a window manager and a task bar ask for. A downloaded replacement in the per-user
// Resources folder takes the compiled-in picture's place (NDCustomizationManager::GetImagePath).

#include <QIcon>

QIcon NDProgramIcon();

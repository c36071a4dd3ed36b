#include "linux/NDScreenAppShareManager.h"

void NDScreenAppShareManager::PopulateAppScreens() {}

// Without an icon the share list shows its no-icon picture.
void NDScreenAppShareManager::PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) {}

#pragma once
// The share list of this platform: the screens and the top-level windows of the X display. For
// now only the lists of an answer are listed; the screens and windows of the system are not yet
// read, so a list made "from the system" stays empty.

#include "NDScreenAppShareManagerBase.h"

class NDScreenAppShareManager : public NDScreenAppShareManagerBase
{
    Q_OBJECT

public:
    NDScreenAppShareManager() = default;
    // The screens and windows in order, the windows unmarked; no request tracked.
    NDScreenAppShareManager(const NDScreenAppShareManager& other) = default;
    ~NDScreenAppShareManager() override = default;

    void PopulateAppScreens() override;
    void PopulateAppIcon(const NDSharedApplication& window, NDSharedApp& entry) override;
};

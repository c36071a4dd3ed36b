#pragma once
// The share list of this platform: the screens that its screen source reports, then the top-level
// windows that the X window manager lists (its "_NET_CLIENT_LIST", in its order) and that have a
// name and either an icon pixmap or a name naming the browser. GUI thread only: the windows are
// read on the application's own display connection, and the call blocks for the screen source
// and the X requests. Without an X display (another platform of the toolkit) only the screens are
// listed.
//
// NDActivateX11Window brings a window to the front through the window manager; it opens a display
// connection of its own, so it may run on the bridge thread.

#include <cstdint>
#include <functional>
#include <vector>

#include "NDScreenAppShareManagerBase.h"

// The screens a share list starts with, in order. The client bridge supplies the one that asks the
// client library (NDDirectClientRequests.h); none lists no screens.
using NDShareScreenSource = std::function<std::vector<NDSharedScreen>()>;

// What a share list built without a source of its own asks, when it is built, for its source; none
// until the bridge sets it (no screens then). Any thread.
void NDSetDefaultShareScreenSource(std::function<NDShareScreenSource()> make);

class NDScreenAppShareManager : public NDScreenAppShareManagerBase
{
    Q_OBJECT

public:
    // Over the default screen source.
    NDScreenAppShareManager();
    // Internal: over another screen source (tests).
    explicit NDScreenAppShareManager(NDShareScreenSource screens);
    // The screens and windows in order, the windows unmarked; no request tracked.
    NDScreenAppShareManager(const NDScreenAppShareManager& other) = default;
    ~NDScreenAppShareManager() override = default;

    // Appends the screens, then the shareable windows.
    void PopulateAppScreens() override;
    // The windows read here carry their icons already: nothing to add.
    void PopulateAppIcon(const NDSharedApplication& window, NDSharedApp& entry) override;

private:
    void AddScreens();
    void AddWindows();

    NDShareScreenSource screenSource;
};

// Asks the window manager of the default display to activate (raise and focus) the top-level
// window; nothing happens when the display cannot be opened. Any thread.
void NDActivateX11Window(uint32_t windowId);

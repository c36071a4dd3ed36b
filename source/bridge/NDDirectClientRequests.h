#pragma once
// The requests that windows and the share list send straight into the client library on their own
// (GUI) thread, not through the bridge thread: the layers below the bridge know only a callable,
// and the bridge or the controller hands them one of these.

#include <vector>

#include "NDClientApi.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "linux/NDScreenAppShareManager.h"

// The screens of the library behind the table, in its order and numbered from 1. A failed
// request is logged and lists what the record holds (nothing when the library is not started).
std::vector<NDSharedScreen> NDClientLibraryScreens(const NDClientApi& api);

// A share list's screen source over (a copy of) the table.
NDShareScreenSource NDClientLibraryScreenSource(const NDClientApi& api);

// Makes every share list built without a screen source of its own ask the library of the bridge
// running when the list is built, else the linked one. Each bridge calls it when it is made;
// calling it again changes nothing.
void NDInstallClientLibraryScreenSource();

// Asks the library behind the table to show its audio debug window; when it is not started nothing
// shows, and the result says nothing the user could act on.
void NDSendAudioDebugRequest(const NDClientApi& api);

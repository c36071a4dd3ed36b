#pragma once
// RuxScreenManager: the list of the display's screens (monitors) and the reports of screens that
// appear, disappear or change. The owner constructs the manager, sets its three callbacks, starts
// it (a first refresh, then the "Nabro Screen Manager - Screen Change Detector" thread, which
// refreshes on every screen-change notification of the X server), reads the screens, and stops and
// destructs it. The X11 back end (RuxScreenManagerX11.cpp) enumerates with XRandR (one screen per
// connected output that drives a CRTC) or, without the library, one screen per X screen.
//
// A refresh applies at most one kind of change: added screens, else removed ones, else changed
// ones; the kinds left out follow at later refreshes. An empty enumeration changes nothing.
//
// Ownership and addresses: the list holds each screen at one address from the report that added it
// until the report that removed it (removal or RuxScreenManagerStop), so a holder (the desktop
// capturer) may keep a screen pointer until it is told the screen is gone. Destruct frees them.
//
// Threads: the list changes only under the manager's recursive mutex; the callbacks (the manager's
// three and each screen's own) run with it held, on the detector thread or on a thread that called
// Start, Stop or GetNumScreens, and may call RuxScreenManagerFindScreen or ...GetScreen.
// Log category "RuxScreenManager".

#include "RuxBasicContainers.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxScreen.h"
#include "RuxThread.h"

extern RuxLogCategory g_ruxScreenManagerLogCategory;

struct RuxScreenManager;

typedef void (*RuxScreenManagerScreenCallback)(RuxScreenManager* manager, RuxScreen* screen,
                                               void* userData);
typedef void (*RuxScreenManagerScreenChangedCallback)(RuxScreenManager* manager, RuxScreen* screen,
                                                      uint32_t flags, void* userData);

struct RuxScreenManagerPlatform;

struct RuxScreenManager
{
    RuxVector_RuxVoidPtr screens;  // RuxScreen*, each from the allocator
    RuxScreenManagerScreenCallback screenAdded;
    RuxScreenManagerScreenCallback screenRemoved;
    RuxScreenManagerScreenChangedCallback screenChanged;
    void* userData;
    RuxAllocator* allocator;
    RuxMutex mutex;
    RuxScreenManagerPlatform* platform;
};

// The log category step of the UI module's table (it also runs the back end's initialisation).
bool RuxScreenManagerInitialize(void);
void RuxScreenManagerUninitialize(void);

RuxScreenManager* RuxScreenManagerConstruct(RuxScreenManager* manager, void* userData,
                                            RuxAllocator* allocator);
void RuxScreenManagerDestruct(RuxScreenManager* manager);
// Set before Start.
void RuxScreenManagerSetScreenAddedCallback(RuxScreenManager* manager,
                                            RuxScreenManagerScreenCallback callback);
void RuxScreenManagerSetScreenRemovedCallback(RuxScreenManager* manager,
                                              RuxScreenManagerScreenCallback callback);
void RuxScreenManagerSetScreenChangedCallback(RuxScreenManager* manager,
                                              RuxScreenManagerScreenChangedCallback callback);
void* RuxScreenManagerGetUserData(const RuxScreenManager* manager);
// A first refresh, then the detector thread; false when the thread cannot be made or started.
bool RuxScreenManagerStart(RuxScreenManager* manager);
// Joins the detector thread, then reports every listed screen removed (screenRemoved, then the
// screen's own callback with RUX_SCREEN_REMOVED). The list stays until destruction.
void RuxScreenManagerStop(RuxScreenManager* manager);
// Refreshes, then answers the number of listed screens.
size_t RuxScreenManagerGetNumScreens(RuxScreenManager* manager);
// The current screens into the caller's vector (the list is untouched); true on success.
bool RuxScreenManagerGetScreens(RuxScreenManager* manager, RuxVector_RuxScreen* screens);
// The listed screen with that id, or null (valid until it is reported removed).
const RuxScreen* RuxScreenManagerFindScreen(RuxScreenManager* manager, const RuxString* id);
RuxScreen* RuxScreenManagerGetScreen(RuxScreenManager* manager, const RuxString* id);
// The index of the X screen that holds the screen; true when found.
bool RuxScreenManagerGetScreenGroupId(RuxScreenManager* manager, const RuxScreen* screen,
                                      int32_t* groupId);

// ---- Back end (RuxScreenManagerX11.cpp) ----
bool RuxScreenManagerPlatformInitialize(void);
void RuxScreenManagerPlatformUninitialize(void);
RuxScreenManagerPlatform* RuxScreenManagerPlatformConstruct(RuxAllocator* allocator);
void RuxScreenManagerPlatformDestruct(RuxScreenManagerPlatform* platform, RuxAllocator* allocator);
bool RuxScreenManagerStart_(RuxScreenManager* manager);
void RuxScreenManagerPlatformStop_(RuxScreenManager* manager);
// Clears the vector and fills it with the current screens; false without a display connection or
// when an X screen's resources cannot be read (what was gathered before stays in the vector).
bool RuxScreenManagerEnumerate_(RuxScreenManager* manager, RuxVector_RuxScreen* screens);
// The refresh the detector thread runs.
void RuxScreenManagerRefresh_(RuxScreenManager* manager);
// DPI of a screen of width (or height) pixels over millimetres: 25.4 pixels a millimetre rounded
// up, 0 when either is 0.
uint32_t RuxScreenManagerComputeDpi_(uint32_t pixels, uint32_t millimetres);

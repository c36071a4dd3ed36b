#pragma once
// RuxScreen: one monitor of the screen manager (RuxScreenManager.h) with its identity (id), display
// name, description, rectangle in the virtual desktop, work area, DPI, primary flag and rotation.
// Two screens are equal when their ids are equal.
//
// A screen is a value type (vectors of screens hold copies); the copy and assignment include the
// change callback and its user data. A screen of the manager's list stays at one address until it
// is reported removed, and a refresh changes its fields in place: the fields that change are
// written under the screen's own lock, and RuxScreenCopyRect and RuxScreenCopyText read them under
// it, so a thread other than the manager's (a desktop capture thread) reads a consistent
// rectangle. The borrowed getters suit the thread that owns the value or the manager's callbacks.

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxRect.h"
#include "RuxString.h"
#include "RuxVector.h"

struct RuxScreen;

// Flags of a change (OR-ed) and of a removal (RUX_SCREEN_REMOVED, to the screen's own callback).
enum
{
    RUX_SCREEN_REMOVED = 1,
    RUX_SCREEN_CHANGED_POSITION = 2,
    RUX_SCREEN_CHANGED_RESOLUTION = 4,
    RUX_SCREEN_CHANGED_WORK_AREA = 8,
    RUX_SCREEN_CHANGED_DPI = 16,
    RUX_SCREEN_CHANGED_PRIMARY = 32,
    RUX_SCREEN_CHANGED_ROTATION = 64,
};

// Called with the manager's mutex held; it may call RuxScreenManagerFindScreen.
typedef void (*RuxScreenCallback)(RuxScreen* screen, uint32_t flags, void* userData);

struct RuxScreen
{
    RuxString id;
    RuxString name;
    RuxString description;
    RuxRect rect;
    RuxRect workArea;
    uint32_t dpiX;
    uint32_t dpiY;
    uint8_t primary;
    uint32_t rotation;  // 0, 90, 180 or 270
    RuxAllocator* allocator;
    void* callbackUserData;
    RuxScreenCallback callback;
    RuxMutex lock;  // each value has its own; never copied
};

RuxScreen* RuxScreenConstructDefault(RuxScreen* screen, RuxAllocator* allocator);
RuxScreen* RuxScreenConstruct(RuxScreen* screen, const char* id, const char* name,
                              const char* description, const RuxRect* rect, const RuxRect* workArea,
                              uint32_t dpiX, uint32_t dpiY, uint8_t primary, uint32_t rotation,
                              RuxAllocator* allocator);
RuxScreen* RuxScreenConstructCopy(RuxScreen* screen, const RuxScreen* other);
// Every field, the callback and its user data included; the destination's lock is held meanwhile.
// On failure the screen keeps what it had.
RuxScreen* RuxScreenAssign(RuxScreen* screen, const RuxScreen* other);
void RuxScreenDestruct(RuxScreen* screen);
bool RuxScreenSwap(RuxScreen* a, RuxScreen* b);
bool RuxScreenEqual(const RuxScreen* a, const RuxScreen* b);
bool RuxScreenLess(const RuxScreen* a, const RuxScreen* b);

const RuxString* RuxScreenGetId(const RuxScreen* screen);
const RuxString* RuxScreenGetName(const RuxScreen* screen);
const RuxString* RuxScreenGetDescription(const RuxScreen* screen);
const RuxRect* RuxScreenGetRect(const RuxScreen* screen);
const RuxRect* RuxScreenGetWorkArea(const RuxScreen* screen);
uint32_t RuxScreenGetDpiX(const RuxScreen* screen);
uint32_t RuxScreenGetDpiY(const RuxScreen* screen);
uint8_t RuxScreenIsPrimary(const RuxScreen* screen);
uint32_t RuxScreenGetRotation(const RuxScreen* screen);
void RuxScreenSetCallback(RuxScreen* screen, RuxScreenCallback callback, void* userData);
// Logs the screen at DEBUG.
void RuxScreenDump(const RuxScreen* screen);

// Consistent reads from any thread (under the screen's lock).
void RuxScreenCopyRect(const RuxScreen* screen, RuxRect* rect);
// "name (id)", cut to the buffer's size.
void RuxScreenCopyText(const RuxScreen* screen, char* buffer, size_t size);

RUX_VALUE_OPS(RuxScreen);
RUX_VECTOR_INSTANCE(RuxScreen);

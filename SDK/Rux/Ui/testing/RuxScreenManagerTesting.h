#pragma once
// Test seams of the screen manager (tests only).

#include <cstddef>
#include <cstdint>

#include "RuxScreenManager.h"

// Replaces the enumeration every refresh and GetScreens use; null restores the X11 one.
typedef bool (*RuxScreenManagerEnumerateFunction)(RuxScreenManager* manager,
                                                  RuxVector_RuxScreen* screens);
void RuxScreenManagerSetEnumerateForTest(RuxScreenManagerEnumerateFunction function);

// The name the back end opens with dlopen to learn whether XRandR is present ("libXrandr.so.2");
// null restores it.
void RuxScreenManagerSetXrandrLibraryNameForTest(const char* name);

// The id and description of one output, as an enumeration builds them: the GUID form when guid
// holds at least 16 bytes, else the EDID form when edid holds at least 20, else "%d:%d". An id
// already taken by a screen of `earlier` gets "-" and the output index appended.
bool RuxScreenManagerBuildIdentity_(int32_t xScreen, int32_t outputIndex, const char* outputName,
                                    const uint8_t* guid, size_t guidSize, const uint8_t* edid,
                                    size_t edidSize, const RuxVector_RuxScreen* earlier,
                                    RuxString* id, RuxString* description);

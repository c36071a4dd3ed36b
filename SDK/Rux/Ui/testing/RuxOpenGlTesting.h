#pragma once
// Test support of the OpenGL code: keeps Mesa's driver loaded for the whole test program. libGL
// unloads the driver when the last display connection that used it closes, and the blocks the
// driver still points to from its own globals are then reported as leaks by LeakSanitizer; with
// the driver mapped until exit they stay reachable.

#include <dlfcn.h>

inline const bool g_ruxTestGlDriverKept =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;

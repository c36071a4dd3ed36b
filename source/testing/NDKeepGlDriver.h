#pragma once
// Test support for the processes that run the real client library's renderer.

#include <dlfcn.h>

#include <QByteArray>
#include <QList>

// The renderer's GL display loads Mesa's software driver and unloads it again when it closes the
// display; the driver's own blocks, still referenced from its data until then, would be reported
// as leaked once that data is unmapped (240 bytes in three blocks, without frames). Kept loaded,
// the leak check still covers everything else.
inline void NDKeepGlDriver()
{
    QList<QByteArray> folders = qgetenv("LIBGL_DRIVERS_PATH").split(':');
    folders << "/usr/lib/x86_64-linux-gnu/dri"
            << "/usr/lib64/dri"
            << "/usr/lib/dri";
    for (const QByteArray& folder : folders)
        if (!folder.isEmpty() &&
            dlopen((folder + "/swrast_dri.so").constData(), RTLD_LAZY | RTLD_NODELETE) != nullptr)
            return;
}

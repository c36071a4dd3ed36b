#pragma once
// The log settings window of one log listener: a grid of every registered category against the
// nine levels, written back into the listener with Apply or OK.
//
// The dialog lives in storage the caller gives; the listener is not owned and must outlive the
// dialog. Show may be called from any thread and returns at once (RuxDialogWindow.h has the two
// roads); Destruct from any thread but the window's own, and returns once the window is gone.
#include "RuxAllocator.h"
#include "RuxDialogWindow.h"
#include "RuxLog.h"
#include "RuxString.h"

struct RuxLogDialog
{
    RuxString name;  // no window text uses it
    RuxLogListener* listener;
    RuxDialogWindow* window;
    RuxAllocator* allocator;
};

// The dialog, or null when the name cannot be copied or the window record cannot be allocated.
RuxLogDialog* RuxLogDialogConstruct(RuxLogDialog* dialog, const char* name,
                                    RuxLogListener* listener, RuxAllocator* allocator);
// Shows the window; nothing while one is shown.
void RuxLogDialogShow(RuxLogDialog* dialog);
// Frees the name, ends a shown window and frees the window record.
void RuxLogDialogDestruct(RuxLogDialog* dialog);

// The Qt side, called only by the operations above.
RuxDialogWindow* RuxLogDialogConstruct_(RuxLogDialog* dialog);
void RuxLogDialogShow_(RuxLogDialog* dialog);
void RuxLogDialogDestruct_(RuxLogDialog* dialog);
void* RuxLogDialogThread_(void* dialog);

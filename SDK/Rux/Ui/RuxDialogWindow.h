#pragma once
// The window record of a diagnostic dialog and the two roads by which its window is shown.
//
// A dialog (log settings, statistics, audio debug) owns one record. Show takes one of two roads:
//  - a Qt application exists: the window is made on the thread that runs it (the GUI thread), at
//    once when Show runs there, else through a queued call (Show does not wait). The window is
//    deleted on close (WA_DeleteOnClose); `window` is touched on the GUI thread only.
//  - no Qt application: a thread of the record's own makes a QApplication, the window and runs
//    the event loop until the window closes. The thread is joinable: Close asks that thread's
//    application to close the window (a queued call) and joins the thread, so the dialog is never
//    freed while its window can still refresh.
//
// Threads: Show, Hide and Close may be called from any thread except that Close must not be
// called from the window's own thread. `shown` is atomic: Show sets it, the window's closeEvent
// (RuxDialogWindowClosed) clears it.
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "RuxAllocator.h"

class QWidget;

struct RuxDialogWindowGeometry
{
    int x, y, width, height;
};

// What a dialog gives the host: how to make its window and where to place it.
struct RuxDialogWindowClass
{
    QWidget* (*make)(void* dialog);
    RuxDialogWindowGeometry guiGeometry;
    bool geometryOnOwnThread;  // false: Qt chooses size and place on the own-thread road
    RuxDialogWindowGeometry ownGeometry;
};

struct RuxDialogWindow
{
    pthread_attr_t threadAttributes;
    pthread_t thread;
    bool hasThread = false;  // `thread` is a started, not yet joined, window thread
    std::atomic<bool> shown{false};
    QWidget* window = nullptr;  // GUI-thread road only

    // Own-thread road: the running window, and whether Close asked for it to go.
    std::mutex threadLock;
    QWidget* threadWindow = nullptr;
    bool closeRequested = false;

    // Set by Show for the thread body.
    const RuxDialogWindowClass* windowClass = nullptr;
    void* dialog = nullptr;
};

// Allocates a record from the allocator, not shown, no window; null when it cannot.
RuxDialogWindow* RuxDialogWindowConstruct(RuxAllocator* allocator);
// Frees the record. The window must be gone (RuxDialogWindowClose).
void RuxDialogWindowDestruct(RuxDialogWindow* record, RuxAllocator* allocator);

// Shows the window of the class for the dialog; nothing when one is already shown. threadBody is
// the dialog's own thread body, which calls RuxDialogWindowRunThread.
void RuxDialogWindowShow(RuxDialogWindow* record, const RuxDialogWindowClass* windowClass,
                         void* dialog, void* (*threadBody)(void*));
// The own-thread road: application, window, event loop, then both deleted. Answers null.
void* RuxDialogWindowRunThread(RuxDialogWindow* record);
// Hides a stored window of the GUI-thread road (queued when called from another thread).
void RuxDialogWindowHide(RuxDialogWindow* record);
// Ends a shown window on either road and returns when it is gone: deletes a stored window on
// the GUI thread (waiting for the queued deletion when called elsewhere), or closes the own
// thread's window and joins that thread. Clears `shown`.
void RuxDialogWindowClose(RuxDialogWindow* record);
// For the window's closeEvent: clears `shown` and forgets the stored window when it is `window`.
void RuxDialogWindowClosed(RuxDialogWindow* record, QWidget* window);

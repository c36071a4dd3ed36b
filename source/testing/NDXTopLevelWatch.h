#pragma once
// Test support: the top-level windows of the test's X display as another client sees them, over
// a display connection of its own (not the toolkit's) that follows the maps and unmaps of the root
// window's children from the moment the watch is made. A window that was shown and went again
// between two looks is still seen, in the order the server did it; a poll of the window list
// would miss it. Window ids are plain numbers, so the tests that use it need no Xlib header. One
// thread uses a watch.

#include <sys/types.h>

#include <QRect>
#include <QString>
#include <QStringList>
#include <vector>

struct _XDisplay;

// What the server holds of a window now; valid is false once it is gone.
struct NDXTopLevelFacts
{
    bool valid = false;
    bool viewable = false;
    bool overrideRedirect = false;
    // On the screen, for a child of the root window.
    QRect geometry;
    // _NET_WM_PID, 0 when absent.
    pid_t pid = 0;
    // The atom names of _NET_WM_WINDOW_TYPE ("_NET_WM_WINDOW_TYPE_POPUP_MENU").
    QStringList types;

    QString Describe() const;
};

class NDXTopLevelWatch
{
public:
    // A map or an unmap of a child of the root window, numbered in the order the server sent them,
    // with the window's place and override-redirect flag as the server's changes had made them
    // then and its _NET_WM_PID as it was when the change was read (0 when the window had gone by
    // then: the toolkit destroys a closed menu's window).
    struct Change
    {
        unsigned long window = 0;
        bool mapped = false;
        size_t sequence = 0;
        QRect geometry;
        bool overrideRedirect = false;
        pid_t pid = 0;
    };

    // Connects to the default display and follows its root window; IsOpen() tells whether that
    // worked.
    NDXTopLevelWatch();
    ~NDXTopLevelWatch();
    NDXTopLevelWatch(const NDXTopLevelWatch&) = delete;
    NDXTopLevelWatch& operator=(const NDXTopLevelWatch&) = delete;

    bool IsOpen() const { return display != nullptr; }
    // Reads the changes the server has sent so far; every call below reads them first.
    void Update();
    // The number of changes read so far: a mark to ask for the changes after it.
    size_t Mark();
    // The changes after a mark, oldest first.
    std::vector<Change> ChangesSince(size_t mark);
    NDXTopLevelFacts Facts(unsigned long window);
    // The changes after a mark as text ("0x1e00021 mapped 171x192+11+818 ..., now ..." with the
    // window's facts now), for a failure's message.
    QString DescribeSince(size_t mark);

private:
    struct Known
    {
        unsigned long window = 0;
        QRect geometry;
        bool overrideRedirect = false;
    };
    Known& Entry(unsigned long window);

    _XDisplay* display = nullptr;
    std::vector<Change> changes;
    std::vector<Known> known;
};

#pragma once
// Test support: top-level windows of a small X client of the test's own (its own display
// connection, not the toolkit's), made as an ordinary application makes them: the name written
// in UTF-8 through Xutf8SetWMProperties, an icon pixmap in the WM hints or none, a given size.
// The windows and pixmaps go with the object. Window ids are plain numbers, so the tests that
// use it need no Xlib header.

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

struct _XDisplay;

class NDX11TestWindows
{
public:
    // Connects to the default display; IsOpen() tells whether that worked.
    NDX11TestWindows();
    ~NDX11TestWindows();
    NDX11TestWindows(const NDX11TestWindows&) = delete;
    NDX11TestWindows& operator=(const NDX11TestWindows&) = delete;

    bool IsOpen() const { return display != nullptr; }
    // Creates and maps a window: without a name no WM_NAME is written, a null icon writes no icon
    // pixmap. Returns its id, 0 on failure. The requests are flushed.
    unsigned long Create(const std::optional<QString>& name, const QImage& icon, QSize size);
    // Writes WM hints whose icon pixmap is the given id (which need not exist).
    void SetIconPixmap(unsigned long window, unsigned long pixmap);
    // Maps every window again (a map asked for while the window manager starts can be lost).
    void MapAgain();
    // Writes the root window's "_NET_CLIENT_LIST" (format 32, type WINDOW) as given.
    void SetRootClientList(const std::vector<unsigned long>& windows);
    // Removes a property of the root window.
    void DeleteRootProperty(const char* name);

private:
    _XDisplay* display = nullptr;
    std::vector<unsigned long> windows;
    std::vector<unsigned long> pixmaps;
};

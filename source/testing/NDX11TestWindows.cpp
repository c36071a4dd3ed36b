/*
 * Plays an ordinary X client on its own connection, so that a test has foreign windows to look at.
 * The windows and pixmaps it makes are remembered by id and stay on the server until the
 * destructor, since the windows' hints refer to the pixmaps by id alone. Without a connection the
 * methods do nothing, and creation returns 0. The methods that change something end with XSync, so
 * the server has handled their requests before the test looks through another connection.
 */
#include "NDX11TestWindows.h"

#include <cstring>

// Xlib last, and this source compiled alone (its macros clash with the toolkit's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

NDX11TestWindows::NDX11TestWindows() : display(XOpenDisplay(nullptr)) {}

NDX11TestWindows::~NDX11TestWindows()
{
    // The lists can hold ids only when the connection opened, so there is nothing to release here.
    if (display == nullptr)
        return;
    for (unsigned long window : windows) XDestroyWindow(display, window);
    for (unsigned long pixmap : pixmaps) XFreePixmap(display, pixmap);
    XCloseDisplay(display);
}

unsigned long NDX11TestWindows::Create(const std::optional<QString>& name, const QImage& icon,
                                       QSize size)
{
    if (display == nullptr)
        return 0;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Window window =
        XCreateSimpleWindow(display, root, 0, 0, static_cast<unsigned int>(size.width()),
                            static_cast<unsigned int>(size.height()), 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    if (window == 0)
        return 0;
    // Recorded at once, so that the destructor and MapAgain() cover the window whatever follows.
    windows.push_back(window);

    XWMHints hints;
    std::memset(&hints, 0, sizeof hints);
    if (!icon.isNull())
    {
        // In this format a pixel reads 0xFFRRGGBB. The mask below drops the top byte, so
        // 0xFF0AC81E is drawn as 0x000AC81E, which is the right colour on a display whose pixels
        // are laid out as 0xRRGGBB.
        const QImage rgb = icon.convertToFormat(QImage::Format_RGB32);
        const auto depth = static_cast<unsigned int>(DefaultDepth(display, screen));
        const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned int>(rgb.width()),
                                            static_cast<unsigned int>(rgb.height()), depth);
        pixmaps.push_back(pixmap);
        const GC gc = XCreateGC(display, pixmap, 0, nullptr);
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x)
            {
                XSetForeground(display, gc, rgb.pixel(x, y) & 0x00FFFFFFu);
                XDrawPoint(display, pixmap, gc, x, y);
            }
        XFreeGC(display, gc);
        hints.flags = IconPixmapHint;
        hints.icon_pixmap = pixmap;
    }
    // Kept in a variable because the pointer handed to Xlib below points into it. An empty name is
    // not the same as no name: it passes an empty text, while nullopt passes a null pointer.
    const QByteArray utf8 = name ? name->toUtf8() : QByteArray();
    Xutf8SetWMProperties(display, window, name ? utf8.constData() : nullptr, nullptr, nullptr, 0,
                         nullptr, icon.isNull() ? nullptr : &hints, nullptr);
    // Mapped only after the properties are written, so a window manager that reacts to the map
    // finds the name and icon in place.
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

void NDX11TestWindows::SetIconPixmap(unsigned long window, unsigned long pixmap)
{
    if (display == nullptr)
        return;
    XWMHints hints;
    std::memset(&hints, 0, sizeof hints);
    hints.flags = IconPixmapHint;
    hints.icon_pixmap = pixmap;
    // Replaces the window's whole WM hints, so anything Create() wrote there is gone afterwards.
    XSetWMHints(display, window, &hints);
    XSync(display, False);
}

void NDX11TestWindows::MapAgain()
{
    if (display == nullptr)
        return;
    for (unsigned long window : windows) XMapWindow(display, window);
    XSync(display, False);
}

void NDX11TestWindows::SetRootClientList(const std::vector<unsigned long>& list)
{
    if (display == nullptr)
        return;
    const Atom property = XInternAtom(display, "_NET_CLIENT_LIST", False);
    // Xlib takes format 32 items as longs, so the vector's storage can be passed as it is. An
    // empty list leaves the property present with no items, whereas DeleteRootProperty() makes it
    // absent.
    XChangeProperty(display, DefaultRootWindow(display), property, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    XSync(display, False);
}

void NDX11TestWindows::DeleteRootProperty(const char* name)
{
    if (display == nullptr)
        return;
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False));
    XSync(display, False);
}

/*
 * Collects the screens and windows a user can share, and can ask the window manager to activate a
 * window. PopulateAppScreens adds the screens from a replaceable source function, then walks the
 * window manager's client list over Qt's own X11 connection. A window needs a name to be listed
 * and, unless its title contains "chrome", an icon pixmap in its hints. The default screen source
 * is process-wide state behind a mutex and is read once, in the default constructor, so it must be
 * set before a manager is made.
 */
#include "linux/NDScreenAppShareManager.h"

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "NDLog.h"

// Xlib's macros (None, Bool, Status, ...) clash with names of the toolkit and the tests: this
// source is compiled on its own, with Xlib last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// An icon larger than this is not an icon; nothing of that size is read.
constexpr unsigned int kNDLargestIcon = 1024;

QImage NDDefaultShareIcon()
{
    return QImage(QStringLiteral(":/images/share_no_icon.png"));
}

// The pixmap's pixels: depth 24 opaque, depth 32 with its alpha, depth 1 as a mask (set bits
// opaque black, the others transparent); null for a pixmap that cannot be read.
QImage NDImageFromPixmap(Display* display, Pixmap pixmap)
{
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0)
        return QImage();
    // Checked before XGetImage, so an oversized pixmap is refused without transferring its pixels;
    // 1024 by 1024 still passes.
    if (width == 0 || height == 0 || width > kNDLargestIcon || height > kNDLargestIcon)
        return QImage();
    if (depth != 1 && depth != 24 && depth != 32)
        return QImage();
    XImage* pixels = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return QImage();
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    QImage image;
    if (depth == 1)
    {
        image = QImage(w, h, QImage::Format_Mono);
        image.setColorTable({qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 255)});
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column)
                image.setPixel(column, row, XGetPixel(pixels, column, row) != 0 ? 1 : 0);
    }
    else
    {
        image = QImage(w, h, QImage::Format_ARGB32);
        for (int row = 0; row < h; ++row)
        {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int column = 0; column < w; ++column)
            {
                const auto pixel = static_cast<uint32_t>(XGetPixel(pixels, column, row));
                // At depth 24 the top byte holds no alpha, so it is set to FF: 0x00336699 becomes
                // 0xFF336699. Left at 0, the icon would be fully transparent.
                line[column] = depth == 32 ? pixel : (0xFF000000u | (pixel & 0x00FFFFFFu));
            }
        }
    }
    XDestroyImage(pixels);
    return image;
}

// The window's WM_NAME in the locale's multibyte encoding, read as UTF-8; null without one.
QString NDWindowName(Display* display, Window window)
{
    XTextProperty property{};
    QString name;
    if (XGetWMName(display, window, &property) != 0 && property.value != nullptr &&
        property.nitems > 0)
    {
        char** list = nullptr;
        int count = 0;
        // A positive result counts characters that could not be converted and is accepted; errors
        // are negative. The first string is used, and copied before the list is freed.
        if (XmbTextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0 &&
            list != nullptr && list[0] != nullptr)
            name = QString::fromUtf8(list[0]);
        if (list != nullptr)
            XFreeStringList(list);
    }
    if (property.value != nullptr)
        XFree(property.value);
    return name;
}

Display* NDApplicationDisplay()
{
    if (qGuiApp == nullptr)
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Null when Qt runs on a platform other than X11. The connection belongs to Qt, so callers
    // must not close it.
    return x11 != nullptr ? x11->display() : nullptr;
}

std::mutex& NDDefaultScreenSourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to shared state, so callers must hold NDDefaultScreenSourceMutex while
// using it.
std::function<NDShareScreenSource()>& NDDefaultScreenSource()
{
    static std::function<NDShareScreenSource()> make;
    return make;
}
}  // namespace

// Reaches managers constructed afterwards; existing ones keep their source. An empty function
// leaves new managers without screens.
void NDSetDefaultShareScreenSource(std::function<NDShareScreenSource()> make)
{
    const std::lock_guard<std::mutex> lock(NDDefaultScreenSourceMutex());
    NDDefaultScreenSource() = std::move(make);
}

NDScreenAppShareManager::NDScreenAppShareManager()
{
    std::function<NDShareScreenSource()> make;
    {
        const std::lock_guard<std::mutex> lock(NDDefaultScreenSourceMutex());
        make = NDDefaultScreenSource();
    }
    // Made outside the lock: the maker may look at the bridge.
    if (make)
        screenSource = make();
}

NDScreenAppShareManager::NDScreenAppShareManager(NDShareScreenSource screens)
    : screenSource(std::move(screens))
{
}

void NDScreenAppShareManager::PopulateAppScreens()
{
    AddScreens();
    AddWindows();
}

// Empty because AddWindows already passes an icon along with each window it adds.
void NDScreenAppShareManager::PopulateAppIcon(const NDSharedApplication&, NDSharedApp&) {}

void NDScreenAppShareManager::AddScreens()
{
    if (!screenSource)
        return;
    for (const NDSharedScreen& screen : screenSource()) AddScreen(screen);
}

void NDScreenAppShareManager::AddWindows()
{
    Display* display = NDApplicationDisplay();
    if (display == nullptr)
        return;
    // True asks for an existing atom: 0 means that no client has registered the name, so there is
    // no list to read.
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (clientList == 0)
        return;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units and large enough to fetch the list in one call, so remaining
    // is not consulted.
    const int status =
        XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 0x7FFFFFFFL, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &data);
    // Owns the property data, so the early return below and the normal end both free it.
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (status != Success || data == nullptr || count == 0 || format != 32)
        return;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("###LocalShare###.....Number of sharable windows found=(%1)").arg(count));
    // Format 32 comes as longs.
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long k = 0; k < count; ++k)
    {
        const Window window = windows[k];
        if (window == 0)
        {
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("###LocalShare###.....Skipping window =(%1)").arg(k));
            continue;
        }
        const QString name = NDWindowName(display, window);
        if (name.isEmpty())
        {
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("###LocalShare###.....Status is unsuccessful for window =(%1)")
                       .arg(k));
            continue;
        }
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("###LocalShare###.....Considering window =(%1), name=(%2)")
                   .arg(k)
                   .arg(name));
        // X window IDs fit in 32 bits although Window is a long. Casting the int back to uint32_t
        // gives the ID that NDActivateX11Window takes.
        const int windowId = static_cast<int>(static_cast<uint32_t>(window));
        // Matches anywhere in the title, whatever program owns the window. This comes before the
        // hint check, so a missing icon does not drop these windows.
        if (name.contains(QLatin1String("chrome"), Qt::CaseInsensitive))
        {
            AddApp(NDSharedApp(name, NDDefaultShareIcon(), windowId));
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("###LocalShare###.....Chrome window =(%1), name=(%2)")
                       .arg(k)
                       .arg(name));
            continue;
        }
        XWMHints* hints = XGetWMHints(display, window);
        if (hints == nullptr || hints->icon_pixmap == 0)
        {
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("###LocalShare###.....No hint for window =(%1), name=(%2)")
                       .arg(k)
                       .arg(name));
            if (hints != nullptr)
                XFree(hints);
            // Without an icon pixmap the window is left out, whereas one whose pixmap cannot be
            // read is kept below with the default icon.
            continue;
        }
        QImage icon = NDImageFromPixmap(display, hints->icon_pixmap);
        XFree(hints);
        if (icon.isNull())
            icon = NDDefaultShareIcon();
        AddApp(NDSharedApp(name, icon, windowId));
        ND_LOG(
            ND_LOG_DEBUG,
            QStringLiteral("###LocalShare###.....Added window =(%1), name=(%2)").arg(k).arg(name));
    }
}

void NDActivateX11Window(uint32_t windowId)
{
    // A connection of its own, so this works without a Qt application.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = windowId;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // From a pager or other tool, no timestamp.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = 0;
    // Sent to the root window with the masks a window manager listens on; sent to the window
    // itself, it would reach the application instead. Whether the request is honoured is not
    // reported.
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureNotifyMask | SubstructureRedirectMask, &event);
    // Closing flushes the request.
    XCloseDisplay(display);
}

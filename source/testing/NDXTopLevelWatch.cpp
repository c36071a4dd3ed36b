/*
 * Keeps a history of top-level windows appearing and disappearing, read from the root window's
 * events on a private connection. Events queue up there until Update() drains them: creation, move
 * and resize events keep a table of each window's last place and flag, and a map or unmap copies
 * that state into the history. The history only grows, so a mark is simply its length at some
 * moment. Facts about a window now come from the server instead, and may already differ from the
 * history.
 */
#include "NDXTopLevelWatch.h"

// Xlib last, and this source compiled alone (its macros clash with the toolkit's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
// Xlib has one error handler for the whole process, so the one in force before the watch is kept
// here and put back by the destructor.
XErrorHandler previousHandler = nullptr;

// A window can go between the change that named it and the look at it; the failed request then
// only makes the look come back empty (Xlib's own handler would end the test program).
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// The 32-bit items of a property, empty when it is absent or of another type.
std::vector<unsigned long> Items(Display* display, Window window, const char* name, Atom type)
{
    std::vector<unsigned long> items;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    // Reads at most 64 items; further ones are left out. A window that has gone makes the request
    // fail, and the list stays empty.
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actualType, &format,
                           &count, &after, &data) != Success)
        return items;
    if (data != nullptr && actualType == type && format == 32)
    {
        // Xlib hands 32-bit items as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    // Xlib can hand back a buffer even when there are no items or the type differs, so it is freed
    // apart from the check above.
    if (data != nullptr)
        XFree(data);
    return items;
}
}  // namespace

QString NDXTopLevelFacts::Describe() const
{
    if (!valid)
        return QStringLiteral("gone");
    // Reads like "viewable 171x192+11+818 pid 42 override-redirect
    // _NET_WM_WINDOW_TYPE_POPUP_MENU". The flag brings its own leading space, so nothing is left
    // behind when it is not set.
    return QStringLiteral("%1 %2x%3+%4+%5 pid %6%7 %8")
        .arg(viewable ? QStringLiteral("viewable") : QStringLiteral("not viewable"))
        .arg(geometry.width())
        .arg(geometry.height())
        .arg(geometry.x())
        .arg(geometry.y())
        .arg(pid)
        .arg(overrideRedirect ? QStringLiteral(" override-redirect") : QString())
        .arg(types.join(QLatin1Char(',')));
}

NDXTopLevelWatch::NDXTopLevelWatch() : display(XOpenDisplay(nullptr))
{
    if (display == nullptr)
        return;
    previousHandler = XSetErrorHandler(IgnoreError);
    // This mask reports what happens to the root window's children without taking control of it,
    // so it can be selected beside a running window manager.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // From here on every change reaches this connection.
    XSync(display, False);
}

NDXTopLevelWatch::~NDXTopLevelWatch()
{
    if (display == nullptr)
        return;
    // Closed before the old handler returns, because closing can still bring in errors of earlier
    // requests.
    XCloseDisplay(display);
    XSetErrorHandler(previousHandler);
}

// Finds a window's entry or adds one with an empty place, as for a window made before the watch.
// The reference holds only until the table next grows or shrinks.
NDXTopLevelWatch::Known& NDXTopLevelWatch::Entry(unsigned long window)
{
    for (Known& entry : known)
        if (entry.window == window)
            return entry;
    known.push_back({window, QRect(), false});
    return known.back();
}

void NDXTopLevelWatch::Update()
{
    if (display == nullptr)
        return;
    const Window root = DefaultRootWindow(display);
    // Bounded: a window that maps and unmaps without end must not keep the test here.
    for (int read = 0; read < 10000 && XPending(display) > 0; ++read)
    {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root)
        {
            const XCreateWindowEvent& created = event.xcreatewindow;
            // Overwrites the whole entry, so nothing of an earlier window with the same id
            // remains.
            Entry(created.window) = {created.window,
                                     QRect(created.x, created.y, created.width, created.height),
                                     created.override_redirect != 0};
        }
        else if (event.type == ConfigureNotify && event.xconfigure.event == root)
        {
            const XConfigureEvent& configured = event.xconfigure;
            Known& entry = Entry(configured.window);
            // Only the table changes here; a move or resize adds nothing to the history.
            entry.geometry = QRect(configured.x, configured.y, configured.width, configured.height);
            entry.overrideRedirect = configured.override_redirect != 0;
        }
        else if ((event.type == MapNotify && event.xmap.event == root) ||
                 (event.type == UnmapNotify && event.xunmap.event == root))
        {
            const bool mapped = event.type == MapNotify;
            const unsigned long window = mapped ? event.xmap.window : event.xunmap.window;
            Known& entry = Entry(window);
            // An unmap event carries no override-redirect flag, so the remembered one is used for
            // it.
            if (mapped)
                entry.overrideRedirect = event.xmap.override_redirect != 0;
            // The sequence is the length before the append, which is also the change's index: 0
            // for the first, 1 for the second. Facts() leaves the table alone, so the entry
            // reference is still good.
            changes.push_back({window, mapped, changes.size(), entry.geometry,
                               entry.overrideRedirect, Facts(window).pid});
        }
        else if (event.type == DestroyNotify && event.xdestroywindow.event == root)
        {
            const unsigned long window = event.xdestroywindow.window;
            // Dropped because the server may give the id to a new window. Changes already recorded
            // hold their own copies.
            std::erase_if(known, [&](const Known& entry) { return entry.window == window; });
        }
    }
}

size_t NDXTopLevelWatch::Mark()
{
    // Reads first, so that changes already sent fall before the mark and not after it.
    Update();
    return changes.size();
}

std::vector<NDXTopLevelWatch::Change> NDXTopLevelWatch::ChangesSince(size_t mark)
{
    Update();
    if (mark >= changes.size())
        return {};
    // With five changes read, mark 2 gives those at 2, 3 and 4. The result is a copy, which later
    // reads do not alter.
    return std::vector<Change>(changes.begin() + static_cast<std::ptrdiff_t>(mark), changes.end());
}

// Asks the server and does not call Update(), which itself calls this for each map and unmap.
NDXTopLevelFacts NDXTopLevelWatch::Facts(unsigned long window)
{
    NDXTopLevelFacts facts;
    if (display == nullptr)
        return facts;
    XWindowAttributes attributes;
    // Zero means the window is gone. One that goes just after this still counts as valid, but with
    // pid 0 or no types.
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return facts;
    facts.valid = true;
    facts.viewable = attributes.map_state == IsViewable;
    facts.overrideRedirect = attributes.override_redirect != 0;
    facts.geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
    const std::vector<unsigned long> pid = Items(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid.empty())
        facts.pid = static_cast<pid_t>(pid.front());
    for (const unsigned long atom : Items(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM))
    {
        char* name = XGetAtomName(display, atom);
        if (name == nullptr)
            continue;
        facts.types << QString::fromLatin1(name);
        XFree(name);
    }
    return facts;
}

QString NDXTopLevelWatch::DescribeSince(size_t mark)
{
    QStringList lines;
    // The first part of a line is the recorded state, the part after "now" is asked for while the
    // line is built, so a closed menu can read "mapped" and then "now gone".
    for (const Change& change : ChangesSince(mark))
        lines << QStringLiteral("0x%1 %2 %3x%4+%5+%6 pid %7%8, now %9")
                     .arg(change.window, 0, 16)
                     .arg(change.mapped ? QStringLiteral("mapped") : QStringLiteral("unmapped"))
                     .arg(change.geometry.width())
                     .arg(change.geometry.height())
                     .arg(change.geometry.x())
                     .arg(change.geometry.y())
                     .arg(change.pid)
                     .arg(change.overrideRedirect ? QStringLiteral(" override-redirect")
                                                  : QString())
                     .arg(Facts(change.window).Describe());
    return lines.isEmpty() ? QStringLiteral("no window mapped or unmapped")
                           : lines.join(QLatin1Char('\n'));
}

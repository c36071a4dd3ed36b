/*
 * Answers every query from a list that ScreenGeometryScreens builds anew: the test list while it
 * holds anything, otherwise the toolkit's current screens. A screen index is a position in that
 * list, with the primary screen at 0, so an index kept by a caller may mean another screen once
 * screens come or go. The test list is shared static state without a lock.
 */
#include "NDScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

namespace
{
QVector<NDScreenGeometryScreen>& ScreenGeometryTestScreens()
{
    static QVector<NDScreenGeometryScreen> screens;
    return screens;
}

QVector<NDScreenGeometryScreen> ScreenGeometryScreens()
{
    if (!ScreenGeometryTestScreens().isEmpty())
        return ScreenGeometryTestScreens();
    QVector<NDScreenGeometryScreen> screens;
    // Without an application object there are no screens to ask for; the empty list then becomes
    // -1, 0 or a null rectangle in the queries.
    if (qGuiApp == nullptr)
        return screens;
    // The primary screen first, as in the test lists.
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr)
        screens.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            screens.push_back({screen->geometry(), screen->availableGeometry()});
    return screens;
}
}  // namespace

int NDScreenGeometry::ScreenNumber(QPoint point)
{
    const QVector<NDScreenGeometryScreen> screens = ScreenGeometryScreens();
    int nearest = -1;
    qint64 nearestDistance = 0;
    for (int i = 0; i < screens.size(); ++i)
    {
        const QRect& area = screens[i].geometry;
        if (area.contains(point))
            return i;
        // QRect's right() and bottom() are the last pixels inside. For a 1920x1080 screen at 0, 0
        // they are 1919 and 1079, so the point 1930, 1100 gives dx 11, dy 21 and a squared
        // distance of 562.
        const qint64 dx = point.x() < area.left()    ? area.left() - point.x()
                          : point.x() > area.right() ? point.x() - area.right()
                                                     : 0;
        const qint64 dy = point.y() < area.top()      ? area.top() - point.y()
                          : point.y() > area.bottom() ? point.y() - area.bottom()
                                                      : 0;
        // Squared in 64 bits: an offset of 50000 already gives 2500000000, more than an int holds.
        const qint64 distance = dx * dx + dy * dy;
        // The test for a negative index lets the first screen in, as no distance is below the
        // initial 0.
        if (nearest < 0 || distance < nearestDistance)
        {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

int NDScreenGeometry::PrimaryScreen()
{
    return ScreenGeometryScreens().isEmpty() ? -1 : 0;
}

int NDScreenGeometry::ScreenCount()
{
    return int(ScreenGeometryScreens().size());
}

QRect NDScreenGeometry::Geometry(int screen)
{
    const QVector<NDScreenGeometryScreen> screens = ScreenGeometryScreens();
    // The range check also takes the -1 that ScreenNumber returns without screens, which
    // AvailableGeometryAt passes on unchecked.
    return screen >= 0 && screen < screens.size() ? screens[screen].geometry : QRect();
}

QRect NDScreenGeometry::AvailableGeometry(int screen)
{
    const QVector<NDScreenGeometryScreen> screens = ScreenGeometryScreens();
    return screen >= 0 && screen < screens.size() ? screens[screen].available : QRect();
}

QRect NDScreenGeometry::AvailableGeometryAt(QPoint point)
{
    return AvailableGeometry(ScreenNumber(point));
}

void NDScreenGeometry::SetScreensForTest(const QVector<NDScreenGeometryScreen>& screens)
{
    ScreenGeometryTestScreens() = screens;
}

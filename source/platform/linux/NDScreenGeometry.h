#pragma once
// The screens the call window places its toolbars on: the screen of a point, its geometry and its
// available geometry (the work area), and the primary screen. Over the toolkit's screens, unless a
// test installed screens of its own, so the placement rules can be checked on screens of chosen
// sizes and work areas. GUI thread only.

#include <QPoint>
#include <QRect>
#include <QVector>

struct NDScreenGeometryScreen
{
    QRect geometry;
    QRect available;
};

class NDScreenGeometry
{
public:
    // The index of the screen that holds the point, else of the screen nearest to it (the first
    // of equally near ones); -1 without any screen.
    static int ScreenNumber(QPoint point);
    static int PrimaryScreen();
    static int ScreenCount();
    // Null rectangles for an index without a screen.
    static QRect Geometry(int screen);
    static QRect AvailableGeometry(int screen);
    // The available geometry of the screen of the point.
    static QRect AvailableGeometryAt(QPoint point);

    // Internal: screens of a test's choosing (the first is primary); an empty list gives the
    // toolkit's screens back.
    static void SetScreensForTest(const QVector<NDScreenGeometryScreen>& screens);
};

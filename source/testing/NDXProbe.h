#pragma once
// Test support: outside readers and drivers of real windows on the test's X server. Pictures come
// from ImageMagick's import, window facts from xwininfo and xprop, pointer and keys from xdotool.
// Every driver call waits, bounded, until the toolkit has delivered the event it caused, so a test
// can check the outcome right after the call.

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

struct NDXWindowInfo
{
    bool valid = false;
    QPoint position;
    QSize size;
    int depth = 0;
    bool overrideRedirect = false;
    QString wmName;
    QString netWmName;
    // The lines of WM_NORMAL_HINTS after its heading, trimmed, joined by "\n".
    QString normalHints;
    // The atoms of _NET_WM_STATE, empty when the property is absent.
    QStringList netWmState;
};

class NDXProbe
{
public:
    // The window's picture as the X server holds it; false when import failed. A widget inside a
    // window captures its top-level window.
    bool Capture(QWidget* window);
    const QImage& Captured() const { return captured; }
    // A pixel of the last capture, opaque; an invalid colour outside it.
    QColor Pixel(int x, int y) const;
    // Captures again until every pixel of the widget's own grab() whose alpha is 255 equals the
    // capture at the widget's place in its window, or the time runs out (the last paint may still
    // be on its way). Without a compositor the transparent parts of a translucent window read
    // black on screen, so they are left out. The time bounds the whole wait, not one capture: on
    // a busy machine a single capture may take seconds.
    bool SameAsGrab(QWidget* widget, int timeoutMs = 60000);
    // Pixels of the grab that differ from the last capture (opaque ones only).
    long GrabDifference(QWidget* widget) const;

    static NDXWindowInfo Window(QWidget* window);
    static NDXWindowInfo Window(unsigned long windowId);

    // Moves the pointer to a point of the widget and waits for the toolkit to see it there.
    static bool MouseMove(QWidget* widget, QPoint local);
    // A global point.
    static bool MouseMoveGlobal(QPoint global);
    // Button 1 left, 3 right; each waits for the toolkit's press or release.
    static bool MouseDown(int button = 1);
    static bool MouseUp(int button = 1);
    static bool Click(int button = 1);
    // An xdotool key name ("Escape").
    static bool Key(const QString& key);
    static bool Type(const QString& text);

    // Runs a program, at most timeoutMs; its standard output, or a null string when it failed.
    static QString Run(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

private:
    QImage captured;
};

#pragma once
// The base of the desktop program's top-level windows (over NDWidget) and the small window helpers
// used across the program.
//
// NDWindowWidget gives each window: its geometry saved in the settings store under its object
// name (group = object name, key "bounds") on every hide and close, and restored on the first
// show, keeping the window on a screen; a horizontal shake (login, PIN and room-link windows); one
// restartable single-shot timer whose expiry calls OnDelayedAndFiltered(), so a burst of triggers
// gives one delayed call. Everything here runs on the GUI thread.

#include <QPointer>
#include <QRect>
#include <QScopedPointer>
#include <QWidget>

#include "NDWidget.h"

class QPropertyAnimation;
class QTimer;

class NDWindowWidget : public NDWidget
{
    Q_OBJECT

public:
    explicit NDWindowWidget(QWidget* parent = nullptr);
    ~NDWindowWidget() override;

    // Dialogs switch saving off; then the first show reads nothing and hide and close write
    // nothing.
    void SetSaveWindowBounds(bool save);
    // Writes the current geometry (and logs it) when saving is on and the window has an object
    // name; called before every hide and close.
    virtual void SaveWindowBounds();
    // Sets the stored geometry, or centres the window on the primary screen when it has no object
    // name or nothing usable is stored; nothing when saving is off.
    void RestoreWindowBounds();
    // One step of the shake; callers start it with 0, each finished move runs the next, and step
    // 6 ends it where it began. A shake started while one runs is ignored.
    void Shake(int step);

Q_SIGNALS:
    void ToggleOSXFullScreen();

public Q_SLOTS:
    void OnShakeAnimationFinished();
    void OnToggleOSXFullScreen();
    // Closes the window.
    virtual void OnCommandWClicked();
    // Called once the delayed timer expires; nothing in the base.
    virtual void OnDelayedAndFiltered();

protected:
    // Stops the delayed timer and starts it again with the given interval: a second call before
    // expiry restarts the wait. NDControlledWindowWidget makes both public.
    void StartTimeoutTimer(int milliseconds);
    void StopTimeoutTimer();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    bool saveWindowBounds = true;
    QPropertyAnimation* shakeAnimation = nullptr;
    int32_t shakeStep = 0;
    bool positionedOnce = false;
    QScopedPointer<QTimer> delayedTimer;

private:
    // Where the shake began: each move ends at this place plus the offsets so far, so the window
    // comes back to it even when the platform reports a move late (X11 configure notifications
    // arriving after the next move has started would otherwise shift every later move).
    QPoint shakeOrigin;
};

// The rectangle stored under "bounds" in the group of the window's object name (also for an empty
// name); (0, 0, 0, 0) when nothing is stored. Ignores the window's saving switch.
QRect NDReadSavedWindowBounds(QWidget* window);
// Moves the window to the middle of the primary screen's full geometry, relative to the desktop
// origin: ((W - w) / 2, (H - h) / 2), truncated toward zero.
void NDCenterOnPrimaryScreen(QWidget* window);
// Enables or disables the widget with the pointing hand or the arrow as its cursor; nothing for
// null.
void NDSetEnabledWithCursor(QWidget* widget, bool enabled);
// Sets or clears the stay-on-top hint and adds the bits of Qt::Popup.
void NDSetStayOnTop(QWidget* window, bool onTop);
// Shows the window normal (or maximized when it is maximized and visible), activates and raises
// it.
void NDBringWindowToFront(QWidget* window);
void NDRaiseWindow(QWidget* window);
// Hooks of other platforms; nothing here.
void NDWindowActivatedHook(QWidget* window);
void NDCallWindowConferenceHook(QWidget* window, bool conferenceActive);

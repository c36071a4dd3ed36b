#pragma once
// The small always-on-top strip over the call window that shows which of the user's devices are
// muted: one indicator each for the microphone, the camera and the speaker, only for those muted.
// It is a floating toolbar whose indicators let the mouse pass through, so a press anywhere on it
// reaches the strip, which brings the call window to the front; it paints nothing of its own.
// The call window builds it bare and not framed, so it never hides itself. GUI thread only.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <functional>

#include "NDFloatingToolbar.h"
#include "NDWindowOwner.h"

class NDMuteStatusToolbar : public NDFloatingToolbar
{
public:
    // The owner is the call window's: a press asks it to bring its call window to the front.
    NDMuteStatusToolbar(QWidget* parent, bool framed, bool bare, NDWindowOwner* owner = nullptr);
    ~NDMuteStatusToolbar() override;

    // Adds the indicators of the muted devices behind those already there, in the order
    // microphone (15), camera (16), speaker (14); they show with the next animated show.
    void SetupMuteStatusToolbar(bool microphoneMuted, bool cameraMuted, bool speakerMuted);

    // The strip's geometry for a call window at the global point with the size: 100 pixels left
    // of the window's right edge, 20 below its top, moved sideways into the available area of
    // the screen nearest to the point (the strip's own width plays no part). The size is 0 x 0:
    // the strip's layout gives the window its real size.
    static QRect GetMuteStatusToolbarRect(QPoint windowPosition, QSize windowSize);

    // Internal: what a press does, by default the owner's bringing of the call window to the
    // front; tests install their own. An empty function restores the default.
    using FrontBringer = std::function<void()>;
    static void SetFrontBringer(FrontBringer bringer);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<NDWindowOwner> owner;
};

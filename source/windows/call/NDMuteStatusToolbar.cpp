/*
 * Turns three mute flags into picture buttons on a floating toolbar, works out where that toolbar
 * goes beside the call window, and handles a press on it. The buttons let the mouse through, so a
 * press ends in mousePressEvent, which runs the installed function if there is one and otherwise
 * asks the owner. The installed function is one per process and shared by the strips; the owner is
 * held by each strip.
 */
#include "NDMuteStatusToolbar.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <limits>

#include "NDLog.h"

namespace
{
constexpr int kIndicatorSize = 32;

struct Indicator
{
    uint buttonId;
    uint stateId;
    const char* image;
};

constexpr Indicator kMicrophone{15, 36, ":images/CallWindow/microphoneMute.png"};
constexpr Indicator kCamera{16, 37, ":images/CallWindow/cameraMute.png"};
constexpr Indicator kSpeaker{14, 38, ":images/CallWindow/speakerMute.png"};

// The function object is built on first use and handed out by reference, so SetFrontBringer can
// replace it in place and the next press sees the new one.
NDMuteStatusToolbar::FrontBringer& InstalledBringer()
{
    static NDMuteStatusToolbar::FrontBringer bringer;
    return bringer;
}

// The owner is held through a QPointer, so it arrives here as null both when none was given and
// when it has since been destroyed; a press then leaves an error line and nothing else.
void BringThroughController(NDWindowOwner* controller)
{
    if (!controller)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
              QStringLiteral("No controller to bring the call window to the front"));
        return;
    }
    controller->BringCallWindowToFront();
}

// The screen that holds the point, else the one whose geometry lies closest to it.
QScreen* NearestScreen(QPoint point)
{
    if (QScreen* screen = QGuiApplication::screenAt(point))
        return screen;
    QScreen* nearest = nullptr;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    for (QScreen* screen : QGuiApplication::screens())
    {
        const QRect g = screen->geometry();
        // Zero while the point lies within the screen's span, else the gap to the nearer edge: x =
        // -50 against a left edge of 0 gives 50.
        const qint64 dx = point.x() < g.left()    ? g.left() - point.x()
                          : point.x() > g.right() ? point.x() - g.right()
                                                  : 0;
        const qint64 dy = point.y() < g.top()      ? g.top() - point.y()
                          : point.y() > g.bottom() ? point.y() - g.bottom()
                                                   : 0;
        // Squared distances sort like real ones, so no root is needed, and 64 bits hold the
        // squares. On a tie the screen listed first stays; with no screens the result is null.
        const qint64 distance = dx * dx + dy * dy;
        if (distance < nearestDistance)
        {
            nearest = screen;
            nearestDistance = distance;
        }
    }
    return nearest;
}
}  // namespace

NDMuteStatusToolbar::NDMuteStatusToolbar(QWidget* parent, bool framed, bool bare,
                                         NDWindowOwner* owner)
    : NDFloatingToolbar(parent, kIndicatorSize, kIndicatorSize, framed, bare), owner(owner)
{
}

NDMuteStatusToolbar::~NDMuteStatusToolbar() = default;

void NDMuteStatusToolbar::SetupMuteStatusToolbar(bool microphoneMuted, bool cameraMuted,
                                                 bool speakerMuted)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Creating mute status toolbar with Microphone muted= %1, Camera muted= "
                         "%2, Speaker muted=%3")
              .arg(microphoneMuted ? 1 : 0)
              .arg(cameraMuted ? 1 : 0)
              .arg(speakerMuted ? 1 : 0));
    const auto add = [this](const Indicator& indicator)
    {
        const QString image = QString::fromLatin1(indicator.image);
        NDToolBarButton* button =
            AddButton(indicator.buttonId, indicator.stateId, QString(), image, image);
        button->setAttribute(Qt::WA_NoSystemBackground);
        button->setAttribute(Qt::WA_ShowWithoutActivating);
        // A press on an indicator is a press on the strip.
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
    };
    if (microphoneMuted)
        add(kMicrophone);
    if (cameraMuted)
        add(kCamera);
    if (speakerMuted)
        add(kSpeaker);
}

QRect NDMuteStatusToolbar::GetMuteStatusToolbarRect(QPoint windowPosition, QSize windowSize)
{
    QRect rect(windowPosition.x() + windowSize.width() - 100, windowPosition.y() + 20, 0, 0);
    const QScreen* screen = NearestScreen(windowPosition);
    if (!screen)
        return rect;
    const QRect area = screen->availableGeometry();
    if (area.contains(rect))
        return rect;
    int shift = 0;
    if (rect.left() < area.left())
        shift = area.left() - rect.left() + 10;
    // With an area ending at x = 1919 and a window at x = 1500, 800 wide, left is 2200 and right
    // 2199, so the shift is -290 and left becomes 1910. The height is never corrected.
    if (rect.right() > area.right())
        shift = area.right() - rect.right() - 10;
    rect.translate(shift, 0);
    return rect;
}

void NDMuteStatusToolbar::SetFrontBringer(FrontBringer bringer)
{
    InstalledBringer() = std::move(bringer);
}

void NDMuteStatusToolbar::mousePressEvent(QMouseEvent* event)
{
    if (const FrontBringer& bringer = InstalledBringer())
        bringer();
    else
        BringThroughController(owner);
    // Accepted, so that Qt does not pass the press on to the parent widget.
    event->accept();
}

void NDMuteStatusToolbar::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void NDMuteStatusToolbar::paintEvent(QPaintEvent*)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    // Only the indicators show: the strip has no panel of its own.
    QPainter painter(this);
    painter.end();
}

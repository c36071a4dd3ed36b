/*
 * Paints one picture in a small window of its own and drives its blinking and its tool tip with
 * two Qt timers. Blink and showEvent both lead to StartBlinkTimer; each tick then flips
 * hiddenPhase and requests a repaint, and paintEvent decides from that phase whether to draw. A
 * non-null blinkTimer is the mark of a running blink, so whatever ends a blink has to reset the
 * pointer too.
 */
#include "NDCallWindowWidget.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "NDImage.h"
#include "NDLog.h"

namespace
{
constexpr int kToolTipDelayMs = 250;
}  // namespace

NDCallWindowWidget::NDCallWindowWidget(const QString& imagePath, const QString& toolTip,
                                       QWidget* parent, int blinkInterval, bool blinkOnShow)
    : QWidget(parent),
      image(LoadImage(imagePath)),
      blinkOnShow(blinkOnShow),
      toolTip(toolTip),
      blinkInterval(blinkInterval)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Neither timer gets a parent, so the destructor has to delete them. This one is made once and
    // restarted on every entry, while a blink timer lives for one blink.
    toolTipTimer = new QTimer();
    toolTipTimer->setInterval(kToolTipDelayMs);
    toolTipTimer->setSingleShot(true);
    connect(toolTipTimer, &QTimer::timeout, this, &NDCallWindowWidget::OnToolTipTimerTick);
}

NDCallWindowWidget::~NDCallWindowWidget()
{
    delete blinkTimer;
    delete toolTipTimer;
    delete image;
}

QImage* NDCallWindowWidget::LoadImage(const QString& path)
{
    // Through the image cache, which reads the resource on the first use.
    const NDImage picture(path);
    const QImage* loaded = picture.GetPixmap();
    // The caller owns the result. It is non-null even when nothing was loaded, which sizeHint and
    // paintEvent rely on when they dereference image.
    return loaded ? new QImage(*loaded) : new QImage();
}

void NDCallWindowWidget::SetImage(const QString& path)
{
    delete image;
    image = LoadImage(path);
}

void NDCallWindowWidget::SetToolTipText(const QString& text)
{
    toolTip = text;
}

void NDCallWindowWidget::Blink(int times)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("blink called. number of times: %1").arg(times));
    // tickCount runs on if a blink is already going: Blink(3) called after tick 5 ends it at the
    // next tick, since 6 > 3.
    blinkLimit = times;
    StartBlinkTimer();
}

bool NDCallWindowWidget::IsToolTipTimerActive() const
{
    return toolTipTimer->isActive();
}

void NDCallWindowWidget::StartBlinkTimer()
{
    if (blinkTimer)
        return;
    blinkTimer = new QTimer();
    blinkTimer->setInterval(blinkInterval);
    // The call window's alarm blink ends after a fixed count of ticks: a coarse timer would let
    // that end drift by a twentieth of every interval.
    blinkTimer->setTimerType(Qt::PreciseTimer);
    connect(blinkTimer, &QTimer::timeout, this, &NDCallWindowWidget::OnTimerTick);
    blinkTimer->start();
    // Ticks come through the event loop, so none can slip in between start() and this reset.
    tickCount = 0;
}

void NDCallWindowWidget::StopBlinkTimer()
{
    delete blinkTimer;
    blinkTimer = nullptr;
}

void NDCallWindowWidget::OnTimerTick()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Timer tick"));
    hiddenPhase = !hiddenPhase;
    ++tickCount;
    update();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("blinkCounter %1").arg(tickCount));
    // With a limit of 2, tick 1 hides the icon, tick 2 shows it, and tick 3 flips it to hidden but
    // exceeds the limit, so the phase is forced back to shown below.
    if (blinkLimit != 0 && tickCount > blinkLimit)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Stopping timer"));
        // Usually inside the timer's own timeout: it goes once that emission has returned. The
        // slot is public, so a call without a running blink finds no timer.
        if (blinkTimer)
        {
            blinkTimer->stop();
            blinkTimer->deleteLater();
            blinkTimer = nullptr;
        }
        hiddenPhase = false;
        update();
    }
}

void NDCallWindowWidget::OnToolTipTimerTick()
{
    // isVisible() answers for any tool tip of the application, so one already on screen is not
    // replaced.
    if (!QToolTip::isVisible())
        QToolTip::showText(QCursor::pos(), toolTip, this);
}

QSize NDCallWindowWidget::sizeHint() const
{
    return image->size();
}

void NDCallWindowWidget::mousePressEvent(QMouseEvent*)
{
    emit Clicked();
}

void NDCallWindowWidget::enterEvent(QEnterEvent*)
{
    toolTipTimer->start();
}

void NDCallWindowWidget::leaveEvent(QEvent*)
{
    toolTipTimer->stop();
}

void NDCallWindowWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.save();
    // The phase counts only while a timer exists: a blink cut off by hiding may leave hiddenPhase
    // true, and without a new blink the icon must still be drawn.
    const bool draw = !(blinkTimer && hiddenPhase);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("paint: %1").arg(draw ? 1 : 0));
    if (draw)
    {
        painter.setBrush(QBrush(Qt::transparent, Qt::SolidPattern));
        painter.fillRect(rect(), painter.brush());
        painter.drawImage(QPoint(0, 0), *image);
    }
    else
    {
        painter.setBackground(QBrush(Qt::transparent, Qt::SolidPattern));
        painter.eraseRect(event->rect());
    }
    painter.restore();
}

void NDCallWindowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (blinkOnShow)
        StartBlinkTimer();
}

void NDCallWindowWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (blinkTimer)
        StopBlinkTimer();
}

#include "NDControlsListViewRowWidget.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QListWidgetItem>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTimer>

#include "NDImage.h"

namespace
{
bool g_hoverFrozen = false;
}

NDControlsListViewRowWidget::NDControlsListViewRowWidget(QWidget* parent) : NDWidget(parent)
{
    SetIsSelected(false);
}

NDControlsListViewRowWidget::~NDControlsListViewRowWidget() = default;

void NDControlsListViewRowWidget::SetHovering(bool value)
{
    hovering = value;
    if (value)
        emit Hovering(this);
    OnHoverChanged(value);
}

void NDControlsListViewRowWidget::SetRowEnabled(bool enabled)
{
    rowEnabled = enabled;
    OnRowEnabledChanged(enabled);
}

void NDControlsListViewRowWidget::SetHoverFrozen(bool frozen)
{
    g_hoverFrozen = frozen;
}

QSize NDControlsListViewRowWidget::sizeHint() const
{
    return QSize(100, 30);
}

void NDControlsListViewRowWidget::enterEvent(QEnterEvent* /*event*/)
{
    if (!hoverDisabled && !g_hoverFrozen)
        SetHovering(true);
}

void NDControlsListViewRowWidget::leaveEvent(QEvent* /*event*/)
{
    if (!hoverDisabled && !g_hoverFrozen)
        SetHovering(false);
}

void NDControlsListViewRowWidget::resizeEvent(QResizeEvent* /*event*/)
{
    LayoutContent(QSize(width(), height()));
}

void NDControlsListViewRowWidget::OnHoverChanged(bool /*hovering*/)
{
    update();
}

void NDControlsListViewRowWidget::LayoutContent(const QSize& /*size*/) {}

void NDControlsListViewRowWidget::Refresh()
{
    update();
}

NDControlsListViewBackgroundRowWidget::NDControlsListViewBackgroundRowWidget(QWidget* parent)
    : NDControlsListViewRowWidget(parent)
{
    normalStops = {{0.0, QColor(230, 230, 230)}, {1.0, QColor(240, 240, 240)}};
    hoverStops = {{0.0, QColor(200, 200, 200)}, {1.0, QColor(210, 210, 210)}};
    SetAlpha(0);
}

NDControlsListViewBackgroundRowWidget::~NDControlsListViewBackgroundRowWidget()
{
    QMutexLocker locker(&lock);
    if (expansionTimer != nullptr)
    {
        expansionTimer->stop();
        delete expansionTimer;
        expansionTimer = nullptr;
    }
}

QSize NDControlsListViewBackgroundRowWidget::sizeHint() const
{
    return QSize(120, 30);
}

void NDControlsListViewBackgroundRowWidget::SetAlpha(int value)
{
    alpha = value;
    Refresh();
}

void NDControlsListViewBackgroundRowWidget::Refresh()
{
    update();
}

void NDControlsListViewBackgroundRowWidget::AnimateAlpha(int duration, int from, int to)
{
    // Parentless, as the row does not own it: it deletes itself when it stops, and stops when
    // the row it animates goes.
    auto* animation = new QPropertyAnimation(this, "alpha");
    alphaAnimation = animation;
    animation->setDuration(duration);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NDControlsListViewBackgroundRowWidget::OnHoverChanged(bool hovering)
{
    if (IsHoverDisabled() || !IsExpandOnHover())
        return;
    if (hovering)
    {
        // A hover that restarts before the last wait ended replaces its timer.
        delete expansionTimer;
        expansionTimer = new QTimer;
        expansionTimer->setInterval(250);
        expansionTimer->setSingleShot(true);
        connect(expansionTimer, &QTimer::timeout, this,
                &NDControlsListViewBackgroundRowWidget::OnRowExpansionTimer);
        SetAlpha(255);
        update();
        expansionTimer->start();
        expanded = false;
        return;
    }
    if (expansionTimer != nullptr)
    {
        expansionTimer->stop();
        delete expansionTimer;
        expansionTimer = nullptr;
    }
    if (QListWidgetItem* item = GetListItem())
        item->setSizeHint(QSize(20, GetCollapsedHeight()));
    AnimateAlpha(expanded ? 20 : 0, 255, 0);
}

void NDControlsListViewBackgroundRowWidget::OnRowExpansionTimer()
{
    QMutexLocker locker(&lock);
    if (QListWidgetItem* item = GetListItem())
        item->setSizeHint(QSize(20, GetExpandedHeight()));
    if (expansionTimer != nullptr)
    {
        expansionTimer->deleteLater();
        expansionTimer = nullptr;
    }
    expanded = true;
    AnimateAlpha(20, 0, 255);
}

void NDControlsListViewBackgroundRowWidget::paintEvent(QPaintEvent* event)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.save();
    const QRect area = backgroundStyle == 1 ? QRect(0, 0, width(), height()) : event->rect();
    if (backgroundStyle == 1)
    {
        QLinearGradient gradient(area.topLeft(), area.bottomRight());
        painter.setOpacity(1.0);
        gradient.setStops(normalStops);
        painter.fillRect(area, gradient);
        painter.setOpacity(alpha / 255.0);
        gradient.setStops(hoverStops);
        painter.fillRect(area, gradient);
    }
    else if (backgroundStyle == 2)
    {
        painter.fillRect(area, QBrush(baseColor));
        hoverColor.setAlpha(alpha);
        painter.fillRect(area, QBrush(hoverColor));
    }
    painter.restore();
}

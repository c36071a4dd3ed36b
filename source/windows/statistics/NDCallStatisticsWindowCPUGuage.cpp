#include "NDCallStatisticsWindowCPUGuage.h"

#include <QPainter>
#include <QTimer>

namespace
{
// Draws the picture turned about its centre by the angle (clockwise on screen).
void NDGaugeDrawTurned(QPainter& painter, const QImage& image, double degrees)
{
    const double halfWidth = image.width() / 2.0;
    const double halfHeight = image.height() / 2.0;
    painter.translate(halfWidth, halfHeight);
    painter.rotate(degrees);
    painter.translate(-halfWidth, -halfHeight);
    painter.drawImage(0, 0, image);
}
}  // namespace

NDCallStatisticsWindowCPUGuage::NDCallStatisticsWindowCPUGuage(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
{
    dialImage = new QImage(QStringLiteral(":/images/stats_cpu_gauge_bk.png"));
    needleImage = new QImage(QStringLiteral(":/images/stats_cpu_gauge_hand.png"));
    markerImage = new QImage(QStringLiteral(":/images/stats_cpu_gauge_bug.png"));
    // With a parent these flags leave the gauge a child widget.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    Reset();
    // No parent object: the destructor stops and deletes it before the images go.
    animationTimer = new QTimer;
    animationTimer->setInterval(kStepIntervalMs);
    animationTimer->setSingleShot(false);
    connect(animationTimer, &QTimer::timeout, this, &NDCallStatisticsWindowCPUGuage::OnTimerTick);
}

NDCallStatisticsWindowCPUGuage::~NDCallStatisticsWindowCPUGuage()
{
    delete dialImage;
    delete needleImage;
    delete markerImage;
    if (animationTimer->isActive())
        animationTimer->stop();
    delete animationTimer;
}

void NDCallStatisticsWindowCPUGuage::Reset()
{
    targetValue = 0;
    shownValue = 0;
    peakValue = 0;
}

void NDCallStatisticsWindowCPUGuage::SetValue(int value)
{
    targetValue = value;
    animationTimer->start();
}

bool NDCallStatisticsWindowCPUGuage::IsAnimating() const
{
    return animationTimer->isActive();
}

int NDCallStatisticsWindowCPUGuage::GetStepInterval() const
{
    return animationTimer->interval();
}

void NDCallStatisticsWindowCPUGuage::SetStepIntervalForTest(int milliseconds)
{
    animationTimer->setInterval(milliseconds);
}

void NDCallStatisticsWindowCPUGuage::OnTimerTick()
{
    if (shownValue < targetValue)
        ++shownValue;
    else if (shownValue > targetValue)
        --shownValue;
    else
        animationTimer->stop();
    if (shownValue > peakValue)
        peakValue = shownValue;
    update();
}

void NDCallStatisticsWindowCPUGuage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(0, 0, *dialImage);
    NDGaugeDrawTurned(painter, *needleImage, shownValue * kDegreesPerUnit);
    // The marker is drawn with the painter's default hints.
    painter.restore();
    painter.save();
    NDGaugeDrawTurned(painter, *markerImage, peakValue * kDegreesPerUnit);
    painter.restore();
}

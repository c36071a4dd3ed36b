/*
 * Paints a picture turned by a stored angle, on top of a widget base whose density answer is fixed
 * at false. Each paint therefore hands the image cache 0 before drawing, and the angle takes
 * effect in the repaint that SetRotation() schedules.
 */
#include "NDWidget.h"

#include <QPainter>

NDWidget::NDWidget(QWidget* parent) : QWidget(parent) {}

NDWidget::~NDWidget() = default;

bool NDWidget::IsHighDensityDisplay() const
{
    return false;
}

void NDWidget::SetupPopupWindow() {}

NDImageWidget::NDImageWidget(QWidget* parent) : NDWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

NDImageWidget::~NDImageWidget() = default;

void NDImageWidget::SetImage(const QString& path)
{
    image.load(path);
}

void NDImageWidget::SetRotation(int degrees)
{
    rotation = degrees;
    update();
}

void NDImageWidget::paintEvent(QPaintEvent*)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target(0, 0, width(), height());
    const QSize size = image.GetSize();
    // The picture's own size gives the turning point: a 40 x 20 picture turns about (20, 10) even
    // when stretched over 200 x 100.
    const double cx = size.width() / 2.0;
    const double cy = size.height() / 2.0;
    painter.translate(cx, cy);
    painter.rotate(rotation);
    painter.translate(-cx, -cy);
    image.DrawAt(&painter, target, 1.0);
    painter.restore();
}

/*
 * Paints a vertical line in place of the button's pictures and gives layouts one size as both hint
 * and minimum.
 */
#include "NDToolBarButtonDivider.h"

#include <QPainter>

NDToolBarButtonDivider::NDToolBarButtonDivider(uint buttonId, int lineWidth, QColor colour)
    : NDToolBarButton(buttonId, 0, QString(), QString()), lineWidth(lineWidth), colour(colour)
{
}

NDToolBarButtonDivider::~NDToolBarButtonDivider() = default;

QSize NDToolBarButtonDivider::sizeHint() const
{
    return {lineWidth + 2, 47};
}

QSize NDToolBarButtonDivider::minimumSizeHint() const
{
    return sizeHint();
}

void NDToolBarButtonDivider::paintEvent(QPaintEvent*)
{
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.save();
    painter.setOpacity(GetOpacity());
    QPen pen(colour);
    // Cosmetic, so that scaling the painter does not thicken the line.
    pen.setCosmetic(true);
    painter.setPen(pen);
    const int x = static_cast<int>(width() / 2.0);
    // At the hinted height of 47 the line runs from 6 to 38.
    painter.drawLine(x, 6, x, height() - 9);
    painter.restore();
}

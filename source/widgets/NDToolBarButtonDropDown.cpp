/*
 * Shapes a frameless, translucent popup into a body with an arrow below it. One triangle serves
 * both the window mask and the painting, so both follow the current size and arrowOffset. The host
 * sets the offset and shows the panel, show and hide events are passed on as signals, and losing
 * focus hides it.
 */
#include "NDToolBarButtonDropDown.h"

#include <QPainter>
#include <QPolygon>
#include <QRegion>

namespace
{
// Must equal the height NDToolBarButton adds before showing, or the mask cuts into the body.
constexpr int kArrowArea = 20;
constexpr int kArrowHalfWidth = 10;

// The arrow's triangle: its base on the body's bottom edge, its tip at the panel's bottom edge.
QPolygon ArrowTriangle(int width, int height, int offset)
{
    // Width 200, height 120 and offset -31 put the tip at (69, 120) and the base from 59 to 79 at
    // y 100.
    const double middle = width / 2.0 + offset;
    QPolygon triangle;
    triangle << QPoint(static_cast<int>(middle), height)
             << QPoint(static_cast<int>(middle - kArrowHalfWidth), height - kArrowArea)
             << QPoint(static_cast<int>(middle + kArrowHalfWidth), height - kArrowArea)
             << QPoint(static_cast<int>(middle), height);
    return triangle;
}
}  // namespace

NDToolBarButtonDropDown::NDToolBarButtonDropDown(QWidget* parent) : NDWidget(parent)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowStaysOnTopHint);
    // No background of its own: what a subclass does not paint stays transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_NoSystemBackground);
    SetupPopupWindow();
}

NDToolBarButtonDropDown::~NDToolBarButtonDropDown() = default;

void NDToolBarButtonDropDown::Setup() {}

void NDToolBarButtonDropDown::SetArrowOffset(int pixels)
{
    arrowOffset = pixels;
    UpdateShape();
}

void NDToolBarButtonDropDown::UpdateShape()
{
    const int w = width();
    const int h = height();
    // No body would remain above the arrow strip, so the panel goes unmasked.
    if (w <= 0 || h <= kArrowArea)
    {
        clearMask();
        return;
    }
    QRegion shape(0, 0, w, h - kArrowArea);
    // Beside the arrow the strip is outside the mask, so it neither shows nor takes mouse clicks.
    shape += QRegion(ArrowTriangle(w, h, arrowOffset), Qt::OddEvenFill);
    setMask(shape);
}

void NDToolBarButtonDropDown::resizeEvent(QResizeEvent* event)
{
    NDWidget::resizeEvent(event);
    // The mask is in fixed pixels and must be rebuilt for the new size.
    UpdateShape();
}

int NDToolBarButtonDropDown::GetArrowOffset() const
{
    return arrowOffset;
}

bool NDToolBarButtonDropDown::CanShrinkToScreen() const
{
    return canShrinkToScreen;
}

void NDToolBarButtonDropDown::SetCanShrinkToScreen(bool canShrink)
{
    canShrinkToScreen = canShrink;
}

bool NDToolBarButtonDropDown::event(QEvent* event)
{
    return NDWidget::event(event);
}

void NDToolBarButtonDropDown::focusOutEvent(QFocusEvent* event)
{
    NDWidget::focusOutEvent(event);
    hide();
}

void NDToolBarButtonDropDown::paintEvent(QPaintEvent* event)
{
    NDWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255), Qt::SolidPattern));
    painter.drawPolygon(ArrowTriangle(width(), height(), arrowOffset), Qt::OddEvenFill);
    painter.restore();
}

void NDToolBarButtonDropDown::closeEvent(QCloseEvent* event)
{
    NDWidget::closeEvent(event);
    // Closing a visible panel also hides it, and hideEvent emits the same signal, so receivers
    // must accept it twice.
    emit DropDownInActive(this);
}

void NDToolBarButtonDropDown::showEvent(QShowEvent* event)
{
    NDWidget::showEvent(event);
    emit DropDownActive(this);
}

void NDToolBarButtonDropDown::hideEvent(QHideEvent* event)
{
    NDWidget::hideEvent(event);
    emit DropDownInActive(this);
}

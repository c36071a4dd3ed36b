#include "NDToolBarButtonDropDown.h"

#include <QPainter>
#include <QPolygon>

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
    const double w = width();
    const int h = height();
    const double middle = w / 2.0 + arrowOffset;
    QPolygon triangle;
    triangle << QPoint(static_cast<int>(middle), h) << QPoint(static_cast<int>(middle - 10), h - 20)
             << QPoint(static_cast<int>(middle + 10), h - 20)
             << QPoint(static_cast<int>(middle), h);
    painter.drawPolygon(triangle, Qt::OddEvenFill);
    painter.restore();
}

void NDToolBarButtonDropDown::closeEvent(QCloseEvent* event)
{
    NDWidget::closeEvent(event);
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

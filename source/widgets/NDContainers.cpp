/*
 * Implements a horizontal box layout that remembers one widget, and an overlay whose mouse
 * attribute decides whether it or what lies below gets the events.
 */
#include "NDContainers.h"

NDHLayout::NDHLayout(QWidget* parent) : QHBoxLayout(parent) {}

NDHLayout::~NDHLayout() = default;

void NDHLayout::SetButton(QWidget* value)
{
    button = value;
}

QWidget* NDHLayout::GetButton() const
{
    return button;
}

NDSpecialEffectParentWidget::NDSpecialEffectParentWidget(QWidget* parent, QWidget* covered)
    : QWidget(parent)
{
    // The covered widget only names the area; its geometry is the caller's to give.
    Q_UNUSED(covered);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

NDSpecialEffectParentWidget::~NDSpecialEffectParentWidget() = default;

void NDSpecialEffectParentWidget::SetMouseEventsEnabled(bool enabled)
{
    // Inverted, because the Qt attribute stands for transparency: enabling the overlay's mouse
    // events clears it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

void NDSpecialEffectParentWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void NDSpecialEffectParentWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

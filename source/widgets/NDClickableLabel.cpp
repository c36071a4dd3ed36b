#include "NDClickableLabel.h"

#include <QMouseEvent>

NDClickableLabel::NDClickableLabel(QWidget* parent) : QLabel(parent) {}

NDClickableLabel::~NDClickableLabel() = default;

void NDClickableLabel::mousePressEvent(QMouseEvent* event)
{
    // Kept here: the button underneath shows no pressed picture for a press on its caption.
    event->accept();
}

void NDClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    emit Clicked();
}

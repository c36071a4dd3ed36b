#include "NDContainers.h"

NDHLayout::NDHLayout(QWidget* parent) : QHBoxLayout(parent) {}

void NDHLayout::SetButton(QWidget* value)
{
    button = value;
}

QWidget* NDHLayout::GetButton() const
{
    return button;
}

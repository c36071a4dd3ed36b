/*
 * A controlled window that takes a default object name unless it already has one.
 */
#include "NDDevSettings.h"

NDDevSettings::NDDevSettings(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDDevSettings"));
}

NDDevSettings::~NDDevSettings() = default;

/*
 * Stores the details of the join to repeat and whether the prompt is active.
 */
#include "NDRoomLinkPin.h"

NDRoomLinkPin::NDRoomLinkPin(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDRoomLinkPin"));
}

NDRoomLinkPin::~NDRoomLinkPin() = default;

// Does not touch active: after SetActive(false) it stays false through a new prompt.
void NDRoomLinkPin::ShowPrompt(const QString& linkPortal, const QString& linkRoomKey,
                               const QString& joinName, bool guestJoin, QWidget* window)
{
    portal = linkPortal;
    roomKey = linkRoomKey;
    name = joinName;
    pending = guestJoin;
    // Guarded, so it becomes null if that window is deleted first.
    stayWith = window;
}

void NDRoomLinkPin::SetActive(bool value)
{
    active = value;
}

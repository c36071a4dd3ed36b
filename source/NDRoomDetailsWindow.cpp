/*
 * Shows one room from its own copy, so the caller's contact may go after SetContact returns.
 * Answers are freed unread and a contact refresh changes nothing.
 */
#include "NDRoomDetailsWindow.h"

#include "NDContact.h"
#include "NDRequestResponse.h"

NDRoomDetailsWindow::NDRoomDetailsWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDRoomDetailsWindow"));
}

NDRoomDetailsWindow::~NDRoomDetailsWindow() = default;

void NDRoomDetailsWindow::SetContact(NDContact* contact)
{
    // A null contact leaves the previous room and id in place.
    if (contact == nullptr)
        return;
    room = QSharedPointer<NDContact>::create(*contact);
    loadedEntityId = contact->GetEntityID();
}

void NDRoomDetailsWindow::OnResponse(NDRequestResponse* response)
{
    delete response;
}

void NDRoomDetailsWindow::OnRefreshContact(NDContact*) {}

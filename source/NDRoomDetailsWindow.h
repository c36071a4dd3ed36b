#pragma once
// The room details window: one room of the user's contacts with its links and PINs. The
// controller makes it on first use, without parent, loads the room to show into it and deletes it
// when the user signs out. GUI thread only.

#include <QSharedPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDContact;
class NDRequestResponse;

class NDRoomDetailsWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDRoomDetailsWindow(QWidget* parent, NDController* controller);
    ~NDRoomDetailsWindow() override;

    // Keeps a copy of the room (not null) and its entity id.
    void SetContact(NDContact* contact);
    // The window's own copy of the room last loaded; null before the first.
    QSharedPointer<NDContact> GetRoom() const { return room; }
    QString GetLoadedEntityId() const { return loadedEntityId; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    // Takes the answer over; it is freed here.
    void OnResponse(NDRequestResponse* response);
    void OnRefreshContact(NDContact* contact);

private:
    QSharedPointer<NDContact> room;
    QString loadedEntityId;
};

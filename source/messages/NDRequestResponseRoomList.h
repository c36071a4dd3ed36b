#pragma once
// The rooms of one member (1058): the favourites window asks with the member's entity id; the
// bridge answers with a new listing that carries the request's id and entity id.

#include <QString>

#include "NDRequestResponseBuddyList.h"

class NDRequestResponseRoomList : public NDRequestResponseBuddyList
{
public:
    NDRequestResponseRoomList();

    QString GetContactEntityId() const { return contactEntityId; }
    void SetContactEntityId(const QString& value) { contactEntityId = value; }

private:
    QString contactEntityId;
};

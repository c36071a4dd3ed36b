#pragma once
// Adds a contact to the favourites (operation 1) or removes it (2), by entity id; operation 0 is
// refused unanswered.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseAddRemoveFromFavorites : public NDRequestResponse
{
public:
    NDRequestResponseAddRemoveFromFavorites();

    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    QString GetEntityId() const { return entityId; }
    void SetEntityId(const QString& value) { entityId = value; }

private:
    int operation = 0;
    QString entityId;
};

#pragma once
// Asks for the owner of a room contact; the bridge fills the owner from the portal's answer.

#include "NDContact.h"
#include "NDRequestResponse.h"

class NDRequestResponseGetContactOwner : public NDRequestResponse
{
public:
    explicit NDRequestResponseGetContactOwner(const NDContact& room);

    NDContact GetContact() const { return contact; }
    NDContact GetOwner() const { return owner; }
    void SetOwner(const NDContact& value) { owner = value; }

private:
    NDContact contact;
    NDContact owner;
};

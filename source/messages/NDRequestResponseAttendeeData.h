#pragma once
// Messages about one participant, named by its URI. The base is never made by itself: each
// subclass gives its request type. The bridge reports a far-end camera status of a participant
// as AttendeeHide (status 1) or AttendeeConnection (status 0); both carry type 1034 and every
// receiver treats them alike. Each keeps the status it stands for as its detail code.

#include <QString>

#include "NDRequestResponse.h"

class NDRequestResponseAttendeeData : public NDRequestResponse
{
public:
    QString GetAttendeeUri() const { return attendeeUri; }
    void SetAttendeeUri(const QString& value) { attendeeUri = value; }

protected:
    explicit NDRequestResponseAttendeeData(int requestType);

private:
    QString attendeeUri;
};

class NDRequestResponseAttendeeHide : public NDRequestResponseAttendeeData
{
public:
    NDRequestResponseAttendeeHide();
};

class NDRequestResponseAttendeeConnection : public NDRequestResponseAttendeeData
{
public:
    NDRequestResponseAttendeeConnection();
};

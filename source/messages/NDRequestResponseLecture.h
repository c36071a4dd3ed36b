#pragma once
// Lecture mode: the user's request to raise (operation 0) or lower (1) the hand, or a notice of
// the lecture's course (operation 2) with its event.

#include <QString>

#include "NDRequestResponse.h"

namespace NDRequestResponseLectureDefs
{
enum Notification
{
    Listen = 0,
    Stop = 1,
    Present = 2,
    // Another participant presents; an empty presenter means nobody does.
    PresenterChanged = 3,
    HandRaised = 4,
    HandCleared = 5,
    AllowedToSpeak = 6,
    // The event of a user's request.
    NoNotification = 7,
};
}  // namespace NDRequestResponseLectureDefs

class NDRequestResponseLecture : public NDRequestResponse
{
public:
    // The user's request: no event, no presenter.
    explicit NDRequestResponseLecture(int operation);
    // A notice: operation 2.
    explicit NDRequestResponseLecture(NDRequestResponseLectureDefs::Notification notification);
    NDRequestResponseLecture(NDRequestResponseLectureDefs::Notification notification,
                             const QString& presenter);

    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    int GetNotification() const { return notification; }
    void SetNotification(int value) { notification = value; }
    QString GetPresenter() const { return presenter; }
    void SetPresenter(const QString& value) { presenter = value; }

private:
    int operation;
    int notification;
    QString presenter;
};

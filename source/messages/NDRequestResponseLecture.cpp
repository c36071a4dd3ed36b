#include "NDRequestResponseLecture.h"

NDRequestResponseLecture::NDRequestResponseLecture(int operation)
    : NDRequestResponse(ND_REQUEST_TYPE_LECTURE),
      operation(operation),
      notification(NDRequestResponseLectureDefs::NoNotification)
{
}

NDRequestResponseLecture::NDRequestResponseLecture(
    NDRequestResponseLectureDefs::Notification notification)
    : NDRequestResponse(ND_REQUEST_TYPE_LECTURE), operation(2), notification(notification)
{
}

NDRequestResponseLecture::NDRequestResponseLecture(
    NDRequestResponseLectureDefs::Notification notification, const QString& presenter)
    : NDRequestResponse(ND_REQUEST_TYPE_LECTURE),
      operation(2),
      notification(notification),
      presenter(presenter)
{
}

#pragma once
// The message that carries one request of the desktop (or one notification of the client bridge)
// and, filled in, its answer. A window or the controller makes it with new and emits it; the
// controller passes it to the bridge's thread, the bridge writes the answer into the same object
// and sends it back; whoever ends the road deletes it. One thread holds it at a time, handed over
// through queued signals, so the base has no lock; subclasses whose lists another thread fills
// while the object is in use keep a lock of their own.

#include <QDateTime>
#include <QObject>

#include "NDRequestTypes.h"

class NDRequestResponse : public QObject
{
    Q_OBJECT

public:
    // The request id is the process's next one; status, detail and error code 0; created now;
    // no parent.
    explicit NDRequestResponse(int requestType);
    ~NDRequestResponse() override;

    int GetRequestType() const { return requestType; }
    int GetRequestId() const { return requestId; }
    // Only for a further answer object that must carry the id of the request it answers.
    void SetRequestId(int id) { requestId = id; }
    // 0 not answered, 1 answered, 2 failed.
    int GetStatus() const { return status; }
    void SetStatus(int value) { status = value; }
    int GetErrorCode() const { return errorCode; }
    void SetErrorCode(int code) { errorCode = code; }
    // The error code, then status 2.
    void SetFailed(int code);
    int GetDetailCode() const { return detailCode; }
    void SetDetailCode(int code) { detailCode = code; }
    QDateTime GetCreationTime() const { return creationTime; }
    // Null until the bridge sends the answer.
    QDateTime GetAnswerTime() const { return answerTime; }
    void SetAnswerTime();

private:
    int requestId;
    int requestType;
    int status = 0;
    int detailCode = 0;
    QDateTime creationTime;
    QDateTime answerTime;
    int errorCode = 0;
};

// Messages alive in the process: every desktop test ends with the count it started with.
int NDRequestResponseLiveCount();

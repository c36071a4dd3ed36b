// Prepares and ends far-end camera control of one participant on the bridge thread: pins the
// participant, saves the layout in force and sets the participant limit to 0; when control ends
// it unpins and puts the saved limit back. Preparation that does not complete in time is rolled
// back. Created, driven and destroyed on the bridge thread only; nothing is locked.
#pragma once

#include <QObject>
#include <QSharedPointer>

class NDNabroClientPlugIn;
class NDRequestResponse;
class NDRequestResponseAttendeeFeccControl;
class NDRequestResponseConferenceLayout;
class QState;
class QStateMachine;
class QTimer;

class NDFeccFsm : public QObject
{
    Q_OBJECT

public:
    // Copies the control flag and participant URI of the request (neither kept nor freed) and
    // starts the machine; without a request the object stays inert.
    NDFeccFsm(NDNabroClientPlugIn* bridge, NDRequestResponse* request);
    // Also frees an object still waiting in the hand-over slot: the bridge hands the machine
    // objects of its own, so nobody else would.
    ~NDFeccFsm() override;

    void InitializeFeccFsms();
    bool IsBusy() const;

    // Takes over the object; one still held from an earlier hand-over is deleted first.
    void SetBridgeResponse(NDRequestResponse* response);
    NDRequestResponse* GetBridgeResponse() const { return bridgeResponse; }

    NDRequestResponseConferenceLayout* CreateSavedLayout();
    void ClearSavedLayout();
    NDRequestResponseConferenceLayout* GetSavedLayout() const;
    NDRequestResponseAttendeeFeccControl* GetControlRequest() const;
    // The machine's own time-out timer while it prepares, else null (tests).
    QTimer* GetTimer() const { return timer.data(); }

    void SendControlResponse(NDRequestResponse* control);

Q_SIGNALS:
    void FeccSentClear();
    void FeccTimeOut();

public Q_SLOTS:
    void OnEnteredFeccIdle();
    void OnEnteredFeccReceivedControlRequest();
    void OnEnteredFeccPinned();
    void OnEnteredFeccKnowsPreviousLayout();
    void OnEnteredFeccControlling();
    void OnEnteredFeccBeginRollback();
    void OnEnteredFeccReceivedClearRequest();
    void OnFeccTimerExpired();

private:
    // The hand-over slot's object, taken out of the slot (the caller deletes it).
    NDRequestResponse* TakeBridgeResponse();

    NDRequestResponse* bridgeResponse = nullptr;
    NDNabroClientPlugIn* bridge = nullptr;
    QSharedPointer<QStateMachine> machine;
    QSharedPointer<QState> idle;
    QSharedPointer<QState> receivedControlRequest;
    QSharedPointer<QState> pinned;
    QSharedPointer<QState> knowsPreviousLayout;
    QSharedPointer<QState> controlling;
    QSharedPointer<QState> beginRollback;
    QSharedPointer<QState> receivedClearRequest;
    QSharedPointer<QTimer> timer;
    QSharedPointer<NDRequestResponseAttendeeFeccControl> controlRequest;
    QSharedPointer<NDRequestResponseConferenceLayout> savedLayout;
};

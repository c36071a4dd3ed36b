#pragma once
// The window of a ringing incoming call or invitation into a room: it names the caller, rings
// (one looping sound request to the client library, and the platform call alert every 1.5 s),
// and lets the user answer or decline. A call that ends unanswered is written to the stored
// missed-calls list (group "NDMissedCalls", key "missedcalls": entries "<stamp>      <caller>",
// newest first, joined by ";"), and the missed-calls window is shown.
//
// The controller makes one window, without parent, keeps it for the whole run, connects
// SendRequest to its request handling (it takes ownership of every request) and drives it with
// SetDirectCall, SetCallerName and ShowCallState. Closing the window while it rings declines the
// call. The window never stops the ring sound: the client library ends it when the call leaves
// its answering state. GUI thread only.

#include <QDateTime>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class QTimer;

namespace Ui
{
class NDIncomingCallWindow;
}

// Run while an incoming call rings and once when one is answered automatically; it receives a
// freshly made, empty object. Nothing on this platform.
void NDPlatformCallAlert(QSharedPointer<QObject> context);

class NDIncomingCallWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDIncomingCallWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDIncomingCallWindow() override;

    void SetCallerName(const QString& name) { callerName = name; }
    // True for a person-to-person call, false for an invitation into a room.
    void SetDirectCall(bool direct) { directCall = direct; }

    // 1 ringing, 2 answered automatically, 3 cancelled by the caller, 4 not answered in time,
    // 5 the incoming call ended; 6 and 7 are set by Answer and Decline. Any other value is only
    // stored.
    void ShowCallState(int state);
    // Internal: the same with the moment the window takes as now (the stamp of a missed call and
    // the time in its label).
    void ShowCallStateAt(int state, const QDateTime& now);
    int GetCallState() const { return callState; }
    // Internal, for tests.
    const QTimer* GetRingTimer() const { return ringTimer.data(); }

    void StartCallSound();

    // Writes one missed call in front of the stored list. A ";" in the name is stored as ",",
    // because ";" separates the entries.
    static void RecordMissedCall(const QString& callerName, const QString& stamp);

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void OnAccept();
    void OnDecline();
    void onDetails();
    void OnSoundTimerTimeout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The key's text with "<strong>", the escaped caller name and "</strong>" put in one pass.
    QString CallerText(const char* key) const;
    void ShowButtons(bool ringing);

    QScopedPointer<Ui::NDIncomingCallWindow> ui;
    int callState = 0;
    QString callerName;
    QScopedPointer<QTimer> ringTimer;
    bool directCall = false;
};

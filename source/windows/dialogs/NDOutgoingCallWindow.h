#pragma once
// The small frameless window that stays on top while the user calls a contact directly: the
// calling text over a count-down bar, a looping ring, and a button that cancels the call (shown
// only after a short delay). A decline, the portal's refusal or the count-down's end switches it
// to an outcome text with an OK button that closes it.
//
// The favourites window owns it: it connects AbortingCall() to its cancel of the call request and
// closes the window when the call is answered. AbortingCall() is emitted at most once per window:
// by Cancel, or by the count-down's end, so that a call nobody answered does not go on ringing at
// the far end; never after the call has ended (a decline, a refusal, or the window closed by its
// owner).
// The window sends no request of its own. GUI thread only.

#include <QSharedPointer>
#include <QString>

#include "NDWindowWidget.h"

class NDImageWidget;
class NDRequestResponse;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QSoundEffect;
class QTimer;

class NDOutgoingCallWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    static constexpr int kCountDownMs = 30000;
    static constexpr int kCancelDelayMs = 3000;

    explicit NDOutgoingCallWindow(QWidget* parent);
    ~NDOutgoingCallWindow() override;

    // Sets the text (plain text) and starts the ring.
    void ShowCallingText(QString text);
    void ShowDeclined();
    // The portal refused the call: it ends here, with no request of the window's own.
    void ShowRefused();
    void SetCalleeName(QString name) { calleeName = name; }
    QString GetCalleeName() const { return calleeName; }
    // The call's outcome (declined, refused, no response) is shown with OK, for the user to close.
    bool IsShowingOutcome() const { return showingOutcome; }
    // The text when it has at most maxLength characters, else its first maxLength - 3 and "...".
    static QString ElideText(QString text, int maxLength);

    // Internal, for tests: the count-down, the cancel delay and the ring; a test restarts the
    // first two with lower durations.
    QPropertyAnimation* GetCountDown() const { return countDown; }
    QTimer* GetCancelTimer() const { return cancelTimer.data(); }
    QSoundEffect* GetRing() const { return ring.data(); }
    void SetCountDownForTest(int milliseconds);
    void SetCancelDelayForTest(int milliseconds);

Q_SIGNALS:
    void AbortingCall();
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void OnAbortClicked();
    void OnTimeout();
    void OnOk();
    void OnSoundTimerTimeout();
    void OnTimerToEnableCancel();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SwitchToOk();
    void StopRing();

    QWidget* client;
    QPushButton* actionButton;
    QLabel* callText;
    NDImageWidget* logo;
    QProgressBar* progressBar;
    QPropertyAnimation* countDown;
    QString calleeName;
    QSharedPointer<QSoundEffect> ring;
    QSharedPointer<QTimer> cancelTimer;
    QMetaObject::Connection buttonRole;
    // Set once the call has ended for this window: cancelled, declined, timed out or closed.
    bool callEnded = false;
    bool showingOutcome = false;
};

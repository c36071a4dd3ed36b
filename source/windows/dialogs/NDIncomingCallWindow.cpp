/*
 * Drives the incoming-call window by a state number. ShowCallState stores it in callState and acts
 * on it: ringing sends a sound request and starts the repeating alert, an automatic answer goes
 * straight to OnAccept, and an ended call closes the window and opens the missed-calls list.
 * closeEvent reads the same callState and declines while it is 1, so the answer, decline and ended
 * paths change the state before they call close(). The caller name and direct-call flag must be
 * set before ShowCallState, which builds the label from them but does not show the window.
 */
#include "NDIncomingCallWindow.h"

#include <QCloseEvent>
#include <QLocale>
#include <QTimer>

#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDMissedCalls.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponsePlaySound.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "ui_NDIncomingCallWindow.h"

namespace
{
constexpr int kNDIncomingCallWindowLogoImage80 = 1;
constexpr int kRingIntervalMs = 1500;

QString Address(const void* object)
{
    return QString::number(reinterpret_cast<quintptr>(object));
}

// The missed-call label's time: a 12-hour clock only where the locale's own long time format
// uses one.
QString ShortTimeText(const QDateTime& now)
{
    // With an "ap" in the locale's format 15:07 reads "3:07 pm", otherwise "15:07".
    const QString longFormat = QLocale().timeFormat(QLocale::LongFormat);
    const bool twelveHour =
        longFormat.contains(QStringLiteral("ap")) || longFormat.contains(QStringLiteral("AP"));
    return now.toString(twelveHour ? QStringLiteral("h:mm ap") : QStringLiteral("hh:mm"));
}
}  // namespace

void NDPlatformCallAlert(QSharedPointer<QObject> context)
{
    Q_UNUSED(context);
}

NDIncomingCallWindow::NDIncomingCallWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDIncomingCallWindow)
{
    ui->setupUi(this);
    SetSaveWindowBounds(false);
    NDCenterOnPrimaryScreen(this);
    ui->IncomingCallWindowTextLabel->setText(QString());
    // Qt hides a widget when its flags are changed this way, so this belongs here, before the
    // window is shown.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    connect(ui->acceptButton, &QPushButton::clicked, this, &NDIncomingCallWindow::OnAccept);
    connect(ui->declineButton, &QPushButton::clicked, this, &NDIncomingCallWindow::OnDecline);
    connect(ui->okButton, &QPushButton::clicked, this, &NDIncomingCallWindow::onDetails);

    callState = 0;
    // The timer has no parent: the scoped pointer alone deletes it.
    ringTimer.reset(new QTimer);
    ringTimer->setInterval(kRingIntervalMs);
    ringTimer->setSingleShot(false);
    connect(ringTimer.data(), &QTimer::timeout, this, &NDIncomingCallWindow::OnSoundTimerTimeout);

    ui->Logo80x80->setStyleSheet(
        QStringLiteral("background-image: url(%1)")
            .arg(*NDCustomizationManager::GetImagePath(kNDIncomingCallWindowLogoImage80)));
    // No button shows until a state picks the set through ShowButtons.
    ui->acceptButton->hide();
    ui->declineButton->hide();
    ui->okButton->hide();
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
}

// Defined here because the scoped pointers need the full types of the form and the timer, which
// the header only declares.
NDIncomingCallWindow::~NDIncomingCallWindow() = default;

QString NDIncomingCallWindow::CallerText(const char* key) const
{
    // The name comes from the far end or the portal: escaped, it cannot add markup (or make the
    // label load a local picture), and the one-pass arg keeps a "%" in it as it is.
    return NDTranslate(key).arg(QStringLiteral("<strong>"), callerName.toHtmlEscaped(),
                                QStringLiteral("</strong>"));
}

void NDIncomingCallWindow::ShowButtons(bool ringing)
{
    ui->acceptButton->setVisible(ringing);
    ui->declineButton->setVisible(ringing);
    ui->okButton->setVisible(!ringing);
}

void NDIncomingCallWindow::ShowCallState(int state)
{
    ShowCallStateAt(state, QDateTime::currentDateTime());
}

void NDIncomingCallWindow::ShowCallStateAt(int state, const QDateTime& now)
{
    // Stored before the switch because the close() calls reached from it run closeEvent, which
    // would decline if it still found 1. For state 2 the nested OnAccept moves the value on, so it
    // is 6 on return.
    callState = state;
    const QString stamp = now.toString(QStringLiteral("dd MMM yyyy  h:mmAP"));
    switch (state)
    {
        case 1:
        case 2:
            ShowButtons(true);
            ui->IncomingCallWindowTextLabel->setText(
                CallerText(directCall ? "APP_STRINGS_UND_INCOMING_CALL_FROM"
                                      : "APP_STRINGS_UND_INCOMING_INVITATION_FROM"));
            if (state == 1)
                StartCallSound();
            else
                OnAccept();
            break;
        case 3:
        case 4:
        {
            ShowButtons(false);
            QString text;
            if (state == 3)
                text = CallerText(directCall ? "APP_STRINGS_UND_INCOMING_CALL_CANCELLED"
                                             : "APP_STRINGS_UND_INCOMING_INVITATION_CANCELLED");
            else
                text = CallerText(directCall ? "APP_STRINGS_UND_INCOMING_CALL_MISSED"
                                             : "APP_STRINGS_UND_INCOMING_INVITATION_MISSED") +
                       QStringLiteral(" (") + ShortTimeText(now) + QStringLiteral(")");
            ui->IncomingCallWindowTextLabel->setText(text);
            // The entry is stored before onDetails opens the missed-calls window. Its stamp is in
            // 12-hour form whatever the locale, unlike the time in the label.
            RecordMissedCall(callerName, stamp);
            ringTimer->stop();
            onDetails();
            break;
        }
        // Opens the missed-calls list like 3 and 4, but records nothing and leaves the label as it
        // was.
        case 5:
            ShowButtons(false);
            ringTimer->stop();
            onDetails();
            break;
        default:
            break;
    }
}

void NDIncomingCallWindow::RecordMissedCall(const QString& callerName, const QString& stamp)
{
    QString name = callerName;
    name.replace(QLatin1Char(';'), QLatin1Char(','));
    // Both values go in with one arg call, so a "%1" inside a name is not replaced.
    const QString entry = QStringLiteral("%1      %2").arg(stamp, name);
    const QVariant stored =
        NDSettingsRead(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"));
    const QString old = stored.isValid() ? stored.toString() : QString();
    // With "B" stored, a new "A" gives "A;B"; an empty or unset list gives just "A", without a
    // separator. Repeated calls from one person stay separate entries.
    const QString value = old.isEmpty() ? entry : entry + QLatin1Char(';') + old;
    NDSettingsWrite(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"), value);
}

void NDIncomingCallWindow::StartCallSound()
{
    // The timer first fires after a full interval, so the first alert is made by hand.
    OnSoundTimerTimeout();
    auto* request =
        new NDRequestResponsePlaySound(NDResourcesPath() + QStringLiteral("/incomingCall.wav"),
                                       NDRequestResponsePlaySoundDefs::Ringtone);
    if (request->Load())
    {
        // Logged before the signal: the receiver owns the request afterwards and may already have
        // deleted it.
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral(" .......ND_PLAY_SOUND_IN_LOOP .req=(%1) allocated! and id=(%2)")
                  .arg(Address(request))
                  .arg(request->GetRequestId()));
        Q_EMIT SendRequest(request);
    }
    else
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("loop: Ignoring sound request = %1").arg(Address(request)));
        // A request that did not load is never handed over, so it is deleted here. The alert timer
        // still starts.
        delete request;
    }
    ringTimer->start();
}

void NDIncomingCallWindow::OnSoundTimerTimeout()
{
    // The object lives only as long as someone holds the pointer; with the empty function above it
    // is gone when this statement ends.
    NDPlatformCallAlert(QSharedPointer<QObject>(new QObject));
}

void NDIncomingCallWindow::OnAccept()
{
    ringTimer->stop();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Accepting Incoming Call from ") + callerName);
    auto* request = new NDRequestResponseAcceptOrDeclineCall;
    // Action 0 answers and 1 declines.
    request->SetAction(0);
    Q_EMIT SendRequest(request);
    ShowCallState(6);
    close();
}

void NDIncomingCallWindow::OnDecline()
{
    ringTimer->stop();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("Declining Incoming Call from ") + callerName);
    auto* request = new NDRequestResponseAcceptOrDeclineCall;
    request->SetAction(1);
    Q_EMIT SendRequest(request);
    // Moves the state off 1 before close(), so closeEvent does not decline a second time. When
    // closeEvent itself called this method, the same step keeps the nested close() from sending
    // another request.
    ShowCallState(7);
    close();
}

void NDIncomingCallWindow::onDetails()
{
    close();
    NDShowMissedCallsWindow(GetController());
}

void NDIncomingCallWindow::closeEvent(QCloseEvent* event)
{
    // A close while ringing (the window manager's close button, for one) is a decline.
    if (callState == 1)
        OnDecline();
    NDControlledWindowWidget::closeEvent(event);
    // Accepted after the base class has run, so the window closes whatever the base left in the
    // event.
    event->accept();
}

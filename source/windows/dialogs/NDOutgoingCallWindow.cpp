/*
 * Shows an outgoing call while it rings: a frameless window on top of the others with a looping
 * sound, a bar that fills as the waiting time passes and a single button. The constructor starts
 * the count-down and the delay that reveals the button; ShowCallingText adds the text and the
 * sound. An abort, a timeout, a decline, a refusal or a close ends the wait. They share callEnded:
 * once it is set, neither the button nor the count-down emits AbortingCall. Every outcome but an
 * abort or a close passes through SwitchToOk, which turns the button into one that dismisses the
 * window.
 */
#include "NDOutgoingCallWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include "NDSettings.h"
#include "NDTranslate.h"
#include "NDWidget.h"

NDOutgoingCallWindow::NDOutgoingCallWindow(QWidget* parent) : NDWindowWidget(parent)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDOutgoingCallWindow"));
    resize(428, 222);
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    client = new QWidget(this);
    client->setObjectName(QStringLiteral("CallWindowClient"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(client->sizePolicy().hasHeightForWidth());
    client->setSizePolicy(policy);
    layout->addWidget(client);
    actionButton = new QPushButton(client);
    actionButton->setObjectName(QStringLiteral("AbortOKActionButton"));
    actionButton->setGeometry(158, 172, 120, 40);
    callText = new QLabel(client);
    callText->setObjectName(QStringLiteral("OutgoingCallText"));
    callText->setGeometry(30, 72, 371, 51);
    callText->setAlignment(Qt::AlignCenter);
    // Names come from the portal: shown as they are, never as markup.
    callText->setTextFormat(Qt::PlainText);
    logo = new NDImageWidget(client);
    logo->setObjectName(QStringLiteral("NabroLogo"));
    logo->setGeometry(140, 10, 151, 50);
    logo->setMinimumSize(151, 50);
    logo->setMaximumSize(151, 50);
    progressBar = new QProgressBar(client);
    progressBar->setObjectName(QStringLiteral("ProgressBar"));
    progressBar->setGeometry(68, 136, 291, 23);
    progressBar->setMaximum(30);
    progressBar->setValue(30);
    progressBar->setTextVisible(false);
    progressBar->setInvertedAppearance(false);
    // Stand-by texts of the form: the button's is replaced further down, the label's stays until
    // ShowCallingText or an outcome sets another.
    setWindowTitle(NDTranslate("Form"));
    actionButton->setText(NDTranslate("PushButton"));
    callText->setText(NDTranslate("TextLabel"));

    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(20);
    // Light: 25 on the old 0-99 scale.
    font.setWeight(QFont::Light);
    font.setStyleStrategy(QFont::PreferAntialias);
    callText->setFont(font);
    font.setPixelSize(15);
    actionButton->setFont(font);

    actionButton->setCursor(Qt::PointingHandCursor);
    actionButton->setText(NDTranslate("APP_STRINGS_UND_ABORT_CALL"));
    buttonRole =
        connect(actionButton, &QPushButton::clicked, this, &NDOutgoingCallWindow::OnAbortClicked);

    // Drives the bar's value property by name from 0 to 30, the bar's maximum, at an even pace:
    // halfway through kCountDownMs it stands at 15.
    countDown = new QPropertyAnimation(progressBar, QByteArrayLiteral("value"));
    countDown->setParent(nullptr);
    countDown->setDuration(kCountDownMs);
    countDown->setStartValue(0);
    countDown->setEndValue(30);
    countDown->setEasingCurve(QEasingCurve::Linear);
    countDown->start();
    // finished comes only when the animation runs to its end, not after stop(); that is why
    // stopping the count-down is enough to prevent OnTimeout.
    connect(countDown, &QPropertyAnimation::finished, this, &NDOutgoingCallWindow::OnTimeout);

    ring.reset(new QSoundEffect);
    ring->setSource(QUrl::fromLocalFile(NDResourcesPath() + QStringLiteral("/directCall.wav")));
    ring->setLoopCount(QSoundEffect::Infinite);

    logo->SetImage(QStringLiteral(":/images/FavoritesWindow/popup_nabro.png"));
    SetSaveWindowBounds(false);

    // Keeps the button hidden for the first kCancelDelayMs, so a call cannot be aborted in the
    // instant it is placed.
    cancelTimer.reset(new QTimer);
    cancelTimer->setObjectName(QStringLiteral("CancelDelay"));
    cancelTimer->setInterval(kCancelDelayMs);
    cancelTimer->setSingleShot(true);
    connect(cancelTimer.data(), &QTimer::timeout, this,
            &NDOutgoingCallWindow::OnTimerToEnableCancel);
    cancelTimer->start();
    actionButton->hide();
}

NDOutgoingCallWindow::~NDOutgoingCallWindow()
{
    // The animation has no parent, so it may not outlive the bar it drives.
    delete countDown;
    if (ring)
        ring->stop();
    cancelTimer->stop();
    cancelTimer.reset();
}

void NDOutgoingCallWindow::ShowCallingText(QString text)
{
    callText->setText(text);
    ring->play();
}

// The result, dots included, has at most maxLength characters: with 16, a name of 20 becomes its
// first 13 and three dots, while one of 16 stays whole. maxLength must be at least 3.
QString NDOutgoingCallWindow::ElideText(QString text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    return text.left(maxLength - 3) + QStringLiteral("...");
}

void NDOutgoingCallWindow::SetCountDownForTest(int milliseconds)
{
    // Stopped first so that the new run starts again from 0 with the new duration; the stop itself
    // does not trigger OnTimeout.
    countDown->stop();
    countDown->setDuration(milliseconds);
    countDown->start();
}

void NDOutgoingCallWindow::SetCancelDelayForTest(int milliseconds)
{
    cancelTimer->start(milliseconds);
}

void NDOutgoingCallWindow::OnAbortClicked()
{
    StopRing();
    countDown->stop();
    if (callEnded)
        return;
    // Set before the signal, so a handler that closes the window or comes back here cannot cause a
    // second one. The window does not close itself on an abort.
    callEnded = true;
    emit AbortingCall();
}

void NDOutgoingCallWindow::OnTimeout()
{
    callText->setText(QStringLiteral("%1 - %2").arg(
        NDTranslate("APP_STRINGS_UND_CONTACTS_MSG_CALL_NO_RESPONSE"), ElideText(calleeName, 16)));
    // The window takes its final form before the signal below, so a handler that closes it or
    // changes its text acts on the finished state.
    SwitchToOk();
    if (callEnded)
        return;
    // The call request is still ringing at the far end: cancel it, or the callee could still
    // answer into a call this window reports as failed.
    callEnded = true;
    emit AbortingCall();
}

void NDOutgoingCallWindow::ShowDeclined()
{
    // The translation marks the name with a C-style %s, which arg() does not know; "%s declined"
    // becomes "%1 declined" and, for Anna, "Anna declined".
    QString text = NDTranslate("APP_STRINGS_CALLEE_DECLINED");
    text.replace(QStringLiteral("%s"), QStringLiteral("%1"), Qt::CaseSensitive);
    callText->setText(text.arg(ElideText(calleeName, 16)));
    callEnded = true;
    countDown->stop();
    SwitchToOk();
}

void NDOutgoingCallWindow::ShowRefused()
{
    callText->setText(QStringLiteral("Call refused - %1").arg(ElideText(calleeName, 16)));
    // The far end has already ended the call, so there is nothing to cancel: no AbortingCall here,
    // nor later from the count-down.
    callEnded = true;
    countDown->stop();
    SwitchToOk();
}

void NDOutgoingCallWindow::OnOk()
{
    StopRing();
    close();
}

void NDOutgoingCallWindow::OnSoundTimerTimeout() {}

void NDOutgoingCallWindow::OnTimerToEnableCancel()
{
    actionButton->show();
}

void NDOutgoingCallWindow::closeEvent(QCloseEvent* event)
{
    StopRing();
    // Closed by its owner once the call is answered or has ended: the count-down must not
    // cancel it afterwards.
    callEnded = true;
    countDown->stop();
    NDWindowWidget::closeEvent(event);
}

// Turns the window from waiting to showing an outcome. It may run twice, say for a timeout
// followed by a decline: buttonRole holds the current connection, so the old one is replaced and a
// click runs a single slot.
void NDOutgoingCallWindow::SwitchToOk()
{
    showingOutcome = true;
    actionButton->setText(NDTranslate("APP_STRINGS_CDB_OK"));
    progressBar->hide();
    // Moves the label from y 72 to 96, into the space the hidden bar leaves.
    callText->move(30, 96);
    disconnect(buttonRole);
    buttonRole = connect(actionButton, &QPushButton::clicked, this, &NDOutgoingCallWindow::OnOk);
    StopRing();
}

void NDOutgoingCallWindow::StopRing()
{
    if (ring)
        ring->stop();
}

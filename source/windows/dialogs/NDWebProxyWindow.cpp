/*
 * Shows a small credentials form and decides, by the way it closes, what becomes of the request
 * waiting in it. Reads and stores leave through SendRequest, and their answers enter at OnResult,
 * which sorts them by operation. A held sign-in carries the outcome in its error code: it is set
 * to 5 as soon as it is taken, and only a successful store changes it to 4, right before hiding.
 * The hand-back itself sits in hideEvent, so whatever hides the dialog triggers it. The pointer to
 * the request is cleared before the signal goes out, which keeps a request from being handed back
 * twice.
 */
#include "NDWebProxyWindow.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QValidator>

#include "NDLog.h"
#include "NDNestedFormWidget.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseWebProxy.h"
#include "NDRequestTypes.h"
#include "NDTranslate.h"

namespace
{
constexpr int kOperationRead = 0;
constexpr int kOperationStore = 1;
constexpr int kStatusAnswered = 1;
// Both codes are written into the waiting sign-in for the receiver of WebProxyWindowDone: 4 after
// a successful store, 5 as long as there is none.
constexpr int kErrorCodeRetry = 4;
constexpr int kErrorCodeGivenUp = 5;
constexpr int kReadDelayMs = 10;

// The status line says the same whatever happened: the dialog is only shown when the proxy
// refused the credentials it had.
QString WebProxyStatusText()
{
    return QStringLiteral("Web proxy user name / password are not correct");
}

// Refuses input that would not fit the client library's credential field, instead of letting it
// be cut there while the store reports success.
class NDUtf8LengthValidator : public QValidator
{
public:
    NDUtf8LengthValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes(maxBytes) {}

    State validate(QString& input, int&) const override
    {
        // Counts bytes, not characters: with a limit of 63, 31 two-byte letters make 62 and pass,
        // while the 32nd would make 64 and is refused. The line edit drops an Invalid change as a
        // whole, so too long a paste adds nothing. Empty text is acceptable.
        return input.toUtf8().size() > maxBytes ? Invalid : Acceptable;
    }

private:
    int maxBytes;
};

QLabel* WebProxyFieldLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    font.setWeight(QFont::Normal);
    label->setFont(font);
    return label;
}

QLineEdit* WebProxyField(QWidget* parent, const char* name, QLineEdit::EchoMode echo)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setEchoMode(echo);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The edit is the validator's parent and deletes it; setValidator alone does not take
    // ownership.
    edit->setValidator(new NDUtf8LengthValidator(NDWebProxyWindow::kMaxCredentialBytes, edit));
    return edit;
}

QPushButton* WebProxyButton(QWidget* parent, const char* name, const char* text)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(QStringLiteral("cancelBtn"));
    button->setText(NDTranslate(text));
    return button;
}
}  // namespace

NDWebProxyWindow::NDWebProxyWindow(QWidget* parent, NDWindowOwner* controller,
                                   NDRequestResponse* waiting)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDWebProxyWindow"));
    // Has to come first: the connections below use the buttons made there.
    BuildForm();
    connect(applyButton, &QPushButton::clicked, this, &NDWebProxyWindow::SendProxyConfigure);
    connect(cancelButton, &QPushButton::clicked, this, &NDWebProxyWindow::CancelProxyConfigure);
    // Nobody outside can be connected to SendRequest while the constructor runs, so a read sent
    // from here directly would be lost. With this object as the timer's context, the call is
    // dropped if the dialog is destroyed earlier.
    QTimer::singleShot(kReadDelayMs, this, &NDWebProxyWindow::OnGetProxySettings);
    // Changing the flags hides a visible window, so it is done before the first showing.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    request = waiting;
    if (NDRequestResponseLogin* login = PendingLogin())
        login->SetErrorCode(kErrorCodeGivenUp);
}

// Emits nothing: a sign-in still held is not handed back from here. Deleting null does nothing,
// which covers a sign-in, no request, and a copy already gone.
NDWebProxyWindow::~NDWebProxyWindow()
{
    // A guest join copy still held is the dialog's own; a sign-in is its waiter's.
    delete PendingGuestJoin();
}

void NDWebProxyWindow::BuildForm()
{
    // The parts are placed by hand in this fixed area: fields from y 17 to 158, buttons from 170
    // to 198, status line from 210 to 235. A higher part needs the ones below it moved.
    setFixedSize(400, 250);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowTitle(NDTranslate("Web Proxy Credentials"));
    QWidget* inner = NDNestedForm(
        this, QSize(400, 250),
        {10, "Content_3", "LogStringClient", "BottomWidget_LogString", "LogStringWidget"});
    inner->setAutoFillBackground(false);

    auto* statusLine = new QFrame(inner);
    statusLine->setObjectName(QStringLiteral("StatusLineWidget"));
    statusLine->setGeometry(0, 210, 390, 25);
    statusLine->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    statusLine->setFixedHeight(25);
    statusLine->setFrameShape(QFrame::StyledPanel);
    statusLine->setFrameShadow(QFrame::Sunken);
    statusLine->setLineWidth(0);
    auto* statusLayout = new QHBoxLayout(statusLine);
    statusLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    statusLayout->setSpacing(0);
    statusLayout->setContentsMargins(0, 0, 0, 0);

    // A sibling of the frame, not a child in its layout. It is made later, so it is drawn above
    // the frame, which covers the same strip.
    statusLabel = new QLabel(inner);
    statusLabel->setObjectName(QStringLiteral("StatusLabel"));
    statusLabel->setGeometry(9, 210, 371, 23);
    statusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont statusFont = statusLabel->font();
    statusFont.setPointSize(10);
    statusLabel->setFont(statusFont);

    auto* buttons = new QWidget(inner);
    buttons->setObjectName(QStringLiteral("widget"));
    buttons->setGeometry(70, 170, 251, 28);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setObjectName(QStringLiteral("horizontalLayout"));
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    applyButton = WebProxyButton(buttons, "WebProxyApplyButton", "OK");
    applyButton->setEnabled(true);
    buttonLayout->addWidget(applyButton);
    cancelButton = WebProxyButton(buttons, "WebProxyCancelButton", "Cancel");
    buttonLayout->addWidget(cancelButton);

    auto* fields = new QWidget(inner);
    fields->setObjectName(QStringLiteral("widget1"));
    fields->setGeometry(8, 17, 371, 141);
    auto* fieldLayout = new QVBoxLayout(fields);
    fieldLayout->setObjectName(QStringLiteral("verticalLayout"));
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* userNameLabel = WebProxyFieldLabel(fields, "UsernameLabel");
    userNameLabel->setText(NDTranslate("Username"));
    fieldLayout->addWidget(userNameLabel);
    userNameEdit = WebProxyField(fields, "UsernameEdit", QLineEdit::Normal);
    fieldLayout->addWidget(userNameEdit);
    QLabel* passwordLabel = WebProxyFieldLabel(fields, "PasswordLabel");
    passwordLabel->setText(NDTranslate("Password"));
    fieldLayout->addWidget(passwordLabel);
    passwordEdit = WebProxyField(fields, "PasswordEdit", QLineEdit::Password);
    fieldLayout->addWidget(passwordEdit);
    rememberMe = new QCheckBox(fields);
    rememberMe->setObjectName(QStringLiteral("RememberMe"));
    rememberMe->setChecked(false);
    rememberMe->setText(NDTranslate("Remember Me"));
    fieldLayout->addWidget(rememberMe);
}

// Null when nothing is held, when the request was destroyed elsewhere (the guarded pointer clears
// itself) or when it is of another type. Callers use the result as the test for a waiting sign-in.
NDRequestResponseLogin* NDWebProxyWindow::PendingLogin() const
{
    if (request.isNull() || request->GetRequestType() != ND_REQUEST_TYPE_LOGIN)
        return nullptr;
    return dynamic_cast<NDRequestResponseLogin*>(request.data());
}

// At most one of this and PendingLogin gives a request, since a request has one type. For any
// other type both give null, and hideEvent then emits nothing.
NDRequestResponseJoinLinkAsGuest* NDWebProxyWindow::PendingGuestJoin() const
{
    if (request.isNull() || request->GetRequestType() != ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
        return nullptr;
    return dynamic_cast<NDRequestResponseJoinLinkAsGuest*>(request.data());
}

void NDWebProxyWindow::SetRequest(NDRequestResponse* waiting)
{
    // Setting the same request again must not give it up; it is only marked once more below.
    if (request.data() != waiting)
    {
        // Whoever waits for the earlier request gets an answer: it is not kept for ever.
        if (NDRequestResponseLogin* earlier = PendingLogin())
        {
            // Marked, forgotten, then emitted: the receiver reads the code during the signal, and
            // if it hides the dialog there, hideEvent no longer finds this request.
            earlier->SetErrorCode(kErrorCodeGivenUp);
            request = nullptr;
            emit WebProxyWindowDone(earlier);
        }
        else if (NDRequestResponseJoinLinkAsGuest* copy = PendingGuestJoin())
        {
            request = nullptr;
            delete copy;
        }
    }
    // Null is accepted and leaves the dialog without a request.
    request = waiting;
    // An already visible dialog gets no showEvent: the mark is set here.
    if (NDRequestResponseLogin* login = PendingLogin())
        login->SetErrorCode(kErrorCodeGivenUp);
}

// Passing null asks for the read instead of handling an answer. The status text does not wait for
// that answer.
void NDWebProxyWindow::OnGetProxySettings()
{
    ProcessGetRequest(nullptr);
    statusLabel->setText(WebProxyStatusText());
}

void NDWebProxyWindow::SendProxyConfigure()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting configure web proxy"));
    auto* store = new NDRequestResponseWebProxy();
    store->SetOperation(kOperationStore);
    // The texts go out untrimmed, and empty ones are sent too.
    store->SetUserName(userNameEdit->text());
    store->SetPassword(passwordEdit->text());
    store->SetRememberMe(rememberMe->isChecked());
    // The dialog stays open until the answer reaches ProcessSetRequest; only a success hides it.
    emit SendRequest(store);
}

void NDWebProxyWindow::CancelProxyConfigure()
{
    NDRequestResponseJoinLinkAsGuest* copy = PendingGuestJoin();
    if (copy == nullptr)
    {
        // Hiding is enough for a sign-in: it still carries code 5, and hideEvent hands it back as
        // given up.
        hide();
        return;
    }
    // Sent again, the join would fail the same way and bring the dialog back: the user could
    // never leave. The guest join is abandoned as the PIN prompt's Cancel does.
    request = nullptr;
    // The request is already cleared, so hideEvent finds nothing and does not hand the abandoned
    // join back.
    hide();
    // A fresh request that carries only the join state, none of the copy's portal, room key or
    // guest name.
    auto* abandon = new NDRequestResponseJoinLinkAsGuest();
    abandon->SetJoinState(1);
    emit SendRequest(abandon);
    delete copy;
}

void NDWebProxyWindow::OnResult(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    auto* answer = dynamic_cast<NDRequestResponseWebProxy*>(response);
    // Everything that is not the answer to a store goes to ProcessGetRequest, even a response of
    // another type, because that method frees what it gets.
    if (answer != nullptr && answer->GetOperation() == kOperationStore)
        ProcessSetRequest(response);
    else
        ProcessGetRequest(response);
}

void NDWebProxyWindow::ProcessGetRequest(NDRequestResponse* response)
{
    // Null means no answer yet: send the read and return. The answer comes back later through
    // OnResult.
    if (response == nullptr)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting configure web proxy"));
        auto* read = new NDRequestResponseWebProxy();
        read->SetOperation(kOperationRead);
        emit SendRequest(read);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received result of configure webproxy"));
    auto* answer = dynamic_cast<NDRequestResponseWebProxy*>(response);
    // The bridge answers a stored password with its unchanged-password marker: OK without
    // editing sends the marker back, which keeps the stored password.
    if (answer != nullptr && answer->GetStatus() == kStatusAnswered)
    {
        // Replaces whatever was typed in the meantime. A failed read leaves both fields as they
        // are.
        userNameEdit->setText(answer->GetUserName());
        passwordEdit->setText(answer->GetPassword());
    }
    // Outside the condition, so that failed answers and responses of other types are freed as
    // well.
    delete response;
}

void NDWebProxyWindow::ProcessSetRequest(NDRequestResponse* response)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received result of configure webproxy"));
    // The code must change before hide(), which runs hideEvent at once and emits the sign-in with
    // the code it has then: 5 becomes 4, then it is handed back. A guest join carries no mark and
    // goes back as it is. If the dialog is already hidden, hide() does nothing, so a late success
    // hands nothing back.
    if (response->GetStatus() == kStatusAnswered)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Success setting web proxy"));
        if (NDRequestResponseLogin* login = PendingLogin())
            login->SetErrorCode(kErrorCodeRetry);
        hide();
    }
    // After a failed store the dialog remains open, its request still held and a sign-in still at
    // 5.
    statusLabel->setText(WebProxyStatusText());
    delete response;
}

void NDWebProxyWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The choice has to be made anew at each showing, while the name and password fields keep
    // their content.
    rememberMe->setChecked(false);
    if (NDRequestResponseLogin* login = PendingLogin())
        login->SetErrorCode(kErrorCodeGivenUp);
}

void NDWebProxyWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Looks for a sign-in first, then for a guest join; both leave through the same signal.
    NDRequestResponse* waiting = PendingLogin();
    if (waiting == nullptr)
        waiting = PendingGuestJoin();
    if (waiting == nullptr)
        return;
    // Cleared before the signal, because the receiver may set a new request while handling it, and
    // clearing afterwards would wipe that one.
    request = nullptr;
    emit WebProxyWindowDone(waiting);
}

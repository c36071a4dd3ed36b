/*
 * Builds list lines from notices and shows them in a window of fixed width. A notice enters
 * through OnAppendMessage, which has the appender make a line, puts it on top and frees the notice
 * whether or not a line came of it. CreateItem goes by request type, then by kind, and answers
 * null when there is nothing to show. The constructor creates the widgets and the appender that
 * the slots and LocalizeUI use without a null check.
 */
#include "NDStatusWindow.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

#include "NDNestedFormWidget.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseUserMessage.h"
#include "NDRequestTypes.h"
#include "NDTranslate.h"

namespace
{
constexpr const char* kInformationIcon = ":/images/status_icon_info.png";
constexpr const char* kWarningIcon = ":/images/status_icon_warning.png";

// The device texts and the first two user messages are fixed English, never translated.
QString DeviceLostText(const NDRequestResponseGetOrUpdateConfiguration& change)
{
    // Both names go into one arg call, which replaces the markers in a single pass: a lost device
    // whose own name contains %2 keeps it, where chained calls would put the replacement's name
    // there.
    if (change.GetDeviceEventKind() == 0)
        return QStringLiteral("%1 was lost. Using %2 instead.")
            .arg(change.GetLostDeviceName(), change.GetReplacementDeviceName());
    return QStringLiteral("%1 was lost. Please select an alternative.")
        .arg(change.GetLostDeviceName());
}

QString UserMessageText(int kind)
{
    // A kind without a text, such as 5 or 17, gives an empty string, which CreateItem turns into
    // no line.
    switch (kind)
    {
        case 0:
            return QStringLiteral(
                "Error trying to start camera. Please verify that camera is not "
                "being used by another application.");
        case 1:
            return QStringLiteral(
                "Error trying to start microphone. Please verify that "
                "microphone is not being used by another application.");
        case 2:
            return NDTranslate("APP_STRINGS_UND_USER_ERROR_BAD_STUN_SERVER");
        case 3:
            return NDTranslate("APP_STRINGS_UND_USER_ERROR_NO_NETWORK_INTERFACE");
        case 4:
            return NDTranslate("APP_STRINGS_UND_USER_ERROR_FAILED_OPEN_MEDIA_CONNECTION");
        case 6:
            return NDTranslate("APP_STRINGS_UND_USER_ERROR_NO_WEB_BROWSER");
        default:
            return QString();
    }
}
}  // namespace

QListWidgetItem* NDStatusMessageAppender::CreateItem(const NDRequestResponse* response) const
{
    if (response == nullptr)
        return nullptr;
    switch (response->GetRequestType())
    {
        case ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
        {
            // The request type picks the class and the cast confirms it: a notice of this type
            // that is an object of another class yields no line.
            const auto* change =
                dynamic_cast<const NDRequestResponseGetOrUpdateConfiguration*>(response);
            if (change == nullptr)
                return nullptr;
            return new QListWidgetItem(QIcon(QString::fromLatin1(kInformationIcon)),
                                       DeviceLostText(*change));
        }
        case ND_REQUEST_TYPE_USER_MESSAGE:
        {
            const auto* message = dynamic_cast<const NDRequestResponseUserMessage*>(response);
            if (message == nullptr)
                return nullptr;
            const QString text = UserMessageText(message->GetMessageKind());
            if (text.isEmpty())
                return nullptr;
            return new QListWidgetItem(QIcon(QString::fromLatin1(kWarningIcon)), text);
        }
        default:
            return nullptr;
    }
}

NDStatusWindow::NDStatusWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller)
{
    // The window's place is never remembered: neither a close nor a hide stores its bounds.
    SetSaveWindowBounds(false);
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDStatusWindow"));
    resize(500, 200);
    setMinimumSize(500, 200);
    // Minimum and maximum agree on the width, so it stays 500, while the height may run from 200
    // to 250.
    setMaximumSize(500, 250);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QWidget* inner = NDNestedForm(
        this, QSize(500, 200),
        {10, "Content_3", "StatusWindowClient", "BottomWidget_LogString", "StatusWindowWidget"});
    inner->setAutoFillBackground(false);
    listStatus = new QListWidget(inner);
    listStatus->setObjectName(QStringLiteral("listStatus"));
    // Placed by hand, so keep it in step with the button: the right edges meet at 21 + 449 = 370 +
    // 100 = 470, and the list ends at 21 + 117 = 138, 12 above the button's top at 150.
    listStatus->setGeometry(21, 21, 449, 117);
    QFont listFont = listStatus->font();
    listFont.setPointSize(10);
    listFont.setWeight(QFont::Bold);
    listStatus->setFont(listFont);
    listStatus->setFrameShape(QFrame::NoFrame);
    listStatus->setFrameShadow(QFrame::Sunken);
    listStatus->setWordWrap(true);
    // The icons are drawn at their own 32 x 32, not at the style's small-icon size.
    listStatus->setIconSize(QSize(32, 32));
    closeButton = new QPushButton(inner);
    closeButton->setObjectName(QStringLiteral("StatusWindowCancelButton"));
    closeButton->setGeometry(370, 150, 100, 25);
    closeButton->setCursor(Qt::PointingHandCursor);
    // Runs after the button exists because it writes to it. Within the constructor the call
    // reaches this class's own version, not an override further down.
    LocalizeUI();
    QMetaObject::connectSlotsByName(this);

    appender = QSharedPointer<NDStatusMessageAppender>::create();
    connect(closeButton, &QPushButton::clicked, this, &NDStatusWindow::OnClickedClose);
    listStatus->setStyleSheet(
        QStringLiteral("QListWidget {background-color: transparent;}"
                       "QListWidget::item {background-color: transparent;}"
                       "QListWidget::item {selection-color: black;}"
                       "QListWidget::item {color: black;}"
                       "QListWidget::item {padding: 5px;}"));
    listStatus->setAttribute(Qt::WA_MacShowFocusRect, false);
}

NDStatusWindow::~NDStatusWindow() = default;

void NDStatusWindow::LocalizeUI()
{
    setWindowTitle(NDTranslate("APP_STRINGS_CASWT_STATUS"));
    closeButton->setAccessibleName(NDTranslate("cancelBtn"));
    closeButton->setText(NDTranslate("APP_STRINGS_CSW_CLOSE"));
}

void NDStatusWindow::OnAppendMessage(NDRequestResponse* response)
{
    if (response == nullptr)
        return;
    // The list owns the item once it is inserted. The item holds its own text and icon, so the
    // line outlasts the notice freed below.
    if (QListWidgetItem* item = appender->CreateItem(response))
        listStatus->insertItem(0, item);
    delete response;
}

void NDStatusWindow::OnClickedClose()
{
    close();
}

void NDStatusWindow::closeEvent(QCloseEvent* event)
{
    listStatus->clearSelection();
    // Deletes the items, so no pointer to one may be kept past a close. A plain hide does not come
    // through here and leaves the lines in place.
    listStatus->clear();
    event->accept();
}

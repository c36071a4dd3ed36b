/*
 * Builds the chat form, sends what the user types and follows the changes between online, offline
 * and orphaned. Enter in the box reaches OnNewChatText through the box's signal and the send
 * button reaches it through OnSendClicked; from there a message goes into the history and out as a
 * signal. The names and the target id are read when they are used, so they have to be set before
 * the first show or message. The orphaned flag decides at closing whether the window deletes
 * itself or leaves that to the receiver of its signal.
 */
#include "NDPrivateChatWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <exception>

#include "NDChatHistoryWidget.h"
#include "NDChatTextWidget.h"
#include "NDCustomizationManager.h"
#include "NDImageButton.h"
#include "NDLog.h"

NDPrivateChatWindow::NDPrivateChatWindow(QWidget* parent) : NDWindowWidget(parent)
{
    // First, because the lines below use the children it creates.
    SetupForm();
    chatBrowser->SetChatHistoryTemplate(QStringLiteral(":/templates/chat_history.html"));
    chatBrowser->ClearChatHistory();
    sendPrivateChat->SetImages(QStringLiteral(":/images/CallWindow/chat_send_reg.png"),
                               QStringLiteral(":/images/CallWindow/chat_send_press.png"));
    SetSaveWindowBounds(false);
    connect(chatBox, &NDChatTextWidget::TextTyped, this, &NDPrivateChatWindow::OnNewChatText);
    connect(sendPrivateChat, &NDImageButton::clicked, this, &NDPrivateChatWindow::OnSendClicked);
    connect(chatBox, &QTextEdit::textChanged, this, &NDPrivateChatWindow::OnTextChanged);
    // The box already shows its prompt and no text change has reached OnTextChanged since the
    // connection, so the button's unusable state is set by hand here.
    sendPrivateChat->SetOpacity(0.5);
    sendPrivateChat->setEnabled(false);
}

NDPrivateChatWindow::~NDPrivateChatWindow()
{
    // The base's destruction hides a shown window, and the box then gets its focus out and shows
    // its prompt: its text change must not reach this half-destroyed window.
    disconnect(chatBox, nullptr, this, nullptr);
    disconnect(sendPrivateChat, nullptr, this, nullptr);
}

void NDPrivateChatWindow::SetupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDPrivateChatWindow"));
    resize(477, 329);
    setMinimumSize(468, 323);
    setBaseSize(468, 0);

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(5, 5, 5, 5);

    privateChatWidget = new QWidget(this);
    privateChatWidget->setObjectName(QStringLiteral("PrivateChatWidget"));
    privateChatWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    privateChatWidget->setMinimumSize(0, 0);
    privateChatWidget->setMaximumSize(65000, 65000);
    horizontalLayout->addWidget(privateChatWidget);

    verticalLayout = new QVBoxLayout(privateChatWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    chatCaption = new QWidget(privateChatWidget);
    chatCaption->setObjectName(QStringLiteral("ChatCaption"));
    chatCaption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chatCaption->setMinimumSize(0, 40);
    chatCaption->setMaximumSize(16777215, 40);
    // The caption has no layout: icon and title sit at fixed coordinates and do not follow the
    // window's width. The title starts at x = 56, clear of the icon, which ends before x = 41.
    chatIcon = new QWidget(chatCaption);
    chatIcon->setObjectName(QStringLiteral("ChatIcon"));
    chatIcon->setGeometry(16, 4, 25, 25);
    chatTitle = new QWidget(chatCaption);
    chatTitle->setObjectName(QStringLiteral("ChatTitle"));
    chatTitle->setGeometry(56, 0, 377, 35);
    horizontalLayout3 = new QHBoxLayout(chatTitle);
    horizontalLayout3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout3->setContentsMargins(0, 0, 0, 0);
    chatWithLabel = new QLabel(chatTitle);
    chatWithLabel->setObjectName(QStringLiteral("ChatWithLabel"));
    chatWithLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    horizontalLayout3->addWidget(chatWithLabel);
    verticalLayout->addWidget(chatCaption);

    chatHistoryBox = new QFrame(privateChatWidget);
    chatHistoryBox->setObjectName(QStringLiteral("ChatHistoryBox"));
    chatHistoryBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout2 = new QVBoxLayout(chatHistoryBox);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout2->setSpacing(0);
    verticalLayout2->setContentsMargins(0, 0, 0, 0);
    chatBrowser = new NDChatHistoryWidget(chatHistoryBox);
    chatBrowser->setObjectName(QStringLiteral("ChatBrowser"));
    verticalLayout2->addWidget(chatBrowser);
    verticalLayout->addWidget(chatHistoryBox);

    chatBoxContainer = new QWidget(privateChatWidget);
    chatBoxContainer->setObjectName(QStringLiteral("ChatBoxContainer"));
    chatBoxContainer->setMinimumSize(0, 50);
    horizontalLayout2 = new QHBoxLayout(chatBoxContainer);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    chatBox = new NDChatTextWidget(chatBoxContainer);
    chatBox->setObjectName(QStringLiteral("ChatBox"));
    chatBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    chatBox->setMinimumSize(40, 45);
    chatBox->setMaximumSize(342342, 44);
    horizontalLayout2->addWidget(chatBox);
    sendPrivateChat = new NDImageButton(chatBoxContainer);
    sendPrivateChat->setObjectName(QStringLiteral("SendPrivateChat"));
    sendPrivateChat->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    sendPrivateChat->setMinimumSize(45, 44);
    sendPrivateChat->setMaximumSize(45, 44);
    sendPrivateChat->setText(QString());
    horizontalLayout2->addWidget(sendPrivateChat);
    verticalLayout->addWidget(chatBoxContainer);

    // Gives title and label their first texts; the label gets the participant's name with the next
    // show.
    RetranslateForm();
    QMetaObject::connectSlotsByName(this);
}

void NDPrivateChatWindow::RetranslateForm()
{
    setWindowTitle(QCoreApplication::translate("QTND", "Form"));
    chatWithLabel->setText(QCoreApplication::translate("QTND", "TextLabel"));
}

void NDPrivateChatWindow::AddIncomingChat(const QDateTime& time, const QString& text)
{
    chatBrowser->AddChatHistoryItem(participantName, time, text);
}

void NDPrivateChatWindow::SetOffline(bool offline, const QString& errorLine)
{
    try
    {
        // The text lookup for the label comes last: if it throws, box and button have already
        // switched while the label keeps its old text.
        chatBox->setEnabled(!offline);
        sendPrivateChat->setVisible(!offline);
        // Built from the bare participant name each time, so going offline twice does not add the
        // offline mark twice.
        chatWithLabel->setText(offline ? NDCustomizationManager::GetText(
                                             "APP_STRINGS_UND_CALL_PRIVATE_CHAT_USER_OFFLINE")
                                             .arg(participantName)
                                       : participantName);
    }
    catch (const std::exception&)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, errorLine);
        // Passed on so that the caller skips what depends on success; the callers here end it, and
        // no exception of this kind leaves them.
        throw;
    }
}

void NDPrivateChatWindow::Orphanize()
{
    try
    {
        SetOffline(true, QStringLiteral("Error orphanizing chat window"));
        // Reached only if SetOffline went through. After a failure the flag stays false, and
        // closing then emits PrivateChatClosing instead of deleting the window.
        orphaned = true;
    }
    catch (const std::exception&)
    {
    }
}

void NDPrivateChatWindow::OnLectureSetOffline()
{
    try
    {
        SetOffline(true, QStringLiteral("Error on chat window entering lecture mode"));
    }
    catch (const std::exception&)
    {
    }
}

void NDPrivateChatWindow::OnLectureOffSetOnline()
{
    try
    {
        SetOffline(false, QStringLiteral("Error on chat window leaving lecture mode"));
    }
    catch (const std::exception&)
    {
    }
}

void NDPrivateChatWindow::OnNewChatText(QString text)
{
    if (text.isEmpty())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Text size is zero, not sending it out."));
        return;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral("private chat message sent"));
    // The text came by value, so this changes a copy. Typed as l1, line break, l2, it goes to both
    // the history and the signal as l1<br>l2.
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    chatBrowser->AddChatHistoryItem(myName, text);
    Q_EMIT PrivateMessageOut(targetScipID, text);
}

void NDPrivateChatWindow::OnSendClicked()
{
    const QString text = chatBox->toPlainText();
    if (text.isEmpty())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Text size is zero, not sending it out."));
        return;
    }
    OnNewChatText(text);
    // Cleared after sending. The change of text runs OnTextChanged, which dims and disables the
    // button again.
    chatBox->setPlainText(QString());
}

void NDPrivateChatWindow::OnTextChanged()
{
    // The prompt is real text in the box, so a test for emptiness alone would enable the button
    // and let a click send the prompt.
    const bool usable = !chatBox->toPlainText().isEmpty() && !chatBox->IsShowingPrompt();
    sendPrivateChat->SetOpacity(usable ? 1.0 : 0.5);
    sendPrivateChat->setEnabled(usable);
}

void NDPrivateChatWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // Must come before the lines below: it puts the form's own texts back into title and label,
    // which are then overwritten with those that carry the participant's name.
    RetranslateForm();
    setWindowTitle(NDCustomizationManager::GetText("APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH")
                       .arg(participantName));
    chatBox->SetPromptText(
        NDCustomizationManager::GetText("APP_STRINGS_UND_CALL_CHAT_SAY_SOMETHING"));
    chatWithLabel->setText(participantName);
}

void NDPrivateChatWindow::showEvent(QShowEvent* event)
{
    // The participant list places the window; no stored bounds, no centring here.
    QWidget::showEvent(event);
    // SetParticipantName only stores the name, so a name changed while the window was hidden gets
    // onto the label here.
    chatWithLabel->setText(participantName);
    chatBox->setFocus();
}

void NDPrivateChatWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (orphaned)
    {
        // Deferred, because the window is still handling its own close event.
        deleteLater();
        return;
    }
    // The receiver deletes the window; nothing of it is touched after the signal.
    const QString scipID = targetScipID;
    Q_EMIT PrivateChatClosing(scipID);
}

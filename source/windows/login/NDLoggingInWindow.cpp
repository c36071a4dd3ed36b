/*
 * Builds the fixed-size sign-in window in code: a nested form, then button, logo and prompt at set
 * positions on its innermost widget, then texts, flags and branding. Cancel runs through one slot
 * that emits the logout request and the wish for the login window before it closes this one.
 */
#include "NDLoggingInWindow.h"

#include <QLabel>
#include <QPushButton>

#include "NDCustomizationManager.h"
#include "NDNestedFormWidget.h"
#include "NDRequestResponse.h"
#include "NDRequestTypes.h"
#include "NDTranslate.h"

NDLoggingInWindow::NDLoggingInWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDLoggingInWindow"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(250, 230);
    // The number names the outermost layout and the inner ones count on from it, verticalLayout_14
    // to verticalLayout_17. The widget returned is the innermost, so the positions below count
    // from its corner and not from the window's.
    QWidget* inner = NDNestedForm(this, QSize(250, 230),
                                  {14, "Content", "LoggingInWindowClient",
                                   "BottomWidget_LoggingInWindow", "LoggingInWindowWidget"});

    cancelButton = new QPushButton(inner);
    cancelButton->setObjectName(QStringLiteral("LoggingInWindowCancelButton"));
    cancelButton->setGeometry(50, 170, 130, 29);
    cancelButton->setEnabled(true);
    cancelButton->setCursor(Qt::PointingHandCursor);
    logo = new QWidget(inner);
    logo->setObjectName(QStringLiteral("Logo80x80"));
    logo->setGeometry(75, 20, 80, 80);
    prompt = new QLabel(inner);
    prompt->setObjectName(QStringLiteral("PromptLoggingInWindowTextLabel"));
    prompt->setGeometry(20, 110, 201, 61);
    QFont promptFont(QStringLiteral("Arial"));
    promptFont.setPointSize(13);
    promptFont.setWeight(QFont::Normal);
    promptFont.setItalic(false);
    prompt->setFont(promptFont);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    // Needs the button and the prompt, which it uses unchecked, so it comes after both are made.
    LocalizeUI();

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    connect(cancelButton, &QPushButton::clicked, this, &NDLoggingInWindow::OnCancel);
    logo->setStyleSheet(
        QStringLiteral("background-image: url(%1)").arg(*NDCustomizationManager::GetImagePath(1)));
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
    // Adds to the flags set above; setWindowFlags replaces the whole set, so the reverse order
    // would lose this hint.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

NDLoggingInWindow::~NDLoggingInWindow() = default;

void NDLoggingInWindow::LocalizeUI()
{
    cancelButton->setAccessibleName(NDTranslate("loginBtn"));
    cancelButton->setText(NDTranslate("APP_STRINGS_CASWB_CANCEL"));
    prompt->setText(NDTranslate("APP_STRINGS_PROGRESS_STARTINGUP"));
}

void NDLoggingInWindow::OnCancel()
{
    // The receiver gets the request while the window is still open; closing comes last.
    emit SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    emit SigShowLoginWindow();
    close();
}

/*
 * Builds a fixed 250 by 230 window in code: four nested widgets, each filling the one around it
 * through a layout, with the button, logo and prompt at absolute positions in the innermost. The
 * texts come from LocalizeUI, which can be run again to translate them anew. A click on Cancel
 * ends in OnCancel, which announces the logout and the return to the login window through signals
 * and then closes this one.
 */
#include "NDLoggingInWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "NDCustomizationManager.h"
#include "NDRequestResponse.h"
#include "NDRequestTypes.h"
#include "NDTranslate.h"

namespace
{
// A widget that fills its parent through a vertical layout of spacing 0 with the given margins.
QWidget* LoggingInNestedWidget(QWidget* parent, const char* layoutName, const QMargins& margins,
                               int spacing, const char* childName)
{
    // Constructing the layout with a parent installs it there, and a widget holds only one layout,
    // so this may be called once per parent. The parent also owns the child, so nothing needs
    // deleting by hand.
    auto* layout = new QVBoxLayout(parent);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    auto* child = new QWidget(parent);
    child->setObjectName(QString::fromLatin1(childName));
    layout->addWidget(child);
    return child;
}
}  // namespace

NDLoggingInWindow::NDLoggingInWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDLoggingInWindow"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(250, 230);
    auto* clientArea = new QWidget(this);
    clientArea->setObjectName(QStringLiteral("ClientArea"));
    clientArea->setGeometry(0, 0, 250, 230);
    QWidget* content =
        LoggingInNestedWidget(clientArea, "verticalLayout_14", QMargins(0, 0, 0, 0), 0, "Content");
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QWidget* client = LoggingInNestedWidget(content, "verticalLayout_15", QMargins(0, 0, 0, 0), 0,
                                            "LoggingInWindowClient");
    client->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // These margins leave the inner widget 240 by 225 at offset 5, 5. The button's lower edge, 170
    // + 29 = 199 in there, thus falls at 204 of the window's 230.
    QWidget* bottom = LoggingInNestedWidget(client, "verticalLayout_16", QMargins(5, 5, 5, 0), 0,
                                            "BottomWidget_LoggingInWindow");
    QWidget* inner = LoggingInNestedWidget(bottom, "verticalLayout_17", QMargins(0, 0, 0, 0), 3,
                                           "LoggingInWindowWidget");
    QFont innerFont = inner->font();
    innerFont.setPointSize(11);
    innerFont.setWeight(QFont::Normal);
    inner->setFont(innerFont);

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
    // Must follow the creation of the button and the prompt, since it writes to both.
    LocalizeUI();

    // CustomizeWindowHint turns off the default decorations, so only the hints named here apply.
    // There is no maximize button, which suits the fixed size.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    connect(cancelButton, &QPushButton::clicked, this, &NDLoggingInWindow::OnCancel);
    logo->setStyleSheet(
        QStringLiteral("background-image: url(%1)").arg(*NDCustomizationManager::GetImagePath(1)));
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
    // setWindowFlags replaces the whole set, so the flags from above are read back and extended.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Showing the window leaves the keyboard focus where the user is working.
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
    // The request travels with the signal and is not deleted here. Directly connected receivers of
    // both signals have run before the window closes.
    emit SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    emit SigShowLoginWindow();
    close();
}

#include "NDCheckBoxMessage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "NDCustomizationManager.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "NDWidget.h"

namespace
{
constexpr int kAutoCloseIntervalMs = 4000;
constexpr int kSize = 400;
// Qt::Tool without the bits of Qt::Dialog: added to a dialog's flags it makes a tool window.
constexpr Qt::WindowType kToolTypeBits = Qt::WindowType(0x9);

QFont CheckBoxMessageFont()
{
    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(16);
    font.setStyleStrategy(QFont::PreferAntialias);
    // The lightest weight (0 on the old 0-99 scale).
    font.setWeight(QFont::Thin);
    return font;
}
}  // namespace

QString NDCheckedMessageKey(NDCheckBoxMessageDefs::Operation operation)
{
    return operation == NDCheckBoxMessageDefs::ScheduledRoomWarning
               ? QStringLiteral("DoNotPromptScheduledRoomWarning")
               : QStringLiteral("DoNotPromptMultipleShares");
}

NDCheckBoxMessage::NDCheckBoxMessage(NDCheckBoxMessageDefs::Operation operation,
                                     const QString& text, const QString& checkBoxText)
    : QDialog(nullptr),
      operation(operation),
      okButton(new QPushButton(this)),
      checkDoNotPrompt(new QCheckBox(this)),
      labelText(new QLabel(this)),
      logo(new NDImageWidget(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDCheckBoxMessage"));
    resize(kSize, kSize);
    setMinimumSize(kSize, kSize);
    setMaximumSize(kSize, kSize);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(140, 320, 129, 33);
    okButton->setCursor(Qt::PointingHandCursor);
    okButton->setFlat(false);
    checkDoNotPrompt->setObjectName(QStringLiteral("checkDoNotPrompt"));
    checkDoNotPrompt->setGeometry(18, 366, 361, 27);
    checkDoNotPrompt->setChecked(false);
    labelText->setObjectName(QStringLiteral("labelText"));
    labelText->setGeometry(20, 146, 361, 156);
    QFont formFont(QStringLiteral("Arial"));
    formFont.setPointSize(13);
    formFont.setBold(false);
    formFont.setItalic(false);
    formFont.setWeight(QFont::Normal);
    labelText->setFont(formFont);
    labelText->setLayoutDirection(Qt::LeftToRight);
    labelText->setFrameShape(QFrame::Panel);
    labelText->setFrameShadow(QFrame::Sunken);
    labelText->setAlignment(Qt::AlignCenter);
    labelText->setWordWrap(true);
    // The texts come from the program's catalogue or are fixed English: shown as they are.
    labelText->setTextFormat(Qt::PlainText);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setGeometry(58, 32, 282, 93);
    setWindowTitle(NDTranslate("Dialog"));
    okButton->setText(NDTranslate("APP_STRINGS_CDB_OK"));
    checkDoNotPrompt->setText(NDTranslate("Uninitialized text"));
    labelText->setText(NDTranslate("uninitialized string"));
    QMetaObject::connectSlotsByName(this);

    labelText->setText(text);
    checkDoNotPrompt->setText(checkBoxText);
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
    okButton->setFont(CheckBoxMessageFont());
    checkDoNotPrompt->setFont(CheckBoxMessageFont());
    labelText->setFont(CheckBoxMessageFont());
    logo->SetImage(QStringLiteral(":/images/NDWindow/popup_nabro.png"));
    connect(okButton, &QPushButton::clicked, this, &NDCheckBoxMessage::OnClickOk);
    setResult(0);
    SetStayOnTop(true);
    autoCloseTimer = QSharedPointer<QTimer>::create();
    autoCloseTimer->setInterval(kAutoCloseIntervalMs);
    autoCloseTimer->setSingleShot(false);
    connect(autoCloseTimer.data(), &QTimer::timeout, this, &NDCheckBoxMessage::OnClickOk);
}

NDCheckBoxMessage::~NDCheckBoxMessage()
{
    autoCloseTimer->stop();
    autoCloseTimer.reset();
}

void NDCheckBoxMessage::SetStayOnTop(bool onTop)
{
    if (onTop)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | kToolTypeBits);
    else
        setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
}

void NDCheckBoxMessage::SetMessageText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\\r\\n"), QStringLiteral("\r\n"));
    labelText->setText(shown);
}

void NDCheckBoxMessage::SetAutoClose(bool autoClose)
{
    if (autoClose)
        autoCloseTimer->start();
}

int NDCheckBoxMessage::GetAutoCloseIntervalMs() const
{
    return autoCloseTimer->interval();
}

void NDCheckBoxMessage::SetAutoCloseIntervalMs(int milliseconds)
{
    autoCloseTimer->setInterval(milliseconds);
}

bool NDCheckBoxMessage::IsAutoCloseRunning() const
{
    return autoCloseTimer->isActive();
}

void NDCheckBoxMessage::OnClickOk()
{
    autoCloseTimer->stop();
    if (checkDoNotPrompt->isChecked() &&
        (operation == NDCheckBoxMessageDefs::ScheduledRoomWarning ||
         operation == NDCheckBoxMessageDefs::MultipleShares))
        NDSettingsWrite(QStringLiteral("general"), NDCheckedMessageKey(operation), 0);
    // A close would go through reject() and leave the result 0.
    done(1);
}

#include "NDCheckBoxMessage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "NDCustomizationManager.h"
#include "NDSettings.h"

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
      labelText(new QLabel(this))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDCheckBoxMessage"));
    setFixedSize(400, 400);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setGeometry(140, 320, 129, 33);
    okButton->setText(QCoreApplication::translate("QTND", "APP_STRINGS_CDB_OK"));
    checkDoNotPrompt->setObjectName(QStringLiteral("checkDoNotPrompt"));
    checkDoNotPrompt->setGeometry(18, 366, 361, 27);
    labelText->setObjectName(QStringLiteral("labelText"));
    labelText->setGeometry(20, 146, 361, 156);
    labelText->setAlignment(Qt::AlignCenter);
    labelText->setWordWrap(true);
    // The texts come from the program's catalogue or fixed English, shown as they are.
    labelText->setTextFormat(Qt::PlainText);
    labelText->setText(text);
    checkDoNotPrompt->setText(checkBoxText);
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
    connect(okButton, &QPushButton::clicked, this, &NDCheckBoxMessage::OnClickOk);
    setResult(0);
}

NDCheckBoxMessage::~NDCheckBoxMessage() = default;

void NDCheckBoxMessage::OnClickOk()
{
    if (checkDoNotPrompt->isChecked() &&
        (operation == NDCheckBoxMessageDefs::ScheduledRoomWarning ||
         operation == NDCheckBoxMessageDefs::MultipleShares))
        NDSettingsWrite(QStringLiteral("general"), NDCheckedMessageKey(operation), 0);
    // A close would go through reject() and leave the result 0.
    done(1);
}

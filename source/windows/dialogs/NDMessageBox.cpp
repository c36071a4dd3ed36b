#include "NDMessageBox.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPointer>

#include "NDCustomizationManager.h"
#include "ui_NDMessageBox.h"

namespace
{
constexpr int kNDMessageBoxLogoImage80 = 1;
}  // namespace

NDMessageBox::NDMessageBox() : QDialog(nullptr), ui(new Ui::NDMessageBox)
{
    // The form names the box only when it has no name yet.
    ui->setupUi(this);
    connect(ui->acceptButton, &QPushButton::clicked, this, &NDMessageBox::OnClickYes);
    connect(ui->declineButton, &QPushButton::clicked, this, &NDMessageBox::OnClickNo);
    connect(ui->okButton, &QPushButton::clicked, this, &NDMessageBox::OnClickYes);
    ui->Logo80x80->setStyleSheet(
        QStringLiteral("background-image: url(%1)")
            .arg(*NDCustomizationManager::GetImagePath(kNDMessageBoxLogoImage80)));
    setResult(0);
    setWindowIcon(QIcon(QStringLiteral(":/images/trayIcon_enabled.png")));
    setWindowFlags(windowFlags() | Qt::Tool | Qt::WindowStaysOnTopHint);
}

NDMessageBox::~NDMessageBox() = default;

void NDMessageBox::SetMode(int mode)
{
    const bool question = mode == 1;
    ui->okButton->setVisible(!question);
    ui->acceptButton->setVisible(question);
    ui->declineButton->setVisible(question);
}

void NDMessageBox::SetText(QString text)
{
    text.replace(QStringLiteral("\\r\\n"), QStringLiteral("\r\n"));
    ui->MessageBoxTextLabel->setText(text);
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());
}

void NDMessageBox::SetWordWrap(bool wrap)
{
    ui->MessageBoxTextLabel->setWordWrap(wrap);
}

bool NDMessageBox::ExecFor(QObject* owner)
{
    if (owner == nullptr)
    {
        exec();
        return false;
    }
    QPointer<QObject> alive(owner);
    // An answer given after its window went would act on nothing: the box goes with it.
    const QMetaObject::Connection closeWithOwner =
        connect(owner, &QObject::destroyed, this, [this] { done(0); });
    exec();
    disconnect(closeWithOwner);
    return !alive.isNull();
}

void NDMessageBox::OnClickYes()
{
    setResult(1);
    close();
}

void NDMessageBox::OnClickNo()
{
    setResult(0);
    close();
}

void NDMessageBox::closeEvent(QCloseEvent*)
{
    // The window manager's close only hides the box: the result stays as it was.
}

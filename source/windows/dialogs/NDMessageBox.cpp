#include "NDMessageBox.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <algorithm>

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
    formLabel = ui->MessageBoxTextLabel->geometry();
    formButtonsY = ui->okButton->y();
    formSize = size();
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
    FitText();
}

void NDMessageBox::SetWordWrap(bool wrap)
{
    ui->MessageBoxTextLabel->setWordWrap(wrap);
    FitText();
}

void NDMessageBox::FitText()
{
    // The form's label holds about five lines; a taller text (the chat lines quoted under "Call
    // Ended" when the connection was lost, say) would be cut off at its foot, the lines the user
    // most needs to read. The label, the buttons under it and the box grow by what the text needs
    // beyond the form, never beyond the screen, and take the form's sizes again for a text that
    // fits: the controller keeps one box for all its texts.
    QLabel* label = ui->MessageBoxTextLabel;
    int grow = std::max(0, label->heightForWidth(formLabel.width()) - formLabel.height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        grow =
            std::min(grow, std::max(0, screen->availableGeometry().height() - formSize.height()));
    label->setGeometry(formLabel.adjusted(0, 0, 0, grow));
    for (QPushButton* button : {ui->acceptButton, ui->declineButton, ui->okButton})
        button->move(button->x(), formButtonsY + grow);
    resize(formSize.width(), formSize.height() + grow);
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

#include "NDDevSettings.h"

#include "NDCustomizationManager.h"
#include "NDSettings.h"
#include "ui_NDDevSettings.h"

namespace
{
const QString kGeneral = QStringLiteral("general");
const QString kExternal = QStringLiteral("external");

int StoredInteger(const QString& key, int absent)
{
    const QVariant value = NDSettingsRead(kGeneral, key);
    return value.isValid() ? value.toInt() : absent;
}

// Blanks around the number are forgiven; anything else that is not a 32-bit decimal stores 0.
int TypedInteger(const QLineEdit* field)
{
    bool number = false;
    const int value = field->text().trimmed().toInt(&number, 10);
    return number ? value : 0;
}

// Everything but the code field and "Enter": hidden until the dialog is unlocked.
QList<QWidget*> SettingControls(const Ui::NDDevSettings& ui)
{
    return {ui.labelSamlPortal,         ui.SamlPortalEdit,
            ui.labelAppListFromNc,      ui.AppListFromNc,
            ui.labelMaxSearchResults,   ui.txtMaxSearchResults,
            ui.checkVerifyInstallCert,  ui.validateCertificateDisplayOn,
            ui.fixedShareLabel,         ui.txtFixedShareNameAndHandle,
            ui.chk_IsMultiShareOn,      ui.labelTransitionalTimeouts,
            ui.txtTransitionalTimeouts, ui.chk_DoWeAlwaysShowBanner,
            ui.DevSettingsApplyButton,  ui.DevSettingsCancelButton};
}

QString AccessCode()
{
    // An empty stored code would let an empty field unlock the dialog: it counts as none.
    const QString stored =
        NDSettingsRead(kGeneral, QStringLiteral("DevSettingsAccessCode")).toString();
    return stored.isEmpty() ? NDDevSettings::DefaultAccessCode() : stored;
}
}  // namespace

NDDevSettings::NDDevSettings(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDDevSettings)
{
    ui->setupUi(this);
    for (QWidget* control : SettingControls(*ui)) control->hide();
    connect(ui->pushButtonEnter, &QPushButton::clicked, this, &NDDevSettings::OnChangeMode);
    connect(ui->DevSettingsApplyButton, &QPushButton::clicked, this, &NDDevSettings::OnApply);
    connect(ui->DevSettingsCancelButton, &QPushButton::clicked, this, &QWidget::hide);
}

NDDevSettings::~NDDevSettings() = default;

QString NDDevSettings::DefaultAccessCode()
{
    return QStringLiteral("$KQ7319");
}

void NDDevSettings::OnChangeMode()
{
    if (ui->lineEditEnter->text() != AccessCode())
        return;
    ui->lineEditEnter->hide();
    ui->pushButtonEnter->hide();
    for (QWidget* control : SettingControls(*ui)) control->show();

    if (NDCustomizationManager::IsSamlAuthentication())
        ui->SamlPortalEdit->setText(
            *NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlLogin));
    ui->AppListFromNc->setText(
        QString::number(StoredInteger(QStringLiteral("AppAndDesktopFromBackend"), 2)));
    ui->txtMaxSearchResults->setText(
        QString::number(StoredInteger(QStringLiteral("MaxSearchResults"), 100)));
    ui->txtTransitionalTimeouts->setText(
        QString::number(StoredInteger(QStringLiteral("TransitionalTimeouts"), 1)));

    ui->checkVerifyInstallCert->setChecked(
        NDSettingsRead(kGeneral, QStringLiteral("VerifyInstallCert")).toBool());
    ui->validateCertificateDisplayOn->setChecked(
        StoredInteger(QStringLiteral("ShowValidateCertificate"), 0) == 1);
    ui->chk_DoWeAlwaysShowBanner->setChecked(
        StoredInteger(QStringLiteral("DoWeAlwaysShowBanner"), 1) == 1);
    ui->chk_IsMultiShareOn->setChecked(NDCustomizationManager::IsMultiShareOn());

    const NDTopScreenWindowPtr top = NDCustomizationManager::GetHardCodedTopWindow();
    if (top && !top->title.isEmpty() && top->windowId != 0)
        ui->txtFixedShareNameAndHandle->setText(
            QStringLiteral("%1;%2").arg(top->title).arg(top->windowId));
    else
        ui->txtFixedShareNameAndHandle->clear();
}

void NDDevSettings::OnApply()
{
    const QString saml = ui->SamlPortalEdit->text();
    NDSettingsWrite(kExternal, QStringLiteral("AuthenticationMethod"),
                    saml.isEmpty() ? QString() : QStringLiteral("SAML"));
    NDSettingsWrite(kExternal, QStringLiteral("SAMLAuthenticationUrl"), saml);
    NDSettingsWrite(kGeneral, QStringLiteral("AppAndDesktopFromBackend"),
                    TypedInteger(ui->AppListFromNc));
    NDSettingsWrite(kGeneral, QStringLiteral("MaxSearchResults"),
                    TypedInteger(ui->txtMaxSearchResults));
    NDSettingsWrite(kGeneral, QStringLiteral("VerifyInstallCert"),
                    ui->checkVerifyInstallCert->isChecked());
    NDSettingsWrite(kGeneral, QStringLiteral("ShowValidateCertificate"),
                    ui->validateCertificateDisplayOn->isChecked() ? 1 : 0);
    NDCustomizationManager::SetHardCodedTopWindow(ui->txtFixedShareNameAndHandle->text());
    NDCustomizationManager::SetMultiShareOn(ui->chk_IsMultiShareOn->isChecked());
    NDSettingsWrite(kGeneral, QStringLiteral("TransitionalTimeouts"),
                    TypedInteger(ui->txtTransitionalTimeouts));
    NDSettingsWrite(kGeneral, QStringLiteral("DoWeAlwaysShowBanner"),
                    ui->chk_DoWeAlwaysShowBanner->isChecked() ? 1 : 0);
    hide();
}

#include "NDSelectCertificate.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "NDNestedFormWidget.h"
#include "NDPlatformServices.h"
#include "NDRequestResponseLogin.h"
#include "NDSettings.h"

namespace
{
QString CertificateText(const char* key)
{
    return QCoreApplication::translate("QTND", key);
}

QLabel* CertificateLabel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}
}  // namespace

NDSelectCertificate::NDSelectCertificate(QWidget* parent, NDWindowOwner* controller,
                                         NDRequestResponseLogin* heldBack)
    : NDControlledWindowWidget(parent, controller), login(heldBack)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDSelectCertificate"));
    BuildForm();
    connect(continueButton, &QPushButton::clicked, this, &NDSelectCertificate::OnContinue);

    const QVariant stored =
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("LastCertificate"));
    const QString lastName = stored.isValid() ? stored.toString() : QString();
    const QSharedPointer<NDCertificateService> service = NDCreateCertificateService();
    const QStringList texts = service ? service->GetCertificates() : QStringList();
    serials.clear();
    int remembered = -1;
    for (const QString& text : texts)
    {
        const QStringList parts = text.split(QLatin1Char('\n'));
        const QString name = parts.value(0);
        certificates->addItem(name);
        serials.append(parts.value(1));
        // The later of two equal names wins.
        if (name == lastName)
            remembered = certificates->count() - 1;
    }
    connect(certificates->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&)
            { handleSelectionChanged(selected); });
    certificates->setCurrentRow(remembered >= 0 ? remembered : 0);
}

NDSelectCertificate::~NDSelectCertificate()
{
    // A sign-in the user never confirmed was sent nowhere: its road ends here.
    if (!login.isNull() && !login->IsCacLoginConfirmed())
        delete login.data();
}

void NDSelectCertificate::BuildForm()
{
    setFixedSize(600, 500);
    setWindowTitle(CertificateText("APP_STRINGS_UND_SELECT_CERTIFICATE"));
    QWidget* inner = NDNestedForm(
        this, QSize(600, 500),
        {10, "Content_3", "StatusWindowClient", "BottomWidget_LogString", "StatusWindowWidget"});
    inner->setAutoFillBackground(false);

    certificates = new QListWidget(inner);
    certificates->setObjectName(QStringLiteral("listCertificates"));
    certificates->setGeometry(21, 31, 549, 200);
    QFont listFont = certificates->font();
    listFont.setPointSize(10);
    listFont.setWeight(QFont::Bold);
    certificates->setFont(listFont);
    certificates->setFrameShape(QFrame::Box);
    certificates->setFrameShadow(QFrame::Sunken);
    certificates->setWordWrap(true);

    continueButton = new QPushButton(inner);
    continueButton->setObjectName(QStringLiteral("CertificateContinueButton"));
    continueButton->setGeometry(459, 450, 111, 30);
    continueButton->setEnabled(false);
    continueButton->setCursor(Qt::PointingHandCursor);
    continueButton->setAccessibleName(QStringLiteral("cancelBtn"));
    continueButton->setText(CertificateText("APP_STRINGS_TIM_LOGIN"));

    CertificateLabel(inner, "label", QRect(20, 10, 321, 16))
        ->setText(CertificateText("APP_STRINGS_UND_SELECT_CERTIFICATE_TO_LOGIN"));
    serialLabel = CertificateLabel(inner, "label_CertificateSerial", QRect(21, 300, 549, 130));
    serialLabel->setWordWrap(true);
    CertificateLabel(inner, "label_3", QRect(20, 280, 141, 16))
        ->setText(CertificateText("APP_STRINGS_UND_SERIAL_NUMBER"));
}

void NDSelectCertificate::handleSelectionChanged(QItemSelection selected)
{
    if (selected.isEmpty())
    {
        continueButton->setEnabled(false);
        serialLabel->clear();
        return;
    }
    continueButton->setEnabled(true);
    const int row = certificates->currentRow();
    if (row >= 0 && row < serials.size())
        serialLabel->setText(serials.at(row));
    else
        serialLabel->clear();
}

void NDSelectCertificate::OnContinue()
{
    QListWidgetItem* current = certificates->currentItem();
    if (current == nullptr || current->text().isEmpty() || login.isNull())
        return;
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("LastCertificate"), current->text());
    NDRequestResponseLogin* confirmed = login.data();
    confirmed->SetCacLoginConfirmed(true);
    confirmed->SetCacCertificate(current->text());
    confirmed->SetCacCertificateIndex(certificates->currentRow());
    // From here the controller and the bridge own it.
    login = nullptr;
    emit SendRequest(confirmed);
    close();
}

/*
 * Builds a fixed-size window that stays on top and offers another client version, and turns the
 * user's answer into signals for its creator. The constructor does nearly all the work: it derives
 * the portal host and the running version, fills the texts, then looks up a stored opt-out that
 * decides whether the check box and its row are shown. Both buttons go through close(), whose
 * close event is the one place that stores the opt-out. InstallUpdatate and SkipUpdate follow that
 * close, so a receiver finds the choice already on record.
 */
#include "NDSoftwareUpdateWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QShowEvent>
#include <QUrl>

#include "NDCustomizationManager.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDProgramInfo.h"
#include "NDSettings.h"
#include "NDTranslate.h"
#include "NDWidget.h"

namespace
{
constexpr int kWidth = 400;
constexpr int kHeight = 400;
// The height without the check box's row, when the user already declined this version.
constexpr int kHeightWithoutCheckBox = 380;
constexpr const char* kButtonImage = ":/images/NDWindow/green_button.png";
constexpr const char* kButtonPressedImage = ":/images/NDWindow/green_button_tap.png";
constexpr const char* kLogoImage = ":/images/NDWindow/popup_nabro.png";

// The application's embedded family, bold (75 on the old 0-99 scale) or the lightest (0).
QFont UpdateWindowFont(int pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral("Avenir"));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QLabel* UpdateWindowLabel(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignCenter);
    // The version comes from the portal: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(NDTranslate("TextLabel"));
    return label;
}

NDImageButton* UpdateWindowButton(QWidget* parent, const QString& text, const QRect& geometry)
{
    auto* button = new NDImageButton(parent);
    button->setText(text);
    button->SetImages(QString::fromLatin1(kButtonImage), QString::fromLatin1(kButtonPressedImage));
    button->setGeometry(geometry);
    return button;
}
}  // namespace

NDSoftwareUpdateWindow::NDSoftwareUpdateWindow(QWidget* parent, QString newVersion,
                                               QString downloadUrl, bool newer, bool userRequested,
                                               bool guest)
    : NDWindowWidget(parent),
      newVersion(std::move(newVersion)),
      downloadUrl(std::move(downloadUrl)),
      newer(newer),
      userRequested(userRequested),
      guest(guest)
{
    SetSaveWindowBounds(false);
    // Adding to the present flags keeps those the base class chose. setWindowFlags also hides a
    // widget that is showing, so this belongs before the first show.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Reads the member, since the parameter of the same name was moved from above. host() drops
    // scheme, port and path, so two ports of one host share an opt-out.
    portalHost = QUrl(this->downloadUrl).host();

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDSoftwareUpdateWindow"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    setMaximumSize(kWidth, kHeight);
    setWindowTitle(NDTranslate("Form"));
    logo = new NDImageWidget(this);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setGeometry(58, 32, 282, 93);
    explanationLabel = UpdateWindowLabel(this, "ExplanationLabel", QRect(20, 146, 361, 101));
    explanationLabel->setWordWrap(true);
    currentVersionLabel = UpdateWindowLabel(this, "CurrentVersionLabel", QRect(16, 274, 369, 19));
    doNotShowAgainCheckBox = new QCheckBox(this);
    doNotShowAgainCheckBox->setObjectName(QStringLiteral("DoNotShowAgainCheckBox"));
    doNotShowAgainCheckBox->setGeometry(18, 366, 361, 27);
    doNotShowAgainCheckBox->setText(NDTranslate("APP_STRINGS_UND_UPGRADE_DONOT_SHOW_AGAIN"));
    doNotShowAgainCheckBox->setChecked(false);

    notNowButton = UpdateWindowButton(
        this,
        NDTranslate(userRequested ? "APP_STRINGS_CASWB_CANCEL" : "APP_STRINGS_UND_UPGRADE_NOT_NOW"),
        QRect(18, 310, 175, 49));
    installButton = UpdateWindowButton(this, NDTranslate("APP_STRINGS_UND_UPGRADE_INSTALL"),
                                       QRect(205, 310, 175, 49));
    // The close comes first, so a checked box is stored before the skip goes on.
    connect(notNowButton, &NDImageButton::clicked, this, &QWidget::close);
    // Slots run in the order they were connected, so NotNowOnUpgrade is passed on with the window
    // already hidden and ahead of SkipUpdate.
    connect(notNowButton, &NDImageButton::clicked, this, &NDSoftwareUpdateWindow::NotNowOnUpgrade);
    connect(notNowButton, &NDImageButton::clicked, this, &NDSoftwareUpdateWindow::OnSkipClicked);
    connect(installButton, &NDImageButton::clicked, this,
            &NDSoftwareUpdateWindow::OnDownloadClicked);

    notNowButton->setFont(UpdateWindowFont(17, QFont::Bold));
    installButton->setFont(UpdateWindowFont(17, QFont::Bold));
    explanationLabel->setFont(UpdateWindowFont(17, QFont::Bold));
    doNotShowAgainCheckBox->setFont(UpdateWindowFont(16, QFont::Thin));
    currentVersionLabel->setFont(UpdateWindowFont(16, QFont::Thin));
    logo->SetImage(QString::fromLatin1(kLogoImage));

    // Has to be set before OptOutKey() is called below, as the key contains it.
    localVersion = NDVersionString();
    currentVersionLabel->setText(NDTranslate("APP_STRINGS_UND_UPGRADE_CURRENT_VERSION") +
                                 localVersion);
    // The inner arg puts the version into the translated sentence. The outer call replaces %1 and
    // %2 in one pass, so a percent marker inside the inserted text is not expanded again.
    explanationLabel->setText(QStringLiteral("%1\n%2").arg(
        NDCustomizationManager::GetText("APP_STRINGS_UND_UPGRADE_AVAILABLE_1")
            .arg(this->newVersion),
        NDTranslate("APP_STRINGS_UND_UPGRADE_AVAILABLE_2")));
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark());

    if (NDSettingsHasValue(QStringLiteral("upgrade"), OptOutKey()))
    {
        doNotShowAgainCheckBox->hide();
        // Minimum before maximum, so the lower bound never exceeds the upper one between the two
        // calls. Together they let the resize below reach 380.
        setMinimumHeight(kHeightWithoutCheckBox);
        setMaximumHeight(kHeightWithoutCheckBox);
    }
    // The fixed form keeps its 400 when the box stays.
    resize(width(), kHeightWithoutCheckBox);
    NDCenterOnPrimaryScreen(this);
}

NDSoftwareUpdateWindow::~NDSoftwareUpdateWindow() = default;

QString NDSoftwareUpdateWindow::OptOutKey() const
{
    return portalHost + QLatin1Char(':') + localVersion + QStringLiteral("->") + newVersion;
}

void NDSoftwareUpdateWindow::OnDownloadClicked()
{
    // close() delivers the close event before it returns, so a checked box is stored by the time
    // the signal goes out.
    close();
    emit InstallUpdatate(guest);
}

void NDSoftwareUpdateWindow::OnSkipClicked()
{
    // After Not Now the window is already closed and this adds nothing; a direct call of the slot
    // still closes and stores here.
    close();
    emit SkipUpdate(guest);
}

void NDSoftwareUpdateWindow::closeEvent(QCloseEvent* event)
{
    if (doNotShowAgainCheckBox->isChecked())
    {
        NDLogUserAction(
            __FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
            QStringLiteral(
                "User: no more update notifications for portal %1 in scenario (%2 -> %3)")
                .arg(portalHost, localVersion, newVersion));
        NDSettingsWrite(QStringLiteral("upgrade"), OptOutKey(), 1);
    }
    event->accept();
}

void NDSoftwareUpdateWindow::showEvent(QShowEvent* event)
{
    NDWindowWidget::showEvent(event);
}

#include "NDFavoritesWindow.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QFont>
#include <QTimer>

#include "NDContactsModel.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesListViewContext.h"
#include "NDLog.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestTypes.h"
#include "NDTranslate.h"
#include "ui_NDFavoritesWindow.h"

namespace
{
const QString kImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");
}  // namespace

NDFavoritesWindow::NDFavoritesWindow(QWidget* parent, NDController* controller)
    : NDControlledWindowWidget(parent, controller), ui(new Ui::NDFavoritesWindow)
{
    ui->setupUi(this);
    favoritesModel = new NDContactsModel(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    listContext = new NDFavoritesListViewContext(ui->FavoritesListWidget, IsConnectivityIssue());
    // The context is made without parent; as the window's child it goes with the window, before
    // the models it reads.
    listContext->setParent(this);
    listContext->SetModel(favoritesModel);
    ui->FavoritesListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    lastFavoritesRequestTime = QDateTime::currentDateTime();
    updateTimer = new QTimer(this);
    updateTimer->setObjectName(QStringLiteral("updateTimer"));
    timerType = NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED;

    connect(ui->SearchBar, &NDSearchBarControl::SearchCleared, this,
            &NDFavoritesWindow::OnSearchBarTextClear);
    connect(ui->SearchBar, &NDSearchBarControl::ReceivedFocus, this,
            &NDFavoritesWindow::OnSearchBarGotFocus);
    connect(ui->SearchBar, &NDSearchBarControl::LostFocus, this,
            &NDFavoritesWindow::OnSearchBarLostFocus);
    connect(this, &NDFavoritesWindow::ContactRoomsFetched, listContext,
            &NDFavoritesListViewContext::OnContactRoomsFetched);

    ShowCaption(true);
    // The embedded face the program registers at its start.
    QFont captionFont(QStringLiteral("Avenir"));
    captionFont.setPixelSize(12);
    captionFont.setStyleStrategy(QFont::PreferAntialias);
    ui->FixedCaptionLabel->setFont(captionFont);
    ui->FavoritesListWidget->setSelectionMode(QAbstractItemView::NoSelection);
    ui->SettingsButton->SetImages(kImages + QStringLiteral("btn_settings.png"),
                                  kImages + QStringLiteral("btn_settings_rollover.png"));
    ui->SettingsButton->SetHeldDownImage(kImages + QStringLiteral("btn_settings_tap.png"));
    ui->scheduleMeetingButton->SetImages(kImages + QStringLiteral("btn_meeting.png"),
                                         kImages + QStringLiteral("btn_meeting_rollover.png"));
    ui->scheduleMeetingButton->SetHeldDownImage(kImages + QStringLiteral("btn_meeting_tap.png"));
    setAttribute(Qt::WA_ShowWithoutActivating);
}

NDFavoritesWindow::~NDFavoritesWindow()
{
    // The search bar loses the focus while the widget tree goes; its signals must not reach the
    // half-destroyed window.
    ui->SearchBar->disconnect(this);
    // The rows in the view point into the models: the context and the view go first.
    delete listContext;
    listContext = nullptr;
    delete ui;
    delete searchModel;
    delete favoritesModel;
}

void NDFavoritesWindow::PrepareAfterLogin(NDRequestResponseLogin* login)
{
    Q_UNUSED(login);
    UpdatePortalLabel();
    ui->SearchBar->SetPlaceholderText(NDTranslate("APP_STRINGS_UND_SEARCH_CONTACTS"));
    NDControlledWindowWidget::OnActionStateChanged(actionState);
    NDControlledWindowWidget::OnPortalStateChanged(portalState);
    setUpComplete = true;
}

void NDFavoritesWindow::UpdatePortalLabel()
{
    NDController* owner = GetController();
    if (owner == nullptr)
        return;
    QString portal = owner->GetLoggedPortal();
    portal.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    portal.remove(QStringLiteral("https://"), Qt::CaseSensitive);
    const QString host = portal.split(QLatin1Char('/'), Qt::KeepEmptyParts).first();
    setWindowTitle(*NDCustomizationManager::GetProductNameWithTrademark() + QStringLiteral(" ") +
                   QStringLiteral(" - ") + owner->GetDisplayName() + QStringLiteral(" - ") + host);
}

void NDFavoritesWindow::ShowCaption(bool show)
{
    const int height = show ? 22 : 0;
    ui->FixedCaption->setMinimumHeight(height);
    ui->FixedCaption->setMaximumHeight(height);
    if (layout() != nullptr)
        layout()->activate();
    update();
}

bool NDFavoritesWindow::IsConnectivityIssue() const
{
    return portalState == ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP;
}

void NDFavoritesWindow::UpdateSearchBarEnabled()
{
    ui->SearchBar->setEnabled(portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
                              portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
}

void NDFavoritesWindow::HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer)
{
    Q_UNUSED(answer);
}

void NDFavoritesWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr || response->GetRequestType() == ND_REQUEST_TYPE_ROOM_LOCK)
        return;
    // The lists that read these answers come with the window's contacts code; until then the
    // window ends each message's road here.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Favorites window does not handle %1; dropped")
                             .arg(NDRequestTypeName(response->GetRequestType())));
    delete response;
}

void NDFavoritesWindow::OnSearchBarTextClear()
{
    ui->SearchBar->AnimateSearchField(false);
    lastSearchRequestId = 0;
    if (searchModel != nullptr)
        showContactsModel();
}

void NDFavoritesWindow::showContactsModel()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Show favorites screen"));
    listContext->SetModel(favoritesModel);
    ShowCaption(true);
    if (searchModel != nullptr)
    {
        delete searchModel;
        searchModel = nullptr;
        showingSearchResults = false;
    }
}

void NDFavoritesWindow::OnSearchBarGotFocus(NDSearchBarControl*) {}

void NDFavoritesWindow::OnSearchBarLostFocus(NDSearchBarControl*) {}

void NDFavoritesWindow::OnSearchBarExtending()
{
    ui->SettingsButton->hide();
    ui->scheduleMeetingButton->hide();
}

void NDFavoritesWindow::OnSearchBarRetracting()
{
    ui->SettingsButton->show();
    ui->scheduleMeetingButton->show();
}

void NDFavoritesWindow::closeEvent(QCloseEvent* event)
{
    closedByUser = true;
    ui->SearchBar->clear();
    OnSearchBarTextClear();
    lastClosedTime = QDateTime::currentDateTime();
    NDControlledWindowWidget::closeEvent(event);
}

void NDFavoritesWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
}

void NDFavoritesWindow::PortalStateChanged(NDControllerPortalState state)
{
    if (state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
        state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)
        listContext->SetConnectivityLost(false);
    if (IsConnectivityIssue())
    {
        listContext->SetConnectivityLost(true);
        listContext->RefreshView(false);
    }
    UpdateSearchBarEnabled();
}

void NDFavoritesWindow::ActionStateChanged(NDControllerActionState)
{
    UpdateSearchBarEnabled();
}

void NDFavoritesWindow::LocalizeUI()
{
    ui->retranslateUi(this);
    ui->FixedCaptionLabel->setText(QStringLiteral("%1: %2")
                                       .arg(NDTranslate("APP_STRINGS_MAINTABS_MYCONTACTS"))
                                       .arg(favoritesModel->GetCount()));
    UpdatePortalLabel();
    ui->SearchBar->setToolTip(NDTranslate("APP_STRINGS_UND_CONTACTS_TIP_SEARCH_CONTACTS"));
    ui->SearchBar->SetPlaceholderText(NDTranslate("APP_STRINGS_UND_SEARCH_CONTACTS"));
    update();
}

QSharedPointer<QString> NDFavoritesWindow::VersionFromTag(const QString& text)
{
    return NDVersionTagToText(text);
}

bool NDFavoritesWindow::IsNewerVersion(const QString& localTag, const QString& portalVersion)
{
    // Compared as numbers: as text a tag never sorts before a dotted version, and "3.10" would
    // sort before "3.9".
    const QStringList local = VersionFromTag(localTag)->split(QLatin1Char('.'));
    const QStringList portal = VersionFromTag(portalVersion)->split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(local.size(), portal.size()); ++i)
    {
        bool localOk = true;
        bool portalOk = true;
        const qulonglong mine = i < local.size() ? local[i].toULongLong(&localOk) : 0;
        const qulonglong theirs = i < portal.size() ? portal[i].toULongLong(&portalOk) : 0;
        if (!localOk || !portalOk)
            return false;
        if (mine != theirs)
            return mine < theirs;
    }
    return false;
}

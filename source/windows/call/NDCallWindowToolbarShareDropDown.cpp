/*
 * Rebuilds the list of windows and screens to share on each run of SetupContent. Under the shares
 * lock it fills a new share manager from the request, hands a copy to the sink, and adds
 * application rows, screen rows and at most one closing row. AddApplicationRows reports through
 * anyChecked whether a box is ticked; with the current share id and the mode, that decides the
 * closing row. The rows carry their meaning as user data: a window or screen id, 0 for stop or
 * exit, -2 for start.
 */
#include "NDCallWindowToolbarShareDropDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QPushButton>

#include "NDAvailableSharesLock.h"
#include "NDContainers.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
const QColor kStartRow(128, 128, 80, 128);
constexpr int kStartRowId = -2;

// A static inside the function is created at the first call, so the sink can be set at any point
// of start-up. It is empty until then, and SetupContent tests for that.
NDLastShareManagerSink& Sink()
{
    static NDLastShareManagerSink sink;
    return sink;
}

QString Text(const char* key)
{
    return QCoreApplication::translate("QTND", key);
}

// The embedded UI face comes with the program's start-up; until it is registered the
// application font's family stands in.
QFont NameFont()
{
    QFont font(QApplication::font().family());
    font.setPixelSize(10);
    font.setWeight(QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}
}  // namespace

void NDSetLastShareManagerSink(NDLastShareManagerSink sink)
{
    Sink() = std::move(sink);
}

// The share id is kept as a pointer and read again at each build, so the string has to outlive the
// list. A null pointer counts as nothing shared.
NDCallWindowToolbarShareDropDown::NDCallWindowToolbarShareDropDown(QWidget* parent,
                                                                   const QString* currentShareId,
                                                                   QWidget* ownWindow,
                                                                   bool screenShareMode)
    : NDToolBarButtonDropDownItemList(parent),
      currentShareId(currentShareId),
      ownWindow(ownWindow),
      screenShareMode(screenShareMode)
{
}

void NDCallWindowToolbarShareDropDown::SetRequest(QObject* value)
{
    request = value;
}

QSharedPointer<NDScreenAppShareManager> NDCallWindowToolbarShareDropDown::CreateShareList() const
{
    return QSharedPointer<NDScreenAppShareManager>::create();
}

void NDCallWindowToolbarShareDropDown::AddApplicationRows(NDScreenAppShareManager& shares,
                                                          bool multiShare, bool& anyChecked)
{
    NDToolBarButtonDropDownItemListMenu* list = GetListWidget();
    const QString current = currentShareId ? *currentShareId : QString();
    // A window that has no native window yet cannot be in the list.
    const int ownId = ownWindow ? int(ownWindow->window()->internalWinId()) : 0;
    QSharedPointer<NDScreenAppShareManagerBase> inProgress;
    // If inProgress stays null, no box is ticked and the rows get the tooltip instead.
    NDGetSharesInProgress(inProgress);
    for (int i = 0; i < shares.GetAppCount(); ++i)
    {
        NDSharedApp* app = shares.GetApp(i);
        if (ownId != 0 && app->GetWindowId() == ownId)
            continue;
        if (app->GetIcon().isNull())
            app->SetIcon(QImage(QStringLiteral(":/images/share_no_icon.png")));
        const QPixmap pixmap = QPixmap::fromImage(app->GetIcon());

        auto* row = new QListWidgetItem();
        row->setData(Qt::UserRole, app->GetWindowId());
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("app current: ") + current + QStringLiteral("     windowID: ") +
                  QString::number(app->GetWindowId()));
        // Ids are compared as text, so an empty current id matches no row.
        if (current == QString::number(app->GetWindowId()))
            row->setBackground(kNDDropDownCurrentRowColour);

        auto* rowWidget = new QWidget();
        auto* layout = new NDHLayout(rowWidget);
        QCheckBox* box = nullptr;
        if (multiShare)
        {
            box = new QCheckBox();
            box->setMaximumSize(16, 16);
            const bool shared = inProgress && inProgress->FindApp(app->GetWindowId(), true) >= 0;
            box->setChecked(shared);
            if (shared)
            {
                // Recorded twice: anyChecked tells SetupContent to offer the stop row, and the
                // flag on the list keeps the state for later queries.
                anyChecked = true;
                list->SetAnyChecked(true);
            }
            layout->addWidget(box, 0, Qt::AlignTop);
            layout->SetButton(box);
        }
        auto* iconButton = new QPushButton();
        iconButton->setFlat(true);
        iconButton->setStyleSheet(QStringLiteral("border: none;background-color: transparent;"));
        iconButton->setIcon(QIcon(pixmap));
        iconButton->setIconSize(QSize(16, 16));
        iconButton->setMaximumSize(12, 12);
        layout->addWidget(iconButton, 0, Qt::AlignTop);
        // Another program sets this title: shown as it stands, never as markup.
        auto* name = new QLabel(app->GetName());
        name->setTextFormat(Qt::PlainText);
        name->setFont(NameFont());
        layout->addWidget(name, 0, Qt::AlignTop);
        layout->setSizeConstraint(QLayout::SetFixedSize);

        if (!inProgress)
            row->setToolTip(Text("APP_STRINGS_UND_MULTIPLE_SHARES_TOOLTIP"));
        // i is the index in the share manager and counts the skipped own window too: with that at
        // 0, the next application is row 0 but passes 1. The box is null unless multi-share is on.
        list->AddItem(row, box, i, multiShare);
        // Comes after AddItem, because a widget can be set only on an item already in the list.
        // The list then owns it.
        list->setItemWidget(row, rowWidget);
    }
}

void NDCallWindowToolbarShareDropDown::SetupContent()
{
    NDToolBarButtonDropDownItemListMenu* list = GetListWidget();
    list->clear();
    // Painting is held back so that a half-built list is never seen. Each way out has to reach the
    // two calls at the end, or the list stays frozen.
    setUpdatesEnabled(false);
    list->setUpdatesEnabled(false);
    {
        QMutexLocker lock(&NDAvailableSharesLock());
        QSharedPointer<NDScreenAppShareManager> shares = CreateShareList();
        shares->Populate(request.data());
        list->SetIconColumn(true);
        const bool multiShare = NDCustomizationManager::IsMultiShareOn();
        // Runs with the shares lock still held and before any row exists, so the sink gets the
        // entries in each mode, the own window included.
        if (Sink())
            Sink()(QSharedPointer<NDScreenAppShareManager>(new NDScreenAppShareManager(*shares)));
        list->setMinimumWidth(500);
        bool anyChecked = false;
        // AddApplicationRows only ever sets the flag, so a tick from the previous build has to be
        // cleared first.
        list->SetAnyChecked(false);
        const QString current = currentShareId ? *currentShareId : QString();

        if (!screenShareMode)
            AddApplicationRows(*shares, multiShare, anyChecked);

        for (int j = 0; j < shares->GetScreenCount(); ++j)
        {
            const NDSharedScreen* screen = shares->GetScreen(j);
            QString text = screen->name + QStringLiteral(" (") +
                           QString::number(screen->resolutionWidth) + QStringLiteral("x") +
                           QString::number(screen->resolutionHeight) + QStringLiteral(")");
            if (j == 0 && !screenShareMode)
                text += QStringLiteral("===");
            list->AddTextItem(text, QIcon(QStringLiteral(":/images/share_screen.png")));
            QListWidgetItem* row = list->item(list->count() - 1);
            row->setData(Qt::UserRole, screen->id);
            if (current == QString::number(screen->id))
                row->setBackground(kNDDropDownCurrentRowColour);
        }

        // An id of "2" brings the stop row, and so does a ticked box with an empty id. In
        // screen-share mode the exit row appears only when neither holds.
        if (!current.isEmpty() || anyChecked)
        {
            list->AddTextItem(Text("APP_STRINGS_MWBT_STOP_SHARING") + QStringLiteral("==="),
                              QIcon(QStringLiteral(":/images/share_stop.png")));
            list->item(list->count() - 1)->setData(Qt::UserRole, 0);
        }
        else if (screenShareMode)
        {
            list->AddTextItem(
                Text("APP_STRINGS_UND_EXIT_SHARE_SCREEN_MODE") + QStringLiteral("==="),
                QIcon(QStringLiteral(":/images/share_exit.png")));
            list->item(list->count() - 1)->setData(Qt::UserRole, 0);
        }

        // Requires that nothing is shared or ticked, so it never appears beside a stop or exit
        // row.
        if (multiShare && !anyChecked && !screenShareMode && current.isEmpty())
        {
            list->AddTextItem(Text("APP_STRINGS_UND_CALL_TB_TIP_SHARE") + QStringLiteral("==="),
                              QIcon(QStringLiteral(":/images/share_start.png")));
            QListWidgetItem* row = list->item(list->count() - 1);
            row->setData(Qt::UserRole, kStartRowId);
            row->setTextAlignment(Qt::AlignHCenter);
            row->setBackground(kStartRow);
            row->setToolTip(Text("APP_STRINGS_UND_MULTIPLE_SHARES_TOOLTIP"));
        }
    }
    list->setUpdatesEnabled(true);
    setUpdatesEnabled(true);
}

/*
 * Lists the keys of a map owned elsewhere, one row each, and paints the background of the row
 * whose key equals the viewed name. The old rows are cleared before each fill, so rows, colour and
 * icon column follow the map and the name as they are at that moment.
 */
#include "NDCallWindowToolbarToggleShareDropDown.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include "NDAvailableSharesLock.h"

namespace
{
const QString kNoViewedShare = QStringLiteral("NO-VIEWED-SHARE");
}  // namespace

NDCallWindowToolbarToggleShareDropDown::NDCallWindowToolbarToggleShareDropDown(
    QWidget* parent, const QMap<QString, QString>* shares, const QString* viewedShare)
    : NDToolBarButtonDropDownItemList(parent), remoteShares(shares), viewedShare(viewedShare)
{
}

void NDCallWindowToolbarToggleShareDropDown::SetupContent()
{
    NDToolBarButtonDropDownItemListMenu* list = GetListWidget();
    list->clear();
    // Held until the method returns, so the map cannot change during the loop as long as its
    // writers take the same lock.
    QMutexLocker lock(&NDAvailableSharesLock());
    // A null pointer counts as nothing viewed, which colours the closing row.
    const QString viewed = viewedShare ? *viewedShare : kNoViewedShare;
    if (remoteShares && !remoteShares->isEmpty())
    {
        const QIcon icon(QStringLiteral(":/images/contact_sharing.png"));
        for (auto it = remoteShares->constBegin(); it != remoteShares->constEnd(); ++it)
        {
            list->AddTextItem(it.key(), icon);
            if (it.key() == viewed)
                list->item(list->count() - 1)->setBackground(kNDDropDownCurrentRowColour);
        }
        list->SetIconColumn(true);
        list->AddTextItem(
            QCoreApplication::translate("QTND", "APP_STRINGS_UND_CALL_MENU_SEE_NO_SHARES") +
                QStringLiteral("==="),
            QIcon());
        if (viewed == kNoViewedShare)
            list->item(list->count() - 1)->setBackground(kNDDropDownCurrentRowColour);
    }
    else
    {
        list->AddTextItem(
            QCoreApplication::translate("QTND", "APP_STRINGS_UND_CALL_MENU_NO_SHARES_AVAILABLE"),
            QIcon());
        list->SetIconColumn(false);
    }
}

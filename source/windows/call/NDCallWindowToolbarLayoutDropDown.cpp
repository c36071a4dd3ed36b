/*
 * Builds the layout rows once, through AddRow, which colours the row whose number equals
 * currentRow, while ItemChosen later moves that number without touching the colours.
 */
#include "NDCallWindowToolbarLayoutDropDown.h"

#include <QCoreApplication>

#include "NDCallWindowState.h"
#include "NDCustomizationManager.h"
#include "NDProgramInfo.h"

NDCallWindowToolbarLayoutDropDown::NDCallWindowToolbarLayoutDropDown(QWidget* parent,
                                                                     int currentRow)
    : NDToolBarButtonDropDownItemList(parent), currentRow(NDAudioOnlyMode ? 1 : currentRow)
{
}

void NDCallWindowToolbarLayoutDropDown::AddRow(const QString& text, int row, bool centred)
{
    NDToolBarButtonDropDownItemListMenu* list = GetListWidget();
    list->AddTextItem(text, QIcon());
    QListWidgetItem* item = list->item(list->count() - 1);
    if (centred)
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    if (row == currentRow)
        item->setBackground(kNDDropDownCurrentRowColour);
}

void NDCallWindowToolbarLayoutDropDown::SetupContent()
{
    if (GetListWidget()->count() > 0)
        return;
    AddRow(QCoreApplication::translate("QTND", "APP_STRINGS_CASWNT_AUTO"), 0, false);
    AddRow(QCoreApplication::translate("QTND", "APP_STRINGS_UND_CALL_MENU_NO_VIDEO_FEED") +
               QStringLiteral("---"),
           1, false);
    const NDLayoutLimitTable table;
    // Counts only the rows really added, so a limit missing from the table leaves no gap. With 1
    // to 8 all present, limit 8 is row 9, and 9, 12 and 16 follow as rows 10 to 12.
    int row = 2;
    for (int limit = 1; limit <= 8; ++limit)
        if (table.HasLimit(limit))
            AddRow(QStringLiteral("-%1-").arg(limit), row++, true);
    if (NDCustomizationManager::Is16TilesEnabledForPortal())
        for (int limit : {9, 12, 16}) AddRow(QStringLiteral("-%1-").arg(limit), row++, true);
}

void NDCallWindowToolbarLayoutDropDown::ItemChosen(QListWidgetItem* row)
{
    if (row)
        currentRow = GetListWidget()->row(row);
}

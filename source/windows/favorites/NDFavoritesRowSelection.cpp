/*
 * Keeps the map of selected rows and the selected flag of the rows themselves in step. Both
 * functions first turn away a null row or one without a contact, since the contact's entity id is
 * the map key, and then change map, flag and painting together.
 */
#include "NDFavoritesRowSelection.h"

#include "NDContact.h"
#include "NDFavoritesRowWidget.h"
#include "NDLog.h"

namespace
{
bool NDRowSelectable(const NDFavoritesRowWidget* row)
{
    if (row != nullptr && row->GetContact() != nullptr)
        return true;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("Null (row) passed"));
    return false;
}
}  // namespace

bool NDSelectOnlyRow(NDSelectedRows& selected, NDFavoritesRowWidget* row)
{
    if (!NDRowSelectable(row))
        return false;
    for (auto it = selected.begin(); it != selected.end(); ++it)
    {
        it.value()->SetIsSelected(false);
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("SELECT: it.value()->SetIsSelected(false); for %1")
                  .arg(it.value()->GetContact() != nullptr
                           ? it.value()->GetContact()->GetDisplayName()
                           : QString()));
        it.value()->repaint();
    }
    // The loop above also unmarks the given row if it was selected already; clearing, inserting
    // and marking it again afterwards leaves exactly one entry and one marked row.
    selected.clear();
    selected.insert(row->GetContact()->GetEntityID(), row);
    row->SetIsSelected(true);
    row->update();
    return true;
}

bool NDToggleRowSelection(NDSelectedRows& selected, NDFavoritesRowWidget* row)
{
    if (!NDRowSelectable(row))
        return false;
    const QString id = row->GetContact()->GetEntityID();
    if (!selected.contains(id))
    {
        selected.insert(id, row);
        row->SetIsSelected(true);
    }
    else
    {
        selected.remove(id);
        row->SetIsSelected(false);
    }
    row->update();
    return true;
}

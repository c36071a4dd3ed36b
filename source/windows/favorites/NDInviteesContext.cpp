/*
 * Builds one list row for each contact of the model that is not null or, in an incremental pass,
 * already shown, and indexes the rows by entity id. Clicks on a row come back through its two
 * signals to the slots here, which let the shared selection helpers change the second map, that of
 * the selected rows. SelectionChanged follows only when a helper reports a change. Both maps hold
 * plain row pointers, so they must be emptied whenever the rows go.
 */
#include "NDInviteesContext.h"

#include <QListWidgetItem>

#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDFavoritesRowSelection.h"
#include "NDFavoritesRowWidget.h"
#include "NDLog.h"
#include "RuxAssert.h"

NDInviteesContext::NDInviteesContext(NDControlsListView* targetView)
    : NDControlsListViewContext(targetView)
{
}

NDInviteesContext::~NDInviteesContext() = default;

void NDInviteesContext::PopulateView(bool incremental)
{
    auto* model = qobject_cast<NDContactsModel*>(GetModel());
    RUX_ASSERT(model);
    NDControlsListView* view = GetTargetView();
    if (!incremental)
    {
        view->clear();
        entityIDToRowMapping.clear();
        selectedEntityIDToRowMapping.clear();
    }
    for (int i = 0; i < model->GetCount(); ++i)
    {
        NDContact* contact = model->GetContactAt(i);
        if (contact == nullptr)
            continue;
        // The index grows during the pass, so an id that occurs twice in the model also gets one
        // row here. A full pass has no such check: two rows appear and the index keeps the later
        // one.
        if (incremental && entityIDToRowMapping.contains(contact->GetEntityID()))
            continue;
        if (contact->GetEntityType() != ND_ENTITY_TYPE_LEGACY)
            contact->SetEntityType(ND_ENTITY_TYPE_INVITEE_MEMBER);
        auto* row = new NDFavoritesRowWidget(view, contact, model->GetMode());
        auto* item = new QListWidgetItem(view);
        // The list sorts by item text, so this key decides the order once SortView runs; until
        // then new rows stand at the end.
        item->setText(contact->GetSortKey(false));
        item->setSizeHint(QSize(20, 40));
        row->SetListItem(item);
        row->CreateControls();
        view->AddRowWidget(item, row);
        entityIDToRowMapping[contact->GetEntityID()] = row;
        connect(row, &NDFavoritesRowWidget::FavoriteRowMultiSelected, this,
                &NDInviteesContext::OnFavoriteRowMultiSelected);
        connect(row, &NDFavoritesRowWidget::FavoriteRowSelected, this,
                &NDInviteesContext::OnFavoriteRowSelected);
    }
}

void NDInviteesContext::SortView()
{
    GetTargetView()->sortItems(Qt::AscendingOrder);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Sorted View"));
}

QList<NDContact*> NDInviteesContext::GetSelectedContacts() const
{
    QList<NDContact*> contacts;
    for (NDFavoritesRowWidget* row : selectedEntityIDToRowMapping)
        if (row != nullptr && row->GetContact() != nullptr)
            contacts.append(row->GetContact());
    return contacts;
}

void NDInviteesContext::OnFavoriteRowSelected(NDFavoritesRowWidget* row)
{
    // False means that the selection stayed as it was, so nothing is announced.
    if (!NDSelectOnlyRow(selectedEntityIDToRowMapping, row))
        return;
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral(
              "this->selectedEntityIDToRowMapping[row->GetContact()->GetEntityID()] = row;"));
    emit SelectionChanged();
}

void NDInviteesContext::OnFavoriteRowMultiSelected(NDFavoritesRowWidget* row)
{
    if (NDToggleRowSelection(selectedEntityIDToRowMapping, row))
        emit SelectionChanged();
}

void NDInviteesContext::ClearRowIndex()
{
    entityIDToRowMapping.clear();
    selectedEntityIDToRowMapping.clear();
}

void NDInviteesContext::OnModelChanged() {}

/*
 * Fills a list view with one row widget per contact of the current model and keeps the rows
 * findable by entity ID. PopulateView walks the model and has GenerateRowWidget build, index and
 * wire up the rows; their signals then come back to the slots here, which update the selection or
 * pass the event on. Rows hold plain pointers to contacts, which belong either to the model or,
 * for rooms fetched during a search, to ownedRooms. A contact must therefore lose its row, or the
 * row be detached, before it is freed. List order comes from the item texts, which hold sort keys,
 * so a changed contact needs its text renewed before SortView.
 */
#include "NDFavoritesListViewContext.h"

#include <QListWidgetItem>
#include <algorithm>

#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDFavoritesRowSelection.h"
#include "NDFavoritesRowWidget.h"
#include "NDLog.h"
#include "NDRequestResponseRoomList.h"
#include "RuxAssert.h"

namespace
{
// RemoveContact takes the entry with this ID out of both the view and the model, whatever mode the
// model is in.
const QString kBanner = QStringLiteral("ND-BANNER-EXTERNAL");
}

NDFavoritesListViewContext::NDFavoritesListViewContext(NDControlsListView* targetView, bool lost)
    : NDControlsListViewContext(targetView), connectivityLost(lost)
{
}

// Members are destroyed after this body, so the copies are still alive while the loop runs.
// Comparing the pointer as well as the ID leaves alone a row that shows a different contact object
// under the same ID.
NDFavoritesListViewContext::~NDFavoritesListViewContext()
{
    // Rows that outlive the context must not read the copies freed here.
    for (auto& [id, copy] : ownedRooms)
        if (NDFavoritesRowWidget* row = entityIDToRowMapping.value(id))
            if (row->GetContact() == copy.get())
                row->DetachContact();
}

NDContactsModel* NDFavoritesListViewContext::ContactsModel() const
{
    // The cast gives null both for no model and for a model of another type, so callers have to
    // check the result.
    return qobject_cast<NDContactsModel*>(GetModel());
}

QString NDFavoritesListViewContext::GetRowSortKey(const NDFavoritesRowWidget* row)
{
    // A detached row yields an empty key, which sorts ahead of all non-empty ones.
    if (row == nullptr || row->GetContact() == nullptr)
        return QString();
    return row->GetContact()->GetSortKey(true);
}

NDFavoritesRowWidget* NDFavoritesListViewContext::GetRowForEntityID(const QString& entityID) const
{
    // A lookup through value() leaves the index unchanged on a miss, where operator[] would insert
    // a null row that loops over the index would then dereference.
    return entityIDToRowMapping.value(entityID, nullptr);
}

// The item's text is the sort key, because sortItems compares texts. The row must still have its
// contact, whose type sets the height: 20 for the two popover types, 31 for the rest.
QListWidgetItem* NDFavoritesListViewContext::CreateListItem(NDFavoritesRowWidget* row) const
{
    auto* item = new QListWidgetItem(GetRowSortKey(row));
    const int type = row->GetContact()->GetEntityType();
    const bool small =
        type == ND_ENTITY_TYPE_POPOVER_MEMBER || type == ND_ENTITY_TYPE_POPOVER_ENTRY;
    item->setSizeHint(QSize(20, small ? 20 : 31));
    return item;
}

// Builds a top-level row and returns it, or null for a null contact. The row is tied to its list
// item before CreateControls runs. The index holds one row per ID, so a second call for the same
// ID takes over the entry without removing the earlier row from the list.
NDFavoritesRowWidget* NDFavoritesListViewContext::GenerateRowWidget(NDContact* contact)
{
    if (contact == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL contact"));
        return nullptr;
    }
    NDContactsModel* model = ContactsModel();
    // Without a usable model the row is built as in favorites mode.
    const ContactsModelMode mode =
        model != nullptr ? model->GetMode() : ND_CONTACTS_MODEL_FAVORITES;
    NDControlsListView* view = GetTargetView();
    auto* row = new NDFavoritesRowWidget(view, contact, mode);
    row->SetConnectivityLost(connectivityLost);
    QListWidgetItem* item = CreateListItem(row);
    view->addItem(item);
    view->AddRowWidget(item, row);
    row->SetListItem(item);
    row->CreateControls();
    entityIDToRowMapping[contact->GetEntityID()] = row;
    connect(row, &NDFavoritesRowWidget::AddToFavorites, this,
            &NDFavoritesListViewContext::OnAddToFavorites);
    connect(row, &NDFavoritesRowWidget::ActivatePopover, this,
            &NDFavoritesListViewContext::OnActivatePopover);
    connect(row, &NDFavoritesRowWidget::PopoverRoomClicked, this,
            &NDFavoritesListViewContext::OnPopoverRoomClicked);
    connect(row, &NDFavoritesRowWidget::FavoriteRowMultiSelected, this,
            &NDFavoritesListViewContext::OnFavoriteRowMultiSelected);
    connect(row, &NDFavoritesRowWidget::FavoriteRowSelected, this,
            &NDFavoritesListViewContext::OnFavoriteRowSelected);
    connect(row, &NDFavoritesRowWidget::ExpandRow, this, &NDFavoritesListViewContext::OnExpandRow);
    connect(row, &NDFavoritesRowWidget::CollapseRow, this,
            &NDFavoritesListViewContext::OnCollapseRow);
    connect(row, &NDFavoritesRowWidget::CompositeAddToFavorites, this,
            &NDFavoritesListViewContext::OnCompositeAddToFavorites);
    return row;
}

// With a parent, the contact is handed to that row and gets no list item or index entry of its own
// here.
void NDFavoritesListViewContext::AddContactRow(NDContact* contact, NDFavoritesRowWidget* parentRow)
{
    if (contact == nullptr)
        return;
    if (parentRow == nullptr)
        GenerateRowWidget(contact);
    else
        parentRow->AddSubContact(contact);
}

void NDFavoritesListViewContext::ClearView()
{
    GetTargetView()->clear();
    for (auto& [id, copy] : ownedRooms)
        if (NDFavoritesRowWidget* row = entityIDToRowMapping.value(id))
            if (row->GetContact() == copy.get())
                row->DetachContact();
    // The index and the copies are emptied only now, since the loop above needs both to find and
    // detach rows that show owned copies.
    ownedRooms.clear();
    entityIDToRowMapping.clear();
    selectedEntityIDToRowMapping.clear();
}

// A full run starts from an empty view; an incremental one keeps existing rows and adds only
// contacts whose ID is not yet indexed. The context must have a contacts model by the time this is
// called.
void NDFavoritesListViewContext::PopulateView(bool incremental)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Populating favorites view context"));
    NDContactsModel* model = ContactsModel();
    RUX_ASSERT(model);
    if (!incremental)
        ClearView();
    const int count = model->GetCount();
    for (int i = 0; i < count; ++i)
    {
        NDContact* contact = model->GetContactAt(i);
        if (contact == nullptr)
            continue;
        if (incremental && entityIDToRowMapping.contains(contact->GetEntityID()))
            continue;
        AddContactRow(contact, nullptr);
    }
    // Joining waits for a second pass so that model order does not matter. With a room at index 0
    // and its owner at index 3, the first pass indexes both, and the owner's row is then found
    // here.
    if (model->GetMode() == ND_CONTACTS_MODEL_FAVORITES)
    {
        for (int i = 0; i < count; ++i)
        {
            // The portal names an owner for rooms only: a member, and the no-contacts row, have
            // none to join.
            NDContact* contact = model->GetContactAt(i);
            // A contact that names itself as owner is skipped, or its row would be nested in
            // itself.
            if (contact == nullptr || contact->GetOwnerID().isEmpty() ||
                contact->GetOwnerID() == contact->GetEntityID())
                continue;
            if (NDFavoritesRowWidget* owner = GetRowForEntityID(contact->GetOwnerID()))
                AddContactRow(contact, owner);
            else
                // A favourite room of someone who is no favourite: it keeps its own row.
                NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
                      QStringLiteral("Contact entity ID not found in rows"));
        }
    }
    SortView();
    // Every refresh of the favourites fills the view again.
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Done populating favorites view context"));
}

void NDFavoritesListViewContext::SortView()
{
    GetTargetView()->sortItems(Qt::AscendingOrder);
    GetTargetView()->repaint();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("Sorted View"));
}

void NDFavoritesListViewContext::UpdateContact(NDContact* contact)
{
    if (contact == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("Null contact passed"));
        return;
    }
    NDContactsModel* model = ContactsModel();
    if (model == nullptr)
        return;
    // The model goes first because the row may point at the model's own contact, and the new key
    // is read through the row, not from the argument. The list is not sorted again here.
    model->Update(NDContact(*contact));
    NDFavoritesRowWidget* row = GetRowForEntityID(contact->GetEntityID());
    if (row != nullptr && row->GetListItem() != nullptr)
        row->GetListItem()->setText(GetRowSortKey(row));
}

void NDFavoritesListViewContext::TakeRow(const QString& entityID)
{
    if (NDFavoritesRowWidget* row = GetRowForEntityID(entityID))
    {
        NDControlsListView* view = GetTargetView();
        if (QListWidgetItem* item = row->GetListItem())
        {
            const int index = view->row(item);
            // takeItem hands the item over to the caller, so it has to be deleted here.
            if (index >= 0)
                delete view->takeItem(index);
        }
        delete row;
    }
    entityIDToRowMapping.remove(entityID);
    selectedEntityIDToRowMapping.remove(entityID);
    // The owned copy goes last, after the row that points to it. The three removals also run when
    // no row was found, and do nothing for an unknown ID.
    ownedRooms.erase(entityID);
}

void NDFavoritesListViewContext::RemoveContact(const QString& entityID)
{
    NDContactsModel* model = ContactsModel();
    if (model == nullptr)
        return;
    if (model->GetMode() == ND_CONTACTS_MODEL_FAVORITES || entityID == kBanner)
    {
        // Item and row leave before the model frees the contact: nothing can paint or read it
        // afterwards, and the list keeps no blank gap.
        TakeRow(entityID);
        // Other rows may hold the same contact as a sub contact, so each is told to drop it while
        // the pointer is still valid.
        for (int i = 0; i < model->GetCount(); ++i)
            if (NDContact* stored = model->GetContactAt(i);
                stored != nullptr && stored->GetEntityID() == entityID)
                for (NDFavoritesRowWidget* other : entityIDToRowMapping)
                    other->RemoveSubContact(stored);
        model->RemoveContact(entityID);
        return;
    }
    // In the other modes the contact stays listed and only loses its favorite mark. Its key is
    // renewed before sorting because the mark may affect it. The signal goes out even if no row
    // was found.
    NDFavoritesRowWidget* row = GetRowForEntityID(entityID);
    if (row != nullptr && row->GetContact() != nullptr)
    {
        row->GetContact()->SetIsInMyContacts(false);
        if (row->GetListItem() != nullptr)
            row->GetListItem()->setText(row->GetContact()->GetSortKey(true));
        SortView();
    }
    emit RemoveContactFromFavoritesModel(entityID);
}

bool NDFavoritesListViewContext::IsContactSelected(NDContact* contact) const
{
    if (selectedEntityIDToRowMapping.isEmpty() || contact == nullptr)
        return false;
    // Selection is matched by ID, so a different copy of the same contact also counts as selected.
    return selectedEntityIDToRowMapping.contains(contact->GetEntityID());
}

// The pointers are borrowed from the rows and stay valid only as long as the model or ownedRooms
// keeps the contacts.
QList<NDContact*> NDFavoritesListViewContext::GetMultiSelectedContacts() const
{
    QList<NDContact*> contacts;
    for (NDFavoritesRowWidget* row : selectedEntityIDToRowMapping)
        if (row != nullptr && row->GetContact() != nullptr)
            contacts.append(row->GetContact());
    return contacts;
}

int NDFavoritesListViewContext::GetMultiSelectedAvailableMemberCount() const
{
    int count = 0;
    for (NDFavoritesRowWidget* row : selectedEntityIDToRowMapping)
        if (row != nullptr && row->GetContact() != nullptr && row->GetContact()->IsMemberEntry() &&
            row->GetContact()->IsAvailable())
            ++count;
    return count;
}

void NDFavoritesListViewContext::OnFavoriteRowSelected(NDFavoritesRowWidget* row)
{
    NDSelectOnlyRow(selectedEntityIDToRowMapping, row);
}

void NDFavoritesListViewContext::OnFavoriteRowMultiSelected(NDFavoritesRowWidget* row)
{
    // Listeners are told only when the helper returns true.
    if (NDToggleRowSelection(selectedEntityIDToRowMapping, row))
        emit PoppopUpdateRequired();
}

// Results can arrive late, so the mode and the parent row are checked again before anything is
// added.
void NDFavoritesListViewContext::OnContactRoomsFetched(NDRequestResponseRoomList* roomList,
                                                       NDContactsModel* favModel)
{
    NDContactsModel* model = ContactsModel();
    if (model == nullptr || model->GetMode() != ND_CONTACTS_MODEL_SEARCH)
    {
        NDLog(
            __FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
            QStringLiteral(
                "Search model no longer focus of context. Room fetching results will be ignored"));
        return;
    }
    if (roomList == nullptr || favModel == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL roomList"));
        return;
    }
    if (GetRowForEntityID(roomList->GetContactEntityId()) == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Parent Row no longer exists"));
        return;
    }
    std::vector<NDContact>& contacts = roomList->GetContacts();
    // The size counts entries of every type. A list with one room adds nothing, while one room
    // plus one member passes and gives one row.
    if (contacts.size() >= 2)
    {
        for (const NDContact& contact : contacts)
        {
            if (contact.GetEntityType() != ND_ENTITY_TYPE_ROOM)
                continue;
            auto copy = std::make_unique<NDContact>(contact);
            // Whether a room is marked as a favorite is decided by favModel, not by the search
            // model on display.
            copy->SetIsInMyContacts(favModel->HasContact(copy->GetEntityID()));
            // The raw pointer is taken before the move, which leaves copy null; the contact itself
            // stays at the same address.
            NDContact* shown = copy.get();
            const QString id = shown->GetEntityID();
            // A room fetched again replaces its earlier row and copy.
            if (ownedRooms.count(id) != 0)
                TakeRow(id);
            ownedRooms[id] = std::move(copy);
            GenerateRowWidget(shown);
        }
    }
    SortView();
}

// This slot and the next three repeat row signals on the context, so listeners need not connect to
// rows that come and go.
void NDFavoritesListViewContext::OnAddToFavorites(NDContact* contact)
{
    emit AddToFavorites(contact);
}

void NDFavoritesListViewContext::OnCompositeAddToFavorites(NDContact* childContact,
                                                           QString parentEntityID)
{
    emit CompositeAddToFavorites(childContact, parentEntityID);
}

void NDFavoritesListViewContext::OnActivatePopover(NDContact* contact, QPoint leftMost,
                                                   QPoint rightMost, bool forcedRoom)
{
    emit ActivatePopover(contact, leftMost, rightMost, forcedRoom);
}

void NDFavoritesListViewContext::OnPopoverRoomClicked(NDContact* contact)
{
    emit PopoverRoomClicked(contact);
}

void NDFavoritesListViewContext::OnExpandRow(NDFavoritesRowWidget*) {}

void NDFavoritesListViewContext::OnCollapseRow(NDFavoritesRowWidget*) {}

// Unlike ClearView, this leaves the list items and ownedRooms alone. Lookups by ID find nothing
// until rows are generated again.
void NDFavoritesListViewContext::ClearRowIndex()
{
    entityIDToRowMapping.clear();
    selectedEntityIDToRowMapping.clear();
}

void NDFavoritesListViewContext::OnModelChanged() {}

#pragma once
// Fills a list view from a contacts model with one favourites row per contact, keeps the rows
// and the selection by entity id, orders the list by the contacts' sort keys and relays the rows'
// signals to its owner (the favourites window, the favourite popover). The view owns the items
// and rows, the model the contacts; the context owns only the copies of fetched rooms it adds to
// a search list, which go with their rows. GUI thread only.

#include <QList>
#include <QMap>
#include <QPoint>
#include <QString>
#include <map>
#include <memory>

#include "NDControlsListView.h"

class NDContact;
class NDContactsModel;
class NDFavoritesRowWidget;
class NDRequestResponseRoomList;
class QListWidgetItem;

class NDFavoritesListViewContext : public NDControlsListViewContext
{
    Q_OBJECT

public:
    NDFavoritesListViewContext(NDControlsListView* targetView, bool connectivityLost);
    ~NDFavoritesListViewContext() override;

    // Rows made afterwards copy it; rows shown keep theirs.
    void SetConnectivityLost(bool value) { connectivityLost = value; }
    bool IsConnectivityLost() const { return connectivityLost; }
    NDFavoritesRowWidget* GenerateRowWidget(NDContact* contact);
    NDFavoritesRowWidget* GetRowForEntityID(const QString& entityID) const;

    void PopulateView(bool incremental) override;
    void SortView();
    // Renews the item's text; neither repaints nor sorts.
    void UpdateContact(NDContact* contact);
    void RemoveContact(const QString& entityID);

    bool IsContactSelected(NDContact* contact) const;
    int GetMultiSelectedCount() const { return selectedEntityIDToRowMapping.size(); }
    QList<NDContact*> GetMultiSelectedContacts() const;
    int GetMultiSelectedAvailableMemberCount() const;
    // Room copies the context holds for rows of a search list.
    int GetOwnedRoomCount() const { return static_cast<int>(ownedRooms.size()); }

    static QString GetRowSortKey(const NDFavoritesRowWidget* row);

signals:
    void AddToFavorites(NDContact* contact);
    void ActivatePopover(NDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom);
    void PopoverRoomClicked(NDContact* contact);
    void PoppopUpdateRequired();
    void RemoveContactFromFavoritesModel(QString entityID);
    void FetchContactRooms(NDContact* contact);
    void CompositeAddToFavorites(NDContact* childContact, QString parentEntityID);

public slots:
    void OnAddToFavorites(NDContact* contact);
    void OnCompositeAddToFavorites(NDContact* childContact, QString parentEntityID);
    void OnActivatePopover(NDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom);
    void OnPopoverRoomClicked(NDContact* contact);
    void OnFavoriteRowSelected(NDFavoritesRowWidget* row);
    void OnFavoriteRowMultiSelected(NDFavoritesRowWidget* row);
    void OnExpandRow(NDFavoritesRowWidget* row);
    void OnCollapseRow(NDFavoritesRowWidget* row);
    void OnContactRoomsFetched(NDRequestResponseRoomList* roomList, NDContactsModel* favModel);

protected:
    void ClearRowIndex() override;
    void OnModelChanged() override;

private:
    NDContactsModel* ContactsModel() const;
    QListWidgetItem* CreateListItem(NDFavoritesRowWidget* row) const;
    void AddContactRow(NDContact* contact, NDFavoritesRowWidget* parentRow);
    // Item and row out of the view and deleted, the indexes and a room copy forgotten.
    void TakeRow(const QString& entityID);
    // Clears the view; the room copies go after their rows have left it.
    void ClearView();

    QMap<QString, NDFavoritesRowWidget*> entityIDToRowMapping;
    QMap<QString, NDFavoritesRowWidget*> selectedEntityIDToRowMapping;
    bool connectivityLost = false;
    std::map<QString, std::unique_ptr<NDContact>> ownedRooms;
};

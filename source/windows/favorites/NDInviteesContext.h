#pragma once
// Fills the call window's invitee list from a contacts model (invitees or invitee search) with
// one favourites row per contact and keeps the rows the user selected, telling its owner about
// every change of the selection. Populating makes every contact but a legacy one an invitee for
// good. The view owns items and rows, the model the contacts. GUI thread only.

#include <QList>
#include <QMap>
#include <QString>

#include "NDControlsListView.h"

class NDContact;
class NDFavoritesRowWidget;

class NDInviteesContext : public NDControlsListViewContext
{
    Q_OBJECT

public:
    explicit NDInviteesContext(NDControlsListView* targetView);
    ~NDInviteesContext() override;

    // Neither sorts nor logs: the owner sorts.
    void PopulateView(bool incremental) override;
    // No repaint at once.
    void SortView();
    // In ascending entity-id order.
    QList<NDContact*> GetSelectedContacts() const;
    int GetSelectedCount() const { return selectedEntityIDToRowMapping.size(); }
    void ClearSelection() { selectedEntityIDToRowMapping.clear(); }
    NDFavoritesRowWidget* GetRowForEntityID(const QString& entityID) const
    {
        return entityIDToRowMapping.value(entityID, nullptr);
    }

signals:
    void SelectionChanged();

public slots:
    void OnFavoriteRowSelected(NDFavoritesRowWidget* row);
    void OnFavoriteRowMultiSelected(NDFavoritesRowWidget* row);

protected:
    void ClearRowIndex() override;
    void OnModelChanged() override;

private:
    QMap<QString, NDFavoritesRowWidget*> entityIDToRowMapping;
    QMap<QString, NDFavoritesRowWidget*> selectedEntityIDToRowMapping;
};

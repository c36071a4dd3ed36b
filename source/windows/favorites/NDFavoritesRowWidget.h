#pragma once
// The row of every contact list of the desktop program (favourites, search results, the
// popover's members, invitees): it paints the contact's status icon and name itself, offers an
// add-to-favourites button in search results, turns clicks into selection and popover signals
// and follows room lock changes. The contact belongs to the model or to whoever made it, never
// to the row. GUI thread only.

#include <QPoint>
#include <QRect>
#include <QString>
#include <vector>

#include "NDContactsModel.h"
#include "NDControlsListViewRowWidget.h"

class NDContact;
class NDImageButton;
class QPainter;

class NDFavoritesRowWidget : public NDControlsListViewBackgroundRowWidget
{
    Q_OBJECT

public:
    NDFavoritesRowWidget(QWidget* parent, NDContact* contact, ContactsModelMode mode);
    ~NDFavoritesRowWidget() override;

    // Once, after the row is on its item.
    void CreateControls();
    NDContact* GetContact() const { return contact; }
    // The list may free the contact before the row goes: the row then paints nothing of it.
    void DetachContact() { contact = nullptr; }
    ContactsModelMode GetMode() const { return mode; }
    void SetConnectivityLost(bool value) { connectivityLost = value; }
    void AddSubContact(NDContact* subContact) { subContacts.push_back(subContact); }
    // Every entry of it.
    void RemoveSubContact(const NDContact* subContact);
    const std::vector<NDContact*>& GetSubContacts() const { return subContacts; }
    void AddSubListItem(NDFavoritesRowWidget* row);
    const std::vector<NDFavoritesRowWidget*>& GetSubListItems() const { return subListItems; }
    NDFavoritesRowWidget* GetParentRow() const { return parentRow; }
    NDImageButton* GetAddToFavoritesButton() const { return addToFavoritesButton; }
    bool IsHovered() const { return hovered; }

    static bool CanOfferAddToFavorites(const NDContact* contact, ContactsModelMode mode);

    // Only the rectangle's width and height are used.
    void DrawDisplayName(QPainter* painter, QRect rect);
    void DrawMember(QPainter* painter, QRect rect);
    void DrawRoom(QPainter* painter, QRect rect);

    QSize sizeHint() const override;

signals:
    void AddToFavorites(NDContact* contact);
    void CompositeAddToFavorites(NDContact* childContact, QString parentEntityID);
    void ActivatePopover(NDContact* contact, QPoint leftMost, QPoint rightMost, bool forcedRoom);
    void PopoverRoomClicked(NDContact* contact);
    void FavoriteRowSelected(NDFavoritesRowWidget* row);
    void FavoriteRowMultiSelected(NDFavoritesRowWidget* row);
    void ExpandRow(NDFavoritesRowWidget* row);
    void CollapseRow(NDFavoritesRowWidget* row);

public slots:
    void OnAddToFavoritesPressed();
    void OnDropDownHintPressed();
    void OnLockStatusChanged(bool roomLocked, NDContact* unused);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void OnRowEnabledChanged(bool enabled) override;

private:
    QColor FillColour() const;

    NDContact* contact = nullptr;
    std::vector<NDContact*> subContacts;
    std::vector<NDFavoritesRowWidget*> subListItems;
    bool hovered = false;
    ContactsModelMode mode = ND_CONTACTS_MODEL_FAVORITES;
    NDImageButton* addToFavoritesButton = nullptr;
    bool connectivityLost = false;
    NDFavoritesRowWidget* parentRow = nullptr;
};

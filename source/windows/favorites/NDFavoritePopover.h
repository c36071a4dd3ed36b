// The favourite popover: the details balloon the favourites window opens beside a row of its
// list. It shows one contact (a member, a room, an address typed into the search field) or the
// members of a multi-selection, and offers the ways to connect: the member's room or a direct
// call, a room, a typed address, a conference with the selection. The user's own room adds room
// settings, invitation by e-mail, the room lock and its participants. Three toggles choose
// whether camera, microphone and speaker are off when the connection starts (remembered in the
// settings store, group "callPref"), and a check box asks to share the screen upon connection.
//
// The popover sends no requests: every action leaves as a signal to the favourites window, which
// connects them, deletes the popover after PopoverClosed() and feeds answers in through the
// public operations. It watches the whole application's events (an application event filter it
// installs and removes itself) to close when the user works elsewhere, and never consumes one.
//
// Ownership: the popover owns its contact copies, every widget, timer, model and list context it
// makes and the badge pictures it hands to its buttons; the favourites window's list context
// (used to find a room owner's row) stays the window's. Contact pointers in its signals point
// into the popover and are valid while it lives. Everything here runs on the GUI thread; the
// placement rule is a pure computation over the geometry it is given, so that the window's own
// entry (which reads the screen that holds the row and the mouse pointer) and its tests share it.

#ifndef ND_FAVORITE_POPOVER_H
#define ND_FAVORITE_POPOVER_H

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "NDContact.h"
#include "NDControlledWindowWidget.h"

class NDAttendee;
class NDContactsModel;
class NDControlsListView;
class NDFavoritesListViewContext;
class NDImage;
class NDImageButton;
class NDPopoverButton;
class QCheckBox;
class QLabel;
class QTimer;

// Where a popover of a given size opens beside a row.
struct NDFavoritePopoverPlacement
{
    QPoint position;    // global top-left corner of the popover
    bool arrowOnLeft;   // the pointer arrow is on the popover's left edge (it opens to the right)
    QRect contentRect;  // content area, 20 px inside the popover
};

// Internal, the rule behind the popover's position: a popover of `size` for the row whose left
// and right anchors are `left` and `right` (global points), on a screen whose available geometry
// is `avail`, with the mouse pointer at `pointer`. It opens right of the row when it fits, left
// of it otherwise, centred on the row's height and kept below a 20 px margin at the top and
// inside the bottom; a row too close to the left edge places it by the pointer instead. Logs the
// available geometry and the pointer at debug level.
NDFavoritePopoverPlacement NDFavoritePopoverPlace(const QRect& avail, QPoint pointer, QPoint left,
                                                  QPoint right, QSize size);

class NDFavoritePopover : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    // The kinds of popover, decided while the controls are built.
    enum Kind
    {
        KIND_UNDECIDED = -1,
        KIND_OWN_ROOM = 0,
        KIND_OTHERS_ROOM = 1,
        KIND_MEMBER = 2,
        KIND_SEVERAL = 3,
        KIND_TYPED_ADDRESS = 4,
    };

    // One contact, copied. `forcedRoom` paints it as a room; `openedFromSearch` says the
    // favourites window showed search results. A null contact is logged.
    NDFavoritePopover(NDContact* contact, NDWindowOwner* controller, bool forcedRoom,
                      bool openedFromSearch);
    // Several contacts: copies of the available members (entity type 1) only; the others are
    // dropped. A single survivor gives that member's popover. Null or empty input is logged.
    NDFavoritePopover(NDContacts* contacts, NDWindowOwner* controller, bool forcedRoom,
                      bool openedFromSearch);
    ~NDFavoritePopover() override;

    // The size the favourites window gives the popover before showing it; 0 x 0 for a popover
    // without action controls.
    QSize CalculateSize();
    // The global top-left position for a popover of the size beside the row with these anchors,
    // on the screen that holds the left anchor (the primary one when none does), with the mouse
    // pointer as the fallback. Stores the anchors, the arrow side and the content rectangle.
    QPoint CalculatePosition(QPoint left, QPoint right, QSize size);

    NDContacts* GetContacts() { return &contacts; }
    QPoint GetLeftMost() const { return leftMost; }
    QPoint GetRightMost() const { return rightMost; }
    void SetSuppressArrow(bool suppress)
    {
        suppressArrow = suppress;
        UpdateShape();
    }

    // One room of the member whose popover this is: a button per room, the popover 51 px taller.
    void AddContactToList(NDContact room);
    // One participant of a room-participants answer.
    void AddRoomParticipant(NDAttendee participant);
    // One contact of a favourites refresh.
    void UpdateContact(NDContact* contact);
    // The lock state of a room after a lock request was sent.
    void UpdateRoomLockState(bool locked, QString roomId);

    // The action text of a template: "[MEMBER]" becomes the contact's display name (escaped in
    // the rich form), "{BOLD}" and "{ENDBOLD}" a span in the heavy face, or nothing when plain.
    static QString FormatActionText(QString text, NDContact* contact, bool plain);

    // Internal, for tests: what the popover is and holds.
    int GetPopoverKind() const { return popoverKind; }
    bool IsArrowOnLeft() const { return arrowOnLeft; }
    QRect GetContentRect() const { return contentRect; }
    bool IsForcedRoom() const { return forcedRoom; }
    bool IsOpenedFromSearch() const { return openedFromSearch; }
    bool IsRoomLocked() const { return roomLocked; }
    int GetParticipantCount() const { return participantCount; }
    bool GetMuteCamera() const { return muteCamera; }
    bool GetMuteMic() const { return muteMic; }
    bool GetMuteSpeaker() const { return muteSpeaker; }
    NDPopoverButton* GetPrimaryButton() const { return primaryButton; }
    NDPopoverButton* GetSecondaryButton() const { return secondaryButton; }
    const std::vector<NDPopoverButton*>& GetOwnedRoomButtons() const { return ownedRoomButtons; }
    NDContactsModel* GetContactsModel() const { return contactsModel; }
    NDControlsListView* GetMemberListView() const { return memberListView; }
    QWidget* GetParticipantsArea() const { return participantsArea; }
    NDFavoritesListViewContext* GetModelContext() const { return modelContext; }
    // The own room's participants line as painted ("Participants: 3").
    QString GetParticipantsLine() const;
    // The detail lines painted beside the picture of a single contact ("Room Owner: ...").
    QStringList GetDetailLines() const;
    // Internal, for tests: the lock rotation's step and length (75 ms and 2000 ms); a test may
    // shorten them before the lock is clicked.
    int GetRotationStepInterval() const { return rotationStepMs; }
    int GetRotationDuration() const { return rotationDurationMs; }
    void SetRotationIntervals(int stepMs, int durationMs);

Q_SIGNALS:
    void RemoveFromContacts(NDContact* contact);
    void DisplayRoomDetails(NDContact* contact);
    void PopoverClosed();
    void InviteByEmail(QString entityID);
    void RoomLock(QString entityID);
    void RotateIconBack();
    void lockStatusChanged(bool roomLocked, NDContact* contact);
    void InviteToRoom(NDContacts* contacts, bool muteCamera, bool muteMic, bool muteSpeaker,
                      bool shareScreen);
    void JoinRoomInstantShare(NDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker);
    void JoinRoom(NDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker,
                  bool shareScreen);
    void CallDirect(NDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker,
                    bool shareScreen);

public Q_SLOTS:
    void OnClickedRoomDetails();
    void OnClickedInviteByEmail();
    void OnClickedRemoveFromContacts();
    void OnClickedCallDirect();
    void OnClickedJoinRoom();
    void OnClickedJoinIPCRoom();
    void OnClickedInviteToRoom();
    void OnPopoverRoomClicked(NDContact* contact);
    void OnClickedRoomLock();
    void OnClickedJoinRoomWithInstantShare();
    void OnMemberRoomsUpdated();
    void OnClickMuteCamera();
    void OnClickMuteMic();
    void OnClickMuteSpeaker();
    void OnRotationTimeout();
    void OnShareCheckboxClicked();
    void OnClickedWithInternalContact(NDContact* contact);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void PortalStateChanged(NDControllerPortalState state) override;
    void ActionStateChanged(NDControllerActionState state) override;

private:
    void Initialize();
    void CreateControls();
    void CreateSeveralContactsControls();
    void CreateTypedAddressControls();
    void CreateOwnRoomIconButtons();
    void CreateListView(QRect geometry);
    void CreateShareCheckbox();
    void AddRemoveContactButton(NDContact* contact);
    void DecorateRoomActionButton(NDPopoverButton* button, NDContact* contact);
    // A popover button at the point with the template's rich caption and plain measured text.
    NDPopoverButton* MakeActionButton(QPoint topLeft, const char* key, NDContact* contact);
    NDImageButton* MakeIconButton(const QString& name);
    void ShowLockState();
    void LayoutChildren();
    // The arrow beside the frame, in the popover's own coordinates; it follows the anchor's
    // height on the screen.
    QRect ArrowRect() const;
    // The window's shape: the frame and the arrow. The rest is transparent, and a transparent
    // pixel of a window shows black on a display without a compositor.
    void UpdateShape();
    void UpdateActionButtons();
    bool IsConnectivityLost() const;
    bool IsReady() const;
    bool IsShareTicked() const;
    void UpdateMuteButtons(bool keepFlags);
    void LoadCallPreferences();
    void SaveCallPreference(int which);
    // Closes the popover and tells the favourites window; nothing once it is closed.
    void CloseAndNotify();
    // The contact of the favourites row found for the first contact's owner, or null.
    NDContact* OwnerRowContact() const;
    void PaintContact(QPainter& painter, int cx, int cy, int cw, int ch);

    int popoverKind = KIND_UNDECIDED;
    NDContacts contacts;
    bool arrowOnLeft = false;
    QRect contentRect{0, 0, 0, 0};
    NDPopoverButton* primaryButton = nullptr;
    QLabel* callLabel = nullptr;
    QLabel* joinLabel = nullptr;
    NDPopoverButton* secondaryButton = nullptr;
    NDImageButton* removeContactButton = nullptr;
    NDImageButton* roomDetailsButton = nullptr;
    NDImageButton* inviteByEmailButton = nullptr;
    NDImageButton* lockRoomButton = nullptr;
    NDImageButton* muteCameraButton = nullptr;
    NDImageButton* muteSpeakerButton = nullptr;
    NDImageButton* muteMicButton = nullptr;
    NDControlsListView* memberListView = nullptr;
    NDFavoritesListViewContext* memberListContext = nullptr;
    NDFavoritesListViewContext* modelContext = nullptr;
    NDContactsModel* contactsModel = nullptr;
    QWidget* participantsArea = nullptr;
    int participantCount = 0;
    bool roomLocked = false;
    bool forcedRoom = false;
    QCheckBox* shareScreenCheckbox = nullptr;
    QTimer* rotationTimer = nullptr;
    QTimer* rotationTimeoutTimer = nullptr;
    bool openedFromSearch = false;
    bool muteCamera = false;
    bool muteMic = false;
    bool muteSpeaker = false;
    std::vector<NDPopoverButton*> ownedRoomButtons;
    QPoint leftMost{0, 0};
    QPoint rightMost{0, 0};
    bool suppressArrow = false;

    // The badges handed to the action buttons, which do not own them.
    std::vector<std::unique_ptr<NDImage>> badges;
    int rotationStepMs = 75;
    int rotationDurationMs = 2000;
};

#endif

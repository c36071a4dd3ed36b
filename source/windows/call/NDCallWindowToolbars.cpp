// The call window's toolbars: the floating toolbar, the lecture status and screen-share toolbars
// and the mute status strip; how they are filled, placed, shown and built anew.
//
// A toolbar is never shown again once it hid: its hidden signal makes the window delete it and
// build a fresh, hidden one, and the remembered button states give the new buttons the old states.

#include <QCursor>
#include <QMoveEvent>

#include "NDCallWindow.h"
#include "NDCallWindowButtons.h"
#include "NDCallWindowState.h"
#include "NDCallWindowToolbarLayoutDropDown.h"
#include "NDCallWindowToolbarShareDropDown.h"
#include "NDCallWindowToolbarToggleShareDropDown.h"
#include "NDCustomizationManager.h"
#include "NDFloatingToolbar.h"
#include "NDLectureStatusButton.h"
#include "NDLog.h"
#include "NDProgramInfo.h"
#include "NDScreenAppShareManagerBase.h"
#include "NDScreenGeometry.h"
#include "NDToolBarButton.h"
#include "NDToolBarButtonDivider.h"
#include "NDToolBarButtonDropDownSliderAndConfig.h"
#include "NDTranslate.h"
#include "linux/NDScreenAppShareManager.h"
#include "ui_NDCallWindow.h"

namespace
{
constexpr int kToolbarHeight = 59;
constexpr int kFloatingToolbarWidth = 716;
constexpr int kLectureToolbarWidth = 544;
// The lecture status toolbar is centred as if it were 15 pixels narrower.
constexpr int kLectureToolbarCentringWidth = kLectureToolbarWidth - 15;
constexpr int kFloatingToolbarBottomGap = 28;
constexpr int kScreenEdgeMargin = 10;
constexpr int kScreenShareToolbarWidth = 350;
constexpr int kScreenShareToolbarBottomGap = 69;
// Both sides must be reached: a window of 815 by 299 already gets the participants, raise-hand and
// chat buttons disabled.
constexpr QSize kFullToolbarWindow{815, 300};
const QColor kDividerColour(178, 178, 178, 255);
const QPoint kBadgePosition(29, 8);
// Has to stay equal to the text the window stores in viewedShareName and to the one the remote
// share list compares with.
const QString kToolbarNoViewedShare = QStringLiteral("NO-VIEWED-SHARE");

// Resource paths for the button at rest and while pressed; both hold the same path where a state
// has a single picture.
struct CallToolbarImages
{
    QString regular;
    QString pressed;
};

CallToolbarImages CallToolbarStem(const char* stem)
{
    // The stem "mic_on" gives ":images/toolbar/tb_mic_on_reg.png" and
    // ":images/toolbar/tb_mic_on_press.png", so both files must exist for a stem used here.
    const QString base = QStringLiteral(":images/toolbar/tb_") + QLatin1String(stem);
    return {base + QStringLiteral("_reg.png"), base + QStringLiteral("_press.png")};
}

CallToolbarImages CallToolbarFile(const char* file)
{
    const QString path = QStringLiteral(":images/toolbar/") + QLatin1String(file);
    return {path, path};
}

// The pictures of a button state; the server-mute states look different on the two toolbars,
// and the participants and chat buttons of a small window are drawn disabled.
CallToolbarImages CallToolbarStateImages(uint state, bool screenShare, bool disabled)
{
    // State numbers are unique across the buttons, not counted per button, so the number alone
    // picks the picture. A new state needs a number of its own and a case here, or it gets the
    // default picture.
    switch (state)
    {
        case 0:
            return CallToolbarStem("participants_on");
        case 1:
            return disabled ? CallToolbarFile("tb_participants_off_reg_disabled.png")
                            : CallToolbarStem("participants_off");
        case 2:
            return CallToolbarStem("chat_on");
        case 3:
            return disabled ? CallToolbarFile("tb_chat_off_reg_disabled.png")
                            : CallToolbarStem("chat_off");
        case 4:
            return CallToolbarStem("layout_central");
        case 5:
            return CallToolbarStem("layout_grid");
        case 6:
            return CallToolbarStem("maximize");
        case 7:
            return CallToolbarStem("restore");
        case 8:
            return CallToolbarStem("share_off");
        case 9:
            return CallToolbarStem("share_on");
        case 10:
            return CallToolbarStem("toggle_on");
        case 11:
            return CallToolbarStem("toggle_off");
        case 12:
        // States 12 and 13 look alike but differ in effect: only 13 makes GetFloatingToolbarRect
        // keep the toolbar clear of the own picture.
        case 13:
            return CallToolbarStem("preview_on");
        case 14:
            return CallToolbarStem("preview_off");
        case 15:
            return CallToolbarStem("volume_on");
        case 16:
            return CallToolbarStem("volume_mute");
        case 17:
            return CallToolbarStem("mic_on");
        case 18:
            return CallToolbarStem("mic_user_mute");
        case 19:
            return screenShare ? CallToolbarStem("mic_server_mute")
                               : CallToolbarFile("tb_mic_remote_disabled.png");
        case 20:
            return screenShare ? CallToolbarStem("mic_serveruser_mute")
                               : CallToolbarFile("tb_mic_remote_disabled.png");
        case 21:
            return CallToolbarStem("camera_on");
        case 22:
            return CallToolbarStem("camera_useroff");
        case 23:
            return screenShare ? CallToolbarStem("camera_serveroff")
                               : CallToolbarFile("tb_camera_remote_disabled.png");
        case 24:
            return screenShare ? CallToolbarStem("camera_userserveroff")
                               : CallToolbarFile("tb_camera_remote_disabled.png");
        case 25:
            return CallToolbarStem("config");
        case 26:
            return CallToolbarStem("endcall");
        case 27:
            return CallToolbarFile("tb_lecture_hand_on.png");
        case 28:
            return CallToolbarFile("tb_lecture_hand_off.png");
        default:
            return CallToolbarFile("toast_bg.png");
    }
}

// Keeps a rectangle on the work area horizontally, never vertically: a rectangle sticking out on
// one side ends ten pixels inside that side (the right side wins when both apply).
int CallToolbarShiftIntoArea(const QRect& area, int left, int right, bool contained)
{
    if (contained)
        return 0;
    // With a work area from 0 to 1919 and a rectangle from 1500 to 2215, dx is 1919 - 2215 - 10 =
    // -306, which puts the rectangle at 1194 to 1909. A rectangle that is out of the area only
    // vertically gets 0.
    int dx = 0;
    if (left < area.left())
        dx = area.left() - left + kScreenEdgeMargin;
    if (right > area.right())
        dx = area.right() - right - kScreenEdgeMargin;
    return dx;
}

// Where the client library draws the own picture in picture in a video window of the size: a
// fifth of its width and height, fitted to 16:9 within that, 4 pixels from its bottom right.
QRect CallSelfViewPictureRect(const QSize& video)
{
    // A video of 1000 by 800 gives fifths of 200 and 160. As 200 * 9 is less than 160 * 16, the
    // width stays 200 and the height becomes 1800 / 16 = 112, and the picture starts at 796, 684.
    // The numbers have to match what the library draws, or the toolbar avoids the wrong spot.
    const int fifthWidth = video.width() / 5;
    const int fifthHeight = video.height() / 5;
    int width = fifthWidth;
    int height = fifthHeight;
    // Compares the two ratios by cross-multiplying, so no precision is lost to integer division
    // before the choice is made.
    if (fifthWidth * 9 < fifthHeight * 16)
        height = fifthWidth * 9 / 16;
    else
        width = fifthHeight * 16 / 9;
    return QRect(video.width() - 4 - width, video.height() - 4 - height, width, height);
}
}  // namespace

// Adds a button that knows all the listed states and starts in the first one, so the order of the
// list matters and the list must not be empty. The start state lasts only until
// ProcessToolbarButtonProxy finds a record for the button's id.
NDToolBarButton* NDCallWindow::AddToolbarButton(NDFloatingToolbar* toolbar, uint buttonId,
                                                const std::vector<uint>& states,
                                                const char* toolTipKey, bool screenShareImages,
                                                bool disabledImages)
{
    const CallToolbarImages first =
        CallToolbarStateImages(states.front(), screenShareImages, disabledImages);
    NDToolBarButton* button = toolbar->AddButton(buttonId, states.front(), NDTranslate(toolTipKey),
                                                 first.regular, first.pressed);
    // Starts at 1 because the first state was already handed over when the button was added.
    for (size_t i = 1; i < states.size(); ++i)
    {
        const CallToolbarImages more =
            CallToolbarStateImages(states[i], screenShareImages, disabledImages);
        button->AddState(states[i], more.regular, more.pressed);
    }
    return button;
}

// Fills the toolbar that floatingToolbar already points to, from left to right in the order of the
// calls. The buttons are collected and given their remembered states in one pass near the end, so
// a record overrules the defaults set while building. In lecture mode raise-hand takes the place
// of chat, and the layout and share buttons are left out.
void NDCallWindow::SetupFloatingToolbar()
{
    NDFloatingToolbar* toolbar = floatingToolbar;
    if (toolbar == nullptr)
    {
        ND_LOG(
            ND_LOG_ERROR,
            QStringLiteral("NULL Floating Toolbar encountered while setting up toolbar content"));
        return;
    }
    // Decided once per build: a later resize changes nothing until the next rebuild.
    const bool enabled =
        width() >= kFullToolbarWindow.width() && height() >= kFullToolbarWindow.height();
    const bool disabledImages = !enabled;
    // Shared setup of the buttons that can carry a count. The lambda captures by reference, so it
    // must not be kept beyond this method.
    auto badged = [&](NDToolBarButton* button)
    {
        button->SetNotificationPosition(kBadgePosition);
        button->SetCyclesOnClick(true);
        button->setEnabled(enabled);
    };

    std::vector<NDToolBarButton*> added;
    NDToolBarButton* participants = AddToolbarButton(
        toolbar, 0, {1, 0}, "APP_STRINGS_UND_CALL_TB_TIP_ATTENDEES", false, disabledImages);
    badged(participants);
    added.push_back(participants);
    if (lectureMode)
    {
        NDToolBarButton* raiseHand = AddToolbarButton(
            toolbar, 12, {28, 27}, "APP_STRINGS_UND_CALL_TB_TIP_LECTURE_RAISE_HAND", false,
            disabledImages);
        badged(raiseHand);
        added.push_back(raiseHand);
    }
    else if (NDCustomizationManager::IsPublicChatEnabled() && !presenter)
    {
        NDToolBarButton* chat = AddToolbarButton(
            toolbar, 1, {3, 2}, "APP_STRINGS_UND_CALL_SHOW_GROUP_CHAT", false, disabledImages);
        badged(chat);
        added.push_back(chat);
    }
    // Dividers have ids of their own, 1500 to 1502, because they pass through the same record
    // keeping as the buttons and must not collide with a button's id.
    added.push_back(toolbar->AddDivider(1500, 1, kDividerColour, false));

    // Stays null in lecture mode, as do the two share pointers wherever sharing is not allowed;
    // the audio-only step below relies on that to skip what was not built.
    NDToolBarButton* layout = nullptr;
    if (!lectureMode)
    {
        layout = AddToolbarButton(toolbar, 2, {5, 4}, "APP_STRINGS_UND_CALL_TB_TIP_LAYOUT", false,
                                  false);
        layout->SetCyclesOnClick(true);
        layout->AddDropDown(
            new NDCallWindowToolbarLayoutDropDown(layout, callWindowState->GetLayoutRow()), true);
        added.push_back(layout);
    }
    NDToolBarButton* fullScreenButton = AddToolbarButton(
        toolbar, 3, {6, 7}, "APP_STRINGS_UND_CALL_TB_TIP_FULLSCREEN", false, false);
    fullScreenButton->SetCyclesOnClick(true);
    added.push_back(fullScreenButton);
    NDToolBarButton* share = nullptr;
    NDToolBarButton* toggleShare = nullptr;
    if (IsShareAllowed())
    {
        share =
            AddToolbarButton(toolbar, 4, {8, 9}, "APP_STRINGS_UND_CALL_TB_TIP_SHARE", false, false);
        // Gets the address of ownShareId rather than its value, so each opening of the list reads
        // the share id of that moment. The same holds for the map and the viewed name given to the
        // toggle list below.
        share->AddDropDown(new NDCallWindowToolbarShareDropDown(share, &ownShareId, this, false),
                           true);
        added.push_back(share);
        toggleShare = AddToolbarButton(toolbar, 5, {11, 10},
                                       "APP_STRINGS_UND_CALL_TB_TIP_SHARE_TOGGLE", false, false);
        toggleShare->AddDropDown(new NDCallWindowToolbarToggleShareDropDown(
                                     toggleShare, &availableShares, &viewedShareName),
                                 true);
        added.push_back(toggleShare);
    }
    NDToolBarButton* selfView = AddToolbarButton(
        toolbar, 6, {14, 13, 12}, "APP_STRINGS_UND_CALL_TB_TIP_PREVIEW", false, false);
    selfView->SetCyclesOnClick(true);
    // Whether state 13 can be reached is settled here at build time from the number of visible
    // participants and the viewed share. Without a participants model the state stays as it was
    // added.
    if (participantsModel != nullptr)
        selfView->EnableState(IsPipEnabled(), 13);
    added.push_back(selfView);
    added.push_back(toolbar->AddDivider(1501, 1, kDividerColour, false));

    NDToolBarButton* camera = AddToolbarButton(toolbar, 9, {21, 22, 23, 24},
                                               "APP_STRINGS_UND_CALL_TB_TIP_CAMERA", false, false);
    added.push_back(camera);
    NDToolBarButton* microphone = AddToolbarButton(toolbar, 8, {17, 18, 19, 20},
                                                   "APP_STRINGS_UND_CALL_TB_TIP_MIC", false, false);
    microphone->AddDropDown(new NDToolBarButtonDropDownMic(microphone), true);
    added.push_back(microphone);
    NDToolBarButton* speaker =
        AddToolbarButton(toolbar, 7, {15, 16}, "APP_STRINGS_UND_CALL_TB_TIP_VOLUME", false, false);
    speaker->AddDropDown(new NDToolBarButtonDropDownVolume(speaker), true);
    added.push_back(speaker);
    added.push_back(toolbar->AddDivider(1502, 1, kDividerColour, false));
    added.push_back(AddToolbarButton(toolbar, 10, {25}, "APP_STRINGS_UND_CALL_TB_TIP_CONFIGURATION",
                                     false, false));

    // Without video, the buttons that only concern video or shares are both disabled and kept
    // hidden. They are still built, so the pointers and ids used elsewhere stay the same in either
    // mode.
    if (NDAudioOnlyMode)
    {
        std::vector<NDToolBarButton*> videoButtons{selfView, camera, fullScreenButton};
        if (!lectureMode)
            videoButtons.insert(videoButtons.end(), {layout, share, toggleShare});
        for (NDToolBarButton* button : videoButtons)
        {
            // A conference outside lecture mode can still lack the share buttons, when the
            // customization switches sharing off.
            if (button == nullptr)
                continue;
            button->setEnabled(false);
            toolbar->KeepButtonHidden(button);
        }
    }
    toolbar->AddConferenceTimeWidget();
    toolbar->SetConferenceTimeWidgetMode(clockMode);
    added.push_back(toolbar->GetConferenceTimeWidget());
    // Runs after the drop-downs, the enabled states and the time widget are in place, so the
    // remembered state is the last one applied to these buttons.
    for (NDToolBarButton* button : added) ProcessToolbarButtonProxy(button);
    // Added after the time widget, which makes it the last item of the toolbar. It is not in the
    // collected list and therefore gets its own call for the remembered state below.
    NDToolBarButton* endCall =
        AddToolbarButton(toolbar, 11, {26}, "APP_STRINGS_UND_CALL_TB_TIP_END_CONF", false, false);
    connect(toolbar, &NDFloatingToolbar::SendDropDownMessage, this,
            &NDCallWindow::OnSendDropDownMessage);
    connect(toolbar, &NDFloatingToolbar::ButtonClicked, this, &NDCallWindow::OnButtonClicked);
    ProcessToolbarButtonProxy(endCall);
}

// Builds the toolbar hidden; showing and placing it is left to OnShowFloatingToolbar and
// OnMoveWindowTimerTimeout. The old toolbar is discarded first because the member is overwritten
// right after. The hidden signal leads to OnLectureStatusToolbarHidden, which calls this method
// again, so each hide ends with a fresh toolbar.
void NDCallWindow::CreateLectureStatusToolbar()
{
    DiscardToolbar(lectureStatusToolbar);
    lectureStatusToolbar =
        new NDFloatingToolbar(nullptr, kLectureToolbarWidth, kToolbarHeight, false, true);
    SetupLectureStatusToolbar();
    connect(lectureStatusToolbar, &NDFloatingToolbar::FloatingToolbarHidden, this,
            &NDCallWindow::OnLectureStatusToolbarHidden);
}

void NDCallWindow::SetupLectureStatusToolbar()
{
    NDFloatingToolbar* toolbar = lectureStatusToolbar;
    if (toolbar == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL lectureStatusToolbar Toolbar encountered while "
                                            "setting up toolbar content"));
        return;
    }
    const QString image = QStringLiteral(":images/toolbar/toast_bg.png");
    NDLectureStatusButton* status =
        toolbar->AddLectureStatusButton(13, 29, QString(), image, image);
    // States 29 and 30 share one picture, so the difference between them has to come from the
    // text.
    status->AddState(30, image, image);
    status->setAttribute(Qt::WA_OpaquePaintEvent);
    ProcessToolbarButtonProxy(status);
    // Called after the remembered state is applied, and needed on each build because the button is
    // created with an empty text.
    UpdateLectureStatusText();
    connect(toolbar, &NDFloatingToolbar::ButtonClicked, this, &NDCallWindow::OnButtonClicked);
}

void NDCallWindow::CreateMuteStatusToolbar()
{
    DiscardToolbar(muteStatusToolbar);
    muteStatusToolbar = new NDMuteStatusToolbar(nullptr, false, true, GetController());
    // The strip starts from the window's current mute flags, so a strip built after a hide shows
    // the same mutes as the one before.
    muteStatusToolbar->SetupMuteStatusToolbar(microphoneMuted, cameraMuted, speakerMuted);
    // Bypassing the X11 window manager means nobody else moves the strip along with the window,
    // which is why its place is computed here and the strip is rebuilt in moveEvent. Changing
    // flags hides a visible Qt widget, so this comes before the strip is ever shown.
    muteStatusToolbar->setWindowFlags(Qt::Tool | Qt::X11BypassWindowManagerHint |
                                      Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint |
                                      Qt::WindowSystemMenuHint);
    muteStatusToolbar->setGeometry(
        NDMuteStatusToolbar::GetMuteStatusToolbarRect(geometry().topLeft(), size()));
    connect(muteStatusToolbar, &NDFloatingToolbar::FloatingToolbarHidden, this,
            &NDCallWindow::OnMuteStatusToolbarHidden);
}

// Builds and shows the small toolbar used while sharing, then applies the requested mutes and
// starts or offers a share. One screen is shared at once, several open the share list, and with
// none the toolbar just stays. With skipShareChoice the method ends after showing the toolbar, so
// the mute flags have no effect then either.
void NDCallWindow::ShowScreenShareToolbar(bool muteCamera, bool muteMicrophone, bool muteSpeaker,
                                          bool skipShareChoice)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Screen-share toolbar asked for (camera off %1, microphone "
                                        "off %2, speaker off %3, skip choice %4)")
                             .arg(muteCamera)
                             .arg(muteMicrophone)
                             .arg(muteSpeaker)
                             .arg(skipShareChoice));
    // Lectures allow no sharing, so the call window is brought up instead and no toolbar is built.
    if (lectureMode)
    {
        show();
        return;
    }
    // A toolbar left from an earlier call would otherwise lose its only pointer when the member is
    // set below.
    DestroyScreenShareToolbar();
    auto* toolbar =
        new NDFloatingToolbar(nullptr, kScreenShareToolbarWidth, kToolbarHeight, true, false);
    // The local pointer serves while the toolbar is being built. After the mute clicks only the
    // member is used, because DestroyScreenShareToolbar sets it to null.
    screenShareToolbar = toolbar;
    toolbar->SetConferenceStartTime(conferenceStartTime);
    // Hiding this toolbar runs the floating toolbar's handler, so what gets rebuilt is the
    // floating toolbar and not this one.
    connect(toolbar, &NDFloatingToolbar::FloatingToolbarHidden, this,
            &NDCallWindow::OnFloatingToolbarhidden);

    NDToolBarButton* share =
        AddToolbarButton(toolbar, 4, {8, 9}, "APP_STRINGS_UND_CALL_TB_TIP_SHARE", true, false);
    share->AddDropDown(new NDCallWindowToolbarShareDropDown(share, &ownShareId, this, true), true);
    // Uses the same ids as the floating toolbar, and the records are kept by id. A camera recorded
    // in state 22 there therefore appears in state 22 here as well.
    ProcessToolbarButtonProxy(toolbar->AddDivider(1501, 1, kDividerColour, false));
    ProcessToolbarButtonProxy(AddToolbarButton(toolbar, 9, {21, 22, 23, 24},
                                               "APP_STRINGS_UND_CALL_TB_TIP_CAMERA", true, false));
    NDToolBarButton* microphone = AddToolbarButton(toolbar, 8, {17, 18, 19, 20},
                                                   "APP_STRINGS_UND_CALL_TB_TIP_MIC", true, false);
    microphone->AddDropDown(new NDToolBarButtonDropDownMic(microphone), true);
    ProcessToolbarButtonProxy(microphone);
    NDToolBarButton* speaker =
        AddToolbarButton(toolbar, 7, {15, 16}, "APP_STRINGS_UND_CALL_TB_TIP_VOLUME", true, false);
    speaker->AddDropDown(new NDToolBarButtonDropDownVolume(speaker), true);
    ProcessToolbarButtonProxy(speaker);
    ProcessToolbarButtonProxy(toolbar->AddDivider(1502, 1, kDividerColour, false));
    ProcessToolbarButtonProxy(AddToolbarButton(
        toolbar, 10, {25}, "APP_STRINGS_UND_CALL_TB_TIP_CONFIGURATION", true, false));
    toolbar->AddConferenceTimeWidget();
    toolbar->SetConferenceTimeWidgetMode(clockMode);
    ProcessToolbarButtonProxy(toolbar->GetConferenceTimeWidget());
    NDToolBarButton* endCall =
        AddToolbarButton(toolbar, 11, {26}, "APP_STRINGS_UND_CALL_TB_TIP_END_CONF", true, false);
    connect(toolbar, &NDFloatingToolbar::SendDropDownMessage, this,
            &NDCallWindow::OnSendDropDownMessage);
    connect(toolbar, &NDFloatingToolbar::FrameCloseButtonClicked, this,
            &NDCallWindow::OnScreenShareToolbarClosedByUser);
    connect(toolbar, &NDFloatingToolbar::ButtonClicked, this,
            &NDCallWindow::OnShareToolbarButtonClicked);
    ProcessToolbarButtonProxy(endCall);

    // On the screen under the pointer, at the left edge of the whole desktop.
    const QRect area = NDScreenGeometry::AvailableGeometryAt(QCursor::pos());
    // On a work area of 1080 pixels starting at 0 the top edge is 1080 - 69 = 1011. With a height
    // of 59 the toolbar ends 10 pixels above the lower edge, the same margin as at the left.
    const QRect placed(kScreenEdgeMargin, area.top() + area.height() - kScreenShareToolbarBottomGap,
                       kScreenShareToolbarWidth, kToolbarHeight);
    toolbar->setWindowFlags(toolbar->windowFlags() | Qt::WindowStaysOnTopHint);
    toolbar->setGeometry(placed);
    toolbar->ShowToolbar(true, 0);
    // Equal minimum and maximum sizes stop the user from resizing the toolbar. They are taken
    // after showing it, so they fix the size it really got.
    toolbar->setMinimumSize(toolbar->size());
    toolbar->setMaximumSize(toolbar->size());
    ND_LOG(ND_LOG_INFO, QStringLiteral("----screen share toolbar coordinates -------- Resizing "
                                       "call window to loc(%1, %2) width=%3, height=%4")
                            .arg(toolbar->x())
                            .arg(toolbar->y())
                            .arg(toolbar->width())
                            .arg(toolbar->height()));
    // Leaves before the mute clicks too, not only before the share is chosen.
    if (skipShareChoice)
        return;
    // Mutes are carried out as clicks on the button in its "on" state (camera 21, microphone 17,
    // speaker 15), so they take the same path as a click by the user.
    if (muteCamera)
        OnButtonClicked(9, 21);
    if (muteMicrophone)
        OnButtonClicked(8, 17);
    if (muteSpeaker)
        OnButtonClicked(7, 15);

    // An installed factory replaces the system's list and may return null, in which case nothing
    // is offered or shared.
    QSharedPointer<NDScreenAppShareManagerBase> shares =
        shareListFactory ? shareListFactory()
                         : QSharedPointer<NDScreenAppShareManagerBase>(new NDScreenAppShareManager);
    if (!shares)
        return;
    shares->Populate();
    // A mute click may have ended the conference and with it this toolbar.
    if (shares->GetScreenCount() > 1)
    {
        // Looks the toolbar and its button up again instead of using the local pointers, which may
        // be stale after the clicks above.
        if (screenShareToolbar)
            if (NDToolBarButton* shareButton = screenShareToolbar->GetButton(4))
                shareButton->ToggleDropDown(true);
        return;
    }
    // With a single screen there is nothing to choose, so it is shared without asking. Screen 0
    // exists here because the count was just checked.
    if (shares->GetScreenCount() == 1)
        InvokeScreenAppShare(static_cast<unsigned int>(shares->GetScreen(0)->id), false, nullptr);
}

// Works in global coordinates and in a fixed order: centred near the window's bottom, moved left
// of the chat pane, moved clear of the own picture, and last shifted onto the work area. A later
// step may undo part of an earlier one, so changing the order changes which rule wins.
QRect NDCallWindow::GetFloatingToolbarRect()
{
    const QPoint origin = geometry().topLeft();
    const QSize windowSize = size();
    // Width and height fall back to the defaults separately, each when its stored value is 0.
    // Lecture mode then overrides the width in either case, but not the height.
    int toolbarWidth = firstFloatingToolbarSize.width() != 0 ? firstFloatingToolbarSize.width()
                                                             : kFloatingToolbarWidth;
    const int toolbarHeight =
        firstFloatingToolbarSize.height() != 0 ? firstFloatingToolbarSize.height() : kToolbarHeight;
    if (lectureMode)
        toolbarWidth = kLectureToolbarWidth;
    // A window at 100, 100 of 1280 by 720 with the default toolbar of 716 by 59 gives x = 100 +
    // 640 - 358 = 382 and y = 100 + 720 - 59 - 28 = 733.
    QRect placed(origin.x() + windowSize.width() / 2 - toolbarWidth / 2,
                 origin.y() + windowSize.height() - toolbarHeight - kFloatingToolbarBottomGap,
                 toolbarWidth, toolbarHeight);
    // The chat pane's input line lies in the toolbar's band: an open pane keeps the toolbar to
    // its left, so what is typed there stays reachable.
    if (chatPaneShown && ui->ChatWidget->isVisible())
    {
        // The right edge of a QRect is its last pixel inside, so with chatLeft at 1000 a toolbar
        // reaching 1000 overlaps by one column and is moved to end at 999.
        const int chatLeft = ui->ChatWidget->mapToGlobal(QPoint(0, 0)).x();
        if (placed.right() >= chatLeft)
            placed.moveRight(chatLeft - 1);
    }
    // The own picture in picture sits in the video area's bottom right corner, in the toolbar's
    // band too: the toolbar ends left of it, or, where the window is too narrow for that, stands
    // above it.
    NDToolBarButtonState selfView;
    QWidget* video = ui->VideoContent;
    if (GetButtonState(NDCallWindowButton::kSelfView, selfView) && selfView.state == 13 &&
        video->isVisible())
    {
        // The picture is computed relative to the video widget and must be moved to global
        // coordinates before it can be compared with the toolbar.
        const QRect picture =
            CallSelfViewPictureRect(video->size()).translated(video->mapToGlobal(QPoint(0, 0)));
        if (placed.intersects(picture))
        {
            // With the window at x = 0 and a toolbar 716 wide, a picture starting at 1020 leaves
            // room (304) and the toolbar ends at 1019. A picture starting at 600 would push it to
            // -116, outside the window, so it goes above the picture instead.
            if (picture.left() - placed.width() >= origin.x())
                placed.moveRight(picture.left() - 1);
            else
                placed.moveBottom(picture.top() - 1);
        }
    }
    // The screen is chosen by the window's top left corner, so for a window spanning two screens
    // the toolbar is shifted onto the screen that holds that corner.
    const QRect area = NDScreenGeometry::AvailableGeometry(NDScreenGeometry::ScreenNumber(origin));
    placed.translate(
        CallToolbarShiftIntoArea(area, placed.left(), placed.right(), area.contains(placed)), 0);
    ND_LOG(
        ND_LOG_DEBUG,
        QStringLiteral("----FLOATING TB: Parent Pos: x=%1,y=%2").arg(origin.x()).arg(origin.y()));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("----FLOATING TB: Client Win size: w=%1,h=%2")
                             .arg(windowSize.width())
                             .arg(windowSize.height()));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("----FLOATING TB: width: %1").arg(toolbarWidth));
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("----FLOATING TB: hegiht: %1").arg(toolbarHeight));
    return placed;
}

// Only the position of the result means anything: the size is 0 by 0, so callers take topLeft()
// and move the toolbar instead of setting its geometry.
QRect NDCallWindow::GetLectureStatusToolbarRect()
{
    const QPoint origin = geometry().topLeft();
    // For a window at x = 100 that is 1280 wide, 529 / 2 is 264 in integers, so x becomes 100 +
    // 640 - 264 = 476.
    int x = origin.x() + width() / 2 - kLectureToolbarCentringWidth / 2;
    const QRect area = NDScreenGeometry::AvailableGeometry(NDScreenGeometry::ScreenNumber(origin));
    // An empty rectangle is never contained, so the correction always applies.
    x += CallToolbarShiftIntoArea(area, x, x - 1, false);
    return QRect(x, origin.y(), 0, 0);
}

// Sets the geometry before showing, so the toolbar appears in its final place. A minimized window
// shows nothing, as its toolbar would otherwise float on the desktop alone.
void NDCallWindow::PlaceAndShowFloatingToolbar(int autoHideSeconds)
{
    if (!floatingToolbar || isMinimized())
        return;
    floatingToolbar->setGeometry(GetFloatingToolbarRect());
    floatingToolbar->ShowToolbar(true, autoHideSeconds);
}

// Follows changes of the window or its panes while the toolbar is shown, without showing a hidden
// one or touching its hide delay. The comparison avoids setting a geometry that is already right.
void NDCallWindow::KeepFloatingToolbarPlaced()
{
    if (!floatingToolbar || !floatingToolbar->IsShown() || isMinimized())
        return;
    const QRect placed = GetFloatingToolbarRect();
    if (floatingToolbar->geometry() != placed)
        floatingToolbar->setGeometry(placed);
}

void NDCallWindow::ShowFloatingToolbar()
{
    PlaceAndShowFloatingToolbar(5);
}

// Does not place the toolbar; the callers here move it to GetLectureStatusToolbarRect first.
void NDCallWindow::ShowLectureStatusToolbar(bool animated, int autoHideSeconds)
{
    if (isMinimized() || !lectureStatusToolbar)
        return;
    lectureStatusToolbar->ShowToolbar(animated, autoHideSeconds);
}

// Tells whether the own picture in picture may be offered. One visible participant allows it
// unless a share is viewed too, two or more rule it out, and none allows it even with a share. The
// waiting room of a lecture rules it out whatever the counts are.
bool NDCallWindow::IsPipEnabled()
{
    // Both the marker text and an empty name mean that no share is viewed.
    const bool shareViewed =
        !(viewedShareName == kToolbarNoViewedShare || viewedShareName.isEmpty());
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("Number of visible participants is %1").arg(visibleParticipants));
    bool enabled = true;
    if ((visibleParticipants == 1 && shareViewed) || visibleParticipants > 1)
        enabled = false;
    if (lectureMode && waitingRoom)
        enabled = false;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("PIP enable state is %1").arg(enabled ? 1 : 0));
    return enabled;
}

// Acts once after OnHideToolbarsWhenConfigurationShown has set the flag. The flag is cleared even
// when there is no lecture status toolbar, so the next call does nothing until the configuration
// window is asked for again.
void NDCallWindow::CheckForLectureStatusReDraw()
{
    if (!toolbarsHiddenForConfiguration)
        return;
    toolbarsHiddenForConfiguration = false;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Call Window is no longer hidden by config window.so "
                                        "redraw lecture status toolbar."));
    if (lectureStatusToolbar)
        callWindowState->SetShowLectureStatus(true);
}

// Read by SetupFloatingToolbar while it builds, so a changed setting shows only after the next
// rebuild.
bool NDCallWindow::IsShareAllowed()
{
    return !lectureMode && NDCustomizationManager::IsStartShareEnabled();
}

void NDCallWindow::DestroyScreenShareToolbar()
{
    if (!screenShareToolbar)
        return;
    // Its hidden signal stays connected: the floating toolbar is built anew for the call.
    NDFloatingToolbar* toolbar = screenShareToolbar;
    // Hidden while the member still points to it, so a handler that runs during the hide still
    // finds a screen-share toolbar. The deletion is deferred because this can be reached from a
    // click on the toolbar itself, whose code is then still running.
    toolbar->HideToolbar(false);
    toolbar->deleteLater();
    screenShareToolbar = nullptr;
}

// Takes down what could still act on the window before it goes away. The toolbars are windows
// without a parent, so they would not vanish with the call window by themselves.
void NDCallWindow::PrepareForDestruction()
{
    // The controller may be null, and then there is nobody whose share list needs emptying.
    if (NDWindowOwner* owner = GetController())
        owner->SetSharesList({});
    DiscardToolbar(floatingToolbar);
    DiscardToolbar(lectureStatusToolbar);
    DiscardToolbar(muteStatusToolbar);
    // Otherwise OnMoveWindowTimerTimeout could still run and show toolbars for a window that is
    // closing.
    if (moveWindowTimer.isActive())
        moveWindowTimer.stop();
    hide();
    // Comes after hide(), so the change back from full screen is not seen.
    RestoreSavedFullScreenGeometry();
}

// Replaces the hidden floating toolbar with a fresh one. The screen-share toolbar's hidden signal
// ends here too, and then the floating toolbar is replaced although it was not the sender.
void NDCallWindow::OnFloatingToolbarhidden()
{
    if (!floatingToolbar)
        return;
    // Deferred: the signal comes from inside the toolbar's own hiding.
    NDFloatingToolbar* hidden = floatingToolbar;
    // Cleared and disconnected before the new toolbar is created, so a further signal from the old
    // one cannot start a second rebuild, and the creation does not find a toolbar that is about to
    // be deleted.
    floatingToolbar = nullptr;
    disconnect(hidden, nullptr, this, nullptr);
    hidden->deleteLater();
    CreateFloatingToolbar();
}

// Same steps as for the floating toolbar. The new one stays hidden until OnMoveWindowTimerTimeout
// or OnShowFloatingToolbar shows it.
void NDCallWindow::OnLectureStatusToolbarHidden()
{
    if (!lectureStatusToolbar)
        return;
    NDFloatingToolbar* hidden = lectureStatusToolbar;
    lectureStatusToolbar = nullptr;
    disconnect(hidden, nullptr, this, nullptr);
    hidden->deleteLater();
    CreateLectureStatusToolbar();
}

void NDCallWindow::OnMuteStatusToolbarHidden()
{
    if (!muteStatusToolbar)
        return;
    NDMuteStatusToolbar* hidden = muteStatusToolbar;
    muteStatusToolbar = nullptr;
    disconnect(hidden, nullptr, this, nullptr);
    hidden->deleteLater();
    // Computes the strip's place from the window's present geometry, which is how hiding the strip
    // in moveEvent makes it follow the window.
    CreateMuteStatusToolbar();
    // Unlike the other toolbars the strip is shown again at once, except for a minimized window,
    // where it would stand alone on the desktop.
    if (!isMinimized())
        muteStatusToolbar->ShowToolbar(true, 0);
}

// Shows the toolbars on request. The floating toolbar stays away while the screen-share toolbar
// exists, as both carry the same buttons. The lecture status toolbar is handled separately and
// only when it is hidden and the window state wants it shown.
void NDCallWindow::OnShowFloatingToolbar()
{
    if (!floatingToolbar || isMinimized())
        return;
    if (!screenShareToolbar)
        PlaceAndShowFloatingToolbar(5);
    if (lectureMode && lectureStatusToolbar && !lectureStatusToolbar->isVisible() &&
        callWindowState->GetShowLectureStatus())
    {
        CheckForLectureStatusReDraw();
        // The window may have moved since the toolbar was last placed, and
        // ShowLectureStatusToolbar does not place it.
        lectureStatusToolbar->move(GetLectureStatusToolbarRect().topLeft());
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Showing Lecture status toolbar"));
        ShowLectureStatusToolbar(true, 5);
    }
}

void NDCallWindow::OnFloatingToolbarEndSuspension()
{
    activateWindow();
}

void NDCallWindow::moveEvent(QMoveEvent* event)
{
    NDControlledWindowWidget::moveEvent(event);
    // Hiding rebuilds them: the lecture status toolbar comes back when the burst is over, the
    // mute status strip at once at the new position.
    if (lectureStatusToolbar && lectureStatusToolbar->IsShown())
        lectureStatusToolbar->HideToolbar(false);
    if (muteStatusToolbar && muteStatusToolbar->isVisible())
        muteStatusToolbar->HideToolbar(false);
    // Further moves do not restart a running timer, so it fires a fixed time after the first move
    // rather than after the last. If the window is still moving then, the next move starts it
    // again.
    if (!moveWindowTimer.isActive())
        moveWindowTimer.start(intervals.moveWindow);
}

// Brings back what moveEvent hid, at the new position. The lecture status toolbar is moved before
// it is shown so that it does not flash at the old place.
void NDCallWindow::OnMoveWindowTimerTimeout()
{
    if (lectureMode && lectureStatusToolbar)
    {
        lectureStatusToolbar->move(GetLectureStatusToolbarRect().topLeft());
        ShowLectureStatusToolbar(true, 0);
    }
    // A maximized window does not get the strip back here.
    if (muteStatusToolbar && !muteStatusToolbar->isVisible() && !isMaximized())
        muteStatusToolbar->ShowToolbar(true, 0);
    // Ends the cycle, so that moveEvent finds the timer inactive and can start it at the next
    // move.
    moveWindowTimer.stop();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("-----IN MOVE WINDOW-------"));
    // Passing this as context drops the call if the window is deleted before the delay is over.
    QTimer::singleShot(intervals.waitingRoomVideoAfterMove, this,
                       &NDCallWindow::ShowVideoContentInWaitingRoom);
}

void NDCallWindow::OnHideToolbarsWhenConfigurationShown()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("We re in a call and configuration window is now "
                                        "active.Hiding toolbars"));
    // Set before hiding and even when no toolbar is visible, because CheckForLectureStatusReDraw
    // relies on the flag alone.
    toolbarsHiddenForConfiguration = true;
    if (lectureStatusToolbar && lectureStatusToolbar->isVisible())
        lectureStatusToolbar->HideToolbar(false);
    emit ConfigurationWindowRequestedInCall();
}

void NDCallWindow::OnHideMuteToolbarsWhenWindowDeactivate() {}

// Keeps a button's state alive across rebuilds. The first button seen with an id leaves its values
// as the record, and later buttons with that id take theirs from it. A microphone recorded in
// state 18 thus returns in 18, although it is built in 17.
void NDCallWindow::ProcessToolbarButtonProxy(NDToolBarButton* button)
{
    if (button == nullptr)
    {
        // A missing button only costs a log line, so callers can pass on what a toolbar returned
        // without checking it.
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL button passed."));
        return;
    }
    // Toolbars are rebuilt often; the record makes a state survive the rebuild.
    if (const auto found = buttonStates.find(button->GetId()); found != buttonStates.end())
    {
        const NDToolBarButtonState& record = found->second;
        button->SetState(record.state);
        button->setToolTip(record.toolTip);
        button->SetNotificationCount(record.notificationCount);
        button->SetControlEnabled(record.clicksEnabled);
        return;
    }
    // No record yet: the values the button was built with become the starting point for later
    // builds. The key is the id alone, so both toolbars share the entry.
    NDToolBarButtonState record;
    record.state = button->GetStateId();
    record.toolTip = button->toolTip();
    record.notificationCount = button->GetNotificationCount();
    record.clicksEnabled = button->IsControlEnabled();
    buttonStates[button->GetId()] = record;
}

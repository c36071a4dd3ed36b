// The room-link window offscreen: the guest join and its text form, the mute choices and their
// settings (read back by Python's configparser), account mode and its animation, SAML, the
// signed-in state and the authentication failure.

#include "NDRoomLinkAsGuest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDFancyPlaceHolderLineEdit.h"
#include "NDGuestLoginButton.h"
#include "NDImageButton.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"

namespace
{
// Upper limit for the waits in this suite. The longest animation checked below runs 180 ms, so 20
// s is reached only when the awaited state does not come.
constexpr int kRoomLinkWaitMs = 20000;
// Carries a port and a path on purpose: the window title and the requests must keep the whole
// address, while the prompts show only the host, p.example.
const char kRoomLinkPortal[] = "https://p.example:8443/portal";
// Joined to a file name by plain concatenation, so the closing slash is needed.
const char kRoomLinkMuteFolder[] = ":images/FavoritesWindow-4-2014/PopoverMute/";

// One colour per picture the mute buttons show in their normal look.
struct RoomLinkMutePicture
{
    // The bare file name, without folder. MuteChoices names its pictures by the same strings.
    const char* file;
    // Must differ from the colour of every other row: the tests tell which picture a button paints
    // by counting pixels of exactly this colour.
    QColor colour;
};
// An "on" and an "off" picture for camera, microphone and speaker, in that order. SetUp serves
// each of them as a plain 30 by 30 picture in its colour, in place of the real artwork.
const RoomLinkMutePicture kRoomLinkMutePictures[] = {
    {"tb_camera_on_reg.png", QColor(10, 200, 10)},
    {"tb_camera_useroff_reg.png", QColor(200, 10, 10)},
    {"tb_mic_on_reg.png", QColor(10, 200, 100)},
    {"tb_mic_user_mute_reg.png", QColor(200, 10, 100)},
    {"tb_volume_on_reg.png", QColor(10, 100, 200)},
    {"tb_volume_mute_reg.png", QColor(200, 100, 10)},
};

// Compares the text of the names, not the pointers. A name without a row gives an invalid colour,
// so a picture newly used by MuteChoices needs its row in the table first.
QColor RoomLinkMuteColour(const char* file)
{
    for (const RoomLinkMutePicture& picture : kRoomLinkMutePictures)
        if (qstrcmp(picture.file, file) == 0)
            return picture.colour;
    return QColor();
}

// Records the URLs the desktop was asked to open.
class RoomLinkUrlRecorder : public QObject
{
    Q_OBJECT

public:
    RoomLinkUrlRecorder()
    {
        // The handler table belongs to the process, not to a window, so URLs opened by the code
        // under test arrive here without its knowing. Qt calls the receiver by method name, which
        // is why Open is given as a string. Only these two schemes are routed to the recorder.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
    ~RoomLinkUrlRecorder() override
    {
        // Takes the process-wide handlers back, so that later tests meet the desktop's usual
        // handling again.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // In the order of opening. A page opened twice is listed twice, so the size counts the calls.
    QStringList opened;

public Q_SLOTS:
    // Called by Qt through its name, so it must remain a slot that takes one QUrl; renaming it
    // means changing the string in the constructor too.
    void Open(const QUrl& url) { opened.append(url.toString()); }
};

// Brings the settings back to "nothing stored", the state in which the defaults apply: all devices
// on, share box shown, no SAML. Runs before and after each test, so neither an earlier run nor a
// neighbouring test shows through. A further setting that these tests store has to be added to the
// list.
void ClearRoomLinkSettings()
{
    for (const char* key : {"callPref/cameraMute", "callPref/micMute", "callPref/speakerMute",
                            "external/AuthenticationMethod", "external/SAMLAuthenticationUrl",
                            "external/EnableStartShare", "NDRoomLinkAsGuest/bounds"})
        NDSettings()->remove(QString::fromLatin1(key));
    // Writes the removal out to the settings file, since MuteChoices looks at the stored values
    // from outside this process's settings object.
    NDSettings()->sync();
}

// Base of all tests here. Make builds a window and connects its one signal, so that every request
// it sends lands in sent, which owns it from then on. The helpers reach the child widgets by
// object name and act on them as a user would, with synthetic keys and clicks. A test calls Make,
// then usually Initialize, then shows the window, the order the window expects from its
// controller. TearDown checks that no request object is left over.
class NDRoomLinkAsGuestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests compare English texts word for word, so without the catalogue every later
        // failure would only mislead.
        ASSERT_TRUE(catalogue.Loaded());
        // Has to come before the first Make: the constructor already reads stored choices, such as
        // those for the mute buttons and the share box.
        ClearRoomLinkSettings();
        // Taken before any request exists. TearDown compares with this number rather than with
        // zero, so objects that were alive before the test do not count against it.
        liveAtStart = NDRequestResponseLiveCount();
        for (const RoomLinkMutePicture& picture : kRoomLinkMutePictures)
            NDTestServePicture(
                cache.manager,
                QString::fromLatin1(kRoomLinkMuteFolder) + QString::fromLatin1(picture.file),
                {30, 30}, picture.colour);
    }
    void TearDown() override
    {
        // The window goes first, then the requests it sent; only then can the live count be back
        // at its starting value. A request that was created but neither sent nor deleted shows up
        // as a difference in the last check.
        window.reset();
        sent.clear();
        ClearRoomLinkSettings();
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    // Replaces the window of an earlier call; pointers to its children are invalid afterwards. The
    // requests already sent stay in the list, so a test that sends again calls sent.clear() itself
    // before using Only.
    NDRoomLinkAsGuest* Make()
    {
        // Without parent, as in the program, and without a controller, so the window has to manage
        // with a null owner here.
        window = std::make_unique<NDRoomLinkAsGuest>(nullptr, nullptr);
        // The window is also the context of the connection, so the connection ends with it. The
        // receiver of SendRequest owns the request, and the unique_ptr takes that ownership at
        // once.
        QObject::connect(window.get(), &NDRoomLinkAsGuest::SendRequest, window.get(),
                         [this](NDRequestResponse* request) { sent.emplace_back(request); });
        return window.get();
    }
    // Null when no child has this name and type. The object names are therefore fixed for the
    // tests, and renaming a widget breaks them at run time, not at compile time. The default type
    // is enough for geometry, visibility, font and style sheet.
    template <typename T = QWidget>
    T* Child(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // One field with two uses: the guest's name in guest mode, the user name in account mode.
    NDFancyGuestPlaceHolderLineEdit* UserField()
    {
        return Child<NDFancyGuestPlaceHolderLineEdit>("usernameEdit");
    }
    // Exists in guest mode as well, hidden or moved out of the window, so a test can read or fill
    // it at any time.
    NDFancyGuestPlaceHolderLineEdit* PasswordField()
    {
        return Child<NDFancyGuestPlaceHolderLineEdit>("passwordEdit");
    }
    NDGuestLoginButton* Connect() { return Child<NDGuestLoginButton>("ConnectButton"); }
    QCheckBox* Share() { return Child<QCheckBox>("ShareScreenCheckbox"); }
    // The label is used without a null check, so the name has to be that of an existing QLabel.
    QString Text(const char* label) { return Child<QLabel>(label)->text(); }
    // Goes through the button's own mouse handling, so a button that is not clickable sends
    // nothing; GuestJoin relies on that for the empty name.
    void ClickConnect() { QTest::mouseClick(Connect(), Qt::LeftButton); }
    // The mode link, as a click on it activates it, and the end of the animation it starts.
    void SwitchMode()
    {
        // The signal is emitted directly, so neither the place of the link within the text nor its
        // visibility matters. SamlSignIn uses this while the label is hidden.
        QLabel* link = Child<QLabel>("LoginModes");
        emit link->linkActivated(QStringLiteral("http://nabro.example/mode"));
        QParallelAnimationGroup* group = window->GetModeAnimation();
        // With SAML the link opens a page and sends a join instead of changing the mode, so there
        // is no animation to wait for.
        if (group == nullptr)
            return;
        // The animation advances only while events are processed, so it cannot finish before the
        // spy is attached. The pointer must not be used after the wait, because the group goes
        // away once it stopped.
        QSignalSpy finished(group, &QAbstractAnimation::finished);
        ASSERT_TRUE(NDTestWaitUntil([&] { return finished.count() == 1; }, kRoomLinkWaitMs));
    }
    // Showing alone is not enough, since the window asks not to be activated. The explicit
    // activation stands for the user's click on the window and is what lets Return join. The wait
    // is needed because activation may arrive only with later events.
    void ShowActive()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(NDTestWaitUntil([&] { return window->isActiveWindow(); }, kRoomLinkWaitMs));
    }
    // Expects exactly one request, of type T, and returns it. A wrong count or type is reported
    // and gives null, because a gtest ASSERT cannot leave a function that returns a value; callers
    // therefore assert on the result before using it. The request still belongs to sent, so the
    // pointer dies with the next sent.clear().
    template <typename T>
    T* Only()
    {
        EXPECT_EQ(1u, sent.size());
        if (sent.size() != 1)
            return nullptr;
        auto* request = dynamic_cast<T*>(sent.front().get());
        EXPECT_NE(nullptr, request);
        return request;
    }

    // Catalogue and picture cache are declared before the window, so they are built earlier and
    // destroyed later than it.
    NDTestEnglishCatalogue catalogue;
    NDTestImageCache cache;
    std::unique_ptr<NDRoomLinkAsGuest> window;
    // Owns the received requests in the order of sending, as the receiver of SendRequest must.
    std::vector<std::unique_ptr<NDRequestResponse>> sent;
    int liveAtStart = 0;
};
}  // namespace

TEST_F(NDRoomLinkAsGuestTest, FormAndConstruction)
{
    Make();
    EXPECT_EQ(QStringLiteral("NDRoomLinkAsGuest"), window->objectName());
    // Size, minimum and maximum are all equal, which makes the window one the user cannot resize.
    EXPECT_EQ(QSize(330, 530), window->size());
    EXPECT_EQ(QSize(330, 530), window->minimumSize());
    EXPECT_EQ(QSize(330, 530), window->maximumSize());
    EXPECT_EQ(QStringLiteral("Nabro"), window->windowTitle());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    const struct
    {
        // The prompt is wider than the window and begins left of it: from -90 with width 511 its
        // middle lies near x = 165, the middle of the 330 pixel window, so centred text still
        // looks centred.
        const char* name;
        QRect geometry;
        const char* text;
    } labels[] = {
        {"LabelEnterYourName", QRect(-90, 175, 511, 55),
         "Enter your name before<br>selecting an option to join."},
        {"LabelWelcome", QRect(70, 145, 181, 55), "Welcome!"},
        {"LoginModes", QRect(15, 475, 311, 41), "Already registered"},
    };
    for (const auto& row : labels)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.geometry, Child(row.name)->geometry());
        EXPECT_EQ(QString::fromUtf8(row.text), Text(row.name));
    }
    // The place before any show. Showing in guest mode moves the field down to y = 275, and
    // account mode brings it back to 225, as AccountMode checks.
    EXPECT_EQ(QRect(30, 225, 274, 37), UserField()->geometry());
    EXPECT_EQ(64, UserField()->maxLength());
    EXPECT_EQ(QLineEdit::Normal, UserField()->echoMode());
    EXPECT_EQ(QStringLiteral("Name"), UserField()->placeholderText());
    // Out of the window until account mode brings it in.
    EXPECT_EQ(QRect(-400, 10, 354, 54), PasswordField()->geometry());
    EXPECT_EQ(QLineEdit::Password, PasswordField()->echoMode());
    EXPECT_EQ(64, PasswordField()->maxLength());
    EXPECT_EQ(QStringLiteral("Password"), PasswordField()->placeholderText());
    EXPECT_EQ(QRect(30, 325, 273, 34), Connect()->geometry());
    EXPECT_EQ(QStringLiteral("Connect"), Connect()->GetText());
    // Nothing has been typed yet, and an empty name cannot join.
    EXPECT_FALSE(Connect()->IsClickable());
    EXPECT_EQ(QRect(30, 410, 273, 27), Share()->geometry());
    EXPECT_EQ(QStringLiteral("Share screen upon connection"), Share()->text());
    // Nothing stored enables the share on joining.
    EXPECT_FALSE(Share()->isHidden());
    EXPECT_EQ(QRect(80, 50, 164, 60), Child("GuestLoginLogo")->geometry());
    EXPECT_EQ(QStringLiteral("QWidget#Content_GuestLogin { background: #fcfcfc; }"),
              window->styleSheet());
    // Fonts and looks: the embedded family, light, by pixel size.
    const struct
    {
        const char* name;
        int pixelSize;
        QFont::Weight weight;
        const char* styleSheet;
    } looks[] = {
        {"LabelEnterYourName", 15, QFont::Light,
         "QLabel {color : #535353; background: rgba(255, 255, 0, 5);padding:0; margin:0; }"},
        {"LabelWelcome", 15, QFont::Light, "QLabel {color : #535353; }"},
        {"usernameEdit", 15, QFont::Light, "QLineEdit {color : #535353; }"},
        {"passwordEdit", 15, QFont::Light, "QLineEdit {color : #535353; }"},
        {"LoginModes", 12, QFont::Light, ""},
        // Weight 75 first, then 0: the later stands.
        {"ShareScreenCheckbox", 16, QFont::Thin, ""},
    };
    for (const auto& row : looks)
    {
        SCOPED_TRACE(row.name);
        const QFont font = Child(row.name)->font();
        EXPECT_EQ(QStringLiteral("Avenir"), font.family());
        EXPECT_EQ(row.pixelSize, font.pixelSize());
        EXPECT_EQ(row.weight, font.weight());
        EXPECT_EQ(QFont::PreferAntialias, font.styleStrategy());
        EXPECT_EQ(QString::fromLatin1(row.styleSheet), Child(row.name)->styleSheet());
    }
    EXPECT_EQ(Qt::AlignCenter, Child<QLabel>("LabelWelcome")->alignment());
    EXPECT_EQ(Qt::AlignBottom | Qt::AlignHCenter, Child<QLabel>("LoginModes")->alignment());
    EXPECT_TRUE(Child<QLabel>("LabelEnterYourName")->wordWrap());

    // Only a stored false hides the box. The setting is written before a second window is made
    // because the constructor is what applies it.
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("EnableStartShare"), false);
    Make();
    // isHidden tells whether the widget itself was hidden. isVisible would be false for every
    // child here, since this window is never shown.
    EXPECT_TRUE(Share()->isHidden());
}

TEST_F(NDRoomLinkAsGuestTest, GuestJoin)
{
    // One guest join per row. The first shows that blanks count as a name and are not trimmed. In
    // the other two the checked share box turns all devices off, but only Connect also asks for
    // the share: Enter gives instantShare false with muted true. The last name holds a semicolon
    // and a percent sign to try the escaping in the text form.
    const struct
    {
        const char* what;
        const char* name;
        bool checkShare;
        bool byEnter;
        bool instantShare;
        bool muted;
    } rows[] = {
        {"a name of blanks, Connect", "   ", false, false, false, false},
        {"Enter with the share box checked: no share", "Guest One", true, true, false, true},
        {"Connect with the share box checked: share", "Guest; 100%", true, false, true, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        sent.clear();
        Make();
        // Empty display and user names, as when nobody is signed in, so the name field starts
        // empty and Connect is not yet clickable.
        window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("RoomKey1"),
                           QString(), QString(), false);
        EXPECT_EQ(QString::fromLatin1(kRoomLinkPortal), window->windowTitle());
        // The user types into the window: it has the keyboard.
        ShowActive();
        EXPECT_FALSE(Connect()->IsClickable());
        QTest::keyClicks(UserField(), QString::fromUtf8(row.name));
        EXPECT_TRUE(Connect()->IsClickable());
        if (row.checkShare)
            QTest::mouseClick(Share(), Qt::LeftButton);
        EXPECT_EQ(row.checkShare, Share()->isChecked());
        // Return goes to the field, not to the button, and joins only because ShowActive has
        // activated the window before.
        if (row.byEnter)
            QTest::keyClick(UserField(), Qt::Key_Return);
        else
            ClickConnect();
        auto* join = Only<NDRequestResponseJoinLinkAsGuest>();
        ASSERT_NE(nullptr, join);
        // The window hides itself as soon as the request is sent; it does not wait for an answer.
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(QString::fromLatin1(kRoomLinkPortal), join->GetPortal());
        EXPECT_EQ(QStringLiteral("RoomKey1"), join->GetRoomKey());
        EXPECT_EQ(QString::fromUtf8(row.name), join->GetGuestName());
        EXPECT_TRUE(join->GetRoomPin().isEmpty());
        EXPECT_EQ(0, join->GetJoinState());
        EXPECT_FALSE(join->IsVersionChecked());
        EXPECT_EQ(row.instantShare, join->GetInstantShare());
        EXPECT_EQ(row.muted, join->GetMuteCamera());
        EXPECT_EQ(row.muted, join->GetMuteMicrophone());
        EXPECT_EQ(row.muted, join->GetMuteSpeaker());

        // The text form: portal, key, an empty third part, the name, 0, the written time, then
        // share, microphone, camera and speaker.
        const QString text = *join->Serialize();
        // A semicolon separates the parts, so one inside a name must not appear as such.
        // Unescaped, "Guest; 100%" would give 11 parts instead of 10 and shift all that follow.
        const QStringList parts = text.split(QLatin1Char(';'));
        // Stops here on a wrong count, because the checks below index up to parts[9].
        ASSERT_EQ(10, parts.size()) << text.toStdString();
        EXPECT_EQ(QStringLiteral("https://p.example:8443/portal"), parts[0]);
        EXPECT_EQ(QStringLiteral("RoomKey1"), parts[1]);
        EXPECT_TRUE(parts[2].isEmpty());
        // Parsing the text again undoes the escaping, so the name is compared after the round trip
        // and not with the raw part.
        const NDRequestResponseJoinLinkAsGuest readBack(text);
        EXPECT_EQ(QString::fromUtf8(row.name), readBack.GetGuestName());
        EXPECT_EQ(QStringLiteral("0"), parts[4]);
        // The time differs from run to run, so it is checked only for being there and for being
        // read back unchanged.
        EXPECT_FALSE(parts[5].isEmpty());
        EXPECT_EQ(readBack.GetExtraText(), parts[5]);
        // The share box sets all three devices together, so one flag serves for microphone, camera
        // and speaker.
        const QString flag = row.muted ? QStringLiteral("1") : QStringLiteral("0");
        EXPECT_EQ(row.instantShare ? QStringLiteral("1") : QStringLiteral("0"), parts[6]);
        EXPECT_EQ(flag, parts[7]);
        EXPECT_EQ(flag, parts[8]);
        EXPECT_EQ(flag, parts[9]);
    }

    // An empty name sends nothing, by Enter or by Connect.
    sent.clear();
    Make();
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("K"), QString(),
                       QString(), false);
    window->show();
    // Both ways of joining are tried while the field is empty: neither may send, and the window
    // must stay open for the user to go on typing.
    QTest::keyClick(UserField(), Qt::Key_Return);
    ClickConnect();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(window->isVisible());
    // No more than 64 characters go in.
    QTest::keyClicks(UserField(), QString(70, QLatin1Char('n')));
    EXPECT_EQ(64, UserField()->text().size());
    window->close();
}

// A room link can come from any page while the user types in another window: the window never
// takes the keyboard itself, and Return joins only once the user has turned to it (its
// activation); each new link asks again. A click on Connect is the user's act on the window.
// The offscreen platform activates every window it shows, which a desktop's window manager does
// not for a window shown without activation (the X11 stack suite checks that): the window is kept
// off the offscreen screen, and the test activates it where the user would.
TEST_F(NDRoomLinkAsGuestTest, ReturnJoinsOnlyOnceTheUserTurnedToTheWindow)
{
    Make();
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    // Keeps the platform from activating the window on show, so that the test alone decides when
    // the user turns to it.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    // Stands for the window the user is typing in when the link arrives.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(NDTestWaitUntil([&] { return other.isActiveWindow(); }, kRoomLinkWaitMs));
    const QString portal = QString::fromLatin1(kRoomLinkPortal);
    // The signed-in user's name fills the field in: Return alone would join.
    window->Initialize(portal, QStringLiteral("K1"), QStringLiteral("Shown Name"), QString(),
                       false);
    window->show();
    // Delivers any pending activation events first. Without this the next check could pass before
    // an unwanted change of the active window had taken place.
    QCoreApplication::processEvents();
    EXPECT_TRUE(other.isActiveWindow());
    // Shows that the name is sufficient for a join, so the Return below fails for the missing
    // activation and not for an empty field.
    ASSERT_TRUE(Connect()->IsClickable());
    // QTest hands the key to the field itself, although another window is active. This is the
    // strictest case: even a Return that does reach the field must not join.
    QTest::keyClick(UserField(), Qt::Key_Return);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->IsKeyboardJoinAllowed());

    // The user turns to the window: Return joins.
    ShowActive();
    EXPECT_TRUE(window->IsKeyboardJoinAllowed());
    QTest::keyClick(UserField(), Qt::Key_Return);
    auto* join = Only<NDRequestResponseJoinLinkAsGuest>();
    ASSERT_NE(nullptr, join);
    EXPECT_EQ(QStringLiteral("K1"), join->GetRoomKey());
    EXPECT_EQ(QStringLiteral("Shown Name"), join->GetGuestName());

    // A new link into the window the user has in front: Return waits for the user again, until
    // a click into the field; a click on Connect joins at once.
    for (const bool byConnect : {false, true})
    {
        SCOPED_TRACE(byConnect ? "Connect" : "a click into the field, then Return");
        sent.clear();
        // The window hid after the previous join. It is brought to the front again, so the next
        // link meets a window that is already active.
        ShowActive();
        window->Initialize(portal, QStringLiteral("K2"), QStringLiteral("Shown Name"), QString(),
                           false);
        // Initialize has taken the permission back although the window is still active. No new
        // activation event follows in that state, so the user has to click something first.
        EXPECT_FALSE(window->IsKeyboardJoinAllowed());
        QTest::keyClick(UserField(), Qt::Key_Return);
        EXPECT_TRUE(sent.empty());
        if (byConnect)
        {
            ClickConnect();
        }
        else
        {
            // The click into the field counts as turning to the window, even though it changes
            // nothing about the activation.
            QTest::mouseClick(UserField(), Qt::LeftButton);
            QTest::keyClick(UserField(), Qt::Key_Return);
        }
        join = Only<NDRequestResponseJoinLinkAsGuest>();
        ASSERT_NE(nullptr, join);
        EXPECT_EQ(QStringLiteral("K2"), join->GetRoomKey());
    }
}

TEST_F(NDRoomLinkAsGuestTest, MuteChoices)
{
    Make();
    // What a button shows for "on" and for "off". Tip and picture always change together, so
    // expectShown picks both by the same flag.
    struct Button
    {
        const char* name;
        const char* key;
        const char* onImage;
        const char* offImage;
        const char* onTip;
        const char* offTip;
        QRect geometry;
    };
    const Button buttons[] = {
        {"muteCameraButton", "cameraMute", "tb_camera_on_reg.png", "tb_camera_useroff_reg.png",
         "Camera ON upon connection", "Camera OFF upon connection", QRect(185, 440, 30, 30)},
        {"muteMicButton", "micMute", "tb_mic_on_reg.png", "tb_mic_user_mute_reg.png",
         "Microphone ON upon connection", "Microphone OFF upon connection",
         QRect(225, 440, 30, 30)},
        {"muteSpeakerButton", "speakerMute", "tb_volume_on_reg.png", "tb_volume_mute_reg.png",
         "Speaker ON upon connection", "Speaker OFF upon connection", QRect(265, 440, 34, 30)},
    };
    // What each button shows: its tool tip and the colour of the picture it paints.
    auto expectShown = [&](const Button& button, bool off)
    {
        SCOPED_TRACE(button.name);
        auto* widget = Child<NDImageButton>(button.name);
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(button.geometry, widget->geometry());
        EXPECT_EQ(Qt::PointingHandCursor, widget->cursor().shape());
        EXPECT_EQ(Qt::NoFocus, widget->focusPolicy());
        EXPECT_EQ(QString::fromLatin1(off ? button.offTip : button.onTip), widget->toolTip());
        // Paints the button into an image. The colour of the expected picture must occur and that
        // of the opposite one must not, which also rules out both being drawn over each other.
        // This works only because the served pictures are of one exact colour.
        const QImage painted = NDTestGrab(*widget);
        EXPECT_GT(
            NDTestCountColour(painted, RoomLinkMuteColour(off ? button.offImage : button.onImage)),
            0);
        EXPECT_EQ(0, NDTestCountColour(painted,
                                       RoomLinkMuteColour(off ? button.onImage : button.offImage)));
    };
    // Nothing is stored yet, and a missing choice means on.
    for (const Button& button : buttons) expectShown(button, false);

    // A click writes its choice at once.
    QTest::mouseClick(Child<NDImageButton>("muteCameraButton"), Qt::LeftButton);
    // The value is read from the settings file by Python, outside this process, so it has to be
    // written out first.
    NDSettings()->sync();
    EXPECT_EQ("true", NDTestConfigParserRead("callPref", "cameraMute"));
    // Only the clicked device is stored; the others keep having no entry rather than getting their
    // default written.
    EXPECT_EQ("<missing>", NDTestConfigParserRead("callPref", "micMute"));
    expectShown(buttons[0], true);
    expectShown(buttons[1], false);

    // The share box turns all three off for this join, without writing; unchecking brings the
    // stored choices back.
    QTest::mouseClick(Share(), Qt::LeftButton);
    for (const Button& button : buttons) expectShown(button, true);
    NDSettings()->sync();
    // All three buttons show off at this moment, yet the file has no entry: the choice made by the
    // share box is only temporary.
    EXPECT_EQ("<missing>", NDTestConfigParserRead("callPref", "micMute"));
    EXPECT_EQ("<missing>", NDTestConfigParserRead("callPref", "speakerMute"));
    QTest::mouseClick(Share(), Qt::LeftButton);
    // Camera off comes from the stored click, microphone and speaker from the default. The window
    // must therefore return to the settings and not simply turn everything on.
    expectShown(buttons[0], true);
    expectShown(buttons[1], false);
    expectShown(buttons[2], false);

    // A click on the speaker and the camera again, and a new window reads what is stored.
    QTest::mouseClick(Child<NDImageButton>("muteSpeakerButton"), Qt::LeftButton);
    // The second click on the camera turns it from off to on and stores an explicit false; the
    // entry is not removed.
    QTest::mouseClick(Child<NDImageButton>("muteCameraButton"), Qt::LeftButton);
    NDSettings()->sync();
    EXPECT_EQ("false", NDTestConfigParserRead("callPref", "cameraMute"));
    EXPECT_EQ("true", NDTestConfigParserRead("callPref", "speakerMute"));
    // A new window has no memory of the clicks, so what it shows can come only from the settings.
    Make();
    expectShown(buttons[0], false);
    expectShown(buttons[1], false);
    expectShown(buttons[2], true);
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("K"), QString(),
                       QString(), false);
    QTest::keyClicks(UserField(), QStringLiteral("Ann"));
    ClickConnect();
    auto* join = Only<NDRequestResponseJoinLinkAsGuest>();
    ASSERT_NE(nullptr, join);
    // The stored choices end up in the request: camera and microphone on, speaker off. The share
    // box is unchecked in the new window and changes nothing.
    EXPECT_FALSE(join->GetMuteCamera());
    EXPECT_FALSE(join->GetMuteMicrophone());
    EXPECT_TRUE(join->GetMuteSpeaker());
}

TEST_F(NDRoomLinkAsGuestTest, AccountMode)
{
    Make();
    // Display name and user name differ so that the field's content tells which of them the
    // current mode has put in.
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("RoomKey2"),
                       QStringLiteral("Shown Name"), QStringLiteral("login.name"), false);
    ShowActive();
    EXPECT_EQ(QStringLiteral("Shown Name"), UserField()->text());
    // The guest link names the portal.
    EXPECT_TRUE(Text("LoginModes").contains(QStringLiteral("Join as a registered user.")));
    EXPECT_TRUE(Text("LoginModes").contains(QStringLiteral("p.example")));

    // Guest mode on screen: the name field below the prompt, no password field.
    EXPECT_EQ(QRect(30, 275, 274, 37), UserField()->geometry());
    EXPECT_FALSE(PasswordField()->isVisible());
    EXPECT_TRUE(Child("LoginModes")->isVisible());

    // The mode change runs five linear geometry animations together, at the real durations.
    emit Child<QLabel>("LoginModes")->linkActivated(QStringLiteral("http://nabro.example/mode"));
    // Fetched straight after the click, without SwitchMode, since that helper would wait until the
    // group has finished and gone.
    QParallelAnimationGroup* group = window->GetModeAnimation();
    ASSERT_NE(nullptr, group);
    // Must hold before the loop, which asks for the animations 0 to 4.
    ASSERT_EQ(5, group->animationCount());
    // Listed in the order of the group. Only the two fields really move: the name field goes up by
    // 50, from y = 275 to 225, and the password field slides in from x = -400 to 30 at the y the
    // name field has left. The labels and the button start and end at the same place. The whole
    // group takes as long as its longest member, 180 ms.
    const struct
    {
        const char* target;
        int durationMs;
        QRect from;
        QRect to;
    } animations[] = {
        {"LabelWelcome", 97, QRect(70, 145, 181, 55), QRect(70, 145, 181, 55)},
        {"LabelEnterYourName", 97, QRect(-90, 175, 511, 55), QRect(-90, 175, 511, 55)},
        {"usernameEdit", 150, QRect(30, 275, 274, 37), QRect(30, 225, 274, 37)},
        {"passwordEdit", 180, QRect(-400, 275, 274, 37), QRect(30, 275, 274, 37)},
        {"ConnectButton", 150, QRect(30, 325, 273, 34), QRect(30, 325, 273, 34)},
    };
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(animations[i].target);
        auto* animation = qobject_cast<QPropertyAnimation*>(group->animationAt(i));
        ASSERT_NE(nullptr, animation);
        EXPECT_EQ(QString::fromLatin1(animations[i].target),
                  animation->targetObject()->objectName());
        EXPECT_EQ(QByteArray("geometry"), animation->propertyName());
        EXPECT_EQ(animations[i].durationMs, animation->duration());
        EXPECT_EQ(QEasingCurve::Linear, animation->easingCurve().type());
        EXPECT_EQ(animations[i].from, animation->startValue().toRect());
        EXPECT_EQ(animations[i].to, animation->endValue().toRect());
    }
    // No events were processed since the click, so the group is still at its start and the spy
    // cannot miss the end.
    QSignalSpy finished(group, &QAbstractAnimation::finished);
    ASSERT_TRUE(NDTestWaitUntil([&] { return finished.count() == 1; }, kRoomLinkWaitMs));
    // The group goes once it stopped.
    EXPECT_TRUE(
        NDTestWaitUntil([&] { return window->GetModeAnimation() == nullptr; }, kRoomLinkWaitMs));
    EXPECT_TRUE(window->IsAccountMode());
    EXPECT_EQ(QRect(30, 225, 274, 37), UserField()->geometry());
    EXPECT_EQ(QRect(30, 275, 274, 37), PasswordField()->geometry());
    EXPECT_TRUE(PasswordField()->isVisible());
    EXPECT_EQ(QRect(30, 325, 273, 34), Connect()->geometry());
    // The change of mode has replaced the display name by the user name.
    EXPECT_EQ(QStringLiteral("login.name"), UserField()->text());
    EXPECT_TRUE(PasswordField()->text().isEmpty());
    EXPECT_EQ(QStringLiteral("Username"), UserField()->placeholderText());
    EXPECT_TRUE(UserField()->IsTipEnabled());
    EXPECT_TRUE(Text("LoginModes").contains(QStringLiteral("Join as a guest.")));
    // Before anybody types a password the prompt says for which portal.
    EXPECT_TRUE(Text("LabelEnterYourName").startsWith(QStringLiteral("Please log in to join.")));
    EXPECT_TRUE(Text("LabelEnterYourName").contains(QStringLiteral("p.example")));
    // A remaining %1 would mean that the portal's host was never put into the translated text.
    EXPECT_FALSE(Text("LabelEnterYourName").contains(QStringLiteral("%1")));
    // The user name is already filled in, so the password is the first empty field. Focus may
    // arrive with later events, hence the wait.
    EXPECT_TRUE(NDTestWaitUntil([&] { return PasswordField()->hasFocus(); }, kRoomLinkWaitMs));

    // Both fields are needed; Enter goes to the first empty one.
    EXPECT_FALSE(Connect()->IsClickable());
    // With both fields empty, Return in the password field has to go back to the user name. Once
    // that is typed, Return there leads on to the password. Neither Return sends anything.
    UserField()->clear();
    QTest::keyClick(PasswordField(), Qt::Key_Return);
    EXPECT_TRUE(NDTestWaitUntil([&] { return UserField()->hasFocus(); }, kRoomLinkWaitMs));
    QTest::keyClicks(UserField(), QStringLiteral("typed user"));
    EXPECT_FALSE(Connect()->IsClickable());
    QTest::keyClick(UserField(), Qt::Key_Return);
    EXPECT_TRUE(NDTestWaitUntil([&] { return PasswordField()->hasFocus(); }, kRoomLinkWaitMs));
    EXPECT_TRUE(sent.empty());
    // Leading and trailing blanks and the semicolon belong to the password; the request further
    // down must carry them unchanged.
    QTest::keyClicks(PasswordField(), QStringLiteral(" secret; "));
    EXPECT_TRUE(Connect()->IsClickable());

    // The link back: guest mode with the display name.
    SwitchMode();
    EXPECT_FALSE(window->IsAccountMode());
    EXPECT_EQ(QRect(30, 275, 274, 37), UserField()->geometry());
    EXPECT_FALSE(PasswordField()->isVisible());
    // The text typed for account mode does not survive the way back; the field holds the link's
    // display name again.
    EXPECT_EQ(QStringLiteral("Shown Name"), UserField()->text());
    EXPECT_EQ(QStringLiteral("Name"), UserField()->placeholderText());
    EXPECT_FALSE(UserField()->IsTipEnabled());
    EXPECT_EQ(QStringLiteral("Enter your name before<br>selecting an option to join."),
              Text("LabelEnterYourName"));

    // Into account mode again, typed fields, Connect.
    SwitchMode();
    // Entering account mode has filled in login.name, and typed keys would be added to it. The
    // password field needs no clearing: the same password was typed before, and the request must
    // contain it once, so the changes of mode have emptied it.
    UserField()->clear();
    QTest::keyClicks(UserField(), QStringLiteral("typed user"));
    QTest::keyClicks(PasswordField(), QStringLiteral(" secret; "));
    ClickConnect();
    auto* join = Only<NDRequestResponseJoinLinkAsUser>();
    ASSERT_NE(nullptr, join);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QString::fromLatin1(kRoomLinkPortal), join->GetPortal());
    EXPECT_EQ(QStringLiteral("RoomKey2"), join->GetRoomKey());
    EXPECT_EQ(QStringLiteral("typed user"), join->GetUserName());
    EXPECT_EQ(QStringLiteral(" secret; "), join->GetPassword());
    EXPECT_TRUE(join->GetRoomPin().isEmpty());
    // The two flags tell the kinds of join as user apart. With typed credentials a login is needed
    // and not logged in yet; SamlSignIn expects the reverse, and AlreadySignedIn expects both to
    // be false.
    EXPECT_TRUE(join->IsLoginNeeded());
    EXPECT_FALSE(join->IsLoggedIn());
    EXPECT_FALSE(join->GetInstantShare());
}

TEST_F(NDRoomLinkAsGuestTest, PortalHostIsTextInThePrompts)
{
    const struct
    {
        const char* portal;
        const char* shown;
    } rows[] = {
        {"https://p.example/x", "p.example"},
        {"q.example", "q.example"},
        {"https://[2001:db8::1]:443/", "2001:db8::1"},
        // Not an address: shown as text, never as markup.
        {"<img src=x>", "&lt;img src=x&gt;"},
    };
    Make();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.portal);
        window->Initialize(QString::fromLatin1(row.portal), QStringLiteral("K"), QString(),
                           QString(), false);
        EXPECT_TRUE(Text("LoginModes").contains(QString::fromLatin1(row.shown)))
            << Text("LoginModes").toStdString();
        // The label shows rich text, so a raw tag from the link would be rendered. It has to
        // arrive escaped.
        EXPECT_FALSE(Text("LoginModes").contains(QStringLiteral("<img")));
        // Changes the mode in the record only, without layout or animation. The next Initialize
        // reports a refused login, which keeps this mode and so writes the account prompt, the
        // second text that names the host.
        window->onClickedLoginDetails();
        ASSERT_TRUE(window->IsAccountMode());
        window->Initialize(QString::fromLatin1(row.portal), QStringLiteral("K"), QString(),
                           QString(), true);
        EXPECT_TRUE(Text("LabelEnterYourName").contains(QString::fromLatin1(row.shown)));
        EXPECT_FALSE(Text("LabelEnterYourName").contains(QStringLiteral("<img")));
        // Leaves the record in guest mode again, as the first row found it, since all rows share
        // one window.
        window->onClickedLoginDetails();
    }
}

TEST_F(NDRoomLinkAsGuestTest, SamlSignIn)
{
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                    QStringLiteral("SAML"));
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"),
                    QStringLiteral("https://sso.example/login"));
    // Catches the page before the desktop can open a real browser. It lives until the end of the
    // test and so covers both sign-ins.
    RoomLinkUrlRecorder browser;
    Make();
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("RoomKey3"), QString(),
                       QString(), false);
    window->show();
    // A normal show hides the mode link.
    EXPECT_FALSE(Child("LoginModes")->isVisible());
    QTest::keyClicks(UserField(), QStringLiteral("Sam"));
    SwitchMode();
    // Exactly one page was opened, and the join was sent in the same step, without the window
    // waiting for the browser.
    EXPECT_EQ(QStringList{QStringLiteral("https://sso.example/login")}, browser.opened);
    EXPECT_FALSE(window->IsAccountMode());
    EXPECT_EQ(nullptr, window->GetModeAnimation());
    auto* join = Only<NDRequestResponseJoinLinkAsUser>();
    ASSERT_NE(nullptr, join);
    // Set although the window itself has checked no credentials: the sign-in happens on the opened
    // page. No login with a password is asked for.
    EXPECT_TRUE(join->IsLoggedIn());
    EXPECT_FALSE(join->IsLoginNeeded());
    EXPECT_FALSE(join->GetInstantShare());
    EXPECT_EQ(QStringLiteral("RoomKey3"), join->GetRoomKey());
    // The name typed as a guest is handed on as the user name, as the account fields were never
    // shown.
    EXPECT_EQ(QStringLiteral("Sam"), join->GetUserName());
    EXPECT_FALSE(window->isVisible());

    // A page that is no web address is not handed to the desktop; the join still waits for it.
    NDSettingsWrite(QStringLiteral("external"), QStringLiteral("SAMLAuthenticationUrl"),
                    QStringLiteral("file:///etc/passwd"));
    // The window is still the same one. If it had kept the first address from its construction or
    // first use, the https page would be opened again and the count below would be 2.
    sent.clear();
    // The first join has hidden the window.
    window->show();
    SwitchMode();
    EXPECT_EQ(1, browser.opened.size());
    EXPECT_EQ(1u, sent.size());
}

TEST_F(NDRoomLinkAsGuestTest, AlreadySignedIn)
{
    Make();
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("RoomKey4"),
                       QStringLiteral("Una <b>User</b>"), QStringLiteral("una"), false);
    // Left in a hidden field by an earlier link of another portal.
    PasswordField()->setText(QStringLiteral("other portal's password"));
    // Comes after Initialize and before the show, because the show is what arranges the window for
    // a signed-in user.
    window->SetAlreadyLoggedIn(true);
    EXPECT_TRUE(window->IsAlreadyLoggedIn());
    window->show();
    EXPECT_EQ(QStringLiteral("Welcome back!"), Text("LabelWelcome"));
    // Which account joins where, as plain text.
    auto* account = Child<QLabel>("LabelEnterYourName");
    EXPECT_TRUE(account->isVisible());
    // The display name is not escaped but shown in plain text format, so the tags in it stay
    // visible characters. The line break between account and host is a real one for the same
    // reason.
    EXPECT_EQ(Qt::PlainText, account->textFormat());
    EXPECT_EQ(QStringLiteral("Una <b>User</b>\np.example"), account->text());
    EXPECT_FALSE(UserField()->isVisible());
    EXPECT_FALSE(PasswordField()->isVisible());
    EXPECT_FALSE(Child("LoginModes")->isVisible());
    // The button moves up from y = 325 to 230, into the space the hidden fields leave.
    EXPECT_EQ(QRect(30, 230, 273, 34), Connect()->geometry());
    EXPECT_EQ(QSize(330, 530), window->size());
    // No typed text is required here; the account already signed in is sufficient for a join.
    ASSERT_TRUE(Connect()->IsClickable());
    ClickConnect();
    auto* join = Only<NDRequestResponseJoinLinkAsUser>();
    ASSERT_NE(nullptr, join);
    EXPECT_FALSE(join->IsLoginNeeded());
    EXPECT_FALSE(join->IsLoggedIn());
    // The hidden field still holds text from before, and it must not travel to this portal. The
    // request takes the user name from Initialize and leaves the password empty.
    EXPECT_TRUE(join->GetPassword().isEmpty());
    EXPECT_EQ(QStringLiteral("una"), join->GetUserName());
    EXPECT_EQ(QStringLiteral("RoomKey4"), join->GetRoomKey());

    // The next link of another portal: the fields again.
    sent.clear();
    window->Initialize(QStringLiteral("https://q.example"), QStringLiteral("K"), QString(),
                       QString(), false);
    // The controller states this for each link; the following show then has to undo the whole
    // signed-in layout, including texts, fields and the place of the button.
    window->SetAlreadyLoggedIn(false);
    window->show();
    EXPECT_EQ(QStringLiteral("Welcome!"), Text("LabelWelcome"));
    EXPECT_TRUE(UserField()->isVisible());
    EXPECT_TRUE(Child("LoginModes")->isVisible());
    EXPECT_EQ(QRect(30, 325, 273, 34), Connect()->geometry());
    window->close();
}

TEST_F(NDRoomLinkAsGuestTest, AuthenticationFailure)
{
    Make();
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("RoomKey5"), QString(),
                       QString(), false);
    window->show();
    SwitchMode();
    QTest::keyClicks(UserField(), QStringLiteral("wrong"));
    QTest::keyClicks(PasswordField(), QStringLiteral("pass"));
    ClickConnect();
    // From here on the user has typed credentials that the server will refuse. The window hides
    // after sending and must keep the fields for a second attempt.
    ASSERT_EQ(1u, sent.size());
    EXPECT_FALSE(window->isVisible());

    // The login controller reopens it after the refusal.
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("RoomKey5"), QString(),
                       QString(), true);
    // A refused login leaves mode and fields alone. The empty names passed to Initialize would
    // otherwise have replaced "wrong", and the user would have to type everything again.
    EXPECT_TRUE(window->IsAccountMode());
    EXPECT_EQ(QStringLiteral("wrong"), UserField()->text());
    EXPECT_EQ(QStringLiteral("pass"), PasswordField()->text());
    // The x positions the window takes, in order, so the shake can be checked without depending on
    // its timing.
    std::vector<int> xs;
    struct RoomLinkMoveWatch : QObject
    {
        std::vector<int>* xs;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Move)
                xs->push_back(static_cast<QWidget*>(watched)->x());
            // Only watches; the window still gets every event.
            return false;
        }
    } watch;
    watch.xs = &xs;
    // Installed before the show, so that the first movement of the shake is not missed.
    window->installEventFilter(&watch);
    window->show();
    // Read before any further events are processed, and so before the shake can move the window
    // away.
    const int start = window->x();
    EXPECT_EQ(QStringLiteral("Invalid Username or Password, please try again"),
              Text("LabelWelcome"));
    EXPECT_EQ(QStringLiteral("color: red;"), Child("LabelWelcome")->styleSheet());
    EXPECT_EQ(QRect(45, 145, 255, 55), Child("LabelWelcome")->geometry());
    EXPECT_FALSE(Child("LabelEnterYourName")->isVisible());
    // The show has used the flag up: the error appears once, and a later show is a normal one.
    EXPECT_FALSE(window->IsAuthFailed());
    // The shake leaves the start and comes back to it.
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return std::any_of(xs.begin(), xs.end(), [&](int x) { return x != start; }); },
        kRoomLinkWaitMs));
    // Has to follow the wait for a different x. Placing the window on show may already have
    // recorded the start position, and this condition would then hold before the shake began.
    ASSERT_TRUE(
        NDTestWaitUntil([&] { return !xs.empty() && xs.back() == start; }, kRoomLinkWaitMs));
    window->removeEventFilter(&watch);

    // The first edit gives the fields their normal look back.
    EXPECT_TRUE(window->IsErrorStylePending());
    // A single key in one field is enough, and both fields lose their error look together.
    QTest::keyClicks(PasswordField(), QStringLiteral("x"));
    EXPECT_FALSE(window->IsErrorStylePending());
    const QString input = QStringLiteral(
        "QLineEdit {color : #535353;border-image: url(:/images/GuestLogin/login_guest_input.png) "
        "5 5 5 5 stretch stretch;}");
    EXPECT_EQ(input, UserField()->styleSheet());
    EXPECT_EQ(input, PasswordField()->styleSheet());

    // The show after that is normal again.
    window->hide();
    window->show();
    EXPECT_EQ(QStringLiteral("Welcome!"), Text("LabelWelcome"));
    EXPECT_EQ(QRect(70, 145, 181, 55), Child("LabelWelcome")->geometry());
    EXPECT_TRUE(Child("LabelEnterYourName")->isVisible());
    window->close();
}

namespace
{
// A few German texts of the window's keys, searched before the English catalogue while it lives.
class RoomLinkGermanTexts : public QTranslator
{
public:
    // Qt asks the translator installed last first, so the object's lifetime alone decides when the
    // German texts apply.
    RoomLinkGermanTexts() { QCoreApplication::installTranslator(this); }
    ~RoomLinkGermanTexts() override { QCoreApplication::removeTranslator(this); }
    // Nothing is loaded from a file, so the base class would report an empty translator, and Qt
    // announces no language change for an empty one.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* key, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        // A null string means "not known here", and Qt goes on to the next translator. All other
        // texts therefore stay English while this object lives.
        if (qstrcmp(context, "QTND") != 0)
            return QString();
        if (qstrcmp(key, "APP_STRINGS_UND_WELCOME") == 0)
            return QStringLiteral("Willkommen!");
        if (qstrcmp(key, "APP_STRINGS_UND_ALREADY_REGISTERED") == 0)
            return QStringLiteral("Bereits registriert");
        return QString();
    }
};
}  // namespace

TEST_F(NDRoomLinkAsGuestTest, LanguageChangeKeepsThePortalTitle)
{
    Make();
    window->Initialize(QString::fromLatin1(kRoomLinkPortal), QStringLiteral("K"), QString(),
                       QString(), false);
    {
        // The scope limits the German texts to the checks inside it.
        RoomLinkGermanTexts german;
        window->OnLanguageChanged(ND_LANGUAGE_GERMAN);
        // Keyed texts follow the language; the title stays the link's portal.
        EXPECT_EQ(QStringLiteral("Willkommen!"), Text("LabelWelcome"));
        // The language change writes the plain label text, without the link that a show puts in.
        EXPECT_EQ(QStringLiteral("Bereits registriert"), Text("LoginModes"));
        EXPECT_EQ(QString::fromLatin1(kRoomLinkPortal), window->windowTitle());
    }
    // The German texts are gone, but the labels keep what was last written to them, so the texts
    // have to be set anew by hand.
    window->LocalizeUI();
    EXPECT_EQ(QString::fromLatin1(kRoomLinkPortal), window->windowTitle());
    EXPECT_EQ(QStringLiteral("Welcome!"), Text("LabelWelcome"));
    // The next show gives the mode link its link again.
    window->show();
    EXPECT_TRUE(Text("LoginModes").contains(QStringLiteral("Join as a registered user.")));
    window->close();
}

// Fixes the names, parameter types and order of the window's own signals and slots. A method
// added, removed or moved in the header means changing this list as well.
TEST_F(NDRoomLinkAsGuestTest, SignalsAndSlotsInOrder)
{
    Make();
    const QMetaObject* meta = window->metaObject();
    const char* expected[] = {
        "SendRequest(NDRequestResponse*)",
        "OnJoinClicked()",
        "OnJoin(bool)",
        "OnJoinAsUser(bool,bool)",
        "OnJoinPlusShare()",
        "OnDataChanged()",
        "onClickedLoginDetails()",
        "OnLoginModesChanged()",
        "OnPressedEnter()",
        "OnTextEdited(QString)",
        "OnClickMuteCamera()",
        "OnClickMuteMic()",
        "OnClickMuteSpeaker()",
        "OnShareCheckboxClicked()",
    };
    // methodOffset leaves out what the base classes declare. The count is asserted first, so an
    // additional method fails here instead of going unnoticed, and the loop stays within range.
    ASSERT_EQ(int(std::size(expected)), meta->methodCount() - meta->methodOffset());
    // Signatures are in Qt's normalized form, in which a parameter of type const QString& reads
    // QString.
    for (int i = 0; i < int(std::size(expected)); ++i)
        EXPECT_EQ(QByteArray(expected[i]),
                  meta->method(meta->methodOffset() + i).methodSignature());
}

#include "NDRoomLinkAsGuest_test.moc"

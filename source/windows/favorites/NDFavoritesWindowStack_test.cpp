// The favourites window for real: the program's start-up in the test process over the real client
// library (the stack harness), signed in through the login window against the portal stand-in and
// the scripted manager, under the suite's X server with trayer as the tray host. The sign-in's own
// run has a process of its own; the searches and calls share one program, signed in once, each
// starting from and returning to the favourites window. Both hold the program's helper port.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "NDApplication.h"
#include "NDBridgeHostPeers.h"
#include "NDCallWindow.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDControlsListView.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesWindow.h"
#include "NDFloatingToolbar.h"
#include "NDImageButton.h"
#include "NDIncomingCallWindow.h"
#include "NDMissedCalls.h"
#include "NDOutgoingCallWindow.h"
#include "NDPopoverButton.h"
#include "NDRequestResponse.h"
#include "NDShellTestSupport.h"
#include "NDStackHarness.h"
#include "NDTestSupport.h"
#include "NDToolBarButton.h"
#include "NDXProbe.h"
#include "RuxPipeSinkDrain.h"

namespace
{
const int kWaitMs = 60000;
const std::vector<std::string> kFavourites{"alice-entity", "bob-entity", "carol-entity"};

// The entity ids of the favourites window's rows, top to bottom.
std::vector<std::string> RowIds(NDFavoritesWindow* window)
{
    std::vector<std::string> ids;
    auto* list = window->findChild<NDControlsListView*>();
    if (list == nullptr)
        return ids;
    for (int i = 0; i < list->count(); ++i)
    {
        auto* row = qobject_cast<NDFavoritesRowWidget*>(list->itemWidget(list->item(i)));
        if (row != nullptr && row->GetContact() != nullptr)
            ids.push_back(row->GetContact()->GetEntityID().toStdString());
    }
    return ids;
}

std::string Join(const std::vector<std::string>& items)
{
    std::string all;
    for (const std::string& item : items) all += item + "\n";
    return all;
}

NDStackEntity Member(const std::string& id, const std::string& name, const char* status)
{
    NDStackEntity member;
    member.entityId = id;
    member.displayName = name;
    member.participantId = "p-" + id;
    member.memberStatus = status;
    member.memberMode = "Available";
    return member;
}

NDStackEntity Room(const char* id, const char* name, const char* owner)
{
    NDStackEntity room;
    room.entityId = id;
    room.type = "Room";
    room.displayName = name;
    room.ownerId = owner;
    room.roomStatus = "Empty";
    room.roomMode = true;
    room.roomUrl = std::string("https://portal.example/flex.html?roomdirect&key=") + id;
    return room;
}

// A room whose meetings want a PIN.
NDStackEntity PinRoom(const char* id, const char* name, const char* owner)
{
    NDStackEntity room = Room(id, name, owner);
    room.hasPin = true;
    return room;
}

// The speaker, a pipe the test drains at the real-time rate, and a microphone the test may feed.
const std::vector<std::string> kSoundModules{
    "module-pipe-sink sink_name=nd_stack_speaker file=%T/speaker format=s16le rate=32000 "
    "channels=1",
    "module-pipe-source source_name=nd_stack_mic file=%T/microphone format=s16le rate=32000 "
    "channels=1 source_properties=device.form_factor=microphone"};

// The stand-ins scripted for Alice, the speaker drained and recording.
::testing::AssertionResult PrepareAlice(NDStackHarness& stack,
                                        std::unique_ptr<RuxPipeSinkDrain>& speaker)
{
    if (::testing::AssertionResult prepared = stack.Prepare(); !prepared)
        return prepared;
    if (stack.sound.Pactl("set-default-sink nd_stack_speaker") != 0 ||
        stack.sound.Pactl("set-default-source nd_stack_mic") != 0)
        return ::testing::AssertionFailure() << "the sound server's defaults could not be set";
    speaker = std::make_unique<RuxPipeSinkDrain>(stack.sound.Directory() + "/speaker");
    if (!speaker->Opened())
        return ::testing::AssertionFailure() << "the speaker pipe could not be opened";
    speaker->Record();
    // Alice's favourites: an online and an offline member; her rooms: her own member entry,
    // which the portal lists among her rooms as her personal room; Bob's two rooms.
    const bool scripted =
        stack.Answer("SearchMyContactsRequest", "SearchMyContactsResponse",
                     NDStackEntityList({Member("bob-entity", "Bob B", "Online"),
                                        Member("carol-entity", "Carol C", "Offline")})) &&
        stack.Answer("SearchByEntityIDRequest", "SearchByEntityIDResponse",
                     NDStackEntityList({Member("alice-entity", "Alice A", "Online")})) &&
        stack.Answer("SearchByEntityIDRequest", "SearchByEntityIDResponse",
                     NDStackEntityList({Room("bob-room-1", "Bob's Room", "bob-entity"),
                                        PinRoom("bob-room-2", "Bob's Team", "bob-entity")}),
                     "bob-entity") &&
        stack.Answer("RemoveFromMyContactsRequest", "RemoveFromMyContactsResponse",
                     "<ns:OK>OK</ns:OK>");
    if (!scripted)
        return ::testing::AssertionFailure() << "the portal could not be scripted";
    return ::testing::AssertionSuccess();
}

NDFavoritesWindow* FavouritesOf(const NDStackHarness& stack)
{
    return stack.Controller() != nullptr ? stack.Controller()->GetFavoritesWindow() : nullptr;
}

// The favourites window brought to the front as a user's click on it would. (A click that both
// focuses the window and opens a popover would have the popover see the focus arrive elsewhere,
// and close.)
::testing::AssertionResult ActivateFavourites(const NDStackHarness& stack)
{
    NDFavoritesWindow* favourites = FavouritesOf(stack);
    if (favourites == nullptr)
        return ::testing::AssertionFailure() << "no favourites window";
    // Asked again until it holds: a window of the run before (the call window of a call that
    // just ended, its message) may still take the focus after the first activation on a busy
    // machine.
    bool ran = false;
    if (!NDTestWaitUntil(
            [&]
            {
                if (favourites->isActiveWindow())
                    return true;
                ran = !NDXProbe::Run(
                           QStringLiteral(ND_TEST_XDOTOOL),
                           {QStringLiteral("windowactivate"), QString::number(favourites->winId())})
                           .isNull() ||
                      ran;
                return false;
            },
            kWaitMs))
    {
        // What holds the focus instead: a window left by the run before, a late message.
        std::string shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                shown += std::string("\n  ") + top->metaObject()->className() + " \"" +
                         top->windowTitle().toStdString() + "\"" +
                         (top->isActiveWindow() ? " (active)" : "") +
                         (top == QApplication::activeModalWidget() ? " (modal)" : "");
        return ::testing::AssertionFailure() << (ran ? "the favourites window is not active"
                                                     : "xdotool could not activate the favourites")
                                             << "; shown:" << shown;
    }
    return ::testing::AssertionSuccess();
}

// The favourites window shown with Alice's favourites, in front, the screen showing what it
// paints.
::testing::AssertionResult AtTheFavourites(const NDStackHarness& stack)
{
    if (!NDTestWaitUntil(
            [&] { return FavouritesOf(stack) != nullptr && FavouritesOf(stack)->isVisible(); },
            kWaitMs))
        return ::testing::AssertionFailure() << "the favourites window is not shown";
    if (!NDTestWaitUntil([&] { return RowIds(FavouritesOf(stack)) == kFavourites; }, kWaitMs))
        return ::testing::AssertionFailure() << "rows:\n" << Join(RowIds(FavouritesOf(stack)));
    if (::testing::AssertionResult active = ActivateFavourites(stack); !active)
        return active;
    NDXProbe probe;
    if (!probe.SameAsGrab(FavouritesOf(stack), kWaitMs))
        return ::testing::AssertionFailure() << "the screen does not show the favourites window";
    return ::testing::AssertionSuccess();
}

// Where a click on a row of the list lands on it, once the list holds still: the row at the same
// place on the screen, under a caption strip of the same height, on two reads in a row, in a
// window the X server shows where the program put it. (The sign-in fills the list more than
// once, making its rows anew at their places, and a search's end moves the strip: a click point
// taken meanwhile lands on another row or on none.) A null point when it never held still.
QPoint SettledRowPoint(NDFavoritesWindow* window, const QString& id)
{
    if (window == nullptr)
        return QPoint();
    QRect last;
    int lastCaption = -1;
    QString seen;
    const bool settled = NDTestWaitUntil(
        [&]
        {
            auto* caption = window->findChild<QWidget*>(QStringLiteral("FixedCaption"));
            NDFavoritesRowWidget* row = window->GetListContext()->GetRowForEntityID(id);
            const QRect at =
                row != nullptr ? QRect(row->mapToGlobal(QPoint(0, 0)), row->size()) : QRect();
            const int captionHeight = caption != nullptr ? caption->height() : -1;
            const bool same = !at.isEmpty() && at == last && captionHeight == lastCaption;
            last = at;
            lastCaption = captionHeight;
            return same && NDStackHarness::ShownWherePlaced(row, &seen);
        },
        kWaitMs);
    EXPECT_TRUE(settled) << id.toStdString() << " never held still: " << seen.toStdString();
    return settled ? QPoint(last.left() + last.width() / 3, last.top() + last.height() / 2)
                   : QPoint();
}

// Clicks Bob's row; his popover once it shows his rooms.
NDFavoritePopover* OpenBobsPopover(const NDStackHarness& stack)
{
    NDFavoritesWindow* favourites = FavouritesOf(stack);
    const QPoint bob = SettledRowPoint(favourites, QStringLiteral("bob-entity"));
    if (bob.isNull() || !NDStackHarness::ClickGlobal(bob))
        return nullptr;
    QPointer<NDFavoritePopover> popover;
    NDTestWaitUntil(
        [&]
        {
            popover = favourites->GetPopover();
            return popover && popover->isVisible() && popover->GetOwnedRoomButtons().size() == 2;
        },
        kWaitMs);
    return popover && popover->GetOwnedRoomButtons().size() == 2 ? popover.data() : nullptr;
}

// Waits until the stand-in has received the action with the text after the first `skip` such
// requests: those of earlier runs of the same program do not count.
bool WaitForNewRequest(NDStackHarness& stack, const std::string& action, const std::string& match,
                       size_t skip)
{
    return NDTestWaitUntil(
        [&]
        {
            const std::vector<std::string> bodies = stack.Bodies(action);
            for (size_t i = skip; i < bodies.size(); ++i)
                if (bodies[i].find(match) != std::string::npos)
                    return true;
            return false;
        },
        kWaitMs);
}

// The sign-in itself: a program of its own, started and signed in by the test.
class NDStackFavoritesX11 : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(PrepareAlice(stack, speaker)); }

    // Every message's road ended with the program's end.
    void TearDown() override
    {
        stack.Stop();
        EXPECT_EQ(NDRequestResponseLiveCount(), 0);
    }

    NDFavoritesWindow* Favourites() const { return FavouritesOf(stack); }
    void Activate() { ASSERT_TRUE(ActivateFavourites(stack)); }

    NDStackHarness stack{"favourites", kSoundModules};
    std::unique_ptr<RuxPipeSinkDrain> speaker;
};

// The searches and calls: one program, started and signed in once for the suite. Each test
// starts at the favourites window and leaves the program there again, whatever it failed on.
class NDStackFavoritesCallsX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        stack_ = new NDStackHarness("calls", kSoundModules);
        speaker_ = new std::unique_ptr<RuxPipeSinkDrain>;
        ::testing::AssertionResult ready = PrepareAlice(*stack_, *speaker_);
        if (ready)
            ready = stack_->Start();
        if (ready)
            ready = stack_->SignIn();
        if (ready)
            ready = stack_->WaitForFavourites();
        signedIn_ = bool(ready);
        failure_ = ready ? std::string() : std::string(ready.message());
    }

    // The program's end: every message's road ended with it, and its logs, written out, hold
    // neither Alice's password nor a PIN typed. (The PINs are long enough that no port, process
    // id or address in a log line holds them by chance.)
    static void TearDownTestSuite()
    {
        stack_->Stop();
        EXPECT_EQ(NDRequestResponseLiveCount(), 0);
        if (signedIn_)
        {
            QByteArray logs;
            const QDir folder(QDir::homePath() + QStringLiteral("/.nabro/NabroDesktop"));
            for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files))
            {
                QFile file(folder.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    logs += file.readAll();
            }
            EXPECT_FALSE(logs.isEmpty());
            for (const char* secret : {"pa55-word", "70938514", "82649307"})
                EXPECT_FALSE(logs.contains(secret)) << secret;
        }
        delete speaker_;
        speaker_ = nullptr;
        delete stack_;
        stack_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(signedIn_) << failure_;
        ASSERT_TRUE(AtTheFavourites(stack));
    }

    // Back to the favourites window after a failure: the windows a run may have left open
    // closed, the search cleared, the popover gone.
    void TearDown() override
    {
        if (!signedIn_)
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && (qobject_cast<NDOutgoingCallWindow*>(top) != nullptr ||
                                     qobject_cast<NDIncomingCallWindow*>(top) != nullptr ||
                                     qobject_cast<NDMissedCalls*>(top) != nullptr ||
                                     top->inherits("NDContactPinEntryWindow")))
                top->close();
        NDFavoritesWindow* favourites = Favourites();
        if (favourites == nullptr)
            return;
        if (NDFavoritePopover* popover = favourites->GetPopover(); popover && popover->isVisible())
            popover->hide();
        auto* bar = favourites->findChild<QLineEdit*>(QStringLiteral("SearchBar"));
        if (bar != nullptr && !bar->text().isEmpty() && ActivateFavourites(stack) &&
            NDStackHarness::ClickAt(bar, bar->rect().center()) &&
            NDTestWaitUntil([&] { return bar->hasFocus(); }, kWaitMs))
        {
            NDXProbe::Key(QStringLiteral("ctrl+a"));
            NDXProbe::Key(QStringLiteral("BackSpace"));
        }
    }

    NDFavoritesWindow* Favourites() const { return FavouritesOf(stack); }
    NDFavoritePopover* OpenBobsPopover() { return ::OpenBobsPopover(stack); }

    static NDStackHarness* stack_;
    static std::unique_ptr<RuxPipeSinkDrain>* speaker_;
    static bool signedIn_;
    static std::string failure_;
    NDStackHarness& stack = *stack_;
    std::unique_ptr<RuxPipeSinkDrain>& speaker = *speaker_;
};

NDStackHarness* NDStackFavoritesCallsX11::stack_ = nullptr;
std::unique_ptr<RuxPipeSinkDrain>* NDStackFavoritesCallsX11::speaker_ = nullptr;
bool NDStackFavoritesCallsX11::signedIn_ = false;
std::string NDStackFavoritesCallsX11::failure_;

// The root mean square of the last quarter second the speaker played; -1 before there is one.
double RecentLevel(RuxPipeSinkDrain& speaker)
{
    const std::vector<int16_t> samples = speaker.Recorded();
    const size_t window = 8000;
    if (samples.size() < window)
        return -1;
    double sum = 0;
    for (size_t i = samples.size() - window; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / window);
}

// Whether the speaker is silent: an idle pipe sink writes nothing, a playing one only silence.
bool Silent(RuxPipeSinkDrain& speaker)
{
    const size_t before = speaker.Recorded().size();
    QTest::qWait(400);
    const std::vector<int16_t> samples = speaker.Recorded();
    if (samples.size() == before)
        return true;
    double sum = 0;
    for (size_t i = before; i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - before)) < 50;
}

// The endpoint's reports of how its last ring ended, from the manager's connection, after the
// first `skip` documents it received there.
std::vector<std::string> RingResults(NDStackHarness& stack, size_t skip)
{
    std::vector<std::string> results;
    const std::vector<std::string> documents =
        stack.manager.Received(static_cast<size_t>(stack.connection));
    for (size_t i = skip; i < documents.size(); ++i)
        if (documents[i].find("<EndpointChanged>") != std::string::npos)
            results.push_back(RuxCsEmcpScriptedManager::ElementText(documents[i], "LastRing"));
    return results;
}

// The program's incoming-call window, mapped, by its title and size.
NDIncomingCallWindow* WaitForIncomingCall(NDController* controller, QString* id)
{
    *id = NDStackHarness::WaitForWindow(QStringLiteral("^NabroDesktop\u2122$"));
    NDIncomingCallWindow* window = controller->GetIncomingCallWindow();
    return !id->isEmpty() && window != nullptr && QString::number(window->winId()) == *id ? window
                                                                                          : nullptr;
}
}  // namespace

TEST_F(NDStackFavoritesX11, SigningInShowsTheFavouritesAndLoggingOutTheLoginWindow)
{
    ASSERT_TRUE(stack.Start());
    ASSERT_TRUE(stack.SignIn());
    // The login carried what was typed; the manager saw the endpoint check in and join.
    ASSERT_TRUE(stack.WaitForRequest("logIn"));
    const std::vector<StandinRequest> requests = stack.standin.Requests();
    bool credentials = false;
    for (const StandinRequest& request : requests)
        if (NDHostSoapAction(request) == "logIn" &&
            request.Header("Authorization") == "Basic " + PortalBase64Encode("alice:pa55-word"))
            credentials = true;
    EXPECT_TRUE(credentials) << Join(stack.Actions());
    EXPECT_TRUE(stack.ManagerReceived("<ConnCheck"));
    EXPECT_TRUE(stack.ManagerReceived("<Join>"));

    ASSERT_TRUE(stack.WaitForFavourites());
    EXPECT_TRUE(NDTestWaitUntil(
        []
        {
            return NDStackHarness::WindowsByTitle(QStringLiteral("Log in$")).isEmpty() ||
                   !NDStackHarness::Mapped(
                       NDStackHarness::WindowsByTitle(QStringLiteral("Log in$")).first());
        },
        kWaitMs));
    NDFavoritesWindow* window = Favourites();
    ASSERT_NE(window, nullptr);
    // The user's own room first, named after her, then the online member, then the offline one.
    const std::vector<std::string> order{"alice-entity", "bob-entity", "carol-entity"};
    ASSERT_TRUE(NDTestWaitUntil([&] { return RowIds(window) == order; }, kWaitMs))
        << Join(RowIds(window)) << "portal actions:\n"
        << Join(stack.Actions());
    NDFavoritesListViewContext* rows = window->GetListContext();
    EXPECT_EQ(
        rows->GetRowForEntityID(QStringLiteral("alice-entity"))->GetContact()->GetDisplayName(),
        QStringLiteral("Alice A"));
    // Each row with its icon, the online and the offline member's differing; the screen shows
    // what the window paints.
    QStringList icons;
    for (const std::string& id : order)
    {
        const QString icon =
            rows->GetRowForEntityID(QString::fromStdString(id))->GetContact()->GetListIcon();
        EXPECT_FALSE(QImage(icon).isNull()) << id << " " << icon.toStdString();
        icons << icon;
    }
    EXPECT_NE(icons[1], icons[2]);
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(window, kWaitMs));

    // A click on the online member opens its popover beside the row, with his two rooms.
    ASSERT_NO_FATAL_FAILURE(Activate());
    const QPoint bob = SettledRowPoint(window, QStringLiteral("bob-entity"));
    ASSERT_FALSE(bob.isNull());
    NDFavoritesRowWidget* bobsRow = rows->GetRowForEntityID(QStringLiteral("bob-entity"));
    ASSERT_NE(bobsRow, nullptr);
    const QPoint rowLeft = bobsRow->mapToGlobal(QPoint(0, bobsRow->height() / 2));
    ASSERT_TRUE(NDStackHarness::ClickGlobal(bob));
    QPointer<NDFavoritePopover> popover;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            popover = window->GetPopover();
            return popover && popover->isVisible() && popover->GetOwnedRoomButtons().size() == 2;
        },
        kWaitMs))
        << "popover " << (popover ? (popover->isVisible() ? "visible" : "hidden") : "none")
        << " rooms " << (popover ? popover->GetOwnedRoomButtons().size() : 0) << "\n"
        << Join(stack.Bodies("SearchByEntityIDRequest"));
    EXPECT_EQ(popover->GetContacts()->first().GetEntityID(), QStringLiteral("bob-entity"));
    EXPECT_GE(popover->geometry().left(), rowLeft.x());
    EXPECT_TRUE(
        popover->geometry().contains(QPoint(popover->geometry().center().x(), rowLeft.y())));
    EXPECT_TRUE(popover->GetOwnedRoomButtons()[0]->GetText().contains(QStringLiteral("Bob's")));
    EXPECT_TRUE(popover->GetOwnedRoomButtons()[1]->GetText().contains(QStringLiteral("Bob's")));
    EXPECT_TRUE(stack.WaitForRequest("SearchByEntityIDRequest", "bob-entity"));

    // The star takes him out of the favourites: the portal is told and his row goes.
    auto* star = popover->findChild<NDImageButton*>(QStringLiteral("removeContactBtn"));
    ASSERT_NE(star, nullptr);
    ASSERT_TRUE(NDStackHarness::ClickAt(star, star->rect().center()));
    ASSERT_TRUE(stack.WaitForRequest("RemoveFromMyContactsRequest", "bob-entity"))
        << Join(stack.Actions());
    // The portal's list no longer holds him either.
    ASSERT_TRUE(stack.Answer("SearchMyContactsRequest", "SearchMyContactsResponse",
                             NDStackEntityList({Member("carol-entity", "Carol C", "Offline")})));
    EXPECT_TRUE(NDTestWaitUntil(
        [&] {
            return RowIds(window) == std::vector<std::string>{"alice-entity", "carol-entity"};
        },
        kWaitMs))
        << Join(RowIds(window));
    EXPECT_TRUE(popover.isNull() || !popover->isVisible());

    // Log out from the tray menu: the portal is told, the favourites window goes and the login
    // window is back.
    QPointer<NDFavoritesWindow> gone(window);
    ASSERT_TRUE(stack.ChooseTrayEntry("APP_STRINGS_TIM_LOGOUT"));
    EXPECT_TRUE(stack.WaitForRequest("LogoutRequest")) << Join(stack.Actions());
    EXPECT_TRUE(NDTestWaitUntil([&] { return gone.isNull(); }, kWaitMs));
    EXPECT_FALSE(
        NDStackHarness::WaitForWindow(QStringLiteral("^NabroDesktop\u2122 - Log in$")).isEmpty());
    EXPECT_TRUE(NDStackHarness::WindowsByTitle(QStringLiteral(" - Alice A - ")).isEmpty());
}

// A direct call to Bob from his popover: the outgoing-call window rings him and the portal is
// asked; the manager passes on his refusal and the window shows it.
TEST_F(NDStackFavoritesCallsX11, ADirectCallDeclined)
{
    const size_t callsBefore = stack.Bodies("DirectCallRequest").size();
    NDFavoritePopover* popover = OpenBobsPopover();
    ASSERT_NE(popover, nullptr) << Join(stack.Actions());
    NDPopoverButton* direct = popover->GetSecondaryButton();
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->GetText().startsWith(QStringLiteral("Connect with Bob B ")) &&
                direct->GetText().contains(QStringLiteral("Directly")))
        << direct->GetText().toStdString();
    ASSERT_TRUE(NDStackHarness::ClickAt(direct, direct->rect().center()));
    // The window of the call: frameless, titled as its form, showing whom it calls.
    const QString calling = NDStackHarness::WaitForWindow(QStringLiteral("^Form$"));
    ASSERT_FALSE(calling.isEmpty());
    NDOutgoingCallWindow* outgoing = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<NDOutgoingCallWindow*>(top);
            window != nullptr && QString::number(window->winId()) == calling)
            outgoing = window;
    ASSERT_NE(outgoing, nullptr);
    auto* text = outgoing->findChild<QLabel*>();
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (QLabel* label : outgoing->findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Calling Bob B"))
                    return true;
            return false;
        },
        kWaitMs))
        << (text ? text->text().toStdString() : "");
    NDXProbe probe;
    EXPECT_TRUE(probe.Capture(outgoing));
    ASSERT_TRUE(WaitForNewRequest(stack, "DirectCallRequest", "bob-entity", callsBefore))
        << Join(stack.Actions());

    // The manager rings Bob and then passes on his refusal.
    ASSERT_TRUE(stack.ManagerCommand("<StartAlert><Target>Bob B</Target></StartAlert>"));
    ASSERT_TRUE(stack.ManagerCommand("<StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert>"));
    EXPECT_TRUE(NDTestWaitUntil([&] { return outgoing->IsShowingOutcome(); }, kWaitMs));
    EXPECT_TRUE(outgoing->isVisible());
    QString declined = QCoreApplication::translate("QTND", "APP_STRINGS_CALLEE_DECLINED");
    declined.replace(QStringLiteral("%s"), QStringLiteral("Bob B"));
    bool shown = false;
    for (QLabel* label : outgoing->findChildren<QLabel*>())
        shown = shown || label->text() == declined;
    EXPECT_TRUE(shown) << declined.toStdString();
    EXPECT_TRUE(probe.Capture(outgoing));
}

// Bob rings the program through the manager: the incoming-call window comes up on top and the
// speaker rings; Decline refuses the call at the manager and the ring stops.
TEST_F(NDStackFavoritesCallsX11, AnIncomingCallDeclined)
{
    EXPECT_TRUE(Silent(*speaker));
    speaker->Record();
    const size_t reportsBefore =
        stack.manager.Received(static_cast<size_t>(stack.connection)).size();
    ASSERT_TRUE(
        stack.ManagerCommand("<StartRing><Source>Call:  Bob B</Source><Duration>30</Duration>"
                             "</StartRing>"));
    QString id;
    NDIncomingCallWindow* window = nullptr;
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return (window = WaitForIncomingCall(stack.Controller(), &id)) != nullptr; },
        kWaitMs));
    const NDXWindowInfo info = NDXProbe::Window(id.toULong());
    EXPECT_EQ(info.size, QSize(558, 131));
    EXPECT_TRUE(info.netWmState.contains(QStringLiteral("_NET_WM_STATE_ABOVE")))
        << info.netWmState.join(' ').toStdString();
    double level = 0;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            level = RecentLevel(*speaker);
            return level > 300;
        },
        kWaitMs))
        << level;

    auto* decline = window->findChild<QPushButton*>(QStringLiteral("declineButton"));
    ASSERT_NE(decline, nullptr);
    ASSERT_TRUE(NDTestWaitUntil([&] { return decline->isVisible(); }, kWaitMs));
    ASSERT_TRUE(NDStackHarness::ClickAt(decline, decline->rect().center()));
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            const std::vector<std::string> results = RingResults(stack, reportsBefore);
            return std::find(results.begin(), results.end(), "Rejected") != results.end();
        },
        kWaitMs))
        << ::testing::PrintToString(RingResults(stack, reportsBefore));
    EXPECT_TRUE(NDTestWaitUntil([&] { return Silent(*speaker); }, kWaitMs))
        << RecentLevel(*speaker);
    EXPECT_TRUE(NDTestWaitUntil([&] { return !window->isVisible(); }, kWaitMs));
}

// Bob rings and hangs up before anybody answers: the window says so, the missed call is stored
// in the settings file and the missed-calls window lists it.
TEST_F(NDStackFavoritesCallsX11, AnIncomingCallCancelled)
{
    ASSERT_TRUE(
        stack.ManagerCommand("<StartRing><Source>Call:  Bob B</Source><Duration>30</Duration>"
                             "</StartRing>"));
    QString id;
    NDIncomingCallWindow* window = nullptr;
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return (window = WaitForIncomingCall(stack.Controller(), &id)) != nullptr; },
        kWaitMs));
    ASSERT_TRUE(stack.ManagerCommand("<StopRing/>"));
    auto* text = window->findChild<QLabel*>(QStringLiteral("IncomingCallWindowTextLabel"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        { return text->text() == QStringLiteral("<strong> Bob B </strong> Cancelled the Call"); },
        kWaitMs))
        << text->text().toStdString();

    // The stored list, read from the file by Python's own reader: one entry, "<stamp>      Bob B".
    std::string stored;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            stored = NDTestConfigParserRead("NDMissedCalls", "missedcalls");
            return stored.size() > 11 && stored.find(';') == std::string::npos &&
                   stored.compare(stored.size() - 11, 11, "      Bob B") == 0;
        },
        kWaitMs))
        << stored;

    // The missed-calls window shows the call.
    NDMissedCalls* missed = nullptr;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            missed = stack.Controller()->GetMissedCallsWindow().data();
            if (missed == nullptr || !missed->isVisible())
                return false;
            auto* list = missed->findChild<QListWidget*>(QStringLiteral("listWidget"));
            return list != nullptr && list->count() == 1 &&
                   list->item(0)->text().contains(QStringLiteral("Bob B"));
        },
        kWaitMs));
}

#if __has_include("AppLogicTestConference.h")
#include "AppLogicTestConference.h"
#include "NDContactPinEntryWindow.h"

// Clicks into the field until it has the focus (a click while the window manager still maps the
// window may go to the frame); false when it never got it.
bool FocusByClick(QWidget* field)
{
    if (!QTest::qWaitForWindowExposed(field->window(), kWaitMs))
        return false;
    for (int i = 0; i < 5 && !field->hasFocus(); ++i)
    {
        NDStackHarness::ClickAt(field, field->rect().center());
        NDTestWaitUntil([&] { return field->hasFocus(); }, 2000);
    }
    return field->hasFocus();
}

// The strongest frequency of 32 kHz samples, by numpy's FFT; 0 when it could not be computed.
int StrongestHz(const std::vector<int16_t>& samples)
{
    const QString file = QDir::tempPath() + QStringLiteral("/speaker.raw");
    QFile raw(file);
    if (!raw.open(QIODevice::WriteOnly))
        return 0;
    raw.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<qint64>(samples.size() * sizeof(int16_t)));
    raw.close();
    return NDXProbe::Run(
               QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
               {QStringLiteral("-c"),
                QStringLiteral("import numpy, sys\n"
                               "x = numpy.fromfile(sys.argv[1], dtype='<i2').astype(float)\n"
                               "s = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x))))\n"
                               "print(int(round((numpy.argmax(s[1:]) + 1) * 32000 / len(x))))"),
                file})
        .trimmed()
        .toInt();
}

// Bob answers a direct call: the manager sends the program into the conference stand-in, whose
// call window replaces the outgoing-call window; Bob's 1 kHz tone plays on the speaker, the
// stand-in hears the program's 440 Hz microphone, and leaving from the toolbar brings the
// favourites back.
TEST_F(NDStackFavoritesCallsX11, ADirectCallAnswered)
{
    AppLogicTestConference conference;
    ASSERT_TRUE(conference.Ready());
    ASSERT_TRUE(stack.FeedMicrophone(stack.sound.Directory() + "/microphone", 440));
    const size_t callsBefore = stack.Bodies("DirectCallRequest").size();
    NDFavoritePopover* popover = OpenBobsPopover();
    ASSERT_NE(popover, nullptr) << Join(stack.Actions());
    ASSERT_NE(popover->GetSecondaryButton(), nullptr);
    ASSERT_TRUE(NDStackHarness::ClickAt(popover->GetSecondaryButton(),
                                        popover->GetSecondaryButton()->rect().center()));
    QPointer<NDOutgoingCallWindow> outgoing;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<NDOutgoingCallWindow*>(top);
                    window != nullptr && window->isVisible())
                    outgoing = window;
            return !outgoing.isNull();
        },
        kWaitMs));
    ASSERT_TRUE(WaitForNewRequest(stack, "DirectCallRequest", "bob-entity", callsBefore))
        << Join(stack.Actions());

    // Bob's end rings, he answers, and the manager sends the program into the conference.
    ASSERT_TRUE(stack.ManagerCommand("<StartAlert><Target>Bob B</Target></StartAlert>"));
    ASSERT_TRUE(stack.ManagerCommand(
        "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Bob B</DisplayName>"
        "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
        std::to_string(conference.Port()) + ";transport=TCP</RouterAddress></JoinConf>"));
    QPointer<NDCallWindow> call;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            call = stack.Controller()->GetCallWindow();
            return call && call->isVisible();
        },
        kWaitMs))
        << ::testing::PrintToString(conference.Events());
    EXPECT_TRUE(
        NDTestWaitUntil([&] { return outgoing.isNull() || !outgoing->isVisible(); }, kWaitMs));

    // What the speaker plays is Bob's tone; what the stand-in hears is the program's, once it
    // asks for the program's audio as a router does. (The toolbar shows a few seconds after the
    // start, for a few seconds: the sound is judged meanwhile.)
    EXPECT_EQ(conference.Command("listen").rfind("ok", 0), 0u);
    speaker->Record();
    ASSERT_TRUE(NDTestWaitUntil([&] { return speaker->Recorded().size() >= 32000; }, kWaitMs));
    const int heard = StrongestHz(speaker->Take());
    EXPECT_NEAR(heard, 1000, 20);
    int received = 0;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (const auto& [ssrc, source] : conference.Received(0))
                if (source.peakHz > 0)
                    received = source.peakHz;
            return received >= 420 && received <= 460;
        },
        kWaitMs))
        << received << " "
        << [&]
    {
        std::string all;
        for (const auto& [ssrc, source] : conference.Received(0))
            all += std::to_string(ssrc) + ":pt" + std::to_string(source.payloadType) + ":n" +
                   std::to_string(source.packets) + ":lvl" + std::to_string(source.level) + ":hz" +
                   std::to_string(source.peakHz) + " ";
        return all + "\nreport: " + conference.Command("report");
    }();

    // The video area shows Bob's picture, the stand-in's red test pattern (with its small white
    // square): the middle of the area, where the picture is whatever its letterbox, is red.
    QWidget* video = call->GetVideoWidget();
    ASSERT_NE(video, nullptr);
    NDXProbe shot;
    QColor mean;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            if (!shot.Capture(call))
                return false;
            const QRect area(video->mapTo(call, QPoint(video->width() / 4, video->height() / 4)),
                             video->size() / 2);
            double r = 0, g = 0, b = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                {
                    const QColor pixel = shot.Pixel(x, y);
                    r += pixel.red();
                    g += pixel.green();
                    b += pixel.blue();
                }
            const double n = double(area.width()) * area.height();
            mean = QColor(int(r / n), int(g / n), int(b / n));
            // Within a tenth of the full scale of the pattern's red.
            return mean.red() >= 230 && mean.green() <= 26 && mean.blue() <= 26;
        },
        kWaitMs))
        << mean.name().toStdString();
    // Leaving from the toolbar: the favourites window again. The toolbar shows a few seconds
    // after the start, for a few seconds, and is made anew each time it hides; on a machine slow
    // enough to have missed it, the user brings it back as on any call: the pointer moving over
    // the video (the window looks at the pointer at every twentieth of the renderer's moves).
    const auto leaveButton = [&]() -> NDToolBarButton*
    {
        NDFloatingToolbar* toolbar = call ? call->GetFloatingToolbar() : nullptr;
        NDToolBarButton* button = toolbar != nullptr ? toolbar->GetButton(11) : nullptr;
        return button != nullptr && button->isVisible() ? button : nullptr;
    };
    NDToolBarButton* leave = nullptr;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            if ((leave = leaveButton()) != nullptr)
                return true;
            const QPoint middle = video->mapToGlobal(video->rect().center());
            for (int step = 0; step < 24; ++step)
                NDXProbe::Run(
                    QStringLiteral(ND_TEST_XDOTOOL),
                    {QStringLiteral("mousemove"), QString::number(middle.x() + (step % 2 ? 7 : -7)),
                     QString::number(middle.y() + step)});
            return false;
        },
        kWaitMs));
    ASSERT_TRUE(NDStackHarness::ClickAt(leave, leave->rect().center()));
    EXPECT_TRUE(NDTestWaitUntil(
        [&] { return Favourites() != nullptr && Favourites()->isVisible(); }, kWaitMs));
    // The controller ends the call window with the call.
    EXPECT_TRUE(NDTestWaitUntil([&] { return call.isNull() || !call->isVisible(); }, kWaitMs));
}
// The join of a room from its owner's popover: the program asks for the room's PIN; the portal
// refuses the first one typed, and the window asks again in red; the second one joins, and the
// manager sends the program into the conference. Neither the password nor a PIN reaches the log.
TEST_F(NDStackFavoritesCallsX11, APinRoom)
{
    AppLogicTestConference conference;
    ASSERT_TRUE(conference.Ready());
    ASSERT_TRUE(stack.Answer("joinConferenceInput", "JoinConferenceResponse", "<ns:OK>OK</ns:OK>"));
    for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        ASSERT_TRUE(stack.standin.Script(
            stack.prefix + "/services/" + service, "joinConferenceInput", ">70938514<",
            {StandinAnswer()
                 .Status(500)
                 .Header("Content-Type", "text/xml;charset=UTF-8")
                 .Body("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                       "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:ns=\"http://portal.nabro.example/user\"><soapenv:Body><soapenv:Fault>"
                       "<faultcode>soapenv:Server</faultcode><faultstring>Wrong PIN</faultstring>"
                       "<detail><ns:WrongPinFault><ns:ErrorMessage>Wrong PIN</ns:ErrorMessage>"
                       "</ns:WrongPinFault></detail></soapenv:Fault></soapenv:Body>"
                       "</soapenv:Envelope>")}));
    NDFavoritePopover* popover = OpenBobsPopover();
    ASSERT_NE(popover, nullptr) << Join(stack.Actions());
    NDPopoverButton* team = nullptr;
    for (NDPopoverButton* button : popover->GetOwnedRoomButtons())
        if (button->GetText().contains(QStringLiteral("Bob's Team")))
            team = button;
    ASSERT_NE(team, nullptr);
    ASSERT_TRUE(NDStackHarness::ClickAt(team, team->rect().center()));

    const QString title = QCoreApplication::translate("QTND", "APP_STRINGS_UND_ROOM_PIN_REQUIRED");
    const QString pattern =
        QStringLiteral("^") + QRegularExpression::escape(title) + QStringLiteral("$");
    ASSERT_FALSE(NDStackHarness::WaitForWindow(pattern).isEmpty()) << Join(stack.Actions());
    NDContactPinEntryWindow* pin = stack.Controller()->GetPinEntryWindow();
    ASSERT_NE(pin, nullptr);
    auto* field = pin->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
    auto* label = pin->findChild<QLabel*>(QStringLiteral("roomPinLabel"));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(label, nullptr);
    // Into its field, as a user whose window manager did not give it the focus.
    ASSERT_TRUE(FocusByClick(field));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("70938514")));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Return")));
    ASSERT_TRUE(stack.WaitForRequest("joinConferenceInput", ">70938514<")) << Join(stack.Actions());
    EXPECT_NE(stack.Bodies("joinConferenceInput").front().find("bob-room-2"), std::string::npos);

    // Refused: the window again, its PIN label red.
    const QString wrong = QCoreApplication::translate("QTND", "APP_STRINGS_UND_ROOM_PIN_WRONG_PIN");
    ASSERT_TRUE(
        NDTestWaitUntil([&] { return pin->isVisible() && label->text().contains(wrong); }, kWaitMs))
        << label->text().toStdString();
    ASSERT_FALSE(NDStackHarness::WaitForWindow(pattern).isEmpty());
    ASSERT_TRUE(FocusByClick(field));
    NDXProbe probe;
    long red = 0;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            if (!probe.Capture(pin))
                return false;
            const QRect area(label->mapTo(pin, QPoint(0, 0)), label->size());
            red = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                {
                    const QColor colour = probe.Pixel(x, y);
                    red += colour.red() > 180 && colour.green() < 90 && colour.blue() < 90;
                }
            return red > 20;
        },
        kWaitMs))
        << red;

    // The right PIN joins.
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("82649307")));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Return")));
    ASSERT_TRUE(stack.WaitForRequest("joinConferenceInput", ">82649307<")) << Join(stack.Actions());
    ASSERT_TRUE(stack.ManagerCommand(
        "<JoinConf><ConferenceId>conf1</ConferenceId><DisplayName>Bob's Team</DisplayName>"
        "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
        std::to_string(conference.Port()) + ";transport=TCP</RouterAddress></JoinConf>"));
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            NDCallWindow* call = stack.Controller()->GetCallWindow();
            return call != nullptr && call->isVisible();
        },
        kWaitMs))
        << ::testing::PrintToString(conference.Events());
    EXPECT_FALSE(pin->isVisible());

    // The conference ends: the program says so in a message of its own, which its user closes,
    // and the favourites are back. The message runs an event loop of its own inside the test's
    // waits, so a timer closes it. (The program's end, after the suite's last run, writes out its
    // logs, which the suite then reads for the password and the PINs.)
    bool told = false;
    QTimer reader;
    QObject::connect(
        &reader, &QTimer::timeout,
        [&]
        {
            if (auto* message = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            {
                told = true;
                message->accept();
            }
        });
    reader.start(100);
    EXPECT_EQ(conference.Command("end").rfind("ok", 0), 0u);
    EXPECT_TRUE(NDTestWaitUntil(
        [&] { return told && Favourites() != nullptr && Favourites()->isVisible(); }, kWaitMs));
}
#endif

// (Last of the suite: when the program ends right after the PIN room's conference, the leak
// check at the test process's end finds the toolkit's sound objects unreleased, in about every
// second busy run; every run passes in either place.)
// A search typed into the favourites window's bar: the portal is asked with the text as typed,
// its two pages arrive and the rows show sorted, with add buttons for everybody but the favourite;
// a search that finds nobody offers to call the text; clearing brings the favourites back.
TEST_F(NDStackFavoritesCallsX11, SearchForReal)
{
    // "bob" matches twelve on the portal, listed in pages of ten, not in name order.
    std::vector<NDStackEntity> first;
    const auto bobbie = [](int i)
    { return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')).toStdString(); };
    for (int i = 11; i >= 2; --i)
        first.push_back(Member("bobbie-" + bobbie(i), "Bobbie " + bobbie(i), "Offline"));
    // Inserted first: the second page's request holds ">bob<" too.
    ASSERT_TRUE(stack.Answer("SearchRequest", "SearchResponse",
                             NDStackEntityList({Member("bob-entity", "Bob B", "Online"),
                                                Member("bobbie-01", "Bobbie 01", "Offline")},
                                               12),
                             "<user:start>10</user:start>"));
    ASSERT_TRUE(
        stack.Answer("SearchRequest", "SearchResponse", NDStackEntityList(first, 12), ">bob<"));
    ASSERT_TRUE(
        stack.Answer("SearchRequest", "SearchResponse", NDStackEntityList({}, 0), ">nobody<"));
    const size_t searchesBefore = stack.Bodies("SearchRequest").size();
    NDFavoritesWindow* window = Favourites();
    auto* bar = window->findChild<QLineEdit*>(QStringLiteral("SearchBar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(NDStackHarness::ClickAt(bar, bar->rect().center()));
    ASSERT_TRUE(NDTestWaitUntil([&] { return bar->hasFocus(); }, kWaitMs));
    NDTestLogCapture log;
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("bob")));

    std::vector<std::string> expected{"bob-entity"};
    for (int i = 1; i <= 11; ++i) expected.push_back("bobbie-" + bobbie(i));
    ASSERT_TRUE(NDTestWaitUntil([&] { return RowIds(window) == expected; }, kWaitMs))
        << Join(RowIds(window)) << Join(stack.Actions());
    std::vector<std::string> searches = stack.Bodies("SearchRequest");
    searches.erase(searches.begin(), searches.begin() + static_cast<long>(searchesBefore));
    ASSERT_EQ(searches.size(), 2u) << Join(searches);
    EXPECT_NE(searches[0].find("<user:query>bob</user:query>"), std::string::npos) << searches[0];
    EXPECT_NE(searches[0].find("<user:start>0</user:start>"), std::string::npos) << searches[0];
    EXPECT_NE(searches[1].find("<user:start>10</user:start>"), std::string::npos) << searches[1];
    // Each page reached the window as a batch of its own.
    int batches = 0;
    for (const NDTestLogRecord& record : log.Records("AppGui"))
        batches += record.message.rfind("Processing search results", 0) == 0;
    EXPECT_EQ(batches, 2);
    for (const std::string& id : expected)
    {
        NDFavoritesRowWidget* row =
            window->GetListContext()->GetRowForEntityID(QString::fromStdString(id));
        ASSERT_NE(row, nullptr) << id;
        const bool offered = row->GetAddToFavoritesButton() != nullptr &&
                             row->GetAddToFavoritesButton()->isVisibleTo(row);
        EXPECT_EQ(offered, id != "bob-entity") << id;
    }

    // Nobody found: the banner and the text offered as an address to call.
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("nobody")));
    const auto entries = [&]
    {
        std::vector<std::pair<int, std::string>> shown;
        auto* list = window->findChild<NDControlsListView*>();
        for (int i = 0; list != nullptr && i < list->count(); ++i)
            if (auto* row = qobject_cast<NDFavoritesRowWidget*>(list->itemWidget(list->item(i)));
                row != nullptr && row->GetContact() != nullptr)
                shown.emplace_back(row->GetContact()->GetEntityType(),
                                   row->GetContact()->GetDisplayName().toStdString());
        return shown;
    };
    const std::vector<std::pair<int, std::string>> offer{
        {ND_ENTITY_TYPE_BANNER, "No match found? Call externally:"},
        {ND_ENTITY_TYPE_LEGACY, "nobody"}};
    EXPECT_TRUE(NDTestWaitUntil([&] { return entries() == offer; }, kWaitMs))
        << ::testing::PrintToString(entries()) << Join(stack.Actions());
    EXPECT_TRUE(WaitForNewRequest(stack, "SearchRequest", "<user:query>nobody</user:query>",
                                  searchesBefore));

    // Cleared: the favourites again.
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("BackSpace")));
    EXPECT_TRUE(NDTestWaitUntil([&] { return RowIds(window) == kFavourites; }, kWaitMs))
        << Join(RowIds(window));
    // With their caption strip over them again.
    auto* caption = window->findChild<QWidget*>(QStringLiteral("FixedCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(NDTestWaitUntil([&] { return caption->height() == 22; }, kWaitMs))
        << caption->height();
}

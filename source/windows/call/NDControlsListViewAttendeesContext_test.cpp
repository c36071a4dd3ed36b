// The participants list context over a real list view, participants model, rows and private chat
// windows: population order and the kept, marked and dropped rows, refreshes, pinning, the chat
// windows' life and their queues across a participant search, lecture walks and the moderator
// signals; under Xvfb the list as the X server shows it.

#include "NDControlsListViewAttendeesContext.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDAttendeesModel.h"
#include "NDChatHistoryWidget.h"
#include "NDControlsListViewAttendeeRowWidget.h"
#include "NDCustomizationManager.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDPrivateChatWindow.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
// The participant id ("pid-Bob") and the URI ("sip:bob") differ on purpose, so an expectation can
// tell which of the two a signal carries. Remote camera control is allowed, which gives a row its
// camera button when the meeting is under control.
NDAttendee ContextParticipant(const QString& name, const QString& uri)
{
    NDAttendee participant;
    participant.SetDisplayName(name);
    participant.SetUri(uri);
    participant.SetParticipantId(QStringLiteral("pid-") + name);
    participant.SetCanDoFecc(true);
    return participant;
}

// The models are members while TearDown resets the view by hand, so each model outlives the list
// that shows it. The context is a raw pointer that the fixture never deletes itself. Chat windows
// are tracked through QPointer because several tests close them, after which they delete
// themselves.
class NDAttendeesContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        // Signal spies and queued connections can copy an argument only when its type is
        // registered at run time.
        qRegisterMetaType<NDFeccWidgets::FECCButtonType>();
        view = std::make_unique<NDControlsListView>(nullptr);
        view->resize(320, 400);
        context = new NDControlsListViewAttendeesContext(view.get());
        context->SetLocalDisplayName(QStringLiteral("Me"));
    }

    void TearDown() override
    {
        // An entry is null when its window has already been closed and deleted, and deleting null
        // does nothing. The same window listed twice would also be fine, as the first delete
        // clears the second pointer.
        for (QPointer<NDPrivateChatWindow>& window : windows) delete window.data();
        view.reset();
        // No event loop runs between tests, so objects waiting on deleteLater are destroyed here
        // instead of leaking into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A fresh model holding the named participants (URI "sip:" + lowercased name).
    NDAttendeesModel* Model(const QStringList& names)
    {
        // Earlier models stay in the vector, so a test can switch the context to a search result
        // and back to the first model through its old pointer.
        models.push_back(std::make_unique<NDAttendeesModel>(nullptr));
        for (const QString& name : names)
        {
            NDAttendee participant =
                ContextParticipant(name, QStringLiteral("sip:") + name.toLower());
            models.back()->AddAttendee(&participant);
        }
        return models.back().get();
    }

    // Reads the names from the participant held by each row, in list order, not from the model. A
    // row that was not refreshed therefore shows its old name here.
    QStringList Names() const
    {
        QStringList names;
        for (int i = 0; i < view->count(); ++i)
            names << qobject_cast<NDControlsListViewAttendeeRowWidget*>(
                         view->itemWidget(view->item(i)))
                         ->GetAttendee()
                         .GetDisplayName();
        return names;
    }

    // Null when no row has this URI, which the tests use to check that a row is gone.
    NDControlsListViewAttendeeRowWidget* Row(const char* uri) const
    {
        return context->GetRow(QString::fromLatin1(uri));
    }

    // Opens the window through the slot that a row's chat click reaches, then takes it from the
    // row and registers it for TearDown. The URI must belong to a listed row, because the row is
    // dereferenced unchecked.
    NDPrivateChatWindow* OpenChat(const char* name, const char* uri)
    {
        context->OnPrivateChatClicked(QString::fromLatin1(name), QString::fromLatin1(uri));
        NDPrivateChatWindow* window = Row(uri)->GetAttendee().GetPrivateChatWindow();
        windows.push_back(window);
        return window;
    }

    // Returns a count instead of a yes or no, so a message logged twice fails a test too. The
    // level must match exactly, and the count covers everything since the fixture was created.
    size_t Logged(const std::string& text, uint32_t level) const
    {
        size_t found = 0;
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.level == level && record.message.find(text) != std::string::npos)
                ++found;
        return found;
    }

    NDTestImageCache cache;
    NDTestLogCapture log;
    std::unique_ptr<NDControlsListView> view;
    NDControlsListViewAttendeesContext* context = nullptr;
    std::vector<std::unique_ptr<NDAttendeesModel>> models;
    std::vector<QPointer<NDPrivateChatWindow>> windows;
};

using NDAttendeesContext = NDAttendeesContextTest;

// Plain character order would fail both cases: "Beta" would precede "alpha" because B (66) is less
// than a (97), and "élan" would follow "fox" because é (233) is greater than f (102).
TEST_F(NDAttendeesContext, PopulationOrdersByLocaleAwareLowercasedNames)
{
    // The default locale is global to the process. The checks in the loop are EXPECTs, which do
    // not return early, so the restore at the end is reached even when a case fails.
    const QLocale saved;
    struct Case
    {
        QStringList given, listed;
        const char* locale;
    };
    const Case cases[] = {
        {{"delta", "Beta", "alpha"}, {"alpha", "Beta", "delta"}, nullptr},
        {{"fox", QStringLiteral("élan"), "eagle"},
         {"eagle", QStringLiteral("élan"), "fox"},
         "en_US.UTF-8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given.join(',').toStdString());
        // Set before the list and its context exist, so that whatever they build already uses this
        // locale.
        if (c.locale)
            QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // Each case gets its own list, so no rows of the previous case can be kept or merged into
        // this one.
        NDControlsListView list(nullptr);
        auto* own = new NDControlsListViewAttendeesContext(&list);
        own->SetModel(Model(c.given));
        QStringList names;
        for (int i = 0; i < list.count(); ++i)
            names << qobject_cast<NDControlsListViewAttendeeRowWidget*>(
                         list.itemWidget(list.item(i)))
                         ->GetAttendee()
                         .GetDisplayName();
        EXPECT_EQ(names, c.listed);
        // The item's text holds the lowercased name, while the row widget keeps the spelling the
        // participant gave: "Beta" is listed as "beta" but shown as "Beta".
        EXPECT_EQ(list.item(0)->text(), c.listed.at(0).toLower());
    }
    QLocale::setDefault(saved);
}

TEST_F(NDAttendeesContext, DepartedParticipantsKeepTheirRowOnlyForAChat)
{
    NDAttendeesModel* all = Model({"Ann", "Bob", "Cid", "Dan"});
    context->SetModel(all);
    ASSERT_EQ(Names(), QStringList({"Ann", "Bob", "Cid", "Dan"}));
    NDPrivateChatWindow* annWindow = OpenChat("Ann", "sip:ann");
    // Bob has no window, so his message is queued. Together with Ann's open window and Cid's pin
    // this gives three different states to lose, and Dan has none.
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("hi"));
    context->OnPinnedConfirmation(QStringLiteral("sip:cid"));
    ASSERT_EQ(context->GetPinnedRow(), Row("sip:cid"));

    // Everyone leaves: Ann (window) and Bob (queue) stay marked, Cid and Dan go.
    all->Clear();
    // Eve joins in the same refresh, which shows that new rows are sorted in among the kept ones.
    NDAttendee eve = ContextParticipant(QStringLiteral("Eve"), QStringLiteral("sip:eve"));
    all->AddAttendee(&eve);
    // With true the refresh reuses the rows whose participants are still relevant; the tests that
    // pass false expect the rows to be rebuilt.
    context->RefreshView(true);
    EXPECT_EQ(Names(), QStringList({"Ann", "Bob", "Eve"}));
    EXPECT_TRUE(Row("sip:ann")->GetAttendee().HasLeftTheCall());
    EXPECT_TRUE(Row("sip:bob")->GetAttendee().HasLeftTheCall());
    // The pinned row was Cid's. The pointer has to be cleared along with the row, or the next pin
    // confirmation would reach a deleted widget.
    EXPECT_EQ(context->GetPinnedRow(), nullptr);
    EXPECT_EQ(Row("sip:cid"), nullptr);

    // Ann comes back: the same row, present again, with the same window.
    NDControlsListViewAttendeeRowWidget* annRow = Row("sip:ann");
    NDAttendee ann = ContextParticipant(QStringLiteral("Ann"), QStringLiteral("sip:ann"));
    all->AddAttendee(&ann);
    context->RefreshView(true);
    // Comparing pointers proves that the row was reused and not replaced by an equal one.
    EXPECT_EQ(Row("sip:ann"), annRow);
    EXPECT_FALSE(annRow->GetAttendee().HasLeftTheCall());
    EXPECT_EQ(annRow->GetAttendee().GetPrivateChatWindow(), annWindow);
}

TEST_F(NDAttendeesContext, KeptRowsRefreshOnlyTheirFlags)
{
    NDAttendeesModel* model = Model({"Bob"});
    context->SetControlMeetingEnabled(true);
    context->SetModel(model);
    NDControlsListViewAttendeeRowWidget* row = Row("sip:bob");
    ASSERT_NE(row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton")), nullptr);
    // This is the model's own object, so the edits below change the model behind the row's back,
    // and the row learns of them at the next refresh.
    NDAttendee* stored = model->FindAttendeeByUri(QStringLiteral("sip:bob"));
    // Camera control and the chat flags are expected to reach the row. The name, participant id,
    // guest and pinned values changed alongside them are expected to stay as they were when the
    // row was made.
    stored->SetCanDoFecc(false);
    stored->SetChatAllowed(false);
    stored->SetDisplayName(QStringLiteral("Robert"));
    stored->SetParticipantId(QStringLiteral("other"));
    stored->SetGuest(true);
    stored->SetPinned(true);
    // The message has to arrive before the lecture lock, so that there is a visible indicator for
    // the refresh to hide.
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("hi"));
    auto* indicator = row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"));
    // The list is never shown in this fixture, so isVisible() would be false for every child.
    // isHidden() reports whether the widget itself was hidden.
    ASSERT_FALSE(indicator->isHidden());
    stored->SetChatLockedByLecture(true);
    // The mute picture drifts; the refresh renews it from the row's flag.
    auto* mic = row->findChild<NDImageButton*>(QStringLiteral("AttendeeMicMuteButton"));
    mic->click();
    const bool muted = row->IsMicMuted();
    // Shows the picture opposite to the row's real state, so the check below passes only if the
    // refresh sets it again.
    row->SetMicMuteImage(!muted);
    // Each picture is a single colour of 20 by 20 pixels. After one click the row is muted, so the
    // refreshed button must show 20 * 20 = 400 red pixels and the green picture must be gone.
    NDTestServePicture(cache.manager, QStringLiteral(":/images/ic_mic_mute.png"), {20, 20},
                       QColor(250, 0, 0));
    NDTestServePicture(cache.manager, QStringLiteral(":/images/ic_mic.png"), {20, 20},
                       QColor(0, 250, 0));

    context->RefreshView(true);
    EXPECT_EQ(Row("sip:bob"), row);
    // The buttons are removed from the row, not just hidden, so looking them up gives null even
    // before any deferred deletion has run.
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton")), nullptr);
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton")), nullptr);
    EXPECT_FALSE(row->GetAttendee().CanDoFecc());
    EXPECT_FALSE(row->GetAttendee().IsChatAllowed());
    EXPECT_TRUE(indicator->isHidden());
    EXPECT_EQ(NDTestCountColour(NDTestGrab(*mic), QColor(250, 0, 0)), 400);
    EXPECT_EQ(row->GetAttendee().GetDisplayName(), QStringLiteral("Bob"));
    EXPECT_EQ(row->GetAttendeeParticipantId(), QStringLiteral("pid-Bob"));
    EXPECT_FALSE(row->GetAttendee().IsGuest());
    EXPECT_FALSE(row->GetAttendee().IsPinned());
}

// A search is modelled as a switch to another, smaller model. Someone missing from it has not left
// the call, so his chat must survive without a row.
TEST_F(NDAttendeesContext, AParticipantSearchKeepsWindowsAndQueues)
{
    NDAttendeesModel* all = Model({"Ann", "Bob", "Cid"});
    context->SetModel(all);
    QPointer<NDPrivateChatWindow> annWindow = OpenChat("Ann", "sip:ann");
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("queued"));
    context->OnPinnedConfirmation(QStringLiteral("sip:cid"));
    ASSERT_EQ(context->GetPendingPrivateChatCount(), 1);

    // The search shows Ann and Cid only, then everyone again.
    context->SetModel(Model({"Ann", "Cid"}));
    // Changing the model drops the pin even though Cid is in the search result too.
    EXPECT_EQ(context->GetPinnedRow(), nullptr);
    EXPECT_EQ(Row("sip:ann")->GetAttendee().GetPrivateChatWindow(), annWindow.data());
    // Ann also has a chat, but she is listed and her row holds the window. The kept URIs cover
    // just those chats whose participant has no row at the moment.
    EXPECT_EQ(context->GetKeptChatUris(), QStringList({"sip:bob"}));
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 1);
    context->SetModel(all);
    context->RefreshView(false);
    // With Bob listed again his queue is back on his row, so nothing is left in the kept set.
    EXPECT_TRUE(context->GetKeptChatUris().isEmpty());
    // A pin confirmation after the rebuilds touches only live rows.
    context->OnPinnedConfirmation(QStringLiteral("sip:ann"));
    EXPECT_EQ(context->GetPinnedRow(), Row("sip:ann"));
    // Destroys the rows replaced by the rebuilds, so a pointer still held to one of them would
    // show up in the steps that follow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Bob's message is still queued and reaches his new window.
    ASSERT_EQ(context->GetPendingPrivateChatCount(), 1);
    EXPECT_FALSE(Row("sip:bob")
                     ->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"))
                     ->isHidden());
    NDPrivateChatWindow* bobWindow = OpenChat("Bob", "sip:bob");
    EXPECT_TRUE(
        bobWindow->findChild<NDChatHistoryWidget*>()->toHtml().contains(QStringLiteral("queued")));
    // Opening the window takes over the queued text, so Bob no longer counts as pending.
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 0);

    // Ann's window is the same one, and closing it deletes it.
    const size_t before = windows.size();
    context->OnPrivateChatClicked(QStringLiteral("Ann"), QStringLiteral("sip:ann"));
    EXPECT_EQ(Row("sip:ann")->GetAttendee().GetPrivateChatWindow(), annWindow.data());
    EXPECT_EQ(windows.size(), before);
    // Closing deletes the window in two steps: the close schedules the deletion, and the event
    // flush carries it out. The QPointer turning null is the proof.
    annWindow->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(annWindow.isNull());
    EXPECT_EQ(Row("sip:ann")->GetAttendee().GetPrivateChatWindow(), nullptr);
}

// Private messages from participants a search hides: one whose window is kept sees them in it at
// once; one with a kept queue gets them queued, counted and handed to his window when his row is
// back and he opens it.
TEST_F(NDAttendeesContext, MessagesFromHiddenParticipantsReachTheirKeptChat)
{
    NDAttendeesModel* all = Model({"Ann", "Bob", "Cid"});
    context->SetModel(all);
    QPointer<NDPrivateChatWindow> annWindow = OpenChat("Ann", "sip:ann");
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("before"));
    context->SetModel(Model({"Cid"}));
    ASSERT_EQ(context->GetKeptChatUris(), QStringList({"sip:ann", "sip:bob"}));
    // Created after Bob's first message, so it counts just the signals caused by the messages
    // below.
    QSignalSpy pending(context, &NDControlsListViewAttendeesContext::PrivateChatMessagePending);

    context->ProcessIncomingPrivateChat(QStringLiteral("sip:ann"), QStringLiteral("to ann"));
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("to bob"));
    EXPECT_TRUE(
        annWindow->findChild<NDChatHistoryWidget*>()->toHtml().contains(QStringLiteral("to ann")));
    // One signal for two messages: Ann's text goes straight into her open window, and Bob's is
    // queued.
    EXPECT_EQ(pending.count(), 1);
    // The count is of participants and not of messages: Bob now has two texts waiting and still
    // counts as one.
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 1);
    // A hidden participant has no row either, but a kept chat must not be reported as an unknown
    // sender.
    EXPECT_EQ(Logged("Can't find row for clicked scipID", ND_LOG_ERROR), 0u);

    context->SetModel(all);
    context->RefreshView(false);
    EXPECT_FALSE(Row("sip:bob")
                     ->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"))
                     ->isHidden());
    NDPrivateChatWindow* bobWindow = OpenChat("Bob", "sip:bob");
    const QString history = bobWindow->findChild<NDChatHistoryWidget*>()->toHtml();
    ASSERT_TRUE(history.contains(QStringLiteral("before")));
    ASSERT_TRUE(history.contains(QStringLiteral("to bob")));
    // The text queued while Bob was listed must come before the one queued while he was hidden, so
    // the queue keeps its order across both model changes.
    EXPECT_LT(history.indexOf(QStringLiteral("before")), history.indexOf(QStringLiteral("to bob")));
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 0);
}

// A window without a row must still be reached by the lecture walk, and closing it must remove its
// entry from the kept set.
TEST_F(NDAttendeesContext, AKeptWindowStillClosesAndIsWalked)
{
    context->SetModel(Model({"Ann", "Bob"}));
    QPointer<NDPrivateChatWindow> annWindow = OpenChat("Ann", "sip:ann");
    context->SetModel(Model({"Bob"}));
    ASSERT_EQ(context->GetKeptChatUris(), QStringList({"sip:ann"}));
    context->onLectureFlushChatWindows();
    EXPECT_EQ(Logged("...for attendee: Ann", ND_LOG_INFO), 1u);
    annWindow->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(annWindow.isNull());
    EXPECT_TRUE(context->GetKeptChatUris().isEmpty());
}

// A click on a row just emits a request with the URI. The pinned state changes when a confirmation
// arrives, which is why the two halves of this test use separate calls.
TEST_F(NDAttendeesContext, PinningProtocol)
{
    context->SetModel(Model({"Ann", "Bob"}));
    QSignalSpy pinned(context, &NDControlsListViewAttendeesContext::Pinned);
    QSignalSpy unpinned(context, &NDControlsListViewAttendeesContext::UnPinned);
    Row("sip:ann")->OnPinClicked();
    Row("sip:bob")->OnUnpinClicked();
    ASSERT_EQ(pinned.count(), 1);
    EXPECT_EQ(pinned.at(0).at(0).toString(), QStringLiteral("sip:ann"));
    ASSERT_EQ(unpinned.count(), 1);
    EXPECT_EQ(unpinned.at(0).at(0).toString(), QStringLiteral("sip:bob"));
    // A null row is refused with one warning per call and no signal, hence two warnings and
    // unchanged counts.
    context->OnPinned(nullptr);
    context->OnUnpinned(nullptr);
    EXPECT_EQ(pinned.count(), 1);
    EXPECT_EQ(unpinned.count(), 1);
    EXPECT_EQ(Logged("NULL attendeeWidget", ND_LOG_WARNING), 2u);

    context->OnPinnedConfirmation(QStringLiteral("sip:ann"));
    // At most one row is pinned: confirming Bob takes the pin off Ann without an unpin
    // confirmation for her.
    context->OnPinnedConfirmation(QStringLiteral("sip:bob"));
    EXPECT_TRUE(Row("sip:bob")->IsPinned());
    EXPECT_FALSE(Row("sip:ann")->IsPinned());
    EXPECT_EQ(context->GetPinnedRow(), Row("sip:bob"));
    // A confirmation for a URI that is not listed must leave the current pin alone.
    context->OnPinnedConfirmation(QStringLiteral("sip:nobody"));
    EXPECT_EQ(context->GetPinnedRow(), Row("sip:bob"));
    context->OnUnPinnedConfirmation(QStringLiteral("sip:bob"));
    EXPECT_FALSE(Row("sip:bob")->IsPinned());
    EXPECT_EQ(context->GetPinnedRow(), nullptr);
}

TEST_F(NDAttendeesContext, PrivateChatWindowsAndQueues)
{
    context->SetModel(Model({"Ann", "Bob"}));
    QSignalSpy pending(context, &NDControlsListViewAttendeesContext::PrivateChatMessagePending);
    QSignalSpy out(context, &NDControlsListViewAttendeesContext::PrivateChatMessageOut);

    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("first"));
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("second"));
    // The signal is sent for each queued message, while the count below stays at one because both
    // are from Bob.
    EXPECT_EQ(pending.count(), 2);
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 1);
    auto* indicator =
        Row("sip:bob")->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"));
    EXPECT_FALSE(indicator->isHidden());
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Incoming chat from Bob"));

    // The row's chat click reaches the context.
    Row("sip:bob")->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton"))->click();
    NDPrivateChatWindow* window = Row("sip:bob")->GetAttendee().GetPrivateChatWindow();
    ASSERT_NE(window, nullptr);
    // The window was opened through the row's own button and not through OpenChat, so it has to be
    // registered for TearDown by hand.
    windows.push_back(window);
    // The third signal comes from opening the window, which empties the queue. Listeners are told
    // when the pending count falls as well as when a message is added.
    EXPECT_EQ(pending.count(), 3);
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Chat - Bob"));
    EXPECT_EQ(window->GetParticipantName(), QStringLiteral("Bob"));
    EXPECT_EQ(window->GetTargetScipID(), QStringLiteral("sip:bob"));
    EXPECT_EQ(window->GetMyName(), QStringLiteral("Me"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The type bits must be exactly those of a normal window; a dialog or tool window has further
    // bits set within this mask.
    EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    const QString history = window->findChild<NDChatHistoryWidget*>()->toHtml();
    ASSERT_TRUE(history.contains(QStringLiteral("first")));
    EXPECT_LT(history.indexOf(QStringLiteral("first")), history.indexOf(QStringLiteral("second")));

    context->ProcessIncomingPrivateChat(QStringLiteral("sip:bob"), QStringLiteral("third"));
    // With the window open the text is shown directly, so no further pending signal is sent.
    EXPECT_EQ(pending.count(), 3);
    EXPECT_TRUE(
        window->findChild<NDChatHistoryWidget*>()->toHtml().contains(QStringLiteral("third")));

    window->OnNewChatText(QStringLiteral("reply"));
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out.at(0).at(0).toString(), QStringLiteral("sip:bob"));
    EXPECT_EQ(out.at(0).at(1).toString(), QStringLiteral("reply"));

    // An empty text is refused before anything is queued. The two digits in the log line tell
    // which argument was empty: 0 for the URI, 1 for the text.
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:ann"), QString());
    EXPECT_EQ(Logged("Is scipID empty? 0. Is the text empty? 1", ND_LOG_ERROR), 1u);
    context->ProcessIncomingPrivateChat(QStringLiteral("sip:nobody"), QStringLiteral("x"));
    context->OnPrivateChatClicked(QStringLiteral("X"), QStringLiteral("sip:nobody"));
    // One error for the incoming message and one for the click, both for a URI without a row or a
    // kept chat.
    EXPECT_EQ(Logged("Can't find row for clicked scipID", ND_LOG_ERROR), 2u);
    EXPECT_EQ(context->GetPendingPrivateChatCount(), 0);

    QPointer<NDPrivateChatWindow> alive(window);
    window->close();
    // The row must forget the window as soon as it closes. The object itself lives on until the
    // deferred deletion runs, so a later check would not notice a stale pointer in between.
    EXPECT_EQ(Row("sip:bob")->GetAttendee().GetPrivateChatWindow(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(NDAttendeesContext, LectureWalksAndTheFlush)
{
    context->SetModel(Model({"Ann", "Bob"}));
    // Pairs each operation with its opening log line and that line's level, since the return to
    // online is logged as debug and the other two as info.
    struct Walk
    {
        void (NDControlsListViewAttendeesContext::*operation)();
        const char* first;
        uint32_t level;
    };
    const Walk walks[] = {
        {&NDControlsListViewAttendeesContext::onLectureFlushChatWindows,
         "Set Offline open private chat windows", ND_LOG_INFO},
        {&NDControlsListViewAttendeesContext::onLectureOffResetChatWindows,
         "Set Online open private chat windows", ND_LOG_DEBUG},
        {&NDControlsListViewAttendeesContext::FlushAllPrivateChatWindows,
         "Deleteing open private chat windows", ND_LOG_INFO},
    };
    for (const Walk& walk : walks)
    {
        SCOPED_TRACE(walk.first);
        // A new capture for each pass starts from zero, so lines from an earlier walk are not
        // counted.
        NDTestLogCapture capture;
        (context->*walk.operation)();
        size_t lines = 0, first = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
        {
            lines += record.message.find("...for attendee") != std::string::npos;
            first +=
                record.level == walk.level && record.message.find(walk.first) != std::string::npos;
        }
        EXPECT_EQ(first, 1u);
        // Ann and Bob are listed but have no window, so a walk must log its opening line and no
        // participant.
        EXPECT_EQ(lines, 0u);
    }

    NDPrivateChatWindow* window = OpenChat("Bob", "sip:bob");
    auto* input = window->findChild<QWidget*>(QStringLiteral("ChatBox"));
    ASSERT_NE(input, nullptr);
    context->onLectureFlushChatWindows();
    EXPECT_EQ(Logged("...for attendee: Bob", ND_LOG_INFO), 1u);
    // Going offline disables the input box and leaves the window open, and the reset below enables
    // it again.
    EXPECT_FALSE(input->isEnabled());
    context->onLectureOffResetChatWindows();
    EXPECT_TRUE(input->isEnabled());
    context->FlushAllPrivateChatWindows();
    // The flush marks the window as orphaned but does not delete it, so the row still points to
    // it.
    EXPECT_TRUE(window->IsOrphaned());
    EXPECT_EQ(Row("sip:bob")->GetAttendee().GetPrivateChatWindow(), window);
}

TEST_F(NDAttendeesContext, ModeratorButtonsSignalTheParticipantId)
{
    context->SetControlMeetingEnabled(true);
    context->SetModel(Model({"Bob"}));
    QSignalSpy mic(context, &NDControlsListViewAttendeesContext::ControlMeetingMicMute);
    QSignalSpy cam(context, &NDControlsListViewAttendeesContext::ControlMeetingCamMute);
    QSignalSpy disconnect(context,
                          &NDControlsListViewAttendeesContext::ControlMeetingDisconnectParticipant);
    NDControlsListViewAttendeeRowWidget* row = Row("sip:bob");
    // Three rounds show that mute toggles: the mic signal must carry true, false, true, matching i
    // % 2 == 0 for i = 0, 1, 2. The disconnect button sends the same signal each time.
    for (int i = 0; i < 3; ++i)
    {
        row->findChild<NDImageButton*>(QStringLiteral("AttendeeMicMuteButton"))->click();
        row->findChild<NDImageButton*>(QStringLiteral("AttendeeCamMuteButton"))->click();
        row->findChild<QPushButton*>(QStringLiteral("AttendeeDisconnectButton"))->click();
    }
    ASSERT_EQ(mic.count(), 3);
    ASSERT_EQ(cam.count(), 3);
    ASSERT_EQ(disconnect.count(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(mic.at(i).at(0).toString(), QStringLiteral("pid-Bob"));
        EXPECT_EQ(mic.at(i).at(1).toBool(), i % 2 == 0);
        EXPECT_EQ(cam.at(i).at(0).toString(), QStringLiteral("pid-Bob"));
        EXPECT_EQ(disconnect.at(i).at(0).toString(), QStringLiteral("pid-Bob"));
    }
    QSignalSpy state(context, &NDControlsListViewAttendeesContext::CameraControlState);
    context->OnCameraControlState(row);
    // A null row still sends the signal, with an empty URI, so two signals are expected in total.
    context->OnCameraControlState(nullptr);
    ASSERT_EQ(state.count(), 2);
    EXPECT_EQ(state.at(0).at(0).toString(), QStringLiteral("sip:bob"));
    EXPECT_TRUE(state.at(1).at(0).toString().isEmpty());
}
}  // namespace

namespace
{
// Shows the list on a real display, because hovering and painting need mapped windows and a real
// pointer.
class NDAttendeesContextX11 : public NDAttendeesContextTest
{
protected:
    void SetUp() override
    {
        NDAttendeesContextTest::SetUp();
        NDTestServePicture(
            cache.manager,
            QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_available.png"), {25, 25},
            QColor(30, 170, 60));
        // Parks the pointer in the corner, outside the area the list is about to cover (200 to 520
        // across, 200 to 500 down), so no row is hovered until a test moves it there.
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1, 1)));
        view->setGeometry(200, 200, 320, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
};

TEST_F(NDAttendeesContextX11, TheRowUnderThePointerExpandsAndShowsItsControls)
{
    context->SetControlMeetingEnabled(true);
    context->SetModel(Model({"Ann", "Bob", "Cid"}));
    NDControlsListViewAttendeeRowWidget* bob = Row("sip:bob");
    // A collapsed row is 40 high, so y = 20 is its middle and stays inside the row when it grows
    // to 70.
    ASSERT_TRUE(NDXProbe::MouseMove(bob, QPoint(150, 20)));
    QTest::qWait(300);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bob->GetListItem()->sizeHint().height() == 70; }, 3000));
    // The size hint is what the item asks for; this checks that the list has really laid the row
    // out at that height.
    EXPECT_EQ(view->visualItemRect(bob->GetListItem()).height(), 70);
    QTest::qWait(50);
    for (const char* name : {"AttendeeChatButton", "AttendeeCamButton", "AttendeeMicMuteButton",
                             "AttendeeCamMuteButton", "AttendeeDisconnectButton"})
    {
        auto* control = bob->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        // Being visible is not enough: a control placed for the wrong row height would be cut off,
        // so its geometry must lie within the row.
        EXPECT_TRUE(bob->rect().contains(control->geometry())) << name;
    }
    EXPECT_EQ(Row("sip:ann")->height(), 40);
    NDXProbe probe;
    // Compares the pixels on the X server with the widget's own rendering, which catches an area
    // that was not repainted after the row grew.
    EXPECT_TRUE(probe.SameAsGrab(view->viewport()));
}

TEST_F(NDAttendeesContextX11, AFullPopulationUnderThePointerTouchesNoFreedItem)
{
    context->SetModel(Model({"Ann", "Bob", "Cid"}));
    ASSERT_TRUE(NDXProbe::MouseMove(Row("sip:bob"), QPoint(150, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row("sip:bob")->IsHovering(); }, 20000));
    context->OnPinnedConfirmation(QStringLiteral("sip:bob"));
    // The pointer rests where Bob's row is while the rows are rebuilt three times. The wait lets
    // pointer events reach the new rows, and the flush then destroys the old ones, so a leftover
    // pointer to a hovered or pinned row would be used after its deletion.
    for (int round = 0; round < 3; ++round)
    {
        context->RefreshView(false);
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(context->GetPinnedRow(), nullptr);
    // Leaving the list makes the hovered row collapse, which must work on a live row after the
    // rebuilds.
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1, 1)));
    QTest::qWait(50);
    context->OnPinnedConfirmation(QStringLiteral("sip:ann"));
    EXPECT_TRUE(Row("sip:ann")->IsPinned());
    EXPECT_EQ(view->count(), 3);
}
}  // namespace

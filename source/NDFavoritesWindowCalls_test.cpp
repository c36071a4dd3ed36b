// The favourites window's side of a direct call, over the real controller and the recording
// bridge: the call request and the outgoing-call window it opens, the abort that Cancel or the
// count-down's end sends, the answers that close the window or show the decline, and the one
// call at a time.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindowHarness.h"
#include "NDLog.h"
#include "NDTestSupport.h"

namespace
{
NDContact Member(const QString& name)
{
    NDContact contact;
    contact.SetEntityID(QStringLiteral("id-") + QString::number(name.size()));
    contact.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    contact.SetDisplayName(name);
    return contact;
}

QString Text(NDOutgoingCallWindow* call)
{
    return call->findChild<QLabel*>(QStringLiteral("OutgoingCallText"))->text();
}

QPushButton* Button(NDOutgoingCallWindow* call)
{
    return call->findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"));
}

bool Logged(const NDTestLogCapture& log, int level, const std::string& text)
{
    return NDTestLoggedStart(log, level, text);
}

class NDFavoritesWindowCallsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
    }
    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
};
}  // namespace

TEST_F(NDFavoritesWindowCallsTest, CallSendsTheRequestAndOpensTheCallingWindow)
{
    const struct
    {
        const char* name;
        const char* shown;
        bool camera, mic, speaker, share;
        const char* sent;
    } cases[] = {
        // 30 characters: the first 23 and "...".
        {"Abcdefghij Klmnopqrst Uvwxyzab", "Calling Abcdefghij Klmnopqrst U...", false, false,
         false, false, "1013 type 1 Abcdefghij Klmnopqrst Uvwxyzab"},
        // 26 characters: whole.
        {"Abcdefghij Klmnopqrst Uvwx", "Calling Abcdefghij Klmnopqrst Uvwx", true, false, true,
         false, "1013 type 1 Abcdefghij Klmnopqrst Uvwx cam spk"},
        {"Ann", "Calling Ann", false, true, false, true, "1013 type 1 Ann mic share"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        auto* popover = new QWidget;
        QPointer<QWidget> watched = popover;
        window.SetPopoverForTest(popover);
        NDContact contact = Member(QString::fromLatin1(c.name));
        window.OnCallDirect(&contact, c.camera, c.mic, c.speaker, c.share);
        // The popover is closed first.
        EXPECT_TRUE(window.GetPopover().isNull());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull());

        EXPECT_EQ(std::vector<std::string>{c.sent}, h.Sent(1));
        auto* sent = h.Last<NDRequestResponseCallJoinInvite>();
        ASSERT_NE(nullptr, sent);
        EXPECT_EQ(QStringLiteral("id-%1").arg(qstrlen(c.name)), sent->GetContact(0)->GetEntityID());
        EXPECT_EQ(sent, window.GetActiveCallJoinInvite());
        EXPECT_EQ(sent->GetRequestId(), window.GetActiveCallJoinInviteId());
        EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_CALLING, h.controller->GetActionState());

        QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
        ASSERT_FALSE(call.isNull());
        EXPECT_TRUE(call->isVisible());
        EXPECT_EQ(QString::fromLatin1(c.shown), Text(call));
        EXPECT_EQ(QString::fromLatin1(c.name), call->GetCalleeName());
        EXPECT_EQ(nullptr, call->parentWidget());
        h.SettleRing();
    }
}

TEST_F(NDFavoritesWindowCallsTest, NullContactOrACallInFlightSendNothing)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    {
        NDTestLogCapture log;
        window.OnCallDirect(nullptr, false, false, false, false);
        EXPECT_TRUE(Logged(log, ND_LOG_ERROR, "NULL contact passed"));
        EXPECT_TRUE(window.GetOutgoingCallWindow().isNull());
        EXPECT_TRUE(h.Sent().empty());
    }
    NDContact ann = Member(QStringLiteral("Ann"));
    NDContact bob = Member(QStringLiteral("Bobby"));
    window.OnCallDirect(&ann, false, false, false, false);
    EXPECT_EQ(std::vector<std::string>{"1013 type 1 Ann"}, h.Sent(1));
    auto* first = h.Last<NDRequestResponseCallJoinInvite>();
    QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
    {
        NDTestLogCapture log;
        auto* popover = new QWidget;
        window.SetPopoverForTest(popover);
        window.OnCallDirect(&bob, false, false, false, false);
        EXPECT_TRUE(Logged(log, ND_LOG_WARNING,
                           "Already active NDRequestResponseCallJoinInvite request out, "
                           "abandoning new one"));
        // Abandoned, but the popover is closed all the same.
        EXPECT_TRUE(window.GetPopover().isNull());
        EXPECT_EQ(call.data(), window.GetOutgoingCallWindow().data());
        EXPECT_EQ(QStringLiteral("Calling Ann"), Text(call));
        EXPECT_EQ(first, window.GetActiveCallJoinInvite());
    }
    QTest::qWait(100);
    EXPECT_TRUE(h.Sent().empty());

    // The first call's answer ends it: the same action then sends.
    h.SettleRing();
    first->SetOutcomeType(3);
    h.Deliver(first);
    EXPECT_TRUE(call.isNull() || !call->isVisible());
    EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
    EXPECT_EQ(-1, window.GetActiveCallJoinInviteId());
    window.OnCallDirect(&bob, false, false, false, false);
    EXPECT_EQ(std::vector<std::string>{"1013 type 1 Bobby"}, h.Sent(1));
    EXPECT_NE(call.data(), window.GetOutgoingCallWindow().data());
    EXPECT_EQ(QStringLiteral("Calling Bobby"), Text(window.GetOutgoingCallWindow()));
    h.SettleRing();
}

// Each course of a call: what the bridge receives after the call request, and how the calling
// window ends.
TEST_F(NDFavoritesWindowCallsTest, CoursesOfACall)
{
    struct Course
    {
        const char* name;
        // What happens to the ringing call (h, the call request, the window).
        std::function<void(NDFavoritesWindowHarness&, NDRequestResponseCallJoinInvite*,
                           NDOutgoingCallWindow*)>
            act;
        std::vector<std::string> thenSent;
        bool windowVisible;
        const char* text;  // null: not checked
    };
    const auto answer = [](int outcome)
    {
        return [outcome](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
                         NDOutgoingCallWindow*)
        {
            request->SetOutcomeType(outcome);
            h.Deliver(request);
        };
    };
    const auto timeOut =
        [](NDFavoritesWindowHarness&, NDRequestResponseCallJoinInvite*, NDOutgoingCallWindow* call)
    {
        call->SetCountDownForTest(50);
        NDTestWaitUntil([&] { return Text(call).startsWith(QStringLiteral("No Response")); },
                        20000);
    };
    const Course courses[] = {
        {"the count-down ends: the call is cancelled",
         timeOut,
         {"1013 type 2"},
         true,
         "No Response - Ann"},
        {"Cancel",
         [](NDFavoritesWindowHarness&, NDRequestResponseCallJoinInvite*, NDOutgoingCallWindow* call)
         {
             call->SetCancelDelayForTest(10);
             NDTestWaitUntil([&] { return Button(call)->isVisible(); }, 20000);
             QTest::mouseClick(Button(call), Qt::LeftButton);
         },
         {"1013 type 2"},
         false,
         nullptr},
        {"the client core ends the call (outcome 0), then a late end of the count-down",
         [&](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
             NDOutgoingCallWindow* call)
         {
             answer(0)(h, request, call);
             EXPECT_EQ(QAbstractAnimation::Stopped, call->GetCountDown()->state());
             call->OnTimeout();
         },
         {},
         false,
         nullptr},
        {"accepted (outcome 3)", answer(3), {}, false, nullptr},
        {"declined (outcome 1): the count-down stops",
         [&](NDFavoritesWindowHarness& h, NDRequestResponseCallJoinInvite* request,
             NDOutgoingCallWindow* call)
         {
             answer(1)(h, request, call);
             EXPECT_EQ(QAbstractAnimation::Stopped, call->GetCountDown()->state());
         },
         {},
         true,
         "Ann has declined the call"},
        {"an outcome the window does not know (2)", answer(2), {}, true, "Calling Ann"},
    };
    for (const Course& course : courses)
    {
        SCOPED_TRACE(course.name);
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        NDTestLogCapture log;
        NDContact ann = Member(QStringLiteral("Ann"));
        window.OnCallDirect(&ann, false, false, false, false);
        EXPECT_EQ(std::vector<std::string>{"1013 type 1 Ann"}, h.Sent(1));
        auto* request = h.Last<NDRequestResponseCallJoinInvite>();
        QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
        ASSERT_FALSE(call.isNull());
        h.SettleRing();
        course.act(h, request, call);
        if (course.thenSent.empty())
        {
            QTest::qWait(100);
            EXPECT_TRUE(h.Sent().empty());
        }
        else
        {
            EXPECT_EQ(course.thenSent, h.Sent(course.thenSent.size()));
            QTest::qWait(100);
            EXPECT_TRUE(h.Sent().empty()) << "sent once only";
        }
        ASSERT_FALSE(call.isNull());
        EXPECT_EQ(course.windowVisible, call->isVisible());
        if (course.text != nullptr)
        {
            EXPECT_EQ(QString::fromLatin1(course.text), Text(call));
        }
        EXPECT_EQ(std::string(course.name).find("(2)") != std::string::npos,
                  Logged(log, ND_LOG_WARNING, "Unknown OutcomeType: 2"));
    }
}

TEST_F(NDFavoritesWindowCallsTest, AbortAnswerEndsTheActiveRequestAndIsFreed)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    NDContact ann = Member(QStringLiteral("Ann"));
    window.OnCallDirect(&ann, false, false, false, false);
    h.Sent(1);
    auto* call = h.Last<NDRequestResponseCallJoinInvite>();
    h.SettleRing();
    window.OnAbortedDirectCall();
    EXPECT_EQ(std::vector<std::string>{"1013 type 2"}, h.Sent(1));
    auto* abort = h.Last<NDRequestResponseCallJoinInvite>();
    EXPECT_EQ(0, abort->GetContactCount());
    EXPECT_FALSE(window.GetOutgoingCallWindow()->isVisible());
    // The call is still recorded until an answer arrives.
    EXPECT_EQ(call, window.GetActiveCallJoinInvite());
    QPointer<NDRequestResponse> watched = abort;
    h.Deliver(abort);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
    // The call's own late answer is taken and freed too.
    watched = call;
    call->SetOutcomeType(4);
    h.Deliver(call);
    EXPECT_TRUE(watched.isNull());
}

// The favourites window's software-update check over the real controller and the recording
// bridge: the controller's values from a version answer, the user's opt-out record written
// beforehand by Python's configparser, the offer window it opens (with what, wired to what, and
// replaced by a second check), the guest's check, the check armed by a sign-in's show; the
// portal states of a sign-out and the window's end with what it opened.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDController.h"
#include "NDControllerPrivate.h"
#include "NDFavoritePopover.h"
#include "NDFavoritesTestSupport.h"
#include "NDFavoritesWindowHarness.h"
#include "NDLog.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDSoftwareUpdateWindow.h"
#include "NDTestSupport.h"

namespace
{
// The record of the user's "don't tell me again" for portal h and these two versions, as the
// settings file holds it (the toolkit's INI form escapes ':' and '>' in a key as %3A and %3E).
// Host names come out of addresses in lower case.
const char* const kOptOutSection = "upgrade";
const char* const kOptOutKey = "h%3A3.6.3.017-%3E3.7.0.005";
const QString kOptOutStoreKey = QStringLiteral("h:3.6.3.017->3.7.0.005");

// Adds (or, with an empty value, removes) an option of the settings file with configparser, then
// has the store read the file again.
void WriteSettingWithConfigParser(const char* section, const char* key, const char* value)
{
    NDSettings()->sync();
    const QString script = QStringLiteral(
        "import configparser, os, sys\n"
        "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
        "c = configparser.RawConfigParser()\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "s, k, v = sys.argv[2], sys.argv[3], sys.argv[4]\n"
        "if not c.has_section(s): c.add_section(s)\n"
        "if v: c.set(s, k, v)\n"
        "else: c.remove_option(s, k)\n"
        "f = open(sys.argv[1], 'w'); c.write(f); f.close()\n");
    const int status = QProcess::execute(
        QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
        {QStringLiteral("-c"), script, NDSettings()->fileName(), QString::fromLatin1(section),
         QString::fromLatin1(key), QString::fromLatin1(value)});
    ASSERT_EQ(0, status);
    NDSettings()->sync();
}

int CountLogged(const NDTestLogCapture& log, int level, const std::string& text)
{
    int count = 0;
    for (const NDTestLogRecord& record : log.Records("AppGui"))
        if (static_cast<int>(record.level) == level && record.message.rfind(text, 0) == 0)
            ++count;
    return count;
}

class NDFavoritesWindowUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
        NDSettings()->remove(QStringLiteral("upgrade"));
    }
    void TearDown() override
    {
        NDSettings()->remove(QStringLiteral("upgrade"));
        NDSettings()->remove(QStringLiteral("general/Enable Check For Upgrades"));
        NDSettings()->sync();
    }

    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
};
}  // namespace

TEST_F(NDFavoritesWindowUpdateTest, RequirementCheckTable)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    ASSERT_EQ(QStringLiteral("TAG_ND_3_6_3_017"), h.controller->GetLocalVersionTag());

    {
        SCOPED_TRACE("no version answer yet");
        NDTestLogCapture log;
        window.OnCheckSoftwareUpdateRequirement();
        EXPECT_EQ(1, CountLogged(log, ND_LOG_INFO,
                                 "Portal version or portal name not available. Will retry later"));
        EXPECT_TRUE(window.GetSoftwareUpdateWindow().isNull());
    }
    {
        SCOPED_TRACE("an address without a host");
        h.AnswerVersion(QStringLiteral("NabroDesktop.deb"), QStringLiteral("TAG_ND_3_7_0_005"));
        ASSERT_EQ(QStringLiteral("3.7.0.005"), h.controller->GetPortalVersionText());
        NDTestLogCapture log;
        window.OnCheckSoftwareUpdateRequirement();
        EXPECT_EQ(1, CountLogged(log, ND_LOG_INFO,
                                 "Portal version or portal name not available. Will retry later"));
        EXPECT_TRUE(window.GetSoftwareUpdateWindow().isNull());
    }

    const QString address = QStringLiteral("https://H/downloads/NabroDesktop.deb");
    h.AnswerVersion(address, QStringLiteral("TAG_ND_3_7_0_005"));
    {
        SCOPED_TRACE("opted out beforehand");
        WriteSettingWithConfigParser(kOptOutSection, kOptOutKey, "true");
        ASSERT_TRUE(NDSettingsHasValue(QStringLiteral("upgrade"), kOptOutStoreKey));
        NDTestLogCapture log;
        window.OnCheckSoftwareUpdateRequirement();
        EXPECT_EQ(1, CountLogged(log, ND_LOG_INFO,
                                 "User already opted out of upgrade notification for version "
                                 "3.7.0.005"));
        EXPECT_TRUE(window.GetSoftwareUpdateWindow().isNull());
        EXPECT_TRUE(h.Sent().empty());

        // The guest's check (operation 1) has the controller skip the update: the guest link
        // that waited for it goes on.
        NDRequestResponseJoinLinkAsGuest link(QStringLiteral("https://H/join/abc"));
        h.controller->GetPrivatePart()->SetLinkOnRestart(*link.Serialize());
        NDRequestResponseSoftwareUpdate guest;
        guest.SetOperation(1);
        guest.SetServer(QStringLiteral("h"));
        guest.SetPortalVersion(QStringLiteral("TAG_ND_3_7_0_005"));
        window.HandleManualUpdateCheck(&guest);
        EXPECT_EQ(2, CountLogged(log, ND_LOG_INFO,
                                 "User already opted out of upgrade notification for version"));
        EXPECT_EQ(std::vector<std::string>{"1051"}, h.Sent(1));
        EXPECT_TRUE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());
        EXPECT_TRUE(window.GetSoftwareUpdateWindow().isNull());
        WriteSettingWithConfigParser(kOptOutSection, kOptOutKey, "");
        ASSERT_FALSE(NDSettingsHasValue(QStringLiteral("upgrade"), kOptOutStoreKey));
    }

    QPointer<NDSoftwareUpdateWindow> first;
    {
        SCOPED_TRACE("no record, other tags");
        NDTestLogCapture log;
        window.OnCheckSoftwareUpdateRequirement();
        EXPECT_EQ(1, CountLogged(log, ND_LOG_INFO,
                                 "Key does not exist: upgrade - h:3.6.3.017->3.7.0.005"));
        first = window.GetSoftwareUpdateWindow();
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(QStringLiteral("3.7.0.005"), first->GetNewVersion());
        EXPECT_EQ(address, first->GetDownloadUrl());
        EXPECT_TRUE(first->IsNewer());
        EXPECT_FALSE(first->IsUserRequested());
        EXPECT_FALSE(first->IsGuest());
        EXPECT_EQ(first.data(), h.controller->GetSoftwareUpdateWindow().data());
        EXPECT_TRUE(first->isVisible());
        EXPECT_TRUE(NDTestWaitUntil([&] { return QApplication::activeWindow() == first; }, 20000));

        // Not Now of the offer reaches the controller's skip: the waiting guest link goes on.
        NDRequestResponseJoinLinkAsGuest link(QStringLiteral("https://H/join/def"));
        h.controller->GetPrivatePart()->SetLinkOnRestart(*link.Serialize());
        emit first->SkipUpdate(true);
        EXPECT_EQ(std::vector<std::string>{"1051"}, h.Sent(1));
        // Each of the three connections exists exactly once.
        EXPECT_TRUE(QObject::disconnect(first, &NDSoftwareUpdateWindow::InstallUpdatate,
                                        h.controller, &NDController::OnUpdateStartDownload));
        EXPECT_TRUE(QObject::disconnect(first, &NDSoftwareUpdateWindow::SkipUpdate, h.controller,
                                        &NDController::OnSkipUpdate));
        EXPECT_TRUE(QObject::disconnect(first, &NDSoftwareUpdateWindow::NotNowOnUpgrade, &window,
                                        &NDFavoritesWindow::OnNotNowOnUpgrade));
        EXPECT_FALSE(QObject::disconnect(first, &NDSoftwareUpdateWindow::SkipUpdate, h.controller,
                                         &NDController::OnSkipUpdate));
    }
    {
        SCOPED_TRACE("the guest's check replaces the first offer");
        QSignalSpy destroyed(first.data(), &QObject::destroyed);
        NDRequestResponseSoftwareUpdate guest;
        guest.SetOperation(1);
        guest.SetServer(QStringLiteral("h"));
        guest.SetPortalVersion(QStringLiteral("TAG_ND_3_7_0_005"));
        window.HandleManualUpdateCheck(&guest);
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(1, destroyed.count());
        QPointer<NDSoftwareUpdateWindow> second = window.GetSoftwareUpdateWindow();
        ASSERT_FALSE(second.isNull());
        EXPECT_NE(first.data(), second.data());
        EXPECT_TRUE(second->IsGuest());
        EXPECT_FALSE(second->IsUserRequested());
        EXPECT_TRUE(second->isVisible());
        EXPECT_EQ(second.data(), h.controller->GetSoftwareUpdateWindow().data());
        first = second;
    }
    {
        SCOPED_TRACE("other operations are not the window's");
        for (const int operation : {0, 2, 3})
        {
            NDTestLogCapture log;
            NDRequestResponseSoftwareUpdate other;
            other.SetOperation(operation);
            other.SetServer(QStringLiteral("h"));
            other.SetPortalVersion(QStringLiteral("TAG_ND_3_8_0_001"));
            window.HandleManualUpdateCheck(&other);
            EXPECT_EQ(0, CountLogged(log, ND_LOG_INFO, "Key does not exist")) << operation;
            EXPECT_EQ(first.data(), window.GetSoftwareUpdateWindow().data());
        }
        window.HandleManualUpdateCheck(nullptr);
    }
    {
        SCOPED_TRACE("equal tags");
        h.AnswerVersion(address, QStringLiteral("TAG_ND_3_6_3_017"));
        delete first.data();
        NDTestLogCapture log;
        window.OnCheckSoftwareUpdateRequirement();
        EXPECT_EQ(1, CountLogged(log, ND_LOG_INFO,
                                 "Key does not exist: upgrade - h:3.6.3.017->3.6.3.017"));
        EXPECT_TRUE(window.GetSoftwareUpdateWindow().isNull());
    }
    {
        SCOPED_TRACE("an older portal version is offered, not as a newer one");
        h.AnswerVersion(address, QStringLiteral("TAG_ND_3_6_2_099"));
        window.OnCheckSoftwareUpdateRequirement();
        ASSERT_FALSE(window.GetSoftwareUpdateWindow().isNull());
        EXPECT_FALSE(window.GetSoftwareUpdateWindow()->IsNewer());
    }
    EXPECT_TRUE(h.Sent().empty());
}

TEST_F(NDFavoritesWindowUpdateTest, SignInShowArmsOneCheckAfterTheDelay)
{
    NDFavoritesWindowHarness h;
    NDFavoritesWindow& window = *h.window;
    EXPECT_EQ(1500, window.GetUpdateCheckDelayMs());
    h.AnswerVersion(QStringLiteral("https://H/NabroDesktop.deb"),
                    QStringLiteral("TAG_ND_3_7_0_005"));
    window.SetUpdateCheckDelayForTest(50);

    const struct
    {
        const char* name;
        const char* enabled;  // "Enable Check For Upgrades"; null: absent (enabled)
        bool armed;
        bool checks;
    } cases[] = {
        {"armed, setting absent", nullptr, true, true},
        {"armed, enabled", "1", true, true},
        {"not armed", "1", false, false},
        {"armed, disabled", "0", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.enabled == nullptr)
            NDSettings()->remove(QStringLiteral("general/Enable Check For Upgrades"));
        else
            NDSettingsWrite(QStringLiteral("general"), QStringLiteral("Enable Check For Upgrades"),
                            QString::fromLatin1(c.enabled).toInt());
        delete window.GetSoftwareUpdateWindow().data();
        bool armed = c.armed;
        window.SetCheckOnShowFlagForTest(&armed);
        NDTestLogCapture log;
        window.PrepareAfterLogin(nullptr);
        // Disarmed at once only when it is taken; the check itself comes later.
        EXPECT_EQ(c.armed && !c.checks, armed);
        EXPECT_EQ(0, CountLogged(log, ND_LOG_INFO, "Key does not exist"));
        EXPECT_TRUE(window.GetSoftwareUpdateWindow().isNull());
        if (c.checks)
        {
            EXPECT_TRUE(
                NDTestWaitUntil([&] { return !window.GetSoftwareUpdateWindow().isNull(); }, 20000));
        }
        // A later prepare without arming, and time for a second run of the timer: still one.
        bool disarmed = false;
        window.SetCheckOnShowFlagForTest(&disarmed);
        window.PrepareAfterLogin(nullptr);
        QTest::qWait(300);
        EXPECT_EQ(c.checks ? 1 : 0, CountLogged(log, ND_LOG_INFO, "Key does not exist"));
        EXPECT_EQ(c.checks, !window.GetSoftwareUpdateWindow().isNull());
    }
    window.SetCheckOnShowFlagForTest(nullptr);
    // Without the program's application object nothing is armed.
    NDTestLogCapture log;
    window.SetUpdateCheckDelayForTest(0);
    window.PrepareAfterLogin(nullptr);
    QTest::qWait(100);
    EXPECT_EQ(0, CountLogged(log, ND_LOG_INFO, "Key does not exist"));
}

TEST_F(NDFavoritesWindowUpdateTest, SignOutStatesAbortTheCallAndCloseThePopover)
{
    for (const NDControllerPortalState state :
         {ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT, ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT})
    {
        SCOPED_TRACE(static_cast<int>(state));
        NDFavoritesWindowHarness h;
        NDFavoritesWindow& window = *h.window;
        NDContact ann;
        ann.SetEntityID(QStringLiteral("ann"));
        ann.SetEntityType(ND_ENTITY_TYPE_MEMBER);
        ann.SetDisplayName(QStringLiteral("Ann"));
        window.OnCallDirect(&ann, false, false, false, false);
        EXPECT_EQ(std::vector<std::string>{"1013 type 1 Ann"}, h.Sent(1));
        QPointer<NDOutgoingCallWindow> call = window.GetOutgoingCallWindow();
        ASSERT_FALSE(call.isNull());
        ASSERT_TRUE(call->isVisible());
        auto* popover = new NDFavoritePopover(&ann, h.controller, false, false);
        QPointer<QWidget> watched = popover;
        window.SetPopoverForTest(popover);
        popover->show();

        // A state that is not a sign-out leaves both.
        window.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        EXPECT_TRUE(call->isVisible());
        EXPECT_TRUE(popover->isVisible());

        h.SettleRing();
        window.OnPortalStateChanged(state);
        EXPECT_EQ(std::vector<std::string>{"1013 type 2"}, h.Sent(1));
        EXPECT_FALSE(call->isVisible());
        EXPECT_TRUE(window.GetPopover().isNull());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull());
        // No answer may come after a sign-out: the call is no longer the one in flight.
        EXPECT_EQ(nullptr, window.GetActiveCallJoinInvite());
        EXPECT_EQ(-1, window.GetActiveCallJoinInviteId());
    }
}

TEST_F(NDFavoritesWindowUpdateTest, DestructionTakesWhatTheWindowOpened)
{
    NDFavoritesWindowHarness h;
    NDContact ann;
    ann.SetEntityID(QStringLiteral("ann"));
    ann.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    ann.SetDisplayName(QStringLiteral("Ann"));
    h.window->OnCallDirect(&ann, false, false, false, false);
    h.Sent(1);
    auto* popover = new NDFavoritePopover(&ann, h.controller, false, false);
    h.window->SetPopoverForTest(popover);
    popover->show();
    h.AnswerVersion(QStringLiteral("https://H/NabroDesktop.deb"),
                    QStringLiteral("TAG_ND_3_7_0_005"));
    h.window->OnCheckSoftwareUpdateRequirement();

    QPointer<QWidget> watchedPopover = popover;
    QPointer<NDOutgoingCallWindow> call = h.window->GetOutgoingCallWindow();
    QPointer<NDSoftwareUpdateWindow> offer = h.window->GetSoftwareUpdateWindow();
    ASSERT_FALSE(call.isNull());
    ASSERT_FALSE(offer.isNull());
    h.SettleRing();
    delete h.window.data();
    EXPECT_TRUE(watchedPopover.isNull());
    EXPECT_TRUE(call.isNull());
    EXPECT_TRUE(offer.isNull());
    // The controller's hold on the offer went with it.
    EXPECT_TRUE(h.controller->GetSoftwareUpdateWindow().isNull());
    // Nothing was sent on the way out: a sign-out aborts the call before the window goes.
    EXPECT_TRUE(h.Sent().empty());
}

TEST_F(NDFavoritesWindowUpdateTest, TheControllersWindowIsWiredToIt)
{
    NDFavoritesWindowHarness h;
    // The controller's own window takes the harness window's place: one receiver per answer.
    QObject::disconnect(h.controller, &NDController::SendfavoritesWindowResponse, h.window,
                        &NDFavoritesWindow::OnResponse);
    h.controller->ShowFavoritesWindow(nullptr, false);
    QPointer<NDFavoritesWindow> made = h.controller->GetFavoritesWindow();
    ASSERT_FALSE(made.isNull());
    ASSERT_NE(h.window.data(), made.data());
    // A check the window asks for leaves as a version request (naming the portal: nobody is
    // signed in).
    emit made->CheckForUpdates(false);
    EXPECT_EQ(std::vector<std::string>{"1027 op 1"}, h.Sent(1));
    // Its requests reach the bridge, and answers for the favourites reach it.
    NDContact ann;
    ann.SetEntityID(QStringLiteral("ann"));
    ann.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    ann.SetDisplayName(QStringLiteral("Ann"));
    made->OnCallDirect(&ann, false, false, false, false);
    EXPECT_EQ(std::vector<std::string>{"1013 type 1 Ann"}, h.Sent(1));
    auto* call = h.Last<NDRequestResponseCallJoinInvite>();
    QPointer<NDOutgoingCallWindow> calling = made->GetOutgoingCallWindow();
    ASSERT_FALSE(calling.isNull());
    NDTestWaitUntil(
        [&] { return !calling || calling->GetRing()->status() != QSoundEffect::Loading; }, 20000);
    call->SetOutcomeType(3);
    h.Deliver(call);
    EXPECT_FALSE(calling->isVisible());
    EXPECT_EQ(nullptr, made->GetActiveCallJoinInvite());
    made->hide();
}

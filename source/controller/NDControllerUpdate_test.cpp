// The controller's software update over the recording bridge: version rules, the checks and
// their suppression, the offer, the download with its signature, cancel and install; sleep and
// wake; the language change.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "NDCallWindow.h"
#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDControllerTestSupport.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"
#include "NDLoggingInWindow.h"
#include "NDLoginWindow.h"
#include "NDPlatformServices.h"
#include "NDProgramInfo.h"
#include "NDProgressWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestTypes.h"
#include "NDRoomDetailsWindow.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDSoftwareUpdateWindow.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
constexpr const char* kAddress = "https://p.example/dl/setup.run";

// Closes every modal box the controller opens and keeps its text, until it goes.
class UpdateModalWatch
{
public:
    UpdateModalWatch()
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout,
                         [this]
                         {
                             QWidget* modal = QApplication::activeModalWidget();
                             if (modal == nullptr || !modal->isVisible())
                                 return;
                             auto* label =
                                 modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"));
                             texts.push_back(label != nullptr ? label->text() : QString());
                             modal->close();
                         });
        timer.start();
    }
    std::vector<QString> texts;

private:
    QTimer timer;
};

// A controller over a recording bridge with a private part of the test's choice; the windows it
// made go with it, and every message is gone at the end.
class UpdateHarness
{
public:
    explicit UpdateHarness(QSharedPointer<NDControllerPrivate> privatePart = {})
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(
              nullptr, [this] { return bridge = new NDRecordingBridge; }, std::move(privatePart)))
    {
        // As the application object connects them.
        QObject::connect(controller, &NDController::CheckForUpdates, controller,
                         &NDController::OnCheckForUpdate);
    }
    ~UpdateHarness()
    {
        std::vector<QPointer<NDRequestResponse>> messages;
        for (const auto& request : bridge->EveryRequest()) messages.push_back(request);
        delete controller->GetProgressWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& message : messages) EXPECT_TRUE(message.isNull());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
        NDSettings()->remove(QStringLiteral("LinkOnRestart"));
    }
    UpdateHarness(const UpdateHarness&) = delete;
    UpdateHarness& operator=(const UpdateHarness&) = delete;

    void Settle()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
    }
    // The software-update requests that reached the bridge so far.
    std::vector<NDRequestResponseSoftwareUpdate*> Updates()
    {
        Settle();
        std::vector<NDRequestResponseSoftwareUpdate*> updates;
        for (const auto& entry : bridge->Requests())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_SOFTWARE_UPDATE)
                updates.push_back(static_cast<NDRequestResponseSoftwareUpdate*>(entry.request));
        return updates;
    }
    std::vector<NDRequestResponseJoinLinkAsGuest*> GuestJoins()
    {
        Settle();
        std::vector<NDRequestResponseJoinLinkAsGuest*> joins;
        for (const auto& entry : bridge->Requests())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST)
                joins.push_back(static_cast<NDRequestResponseJoinLinkAsGuest*>(entry.request));
        return joins;
    }
    // An answer through the answer routing, as the bridge sends it.
    void Answer(int operation, const QString& tag,
                const QString& address = QString::fromLatin1(kAddress), int error = 0)
    {
        auto* answer = new NDRequestResponseSoftwareUpdate();
        answer->SetOperation(operation);
        answer->SetPortalVersion(tag);
        answer->SetDownloadUrl(address);
        answer->SetDownloadError(error);
        answer->SetServer(QStringLiteral("p.example"));
        controller->OnPlugInResponse(answer);
    }
    void DownloadAnswer(int state, double progress = 0, int error = 0)
    {
        auto* answer = new NDRequestResponseSoftwareUpdate();
        answer->SetOperation(2);
        answer->SetDownloadState(state);
        answer->SetProgress(progress);
        answer->SetDownloadError(error);
        controller->OnPlugInResponse(answer);
    }
    void SignIn() { controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN); }
    // A guest join that waits for its version check.
    void StartGuestJoin()
    {
        auto* join = new NDRequestResponseJoinLinkAsGuest();
        join->SetPortal(QStringLiteral("https://guest.example"));
        join->SetRoomKey(QStringLiteral("key1"));
        join->SetGuestName(QStringLiteral("Ann"));
        controller->OnRequest(join);
    }
    NDSoftwareUpdateWindow* UpdateWindow() const
    {
        return qobject_cast<NDSoftwareUpdateWindow*>(controller->GetSoftwareUpdateWindow());
    }

    size_t liveBefore;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
};

// The English catalogue, for the texts the controller shows.
class EnglishTexts
{
public:
    EnglishTexts()
    {
        EXPECT_TRUE(translator.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&translator);
    }
    ~EnglishTexts() { QCoreApplication::removeTranslator(&translator); }

private:
    QTranslator translator;
};

bool Logged(const NDTestLogCapture& capture, int level, const std::string& start)
{
    return NDTestLoggedStart(capture, level, start);
}
}  // namespace

TEST(NDControllerUpdate, VersionAnswersFollowTheVersionRules)
{
    UpdateHarness h;
    ASSERT_EQ("TAG_ND_3_6_3_017", h.controller->GetLocalVersionTag().toStdString());
    // In order: a row whose tag gives no display form keeps the one before.
    const struct
    {
        const char* tag;
        bool different;
        const char* text;
    } rows[] = {
        {"TAG_ND_3_6_3_018", true, "3.6.3.018"},    {"TAG_ND_3_6_3_17", false, "3.6.3.017"},
        {"TAG_ND_3_6_2_099", true, "3.6.2.099"},    {"TAG_ND_3_6_3", false, "3.6.2.099"},
        {"TAG_ND_3_6_3_017_5", false, "3.6.3.017"}, {"3_6_3_018", false, "3.6.3.017"},
        {"TAG_ND_3_6_3_017rc", false, "3.6.3.017"}, {"TAG_ND_3_6_3_18", true, "3.6.3.018"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.tag);
        NDTestLogCapture capture;
        h.Answer(0, QString::fromLatin1(row.tag));
        EXPECT_EQ(row.tag, h.controller->GetPortalVersionTag().toStdString());
        EXPECT_EQ(row.text, h.controller->GetPortalVersionText().toStdString());
        EXPECT_EQ(!row.different, Logged(capture, ND_LOG_INFO, "Versions match"));
        // Automatic, signed out, no favourites window: a difference has nobody to tell.
        EXPECT_EQ(row.different, Logged(capture, ND_LOG_WARNING, "Unhandled case for update"));
        EXPECT_EQ(nullptr, h.UpdateWindow());
    }
    // Answers that fail are not taken: nothing recorded.
    const struct
    {
        const char* name;
        const char* tag;
        const char* address;
        int error;
    } failures[] = {
        {"error", "TAG_ND_3_7_0_001", kAddress, 3},
        {"no address", "TAG_ND_3_7_0_001", "", 0},
        {"no version", "", kAddress, 0},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.name);
        NDTestLogCapture capture;
        h.Answer(0, QString::fromLatin1(f.tag), QString::fromLatin1(f.address), f.error);
        EXPECT_TRUE(Logged(capture, ND_LOG_WARNING, "Error executing get version"));
        EXPECT_EQ("TAG_ND_3_6_3_18", h.controller->GetPortalVersionTag().toStdString());
    }
}

TEST(NDControllerUpdate, ChecksAskTheBridgeAndShowTheirOutcome)
{
    EnglishTexts english;
    UpdateHarness h;
    // Signed out: the guest form of the check, marked as the user's.
    h.controller->OnCheckForUpdate(true);
    auto updates = h.Updates();
    ASSERT_EQ(1u, updates.size());
    EXPECT_EQ(1, updates[0]->GetOperation());
    {
        UpdateModalWatch boxes;
        h.Answer(1, QStringLiteral("TAG_ND_3_6_3_017"));
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("most up to date")));
        EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("(TAG_ND_3_6_3_017)")));
    }
    // Signed in and automatic: operation 0, and equal versions show nothing.
    h.SignIn();
    h.controller->OnCheckForUpdate(false);
    updates = h.Updates();
    ASSERT_EQ(2u, updates.size());
    EXPECT_EQ(0, updates[1]->GetOperation());
    {
        UpdateModalWatch boxes;
        h.Answer(0, QStringLiteral("TAG_ND_3_6_3_017"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.texts.empty());
    }
    // A different version while the favourites window is up: the window has the answer, nobody
    // else is told. Hidden, the same answer is nobody's.
    h.controller->ShowFavoritesWindow(nullptr, false);
    ASSERT_NE(nullptr, h.controller->GetFavoritesWindow());
    ASSERT_TRUE(h.controller->GetFavoritesWindow()->isVisible());
    {
        NDTestLogCapture capture;
        h.Answer(0, QStringLiteral("TAG_ND_3_6_4_001"));
        EXPECT_FALSE(Logged(capture, ND_LOG_WARNING, "Unhandled case for update"));
        EXPECT_EQ(nullptr, h.UpdateWindow());
    }
    h.controller->GetFavoritesWindow()->hide();
    {
        NDTestLogCapture capture;
        h.Answer(0, QStringLiteral("TAG_ND_3_6_4_001"));
        EXPECT_TRUE(Logged(capture, ND_LOG_WARNING, "Unhandled case for update"));
    }
    h.controller->DiscardContactWindows();
}

TEST(NDControllerUpdate, AFailedCheckIsToldToTheUserWhoAskedForIt)
{
    EnglishTexts english;
    UpdateHarness h;
    // The user's check that fails (an error, no address, no version): the user is told.
    const struct
    {
        const char* name;
        const char* tag;
        const char* address;
        int error;
    } failures[] = {
        {"error", "TAG_ND_3_7_0_001", kAddress, 3},
        {"no address", "TAG_ND_3_7_0_001", "", 0},
        {"no version", "", kAddress, 0},
    };
    for (const auto& f : failures)
    {
        SCOPED_TRACE(f.name);
        h.controller->OnCheckForUpdate(true);
        UpdateModalWatch boxes;
        h.Answer(1, QString::fromLatin1(f.tag), QString::fromLatin1(f.address), f.error);
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_EQ(QStringLiteral("The check for updates failed. Please try again later."),
                  boxes.texts[0]);
    }
    // The program's own check that fails tells nobody.
    h.controller->OnCheckForUpdate(false);
    {
        UpdateModalWatch boxes;
        h.Answer(1, QStringLiteral("TAG_ND_3_7_0_001"), QString(), 0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes.texts.empty());
    }
}

TEST(NDControllerUpdate, GuestJoinWaitsForItsCheckOrItsSkip)
{
    UpdateHarness h;
    h.StartGuestJoin();
    auto updates = h.Updates();
    ASSERT_EQ(1u, updates.size());
    EXPECT_EQ(1, updates[0]->GetOperation());
    EXPECT_EQ("https://guest.example", updates[0]->GetServer().toStdString());
    EXPECT_TRUE(h.GuestJoins().empty());
    ASSERT_FALSE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());

    // While the link waits, automatic checks are suppressed; the user's own is not.
    {
        NDTestLogCapture capture;
        h.controller->OnCheckForUpdate(false);
        EXPECT_TRUE(Logged(capture, ND_LOG_INFO, "We have a pending guest link on restart"));
        EXPECT_EQ(1u, h.Updates().size());
    }
    // Not a guest's skip: the link stays.
    h.controller->OnSkipUpdate(false);
    EXPECT_TRUE(h.GuestJoins().empty());
    EXPECT_FALSE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());

    // The guest's check fails: the join goes ahead at once, marked checked, and the link is gone.
    h.Answer(1, QString(), QString(), 7);
    auto joins = h.GuestJoins();
    ASSERT_EQ(1u, joins.size());
    EXPECT_TRUE(joins[0]->IsVersionChecked());
    EXPECT_EQ("key1", joins[0]->GetRoomKey().toStdString());
    EXPECT_EQ("Ann", joins[0]->GetGuestName().toStdString());
    EXPECT_TRUE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());

    // A second join, then Not Now in the offer: the join goes ahead without another check.
    h.StartGuestJoin();
    ASSERT_EQ(2u, h.Updates().size());
    {
        NDTestLogCapture capture;
        h.controller->OnSkipUpdate(true);
        EXPECT_TRUE(Logged(capture, ND_LOG_INFO, "Pending guest room link="));
        for (const auto& record : capture.Records())
            EXPECT_EQ(std::string::npos, record.message.find("key1")) << record.message;
    }
    joins = h.GuestJoins();
    ASSERT_EQ(2u, joins.size());
    EXPECT_TRUE(joins[1]->IsVersionChecked());
    EXPECT_EQ(2u, h.Updates().size());
    // Nothing is stored any more: the next skip does nothing.
    h.controller->OnSkipUpdate(true);
    EXPECT_EQ(2u, h.GuestJoins().size());

    // A guest's check with equal versions joins as well.
    h.StartGuestJoin();
    h.Answer(1, QStringLiteral("TAG_ND_3_6_3_017"));
    EXPECT_EQ(3u, h.GuestJoins().size());
}

// A waiting link goes ahead on its own check's answer only, and never into a call: a guest join
// would end the call and the user's sign-in with it.
TEST(NDControllerUpdate, AWaitingLinkGoesAheadOnlyOnItsOwnCheckAndNeverIntoACall)
{
    UpdateHarness h;
    // A link left from an earlier request, no guest check under way: the answers of the
    // program's own checks (signed out, the user's) join nothing.
    {
        NDRequestResponseJoinLinkAsGuest left;
        left.SetPortal(QStringLiteral("https://left.example"));
        left.SetRoomKey(QStringLiteral("key0"));
        left.SetGuestName(QStringLiteral("Left"));
        h.controller->GetPrivatePart()->SetLinkOnRestart(*left.Serialize());
    }
    for (const bool fails : {true, false})
    {
        SCOPED_TRACE(fails ? "the check fails" : "the versions match");
        UpdateModalWatch boxes;
        h.controller->OnCheckForUpdate(true);
        if (fails)
            h.Answer(1, QString(), QString(), 7);
        else
            h.Answer(1, QStringLiteral("TAG_ND_3_6_3_017"));
        EXPECT_TRUE(h.GuestJoins().empty());
        EXPECT_FALSE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());
    }
    // The program's own check, sent signed out before the link was stored, answers another
    // version that the user said not to be asked about again: that answer is no word on the link.
    {
        const QString optOut =
            QStringLiteral("p.example:") + NDVersionString() + QStringLiteral("->3.6.3.018");
        NDSettingsWrite(QStringLiteral("upgrade"), optOut, 1);
        const QString left = h.controller->GetPrivatePart()->GetLinkOnRestart();
        h.controller->GetPrivatePart()->SetLinkOnRestart(QString());
        h.controller->OnCheckForUpdate(false);
        h.controller->GetPrivatePart()->SetLinkOnRestart(left);
        h.Answer(1, QStringLiteral("TAG_ND_3_6_3_018"));
        EXPECT_TRUE(h.GuestJoins().empty());
        EXPECT_FALSE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());
        NDSettings()->remove(QStringLiteral("upgrade/") + optOut);
    }

    // A clicked link whose check answers once a call is on: the link goes, nothing joins.
    h.StartGuestJoin();
    ASSERT_EQ(4u, h.Updates().size());
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM);
    {
        NDTestLogCapture capture;
        h.Answer(1, QString(), QString(), 7);
        EXPECT_TRUE(h.GuestJoins().empty());
        EXPECT_TRUE(h.controller->GetPrivatePart()->GetLinkOnRestart().isEmpty());
        EXPECT_TRUE(
            Logged(capture, ND_LOG_WARNING, "Pending guest room link dropped: a call is on"));
    }
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT);
    // Out of the call the same road joins on the check's answer.
    h.StartGuestJoin();
    h.Answer(1, QString(), QString(), 7);
    EXPECT_EQ(1u, h.GuestJoins().size());
}

TEST(NDControllerUpdate, AutomaticSignInStartsACheck)
{
    UpdateHarness h;
    QSignalSpy checks(h.controller, &NDController::CheckForUpdates);
    NDControllerLogin* login = h.controller->GetLoginController();
    ASSERT_TRUE(login->StartInternalLogin(QStringLiteral("u"), QStringLiteral("pw"),
                                          QStringLiteral("https://p.example"), false, true));
    h.Settle();
    NDRequestResponseLogin* answer = nullptr;
    for (NDRequestResponse* request : h.bridge->TakeRequests())
    {
        if (request->GetRequestType() == ND_REQUEST_TYPE_LOGIN && answer == nullptr)
            answer = static_cast<NDRequestResponseLogin*>(request);
        else
            delete request;
    }
    ASSERT_NE(nullptr, answer);
    answer->SetStatus(1);
    answer->SetDisplayName(QStringLiteral("User One"));
    h.controller->OnPlugInResponse(answer);
    ASSERT_EQ(1, checks.count());
    EXPECT_FALSE(checks[0][0].toBool());
    EXPECT_TRUE(login->IsVersionChecked());
    // The check itself went to the bridge in its signed-in form.
    const auto updates = h.Updates();
    ASSERT_EQ(1u, updates.size());
    EXPECT_EQ(0, updates[0]->GetOperation());
}

TEST(NDControllerUpdate, CallEndChecksAtMostOnceADay)
{
    UpdateHarness h;
    const auto leave = [&h] { h.controller->OnRequest(new NDRequestResponseLeaveConference()); };
    // Signed out: no check.
    leave();
    EXPECT_TRUE(h.Updates().empty());
    h.SignIn();
    // The program started just now: that counts as a check.
    {
        NDTestLogCapture capture;
        leave();
        EXPECT_TRUE(Logged(capture, ND_LOG_INFO, ">> No we've done that in the last 24 hours"));
        EXPECT_TRUE(h.Updates().empty());
    }
    // More than a day after the start, with no check since: one.
    h.controller->GetPrivatePart()->lastVersionCheck =
        QDateTime::currentDateTime().addSecs(-(24 * 3600 + 60));
    leave();
    ASSERT_EQ(1u, h.Updates().size());
    EXPECT_EQ(0, h.Updates()[0]->GetOperation());
    // Its answer is a completed check: the next call end within the day starts none.
    h.Answer(0, QStringLiteral("TAG_ND_3_6_3_017"));
    leave();
    EXPECT_EQ(1u, h.Updates().size());
    // A failed answer is not a completed check.
    h.controller->GetPrivatePart()->lastVersionCheck =
        QDateTime::currentDateTime().addSecs(-(24 * 3600 + 60));
    h.Answer(0, QString(), QString(), 1);
    leave();
    EXPECT_EQ(2u, h.Updates().size());
}

TEST(NDControllerUpdate, OfferCarriesTheVersionsAndReplacesTheKeptWindow)
{
    UpdateHarness h;
    h.SignIn();
    h.controller->OnCheckForUpdate(true);
    h.Answer(0, QStringLiteral("TAG_ND_3_6_3_018"));
    QPointer<NDSoftwareUpdateWindow> first = h.UpdateWindow();
    ASSERT_NE(nullptr, first.data());
    EXPECT_EQ("3.6.3.018", first->GetNewVersion().toStdString());
    EXPECT_EQ(kAddress, first->GetDownloadUrl().toStdString());
    EXPECT_TRUE(first->IsNewer());
    EXPECT_TRUE(first->IsUserRequested());
    EXPECT_FALSE(first->IsGuest());
    EXPECT_TRUE(first->isVisible());

    // An older portal version is offered as well, and replaces the window kept before.
    h.controller->OnCheckForUpdate(true);
    h.Answer(1, QStringLiteral("TAG_ND_3_6_2_099"));
    QPointer<NDSoftwareUpdateWindow> second = h.UpdateWindow();
    ASSERT_NE(nullptr, second.data());
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ("3.6.2.099", second->GetNewVersion().toStdString());
    EXPECT_FALSE(second->IsNewer());
    EXPECT_TRUE(second->IsGuest());

    // Its buttons reach the controller: Install starts the download.
    emit second->InstallUpdatate(true);
    ASSERT_EQ(3u, h.Updates().size());
    EXPECT_EQ(2, h.Updates()[2]->GetOperation());
    h.controller->SetSoftwareUpdateWindow(nullptr);
    EXPECT_TRUE(second.isNull());
}

TEST(NDControllerUpdate, DownloadFileNameFollowsTheLocalTime)
{
    const QDateTime start(QDate(2025, 12, 15), QTime(22, 3, 1));
    const struct
    {
        const char* address;
        const char* name;
    } rows[] = {
        {kAddress, "Mon_Dec_15_22_03_01_2025_setup.run"},
        {"https://p.example/dl/setup.run?x=1#y", "Mon_Dec_15_22_03_01_2025_setup.run"},
        {"https://p.example/a/..%2F..%2Fetc%2Fpasswd", "Mon_Dec_15_22_03_01_2025_passwd"},
        {"https://p.example/", "Mon_Dec_15_22_03_01_2025_"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.name,
                  NDUpdateDownloadFileName(start, QString::fromLatin1(row.address)).toStdString())
            << row.address;
}

TEST(NDControllerUpdate, DownloadGoesToAPrivateFolderAndMovesTheProgressWindow)
{
    EnglishTexts english;
    UpdateHarness h;
    h.SignIn();
    h.controller->OnCheckForUpdate(true);
    h.Answer(0, QStringLiteral("TAG_ND_3_6_3_018"));
    const QDateTime before = QDateTime::currentDateTime();
    h.controller->OnUpdateStartDownload(false);
    const QDateTime after = QDateTime::currentDateTime();
    NDProgressWindow* progress = h.controller->GetProgressWindow();
    ASSERT_NE(nullptr, progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(QStringLiteral("Downloading update…"), progress->windowTitle());

    auto updates = h.Updates();
    ASSERT_EQ(2u, updates.size());
    NDRequestResponseSoftwareUpdate* download = updates[1];
    EXPECT_EQ(2, download->GetOperation());
    EXPECT_EQ(kAddress, download->GetDownloadUrl().toStdString());
    const QFileInfo file(download->GetDownloadFile());
    const QFileInfo folder(file.absolutePath());
    EXPECT_TRUE(folder.isDir());
    EXPECT_NE(QDir::tempPath(), folder.absoluteFilePath());
    EXPECT_EQ(QDir::tempPath(), folder.absolutePath());
    EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                  QFile::WriteUser | QFile::ExeUser,
              folder.permissions());
    EXPECT_TRUE(file.fileName() ==
                    NDUpdateDownloadFileName(before, QString::fromLatin1(kAddress)) ||
                file.fileName() == NDUpdateDownloadFileName(after, QString::fromLatin1(kAddress)))
        << file.fileName().toStdString();
    EXPECT_EQ(download->GetDownloadFile(), h.controller->GetPrivatePart()->updateFile);

    // Progress answers move the window, rounded down.
    QSignalSpy moved(progress, &NDProgressWindow::ProgressUpdate);
    h.DownloadAnswer(0, 37.9);
    ASSERT_EQ(1, moved.count());
    EXPECT_EQ(37, moved[0][0].toInt());

    // An unreliable connection: one cancel, the window hidden, the no-connection box once.
    {
        UpdateModalWatch boxes;
        h.DownloadAnswer(4);
        QCoreApplication::processEvents();
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("No connection to server.")));
    }
    EXPECT_FALSE(progress->isVisible());
    updates = h.Updates();
    ASSERT_EQ(3u, updates.size());
    EXPECT_EQ(3, updates[2]->GetOperation());
    // A failed download: the box again, no cancel; a destination the library cannot take is
    // told as such, any other failure as no connection.
    const QString updateFile = h.controller->GetPrivatePart()->updateFile;
    const QString broken =
        QFileInfo(updateFile).path() + QStringLiteral("\n/") + QFileInfo(updateFile).fileName();
    const struct
    {
        int error;
        QString text;
    } failures[] = {
        {0, QStringLiteral("No connection to server.")},
        {28, QStringLiteral("No connection to server.")},
        {NDRequestResponseSoftwareUpdate::kDownloadErrorAddressTooLong,
         QStringLiteral("No connection to server.")},
        {NDRequestResponseSoftwareUpdate::kDownloadErrorPathTooLong,
         QStringLiteral("The update cannot be downloaded: its file path (%1) is longer than 127 "
                        "characters")
             .arg(broken)},
    };
    for (const auto& failure : failures)
    {
        SCOPED_TRACE(failure.error);
        UpdateModalWatch boxes;
        h.DownloadAnswer(3, 0, failure.error);
        QCoreApplication::processEvents();
        ASSERT_EQ(1u, boxes.texts.size());
        EXPECT_TRUE(boxes.texts[0].startsWith(failure.text)) << boxes.texts[0].toStdString();
    }
    EXPECT_EQ(3u, h.Updates().size());

    // The user's Cancel sends the cancel; a late "finished" then fetches and installs nothing.
    h.controller->OnUpdateStartDownload(false);
    ASSERT_TRUE(progress->isVisible());
    EXPECT_FALSE(progress->IsCancelled());
    progress->OnCancelPressed();
    updates = h.Updates();
    ASSERT_EQ(5u, updates.size());
    EXPECT_EQ(3, updates[4]->GetOperation());
    h.DownloadAnswer(1);
    EXPECT_EQ(5u, h.Updates().size());
    EXPECT_FALSE(h.controller->GetPrivatePart()->installAccepted);
    // The window is shown again for the next download, not cancelled.
    h.controller->OnUpdateStartDownload(false);
    EXPECT_FALSE(progress->IsCancelled());
    h.DownloadAnswer(2);
    EXPECT_FALSE(progress->isVisible());
}

// Installers signed with a key of the test's own, given to the private part.
class NDControllerUpdateInstall : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        ASSERT_TRUE(Openssl({"genpkey", "-algorithm", "ED25519", "-out", Path("key.pem")}));
        ASSERT_TRUE(Openssl({"pkey", "-in", Path("key.pem"), "-pubout", "-out", Path("key.pub")}));
        QFile pub(Path("key.pub"));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        publicKey = new QByteArray(pub.readAll());
    }
    static void TearDownTestSuite()
    {
        delete folder;
        delete publicKey;
    }
    void SetUp() override { SetVerifyInstallCert(true); }
    void TearDown() override { SetVerifyInstallCert(false); }

    static bool Openssl(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    static QString Path(const char* name) { return folder->filePath(QString::fromUtf8(name)); }
    static void SetVerifyInstallCert(bool on)
    {
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("VerifyInstallCert"), on);
        QObject owner;
        NDCustomizationManager manager(&owner);
    }
    static bool Write(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }
    // What the bridge would do with a download request: the file at its path.
    static void Serve(NDRequestResponseSoftwareUpdate* download, const QByteArray& content)
    {
        ASSERT_TRUE(Write(download->GetDownloadFile(), content));
    }
    // A detached signature of the file at path by the test's key, at the signature's path.
    static void Sign(const QString& file, const QString& signature)
    {
        ASSERT_TRUE(Openssl({"pkeyutl", "-sign", "-rawin", "-inkey", Path("key.pem"), "-in", file,
                             "-out", signature}));
    }
    // A private part whose updater records its arguments.
    static QSharedPointer<NDControllerPrivate> PrivatePart(const QString& record)
    {
        const QString script = Path("nabro-updater.sh");
        QFile::remove(script);
        EXPECT_TRUE(Write(
            script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.toUtf8() + "'\nexit 0\n"));
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray pem = *publicKey;
        return QSharedPointer<NDControllerPrivate>::create(
            script, [pem] { return QSharedPointer<NDSignatureCertificateService>::create(pem); });
    }

    static QTemporaryDir* folder;
    static QByteArray* publicKey;
};
QTemporaryDir* NDControllerUpdateInstall::folder = nullptr;
QByteArray* NDControllerUpdateInstall::publicKey = nullptr;

TEST_F(NDControllerUpdateInstall, InstallerRunsOnlyWithItsSignatureVerified)
{
    EnglishTexts english;
    enum Ending
    {
        Signed,
        SignatureFails,
        SignatureMissing,
        SignedByNobody,
    };
    const struct
    {
        const char* name;
        Ending ending;
        bool checkOn;
    } cases[] = {
        {"signed", Signed, true},
        {"signature download fails", SignatureFails, true},
        {"signature missing", SignatureMissing, true},
        {"signature of another file", SignedByNobody, true},
        // The check switched off still lets only a verified installer run by itself.
        {"signed, check off", Signed, false},
        {"signature of another file, check off", SignedByNobody, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetVerifyInstallCert(c.checkOn);
        const QString record = Path("updater.record");
        QFile::remove(record);
        QString installer;
        {
            UpdateHarness h(PrivatePart(record));
            h.SignIn();
            h.controller->OnCheckForUpdate(true);
            h.Answer(0, QStringLiteral("TAG_ND_3_6_3_018"));
            h.controller->OnUpdateStartDownload(false);
            auto updates = h.Updates();
            ASSERT_EQ(2u, updates.size());
            installer = updates[1]->GetDownloadFile();
            Serve(updates[1], "#!/bin/sh\necho installer\n");
            // The installer's end asks for its signature, the same way, beside it.
            h.DownloadAnswer(1);
            updates = h.Updates();
            ASSERT_EQ(3u, updates.size());
            EXPECT_EQ(2, updates[2]->GetOperation());
            EXPECT_EQ(std::string(kAddress) + ".sig", updates[2]->GetDownloadUrl().toStdString());
            EXPECT_EQ(installer + QStringLiteral(".sig"), updates[2]->GetDownloadFile());
            EXPECT_FALSE(h.controller->GetPrivatePart()->installAccepted);
            // The signature's progress leaves the bar where the installer's end put it.
            {
                QSignalSpy moved(h.controller->GetProgressWindow(),
                                 &NDProgressWindow::ProgressUpdate);
                h.DownloadAnswer(0, 12);
                EXPECT_EQ(0, moved.count());
            }
            UpdateModalWatch boxes;
            switch (c.ending)
            {
                case Signed:
                    Sign(installer, updates[2]->GetDownloadFile());
                    h.DownloadAnswer(1);
                    break;
                case SignatureFails:
                    h.DownloadAnswer(3);
                    break;
                case SignatureMissing:
                    h.DownloadAnswer(1);
                    break;
                case SignedByNobody:
                    ASSERT_TRUE(Write(Path("other"), "other"));
                    Sign(Path("other"), updates[2]->GetDownloadFile());
                    h.DownloadAnswer(1);
                    break;
            }
            // The install step follows a moment after the signature's end.
            auto* privatePart = h.controller->GetPrivatePart().data();
            NDTestWaitUntil([&] { return privatePart->installAccepted || !boxes.texts.empty(); },
                            30000);
            if (c.ending == Signed)
            {
                EXPECT_TRUE(privatePart->installAccepted);
                EXPECT_TRUE(boxes.texts.empty());
            }
            else
            {
                EXPECT_FALSE(privatePart->installAccepted);
                ASSERT_EQ(1u, boxes.texts.size());
                EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Downloaded file (")));
                EXPECT_TRUE(boxes.texts[0].endsWith(QStringLiteral(") is not signed")));
                // The path is broken before its last "/".
                EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("\n/") +
                                                    QFileInfo(installer).fileName()));
            }
            EXPECT_FALSE(h.controller->GetProgressWindow()->isVisible());
        }
        // The updater hears of the installer at teardown, only when it was accepted.
        QFile recorded(record);
        if (c.ending == Signed)
        {
            ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
            EXPECT_EQ(installer.toUtf8() + '\0', recorded.readAll());
        }
        else
        {
            EXPECT_FALSE(recorded.exists());
        }
        // The private folder goes with the program.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(installer).absolutePath()));
    }
}

TEST(NDControllerSystemEvents, WakeUpMarksTheStateOnceAndRestoresIt)
{
    UpdateHarness h;
    h.controller->SetWakeDelayMs(50);
    QSignalSpy states(h.controller, &NDController::SigPortalStateChanged);
    // Signed out: nothing.
    {
        NDTestLogCapture capture;
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::ResumingFromSleep);
        EXPECT_TRUE(Logged(capture, ND_LOG_INFO,
                           "---Sleep monitor---Since we are not signed in, nothing to do"));
        EXPECT_TRUE(h.controller->GetPrivatePart()->wakeDelayTimer.isNull());
        EXPECT_EQ(0, states.count());
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::GoingToSleep);
        EXPECT_TRUE(Logged(capture, ND_LOG_INFO, "---Sleep monitor---System going to sleep"));
    }
    h.SignIn();
    states.clear();
    // A wake-up: one timer; the state is restoring, then back. A second wake-up meanwhile finds
    // the user not signed in (restoring is not signed in) and starts nothing.
    {
        NDTestLogCapture capture;
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::ResumingFromSleep);
        QPointer<QTimer> timer = h.controller->GetPrivatePart()->wakeDelayTimer.data();
        ASSERT_NE(nullptr, timer.data());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP, h.controller->GetPortalState());
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::ResumingFromSleep);
        EXPECT_EQ(timer.data(), h.controller->GetPrivatePart()->wakeDelayTimer.data());
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return h.controller->GetPrivatePart()->wakeDelayTimer.isNull(); }, 30000));
        EXPECT_TRUE(Logged(capture, ND_LOG_WARNING,
                           "---Sleep monitor---State continues to be restoring from sleep"));
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN, h.controller->GetPortalState());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(timer.isNull());
    }
    // The login sub-controller moved on within the wait: the end only logs and lets go.
    {
        NDTestLogCapture capture;
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::ResumingFromSleep);
        h.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return h.controller->GetPrivatePart()->wakeDelayTimer.isNull(); }, 30000));
        EXPECT_TRUE(Logged(capture, ND_LOG_INFO, "---Sleep monitor---Wake up from sleep handling"));
        EXPECT_FALSE(Logged(capture, ND_LOG_WARNING, "---Sleep monitor---State continues"));
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, h.controller->GetPortalState());
    }
    // In a call the login sub-controller refuses the restoring state: it stays, and the end
    // finds another state.
    {
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
        NDTestLogCapture capture;
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::ResumingFromSleep);
        QTimer* timer = h.controller->GetPrivatePart()->wakeDelayTimer.data();
        ASSERT_NE(nullptr, timer);
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, h.controller->GetPortalState());
        // Still signed in: a second wake-up within the wait is a duplicate, with no second timer.
        h.controller->NDIEventNotification(NDISystemEventReceiverDefs::ResumingFromSleep);
        EXPECT_TRUE(
            Logged(capture, ND_LOG_INFO, "---Sleep monitor---Duplicate restart from sleep"));
        EXPECT_EQ(timer, h.controller->GetPrivatePart()->wakeDelayTimer.data());
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return h.controller->GetPrivatePart()->wakeDelayTimer.isNull(); }, 30000));
        EXPECT_FALSE(Logged(capture, ND_LOG_WARNING, "---Sleep monitor---State continues"));
        EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, h.controller->GetPortalState());
        h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    }
}

TEST(NDControllerSystemEvents, LanguageChangeIsStoredThenLoadedThenFollowed)
{
    UpdateHarness h;
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("xx"));
    std::vector<std::string> order;
    QObject::connect(h.controller, &NDController::LanguageRequired,
                     [&order](NDLanguage) { order.push_back("required"); });
    QObject::connect(h.controller, &NDController::LanguageChanged,
                     [&order](NDLanguage) { order.push_back("changed"); });
    // The language in use: nothing written, nothing said.
    h.controller->OnLanguageChanged(h.controller->GetLanguage());
    EXPECT_TRUE(order.empty());
    EXPECT_EQ("xx", NDSettingsRead(QStringLiteral("general"), QStringLiteral("language"))
                        .toString()
                        .toStdString());
    // Another: stored, then loaded, then every window follows.
    h.controller->OnLanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_EQ((std::vector<std::string>{"required", "changed"}), order);
    EXPECT_EQ(ND_LANGUAGE_GERMAN, h.controller->GetLanguage());
    EXPECT_EQ(NDLanguageToCode(ND_LANGUAGE_GERMAN),
              NDSettingsRead(QStringLiteral("general"), QStringLiteral("language")).toString());
    h.controller->OnLanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ(4u, order.size());
}

namespace
{
// The catalogue the language change loads in these tests: every key of the program's context
// reads "<key>", so a text that came from the new catalogue is told from every other.
class MarkingCatalogue : public QTranslator
{
public:
    QString translate(const char* context, const char* source, const char* = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "QTND") != 0 || source == nullptr || *source == '\0')
            return QString();
        return QLatin1Char('<') + QString::fromUtf8(source) + QLatin1Char('>');
    }
    bool isEmpty() const override { return false; }
};

// The texts a window shows: its title and those of its labels, buttons and fields.
QStringList ShownTexts(QWidget* window)
{
    QStringList texts{window->windowTitle()};
    for (auto* label : window->findChildren<QLabel*>()) texts << label->text();
    for (auto* button : window->findChildren<QAbstractButton*>()) texts << button->text();
    for (auto* field : window->findChildren<QLineEdit*>()) texts << field->placeholderText();
    return texts;
}

QStringList MarkedTexts(QWidget* window)
{
    static const QRegularExpression marked(QStringLiteral("^<[A-Za-z][A-Za-z0-9_]*>$"));
    return ShownTexts(window).filter(marked);
}
}  // namespace

// The catalogue is loaded on LanguageRequired, as the application object does, and every window
// the controller made shows its texts from it after LanguageChanged.
TEST(NDControllerSystemEvents, EveryControlledWindowRetranslatesAfterALanguageChange)
{
    EnglishTexts english;
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("language"), QStringLiteral("en"));
    MarkingCatalogue catalogue;
    UpdateHarness h;
    NDController* controller = h.controller;
    QObject::connect(controller, &NDController::LanguageRequired,
                     [&catalogue](NDLanguage) { QCoreApplication::installTranslator(&catalogue); });
    controller->ShowLoginWindow(nullptr, true);
    controller->ShowFavoritesWindow(nullptr, false);
    controller->ShowCallWindow();
    controller->ShowLoggingInWindow();
    controller->ShowRoomDetailsWindow(nullptr);
    const struct
    {
        const char* name;
        QWidget* window;
    } windows[] = {
        {"login window", controller->GetLoginWindow()},
        {"favourites window", controller->GetFavoritesWindow()},
        {"call window", controller->GetCallWindow()},
        {"logging-in window", controller->GetLoggingInWindow()},
        {"room details window", controller->GetRoomDetailsWindow()},
    };
    for (const auto& w : windows)
    {
        ASSERT_NE(nullptr, w.window) << w.name;
        EXPECT_TRUE(MarkedTexts(w.window).isEmpty())
            << w.name << ": " << MarkedTexts(w.window).join(' ').toStdString();
    }
    controller->OnLanguageChanged(ND_LANGUAGE_GERMAN);
    for (const auto& w : windows)
        EXPECT_FALSE(MarkedTexts(w.window).isEmpty())
            << w.name << ": " << ShownTexts(w.window).join('|').toStdString();
    QCoreApplication::removeTranslator(&catalogue);
    NDTestDeleteLongLivedWindows(controller);
}

// Autostart switched off by the installer's settings, from the customization thread, writes the
// user's entry under HOME, which the desktop's own validator accepts.
TEST(NDControllerSystemEvents, AutostartOffWritesAUserEntryTheValidatorAccepts)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString systemEntry = folder.filePath(QStringLiteral("NabroDesktop.desktop"));
    {
        QFile file(systemEntry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "[Desktop Entry]\nType=Application\nName=NabroDesktop\n"
            "Exec=/opt/nabro/NabroDesktop/NabroDesktop\nTerminal=false\n");
    }
    const QString home = folder.filePath(QStringLiteral("home"));
    // A user's home has its configuration folder; the autostart folder below it is made.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
    const QByteArray savedHome = qgetenv("HOME");
    // A desktop session without XDG_CONFIG_HOME: the configuration folder is the home's.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    // Set before any thread of the harness reads the environment.
    qputenv("HOME", QFile::encodeName(home));
    {
        UpdateHarness h;
        h.controller->GetPrivatePart()->autostartSystemEntry = systemEntry;
        h.Settle();
        const size_t before = h.bridge->Requests().size();
        NDController* controller = h.controller;
        std::unique_ptr<QThread> customization(
            QThread::create([controller] { controller->ApplyInstallerSettings(true, QString()); }));
        customization->start();
        ASSERT_TRUE(customization->wait(30000));
        h.Settle();
        // No password, no request.
        EXPECT_EQ(before, h.bridge->Requests().size());
    }
    qputenv("HOME", savedHome);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    const QString userEntry = home + QStringLiteral("/.config/autostart/NabroDesktop.desktop");
    QFile written(userEntry);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().endsWith("\nX-GNOME-Autostart-enabled=false\n"));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {userEntry});
    ASSERT_TRUE(validate.waitForFinished(30000)) << "desktop-file-validate missing";
    const QByteArray said = validate.readAll();
    EXPECT_EQ(QProcess::NormalExit, validate.exitStatus());
    EXPECT_EQ(0, validate.exitCode()) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

// The customization run calls in from a thread of its own: the password reaches the bridge's
// thread as one single-field write; an empty one sends nothing.
TEST(NDControllerSystemEvents, InstallerSettingsFromTheCustomizationThreadReachTheBridge)
{
    UpdateHarness h;
    h.Settle();
    const size_t before = h.bridge->Requests().size();
    NDController* controller = h.controller;
    std::unique_ptr<QThread> customization(QThread::create(
        [controller]
        {
            controller->ApplyInstallerSettings(true, QString());
            controller->ApplyInstallerSettings(false, QStringLiteral("proxy-Secret9"));
        }));
    customization->start();
    ASSERT_TRUE(customization->wait(30000));
    h.Settle();
    const auto received = h.bridge->Requests();
    ASSERT_EQ(before + 1, received.size());
    auto* write = dynamic_cast<NDRequestResponseGetOrUpdateConfiguration*>(received.back().request);
    ASSERT_NE(nullptr, write);
    EXPECT_EQ(10, write->GetGoucRequestType());
    EXPECT_EQ(1, write->GetCredentialKind());
    EXPECT_EQ(QStringLiteral("proxy-Secret9"), write->GetNetworkWebProxyPassword());
    EXPECT_EQ("ND-NC Plug-In", received.back().threadName.toStdString());
}

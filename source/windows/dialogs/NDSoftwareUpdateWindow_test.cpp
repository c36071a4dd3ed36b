// The software update offer and the download's progress window: the offer's texts, button and
// size over who asked, guest and a stored opt-out; the buttons' order of events and the opt-out
// as the settings file holds it (read by Python's configparser); and the whole course through the
// real controller over the recording bridge, which answers the version check, the download and
// its cancel as the client bridge does.

#include "NDSoftwareUpdateWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <map>
#include <string>
#include <vector>

#include "NDApplication.h"
#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDFormTestSupport.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDProgressWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
constexpr const char* kHost = "portal.example";
constexpr const char* kAddress = "https://portal.example/dl/NabroDesktop-3.7.0.005.run";
// Has to equal the version built into the program, because the window puts that one into its
// opt-out key; the first test asserts the match.
constexpr const char* kRunning = "3.6.3.017";
constexpr const char* kOffered = "3.7.0.005";

// The entries of the settings file's section as Python's configparser reads them, with the keys'
// percent escapes (QSettings writes ":" and ">" so) decoded: key -> value.
std::map<std::string, std::string> StoredSection(const QString& section)
{
    // Python reads the file from another process, so pending writes have to reach the disk first.
    NDSettings()->sync();
    // Interpolation is off because the escaped keys hold percent signs, and optionxform = str
    // keeps the keys' case. The escapes also matter for parsing: a bare ":" would count as a
    // delimiter and cut the key after the host. A missing section prints nothing, which ends as an
    // empty map.
    static const char* script = R"(
import configparser, sys, urllib.parse
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
if c.has_section(sys.argv[2]):
    for key, value in c[sys.argv[2]].items():
        print('%s=%s' % (urllib.parse.unquote(key), value))
)";
    QProcess python;
    python.start(
        QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
        {QStringLiteral("-c"), QString::fromLatin1(script), NDSettings()->fileName(), section});
    // EXPECT and not ASSERT here: a fatal assertion needs a function returning void, and this one
    // returns the map.
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
    std::map<std::string, std::string> entries;
    for (const QString& line :
         QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n')))
    {
        // Splits at the last "=", which suits the value 1 and would keep an equals sign inside a
        // key. The empty piece after the final newline yields -1 and is skipped below.
        const qsizetype equals = line.lastIndexOf(QLatin1Char('='));
        if (equals > 0)
            entries[line.left(equals).toStdString()] = line.mid(equals + 1).toStdString();
    }
    return entries;
}

std::string OptOutEntry(const char* host = kHost)
{
    return std::string(host) + ":" + kRunning + "->" + kOffered;
}

// Gives each test an empty "upgrade" section and English texts, and fails a test that leaves
// request objects behind. The opt-out lives in the settings store, outside the windows, so without
// the clearing one test's entry would change the next test's window size.
class NDSoftwareUpdateWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        NDSettings()->remove(QStringLiteral("upgrade"));
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override
    {
        NDSettings()->remove(QStringLiteral("upgrade"));
        // The test body's locals are gone by now, a controller with its requests among them, so a
        // higher count means a request or an answer was never deleted.
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    // A member, so it exists before SetUp and outlives the windows that the test body creates; the
    // expected captions below are its English texts.
    NDTestEnglishCatalogue catalogue;
    size_t liveAtStart = 0;
};

// Finds the button by its place, as its caption varies with who asked and the window gives its
// buttons no object name. A non-null result therefore also confirms the geometry; a moved button
// gives nullptr.
NDImageButton* LeftButton(NDSoftwareUpdateWindow& window)
{
    for (auto* button : window.findChildren<NDImageButton*>())
        if (button->geometry() == QRect(18, 310, 175, 49))
            return button;
    return nullptr;
}

NDImageButton* InstallButton(NDSoftwareUpdateWindow& window)
{
    for (auto* button : window.findChildren<NDImageButton*>())
        if (button->geometry() == QRect(205, 310, 175, 49))
            return button;
    return nullptr;
}

// Runs all eight combinations of the three flags. The rows show that the caption depends on
// userRequested alone and the height on the stored opt-out alone, while guest changes nothing that
// can be seen.
TEST_F(NDSoftwareUpdateWindowTest, OfferOverWhoAskedGuestAndAStoredOptOut)
{
    // Stops early on another program version, since the entries stored below would then carry the
    // wrong key and the opted-out rows would fail for a reason hard to see.
    ASSERT_EQ(kRunning, NDVersionString().toStdString());
    const struct
    {
        bool userRequested;
        bool guest;
        bool optedOut;
        const char* leftButton;
        QSize size;
    } rows[] = {
        {true, false, false, "Cancel", {400, 400}}, {false, false, false, "Not Now", {400, 400}},
        {true, true, false, "Cancel", {400, 400}},  {false, true, false, "Not Now", {400, 400}},
        {true, false, true, "Cancel", {400, 380}},  {false, false, true, "Not Now", {400, 380}},
        {true, true, true, "Cancel", {400, 380}},   {false, true, true, "Not Now", {400, 380}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "asked " << row.userRequested << " guest " << row.guest
                                        << " opted out " << row.optedOut);
        // The entry has to be in place before the window is built, because the constructor is
        // where it is looked up. Clearing it first keeps the previous row's entry out of this one.
        NDSettings()->remove(QStringLiteral("upgrade"));
        if (row.optedOut)
            NDSettings()->setValue(
                QStringLiteral("upgrade/") + QString::fromStdString(OptOutEntry()), 1);
        NDSoftwareUpdateWindow window(nullptr, QString::fromLatin1(kOffered),
                                      QString::fromLatin1(kAddress), true, row.userRequested,
                                      row.guest);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122"), window.windowTitle());
        EXPECT_EQ(
            "Current Version - 3.6.3.017",
            window.findChild<QLabel*>(QStringLiteral("CurrentVersionLabel"))->text().toStdString());
        EXPECT_EQ(
            "An updated NabroDesktop 3.7.0.005\nis available. Would you like to install it?",
            window.findChild<QLabel*>(QStringLiteral("ExplanationLabel"))->text().toStdString());
        // Fatal, because the button is dereferenced just below.
        ASSERT_NE(nullptr, LeftButton(window));
        ASSERT_NE(nullptr, InstallButton(window));
        EXPECT_EQ(row.leftButton, LeftButton(window)->text().toStdString());
        EXPECT_EQ("Install", InstallButton(window)->text().toStdString());
        auto* box = window.findChild<QCheckBox*>(QStringLiteral("DoNotShowAgainCheckBox"));
        // isHidden() reports the explicit hide() even before the window is shown, when isVisible()
        // is false for each child. The visible state is checked after show().
        EXPECT_EQ(row.optedOut, box->isHidden());
        // The constructor asks for a height of 380 in each case. Without an opt-out the minimum of
        // 400 holds it at 400; with one the bounds were lowered and 380 is reached. Equal minimum
        // and maximum keep the user from resizing it.
        EXPECT_EQ(row.size, window.size());
        EXPECT_EQ(row.size, window.minimumSize());
        EXPECT_EQ(row.size, window.maximumSize());
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        window.show();
        EXPECT_EQ(row.size, window.size());
        EXPECT_TRUE(box->isVisible() != row.optedOut);
    }
}

TEST_F(NDSoftwareUpdateWindowTest, FormAsDescribed)
{
    NDSoftwareUpdateWindow window(nullptr, QString::fromLatin1(kOffered),
                                  QString::fromLatin1(kAddress), false, false, false);
    EXPECT_EQ("NDSoftwareUpdateWindow", window.objectName().toStdString());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().verticalPolicy());
    const struct
    {
        const char* name;
        QRect geometry;
        int pixelSize;
        QFont::Weight weight;
    } placed[] = {
        {"Logo", {58, 32, 282, 93}, -1, QFont::Normal},
        {"ExplanationLabel", {20, 146, 361, 101}, 17, QFont::Bold},
        {"CurrentVersionLabel", {16, 274, 369, 19}, 16, QFont::Thin},
        {"DoNotShowAgainCheckBox", {18, 366, 361, 27}, 16, QFont::Thin},
    };
    // A pixel size of -1 marks the logo, whose font is not checked; its row ends after the
    // geometry.
    for (const auto& p : placed)
    {
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(nullptr, w) << p.name;
        EXPECT_EQ(p.geometry, w->geometry()) << p.name;
        if (p.pixelSize < 0)
            continue;
        EXPECT_EQ(p.pixelSize, w->font().pixelSize()) << p.name;
        EXPECT_EQ(p.weight, w->font().weight()) << p.name;
        EXPECT_EQ("Avenir", w->font().family().toStdString()) << p.name;
        // Masked, because a style strategy is a set of flags and others may be set beside this
        // one.
        EXPECT_EQ(QFont::PreferAntialias, w->font().styleStrategy() & QFont::PreferAntialias);
    }
    auto* explanation = window.findChild<QLabel*>(QStringLiteral("ExplanationLabel"));
    EXPECT_EQ(Qt::AlignCenter, explanation->alignment());
    EXPECT_TRUE(explanation->wordWrap());
    EXPECT_EQ(Qt::AlignCenter,
              window.findChild<QLabel*>(QStringLiteral("CurrentVersionLabel"))->alignment());
    auto* box = window.findChild<QCheckBox*>(QStringLiteral("DoNotShowAgainCheckBox"));
    EXPECT_EQ("Do not show again for this version", box->text().toStdString());
    EXPECT_FALSE(box->isChecked());
    for (NDImageButton* button : {LeftButton(window), InstallButton(window)})
    {
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(17, button->font().pixelSize());
        EXPECT_EQ(QFont::Bold, button->font().weight());
    }
    // The window was made with newer = false and yet has the usual form: the flag is only kept for
    // its getter.
    EXPECT_FALSE(window.IsNewer());
    EXPECT_EQ(kHost, window.GetPortalHost().toStdString());
}

// What a window emitted, in order, with whether the opt-out was stored by then.
struct UpdateEvents
{
    // The lambdas hold references to the window and to this recorder and have no context object to
    // end the connections. The recorder must therefore not be gone while the window can still
    // emit; declaring it after the window, as the test does, destroys it first.
    explicit UpdateEvents(NDSoftwareUpdateWindow& window)
    {
        // Evaluated inside each handler, at the moment of the signal, so " stored" proves that the
        // write came before the signal and not merely before the end of the click.
        auto stored = [&window]
        { return NDSettingsHasValue(QStringLiteral("upgrade"), window.OptOutKey()); };
        QObject::connect(&window, &NDSoftwareUpdateWindow::InstallUpdatate,
                         [this, stored](bool guest) { Add("InstallUpdatate", guest, stored()); });
        QObject::connect(&window, &NDSoftwareUpdateWindow::SkipUpdate,
                         [this, stored](bool guest) { Add("SkipUpdate", guest, stored()); });
        // Would record "NotNow visible" if the button's close no longer ran ahead of this signal.
        QObject::connect(&window, &NDSoftwareUpdateWindow::NotNowOnUpgrade,
                         [this, &window]
                         { seen.push_back(window.isVisible() ? "NotNow visible" : "NotNow"); });
    }
    void Add(const char* name, bool guest, bool stored)
    {
        // A guest's skip with the box checked becomes "SkipUpdate(guest) stored"; the same without
        // the box is "SkipUpdate(guest)".
        seen.push_back(std::string(name) + (guest ? "(guest)" : "(user)") +
                       (stored ? " stored" : ""));
    }
    std::vector<std::string> seen;
};

// Each row opens a window, sets the box, ends the window in one of three ways and then compares
// three traces: the signals in order, the settings file and the user-action log. The WindowClose
// rows show that a plain close can store the opt-out but emits no signal.
TEST_F(NDSoftwareUpdateWindowTest, ButtonsStoreTheOptOutThenEmitInOrder)
{
    enum Action
    {
        Install,
        NotNow,
        WindowClose
    };
    const struct
    {
        Action action;
        bool checked;
        bool guest;
        const char* address;
        const char* host;
        std::vector<std::string> events;
    } rows[] = {
        {Install, true, false, kAddress, kHost, {"InstallUpdatate(user) stored"}},
        {Install, true, true, kAddress, kHost, {"InstallUpdatate(guest) stored"}},
        {Install, false, true, kAddress, kHost, {"InstallUpdatate(guest)"}},
        {NotNow, true, true, kAddress, kHost, {"NotNow", "SkipUpdate(guest) stored"}},
        {NotNow, true, false, kAddress, kHost, {"NotNow", "SkipUpdate(user) stored"}},
        {NotNow, false, false, kAddress, kHost, {"NotNow", "SkipUpdate(user)"}},
        {WindowClose, true, true, kAddress, kHost, {}},
        {WindowClose, false, true, kAddress, kHost, {}},
        // An address that is no URL has no host: the key begins with ":".
        {Install, true, false, "not a url", "", {"InstallUpdatate(user) stored"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "action " << row.action << " checked " << row.checked
                                        << " guest " << row.guest << " " << row.address);
        NDSettings()->remove(QStringLiteral("upgrade"));
        NDSoftwareUpdateWindow window(nullptr, QString::fromLatin1(kOffered),
                                      QString::fromLatin1(row.address), true, false, row.guest);
        UpdateEvents events(window);
        window.show();
        // The simulated clicks need a window that is really on screen, and a failed wait would
        // make the later comparisons meaningless.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.findChild<QCheckBox*>(QStringLiteral("DoNotShowAgainCheckBox"))
            ->setChecked(row.checked);
        // Started after the window is set up, so the records come from the closing action alone.
        NDTestLogCapture capture;
        switch (row.action)
        {
            case Install:
                QTest::mouseClick(InstallButton(window), Qt::LeftButton);
                break;
            case NotNow:
                QTest::mouseClick(LeftButton(window), Qt::LeftButton);
                break;
            case WindowClose:
                window.close();
                break;
        }
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(row.events, events.seen);

        // Reads the file itself and not the settings object, so the test covers what a later run
        // of the program would find.
        const auto stored = StoredSection(QStringLiteral("upgrade"));
        if (row.checked)
        {
            // Fatal, because begin() of an empty map must not be dereferenced in the next two
            // lines.
            ASSERT_EQ(1u, stored.size());
            EXPECT_EQ(OptOutEntry(row.host), stored.begin()->first);
            EXPECT_EQ("1", stored.begin()->second);
        }
        else
            EXPECT_TRUE(stored.empty());
        std::vector<std::string> lines;
        for (const NDTestLogRecord& record : capture.Records("AppGuiUser"))
        {
            // The cast gives both sides the same unsigned type for the comparison.
            EXPECT_EQ(uint32_t(ND_LOG_INFO), record.level);
            // The user-action log appends its own fields after a tab.
            lines.push_back(record.message.substr(0, record.message.find('\t')));
        }
        const std::string line = std::string("User: no more update notifications for portal ") +
                                 row.host + " in scenario (3.6.3.017 -> 3.7.0.005)";
        // Not Now closes twice (the button's own close, then the skip's), but the second close
        // finds the window already closed and delivers no close event: stored and logged once.
        const size_t times = row.checked ? 1 : 0;
        // Builds a list with the line once for a checked box and an empty list otherwise, so both
        // a missing and a repeated log line fail.
        EXPECT_EQ(std::vector<std::string>(times, line), lines);
    }
}

// A controller over the recording bridge; the bridge answers as the client bridge does, from its
// own thread through SendResponse, and the controller gets the answers queued.
class UpdateCourse
{
public:
    // The factory keeps a second pointer to the bridge it hands to the controller, which is how
    // the test reaches the bridge to read requests and send answers.
    UpdateCourse()
        : controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; }))
    {
    }
    ~UpdateCourse()
    {
        // The order matters: the requests are taken while the bridge still exists, and the
        // progress window is asked for while the controller does. With no download started, that
        // pointer may be null, which delete accepts.
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        delete controller->GetProgressWindow();
        delete controller;
        // Carries out pending deleteLater() calls now; otherwise objects waiting for the event
        // loop would still be counted when TearDown compares the live requests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    UpdateCourse(const UpdateCourse&) = delete;
    UpdateCourse& operator=(const UpdateCourse&) = delete;

    // The software-update requests the bridge received so far, as operations, in order.
    std::vector<int> Operations()
    {
        // Gives both threads a turn before the list is read: first the events pending here, then
        // an empty call on the bridge's thread.
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<int> operations;
        // The type test guards the static_cast, which would be undefined on a request of another
        // class. The requests stay with the bridge, so successive calls return a growing list:
        // {0}, then {0, 2}, then {0, 2, 3, 3}.
        for (const auto& entry : bridge->Requests())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_SOFTWARE_UPDATE)
                operations.push_back(
                    static_cast<NDRequestResponseSoftwareUpdate*>(entry.request)->GetOperation());
        return operations;
    }
    // Sends the answer from the bridge's thread and waits until the controller has taken it.
    void Answer(const std::function<void(NDRequestResponseSoftwareUpdate*)>& fill)
    {
        auto* answer = new NDRequestResponseSoftwareUpdate();
        fill(answer);
        // Set up before sending, as the answer may be deleted at any time afterwards. The QPointer
        // turns null on that deletion, which is the sign that the controller is done with it.
        QPointer<NDRequestResponse> guard(answer);
        bridge->RunOnBridgeThread([&] { bridge->SendResponse(answer); });
        // Processes events while waiting, so the queued answer can be delivered here. On a timeout
        // ASSERT leaves only this function; the calling test goes on with its failure recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 20000));
    }
    void VersionAnswer(int operation, const QString& tag)
    {
        Answer(
            [&](NDRequestResponseSoftwareUpdate* answer)
            {
                answer->SetOperation(operation);
                answer->SetPortalVersion(tag);
                answer->SetDownloadUrl(QString::fromLatin1(kAddress));
                answer->SetServer(QString::fromLatin1(kHost));
            });
    }
    // Progress reports use state 0 with a percentage; the answer to a cancel uses state 2 and
    // leaves the progress at its default.
    void DownloadAnswer(int state, double progress = 0)
    {
        Answer(
            [&](NDRequestResponseSoftwareUpdate* answer)
            {
                answer->SetOperation(2);
                answer->SetDownloadState(state);
                answer->SetProgress(progress);
            });
    }
    NDSoftwareUpdateWindow* Offer() const
    {
        // Null when the controller has no offer window or holds one of another class.
        return qobject_cast<NDSoftwareUpdateWindow*>(controller->GetSoftwareUpdateWindow());
    }

    // Declared before the controller on purpose: members are initialized in this order, so a
    // factory called from within the controller's constructor sets the pointer after this nullptr
    // and is not overwritten by it.
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
};

// Follows one update from the check to a cancelled download, then starts another. The offer and
// the progress window are both driven through the controller, and the bridge's request list shows
// what each step asked for.
TEST_F(NDSoftwareUpdateWindowTest, OfferInstallProgressAndCancelThroughTheController)
{
    UpdateCourse course;
    course.controller->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    course.controller->OnCheckForUpdate(true);
    ASSERT_EQ(std::vector<int>{0}, course.Operations());
    // The tag carries plain numbers, and the last one is padded to three digits for display:
    // 3_7_0_5 appears as 3.7.0.005.
    course.VersionAnswer(0, QStringLiteral("TAG_ND_3_7_0_5"));
    // A QPointer, as the controller owns the decision when the offer is deleted; the checks would
    // then meet null and not a dangling address.
    QPointer<NDSoftwareUpdateWindow> offer = course.Offer();
    ASSERT_NE(nullptr, offer.data());
    EXPECT_TRUE(offer->isVisible());
    EXPECT_EQ(kOffered, offer->GetNewVersion().toStdString());
    EXPECT_EQ("Cancel", LeftButton(*offer)->text().toStdString());
    EXPECT_EQ("An updated NabroDesktop 3.7.0.005\nis available. Would you like to install it?",
              offer->findChild<QLabel*>(QStringLiteral("ExplanationLabel"))->text().toStdString());

    // Install: the offer closes, the progress window shows the message as its title, at 0.
    QTest::mouseClick(InstallButton(*offer), Qt::LeftButton);
    EXPECT_FALSE(offer->isVisible());
    NDProgressWindow* progress = course.controller->GetProgressWindow();
    ASSERT_NE(nullptr, progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(QString::fromUtf16(u"Downloading update\u2026"), progress->windowTitle());
    auto* bar = progress->findChild<QProgressBar*>(QStringLiteral("progressBarInProgressWnd"));
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(0, bar->value());
    // The 0 is the earlier version check; pressing Install added the 2.
    EXPECT_EQ((std::vector<int>{0, 2}), course.Operations());

    // Progress answers move the bar; the finished 100 leaves it at its last value.
    course.DownloadAnswer(0, 12.0);
    EXPECT_EQ(12, bar->value());
    course.DownloadAnswer(0, 50.0);
    EXPECT_EQ(50, bar->value());
    course.DownloadAnswer(0, 100.0);
    // The bar's range ends at 99 and QProgressBar ignores a value outside its range, so 100 could
    // not be displayed in any case.
    EXPECT_EQ(50, bar->value());

    // Two presses of Cancel: two signals, two cancels to the bridge, still shown and cancelled.
    QSignalSpy cancelled(progress, &NDProgressWindow::CancelPressed);
    auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("ProgressWindowCancelButton"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(2, cancelled.count());
    EXPECT_TRUE(progress->IsCancelled());
    EXPECT_TRUE(progress->isVisible());
    // Each press adds its own 3. The window waits for the bridge's answer and does not hide on the
    // press itself.
    EXPECT_EQ((std::vector<int>{0, 2, 3, 3}), course.Operations());
    // The bridge's cancelled answer hides the window.
    course.DownloadAnswer(2);
    EXPECT_FALSE(progress->isVisible());

    // The next download starts shown, not cancelled, at 0.
    course.controller->OnUpdateStartDownload(false);
    // The same window object is used again, which is why the bar and cancel pointers found earlier
    // are still valid here.
    EXPECT_EQ(progress, course.controller->GetProgressWindow());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(progress->IsCancelled());
    // Starts over from the 50 that the cancelled download left behind.
    EXPECT_EQ(0, bar->value());

    // A language change re-reads the button and keeps the title.
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_AUX_WINDOWS_DE_QM)));
    QCoreApplication::installTranslator(&german);
    // Emitted by hand, since installing a translator does not raise the controller's own signal.
    emit course.controller->LanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_EQ("Abbrechen", cancel->text().toStdString());
    // The accessible name is not a translated text and has to stay the same in each language.
    EXPECT_EQ("cancelBtn", cancel->accessibleName().toStdString());
    EXPECT_EQ(QString::fromUtf16(u"Downloading update\u2026"), progress->windowTitle());
    // The German texts have to be gone before the next signal, so that the button finds the
    // fixture's English catalogue again.
    QCoreApplication::removeTranslator(&german);
    emit course.controller->LanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ("Cancel", cancel->text().toStdString());
    course.DownloadAnswer(2);
    EXPECT_FALSE(progress->isVisible());
}

// Checks the progress window without a download: its widget tree and defaults first, then its
// reaction to direct calls, and last how it treats stored bounds.
TEST_F(NDSoftwareUpdateWindowTest, ProgressWindowFormAsDescribed)
{
    NDController controller(nullptr);
    NDProgressWindow window(nullptr, &controller);
    EXPECT_EQ("NDProgressWindow", window.objectName().toStdString());
    EXPECT_EQ(QSize(500, 200), window.size());
    EXPECT_EQ("Form", window.windowTitle().toStdString());
    // Read from the outside in: the last name of each row is the first name of the next, from
    // ClientArea down to ProgressWindowWidget, the parent of the bar and the button.
    const NDFormNest nests[] = {
        {"ClientArea", "NDProgressWindow", "verticalLayout_10", 0, {0, 0, 0, 0}, "Content_3"},
        {"Content_3", "ClientArea", "verticalLayout_11", 0, {0, 0, 0, 0}, "StatusWindowClient"},
        {"StatusWindowClient",
         "Content_3",
         "verticalLayout_12",
         0,
         {5, 5, 5, 0},
         "BottomWidget_Progress"},
        {"BottomWidget_Progress",
         "StatusWindowClient",
         "verticalLayout_13",
         3,
         {0, 0, 0, 0},
         "ProgressWindowWidget"},
    };
    // A fatal failure inside the helper returns only from the helper; this wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(NDExpectFormNests(window, nests));
    EXPECT_EQ(QRect(0, 0, 500, 200),
              window.findChild<QWidget*>(QStringLiteral("ClientArea"))->geometry());
    auto* content = window.findChild<QWidget*>(QStringLiteral("Content_3"));
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    auto* inner = window.findChild<QWidget*>(QStringLiteral("ProgressWindowWidget"));
    EXPECT_EQ(11, inner->font().pointSize());
    EXPECT_EQ(QFont::Normal, inner->font().weight());
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("ProgressWindowCancelButton"));
    ASSERT_NE(nullptr, cancel);
    EXPECT_EQ(inner, cancel->parentWidget());
    EXPECT_EQ(QRect(200, 120, 100, 25), cancel->geometry());
    EXPECT_EQ(Qt::PointingHandCursor, cancel->cursor().shape());
    EXPECT_EQ("cancelBtn", cancel->accessibleName().toStdString());
    EXPECT_EQ("Cancel", cancel->text().toStdString());
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBarInProgressWnd"));
    ASSERT_NE(nullptr, bar);
    EXPECT_EQ(inner, bar->parentWidget());
    EXPECT_EQ(QRect(40, 70, 431, 23), bar->geometry());
    EXPECT_EQ(0, bar->minimum());
    EXPECT_EQ(99, bar->maximum());
    // 24 is the form's own starting value. In the course through the controller the bar reads 0
    // once a download has started.
    EXPECT_EQ(24, bar->value());
    EXPECT_FALSE(window.IsCancelled());

    // Shown with no message the title stays; OnHide hides for any reason.
    window.show();
    EXPECT_EQ("Form", window.windowTitle().toStdString());
    NDTestLogCapture capture;
    window.OnProgressUpdate(7);
    EXPECT_EQ(7, bar->value());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Progress window - (7)"));
    window.OnHide(5);
    EXPECT_FALSE(window.isVisible());

    // Hiding stores the bounds, but a window shown later is not moved to them.
    NDSettings()->sync();
    // The write above went through the settings object, hence the sync before the file is read.
    EXPECT_NE("<missing>", NDTestConfigParserRead("NDProgressWindow", "bounds"));
    // A position unlike the (10, 20) used below, so a window that was moved to its stored bounds
    // would be noticed.
    NDSettingsWrite(QStringLiteral("NDProgressWindow"), QStringLiteral("bounds"),
                    QRect(300, 310, 500, 200));
    NDProgressWindow later(nullptr, &controller);
    later.move(10, 20);
    later.show();
    EXPECT_EQ(QPoint(10, 20), later.pos());
    later.OnHide(0);
    // The fixture clears only the "upgrade" section, so this one has to be removed here to keep it
    // from later tests.
    NDSettings()->remove(QStringLiteral("NDProgressWindow"));
}
}  // namespace

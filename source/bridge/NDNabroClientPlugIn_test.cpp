// The client bridge over the scripted client library, with a harness where the controller stands.

#include "NDNabroClientPlugIn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "NDApplication.h"
#include "NDCallWindow.h"
#include "NDClientRecordWriter.h"
#include "NDController.h"
#include "NDControllerHarness.h"
#include "NDCustomizationManager.h"
#include "NDFeccFsm.h"
#include "NDGUIException.h"
#include "NDLog.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponsePortalInfo.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseShareFloatingEvent.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseUserMessage.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDScriptedClientLibrary.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDTmpRequestHandler.h"
#include "NabroClientPortalRecords.h"

namespace
{
// The name has 13 characters, so it fits the 15 that Linux keeps of a thread's name, and reading
// it back from /proc gives it whole. The slot hook's object name and the thread part of a log line
// are compared with the same text, so renaming the bridge thread means changing this constant and
// the literals further down.
const std::string kNDBridgeTestThread = "ND-NC Plug-In";

// Qt's own warnings (timers of another thread and the like) while a test runs.
std::mutex gNDBridgeTestQtMutex;
// Filled by the handler below from whichever thread Qt warns on, so reads and writes take the
// mutex above. SetUp empties it, which keeps one test's warnings out of the next one's checks.
std::vector<QString> gNDBridgeTestQtMessages;
// Qt calls a message handler on the thread that logs, which may be the bridge thread while the
// test thread is reading, hence the lock inside. The handler stores the text and prints nothing,
// so while it is installed a Qt warning shows up just through QtWarned.
void NDBridgeTestQtHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    std::lock_guard<std::mutex> lock(gNDBridgeTestQtMutex);
    gNDBridgeTestQtMessages.push_back(message);
}

// Asks the operating system instead of Qt: each entry of /proc/self/task is one live thread of
// this process, and its comm file holds the thread's name. This also sees a thread whose QThread
// object is already gone, which is what the tests of a failed start and of the bridge's end need.
bool NDBridgeTestThreadExists()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        // The kernel ends comm with a newline, so the text is trimmed before the comparison. A
        // thread that ends between the listing and the open just makes the open fail, and the
        // search goes on with the next entry.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ND-NC Plug-In")
            return true;
    }
    return false;
}

// Shortens the pauses that tests sit through: the window pause goes from 1000 ms to 20 and the
// layout delay from 100 ms to 30. The call-attempt interval keeps its normal 10000 ms, long enough
// that a test can still find the timer running after it was started. The remaining timings stay at
// their defaults.
NDBridgeTimings NDBridgeTestTimings()
{
    NDBridgeTimings t;
    t.registerWindowWaitMs = 20;
    t.getLayoutMs = 30;
    t.callAttemptMs = 10000;
    return t;
}

// Logged by the bridge at the level, with the text as the whole message before the thread name.
bool NDBridgeTestLogged(const NDTestLogCapture& capture, int level, const std::string& text,
                        const std::string& thread = std::string())
{
    // Looks through every captured line so far, so a line from an earlier step of the same test
    // also counts. Where a test must know that a line is new, it counts before and after, or uses
    // a fresh capture.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
    {
        if (static_cast<int>(record.level) != level)
            continue;
        // The tab and bracket after the text make the match exact at its end: "Resized (640, 360)"
        // does not match a longer message that merely begins so. With an empty thread the
        // comparison stops after the bracket and accepts a line of whichever thread. With a thread
        // it runs on through the name, without the closing bracket.
        const std::string whole = text + "\t[" + thread;
        if (record.message.compare(0, whole.size(), whole) == 0)
            return true;
    }
    return false;
}

// How many times the bridge logged the text at the level, on any thread.
size_t NDBridgeTestLogCount(const NDTestLogCapture& capture, int level, const std::string& text)
{
    size_t count = 0;
    const std::string whole = text + "\t[";
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (static_cast<int>(record.level) == level &&
            record.message.compare(0, whole.size(), whole) == 0)
            ++count;
    return count;
}

// Matches by the start of the message alone, whatever its level and thread, and gives the position
// of the first match, or -1 when there is none. Tests use it in two ways: comparing two positions
// proves which line came first, and -1 proves that a line was not written.
int NDBridgeTestLogIndex(const NDTestLogCapture& capture, const std::string& start)
{
    const std::vector<NDTestLogRecord> records = capture.Records("AppGui");
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].message.compare(0, start.size(), start) == 0)
            return static_cast<int>(i);
    return -1;
}

// One entry into the bridge's out-event slot as the hook saw it, with a copy of the payload and
// the name of the thread it ran on. An empty payload alone cannot tell a null pointer from an
// empty block, so nullParam keeps that difference.
struct NDBridgeTestSlotEntry
{
    bool privateEvent;
    uint32_t event;
    QByteArray payload;
    bool nullParam;
    QString thread;
};

// One bridge over one scripted library; ended as the controller ends it.
class NDBridgeFixture : public ::testing::Test
{
protected:
    // Prepares the options but makes no bridge, so a test can still change timings, actions or the
    // allocator, or script the library, before it calls MakeBridge. Changes to the options after
    // that call come too late for the running bridge's construction.
    void SetUp() override
    {
        // The count of living messages is taken as a starting value instead of assuming zero, so
        // objects that something else in the process keeps alive do not fail this test. TearDown
        // expects exactly the same number again.
        liveAtStart = NDRequestResponseLiveCount();
        // Whether the clean-up request for the call window was already sent is kept beyond a
        // single bridge object. Without this reset, the private calls a window test sees would
        // depend on which tests ran before it.
        NDNabroClientPlugIn::ResetCallWindowAutoCleanForTest();
        {
            std::lock_guard<std::mutex> lock(gNDBridgeTestQtMutex);
            gNDBridgeTestQtMessages.clear();
        }
        previousHandler = qInstallMessageHandler(NDBridgeTestQtHandler);
        options.timings = NDBridgeTestTimings();
        // The bridge calls this hook from its slots on its own thread, while the test thread reads
        // the entries. It captures the fixture, so the bridge has to be ended before the fixture's
        // members go, which TearDown sees to.
        options.outEventSlotHook =
            [this](bool privateEvent, uint32_t event, const void* param, NabroUint size)
        {
            // The entry is built before the lock is taken: it copies size bytes out of the
            // parameter and notes the current thread's name. The lock then covers just the push,
            // so a test that polls the entries holds the bridge thread up as little as possible.
            NDBridgeTestSlotEntry entry{
                privateEvent, event,
                QByteArray(static_cast<const char*>(param), static_cast<int>(size)),
                param == nullptr, QThread::currentThread()->objectName()};
            std::lock_guard<std::mutex> lock(slotMutex);
            slotEntries.push_back(std::move(entry));
        };
    }

    // The order matters. The bridge ends first, so that messages it still holds are deleted before
    // they are counted and warnings given during its end are still caught. After that the previous
    // Qt handler returns, and the count of living messages must be back at its starting value.
    void TearDown() override
    {
        EndBridge();
        qInstallMessageHandler(previousHandler);
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
    }

    // The bridge starts the library inside its constructor, and the harness connects afterwards,
    // as a controller does. If the start fails the constructor throws, bridge stays empty and no
    // harness is made, so the later EndBridge has nothing to do.
    void MakeBridge()
    {
        bridge = std::make_unique<NDNabroClientPlugIn>(library.Api(), options);
        harness = std::make_unique<NDControllerHarness>(bridge.get());
    }

    // Ends the bridge's thread with quit and wait, then destroys the bridge on the calling thread,
    // where its destructor stops the library. The harness goes last because the bridge may still
    // post to it while it ends.
    void EndBridge()
    {
        // Makes a second call harmless. Many tests end the bridge themselves to look at the
        // result, and TearDown calls this again. It also covers a bridge whose constructor threw.
        if (!bridge)
            return;
        bridge->quit();
        bridge->wait();
        bridge.reset();
        harness.reset();
    }

    // Runs the function on the bridge thread and waits for it.
    void OnBridge(const std::function<void()>& function)
    {
        // The bridge object lives on its own thread, so the function runs there, behind events
        // queued earlier. That is why an empty function serves as a fence: when the call returns,
        // the slots queued before it have finished. The calling thread is blocked meanwhile, so a
        // bridge slot that waits for this thread must be served first, or both wait for ever. The
        // bridge's event loop must still be running.
        QMetaObject::invokeMethod(bridge.get(), function, Qt::BlockingQueuedConnection);
    }

    // Returns a copy made under the lock, since the bridge thread may be appending at the same
    // moment. A loop over the result therefore sees one fixed state and not later arrivals.
    std::vector<NDBridgeTestSlotEntry> SlotEntries()
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        return slotEntries;
    }

    // The count is the total since the test began, not the number of new entries, so callers add
    // what they expect to the size they saw before. An entry shows that the slot was entered, not
    // that it has finished; tests that look at its effects follow with an empty OnBridge.
    bool WaitForSlots(size_t count, int timeoutMs = 5000)
    {
        return NDBridgeTestWaitUntil([&] { return SlotEntries().size() >= count; }, timeoutMs);
    }

    // Filters a snapshot of the library's call list and keeps its order, so the positions in the
    // result can be used to check which call came first.
    std::vector<NDScriptedClientLibrary::Call> CallsOf(const std::string& function)
    {
        std::vector<NDScriptedClientLibrary::Call> found;
        for (const auto& call : library.Calls())
            if (call.function == function)
                found.push_back(call);
        return found;
    }

    // Private requests travel through the ordinary SendRequest under one common number,
    // NABRO_CLIENT_REQUEST_PRIVATE. The number that tells them apart sits in the envelope and is
    // found in privateNumber, so tests compare that and not number.
    std::vector<NDScriptedClientLibrary::Call> PrivateCalls()
    {
        std::vector<NDScriptedClientLibrary::Call> found;
        for (const auto& call : CallsOf("SendRequest"))
            if (call.number == NABRO_CLIENT_REQUEST_PRIVATE)
                found.push_back(call);
        return found;
    }

    // Tests pass "Timers", a word that Qt's warnings about starting or stopping a timer from a
    // foreign thread contain. A false answer after the bridge's end therefore shows that its
    // timers were stopped on the thread they belong to.
    static bool QtWarned(const QString& part)
    {
        std::lock_guard<std::mutex> lock(gNDBridgeTestQtMutex);
        for (const QString& message : gNDBridgeTestQtMessages)
            if (message.contains(part))
                return true;
        return false;
    }

    // The library's last calls: its stop, then its uninitialisation on the given thread.
    void ExpectTheLibraryEndedOn(const QString& thread)
    {
        const auto after = library.Calls();
        // Guards the index two lines down, which would wrap around on a shorter list. A failed
        // ASSERT leaves just this helper, so the calling test goes on with its remaining checks.
        ASSERT_GE(after.size(), 2u);
        EXPECT_EQ(after[after.size() - 2].function, "Stop");
        EXPECT_EQ(after.back().function, "Uninitialize");
        EXPECT_EQ(after.back().thread, thread);
        EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Successfully shutdown NabroClient"));
    }

    int liveAtStart = 0;
    QtMessageHandler previousHandler = nullptr;
    NDTestLogCapture capture;
    NDScriptedClientLibrary library;
    NDBridgeOptions options;
    // Members are destroyed in reverse order, so the library, declared before the bridge, outlives
    // it. The mutex and the entries below are declared after it and would go first, which is
    // harmless because TearDown has ended the bridge by then and the hook no longer writes to
    // them.
    std::unique_ptr<NDNabroClientPlugIn> bridge;
    std::unique_ptr<NDControllerHarness> harness;
    std::mutex slotMutex;
    std::vector<NDBridgeTestSlotEntry> slotEntries;
};

// ---- Construction, start failure, teardown ----

using NDBridgeLifecycle = NDBridgeFixture;

// Checks the calls the constructor makes from the test's own thread, then the values given to the
// library's start, then the way back. The library must be started after the bridge's thread
// exists, and its calls must not come from that thread.
TEST_F(NDBridgeLifecycle, StartsTheLibraryOnTheGuiThreadInOrderWithItsParameters)
{
    MakeBridge();
    EXPECT_TRUE(NDBridgeTestThreadExists());
    // A QThread object normally belongs to the thread that created it. The bridge belongs to the
    // thread it represents, which is why queued calls and slots addressed to it run there;
    // OnBridge depends on this.
    EXPECT_EQ(bridge->thread(), bridge.get());
    EXPECT_EQ(NDNabroClientPlugIn::GetInstance(), bridge.get());

    const QString gui = NDScriptedClientLibrary::CurrentThreadName();
    const auto calls = library.Calls();
    ASSERT_GE(calls.size(), 4u);
    // The first four calls must come in exactly this order, each on the thread that makes the
    // bridge. Later calls are allowed, so the list is checked from its front and its size just has
    // to be four or more.
    const std::vector<std::string> order = {"SetMaxLogFiles", "Initialize",
                                            "SetDeviceListChangePolicy", "Start"};
    for (size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ(calls[i].function, order[i]);
        EXPECT_EQ(calls[i].thread, gui) << order[i];
    }
    EXPECT_EQ(calls[0].number, 10u);
    EXPECT_TRUE(calls[1].nullCallback);
    EXPECT_EQ(calls[2].number, 0u);
    EXPECT_EQ(calls[2].second, 1u);

    const auto started = library.Started();
    EXPECT_EQ(started.filter,
              "FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@RuxApp "
              "INFO@App INFO@AppGuiUser INFO@AppWebProxy");
    EXPECT_EQ(started.logSize, 50000000u);
    // The expected directory is asked of the same function the program uses, so the check holds
    // for whichever home directory runs the test. The ending is then checked separately, and the
    // second directory must equal the first.
    QString dataPath;
    NDGetUserDataPath(&dataPath);
    EXPECT_EQ(started.dataDirectory, dataPath.toStdString());
    EXPECT_TRUE(QString::fromStdString(started.dataDirectory).endsWith("/.nabro/NabroDesktop/"));
    EXPECT_EQ(started.secondDirectory, started.dataDirectory);
    EXPECT_EQ(started.prefix, "NabroDesktop_");
    const std::vector<std::string> texts = {"\\Nabro\\Nabro Desktop\\",
                                            "SOFTWARE\\Nabro\\Nabro Desktop\\",
                                            "NabroDesktop",
                                            "TAG_ND_3_6_3_017",
                                            "\\Nabro Desktop\\",
                                            "\\Nabro"};
    EXPECT_EQ(started.texts, texts);
    EXPECT_EQ(started.firstCertificate, "<null>");
    EXPECT_EQ(started.secondCertificate, "<null>");
    EXPECT_EQ(started.helperPort, 63457u);
    // The library must get the program's arguments unchanged and in order. They are converted one
    // by one because the double keeps standard strings while Qt hands out QStrings.
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toStdString());
    EXPECT_EQ(started.arguments, arguments);
    // The start needs a video rectangle before a window has been registered, so a fixed 800 by 400
    // at the origin is passed. The real area follows later with RegisterCallWindow.
    EXPECT_EQ(started.videoRect.x, 0);
    EXPECT_EQ(started.videoRect.y, 0);
    EXPECT_EQ(started.videoRect.width, 800u);
    EXPECT_EQ(started.videoRect.height, 400u);
    EXPECT_EQ(started.userData, "Dummy data");
    EXPECT_FALSE(started.roomSystemMode);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Successfully initialized NabroClient"));
    EXPECT_EQ(library.GetState(), NDScriptedClientLibrary::State::Started);

    // Ended as the controller ends it: the thread first, then the library on this thread.
    EndBridge();
    // The system thread may still be leaving for a moment after the wait returned.
    EXPECT_TRUE(NDBridgeTestWaitUntil([] { return !NDBridgeTestThreadExists(); }, 20000));
    // The library has to be stopped first and uninitialised second, by the thread that started it
    // and not by the bridge thread, which is gone at this point.
    ExpectTheLibraryEndedOn(gui);
    EXPECT_EQ(NDNabroClientPlugIn::GetInstance(), nullptr);
    EXPECT_FALSE(QtWarned(QStringLiteral("Timers")));
}

// When the library refuses to start, the constructor throws, and a destructor does not run for an
// object whose constructor threw. Everything the constructor had set up by then, the thread and
// the global instance pointer above all, must therefore be taken down by the constructor itself.
// The checks after the catch look at just that.
TEST_F(NDBridgeLifecycle, AFailedStartThrowsAndLeavesNoThread)
{
    library.SetStartResult(false);
    try
    {
        MakeBridge();
        FAIL() << "no exception";
    }
    catch (const NDGUIException& exception)
    {
        // The two numbers and both texts are what a user interface can show, so they are compared
        // as they stand. An exception of another type would not be caught here and would fail the
        // test.
        EXPECT_EQ(exception.kind, 2);
        EXPECT_EQ(exception.secondCode, 3);
        EXPECT_EQ(exception.message,
                  "Unable to start NabroDesktop, most likely because it's already running.");
        EXPECT_EQ(exception.advice,
                  "If this is not the case, please contact your software vendor.");
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING, "FAILED to initialize NabroClient"));
    // The system thread may still be leaving for a moment after the wait returned.
    EXPECT_TRUE(NDBridgeTestWaitUntil([] { return !NDBridgeTestThreadExists(); }, 20000));
    EXPECT_EQ(NDNabroClientPlugIn::GetInstance(), nullptr);
    // The library still holds the callback: a late event is dropped.
    library.Emit(NABRO_CLIENT_OUT_EVENT_FIRST, QByteArray("late", 4));
    // Runs what the emission may have queued, so that an event that slipped through would be
    // recorded before the entries are found empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(SlotEntries().empty());
}

// A library that refuses to stop still holds the callback and may go on reporting. The bridge must
// then leave it initialised, yet it is destroyed all the same, so the callback has to look up the
// current instance and give up when there is none.
TEST_F(NDBridgeLifecycle, AFailedStopKeepsTheLibraryAndLaterEventsFindNoBridge)
{
    library.SetStopResult(false);
    MakeBridge();
    EndBridge();
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING, "FAILED to shutdown NabroClient"));
    EXPECT_TRUE(CallsOf("Uninitialize").empty());
    // The two emissions below prove something only if the library still has a callback to call, so
    // the test stops here if it was taken away.
    ASSERT_TRUE(library.HasCallback());
    // Would touch the destroyed bridge (AddressSanitizer) if the callback still found it.
    library.Emit(150, QByteArray(16, 'x'));
    library.Emit(200200, QByteArray(16, 'y'));
    EXPECT_TRUE(SlotEntries().empty());
}

// Reads the default values of the timings and options without making a bridge. The fixture
// shortens some timings for the other tests, so nothing else would notice a changed default.
TEST_F(NDBridgeLifecycle, TheProgramsTimingsAreTheDesignedOnes)
{
    const NDBridgeTimings t;
    // Each pair holds the value of a field and the milliseconds expected of it. A failure names
    // the entry by its index from zero: "entry 3" is registerWindowWaitMs. A new timing needs a
    // pair of its own to be covered.
    const std::vector<std::pair<int, int>> values = {
        {t.shutdownMs, 5000},
        {t.fileDownloadMs, 5000},
        {t.callAttemptMs, 10000},
        {t.registerWindowWaitMs, 1000},
        {t.getLayoutMs, 100},
        {t.getSelfViewMs, 100},
        {t.addShareMs, 3000},
        {t.gridLayoutMs, 100},
        {t.preferredLayoutMs, 100},
        {t.delayedJoinAsUserMs, 1000},
        {t.delayedJoinAsUserSamlMs, 1500},
        {t.visibleAttendeesMs, 1000},
        {t.getLayoutLaterMs, 1000},
        {t.attendeesFromPortalMs, 500},
        {t.conferenceIdMs, 2000},
        {t.retryPortalFeaturesMs, 5000},
        {t.registryMaxAgeMs, 500000},
        {t.quitAnswerMs, 5000},
        {t.feccControlMs, 60000},
        {t.fakeEventMs, 1000},
    };
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i].first, values[i].second) << "entry " << i;
    // The hook and the allocator are std::function members, and an empty one converts to false.
    // The program itself thus runs without the test hook and with the bridge's normal allocation.
    const NDBridgeOptions program;
    EXPECT_EQ(program.helperPort, 63457u);
    EXPECT_EQ(program.rootFolder, "/");
    EXPECT_FALSE(program.outEventSlotHook);
    EXPECT_FALSE(program.allocate);
}

TEST_F(NDBridgeLifecycle, TheTimersHaveTheirIntervalsAndLiveOnTheBridgeThread)
{
    // Puts back the default timings that SetUp replaced, because this test compares the real
    // intervals: 5000 ms once for the shutdown, 5000 and 10000 ms repeating for the download and
    // the call attempt.
    options.timings = NDBridgeTimings();
    MakeBridge();
    EXPECT_EQ(bridge->GetShutdownTimer()->interval(), 5000);
    EXPECT_TRUE(bridge->GetShutdownTimer()->isSingleShot());
    EXPECT_EQ(bridge->GetFileDownloadTimer()->interval(), 5000);
    EXPECT_FALSE(bridge->GetFileDownloadTimer()->isSingleShot());
    EXPECT_EQ(bridge->GetCallAttemptTimer()->interval(), 10000);
    EXPECT_FALSE(bridge->GetCallAttemptTimer()->isSingleShot());
    for (QTimer* timer : {bridge->GetShutdownTimer(), bridge->GetFileDownloadTimer(),
                          bridge->GetCallAttemptTimer()})
    {
        // A QTimer can be started and stopped just from the thread it belongs to, so each of the
        // three must belong to the bridge thread even though the bridge is constructed by another
        // one. None may be running before something asks for it.
        EXPECT_EQ(timer->thread(), bridge.get());
        EXPECT_FALSE(timer->isActive());
    }
    // A running timer at the end is stopped on its own thread.
    OnBridge([&]
             { bridge->SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0); });
    EndBridge();
    EXPECT_FALSE(QtWarned(QStringLiteral("Timers")));
}

// A camera-control machine still on when the bridge ends (the program closed during a call) goes
// with the bridge thread that made it: released later by the owner on its own thread, its states
// and timer would outlive the thread they belong to (the bridge host crashed so at its end).
TEST_F(NDBridgeLifecycle, ACameraControlMachineStillOnIsReleasedOnTheBridgeThread)
{
    MakeBridge();
    // Written on the bridge thread by the destroyed handler and read here, hence the atomic. It
    // keeps the thread on which the machine's destructor ran, which is the fact under test.
    std::atomic<QThread*> releasedOn{nullptr};
    OnBridge(
        [&]
        {
            NDRequestResponseAttendeeFeccControl control;
            control.SetAttendeeUri(QStringLiteral("sip:ann@p.example"));
            bridge->SetFeccMachine(QSharedPointer<NDFeccFsm>::create(bridge.get(), &control));
            // A connection to a plain function without a context object is called directly by the
            // emitter. destroyed comes from the QObject destructor, so currentThread inside the
            // handler is the thread that deletes the machine.
            QObject::connect(bridge->GetFeccMachine().data(), &QObject::destroyed,
                             [&] { releasedOn = QThread::currentThread(); });
        });
    bridge->quit();
    ASSERT_TRUE(bridge->wait(20000));
    // The bridge has dropped its pointer by the time its thread ends, before the bridge object
    // itself is destroyed. Reading it from here is in order because wait has returned and the
    // thread no longer runs.
    EXPECT_TRUE(bridge->GetFeccMachine().isNull());
    EXPECT_EQ(releasedOn.load(), bridge.get());
    // As EndBridge does, without asking the ended thread to clear the machines first.
    QCoreApplication::sendPostedEvents();
    bridge.reset();
    harness.reset();
}

// The owner may reach its wait only once the bridge thread is gone (a busy machine holds it up
// between the quit and the wait): the wait then returns at once, and what the thread released last
// must still be over before the owner frees the bridge's members. Ordered only by the toolkit's
// own lock, which ThreadSanitizer cannot see, the release showed as racing with the bridge's
// destruction (the bridge host ended so at the install helper's quit).
TEST_F(NDBridgeLifecycle, AnOwnerThatFindsTheThreadGoneStillFreesTheBridgeAfterItsEnd)
{
    MakeBridge();
    // Kept apart because the unique pointer is empty by the time the last comparison is made.
    // After the bridge is gone the value serves as an address to compare and is not followed.
    NDNabroClientPlugIn* const bridgeThread = bridge.get();
    const QString gui = NDScriptedClientLibrary::CurrentThreadName();
    std::atomic<QThread*> releasedOn{nullptr};
    std::atomic<bool> made{false};
    // A camera-control machine of a call still on: the thread releases it at its end.
    QMetaObject::invokeMethod(
        bridgeThread,
        [&, bridgeThread]
        {
            // This runs as a queued call instead of through OnBridge, and made is set as its last
            // step. The wait below therefore knows that the machine is set and its destroyed
            // handler connected before the thread is told to quit.
            NDRequestResponseAttendeeFeccControl control;
            control.SetAttendeeUri(QStringLiteral("sip:ann@p.example"));
            bridgeThread->SetFeccMachine(QSharedPointer<NDFeccFsm>::create(bridgeThread, &control));
            QObject::connect(bridgeThread->GetFeccMachine().data(), &QObject::destroyed,
                             [&] { releasedOn = QThread::currentThread(); });
            made = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return made.load(); }, 20000));
    bridge->quit();
    // Without running this thread's event loop, as an owner whose own loop has ended: nothing the
    // thread posted on its way out is taken here before the bridge goes.
    QElapsedTimer clock;
    // The loop below sleeps instead of processing events, with 20 seconds as its limit. It polls
    // isFinished, so the thread has ended before wait is first called, which is the order this
    // test is about.
    clock.start();
    while (!bridge->isFinished() && clock.elapsed() < 20000) QThread::msleep(1);
    ASSERT_TRUE(bridge->isFinished());
    // The thread has already ended, so this returns true at once. The call is still needed: it is
    // the point after which the owner may free what the thread used.
    EXPECT_TRUE(bridge->wait());
    QCoreApplication::sendPostedEvents();
    bridge.reset();
    harness.reset();
    // Checked after the bridge is destroyed: the machine must have gone with the bridge thread at
    // its end, not with the members in the destructor on this thread.
    EXPECT_EQ(releasedOn.load(), bridgeThread);
    // The library still stops and uninitialises on the owner's thread, after the thread's end.
    ExpectTheLibraryEndedOn(gui);
}

// ---- The out-event callback ----

using NDBridgeCallback = NDBridgeFixture;

// Events may come while the library is still starting, before the constructor has returned. The
// early one must be kept and must come out ahead of the later one, both on the bridge thread.
TEST_F(NDBridgeCallback, EventsDuringAndAfterTheStartReachTheBridgeThread)
{
    // Scripted before MakeBridge, because the start that is to send the event runs inside the
    // bridge's constructor. Set later, it would find no start left to act on.
    library.EmitDuringStart(150, QByteArray("during", 6));
    MakeBridge();
    library.Emit(151, QByteArray("after", 5));
    ASSERT_TRUE(WaitForSlots(2));
    const auto entries = SlotEntries();
    EXPECT_EQ(entries[0].event, 150u);
    EXPECT_EQ(entries[0].payload, "during");
    EXPECT_EQ(entries[1].event, 151u);
    for (const auto& entry : entries) EXPECT_EQ(entry.thread.toStdString(), kNDBridgeTestThread);
}

// Tries the numbers at both sides of each limit: 99 to 99999 go to the published slot, 200100 to
// 299999 to the private one, and the numbers around and between these ranges are dropped inside
// the callback.
TEST_F(NDBridgeCallback, NumbersChooseTheSlotOrAreDropped)
{
    MakeBridge();
    struct Row
    {
        uint32_t event;
        int slot;  // 0 dropped, 1 published, 2 private
    };
    const Row rows[] = {{98, 0},     {99, 1},     {99999, 1},  {100000, 0},
                        {200099, 0}, {200100, 2}, {299999, 2}, {300000, 0}};
    size_t expected = 0;
    for (const Row& row : rows)
    {
        // The payload names the event; the library overwrites its buffer right after the call.
        library.Emit(row.event, QByteArray::number(row.event));
        if (row.slot != 0)
            ++expected;
    }
    // Four of the eight rows are accepted, so expected is 4 here. The short wait after it gives a
    // wrongly accepted event the time to appear, before the exact count is checked.
    ASSERT_TRUE(WaitForSlots(expected));
    QTest::qWait(20);
    const auto entries = SlotEntries();
    ASSERT_EQ(entries.size(), expected);
    // Walks the entries in step with the accepted rows: 99 is entry 0, 99999 entry 1, 200100 entry
    // 2 and 299999 entry 3. Dropped rows do not move it, so the order of arrival is checked along
    // with the payloads.
    size_t next = 0;
    for (const Row& row : rows)
    {
        if (row.slot == 0)
            continue;
        EXPECT_EQ(entries[next].event, row.event);
        EXPECT_EQ(entries[next].privateEvent, row.slot == 2) << row.event;
        EXPECT_EQ(entries[next].payload, QByteArray::number(row.event));
        ++next;
    }
}

// An event may come with a null pointer. The callback still makes a block for it, so the slots can
// rely on a pointer that is not null, with a size of zero.
TEST_F(NDBridgeCallback, AnEventWithoutPayloadGetsAnEmptyBlockOfItsOwn)
{
    MakeBridge();
    library.EmitNull(160);
    ASSERT_TRUE(WaitForSlots(1));
    EXPECT_EQ(SlotEntries()[0].event, 160u);
    EXPECT_FALSE(SlotEntries()[0].nullParam);
    EXPECT_TRUE(SlotEntries()[0].payload.isEmpty());
}

TEST_F(NDBridgeCallback, AFailedCopyDropsTheEventWithAnError)
{
    std::atomic<bool> fail{true};
    // Takes the place of the bridge's memory allocation for event copies, so that one event can
    // fail and the next succeed. The flag is atomic because the thread that emits need not be the
    // one that changes it.
    options.allocate = [&fail](size_t size) { return fail.load() ? nullptr : std::malloc(size); };
    MakeBridge();
    // The copy is made inside the callback, so the error is in the log when Emit returns and no
    // wait is needed. The event must not reach a slot, since there is no data to hand over.
    library.Emit(170, QByteArray(16, 'a'));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_ERROR,
                                   "Cannot allocate buffer for private or published OUT event"));
    fail = false;
    library.Emit(171, QByteArray(16, 'b'));
    ASSERT_TRUE(WaitForSlots(1));
    // One entry after two events: the first was dropped for good and not kept for a second
    // attempt, and its failure did not disturb the one that followed.
    EXPECT_EQ(SlotEntries().size(), 1u);
    EXPECT_EQ(SlotEntries()[0].event, 171u);
}

// Two library threads report at the same time, one with published and one with private events.
// Between the threads no order is promised; within each thread nothing may be lost or overtaken.
TEST_F(NDBridgeCallback, EventsOfTwoThreadsArriveInEachThreadsOrder)
{
    MakeBridge();
    constexpr int kCount = 5000;
    library.EmitSequence(180, kCount, 0);
    library.EmitSequence(200300, kCount, 1);
    library.WaitIdle();
    ASSERT_TRUE(WaitForSlots(2 * kCount, 20000));
    // Holds the next counter expected of each thread. A payload is two 32-bit words, the running
    // counter and the number of the sending thread, so an entry with counter 7 of thread 1 must
    // find next[1] at 7 and moves it to 8.
    uint32_t next[2] = {0, 0};
    for (const auto& entry : SlotEntries())
    {
        ASSERT_EQ(entry.payload.size(), 8);
        uint32_t words[2];
        std::memcpy(words, entry.payload.constData(), sizeof words);
        // The word is used as an index into next right below, so a value beyond 1 has to end the
        // test here.
        ASSERT_LT(words[1], 2u);
        EXPECT_EQ(entry.privateEvent, words[1] == 1);
        ASSERT_EQ(words[0], next[words[1]]) << "thread " << words[1];
        ++next[words[1]];
    }
    EXPECT_EQ(next[0], static_cast<uint32_t>(kCount));
    EXPECT_EQ(next[1], static_cast<uint32_t>(kCount));
}

// ---- Request dispatch ----

using NDBridgeDispatch = NDBridgeFixture;

// One request type with the two names its log lines contain: the enumerator in the dispatch line,
// and the handler in the "waits for its feature" line that is looked for when the test knows no
// first line of the handler's own.
struct NDBridgeDispatchRow
{
    int type;
    const char* enumerator;
    const char* handler;
};

// The order of the rows is part of the test, since all of them go to one bridge: 1001 cancels the
// sign-in that 1000 began, and 1004 is refused because the listing of 1002 is still pending. A new
// row also means a new total in the test and, where the handler writes a line of its own, an entry
// in kBuilt.
const NDBridgeDispatchRow kNDBridgeDispatchRows[] = {
    {1000, "ND_REQUEST_TYPE_LOGIN", "LoginRequest"},
    {1001, "ND_REQUEST_TYPE_LOGOUT", "LogoutRequest"},
    {1002, "ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS", "InitialBuddyRequest"},
    {1003, "ND_REQUEST_TYPE_SEARCH_CONTACT", "ContactSearchRequest"},
    {1004, "ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS", "InitialBuddyRequest"},
    {1005, "ND_REQUEST_TYPE_START_MY_CONFERENCE", "StartMyConferenceRequest"},
    {1006, "ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP", "EvaluateResizeSnap"},
    {1008, "ND_REQUEST_TYPE_RESIZE_VIDEO", "ResizeVideo"},
    {1009, "ND_REQUEST_TYPE_LEAVE_CONFERENCE", "LeaveConference"},
    {1010, "ND_REQUEST_TYPE_SET_PREVIEW_MODE", "SetPreviewMode"},
    {1011, "ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE", "SetVolumeOrMute"},
    {1012, "ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN", "QueryMicVolumeGain"},
    {1013, "ND_REQUEST_TYPE_CALL_JOIN_INVITE", "CallJoinOrInvite"},
    {1015, "ND_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL", "AcceptOrDeclineIncomingCall"},
    {1016, "ND_REQUEST_TYPE_ADD_REMOVE_FAVORITES", "AddOrRemoveFromFavorites"},
    {1017, "ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION", "ProcessConfigurationGetOrUpdate"},
    {1018, "ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT", "HandleConferenceLayout"},
    {1019, "ND_REQUEST_TYPE_SCREEN_SHARING_ACTION", "HandleScreenSharingAction"},
    {1021, "ND_REQUEST_TYPE_GET_CALL_STATISTICS", "HandleGetCallStatistics"},
    {1024, "ND_REQUEST_TYPE_LOG_CONTROL", "HandleLogControl"},
    {1027, "ND_REQUEST_TYPE_SOFTWARE_UPDATE", "HandleUpdate"},
    {1028, "ND_REQUEST_TYPE_WEB_PROXY", "HandleWebProxy"},
    {1029, "ND_REQUEST_TYPE_GET_ATTENDEE_LIST", "HandleGetAttendeesListRequest"},
    {1031, "ND_REQUEST_TYPE_ATTENDEE_FECC", "HandleAttendeeFecc"},
    {1033, "ND_REQUEST_TYPE_PIN", "HandlePin"},
    {1036, "ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL", "HandleAttendeeFeccControl"},
    {1037, "ND_REQUEST_TYPE_DTMF", "HandleDtmf"},
    {1038, "ND_REQUEST_TYPE_ECHO_CANCELLATION", "HandleEchoCancellation"},
    {1039, "ND_REQUEST_TYPE_PORTAL_URL_NAV", "HandlePortalURLNav"},
    {1040, "ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE", "HandleGroupChatMessage"},
    {1041, "ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE", "HandlePrivateChatMessage"},
    {1042, "ND_REQUEST_TYPE_AUDIO_DEBUG", "HandleAudioDebug"},
    {1043, "ND_REQUEST_TYPE_ROOM_LOCK", "HandleRoomLock"},
    {1044, "ND_REQUEST_TYPE_ROOM_URL_SETTING", "HandleRoomUrlSetting"},
    {1045, "ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING", "HandleRoomWebcastUrl"},
    {1046, "ND_REQUEST_TYPE_ROOM_PIN", "HandleRoomPin"},
    {1047, "ND_REQUEST_TYPE_ROOM_WEBCAST_PIN", "HandleRoomWebcastPin"},
    {1048, "ND_REQUEST_TYPE_ROOM_MODERATOR_PIN", "HandleRoomModeratorPin"},
    {1049, "ND_REQUEST_TYPE_ROOM_MODERATOR_MODE", "HandleRoomModeratorMode"},
    {1051, "ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST", "HandleJoinLinkAsGuest"},
    {1052, "ND_REQUEST_TYPE_JOIN_LINK_AS_USER", "HandleJoinLinkAsUser"},
    {1053, "ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION", "HandleRoomLinkNotification"},
    {1054, "ND_REQUEST_TYPE_PLUGIN_MESSAGE", "HandlePluginMessage"},
    {1055, "ND_REQUEST_TYPE_INVITE_CONTENT", "HandleRoomInviteContents"},
    {1056, "ND_REQUEST_TYPE_DEVICE_SETUP", "HandleDeviceSetup"},
    {1058, "ND_REQUEST_TYPE_SEARCH_ROOMS", "RoomsForContactRequest"},
    {1059, "ND_REQUEST_TYPE_PLAY_SOUND", "HandlePlaySound"},
    {1061, "ND_REQUEST_TYPE_PORTAL_HISTORY", "HandlePortalHistory"},
    {1062, "ND_REQUEST_TYPE_CONFERENCE_START_STATUS", "HandleConferenceStartStatusRequest"},
    {1063, "ND_REQUEST_TYPE_QUIT", "HandleQuitMessage"},
    {1064, "ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO", "HandleGetEchoGainInfo"},
    {1068, "ND_REQUEST_TYPE_CANCEL_CONFERENCE", "HandleCancelConference"},
    {1069, "ND_REQUEST_TYPE_LECTURE", "HandleLectureMode"},
    {1071, "ND_REQUEST_TYPE_GET_CONTACT_OWNER", "HandleGetContactOwner"},
    {1072, "ND_REQUEST_TYPE_CONTROL_MEETING", "HandleControlMeetingRequest"},
    {1074, "ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL", "HandleGetChangePasswordHtmlUrl"},
    {1076, "ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE", "HandlePortalLoginType"},
    {1077, "ND_REQUEST_TYPE_ACTIVE_USER_AUDIO", "HandleGetActiveUserAudio"},
};

// Sends an empty request of each type in turn and looks for two lines on the bridge thread: the
// dispatch line, and the first line of the handler. At the end it compares which requests were
// answered, and the bridge's end must delete those still waiting.
TEST_F(NDBridgeDispatch, EveryTypeOfTheTableReachesItsHandler)
{
    MakeBridge();
    for (const NDBridgeDispatchRow& row : kNDBridgeDispatchRows)
    {
        // A capture of its own for each row. Several handlers share a first line, such as "Unknown
        // room id", and with one common capture an earlier row's line would satisfy a later one.
        NDTestLogCapture one;
        harness->Send(NDControllerHarness::MakeRequest(row.type));
        // Handlers already built are known by their own first line.
        static const std::map<int, std::pair<int, std::string>> kBuilt = {
            {1005, {ND_LOG_INFO, "Plug-in: Starting to process: Start My Conference"}},
            {1006, {ND_LOG_DEBUG, "EvaluateResizeSnap called"}},
            {1008, {ND_LOG_INFO, "ResizeVideo (w="}},
            {1009, {ND_LOG_DEBUG, "Retaining pendingLeaveConferenceRequest"}},
            {1010, {ND_LOG_DEBUG, "Plug-in: Set Preview Mode request received"}},
            {1013, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_CALL_JOIN_INVITE)"}},
            {1015, {ND_LOG_DEBUG, "Switched to UI"}},
            {1018, {ND_LOG_INFO, "layout subfunction = 0"}},
            {1056, {ND_LOG_WARNING, "Error NABRO_CLIENT_REQUEST_SETUP_CAMERA"}},
            {1059, {ND_LOG_DEBUG, "We will attempt to play sound for req = "}},
            {1062, {ND_LOG_WARNING, "There is no status store"}},
            {1063, {ND_LOG_INFO, "Received quit message from UI"}},
            {1064, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO)"}},
            // The sign-in's handlers (a login type request sends its portal request quietly).
            {1000, {ND_LOG_INFO, "... Login... : LoginRequest:(),())"}},
            // Right after the login of 1000, still under way: the sign-in is cancelled.
            {1001, {ND_LOG_INFO, "... Login... : Sign-in cancelled)"}},
            {1061, {ND_LOG_DEBUG, "We will attempt to get login history"}},
            // The page with a token (the request's kind 0).
            {1074, {ND_LOG_DEBUG, "request made = GetChangePasswordHtmlUrlWithToken"}},
            // Contacts and rooms (an empty request of each).
            {1002, {ND_LOG_DEBUG, "SRCH-- InitialBuddyRequest initiated"}},
            {1003, {ND_LOG_INFO, "SRCH-- Search request. String []"}},
            // The favourites' refresh finds the listing of 1002 pending and is refused, as usual.
            {1004,
             {ND_LOG_INFO,
              "NULL paramter, or pending initial buddy request in progress. aborting"}},
            {1016, {ND_LOG_ERROR, "Request mode is NONE"}},
            // A list of no participants (out of a call) asks for no camera list.
            {1029, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_GET_ATTENDEE_LIST)"}},
            {1043, {ND_LOG_DEBUG, "Room lock query without a conference"}},
            {1058, {ND_LOG_WARNING, "Unknown room id"}},
            {1071, {ND_LOG_DEBUG, "Get contact owner"}},
            // Volume, levels and talkers.
            {1011, {ND_LOG_INFO, "Plug-in: Set Volume or Mute request received"}},
            {1012, {ND_LOG_DEBUG, "Plug-in: Query Mic or Volume Gain request received"}},
            {1077, {ND_LOG_ERROR, "NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS error  4"}},
            // Configuration (a status read), statistics (a refresh) and echo cancellation
            // (the double has no configuration record).
            {1017, {ND_LOG_INFO, "CONF REQ: STATUS"}},
            {1021, {ND_LOG_DEBUG, "Plug-in: Get statistics request received"}},
            {1038, {ND_LOG_WARNING, "Error NABRO_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX"}},
            // Sharing: a request of no known operation.
            {1019, {ND_LOG_INFO, ">> Unknown share request"}},
            // In-call requests: those of the plain class and the quiet ones by the dispatch line.
            {1031, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_ATTENDEE_FECC)"}},
            {1033, {ND_LOG_INFO, "Sending event for video pin"}},
            {1036, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL)"}},
            {1037, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_DTMF)"}},
            {1039, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_PORTAL_URL_NAV)"}},
            {1040, {ND_LOG_INFO, "Sending event for group chat"}},
            {1041, {ND_LOG_INFO, "Sending event for private chat"}},
            {1068, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_CANCEL_CONFERENCE)"}},
            {1069, {ND_LOG_INFO, "request to raise hand"}},
            {1072, {ND_LOG_WARNING, "Failed request - participantId is empty"}},
            // Maintenance, room settings and room links (empty requests).
            {1024, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_LOG_CONTROL)"}},
            {1027, {ND_LOG_DEBUG, "Plug-in: Update request received"}},
            {1028, {ND_LOG_DEBUG, "Plug-in: HandleWebProxy"}},
            {1042, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_AUDIO_DEBUG)"}},
            {1044, {ND_LOG_WARNING, "Unknown room id"}},
            {1045, {ND_LOG_WARNING, "Unknown room id"}},
            {1046, {ND_LOG_WARNING, "Unknown room id"}},
            {1047, {ND_LOG_WARNING, "Unknown room id"}},
            {1048, {ND_LOG_WARNING, "Unknown room id"}},
            {1049, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_ROOM_MODERATOR_MODE)"}},
            {1051, {ND_LOG_INFO, "muteCamera =0"}},
            {1052, {ND_LOG_INFO, "entity from room key"}},
            {1053, {ND_LOG_DEBUG, "controller -> NCP (ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION)"}},
            {1054, {ND_LOG_INFO, "We never received auto login. So nothing to inform"}},
            {1055, {ND_LOG_WARNING, "Unknown room id"}},
        };
        // This type has been sent like the others, but its handler leaves no line to wait for, so
        // the checks below are left out for it.
        if (row.type == 1076)
            continue;
        // Picks the level and text to wait for. A type in kBuilt uses its entry, for 1033 "Sending
        // event for video pin" at INFO; another would be expected to log its handler's name with
        // "waits for its feature" at DEBUG.
        const auto built = kBuilt.find(row.type);
        const int handledLevel = built != kBuilt.end() ? built->second.first : ND_LOG_DEBUG;
        const std::string handled = built != kBuilt.end()
                                        ? built->second.second
                                        : std::string(row.handler) + " waits for its feature";
        ASSERT_TRUE(NDBridgeTestWaitUntil(
            [&]
            {
                for (const NDTestLogRecord& record : one.Records("AppGui"))
                    if (static_cast<int>(record.level) == handledLevel &&
                        record.message.compare(0, handled.size(), handled) == 0 &&
                        record.message.find("ND-NC Plug-In") != std::string::npos)
                        return true;
                return false;
            }))
            << row.type;
        // Every handled type's dispatch line at DEBUG and none at INFO: the handler (or the
        // library under it) logs what the request did.
        const std::string dispatched = std::string("controller -> NCP (") + row.enumerator + ")";
        EXPECT_TRUE(NDBridgeTestLogged(one, ND_LOG_DEBUG, dispatched, kNDBridgeTestThread))
            << row.type;
        EXPECT_FALSE(NDBridgeTestLogged(one, ND_LOG_INFO, dispatched, kNDBridgeTestThread))
            << row.type;
        EXPECT_EQ(NDBridgeTestLogIndex(one, "controller -> NCP (unhandled"), -1);
        if (row.type == 1029)
        {
            EXPECT_EQ(NDBridgeTestLogIndex(one, "Can't obtain Fecc settings"), -1);
        }
    }
    // Pins the number of rows, so a row that is added or lost by mistake is noticed even though
    // the loop itself would pass.
    EXPECT_EQ(std::size(kNDBridgeDispatchRows), 58u);
    // Answered by their handlers: the call of type 0, snap, resize and echo information, the
    // level and talker queries (a failure, from the double); the layout change by its read-back;
    // the refused favourites refresh; the empty in-call list; the status read, the statistics
    // refresh and the echo-cancellation question; the pin, both chats; the meeting control without
    // a participant, with the in-call list that follows it; the web-proxy read.
    ASSERT_TRUE(harness->WaitFor(18));
    std::vector<int> answered;
    for (const auto& item : harness->ReceivedSoFar()) answered.push_back(item.type);
    // Answers come when each handler is done, which need not be the order of sending. Sorting
    // leaves the check to which types were answered and how often; 1029 stands twice because the
    // meeting control is followed by a list too.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<int>{1004, 1006, 1008, 1012, 1013, 1017, 1018, 1021, 1028,
                                          1029, 1029, 1033, 1038, 1040, 1041, 1064, 1072, 1077}));
    // The own conference and the leave wait for their outcome, which the bridge's end deletes.
    EndBridge();
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
}

TEST_F(NDBridgeDispatch, TypesWithoutAHandlerAreLoggedAndDeletedWithoutAnswer)
{
    MakeBridge();
    // Numbers below the first type, above the last one, and in gaps between them. Some of them are
    // known as messages to the controller, such as 1007 and 1075, but as requests to the bridge
    // they have no handler.
    for (int type : {999, 1020, 1030, 1078, 1007, 1075})
    {
        harness->Send(NDControllerHarness::MakeRequest(type));
        const std::string line = "controller -> NCP (unhandled " + std::to_string(type) + ")";
        EXPECT_TRUE(NDBridgeTestWaitUntil(
            [&] { return NDBridgeTestLogged(capture, ND_LOG_INFO, line, kNDBridgeTestThread); }))
            << type;
    }
    // A request object that is not of its type's class never reaches the handler.
    harness->Send(new NDRequestResponse(ND_REQUEST_TYPE_LOGIN));
    // The request just sent carries the login type but is an object of the base class, so it must
    // be dropped before a handler could treat it as a login. The bridge takes ownership even then,
    // and the living count shows that it was deleted.
    EXPECT_TRUE(NDBridgeTestWaitUntil([&] { return NDRequestResponseLiveCount() == liveAtStart; }));
    EXPECT_FALSE(NDBridgeTestLogged(capture, ND_LOG_DEBUG, "LoginRequest waits for its feature",
                                    kNDBridgeTestThread));
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
}

TEST_F(NDBridgeDispatch, AnswersAreStampedAndArriveOnTheGuiThread)
{
    MakeBridge();
    auto* answer = new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT);
    // The id is read before the message is sent. From then on the message belongs to the receiving
    // side and may be gone, so the test keeps the value and not the pointer.
    const int id = answer->GetRequestId();
    OnBridge([&] { bridge->SendResponse(answer); });
    ASSERT_TRUE(harness->WaitFor(1));
    const auto received = harness->ReceivedSoFar()[0];
    EXPECT_EQ(received.what, "response");
    EXPECT_EQ(received.requestId, id);
    EXPECT_TRUE(received.answerTimeStamped);
    EXPECT_EQ(received.thread, "GUI");

    // A null answer is not an error for the caller: it gives a warning and nothing is sent. The
    // count further down stays at 1 after a short wait, which shows that no empty message reached
    // the controller.
    OnBridge([&] { bridge->SendResponse(nullptr); });
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING,
                                   "null response encoutered - response not sent",
                                   kNDBridgeTestThread));
    QTest::qWait(20);
    EXPECT_EQ(harness->ReceivedSoFar().size(), 1u);

    auto* helped = new NDRequestResponse(ND_REQUEST_TYPE_PIN);
    // The log line names the object by its address in hexadecimal. The text is made before the
    // call, because afterwards the receiver owns the object.
    const QString address = QString::number(reinterpret_cast<quintptr>(helped), 16);
    OnBridge([&] { bridge->SendResponseFromHelper(helped); });
    ASSERT_TRUE(harness->WaitFor(2));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG,
                                   " SendResponseFromHelper! (" + address.toStdString() + ")",
                                   kNDBridgeTestThread));
    EXPECT_TRUE(harness->ReceivedSoFar()[1].answerTimeStamped);
}

TEST_F(NDBridgeDispatch, ABurstIsHandledInOrderOnTheBridgeThread)
{
    MakeBridge();
    constexpr int kBurst = 300;
    // The types 5000 to 5299 have no handler, so each request is logged with its number and
    // deleted. That makes the log a record of the order in which the bridge took them.
    for (int i = 0; i < kBurst; ++i) harness->Send(new NDRequestResponse(5000 + i));
    // When the count is back at its starting value, the 300 requests have been handled, since a
    // request without a handler is deleted as its last step.
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return NDRequestResponseLiveCount() == liveAtStart; }));
    int next = 5000;
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
    {
        const std::string start = "controller -> NCP (unhandled ";
        if (record.message.compare(0, start.size(), start) != 0)
            continue;
        // Compares the whole message with its closing bracket, so the number and the thread are
        // both exact. Other lines in between are skipped, but one missing, doubled or misplaced
        // request breaks the count from 5000 up to 5300.
        EXPECT_EQ(record.message, start + std::to_string(next) + ")\t[ND-NC Plug-In]");
        ++next;
    }
    EXPECT_EQ(next, 5000 + kBurst);
}

// ---- The call window, private requests, the synchronous quit ----

using NDBridgeCallWindow = NDBridgeFixture;

TEST_F(NDBridgeCallWindow, TheFirstWindowAsksForAutoCleanAndEachHandsItsIdAndArea)
{
    MakeBridge();
    QWidget window;
    window.resize(640, 360);
    // Two registrations make five private calls: the clean-up request once, then an id and an area
    // for each window. The second registration must not repeat the clean-up.
    ASSERT_TRUE(bridge->RegisterCallWindow(&window, QRect(10, 20, 640, 360)));
    ASSERT_TRUE(bridge->RegisterCallWindow(&window, QRect(0, 0, 320, 200)));
    // A request sent after the registrations reaches the bridge after both windows.
    harness->Send(new NDRequestResponse(5000));
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return NDBridgeTestLogIndex(capture, "controller -> NCP (unhandled 5000)") >= 0; },
        20000));
    const auto calls = PrivateCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].privateNumber, 302524u);
    EXPECT_EQ(calls[0].privateData, QByteArray(1, '\1'));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "We want auto cleanup of call window"));
    // winId makes a native window if the widget has none yet and afterwards gives the same id
    // again, so this is the number the bridge handed over. It travels as 8 bytes, whatever its
    // value.
    const uint64_t id = static_cast<uint64_t>(window.winId());
    const QByteArray idBytes = NDClientRecordWriter().U64(id).Bytes();
    EXPECT_EQ(calls[1].privateNumber, 300100u);
    EXPECT_EQ(calls[1].privateData, idBytes);
    EXPECT_EQ(calls[2].privateNumber, 300101u);
    // The area's position is dropped and its size kept: the rectangle at 10, 20 with 640 by 360
    // arrives as 0, 0, 640, 360, since the library draws from the corner of the window it was
    // given.
    EXPECT_EQ(calls[2].privateData, NDClientRecordWriter().I32(0).I32(0).U32(640).U32(360).Bytes());
    EXPECT_EQ(calls[3].privateNumber, 300100u);
    EXPECT_EQ(calls[4].privateData, NDClientRecordWriter().I32(0).I32(0).U32(320).U32(200).Bytes());
    // The clean-up request leaves from the caller's thread, the windows after the bridge
    // thread's pause.
    EXPECT_EQ(calls[0].thread, NDScriptedClientLibrary::CurrentThreadName());
    // Starts at 1 because call 0, the clean-up, leaves from the caller's thread. The four calls
    // after it must come from the bridge thread.
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].thread.toStdString(), kNDBridgeTestThread) << i;
    const std::string registered =
        " Registering call Window winId =(" + QString::number(id, 16).toStdString() + ")";
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, registered, kNDBridgeTestThread));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Registering call Window... Done",
                                   kNDBridgeTestThread));
    EXPECT_LT(NDBridgeTestLogIndex(capture, registered),
              NDBridgeTestLogIndex(capture, "controller -> NCP (unhandled 5000)"));
}

// The pause before a window reaches the library is the bridge thread's: the caller's thread goes
// on with its events meanwhile, and what it sends next waits behind the pause. The pause here is
// longer than any run; the bridge's end cuts it short, and the window is then not handed over.
TEST_F(NDBridgeCallWindow, TheCallersThreadRunsItsEventsWhileTheBridgePausesForTheWindow)
{
    // Two minutes, far longer than the other waits here. The test can pass in good time only if
    // neither the caller nor the bridge's end sits the pause out.
    options.timings.registerWindowWaitMs = 120000;
    MakeBridge();
    // Counts the two private requests that hand a window over, the id and the area. The clean-up
    // request is left out because it goes at once and says nothing about the pause.
    const auto windowsSent = [&]
    {
        size_t count = 0;
        for (const auto& call : PrivateCalls())
            if (call.privateNumber == 300100u || call.privateNumber == 300101u)
                ++count;
        return count;
    };
    QWidget window;
    bool queuedRan = false;
    // This and the next variable begin at 99, a value that neither check expects. If the queued
    // function did not run, the comparisons with 0 and -1 would fail instead of passing by
    // accident.
    size_t windowsSentThen = 99;
    int handledThen = 99;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&]
        {
            queuedRan = true;
            windowsSentThen = windowsSent();
            handledThen = NDBridgeTestLogIndex(capture, "controller -> NCP (unhandled 5001)");
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(bridge->RegisterCallWindow(&window, QRect(0, 0, 640, 360)));
    // Goes into the bridge's queue behind the window. Its "unhandled 5001" line must still be
    // missing while the pause lasts, yet it must be in the log after the bridge has ended.
    harness->Send(new NDRequestResponse(5001));
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return queuedRan; }, 20000));
    EXPECT_EQ(windowsSentThen, 0u);
    EXPECT_EQ(handledThen, -1);
    // The clean-up request went at once.
    ASSERT_FALSE(PrivateCalls().empty());
    EXPECT_EQ(PrivateCalls()[0].privateNumber, 302524u);

    // Destroys the bridge without quit and wait beforehand, so the destructor has to end the
    // thread itself and cut the pause short. The window must then not be sent, because nobody
    // would be left to look after it.
    bridge.reset();
    harness.reset();
    EXPECT_EQ(windowsSent(), 0u);
    EXPECT_GE(NDBridgeTestLogIndex(capture, "controller -> NCP (unhandled 5001)"), 0);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Successfully shutdown NabroClient"));
}

TEST_F(NDBridgeCallWindow, NoWindowAndAudioOnlyAnswerFalseARefusedWindowIsLogged)
{
    MakeBridge();
    // A null window is refused at once, on the calling thread. The clean-up request has been used
    // up by this call all the same, which is why the registrations below find just their own
    // 300100 and 300101.
    EXPECT_FALSE(bridge->RegisterCallWindow(nullptr, QRect(0, 0, 100, 100)));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_ERROR, "NULL window passed"));

    // The library's refusal of the window or of its area comes after the pause, on the bridge
    // thread: the result, given before, is true (the caller's thread never waits for the pause),
    // and the refusal is logged there. The area is not sent after a refused window.
    QWidget window;
    const struct
    {
        uint32_t refused;
        std::vector<uint32_t> sent;
    } refusals[] = {
        {NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, {300100u}},
        {NABRO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, {300100u, 300101u}},
    };
    for (const auto& row : refusals)
    {
        SCOPED_TRACE(row.refused);
        // Both answers are set in each round, so the second row takes back the refusal of the
        // first. A result other than 0 stands for a refusal: with the id refused the area is not
        // tried, with the area refused both have been sent.
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW,
                              row.refused == NABRO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW ? 1 : 0);
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT,
                              row.refused == NABRO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT ? 1 : 0);
        const size_t before = PrivateCalls().size();
        // The same error text is used for both refusals, and the first row has already logged it
        // once. Counting before the call shows that the line waited for below belongs to this row.
        const size_t refusalsBefore =
            NDBridgeTestLogCount(capture, ND_LOG_ERROR, "Failed to set GUI Window");
        EXPECT_TRUE(bridge->RegisterCallWindow(&window, QRect(0, 0, 100, 100)));
        ASSERT_TRUE(NDBridgeTestWaitUntil(
            [&]
            {
                return NDBridgeTestLogCount(capture, ND_LOG_ERROR, "Failed to set GUI Window") >
                       refusalsBefore;
            },
            20000));
        // The error line may come before the slot is finished. This trip through the bridge's loop
        // makes sure that a wrongly sent area would be in the call list by now.
        OnBridge([] {});
        const auto calls = PrivateCalls();
        std::vector<uint32_t> sent;
        for (size_t i = before; i < calls.size(); ++i) sent.push_back(calls[i].privateNumber);
        EXPECT_EQ(sent, row.sent);
        EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_ERROR, "Failed to set GUI Window",
                                       kNDBridgeTestThread));
    }

    // Lets the clean-up request go out once more. In the audio-only case it is then the single new
    // call: the registration returns false, and neither the id nor the area is sent.
    NDNabroClientPlugIn::ResetCallWindowAutoCleanForTest();
    const size_t before = PrivateCalls().size();
    // A global switch of the program. It is put back right after the one call that needs it, so
    // the later steps and the following tests run in the normal mode.
    NDAudioOnlyMode = true;
    const bool result = bridge->RegisterCallWindow(&window, QRect(0, 0, 100, 100));
    NDAudioOnlyMode = false;
    EXPECT_FALSE(result);
    OnBridge([] {});
    const auto calls = PrivateCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().privateNumber, 302524u);
}

TEST_F(NDBridgeCallWindow, PrivateRequestsTravelInTheirEnvelope)
{
    MakeBridge();
    uint32_t data[3] = {1, 2, 3};
    library.AnswerPrivate(300555, 7);
    // The library's result comes back to the caller unchanged, 7 as scripted. The record holds the
    // request number, the address of the data, its size of 12 bytes and the index 9, so the data
    // itself is passed by address and not packed into the envelope.
    EXPECT_EQ(bridge->SendPrivateRequest(300555, data, sizeof data, 9), 7);
    const auto call = PrivateCalls().back();
    EXPECT_EQ(call.record,
              NDClientRecordWriter().U32(300555).Pointer(data).U64(sizeof data).U64(9).Bytes());
    // Without the fourth argument the index is 0, and a private request that has no scripted
    // answer gives 0.
    EXPECT_EQ(bridge->SendPrivateRequest(300556, data, sizeof data), 0);
    EXPECT_EQ(PrivateCalls().back().index, 0u);
    EndBridge();
}

// The quit at program end cannot wait for the bridge thread's queue, so the handler is run
// directly by the caller. The log proves it twice: the three lines stand in order, and the
// handler's line does not carry the bridge thread's name.
TEST_F(NDBridgeCallWindow, TheSynchronousQuitRunsOnTheCallersThread)
{
    MakeBridge();
    // The request is handed over with the call. TearDown's count of living messages would fail if
    // the quit left it behind.
    bridge->SynchronousQuit(new NDRequestResponseQuit());
    const int first = NDBridgeTestLogIndex(capture, "Starting synchronous quit");
    const int handler = NDBridgeTestLogIndex(capture, "Received quit message from UI");
    const int last = NDBridgeTestLogIndex(capture, "Completed synchronous quit");
    ASSERT_GE(first, 0);
    EXPECT_LT(first, handler);
    EXPECT_LT(handler, last);
    const std::string thread = capture.Records("AppGui")[handler].message;
    EXPECT_EQ(thread.find("ND-NC Plug-In"), std::string::npos);
}

TEST_F(NDBridgeCallWindow, TheControllerMakesTheBridgeWithItsCallWindowAndRegistersIt)
{
    // The controller gets a factory for its bridge, so the real controller runs here over the
    // scripted library. It owns the bridge made by the factory, and the test reaches it through
    // GetClientBridge.
    auto* controller = new NDController(
        nullptr, [this] { return new NDNabroClientPlugIn(library.Api(), options); });
    auto* made = qobject_cast<NDNabroClientPlugIn*>(controller->GetClientBridge());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(NDNabroClientPlugIn::GetInstance(), made);
    // The window and its area go after the bridge thread's pause.
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return PrivateCalls().size() >= 3; }, 20000));
    const auto calls = PrivateCalls();
    // Exactly three calls: the controller registers its own window once, without help from the
    // test, and the first registration brings the clean-up request with it.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].privateNumber, 302524u);
    EXPECT_EQ(calls[1].privateNumber, 300100u);
    EXPECT_EQ(calls[2].privateNumber, 300101u);
    // The expected area is read from the controller's own call window, so the check does not
    // depend on the screen or style the test runs with. Just its width and height reach the
    // library.
    const QRect area = controller->GetCallWindow()->GetVideoWidgetGeometry();
    EXPECT_EQ(calls[2].privateData, NDClientRecordWriter()
                                        .I32(0)
                                        .I32(0)
                                        .U32(static_cast<uint32_t>(area.width()))
                                        .U32(static_cast<uint32_t>(area.height()))
                                        .Bytes());
    // Requests of the controller reach the bridge's dispatch.
    emit controller->SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    EXPECT_TRUE(NDBridgeTestWaitUntil(
        [&]
        {
            return NDBridgeTestLogged(capture, ND_LOG_DEBUG,
                                      "controller -> NCP (ND_REQUEST_TYPE_LOGOUT)",
                                      kNDBridgeTestThread);
        }));
    // Deleting the controller must end the bridge too: the thread, the library and the global
    // instance. The two checks after it look at the last two.
    delete controller;
    EXPECT_EQ(NDNabroClientPlugIn::GetInstance(), nullptr);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Successfully shutdown NabroClient"));
    // Objects given to deleteLater are otherwise deleted by an event loop, and none runs after
    // this. Sending the pending deletions here keeps them out of the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(NDBridgeCallWindow, TheControllerEndsItsBridgeInsideABlockingEmissionAndLosesNoAnswer)
{
    auto* controller = new NDController(
        nullptr, [this] { return new NDNabroClientPlugIn(library.Api(), options); });
    auto* made = qobject_cast<NDNabroClientPlugIn*>(controller->GetClientBridge());
    ASSERT_NE(made, nullptr);
    // Every connection of the controller was made, the application's quit to CloseApp included.
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "Cannot connect"), -1);
    // The bridge thread waits inside JOINING's blocking emission for this thread, which does not
    // run its loop before it deletes the controller; an answer is still queued to the controller.
    emit controller->SendRequest(new NDRequestResponseActiveUserAudio());
    // Event 900 with the value 6 makes the bridge announce the joining by a signal that waits
    // until the controller's slot has returned. The receiver is on this thread, which from here on
    // runs no events.
    library.Emit(900, NDClientRecordWriter().U32(6).Bytes());
    // Waits without running this thread's loop.
    QElapsedTimer waited;
    waited.start();
    while (!NDBridgeTestLogged(capture, ND_LOG_INFO, "Conference Forming. Progress Steps: 6",
                               kNDBridgeTestThread) &&
           waited.elapsed() < 30000)
        QThread::msleep(2);
    ASSERT_LT(waited.elapsed(), 30000);
    // The log line is written shortly before the bridge enters its waiting signal. The short sleep
    // lets it get there, so that the deletion below really meets a blocked bridge thread.
    QThread::msleep(20);
    // A deletion that waited on the bridge's blocked emission would never return.
    delete controller;
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Successfully shutdown NabroClient"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The answer still queued when the controller was deleted must have been delivered or deleted,
    // not forgotten. The count shows this before TearDown repeats the check.
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
}

// Under the test's own X server: the id handed to the library is the video area's own X window,
// a child of the call window as the X server lists it.
using NDBridgeCallWindowX11 = NDBridgeFixture;

TEST_F(NDBridgeCallWindowX11, TheIdSentIsTheVideoAreasChildWindow)
{
    MakeBridge();
    QWidget window;
    window.resize(640, 400);
    auto* video = new QWidget(&window);
    video->setGeometry(20, 30, 600, 340);
    // Qt normally lets child widgets share their parent's native window. This attribute gives the
    // video area an X window of its own, without which there would be no separate id to send.
    video->setAttribute(Qt::WA_NativeWindow);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(bridge->RegisterCallWindow(video, video->geometry()));
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return PrivateCalls().size() >= 3; }, 20000));
    const auto calls = PrivateCalls();
    // Call 0 is the clean-up request, so the window's id is in call 1. The size is checked next
    // because memcpy takes exactly 8 bytes out of the payload.
    ASSERT_EQ(calls[1].privateNumber, 300100u);
    uint64_t sent = 0;
    ASSERT_EQ(calls[1].privateData.size(), 8);
    std::memcpy(&sent, calls[1].privateData.constData(), sizeof sent);

    QProcess tree;
    // xwininfo asks the X server itself, so Qt's idea of the window tree is not compared with
    // itself. The listing starts from the call window's id, written in hexadecimal as the tool
    // expects.
    tree.start(QStringLiteral("xwininfo"),
               {QStringLiteral("-tree"), QStringLiteral("-id"),
                QStringLiteral("0x") + QString::number(window.winId(), 16)});
    ASSERT_TRUE(tree.waitForFinished(10000));
    const QString listing = QString::fromLocal8Bit(tree.readAllStandardOutput());
    // Keeps the part from the word "child" on, so ids of the window itself and its parent in the
    // lines above cannot match. The space searched for after the id keeps 0x1a from matching
    // 0x1a3.
    const QString children = listing.mid(listing.indexOf(QStringLiteral("child")));
    EXPECT_TRUE(
        children.contains(QStringLiteral("0x") + QString::number(sent, 16) + QLatin1Char(' ')))
        << listing.toStdString();
    EXPECT_NE(sent, static_cast<uint64_t>(window.winId()));
}

// ---- The machine's client type ----

TEST(NDBridgeClientType, ReleaseFilesNameTheFamily)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        int expected;  // on this 64-bit machine
    };
    // The rows fix an order of preference. The lsb file comes before the Red Hat one, issue is
    // read line by line, and the package databases count last, with rpm ahead of dpkg. "Fedora
    // first" above "Ubuntu later" gives 7, because the first line decides; "Fedora or Ubuntu" in
    // one line gives 8, because the Debian family is tried first within a line. Without a known
    // name the result is 4.
    const Row rows[] = {
        {"lsb Ubuntu", {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}}, 8},
        {"lsb other, redhat Fedora",
         {{"etc/lsb-release", "DISTRIB_ID=Other\n"}, {"etc/redhat-release", "Fedora release 38\n"}},
         7},
        {"redhat Scientific", {{"etc/redhat-release", "Scientific Linux 7\n"}}, 7},
        {"issue Debian", {{"etc/issue", "Debian GNU/Linux 12 \\n \\l\n"}}, 8},
        {"issue openSUSE", {{"etc/issue", "Welcome to openSUSE\n"}}, 7},
        {"issue Red Hat", {{"etc/issue", "Red Hat Enterprise\n"}}, 7},
        {"issue lines in order", {{"etc/issue", "Fedora first\nUbuntu later\n"}}, 7},
        {"issue Debian family first in a line", {{"etc/issue", "Fedora or Ubuntu\n"}}, 8},
        {"rpm database only", {{"var/lib/rpm/Name", ""}}, 7},
        {"dpkg status only", {{"var/lib/dpkg/status", ""}}, 8},
        {"both databases", {{"var/lib/rpm/Name", ""}, {"var/lib/dpkg/status", ""}}, 7},
        {"unknown release files", {{"etc/issue", "Something\n"}}, 4},
        {"empty root", {}, 4},
    };
    NDScriptedClientLibrary library;
    for (const Row& row : rows)
    {
        // A fresh folder for each row, so no file of the row before is left to be found. It is
        // removed again when the round ends.
        QTemporaryDir root;
        for (const auto& [path, content] : row.files)
        {
            const QString full = root.filePath(QString::fromLatin1(path));
            QDir().mkpath(QFileInfo(full).path());
            QFile file(full);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The QFile goes out of scope at the end of this round and is closed then, which
            // writes its buffer to disk. The bridge is made after the loop and so reads complete
            // files.
            file.write(content);
        }
        NDBridgeOptions options;
        options.rootFolder = root.path();
        // The one scripted library is started and stopped again for each row. quit and wait come
        // before the end of the scope, so the destructor finds the thread already ended.
        NDNabroClientPlugIn bridge(library.Api(), options);
        EXPECT_EQ(bridge.GetClientType(), row.expected) << row.name;
        bridge.quit();
        bridge.wait();
    }
}

// ---- Pending work ----

using NDBridgePendingWork = NDBridgeFixture;

// SwitchToUi adds an item to the work list and drains the list before it returns. An action may
// call it again, and the inner call then drains whatever is waiting, its own item last. Callers
// depend on the action being done when the call returns.
TEST_F(NDBridgePendingWork, ActionsRunBeforeSwitchToUiReturnsAndNestedItemsRunInside)
{
    std::vector<std::string> order;
    options.actions = {
        {6,
         [&](NDNabroClientPlugIn& b, const SmartNDPendingResponse& item)
         {
             order.push_back("A:" + std::string(reinterpret_cast<const char*>(item->GetData())));
             // A nested call from inside an action. The item for type 9 is added behind what is
             // already waiting, and the whole list is worked through before "A end" is noted.
             b.SwitchToUi(9, "B", 2);
             order.push_back("A end");
         }},
        {9, [&](NDNabroClientPlugIn&, const SmartNDPendingResponse& item)
         { order.push_back("B:" + std::string(reinterpret_cast<const char*>(item->GetData()))); }},
        {10, [&](NDNabroClientPlugIn&, const SmartNDPendingResponse&) { order.push_back("C"); }},
    };
    MakeBridge();
    OnBridge(
        [&]
        {
            char payload[] = "x";
            bridge->SwitchToUi(6, payload, 2);
            payload[0] = 'z';  // the item has its own copy
            order.push_back("returned");
        });
    // The action of 6 sees "x" although the buffer is changed afterwards, the nested item runs
    // between the two notes of A, and "returned" comes last. The size of 2 includes the NUL, so
    // the data can be read as a C string.
    EXPECT_EQ(order, (std::vector<std::string>{"A:x", "B:B", "A end", "returned"}));

    order.clear();
    OnBridge(
        [&]
        {
            // Puts two items on the list without draining it, then starts the drain by hand. The
            // outer drain takes "y", whose action adds B behind C and drains both.
            bridge->GetPendingWork()->Add(6, 0, "y", 2);
            bridge->GetPendingWork()->Add(10, 0, nullptr, 0);
            bridge->OnSwitchToUi();
            order.push_back("outer end");
        });
    // The nested drain takes what was left before its own item; the outer one finds nothing.
    EXPECT_EQ(order, (std::vector<std::string>{"A:y", "C", "B:B", "A end", "outer end"}));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG, "Switched to UI (pending tasks=2)",
                                   kNDBridgeTestThread));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG, "Switched to UI (nextUiAction=10)",
                                   kNDBridgeTestThread));
    // A run of one type: each item still runs, each logged at DEBUG.
    order.clear();
    OnBridge(
        [&]
        {
            bridge->SwitchToUi(10, nullptr, 0);
            bridge->SwitchToUi(10, nullptr, 0);
            bridge->SwitchToUi(10, nullptr, 0);
            bridge->SwitchToUi(6, "w", 2);
        });
    // Three runs of C for three calls: equal items are not merged. The nested item of type 6 runs
    // inside it as before.
    EXPECT_EQ(order, (std::vector<std::string>{"C", "C", "C", "A:w", "B:B", "A end"}));
    // One before, and these three.
    EXPECT_EQ(NDBridgeTestLogCount(capture, ND_LOG_INFO, "Switched to UI (nextUiAction=10)"), 0u);
    EXPECT_EQ(NDBridgeTestLogCount(capture, ND_LOG_DEBUG, "Switched to UI (nextUiAction=10)"), 4u);
    EXPECT_EQ(NDBridgeTestLogCount(capture, ND_LOG_INFO, "Switched to UI (nextUiAction=6)"), 0u);

    // Types outside the table are taken and do nothing.
    OnBridge(
        [&]
        {
            bridge->SwitchToUi(50, nullptr, 0);
            bridge->SwitchToUi(-1, "p", 1);
            bridge->SwitchToUi(8, nullptr, 0);
            // Items of an unknown type must be removed like the others. If they stayed, they would
            // block the list or come up again with the next call.
            EXPECT_EQ(bridge->GetPendingWork()->Count(), 0);
        });
}

TEST(NDBridgeWorkList, TakeFirstContainsAndCopies)
{
    // Items come out in the order they went in, and an empty list gives a null pointer instead of
    // waiting. Contains looks without taking.
    NDPendingRequests list;
    EXPECT_TRUE(list.TakeFirst().isNull());
    char payload[4] = {'a', 'b', 'c', 'd'};
    list.Add(5, 0, payload, 4);
    list.Add(7, 0, nullptr, 0);
    // Changed after the item was added. The item still gives "abcd" below, so the list holds its
    // own copy and the caller may reuse its buffer at once.
    payload[0] = 'z';
    EXPECT_TRUE(list.Contains(7));
    EXPECT_FALSE(list.Contains(6));
    EXPECT_EQ(list.Count(), 2);
    SmartNDPendingResponse first = list.TakeFirst();
    EXPECT_EQ(first->GetType(), 5);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(first->GetData()), first->GetSize()),
              "abcd");
    SmartNDPendingResponse second = list.TakeFirst();
    // An item without data keeps a null pointer, so an action can tell "no data" from data of a
    // certain size.
    EXPECT_EQ(second->GetData(), nullptr);
    EXPECT_TRUE(list.TakeFirst().isNull());
}

TEST_F(NDBridgePendingWork, ADelayedTypeRunsItsSlotOnTheBridgeThreadAfterItsDelay)
{
    MakeBridge();
    // Started before the request, so the time measured includes the whole delay. There is just a
    // lower limit of 30 ms, the value set for these tests; an upper one would fail on a busy
    // machine.
    QElapsedTimer clock;
    clock.start();
    OnBridge([&] { bridge->SwitchToUi(NDPendingRequestsDefs::DoGetLayout, nullptr, 0); });
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&]
        {
            return NDBridgeTestLogged(capture, ND_LOG_INFO,
                                      "participants_limit_manual = 0, displaypreferred = 0",
                                      kNDBridgeTestThread);
        }));
    EXPECT_GE(clock.elapsed(), 30);
    // Read again at every layout change, mostly with the same answer: the same again at DEBUG.
    OnBridge([&] { bridge->SwitchToUi(NDPendingRequestsDefs::DoGetLayout, nullptr, 0); });
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&]
        {
            return NDBridgeTestLogged(capture, ND_LOG_DEBUG,
                                      "participants_limit_manual = 0, displaypreferred = 0",
                                      kNDBridgeTestThread);
        }));
    // The first reading is logged at INFO and the equal second one at DEBUG, so the count at INFO
    // stays at one although the slot ran twice.
    EXPECT_EQ(NDBridgeTestLogCount(capture, ND_LOG_INFO,
                                   "participants_limit_manual = 0, displaypreferred = 0"),
              1u);
}

TEST_F(NDBridgePendingWork, TheCallEndedCleanUpResetsTheCallAndUnshares)
{
    MakeBridge();
    // The handler is connected directly and runs inside the emission on the bridge thread.
    // OnBridge returns after that, so the count is final without a further wait; it is atomic
    // because another thread reads it.
    std::atomic<int> cleared{0};
    QObject::connect(
        bridge.get(), &NDNabroClientPlugIn::FrontendRequestedClearFecc, bridge.get(),
        [&] { ++cleared; }, Qt::DirectConnection);
    OnBridge(
        [&]
        {
            // Each value is first set to something other than its rest state, as otherwise the
            // checks after the clean-up would pass without one. A new piece of state that belongs
            // to a call should be set here and checked below.
            bridge->SetLectureFlag(true);
            bridge->SetSignedInJoinFlag(true);
            bridge->SetConferenceIdWanted(true);
            bridge->SetOwnershipCheckPending(true);
            bridge->SetOwnCallAttempt(true);
            bridge->SetLayoutState(2);
            bridge->SetPendingJoinAsUser(QSharedPointer<NDRequestResponseJoinLinkAsUser>::create());
            bridge->SetPendingJoinAsGuest(
                QSharedPointer<NDRequestResponseJoinLinkAsGuest>::create());
            bridge->SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0);
            EXPECT_TRUE(bridge->GetCallAttemptTimer()->isActive());
            // The action runs before SwitchToUi returns, so the state can be checked in the same
            // function. The call-attempt timer started two lines above must be stopped by the
            // clean-up.
            bridge->SwitchToUi(NDPendingRequestsDefs::DoConferenceCleared, nullptr, 0);
            EXPECT_FALSE(bridge->GetCallAttemptTimer()->isActive());
            EXPECT_FALSE(bridge->GetLectureFlag());
            EXPECT_FALSE(bridge->GetSignedInJoinFlag());
            EXPECT_FALSE(bridge->GetConferenceIdWanted());
            EXPECT_FALSE(bridge->GetOwnershipCheckPending());
            EXPECT_FALSE(bridge->GetOwnCallAttempt());
            EXPECT_EQ(bridge->GetLayoutState(), 0);
            EXPECT_TRUE(bridge->GetPendingJoinAsUser().isNull());
            EXPECT_TRUE(bridge->GetPendingJoinAsGuest().isNull());
            EXPECT_TRUE(bridge->GetFeccMachine().isNull());
            EXPECT_TRUE(bridge->GetLectureMachine().isNull());
        });
    EXPECT_EQ(cleared.load(), 1);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG,
                                   ">> ND_REQUEST_RESPONSE_SSA_STOP_SHARING in case we are sharing",
                                   kNDBridgeTestThread));
    const auto events = CallsOf("SendEvent");
    // One event reaches the library: 601 with an empty record, the order to stop sharing. It is
    // sent whether or not a share is known to be running, and from the bridge thread.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 601u);
    EXPECT_TRUE(events[0].record.isEmpty());
    EXPECT_EQ(events[0].thread.toStdString(), kNDBridgeTestThread);
}

// ---- The paged-request registry ----

TEST(NDBridgeRegistry, TakeFindsTheLaterEntryAndAgeCountsOnTheGivenClock)
{
    // The registry takes its clock as a function, so the test moves time by setting this variable.
    // Ages are then exact to the millisecond and nothing has to wait.
    std::atomic<int64_t> now{1000};
    NDPendingRequestRegistry registry([&] { return now.load(); }, 500000);
    registry.Add(10, 1, 42, QStringLiteral("first"), 0);
    registry.Add(10, 2, 42, QStringLiteral("second"), 0);
    // Both entries carry the request id 42. The later one is found first and removed, which leaves
    // one entry; an unknown id gives null.
    EXPECT_EQ(registry.Take(42)->GetKey(), "second");
    EXPECT_EQ(registry.Count(), 1);
    EXPECT_TRUE(registry.Take(43).isNull());

    // 500000 ms old stays; one millisecond older goes with the next Add.
    now = 1000 + 500000;
    registry.Add(11, 0, 50, QString(), 0);
    EXPECT_EQ(registry.Count(), 2);
    // At 501001 the entry made at 1000 is 500001 ms old and is removed by the next Add. The one
    // made at 501000 is 1 ms old and stays, so with the new entry the count is 2 again. Ageing
    // happens in Add and not in Count.
    now = 1000 + 500001;
    registry.Add(12, 0, 51, QString(), 0);
    EXPECT_EQ(registry.Count(), 2);
    EXPECT_TRUE(registry.Take(42).isNull());
    ASSERT_FALSE(registry.Take(50).isNull());
    // The clock never runs backwards: an entry made before midnight ages like any other.
    const auto entry = registry.Take(51);
    EXPECT_EQ(entry->GetOperation(), 12);
    EXPECT_EQ(entry->GetCreated(), 1000 + 500001);
}

// One thread adds to both lists while the other takes and searches. The results of most calls are
// not looked at; the test is there for the locking, and for the promise that no added item is
// lost.
TEST(NDBridgeRegistry, ListsUsedFromTwoThreads)
{
    NDPendingRequestRegistry registry(NDMonotonicMs, 500000);
    NDPendingRequests list;
    std::thread other(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                registry.Add(1, 0, i, QString(), 0);
                list.Add(i % 20, 0, &i, sizeof i);
            }
        });
    int taken = 0;
    // Ends when as many items were taken as the other thread adds, 2000. A lost item would leave
    // this loop running, and a doubled one would show in the final count. An empty list gives null
    // and the loop tries again.
    while (taken < 2000)
    {
        if (list.TakeFirst())
            ++taken;
        registry.Take(taken);
        list.Contains(3);
    }
    other.join();
    EXPECT_EQ(list.Count(), 0);
}

// ---- Texts into records ----

TEST(NDBridgeRecordText, TextsAreCutAtACharacterBoundaryAndKeepTheirNul)
{
    struct Row
    {
        const char* name;
        QString text;
        size_t width;
        NDTextEncoding encoding;
        QByteArray expected;
    };
    // A character of three bytes and one of four, to place at the end of the 8-byte field, which
    // has room for 7 bytes and the NUL. "abcd" and the 3-byte one make 7 and fit; "abcde" and the
    // same one make 8, so the whole character is dropped and not just its last byte. "abcd" and
    // the 4-byte one also make 8 and give "abcd".
    const QString euro = QString::fromUtf8("\xE2\x82\xAC");      // 3 bytes
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // 4 bytes
    const Row rows[] = {
        {"fits", "abc", 8, NDTextEncoding::Utf8, "abc"},
        {"exactly width - 1", "abcdefg", 8, NDTextEncoding::Utf8, "abcdefg"},
        {"cut ascii", "abcdefghij", 8, NDTextEncoding::Utf8, "abcdefg"},
        {"three-byte character kept whole", "abcd" + euro, 8, NDTextEncoding::Utf8,
         QByteArray("abcd\xE2\x82\xAC")},
        {"three-byte character dropped whole", "abcde" + euro, 8, NDTextEncoding::Utf8, "abcde"},
        {"four-byte character dropped whole", "abcd" + clef, 8, NDTextEncoding::Utf8, "abcd"},
        {"two-byte at the limit", QString::fromUtf8("abcdef\xC3\xA9"), 8, NDTextEncoding::Utf8,
         "abcdef"},
        {"latin-1 one byte each", QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9"), 3,
         NDTextEncoding::Latin1, QByteArray("\xE9\xE9")},
        {"width one", "abc", 1, NDTextEncoding::Utf8, ""},
    };
    for (const Row& row : rows)
    {
        // Filled with a byte that does not occur in the texts, so a part of the field that was not
        // written stays visible. The rest of the field after the text must be zero up to its end,
        // not just one NUL.
        QByteArray field(static_cast<int>(row.width), '\x7F');
        const size_t written = NDPutText(field.data(), row.width, row.text, row.encoding);
        EXPECT_EQ(written, static_cast<size_t>(row.expected.size())) << row.name;
        EXPECT_EQ(field.left(row.expected.size()), row.expected) << row.name;
        EXPECT_EQ(field.mid(row.expected.size()),
                  QByteArray(field.size() - row.expected.size(), '\0'))
            << row.name;
        // Reads the written bytes as UTF-8 and writes them again. Half a character would turn into
        // a replacement character and come back different, so equality means the cut is at a
        // boundary. Latin-1 bytes are no valid UTF-8 and are excused.
        EXPECT_TRUE(QString::fromUtf8(field.left(row.expected.size())).toUtf8() ==
                        field.left(row.expected.size()) ||
                    row.encoding == NDTextEncoding::Latin1)
            << row.name;
    }
}

// Every bridge reader of a record's text field goes through NDGetText: it ends at the first NUL
// or, without one, at the field's end, never past it.
TEST(NDBridgeRecordText, TextsAreReadUpToTheirNulOrTheFieldsEnd)
{
    struct Row
    {
        const char* name;
        QByteArray bytes;  // the field's own bytes, then one byte beyond it
        NDTextEncoding encoding;
        QString expected;
    };
    const Row rows[] = {
        {"ends at its nul", QByteArray("ab\0cd\0X", 7), NDTextEncoding::Utf8, "ab"},
        {"empty", QByteArray("\0bcdef", 7), NDTextEncoding::Utf8, ""},
        {"no nul: the whole field", "abcdefX", NDTextEncoding::Utf8, "abcdef"},
        {"utf-8", QByteArray("\xE2\x82\xAC\0\0\0X", 7), NDTextEncoding::Utf8,
         QString::fromUtf8("\xE2\x82\xAC")},
        {"latin-1", QByteArray("\xE9t\xE9\0\0\0X", 7), NDTextEncoding::Latin1,
         QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
    };
    for (const Row& row : rows)
    {
        // The last byte of each row, the X, lies outside the field and must not appear in the
        // result. For "abcdefX" the width is 6 and the text "abcdef".
        const size_t width = static_cast<size_t>(row.bytes.size()) - 1;
        EXPECT_EQ(row.expected, NDGetText(row.bytes.constData(), width, row.encoding)) << row.name;
    }
    char field[4] = {'w', 'x', 'y', 'z'};
    // Here the width is taken from the array's own type, 4, so a caller cannot pass a wrong one.
    // Without a NUL the whole field is the text.
    EXPECT_EQ(QStringLiteral("wxyz"), NDGetText(field, NDTextEncoding::Latin1));
}
}  // namespace

// ---- Published out-events ----

namespace
{
// The fields of the messages the out-events make, as one text.
QString NDOutEventTestDescribe(const NDRequestResponse* message)
{
    // One text for each class of message, so the rows of a table can compare all fields at once. A
    // message of a class not listed here gives an empty text, and its row then shows just the
    // type.
    if (auto* m = dynamic_cast<const NDRequestResponseBackendConnectivityStatusChange*>(message))
        return QStringLiteral("connectivity %1").arg(m->GetStatus());
    if (auto* m = dynamic_cast<const NDRequestResponseIncomingCall*>(message))
        return QStringLiteral("call %1 end %2 caller %3 direct %4")
            .arg(m->GetCallEvent())
            .arg(m->GetEndReason())
            .arg(m->GetCallerName())
            .arg(m->IsDirectCall());
    if (auto* m = dynamic_cast<const NDRequestResponseFrameworkResize*>(message))
        return QStringLiteral("resize %1x%2").arg(m->GetWidth()).arg(m->GetHeight());
    if (auto* m = dynamic_cast<const NDRequestResponseUpdateConferenceInfo*>(message))
        return QStringLiteral("info %1 flag %2").arg(m->GetInfoKind()).arg(m->GetFlag());
    if (auto* m = dynamic_cast<const NDRequestResponseSetVolumeOrMute*>(message))
        return QStringLiteral("device %1 value %2")
            .arg(static_cast<int>(m->GetDeviceType()))
            .arg(m->GetValue());
    if (auto* m = dynamic_cast<const NDRequestResponseShareFloatingEvent*>(message))
        return QStringLiteral("floating %1 window %2")
            .arg(m->GetFloating())
            .arg(m->GetWindowId(), 0, 16);
    if (auto* m = dynamic_cast<const NDRequestResponseUserMessage*>(message))
        return QStringLiteral("kind %1").arg(m->GetMessageKind());
    if (auto* m = dynamic_cast<const NDRequestResponseScreenSharingAction*>(message))
        return QStringLiteral("action %1 status %2").arg(m->GetAction()).arg(m->GetStatus());
    // The three texts are put in by one call with several arguments, which Qt replaces in a single
    // pass. A percent sign with a digit inside a link is therefore left alone instead of being
    // taken for a further place holder.
    if (auto* m = dynamic_cast<const NDRequestResponseSoftwareUpdate*>(message))
        return QStringLiteral("operation %1 version %2 link %3 server %4")
            .arg(m->GetOperation())
            .arg(m->GetPortalVersion(), m->GetDownloadUrl(), m->GetServer());
    if (auto* m = dynamic_cast<const NDRequestResponseChatMessage*>(message))
        return QStringLiteral("uri %1 name %2 text %3 incoming %4")
            .arg(m->GetParticipantUri(), m->GetSenderName(), m->GetText())
            .arg(m->IsIncoming());
    if (auto* m = dynamic_cast<const NDRequestResponseGetOrUpdateConfiguration*>(message))
        return QStringLiteral("kind %1 change %2 lost %3 new %4")
            .arg(m->GetGoucRequestType())
            .arg(m->GetDeviceEventKind())
            .arg(m->GetLostDeviceName(), m->GetReplacementDeviceName());
    if (auto* m = dynamic_cast<const NDRequestResponseCallJoinInvite*>(message))
        return QStringLiteral("outcome %1").arg(m->GetOutcomeType());
    return QString();
}

QByteArray NDOutEventTestU32(uint32_t value)
{
    return NDClientRecordWriter().U32(value).Bytes();
}

// A row is one event with its payload and two expected results: what the controller gets, and the
// line in the log. Plain signals are named alone, such as "IdleCallState"; messages give the kind
// of signal, the type number and the described fields.
struct NDOutEventTestRow
{
    uint32_t event;
    QByteArray payload;
    // What the harness receives: "" for nothing, else what/type/fields.
    std::string received;
    int level;  // of the line, -1 none looked for
    std::string line;
};
}  // namespace

using NDBridgeOutEvents = NDBridgeFixture;

// Sends the rows one by one and waits for each before the next, so a message that comes can be
// assigned to its event. Among the edge cases are an unknown status 7 that is passed on as 0, a
// mute flag of 2 that counts as not muted, and a window id above 32 bits that must not be cut.
TEST_F(NDBridgeOutEvents, EachEventReachesTheControllerAsItsMessage)
{
    const NDOutEventTestRow rows[] = {
        {400, NDOutEventTestU32(2), "response 1066 connectivity 2", ND_LOG_INFO,
         "ND <- NABRO_CLIENT_OUT_EVENT_SUBSCRIBING param = (2)"},
        {400, NDOutEventTestU32(7), "response 1066 connectivity 0", ND_LOG_INFO,
         "ND <- NABRO_CLIENT_OUT_EVENT_SUBSCRIBING param = (7)"},
        {2500, NDOutEventTestU32(0), "IdleCallState", ND_LOG_INFO,
         "NABRO_CLIENT_OUT_EVENT_CALL_STATE: Idle"},
        {2500, NDOutEventTestU32(3), "", ND_LOG_INFO, "NABRO_CLIENT_OUT_EVENT_CALL_STATE: Joining"},
        {1300, NDClientRecordWriter().Text("Bob", 382).U8(1).Bytes(),
         "request 1014 call 1 end 0 caller Bob direct 1", ND_LOG_INFO,
         "Creating a new SmartConferenceStartStatus on incoming call"},
        // The library's own record: the caller's 382 characters and their NUL, then the flag.
        {1300, NDClientRecordWriter().Text("Bob", 383).U8(1).Bytes(),
         "request 1014 call 1 end 0 caller Bob direct 1", ND_LOG_INFO,
         "Creating a new SmartConferenceStartStatus on incoming call"},
        {1300, NDClientRecordWriter().Text("Bob", 383).U8(0).Bytes(),
         "request 1014 call 1 end 0 caller Bob direct 0", ND_LOG_INFO,
         "Creating a new SmartConferenceStartStatus on incoming call"},
        {1301, QByteArray(), "request 1014 call 2 end 0 caller  direct 1", ND_LOG_INFO,
         "ND <- NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL"},
        {1700, NDClientRecordWriter().U32(640).U32(360).Bytes(), "request 1007 resize 640x360",
         ND_LOG_INFO, "Resized (640, 360)"},
        {1700, QByteArray(), "", ND_LOG_INFO, "ND <- NABRO_CLIENT_OUT_EVENT_RESIZE"},
        {901, QByteArray(), "ConferenceProgressing", -1, ""},
        {2103, NDClientRecordWriter().U32(1).U8(1).Bytes(), "response 1022 info 0 flag 1",
         ND_LOG_INFO, "ND <- NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Recording)"},
        {2103, NDClientRecordWriter().U32(0).U8(0).Bytes(), "response 1022 info 1 flag 0",
         ND_LOG_INFO, "ND <- NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Webcasting)"},
        {2103, NDClientRecordWriter().U32(5).U8(1).Bytes(), "", ND_LOG_WARNING,
         "Unknown conference info update 5"},
        {1500, QByteArray(1, '\1'), "response 1011 device 4 value 1", -1, ""},
        {1501, QByteArray(1, '\1'), "response 1011 device 3 value 1", -1, ""},
        {1502, QByteArray(1, '\1'), "response 1011 device 5 value 1", -1, ""},
        {1503, QByteArray(1, '\1'), "response 1011 device 6 value 1", -1, ""},
        {1504, QByteArray(1, '\2'), "response 1011 device 7 value 0", -1, ""},
        {2007, NDClientRecordWriter().U64(0x100000002ULL).Bytes(),
         "response 1065 floating 1 window 100000002", -1, ""},
        {2007, NDClientRecordWriter().U64(0).Bytes(), "response 1065 floating 0 window 0", -1, ""},
        {2000, QByteArray(), "KeyPressedOnVideoRenderWindow", -1, ""},
        {2001, QByteArray(), "", -1, ""},
        {2306,
         NDClientRecordWriter()
             .I32(0)
             .Text("3.6.3.018", 32)
             .Text("https://dl.p.example/x.run", 257)
             .Bytes(),
         "response 1027 operation 1 version 3.6.3.018 link https://dl.p.example/x.run server "
         "dl.p.example",
         ND_LOG_INFO, "..... NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER returns 0"},
        // The library's failure code with no share asked of it: only noted (a pending share's
        // failure is NDBridgeShareActions').
        {100, NDOutEventTestU32(33), "", ND_LOG_WARNING, "ND <- unprocessed USER_MESSAGE type: 33"},
        {100, NDOutEventTestU32(34), "response 1025 kind 0", ND_LOG_INFO, "Video internal error"},
        {100, NDOutEventTestU32(35), "response 1025 kind 1", -1, ""},
        {100, NDOutEventTestU32(102), "response 1025 kind 3", ND_LOG_WARNING,
         "NABRO_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES"},
        {100, NDOutEventTestU32(101), "response 1025 kind 2", ND_LOG_WARNING,
         "NABRO_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER"},
        {100, NDOutEventTestU32(103), "response 1025 kind 4", ND_LOG_WARNING,
         "NABRO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION"},
        {100, NDOutEventTestU32(46), "request 1014 call 0 end 3 caller  direct 1", ND_LOG_INFO,
         "ND <- called cancelled"},
        {100, NDOutEventTestU32(83), "request 1014 call 0 end 4 caller  direct 1", -1, ""},
        {100, NDOutEventTestU32(90), "request 1014 call 0 end 4 caller  direct 1", ND_LOG_INFO,
         "ND <- incoming call timed out"},
        {100, NDOutEventTestU32(55), "", ND_LOG_WARNING, "ND <- unprocessed USER_MESSAGE type: 55"},
        // Events a healthy call brings that the program has no use for: noted, not warned about.
        {1000, QByteArray(388, '\0'), "", ND_LOG_DEBUG,
         "ND <- NABRO_CLIENT_OUT_EVENT_JOINING_RETRY, not used here"},
        {1210, QByteArray(520, '\0'), "", ND_LOG_DEBUG,
         "ND <- NABRO_CLIENT_OUT_EVENT_REMOTE_VIDEO_SOURCE_ADDED, not used here"},
        {2715, QByteArray(132, '\0'), "", ND_LOG_DEBUG,
         "ND <- NABRO_CLIENT_OUT_EVENT_UNNAMED_2715, not used here"},
        {2720, QByteArray(40, '\0'), "", ND_LOG_DEBUG,
         "ND <- NABRO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, not used here"},
        {2850, QByteArray(), "", ND_LOG_DEBUG,
         "ND <- NABRO_CLIENT_OUT_EVENT_SCREEN_ADDED, not used here"},
        {2999, QByteArray(), "", ND_LOG_WARNING, "ND <- Unknown NABRO_CLIENT_OUT_EVENT Code: 2999"},
        // Shorter than the fields its reader needs.
        {1300, QByteArray("Bob"), "", ND_LOG_WARNING, "Short payload for out-event 1300 (3 bytes)"},
        {2500, QByteArray(2, '\0'), "", ND_LOG_WARNING,
         "Short payload for out-event 2500 (2 bytes)"},
    };
    MakeBridge();
    harness->describe = NDOutEventTestDescribe;
    for (const NDOutEventTestRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.event << " " << row.payload.toHex().left(16).data());
        // Both numbers are read before the emission. The checks below work with the difference,
        // because the entries and messages of the earlier rows are still in the lists.
        const size_t before = harness->ReceivedSoFar().size();
        const size_t slotsBefore = SlotEntries().size();
        if (row.payload.isEmpty())
            library.EmitNull(row.event);
        else
            library.Emit(row.event, row.payload);
        ASSERT_TRUE(WaitForSlots(slotsBefore + 1));
        // One more trip through the bridge's loop so its queued signals have been sent.
        OnBridge([] {});
        if (!row.received.empty())
            ASSERT_TRUE(harness->WaitFor(before + 1));
        else
            QTest::qWait(10);
        const auto received = harness->ReceivedSoFar();
        if (row.received.empty())
        {
            EXPECT_EQ(received.size(), before);
        }
        else
        {
            ASSERT_EQ(received.size(), before + 1);
            const auto& got = received.back();
            std::string text = got.what.toStdString();
            // Signals without a message have the type 0 in the harness's record, so they are
            // compared by their name alone.
            if (got.type != 0)
                text += " " + std::to_string(got.type) + " " + got.fields.toStdString();
            EXPECT_EQ(text, row.received);
            EXPECT_EQ(got.thread.toStdString(), "GUI");
        }
        if (row.level >= 0)
        {
            EXPECT_TRUE(NDBridgeTestLogged(capture, row.level, row.line, kNDBridgeTestThread))
                << row.line;
        }
    }
    // The key-up event 2001 is taken silently. The rows without a level do not look for a line, so
    // its absence is checked here for the whole run.
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "ND <- NABRO_CLIENT_OUT_EVENT_KEYUP"), -1);
    // These events are known but not used, and each has a DEBUG line of its own. They must not
    // also be reported as unknown, as 2999 is.
    for (const char* code : {"1000", "1210", "2715", "2720", "2850"})
        EXPECT_EQ(NDBridgeTestLogIndex(
                      capture, std::string("ND <- Unknown NABRO_CLIENT_OUT_EVENT Code: ") + code),
                  -1)
            << code;
}

TEST_F(NDBridgeOutEvents, CallsAndConferencesAnswerTheirPendingRequests)
{
    MakeBridge();
    harness->describe = NDOutEventTestDescribe;
    // A declined call, then one that ended without a user message.
    for (const bool declined : {true, false})
    {
        const size_t before = harness->ReceivedSoFar().size();
        // Gives the bridge a pending call request, which it owns from here on. The call's end
        // answers it, and the checks below find the bridge's pointer empty.
        OnBridge([&] { bridge->SetPendingCallJoinInvite(new NDRequestResponseCallJoinInvite()); });
        // User message 47 says that the other party declined, and the bridge remembers it until
        // the call ends with 802. The same end without that message gives outcome 3 instead of 1.
        if (declined)
            library.Emit(100, NDOutEventTestU32(47));
        library.EmitNull(802);
        ASSERT_TRUE(harness->WaitFor(before + 1));
        const auto got = harness->ReceivedSoFar().back();
        EXPECT_EQ(got.type, 1013);
        EXPECT_EQ(got.status, 1);
        EXPECT_TRUE(got.answerTimeStamped);
        EXPECT_EQ(got.fields, declined ? QStringLiteral("outcome 1") : QStringLiteral("outcome 3"));
        OnBridge(
            [&]
            {
                EXPECT_EQ(bridge->GetPendingCallJoinInvite(), nullptr);
                EXPECT_TRUE(bridge->GetCallAttemptTimer()->isActive());
            });
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Call accepted by other party",
                                   kNDBridgeTestThread));

    // The other party ends the call: leave, and the conference's end says so.
    // The bridge thread waits inside the emission for this thread's slot.
    library.Emit(900, NDOutEventTestU32(6));
    // The third message after the two answers of the loop. Waiting here runs this thread's events
    // and so frees the bridge from its waiting signal; an OnBridge at this place would block both
    // threads.
    ASSERT_TRUE(harness->WaitFor(3));
    size_t before = harness->ReceivedSoFar().size();
    EXPECT_EQ(harness->ReceivedSoFar().back().what, QStringLiteral("ConferenceForming"));
    EXPECT_EQ(harness->ReceivedSoFar().back().number, 6);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Conference Forming. Progress Steps: 6",
                                   kNDBridgeTestThread));
    OnBridge([&] { EXPECT_FALSE(bridge->GetConferenceStartStatus().isNull()); });
    // The mute report goes to the controller as a message and also into the status store that the
    // joining made. It is the first of the two messages waited for below, the conference's end
    // being the second.
    library.Emit(1500, QByteArray(1, '\1'));
    OnBridge([&] { EXPECT_TRUE(bridge->GetConferenceStartStatus()->IsMutedKind4()); });
    library.Emit(100, NDOutEventTestU32(39));
    library.EmitNull(1203);
    ASSERT_TRUE(harness->WaitFor(before + 2));
    const auto got = harness->ReceivedSoFar().back();
    EXPECT_EQ(got.what, QStringLiteral("ConferenceEnded"));
    // 1 says that the other party ended the conference. It comes from user message 39 above, which
    // the bridge keeps as a flag until event 1203 arrives.
    EXPECT_EQ(got.number, 1);
    OnBridge(
        [&]
        {
            EXPECT_TRUE(bridge->GetConferenceStartStatus().isNull());
            EXPECT_TRUE(bridge->GetConferenceEntityId().isEmpty());
        });
    const auto events = CallsOf("SendEvent");
    ASSERT_GE(events.size(), 2u);
    // The last two events sent to the library, in order: 201 leaves the conference when the other
    // party hangs up, and 601 stops sharing as part of the clean-up at the end.
    EXPECT_EQ(events[events.size() - 2].number, 201u);
    EXPECT_EQ(events.back().number, 601u);
}

TEST_F(NDBridgeOutEvents, LostConferencesLeaveWithoutTheFlagAndALeaveRequestIsAnswered)
{
    MakeBridge();
    harness->describe = NDOutEventTestDescribe;
    // Counts how often the bridge told the library to leave, event 201. It counts from the last
    // ClearCalls, so each part of the test clears the list before it looks.
    const auto leaves = [this]
    {
        size_t count = 0;
        for (const auto& call : CallsOf("SendEvent")) count += call.number == 201u ? 1 : 0;
        return count;
    };
    // The callee did not answer: the call's end says so.
    OnBridge([&] { bridge->SetPendingCallJoinInvite(new NDRequestResponseCallJoinInvite()); });
    library.Emit(100, NDOutEventTestU32(37));
    library.EmitNull(802);
    ASSERT_TRUE(harness->WaitFor(1));
    EXPECT_EQ(harness->ReceivedSoFar().back().fields, QStringLiteral("outcome 2"));
    EXPECT_TRUE(
        NDBridgeTestLogged(capture, ND_LOG_INFO, "ND <- Callee not answered", kNDBridgeTestThread));
    // While a call is pending the other party's end is the call's business.
    auto* pending = new NDRequestResponseCallJoinInvite();
    OnBridge([&] { bridge->SetPendingCallJoinInvite(pending); });
    library.ClearCalls();
    library.Emit(100, NDOutEventTestU32(39));
    OnBridge(
        [&]
        {
            EXPECT_FALSE(bridge->GetLeaveFlag());
            // Takes the request back from the bridge before the test deletes it, since a pointer
            // left behind would be answered or deleted a second time.
            bridge->SetPendingCallJoinInvite(nullptr);
        });
    delete pending;
    EXPECT_EQ(leaves(), 0u);

    // A conference lost to a disconnect or the server: leave, and its end is not the other
    // party's. Only the lost connection to the server is told as that loss, before the end.
    for (const uint32_t code : {77u, 78u, 80u})
    {
        SCOPED_TRACE(code);
        library.ClearCalls();
        // A new spy for each code, so its count begins at zero. Of the three codes just 78, the
        // lost connection to the server, gives this signal; 77 and 80 leave the conference without
        // it.
        QSignalSpy lost(bridge.get(), &NDNCPBase::ConferenceConnectionLost);
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(100, NDOutEventTestU32(code));
        OnBridge([&] { EXPECT_FALSE(bridge->GetLeaveFlag()); });
        EXPECT_EQ(leaves(), 1u);
        library.EmitNull(1203);
        ASSERT_TRUE(harness->WaitFor(before + 1));
        EXPECT_EQ(harness->ReceivedSoFar().back().what, QStringLiteral("ConferenceEnded"));
        // The end is reported with 0, because a lost conference is nobody's hang-up. For the
        // bridge that means leaving without setting the flag that user message 39 sets.
        EXPECT_EQ(harness->ReceivedSoFar().back().number, 0);
        EXPECT_EQ(code == 78u ? 1 : 0, lost.count());
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO,
                                   "disconnected from conference, or lost server connection",
                                   kNDBridgeTestThread));

    // The user's own leave is answered by the conference's end instead of the signal.
    library.Emit(100, NDOutEventTestU32(39));
    OnBridge([&] { bridge->SetPendingLeaveRequest(new NDRequestResponseLeaveConference()); });
    const size_t before = harness->ReceivedSoFar().size();
    library.EmitNull(1203);
    ASSERT_TRUE(harness->WaitFor(before + 1));
    // The conference's end would come as a signal shortly after the answer. The wait gives it the
    // time to show up, and the exact count below proves that the answer took its place.
    QTest::qWait(20);
    const auto received = harness->ReceivedSoFar();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back().type, ND_REQUEST_TYPE_LEAVE_CONFERENCE);
    EXPECT_EQ(received.back().status, 1);
    OnBridge([&] { EXPECT_EQ(bridge->GetPendingLeaveRequest(), nullptr); });

    // The other party's end belongs to the call it ended: a later conference (a meeting joined
    // without a call of the user's) that is lost to the server is nobody's hang-up, whether the
    // call before was ended by the user or by the other party.
    for (const bool answeredByLeaveRequest : {true, false})
    {
        SCOPED_TRACE(answeredByLeaveRequest);
        if (!answeredByLeaveRequest)
        {
            const size_t first = harness->ReceivedSoFar().size();
            library.Emit(100, NDOutEventTestU32(39));
            library.EmitNull(1203);
            ASSERT_TRUE(harness->WaitFor(first + 1));
            EXPECT_EQ(harness->ReceivedSoFar().back().what, QStringLiteral("ConferenceEnded"));
            EXPECT_EQ(harness->ReceivedSoFar().back().number, 1);
        }
        // The flag has to be cleared by both kinds of end, the one answered to a leave request and
        // the one told by the signal. If it stayed set, the lost conference below would be
        // reported with 1.
        OnBridge([&] { EXPECT_FALSE(bridge->GetLeaveFlag()); });
        const size_t next = harness->ReceivedSoFar().size();
        library.Emit(100, NDOutEventTestU32(78));
        library.EmitNull(1203);
        ASSERT_TRUE(harness->WaitFor(next + 1));
        EXPECT_EQ(harness->ReceivedSoFar().back().what, QStringLiteral("ConferenceEnded"));
        EXPECT_EQ(harness->ReceivedSoFar().back().number, 0);
    }
}

TEST_F(NDBridgeOutEvents, MuteReportsAnswerTheirDeviceAndFillTheStartStatusStore)
{
    MakeBridge();
    harness->describe = NDOutEventTestDescribe;
    const auto store = QSharedPointer<NDRequestResponseConferenceStartStatus>::create();
    // The test keeps a shared pointer to the same store, so it can read what the bridge writes
    // there. No joining event is needed to make one.
    OnBridge([&] { bridge->SetConferenceStartStatus(store); });
    struct Row
    {
        uint32_t event;
        int device;
        // The getter that belongs to the row's device, kept as a pointer to a member function, so
        // one loop can check that each report changes its own flag of the store.
        bool (NDRequestResponseConferenceStartStatus::*muted)() const;
    };
    const Row rows[] = {
        {1500, 4, &NDRequestResponseConferenceStartStatus::IsMutedKind4},
        {1501, 3, &NDRequestResponseConferenceStartStatus::IsMutedKind3},
        {1502, 5, &NDRequestResponseConferenceStartStatus::IsMutedKind5},
        {1503, 6, &NDRequestResponseConferenceStartStatus::IsMutedKind6},
        {1504, 7, &NDRequestResponseConferenceStartStatus::IsMutedKind7},
    };
    for (const Row& row : rows)
    {
        // 1 means muted and 2 stands for a value other than 1, which counts as not muted. Muting
        // first and then sending 2 shows that the flag is also taken back.
        for (const char flag : {'\1', '\2'})
        {
            SCOPED_TRACE(testing::Message() << row.event << " flag " << int(flag));
            const size_t before = harness->ReceivedSoFar().size();
            library.Emit(row.event, QByteArray(1, flag));
            ASSERT_TRUE(harness->WaitFor(before + 1));
            const auto got = harness->ReceivedSoFar().back();
            EXPECT_EQ(got.type, 1011);
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.fields.toStdString(), "device " + std::to_string(row.device) + " value " +
                                                    (flag == '\1' ? "1" : "0"));
            bool muted = false;
            // Read on the bridge thread, where the store is written, so the two do not meet. The
            // inner brackets choose the member function of the store, the last pair calls it.
            OnBridge([&] { muted = (*store.*row.muted)(); });
            EXPECT_EQ(muted, flag == '\1');
        }
    }
}

TEST_F(NDBridgeOutEvents, DuringAQuitOnlyTheEndOfProcessingIsDispatched)
{
    MakeBridge();
    OnBridge(
        [&]
        {
            // Puts the bridge into the state of a quit in progress. From then on a status and a
            // call-state event are ignored, while 1100, the end of the library's processing, is
            // still handled.
            bridge->SetShutdownState(1);
            bridge->SetPendingStartMyConference(new NDRequestResponseStartMyConference());
        });
    library.Emit(400, NDOutEventTestU32(1));
    library.Emit(2500, NDOutEventTestU32(0));
    library.EmitNull(1100);
    ASSERT_TRUE(harness->WaitFor(1));
    QTest::qWait(20);
    const auto received = harness->ReceivedSoFar();
    ASSERT_EQ(received.size(), 1u);
    // The waiting start request cannot succeed any more, so the end of processing answers it with
    // status 2, a failure. It is the only message although three events were sent.
    EXPECT_EQ(received[0].type, 1005);
    EXPECT_EQ(received[0].status, 2);
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "ND <- NABRO_CLIENT_OUT_EVENT_SUBSCRIBING"), -1);
    EXPECT_TRUE(NDBridgeTestLogged(
        capture, ND_LOG_INFO, "NABRO_CLIENT_OUT_EVENT_END_PROCESSING received during shutdown time",
        kNDBridgeTestThread));
}

TEST_F(NDBridgeOutEvents, ATeardownDuringJoiningEndsAndFormsAtMostOnce)
{
    MakeBridge();
    harness->Hold();
    library.Emit(900, NDOutEventTestU32(6));
    // The GUI thread no longer runs its loop from here on, as in the controller's teardown.
    std::thread release(
        [this]
        {
            QThread::msleep(20);
            harness->Release();
        });
    // Called on the thread whose events no longer run, while the bridge may be inside a signal
    // that waits for just this thread. The call has to come back, and the joining may have been
    // delivered once at most by then.
    bridge->PrepareToClose();
    const size_t formedAtClose = harness->ReceivedSoFar().size();
    library.Emit(900, NDOutEventTestU32(7));
    OnBridge([] {});
    // Delivers what may still be queued to this thread. The joining event sent after
    // PrepareToClose must not reach the controller, so the count stays as it was.
    QCoreApplication::sendPostedEvents();
    const size_t formedAtEnd = harness->ReceivedSoFar().size();
    // The helper thread uses the harness, so it is joined before EndBridge destroys it.
    release.join();
    EndBridge();
    EXPECT_LE(formedAtClose, 1u);
    EXPECT_EQ(formedAtEnd, formedAtClose);
}

// The GUI thread runs no loop during the teardown: what the bridge posted to the controller
// before and after PrepareToClose still reaches it once, and nothing is left alive.
TEST_F(NDBridgeOutEvents, MessagesStillQueuedAtTheEndAreDeliveredOnce)
{
    MakeBridge();
    library.Emit(400, NDOutEventTestU32(2));
    OnBridge([] {});
    // The message has been sent by the bridge but waits in this thread's queue, since no events
    // have run here. PrepareToClose has to deliver it itself.
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    bridge->PrepareToClose();
    auto received = harness->ReceivedSoFar();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].type, 1066);

    // An answer the bridge sends while it ends, after the controller's last look at its queue.
    OnBridge([&] { bridge->SendResponse(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT)); });
    // The bridge is ended by hand and not with EndBridge, because the count is to be read between
    // the end of the bridge and that of the harness. In between, the late answer is still alive in
    // the queue but has not been received, and it goes with the harness.
    bridge->quit();
    bridge->wait();
    bridge.reset();
    EXPECT_EQ(harness->ReceivedSoFar().size(), 1u);
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart + 1);
    harness.reset();
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
}

// The library reports from its start on, before the controller has connected to the bridge: what
// comes before is held and reaches the controller first, in order, once it connects; a bridge
// that ends with nobody listening deletes what it holds.
TEST_F(NDBridgeOutEvents, MessagesBeforeTheControllerListensWaitForIt)
{
    // Makes the bridge without a harness, so nobody listens yet. MakeBridge would connect one
    // right away.
    bridge = std::make_unique<NDNabroClientPlugIn>(library.Api(), options);
    library.Emit(400, NDOutEventTestU32(2));
    OnBridge([&] { bridge->SendResponse(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT)); });
    // Two messages are held, the status of the event and the answer sent by hand. Neither was
    // delivered, and neither was deleted for lack of a receiver.
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart + 2);
    harness = std::make_unique<NDControllerHarness>(bridge.get());
    // A message sent as the controller connects goes behind the held ones.
    library.Emit(400, NDOutEventTestU32(1));
    OnBridge([] {});
    ASSERT_TRUE(harness->WaitFor(3, 5000));
    const auto received = harness->ReceivedSoFar();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].type, 1066);
    EXPECT_EQ(received[1].type, ND_REQUEST_TYPE_LOGOUT);
    EXPECT_EQ(received[2].type, 1066);
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "No controller for message type"), -1);
    EndBridge();

    // The second bridge gets no harness at all. It holds one message until its end and must then
    // delete it, with a line that names its type 1066.
    bridge = std::make_unique<NDNabroClientPlugIn>(library.Api(), options);
    library.Emit(400, NDOutEventTestU32(2));
    OnBridge([] {});
    bridge->quit();
    bridge->wait();
    bridge.reset();
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
    EXPECT_NE(NDBridgeTestLogIndex(capture, "No controller for message type 1066 - deleted"), -1);
}

// Rows whose routines belong to later features give their own line and nothing else yet. (The
// pin, camera and lecture rows have theirs: the in-call suites hold them.)
// The renderer reports the participant limits every few seconds of a call: each call's first
// report and each change are logged at INFO, the repeats at DEBUG.
TEST_F(NDBridgeOutEvents, TheParticipantLimitsAreLoggedAtInfoOnChange)
{
    struct Row
    {
        uint32_t event;
        uint32_t bandwidth;
        uint32_t cpu;
        int level;  // of the limits' line; -1 for an event of another kind
    };
    // The first report and each change are INFO, as with 9, 9 followed by 9, 4. The event 1200
    // between two equal reports makes the bridge forget the last limits, so 9, 9 is logged at INFO
    // again as the first of a new call.
    const Row rows[] = {
        {1800, 9, 9, ND_LOG_INFO},  {1800, 9, 9, ND_LOG_DEBUG}, {1800, 9, 9, ND_LOG_DEBUG},
        {1800, 9, 4, ND_LOG_INFO},  {1800, 9, 4, ND_LOG_DEBUG}, {1800, 3, 4, ND_LOG_INFO},
        {1800, 9, 9, ND_LOG_INFO},  {1200, 0, 0, -1},           {1800, 9, 9, ND_LOG_INFO},
        {1800, 9, 9, ND_LOG_DEBUG},
    };
    MakeBridge();
    for (const Row& row : rows)
    {
        const size_t before = capture.Records("AppGui").size();
        library.Emit(row.event,
                     NDClientRecordWriter().U32(row.bandwidth).U32(row.cpu).U32(9).Bytes());
        OnBridge([] {});
        if (row.level < 0)
            continue;
        // The line names the processor's limit first although the record holds the bandwidth's
        // first. The payload 9, 4, 9 gives "4 (CPU) 9 (Bandwidth)".
        const std::string line = "---> Limit Participants " + std::to_string(row.cpu) + " (CPU) " +
                                 std::to_string(row.bandwidth) + " (Bandwidth)";
        const std::vector<NDTestLogRecord> records = capture.Records("AppGui");
        int limits = 0;
        int common = 0;
        for (size_t i = before; i < records.size(); ++i)
        {
            const NDTestLogRecord& record = records[i];
            // A line at the expected level adds 1 and one at another level adds 100. A sum of 1
            // therefore means exactly one line, at the right level; 101 would show an extra line
            // at the wrong one.
            if (record.message.rfind(line, 0) == 0)
                limits += static_cast<int>(record.level) == row.level ? 1 : 100;
            if (record.message.rfind("ND <- NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT", 0) == 0)
                common += static_cast<int>(record.level) == row.level ? 1 : 100;
        }
        EXPECT_EQ(limits, 1) << line << " " << row.level;
        EXPECT_EQ(common, 1) << line << " " << row.level;
    }
}

// A call repeats most of its events: the join's progress steps one after the other, the same
// participant count at every stream change, the renderer's size at every layout pass. The first
// of each and each change are logged at INFO, the repeats at DEBUG; the call state's own line
// names the event, so its common line is at DEBUG.
TEST_F(NDBridgeOutEvents, RepeatedEventsAreLoggedAtInfoOnceAndAtDebugAfter)
{
    struct Row
    {
        uint32_t event;
        QByteArray payload;
        std::vector<std::pair<int, std::string>> lines;  // level, whole message before the thread
    };
    const std::string progress = "ND <- NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS";
    const std::string changed = "ND <- NABRO_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED";
    const std::string privateChanged = "ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED";
    const std::string resize = "ND <- NABRO_CLIENT_OUT_EVENT_RESIZE";
    const std::string callState = "ND <- NABRO_CLIENT_OUT_EVENT_CALL_STATE";
    const QByteArray size640 = NDClientRecordWriter().U32(640).U32(360).Bytes();
    // The rows build on each other. A repeat is judged against the event just before it, so 901 is
    // logged at INFO again after the participant events came in between, and 2500 with the unnamed
    // state 9 gets its common line at INFO only after another 901.
    const Row rows[] = {
        {901, QByteArray(), {{ND_LOG_INFO, progress}}},
        {901, QByteArray(), {{ND_LOG_DEBUG, progress}}},
        {901, QByteArray(), {{ND_LOG_DEBUG, progress}}},
        // A new count: its count line at INFO, the common lines of both twins at DEBUG.
        {1202,
         NDOutEventTestU32(2),
         {{ND_LOG_DEBUG, changed}, {ND_LOG_INFO, "---> Participants: 2"}}},
        {200600, NDOutEventTestU32(2), {{ND_LOG_DEBUG, privateChanged}}},
        {1202,
         NDOutEventTestU32(2),
         {{ND_LOG_DEBUG, changed}, {ND_LOG_DEBUG, "---> Participants: 2"}}},
        {200600, NDOutEventTestU32(2), {{ND_LOG_DEBUG, privateChanged}}},
        // Not the event just before: its line again.
        {901, QByteArray(), {{ND_LOG_INFO, progress}}},
        {1202,
         NDOutEventTestU32(1),
         {{ND_LOG_DEBUG, changed}, {ND_LOG_INFO, "---> Participants: 1"}}},
        {200600, NDOutEventTestU32(1), {{ND_LOG_DEBUG, privateChanged}}},
        {1700, size640, {{ND_LOG_INFO, resize}, {ND_LOG_INFO, "Resized (640, 360)"}}},
        {1700, size640, {{ND_LOG_DEBUG, resize}, {ND_LOG_DEBUG, "Resized (640, 360)"}}},
        {1700,
         NDClientRecordWriter().U32(800).U32(450).Bytes(),
         {{ND_LOG_INFO, resize}, {ND_LOG_INFO, "Resized (800, 450)"}}},
        {2500,
         NDOutEventTestU32(3),
         {{ND_LOG_DEBUG, callState}, {ND_LOG_INFO, "NABRO_CLIENT_OUT_EVENT_CALL_STATE: Joining"}}},
        {2500,
         NDOutEventTestU32(4),
         {{ND_LOG_DEBUG, callState},
          {ND_LOG_INFO, "NABRO_CLIENT_OUT_EVENT_CALL_STATE: In Conference"}}},
        // A state without a name of its own keeps the common line (once another event came).
        {2500, NDOutEventTestU32(9), {{ND_LOG_DEBUG, callState}}},
        {901, QByteArray(), {{ND_LOG_INFO, progress}}},
        {2500, NDOutEventTestU32(9), {{ND_LOG_INFO, callState}}},
    };
    MakeBridge();
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "row " << index++ << " event " << row.event);
        const size_t before = capture.Records("AppGui").size();
        library.Emit(row.event, row.payload);
        OnBridge([] {});
        std::vector<std::pair<int, std::string>> got;
        const std::vector<NDTestLogRecord> records = capture.Records("AppGui");
        for (size_t i = before; i < records.size(); ++i)
        {
            const std::string& message = records[i].message;
            // Cuts the message at the tab, which removes the thread name. What is left can be
            // compared with the row's text as a whole.
            const std::string text = message.substr(0, message.find('\t'));
            // Keeps the lines that belong to the event itself and passes over others the handlers
            // may write. Levels, texts and order of those kept must then equal the row exactly, so
            // an extra line fails as well.
            if (text.rfind("ND <- ", 0) == 0 || text.rfind("---> Participants", 0) == 0 ||
                text.rfind("Resized (", 0) == 0 ||
                text.rfind("NABRO_CLIENT_OUT_EVENT_CALL", 0) == 0)
                got.emplace_back(static_cast<int>(records[i].level), text);
        }
        EXPECT_EQ(got, row.lines);
    }
}

TEST_F(NDBridgeOutEvents, RowsWithoutTheirRoutineYetLogTheirLine)
{
    const std::vector<std::pair<uint32_t, std::string>> rows = {
        {200, "ND <- NABRO_CLIENT_OUT_EVENT_LOGIC_STARTED"},
        {300, "ND <- NABRO_CLIENT_OUT_EVENT_SIGN_IN"},
        {2300, "ND <- NABRO_CLIENT_OUT_EVENT_LOGIN"},
        {2303, "ND <- NABRO_CLIENT_OUT_EVENT_SIGNED_IN"},
        {3000, "..... NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE "},
    };
    MakeBridge();
    for (const auto& [event, line] : rows)
    {
        library.Emit(event, NDOutEventTestU32(0));
        OnBridge([] {});
        EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, line, kNDBridgeTestThread)) << event;
    }
    // Event 2104 is handled without a line of its own. The check after it shows that neither it
    // nor one of the rows above is reported as unknown.
    library.Emit(2104, NDOutEventTestU32(0));
    OnBridge([] {});
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "ND <- Unknown NABRO_CLIENT_OUT_EVENT"), -1);
    QTest::qWait(20);
    // None of these events may give the controller a message with a zero payload, and the short
    // wait before lets one appear if it were sent.
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
}

// Every out-event of the library's list through the dispatch, in the list's order (the end of the
// program last, since nothing is dispatched after it): no line stops short after "ND <- " or
// "delayed handling of ", and the events whose line is the common one name themselves.
TEST_F(NDBridgeOutEvents, EveryEventOfTheLibrarysListIsLoggedByItsName)
{
    std::vector<uint32_t> events;
#define ND_TEST_OUT_EVENT_NUMBER(name, value, ...) events.push_back(value);
    // The library's header lists its events as a macro that applies another macro to each entry.
    // Taking the numbers from there means that an event added to the list is tested without a
    // change here.
    NABRO_CLIENT_OUT_EVENT_LIST(ND_TEST_OUT_EVENT_NUMBER)
#undef ND_TEST_OUT_EVENT_NUMBER
    std::stable_partition(events.begin(), events.end(),
                          [](uint32_t event) { return event != 500; });
    // The bridge is made after the list is in order, with event 500 moved to the end.
    // stable_partition leaves the other events in the sequence of the header.
    MakeBridge();
    // Longer than any record an event's reader takes.
    const QByteArray zeros(8192, '\0');
    for (const uint32_t event : events)
    {
        SCOPED_TRACE(event);
        const size_t firstRecord = capture.Records("AppGui").size();
        library.Emit(event, zeros);
        // Queued behind the event's slot; the GUI thread keeps running for the blocking ones.
        auto reached = std::make_shared<std::atomic<bool>>(false);
        // A queued call and not OnBridge: some events make the bridge wait for this thread, which
        // must therefore keep running its events. The flag is shared with the function, so it
        // lives on even if the test leaves early on a failure.
        QMetaObject::invokeMethod(
            bridge.get(), [reached] { reached->store(true); }, Qt::QueuedConnection);
        ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return reached->load(); }, 20000));
        const std::vector<NDTestLogRecord> records = capture.Records("AppGui");
        for (size_t i = firstRecord; i < records.size(); ++i)
            for (const std::string prefix : {"ND <- ", "delayed handling of "})
            {
                const std::string& message = records[i].message;
                // Fails on a line that has its prefix and then ends, or goes straight on to the
                // tab before the thread name. Such a line would mean an event whose name is
                // missing from the bridge's table.
                EXPECT_FALSE(message.rfind(prefix, 0) == 0 &&
                             (message.size() == prefix.size() || message[prefix.size()] == '\t'))
                    << message;
            }
    }
    const char* const lines[] = {
        "ND <- NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT",
        "ND <- NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED",
        "ND <- NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED",
        "ND <- NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED",
        "ND <- NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE",
        "ND <- NABRO_CLIENT_OUT_EVENT_ADD_SHARE",
        "delayed handling of NABRO_CLIENT_OUT_EVENT_ADD_SHARE",
        "ND <- NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE",
        "delayed handling of NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE",
        "ND <- NABRO_CLIENT_OUT_EVENT_SIGNED_OUT",
        "ND <- NABRO_CLIENT_OUT_EVENT_GROUP_CHAT",
        "ND <- NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT",
        "ND <- NABRO_CLIENT_OUT_EVENT_APP_EXIT",
    };
    for (const char* line : lines)
        EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, line, kNDBridgeTestThread)) << line;
}

TEST_F(NDBridgeOutEvents, ChatAndDeviceEventsFollowTheirSettings)
{
    QObject parent;
    // Written before the manager is made, so that it is there when the manager reads its settings.
    // The value is removed again at the end of the test, since settings outlive it.
    NDSettingsWrite("general", "Features", 15);
    NDCustomizationManager manager(&parent);
    MakeBridge();
    harness->describe = NDOutEventTestDescribe;
    // The sender's address is Latin-1 and the name UTF-8: the single byte E9 in the address and
    // the two bytes C3 A9 in the name must both arrive as the same letter. The fields are 257, 128
    // and 1025 bytes long.
    const QByteArray chat = NDClientRecordWriter()
                                .Text("sip:b\xe9@p.example", 257)
                                .Text("B\xc3\xa9", 128)
                                .Text("hi", 1025)
                                .Bytes();
    struct Row
    {
        uint32_t event;
        bool publicChat;
        bool privateChat;
        bool lecture;
        QByteArray payload;
        std::string received;  // "" nothing
    };
    // Public chats need the public setting; private ones need theirs and no running lecture. The
    // payload cut to 300 bytes ends inside the name field and is dropped as too short. For event
    // 602 the second word chooses the change: 0 gives 1, and 1 gives 0.
    const Row rows[] = {
        {2600, true, false, false, chat,
         "response 1040 uri sip:b\xc3\xa9@p.example name B\xc3\xa9 text hi incoming 1"},
        {2600, false, true, false, chat, ""},
        {2600, true, true, false, chat.left(300), ""},
        {2601, true, true, true, chat, ""},
        {2601, false, true, false, chat,
         "response 1041 uri sip:b\xc3\xa9@p.example name B\xc3\xa9 text hi incoming 1"},
        {602, true, true, false,
         NDClientRecordWriter().U32(1).U32(0).Text("Old", 128).Text("New", 128).Bytes(),
         "response 1017 kind 7 change 1 lost Old new New"},
        {602, true, true, false,
         NDClientRecordWriter().U32(1).U32(1).Text("Old", 128).Text("New", 128).Bytes(),
         "response 1017 kind 7 change 0 lost Old new New"},
        {603, true, true, false, QByteArray(), "response 1017 kind 8 change 2 lost  new "},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.event << " public " << row.publicChat << " private "
                                        << row.privateChat << " lecture " << row.lecture);
        // Both settings are static and shared by the process, so they are set for each row and put
        // back to true after the loop. The lecture flag belongs to the bridge and is set on its
        // thread.
        NDCustomizationManager::SetPublicChatEnabledForPortal(row.publicChat);
        NDCustomizationManager::SetPrivateChatEnabledForPortal(row.privateChat);
        OnBridge([&] { bridge->SetLectureFlag(row.lecture); });
        const size_t before = harness->ReceivedSoFar().size();
        if (row.payload.isEmpty())
            library.EmitNull(row.event);
        else
            library.Emit(row.event, row.payload);
        OnBridge([] {});
        if (row.received.empty())
        {
            QTest::qWait(10);
            EXPECT_EQ(harness->ReceivedSoFar().size(), before);
            continue;
        }
        ASSERT_TRUE(harness->WaitFor(before + 1));
        const auto got = harness->ReceivedSoFar().back();
        EXPECT_EQ(got.what.toStdString() + " " + std::to_string(got.type) + " " +
                      got.fields.toStdString(),
                  row.received);
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING,
                                   "Short payload for out-event 2600 (300 bytes)",
                                   kNDBridgeTestThread));
    NDCustomizationManager::SetPublicChatEnabledForPortal(true);
    NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    NDSettings()->remove("general/Features");
}

// ---- Volume and mute, private out-events, portal results, alerts ----

namespace
{
// The fields of the messages of the private out-events, portal results and audio queries.
QString NDPrivateOutEventTestDescribe(const NDRequestResponse* message)
{
    if (auto* m = dynamic_cast<const NDRequestResponseQueryMicVolumeGain*>(message))
        return QStringLiteral("query %1 value %2").arg(m->GetQueryType()).arg(m->GetValue());
    // Lists the talkers as name and time, joined by commas, so both the order and a left-out entry
    // can be seen. An empty list gives "talkers " with nothing behind it.
    if (auto* m = dynamic_cast<const NDRequestResponseActiveUserAudio*>(message))
    {
        QStringList entries;
        for (int i = 0; i < m->GetActiveUserCount(); ++i)
            entries << QStringLiteral("%1=%2")
                           .arg(m->GetActiveUserAt(i)->displayName)
                           .arg(m->GetActiveUserAt(i)->activityTime);
        return QStringLiteral("talkers ") + entries.join(QLatin1Char(','));
    }
    if (auto* m = dynamic_cast<const NDRequestResponseUpdateConferenceInfo*>(message))
        return QStringLiteral("info %1 count %2")
            .arg(m->GetInfoKind())
            .arg(m->GetParticipantCount());
    if (auto* m = dynamic_cast<const NDRequestResponsePromptForRoomLink*>(message))
        return QStringLiteral("portal %1 key %2 ack %3")
            .arg(m->GetPortal(), m->GetRoomKey())
            .arg(m->IsAcknowledged());
    if (auto* m = dynamic_cast<const NDRequestResponseDeviceChanged*>(message))
        return QStringLiteral("kind %1 change %2 name %3")
            .arg(m->GetDeviceKind())
            .arg(m->GetState())
            .arg(m->GetDeviceName());
    if (auto* m = dynamic_cast<const NDRequestResponseCallJoinInvite*>(message))
        return QStringLiteral("join %1 outcome %2")
            .arg(m->GetJoinStatus())
            .arg(m->GetOutcomeType());
    if (auto* m = dynamic_cast<const NDRequestResponsePortalPassword*>(message))
        return QStringLiteral("text %1").arg(m->GetText());
    if (auto* m = dynamic_cast<const NDRequestResponsePortalInfo*>(message))
        return QStringLiteral("prefix %1").arg(m->GetPortalPrefix());
    if (auto* m = dynamic_cast<const NDRequestResponseGetChangePasswordHtmlUrl*>(message))
        return QStringLiteral("url %1").arg(m->GetUrl());
    if (auto* m = dynamic_cast<const NDRequestResponseInviteContent*>(message))
        return QStringLiteral("caller %1 content %2 reply %3 subject %4 body %5 url %6")
            .arg(m->GetCaller())
            .arg(m->GetContentType())
            .arg(m->GetReplyKind())
            .arg(m->GetSubject(), m->GetBody(), m->GetRoomUrl());
    if (auto* m = dynamic_cast<const NDRequestResponseRoomLock*>(message))
        return QStringLiteral("lock %1 locked %2").arg(m->GetLockOperation()).arg(m->IsLocked());
    if (auto* m = dynamic_cast<const NDRequestResponseSoftwareUpdate*>(message))
        return QStringLiteral("operation %1 state %2 version %3 link %4")
            .arg(m->GetOperation())
            .arg(m->GetDownloadState())
            .arg(m->GetPortalVersion(), m->GetDownloadUrl());
    return QString();
}

// The head of a portal result: request code, error, HTTP status, request id.
NDClientRecordWriter NDPortalResultTestHead(uint32_t code, uint32_t error)
{
    // Four 32-bit words, 16 bytes, come first in each portal result. An error of 0 goes with
    // status 200 and another one with 500; the request id is 77 throughout. The writer is returned
    // by value, so a test adds the fields of its own result behind the head.
    NDClientRecordWriter writer;
    writer.U32(code).U32(error).U32(error == 0 ? 200 : 500).U32(77);
    return writer;
}

// One entity record of the portal client, field by field up to the last flag.
QByteArray NDPortalResultTestEntity(const QByteArray& id, const QByteArray& name, uint8_t locked)
{
    // The order and widths must follow the portal client's record, because the bridge reads the
    // fields by their position. Just the id, the name and the locked flag differ between the
    // tests; the other fields carry fixed values.
    return NDClientRecordWriter()
        .Text(id, 129)
        .Text("", 129)
        .U32(2)
        .Text("", 129)
        .Text(name, 128)
        .Text("", 64)
        .Text("", 128)
        .Text("", 128)
        .Text("", 6)
        .U32(1)
        .U32(1)
        .U8(1)
        .U8(1)
        .U32(1)
        .Text("", 257)
        .U8(locked)
        .U8(0)
        .Text("", 17)
        .U8(0)
        .Text("", 17)
        .U8(0)
        .U8(0)
        .U8(1)
        .U8(1)
        .U8(1)
        .Bytes();
}

// Like the rows for the published events, with the status and error code of the answer in
// addition. -1 says that the row makes no claim about a value, which is not the same as expecting
// 0.
struct NDPrivateOutEventTestRow
{
    uint32_t event;
    QByteArray payload;
    std::string received;  // "" nothing, else "<type> <fields>"
    int status;            // of the answer, -1 not looked at
    int errorCode;         // of the answer, -1 not looked at
    int level;             // of the line, -1 none looked for
    std::string line;
};
}  // namespace

// Adds to the fixture a harness that describes the messages of these tests, a way to send a
// request and wait for its handling, and a short form for the newest message. Several suites below
// share it under their own names.
class NDBridgeAudioAndPortal : public NDBridgeFixture
{
protected:
    void MakeDescribedBridge()
    {
        MakeBridge();
        harness->describe = NDPrivateOutEventTestDescribe;
    }

    // Sends the request and waits until the bridge has handled it.
    void SendAndFlush(NDRequestResponse* request)
    {
        // Two trips through the bridge's loop follow. After the first the request has been
        // handled, after the second also what its handler queued for the bridge thread itself.
        harness->Send(request);
        OnBridge([] {});
        OnBridge([] {});
    }

    // The harness's newest message as "<type> <fields>", after at most one more arrived.
    std::string Newest(size_t before, bool expectOne)
    {
        if (expectOne)
            EXPECT_TRUE(harness->WaitFor(before + 1));
        else
            QTest::qWait(10);
        // Nothing new gives an empty text, which is what a row without a message expects. More
        // than one new message is reported as an error, although the newest is still returned.
        const auto received = harness->ReceivedSoFar();
        if (received.size() == before)
            return std::string();
        EXPECT_EQ(received.size(), before + 1);
        return std::to_string(received.back().type) + " " + received.back().fields.toStdString();
    }
};

using NDBridgeAudio = NDBridgeAudioAndPortal;

TEST_F(NDBridgeAudio, CommandsReachTheLibraryAndAreNotAnswered)
{
    // Tells the double how long the record of a volume request has to be. Here it is 4 bytes and
    // the requests pass; with 8, further down, the same request is refused.
    library.SetRecordSize(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, 4);
    library.SetRecordSize(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, 4);
    struct Row
    {
        int target, value;
        std::string function;  // "" nothing sent
        uint32_t number;
        QByteArray record;
    };
    // The target chooses the call: mute orders go as events with one byte, 1 for muted, and the
    // two volumes go as requests with a 32-bit value. Target 8 is an event without data, and 6 and
    // 0 send nothing.
    const Row rows[] = {
        {3, 1, "SendEvent", 501, QByteArray(1, '\1')},
        {4, 0, "SendEvent", 500, QByteArray(1, '\0')},
        {5, 1, "SendEvent", 502, QByteArray(1, '\1')},
        {8, 0, "SendEvent", 201502, QByteArray()},
        {1, 70, "SendRequest", 100303, NDOutEventTestU32(70)},
        {2, 40, "SendRequest", 100301, NDOutEventTestU32(40)},
        {6, 1, "", 0, QByteArray()},
        {0, 1, "", 0, QByteArray()},
    };
    MakeDescribedBridge();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.target);
        library.ClearCalls();
        auto* request = new NDRequestResponseSetVolumeOrMute();
        request->SetDeviceType(static_cast<NDRequestResponseSetVolumeOrMuteType>(row.target));
        request->SetValue(row.value);
        SendAndFlush(request);
        // Other calls to the library may be made meanwhile, so just the two that can carry a
        // command are kept. There must be exactly one of them.
        std::vector<NDScriptedClientLibrary::Call> sent;
        for (const auto& call : library.Calls())
            if (call.function == "SendEvent" || call.function == "SendRequest")
                sent.push_back(call);
        if (row.function.empty())
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].function, row.function);
        EXPECT_EQ(sent[0].number, row.number);
        EXPECT_EQ(sent[0].record, row.record);
        EXPECT_EQ(sent[0].thread.toStdString(), kNDBridgeTestThread);
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO,
                                   "NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER",
                                   kNDBridgeTestThread));
    // These commands get no answer. Their effect comes back as the library's own mute events,
    // which other tests cover.
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    // A refused volume request is logged.
    library.SetRecordSize(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, 8);
    auto* refused = new NDRequestResponseSetVolumeOrMute();
    refused->SetDeviceType(ND_VOLUME_OR_MUTE_SPEAKER_VOLUME);
    SendAndFlush(refused);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_ERROR,
                                   "NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT/IN failed",
                                   kNDBridgeTestThread));
}

TEST_F(NDBridgeAudio, QueriesAnswerTheirValueOrAFailure)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, 0, NDOutEventTestU32(33));
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, 0, NDOutEventTestU32(66));
    // Playback energy first, then the microphone's.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, 0,
                          NDClientRecordWriter().I32(-20).I32(-45).Bytes());
    MakeDescribedBridge();
    struct Row
    {
        int queryType;
        std::string fields;
        int status, errorCode;
    };
    // The energy record holds -20 for playback and -45 for the microphone, in this order. Query 3
    // must give the second value and query 4 the first, so an exchange would be seen. The unknown
    // query 0 gives -1 with status 2 and error 10.
    const Row rows[] = {
        {1, "query 1 value 33", 0, 0},  {2, "query 2 value 66", 0, 0},
        {3, "query 3 value -45", 0, 0}, {4, "query 4 value -20", 0, 0},
        {0, "query 0 value -1", 2, 10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.queryType);
        const size_t before = harness->ReceivedSoFar().size();
        auto* query = new NDRequestResponseQueryMicVolumeGain();
        query->SetQueryType(row.queryType);
        harness->Send(query);
        ASSERT_TRUE(harness->WaitFor(before + 1));
        const auto got = harness->ReceivedSoFar().back();
        EXPECT_EQ(got.type, 1012);
        EXPECT_EQ(got.fields.toStdString(), row.fields);
        EXPECT_EQ(got.status, row.status);
        EXPECT_EQ(got.errorCode, row.errorCode);
        EXPECT_FALSE(got.answerTimeStamped);
    }
    EXPECT_TRUE(NDBridgeTestLogged(
        capture, ND_LOG_ERROR,
        "NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO returned error for  0",
        kNDBridgeTestThread));
    // The library refuses the energy request.
    library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, 1);
    auto* query = new NDRequestResponseQueryMicVolumeGain();
    query->SetQueryType(3);
    harness->Send(query);
    // The sixth answer, after the five of the table. A refused request must be answered too, as a
    // failure with error 10, or its sender would wait in vain.
    ASSERT_TRUE(harness->WaitFor(6));
    EXPECT_EQ(harness->ReceivedSoFar().back().status, 2);
    EXPECT_EQ(harness->ReceivedSoFar().back().errorCode, 10);
    EXPECT_TRUE(NDBridgeTestLogged(
        capture, ND_LOG_ERROR,
        "NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO returned error for  3",
        kNDBridgeTestThread));
}

TEST_F(NDBridgeAudio, ActiveTalkersLeaveOutEmptyEntries)
{
    // Three entries of a name field (260 bytes) and a 32-bit value.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, 0,
                          NDClientRecordWriter()
                              .Text("Ann", 260)
                              .I32(5)
                              .Text("", 260)
                              .I32(0)
                              .Text(QStringLiteral("J\u00fcrgen").toUtf8(), 260)
                              .I32(7)
                              .Bytes());
    // The record set above has three entries of 264 bytes. The middle one has an empty name and is
    // left out, so two talkers arrive, in their order and with the UTF-8 name intact.
    MakeDescribedBridge();
    harness->Send(new NDRequestResponseActiveUserAudio());
    ASSERT_TRUE(harness->WaitFor(1));
    auto got = harness->ReceivedSoFar().back();
    EXPECT_EQ(got.type, 1077);
    EXPECT_EQ(got.status, 1);
    EXPECT_TRUE(got.answerTimeStamped);
    EXPECT_EQ(got.fields, QStringLiteral("talkers Ann=5,J\u00fcrgen=7"));
    // Not in a conference.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, 4);
    // The library answers 4 now. The request is still answered, with status 2 and an empty list,
    // and the talkers of the first answer are not repeated.
    harness->Send(new NDRequestResponseActiveUserAudio());
    ASSERT_TRUE(harness->WaitFor(2));
    got = harness->ReceivedSoFar().back();
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.fields, QStringLiteral("talkers "));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_ERROR,
                                   "NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS error  4",
                                   kNDBridgeTestThread));
}

using NDBridgePrivateOutEvents = NDBridgeAudioAndPortal;

TEST_F(NDBridgePrivateOutEvents, EachEventReachesTheControllerAsItsMessage)
{
    // The link carries a token after the question mark. The controller must get the whole link,
    // since the page needs it, while the log shows it just up to "/chg".
    const QByteArray changeUrl = "https://p.example/chg?token=SECRET77#frag";
    // A web page's sign-in, as the library hands it on: the whole join request.
    NabroClientSignedInRecord signIn{};
    std::strcpy(signIn.nmHost, "10.63.0.1");
    std::strcpy(signIn.nmPort, "17992");
    std::strcpy(signIn.userName, "dave");
    std::strcpy(signIn.pak, "PAKSECRET");
    std::strcpy(signIn.portalAddress, "https://10.63.0.1/portal");
    // The whole record is sent as its bytes, as the library does. Its portal address reaches the
    // controller, but neither its user name nor its secret appears in the message, and the missing
    // key leaves that field empty.
    const QByteArray signInBytes(reinterpret_cast<const char*>(&signIn), sizeof signIn);
    // Among the edge cases: a participant count of 3 bytes is dropped without a line, a room link
    // without a key still arrives, and known events without use give a DEBUG line while 299000
    // gives a warning. For portal results the error changes the code of the answer, as 11 for
    // result 42 and 12 for 75.
    const NDPrivateOutEventTestRow rows[] = {
        {200300, NDOutEventTestU32(1), "", -1, -1, -1, ""},
        {200301, NDOutEventTestU32(1), "", -1, -1, -1, ""},
        {200600, QByteArray(3, '\4'), "", -1, -1, -1, ""},
        {200600, NDOutEventTestU32(4), "1022 info 2 count 4", -1, -1, ND_LOG_DEBUG,
         "ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED"},
        {201700,
         NDClientRecordWriter().U8(1).Text("https://p.example", 257).Text("K3Y", 16).Bytes(),
         "1053 portal https://p.example key K3Y ack 1", -1, -1, ND_LOG_DEBUG,
         "Guest confernece  portal: https://p.example, and key=***"},
        {201700, NDClientRecordWriter().U8(0).Text("https://p.example", 257).Bytes(),
         "1053 portal https://p.example key  ack 0", -1, -1, -1, ""},
        {201700, signInBytes, "1053 portal https://10.63.0.1/portal key  ack 0", -1, -1, -1, ""},
        {202100, NDClientRecordWriter().U32(1).U32(1).Text("Cam", 128).Bytes(),
         "1060 kind 2 change 2 name Cam", -1, -1, ND_LOG_INFO,
         "ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED"},
        {202100, NDOutEventTestU32(1), "", -1, -1, ND_LOG_WARNING,
         "Short payload for out-event 202100 (4 bytes)"},
        {201100, NDClientRecordWriter().U64(77).Bytes(), "", -1, -1, ND_LOG_DEBUG,
         "Sound played 77"},
        {201000, NDClientRecordWriter().U32(9).U32(0).U32(5).Bytes(), "", -1, -1, ND_LOG_DEBUG,
         "Unprocessed NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE: 9  5"},
        // Without credentials the automatic sign-in hands over to a manual one.
        {202002, NDOutEventTestU32(0), "1000 ", -1, -1, ND_LOG_INFO,
         "ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"},
        {299000, NDOutEventTestU32(0), "", -1, -1, ND_LOG_WARNING,
         "Unprocessed private OUT event: 299000"},
        // The participants limit of every layout change: the program reads it from out-event
        // 1800.
        {200400, NDOutEventTestU32(4), "", -1, -1, ND_LOG_DEBUG,
         "Private OUT event 200400, not used here"},
        {250003, NDOutEventTestU32(1), "", -1, -1, ND_LOG_DEBUG,
         "Private OUT event 250003, not used here"},
        // Portal results.
        {200900, NDPortalResultTestHead(60, 7).U32(0).Bytes(), "", -1, -1, ND_LOG_WARNING,
         "Unprocessed NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP:(60) error: (7) status(500)"},
        {200900, NDPortalResultTestHead(53, 0).U32(1000).Bytes(), "", -1, -1, ND_LOG_DEBUG,
         "The now disfunctional NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN"},
        {200900, NDPortalResultTestHead(42, 0).U32(1000).Bytes(),
         std::string("1050 text ") + NDUnchangedPasswordMarker, 0, 0, -1, ""},
        {200900, NDPortalResultTestHead(42, 5).U32(1001).Bytes(),
         std::string("1050 text ") + NDUnchangedPasswordMarker, 0, 11, -1, ""},
        {200900, NDPortalResultTestHead(70, 0).U32(1000).Text("pre", 17).Bytes(), "1075 prefix pre",
         0, 0, -1, ""},
        {200900, NDPortalResultTestHead(70, 3).U32(1001).Text("pre", 17).Bytes(), "1075 prefix ", 0,
         0, ND_LOG_WARNING, "get portal prefix failed"},
        {200900, NDPortalResultTestHead(75, 0).U32(1000).Text(changeUrl, 257).Bytes(),
         "1074 url " + changeUrl.toStdString(), 0, 0, ND_LOG_DEBUG,
         "HTML5 change passwd URL is :https://p.example/chg"},
        {200900, NDPortalResultTestHead(75, 9).U32(1001).Text("", 257).Bytes(), "1074 url ", 0, 12,
         ND_LOG_ERROR,
         "error with NABRO_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN :9"},
        {200900,
         NDPortalResultTestHead(1, 0)
             .U8(1)
             .Text("3.6.3.018", 32)
             .Text("https://dl.p.example/x.run", 936)
             .Bytes(),
         "1027 operation 0 state 0 version 3.6.3.018 link https://dl.p.example/x.run", 0, 0, -1,
         ""},
        {200900, NDClientRecordWriter().U32(42).U32(0).Bytes(), "", -1, -1, ND_LOG_WARNING,
         "Short payload for out-event 200900 (8 bytes)"},
        {200900, NDPortalResultTestHead(75, 0).U32(1000).Bytes(), "", -1, -1, ND_LOG_WARNING,
         "Short payload for out-event 200900 (20 bytes)"},
    };
    MakeDescribedBridge();
    for (const NDPrivateOutEventTestRow& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.event << " " << row.payload.toHex().left(24).data());
        const size_t before = harness->ReceivedSoFar().size();
        const size_t slotsBefore = SlotEntries().size();
        library.Emit(row.event, row.payload);
        ASSERT_TRUE(WaitForSlots(slotsBefore + 1));
        OnBridge([] {});
        EXPECT_EQ(Newest(before, !row.received.empty()), row.received);
        if (!row.received.empty())
        {
            const auto got = harness->ReceivedSoFar().back();
            EXPECT_EQ(got.thread.toStdString(), "GUI");
            if (row.status >= 0)
            {
                EXPECT_EQ(got.status, row.status);
            }
            if (row.errorCode >= 0)
            {
                EXPECT_EQ(got.errorCode, row.errorCode);
            }
        }
        if (row.level >= 0)
        {
            EXPECT_TRUE(NDBridgeTestLogged(capture, row.level, row.line, kNDBridgeTestThread))
                << row.line;
        }
    }
    // Event 202002 above said that no credentials are stored. Besides the message that asks for a
    // manual sign-in, the bridge keeps this outcome, 2.
    OnBridge([&] { EXPECT_EQ(bridge->GetAutoLoginOutcome(), 2); });
    // Neither the change-password token nor the room key reaches the log; short and dropped
    // events leave no line of their own.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
    {
        EXPECT_EQ(record.message.find("SECRET77"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("K3Y"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("PAKSECRET"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("200300"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("out-event 200600"), std::string::npos) << record.message;
    }
}

TEST_F(NDBridgePrivateOutEvents, DuringAQuitEverythingIsDropped)
{
    MakeDescribedBridge();
    OnBridge([&] { bridge->SetShutdownState(1); });
    library.Emit(200600, NDOutEventTestU32(4));
    library.Emit(200900, NDPortalResultTestHead(42, 0).U32(1000).Bytes());
    // Both events enter their slot, so they were not dropped by the callback. It is the slot that
    // returns at once while a quit is going on, with neither a message nor a line.
    ASSERT_TRUE(WaitForSlots(2));
    OnBridge([] {});
    QTest::qWait(20);
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
    EXPECT_EQ(
        NDBridgeTestLogIndex(capture, "ND <- NABRO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED"),
        -1);
    // Ends the simulated quit, so TearDown ends the bridge from its normal state.
    OnBridge([&] { bridge->SetShutdownState(0); });
}

using NDBridgePortalResults = NDBridgeAudioAndPortal;

TEST_F(NDBridgePortalResults, JoinAndStartResultsAnswerOnlyFailures)
{
    struct Row
    {
        uint32_t code, error, result, detail;
        bool answered;
        int status, joinStatus;
        bool callAttemptTimer;
    };
    // For code 5 the result decides: 1004 with detail 6 gives join status 2, with detail 0 it
    // gives 1, and 1005 with 4 gives 3. For code 56 the error does: detail 3 gives 1 and starts
    // the call-attempt timer, 6 gives 2 without it. The joinStatus of rows without an answer is
    // not read.
    const Row rows[] = {
        {5, 0, 1004, 6, true, 0, 2, false},   {5, 0, 1004, 0, true, 0, 1, false},
        {5, 0, 1005, 4, true, 0, 3, false},   {5, 0, 1000, 0, false, 0, 0, false},
        {56, 7, 1001, 3, true, 2, 1, true},   {56, 7, 1001, 6, true, 2, 2, false},
        {56, 0, 1000, 0, false, 1, -1, true},
    };
    MakeDescribedBridge();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.code << " " << row.result << " " << row.detail);
        auto* pending = new NDRequestResponseCallJoinInvite();
        OnBridge(
            [&]
            {
                // A row before may have started the timer. Stopping it here makes the check below
                // speak about this row alone.
                bridge->GetCallAttemptTimer()->stop();
                bridge->SetPendingCallJoinInvite(pending);
            });
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(
            200900,
            NDPortalResultTestHead(row.code, row.error).U32(row.result).U32(row.detail).Bytes());
        OnBridge([] {});
        if (row.answered)
        {
            ASSERT_TRUE(harness->WaitFor(before + 1));
            const auto got = harness->ReceivedSoFar().back();
            EXPECT_EQ(got.type, 1013);
            EXPECT_EQ(got.status, row.status);
            EXPECT_TRUE(got.answerTimeStamped);
            EXPECT_EQ(got.fields.toStdString(),
                      "join " + std::to_string(row.joinStatus) + " outcome 0");
        }
        OnBridge(
            [&]
            {
                EXPECT_EQ(bridge->GetCallAttemptTimer()->isActive(), row.callAttemptTimer);
                if (row.answered)
                {
                    EXPECT_EQ(bridge->GetPendingCallJoinInvite(), nullptr);
                    return;
                }
                // Left for the conference's start.
                ASSERT_EQ(bridge->GetPendingCallJoinInvite(), pending);
                // The request was not answered but its status may have been set: 1 after code 56
                // succeeded, still 0 after code 5. The test then takes it back from the bridge and
                // deletes it, as the conference's start would otherwise do the answering.
                EXPECT_EQ(pending->GetStatus(), row.status);
                bridge->SetPendingCallJoinInvite(nullptr);
                delete pending;
            });
        QTest::qWait(5);
        EXPECT_EQ(harness->ReceivedSoFar().size(), before + (row.answered ? 1 : 0));
    }
    // Start my conference: a refusal answers error 13, success waits for the conference.
    for (const uint32_t result : {1001u, 1000u})
    {
        // Code 7 has the same two outcomes for the user's own conference. Both head fields say
        // success here, so the refusal is known from the result 1001 alone.
        auto* pending = new NDRequestResponseStartMyConference();
        OnBridge([&] { bridge->SetPendingStartMyConference(pending); });
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(200900, NDPortalResultTestHead(7, 0).U32(result).Bytes());
        OnBridge([] {});
        if (result == 1001)
        {
            ASSERT_TRUE(harness->WaitFor(before + 1));
            EXPECT_EQ(harness->ReceivedSoFar().back().errorCode, 13);
            EXPECT_EQ(harness->ReceivedSoFar().back().status, 2);
            OnBridge([&] { EXPECT_EQ(bridge->GetPendingStartMyConference(), nullptr); });
        }
        else
        {
            OnBridge(
                [&]
                {
                    EXPECT_EQ(bridge->GetPendingStartMyConference(), pending);
                    bridge->SetPendingStartMyConference(nullptr);
                    delete pending;
                });
        }
    }
    // Nothing pending: only the line.
    library.Emit(200900, NDPortalResultTestHead(5, 0).U32(1004).U32(6).Bytes());
    // The event came with no request pending. It has to pass without an answer or a crash, and its
    // line is still written.
    OnBridge([] {});
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG,
                                   "NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP/"
                                   "NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE result: 1004",
                                   kNDBridgeTestThread));
}

TEST_F(NDBridgePortalResults, SearchFindsTheConferenceAndScheduledRoomsGoToTheCaller)
{
    QTranslator english;
    // The default subject of an invitation is a translated text. The test loads the English one so
    // that it can compare "Nabro Meeting Invitation", and takes the translator out again at the
    // end.
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    MakeDescribedBridge();
    // Total, start, count, result, then the records.
    const auto search = [](const std::vector<QByteArray>& entities)
    {
        QByteArray record = NDPortalResultTestHead(12, 0)
                                .U32(static_cast<uint32_t>(entities.size()))
                                .U32(0)
                                .U32(static_cast<uint32_t>(entities.size()))
                                .U32(1000)
                                .Bytes();
        for (const QByteArray& entity : entities) record += entity;
        return record;
    };
    struct Row
    {
        QString displayName;
        std::vector<QByteArray> entities;
        std::string fields;
    };
    // The conference has the id E1. An entity under the right name but with the id E0 is passed
    // over, and E1 under another name does not count while a display name is known. Without a
    // display name the id decides alone. If nothing matches, the answer is "not locked".
    const Row rows[] = {
        {"Room A",
         {NDPortalResultTestEntity("E0", "Room A", 1), NDPortalResultTestEntity("E1", "Room A", 1)},
         "1043 lock 0 locked 1"},
        {"Room A", {NDPortalResultTestEntity("E1", "Other", 1)}, "1043 lock 0 locked 0"},
        {"", {NDPortalResultTestEntity("E1", "Other", 1)}, "1043 lock 0 locked 1"},
        {"", {NDPortalResultTestEntity("E1", "Other", 0)}, "1043 lock 0 locked 0"},
        {"", {}, "1043 lock 0 locked 0"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.displayName.toStdString() + " " + std::to_string(row.entities.size()));
        OnBridge([&] { bridge->SetConferenceEntity(QStringLiteral("E1"), row.displayName); });
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(200900, search(row.entities));
        OnBridge([] {});
        EXPECT_EQ(Newest(before, true), row.fields);
    }

    // The scheduled room's answer, for the caller of the invitation.
    OnBridge([&] { bridge->SetInvitationCaller(3); });
    const auto room = [](uint32_t error, const QByteArray& subject)
    {
        // An error of 0 goes with the result 1000, another one with 1001. The fields after it are
        // the same in both cases, so a failed answer that still showed the text or the link would
        // be noticed.
        return NDPortalResultTestHead(50, error)
            .U32(error == 0 ? 1000 : 1001)
            .Text("1234", 17)
            .Text("99", 5)
            .Text(QStringLiteral("Join \u00e9").toUtf8(), 1500)
            .Text(subject, 1500)
            .Text("https://p.example/join/abc", 257)
            .Bytes();
    };
    size_t before = harness->ReceivedSoFar().size();
    library.Emit(200900, room(0, ""));
    OnBridge([] {});
    // The empty subject is replaced by the translated default, while "Weekly" in the next answer
    // is kept. The failed one gives content and reply 0, empty texts and error 12, although the
    // record was full.
    EXPECT_EQ(Newest(before, true),
              "1055 caller 3 content 3 reply 2 subject Nabro Meeting Invitation body Join \u00e9 "
              "url https://p.example/join/abc");
    before = harness->ReceivedSoFar().size();
    library.Emit(200900, room(0, "Weekly"));
    OnBridge([] {});
    EXPECT_EQ(Newest(before, true),
              "1055 caller 3 content 3 reply 2 subject Weekly body Join \u00e9 url "
              "https://p.example/join/abc");
    before = harness->ReceivedSoFar().size();
    library.Emit(200900, room(4, ""));
    OnBridge([] {});
    EXPECT_EQ(Newest(before, true), "1055 caller 3 content 0 reply 0 subject  body  url ");
    EXPECT_EQ(harness->ReceivedSoFar().back().errorCode, 12);
    QCoreApplication::removeTranslator(&english);
}

using NDBridgeAlerts = NDBridgeAudioAndPortal;

TEST_F(NDBridgeAlerts, PortalServiceScheduledRoomAndDownloadWatchdog)
{
    // Shortens the watchdog for downloads from 5000 ms to 30, since the test waits for it to fire.
    options.timings.fileDownloadMs = 30;
    MakeDescribedBridge();
    // A direct call the portal accepted stays pending; one it refused is answered.
    auto* pending = new NDRequestResponseCallJoinInvite();
    OnBridge([&] { bridge->SetPendingCallJoinInvite(pending); });
    // Service 0 with the result 1000 is an accepted call and leaves the request for the call's own
    // end. With 1001 it is answered at once as failed, with error 14 and outcome 2.
    library.Emit(3000, NDClientRecordWriter().U32(0).U32(1000).Bytes());
    OnBridge([&] { EXPECT_EQ(bridge->GetPendingCallJoinInvite(), pending); });
    library.Emit(3000, NDClientRecordWriter().U32(0).U32(1001).Bytes());
    ASSERT_TRUE(harness->WaitFor(1));
    auto got = harness->ReceivedSoFar().back();
    EXPECT_EQ(got.type, 1013);
    EXPECT_EQ(got.errorCode, 14);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.fields, QStringLiteral("join 0 outcome 2"));
    OnBridge([&] { EXPECT_EQ(bridge->GetPendingCallJoinInvite(), nullptr); });
    // The same refusal again, with nothing pending now. It must give no answer, which the total of
    // 2 further down confirms, and the unknown service 7 after it gives just a warning.
    library.Emit(3000, NDClientRecordWriter().U32(0).U32(1001).Bytes());
    library.Emit(3000, NDClientRecordWriter().U32(7).U32(1000).Bytes());
    OnBridge([] {});
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING,
                                   "ND <- NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE(UNKNOWN EVENT)",
                                   kNDBridgeTestThread));

    // The scheduled room's request: code 50, a fresh request id, the with-PIN byte.
    library.ClearCalls();
    OnBridge(
        [&]
        {
            auto* invitation = new NDRequestResponseInviteContent(1);
            invitation->SetContentType(3);
            invitation->SetWithPin(true);
            bridge->HandleScheduleMeetingRequest(invitation);
        });
    const auto events = CallsOf("SendEvent");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 201000u);
    // The record is 12 bytes long: the code 50 in the first four, the request id in the next four,
    // then the byte that asks for a PIN at offset 8. The id is chosen by the bridge, so the test
    // just requires that it is not 0.
    ASSERT_EQ(events[0].record.size(), 12);
    EXPECT_EQ(events[0].record.left(4), NDOutEventTestU32(50));
    EXPECT_NE(events[0].record.mid(4, 4), NDOutEventTestU32(0));
    EXPECT_EQ(events[0].record.at(8), '\1');

    // A download that reports nothing for the watchdog's interval: one answer, timer stopped.
    OnBridge([&] { bridge->GetFileDownloadTimer()->start(); });
    ASSERT_TRUE(harness->WaitFor(2));
    // More than three intervals of 30 ms. The timer repeats by nature, so if the slot did not stop
    // it, further answers would have come in this time.
    QTest::qWait(100);
    ASSERT_EQ(harness->ReceivedSoFar().size(), 2u);
    got = harness->ReceivedSoFar().back();
    EXPECT_EQ(got.type, 1027);
    EXPECT_EQ(got.fields, QStringLiteral("operation 2 state 4 version  link "));
    EXPECT_TRUE(got.answerTimeStamped);
    OnBridge([&] { EXPECT_FALSE(bridge->GetFileDownloadTimer()->isActive()); });
    EXPECT_EQ(harness->ReceivedSoFar().size(), 2u);
    // Later progress reports of the download (state 2, a percentage) leave the timer stopped.
    double percent = 40.5;
    uint64_t bits = 0;
    // The progress is a floating-point number, and the writer takes integers. Copying the bits
    // puts 40.5 into the record exactly as the library would store it.
    std::memcpy(&bits, &percent, sizeof bits);
    for (int i = 0; i < 3; ++i)
        library.Emit(200900, NDPortalResultTestHead(2, 0).U32(2).U64(bits).Bytes());
    OnBridge([&] { EXPECT_FALSE(bridge->GetFileDownloadTimer()->isActive()); });
    QTest::qWait(100);
    int watchdogAnswers = 0;
    // The progress reports may bring messages of their own, so the answers are picked out by the
    // watchdog's state 4. There must still be just the one.
    for (const auto& item : harness->ReceivedSoFar())
        watchdogAnswers += item.fields.startsWith(QStringLiteral("operation 2 state 4")) ? 1 : 0;
    EXPECT_EQ(watchdogAnswers, 1);
}

TEST_F(NDBridgeAlerts, AlarmsAreTakenBeforeTheDispatchAndReadTheAlarms)
{
    // The double answers the alarm request with a record of zeros, so that the reading succeeds
    // and the test can count how often it took place.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_ALARMS, 0, QByteArray(72, '\0'));
    MakeDescribedBridge();
    library.Emit(2700, NDOutEventTestU32(5));
    library.EmitNull(2701);
    ASSERT_TRUE(WaitForSlots(2));
    OnBridge([] {});
    // One message for the raised alarm and one for the cleared one, both of type 1023. Each of
    // them makes the bridge read the alarms again, which the two requests below confirm.
    ASSERT_TRUE(harness->WaitFor(2));
    for (const auto& item : harness->ReceivedSoFar()) EXPECT_EQ(item.type, 1023);
    size_t reads = 0;
    for (const auto& call : CallsOf("SendRequest"))
        reads += call.number == NABRO_CLIENT_REQUEST_GET_ALARMS ? 1 : 0;
    EXPECT_EQ(reads, 2u);
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG, "Alarm(s) raised", kNDBridgeTestThread));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG, "Alarm(s) cleared", kNDBridgeTestThread));
    // Neither reaches the dispatch table, which would call them unknown.
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "ND <- Unknown NABRO_CLIENT_OUT_EVENT"), -1);
}

// The library may report from inside its start: the bridge thread handles each report at once,
// while the owner is still inside the bridge's construction. This start holds until the bridge
// thread has handled what it sent, as a library whose reports are handled before its start
// returns: the work list with its actions (the endpoint status, the alarms) and the paged-request
// registry (a search answer nobody asked for) must already be there, and nothing the construction
// does after the start may undo what the reports did.
TEST_F(NDBridgeAlerts, ReportsSentInsideTheStartFindAWholeBridge)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_ALARMS, 0, QByteArray(72, '\0'));
    NDClientApi api = library.Api();
    // The original function is kept, so the replacement can start the library in the normal way
    // and then add its own reports before it returns. The structure is a copy, and the library's
    // own table is not changed.
    const auto start = api.start;
    std::atomic<bool> handledInside{false};
    api.start = [&, start](NabroClientOutEventCallback callback, void* userData,
                           const NabroClientLogParams* logParams, void* parentWindow,
                           const NabroClientVideoRect* videoRect, NabroClientStringFiles* strings,
                           const NabroClientStartInfo* startInfo, bool roomSystemMode)
    {
        // A failed start is passed on without sending reports, as the bridge would then have to
        // give up in its constructor.
        if (!start(callback, userData, logParams, parentWindow, videoRect, strings, startInfo,
                   roomSystemMode))
            return false;
        library.Emit(400, NDOutEventTestU32(1));
        library.Emit(2700, NDOutEventTestU32(5));
        library.Emit(200900, NDPortalResultTestHead(13, 0).U32(0).U32(0).U32(0).U32(1000).Bytes());
        // The instance must be known before the library is started, since the callback looks it
        // up. This call waits until the bridge thread has worked off the three reports, while the
        // constructor stands still inside the start.
        QMetaObject::invokeMethod(
            NDNabroClientPlugIn::GetInstance(), [&] { handledInside = true; },
            Qt::BlockingQueuedConnection);
        return true;
    };
    // Made by hand, because MakeBridge takes the table from the library and would leave the
    // replaced start out.
    bridge = std::make_unique<NDNabroClientPlugIn>(api, options);
    harness = std::make_unique<NDControllerHarness>(bridge.get());
    ASSERT_TRUE(handledInside.load());
    ASSERT_TRUE(WaitForSlots(3));

    // The status and the alarm report, in the order of their events.
    ASSERT_TRUE(harness->WaitFor(2, 20000));
    OnBridge([] {});
    const auto received = harness->ReceivedSoFar();
    // Three reports give two messages. The empty search result was not asked for, so the registry
    // finds no entry for it and no answer is made.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, 1066);
    EXPECT_EQ(received[1].type, 1023);
    // The status went through the work list to its action, the alarm read the alarms.
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_DEBUG, "Received (endpointStatus=1)",
                                   kNDBridgeTestThread));
    size_t reads = 0;
    for (const auto& call : CallsOf("SendRequest"))
        reads += call.number == NABRO_CLIENT_REQUEST_GET_ALARMS ? 1 : 0;
    EXPECT_EQ(reads, 1u);
    OnBridge([&] { EXPECT_EQ(bridge->GetPendingWork()->Count(), 0); });
    // The bridge works on as usual afterwards.
    library.Emit(2701, NDOutEventTestU32(0));
    ASSERT_TRUE(harness->WaitFor(3, 20000));
    EXPECT_EQ(harness->ReceivedSoFar().back().type, 1023);
    OnBridge([&]
             { bridge->SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0); });
    // A timer started after such a construction has to keep running, which shows that the timers
    // belong to the bridge thread and work there. The end below must also pass without Qt's
    // warning about timers.
    OnBridge([&] { EXPECT_TRUE(bridge->GetCallAttemptTimer()->isActive()); });
    EndBridge();
    EXPECT_FALSE(QtWarned(QStringLiteral("Timers")));
}

// The room-lock search of a conference comes back as the portal-service event: the portal's
// search answer with the service and the result in front.
TEST_F(NDBridgeAlerts, ThePortalServicesSearchAnswersTheConferencesRoomLock)
{
    MakeDescribedBridge();
    // Like the portal's own search result, but with the service and the result in place of its
    // first two words. In front of the records stand eight words, 32 bytes.
    const auto search = [](const std::vector<QByteArray>& entities)
    {
        // Service, result, HTTP status, request id, total, start, count, result, the records.
        QByteArray record = NDClientRecordWriter()
                                .U32(1)
                                .U32(1000)
                                .U32(200)
                                .U32(77)
                                .U32(static_cast<uint32_t>(entities.size()))
                                .U32(0)
                                .U32(static_cast<uint32_t>(entities.size()))
                                .U32(1000)
                                .Bytes();
        for (const QByteArray& entity : entities) record += entity;
        return record;
    };
    struct Row
    {
        QString displayName;
        std::vector<QByteArray> entities;
        std::string fields;  // "" no answer
    };
    const Row rows[] = {
        // The conference's entity id under another display name is another room.
        {"Room A", {NDPortalResultTestEntity("E1", "Other", 1)}, "1043 lock 0 locked 0"},
        {"Room A",
         {NDPortalResultTestEntity("E1", "Other", 1), NDPortalResultTestEntity("E1", "Room A", 1)},
         "1043 lock 0 locked 1"},
        {"Room A", {NDPortalResultTestEntity("E2", "Room A", 1)}, "1043 lock 0 locked 0"},
        // Without a display name the entity id alone decides.
        {"", {NDPortalResultTestEntity("E1", "Other", 1)}, "1043 lock 0 locked 1"},
        {"", {NDPortalResultTestEntity("E1", "Other", 0)}, "1043 lock 0 locked 0"},
        {"", {}, "1043 lock 0 locked 0"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.displayName.toStdString() + " " + std::to_string(row.entities.size()));
        OnBridge([&] { bridge->SetConferenceEntity(QStringLiteral("E1"), row.displayName); });
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(3000, search(row.entities));
        OnBridge([] {});
        EXPECT_EQ(Newest(before, true), row.fields);
        EXPECT_EQ(harness->ReceivedSoFar().back().thread.toStdString(), "GUI");
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO,
                                   "ND <- NABRO_CLIENT_OUT_EVENT_PORTAL_SERVICE("
                                   "NABRO_CLIENT_SERVICE_SEARCH)",
                                   kNDBridgeTestThread));

    // A record that ends before the fields ahead of its records is dropped; one that ends inside
    // its second record while the count says two reads only the first.
    size_t before = harness->ReceivedSoFar().size();
    // 28 of the 32 bytes, so the last word before the records is missing. The event is dropped
    // with a warning and gives no answer.
    library.Emit(3000, search({}).left(28));
    OnBridge([] {});
    EXPECT_EQ(Newest(before, false), "");
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING,
                                   "Short payload for out-event 3000 (28 bytes)",
                                   kNDBridgeTestThread));
    // The display name is empty since the last row, so the id alone decides. The second record,
    // E1, is the conference's and locked, and the whole answer gives "locked 1".
    QByteArray cut = search(
        {NDPortalResultTestEntity("E2", "Room B", 0), NDPortalResultTestEntity("E1", "", 1)});
    library.Emit(3000, cut);
    OnBridge([] {});
    EXPECT_EQ(Newest(before, true), "1043 lock 0 locked 1");
    before = harness->ReceivedSoFar().size();
    // Cuts into the second record while the count still says 2. The reader must go by the bytes
    // that are there: just E2 is read, nothing matches, and the answer is "not locked".
    cut.chop(10);
    library.Emit(3000, cut);
    OnBridge([] {});
    EXPECT_EQ(Newest(before, true), "1043 lock 0 locked 0");
    // The portal result 12 of the same layout, shorter than its fields ahead of the records.
    before = harness->ReceivedSoFar().size();
    library.Emit(200900, NDPortalResultTestHead(12, 0).U32(1).U32(0).Bytes());
    OnBridge([] {});
    // Head and two words make 24 bytes, less than the 32 needed before the records, so this form
    // of the search is dropped with a warning as well.
    EXPECT_EQ(Newest(before, false), "");
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING,
                                   "Short payload for out-event 200900 (24 bytes)",
                                   kNDBridgeTestThread));
}

TEST(NDBridgeForgotPassword, LinksEscapeTheAddressAndOnlyWebAddressesLink)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    NDTestLogCapture capture;
    const QString text = QStringLiteral("Forgot your password?");
    struct Row
    {
        QString portal;
        QString classic, html5;  // the address part of the link; empty: the plain text
    };
    // An address without a scheme gets https. The two rows with other schemes get no link at all
    // but the plain text, so that a portal setting cannot put a script or another protocol behind
    // it.
    const Row rows[] = {
        {"https://p.example", "https://p.example", "https://p.example"},
        {"http://p.example:8080/portal", "http://p.example:8080/portal",
         "http://p.example:8080/portal"},
        {"p.example", "https://p.example", "https://p.example"},
        // A "%2" in the address stays; markup characters are escaped.
        {"https://p.example/a?x=1&y=%2", "https://p.example/a?x=1&amp;y=%2",
         "https://p.example/a?x=1&amp;y=%2"},
        {"https://p.example/\"><b>x", "https://p.example/&quot;&gt;&lt;b&gt;x",
         "https://p.example/&quot;&gt;&lt;b&gt;x"},
        {"ftp://p.example", "", ""},
        {"javascript:alert(1)//x", "", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.portal.toStdString());
        // Address and text are put in by one call, so the "%2" of one row's address is not taken
        // for the place of the text. Building the string with two single calls would change such
        // an address.
        const QString classic =
            row.classic.isEmpty()
                ? text
                : QStringLiteral("<a href=\"%1/flex.html\">%2</a>").arg(row.classic, text);
        const QString html5 =
            row.html5.isEmpty()
                ? text
                : QStringLiteral("<a href=\"%1/forgotpassword.html\">%2</a>").arg(row.html5, text);
        EXPECT_EQ(NDClassicForgotPasswordLink(row.portal), classic);
        EXPECT_EQ(NDHtml5ForgotPasswordLink(row.portal), html5);
    }
    int warnings = 0;
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (record.level == ND_LOG_WARNING &&
            record.message.find("No forgot-password link") != std::string::npos)
            ++warnings;
    // Two addresses without a link, each asked for by both functions, make four warnings.
    EXPECT_EQ(warnings, 4);
    QCoreApplication::removeTranslator(&english);
}

using NDBridgeOutEventRows = NDBridgeAudioAndPortal;

namespace
{
QString NDOutEventRowsTestDescribe(const NDRequestResponse* message)
{
    // Knows four more classes and hands the others on to the description of the private events, so
    // the earlier texts stay usable here.
    if (auto* m = dynamic_cast<const NDRequestResponseVideoWidgetMouseEvent*>(message))
        return QStringLiteral("kind %1 button %2 at %3,%4")
            .arg(m->GetEventKind())
            .arg(m->GetButton())
            .arg(m->GetX())
            .arg(m->GetY());
    if (auto* m = dynamic_cast<const NDRequestResponseFecc*>(message))
        return QStringLiteral("kind %1 count %2").arg(m->GetKind()).arg(m->GetControllableCount());
    if (auto* m = dynamic_cast<const NDRequestResponseJoinLinkAsGuest*>(message))
        return QStringLiteral("guest result %1").arg(m->GetResult());
    if (auto* m = dynamic_cast<const NDRequestResponseJoinLinkAsUser*>(message))
        return QStringLiteral("user result %1").arg(m->GetResult());
    return NDPrivateOutEventTestDescribe(message);
}
}  // namespace

TEST_F(NDBridgeOutEventRows, PointerAndCameraControlEventsReachTheController)
{
    MakeBridge();
    harness->describe = NDOutEventRowsTestDescribe;
    // The record holds four signed words, of which the second is the button and the last two the
    // position. Releasing the button gives button 0 although the record says 1, a position above
    // the window stays negative, and half a record of 8 bytes is dropped.
    const NDPrivateOutEventTestRow rows[] = {
        {2002, NDClientRecordWriter().I32(0).I32(1).I32(10).I32(20).Bytes(),
         "1020 kind 0 button 1 at 10,20", -1, -1, ND_LOG_INFO,
         "ND <- NABRO_CLIENT_OUT_EVENT_MOUSE_DOWN"},
        {2003, NDClientRecordWriter().I32(0).I32(1).I32(11).I32(21).Bytes(),
         "1020 kind 1 button 0 at 11,21", -1, -1, ND_LOG_INFO,
         "ND <- NABRO_CLIENT_OUT_EVENT_MOUSE_UP"},
        {2004, NDClientRecordWriter().I32(0).I32(0).I32(12).I32(-3).Bytes(),
         "1020 kind 2 button 0 at 12,-3", -1, -1, -1, ""},
        {2004, NDClientRecordWriter().I32(0).I32(0).Bytes(), "", -1, -1, ND_LOG_WARNING,
         "Short payload for out-event 2004 (8 bytes)"},
        {2100, NDOutEventTestU32(3), "1032 kind 0 count 3", -1, -1, ND_LOG_INFO,
         "ND <- NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED"},
    };
    for (const NDPrivateOutEventTestRow& row : rows)
    {
        SCOPED_TRACE(row.event);
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(row.event, row.payload);
        OnBridge([] {});
        EXPECT_EQ(Newest(before, !row.received.empty()), row.received);
        if (!row.received.empty())
        {
            // These messages are reports of the library and not answers to a request, so they
            // carry no answer time.
            EXPECT_FALSE(harness->ReceivedSoFar().back().answerTimeStamped);
        }
        if (row.level >= 0)
        {
            EXPECT_TRUE(NDBridgeTestLogged(capture, row.level, row.line, kNDBridgeTestThread));
        }
    }
    EXPECT_EQ(NDBridgeTestLogIndex(capture, "ND <- NABRO_CLIENT_OUT_EVENT_MOUSE_MOVE"), -1);
}

TEST_F(NDBridgeOutEventRows, RoomLinkOutcomesAnswerThePendingJoin)
{
    MakeBridge();
    harness->describe = NDOutEventRowsTestDescribe;
    struct Row
    {
        const char* pending;  // "guest", "user", "both" or ""
        int heldResult;       // the pending guest join's result before the event
        int32_t error;
        std::string received;
    };
    // Each error has its result: 1004 gives 6, 407 gives 8, 1005 gives 4, 1007 gives 1 and 1017
    // gives 7. With both kinds pending the guest is answered. 1020 keeps a reason found earlier,
    // as the held 4, and otherwise gives 1, as the unknown 9999 does. Error 0 leaves the join
    // pending.
    const Row rows[] = {
        {"guest", 0, 0, ""},
        {"guest", 0, 1004, "1051 guest result 6"},
        {"user", 0, 1004, "1052 user result 6"},
        {"both", 0, 407, "1051 guest result 8"},
        {"guest", 0, 1005, "1051 guest result 4"},
        {"guest", 0, 1007, "1051 guest result 1"},
        {"user", 0, 1017, "1052 user result 7"},
        {"guest", 4, 1020, "1051 guest result 4"},
        // Refused without a reason: still refused, never taken for accepted.
        {"guest", 0, 1020, "1051 guest result 1"},
        {"", 0, 1020, ""},
        {"guest", 0, 9999, "1051 guest result 1"},
        {"", 0, 9999, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.pending) + " " + std::to_string(row.error));
        OnBridge(
            [&]
            {
                const std::string pending = row.pending;
                QSharedPointer<NDRequestResponseJoinLinkAsGuest> guest;
                QSharedPointer<NDRequestResponseJoinLinkAsUser> user;
                if (pending == "guest" || pending == "both")
                {
                    guest = QSharedPointer<NDRequestResponseJoinLinkAsGuest>::create();
                    guest->SetResult(row.heldResult);
                }
                if (pending == "user" || pending == "both")
                    user = QSharedPointer<NDRequestResponseJoinLinkAsUser>::create();
                // Both pointers are set in each round, also to null, so a join left pending by the
                // row before cannot answer for this one.
                bridge->SetPendingJoinAsGuest(guest);
                bridge->SetPendingJoinAsUser(user);
            });
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(2305, NDClientRecordWriter().I32(row.error).U32(2).Text("x", 257).Bytes());
        OnBridge([] {});
        EXPECT_EQ(Newest(before, !row.received.empty()), row.received);
        if (!row.received.empty())
        {
            EXPECT_TRUE(harness->ReceivedSoFar().back().answerTimeStamped);
        }
    }
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_INFO, "Proxy credentials required",
                                   kNDBridgeTestThread));
    EXPECT_TRUE(NDBridgeTestLogged(capture, ND_LOG_WARNING,
                                   "Error handling wont work with legacy guest link as we have no "
                                   "clue which link user wants to go",
                                   kNDBridgeTestThread));
    // Takes back joins that may still be pending, so the bridge ends without one.
    OnBridge(
        [&]
        {
            bridge->SetPendingJoinAsGuest({});
            bridge->SetPendingJoinAsUser({});
        });
}

TEST_F(NDBridgeOutEventRows, KeywordChatsBecomeLectureEventsAndTheChatStillArrives)
{
    // The delay after which a keyword comes back as an event goes down from 1000 ms to 20, which
    // keeps the waits below short.
    options.timings.fakeEventMs = 20;
    NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    // Keyword chats stand for lecture events only on a developer's machine that asks for it.
    NDSettingsWrite(QStringLiteral("general"), QStringLiteral("SimulateLectureFromPrivateChat"),
                    true);
    MakeBridge();
    harness->describe = NDOutEventRowsTestDescribe;
    const auto chat = [](const QByteArray& text)
    {
        return NDClientRecordWriter()
            .Text("sip:ann@p.example", 257)
            .Text("Ann", 128)
            .Text(text, 1025)
            .Bytes();
    };
    // Three chats in a row. The first keyword stands for two events, 2800 and 2802, the second for
    // 2803, and the plain text for none.
    library.Emit(2601, chat("@LectureOnPresenter"));
    library.Emit(2601, chat("@ClearHand"));
    library.Emit(2601, chat("hello"));
    // Each chat reaches the controller; the keywords come back through the callback a moment
    // later as the library's own events would: stage 0, the sender as presenter, hand cleared.
    ASSERT_TRUE(WaitForSlots(6));
    ASSERT_TRUE(harness->WaitFor(3));
    QTest::qWait(60);
    std::vector<uint32_t> events;
    QByteArray presenter;
    for (const auto& entry : SlotEntries())
    {
        events.push_back(entry.event);
        if (entry.event == 2802)
            presenter = entry.payload;
    }
    // The chats come first because their keywords are answered after a delay. Six entries in
    // total, with the three made-up events in the order of their chats.
    EXPECT_EQ(events, (std::vector<uint32_t>{2601, 2601, 2601, 2800, 2802, 2803}));
    ASSERT_EQ(presenter.size(), 257);
    // Built from the plain pointer, so the text ends at its first NUL. The field itself is 257
    // bytes long and filled up behind the address.
    EXPECT_EQ(QByteArray(presenter.constData()), "sip:ann@p.example");
    // The three chats, and the lecture events' own messages (each handled as the library's).
    size_t chats = 0;
    for (const auto& item : harness->ReceivedSoFar())
        chats += item.type == ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE ? 1 : 0;
    EXPECT_EQ(chats, 3u);
    OnBridge([&] { EXPECT_EQ(bridge->GetFakePortalEventHandler()->Queued(), 0u); });
    // While a lecture runs the handler does not see private chats.
    OnBridge([&] { bridge->SetLectureFlag(true); });
    library.Emit(2601, chat("@LectureOff"));
    OnBridge([&] { EXPECT_EQ(bridge->GetFakePortalEventHandler()->Queued(), 0u); });
    QTest::qWait(60);
    // The six entries from before and the one new chat. The keyword did not turn into an event, so
    // a running lecture cannot be ended by a chat text.
    EXPECT_EQ(SlotEntries().size(), 7u);
    // The private-chat setting and the stored switch are shared by the process or outlive it, so
    // both are cleared for the tests that follow.
    NDCustomizationManager::SetPrivateChatEnabledForPortal(false);
    NDSettings()->remove(QStringLiteral("general/SimulateLectureFromPrivateChat"));
}

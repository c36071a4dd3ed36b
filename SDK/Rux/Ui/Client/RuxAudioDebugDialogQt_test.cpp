// The audio debug window: its layout and cell formatting on records the test fills, the dialog's
// construction and device pointers, and refreshes over a real speaker found on a PulseAudio pipe
// sink (debug records of its active streams) and a microphone object.
#include "RuxAudioDebugDialogQt.h"

#include <QPointer>
#include <QTest>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCapturerManager.h"
#include "RuxAudioDebugDialog.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxDialogTesting.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServer.h"
#include "RuxUtils.h"

// Under the tsan preset: the PulseAudio client library's own locking, which the sanitizer cannot
// follow (as in the device layer's PulseAudio tests).
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression per line; each names a function of the client library, so races in the
    // dialog's own code are still reported.
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
}

namespace
{

// One sound server for the whole program: the device layer remembers a failed PulseAudio start
// for the life of the process, so no test may touch it before the server runs.
class PulseEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The sink's name is the device id that AudioDebugSpeakerTest waits for, so the two must
        // change together.
        server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1"});
        ASSERT_TRUE(server->Start());
    }
    // GoogleTest tears global environments down after the last test, so the server outlives every
    // fixture.
    void TearDown() override { server.reset(); }
    std::unique_ptr<RuxTestPulseServer> server;
};
::testing::Environment* const g_pulse = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// Gives each test a dialog without devices, built on a counting allocator. The leak check sits in
// TearDown and therefore covers whatever the test did with the dialog.
class AudioDebugDialogTest : public ::testing::Test
{
protected:
    // One application per suite, since Qt allows a single one at a time. The offscreen platform
    // needs no display. The derived speaker suite inherits both functions and makes its own.
    static void SetUpTestSuite() { application_ = RuxTestMakeApplication("offscreen").release(); }
    static void TearDownTestSuite()
    {
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
        ASSERT_NE(nullptr,
                  RuxAudioDebugDialogConstruct(&dialog_, nullptr, nullptr, allocator_.get()));
    }
    // The dialog is destructed while the modules are still up, and they go down in the reverse of
    // their start order.
    void TearDown() override
    {
        RuxAudioDebugDialogDestruct(&dialog_);
        // Runs before the counts, so that a window whose deletion was put off has given its row
        // tables back.
        RuxTestFlushDeletes();
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
        RuxAudioCapturerManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
    // For calls on the application's thread, where the window exists once the show call returns.
    // From another thread it appears later, through the event loop.
    AudioDebugDialog* Show()
    {
        RuxAudioDebugDialogShow(&dialog_);
        return static_cast<AudioDebugDialog*>(dialog_.window->window);
    }
    // Expects what clearRow leaves, not what a new row looks like: the threshold labels of a new
    // row hold eight blanks.
    static void ExpectRowEmpty(AudioDebugDialog* w, int r)
    {
        EXPECT_EQ(QString(), w->bufferName(r)->text()) << "row " << r;
        EXPECT_EQ(QString(), w->level(r)->text()) << "row " << r;
        EXPECT_EQ(QString(), w->overrun(r)->text()) << "row " << r;
        EXPECT_EQ(QString(), w->underrun(r)->text()) << "row " << r;
        EXPECT_EQ(QString(), w->lowThreshold(r)->text()) << "row " << r;
        EXPECT_EQ(QString(), w->highThreshold(r)->text()) << "row " << r;
        EXPECT_EQ(QString(), w->maximum(r)->text()) << "row " << r;
        // The cleared bar runs from 0 to 1, not from 0 to 0.
        EXPECT_EQ(1, w->levelBar(r)->maximum()) << "row " << r;
        EXPECT_EQ(0, w->levelBar(r)->value()) << "row " << r;
    }

    static QApplication* application_;
    RuxTestAllocator allocator_;
    RuxAudioDebugDialog dialog_;
};

QApplication* AudioDebugDialogTest::application_ = nullptr;

// Nothing is shown here, so no refresh runs and the device pointers are merely stored and
// compared.
TEST_F(AudioDebugDialogTest, ConstructsWithoutDevicesTakesThemLaterAndCloseBeforeShowDoesNothing)
{
    EXPECT_EQ(nullptr, dialog_.speaker);
    EXPECT_EQ(nullptr, dialog_.microphone);
    EXPECT_EQ(5, dialog_.rowCount);
    RuxAudioCapturer microphone;
    ASSERT_NE(nullptr, RuxAudioCapturerConstruct(&microphone, "Mic", "mic-id", "", nullptr, false,
                                                 false, RuxAllocatorGetDefault()));
    // A capturer's address stands in for a speaker. That works as long as no window is shown,
    // because a refresh would call into it.
    auto* speaker = reinterpret_cast<RuxAudioPlaybackDevice*>(&microphone);  // only stored
    RuxAudioDebugDialogSetCapturer(&dialog_, &microphone);
    RuxAudioDebugDialogSetPlaybackDevice(&dialog_, speaker);
    EXPECT_EQ(&microphone, dialog_.microphone);
    EXPECT_EQ(speaker, dialog_.speaker);
    // Null takes a device back out; it is done before the microphone is destructed so that the
    // dialog keeps no stale pointer.
    RuxAudioDebugDialogSetCapturer(&dialog_, nullptr);
    RuxAudioDebugDialogSetPlaybackDevice(&dialog_, nullptr);
    EXPECT_EQ(nullptr, dialog_.microphone);
    EXPECT_EQ(nullptr, dialog_.speaker);
    RuxAudioCapturerDestruct(&microphone);

    // Closing a dialog that was never shown must leave its window record unchanged, and TearDown
    // closes it once more through Destruct.
    RuxAudioDebugDialogClose(&dialog_);
    EXPECT_FALSE(dialog_.window->shown);
    EXPECT_EQ(nullptr, dialog_.window->window);

    // Each allocation of the construction fails once: nothing is left behind.
    for (long k = 1; k <= 2; ++k)
    {
        RuxAudioDebugDialog other;
        // The k-th allocation from here fails, so each round breaks the construction at a
        // different point.
        allocator_.failOnce(k);
        RuxAudioDebugDialog* made =
            RuxAudioDebugDialogConstruct(&other, nullptr, nullptr, allocator_.get());
        // A failed construction has already undone itself, so a dialog that was made is the one to
        // destruct. What either path leaves behind shows in TearDown's count of live blocks.
        if (made != nullptr)
            RuxAudioDebugDialogDestruct(made);
    }
}

// Checks fresh widgets: the test runs no event loop, so the timer cannot fire and change them.
TEST_F(AudioDebugDialogTest, WidgetsSitWhereTheLayoutPutsThem)
{
    AudioDebugDialog* w = Show();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(QPoint(105, 5), w->speakerClock()->pos());
    EXPECT_EQ(QPoint(335, 5), w->microphoneClock()->pos());
    EXPECT_TRUE(w->speakerClock()->isReadOnly());
    EXPECT_TRUE(w->microphoneClock()->isReadOnly());
    for (int r = 0; r < 5; ++r)
    {
        // The same 60 pixel step as createRow; the offsets below repeat its numbers and must
        // follow a layout change.
        const int y = 60 * r;
        EXPECT_EQ(QPoint(5, y + 45), w->bufferName(r)->pos());
        EXPECT_EQ(QPoint(125, y + 45), w->levelBar(r)->pos());
        EXPECT_EQ(250, w->levelBar(r)->width());
        EXPECT_EQ(QPoint(340, y + 45), w->level(r)->pos());
        EXPECT_EQ(40, w->level(r)->width());
        EXPECT_EQ(QPoint(490, y + 25), w->overrun(r)->pos());
        EXPECT_EQ(QPoint(490, y + 50), w->underrun(r)->pos());
        EXPECT_EQ(50, w->underrun(r)->width());
        EXPECT_EQ(QPoint(160, y + 70), w->lowThreshold(r)->pos());
        EXPECT_EQ(QPoint(270, y + 70), w->highThreshold(r)->pos());
        EXPECT_EQ(QPoint(320, y + 70), w->maximum(r)->pos());
        // The eight blanks show that neither fillRow nor clearRow has touched the row yet.
        EXPECT_EQ(QString("        "), w->maximum(r)->text());
    }
    // The fixed labels have no accessor, so they are found among the window's children by text and
    // place.
    std::vector<std::pair<QString, QPoint>> labels;
    for (QLabel* label : w->findChildren<QLabel*>())
        labels.push_back({label->text(), label->pos()});
    // The row labels are those of row 2, which starts at 120: "ms" at 120 + 45 = 165, "Overrun:"
    // at 150, "Underrun:" at 170 and "0" at 190.
    const std::pair<QString, QPoint> expected[] = {
        {"Playback Clock", {5, 7}}, {"Capturer Clock", {235, 7}},
        {"ms", {385, 165}},         {"Overrun:", {420, 150}},
        {"Underrun:", {420, 170}},  {"ms", {545, 150}},
        {"ms", {545, 170}},         {"0", {126, 190}}};
    // Each expected label must be present; the order and further labels do not matter.
    for (const auto& label : expected)
        EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), label))
            << label.first.toStdString() << " at " << label.second.x() << "," << label.second.y();
}

// Calls fillRow directly, so the formatting is tested without a speaker.
TEST_F(AudioDebugDialogTest, ARowShowsWholeMillisecondsOfItsRecord)
{
    AudioDebugDialog* w = Show();
    RuxAudioBufferDebugInfo record;
    ASSERT_NE(nullptr, RuxAudioBufferDebugInfoConstruct(&record, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxStringAssignCStr(&record.name, "Remote audio 1"));
    // The values sit near whole milliseconds to tell cutting from rounding: 59,999,999 must give
    // 59, and 999,999 below must give 0.
    record.buffered = 59'999'999;
    record.low = 40'000'000;
    record.high = 120'500'000;
    record.max = 400'000'001;
    record.under = 999'999;
    record.over = 7'000'000'000;  // 7000 ms: above 32 bits of nanoseconds
    w->fillRow(3, &record);
    EXPECT_EQ(QString("Remote audio 1"), w->bufferName(3)->text());
    EXPECT_EQ(QString("59"), w->level(3)->text());
    EXPECT_EQ(QString("40"), w->lowThreshold(3)->text());
    EXPECT_EQ(QString("120"), w->highThreshold(3)->text());
    EXPECT_EQ(QString("400"), w->maximum(3)->text());
    EXPECT_EQ(QString("0"), w->underrun(3)->text());
    EXPECT_EQ(QString("7000"), w->overrun(3)->text());
    // The bar uses the same whole milliseconds as the text, here 59 of 400.
    EXPECT_EQ(400, w->levelBar(3)->maximum());
    EXPECT_EQ(59, w->levelBar(3)->value());
    // Clearing a filled row proves that old values really go, which an untouched row could not
    // show.
    w->clearRow(3);
    ExpectRowEmpty(w, 3);
    RuxAudioBufferDebugInfoDestruct(&record);
}

TEST_F(AudioDebugDialogTest, WithoutDevicesTheClocksAndRowsStayEmptyAndAMicrophoneShowsOnlyItsClock)
{
    AudioDebugDialog* w = Show();
    // With no speaker the refresh returns before the rows, so they are neither filled nor cleared.
    w->updateAudioData();
    EXPECT_EQ(QString(), w->speakerClock()->text());
    EXPECT_EQ(QString(), w->microphoneClock()->text());
    // Checks the names alone, because the threshold labels still hold their blanks.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(QString(), w->bufferName(r)->text());

    RuxAudioCapturer microphone;
    ASSERT_NE(nullptr, RuxAudioCapturerConstruct(&microphone, "Mic", "mic-id", "", nullptr, false,
                                                 false, RuxAllocatorGetDefault()));
    RuxAudioDebugDialogSetCapturer(&dialog_, &microphone);
    w->updateAudioData();
    // Compares with the capturer's own answer, so the test does not depend on a particular skew.
    EXPECT_EQ(QString::number(RuxAudioCapturerGetClockSkew(&microphone)),
              w->microphoneClock()->text());
    EXPECT_EQ(QString(), w->speakerClock()->text());
    RuxAudioDebugDialogSetCapturer(&dialog_, nullptr);
    // The setter does not touch the window; the old clock goes with the next refresh.
    w->updateAudioData();
    EXPECT_EQ(QString(), w->microphoneClock()->text());
    RuxAudioCapturerDestruct(&microphone);
}

// Covers the show call from a thread other than the application's, then the timer, which the other
// tests bypass by calling updateAudioData themselves.
TEST_F(AudioDebugDialogTest, ShownFromAnotherThreadAt580By330AndRefreshedByItsTimer)
{
    RuxAudioCapturer microphone;
    ASSERT_NE(nullptr, RuxAudioCapturerConstruct(&microphone, "Mic", "mic-id", "", nullptr, false,
                                                 false, RuxAllocatorGetDefault()));
    RuxAudioDebugDialogSetCapturer(&dialog_, &microphone);
    std::thread caller([&] { RuxAudioDebugDialogShow(&dialog_); });
    caller.join();
    // The show call has returned, but this thread has processed no events since, so the window
    // cannot exist yet.
    EXPECT_EQ(nullptr, dialog_.window->window);
    ASSERT_TRUE(RuxTestProcessEventsUntil([&] { return dialog_.window->window != nullptr; }));
    auto* w = static_cast<AudioDebugDialog*>(dialog_.window->window);
    // Place and size come from kAudioWindowClass.
    EXPECT_EQ(QRect(100, 100, 580, 330), w->geometry());
    EXPECT_TRUE(w->timer()->isActive());
    EXPECT_EQ(1000, w->timer()->interval());
    // Nothing before the first timeout; then the microphone's clock.
    EXPECT_EQ(QString(), w->microphoneClock()->text());
    // The wait lasts about a second, the timer's interval.
    EXPECT_TRUE(RuxTestProcessEventsUntil([&] { return !w->microphoneClock()->text().isEmpty(); }));

    // QPointer turns null when the widget is destroyed, so the check after Close proves that the
    // window is gone by the time Close returns.
    QPointer<QWidget> guard(w);
    RuxAudioDebugDialogClose(&dialog_);
    EXPECT_TRUE(guard.isNull());
    EXPECT_FALSE(dialog_.window->shown);
    // The dialog still holds this pointer, but with the window closed no refresh will use it.
    RuxAudioCapturerDestruct(&microphone);
}

// The speaker found on the daemon's pipe sink, with streams the test names and activates.
class AudioDebugSpeakerTest : public AudioDebugDialogTest
{
protected:
    void SetUp() override
    {
        // The base goes first: it makes the utilities and the dialog that the rest relies on.
        AudioDebugDialogTest::SetUp();
        ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
        RuxAudioPlaybackManagerConstruct(&manager_, nullptr);
        ASSERT_TRUE(RuxAudioPlaybackManagerStart(&manager_, nullptr, nullptr));
        // The speaker may turn up some time after the manager's start, so the lookup is repeated
        // while events are processed.
        ASSERT_TRUE(
            RuxTestProcessEventsUntil([&] { return (speaker_ = Find("pipe")) != nullptr; }));
    }
    void TearDown() override
    {
        // The window closes before streams and manager go, so no refresh can reach a speaker being
        // taken apart.
        RuxAudioDebugDialogClose(&dialog_);
        // Null when SetUp did not find the sink; TearDown runs after a failed SetUp as well.
        if (speaker_ != nullptr)
            RuxAudioPlaybackDeviceRemoveAllStreams(speaker_);
        RuxAudioPlaybackManagerStop(&manager_);
        RuxAudioPlaybackManagerDestruct(&manager_);
        RuxAudioPlaybackManagerUninitialize();
        AudioDebugDialogTest::TearDown();
    }
    // Null when no device has this id, which lets SetUp use it as its waiting condition.
    RuxAudioPlaybackDevice* Find(const std::string& id)
    {
        for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&manager_); ++i)
        {
            RuxAudioPlaybackDevice* s = RuxAudioPlaybackManagerGetDevice(&manager_, i);
            if (s != nullptr && id == RuxAudioPlaybackDeviceGetId(s))
                return s;
        }
        return nullptr;
    }
    // With n = 2, "stream 0" and "stream 1" are made, but streams_ becomes 1, 0 and "stream 1" is
    // activated first.
    void AddActiveStreams(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            RuxAudioPlaybackStream* stream = RuxAudioPlaybackDeviceAddStream(speaker_, nullptr);
            // A failed assertion leaves this helper, not the test that called it; the size checks
            // on the names then catch the missing streams.
            ASSERT_NE(nullptr, stream);
            RuxAudioPlaybackStreamSetName(stream, ("stream " + std::to_string(i)).c_str());
            // Activated last first: the window follows the speaker's active order, not creation.
            streams_.insert(streams_.begin(), stream);
        }
        for (RuxAudioPlaybackStream* stream : streams_)
            ASSERT_TRUE(RuxAudioPlaybackDeviceActivateStream(speaker_, stream));
    }
    // The speaker's own records, for comparison.
    std::vector<std::string> RecordNames()
    {
        // A list of its own, since the dialog's scratch list belongs to the refresh.
        RuxVector_RuxAudioBufferDebugInfo records;
        RuxVectorConstructDefault(&records, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxAudioPlaybackDeviceGetDebugInfo(speaker_, &records));
        std::vector<std::string> names;
        for (size_t i = 0; i < RuxVectorSize(&records); ++i)
            names.push_back(RuxStringCStr(&RuxVectorAt(&records, i)->name));
        RuxVectorDestruct(&records);
        return names;
    }

    RuxAudioPlaybackManager manager_;
    RuxAudioPlaybackDevice* speaker_ = nullptr;
    std::vector<RuxAudioPlaybackStream*> streams_;
};

TEST_F(AudioDebugSpeakerTest, TwoActiveStreamsFillTwoRowsAndTheRestAreEmpty)
{
    AddActiveStreams(2);
    RuxAudioDebugDialogSetPlaybackDevice(&dialog_, speaker_);
    AudioDebugDialog* w = Show();
    w->updateAudioData();
    EXPECT_EQ(QString::number(RuxAudioPlaybackDeviceGetClockSkew(speaker_)),
              w->speakerClock()->text());
    EXPECT_EQ(QString(), w->microphoneClock()->text());
    const std::vector<std::string> names = RecordNames();
    ASSERT_EQ(2u, names.size());
    // Activated first although created last: this fixes the order itself, where the loop below
    // compares the window with the speaker.
    EXPECT_EQ("stream 1", names[0]);
    for (int r = 0; r < 2; ++r)
    {
        EXPECT_EQ(QString::fromStdString(names[r]), w->bufferName(r)->text());
        // The streams are active but were given no audio, so their buffers are empty.
        EXPECT_EQ(QString("0"), w->level(r)->text());
    }
    // Two records for five rows: the refresh clears rows 2 to 4.
    for (int r = 2; r < 5; ++r) ExpectRowEmpty(w, r);
    // The refresh empties its scratch list once the rows are filled.
    EXPECT_EQ(0u, RuxVectorSize(&dialog_.debugRecords));
}

TEST_F(AudioDebugSpeakerTest, SevenActiveStreamsShowTheFirstFiveAndANullSpeakerKeepsTheRows)
{
    AddActiveStreams(7);
    RuxAudioDebugDialogSetPlaybackDevice(&dialog_, speaker_);
    AudioDebugDialog* w = Show();
    w->updateAudioData();
    const std::vector<std::string> names = RecordNames();
    // The speaker reports all seven, so the limit of five comes from the window.
    ASSERT_EQ(7u, names.size());
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(QString::fromStdString(names[r]), w->bufferName(r)->text()) << "row " << r;

    RuxAudioDebugDialogSetPlaybackDevice(&dialog_, nullptr);
    // The refresh blanks the clock, then returns before the row loops, so the names of the last
    // filling stay.
    w->updateAudioData();
    EXPECT_EQ(QString(), w->speakerClock()->text());
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(QString::fromStdString(names[r]), w->bufferName(r)->text()) << "row " << r;
}

// Run under the tsan preset: the owner's threads change the devices while the window refreshes.
TEST_F(AudioDebugSpeakerTest, DevicesChangeFromAnotherThreadDuringRefreshes)
{
    AddActiveStreams(3);
    RuxAudioCapturer microphone;
    ASSERT_NE(nullptr, RuxAudioCapturerConstruct(&microphone, "Mic", "mic-id", "", nullptr, false,
                                                 false, RuxAllocatorGetDefault()));
    AudioDebugDialog* w = Show();
    // Atomic because the owner thread reads it while this thread sets it.
    std::atomic<bool> stop{false};
    std::thread owner(
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                // The different periods give all four combinations within six steps: at 0 both are
                // null, at 1 both are set, at 2 just the microphone, at 3 just the speaker.
                RuxAudioDebugDialogSetPlaybackDevice(&dialog_, i % 2 ? speaker_ : nullptr);
                RuxAudioDebugDialogSetCapturer(&dialog_, i % 3 ? &microphone : nullptr);
            }
        });
    // Called directly, so that 200 refreshes overlap the changes without waiting for the timer.
    for (int i = 0; i < 200; ++i) w->updateAudioData();
    stop = true;
    owner.join();
    // Where the owner thread stopped is a matter of chance; setting the speaker again makes the
    // last refresh predictable.
    RuxAudioDebugDialogSetPlaybackDevice(&dialog_, speaker_);
    w->updateAudioData();
    EXPECT_EQ(QString::fromStdString(RecordNames()[2]), w->bufferName(2)->text());
    // The dialog may still hold the microphone, so the window closes before the microphone is
    // destructed.
    RuxAudioDebugDialogClose(&dialog_);
    RuxAudioCapturerDestruct(&microphone);
}

// Stands outside the fixture, because it needs an application on the xcb platform instead of the
// offscreen one.
TEST(AudioDebugDialogXcbTest, TheWindowMapsOnAnXServerAt580By330)
{
    // Declared before the application: the server must run when Qt connects, and it is destroyed
    // after the application.
    RuxTestXServer server;
    ASSERT_TRUE(server.Running());
    auto application = RuxTestMakeApplication("xcb");
    ASSERT_TRUE(RuxUtilsInitialize());
    ASSERT_TRUE(RuxOsInitialize());
    RuxAudioDebugDialog dialog;
    ASSERT_NE(nullptr,
              RuxAudioDebugDialogConstruct(&dialog, nullptr, nullptr, RuxAllocatorGetDefault()));
    RuxAudioDebugDialogShow(&dialog);
    // Shown on the application's thread, so the window is there at once, though not necessarily
    // mapped.
    ASSERT_NE(nullptr, dialog.window->window);
    const unsigned long id = dialog.window->window->winId();
    RuxTestXWindowInfo info;
    // Mapping happens in the X server after the call, so the state is polled. The captured info
    // keeps the last answer for the message and the size checks.
    EXPECT_TRUE(RuxTestProcessEventsUntil(
        [&]
        {
            info = RuxTestXWinInfo(id);
            return info.mapState == "IsViewable";
        }))
        << info.mapState;
    EXPECT_EQ(580, info.width);
    EXPECT_EQ(330, info.height);
    // Destructed while application and server still live, since its window belongs to both.
    RuxAudioDebugDialogDestruct(&dialog);
    RuxOsUninitialize();
    RuxUtilsUninitialize();
}

}  // namespace

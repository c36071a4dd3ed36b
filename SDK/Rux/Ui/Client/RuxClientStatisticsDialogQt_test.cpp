// The statistics window: its layout, its cell routines and row keeping on records the test fills,
// the participant order, and the dialog on both of its GUI-thread paths and on an X server.
#include "RuxClientStatisticsDialogQt.h"

#include <QGroupBox>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxClientStatisticsDialog.h"
#include "RuxDialogTesting.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestXServer.h"
#include "RuxUtils.h"

namespace
{

// Runs the dialog against a null participant and a counting allocator, so that a test decides what
// the tables show. Qt permits one application object at a time and widgets need it, so the suite
// shares a single one. The dialog and the allocator are new for each test, which keeps one test's
// rows and block counts out of the next.
class StatisticsDialogTest : public ::testing::Test
{
protected:
    // release() gives up ownership to the raw static pointer, and TearDownTestSuite deletes it.
    // That has to happen before the X server test below builds an application of its own.
    static void SetUpTestSuite() { application_ = RuxTestMakeApplication("offscreen").release(); }
    static void TearDownTestSuite()
    {
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override
    {
        // Utilities come up before the OS layer, and TearDown takes them down in the reverse
        // order, after the dialog is gone.
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        // No participant: the tests stop the refresh timer and feed the cell routines themselves.
        ASSERT_NE(nullptr, RuxClientStatisticsDialogConstruct(&dialog_, nullptr, allocator_.get()));
    }
    void TearDown() override
    {
        // The order matters: destruct the dialog, let deferred deletes run, and only then read the
        // counts. Reading them earlier could report blocks that are still waiting to be freed.
        RuxClientStatisticsDialogDestruct(&dialog_);
        RuxTestFlushDeletes();
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
    // Works on the GUI thread, where the window exists as soon as the show call returns. Stopping
    // the timer keeps a periodic refresh from overwriting the rows a test has written by hand.
    StatDialog* Show()
    {
        RuxClientStatisticsDialogShow(&dialog_);
        auto* w = static_cast<StatDialog*>(dialog_.window->window);
        // A missing window is passed on as null instead of failing here, so the caller can assert
        // on it.
        if (w != nullptr)
            w->timer()->stop();
        return w;
    }
    // Reads the displayed text of one row. A cell that was never written gives an invalid value,
    // which turns into "", so an expected "" matches both an unset cell and one set to empty text.
    static std::vector<std::string> Row(QStandardItemModel* model, int row)
    {
        std::vector<std::string> cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells.push_back(model->index(row, c).data().toString().toStdString());
        return cells;
    }
    static std::vector<std::string> Column(QStandardItemModel* model, int column)
    {
        std::vector<std::string> cells;
        for (int r = 0; r < model->rowCount(); ++r)
            cells.push_back(model->index(r, column).data().toString().toStdString());
        return cells;
    }
    // Value initialization leaves hasCodec false, codec null and the counters at zero, so a test
    // sets just what it checks. The name pointer is stored as it is, and the text must outlive the
    // record; callers here pass literals.
    static StatSentSource Sent(const char* name)
    {
        StatSentSource s{};
        s.name = name;
        return s;
    }

    static QApplication* application_;
    RuxTestAllocator allocator_;
    RuxClientStatisticsDialog dialog_;
};

QApplication* StatisticsDialogTest::application_ = nullptr;

// Pins the column order as well as the wording, because the cell routines address columns by
// number and a moved header would label the wrong value.
TEST_F(StatisticsDialogTest, TablesAndBoxesCarryTheirTitles)
{
    StatDialog* w = Show();
    ASSERT_NE(nullptr, w);
    // A stopped QTimer keeps its interval, so it can still be read after Show() has stopped it.
    EXPECT_EQ(1000, w->timer()->interval());
    const std::vector<std::string> sentVideo = {
        "Source Name", "Encoder",  "Resolution", "Sampled/Encoded FPS",
        "FIR/NACK",    "I-Frames", "RTT",        "Bitrate"};
    const std::vector<std::string> sentAudio = {"Source Name", "Encoder", "Clock/Chan", "Bitrate"};
    const std::vector<std::string> receivedVideo = {
        "Participant", "Source Name",    "Decoder",   "Resolution", "Rec/Dec/Disp",
        "FIR/NACK",    "Lost/Concealed", "Reordered", "Bitrate",    "FEC"};
    const std::vector<std::string> receivedAudio = {"Participant", "Source Name",    "Decoder",
                                                    "Clock/Chan",  "Lost/Concealed", "Reordered",
                                                    "Bitrate"};
    // Indexed by StatDialog::Table, so the order must follow that enum. The application tables use
    // the same headers as the video tables of their direction.
    const std::vector<std::string>* expected[] = {&sentVideo,     &sentAudio,     &sentVideo,
                                                  &receivedVideo, &receivedAudio, &receivedVideo};
    for (int t = 0; t < StatDialog::TABLES; ++t)
    {
        QStandardItemModel* model = w->table(static_cast<StatDialog::Table>(t));
        std::vector<std::string> headers;
        for (int c = 0; c < model->columnCount(); ++c)
            headers.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
        EXPECT_EQ(*expected[t], headers) << "table " << t;
        EXPECT_EQ(0, model->rowCount());
    }
    std::vector<std::string> titles;
    for (QGroupBox* box : w->findChildren<QGroupBox*>())
        titles.push_back(box->title().toStdString());
    // Sorted because the order in which findChildren returns the boxes is not under test. A prefix
    // sorts first, which puts "RX" ahead of "RX Bandwidth".
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ((std::vector<std::string>{"RX", "RX Bandwidth", "TX", "TX Bandwidth"}), titles);
    for (QGroupBox* box : w->findChildren<QGroupBox*>())
    {
        // Only the two bandwidth boxes are held to a size. Any other box is compared with its own
        // size, so it passes whatever the layout gives it.
        const QSize expected = box->title() == "TX Bandwidth"   ? QSize(220, 150)
                               : box->title() == "RX Bandwidth" ? QSize(150, 150)
                                                                : box->size();
        EXPECT_EQ(expected, box->size()) << box->title().toStdString();
    }
    for (int f = 0; f < StatDialog::FIELDS; ++f)
    {
        EXPECT_TRUE(w->field(static_cast<StatDialog::Field>(f))->isReadOnly());
        // A null QString equals an empty one, so this accepts either form of a field that has not
        // been written.
        EXPECT_EQ(QString(), w->field(static_cast<StatDialog::Field>(f))->text());
    }
}

// Uses values just below a rounding step and above 32 bits, so that rounding or narrowing anywhere
// on the way to a cell changes the expected text.
TEST_F(StatisticsDialogTest, CellsShowTruncatedUnitsAndWholeSixtyFourBitCounters)
{
    StatDialog* w = Show();
    // Starts the row count of the tables again, so the next row written to a table lands in its
    // row 0. Each table counts separately: the audio rows below are 0 and 1 although video rows
    // were written before them.
    w->beginRows();
    StatSentSource camera = Sent("Camera");
    camera.hasCodec = true;
    camera.codec = "H264-SVC";
    camera.statistics.width = 1280;
    camera.statistics.height = 720;
    camera.statistics.sampledFrameRate = 30;
    camera.statistics.encodedFrameRate = 29;
    camera.statistics.firCount = 2;
    camera.statistics.nackCount = 17;
    camera.statistics.intraFrames = 4;
    // One short of two million, shown as 1; rounding to nearest would show 2. In the same way the
    // 999 bps below must show as 0 and not 1.
    camera.statistics.roundTripTime = 1'999'999;
    camera.statistics.sendBitRate = 999;
    w->writeSentRow(STAT_VIDEO, camera);
    // The copy carries the camera's figures over, so the two rows differ in name, bit rate and
    // table: 1'234'567 bps becomes 1234 in the application table.
    StatSentSource share = camera;
    share.name = "Desktop";
    share.statistics.sendBitRate = 1'234'567;
    w->writeSentRow(STAT_APPLICATION, share);
    StatSentSource microphone = Sent("Microphone");
    microphone.statistics.sendBitRate = 64'000;  // a sender without a codec yet
    w->writeSentRow(STAT_AUDIO, microphone);
    // The reverse of the microphone: a codec is known but nothing has been sent. The bit rate cell
    // then reads "0" and is not left empty.
    StatSentSource opus = Sent("Line in");
    opus.hasCodec = true;
    opus.codec = "PCMU";
    opus.clockRate = 8000;
    opus.channels = 1;
    w->writeSentRow(STAT_AUDIO, opus);
    w->writeSentRow(3, Sent("Chat"));  // text sources have no table

    EXPECT_EQ((std::vector<std::string>{"Camera", "H264-SVC", "1280 x 720", "30/29", "2/17", "4",
                                        "1", "0"}),
              Row(w->table(StatDialog::SENT_VIDEO), 0));
    EXPECT_EQ("1234", Row(w->table(StatDialog::SENT_APPLICATION), 0)[7]);
    // No round-trip measurement yet: the sender's infinite time leaves the cell empty.
    StatSentSource fresh = camera;
    fresh.statistics.roundTripTime = RUX_TIME_INFINITE;
    w->writeSentRow(STAT_VIDEO, fresh);
    // Row 1, because beginRows has not been called since "Camera" was written to row 0.
    EXPECT_EQ("", Row(w->table(StatDialog::SENT_VIDEO), 1)[6]);
    EXPECT_EQ((std::vector<std::string>{"Microphone", "", "", "64"}),
              Row(w->table(StatDialog::SENT_AUDIO), 0));
    EXPECT_EQ((std::vector<std::string>{"Line in", "PCMU", "8000/1", "0"}),
              Row(w->table(StatDialog::SENT_AUDIO), 1));

    // hasCodec stays false for this first row, so the decoder cell is empty while the resolution
    // and the frame rates are still filled in.
    StatReceivedSource remote{};
    remote.participant = "Bob";
    remote.source = "Bob's camera";
    remote.statistics.width = 640;
    remote.statistics.height = 360;
    remote.statistics.receivedFrameRate = 30;
    remote.statistics.decodedFrameRate = 29;
    remote.statistics.displayedFrameRate = 28;
    remote.statistics.firRequests = 1;
    remote.statistics.nackRequests = 6'000'000'000;  // above 2^32
    // This is 2^32 + 1, which a 32-bit conversion would show as 1.
    remote.statistics.lostPackets = 4'294'967'297;
    remote.statistics.concealedFrames = 3;
    // The Reordered cell is the new requests minus the first NACKs sent, here 10 - 4 = 6.
    remote.statistics.newNackRequests = 10;
    remote.statistics.firstNacksSent = 4;
    // Division by 1000 gives 8589934592, exactly 2^33. Narrowing that result to 32 bits would show
    // 0.
    remote.statistics.bitRate = 8'589'934'592'999;  // (2^33 x 1000 + 999) bps
    remote.statistics.fecRecovered = 5'000'000'000;
    w->writeReceivedRow(STAT_VIDEO, remote);
    EXPECT_EQ(
        (std::vector<std::string>{"Bob", "Bob's camera", "", "640 x 360", "30/29/28",
                                  "1/6000000000", "4294967297/3", "6", "8589934592", "5000000000"}),
        Row(w->table(StatDialog::RECEIVED_VIDEO), 0));
    remote.source = "Bob's microphone";
    remote.hasCodec = true;
    remote.codec = "PCMU";
    remote.clockRate = 8000;
    remote.channels = 1;
    // The difference 3 - 4 is held at 0, where an unsigned subtraction would wrap to a huge count.
    // firstNacksSent is still 4 from the video row, as the record is reused.
    remote.statistics.newNackRequests = 3;  // fewer than were sent: none reordered
    remote.statistics.bitRate = 64'999;
    w->writeReceivedRow(STAT_AUDIO, remote);
    // The record still holds the video figures, but the audio table has no resolution, frame rate,
    // FIR/NACK or FEC column, so none of them may appear.
    EXPECT_EQ((std::vector<std::string>{"Bob", "Bob's microphone", "PCMU", "8000/1", "4294967297/3",
                                        "0", "64"}),
              Row(w->table(StatDialog::RECEIVED_AUDIO), 0));
}

// Each field is divided by 1000 and cut down separately, with the receive side reaching beyond 32
// bits.
TEST_F(StatisticsDialogTest, BandwidthFieldsShowTruncatedKilobitsPerSecond)
{
    StatDialog* w = Show();
    StatBandwidth b{};
    b.sendAvailable = 2'000'999;
    b.send[0] = 999;
    b.send[1] = 64'500;
    b.send[2] = 1'000;
    // The sum of the three send rates. It shows as 66 although the displayed parts 0, 64 and 1 add
    // up to 65, so a total must not be built from the displayed numbers.
    b.sendTotal = 66'499;
    // The largest value the 32-bit member can hold.
    b.receiveAvailable = 4'294'967'295;
    b.receive[0] = 8'589'934'592'999;
    b.receive[1] = 32'000;
    b.receive[2] = 0;
    b.receiveTotal = 8'589'934'624'999;
    w->writeBandwidth(b);
    const std::pair<StatDialog::Field, const char*> expected[] = {
        {StatDialog::SENT_AVAILABLE, "2000"},
        {StatDialog::SENT_VIDEO_RATE, "0"},
        {StatDialog::SENT_AUDIO_RATE, "64"},
        {StatDialog::SENT_APPLICATION_RATE, "1"},
        {StatDialog::SENT_TOTAL, "66"},
        {StatDialog::RECEIVED_AVAILABLE, "4294967"},
        {StatDialog::RECEIVED_VIDEO_RATE, "8589934592"},
        {StatDialog::RECEIVED_AUDIO_RATE, "32"},
        {StatDialog::RECEIVED_APPLICATION_RATE, "0"},
        {StatDialog::RECEIVED_TOTAL, "8589934624"},
    };
    for (const auto& [field, text] : expected)
        EXPECT_EQ(QString(text), w->field(field)->text()) << "field " << field;
}

// Checks that a refresh rewrites rows in place. Clearing and refilling the table would give the
// same texts, but would lose any index held on a row.
TEST_F(StatisticsDialogTest, RowsAreAddedAtTheBottomAndRemovedFromTheEnd)
{
    StatDialog* w = Show();
    QStandardItemModel* video = w->table(StatDialog::SENT_VIDEO);
    // Plays one refresh in its required order: restart the counts, write the rows, then trim.
    // Trimming removes the rows beyond those just written, so it has to come last.
    auto refresh = [&](const std::vector<std::pair<const char*, uint32_t>>& sources)
    {
        w->beginRows();
        for (const auto& [name, rate] : sources)
        {
            StatSentSource s = Sent(name);
            s.statistics.sendBitRate = rate;
            w->writeSentRow(STAT_VIDEO, s);
        }
        w->trimSentRows();
        w->trimReceivedRows();
    };
    refresh({{"cam 1", 1000}, {"cam 2", 2000}, {"cam 3", 3000}});
    const QModelIndex first = video->index(0, 0);
    // A persistent index follows its row when others are inserted or removed. A row inserted above
    // it would move it to 3, and clearing the table would make it invalid with row -1.
    const QPersistentModelIndex third(video->index(2, 0));
    refresh({{"cam 1", 1000}, {"cam 2", 2000}, {"cam 3", 3000}, {"cam 4", 4000}});
    EXPECT_EQ((std::vector<std::string>{"cam 1", "cam 2", "cam 3", "cam 4"}), Column(video, 0));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), Column(video, 7));
    EXPECT_EQ(2, third.row());  // the earlier rows kept their places
    EXPECT_EQ(first, video->index(0, 0));

    // A source leaves from the middle. Rows 1 and 2 are rewritten with "cam 3" and "cam 4", and
    // the old row 3 is trimmed, so rows are matched by position and not by name.
    refresh({{"cam 1", 1000}, {"cam 3", 3000}, {"cam 4", 4000}});
    EXPECT_EQ((std::vector<std::string>{"cam 1", "cam 3", "cam 4"}), Column(video, 0));
    EXPECT_EQ((std::vector<std::string>{"1", "3", "4"}), Column(video, 7));
    refresh({});
    EXPECT_EQ(0, video->rowCount());
    // The trims also ran on the tables that never had a row, and those must remain empty.
    for (int t = 0; t < StatDialog::TABLES; ++t)
        EXPECT_EQ(0, w->table(static_cast<StatDialog::Table>(t))->rowCount());
}

TEST(StatisticsDialogSortTest, ParticipantsComeOutInByteOrderOfTheirNames)
{
    auto name = [](const char* s) { return s; };
    std::vector<const char*> three = {"bob", "Carol", "alice"};
    StatSortByName(three.data(), static_cast<long>(three.size()), name);
    // Upper case letters have lower byte values, so "Carol" leads. The pivot is element 1,
    // "Carol"; it changes places with "bob", and the second call then sorts "bob", "alice" in the
    // remaining two.
    EXPECT_EQ((std::vector<std::string>{"Carol", "alice", "bob"}),
              std::vector<std::string>(three.begin(), three.end()));

    // Against the standard library's sort on a larger list with repeats and shared prefixes.
    std::vector<std::string> names;
    // Mixed-case first letters and numbers from 0 to 60 without leading zeros, so byte order
    // differs from both alphabetical and numeric order: "a10" comes before "a2".
    for (int i = 0; i < 200; ++i)
        names.push_back(std::string(1, "aBcZz"[i % 5]) + std::to_string((i * 7919) % 61));
    std::vector<const char*> handles;
    for (const std::string& n : names) handles.push_back(n.c_str());
    StatSortByName(handles.data(), static_cast<long>(handles.size()), name);
    // Sorted as a copy, because the handles point into the strings of names and rearranging those
    // would change the texts under them.
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, std::vector<std::string>(handles.begin(), handles.end()));
    // Below two elements the sort returns before it picks a pivot; with a count of 0 there is no
    // element to take one from.
    StatSortByName(handles.data(), 0, name);
    StatSortByName(handles.data(), 1, name);
}

TEST_F(StatisticsDialogTest, HostShowsOneWindowHideBeforeShowDoesNothingAndFromAnotherThread)
{
    RuxClientStatisticsDialogHide(&dialog_);
    RuxTestProcessEventsUntil([] { return true; });
    EXPECT_FALSE(dialog_.window->shown);

    // Widgets may be created only on the GUI thread, which is blocked in join() here. The window
    // therefore cannot exist until this thread processes its events.
    std::thread caller([&] { RuxClientStatisticsDialogShow(&dialog_); });
    caller.join();
    EXPECT_EQ(nullptr, dialog_.window->window);
    ASSERT_TRUE(RuxTestProcessEventsUntil([&] { return dialog_.window->window != nullptr; }));
    auto* w = static_cast<StatDialog*>(dialog_.window->window);
    // Stopped by hand, since the fixture's Show() expects the window to exist at once.
    w->timer()->stop();
    EXPECT_EQ(QRect(100, 100, 600, 450), w->geometry());
    RuxClientStatisticsDialogShow(&dialog_);
    // A second show reuses the window, so pointers to it and its contents stay valid.
    EXPECT_EQ(w, dialog_.window->window);

    RuxClientStatisticsDialogHide(&dialog_);
    EXPECT_FALSE(w->isVisible());
    // QPointer becomes null when the widget is destroyed, which is the one way to observe the
    // deletion without touching a dead pointer.
    QPointer<QWidget> guard(w);
    // Qt delivers a close event even to a hidden widget. The host's shown flag is down at once,
    // while the widget itself goes when the deferred deletes run; w must not be used after that.
    w->close();
    EXPECT_FALSE(dialog_.window->shown);
    RuxTestFlushDeletes();
    EXPECT_TRUE(guard.isNull());
    // Destruct after the user's close (in TearDown) deletes nothing and frees the record.
}

// Does without the fixture because it needs an application on the xcb platform. The server is
// declared first: it must be running when the application connects, and it is then destroyed after
// the application.
TEST(StatisticsDialogXcbTest, TheWindowMapsOnAnXServerAt600By450)
{
    RuxTestXServer server;
    ASSERT_TRUE(server.Running());
    auto application = RuxTestMakeApplication("xcb");
    ASSERT_TRUE(RuxUtilsInitialize());
    ASSERT_TRUE(RuxOsInitialize());
    RuxClientStatisticsDialog dialog;
    ASSERT_NE(nullptr,
              RuxClientStatisticsDialogConstruct(&dialog, nullptr, RuxAllocatorGetDefault()));
    RuxClientStatisticsDialogShow(&dialog);
    auto* w = static_cast<StatDialog*>(dialog.window->window);
    ASSERT_NE(nullptr, w);
    w->timer()->stop();
    // Asking for the id makes Qt create the native window if it has none yet, so the polling below
    // has a valid id from the start.
    const unsigned long id = w->winId();
    RuxTestXWindowInfo info;
    // Mapping is asynchronous, so the server is asked again until it reports the window viewable.
    // info lives outside the lambda to keep the last answer for the failure text and the size
    // checks.
    EXPECT_TRUE(RuxTestProcessEventsUntil(
        [&]
        {
            info = RuxTestXWinInfo(id);
            return info.mapState == "IsViewable";
        }))
        << info.mapState;
    EXPECT_EQ(600, info.width);
    EXPECT_EQ(450, info.height);
    // Must run while the application is still alive, since the window is a widget.
    RuxClientStatisticsDialogDestruct(&dialog);
    RuxOsUninitialize();
    RuxUtilsUninitialize();
}

}  // namespace

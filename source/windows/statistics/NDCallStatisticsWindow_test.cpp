// The call statistics window over the real controller and a recording bridge that answers its
// statistics requests: construction, show, ticks and hide on lowered intervals, the labels and
// the participants table from scripted answers, the limit selectors, the ping label with a
// scripted ping and with the shell's echo ping (on loopback, compared with ping(8), and in a
// network of the test's own without a route), and that every request is freed.

#include "NDCallStatisticsWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QtTest/QTest>
#include <array>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "NDCallStatisticsTestSupport.h"
#include "NDCallStatisticsWindowCPUGuage.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDLog.h"
#include "NDParticipantStatistics.h"
#include "NDRequestResponse.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "ui_NDCallStatisticsWindow.h"

// Construction sets up the table and the two selectors and sends nothing; the ticks' real
// intervals are a second and two.
TEST(NDCallStatisticsWindow, ConstructionSendsNothing)
{
    // Requests still alive before this test are counted first, so that only those left behind by
    // the test itself make a difference at the end.
    const int live = NDRequestResponseLiveCount();
    {
        // The controller gets a factory for its bridge instead of the bridge itself. It is
        // declared before the window, so it is destroyed after it and the window's pointer stays
        // valid to the end of the block.
        NDController controller(nullptr, [] { return new NDStatisticsTestBridge; });
        NDCallStatisticsWindow window(nullptr, &controller);
        QSignalSpy sent(&window, &NDCallStatisticsWindow::SendRequest);
        Ui_NDCallStatisticsWindow& ui = *window.GetForm();

        QTableWidget* table = ui.tableParticipants;
        // Asserted because the loop below reads eight header items by index.
        ASSERT_EQ(8, table->columnCount());
        EXPECT_EQ(1, table->rowCount());
        // This column order is also the order of the cell texts in the rows of
        // LabelsFollowTheAnswers.
        const char* titles[] = {"Display Name", "WxH",   "V Rx Kbps",    "A Rx Kbps",
                                "FIRs",         "NACKs", "FPS Rx/Dc/Rn", "URI"};
        const int widths[] = {130, 70, 80, 90, 60, 55, 100, 150};
        for (int column = 0; column < 8; ++column)
        {
            SCOPED_TRACE(column);
            // A column whose title was never set has no header item at all, so the pointer is
            // checked before its text is read.
            ASSERT_NE(nullptr, table->horizontalHeaderItem(column));
            EXPECT_EQ(titles[column], table->horizontalHeaderItem(column)->text().toStdString());
            EXPECT_EQ(widths[column], table->columnWidth(column));
        }
        EXPECT_TRUE(table->verticalHeader()->isHidden());
        EXPECT_EQ(QAbstractItemView::NoEditTriggers, table->editTriggers());
        EXPECT_EQ(QAbstractItemView::SelectRows, table->selectionBehavior());
        EXPECT_EQ(QAbstractItemView::SingleSelection, table->selectionMode());
        EXPECT_FALSE(table->showGrid());

        // The position in the list matters, not only the text, since a choice is turned into a
        // limit by its index. In LimitSelectorsSendAndFollow index 1 gives 2000, 2 gives 1000, 3
        // gives 600, 7 gives 0 and 0 gives -1.
        const QStringList send = {"Auto",     "2 Mbps",   "1 Mbps",   "600 Kbps",
                                  "400 Kbps", "200 Kbps", "100 Kbps", "Min"};
        // The two lists differ from index 4 on: there the send list has 400 Kbps and the receive
        // list 300 Kbps, and Min is index 7 in one and 5 in the other. An index of one selector
        // must not be used for the other.
        const QStringList receive = {"Auto", "2 Mbps", "1 Mbps", "600 Kbps", "300 Kbps", "Min"};
        QStringList sendItems;
        for (int i = 0; i < ui.comboVideoSend->count(); ++i)
            sendItems << ui.comboVideoSend->itemText(i);
        QStringList receiveItems;
        for (int i = 0; i < ui.comboVideoRecv->count(); ++i)
            receiveItems << ui.comboVideoRecv->itemText(i);
        EXPECT_EQ(send, sendItems);
        EXPECT_EQ(receive, receiveItems);
        // The first entry carries no data beside its text.
        EXPECT_FALSE(ui.comboVideoSend->itemData(0).isValid());
        EXPECT_EQ("Auto", ui.comboVideoSend->currentText().toStdString());
        EXPECT_EQ("Auto", ui.comboVideoRecv->currentText().toStdString());

        EXPECT_EQ(0, sent.count());
        EXPECT_FALSE(window.GetStatisticsTimer()->isActive());
        EXPECT_FALSE(window.GetPingTimer()->isActive());
        // These are the intervals of a window left alone; the tests that wait for real ticks pass
        // lower ones to the harness.
        EXPECT_EQ(1000, window.GetIntervals().statistics);
        EXPECT_EQ(2000, window.GetIntervals().ping);
        // The ping object is made when the window is shown, not when it is built, so there is none
        // yet and no host either.
        EXPECT_EQ(nullptr, window.GetPing());
        EXPECT_FALSE(window.HasPingHost());
        // The first entry added to an empty selector moves its index from -1 to 0, which counts as
        // a change. The 0 here shows that filling the lists is not taken for a user's choice.
        EXPECT_EQ(0, window.GetLimitRequestCount());
        EXPECT_EQ(50, ui.CPUWidget->GetStepInterval());
    }
    // Compared outside the block, when both the window and the controller are gone.
    EXPECT_EQ(live, NDRequestResponseLiveCount());
}

// Shown outside a call: 1 and 4 at once, and the first tick stops both timers and closes the
// window, which sends 5. The answers to 4 and 5 carry figures that the window does not read.
TEST(NDCallStatisticsWindow, ShownOutsideACallClosesAtTheFirstTick)
{
    NDStatisticsHarness h({20, 40});
    NDStatisticsWatchOperations(h);
    // The spy is connected before the show, so that no tick can be missed.
    QSignalSpy ticks(h.window->GetStatisticsTimer(), &QTimer::timeout);
    h.controller->OnShowStatisticsWindow();
    // Read straight after the show with no event loop in between, so both requests are sent by the
    // show itself. Operation 1 fetches the address for the ping, 4 marks the window as open and 5
    // as closed.
    EXPECT_EQ((std::vector<int>{1, 4}), h.SentOperations());
    EXPECT_TRUE(h.window->GetStatisticsTimer()->isActive());
    EXPECT_TRUE(h.window->GetPingTimer()->isActive());
    ASSERT_TRUE(NDTestWaitUntil([&] { return !h.window->isVisible(); }, kNDStatisticsWaitMs));
    // A single tick: the timers are stopped in the same tick that finds no call, before another
    // can fire.
    EXPECT_EQ(1, ticks.count());
    EXPECT_FALSE(h.window->GetStatisticsTimer()->isActive());
    EXPECT_FALSE(h.window->GetPingTimer()->isActive());
    // No operation 0 appears, so the tick gives up before it asks for statistics.
    EXPECT_EQ((std::vector<int>{1, 4, 5}), h.SentOperations());
    h.Quiesce();
    // The same list again from the other side: the first was what the window sent, this is what
    // the bridge received.
    EXPECT_EQ((std::vector<int>{1, 4, 5}), h.SeenOperationsSinceReady());
    // The label still has its text from the form, though the answers to 4 and 5 have come back by
    // now.
    EXPECT_EQ("0", NDStatisticsLabel(h, "labelBandwidthSendTotalAvailable").toStdString());
}

// Shown in a call: operation 0 on every statistics tick and the ping label on the ping ticks; a
// hide sends 5 and stops both. Each show resets the gauge, makes a new ping object and clears
// the ping-host flag.
TEST(NDCallStatisticsWindow, ShownInACallAsksOnEveryTick)
{
    NDStatisticsHarness h({20, 40});
    NDStatisticsWatchOperations(h);
    // Counts the factory's calls, which must be one for each show.
    int made = 0;
    h.window->SetPingFactoryForTest(
        [&made]
        {
            ++made;
            return std::make_shared<NDScriptedStatisticsPing>(std::deque<double>{5});
        });
    // Every statistics answer now carries a CPU figure of 30, which the last part of the test
    // looks for in the gauge.
    h.bridge->SetStatistics([](NDRequestResponseGetCallStatistics& r) { r.SetCpuUtilization(30); });
    QSignalSpy ticks(h.window->GetStatisticsTimer(), &QTimer::timeout);
    QSignalSpy pingTicks(h.window->GetPingTimer(), &QTimer::timeout);
    // The state must be set before the show; otherwise the first tick would find no call and close
    // the window.
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL);
    h.controller->OnShowStatisticsWindow();
    EXPECT_EQ(1, made);
    // The address has been asked for, but its answer needs the event loop, which has not run since
    // the show.
    EXPECT_FALSE(h.window->HasPingHost());
    // Keeping this shared pointer holds the first ping alive past the second show. Its counters
    // can still be read, and the new ping cannot land at the same address and be mistaken for it.
    const auto firstPing = h.window->GetPing();
    // Both conditions are needed: three statistics ticks, and a ping that has gone all the way
    // from address to label.
    ASSERT_TRUE(NDTestWaitUntil(
        [&] {
            return ticks.count() >= 3 &&
                   NDStatisticsLabel(h, "labelVideoPing") == QLatin1String("5");
        },
        kNDStatisticsWaitMs));
    EXPECT_TRUE(h.window->HasPingHost());
    h.window->hide();
    // Taken directly after the hide, with both timers stopped, so the number is final.
    const int sentTicks = ticks.count();
    std::vector<int> expected = {1, 4};
    const auto operations = h.SentOperations();
    int zeros = 0;
    for (const int operation : operations) zeros += operation == 0 ? 1 : 0;
    // One request of operation 0 for every tick, none skipped and none doubled, however many ticks
    // the wait happened to take.
    EXPECT_EQ(sentTicks, zeros);
    // The hide's own request comes after the last statistics request.
    EXPECT_EQ(5, operations.back());
    EXPECT_EQ(1, operations[0]);
    EXPECT_EQ(4, operations[1]);
    EXPECT_FALSE(h.window->GetStatisticsTimer()->isActive());
    EXPECT_FALSE(h.window->GetPingTimer()->isActive());
    auto* first = static_cast<NDScriptedStatisticsPing*>(firstPing.get());
    EXPECT_GE(first->finished.load(), 1);
    // There may be fewer pings than ping ticks, never more: a tick before the host is set, or
    // while a ping still runs, starts none.
    EXPECT_LE(first->started.load(), pingTicks.count());

    // The answers moved the gauge; the next show starts it at rest with a new ping.
    h.Quiesce();
    auto* gauge = h.Ui().CPUWidget;
    // The last answers may still be on their way after the hide, so the figure is waited for and
    // not read at once.
    ASSERT_TRUE(
        NDTestWaitUntil([&] { return gauge->GetTargetValue() == 30; }, kNDStatisticsWaitMs));
    // Steps the gauge by hand so that its shown value has certainly left 0. Without this the zeros
    // after the next show would prove nothing.
    gauge->OnTimerTick();
    ASSERT_GT(gauge->GetShownValue(), 0);
    h.controller->OnShowStatisticsWindow();
    // Read before the event loop runs again, so the zeros come from the show itself and not from a
    // later answer.
    EXPECT_EQ(0, gauge->GetShownValue());
    EXPECT_EQ(0, gauge->GetPeakValue());
    EXPECT_EQ(0, gauge->GetTargetValue());
    EXPECT_EQ(2, made);
    EXPECT_NE(firstPing, h.window->GetPing());
    EXPECT_FALSE(h.window->HasPingHost());
    h.window->hide();
}

namespace
{
// One scripted answer and the state it must leave in the window.
struct LabelRow
{
    const char* what;
    // Sets only the figures the row is about; the others keep the values of a fresh answer, which
    // the labels show as 0.
    std::function<void(NDRequestResponseGetCallStatistics&)> fill;
    // Label names with their expected texts. An empty map means that no label is checked for this
    // row.
    std::map<std::string, std::string> labels;
    const char* title;  // of the participants group
    // The expected cell texts, one inner list of eight per participant; its length is also the
    // expected row count.
    std::vector<std::vector<std::string>> rows;
    // The gauge's target, checked for every row, so a row without a CPU figure expects 0.
    int cpu;
};

// The values are, in order, width, height, video rate, audio rate, FIRs, NACKs and three frame
// rates: 640, 360, 512, 64, 3, 4, 30, 29, 28 fill the cells "640x360", "512", "64", "3", "4" and
// "30/29/28". The object is made with new and not deleted by the test; each caller hands it
// straight to an answer.
NDParticipantStatistics* Participant(unsigned index, const char* uri, const char* name,
                                     std::array<int, NDParticipantStatistics::kValueCount> values)
{
    return new NDParticipantStatistics(index, QString::fromUtf8(uri), QString::fromUtf8(name),
                                       values);
}
}  // namespace

// One window through a table of answers: each row's answer, and the labels, the participants and
// the gauge's figure it leaves. A row names only the labels it is about.
TEST(NDCallStatisticsWindow, LabelsFollowTheAnswers)
{
    // The capture starts before the window is shown, because the show already writes some of the
    // messages looked for at the end.
    NDTestLogCapture capture;
    NDStatisticsHarness h;
    // A scripted ping that fails with -3 keeps real network traffic out of the test.
    NDStatisticsScriptedPings(h, {-3});
    h.ShowInCall();
    const std::vector<LabelRow> table = {
        {"the ten bandwidth figures",
         [](NDRequestResponseGetCallStatistics& r)
         {
             // Ten different numbers, so two labels fed from each other's figure would show up.
             r.SetBandwidthSendTotalAvailable(101);
             r.SetBandwidthSendTotalActual(102);
             r.SetBandwidthSendVideoActual(103);
             r.SetBandwidthSendAudioActual(104);
             r.SetBandwidthSendAppActual(105);
             r.SetBandwidthReceiveTotalAvailable(106);
             r.SetBandwidthReceiveTotalActual(107);
             r.SetBandwidthReceiveVideoActual(108);
             r.SetBandwidthReceiveAudioActual(109);
             r.SetBandwidthReceiveAppActual(110);
         },
         {{"labelBandwidthSendTotalAvailable", "101"},
          {"labelBandwidthSendTotalActual", "102"},
          {"labelBandwidthSendVideoActual", "103"},
          {"labelBandwidthSendAudioActual", "104"},
          {"labelBandwidthSendAppActual", "105"},
          {"labelBandwidthReceiveTotalAvailable", "106"},
          {"labelBandwidthReceiveTotalActual", "107"},
          {"labelBandwidthReceiveVideoActual", "108"},
          {"labelBandwidthReceiveAudioActual", "109"},
          {"labelBandwidthReceiveAppActual", "110"}},
         "Number of participants:0",
         {},
         0},
        {"the video figures, layers second then first, and a negative echo coupling",
         [](NDRequestResponseGetCallStatistics& r)
         {
             // Figures that share a label differ too: width and height, the three frame rates, and
             // the two layer values 1 and 2, which must come out as "2/1".
             r.SetVideoEncodeWidth(1280);
             r.SetVideoEncodeHeight(720);
             r.SetVideoFrameRate1(30);
             r.SetVideoFrameRate2(29);
             r.SetVideoFrameRate3(28);
             r.SetVideoIFrames(7);
             r.SetVideoFirs(8);
             r.SetVideoNacks(9);
             r.SetVideoRtt(41);
             r.SetVideoEncoderLayers1(1);
             r.SetVideoEncoderLayers2(2);
             r.SetAudioEchoCoupling(-12);
             r.SetCpuUtilization(50);
         },
         {{"labelVideoResolution", "1280 x 720"},
          {"labelVideoFps", "30/29/28"},
          {"labelVideoIFrame", "7"},
          {"labelVideoFIRs", "8"},
          {"labelVideoNacks", "9"},
          {"labelVideoRtt", "41"},
          {"labelVideoLayers", "2/1"},
          {"labelAudioEchoCoupling", "-12"},
          {"labelBandwidthSendTotalAvailable", "0"}},
         "Number of participants:0",
         {},
         50},
        {"the rate shaper's twelve counters",
         [](NDRequestResponseGetCallStatistics& r)
         {
             // Eight counters for normal traffic and four for retransmission, the latter having
             // only delay and packets in the form.
             r.SetRateShaperVideoNormalDelay(11);
             r.SetRateShaperVideoNormalPacket(12);
             r.SetRateShaperVideoNormalFrms(13);
             r.SetRateShaperVideoNormalDrop(14);
             r.SetRateShaperAppNormalDelay(15);
             r.SetRateShaperAppNormalPacket(16);
             r.SetRateShaperAppNormalFrms(17);
             r.SetRateShaperAppNormalDrop(18);
             r.SetRateShaperVideoRetransmitDelay(19);
             r.SetRateShaperVideoRetransmitPacket(20);
             r.SetRateShaperAppRetransmitDelay(21);
             r.SetRateShaperAppRetransmitPacket(22);
         },
         {{"labelRateShaperVideoNormalDelay", "11"},
          {"labelRateShaperVideoNormalPacket", "12"},
          {"labelRateShaperVideoNormalFrms", "13"},
          {"labelRateShaperVideoNormalDrop", "14"},
          {"labelRateShaperAppNormalDelay", "15"},
          {"labelRateShaperAppNormalPacket", "16"},
          {"labelRateShaperAppNormalFrms", "17"},
          {"labelRateShaperAppNormalDrop", "18"},
          {"labelRateShaperVideoRetransmitDelay", "19"},
          {"labelRateShaperVideoRetransmitPacket", "20"},
          {"labelRateShaperAppRetransmitDelay", "21"},
          {"labelRateShaperAppRetransmitPacket", "22"},
          {"labelVideoResolution", "0 x 0"}},
         "Number of participants:0",
         {},
         0},
        {"every counter but the echo coupling is unsigned",
         [](NDRequestResponseGetCallStatistics& r)
         {
             // The setters take signed numbers but the labels print 32 unsigned bits: -1 becomes
             // 2^32 - 1 = 4294967295 and -2 becomes 4294967294. Echo coupling can really be
             // negative and keeps its sign.
             r.SetBandwidthSendTotalAvailable(-1);
             r.SetVideoRtt(-1);
             r.SetRateShaperAppRetransmitPacket(-2);
             r.SetVideoEncodeWidth(-1);
             r.SetAudioEchoCoupling(-1);
         },
         {{"labelBandwidthSendTotalAvailable", "4294967295"},
          {"labelVideoRtt", "4294967295"},
          {"labelRateShaperAppRetransmitPacket", "4294967294"},
          {"labelVideoResolution", "4294967295 x 0"},
          {"labelAudioEchoCoupling", "-1"}},
         "Number of participants:0",
         {},
         0},
        {"two participants, rows by their place in the answer",
         [](NDRequestResponseGetCallStatistics& r)
         {
             // The indexes 7 and 2 run against the order of the answer. Sorting by index would put
             // the second participant first, so the expected rows show that only the place in the
             // answer counts.
             r.AddParticipantStatistics(Participant(7, "scip:alice@example.org", "Alice",
                                                    {640, 360, 512, 64, 3, 4, 30, 29, 28}));
             r.AddParticipantStatistics(Participant(2, "scip:bob@example.org", "Bj\xc3\xb6rn",
                                                    {320, 180, 128, 32, 0, 1, 15, 15, 14}));
         },
         {},
         "Number of participants:2",
         {{"Alice", "640x360", "512", "64", "3", "4", "30/29/28", "scip:alice@example.org"},
          {"Bj\xc3\xb6rn", "320x180", "128", "32", "0", "1", "15/15/14", "scip:bob@example.org"}},
         0},
        {"no participants leaves no rows",
         [](NDRequestResponseGetCallStatistics&) {},
         {},
         "Number of participants:0",
         {},
         0},
    };
    // The window is not renewed between rows, so each answer must also wipe out the one before:
    // the 101 of the first row has to be "0" again in the second, and the last row has to remove
    // both participants.
    for (const LabelRow& row : table)
    {
        SCOPED_TRACE(row.what);
        h.bridge->SetStatistics(row.fill);
        // Each round must finish before anything is compared, or the labels of the previous row
        // would be read.
        ASSERT_TRUE(h.TickAndWait());
        for (const auto& [name, text] : row.labels)
            EXPECT_EQ(text, NDStatisticsLabel(h, name.c_str()).toStdString()) << name;
        EXPECT_EQ(row.title, h.Ui().groupBox_Participants->title().toStdString());
        QTableWidget* table = h.Ui().tableParticipants;
        // Asserted because the loops below index row.rows by the table's row count.
        ASSERT_EQ(static_cast<int>(row.rows.size()), table->rowCount());
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < 8; ++c)
            {
                // A cell that was never filled has no item, so reading its text would go through a
                // null pointer.
                ASSERT_NE(nullptr, table->item(r, c)) << r << "," << c;
                EXPECT_EQ(row.rows[r][c], table->item(r, c)->text().toStdString()) << r << "," << c;
            }
        EXPECT_EQ(row.cpu, h.Ui().CPUWidget->GetTargetValue());
    }

    // A failed read (status 2) is freed without touching a control.
    h.bridge->SetStatistics([](NDRequestResponseGetCallStatistics& r) { r.SetVideoRtt(99); });
    // Only operation 0 fails from here on. The answer would set the round-trip time to 99, so the
    // "0" left by the last row shows that a failed answer's figures are not used.
    h.bridge->SetFailing(0, true);
    ASSERT_TRUE(h.TickAndWait());
    EXPECT_EQ("0", NDStatisticsLabel(h, "labelVideoRtt").toStdString());
    EXPECT_EQ("Number of participants:0", h.Ui().groupBox_Participants->title().toStdString());

    // A null answer is logged and changes nothing.
    h.window->OnResponse(nullptr);
    // Level and text are both compared, so the texts must be kept letter for letter as the program
    // writes them.
    const std::pair<int, const char*> logged[] = {
        {ND_LOG_DEBUG, "Requesting enabledDisabled=4"},
        {ND_LOG_DEBUG, "Requesting host name"},
        {ND_LOG_DEBUG, "Received host for ping"},
        {ND_LOG_DEBUG, "Requesting number of particpants"},
        {ND_LOG_DEBUG, "Received data with which to update number of particpants"},
        {ND_LOG_DEBUG, "Response received"},
        {ND_LOG_ERROR, "NULL response received"},
    };
    for (const auto& [level, text] : logged)
        EXPECT_TRUE(NDTestLoggedStart(capture, level, text)) << text;
    // The message for operation 5 is written by the hide, so it is looked for only afterwards.
    h.window->hide();
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Requesting enabledDisabled=5"));
}

// The limit selectors: one table of steps, each a user's choice or an answer, with what the
// bridge then read and where the selectors stand.
TEST(NDCallStatisticsWindow, LimitSelectorsSendAndFollow)
{
    NDTestLogCapture capture;
    NDStatisticsHarness h;
    // The ping has no part in this test; a scripted failure keeps it off the network.
    NDStatisticsScriptedPings(h, {-3});
    h.ShowInCall();
    QComboBox* send = h.Ui().comboVideoSend;
    QComboBox* receive = h.Ui().comboVideoRecv;
    // Picks the limit requests out of everything the bridge read, in the order it read them.
    // Operation 2 carries a receive limit and 3 a send limit, and the field that does not belong
    // to the request stays 0.
    auto limitsSeen = [&]
    {
        std::vector<std::tuple<int, int, int>> limits;
        for (const auto& entry : h.SeenSinceReady())
            if (entry.operation == 2 || entry.operation == 3)
                limits.emplace_back(entry.operation, entry.videoSendMax, entry.videoRecvMax);
        return limits;
    };
    // Plays the other direction: the bridge reports the limits in force, and one tick brings them
    // to the selectors. Here -1 stands for no limit and selects Auto.
    auto report = [&](int sendMax, int recvMax)
    {
        h.bridge->SetStatistics(
            [sendMax, recvMax](NDRequestResponseGetCallStatistics& r)
            {
                r.SetVideoSendMax(sendMax);
                r.SetVideoRecvMax(recvMax);
            });
        return h.TickAndWait();
    };
    using Limit = std::tuple<int, int, int>;

    // The selectors are compared after every step, including the one the step did not touch.
    struct Step
    {
        const char* what;
        // False only when a tick brought no answer; a choice made in a selector has nothing to
        // wait for and returns true.
        std::function<bool()> act;
        std::vector<Limit> limitsAfter;  // every limit request the bridge read so far
        int sendIndex;
        int receiveIndex;
    };
    // The steps build on one another and cannot be reordered: the list of limits grows from step
    // to step, and each report meets the selection the step before has left. For example, 600 is
    // reported while 600 Kbps is already selected.
    const std::vector<Step> steps = {
        {"the user picks 1 Mbps to send",
         [&]
         {
             // Changing the index in code gives the same change signal as a user's pick, so the
             // window answers it with a request: index 2 becomes 1000.
             send->setCurrentIndex(2);
             return true;
         },
         {{3, 1000, 0}},
         2,
         0},
        {"a reported 300 is no send rate: Auto, without a request",
         [&] { return report(300, -1); },
         {{3, 1000, 0}},
         0,
         0},
        {"the user picks 600 Kbps",
         [&]
         {
             send->setCurrentIndex(3);
             return true;
         },
         {{3, 1000, 0}, {3, 600, 0}},
         3,
         0},
        {"a reported limit equal to the selection leaves it",
         [&] { return report(600, -1); },
         {{3, 1000, 0}, {3, 600, 0}},
         3,
         0},
        {"Min to receive sends 0",
         [&]
         {
             // Min is the last entry of the receive list, index 5, and is sent as 0. That differs
             // from Auto, which is sent as -1.
             receive->setCurrentIndex(5);
             return true;
         },
         {{3, 1000, 0}, {3, 600, 0}, {2, 0, 0}},
         3,
         5},
        {"Auto to send sends -1",
         [&]
         {
             send->setCurrentIndex(0);
             return true;
         },
         {{3, 1000, 0}, {3, 600, 0}, {2, 0, 0}, {3, -1, 0}},
         0,
         5},
        {"a reported receive limit moves its selector only",
         [&] { return report(-1, 300); },
         {{3, 1000, 0}, {3, 600, 0}, {2, 0, 0}, {3, -1, 0}},
         0,
         4},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act());
        // The requests are read by the bridge some time after they are sent, so the comparison
        // waits until it has caught up.
        h.bridge->Settle();
        // The whole list is compared, not just its end. After a report this shows that moving a
        // selector to follow the bridge does not send the same limit back as a new request.
        EXPECT_EQ(step.limitsAfter, limitsSeen());
        EXPECT_EQ(step.sendIndex, send->currentIndex());
        EXPECT_EQ(step.receiveIndex, receive->currentIndex());
    }

    // Index -1 is logged and sends nothing.
    const size_t before = limitsSeen().size();
    // A combo box has index -1 when nothing is selected, and no limit belongs to it.
    h.window->SetVideoSendMax(-1);
    h.window->SetVideoRecvMax(-1);
    h.bridge->Settle();
    EXPECT_EQ(before, limitsSeen().size());
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Invalid index"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Requesting video send max"));
    EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, "Requesting video recv max"));

    // Two changes before the bridge reads either: two objects, each with its own value, and the
    // first still holds it after the second.
    send->setCurrentIndex(1);
    // Index 1 is 2000 and index 7, Min, is 0. With the four requests of the steps these two make
    // the six counted at the end.
    send->setCurrentIndex(7);
    h.bridge->Settle();
    const auto seen = h.SeenSinceReady();
    // The two newest entries are taken by position from the end, which needs at least two.
    ASSERT_GE(seen.size(), 2u);
    const auto& first = seen[seen.size() - 2];
    const auto& second = seen.back();
    EXPECT_EQ(2000, first.videoSendMax);
    EXPECT_EQ(0, second.videoSendMax);
    // The entries only watch the requests; a null here would mean that the window had let one go
    // too early.
    ASSERT_FALSE(first.request.isNull());
    ASSERT_FALSE(second.request.isNull());
    // With one object reused for both, the second choice would overwrite the first and the bridge
    // could read 0 twice.
    EXPECT_NE(first.request.data(), second.request.data());
    // Reads the live object once more, not the figure noted when the bridge read it: the second
    // choice has left it unchanged.
    EXPECT_EQ(
        2000,
        static_cast<NDRequestResponseGetCallStatistics*>(first.request.data())->GetVideoSendMax());
    // The window holds every limit request it sent, freed with it (the harness checks).
    EXPECT_EQ(6, h.window->GetLimitRequestCount());
    h.window->hide();
}

// A limit chosen just before the program ends is still queued to the bridge when the controller
// goes. The controller ends the bridge first, which takes every request queued before its end, so
// the bridge reads the limit while the window that owns the request lives; the request goes with
// the window afterwards.
TEST(NDCallStatisticsWindow, ALimitQueuedAtTheEndIsReadWhileItsWindowLives)
{
    // The window and the controller are destroyed by hand below, so the number is taken before
    // either exists.
    const int liveBefore = NDRequestResponseLiveCount();
    // The bridge goes with the controller: what it read is kept outside it.
    struct Read
    {
        // Plain copies of the two figures, so the record does not depend on how long the request
        // lives.
        int operation;
        int videoSendMax;
    };
    // Owned jointly by the test and the bridge, so it remains readable after the controller has
    // taken the bridge with it.
    auto read = std::make_shared<std::vector<Read>>();
    class Bridge : public NDStatisticsTestBridge
    {
    public:
        explicit Bridge(std::shared_ptr<std::vector<Read>> out) : out_(std::move(out)) {}
        // Notes the request first and then passes it to the base class, which answers it as usual.
        void HandleGetCallStatistics(NDRequestResponseGetCallStatistics* request) override
        {
            out_->push_back({request->GetOperation(), request->GetVideoSendMax()});
            NDStatisticsTestBridge::HandleGetCallStatistics(request);
        }

    private:
        std::shared_ptr<std::vector<Read>> out_;
    };
    // Made with new so that the test chooses the moment it ends, while the window is still there.
    auto* controller = new NDController(nullptr, [read] { return new Bridge(read); });
    controller->OnShowStatisticsWindow();
    // This pointer turns null by itself if the window is destroyed, which the test uses to show
    // that the window outlives the controller.
    QPointer<NDCallStatisticsWindow> window = controller->GetStatisticsWindow();
    ASSERT_FALSE(window.isNull());
    // Hidden before the choice, so that the hide's request 5 is queued ahead of the limit and the
    // limit is the last thing the bridge reads.
    window->hide();
    window->GetForm()->comboVideoSend->setCurrentIndex(2);  // 1 Mbps, not yet read
    // No event loop runs between the choice and this line. The limit can only be found in the
    // record if ending the bridge works off its queue.
    delete controller;
    ASSERT_FALSE(window.isNull());
    // Guards back() below, which must not be called on an empty vector.
    ASSERT_FALSE(read->empty());
    EXPECT_EQ(3, read->back().operation);
    EXPECT_EQ(1000, read->back().videoSendMax);
    // The request has been read but is still held by the window.
    EXPECT_EQ(1, window->GetLimitRequestCount());
    // The window did not go with the controller, so the test has to destroy it, and with it the
    // limit request.
    delete window.data();
    // Objects released with deleteLater are freed only by the event loop; this carries out such
    // deletions now, before the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

// The ping label from a scripted ping: "--" before a host is set; each result's text; a tick
// while a ping runs sends none; the GUI thread keeps answering meanwhile; a hide during a ping
// waits for it and no label is set afterwards. SetHost and Ping never run on the GUI thread.
TEST(NDCallStatisticsWindow, PingLabelFromAScriptedPing)
{
    NDStatisticsHarness h;
    {
        SCOPED_TRACE("a host that is refused");
        // With false the scripted ping refuses the host it is given. It still records the name,
        // which is how the next line sees that the refusal has happened.
        auto ping = NDStatisticsScriptedPings(h, {0}, false);
        h.ShowInCall();
        ASSERT_TRUE(NDTestWaitUntil([&] { return !ping->Hosts().empty(); }, kNDStatisticsWaitMs));
        h.Quiesce();
        // Lets any outcome still queued for this thread arrive, so the label is tested after the
        // refusal and not merely before a host was due.
        QCoreApplication::processEvents();
        // Called directly in place of waiting for the ping timer, so the test decides when each
        // tick comes.
        h.window->TimeOutPing();
        EXPECT_EQ("--", NDStatisticsLabel(h, "labelVideoPing").toStdString());
        // A refused host counts as no host: the tick writes "--" and starts nothing.
        EXPECT_EQ(0, ping->started.load());
        h.window->hide();
    }
    {
        SCOPED_TRACE("no address: the failed read comes back with status 2 and sets no host");
        auto ping = NDStatisticsScriptedPings(h, {0});
        // Operation 1 fetches the address. When it fails, the ping is never given a host, so
        // Hosts() stays empty, unlike in the refused case.
        h.bridge->SetFailing(1, true);
        h.ShowInCall();
        QCoreApplication::processEvents();
        EXPECT_FALSE(h.window->HasPingHost());
        EXPECT_TRUE(ping->Hosts().empty());
        h.window->TimeOutPing();
        EXPECT_EQ("--", NDStatisticsLabel(h, "labelVideoPing").toStdString());
        h.window->hide();
        // The setting belongs to the bridge, which all the following blocks share, so it is put
        // back.
        h.bridge->SetFailing(1, false);
    }
    // One result per tick, in order: 0 shows "< 1", 1 and 250 show their number, and the negative
    // results -2, -3 and -7 all show "--".
    auto ping = NDStatisticsScriptedPings(h, {0, 1, 250, -2, -3, -7});
    h.ShowInCall();
    // Before the address has come back and been set.
    h.window->TimeOutPing();
    EXPECT_EQ("--", NDStatisticsLabel(h, "labelVideoPing").toStdString());
    ASSERT_TRUE(NDTestWaitUntil([&] { return h.window->HasPingHost(); }, kNDStatisticsWaitMs));
    // The ping receives the server address whole, with scheme, port and transport, and receives it
    // once.
    EXPECT_EQ(std::vector<QString>{QStringLiteral("scip:127.0.0.1:5061;transport=tcp")},
              ping->Hosts());
    for (const char* expected : {"< 1", "1", "250", "--", "--", "--"})
    {
        SCOPED_TRACE(expected);
        h.window->TimeOutPing();
        // The ping counts as running as soon as the tick returns, before the event loop has run,
        // so the wait below cannot end too early.
        EXPECT_TRUE(h.window->IsPingRunning());
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return !h.window->IsPingRunning(); }, kNDStatisticsWaitMs));
        EXPECT_EQ(expected, NDStatisticsLabel(h, "labelVideoPing").toStdString());
    }
    // Checks every thread the scripted ping noted. A slow host look-up or ping on the GUI thread
    // would freeze the window.
    for (QThread* thread : ping->Threads()) EXPECT_NE(QThread::currentThread(), thread);
    h.window->hide();

    {
        SCOPED_TRACE("a slow ping: the window keeps answering, and a second tick sends none");
        auto slow = NDStatisticsScriptedPings(h, {42, 43});
        // The gate is closed before the show, so the ping starts but cannot finish until the test
        // opens it.
        slow->gated = true;
        h.ShowInCall();
        ASSERT_TRUE(NDTestWaitUntil([&] { return h.window->HasPingHost(); }, kNDStatisticsWaitMs));
        h.window->TimeOutPing();
        // Waits until the ping is really under way; otherwise the second tick might come before
        // the first had started.
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return slow->started.load() == 1; }, kNDStatisticsWaitMs));
        bool ran = false;
        // A timer of 0 ms runs only when this thread's event loop turns. It does so while the ping
        // is held, which the unfinished count below confirms.
        QTimer::singleShot(0, [&ran] { ran = true; });
        ASSERT_TRUE(NDTestWaitUntil([&] { return ran; }, kNDStatisticsWaitMs));
        EXPECT_EQ(0, slow->finished.load());
        // The tick that must be dropped. Had it been queued, it would take the result 43 as soon
        // as the gate opens.
        h.window->TimeOutPing();
        EXPECT_EQ("--", NDStatisticsLabel(h, "labelVideoPing").toStdString());
        slow->open = true;
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return NDStatisticsLabel(h, "labelVideoPing") == QLatin1String("42"); },
            kNDStatisticsWaitMs));
        // A queued second measurement would run before this third one.
        h.window->TimeOutPing();
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return NDStatisticsLabel(h, "labelVideoPing") == QLatin1String("43"); },
            kNDStatisticsWaitMs));
        // Three ticks but two pings: the first gave 42, the second was dropped and the third gave
        // 43.
        EXPECT_EQ(2, slow->started.load());
        h.window->hide();
    }
    {
        SCOPED_TRACE("a hide during a ping waits for it; its result is dropped");
        auto sleeping = NDStatisticsScriptedPings(h, {77});
        // This ping cannot be cut short, so a hide that returned at once would leave it running.
        sleeping->sleepMs = 1000;
        h.ShowInCall();
        ASSERT_TRUE(NDTestWaitUntil([&] { return h.window->HasPingHost(); }, kNDStatisticsWaitMs));
        // The label's text before the ping; it must still be there at the end, not the result 77.
        const QString before = NDStatisticsLabel(h, "labelVideoPing");
        h.window->TimeOutPing();
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return sleeping->started.load() == 1; }, kNDStatisticsWaitMs));
        QElapsedTimer hiding;
        hiding.start();
        h.window->hide();
        // For the record only: a ping of a second takes about that long to end.
        std::cout << "hide during a running ping returned after " << hiding.elapsed() << " ms\n";
        // Checked immediately after the hide, without a wait: the hide itself has waited for the
        // ping to finish.
        EXPECT_EQ(1, sleeping->finished.load());
        EXPECT_FALSE(h.window->IsPingRunning());
        // Gives a result that might still be queued every chance to arrive before the label is
        // compared. Without this the check would pass even if the result came a moment later.
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        ASSERT_TRUE(NDTestWaitUntil([&] { return ran; }, kNDStatisticsWaitMs));
        QCoreApplication::processEvents();
        EXPECT_EQ(before, NDStatisticsLabel(h, "labelVideoPing"));
    }
}

namespace
{
// The effective user counts, because that is what the system looks at when a raw socket is opened.
bool IsRoot()
{
    return ::geteuid() == 0;
}

// The ping label after one ping tick with the program's own echo ping.
QString EchoPingLabel(NDStatisticsHarness& h, bool& hostSet)
{
    // No scripted factory is set here, so the show makes the real echo ping. The caller learns
    // through hostSet whether the address was accepted, since an empty text alone would not say
    // why.
    h.ShowInCall();
    hostSet = NDTestWaitUntil([&] { return h.window->HasPingHost(); }, kNDStatisticsWaitMs);
    if (!hostSet)
        return {};
    h.window->TimeOutPing();
    if (!NDTestWaitUntil([&] { return !h.window->IsPingRunning(); }, kNDStatisticsWaitMs))
        return QStringLiteral("<no result>");
    return NDStatisticsLabel(h, "labelVideoPing");
}
}  // namespace

// The shell's echo ping on loopback shows "< 1" or a number, and ping(8) measures about the same.
TEST(NDCallStatisticsWindow, EchoPingOnLoopbackAgreesWithPing)
{
    if (!IsRoot())
        GTEST_SKIP() << "raw sockets need root";
    // The missing program fails the test and does not skip it, so a machine without it is noticed.
    const QString pingProgram = QStandardPaths::findExecutable(QStringLiteral("ping"));
    ASSERT_FALSE(pingProgram.isEmpty()) << "ping (iputils-ping) is missing";
    NDStatisticsHarness h;
    bool hostSet = false;
    const QString label = EchoPingLabel(h, hostSet);
    ASSERT_TRUE(hostSet);
    // Accepts "< 1" or a whole number from 1 up. "0" and "--" both fail: the first is written as
    // "< 1", the second means that the ping had no result.
    ASSERT_TRUE(label == QLatin1String("< 1") ||
                QRegularExpression(QStringLiteral("^[1-9][0-9]*$")).match(label).hasMatch())
        << label.toStdString();
    h.window->hide();

    QProcess ping;
    // Three echoes 0.2 seconds apart, enough for an average.
    ping.start(pingProgram, {QStringLiteral("-c"), QStringLiteral("3"), QStringLiteral("-i"),
                             QStringLiteral("0.2"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(ping.waitForFinished(kNDStatisticsWaitMs));
    const QString output = QString::fromLocal8Bit(ping.readAllStandardOutput());
    // Picks the summary of ping(8), which gives minimum, average, maximum and deviation after an
    // equals sign. In "= 0.031/0.042/0.055/0.010" the second capture is the average, 0.042.
    const QRegularExpressionMatch rtt =
        QRegularExpression(QStringLiteral("= ([0-9.]+)/([0-9.]+)/([0-9.]+)/")).match(output);
    ASSERT_TRUE(rtt.hasMatch()) << output.toStdString();
    const double average = rtt.captured(2).toDouble();
    // "< 1" is no number, so it is counted as 0.
    const double shown = label == QLatin1String("< 1") ? 0.0 : label.toDouble();
    // The two measurements are taken at different moments, so they only have to lie within 5 ms of
    // each other.
    EXPECT_LE(std::abs(shown - average), 5.0) << label.toStdString() << " against " << average;
}

// In a network of the test's own with only loopback, an address outside 127/8 has no route: the
// host is set, the ping fails and the label shows "--". The parent runs this in a child process.
TEST(NDCallStatisticsWindow, DISABLED_EchoPingWithoutARoute)
{
    NDStatisticsHarness h;
    // Set before the show, because the show is what asks for the address.
    h.bridge->SetServerAddress(QStringLiteral("scip:192.0.2.1:5061;transport=tcp"));
    bool hostSet = false;
    const QString label = EchoPingLabel(h, hostSet);
    // The host must have been accepted: without one the label would read "--" as well, and the
    // failing ping would go untested.
    ASSERT_TRUE(hostSet);
    EXPECT_EQ("--", label.toStdString());
    h.window->hide();
}

// The test program starts itself a second time for the one disabled test, since the network is
// changed for a whole process and the other tests must keep theirs.
TEST(NDCallStatisticsWindow, EchoPingWithoutARouteInANetworkOfItsOwn)
{
    if (!IsRoot())
        GTEST_SKIP() << "raw sockets and network namespaces need root";
    QProcess child;
    // A copy of the present environment plus one variable, so the child keeps whatever settings
    // the parent needed to run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test program's own start: unshare -n with loopback up, before any thread.
    environment.insert(QStringLiteral("ND_TEST_PRIVATE_NETWORK"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Both output streams are read as one, so a failure message below contains all the child had
    // to say.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The name prefix DISABLED_ keeps the inner test out of ordinary runs. The first argument
    // lifts that, and the filter limits the child to exactly that test.
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"),
         QStringLiteral("--gtest_filter=NDCallStatisticsWindow.DISABLED_EchoPingWithoutARoute")});
    // Fails if the child did not start or has not ended within 90 seconds.
    ASSERT_TRUE(child.waitForFinished(90000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(0, child.exitCode()) << output.toStdString();
    // An exit code of 0 is not enough, since a run in which the filter matched nothing, or the
    // test was skipped, also ends with 0. The summary line shows that one test really ran and
    // passed.
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

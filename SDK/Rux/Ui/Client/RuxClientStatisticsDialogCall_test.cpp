// The statistics window of participant A on real local participants: A and B in one process on
// 127.0.0.1 (the direct-call test support), A's dialog shown on the GUI thread and refreshed by the
// window's own 1 s timer.
#include <QPersistentModelIndex>
#include <QTest>
#include <string>
#include <vector>

#include "RuxClientDirectCall.h"
#include "RuxClientStatisticsDialog.h"
#include "RuxClientStatisticsDialogQt.h"
#include "RuxDialogTesting.h"
#include "RuxTestAllocator.h"

namespace
{
using Endpoint = cltest::DirectCallEndpoint;
using Cells = std::vector<std::string>;

Cells Row(QStandardItemModel* model, int row)
{
    Cells cells;
    for (int c = 0; c < model->columnCount(); ++c)
        cells.push_back(model->index(row, c).data().toString().toStdString());
    return cells;
}

Cells Column(QStandardItemModel* model, int column)
{
    Cells cells;
    for (int r = 0; r < model->rowCount(); ++r)
        cells.push_back(model->index(r, column).data().toString().toStdString());
    return cells;
}

class StatisticsDialogCallTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        application_ = RuxTestMakeApplication("offscreen").release();
        network_ = new cltest::DirectCallNetwork;
        ASSERT_TRUE(network_->Start(false));
        a_ = new Endpoint;
        b_ = new Endpoint;
        a_->name = "Alice";
        b_->name = "Bob";
        for (Endpoint* e : {a_, b_})
        {
            ASSERT_TRUE(network_->Build(e)) << e->name;
            // Both ends also offer an application connection, and B shares something on it.
            RuxTransportAddress media;
            RuxTransportAddressConstructFromString(&media, network_->Udp(), "127.0.0.1:0", 11);
            cltest::Description share(RUX_SOURCETYPE_APPLICATION, &media, &media,
                                      {{100, "H264-SVC", 90000}});
            RuxTransportAddressDestruct(&media);
            ASSERT_EQ(0u, RuxLocalParticipantAddMediaConnection(&e->lp, share.get()));
        }
        RuxLocalSourceConstruct(&bShare_, RUX_SOURCETYPE_APPLICATION, "Slides", nullptr, &b_->lp,
                                RuxAllocatorGetDefault());
        bShareBuilt_ = true;
        ASSERT_EQ(0u, RuxLocalSourceAdd(&bShare_));
    }
    static void TearDownTestSuite()
    {
        for (Endpoint* e : {a_, b_})
            if (e)
                cltest::DirectCallNetwork::Destroy(e);
        if (bShareBuilt_)
            RuxLocalSourceDestruct(&bShare_);
        bShareBuilt_ = false;
        if (network_)
            network_->Stop();
        delete network_;
        network_ = nullptr;
        for (Endpoint* e : {a_, b_}) delete e;
        a_ = b_ = nullptr;
        delete application_;
        application_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(nullptr, a_);
        ASSERT_TRUE(a_->built && b_->built);
        ASSERT_NE(nullptr, RuxClientStatisticsDialogConstruct(&dialog_, &a_->lp, allocator_.get()));
        RuxClientStatisticsDialogShow(&dialog_);
        window_ = static_cast<StatDialog*>(dialog_.window->window);
        ASSERT_NE(nullptr, window_);
    }
    void TearDown() override
    {
        for (Endpoint* e : {a_, b_})
            if (e->State() != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
                RuxLocalParticipantLeave(&e->lp);
        EXPECT_TRUE(cltest::DirectCallNetwork::BothIdle(a_, b_));
        RuxClientStatisticsDialogDestruct(&dialog_);
        RuxTestFlushDeletes();
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }

    // Runs the GUI thread until the window's timer has fired count more times; the window's own
    // refresh is connected first, so it has run when this answers true.
    bool Refreshes(int count)
    {
        int fired = 0;
        const QMetaObject::Connection c =
            QObject::connect(window_->timer(), &QTimer::timeout, [&] { ++fired; });
        const bool done = RuxTestProcessEventsUntil([&] { return fired >= count; });
        QObject::disconnect(c);
        return done;
    }
    QStandardItemModel* Table(StatDialog::Table t) { return window_->table(t); }
    std::string Field(StatDialog::Field f) { return window_->field(f)->text().toStdString(); }

    static QApplication* application_;
    static cltest::DirectCallNetwork* network_;
    static Endpoint* a_;
    static Endpoint* b_;
    static inline RuxLocalSource bShare_{};
    static inline bool bShareBuilt_ = false;
    RuxTestAllocator allocator_;
    RuxClientStatisticsDialog dialog_;
    StatDialog* window_ = nullptr;
};

QApplication* StatisticsDialogCallTest::application_ = nullptr;
cltest::DirectCallNetwork* StatisticsDialogCallTest::network_ = nullptr;
Endpoint* StatisticsDialogCallTest::a_ = nullptr;
Endpoint* StatisticsDialogCallTest::b_ = nullptr;

TEST_F(StatisticsDialogCallTest, WithoutACallSourcesWithoutCodecsAndRowsKeptInListOrder)
{
    RuxLocalParticipant* lp = &a_->lp;
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxLocalSource second{}, third{}, fourth{}, share{};
    RuxLocalSourceConstruct(&second, RUX_SOURCETYPE_VIDEO, "Camera 2", nullptr, lp, a);
    RuxLocalSourceConstruct(&third, RUX_SOURCETYPE_VIDEO, "Camera 3", nullptr, lp, a);
    RuxLocalSourceConstruct(&fourth, RUX_SOURCETYPE_VIDEO, "Camera 4", nullptr, lp, a);
    RuxLocalSourceConstruct(&share, RUX_SOURCETYPE_APPLICATION, "Share", nullptr, lp, a);
    for (RuxLocalSource* s : {&second, &third, &share}) ASSERT_EQ(0u, RuxLocalSourceAdd(s));

    // No refresh before the first timeout.
    EXPECT_EQ(0, Table(StatDialog::SENT_VIDEO)->rowCount());
    EXPECT_EQ("", Field(StatDialog::SENT_AVAILABLE));
    ASSERT_TRUE(Refreshes(1));
    QStandardItemModel* video = Table(StatDialog::SENT_VIDEO);
    EXPECT_EQ((Cells{"Camera", "Camera 2", "Camera 3"}), Column(video, 0));
    // Without a call no sender has a codec: empty Encoder and Clock/Chan, counters at 0, and no
    // round-trip time measured.
    EXPECT_EQ((Cells{"Camera", "", "0 x 0", "0/0", "0/0", "0", "", "0"}), Row(video, 0));
    EXPECT_EQ((Cells{"Mic", "", "", "0"}), Row(Table(StatDialog::SENT_AUDIO), 0));
    QStandardItemModel* application = Table(StatDialog::SENT_APPLICATION);
    EXPECT_EQ((Cells{"Share", "", "0 x 0", "0/0", "0/0", "0", "", "0"}), Row(application, 0));
    EXPECT_EQ("Bitrate", application->headerData(7, Qt::Horizontal).toString().toStdString());
    for (StatDialog::Table t :
         {StatDialog::RECEIVED_VIDEO, StatDialog::RECEIVED_AUDIO, StatDialog::RECEIVED_APPLICATION})
        EXPECT_EQ(0, Table(t)->rowCount()) << t;
    // Without an estimate the available bandwidth is the whole 32-bit range, 4294967295 bps both
    // ways.
    ASSERT_EQ(UINT32_MAX, RuxLocalParticipantGetAvailableSendBandwidth(lp));
    ASSERT_EQ(UINT32_MAX, RuxLocalParticipantGetAvailableReceiveBandwidth(lp));
    EXPECT_EQ("4294967", Field(StatDialog::SENT_AVAILABLE));
    EXPECT_EQ("4294967", Field(StatDialog::RECEIVED_AVAILABLE));
    for (StatDialog::Field f : {StatDialog::SENT_VIDEO_RATE, StatDialog::SENT_AUDIO_RATE,
                                StatDialog::SENT_APPLICATION_RATE, StatDialog::SENT_TOTAL,
                                StatDialog::RECEIVED_VIDEO_RATE, StatDialog::RECEIVED_AUDIO_RATE,
                                StatDialog::RECEIVED_APPLICATION_RATE, StatDialog::RECEIVED_TOTAL})
        EXPECT_EQ("0", Field(f)) << f;

    // A fourth camera: one row more at the bottom, the earlier rows where they were.
    const QPersistentModelIndex third0(video->index(2, 0));
    ASSERT_EQ(0u, RuxLocalSourceAdd(&fourth));
    ASSERT_TRUE(Refreshes(1));
    EXPECT_EQ((Cells{"Camera", "Camera 2", "Camera 3", "Camera 4"}), Column(video, 0));
    EXPECT_EQ(2, third0.row());
    // The second camera goes: the last row goes and the others are rewritten in list order.
    RuxLocalSourceRemove(&second);
    ASSERT_TRUE(Refreshes(1));
    EXPECT_EQ((Cells{"Camera", "Camera 3", "Camera 4"}), Column(video, 0));
    EXPECT_EQ(2, third0.row());
    EXPECT_EQ(0, Table(StatDialog::RECEIVED_VIDEO)->rowCount());

    for (RuxLocalSource* s : {&third, &fourth, &share}) RuxLocalSourceRemove(s);
    for (RuxLocalSource* s : {&second, &third, &fourth, &share}) RuxLocalSourceDestruct(s);
}

TEST_F(StatisticsDialogCallTest, OnACallTheReceivedTablesShowTheFarEndsSources)
{
    Endpoint& a = *a_;
    Endpoint& b = *b_;
    ASSERT_TRUE(cltest::DirectCallNetwork::Call(&a, &b));
    ASSERT_TRUE(cltest::DirectCallNetwork::BothConnected(&a, &b));
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.Has("sourceAdded:3") && a.Has("sourceAdded:5"); }));
    // A asks for B's camera; B's pictures then reach A's decoder.
    RuxRemoteSource camera;
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return cltest::DirectCallNetwork::PeerSource(&a, 1, &camera); }));
    RuxShowParameters show;
    RuxShowParametersConstruct(&show, RuxAllocatorGetDefault());
    RuxShowParametersSetWindowSize(&show, cltest::kWidth, cltest::kHeight);
    EXPECT_TRUE(RuxRemoteSourceShow(&camera, &show));
    RuxShowParametersDestruct(&show);
    RuxRemoteSourceDestruct(&camera);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.Has("show:1:176x144"); }));

    QStandardItemModel* received = Table(StatDialog::RECEIVED_VIDEO);
    uint32_t sent = 0;
    ASSERT_TRUE(RuxTestProcessEventsUntil(
        [&]
        {
            cltest::SendPicture(&b.camera, cltest::Picture(sent), sent);
            ++sent;
            return received->rowCount() == 1 && Row(received, 0)[2] == "H264-SVC" &&
                   Field(StatDialog::RECEIVED_VIDEO_RATE) != "0";
        }))
        << received->rowCount();
    // The received rates as whole kilobits per second; the total holds the video.
    const std::string videoRate = Field(StatDialog::RECEIVED_VIDEO_RATE);
    const std::string totalRate = Field(StatDialog::RECEIVED_TOTAL);
    ASSERT_EQ(std::string::npos, videoRate.find_first_not_of("0123456789")) << videoRate;
    ASSERT_EQ(std::string::npos, totalRate.find_first_not_of("0123456789")) << totalRate;
    EXPECT_GE(std::stoull(totalRate), std::stoull(videoRate));
    const Cells row = Row(received, 0);
    EXPECT_EQ("Bob", row[0]);
    EXPECT_EQ("Camera", row[1]);
    EXPECT_EQ("176 x 144", row[3]);
    QStandardItemModel* audio = Table(StatDialog::RECEIVED_AUDIO);
    ASSERT_EQ(1, audio->rowCount());
    EXPECT_EQ((Cells{"Bob", "Mic"}), (Cells{Row(audio, 0)[0], Row(audio, 0)[1]}));
    // B's shared slides, which A has not asked for: no decoder, the counters at 0.
    QStandardItemModel* slides = Table(StatDialog::RECEIVED_APPLICATION);
    ASSERT_EQ(1, slides->rowCount());
    EXPECT_EQ((Cells{"Bob", "Slides", "", "0 x 0", "0/0/0", "0/0", "0/0", "0", "0", "0"}),
              Row(slides, 0));
    // A's own senders have their codecs once the call chose them.
    EXPECT_EQ("H264-SVC", Row(Table(StatDialog::SENT_VIDEO), 0)[1]);
    EXPECT_EQ((Cells{"Mic", "PCMU", "8000/1"}), (Cells{Row(Table(StatDialog::SENT_AUDIO), 0)[0],
                                                       Row(Table(StatDialog::SENT_AUDIO), 0)[1],
                                                       Row(Table(StatDialog::SENT_AUDIO), 0)[2]}));

    // The call ends: the far end's rows go at the next refresh.
    RuxLocalParticipantLeave(&a.lp);
    ASSERT_TRUE(cltest::DirectCallNetwork::BothIdle(&a, &b));
    ASSERT_TRUE(Refreshes(1));
    EXPECT_EQ(0, received->rowCount());
    EXPECT_EQ(0, audio->rowCount());
    EXPECT_EQ(0, slides->rowCount());
}

}  // namespace

// The level panels offscreen: their fixed geometry, the level messages of slider moves and drags
// against levels set from answers, the cog, the energy strip on grab() (clamped outside 0..100,
// none with a disabled slider), the set-up by a toolbar button, and the polling while open.

#include "NDToolBarButtonDropDownSliderAndConfig.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <memory>

#include "NDToolBarButton.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
// Two opaque colours that differ from each other and from the white ground, so exact comparison
// tells which layer a pixel came from.
const QColor kBackground(10, 20, 30, 255);
const QColor kStrip(200, 40, 0, 255);

// Serves both pictures from a test cache before a panel is built, because the panel's constructor
// loads them and takes its size from the background. The tick counter is static and outlives each
// panel, so it is put back to 100 here; otherwise the ticks of one test would shift the volume
// queries of the next.
class NDToolBarButtonDropDownSliderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDTestServePicture(cache.manager,
                           QStringLiteral(":images/toolbar/tb_dropdown_slider_config.png"),
                           {58, 181}, kBackground);
        NDTestServePicture(cache.manager,
                           QStringLiteral(":images/toolbar/tb_dropdown_slider_energy_strip.png"),
                           {6, 120}, kStrip);
        NDToolBarButtonDropDownVolume::SetTickCounter(100);
    }

    // Reduces the recorded messages to their types in sending order, so a test can compare a whole
    // exchange at once.
    static QVector<int> Types(const QSignalSpy& spy)
    {
        QVector<int> types;
        for (const QList<QVariant>& call : spy)
            types << call[0].value<NDToolBarButtonMessage>().type;
        return types;
    }

    // Rows of the strip column drawn in the strip's colour, and strip pixels anywhere else.
    static std::pair<int, int> StripRows(NDToolBarButtonDropDownSliderAndConfig& panel)
    {
        const QImage image = NDTestGrab(panel);
        int rows = 0;
        for (int y = 0; y < image.height(); ++y)
        {
            bool full = true;
            // A row counts only when all six columns, 26 to 31, have the strip's colour.
            for (int x = 26; x < 32; ++x) full = full && image.pixelColor(x, y) == kStrip;
            if (full)
            {
                // The strip may use rows 30 to 149 only; a full row outside them fails here even
                // if the total happens to be right.
                EXPECT_GE(y, 30);
                EXPECT_LT(y, 150);
                ++rows;
            }
        }
        const int all = NDTestCountColour(image, kStrip);
        // Each full row accounts for six pixels, so the remainder is colour in partial rows or
        // other columns. At energy 50, 60 rows make 360 pixels and leave 0.
        return {rows, all - rows * 6};
    }

    NDTestImageCache cache;
};

// Without a parent the panel's base Setup returns early, so tests that need its effect build their
// panel on a toolbar button instead.
std::unique_ptr<NDToolBarButtonDropDownSliderAndConfig> Make(bool mic, QWidget* parent = nullptr)
{
    if (mic)
        return std::make_unique<NDToolBarButtonDropDownMic>(parent);
    return std::make_unique<NDToolBarButtonDropDownVolume>(parent);
}

TEST_F(NDToolBarButtonDropDownSliderTest, FixedGeometryOfBothPanels)
{
    for (bool mic : {false, true})
    {
        auto panel = Make(mic);
        // Equal minimum and maximum sizes mean the host cannot resize the panel; 201 is the 181
        // rows of the picture plus 20 for the arrow.
        EXPECT_EQ(QSize(58, 201), panel->minimumSize());
        EXPECT_EQ(QSize(58, 201), panel->maximumSize());
        EXPECT_FALSE(panel->CanShrinkToScreen());
        QSlider* slider = panel->findChild<QSlider*>(QStringLiteral("EnergySlider"));
        ASSERT_NE(nullptr, slider);
        EXPECT_EQ(QRect(16, 28, 26, 123), slider->geometry());
        EXPECT_EQ(Qt::Vertical, slider->orientation());
        EXPECT_EQ(0, slider->minimum());
        EXPECT_EQ(65535, slider->maximum());
        auto* cog = panel->findChild<NDImageButton*>(QStringLiteral("SliderDropDownConfCogButton"));
        ASSERT_NE(nullptr, cog);
        // 201 - 50 puts the cog at row 151, and its 30 rows end at the bottom of the picture.
        EXPECT_EQ(QRect(0, 151, 58, 30), cog->geometry());
        EXPECT_EQ(0, panel->GetLevel());
        EXPECT_EQ(100, panel->GetEnergy());
        EXPECT_EQ(300, panel->GetUpdateTimer().interval());
        // Building a panel must not start the polling; only showing it does.
        EXPECT_FALSE(panel->GetUpdateTimer().isActive());
    }
}

TEST_F(NDToolBarButtonDropDownSliderTest, UserMovesAreSentAnswersAreNot)
{
    const struct
    {
        bool mic;
        int setType;
    } panels[] = {{false, ND_TB_MSG_SET_SPEAKER_VOLUME}, {true, ND_TB_MSG_SET_MIC_VOLUME}};
    for (const auto& p : panels)
    {
        auto panel = Make(p.mic);
        // Shown before the spy exists, so the level query sent by the show is not counted. Nothing
        // below returns to the event loop, so the running timer adds no queries either.
        panel->show();
        QSignalSpy sent(panel.get(), &NDToolBarButtonDropDown::SendMessage);
        // The level is still 0, so the slot sees a new value, as it would after a move by the
        // user.
        panel->GetSlider()->setValue(40000);
        ASSERT_EQ(1, sent.size()) << p.mic;
        auto message = sent[0][0].value<NDToolBarButtonMessage>();
        EXPECT_EQ(p.setType, message.type);
        EXPECT_EQ(40000, message.value);
        EXPECT_EQ(40000, panel->GetLevel());

        sent.clear();
        // The slider does emit its change signal here, but the level already equals the new value
        // and the slot returns without sending.
        panel->SetLevel(20000);
        EXPECT_EQ(20000, panel->GetSlider()->value());
        EXPECT_EQ(20000, panel->GetLevel());
        EXPECT_TRUE(sent.isEmpty());

        // A drag reports every position it passes and ends on the last.
        QSlider* slider = panel->GetSlider();
        // With the slider's default tracking each position becomes a value at once, so the five
        // steps from 21000 to 25000 send five messages. On release the position already equals the
        // value, and no sixth follows.
        slider->setSliderDown(true);
        for (int v = 21000; v <= 25000; v += 1000) slider->setSliderPosition(v);
        slider->setSliderDown(false);
        ASSERT_EQ(5, sent.size());
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ(p.setType, sent[i][0].value<NDToolBarButtonMessage>().type);
            EXPECT_EQ(21000 + i * 1000, sent[i][0].value<NDToolBarButtonMessage>().value);
        }
        EXPECT_EQ(25000, panel->GetLevel());

        sent.clear();
        panel->GetCogButton()->click();
        ASSERT_EQ(1, sent.size());
        EXPECT_EQ(ND_TB_MSG_OPEN_CONFIGURATION, sent[0][0].value<NDToolBarButtonMessage>().type);
        // The cog only sends its request; closing the panel is left to the host.
        EXPECT_TRUE(panel->isVisible());

        panel->SetKnobVisible(false);
        EXPECT_TRUE(panel->GetSlider()->isHidden());
        panel->SetKnobVisible(true);
        EXPECT_FALSE(panel->GetSlider()->isHidden());
    }
}

TEST_F(NDToolBarButtonDropDownSliderTest, EnergyStripFollowsTheEnergyClamped)
{
    auto panel = Make(false);
    // The knob would cover the strip on the capture.
    panel->SetKnobVisible(false);
    const struct
    {
        int energy;
        int rows;
    } cases[] = {{0, 120}, {50, 60}, {25, 90}, {100, 0}, {150, 0}, {-20, 120}, {99, 2}};
    for (const auto& c : cases)
    {
        panel->SetEnergy(c.energy);
        const auto [rows, elsewhere] = StripRows(*panel);
        EXPECT_EQ(c.rows, rows) << c.energy;
        EXPECT_EQ(0, elsewhere) << c.energy;
    }
    const QImage image = NDTestGrab(*panel);
    EXPECT_EQ(kBackground, image.pixelColor(5, 5));
    // Column 57 and row 180 are the last of the 58 by 181 picture, so this shows that it reaches
    // the body's far corner.
    EXPECT_EQ(kBackground, image.pixelColor(57, 180));
    EXPECT_EQ(0, image.pixelColor(5, 190).alpha()) << "the arrow area beside the tip";

    // Each of these energies would draw a strip with the slider enabled: 120, 60 and 120 rows.
    // Finding none shows that the disabled slider alone suppresses it.
    panel->GetSlider()->setEnabled(false);
    for (int energy : {0, 50, -20})
    {
        panel->SetEnergy(energy);
        EXPECT_EQ(0, NDTestCountColour(NDTestGrab(*panel), kStrip)) << energy;
    }
}

TEST_F(NDToolBarButtonDropDownSliderTest, SetupByAToolbarButtonOnly)
{
    NDToolBarButton button(7, 0, QString(), QString());
    QWidget other;
    // Both parents outlive the panel, which is destroyed at the end of each pass and so leaves its
    // parent's children before the parent goes.
    for (QWidget* parent : {static_cast<QWidget*>(&button), &other})
    {
        NDToolBarButtonDropDownVolume panel(parent);
        // Starts from the opposite of what Setup produces, so a Setup that did nothing can be told
        // from one that ran.
        panel.GetSlider()->setEnabled(false);
        panel.SetEnergy(0);
        panel.Setup();
        const bool byButton = parent == &button;
        EXPECT_EQ(byButton, panel.GetSlider()->isEnabled());
        EXPECT_EQ(byButton ? 100 : 0, panel.GetEnergy());
    }
}

TEST_F(NDToolBarButtonDropDownSliderTest, VolumePanelPollsWhileOpen)
{
    NDToolBarButtonDropDownVolume panel;
    QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
    QSignalSpy active(&panel, &NDToolBarButtonDropDown::DropDownActive);
    QSignalSpy inactive(&panel, &NDToolBarButtonDropDown::DropDownInActive);
    panel.show();
    // The single query comes from the show event; the timer has started but cannot tick before the
    // event loop runs.
    EXPECT_EQ((QVector<int>{ND_TB_MSG_QUERY_SPEAKER_VOLUME}), Types(sent));
    EXPECT_TRUE(panel.GetUpdateTimer().isActive());
    EXPECT_EQ(300, panel.GetUpdateTimer().interval());
    EXPECT_TRUE(active.isEmpty());

    // The real timer drives the ticks (bounds loose: the machine is shared).
    sent.clear();
    // At 300 ms a second holds about three ticks, near 300, 600 and 900.
    QTest::qWait(1000);
    const int ticks = static_cast<int>(Types(sent).count(ND_TB_MSG_QUERY_SPEAKER_ENERGY));
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 4);

    panel.hide();
    EXPECT_FALSE(panel.GetUpdateTimer().isActive());
    EXPECT_EQ(1, inactive.size());

    // The ticks during the wait moved the shared counter, so it is set back for the count below to
    // start with a volume query.
    NDToolBarButtonDropDownVolume::SetTickCounter(100);
    sent.clear();
    // Calls the slot directly, which spares the 90 seconds the timer would need; the panel is
    // hidden, so no timer tick mixes in. Volume queries fall on ticks 1, 101, 201 and 301, four in
    // all.
    for (int i = 0; i < 301; ++i) panel.OnUpdateTimerTick();
    const QVector<int> types = Types(sent);
    EXPECT_EQ(301, types.count(ND_TB_MSG_QUERY_SPEAKER_ENERGY));
    EXPECT_EQ(4, types.count(ND_TB_MSG_QUERY_SPEAKER_VOLUME));
    // A tick's position is the number of messages before it: ahead of tick 101 come 100 energy
    // queries and one volume query, so its energy query has index 101 and its volume query 102.
    for (int tick : {1, 101, 201, 301})
    {
        // Tick n's energy query is followed by its volume query.
        const int index = tick - 1 + (tick - 1) / 100;
        ASSERT_LT(index + 1, types.size());
        EXPECT_EQ(ND_TB_MSG_QUERY_SPEAKER_ENERGY, types[index]) << tick;
        EXPECT_EQ(ND_TB_MSG_QUERY_SPEAKER_VOLUME, types[index + 1]) << tick;
    }

    panel.show();
    EXPECT_TRUE(panel.GetUpdateTimer().isActive());
    // Closing has to stop the timer just as hiding does.
    panel.close();
    EXPECT_FALSE(panel.GetUpdateTimer().isActive());
    // One signal is left from the earlier hide and closing adds at least one more; closing and
    // hiding can each report, so the exact number is left open.
    EXPECT_GE(inactive.size(), 2);
    EXPECT_TRUE(active.isEmpty());
}

TEST_F(NDToolBarButtonDropDownSliderTest, MicrophonePanelAsksForEnergyAndVolumeEveryTick)
{
    NDToolBarButton button(8, 0, QString(), QString());
    NDToolBarButtonDropDownMic panel(&button);
    // The spies are attached after construction, so the query sent by the constructor is not among
    // the messages compared below.
    QSignalSpy sent(&panel, &NDToolBarButtonDropDown::SendMessage);
    QSignalSpy active(&panel, &NDToolBarButtonDropDown::DropDownActive);
    QSignalSpy inactive(&panel, &NDToolBarButtonDropDown::DropDownInActive);
    panel.Setup();
    // Setup alone produces the first refresh, energy before volume, while the panel is still
    // hidden.
    EXPECT_EQ((QVector<int>{ND_TB_MSG_QUERY_MIC_ENERGY, ND_TB_MSG_QUERY_MIC_VOLUME}), Types(sent));
    sent.clear();
    panel.show();
    // The show adds one volume query and no energy query, since the timer has not ticked yet.
    EXPECT_EQ((QVector<int>{ND_TB_MSG_QUERY_MIC_VOLUME}), Types(sent));
    EXPECT_TRUE(panel.GetUpdateTimer().isActive());
    sent.clear();
    // Unlike the volume panel there is no counter: three ticks give three complete pairs.
    for (int i = 0; i < 3; ++i) panel.OnUpdateTimerTick();
    EXPECT_EQ((QVector<int>{ND_TB_MSG_QUERY_MIC_ENERGY, ND_TB_MSG_QUERY_MIC_VOLUME,
                            ND_TB_MSG_QUERY_MIC_ENERGY, ND_TB_MSG_QUERY_MIC_VOLUME,
                            ND_TB_MSG_QUERY_MIC_ENERGY, ND_TB_MSG_QUERY_MIC_VOLUME}),
              Types(sent));
    panel.close();
    EXPECT_FALSE(panel.GetUpdateTimer().isActive());
    EXPECT_TRUE(active.isEmpty());
    EXPECT_GE(inactive.size(), 1);
}
}  // namespace

namespace
{
// A drag of the knob with the real pointer on the test's X server.
class NDToolBarButtonDropDownSliderX11 : public NDToolBarButtonDropDownSliderTest
{
};

TEST_F(NDToolBarButtonDropDownSliderX11, ADragSendsEveryLevelItPassesAndEndsOnTheLast)
{
    QWidget window;
    // Bypassing the window manager keeps the window at the requested place without a frame, so
    // pointer positions can be relied on.
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(QRect(QPoint(600, 700), QSize(55, 47)));
    // The window owns the button and the button owns the panel, so both go when the window leaves
    // scope.
    auto* button = new NDToolBarButton(7, 1, QString(), QString());
    button->setParent(&window);
    button->setGeometry(0, 0, 55, 47);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* panel = new NDToolBarButtonDropDownVolume(button);
    button->AddDropDown(panel, true);
    button->ShowDropDown();
    // The pointer events below are real ones and reach the panel only once its window is on the
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Listens at the button rather than the panel, so the test covers the relaying of the messages
    // too.
    QSignalSpy relayed(button, &NDToolBarButton::SendDropDownMessage);

    QSlider* slider = panel->GetSlider();
    QStyleOptionSlider option;
    // Filled in by hand because QSlider's own initStyleOption is protected; the style needs the
    // range and the position to work out where the handle is.
    option.initFrom(slider);
    option.orientation = Qt::Vertical;
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->value();
    option.sliderValue = slider->value();
    // As QSlider lays out a vertical slider: the minimum at the bottom.
    option.upsideDown = !slider->invertedAppearance();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    // The probe is given points relative to the panel, while the style reports the handle relative
    // to the slider.
    QPoint at = slider->mapTo(panel, handle.center());
    ASSERT_TRUE(NDXProbe::MouseMove(panel, at));
    ASSERT_TRUE(NDXProbe::MouseDown(1));
    // Five steps of 12 pixels move the knob up by 60, about half of the slider's 123.
    for (int step = 0; step < 5; ++step)
    {
        at.ry() -= 12;
        ASSERT_TRUE(NDXProbe::MouseMove(panel, at));
    }
    ASSERT_TRUE(NDXProbe::MouseUp(1));

    QVector<int> levels;
    for (const QList<QVariant>& call : relayed)
    {
        const auto message = call[0].value<NDToolBarButtonMessage>();
        // The timer may tick during the drag, so the queries for energy and volume are left out.
        if (message.type == ND_TB_MSG_SET_SPEAKER_VOLUME)
            levels << message.value;
    }
    // Fewer than five is accepted because pointer moves that follow each other quickly can be
    // merged into one.
    ASSERT_GE(levels.size(), 3);
    // Strictly rising levels also rule out a level sent twice.
    for (int i = 1; i < levels.size(); ++i)
        EXPECT_GT(levels[i], levels[i - 1]) << "upwards is louder";
    // The last message, the slider and the stored level must agree, or the host would be left with
    // a level other than the one displayed.
    EXPECT_EQ(slider->value(), levels.last());
    EXPECT_EQ(panel->GetLevel(), levels.last());
    EXPECT_GT(levels.last(), 0);
}
}  // namespace

// The outgoing call window: its form, the real count-down and cancel-delay values, one table of
// what the user sees and what the owner hears for each course of a call (cancel, decline early
// and late, the count-down's end before and after the call ended, OK), the texts cut to their
// limits; with a sound server of the test's own, the ring as a stream the server plays while the
// window rings, and none after each way the ringing ends; a missing ring file leaves it silent.
// Under Xvfb, its hints as X reads them.

#include "NDOutgoingCallWindow.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "NDCallPromptTestSupport.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestWindowManager.h"
#include "NDWidget.h"
#include "NDXProbe.h"
#include "RuxTestPulseServer.h"

namespace
{
// The ring's file is read on the sound library's own loading thread, which it starts afresh for
// a load after the last one ended: on a busy machine the answer, a failure as well, may take many
// times the tenth of a second it takes otherwise.
constexpr int kRingLoadWaitMs = 60000;

// Before a window asks for its ring: the sound library's loading thread of an earlier ring has
// ended, so that this ring's load is not handed to a thread that is quitting (it would wait for the
// next new sound to start the thread again).
struct SoundLoaderEnded
{
    SoundLoaderEnded() { EXPECT_TRUE(NDTestWaitForSoundLoaderEnd()); }
};

// The window, which at its end lets the sound library finish loading its ring first: a load cut
// short by the end of the process leaves the library's loader objects unfreed.
class OutgoingCallWindowUnderTest : private SoundLoaderEnded, public NDOutgoingCallWindow
{
public:
    explicit OutgoingCallWindowUnderTest(QWidget* parent) : NDOutgoingCallWindow(parent) {}
    ~OutgoingCallWindowUnderTest() override
    {
        NDTestWaitUntil([&] { return GetRing()->status() != QSoundEffect::Loading; },
                        kRingLoadWaitMs);
        QCoreApplication::processEvents();
    }
};

struct OutgoingCallParts
{
    explicit OutgoingCallParts(NDOutgoingCallWindow& w)
        : button(w.findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"))),
          text(w.findChild<QLabel*>(QStringLiteral("OutgoingCallText"))),
          bar(w.findChild<QProgressBar*>(QStringLiteral("ProgressBar")))
    {
    }
    QPushButton* button;
    QLabel* text;
    QProgressBar* bar;
};

// A resources folder holding the ring, so that every window's ring loads (and its loader ends)
// before the window goes.
class NDOutgoingCallWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"),
                                folder.path() + QStringLiteral("/directCall.wav")));
        NDSetResourcesPathForTest(folder.path());
    }
    void TearDown() override { NDSetResourcesPathForTest(QString()); }
    NDTestEnglishCatalogue catalogue;
    QTemporaryDir folder;
};
using NDOutgoingCallWindowForm = NDOutgoingCallWindowTest;

TEST_F(NDOutgoingCallWindowForm, WidgetsFlagsFontsAndTheRealIntervals)
{
    OutgoingCallWindowUnderTest window(nullptr);
    EXPECT_EQ("NDOutgoingCallWindow", window.objectName().toStdString());
    EXPECT_EQ(QSize(428, 222), window.size());
    EXPECT_EQ(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint,
              window.windowFlags() & ~Qt::WindowType_Mask);
    EXPECT_EQ("Form", window.windowTitle().toStdString());
    auto* layout = qobject_cast<QHBoxLayout*>(window.layout());
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ("horizontalLayout", layout->objectName().toStdString());
    EXPECT_EQ(0, layout->spacing());
    EXPECT_EQ(QMargins(0, 0, 0, 0), layout->contentsMargins());
    auto* client = window.findChild<QWidget*>(QStringLiteral("CallWindowClient"));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(client, layout->itemAt(0)->widget());
    EXPECT_EQ(QSizePolicy::Expanding, client->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Expanding, client->sizePolicy().verticalPolicy());
    struct Row
    {
        const char* name;
        const char* kind;
        QRect geometry;
    };
    for (const Row& r : {Row{"AbortOKActionButton", "QPushButton", {158, 172, 120, 40}},
                         Row{"OutgoingCallText", "QLabel", {30, 72, 371, 51}},
                         Row{"NabroLogo", "NDImageWidget", {140, 10, 151, 50}},
                         Row{"ProgressBar", "QProgressBar", {68, 136, 291, 23}}})
    {
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(r.name));
        ASSERT_NE(nullptr, w) << r.name;
        EXPECT_EQ(client, w->parentWidget()) << r.name;
        EXPECT_STREQ(r.kind, w->metaObject()->className());
        EXPECT_EQ(r.geometry, w->geometry()) << r.name;
    }
    auto* logo = window.findChild<QWidget*>(QStringLiteral("NabroLogo"));
    EXPECT_EQ(QSize(151, 50), logo->minimumSize());
    EXPECT_EQ(QSize(151, 50), logo->maximumSize());
    OutgoingCallParts p(window);
    EXPECT_EQ(30, p.bar->maximum());
    EXPECT_FALSE(p.bar->isTextVisible());
    EXPECT_FALSE(p.bar->invertedAppearance());
    EXPECT_EQ(Qt::AlignCenter, p.text->alignment());
    EXPECT_EQ("TextLabel", p.text->text().toStdString());
    EXPECT_EQ("Cancel Call", p.button->text().toStdString());
    EXPECT_EQ(Qt::PointingHandCursor, p.button->cursor().shape());
    EXPECT_EQ(20, p.text->font().pixelSize());
    EXPECT_EQ(15, p.button->font().pixelSize());
    for (QWidget* w : {static_cast<QWidget*>(p.text), static_cast<QWidget*>(p.button)})
    {
        EXPECT_EQ(QFont::Light, w->font().weight());
        EXPECT_EQ(QFont::PreferAntialias, w->font().styleStrategy());
    }

    QPropertyAnimation* countDown = window.GetCountDown();
    EXPECT_EQ(p.bar, countDown->targetObject());
    EXPECT_EQ("value", countDown->propertyName().toStdString());
    EXPECT_EQ(30000, countDown->duration());
    EXPECT_EQ(0, countDown->startValue().toInt());
    EXPECT_EQ(30, countDown->endValue().toInt());
    EXPECT_EQ(QEasingCurve::Linear, countDown->easingCurve().type());
    EXPECT_EQ(QAbstractAnimation::Running, countDown->state());
    EXPECT_EQ(nullptr, countDown->parent());
    EXPECT_EQ(3000, window.GetCancelTimer()->interval());
    EXPECT_TRUE(window.GetCancelTimer()->isSingleShot());
    EXPECT_TRUE(window.GetCancelTimer()->isActive());
    EXPECT_EQ(QSoundEffect::Infinite, window.GetRing()->loopCount());
    EXPECT_EQ(QUrl::fromLocalFile(NDResourcesPath() + QStringLiteral("/directCall.wav")),
              window.GetRing()->source());
}

TEST_F(NDOutgoingCallWindowTest, ElideTextAndTheCallingText)
{
    struct Row
    {
        QString text;
        int limit;
        QString expected;
    };
    const QString name30 = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    const Row rows[] = {
        {name30, 26, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVW...")},
        {name30.left(26), 26, name30.left(26)},
        {name30.left(16), 16, name30.left(16)},
        {name30.left(17), 16, QStringLiteral("ABCDEFGHIJKLM...")},
        {QString(), 16, QString()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, NDOutgoingCallWindow::ElideText(r.text, r.limit))
            << r.text.toStdString() << " " << r.limit;
    OutgoingCallWindowUnderTest window(nullptr);
    window.ShowCallingText(
        QStringLiteral("Calling %1").arg(NDOutgoingCallWindow::ElideText(name30, 26)));
    EXPECT_EQ("Calling ABCDEFGHIJKLMNOPQRSTUVW...",
              OutgoingCallParts(window).text->text().toStdString());
    // A name is shown as it is, never as markup.
    EXPECT_EQ(Qt::PlainText, OutgoingCallParts(window).text->textFormat());
    window.SetCalleeName(QStringLiteral("Bob"));
    EXPECT_EQ("Bob", window.GetCalleeName().toStdString());
}

// One course of a call per row: what the window shows at its end and how often it asked its
// owner to cancel the call.
TEST_F(NDOutgoingCallWindowTest, CoursesOfACall)
{
    enum Step
    {
        Cancel,
        Decline,
        Refuse,
        CountDownEnds,
        CancelDelayEnds,
        PressOk,
        OwnerCloses,
    };
    struct Row
    {
        const char* course;
        std::vector<Step> steps;
        const char* text;
        const char* button;
        bool buttonShown;
        bool barShown;
        int abortings;
        bool open;
    };
    const char* calling = "Calling Rose";
    const Row rows[] = {
        {"cancel", {CancelDelayEnds, Cancel}, calling, "Cancel Call", true, true, 1, true},
        {"cancel twice",
         {CancelDelayEnds, Cancel, Cancel},
         calling,
         "Cancel Call",
         true,
         true,
         1,
         true},
        {"early decline",
         {Decline},
         "ABCDEFGHIJKLM... has declined the call",
         "OK",
         false,
         false,
         0,
         true},
        {"early decline, delay over",
         {Decline, CancelDelayEnds},
         "ABCDEFGHIJKLM... has declined the call",
         "OK",
         true,
         false,
         0,
         true},
        {"decline, then OK",
         {CancelDelayEnds, Decline, PressOk},
         "ABCDEFGHIJKLM... has declined the call",
         "OK",
         true,
         false,
         0,
         false},
        {"refused", {Refuse}, "Call refused - ABCDEFGHIJKLM...", "OK", false, false, 0, true},
        {"refused, then OK",
         {CancelDelayEnds, Refuse, PressOk},
         "Call refused - ABCDEFGHIJKLM...",
         "OK",
         true,
         false,
         0,
         false},
        {"refused before the count-down's end",
         {Refuse, CountDownEnds},
         "Call refused - ABCDEFGHIJKLM...",
         "OK",
         false,
         false,
         0,
         true},
        {"no answer",
         {CountDownEnds},
         "No Response - ABCDEFGHIJKLM...",
         "OK",
         false,
         false,
         1,
         true},
        {"no answer, then OK",
         {CountDownEnds, CancelDelayEnds, PressOk},
         "No Response - ABCDEFGHIJKLM...",
         "OK",
         true,
         false,
         1,
         false},
        {"answered: the owner closes first",
         {OwnerCloses, CountDownEnds},
         calling,
         "Cancel Call",
         false,
         true,
         0,
         false},
        {"declined before the count-down's end",
         {Decline, CountDownEnds},
         "ABCDEFGHIJKLM... has declined the call",
         "OK",
         false,
         false,
         0,
         true},
        {"cancelled before the count-down's end",
         {Cancel, CountDownEnds},
         calling,
         "Cancel Call",
         false,
         true,
         1,
         true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.course);
        OutgoingCallWindowUnderTest window(nullptr);
        OutgoingCallParts p(window);
        QSignalSpy aborting(&window, &NDOutgoingCallWindow::AbortingCall);
        window.ShowCallingText(QStringLiteral("Calling Rose"));
        window.SetCalleeName(QStringLiteral("ABCDEFGHIJKLMNOPQ"));
        window.show();
        EXPECT_TRUE(p.button->isHidden());
        for (Step step : r.steps)
        {
            switch (step)
            {
                case Cancel:
                    window.OnAbortClicked();
                    break;
                case Decline:
                    window.ShowDeclined();
                    break;
                case Refuse:
                    window.ShowRefused();
                    break;
                case CountDownEnds:
                    // The count-down's time passes (sooner here); a stopped one stays stopped.
                    if (window.GetCountDown()->state() == QAbstractAnimation::Running)
                    {
                        window.SetCountDownForTest(1);
                        ASSERT_TRUE(NDTestWaitUntil(
                            [&] {
                                return window.GetCountDown()->state() ==
                                       QAbstractAnimation::Stopped;
                            },
                            20000));
                    }
                    QCoreApplication::processEvents();
                    break;
                case CancelDelayEnds:
                    window.SetCancelDelayForTest(1);
                    ASSERT_TRUE(NDTestWaitUntil(
                        [&] { return !window.GetCancelTimer()->isActive(); }, 20000));
                    QCoreApplication::processEvents();
                    break;
                case PressOk:
                    QTest::mouseClick(p.button, Qt::LeftButton);
                    break;
                case OwnerCloses:
                    window.close();
                    break;
            }
        }
        EXPECT_EQ(r.text, p.text->text().toStdString());
        EXPECT_EQ(r.button, p.button->text().toStdString());
        EXPECT_EQ(r.buttonShown, !p.button->isHidden());
        EXPECT_EQ(r.barShown, !p.bar->isHidden());
        EXPECT_EQ(r.abortings, aborting.size());
        EXPECT_EQ(r.open, window.isVisible());
        if (std::string(r.button) == "OK")
        {
            EXPECT_EQ(QPoint(30, 96), p.text->pos());
        }
    }
}

TEST_F(NDOutgoingCallWindowTest, ANameOf16IsShownWholeAndNoBoundsAreStored)
{
    OutgoingCallWindowUnderTest declined(nullptr);
    declined.SetCalleeName(QStringLiteral("ABCDEFGHIJKLMNOP"));
    declined.ShowDeclined();
    EXPECT_EQ("ABCDEFGHIJKLMNOP has declined the call",
              OutgoingCallParts(declined).text->text().toStdString());
    OutgoingCallWindowUnderTest late(nullptr);
    late.SetCalleeName(QStringLiteral("ABCDEFGHIJKLMNOP"));
    late.OnTimeout();
    EXPECT_EQ("No Response - ABCDEFGHIJKLMNOP", OutgoingCallParts(late).text->text().toStdString());

    OutgoingCallWindowUnderTest window(nullptr);
    window.show();
    window.move(100, 120);
    window.close();
    EXPECT_FALSE(
        NDSettingsHasValue(QStringLiteral("NDOutgoingCallWindow"), QStringLiteral("bounds")));
}

// The ring, heard by a sound server of the test's own: one stream while the window rings.
class NDOutgoingCallWindowRing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new RuxTestPulseServer(
            std::vector<std::string>{"module-null-sink sink_name=nd_outgoing_ring"});
        started = server->Start();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"),
                                folder.path() + QStringLiteral("/directCall.wav")));
        NDSetResourcesPathForTest(folder.path());
    }
    void TearDown() override { NDSetResourcesPathForTest(QString()); }

    static int Streams()
    {
        std::string out;
        if (server->Pactl("list short sink-inputs", &out) != 0)
            return -1;
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }
    static bool StreamsBecome(int count)
    {
        return NDTestWaitUntil([&] { return Streams() == count; }, 20000);
    }

    static RuxTestPulseServer* server;
    static bool started;
    NDTestEnglishCatalogue catalogue;
    QTemporaryDir folder;
};
RuxTestPulseServer* NDOutgoingCallWindowRing::server = nullptr;
bool NDOutgoingCallWindowRing::started = false;

TEST_F(NDOutgoingCallWindowRing, OneStreamWhileRingingNoneAfterEachEnd)
{
    const std::vector<std::pair<const char*, std::function<void(NDOutgoingCallWindow&)>>> ends = {
        {"cancel", [](NDOutgoingCallWindow& w) { w.OnAbortClicked(); }},
        {"decline", [](NDOutgoingCallWindow& w) { w.ShowDeclined(); }},
        {"refusal", [](NDOutgoingCallWindow& w) { w.ShowRefused(); }},
        {"time-out", [](NDOutgoingCallWindow& w) { w.SetCountDownForTest(1); }},
        {"close", [](NDOutgoingCallWindow& w) { w.close(); }},
    };
    for (const auto& [name, end] : ends)
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(StreamsBecome(0)) << Streams();
        OutgoingCallWindowUnderTest window(nullptr);
        window.ShowCallingText(QStringLiteral("Calling Rose"));
        window.show();
        ASSERT_TRUE(StreamsBecome(1)) << Streams();
        end(window);
        EXPECT_TRUE(StreamsBecome(0)) << Streams();
    }
}

TEST_F(NDOutgoingCallWindowRing, AMissingRingFileLeavesTheWindowSilentAndWorking)
{
    ASSERT_TRUE(QFile::remove(folder.path() + QStringLiteral("/directCall.wav")));
    OutgoingCallWindowUnderTest window(nullptr);
    QSignalSpy aborting(&window, &NDOutgoingCallWindow::AbortingCall);
    window.ShowCallingText(QStringLiteral("Calling Rose"));
    window.show();
    ASSERT_TRUE(NDTestWaitUntil([&] { return window.GetRing()->status() == QSoundEffect::Error; },
                                kRingLoadWaitMs));
    EXPECT_EQ(0, Streams());
    window.OnAbortClicked();
    EXPECT_EQ(1, aborting.size());
    EXPECT_EQ("Calling Rose", OutgoingCallParts(window).text->text().toStdString());
}

// The program's own sound files, where the program looks for them (the build tree's beside the
// program when nothing is installed): the window's ring loads, decodes and plays, and every other
// sound the program names decodes.
TEST_F(NDOutgoingCallWindowRing, TheProgramsOwnSoundFilesDecodeAndTheRingPlays)
{
    NDSetResourcesPathForTest(QString());
    ASSERT_TRUE(StreamsBecome(0)) << Streams();
    {
        OutgoingCallWindowUnderTest window(nullptr);
        window.ShowCallingText(QStringLiteral("Calling Rose"));
        window.show();
        ASSERT_TRUE(NDTestWaitUntil(
            [&] { return window.GetRing()->status() != QSoundEffect::Loading; }, 20000));
        EXPECT_EQ(QSoundEffect::Ready, window.GetRing()->status())
            << window.GetRing()->source().toString().toStdString();
        EXPECT_TRUE(StreamsBecome(1)) << Streams();
        window.OnAbortClicked();
    }
    for (const char* name : {"/directCall.wav", "/incomingCall.wav", "/newPrivateChat.wav",
                             "/entryTone.wav", "/exitTone.wav", "/conferenceEndedLogo.wav"})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(NDTestWaitForSoundLoaderEnd());
        QSoundEffect sound;
        sound.setSource(QUrl::fromLocalFile(NDResourcesPath() + QLatin1String(name)));
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return sound.status() != QSoundEffect::Loading; }, 20000));
        EXPECT_EQ(QSoundEffect::Ready, sound.status());
    }
}

class NDOutgoingCallWindowX11 : public NDOutgoingCallWindowTest
{
};

TEST_F(NDOutgoingCallWindowX11, NoDecorationsAndAboveOthers)
{
    OutgoingCallWindowUnderTest window(nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NO_FATAL_FAILURE(NDExpectNoDecorations(window));
    EXPECT_TRUE(NDTestWaitUntil(
        [&] {
            return NDXProbe::Window(&window).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        20000));
}
}  // namespace

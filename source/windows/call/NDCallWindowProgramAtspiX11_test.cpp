// The real NabroDesktop program in a real conference, as on a user's desktop: under the suite's
// Xvfb with trayer as the tray host and openbox as the window manager, with its own home, runtime
// folder and sound server (a null speaker, a microphone that plays a 440 Hz sine). The user signs
// in through the login window with xdotool against the portal stand-in and the scripted manager;
// the manager rings the endpoint, which answers by itself (auto answer on in the library's
// config.xml), and sends it into the conference stand-in, whose scripted participants send their
// H.264 test patterns and tones. What the program shows is read from outside: windows and their
// states with xwininfo and xprop, pictures with import, texts and the buttons' places over the
// accessibility bus (the suite's own session bus); what it sends is what the stand-in heard and
// decoded. The tests are calls of one program signed in once, a user's calls of one session: the
// second call runs in the window the first one left for it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NDAtspiReader.h"
#include "NDBridgeHostCapture.h"
#include "NDBridgeHostConference.h"
#include "NDProgramRunSupport.h"
#include "NDTestPath.h"

namespace
{
const QString kCallProgram = NDTestPath(ND_TEST_PROGRAM);
// Distinct enough that no other text of the log holds them by chance.
constexpr char kCallPassword[] = "Pw-1f7c-program";
constexpr char kCallToken[] = "at-program-5e93d1";
const std::string kCallQ = "scip:q@127.0.0.1";
// The call window's title: the product's name with its trade mark and the conference's name (the
// library names a conference's session by its id).
const QString kCallTitle =
    QStringLiteral("NabroDesktop") + QChar(0x2122) + QStringLiteral(" - conf1");
constexpr int kCallMicrophoneHz = 440;
constexpr int kCallPaneWidth = 300;
constexpr int kCallStatusBarHeight = 20;
// Where a toolbar button draws its count: a red disc of 15 pixels at (29, 8) of the button.
const QRect kCallBadge(29, 8, 15, 15);

int NDCallRedPixels(const QImage& image)
{
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb pixel = image.pixel(x, y);
            if (qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60)
                ++red;
        }
    return red;
}

// One accessible object of the program, as the accessibility bus tells it.
using NDCallAccessible = NDAtspiObject;

// The program's accessible objects, depth first; below the application, objects that do not
// show are listed without their subtrees. Empty while the program is not on the bus.
std::vector<NDCallAccessible> NDCallReadProgram(pid_t pid)
{
    return NDAtspiReadProcess(pid);
}

std::string NDCallDescribe(const std::vector<NDCallAccessible>& objects)
{
    std::ostringstream out;
    for (const NDCallAccessible& o : objects)
        out << o.role.toStdString() << " name=" << o.name.toStdString()
            << " description=" << o.description.toStdString() << " text=" << o.text.toStdString()
            << " showing=" << o.showing << " at " << o.extents.x() << "," << o.extents.y() << " "
            << o.extents.width() << "x" << o.extents.height() << "\n";
    return out.str();
}

// An X window's geometry and state from outside (xwininfo; the id as the X tools print it).
struct NDCallXWindow
{
    bool viewable = false;
    QRect geometry;  // absolute
};

NDCallXWindow NDCallWindowInfo(const QString& window)
{
    NDCallXWindow info;
    const QString text =
        NDProgramX(ND_TEST_XWININFO, window == QStringLiteral("-root")
                                         ? QStringList{window}
                                         : QStringList{QStringLiteral("-id"), window});
    const auto field = [&](const char* label)
    {
        return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"))
            .match(text)
            .captured(1)
            .toInt();
    };
    info.viewable = text.contains(QStringLiteral("Map State: IsViewable"));
    info.geometry = QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                          field("Width"), field("Height"));
    return info;
}

// The direct children of a window ("0x..." ids), from xwininfo's tree.
QStringList NDCallChildren(const QString& window)
{
    static const QRegularExpression child(QStringLiteral("^     (0x[0-9a-f]+) "));
    QStringList out;
    for (const QString& line :
         NDProgramX(ND_TEST_XWININFO, {QStringLiteral("-children"), QStringLiteral("-id"), window})
             .split(QLatin1Char('\n')))
    {
        const QRegularExpressionMatch match = child.match(line);
        if (match.hasMatch())
            out << match.captured(1);
    }
    return out;
}

QString NDCallNetWmState(const QString& window)
{
    return NDProgramX(ND_TEST_XPROP,
                      {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
}

bool NDCallXdo(const QStringList& arguments)
{
    return !NDProgramX(ND_TEST_XDOTOOL, arguments).isNull();
}

bool NDCallClickAt(const QPoint& point)
{
    return NDCallXdo({QStringLiteral("mousemove"), QString::number(point.x()),
                      QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// One user's session: the program signed in once, with its folders, sound server, portal and
// manager. The suite's tests are calls of that one program, as a user makes one call after
// another; a test that fails leaves the program in a state of its own, so the next one starts a
// session anew.
struct NDCallSession
{
    static inline int made = 0;
    const std::string prefix =
        "/nd-call-program-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    NDProgramFolders folders;
    RuxTestPulseServer sound{
        std::vector<std::string>{"module-null-sink sink_name=nd_call_speaker",
                                 "module-sine-source source_name=nd_call_mic frequency=" +
                                     std::to_string(kCallMicrophoneHz)}};
    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    RuxCsEmcpScriptedManager manager;
    std::unique_ptr<NDProgramRun> run;
    long connection = -1;
    uint32_t nextCommand = 700;
    bool usable = true;
};
}  // namespace

class NDCallWindowProgramAtspiX11 : public ::testing::Test
{
protected:
    // The tray host and the window manager of the suite's desktop.
    static void SetUpTestSuite()
    {
        tray_ = std::make_unique<QProcess>();
        tray_->start(QStringLiteral(ND_TEST_TRAYER), {});
        ASSERT_TRUE(tray_->waitForStarted(kNDProgramWaitMs)) << "trayer is missing";
        ASSERT_TRUE(NDTestWaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); },
                                    kNDProgramWaitMs));
        windowManager_ = std::make_unique<QProcess>();
        windowManager_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager_->setStandardOutputFile(QProcess::nullDevice());
        windowManager_->start(QStringLiteral(ND_TEST_OPENBOX), {});
        ASSERT_TRUE(windowManager_->waitForStarted(kNDProgramWaitMs)) << "openbox is missing";
        ASSERT_TRUE(NDTestWaitUntil(
            [] { return !NDProgramX(ND_TEST_WMCTRL, {QStringLiteral("-m")}).isNull(); },
            kNDProgramWaitMs));
    }

    static void TearDownTestSuite()
    {
        session_.reset();
        for (std::unique_ptr<QProcess>* process : {&windowManager_, &tray_})
            if (*process)
            {
                (*process)->terminate();
                if (!(*process)->waitForFinished(kNDProgramWaitMs))
                    (*process)->kill();
                (*process)->waitForFinished(kNDProgramWaitMs);
                process->reset();
            }
    }

    // The session of the suite's earlier tests, or a new one where there is none or it is spoilt.
    static NDCallSession& Session()
    {
        if (!session_ || !session_->usable)
        {
            session_.reset();
            session_ = std::make_unique<NDCallSession>();
        }
        return *session_;
    }

    void SetUp() override
    {
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(conference.Ready());
        if (!run)
        {
            ASSERT_NO_FATAL_FAILURE(StartSession());
        }
        callLogStart = NDProgramLibraryLog(folders).size();
    }

    // The user's sound server, portal account and settings; then the program, signed in.
    void StartSession()
    {
        ASSERT_TRUE(sound.Start());
        ASSERT_EQ(sound.Pactl("set-default-source nd_call_mic"), 0);
        ASSERT_TRUE(NDHostScriptManager(manager));
        ASSERT_TRUE(NDHostScriptPortal(standin, prefix, "user1", kCallPassword, "u1-entity",
                                       "User One", manager.Port()));
        // A portal of a version that hands out tokens, and takes the token it issued for the
        // password; without sign-in banners, so the favourites window follows the sign-in at once.
        ASSERT_TRUE(standin.Portal(prefix, std::string("user1:") + kCallPassword,
                                   std::string("\"token\":\"") + kCallToken + "\""));
        for (const char* service :
             {"NabroPortalUserService", "v1_1/NabroPortalUserService", "NabroDesktopService"})
        {
            const std::string path = prefix + "/services/" + service;
            ASSERT_TRUE(
                standin.Script(path, "GetPortalVersionRequest",
                               {NDHostPortalMember("GetPortalVersionResponse",
                                                   "<ns:portalVersion>2.4.0</ns:portalVersion>")}));
            ASSERT_TRUE(standin.Script(path, "GenerateAuthTokenRequest", {}));
            ASSERT_TRUE(standin.Script(
                path, "GetPortalFeaturesRequest",
                {NDHostPortalMember("GetPortalFeaturesResponse",
                                    NDHostPortalFeature("LoginBanner", false) +
                                        NDHostPortalFeature("WelcomeBanner", false) +
                                        NDHostPortalFeature("EndpointPrivateChat", true))}));
        }
        ASSERT_TRUE(NDHostTrustTestAuthority(folders.Home()));
        // The user answers calls automatically (the configuration window's choice, kept by the
        // library).
        QFile config(folders.Home() + QStringLiteral("/.nabro/NabroDesktop/config.xml"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(
            "<settings><values version=\"2.0\"><value name=\"Enable Auto Answer\"><valueItem>true"
            "</valueItem></value></values></settings>");
        config.close();
        ASSERT_NO_FATAL_FAILURE(SignIn());
    }

    void TearDown() override
    {
        // The program's log outlives its folders where a failure is to be read.
        if (HasFailure())
        {
            QFile kept(QDir::tempPath() +
                       QStringLiteral("/NDCallWindowProgram-%1.log")
                           .arg(::testing::UnitTest::GetInstance()->current_test_info()->name()));
            if (kept.open(QIODevice::WriteOnly))
            {
                kept.write(NDProgramLibraryLog(folders));
                std::cout << "the program's log: " << kept.fileName().toStdString() << "\n";
            }
        }
        if (run)
        {
            EXPECT_FALSE(run->ErrLines().join('\n').contains(QStringLiteral("Sanitizer")))
                << run->ErrLines().join('\n').toStdString();
        }
        // The next call is made from the favourites window of a program that ended this one.
        if (HasFailure() || !run || run->Process().state() != QProcess::Running ||
            !CallWindow().isEmpty())
            session.usable = false;
    }

    // The whole session's log, and what the program logged since this test began.
    std::string Log() const { return NDProgramLibraryLog(folders).toStdString(); }
    std::string CallLog() const
    {
        return NDProgramLibraryLog(folders).mid(callLogStart).toStdString();
    }

    // Starts the program and signs in through its login window as a user does: the portal's
    // address, the user and the password typed into its fields, then Return; the manager binds the
    // user, and the favourites window shows.
    void SignIn()
    {
        run = std::make_unique<NDProgramRun>(folders, kCallProgram, QStringList{});
        QStringList login;
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                login = NDProgramVisibleWindows(QStringLiteral("Log in$"));
                return login.size() == 1 && NDProgramMapped(login[0]);
            },
            kNDProgramWaitMs))
            << run->Describe();
        // The window takes a sign-in once the start's own attempt (nothing remembered) is over:
        // a sign-in typed while that attempt runs may be lost.
        ASSERT_TRUE(
            NDTestWaitUntil([&] { return NDProgramStartSignInOver(folders); }, kNDProgramWaitMs))
            << run->Describe();
        const QString portal =
            QStringLiteral("https://127.0.0.1:%1%2").arg(standin.Port("https")).arg(prefix.c_str());
        NDCallXdo({QStringLiteral("windowactivate"), login[0]});
        ASSERT_TRUE(NDCallXdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login[0]}));
        const size_t connections = manager.Connections();
        for (const QStringList& step :
             {QStringList{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                          portal},
              QStringList{QStringLiteral("key"), QStringLiteral("Tab")},
              QStringList{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                          QStringLiteral("user1")},
              QStringList{QStringLiteral("key"), QStringLiteral("Tab")},
              QStringList{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                          QString::fromLatin1(kCallPassword)},
              QStringList{QStringLiteral("key"), QStringLiteral("Return")}})
            ASSERT_TRUE(NDCallXdo(step)) << step.join(' ').toStdString();
        connection =
            NDHostBindOnNextConnection(manager, connections, "user1", "User One", &nextCommand,
                                       [] { QCoreApplication::processEvents(); });
        ASSERT_GE(connection, 0) << run->Describe();
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                const QStringList favourites = NDProgramVisibleWindows(QStringLiteral("User One"));
                return favourites.size() == 1 && NDProgramMapped(favourites[0]);
            },
            kNDProgramWaitMs))
            << NDProgramX(ND_TEST_WMCTRL, {QStringLiteral("-l")}).toStdString() << Log();
    }

    bool ManagerCommand(const std::string& content)
    {
        return manager.Send(static_cast<size_t>(connection),
                            NDHostEmcpCommand(content, nextCommand++));
    }

    // The manager rings the endpoint for the room; the program answers by itself (the endpoint's
    // status tells the manager the last ring was accepted), and the manager then sends it into
    // the stand-in's conference. The call window then
    // shows under the conference's name: its X window id.
    void RingAndJoin()
    {
        const size_t before = manager.Received(static_cast<size_t>(connection)).size();
        ASSERT_TRUE(ManagerCommand(
            "<StartRing><Source>Conf:Board room</Source><Duration>30</Duration></StartRing>"));
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                const std::vector<std::string> documents =
                    manager.Received(static_cast<size_t>(connection));
                for (size_t i = before; i < documents.size(); ++i)
                    if (documents[i].find("<LastRing>Accepted</LastRing>") != std::string::npos)
                        return true;
                return false;
            },
            kNDProgramWaitMs))
            << ManagerDocuments(before) << Log();
        ASSERT_TRUE(ManagerCommand(NDHostJoinStandinCommand(conference, "Board room")));
        ASSERT_TRUE(conference.WaitForEvent("join:conf1", kNDProgramWaitMs))
            << ::testing::PrintToString(conference.Events()) << Log();
        ASSERT_TRUE(NDTestWaitUntil(
            [&]
            {
                callWindow = CallWindow();
                return !callWindow.isEmpty();
            },
            kNDProgramWaitMs))
            << NDProgramX(ND_TEST_WMCTRL, {QStringLiteral("-l")}).toStdString() << Log();
    }

    std::string ManagerDocuments(size_t from)
    {
        std::string out;
        const std::vector<std::string> documents =
            manager.Received(static_cast<size_t>(connection));
        for (size_t i = from; i < documents.size(); ++i) out += documents[i] + "\n";
        return out;
    }

    // The call window, by its full title, when it is mapped; empty otherwise.
    QString CallWindow() const
    {
        const QString info = NDProgramX(ND_TEST_XWININFO, {QStringLiteral("-name"), kCallTitle});
        const QRegularExpressionMatch id =
            QRegularExpression(QStringLiteral("Window id: (0x[0-9a-f]+)")).match(info);
        if (!id.hasMatch() || !info.contains(QStringLiteral("Map State: IsViewable")))
            return QString();
        return id.captured(1);
    }

    // VideoContent's native window, the one the program gave the client library (its log names
    // it), checked to be inside the call window; empty when it is not.
    QString VideoArea() const
    {
        // The latest: each call's window registers its own.
        QRegularExpressionMatch registered;
        QRegularExpressionMatchIterator all =
            QRegularExpression(QStringLiteral("Registering call Window winId =\\(([0-9a-f]+)\\)"))
                .globalMatch(NDProgramLibraryLog(folders));
        while (all.hasNext()) registered = all.next();
        if (!registered.hasMatch())
            return QString();
        const QString area = QStringLiteral("0x") + registered.captured(1);
        // Up the tree from the area: the call window's frame is one of its ancestors.
        const QString tree =
            NDProgramX(ND_TEST_XWININFO, {QStringLiteral("-tree"), QStringLiteral("-id"), area});
        const QRegularExpressionMatch parent =
            QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(tree);
        QString up = parent.captured(1);
        for (int depth = 0; depth < 8 && !up.isEmpty(); ++depth)
        {
            if (up == callWindow)
                return area;
            up = QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)"))
                     .match(NDProgramX(ND_TEST_XWININFO,
                                       {QStringLiteral("-tree"), QStringLiteral("-id"), up}))
                     .captured(1);
        }
        return QString();
    }

    // The first showing object of the role whose description (tool tip) is the text.
    bool FindShowing(const QString& role, const QString& description, NDCallAccessible* found,
                     std::string* tree = nullptr)
    {
        const std::vector<NDCallAccessible> objects = NDCallReadProgram(run->Pid());
        if (tree)
            *tree = NDCallDescribe(objects);
        for (const NDCallAccessible& o : objects)
            if (o.showing && o.role == role && o.description == description && !o.extents.isEmpty())
            {
                *found = o;
                return true;
            }
        return false;
    }

    // Waits for a showing object whose name or text holds the text; the last read on failure.
    ::testing::AssertionResult WaitForText(const QString& text, NDCallAccessible* found = nullptr)
    {
        std::vector<NDCallAccessible> objects;
        const bool seen = NDTestWaitUntil(
            [&]
            {
                objects = NDCallReadProgram(run->Pid());
                for (const NDCallAccessible& o : objects)
                    if (o.showing && (o.name.contains(text) || o.text.contains(text)))
                    {
                        if (found)
                            *found = o;
                        return true;
                    }
                return false;
            },
            kNDProgramWaitMs);
        if (seen)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" never showed:\n"
                                             << NDCallDescribe(objects);
    }

    // What the focus heard of chats, without the sender's message numbers.
    std::vector<std::string> HeardChats()
    {
        std::vector<std::string> out;
        std::stringstream items(conference.Command("heard"));
        for (std::string item; std::getline(items, item, '|');)
        {
            if (item.rfind("ConfMsg ", 0) != 0 || item.find("[TextMsg]") == std::string::npos)
                continue;
            std::string kept;
            std::stringstream parts(item);
            for (std::string part; std::getline(parts, part, ';');)
                if (part.find("MessageId=") == std::string::npos)
                    kept += (kept.empty() ? "" : ";") + part;
            out.push_back(kept);
        }
        return out;
    }

    // Shows the floating toolbar as a user does, with the pointer moving over the video, and
    // clicks its button with the tool tip in the button's middle (or only finds it); the button
    // as read goes to shown.
    ::testing::AssertionResult ClickToolbarButton(const QString& toolTip, bool click = true,
                                                  NDCallAccessible* shown = nullptr)
    {
        const NDCallXWindow area = NDCallWindowInfo(callWindow);
        NDCallAccessible button;
        std::string tree;
        const bool found = NDTestWaitUntil(
            [&]
            {
                // The toolbar hides by itself unless the pointer is over it: on a busy machine
                // it went between the read and the click, and the click fell on the video. So
                // the pointer rests on the button, and a second read tells that the toolbar
                // stayed.
                if (FindShowing(QStringLiteral("push button"), toolTip, &button, &tree))
                {
                    const QRect seen = button.extents;
                    NDCallXdo({QStringLiteral("mousemove"), QString::number(seen.center().x()),
                               QString::number(seen.center().y())});
                    if (FindShowing(QStringLiteral("push button"), toolTip, &button, &tree) &&
                        button.extents == seen)
                        return true;
                }
                // The program counts the renderer's pointer events and looks at the pointer
                // every twentieth.
                const QPoint middle = area.geometry.center();
                for (int step = 0; step < 24; ++step)
                    NDCallXdo({QStringLiteral("mousemove"),
                               QString::number(middle.x() + (step % 2 ? 7 : -7)),
                               QString::number(middle.y() + step)});
                return false;
            },
            kNDProgramWaitMs);
        if (!found)
            return ::testing::AssertionFailure()
                   << "no button \"" << toolTip.toStdString() << "\" shows:\n"
                   << tree;
        if (click && !NDCallClickAt(button.extents.center()))
            return ::testing::AssertionFailure() << "xdotool failed";
        if (shown)
            *shown = button;
        return ::testing::AssertionSuccess();
    }

    NDCallSession& session = Session();
    const std::string& prefix = session.prefix;
    NDProgramFolders& folders = session.folders;
    RuxTestPulseServer& sound = session.sound;
    PortalStandin& standin = session.standin;
    RuxCsEmcpScriptedManager& manager = session.manager;
    std::unique_ptr<NDProgramRun>& run = session.run;
    long& connection = session.connection;
    uint32_t& nextCommand = session.nextCommand;
    // Each call in a conference of its own.
    AppLogicTestConference conference;
    QString callWindow;
    qsizetype callLogStart = 0;

    static std::unique_ptr<QProcess> tray_;
    static std::unique_ptr<QProcess> windowManager_;
    static std::unique_ptr<NDCallSession> session_;
};

std::unique_ptr<QProcess> NDCallWindowProgramAtspiX11::tray_;
std::unique_ptr<QProcess> NDCallWindowProgramAtspiX11::windowManager_;
std::unique_ptr<NDCallSession> NDCallWindowProgramAtspiX11::session_;

// One participant, p, sends its pattern and tone. The call window shows the conference in its
// video area and sends the microphone's tone; full screen fills the screen; the end-call button
// leaves the conference and the program stays in the tray. Neither the password nor the portal's
// token is ever written to the log.
TEST_F(NDCallWindowProgramAtspiX11, ARungCallShowsTheConferenceGoesFullScreenAndEnds)
{
    ASSERT_EQ(conference.Command("party q out"), "ok");
    ASSERT_NO_FATAL_FAILURE(RingAndJoin());

    // The video area holds the renderer's window, which shows p's pattern.
    QString area;
    QString video;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            area = VideoArea();
            const QStringList children = area.isEmpty() ? QStringList() : NDCallChildren(area);
            video = children.isEmpty() ? QString() : children.last();
            return !video.isEmpty();
        },
        kNDProgramWaitMs))
        << area.toStdString() << "\n"
        << NDProgramX(ND_TEST_XWININFO,
                      {QStringLiteral("-tree"), QStringLiteral("-id"), callWindow})
               .toStdString();
    // Read again on every look: the area's children, as first read, may not yet hold the
    // renderer's own window (the renderer's window is the one that shows the pattern).
    NDHostWindowShot shot;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            area = VideoArea();
            for (const QString& child : area.isEmpty() ? QStringList() : NDCallChildren(area))
            {
                shot = NDHostCaptureWindow(child);
                // The middle: the pattern keeps its proportions in the area, with bars of the
                // tile's colour beside or above it when the area's shape differs.
                if (shot.error.empty() &&
                    std::abs(shot.middleLuma - kNDHostStandinPatternLuma) <= 10 &&
                    std::abs(shot.middleCb - kNDHostStandinPatternCb) <= 10 &&
                    std::abs(shot.middleCr - kNDHostStandinPatternCr) <= 10)
                {
                    video = child;
                    return true;
                }
            }
            return false;
        },
        kNDProgramWaitMs))
        << shot.Describe() << " (p's pattern: luma " << kNDHostStandinPatternLuma << ")\n"
        << NDProgramX(ND_TEST_XWININFO,
                      {QStringLiteral("-tree"), QStringLiteral("-id"), callWindow})
               .toStdString();

    // The stand-in hears the program's microphone, once it asks for it as a router does: the
    // sine, loud enough.
    std::string listened;
    ASSERT_TRUE(NDTestWaitUntil(
        [&] { return (listened = conference.Command("listen")).rfind("ok ", 0) == 0; },
        kNDProgramWaitMs))
        << listened;
    AppLogicTestConference::Source heard;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (const auto& [ssrc, source] : conference.Received(0))
                if (source.payloadType == 0 && source.packets > 0)
                    heard = source;
            return heard.recentLevel > -45 &&
                   std::abs(heard.peakHz - kCallMicrophoneHz) <= 0.02 * kCallMicrophoneHz;
        },
        kNDProgramWaitMs))
        << "level " << heard.recentLevel << " dBFS, " << heard.peakHz << " Hz, " << heard.packets
        << " packets\n"
        << conference.Command("report");

    // Full screen from the floating toolbar's button.
    const NDCallXWindow windowed = NDCallWindowInfo(video);
    ASSERT_TRUE(ClickToolbarButton(QStringLiteral("Full Screen")));
    ASSERT_TRUE(NDTestWaitUntil(
        [&] {
            return NDCallNetWmState(callWindow)
                .contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
        },
        kNDProgramWaitMs))
        << NDCallNetWmState(callWindow).toStdString();
    NDCallXWindow full;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            full = NDCallWindowInfo(video);
            return full.geometry.width() > windowed.geometry.width() &&
                   full.geometry.height() > windowed.geometry.height();
        },
        kNDProgramWaitMs))
        << windowed.geometry.width() << "x" << windowed.geometry.height() << " -> "
        << full.geometry.width() << "x" << full.geometry.height();

    // The video child fills the screen but for the participants pane beside it (open since the
    // call began; the status bar is gone in full screen).
    const NDCallXWindow screen = NDCallWindowInfo(QStringLiteral("-root"));
    EXPECT_EQ(full.geometry, QRect(kCallPaneWidth, 0, screen.geometry.width() - kCallPaneWidth,
                                   screen.geometry.height()));

    // The end-call button: the program leaves, the stand-in sees the member go, the window goes
    // and the program stays in the tray.
    ASSERT_TRUE(ClickToolbarButton(QStringLiteral("End Call")));
    EXPECT_TRUE(conference.WaitForEvent("ended:3", kNDProgramWaitMs))
        << ::testing::PrintToString(conference.Events());
    EXPECT_TRUE(NDTestWaitUntil([&] { return CallWindow().isEmpty(); }, kNDProgramWaitMs));
    EXPECT_EQ(run->Process().state(), QProcess::Running) << run->Describe();
    EXPECT_FALSE(NDProgramTrayIconWindow().isEmpty());

    const std::string log = Log();
    EXPECT_NE(log.find("Successfully initialized NabroClient"), std::string::npos);
    EXPECT_EQ(log.find(kCallPassword), std::string::npos);
    EXPECT_EQ(log.find(kCallToken), std::string::npos);
}

// p and q in the conference. q writes to everyone, then to the user alone; the user answers
// everyone; the manager then starts lecture mode with q presenting.
TEST_F(NDCallWindowProgramAtspiX11, ChatsAndLectureModeOfARealConference)
{
    ASSERT_NO_FATAL_FAILURE(RingAndJoin());
    ASSERT_TRUE(WaitForText(QStringLiteral("Participants: 3")));

    // q's group chat, with the chat pane closed: it shows in the history and the chat button
    // counts it (its badge, red, over the button's picture).
    ASSERT_EQ(conference.Command("generic " + kCallQ + " - ConfMsg " +
                                 NDHostStandinConfMsg("<TextMsg><Text>hello from q</Text>"
                                                      "<Broadcast>true</Broadcast></TextMsg>")),
              "ok");
    ASSERT_TRUE(WaitForText(QStringLiteral("hello from q")));
    // The message shows the floating toolbar for a few seconds only; on a busy machine it had
    // gone before the first read, so the toolbar is brought back as a user does.
    NDCallAccessible chatButton;
    std::string tree;
    QImage badge;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            const ::testing::AssertionResult shown =
                ClickToolbarButton(QStringLiteral("Show Group Chat"), false, &chatButton);
            if (!shown)
            {
                tree = shown.message();
                return false;
            }
            const QImage screen = NDProgramCapture(QStringLiteral("root"));
            badge = screen.copy(
                QRect(chatButton.extents.topLeft() + kCallBadge.topLeft(), kCallBadge.size()));
            return NDCallRedPixels(badge) >= kCallBadge.width() * kCallBadge.height() / 3;
        },
        kNDProgramWaitMs))
        << NDCallRedPixels(badge) << " red pixels where the badge goes\n"
        << tree;

    // q's private chat waits at q's row, whose indicator opens q's private window with it.
    ASSERT_EQ(conference.Command("generic " + kCallQ + " - ConfMsg " +
                                 NDHostStandinConfMsg("<TextMsg><Text>just for you</Text>"
                                                      "</TextMsg>")),
              "ok");
    // The indicator is a button of the row's own (20 x 20 at (20, 7)), which the list does not
    // tell the accessibility bus of: it is found from q's row.
    NDCallAccessible row;
    std::vector<NDCallAccessible> rows;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            rows = NDCallReadProgram(run->Pid());
            for (const NDCallAccessible& o : rows)
                if (o.showing && o.role == QStringLiteral("list item") &&
                    o.name == QStringLiteral("q"))
                {
                    row = o;
                    return true;
                }
            return false;
        },
        kNDProgramWaitMs))
        << "q's row never showed; the last read:\n"
        << NDCallDescribe(rows);
    ASSERT_TRUE(NDCallClickAt(row.extents.topLeft() + QPoint(30, 17)));
    QStringList privateWindow;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            privateWindow = NDProgramVisibleWindows(QStringLiteral("^Chat - q$"));
            return privateWindow.size() == 1 && NDProgramMapped(privateWindow[0]);
        },
        kNDProgramWaitMs))
        << NDProgramX(ND_TEST_WMCTRL, {QStringLiteral("-l")}).toStdString();
    EXPECT_TRUE(WaitForText(QStringLiteral("just for you")));
    // Read, it is closed through the window manager, as its close button does.
    for (const QString& id : privateWindow)
        NDProgramX(ND_TEST_WMCTRL, {QStringLiteral("-i"), QStringLiteral("-c"), id});
    EXPECT_TRUE(NDTestWaitUntil(
        [] { return NDProgramVisibleWindows(QStringLiteral("^Chat - q$")).isEmpty(); },
        kNDProgramWaitMs));

    // The user opens the chat pane and writes to everyone: p and q get it (the focus relays a
    // broadcast to every member).
    ASSERT_TRUE(ClickToolbarButton(QStringLiteral("Show Group Chat")));
    // The chat box, once the pane has opened inside the window.
    const QRect window = NDCallWindowInfo(callWindow).geometry;
    NDCallAccessible box;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            for (const NDCallAccessible& o : NDCallReadProgram(run->Pid()))
                if (o.showing && o.role == QStringLiteral("text") &&
                    o.text == QStringLiteral("Send a message") && window.contains(o.extents) &&
                    o.extents.width() > 100)
                {
                    box = o;
                    return true;
                }
            return false;
        },
        kNDProgramWaitMs))
        << NDCallDescribe(NDCallReadProgram(run->Pid()));
    // Where no button covers it: with both panes open the floating toolbar lies over the whole
    // chat box (a click at a fixed place of the box ended the call on its end-call button). The
    // toolbar hides by itself seconds after the pointer left it; a user in a hurry clicks
    // another program's window first, and the call window, losing the focus with the pointer
    // outside it, hides its toolbar at once. A window of the test's own, beside the call window,
    // is that program: the pointer rests on it while it shows, and clicks it.
    const QRect screen = NDCallWindowInfo(QStringLiteral("-root")).geometry;
    // The call window with the window manager's frame around it, and then some.
    const QRect framed = window.adjusted(-20, -40, 20, 20);
    QRect elsewhere;
    for (const QRect& place : {QRect(screen.right() - 160, 20, 120, 90), QRect(40, 20, 120, 90)})
        if (!framed.intersects(place))
        {
            elsewhere = place;
            break;
        }
    ASSERT_FALSE(elsewhere.isNull()) << "no room beside the call window on the screen";
    ASSERT_TRUE(NDCallXdo({QStringLiteral("mousemove"), QString::number(elsewhere.center().x()),
                           QString::number(elsewhere.center().y())}));
    QWidget otherProgram;
    otherProgram.setWindowTitle(QStringLiteral("Another program"));
    otherProgram.setGeometry(elsewhere);
    otherProgram.show();
    const QString otherWindow = QStringLiteral("0x%1").arg(otherProgram.winId(), 0, 16);
    NDCallXWindow other;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            other = NDCallWindowInfo(otherWindow);
            return other.viewable && !other.geometry.isEmpty();
        },
        kNDProgramWaitMs));
    const QPoint onOther = other.geometry.center();
    ASSERT_FALSE(framed.contains(onOther))
        << "the other window went to " << onOther.x() << "," << onOther.y();
    QPoint inBox;
    std::string covered;
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            std::vector<QRect> buttons;
            const std::vector<NDCallAccessible> objects = NDCallReadProgram(run->Pid());
            for (const NDCallAccessible& o : objects)
                if (o.showing && o.role == QStringLiteral("push button"))
                    buttons.push_back(o.extents.adjusted(-6, -6, 6, 6));
            for (int x = box.extents.right() - 12; x > box.extents.left() + 4; x -= 8)
            {
                const QPoint point(x, box.extents.center().y());
                if (std::none_of(buttons.begin(), buttons.end(),
                                 [&](const QRect& button) { return button.contains(point); }))
                {
                    inBox = point;
                    return true;
                }
            }
            covered = NDCallDescribe(objects);
            NDCallClickAt(onOther);
            return false;
        },
        kNDProgramWaitMs))
        << "the chat box stays covered:\n"
        << covered;
    // The click brings the focus back to the call window, whose toolbar may show again over the
    // box then: the box has the focus by then.
    ASSERT_TRUE(NDCallClickAt(inBox));
    ASSERT_TRUE(NDCallXdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                           QStringLiteral("hello p and q")}));
    ASSERT_TRUE(NDCallXdo({QStringLiteral("key"), QStringLiteral("Return")}));
    otherProgram.hide();
    std::vector<std::string> chats;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            chats = HeardChats();
            return !chats.empty();
        },
        kNDProgramWaitMs));
    EXPECT_EQ(chats, (std::vector<std::string>{
                         "ConfMsg - Version=1.0.2;[TextMsg];Text=hello p and q;Broadcast=true"}));

    // Lecture mode without a presenter: the floating toolbar becomes the lecture's (a listener
    // may ask to speak), and the video area shrinks to its waiting-room place, 221 x 161 at the
    // window's right edge. With q presenting it leaves the waiting room and fills the window
    // again beside the participants pane, above the status bar.
    ASSERT_TRUE(ManagerCommand(NDHostLectureCommand(true, "")));
    EXPECT_TRUE(ClickToolbarButton(QStringLiteral("Request permission to speak"), false));
    const NDCallXWindow lectureFrame = NDCallWindowInfo(callWindow);
    NDCallXWindow waiting;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            waiting = NDCallWindowInfo(VideoArea());
            return waiting.geometry.size() == QSize(221, 161) &&
                   waiting.geometry.right() == lectureFrame.geometry.right();
        },
        kNDProgramWaitMs))
        << waiting.geometry.x() << "," << waiting.geometry.y() << " " << waiting.geometry.width()
        << "x" << waiting.geometry.height();
    ASSERT_TRUE(ManagerCommand(NDHostLectureCommand(true, "q")));
    NDCallXWindow presenting;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            presenting = NDCallWindowInfo(VideoArea());
            return presenting.geometry ==
                   QRect(lectureFrame.geometry.x() + kCallPaneWidth, lectureFrame.geometry.y(),
                         lectureFrame.geometry.width() - kCallPaneWidth,
                         lectureFrame.geometry.height() - kCallStatusBarHeight);
        },
        kNDProgramWaitMs))
        << presenting.geometry.x() << "," << presenting.geometry.y() << " "
        << presenting.geometry.width() << "x" << presenting.geometry.height();
    const std::string log = CallLog();
    EXPECT_LT(log.find("Entering waiting room."), log.find("Exiting waiting room."));
    EXPECT_NE(log.find("Exiting waiting room."), std::string::npos);

    // The lecture status button, which paints its text over the dark bar: once the
    // presenter-changed toast has ended it reads the presenter-mode text, and it names q, the
    // presenter the window was told of, to a screen reader.
    NDCallAccessible status;
    std::vector<NDCallAccessible> objects;
    EXPECT_TRUE(NDTestWaitUntil(
        [&]
        {
            objects = NDCallReadProgram(run->Pid());
            for (const NDCallAccessible& o : objects)
                if (o.showing && o.role == QStringLiteral("push button") &&
                    o.name == QStringLiteral("Conference is now in presenter mode"))
                {
                    status = o;
                    return true;
                }
            return false;
        },
        kNDProgramWaitMs))
        << NDCallDescribe(objects);
    EXPECT_EQ(status.description, QStringLiteral("q")) << NDCallDescribe(objects);
}

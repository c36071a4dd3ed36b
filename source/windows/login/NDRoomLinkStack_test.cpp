// The room-link window for real, while the user types in another application: the program's
// start-up in the test process over the real client library (the stack harness), under the
// suite's X server with openbox, and xev as the application the user types in (its own X
// client, which prints every key it receives). A room link reaches the program's helper endpoint
// on 127.0.0.1:63457 as a web page sends it; the keys come from xdotool through the X server.
// A join is only ever the user's act on the room-link window: keys typed for xev reach xev, and
// Return joins nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

#include "NDController.h"
#include "NDRequestResponse.h"
#include "NDRoomLinkAsGuest.h"
#include "NDStackHarness.h"
#include "NDTestSupport.h"
#include "NDXProbe.h"

namespace
{
const int kWaitMs = 60000;
const char kPortal[] = "https://10.63.0.9/stranger";
const QString kTypistTitle = QStringLiteral("NDTypistWindow");

// One GET to the program's helper endpoint from a plain TCP client, as a page's script sends it:
// what it answered until it closed.
QByteArray HelperGet(const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, 63457);
    if (!socket.waitForConnected(kWaitMs))
        return QByteArray();
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(kWaitMs))
        answer += socket.readAll();
    return answer + socket.readAll();
}

QString X(const char* tool, const QStringList& arguments)
{
    return NDXProbe::Run(QString::fromLatin1(tool), arguments);
}

// A property of a window or of the root window, as xprop prints it.
QString Property(const QString& window, const char* name)
{
    const QStringList where = window.isEmpty() ? QStringList{QStringLiteral("-root")}
                                               : QStringList{QStringLiteral("-id"), window};
    return X(ND_TEST_XPROP, where + QStringList{QString::fromLatin1(name)}).trimmed();
}

// The window ids of a WINDOW list property of the root window, bottom to top for the stacking.
QList<qulonglong> RootWindows(const char* name)
{
    QList<qulonglong> ids;
    const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch& match : hex.globalMatch(Property(QString(), name)))
        ids.append(match.captured(0).toULongLong(nullptr, 16));
    return ids;
}

// The application the user types in: xev, reporting only the keyboard; every key it receives is
// a line "keysym 0x.., name" of its output.
class Typist
{
public:
    ~Typist()
    {
        if (process.state() != QProcess::NotRunning)
        {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
    ::testing::AssertionResult Start()
    {
        process.start(QStringLiteral("xev"), {QStringLiteral("-event"), QStringLiteral("keyboard"),
                                              QStringLiteral("-name"), kTypistTitle});
        if (!process.waitForStarted(kWaitMs))
            return ::testing::AssertionFailure() << "xev is missing (x11-utils)";
        window =
            NDStackHarness::WaitForWindow(QStringLiteral("^") + kTypistTitle + QStringLiteral("$"));
        if (window.isEmpty())
            return ::testing::AssertionFailure() << "xev's window never mapped";
        return ::testing::AssertionSuccess();
    }
    // The user turns to xev: the window manager gives it the keyboard.
    ::testing::AssertionResult Focus()
    {
        X(ND_TEST_XDOTOOL, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
        const bool active = NDTestWaitUntil(
            [&] { return RootWindows("_NET_ACTIVE_WINDOW").value(0) == window.toULongLong(); },
            kWaitMs);
        if (!active)
            return ::testing::AssertionFailure()
                   << "xev never became active: "
                   << Property(QString(), "_NET_ACTIVE_WINDOW").toStdString();
        return ::testing::AssertionSuccess();
    }
    // The key names xev received, each press once.
    QStringList Keys()
    {
        output += process.readAllStandardOutput();
        QStringList keys;
        bool press = false;
        for (const QByteArray& line : output.split('\n'))
        {
            if (line.startsWith("KeyPress"))
                press = true;
            else if (line.startsWith("KeyRelease"))
                press = false;
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("keysym 0x[0-9a-f]+, (\\w+)\\)"))
                    .match(QString::fromLatin1(line));
            if (press && match.hasMatch())
            {
                keys.append(match.captured(1));
                press = false;
            }
        }
        return keys;
    }
    bool WaitForKeys(const QStringList& keys)
    {
        return NDTestWaitUntil([&] { return Keys() == keys; }, kWaitMs);
    }

    QProcess process;
    QString window;
    QByteArray output;
};

// Keys through the X server to whichever window has the keyboard, as the user's fingers send them.
bool TypeKeys(const QString& text)
{
    return !X(ND_TEST_XDOTOOL,
              {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text})
                .isNull();
}
bool PressKey(const QString& key)
{
    return !X(ND_TEST_XDOTOOL, {QStringLiteral("key"), key}).isNull();
}

// Closes every modal box as soon as it shows and keeps its text: a join that went ahead ends in
// the controller's box about the room (a stranger's portal that never answers), whose own event
// loop would hold the test.
class ModalCloser
{
public:
    ModalCloser()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout,
                         [this]
                         {
                             QWidget* modal = QApplication::activeModalWidget();
                             if (modal == nullptr || !modal->isVisible())
                                 return;
                             QStringList texts;
                             for (const QLabel* label : modal->findChildren<QLabel*>())
                                 if (!label->text().isEmpty())
                                     texts.append(label->text());
                             closed.append(texts.join(QLatin1Char(' ')));
                             modal->close();
                         });
        timer.start();
    }
    QStringList closed;

private:
    QTimer timer;
};

class NDStackRoomLinkX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stack.Prepare());
        ASSERT_TRUE(stack.Start());
    }
    void TearDown() override
    {
        stack.Stop();
        EXPECT_EQ(NDRequestResponseLiveCount(), 0);
    }

    // A page sends the room link to the helper endpoint; the room-link window the controller
    // shows for it, with its X window id, counting the joins it sends from then on (its only
    // requests; the controller owns each at once, so only the count is taken).
    NDRoomLinkAsGuest* LinkArrives(QString* linkWindow)
    {
        const QByteArray answer = HelperGet(QByteArray("/?canhandleguestlink&portal=") + kPortal +
                                            "&key=StrangerKey&url=http://10.63.0.9/");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.toStdString();
        EXPECT_TRUE(answer.contains("canhandleguestlink=yes")) << answer.toStdString();
        NDRoomLinkAsGuest* window = nullptr;
        if (!NDTestWaitUntil(
                [&]
                {
                    window = stack.Controller()->GetRoomLinkAsGuestWindow();
                    return window != nullptr && window->isVisible();
                },
                kWaitMs))
            return nullptr;
        QObject::connect(window, &NDRoomLinkAsGuest::SendRequest, window,
                         [this](NDRequestResponse*) { ++joins; });
        *linkWindow =
            NDStackHarness::WaitForWindow(QStringLiteral("^") + QString::fromLatin1(kPortal) + "$");
        if (linkWindow->isEmpty() || !NDStackHarness::Clickable(window))
            return nullptr;
        EXPECT_EQ(QStringLiteral("StrangerKey"), window->GetRoomKey());
        return window;
    }

    NDStackHarness stack{"roomlink"};
    int joins = 0;
};
}  // namespace

// The user types in xev when a page sends a room link: the window comes up on top of xev, the
// keyboard stays with xev, and Return and Space join nothing; then the user clicks into the
// window, types a name and clicks Connect: one join.
TEST_F(NDStackRoomLinkX11, ALinkWhileTheUserTypesElsewhereJoinsOnlyOnTheConnectClick)
{
    ModalCloser boxes;
    Typist typist;
    ASSERT_TRUE(typist.Start());
    ASSERT_TRUE(typist.Focus());
    ASSERT_TRUE(TypeKeys(QStringLiteral("ab")));
    ASSERT_TRUE(typist.WaitForKeys({QStringLiteral("a"), QStringLiteral("b")}))
        << typist.Keys().join(' ').toStdString();

    QString linkWindow;
    NDRoomLinkAsGuest* window = LinkArrives(&linkWindow);
    ASSERT_NE(nullptr, window);

    // On top of the user's window, kept above, and told to the window manager as shown without
    // the user's act (a user time of 0), so that it does not take the keyboard.
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            const QList<qulonglong> stacking = RootWindows("_NET_CLIENT_LIST_STACKING");
            return stacking.indexOf(linkWindow.toULongLong()) >
                   stacking.indexOf(typist.window.toULongLong());
        },
        kWaitMs))
        << Property(QString(), "_NET_CLIENT_LIST_STACKING").toStdString();
    EXPECT_TRUE(
        NDXProbe::Window(window).netWmState.contains(QStringLiteral("_NET_WM_STATE_ABOVE")));
    EXPECT_TRUE(Property(linkWindow, "_NET_WM_USER_TIME").endsWith(QStringLiteral("= 0")))
        << Property(linkWindow, "_NET_WM_USER_TIME").toStdString();

    // The user goes on typing and ends the line: every key is xev's.
    ASSERT_TRUE(TypeKeys(QStringLiteral("cd")));
    ASSERT_TRUE(PressKey(QStringLiteral("Return")));
    ASSERT_TRUE(PressKey(QStringLiteral("space")));
    EXPECT_TRUE(typist.WaitForKeys({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                    QStringLiteral("d"), QStringLiteral("Return"),
                                    QStringLiteral("space")}))
        << typist.Keys().join(' ').toStdString();
    // Whatever the program had of those keys is in its queue once the X server has answered a
    // request the program sent after them.
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(0, joins);
    EXPECT_TRUE(window->isVisible());
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("usernameEdit"));
    ASSERT_NE(nullptr, name);
    EXPECT_TRUE(name->text().isEmpty()) << name->text().toStdString();
    EXPECT_EQ(typist.window.toULongLong(), RootWindows("_NET_ACTIVE_WINDOW").value(0));
    EXPECT_TRUE(boxes.closed.isEmpty()) << boxes.closed.join('\n').toStdString();

    // The user turns to the window: a click into the name field, a name, Connect.
    ASSERT_TRUE(NDStackHarness::ClickAt(name, name->rect().center()));
    ASSERT_TRUE(
        NDTestWaitUntil([&] { return name->hasFocus() && window->isActiveWindow(); }, kWaitMs));
    ASSERT_TRUE(TypeKeys(QStringLiteral("Guest")));
    ASSERT_TRUE(NDTestWaitUntil([&] { return name->text() == QStringLiteral("Guest"); }, kWaitMs))
        << name->text().toStdString();
    EXPECT_EQ(0, joins);
    auto* connect = window->findChild<QWidget*>(QStringLiteral("ConnectButton"));
    ASSERT_TRUE(NDStackHarness::ClickAt(connect, connect->rect().center()));
    ASSERT_TRUE(NDTestWaitUntil([&] { return joins > 0; }, kWaitMs));
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, joins);
    EXPECT_FALSE(window->isVisible());
    // Nothing the user typed in the window reached xev.
    EXPECT_EQ(6, typist.Keys().size()) << typist.Keys().join(' ').toStdString();
}

// A signed-in user, a link to another portal: the window offers a guest join under the user's
// display name, filled in, so that one stray Return would join as a guest and end the user's
// sign-in. The Return is xev's; nothing joins and the portal hears no sign-out; a click on
// Connect joins once.
TEST_F(NDStackRoomLinkX11, ASignedInUsersStrayReturnNeitherJoinsNorSignsOut)
{
    ModalCloser boxes;
    ASSERT_TRUE(stack.SignIn());
    ASSERT_TRUE(stack.WaitForFavourites());
    Typist typist;
    ASSERT_TRUE(typist.Start());
    ASSERT_TRUE(typist.Focus());
    QString linkWindow;
    NDRoomLinkAsGuest* window = LinkArrives(&linkWindow);
    ASSERT_NE(nullptr, window);
    EXPECT_FALSE(window->IsAlreadyLoggedIn());
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("usernameEdit"));
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(QString::fromStdString(stack.Account().displayName), name->text());
    const size_t actionsBefore = stack.Actions().size();

    ASSERT_TRUE(PressKey(QStringLiteral("Return")));
    EXPECT_TRUE(typist.WaitForKeys({QStringLiteral("Return")}))
        << typist.Keys().join(' ').toStdString();
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(0, joins);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(typist.window.toULongLong(), RootWindows("_NET_ACTIVE_WINDOW").value(0));
    const std::vector<std::string> actions = stack.Actions();
    for (size_t i = actionsBefore; i < actions.size(); ++i)
        EXPECT_EQ(std::string::npos, actions[i].find("Logout")) << actions[i];
    EXPECT_TRUE(boxes.closed.isEmpty()) << boxes.closed.join('\n').toStdString();

    auto* connect = window->findChild<QWidget*>(QStringLiteral("ConnectButton"));
    ASSERT_TRUE(NDStackHarness::ClickAt(connect, connect->rect().center()));
    ASSERT_TRUE(NDTestWaitUntil([&] { return joins > 0; }, kWaitMs));
    QGuiApplication::sync();
    QCoreApplication::processEvents();
    EXPECT_EQ(1, joins);
    EXPECT_EQ(1, typist.Keys().size()) << typist.Keys().join(' ').toStdString();
}

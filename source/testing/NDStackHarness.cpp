/*
 * Runs the desktop application inside the test process against scripted peers and operates it
 * through the X server, as a user would. Prepare starts the sound server and the manager and
 * scripts the portal; Start then builds the application in an environment pointing at them, and
 * SignIn types the account into the login window and keeps the manager connection that the manager
 * methods use afterwards. Application and test share one thread, so the waits have to keep
 * dispatching events. Window checks compare what the X server reports with what Qt believes, and
 * clicks on widgets are sent only once both agree.
 */
#include "NDStackHarness.h"

#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QResource>
#include <QSystemTrayIcon>
#include <QWidget>

#include "NDApplication.h"
#include "NDBridgeHostPeers.h"
#include "NDGUIException.h"
#include "NDKeepGlDriver.h"
#include "NDSettings.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// An upper limit, not a delay: the polling waits return as soon as their condition holds.
const int kWaitMs = 60000;

std::string Escaped(const std::string& text)
{
    // Ampersands, angle brackets and double quotes become entities, so a name holding them cannot
    // break the XML around it.
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

std::string Element(const char* name, const std::string& text)
{
    return std::string("<ns:") + name + ">" + Escaped(text) + "</ns:" + name + ">";
}

// Leaves the whole element out for an empty text, where Element would write an empty one; a reader
// can tell a missing value from an empty value.
std::string Optional(const char* name, const std::string& text)
{
    return text.empty() ? std::string() : Element(name, text);
}
}  // namespace

std::string NDStackEntity::Xml() const
{
    // Identifier, type, display name, extension and description are written even when empty; the
    // members passed to Optional appear only when set.
    std::string xml = "<ns:Entity>" + Element("entityID", entityId) +
                      Optional("participantID", participantId) + Element("EntityType", type) +
                      Optional("ownerID", ownerId) + Element("displayName", displayName) +
                      Element("extension", extension) + Optional("emailAddress", email) +
                      Element("description", "") + Optional("MemberStatus", memberStatus) +
                      Optional("MemberMode", memberMode) + Optional("RoomStatus", roomStatus);
    // Lock and PIN state are written only inside this block, so setting them on an entity without
    // roomMode has no effect on the XML.
    if (roomMode)
        xml += "<ns:RoomMode>" + Optional("roomURL", roomUrl) +
               Element("isLocked", locked ? "true" : "false") +
               Element("hasPIN", hasPin ? "true" : "false") + "</ns:RoomMode>";
    return xml + "</ns:Entity>";
}

std::string NDStackEntityList(const std::vector<NDStackEntity>& entities, int total)
{
    // A negative total stands for the number of entities given. Three entities with total 10
    // announce 10 but list three; with total -1 they announce 3.
    std::string xml =
        Element("total", std::to_string(total < 0 ? static_cast<int>(entities.size()) : total));
    for (const NDStackEntity& entity : entities) xml += entity.Xml();
    return xml;
}

// The process id keeps the portal paths of test programs running at the same time apart: the name
// chat in process 812 gives /nd-stack-chat-812. Without sound modules of its own, a test gets a
// sink that discards what is played and a source that delivers silence.
NDStackHarness::NDStackHarness(const std::string& name,
                               const std::vector<std::string>& soundModules)
    : prefix("/nd-stack-" + name + "-" + std::to_string(getpid())),
      standin(RuxTestPath(PORTAL_STANDIN_DIR)),
      sound(soundModules.empty()
                ? std::vector<std::string>{"module-null-sink sink_name=nd_stack_speaker",
                                           "module-null-source source_name=nd_stack_mic"}
                : soundModules)
{
}

NDStackHarness::~NDStackHarness()
{
    // The application goes first, while the window manager, the tray host and the resources it
    // uses are still there. The portal and sound fixtures are members and so outlive this whole
    // body.
    Stop();
    if (feed_)
    {
        feed_->kill();
        feed_->waitForFinished(kWaitMs);
    }
    if (windowManager_)
        NDTestWindowManager::Stop();
    if (tray_)
    {
        tray_->kill();
        tray_->waitForFinished(kWaitMs);
    }
    if (resources_)
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
}

::testing::AssertionResult NDStackHarness::Prepare()
{
    if (!standin.Ready())
        return ::testing::AssertionFailure() << "the portal stand-in fixture did not run";
    if (!sound.Start())
        return ::testing::AssertionFailure() << "the sound server did not start";
    // The manager has to run before the portal is scripted, because the portal script takes the
    // manager's port.
    if (!NDHostScriptManager(manager))
        return ::testing::AssertionFailure() << "the scripted manager did not start";
    if (!NDHostScriptPortal(standin, prefix, account_.user, account_.password, account_.entityId,
                            account_.displayName, manager.Port()))
        return ::testing::AssertionFailure() << "the portal could not be scripted";
    // The user's own entity repeats the identifier and display name already given to the portal
    // script, so that both answers describe the same account.
    NDStackEntity me;
    me.entityId = account_.entityId;
    me.displayName = account_.displayName;
    me.extension = "4711";
    me.email = account_.user + "@portal.example";
    me.memberStatus = "Online";
    me.memberMode = "Available";
    // No banners: the favourites window follows the sign-in at once.
    const bool scripted = Answer("GetPortalFeaturesRequest", "GetPortalFeaturesResponse",
                                 NDHostPortalFeature("LoginBanner", false) +
                                     NDHostPortalFeature("WelcomeBanner", false) +
                                     NDHostPortalFeature("EndpointPrivateChat", true)) &&
                          Answer("MyAccountRequest", "MyAccountResponse", me.Xml());
    if (!scripted)
        return ::testing::AssertionFailure() << "the portal could not be scripted";
    return ::testing::AssertionSuccess();
}

bool NDStackHarness::Answer(const std::string& action, const std::string& member,
                            const std::string& content, const std::string& match)
{
    // The same answer is stored under both service paths, so it is found whichever of the two a
    // request uses. A failure on the second path leaves the first one scripted.
    for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        if (!standin.Script(prefix + "/services/" + service, action, match,
                            {NDHostPortalMember(member, content)}))
            return false;
    return true;
}

::testing::AssertionResult NDStackHarness::Start()
{
    // Qt allows one application object per process, and this one must be created below, after the
    // environment and the resources are in place.
    if (QCoreApplication::instance() != nullptr)
        return ::testing::AssertionFailure() << "run through ctest: an application object exists";
    if (!NDHostTrustTestAuthority(QDir::homePath()))
        return ::testing::AssertionFailure() << "the test authority could not be stored";
    // The program's resources are compiled into the program, not into the test program.
    resources_ = QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC));
    // The flag also tells the destructor whether there is something to unregister.
    if (!resources_)
        return ::testing::AssertionFailure()
               << "no program resources at " << RuxTestPath(ND_TEST_PROGRAM_RCC);
    // An installed program's sounds, each the test tone (made by sox before the suite).
    const QString sounds = QDir::homePath() + QStringLiteral("/resources");
    QDir().mkpath(sounds);
    for (const char* name :
         {"incomingCall", "directCall", "entryTone", "exitTone", "newPrivateChat"})
    {
        const QString file =
            sounds + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".wav");
        // QFile::copy refuses to overwrite, so a file left by an earlier run has to go first;
        // removing a file that does not exist does no harm.
        QFile::remove(file);
        if (!QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"), file))
            return ::testing::AssertionFailure()
                   << "no test tone in " << RuxTestPath(ND_TEST_SOUNDS);
    }
    NDSetResourcesPathForTest(sounds);
    NDKeepGlDriver();
    // Before the application object starts its threads.
    setenv("PULSE_SERVER", ("unix:" + sound.Socket()).c_str(), 1);
    // A Qt application object keeps referring to argc and argv for as long as it lives, so they
    // are static rather than locals of this method. The name is an array because argv needs
    // writable characters.
    static int argc = 1;
    static char name[] = "NabroDesktop";
    static char* argv[] = {name, nullptr};
    application_ = NDApplication::Instance(argc, argv);
    // Started before Setup, so that a tray is already present when the application sets itself up.
    tray_ = std::make_unique<QProcess>();
    tray_->setStandardOutputFile(QProcess::nullDevice());
    tray_->setStandardErrorFile(QProcess::nullDevice());
    tray_->start(QStringLiteral(ND_TEST_TRAYER), {});
    if (!tray_->waitForStarted(kWaitMs))
        return ::testing::AssertionFailure() << "trayer is missing (tools/install-deps.sh)";
    // A started process is not yet a tray: the host must first announce itself on the X display,
    // which is what Qt looks for. The query needs the application object, hence this place in the
    // order.
    if (!NDTestWaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kWaitMs))
        return ::testing::AssertionFailure() << "the tray host did not come up";
    // A desktop's window manager: it gives the focus to the window clicked or shown, which the
    // popovers and the call windows rely on.
    NDTestWindowManager::Start();
    // Set before the readiness check, so that the destructor also stops a window manager that
    // never became ready.
    windowManager_ = true;
    if (!NDTestWindowManager::WaitReady())
        return ::testing::AssertionFailure() << "openbox did not start";
    try
    {
        if (!application_->Setup())
            return ::testing::AssertionFailure() << "set-up handed over or failed";
    }
    catch (const NDGUIException& exception)
    {
        // Most often the helper port is another run's (re-run the test).
        return ::testing::AssertionFailure() << "set-up failed: " << exception.message.toStdString()
                                             << " " << exception.advice.toStdString();
    }
    // By default Qt quits when the last visible window closes, which would end the application
    // whenever a test has no window open for a moment.
    application_->setQuitOnLastWindowClosed(false);
    if (WaitForWindow(QStringLiteral("^NabroDesktop\u2122 - Log in$")).isEmpty())
        return ::testing::AssertionFailure()
               << "no login window\n"
               << NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                {QStringLiteral("-root"), QStringLiteral("-tree")})
                      .toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NDStackHarness::SignIn()
{
    // The identifier is the X window number as decimal text, the form in which it is compared with
    // winId below.
    const QString login = WaitForWindow(QStringLiteral("^NabroDesktop\u2122 - Log in$"));
    if (login.isEmpty())
        return ::testing::AssertionFailure() << "no login window";
    // Only a null result counts as failure here; an empty output is accepted, as activating a
    // window prints nothing.
    if (NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                      {QStringLiteral("windowactivate"), QStringLiteral("--sync"), login})
            .isNull())
        return ::testing::AssertionFailure() << "the login window took no focus";
    // Typed only into the login window with the focus in its portal field: keys sent while the
    // window manager still activates it go elsewhere, and a sign-in typed short never starts.
    QPointer<QWidget> window;
    // This pointer and the two line edits below belong to children of the window and are valid
    // only while it lives. The window is therefore held in a QPointer and tested before they are
    // used again.
    QComboBox* server = nullptr;
    if (!NDTestWaitUntil(
            [&]
            {
                window = QApplication::activeWindow();
                server = window != nullptr && QString::number(window->winId()) == login
                             ? window->findChild<QComboBox*>(QStringLiteral("ServerCombo"))
                             : nullptr;
                QWidget* focus = QApplication::focusWidget();
                // An editable combo box may hand the focus to the line edit inside it, so a
                // focused descendant counts as well.
                return server != nullptr && focus != nullptr &&
                       (focus == server || server->isAncestorOf(focus));
            },
            kWaitMs))
        return ::testing::AssertionFailure()
               << "the login window is not active with the focus in its portal field";
    auto* user = window->findChild<QLineEdit*>(QStringLiteral("UsernameEdit"));
    auto* password = window->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
    if (user == nullptr || password == nullptr)
        return ::testing::AssertionFailure() << "the login window has no name or password field";
    // Counted before any key is sent, so that the bind below waits for the connection of this
    // sign-in and does not take an earlier one.
    const size_t connectionsBefore = manager.Connections();
    // Relies on the tab order portal, name, password. The chain stops at the first key that could
    // not be sent, so the rest is not typed into the wrong field.
    const bool typed = NDXProbe::Type(PortalAddress()) && NDXProbe::Key(QStringLiteral("Tab")) &&
                       NDXProbe::Type(QString::fromStdString(account_.user)) &&
                       NDXProbe::Key(QStringLiteral("Tab")) &&
                       NDXProbe::Type(QString::fromStdString(account_.password));
    if (!typed)
        return ::testing::AssertionFailure() << "xdotool could not type into the login window";
    // The keys reach the fields through the event queue: the sign-in starts once all are there.
    if (!NDTestWaitUntil(
            [&]
            {
                // The null test must come first: if the window closed while events ran, the field
                // pointers are dangling.
                return !window.isNull() && server->currentText() == PortalAddress() &&
                       user->text() == QString::fromStdString(account_.user) &&
                       password->text() == QString::fromStdString(account_.password);
            },
            kWaitMs))
        return ::testing::AssertionFailure()
               << "the login window holds another text: portal \""
               << (window.isNull() ? std::string() : server->currentText().toStdString())
               << "\", name \"" << (window.isNull() ? std::string() : user->text().toStdString())
               << "\", the password " << (window.isNull() ? "gone" : "differing");
    if (!NDXProbe::Key(QStringLiteral("Return")))
        return ::testing::AssertionFailure() << "xdotool could not press Return";
    // The callback dispatches events during the wait; without it the application, which lives on
    // this thread, could not carry on its sign-in. nextCommand is handed over by address, and
    // ManagerCommand goes on counting from it.
    connection = NDHostBindOnNextConnection(
        manager, connectionsBefore, account_.user, account_.displayName, &nextCommand,
        [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    if (connection < 0)
    {
        std::string actions;
        // The list of portal requests shows how far the sign-in came before it stalled.
        for (const std::string& action : Actions()) actions += action + "\n";
        return ::testing::AssertionFailure()
               << "the endpoint never joined the manager; portal actions:\n"
               << actions;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult NDStackHarness::WaitForFavourites()
{
    const QString title = QString::fromStdString(account_.displayName) + QStringLiteral(" - ") +
                          PortalHost() + QStringLiteral(" - NabroDesktop\u2122");
    if (WaitForWindow(QStringLiteral("^") + QRegularExpression::escape(title) + QStringLiteral("$"))
            .isEmpty())
        return ::testing::AssertionFailure()
               << "no favourites window titled \"" << title.toStdString() << "\"\n"
               << NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                {QStringLiteral("-root"), QStringLiteral("-tree")})
                      .toStdString();
    return ::testing::AssertionSuccess();
}

void NDStackHarness::Stop()
{
    // Clearing the pointer makes a second call harmless, such as the one from the destructor after
    // a test stopped the application itself. From then on Controller returns null and the tray
    // methods find no icon or menu.
    delete application_;
    application_ = nullptr;
}

NDController* NDStackHarness::Controller() const
{
    return application_ != nullptr ? application_->GetController() : nullptr;
}

QString NDStackHarness::PortalAddress() const
{
    return PortalHost() + QString::fromStdString(prefix);
}

QString NDStackHarness::PortalHost() const
{
    return QStringLiteral("127.0.0.1:%1").arg(standin.Port("https"));
}

std::vector<std::string> NDStackHarness::Actions()
{
    return NDHostPortalActions(standin, prefix);
}

std::vector<std::string> NDStackHarness::Bodies(const std::string& action)
{
    return NDHostPortalBodies(standin, prefix, action);
}

bool NDStackHarness::WaitForRequest(const std::string& action, const std::string& match,
                                    int timeoutMs)
{
    return NDTestWaitUntil(
        [&]
        {
            // All recorded bodies are read again on each poll, so a request that arrived before
            // the call counts too. To wait for a further request, match must be a text that the
            // earlier ones lack; an empty match accepts any body.
            for (const std::string& body : Bodies(action))
                if (body.find(match) != std::string::npos)
                    return true;
            return false;
        },
        timeoutMs);
}

bool NDStackHarness::ManagerCommand(const std::string& content)
{
    // Without a connection nothing is sent and no number is used up. With one, the number advances
    // even if sending fails.
    return connection >= 0 &&
           manager.Send(static_cast<size_t>(connection), NDHostEmcpCommand(content, nextCommand++));
}

bool NDStackHarness::ManagerReceived(const std::string& text, int timeoutMs)
{
    // Events are dispatched while waiting, since the application can only send its message to the
    // manager when its event loop runs.
    return connection >= 0 &&
           NDHostManagerReceived(manager, static_cast<size_t>(connection), text, timeoutMs,
                                 [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

QStringList NDStackHarness::WindowsByTitle(const QString& pattern)
{
    // Takes the identifier and the quoted title from a line of the window tree; windows without a
    // name have no quotes there and are passed over.
    static const QRegularExpression line(QStringLiteral("^\\s+(0x[0-9a-f]+) \"(.*)\": \\("));
    const QRegularExpression title(pattern);
    QStringList found;
    const QString tree = NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                       {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (const QString& text : tree.split(QLatin1Char('\n')))
    {
        const QRegularExpressionMatch match = line.match(text);
        // The hexadecimal identifier becomes decimal, so 0x1a00007 is returned as 27262983. The
        // title pattern may match anywhere in the title unless the caller anchors it.
        if (match.hasMatch() && title.match(match.captured(2)).hasMatch())
            found << QString::number(match.captured(1).toULongLong(nullptr, 16));
    }
    return found;
}

bool NDStackHarness::Mapped(const QString& window)
{
    // IsViewable requires the window and all its ancestors to be mapped, so a window inside an
    // unmapped parent does not count.
    return NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO), {QStringLiteral("-id"), window})
        .contains(QStringLiteral("Map State: IsViewable"));
}

QString NDStackHarness::WaitForWindow(const QString& pattern, int timeoutMs)
{
    QString window;
    NDTestWaitUntil(
        [&]
        {
            // Exactly one mapped window must match. While two share a title, say an old one still
            // closing beside its successor, the wait goes on, and if that lasts until the timeout
            // the result is empty.
            QStringList mapped;
            for (const QString& id : WindowsByTitle(pattern))
                if (Mapped(id))
                    mapped << id;
            window = mapped.size() == 1 ? mapped[0] : QString();
            return !window.isEmpty();
        },
        timeoutMs);
    return window;
}

bool NDStackHarness::ShownWherePlaced(QWidget* widget, QString* seen)
{
    if (widget == nullptr || !widget->isVisible())
    {
        if (seen != nullptr)
            *seen = QStringLiteral("hidden");
        return false;
    }
    // Position and size are compared for the top-level window, because that is the window whose
    // geometry the window manager decides; the widget inside follows it.
    QWidget* top = widget->window();
    const QString geometry = NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                           {QStringLiteral("-id"), QString::number(top->winId())});
    const auto field = [&](const char* name)
    {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("%1:\\s*(-?\\d+)").arg(QLatin1String(name)))
                .match(geometry);
        // A field that is missing, as after a failed query, reads as -1. No widget has a width of
        // -1, so such a result cannot equal the placed rectangle.
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const QRect shown(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                      field("Width"), field("Height"));
    // Both rectangles describe the area inside the window frame. They can be equal only while one
    // Qt pixel is one screen pixel.
    const QRect placed(top->mapToGlobal(QPoint(0, 0)), top->size());
    const bool mapped = geometry.contains(QStringLiteral("Map State: IsViewable"));
    if (seen != nullptr)
        *seen = QStringLiteral("mapped %1, on the screen %2,%3 %4x%5, placed %6,%7 %8x%9")
                    .arg(mapped)
                    .arg(shown.x())
                    .arg(shown.y())
                    .arg(shown.width())
                    .arg(shown.height())
                    .arg(placed.x())
                    .arg(placed.y())
                    .arg(placed.width())
                    .arg(placed.height());
    return mapped && shown == placed;
}

bool NDStackHarness::Clickable(QWidget* widget, int timeoutMs)
{
    // Events run between the polls and may delete the widget; the QPointer then turns null instead
    // of dangling.
    QPointer<QWidget> watched(widget);
    QRect last;
    QString seen;
    const bool clickable = NDTestWaitUntil(
        [&]
        {
            if (watched.isNull())
            {
                seen = QStringLiteral("gone");
                return false;
            }
            const bool shown = ShownWherePlaced(watched, &seen);
            const QRect here(watched->mapToGlobal(QPoint(0, 0)), watched->size());
            // The place must be the same in two polls in a row, so a window still moving is not
            // clicked. With x at 10, 30 and 30 the first two polls fail and the third passes.
            const bool still = here == last;
            last = here;
            return shown && still;
        },
        timeoutMs);
    // Records the reason at once, as the callers pass on no more than false.
    if (!clickable)
        ADD_FAILURE() << "never clickable: " << seen.toStdString();
    return clickable;
}

bool NDStackHarness::ClickAt(QWidget* widget, QPoint local, int button)
{
    if (widget == nullptr || !Clickable(widget))
        return false;
    // Mapped only after the wait, during which the widget may have moved.
    return ClickGlobal(widget->mapToGlobal(local), button);
}

bool NDStackHarness::ClickGlobal(QPoint global, int button)
{
    // Clicks without checking what lies at the point, for targets that have no widget here, such
    // as the tray icon. No click is sent if the pointer could not be moved.
    return NDXProbe::MouseMoveGlobal(global) && NDXProbe::Click(button);
}

bool NDStackHarness::FeedMicrophone(const std::string& fifo, int hz)
{
    // One second at 32000 samples of 16 bits in one channel makes 64000 bytes. As hz is an
    // integer, that second holds whole periods: 440 Hz gives 440 of them.
    const QString second = QString::fromStdString(sound.Directory()) + QStringLiteral("/tone.raw");
    // A whole number of periods, so that it repeats seamlessly; amplitude 0.25.
    if (QProcess::execute(
            QStringLiteral("sox"),
            {"-q", "-n", "-r", "32000", "-e", "signed-integer", "-b", "16", "-c", "1", "-t", "raw",
             second, "synth", "1", "sine", QString::number(hz), "vol", "0.25"}) != 0)
        return false;
    // The feeder runs on after this method returns and is killed in the destructor; success means
    // only that it started.
    feed_ = std::make_unique<QProcess>();
    feed_->start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                 {QStringLiteral("-c"), QString::fromLatin1(kNDHostPacedPipeFeed), second,
                  QString::fromStdString(fifo)});
    return feed_->waitForStarted(kWaitMs);
}

QPoint NDStackHarness::TrayIconCentre() const
{
    QSystemTrayIcon* icon = application_ != nullptr ? application_->GetTrayIcon() : nullptr;
    // A null point means that there is no icon or that its place is not known yet, which lets
    // ChooseTrayEntry simply poll for another value.
    if (icon == nullptr || !icon->geometry().isValid() || icon->geometry().isEmpty())
        return QPoint();
    return icon->geometry().center();
}

::testing::AssertionResult NDStackHarness::ChooseTrayEntry(const char* key)
{
    QMenu* menu = application_ != nullptr ? application_->GetTrayMenu() : nullptr;
    if (menu == nullptr)
        return ::testing::AssertionFailure() << "no tray menu";
    // Entries are found by their translated text, so the key works in whatever language is
    // installed, but the text must match the action's exactly.
    const QString text = QCoreApplication::translate("QTND", key);
    QAction* entry = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == text)
            entry = action;
    if (entry == nullptr)
        return ::testing::AssertionFailure() << "no tray entry " << text.toStdString();
    QPoint icon;
    if (!NDTestWaitUntil(
            [&]
            {
                icon = TrayIconCentre();
                return !icon.isNull();
            },
            kWaitMs))
        return ::testing::AssertionFailure() << "the tray icon has no place";
    // Button 3 is the right mouse button in X. The menu must be visible before the positions of
    // its entries mean anything on the screen.
    if (!ClickGlobal(icon, 3) || !NDTestWaitUntil([&] { return menu->isVisible(); }, kWaitMs))
        return ::testing::AssertionFailure() << "the tray menu did not open";
    // A click on a disabled entry would do nothing, and the test would fail later with a less
    // telling message.
    if (!NDTestWaitUntil([&] { return entry->isEnabled(); }, kWaitMs))
        return ::testing::AssertionFailure() << text.toStdString() << " is not enabled";
    // The entry's rectangle is relative to the menu and is mapped to the screen first. Success
    // means that the click was sent, not that the action has already run.
    if (!ClickGlobal(menu->mapToGlobal(menu->actionGeometry(entry).center())))
        return ::testing::AssertionFailure() << "the entry could not be clicked";
    return ::testing::AssertionSuccess();
}

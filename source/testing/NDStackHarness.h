#pragma once
// Test support: the whole desktop stack in the test program's own process. It runs the program's
// start-up (the application object with its controller, tray, client bridge and the real client
// library on the program's helper port) under the suite's X server with trayer as the tray host
// and openbox as the window manager, beside the outside services: the portal stand-in, scripted
// here with one account and what a test adds, and one scripted manager. Windows are found by their
// titles and driven from outside (xwininfo, xdotool, import).
//
// One harness per process: the application object and the client library are made once, so a
// suite using it either gets one CTest entry and one process per test, each with folders of its
// own, or makes the harness in its suite-wide set-up and shares the one program among its tests
// (source/CMakeLists.txt). Everything runs on the test's (the GUI) thread; every wait polls
// with the event loop running.

#include <gtest/gtest.h>

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "PortalStandin.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxTestPulseServer.h"

class NDApplication;
class NDController;
class QWidget;

// The account the harness signs in with.
struct NDStackAccount
{
    std::string user = "alice";
    std::string password = "pa55-word";
    std::string entityId = "alice-entity";
    std::string displayName = "Alice A";
};

// A portal directory entity as the portal writes it, its elements in the schema's order; only
// the fields set are written, beside the five the schema requires.
struct NDStackEntity
{
    std::string entityId;
    std::string type = "Member";  // "Member", "Room" or "Legacy"
    std::string displayName;
    std::string extension = "4000";
    std::string participantId;
    std::string ownerId;
    std::string email;
    std::string memberStatus;  // "Online", "Offline", ...; empty: not written
    std::string memberMode;    // "Available", "Away", "DoNotDisturb"
    std::string roomStatus;    // rooms: "Empty", "Occupied", "Full"
    bool roomMode = false;     // rooms: write the room mode
    bool locked = false;
    bool hasPin = false;
    std::string roomUrl;

    std::string Xml() const;
};

// "<ns:total>N</ns:total>" and the entities: a counted list's content.
std::string NDStackEntityList(const std::vector<NDStackEntity>& entities, int total = -1);

class NDStackHarness
{
public:
    // `name` makes the portal's prefix; `soundModules` the sound server's devices (a null
    // speaker and microphone when empty).
    explicit NDStackHarness(const std::string& name,
                            const std::vector<std::string>& soundModules = {});
    ~NDStackHarness();
    NDStackHarness(const NDStackHarness&) = delete;
    NDStackHarness& operator=(const NDStackHarness&) = delete;

    // The stand-ins: the manager acknowledging every notification, the portal with the account
    // (its sign-in naming the manager, no banners) and nothing else.
    ::testing::AssertionResult Prepare();
    // One answer of the portal's two user services to the action (the requests whose body holds
    // `match` only, when given), from then on: the member and what it holds.
    bool Answer(const std::string& action, const std::string& member, const std::string& content,
                const std::string& match = std::string());
    // The program's start-up: the application object, the tray host, set-up; then the login
    // window is awaited. Fatal failures through the result.
    ::testing::AssertionResult Start();
    // Types the portal's address, the user and the password into the login window and presses
    // Return; then plays the manager's side of the sign-in (updates started, the user bound).
    ::testing::AssertionResult SignIn();
    // The favourites window shown, titled as after the sign-in.
    ::testing::AssertionResult WaitForFavourites();
    // Ends the application object (the controller ends the bridge and the library).
    void Stop();

    NDApplication* Application() const { return application_; }
    NDController* Controller() const;
    const NDStackAccount& Account() const { return account_; }
    // The address typed into the login window: host, port and prefix, without a scheme.
    QString PortalAddress() const;
    // "127.0.0.1:<port>" as the favourites window's title shows the portal.
    QString PortalHost() const;

    // The SOAP actions the stand-in received under the prefix, in order, and the request bodies
    // of one action.
    std::vector<std::string> Actions();
    std::vector<std::string> Bodies(const std::string& action);
    // Waits until the stand-in has received the action (a request whose body holds `match`).
    bool WaitForRequest(const std::string& action, const std::string& match = std::string(),
                        int timeoutMs = 20000);
    // A manager command with a message id of its own on the sign-in's connection.
    bool ManagerCommand(const std::string& content);
    // Whether the manager received a document holding the text on the sign-in's connection.
    bool ManagerReceived(const std::string& text, int timeoutMs = 20000);

    // The program's windows whose title matches the pattern, from the X server's tree (window
    // ids, decimal), mapped or not.
    static QStringList WindowsByTitle(const QString& pattern);
    static bool Mapped(const QString& window);
    // Waits until exactly one mapped window has a title matching the pattern; its id.
    static QString WaitForWindow(const QString& pattern, int timeoutMs = 60000);
    // Moves the pointer to the widget's point and clicks (button 1 left, 3 right), once the widget
    // is where the click will find it (Clickable); false when it never was or the click failed.
    static bool ClickAt(QWidget* widget, QPoint local, int button = 1);
    // Waits until the widget is shown in a window the X server has mapped where the program
    // placed it, and the widget's place on the screen is the same on two reads in a row: a
    // window mapped or moved late, or a layout still settling, would take a click aimed by the
    // program's own geometry elsewhere.
    static bool Clickable(QWidget* widget, int timeoutMs = 60000);
    // Whether the widget is shown in a window the X server has mapped where the program placed
    // it (one read); `seen` tells what was found.
    static bool ShownWherePlaced(QWidget* widget, QString* seen = nullptr);
    static bool ClickGlobal(QPoint global, int button = 1);
    // Feeds a sine of the frequency (one second made by sox, repeated) into a pipe source's FIFO
    // at the real-time rate, until the harness ends; false when sox or the feed failed.
    bool FeedMicrophone(const std::string& fifo, int hz);

    // The tray icon's middle on the screen; null while the tray host has not placed it.
    QPoint TrayIconCentre() const;
    // Right-clicks the tray icon and clicks the menu's entry whose text is the key's.
    ::testing::AssertionResult ChooseTrayEntry(const char* key);

    const std::string prefix;
    PortalStandin standin;
    RuxCsEmcpScriptedManager manager;
    RuxTestPulseServer sound;
    long connection = -1;
    uint32_t nextCommand = 700;

private:
    NDStackAccount account_;
    NDApplication* application_ = nullptr;
    std::unique_ptr<QProcess> tray_;
    std::unique_ptr<QProcess> feed_;
    bool resources_ = false;
    bool windowManager_ = false;
};

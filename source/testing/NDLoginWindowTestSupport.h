#pragma once
// Shared by the login window's tests: the controller over the recording bridge, with a cache of
// remembered portals made from a portal-history record as the client library writes it, the login
// window made, wired and shown by the controller's own ShowLoginWindow, the English catalogue,
// and readers of what the window sent on to the bridge.

#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDRequestResponse.h"

class NDController;
class NDLoginWindow;
class NDRecordingBridge;
class NDRequestResponsePortalHistory;

// A portal-history answer with one slot per entry ("portal=...&un=...").
NDRequestResponsePortalHistory* NDTestPortalHistory(const std::vector<std::string>& entries);

class NDLoginWindowHarness
{
public:
    // The cache holds the entries (none: no cache at all); show false leaves the window unmade.
    explicit NDLoginWindowHarness(const std::vector<std::string>& history = {}, bool show = true);
    // Frees what the bridge holds, deletes the controller (and its window) and checks that no
    // message outlived the test.
    ~NDLoginWindowHarness();
    NDLoginWindowHarness(const NDLoginWindowHarness&) = delete;
    NDLoginWindowHarness& operator=(const NDLoginWindowHarness&) = delete;

    // Runs the GUI thread's queue and the bridge's; the types the bridge holds, in order.
    std::vector<int> Types();
    // Takes everything the bridge holds; the caller owns it.
    std::vector<std::unique_ptr<NDRequestResponse>> TakeAll();
    // Frees what the bridge holds.
    void Drop();
    // Sends an answer from the bridge's thread, as the client bridge does, and lets the GUI
    // thread route it.
    void Answer(NDRequestResponse* answer);
    // Types the portal (through the portal box's edit signal), user name and password.
    void Fill(const QString& portal, const QString& user, const QString& password);
    // Clicks the login button and waits for the request the window sends when the button's
    // animation is over; the request, owned by the caller, or null.
    std::unique_ptr<NDRequestResponse> SignIn();

    NDTestEnglishCatalogue catalogue;
    int liveBefore = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
    NDLoginWindow* window = nullptr;
};

// Whether the window moves away from where it stood and comes back there, its shake over, within
// the time; the widest move away from there, sideways, when asked for. The wait ends as soon as
// the shake is over; it is long because a busy machine runs the animation late.
constexpr int kNDTestShakeWaitMs = 60000;
bool NDTestWindowShakes(QWidget* window, int timeoutMs = kNDTestShakeWaitMs,
                        int* widestMove = nullptr);

// One client bridge over the real client library in a process of its own, for the tests that need
// the library itself (one library per process). Started by the test with its own HOME,
// XDG_RUNTIME_DIR and helper port:
//   NDBridgeHost <helper port>
//   NDBridgeHost program          the program's own bridge (helper port 63457, no event lines)
// Standard output, one line each, flushed at once:
//   "log <level> <message>"          every desktop log line (category "AppGui")
//   "lib <level> <category> <message>"   the library's warnings and failures (every line up to
//                                    level ND_BRIDGE_HOST_LIB_LEVEL when set, to follow a failure)
//   "exception <headline>", "advice <advice>"   when the bridge does not start (status 1)
//   "control <port>"                 the line-based control socket on 127.0.0.1
//   "answer what=<kind> type=<n> id=<n> status=<n> error=<n> stamped=<0|1> thread=<name>"
//                                    each answer, notification or question the harness records
//   "event <0|1> <number>"           each published (0) or private (1) out-event, as the bridge's
//                                    slot takes it
//   "ended"                          after the bridge is gone (status 0)
// A quit answer of kind 2 (the bridge's go-ahead) ends the host in order, as it ends the program.
// Control commands, one per line: "send <type>" sends a request of the type's message class;
// "favorites" a favourites request, "search <text>" a directory search, "lock <room entity id>
// <1|0>" a lock (1) or unlock (0) of the room, "attendees [<room entity id>]" the in-call attendee
// list (with a room: the portal's list of its conference); "volume <target> <value>" a
// set-volume-or-mute request, "level <query type>" a level query (its answer line ends with "
// value=<n>"); "login <portal> <user> <password> [unverified]" a login request as the login window
// sends it (the last word: the user's decision to sign in despite an unverified server); "call
// <entity id> <name>" a direct call to a directory contact, "accept" or "decline" the answer to a
// ringing call, "leave" the leave request; "window [<x> <y>]" shows a plain video widget of 640x360
// (its top left at x, y on the screen, 0, 0 without them) and registers it as the call window's
// video area (answered "window 0x<X window id, hex> registered=<0|1>"; needs
// QT_QPA_PLATFORM=xcb; hosts that share an X server without a window manager place their areas
// apart, since an area hidden under another one keeps none of the pictures drawn into it),
// "sound <WAV path>" a play-sound request (play once) of the file; "room <type> <operation>
// <room id> [<value>]" a room-link, room-PIN or moderator-PIN setting, "invite <content type>
// <room id>" an invitation request (caller 3), "roomlinks <0|1>" the room-link options with the
// at-start-up flag, "guest <portal> <room key> <name> [<PIN>]" the room-link window's guest join,
// "webproxy <operation> [<save 0|1> <user> <password>]" the web-proxy dialog's request, "update
// <operation> [<address> <path>]" a software-update request; "chat <text>" a group chat of the
// rest of the line, "pin
// <uri>" the pin of the participant, "camera <uri>" the control of its camera, "fecc <uri>
// <command>" a camera command to it, "meeting <operation> <participant id>" a meeting-control
// request of the call window, "page <page>" the call window's or the account menu's request
// for a portal page (0 meeting control, 1 the account); "shareables" the list of what can be
// shared, "share <screen index>" the start of the user's share of that screen (1 the first),
// "unshare" its stop; "stats <operation>" a call-statistics request of that operation; "portal
// <text>" types the text into the portal box of a login window of the host's own (made on first
// use; the answers to its probes go to it), "signin <user> <password>" types them into that window
// and presses Return, "timeout" runs its sign-in time-out, "forgot" tells its forgot-password link
// ("link enabled=<0|1> text=<the label's text>") and clicks it when enabled, and the browser the
// desktop is asked to open it in tells "opened <address>"; "filter <expression>" the log filter
// window's request with the rest of the line as typed (blanks kept; "filter" alone an empty
// expression), "ndlog <level> <text>" a desktop log line of that level, written on the bridge's
// thread once the requests sent before have been handled; "quit" ends the host in order. A login
// answer's line ends with " user=<user> display=<display name> kind=<login kind> guest=<0|1>", a
// quit answer's with " kind=<quit kind>", an incoming-call question's with " event=<call event>
// caller=<name>", a call request's with " join=<join status> outcome=<outcome>", a volume-or-mute
// message's with " device=<device type> value=<value>", a favourites answer's with " n=<entries>
// contacts=<n> rooms=<n> distinct=<distinct entity ids>", a search page's with " n=<entries>
// first=<0|1> last=<0|1> added=<n> fetch=<n> total=<n>", a room-lock message's with " op=<lock
// operation> locked=<0|1> room=<room id>", an attendee list's with " n=<attendees> names=<display
// name,...> ids=<participant id,...> uris=<uri,...>" (in the same order), a configuration answer's
// with " kind=<kind> media=<low>-<high> validate=<0|1> proxy=<address>:<port> video=<preference>
// tone=<0|1> proxypw=<text> speakers=<count> selected=<microphone>/<speaker>/<camera>". "config
// <kind>" reads a section; "save <low> <high> <validate> <proxy address> <proxy port> <proxy
// password> <tone> <microphone> <speaker> <camera> [manual]" saves those fields with 720p15 (with
// "manual" the proxy server typed, not the system's), the rest as a fresh request holds them. A
// guest join's answer line ends with " result=<result>", a web-proxy answer's with
// " op=<operation> user=<user> password=<empty, marker or other>", a page address's with
// " kind=<kind> portal=<portal> url=<link or address>".
// A statistics answer's line ends with " op=<operation> rxvideo=<video
// receive rate> n=<participants> parts=<index>|<display name>|<URI>|<video receive rate>|<decoded
// frame rate>;..." (one entry a participant, in the answer's order). Also: a chat message's with "
// incoming=<0|1> uri=<uri> name=<sender name> text=<text>", a pin's with " action=<pin action>
// uri=<uri>", a lecture message's with " notification=<n> presenter=<presenter>", a room setting's
// with " op=<operation> value=<value>", an invitation's with " state=<invitation state>
// subject=<subject> body=<body>", a room-link prompt's with " portal=<portal> key=<room key>
// acknowledged=<0|1>", a software update's with " op=<operation> state=<download state>
// progress=<percent> version=<tag> link=<address>", a share message's with " action=<action>
// own=<0|1> screens=<screens listed> uri=<share URI> name=<sharer>". With
// ND_BRIDGE_HOST_ADD_SHARE_MS=<ms> the bridge holds an added share back for that long before it
// tells of it (3000 otherwise). With ND_BRIDGE_HOST_CAMERA="<low> <high>" the host's only camera is
// the fake V4L2 layer's
// "/dev/video0" (YUYV 640x480 at 15 a second), installed before the library starts: while it
// streams, every picture is flat, its byte (and so its luma) moving from <low> to <high> and back
// over four seconds. With ND_BRIDGE_HOST_DOWNLOAD_MS=<ms> the bridge's file-download watchdog
// takes that interval in place of the program's. With ND_BRIDGE_HOST_HOLD_BUS_THREAD_END set, the
// toolkit's D-Bus thread ends only after the exit has passed the libraries' clean-up (told as
// "held bus thread" when the event loop ends, "held none" without such a thread).

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHostAddress>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "NDContact.h"
#include "NDController.h"
#include "NDControllerHarness.h"
#include "NDGUIException.h"
#include "NDKeepGlDriver.h"
#include "NDLeakCheckBeforeExit.h"
#include "NDLog.h"
#include "NDLoginWindow.h"
#include "NDNabroClientPlugIn.h"
#include "NDParticipantStatistics.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseWebProxy.h"
#include "NDRequestTypes.h"
#include "RuxAllocator.h"
#include "RuxFakeV4l2.h"
#include "RuxLog.h"
#include "RuxOs.h"

// fontconfig keeps its configuration state for the process (as in the test program).
// The GL software driver is kept loaded (see NDKeepGlDriver).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

// Under ThreadSanitizer: libraries that are not instrumented order their own threads with locks
// it cannot see (as the library's integration program says of libpulse and Mesa): Mesa's software
// renderer behind the library's scene, libpulse's socket reads and recycled blocks, and the
// toolkit's X11 platform over libxcb.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\nrace:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\n"
           "race:pa_mutex_lock\nrace:pa_tagstruct\nrace:libQt6XcbQpa.so\nrace:libxcb.so\n";
}

namespace
{
void NDBridgeHostSay(const QString& line)
{
    printf("%s\n", line.toLocal8Bit().constData());
    fflush(stdout);
}

void NDBridgeHostLog(RuxLogListener*, const RuxLogRecord* record)
{
    const char* category = RuxLogGetCategoryName(record->category);
    if (category == nullptr || qstrcmp(category, "AppGui") != 0)
    {
        // The library's own warnings and failures tell why a start failed.
        static const int shown = qEnvironmentVariableIsSet("ND_BRIDGE_HOST_LIB_LEVEL")
                                     ? qEnvironmentVariableIntValue("ND_BRIDGE_HOST_LIB_LEVEL")
                                     : 2;
        if (static_cast<int>(record->level) <= shown)
            NDBridgeHostSay(QStringLiteral("lib %1 %2 %3")
                                .arg(record->level)
                                .arg(QString::fromLatin1(category ? category : ""))
                                .arg(QString::fromLocal8Bit(record->message)));
        return;
    }
    NDBridgeHostSay(QStringLiteral("log %1 %2")
                        .arg(record->level)
                        .arg(QString::fromLocal8Bit(record->message)));
}

// What the desktop was asked to open in a browser, told as "opened <address>".
class NDBridgeHostBrowser : public QObject
{
    Q_OBJECT

public:
    NDBridgeHostBrowser()
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
    ~NDBridgeHostBrowser() override
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

public Q_SLOTS:
    void Open(const QUrl& url) { NDBridgeHostSay(QStringLiteral("opened ") + url.toString()); }
};

// The test camera and the thread that fills its pictures while it streams.
class NDBridgeHostCamera
{
public:
    NDBridgeHostCamera(int low, int high)
    {
        RuxFakeV4l2::Node node;
        node.card = "Bridge Test Camera";
        node.formats = {{v4l2_fourcc('Y', 'U', 'Y', 'V'),
                         {RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 15)})}}};
        node.bufferLength = 640 * 480 * 2;
        fake_.AddNode("/dev/video0", node);
        feeder_ = std::thread(
            [this, low, high]
            {
                // 60 pictures: 30 up, 30 down.
                constexpr int kSteps = 30;
                auto next = std::chrono::steady_clock::now();
                for (uint64_t n = 0; feeding_; ++n)
                {
                    const int step = static_cast<int>(n % (2 * kSteps));
                    const int at = step < kSteps ? step : 2 * kSteps - step;
                    timeval now;
                    gettimeofday(&now, nullptr);
                    fake_.Fill("/dev/video0", now,
                               static_cast<uint8_t>(low + (high - low) * at / kSteps));
                    next += std::chrono::milliseconds(1000 / 15);
                    std::this_thread::sleep_until(next);
                }
            });
    }
    ~NDBridgeHostCamera()
    {
        feeding_ = false;
        feeder_.join();
    }
    NDBridgeHostCamera(const NDBridgeHostCamera&) = delete;
    NDBridgeHostCamera& operator=(const NDBridgeHostCamera&) = delete;

private:
    RuxFakeV4l2 fake_;  // before the device layer starts, gone after it stopped
    std::atomic<bool> feeding_{true};
    std::thread feeder_;
};
}  // namespace

// The toolkit's table of hooks for tools (its header is not installed): after its version and
// size, the functions it calls as each object is made (3) and destroyed (4).
extern quintptr qtHookData[];

namespace
{
// With ND_BRIDGE_HOST_HOLD_BUS_THREAD_END set, the toolkit's D-Bus thread is held at its very end
// (where its thread-local objects go, before its thread-specific data is freed) until the exit
// has passed the libraries' own clean-up, and the exit then waits until that thread is gone: the
// order in which a busy machine ends it now and then. Told as "held bus thread" once the thread
// is held, "held none" when the toolkit runs no such thread.
namespace NDBridgeHostBusEnd
{
constexpr int kDeadlineMs = 120000;
constexpr int kHookVersion = 0;
constexpr int kHookSize = 1;
constexpr int kHookAdd = 3;
constexpr int kHookRemove = 4;

// Read during the exit, after the libraries' clean-up: all of them are trivially destroyed.
std::atomic<bool> armed{false};
std::atomic<bool> exitPassedLibraries{false};
std::atomic<pid_t> heldThread{0};

// Every object of the toolkit's while the hooks are ours, to find the thread's own object.
std::mutex objectsLock;
std::unordered_set<QObject*>* objects = nullptr;
quintptr previousAdd = 0;
quintptr previousRemove = 0;

void Added(QObject* object)
{
    {
        std::lock_guard<std::mutex> lock(objectsLock);
        if (objects)
            objects->insert(object);
    }
    if (previousAdd)
        reinterpret_cast<void (*)(QObject*)>(previousAdd)(object);
}

void Removed(QObject* object)
{
    {
        std::lock_guard<std::mutex> lock(objectsLock);
        if (objects)
            objects->erase(object);
    }
    if (previousRemove)
        reinterpret_cast<void (*)(QObject*)>(previousRemove)(object);
}

bool PollFor(bool (*done)(), int timeoutMs)
{
    for (int waited = 0; !done(); waited += 2)
    {
        if (waited >= timeoutMs)
            return false;
        usleep(2000);
    }
    return true;
}

bool HeldThreadGone()
{
    char task[64];
    snprintf(task, sizeof task, "/proc/self/task/%d", static_cast<int>(heldThread.load()));
    struct stat entry;
    return stat(task, &entry) != 0;
}

struct HeldEnd
{
    ~HeldEnd()
    {
        if (armed.load())
            PollFor([] { return exitPassedLibraries.load(); }, kDeadlineMs);
    }
};
thread_local HeldEnd heldEnd;

// Registered before any library's initializer runs, after the sanitizer's own (its entry comes
// first): at the exit it runs after the libraries' clean-up and before the sanitizer's check.
void LetTheThreadEnd()
{
    if (!armed.load())
        return;
    exitPassedLibraries.store(true);
    PollFor(HeldThreadGone, kDeadlineMs);
}

void RegisterLetTheThreadEnd()
{
    atexit(LetTheThreadEnd);
}
__attribute__((section(".preinit_array"),
               used)) void (*const registerLetTheThreadEnd)() = RegisterLetTheThreadEnd;

// Before the application object, so that the thread's object, made as the first event loop
// runs, is among those seen.
void Watch()
{
    if (qtHookData[kHookVersion] < 1 || qtHookData[kHookSize] <= kHookRemove)
        return;
    objects = new std::unordered_set<QObject*>;
    previousAdd = qtHookData[kHookAdd];
    previousRemove = qtHookData[kHookRemove];
    qtHookData[kHookAdd] = reinterpret_cast<quintptr>(&Added);
    qtHookData[kHookRemove] = reinterpret_cast<quintptr>(&Removed);
}

void Hold()
{
    QObject* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(objectsLock);
        for (QObject* object : objects ? *objects : std::unordered_set<QObject*>())
            if (qstrcmp(object->metaObject()->className(), "QDBusConnectionManager") == 0)
                thread = object;
    }
    // The thread's object lives in the thread itself: its events run there.
    if (thread)
        QMetaObject::invokeMethod(
            thread,
            []
            {
                (void)&heldEnd;
                heldThread.store(static_cast<pid_t>(syscall(SYS_gettid)));
            },
            Qt::BlockingQueuedConnection);
    armed.store(heldThread.load() != 0);
    if (objects)
    {
        qtHookData[kHookAdd] = previousAdd;
        qtHookData[kHookRemove] = previousRemove;
        std::lock_guard<std::mutex> lock(objectsLock);
        delete objects;
        objects = nullptr;
    }
    NDBridgeHostSay(armed.load() ? QStringLiteral("held bus thread") : QStringLiteral("held none"));
}
}  // namespace NDBridgeHostBusEnd
}  // namespace

int main(int argc, char** argv)
{
    NDKeepGlDriver();
    std::unique_ptr<NDBridgeHostCamera> camera;
    if (const QList<QByteArray> band = qgetenv("ND_BRIDGE_HOST_CAMERA").split(' ');
        band.size() == 2)
        camera = std::make_unique<NDBridgeHostCamera>(band[0].toInt(), band[1].toInt());
    if (!RuxOsInitialize())
        return 3;
    RuxLogListener listener;
    RuxLogListenerConstruct(&listener, &NDBridgeHostLog, nullptr, RuxAllocatorGetDefault());
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "all", false);
    RuxLogAddListener(&listener);
    int status = 0;
    const bool holdBusThreadEnd = qEnvironmentVariableIsSet("ND_BRIDGE_HOST_HOLD_BUS_THREAD_END");
    if (holdBusThreadEnd)
        NDBridgeHostBusEnd::Watch();
    {
        QApplication application(argc, argv);
        NDBridgeOptions options;
        options.helperPort = argc > 1 ? QByteArray(argv[1]).toUInt() : 63457;
        if (const int watchdog = qEnvironmentVariableIntValue("ND_BRIDGE_HOST_DOWNLOAD_MS");
            watchdog > 0)
            options.timings.fileDownloadMs = watchdog;
        if (qEnvironmentVariableIsSet("ND_BRIDGE_HOST_ADD_SHARE_MS"))
            options.timings.addShareMs =
                qEnvironmentVariableIntValue("ND_BRIDGE_HOST_ADD_SHARE_MS");
        options.outEventSlotHook = [](bool privateEvent, uint32_t event, const void*, NabroUint)
        { NDBridgeHostSay(QStringLiteral("event %1 %2").arg(privateEvent ? 1 : 0).arg(event)); };
        std::unique_ptr<NDNabroClientPlugIn> bridge;
        try
        {
            // "program": the program's own bridge, as its controller makes it.
            if (argc > 1 && qstrcmp(argv[1], "program") == 0)
                bridge.reset(
                    static_cast<NDNabroClientPlugIn*>(NDController::ProgramBridgeFactory()()));
            else
                bridge = std::make_unique<NDNabroClientPlugIn>(NDRealClientApi(), options);
        }
        catch (const NDGUIException& exception)
        {
            NDBridgeHostSay(QStringLiteral("exception ") + exception.message);
            NDBridgeHostSay(QStringLiteral("advice ") + exception.advice);
            status = 1;
        }
        if (bridge)
        {
            NDControllerHarness harness(bridge.get());
            harness.describe = [](const NDRequestResponse* message)
            {
                if (auto* m = dynamic_cast<const NDRequestResponseQueryMicVolumeGain*>(message))
                    return QStringLiteral(" value=%1").arg(m->GetValue());
                if (auto* m =
                        dynamic_cast<const NDRequestResponseGetOrUpdateConfiguration*>(message))
                {
                    return QStringLiteral(
                               " kind=%1 media=%2-%3 validate=%4 proxy=%5:%6 "
                               "video=%7 tone=%8 proxypw=%9 speakers=%10 selected=%11/%12/%13")
                        .arg(m->GetGoucRequestType())
                        .arg(m->GetNetworkMediaPortRangeFrom())
                        .arg(m->GetNetworkMediaPortRangeTo())
                        .arg(m->GetNetworkValidateServerCertificate() ? 1 : 0)
                        .arg(m->GetNetworkProxyserverAddress())
                        .arg(m->GetNetworkProxyServerPort())
                        .arg(m->VideoPreferenceFromFlags(-1))
                        .arg(m->GetOptionsPlayToneForParticipants() ? 1 : 0)
                        .arg(m->GetNetworkWebProxyPassword())
                        .arg(m->GetDevicesSpeakers().size())
                        .arg(m->GetDevicesSelectedMicrophone())
                        .arg(m->GetDevicesSelectedSpeaker())
                        .arg(m->GetDevicesSelectedCamera());
                }
                if (auto* m = dynamic_cast<const NDRequestResponseGetCallStatistics*>(message))
                {
                    QStringList parts;
                    for (int i = 0; i < m->GetParticipantCount(); ++i)
                    {
                        const auto p = m->GetParticipantStatistics(i);
                        QStringList values;
                        for (int v = 0; v < NDParticipantStatistics::kValueCount; ++v)
                            values << QString::number(p->GetValue(v));
                        parts << QStringLiteral("%1|%2|%3|%4|%5|%6")
                                     .arg(p->GetIndex())
                                     .arg(p->GetName(), p->GetAddress())
                                     .arg(p->GetValue(2))
                                     .arg(p->GetValue(7))
                                     .arg(values.join(','));
                    }
                    return QStringLiteral(" op=%1 rxvideo=%2 rxaudio=%3 n=%4 parts=%5")
                        .arg(m->GetOperation())
                        .arg(m->GetBandwidthReceiveVideoActual())
                        .arg(m->GetBandwidthReceiveAudioActual())
                        .arg(m->GetParticipantCount())
                        .arg(parts.join(';'));
                }
                if (auto* m = dynamic_cast<const NDRequestResponseSetVolumeOrMute*>(message))
                    return QStringLiteral(" device=%1 value=%2")
                        .arg(static_cast<int>(m->GetDeviceType()))
                        .arg(m->GetValue());
                if (auto* m = dynamic_cast<const NDRequestResponseCallJoinInvite*>(message))
                    return QStringLiteral(" join=%1 outcome=%2")
                        .arg(m->GetJoinStatus())
                        .arg(m->GetOutcomeType());
                if (auto* m = dynamic_cast<const NDRequestResponseIncomingCall*>(message))
                    return QStringLiteral(" event=%1 caller=%2")
                        .arg(m->GetCallEvent())
                        .arg(m->GetCallerName());
                // A search page is a favourites list too: asked first.
                if (auto* m = dynamic_cast<const NDRequestResponseContactSearch*>(message))
                    return QStringLiteral(" n=%1 first=%2 last=%3 added=%4 fetch=%5 total=%6")
                        .arg(m->GetContactCount())
                        .arg(m->IsFirstBatch() ? 1 : 0)
                        .arg(m->IsLastBatch() ? 1 : 0)
                        .arg(m->GetAddedCount())
                        .arg(m->GetFetchCount())
                        .arg(m->GetTotalOnPortal());
                if (auto* m = dynamic_cast<const NDRequestResponseBuddyList*>(message))
                {
                    QSet<QString> ids;
                    for (const NDContact& contact :
                         const_cast<NDRequestResponseBuddyList*>(m)->GetContacts())
                        ids.insert(contact.GetEntityID());
                    return QStringLiteral(" n=%1 contacts=%2 rooms=%3 distinct=%4")
                        .arg(m->GetContactCount())
                        .arg(m->GetContactsAdded())
                        .arg(m->GetRoomsAdded())
                        .arg(ids.size());
                }
                if (auto* m = dynamic_cast<const NDRequestResponseRoomLock*>(message))
                    return QStringLiteral(" op=%1 locked=%2 room=%3")
                        .arg(m->GetLockOperation())
                        .arg(m->IsLocked() ? 1 : 0)
                        .arg(m->GetRoomId());
                if (auto* m = dynamic_cast<const NDRequestResponseGetAttendeesList*>(message))
                {
                    QStringList names;
                    QStringList ids;
                    QStringList uris;
                    for (const NDAttendee& attendee :
                         const_cast<NDRequestResponseGetAttendeesList*>(m)->GetAttendees())
                    {
                        names << attendee.GetDisplayName();
                        ids << attendee.GetParticipantId();
                        uris << attendee.GetUri();
                    }
                    return QStringLiteral(" n=%1 names=%2 ids=%3 uris=%4")
                        .arg(uris.size())
                        .arg(names.join(','), ids.join(','), uris.join(','));
                }
                if (auto* m = dynamic_cast<const NDRequestResponseRoomUrlSetting*>(message))
                    return QStringLiteral(" op=%1 value=%2")
                        .arg(m->GetOperation())
                        .arg(m->GetUrl());
                // " refused" when the portal refused the PIN itself.
                if (auto* m = dynamic_cast<const NDRequestResponseRoomPinSetting*>(message))
                    return QStringLiteral(" op=%1%2 value=%3")
                        .arg(m->GetOperation())
                        .arg(m->IsValueRefused() ? QStringLiteral(" refused") : QString())
                        .arg(m->GetPin());
                if (auto* m =
                        dynamic_cast<const NDRequestResponseRoomModeratorPinSetting*>(message))
                    return QStringLiteral(" op=%1%2 value=%3")
                        .arg(m->GetOperation())
                        .arg(m->IsValueRefused() ? QStringLiteral(" refused") : QString())
                        .arg(m->GetPin());
                if (auto* m = dynamic_cast<const NDRequestResponsePromptForRoomLink*>(message))
                    return QStringLiteral(" portal=%1 key=%2 acknowledged=%3")
                        .arg(m->GetPortal(), m->GetRoomKey())
                        .arg(m->IsAcknowledged() ? 1 : 0);
                if (auto* m = dynamic_cast<const NDRequestResponseSoftwareUpdate*>(message))
                    return QStringLiteral(" op=%1 state=%2 progress=%3 version=%4 link=%5")
                        .arg(m->GetOperation())
                        .arg(m->GetDownloadState())
                        .arg(m->GetProgress())
                        .arg(m->GetPortalVersion(), m->GetDownloadUrl());
                // " unsupported" when the portal does not know the operation.
                if (auto* m = dynamic_cast<const NDRequestResponseInviteContent*>(message))
                    return QStringLiteral(" state=%1%2 subject=%3 body=%4")
                        .arg(m->GetReplyKind())
                        .arg(m->IsUnsupported() ? QStringLiteral(" unsupported") : QString())
                        .arg(m->GetSubject(), m->GetBody());
                if (auto* m = dynamic_cast<const NDRequestResponseScreenSharingAction*>(message))
                    return QStringLiteral(" action=%1 own=%2 screens=%3 uri=%4 name=%5")
                        .arg(m->GetAction())
                        .arg(m->IsOwnShare() ? 1 : 0)
                        .arg(const_cast<NDRequestResponseScreenSharingAction*>(m)
                                 ->GetScreens()
                                 .size())
                        .arg(m->GetParticipantUri(), m->GetShareName());
                if (auto* m = dynamic_cast<const NDRequestResponseChatMessage*>(message))
                    return QStringLiteral(" incoming=%1 uri=%2 name=%3 text=%4")
                        .arg(m->IsIncoming() ? 1 : 0)
                        .arg(m->GetParticipantUri(), m->GetSenderName(), m->GetText());
                if (auto* m = dynamic_cast<const NDRequestResponsePin*>(message))
                    return QStringLiteral(" action=%1 uri=%2")
                        .arg(m->GetPinAction())
                        .arg(m->GetAttendeeUri());
                if (auto* m = dynamic_cast<const NDRequestResponseLecture*>(message))
                    return QStringLiteral(" notification=%1 presenter=%2")
                        .arg(m->GetNotification())
                        .arg(m->GetPresenter());
                if (auto* m = dynamic_cast<const NDRequestResponseJoinLinkAsGuest*>(message))
                    return QStringLiteral(" result=%1").arg(m->GetResult());
                if (auto* m = dynamic_cast<const NDRequestResponseWebProxy*>(message))
                {
                    // The typed password is never printed: only whether it is the marker.
                    const QString password = m->GetPassword();
                    return QStringLiteral(" op=%1 user=%2 password=%3")
                        .arg(m->GetOperation())
                        .arg(m->GetUserName())
                        .arg(password.isEmpty() ? QString()
                             : password == QLatin1String(NDUnchangedPasswordMarker)
                                 ? QStringLiteral("marker")
                                 : QStringLiteral("other"));
                }
                if (auto* m =
                        dynamic_cast<const NDRequestResponseGetChangePasswordHtmlUrl*>(message))
                    return QStringLiteral(" kind=%1 portal=%2 url=%3")
                        .arg(m->GetUrlKind())
                        .arg(m->GetPortal(), m->GetUrl());
                if (auto* m = dynamic_cast<const NDRequestResponseQuit*>(message))
                    return QStringLiteral(" kind=%1").arg(m->GetQuitType());
                if (auto* m = dynamic_cast<const NDRequestResponseLogin*>(message))
                    return QStringLiteral(" user=%1 display=%2 kind=%3 guest=%4")
                        .arg(m->GetUserName(), m->GetDisplayName())
                        .arg(m->GetSignInSource())
                        .arg(m->IsGuestLogin() ? 1 : 0);
                return QString();
            };
            // The controller keeps an answered login: the bridge may still write to it.
            harness.keep = [](const NDRequestResponse* message)
            { return dynamic_cast<const NDRequestResponseLogin*>(message) != nullptr; };
            // The login window of "portal" and its browser: the probes' answers go to it.
            std::unique_ptr<NDLoginWindow> loginWindow;
            NDBridgeHostBrowser browser;
            harness.take = [&loginWindow](NDRequestResponse* message)
            {
                const int type = message->GetRequestType();
                if (!loginWindow || (type != ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL &&
                                     type != ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE))
                    return false;
                loginWindow->OnResponse(message);
                return true;
            };
            std::unique_ptr<QWidget> videoArea;
            QTcpServer control;
            control.listen(QHostAddress::LocalHost, 0);
            size_t reported = 0;
            QTimer answers;
            QObject::connect(
                &answers, &QTimer::timeout, &answers,
                [&]
                {
                    const auto received = harness.ReceivedSoFar();
                    for (; reported < received.size(); ++reported)
                    {
                        const auto& r = received[reported];
                        NDBridgeHostSay(QStringLiteral("answer what=%1 type=%2 id=%3 status=%4 "
                                                       "error=%5 stamped=%6 thread=%7")
                                            .arg(r.what)
                                            .arg(r.type)
                                            .arg(r.requestId)
                                            .arg(r.status)
                                            .arg(r.errorCode)
                                            .arg(r.answerTimeStamped ? 1 : 0)
                                            .arg(r.thread) +
                                        r.fields);
                        // As the controller does: the bridge's go-ahead ends the application.
                        if (r.type == ND_REQUEST_TYPE_QUIT && r.fields == QStringLiteral(" kind=2"))
                            QCoreApplication::quit();
                    }
                });
            answers.start(20);
            QObject::connect(
                &control, &QTcpServer::newConnection, &control,
                [&]
                {
                    QTcpSocket* peer = control.nextPendingConnection();
                    QObject::connect(
                        peer, &QTcpSocket::readyRead, peer,
                        [&, peer]
                        {
                            while (peer->canReadLine())
                            {
                                const QByteArray raw = peer->readLine();
                                const QByteArray line = raw.trimmed();
                                if (line == "quit")
                                    QCoreApplication::quit();
                                else if (line == "filter" || raw.startsWith("filter "))
                                {
                                    // As the log filter window sends it: blanks kept.
                                    QByteArray text = raw.mid(7);
                                    if (text.endsWith('\n'))
                                        text.chop(1);
                                    auto* filter = new NDRequestResponseLogControl(0);
                                    filter->SetLogFilter(QString::fromUtf8(text));
                                    harness.Send(filter);
                                }
                                else if (line.startsWith("ndlog "))
                                {
                                    // Written on the bridge's thread, after every request sent
                                    // before it has been handled there.
                                    const QList<QByteArray> words = line.split(' ');
                                    const int level = words.value(1).toInt();
                                    const QString text =
                                        QString::fromUtf8(line.mid(7 + words.value(1).size()));
                                    QMetaObject::invokeMethod(
                                        bridge.get(),
                                        [level, text]
                                        { NDLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text); },
                                        Qt::QueuedConnection);
                                }
                                else if (line.startsWith("volume "))
                                {
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* request = new NDRequestResponseSetVolumeOrMute();
                                    request->SetDeviceType(
                                        static_cast<NDRequestResponseSetVolumeOrMuteType>(
                                            words.value(1).toInt()));
                                    request->SetValue(words.value(2).toInt());
                                    harness.Send(request);
                                }
                                else if (line.startsWith("level "))
                                {
                                    auto* query = new NDRequestResponseQueryMicVolumeGain();
                                    query->SetQueryType(line.mid(6).toInt());
                                    harness.Send(query);
                                }
                                else if (line.startsWith("login "))
                                {
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* login = new NDRequestResponseLogin(
                                        QString::fromUtf8(words.value(2)),
                                        QString::fromUtf8(words.value(3)),
                                        QString::fromUtf8(words.value(1)), true, false);
                                    login->SetLoginDespiteServerIdentityNotVerified(
                                        words.value(4) == "unverified");
                                    harness.Send(login);
                                }
                                else if (line.startsWith("room "))
                                {
                                    // A room setting as the room details window sends it.
                                    const QList<QByteArray> words = line.split(' ');
                                    const int type = words.value(1).toInt();
                                    NDRequestResponseRoomSetting* setting = nullptr;
                                    if (type == ND_REQUEST_TYPE_ROOM_URL_SETTING)
                                        setting = new NDRequestResponseRoomUrlSetting();
                                    else if (type == ND_REQUEST_TYPE_ROOM_PIN)
                                        setting = new NDRequestResponseRoomPinSetting();
                                    else if (type == ND_REQUEST_TYPE_ROOM_MODERATOR_PIN)
                                        setting = new NDRequestResponseRoomModeratorPinSetting();
                                    if (setting != nullptr)
                                    {
                                        setting->SetOperation(words.value(2).toInt());
                                        setting->SetRoomId(QString::fromUtf8(words.value(3)));
                                        const QString value = QString::fromUtf8(words.value(4));
                                        if (auto* pin =
                                                dynamic_cast<NDRequestResponseRoomPinSetting*>(
                                                    setting))
                                            pin->SetValue(value);
                                        else if (auto* moderator = dynamic_cast<
                                                     NDRequestResponseRoomModeratorPinSetting*>(
                                                     setting))
                                            moderator->SetValue(value);
                                        harness.Send(setting);
                                    }
                                }
                                else if (line.startsWith("roomlinks "))
                                {
                                    // The controller's start-up switch of the room-link options.
                                    auto* options = new NDRequestResponsePromptForRoomLink();
                                    options->SetAtStartUp(line.mid(10) == "1");
                                    harness.Send(options);
                                }
                                else if (line.startsWith("update "))
                                {
                                    // The update dialog's requests: 0 the version check, 2 the
                                    // download of the address into the path, 3 its cancel.
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* update = new NDRequestResponseSoftwareUpdate();
                                    update->SetOperation(words.value(1).toInt());
                                    update->SetDownloadUrl(QString::fromUtf8(words.value(2)));
                                    update->SetDownloadFile(QString::fromUtf8(words.value(3)));
                                    harness.Send(update);
                                }
                                else if (line.startsWith("guest "))
                                {
                                    // The room-link window's guest join: portal, key, name and
                                    // the PIN when the room has one.
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* join = new NDRequestResponseJoinLinkAsGuest();
                                    join->SetPortal(QString::fromUtf8(words.value(1)));
                                    join->SetRoomKey(QString::fromUtf8(words.value(2)));
                                    join->SetGuestName(QString::fromUtf8(words.value(3)));
                                    join->SetRoomPin(QString::fromUtf8(words.value(4)));
                                    harness.Send(join);
                                }
                                else if (line.startsWith("webproxy "))
                                {
                                    // The web-proxy dialog: 1 sets the credentials (kept in
                                    // the configuration with save 1), any other reads them.
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* proxy = new NDRequestResponseWebProxy();
                                    proxy->SetOperation(words.value(1).toInt());
                                    proxy->SetRememberMe(words.value(2) == "1");
                                    proxy->SetUserName(QString::fromUtf8(words.value(3)));
                                    proxy->SetPassword(QString::fromUtf8(words.value(4)));
                                    harness.Send(proxy);
                                }
                                else if (line.startsWith("invite "))
                                {
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* invite = new NDRequestResponseInviteContent(3);
                                    invite->SetContentType(words.value(1).toInt());
                                    invite->SetRoomId(QString::fromUtf8(words.value(2)));
                                    harness.Send(invite);
                                }
                                else if (line.startsWith("call "))
                                {
                                    // A direct call to a directory contact.
                                    const QList<QByteArray> words = line.split(' ');
                                    NDContact contact;
                                    contact.SetEntityID(QString::fromUtf8(words.value(1)));
                                    contact.SetDisplayName(QString::fromUtf8(words.value(2)));
                                    auto* call = new NDRequestResponseCallJoinInvite();
                                    call->SetCallType(1);
                                    call->AddContact(contact);
                                    harness.Send(call);
                                }
                                else if (line == "accept" || line == "decline")
                                {
                                    auto* answer = new NDRequestResponseAcceptOrDeclineCall();
                                    answer->SetAction(line == "accept" ? 0 : 1);
                                    harness.Send(answer);
                                }
                                else if (line == "favorites")
                                    harness.Send(new NDRequestResponseBuddyList(
                                        ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS));
                                else if (line.startsWith("search "))
                                {
                                    auto* search = new NDRequestResponseContactSearch();
                                    search->SetSearchText(QString::fromUtf8(line.mid(7)));
                                    harness.Send(search);
                                }
                                else if (line.startsWith("lock "))
                                {
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* lock = new NDRequestResponseRoomLock();
                                    lock->SetLockOperation(1);
                                    lock->SetRoomId(QString::fromUtf8(words.value(1)));
                                    lock->SetLocked(words.value(2) == "1");
                                    harness.Send(lock);
                                }
                                else if (line == "attendees" || line.startsWith("attendees "))
                                {
                                    // With a room: the portal's list of the room's conference.
                                    const QString room = QString::fromUtf8(line.mid(10));
                                    auto* list = new NDRequestResponseGetAttendeesList();
                                    list->SetListSource(room.isEmpty() ? 0 : 1);
                                    list->SetRoomEntityId(room);
                                    harness.Send(list);
                                }
                                else if (line == "shareables")
                                {
                                    auto* list = new NDRequestResponseScreenSharingAction();
                                    list->SetAction(
                                        ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
                                    harness.Send(list);
                                }
                                else if (line.startsWith("share ") || line == "unshare")
                                {
                                    // As the call window's share button asks for a screen.
                                    auto* share = new NDRequestResponseScreenSharingAction();
                                    const bool start = line != "unshare";
                                    share->SetAction(start ? ND_REQUEST_RESPONSE_SSA_START_SHARING
                                                           : ND_REQUEST_RESPONSE_SSA_STOP_SHARING);
                                    share->SetShareScreen(start);
                                    share->SetWindowHandle(start ? line.mid(6).toUInt() : 0);
                                    harness.Send(share);
                                }
                                else if (line.startsWith("chat "))
                                {
                                    auto* chat = new NDRequestResponseGroupChatMessage();
                                    chat->SetMessageText(QString::fromUtf8(line.mid(5)));
                                    harness.Send(chat);
                                }
                                else if (line.startsWith("pin "))
                                {
                                    auto* pin = new NDRequestResponsePin();
                                    pin->SetAttendeeUri(QString::fromUtf8(line.mid(4)));
                                    pin->SetPinAction(0);
                                    harness.Send(pin);
                                }
                                else if (line.startsWith("camera "))
                                {
                                    auto* control = new NDRequestResponseAttendeeFeccControl();
                                    control->SetAttendeeUri(QString::fromUtf8(line.mid(7)));
                                    control->SetControl(true);
                                    harness.Send(control);
                                }
                                else if (line.startsWith("fecc "))
                                {
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* command = new NDRequestResponseAttendeeFecc();
                                    command->SetAttendeeUri(QString::fromUtf8(words.value(1)));
                                    command->SetFeccCommand(words.value(2).toInt());
                                    harness.Send(command);
                                }
                                else if (line.startsWith("meeting "))
                                {
                                    const QList<QByteArray> words = line.split(' ');
                                    auto* control = new NDRequestResponseControlMeeting();
                                    control->SetOperation(words.value(1).toInt());
                                    control->SetParticipantId(QString::fromUtf8(words.value(2)));
                                    harness.Send(control);
                                }
                                else if (line.startsWith("page "))
                                {
                                    auto* page = new NDRequestResponsePortalURLNav();
                                    page->SetPage(line.mid(5).toInt());
                                    harness.Send(page);
                                }
                                else if (line.startsWith("portal "))
                                {
                                    // The login window's portal box, as the user types it;
                                    // the window probes the portal once the typing pauses.
                                    if (!loginWindow)
                                    {
                                        loginWindow = std::make_unique<NDLoginWindow>(
                                            nullptr, nullptr, nullptr);
                                        QObject::connect(loginWindow.get(),
                                                         &NDLoginWindow::SendRequest, &harness,
                                                         [&harness](NDRequestResponse* request)
                                                         { harness.Send(request); });
                                        loginWindow->show();
                                    }
                                    loginWindow->Form().ServerCombo->setEditText(
                                        QString::fromUtf8(line.mid(7)));
                                }
                                else if (line.startsWith("signin ") && loginWindow)
                                {
                                    // The user name and password typed, then Return.
                                    const QList<QByteArray> words = line.split(' ');
                                    loginWindow->Form().UsernameEdit->setText(
                                        QString::fromUtf8(words.value(1)));
                                    loginWindow->Form().PasswordEdit->setText(
                                        QString::fromUtf8(words.value(2)));
                                    loginWindow->OnReturnKeyPressed();
                                }
                                else if (line == "timeout" && loginWindow)
                                    loginWindow->OnLoginTimeout();  // as its 60 s timer does
                                else if (line == "forgot" && loginWindow)
                                {
                                    // The forgot-password link's state, then a click on it.
                                    QLabel* link = loginWindow->Form().loginForgotPassword;
                                    NDBridgeHostSay(QStringLiteral("link enabled=%1 text=%2")
                                                        .arg(link->isEnabled() ? 1 : 0)
                                                        .arg(link->text()));
                                    const auto href =
                                        QRegularExpression(QStringLiteral("href=\"([^\"]*)\""))
                                            .match(link->text());
                                    if (link->isEnabled() && href.hasMatch())
                                        emit link->linkActivated(href.captured(1));
                                }
                                else if (line == "leave")
                                    harness.Send(new NDRequestResponseLeaveConference());
                                else if (line == "window" || line.startsWith("window "))
                                {
                                    // The library draws into it: Qt paints nothing of its own.
                                    const QList<QByteArray> words = line.split(' ');
                                    videoArea = std::make_unique<QWidget>();
                                    videoArea->setAttribute(Qt::WA_NativeWindow);
                                    videoArea->setAttribute(Qt::WA_PaintOnScreen);
                                    videoArea->setAttribute(Qt::WA_NoSystemBackground);
                                    videoArea->setFixedSize(640, 360);
                                    videoArea->move(words.value(1).toInt(), words.value(2).toInt());
                                    videoArea->show();
                                    const bool registered = bridge->RegisterCallWindow(
                                        videoArea.get(), QRect(0, 0, 640, 360));
                                    // The id reaches the library on the bridge thread after its
                                    // pause; the answer waits for that, as the tests join
                                    // through the manager, past the bridge's queue.
                                    QEventLoop handedOver;
                                    QMetaObject::invokeMethod(
                                        bridge.get(),
                                        [&handedOver] {
                                            QMetaObject::invokeMethod(&handedOver,
                                                                      &QEventLoop::quit,
                                                                      Qt::QueuedConnection);
                                        },
                                        Qt::QueuedConnection);
                                    handedOver.exec();
                                    NDBridgeHostSay(QStringLiteral("window 0x%1 registered=%2")
                                                        .arg(videoArea->winId(), 0, 16)
                                                        .arg(registered ? 1 : 0));
                                }
                                else if (line.startsWith("sound "))
                                {
                                    auto* sound = new NDRequestResponsePlaySound(
                                        QString::fromUtf8(line.mid(6)),
                                        NDRequestResponsePlaySoundDefs::PlayOnce);
                                    // A sound that does not load is never sent, as a window does.
                                    if (sound->Load())
                                        harness.Send(sound);
                                    else
                                    {
                                        NDBridgeHostSay(QStringLiteral("sound not loaded"));
                                        delete sound;
                                    }
                                }
                                else if (line.startsWith("config "))
                                {
                                    auto* read = new NDRequestResponseGetOrUpdateConfiguration();
                                    read->SetGoucRequestType(line.mid(7).toInt());
                                    harness.Send(read);
                                }
                                else if (line.startsWith("save "))
                                {
                                    // save <low> <high> <validate> <proxy> <port> <pw> <tone> <mic>
                                    // <speaker> <camera> [manual]
                                    const QList<QByteArray> w = line.split(' ');
                                    auto* save = new NDRequestResponseGetOrUpdateConfiguration();
                                    save->SetGoucRequestType(9);
                                    save->SetNetworkMediaPortRangeFrom(w.value(1).toInt());
                                    save->SetNetworkMediaPortRangeTo(w.value(2).toInt());
                                    save->SetNetworkValidateServerCertificate(w.value(3) == "1");
                                    // "manual": the proxy server typed here, not the OS's.
                                    const bool manual = w.value(11) == "manual";
                                    save->SetNetworkUseSettingsFromOS(!manual);
                                    save->SetNetworkUseProxyServer(manual);
                                    save->SetNetworkProxyserverAddress(
                                        QString::fromUtf8(w.value(4)));
                                    save->SetNetworkProxyServerPort(w.value(5).toInt());
                                    save->SetNetworkWebProxyPassword(QString::fromUtf8(w.value(6)));
                                    save->SetNetworkHomeServerPassword(
                                        QLatin1String(NDUnchangedPasswordMarker));
                                    save->SetOptionsPlayToneForParticipants(w.value(7) == "1");
                                    save->SetDevicesEchoCancellation(true);
                                    save->SetDevicesSelectedMicrophone(w.value(8).toInt());
                                    save->SetDevicesSelectedSpeaker(w.value(9).toInt());
                                    save->SetDevicesSelectedCamera(w.value(10).toInt());
                                    save->SetVideo720p15(true);
                                    harness.Send(save);
                                }
                                else if (line.startsWith("stats "))
                                    harness.Send(new NDRequestResponseGetCallStatistics(
                                        line.mid(6).toInt()));
                                else if (line.startsWith("send "))
                                    harness.Send(
                                        NDControllerHarness::MakeRequest(line.mid(5).toInt()));
                            }
                        });
                });
            NDBridgeHostSay(QStringLiteral("control %1").arg(control.serverPort()));
            application.exec();
            if (holdBusThreadEnd)
                NDBridgeHostBusEnd::Hold();
            // The controller's order: the bridge learns first that its receiver is going.
            bridge->PrepareToClose();
            bridge->quit();
            bridge->wait();
            bridge.reset();
            // Only once the library no longer draws into it.
            videoArea.reset();
            loginWindow.reset();
            harness.take = nullptr;
            NDBridgeHostSay(QStringLiteral("ended"));
        }
    }
    RuxLogRemoveListener(&listener);
    RuxLogListenerDestruct(&listener);
    RuxOsUninitialize();
    camera.reset();
    // The toolkit's D-Bus and pool threads end only during the exit (NDLeakCheckBeforeExit.h).
    NDCheckLeaksBeforeExit();
    return status;
}

#include "NDBridgeHost.moc"

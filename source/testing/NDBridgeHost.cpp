// One client bridge over the real client library in a process of its own, for the tests that need
// the library itself (one library per process). Started by the test with its own HOME,
// XDG_RUNTIME_DIR and helper port:
//   NDBridgeHost <helper port>
//   NDBridgeHost program          the program's own bridge (helper port 63457, no event lines)
// Standard output, one line each, flushed at once:
//   "log <level> <message>"          every desktop log line (category "AppGui")
//   "lib <level> <category> <message>"   the library's warnings and failures
//   "exception <headline>", "advice <advice>"   when the bridge does not start (status 1)
//   "control <port>"                 the line-based control socket on 127.0.0.1
//   "answer what=<kind> type=<n> id=<n> status=<n> error=<n> stamped=<0|1> thread=<name>"
//                                    each answer, notification or question the harness records
//   "event <0|1> <number>"           each published (0) or private (1) out-event, as the bridge's
//                                    slot takes it
//   "ended"                          after the bridge is gone (status 0)
// A quit answer of kind 2 (the bridge's go-ahead) ends the host in order, as it ends the program.
// Control commands, one per line: "send <type>" sends a request of the type's message class;
// "volume <target> <value>" a set-volume-or-mute request, "level <query type>" a level query
// (its answer line ends with " value=<n>"); "login <portal> <user> <password> [unverified]" a
// login request as the login window sends it (the last word: the user's decision to sign in
// despite an unverified server); "call <entity id> <name>" a direct call to a directory contact,
// "accept" or "decline" the answer to a ringing call, "leave" the leave request; "window" shows a
// plain video widget of 640x360 and registers it as the call window's video area (answered
// "window <X window id, hex> registered=<0|1>"; needs QT_QPA_PLATFORM=xcb), "sound <WAV path>" a
// play-sound request (play once) of the file; "quit" ends the host in order. A login answer's line
// ends with " user=<user> display=<display name> kind=<login kind> guest=<0|1>", a quit answer's
// with " kind=<quit kind>", an incoming-call question's with " event=<call event> caller=<name>", a
// call request's with " join=<join status> outcome=<outcome>", a volume-or-mute message's with
// " device=<device type> value=<value>".
// With ND_BRIDGE_HOST_CAMERA="<low> <high>" the host's only camera is the fake V4L2 layer's
// "/dev/video0" (YUYV 640x480 at 15 a second), installed before the library starts: while it
// streams, every picture is flat, its byte (and so its luma) moving from <low> to <high> and back
// over four seconds.

#include <dlfcn.h>
#include <stdio.h>
#include <sys/time.h>

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "NDContact.h"
#include "NDController.h"
#include "NDControllerHarness.h"
#include "NDGUIException.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestTypes.h"
#include "RuxAllocator.h"
#include "RuxFakeV4l2.h"
#include "RuxLog.h"
#include "RuxOs.h"

// fontconfig keeps its configuration state for the process (as in the test program).
// The GL software driver is kept loaded (see NDBridgeHostKeepGlDriver).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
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
        if (record->level <= 2)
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

// The renderer's GL display loads Mesa's software driver and unloads it again when it closes the
// display; the driver's own blocks, still referenced from its data until then, would be reported
// as leaked once that data is unmapped (240 bytes in three blocks, without frames). Kept loaded,
// the leak check still covers everything else.
void NDBridgeHostKeepGlDriver()
{
    QList<QByteArray> folders = qgetenv("LIBGL_DRIVERS_PATH").split(':');
    folders << "/usr/lib/x86_64-linux-gnu/dri"
            << "/usr/lib64/dri"
            << "/usr/lib/dri";
    for (const QByteArray& folder : folders)
        if (!folder.isEmpty() &&
            dlopen((folder + "/swrast_dri.so").constData(), RTLD_LAZY | RTLD_NODELETE) != nullptr)
            return;
}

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

int main(int argc, char** argv)
{
    NDBridgeHostKeepGlDriver();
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
    {
        QApplication application(argc, argv);
        NDBridgeOptions options;
        options.helperPort = argc > 1 ? QByteArray(argv[1]).toUInt() : 63457;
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
                                const QByteArray line = peer->readLine().trimmed();
                                if (line == "quit")
                                    QCoreApplication::quit();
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
                                else if (line == "leave")
                                    harness.Send(new NDRequestResponseLeaveConference());
                                else if (line == "window")
                                {
                                    // The library draws into it: Qt paints nothing of its own.
                                    videoArea = std::make_unique<QWidget>();
                                    videoArea->setAttribute(Qt::WA_NativeWindow);
                                    videoArea->setAttribute(Qt::WA_PaintOnScreen);
                                    videoArea->setAttribute(Qt::WA_NoSystemBackground);
                                    videoArea->setFixedSize(640, 360);
                                    videoArea->show();
                                    const bool registered = bridge->RegisterCallWindow(
                                        videoArea.get(), QRect(0, 0, 640, 360));
                                    NDBridgeHostSay(QStringLiteral("window %1 registered=%2")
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
                                else if (line.startsWith("send "))
                                    harness.Send(
                                        NDControllerHarness::MakeRequest(line.mid(5).toInt()));
                            }
                        });
                });
            NDBridgeHostSay(QStringLiteral("control %1").arg(control.serverPort()));
            application.exec();
            // The controller's order: the bridge learns first that its receiver is going.
            bridge->PrepareToClose();
            bridge->quit();
            bridge->wait();
            bridge.reset();
            // Only once the library no longer draws into it.
            videoArea.reset();
            NDBridgeHostSay(QStringLiteral("ended"));
        }
    }
    RuxLogRemoveListener(&listener);
    RuxLogListenerDestruct(&listener);
    RuxOsUninitialize();
    camera.reset();
    return status;
}

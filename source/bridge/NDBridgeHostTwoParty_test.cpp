// Two bridges in one call, for real: two NDBridgeHost processes under the suite's X server, each
// with a home, a sound server and a scripted manager of its own, signed in as "alice" and "bob"
// through the portal stand-in; alice's direct call reaches her portal, bob's manager rings him,
// both managers send the endpoints into the conference stand-in, bob leaves. Each host's camera is
// the fake V4L2 layer's (its pictures' luma moving in a band of its own) and its microphone a pipe
// source fed a tone by sox (alice 440 Hz, bob 660 Hz): the stand-in's report of what it decoded
// per sender and source is the check of what each side sends, both watched in the same rounds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppLogicTestConference.h"
#include "NDBridgeHostCapture.h"
#include "NDBridgeHostPeers.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"

namespace
{
// The tone sox writes into each microphone's pipe: a sine of amplitude 0.25, so -15.05 dBFS.
constexpr double kTwoPartyToneAmplitude = 0.25;

// The bands the two fake cameras' bytes move through. A flat picture whose bytes are all v
// (Y = U = V = v) is shown as the RGB of studio-range BT.601: outside about 87..167 a channel
// clips, and below about 81 red and blue both sit at 0, so the whole picture is one green
// whatever v is. A band there leaves the video area unchanged while the camera moves, and the
// area's picture moves only when a capture happens to catch the band's last few steps. Both bands
// lie inside, and apart by more than the 12 the area checks allow around them.
struct NDTwoPartyCameraBand
{
    int low;
    int high;
};
constexpr NDTwoPartyCameraBand kAliceCamera{90, 118};  // the dark one
constexpr NDTwoPartyCameraBand kBobCamera{144, 166};   // the light one

struct NDTwoPartyHost
{
    std::string user;
    int toneHz = 0;
    int lumaLow = 0;  // the camera's band
    int lumaHigh = 0;
    int sender = 0;  // at the conference stand-in: the order in which the endpoints joined
    QProcess tone;
    QString window;  // the registered video area's X window id
    std::string displayName;
    std::string prefix;
    std::unique_ptr<RuxTestPulseServer> sound;
    RuxCsEmcpScriptedManager manager;
    QTemporaryDir home;
    std::unique_ptr<NDBridgeHostProcess> host;
    long connection = -1;
    uint32_t nextCommand = 700;

    bool Command(const std::string& content)
    {
        return connection >= 0 && manager.Send(static_cast<size_t>(connection),
                                               NDHostEmcpCommand(content, nextCommand++));
    }
    QString Lines() const { return host ? host->lines.join('\n') : QString(); }
    // Takes in what the host printed meanwhile: a host whose output nobody reads blocks on it.
    void Drain()
    {
        if (host)
            host->Drain();
    }
    ~NDTwoPartyHost()
    {
        tone.kill();
        tone.waitForFinished(2000);
    }
};

// The pictures one video source gained between two reports, and their mean luma (from the
// running means; the report rounds them, so the mean is good to `resolution`).
struct NDTwoPartyWindow
{
    uint64_t frames = 0;
    double luma = 0;
    double resolution = 0;
};

NDTwoPartyWindow NDTwoPartyVideoBetween(
    const std::map<uint32_t, AppLogicTestConference::Source>& before,
    const std::map<uint32_t, AppLogicTestConference::Source>& after)
{
    for (const auto& [ssrc, source] : after)
    {
        const auto old = before.find(ssrc);
        const uint64_t oldFrames = old == before.end() ? 0 : old->second.frames;
        const int32_t oldLuma = old == before.end() ? 0 : old->second.luma;
        if (source.frames > oldFrames)
        {
            const double gained = static_cast<double>(source.frames - oldFrames);
            return {source.frames - oldFrames,
                    (static_cast<double>(source.luma) * source.frames -
                     static_cast<double>(oldLuma) * oldFrames) /
                        gained,
                    0.5 * static_cast<double>(source.frames + oldFrames) / gained};
        }
    }
    return {};
}

// The 8-bit RGB channels ITU-R BT.601 gives a studio-range Y'CbCr sample, unclipped.
std::array<double, 3> NDTwoPartyBt601Rgb(double y, double cb, double cr)
{
    const double luma = 255.0 / 219.0 * (y - 16);
    const double blue = 255.0 / 224.0 * (cb - 128);
    const double red = 255.0 / 224.0 * (cr - 128);
    return {luma + 1.402 * red, luma - 0.344136 * blue - 0.714136 * red, luma + 1.772 * blue};
}

// Every byte of each camera's band, as a flat picture, is a colour the screen shows unclipped, so
// the video area's luma follows the camera; the bands keep apart with the areas' slack.
TEST(NDTwoPartyCameraBands, EveryByteOfEachBandIsShownUnclippedAndTheBandsKeepApart)
{
    for (const auto& [name, band] :
         {std::pair{"alice", kAliceCamera}, std::pair{"bob", kBobCamera}})
        for (int v = band.low; v <= band.high; ++v)
            for (const double channel : NDTwoPartyBt601Rgb(v, v, v))
            {
                EXPECT_GE(channel, 0.0) << name << " byte " << v;
                EXPECT_LE(channel, 255.0) << name << " byte " << v;
            }
    EXPECT_LT(kAliceCamera.high + 12, kBobCamera.low - 12);
}

AppLogicTestConference::Options NDTwoPartyConferenceOptions(bool twoParty)
{
    AppLogicTestConference::Options options;
    options.twoParty = twoParty;
    return options;
}

class NDBridgeHostTwoPartyX11 : public ::testing::Test
{
protected:
    // With twoParty the conference stand-in is the router between the two hosts.
    explicit NDBridgeHostTwoPartyX11(bool twoParty = false)
        : conference(NDTwoPartyConferenceOptions(twoParty))
    {
    }
    // Once the stand-ins run, both hosts signed in: alice with a 440 Hz tone and a dark camera,
    // bob with a 660 Hz tone and a light one.
    void SignInBoth()
    {
        ASSERT_TRUE(standin.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(conference.Ready()) << conference.Output();
        SignIn(alice, "alice", "Alice", 440, kAliceCamera.low, kAliceCamera.high);
        if (HasFatalFailure())
            return;
        SignIn(bob, "bob", "Bob", 660, kBobCamera.low, kBobCamera.high);
    }

    // Starts the party's host and signs it in through its portal and manager.
    void SignIn(NDTwoPartyHost& party, const std::string& user, const std::string& displayName,
                int toneHz, int lumaLow, int lumaHigh)
    {
        party.toneHz = toneHz;
        party.lumaLow = lumaLow;
        party.lumaHigh = lumaHigh;
        party.user = user;
        party.displayName = displayName;
        party.prefix = "/nd-two-party-" + user + "-" + std::to_string(getpid());
        party.sound = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=nd_" + user + "_speaker",
                                     "module-pipe-source source_name=nd_" + user +
                                         "_mic file=%T/microphone format=s16le rate=32000 "
                                         "channels=1 source_properties=device.form_factor="
                                         "microphone"});
        ASSERT_TRUE(party.sound->Start());
        ASSERT_EQ(party.sound->Pactl("set-default-source nd_" + user + "_mic"), 0);
        // One second of the tone by sox (a whole number of periods, so it repeats seamlessly),
        // fed into the pipe in real time: the pipe source takes whatever the pipe holds as soon
        // as someone records, so an unpaced writer would hand the capturer minutes of tone in a
        // burst and then nothing.
        const QString second = QString::fromStdString(party.sound->Directory() + "/tone.raw");
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("sox"),
                      {"-q", "-n", "-r", "32000", "-e", "signed-integer", "-b", "16", "-c", "1",
                       "-t", "raw", second, "synth", "1", "sine", QString::number(toneHz), "vol",
                       QString::number(kTwoPartyToneAmplitude)}),
                  0);
        party.tone.start(QStringLiteral("/usr/bin/python3"),
                         {"-c", kNDHostPacedPipeFeed, second,
                          QString::fromStdString(party.sound->Directory() + "/microphone")});
        ASSERT_TRUE(party.tone.waitForStarted(5000));
        ASSERT_TRUE(NDHostScriptManager(party.manager));
        ASSERT_TRUE(NDHostScriptPortal(standin, party.prefix, user, "pw-" + user, user + "-entity",
                                       displayName, party.manager.Port()));
        ASSERT_TRUE(party.home.isValid());
        ASSERT_TRUE(NDHostTrustTestAuthority(party.home.path()));
        QProcessEnvironment env;
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QString::fromStdString("unix:" + party.sound->Socket()));
        env.insert(QStringLiteral("ND_BRIDGE_HOST_CAMERA"),
                   QStringLiteral("%1 %2").arg(lumaLow).arg(lumaHigh));
        // The video area is a real window on the suite's X server.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        party.host = std::make_unique<NDBridgeHostProcess>(
            party.home.path(), QString::number(NDBridgeHostFreePort()), env);
        ASSERT_TRUE(party.host->Connect()) << party.Lines().toStdString();
        const qsizetype from = party.host->lines.size();
        const QString portal = QStringLiteral("https://127.0.0.1:%1%2")
                                   .arg(standin.Port("https"))
                                   .arg(QString::fromStdString(party.prefix));
        party.host->Command("login " + portal.toUtf8() + " " + QByteArray::fromStdString(user) +
                            " pw-" + QByteArray::fromStdString(user));
        party.connection = NDHostBindOnNextConnection(party.manager, 0, user, displayName,
                                                      &party.nextCommand, [this] { Drain(); });
        ASSERT_GE(party.connection, 0) << party.Lines().toStdString();
        const QString answer = NDHostAnswer(*party.host, from, 1000);
        ASSERT_TRUE(answer.contains(QStringLiteral(" status=1 "))) << answer.toStdString() << "\n"
                                                                   << party.Lines().toStdString();
        const qsizetype windowFrom = party.host->lines.size();
        ShowCallWindow(party);
        TakeCallWindow(party, windowFrom);
    }
    // A new video area for the party's next call, as the program makes one for each call (the
    // one before closes). One area above the other: bob's would hide alice's (no window manager
    // places them).
    void ShowCallWindow(NDTwoPartyHost& party)
    {
        party.host->Command(&party == &bob ? "window 0 400" : "window 0 0");
    }
    // Once the bridge has handed the area to the library (`from`: the party's lines before it was
    // shown), the captures read it.
    void TakeCallWindow(NDTwoPartyHost& party, qsizetype from)
    {
        const QString window = party.host->WaitForLineFrom(from, QStringLiteral("window "), 20000);
        ASSERT_TRUE(window.endsWith(QStringLiteral(" registered=1")))
            << window.toStdString() << "\n"
            << party.Lines().toStdString();
        party.window = window.section(' ', 1, 1);
    }

    std::string JoinConf(const std::string& conferenceId = "conf1") const
    {
        return "<JoinConf><ConferenceId>" + conferenceId +
               "</ConferenceId><DisplayName>Room</DisplayName>"
               "<Resume>false</Resume><RouterId>r1</RouterId><RouterAddress>scip:127.0.0.1:" +
               std::to_string(conference.Port()) + ";transport=TCP</RouterAddress></JoinConf>";
    }

    // The party's manager sends it into the conference; once it is active there, the stand-in
    // asks its session for its camera and its microphone, as a router does for a receiver.
    void Join(NDTwoPartyHost& party, qsizetype from, const std::string& conferenceId = "conf1")
    {
        ASSERT_TRUE(party.Command(JoinConf(conferenceId)));
        SCOPED_TRACE(party.user);
        EXPECT_FALSE(
            party.host
                ->WaitForLineFrom(from, QStringLiteral("answer what=ConferenceForming "), 20000)
                .isEmpty())
            << party.Lines().toStdString();
        ASSERT_FALSE(
            party.host
                ->WaitForLineFrom(from, QStringLiteral("answer what=ConferenceActive "), 20000)
                .isEmpty())
            << party.Lines().toStdString() << "\n"
            << ::testing::PrintToString(conference.Events());
        for (const char* ask : {"show", "listen"})
            EXPECT_TRUE(NDBridgeHostPoll(
                [&]
                {
                    Drain();
                    return conference.Command(ask).rfind("ok ", 0) == 0;
                },
                20000))
                << ask << ": " << conference.Command(ask);
    }
    static bool InBand(const NDTwoPartyHost& party, const NDTwoPartyWindow& w)
    {
        const double slack = 10 + w.resolution;
        return w.frames > 0 && w.luma >= party.lumaLow - slack && w.luma <= party.lumaHigh + slack;
    }
    // What both cameras send reaches the stand-in at once: first pictures may take long on a
    // loaded machine. Then the pictures keep coming both ways: in each round each party's stream
    // gains another second of its camera's pictures, their mean luma in its band. A loaded machine
    // only lengthens the rounds; a stream that stalls fails at a round's deadline. The last
    // picture at each look moves with the camera's pattern, within its band.
    void CheckVideo()
    {
        for (NDTwoPartyHost* party : {&alice, &bob})
        {
            SCOPED_TRACE(party->user);
            auto before = Received(party->sender);
            EXPECT_TRUE(NDBridgeHostPoll(
                [&]
                {
                    QThread::msleep(500);
                    const auto now = Received(party->sender);
                    const bool seen = InBand(*party, NDTwoPartyVideoBetween(before, now));
                    before = now;
                    return seen;
                },
                30000))
                << conference.Command("report");
        }
        // Four rounds of 15 pictures: the camera's whole pattern, up and down, when none is lost.
        constexpr int kRounds = 4;
        constexpr uint64_t kPicturesARound = 15;
        double lowest[2] = {1e9, 1e9};
        double highest[2] = {-1e9, -1e9};
        for (int round = 0; round < kRounds; ++round)
        {
            SCOPED_TRACE(round);
            const std::map<uint32_t, AppLogicTestConference::Source> start[2] = {Received(0),
                                                                                 Received(1)};
            NDTwoPartyWindow gained[2];
            const bool kept = NDBridgeHostPoll(
                [&]
                {
                    bool both = true;
                    for (NDTwoPartyHost* party : {&alice, &bob})
                    {
                        const int s = party->sender;
                        const auto now = Received(s);
                        gained[s] = NDTwoPartyVideoBetween(start[s], now);
                        const double luma = LastLuma(s, now);
                        if (luma >= 0)
                        {
                            lowest[s] = std::min(lowest[s], luma);
                            highest[s] = std::max(highest[s], luma);
                        }
                        both = both && gained[s].frames >= kPicturesARound;
                    }
                    if (!both)
                        QThread::msleep(100);
                    return both;
                },
                30000);
            for (NDTwoPartyHost* party : {&alice, &bob})
            {
                const NDTwoPartyWindow& w = gained[party->sender];
                EXPECT_TRUE(w.frames >= kPicturesARound && InBand(*party, w))
                    << party->user << ": " << w.frames << " new pictures, luma " << w.luma << " +- "
                    << w.resolution << "\n"
                    << conference.Command("report");
            }
            if (!kept)
                return;
        }
        for (NDTwoPartyHost* party : {&alice, &bob})
        {
            const int s = party->sender;
            EXPECT_GE(lowest[s], party->lumaLow - 10) << party->user;
            EXPECT_LE(highest[s], party->lumaHigh + 10) << party->user;
            EXPECT_GE(highest[s] - lowest[s], (party->lumaHigh - party->lumaLow) / 4.0)
                << party->user << ": the last pictures' luma from " << lowest[s] << " to "
                << highest[s];
        }
    }
    // The luma of the last picture decoded from the sender's camera (its pictures are flat, so
    // the mean of the cells'), -1 before the first.
    double LastLuma(int sender, const std::map<uint32_t, AppLogicTestConference::Source>& sources)
    {
        for (const auto& [ssrc, source] : sources)
        {
            if (source.frames == 0)
                continue;
            const AppLogicTestConference::Picture picture = conference.LastPicture(ssrc, sender);
            if (picture.cells.empty())
                return -1;
            double sum = 0;
            for (const AppLogicTestConference::Picture::Cell& cell : picture.cells) sum += cell.y;
            return sum / static_cast<double>(picture.cells.size());
        }
        return -1;
    }
    // Each party's own tone reaches the stand-in as PCMU audio, told apart by sender: the last
    // half second's strongest frequency within 2 % of the party's tone. Its level is only
    // checked to be well above silence: the capture chain takes a steady tone for background.
    // The echo suppressor's noise-reduction stage, which learns the background from blocks the
    // voice detector calls silent, removes about 15 dB of it from the first packets on (without
    // the suppressor they arrive at -18 dBFS against the source's -15), and the noise attenuator
    // lowers it further within seconds.
    void CheckAudio(NDTwoPartyHost* party)
    {
        {
            SCOPED_TRACE(party->user);
            AppLogicTestConference::Source heard;
            EXPECT_TRUE(NDBridgeHostPoll(
                [&]
                {
                    for (const auto& [ssrc, s] : Received(party->sender))
                        if (s.payloadType == 0 && s.packets > 0)
                            heard = s;
                    if (heard.recentLevel > -45 &&
                        std::abs(heard.peakHz - party->toneHz) <= 0.02 * party->toneHz)
                        return true;
                    QThread::msleep(100);
                    return false;
                },
                20000))
                << "level " << heard.recentLevel << " dBFS, " << heard.peakHz
                << " Hz: " << conference.Command("report");
        }
    }
    // Both tones keep coming for the whole call: in each of three rounds each party's audio
    // gains 15 more packets (0.6 s of its 40 ms packets), at its own frequency. A loaded machine
    // only lengthens the rounds; a stream that stalls fails at a round's deadline.
    void CheckAudioKeepsComing()
    {
        const auto audioOf = [&](const NDTwoPartyHost& party)
        {
            AppLogicTestConference::Source heard;
            for (const auto& [ssrc, s] : Received(party.sender))
                if (s.payloadType == 0 && s.packets > 0)
                    heard = s;
            return heard;
        };
        constexpr int kRounds = 3;
        constexpr uint64_t kPacketsARound = 15;
        for (int round = 0; round < kRounds; ++round)
        {
            SCOPED_TRACE(round);
            const uint64_t start[2] = {audioOf(alice).packets, audioOf(bob).packets};
            uint64_t gained[2] = {0, 0};
            long peak[2] = {0, 0};
            const auto kept = [&](const NDTwoPartyHost& party)
            {
                const int s = party.sender;
                return gained[s] >= kPacketsARound &&
                       std::abs(peak[s] - party.toneHz) <= 0.02 * party.toneHz;
            };
            const bool both = NDBridgeHostPoll(
                [&]
                {
                    for (NDTwoPartyHost* party : {&alice, &bob})
                    {
                        const AppLogicTestConference::Source now = audioOf(*party);
                        gained[party->sender] = now.packets - start[party->sender];
                        peak[party->sender] = now.peakHz;
                    }
                    if (kept(alice) && kept(bob))
                        return true;
                    QThread::msleep(100);
                    return false;
                },
                30000);
            for (NDTwoPartyHost* party : {&alice, &bob})
                EXPECT_TRUE(kept(*party))
                    << party->user << ": " << gained[party->sender] << " new packets, "
                    << peak[party->sender] << " Hz: " << conference.Command("report");
            if (!both)
                return;
        }
    }
    void Drain()
    {
        alice.Drain();
        bob.Drain();
    }
    std::map<uint32_t, AppLogicTestConference::Source> Received(int sender)
    {
        Drain();
        return conference.Received(sender);
    }

    PortalStandin standin{RuxTestPath(PORTAL_STANDIN_DIR)};
    AppLogicTestConference conference;
    NDTwoPartyHost alice;
    NDTwoPartyHost bob;
};

// The conference stand-in as the router between the two hosts: each host's video area shows the
// other's camera, each speaker plays the other's tone, and a group chat of each reaches the other.
class NDBridgeHostTwoPartyRouterX11 : public NDBridgeHostTwoPartyX11
{
protected:
    NDBridgeHostTwoPartyRouterX11() : NDBridgeHostTwoPartyX11(true) {}

    // Both signed in and in the router's conference, alice its first sender.
    void JoinBoth()
    {
        SignInBoth();
        if (HasFatalFailure())
            return;
        alice.sender = 0;
        bob.sender = 1;
        for (NDTwoPartyHost* party : {&alice, &bob})
        {
            Join(*party, party->host->lines.size());
            if (HasFatalFailure())
                return;
        }
        ASSERT_TRUE(conference.WaitForEventCount("join:conf1", 2))
            << ::testing::PrintToString(conference.Events());
    }

    // Two seconds of the party's speaker (its null sink's monitor, recorded by parec): the
    // strongest frequency, and how far (dB) it stands above `otherHz`. {0, 0} when nothing came.
    std::pair<double, double> HeardTone(NDTwoPartyHost& party, int otherHz)
    {
        QTemporaryDir dir;
        const QString recorded = dir.filePath(QStringLiteral("speaker.raw"));
        QProcess parec;
        QProcessEnvironment pulse = QProcessEnvironment::systemEnvironment();
        pulse.insert(QStringLiteral("PULSE_SERVER"),
                     QString::fromStdString("unix:" + party.sound->Socket()));
        parec.setProcessEnvironment(pulse);
        parec.setStandardOutputFile(recorded);
        parec.start(QStringLiteral("parec"),
                    {QString::fromStdString("--device=nd_" + party.user + "_speaker.monitor"),
                     "--raw", "--format=s16le", "--rate=16000", "--channels=1"});
        if (!parec.waitForStarted(5000))
            return {0, 0};
        // Two and a half seconds recorded: the first half second is left out.
        NDBridgeHostPoll(
            [&]
            {
                Drain();
                QThread::msleep(100);
                return QFileInfo(recorded).size() >= 16000 * 2 * 5 / 2;
            },
            20000);
        parec.terminate();
        parec.waitForFinished(5000);
        QProcess analysis;
        analysis.start(QStringLiteral("/usr/bin/python3"),
                       {"-c",
                        "import sys, numpy as np\n"
                        "x = np.fromfile(sys.argv[1], dtype='<i2').astype(float)[-32000:] / 32768\n"
                        "if len(x) < 32000 or not np.abs(x).any(): print(0, 0); sys.exit()\n"
                        "f = np.abs(np.fft.rfft(x * np.hanning(len(x)))) + 1e-12\n"
                        "hz = np.argmax(f) * 16000.0 / len(x)\n"
                        "other = f[int(round(float(sys.argv[2]) * len(x) / 16000.0))]\n"
                        "print(hz, 20 * np.log10(f.max() / other))\n",
                        recorded, QString::number(otherHz)});
        if (!analysis.waitForFinished(20000))
            return {0, 0};
        const QStringList heard =
            QString::fromUtf8(analysis.readAllStandardOutput()).trimmed().split(' ');
        return {heard.value(0).toDouble(), heard.value(1).toDouble()};
    }

    // Each host's statistics gathering on (what the statistics window turns on), its answer read.
    void StatisticsOnBoth()
    {
        for (NDTwoPartyHost* party : {&alice, &bob})
        {
            const qsizetype from = party->host->lines.size();
            party->host->Command("stats 4");
            NDHostAnswer(*party->host, from, 1021);
        }
    }

    // Each video area shows the far end's camera: its luma in the far end's band (never the own
    // camera's, whose band is apart), and moving (two captures differ). The fake camera's bytes
    // are all alike, so its chroma follows its luma. Then, with sound, each speaker plays the far
    // end's tone, well above its own.
    void EachShowsAndPlaysTheOther(bool sound = true)
    {
        for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
        {
            SCOPED_TRACE(party->user);
            std::vector<double> seen;
            NDHostWindowShot shot;
            EXPECT_TRUE(NDBridgeHostPoll(
                [&]
                {
                    Drain();
                    shot = NDHostCaptureWindow(party->window);
                    if (shot.error.empty() && shot.luma >= far->lumaLow - 12 &&
                        shot.luma <= far->lumaHigh + 12)
                        seen.push_back(shot.luma);
                    QThread::msleep(500);
                    return seen.size() >= 2 && std::abs(seen.back() - seen.front()) > 2;
                },
                40000))
                << shot.Describe() << " " << ::testing::PrintToString(seen) << "\n"
                << conference.Command("report");
        }
        for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
        {
            if (!sound)
                break;
            SCOPED_TRACE(party->user);
            std::pair<double, double> heard;
            EXPECT_TRUE(NDBridgeHostPoll(
                [&]
                {
                    heard = HeardTone(*party, party->toneHz);
                    return std::abs(heard.first - far->toneHz) < 15 && heard.second > 20;
                },
                40000))
                << heard.first << " Hz, " << heard.second << " dB above " << party->toneHz << " Hz";
        }
    }
};

TEST_F(NDBridgeHostTwoPartyRouterX11, EachHostReceivesTheOthersVideoAudioAndChat)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    EachShowsAndPlaysTheOther();

    // A group chat of each reaches the other under the sender's URI, once.
    for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
    {
        SCOPED_TRACE(party->user);
        const qsizetype from = far->host->lines.size();
        const QString text = QString::fromStdString("hello from " + party->user);
        party->host->Command("chat " + text.toUtf8());
        QString line;
        NDBridgeHostPoll(
            [&]
            {
                Drain();
                for (qsizetype i = from; i < far->host->lines.size(); ++i)
                    if (far->host->lines[i].endsWith(QStringLiteral(" text=") + text))
                        return (line = far->host->lines[i]), true;
                QThread::msleep(50);
                return false;
            },
            20000);
        EXPECT_TRUE(line.contains(QStringLiteral(" incoming=1 "))) << line.toStdString() << "\n"
                                                                   << far->Lines().toStdString();
        EXPECT_TRUE(line.contains(QString::fromStdString("uri=scip:" + party->user)) ||
                    line.contains(QString::fromStdString(party->user)))
            << line.toStdString();
    }

    // Bob leaves; alice stays in the conference alone until it ends.
    const qsizetype leaveFrom = bob.host->lines.size();
    bob.host->Command("leave");
    const QString left = NDHostAnswer(*bob.host, leaveFrom, 1009, 20000);
    EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << bob.Lines().toStdString();
    const qsizetype aliceFrom = alice.host->lines.size();
    ASSERT_EQ(conference.Command("end"), "ok");
    EXPECT_FALSE(
        alice.host
            ->WaitForLineFrom(aliceFrom, QStringLiteral("answer what=ConferenceEnded "), 20000)
            .isEmpty())
        << alice.Lines().toStdString();
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// Each host's statistics answer, read through its bridge from the library between two real
// endpoints, totals what its participant row receives: in one answer the far end's row shows its
// audio (the tone as PCMU, 64 kbps before the headers) and its video, and the receive totals show
// at least that audio (with its headers) and some video. The scripted participants of the
// contacts run send from the stand-in itself; here each side's audio comes from the other's
// capture chain through the router.
TEST_F(NDBridgeHostTwoPartyRouterX11, EachStatisticsAnswerTotalsTheOthersAudioAndVideo)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    StatisticsOnBoth();
    const auto field = [](const QString& line, const char* name)
    {
        const QString key = QStringLiteral(" %1=").arg(QLatin1String(name));
        const qsizetype at = line.indexOf(key);
        return at < 0 ? -1 : line.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).toInt();
    };
    for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
    {
        SCOPED_TRACE(party->user);
        QString statistics;
        int rowVideo = 0, rowAudio = 0;
        EXPECT_TRUE(NDBridgeHostPoll(
            [&]
            {
                Drain();
                const qsizetype from = party->host->lines.size();
                party->host->Command("stats 0");
                statistics = NDHostAnswer(*party->host, from, 1021, 10000);
                // The far end's row, found by its name: width, height, video and audio kbps, ...
                const QRegularExpressionMatch entry =
                    QRegularExpression(QStringLiteral("\\|%1\\|[^|]*\\|\\d+\\|\\d+\\|([0-9,]+)")
                                           .arg(QString::fromStdString(far->displayName)))
                        .match(statistics.section(QStringLiteral(" parts="), 1));
                const QStringList values = entry.captured(1).split(QLatin1Char(','));
                rowVideo = values.value(2).toInt();
                rowAudio = values.value(3).toInt();
                if (rowVideo > 0 && rowAudio >= 40 && field(statistics, "rxaudio") >= 40 &&
                    field(statistics, "rxvideo") > 0)
                    return true;
                QThread::msleep(250);
                return false;
            },
            30000))
            << "the far row: video " << rowVideo << " kbps, audio " << rowAudio << " kbps\n"
            << statistics.toStdString();
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// What the router passes back to each sender on a clean call (its key-picture requests, the
// receivers' bandwidth feedback): a suite of its own, so that each of the two-party router's suites
// stays well within a run's time-out on a loaded machine.
class NDBridgeHostTwoPartyRouterFeedbackX11 : public NDBridgeHostTwoPartyRouterX11
{
};

// On a clean path the router asks a sender for a key picture only when a receiver starts or
// asks for one: once both show each other, each camera's stream goes on for 75 more pictures
// (three seconds at 25 a second) without the router asking its sender for another key picture,
// for a receiver's start or passing on a receiver's request, and neither host's encoder hears a
// key-picture request it has to turn away ("Ignoring FIR"). What is counted is what the router
// asked, not the key pictures that came: a sender begins every new picture size with one of its
// own (a busy processor makes each host code, and ask for, a smaller picture), and a receiver
// that asks for a smaller size starts nothing.
TEST_F(NDBridgeHostTwoPartyRouterFeedbackX11, ACleanCallAsksNoSenderForAKeyPictureAfterItsStart)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    EachShowsAndPlaysTheOther(false);
    // The camera's source of a sender: the one whose pictures the router decodes.
    const auto camera = [](const std::map<uint32_t, AppLogicTestConference::Source>& sources)
    {
        AppLogicTestConference::Source best;
        for (const auto& [ssrc, s] : sources)
            if (s.frames > best.frames)
                best = s;
        return best;
    };
    const AppLogicTestConference::Source start[2] = {camera(Received(0)), camera(Received(1))};
    const qsizetype from[2] = {alice.host->lines.size(), bob.host->lines.size()};
    AppLogicTestConference::Source now[2];
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            QThread::msleep(250);
            now[0] = camera(Received(0));
            now[1] = camera(Received(1));
            return now[0].frames >= start[0].frames + 75 && now[1].frames >= start[1].frames + 75;
        },
        60000))
        << conference.Command("report");
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        SCOPED_TRACE(party->user);
        const int s = party->sender;
        EXPECT_EQ(now[s].keysAsked, start[s].keysAsked);
        EXPECT_EQ(now[s].keysPassedOn, start[s].keysPassedOn)
            << now[s].frames - start[s].frames << " pictures, " << now[s].keys - start[s].keys
            << " of them key pictures\n"
            << conference.Command("report") << "\n"
            << conference.Command("events");
        Drain();
        QStringList turnedAway;
        for (qsizetype i = from[s]; i < party->host->lines.size(); ++i)
            if (party->host->lines[i].contains(QStringLiteral(" Ignoring FIR: ")))
                turnedAway << party->host->lines[i];
        EXPECT_TRUE(turnedAway.isEmpty()) << turnedAway.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// Each receiver's bandwidth feedback (its estimate of what it can take, which a desktop's media
// session sends on its video connection) reaches the far sender through the router, as on the
// direct road: the router passes it on to the sender on the sender's own video connection. Without
// it a sender behind the router never learns what its receiver can take and keeps the estimate it
// started from for the whole call.
TEST_F(NDBridgeHostTwoPartyRouterFeedbackX11, EachReceiversBandwidthFeedbackReachesTheFarSender)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    EachShowsAndPlaysTheOther(false);
    // The feedback messages the router sent the sender on its video connection.
    const auto feedback = [this](int sender)
    {
        uint64_t passed = 0;
        for (const auto& [ssrc, s] : Received(sender)) passed += s.feedbackPassedOn;
        return passed;
    };
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        SCOPED_TRACE(party->user);
        const int s = party->sender;
        EXPECT_TRUE(NDBridgeHostPoll(
            [&]
            {
                QThread::msleep(250);
                return feedback(s) >= 10;
            },
            60000))
            << "the router passed " << feedback(s) << " feedback messages on to " << party->user
            << "\n"
            << conference.Command("report");
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// A group chat sent while the router answers nothing: the sender is told it was handed on, and
// the far end receives it once, after the router runs again.
TEST_F(NDBridgeHostTwoPartyRouterX11, AChatSentWhileTheRouterIsFrozenArrivesOnceItRunsAgain)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    const QString text = QStringLiteral("while frozen");
    auto arrived = [&](qsizetype from)
    {
        int count = 0;
        for (qsizetype i = from; i < bob.host->lines.size(); ++i)
            count += bob.host->lines[i].endsWith(QStringLiteral(" text=") + text) ? 1 : 0;
        return count;
    };
    const qsizetype from = bob.host->lines.size();
    const qsizetype sent = alice.host->lines.size();
    ASSERT_EQ(conference.Command("freeze"), "ok");
    alice.host->Command("chat " + text.toUtf8());
    const QString answer = NDHostAnswer(*alice.host, sent, 1040, 20000);
    EXPECT_TRUE(answer.contains(QStringLiteral(" status=1 "))) << alice.Lines().toStdString();
    // The answer comes once the chat is queued to the library; the router stays frozen a while
    // longer, so that the library hands the chat to its connection meanwhile (on a slow machine it
    // may do so only after the thaw, which this test then does not tell apart).
    for (int i = 0; i < 40; ++i)
    {
        Drain();
        QThread::msleep(50);
    }
    EXPECT_EQ(arrived(from), 0);
    ASSERT_EQ(conference.Command("thaw"), "ok");
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            Drain();
            QThread::msleep(50);
            return arrived(from) > 0;
        },
        30000))
        << bob.Lines().toStdString();
    EXPECT_EQ(arrived(from), 1);
    const qsizetype leaveFrom = bob.host->lines.size();
    bob.host->Command("leave");
    EXPECT_FALSE(NDHostAnswer(*bob.host, leaveFrom, 1009, 20000).isEmpty());
    ASSERT_EQ(conference.Command("end"), "ok");
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// The same router, for the sizes (a suite of its own: each call's checks take their time).
class NDBridgeHostTwoPartyRouterSizeX11 : public NDBridgeHostTwoPartyRouterX11
{
};

// Each host shows the far end's camera at the size its tile asks for, in the camera's own
// proportions: the router asks each sender for what the other's tile asks (the largest layer
// that fits it) and passes every layer on, so the far end's picture arrives at the size of the
// router's last request and in the proportions of what its sender sends (the stand-in's own
// decoder reads the sender's base layer). And it decodes the far camera's pictures, not only its
// key pictures: a sender codes at most one key picture a second (and the stand-in asks for one
// only for a receiver that starts or asks), so three or more decoded a second are pictures
// predicted from others.
TEST_F(NDBridgeHostTwoPartyRouterSizeX11, EachHostReceivesTheFarCameraAtTheSizeItsTileAsksFor)
{
    SignInBoth();
    if (HasFatalFailure())
        return;
    alice.sender = 0;
    bob.sender = 1;
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        Join(*party, party->host->lines.size());
        if (HasFatalFailure())
            return;
        // The statistics window's gathering on.
        const qsizetype from = party->host->lines.size();
        party->host->Command("stats 4");
        NDHostAnswer(*party->host, from, 1021);
    }
    for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
    {
        SCOPED_TRACE(party->user);
        std::string seen, sent, asked, all;
        EXPECT_TRUE(NDBridgeHostPoll(
            [&]
            {
                Drain();
                // The far end's entry: width, height, ... received, decoded, rendered rates.
                const qsizetype from = party->host->lines.size();
                party->host->Command("stats 0");
                const QString statistics = NDHostAnswer(*party->host, from, 1021, 10000);
                all = statistics.toStdString();
                // (An address holds ';' too: the entry is found by its name and read by its
                // fields.)
                const QRegularExpressionMatch entry =
                    QRegularExpression(QStringLiteral("\\|%1\\|[^|]*\\|\\d+\\|\\d+\\|([0-9,]+)")
                                           .arg(QString::fromStdString(far->displayName)))
                        .match(statistics.section(QStringLiteral(" parts="), 1));
                const QStringList values = entry.captured(1).split(QLatin1Char(','));
                const uint32_t width = values.value(0).toUInt(), height = values.value(1).toUInt();
                seen = std::to_string(width) + "x" + std::to_string(height) + " received " +
                       values.value(6).toStdString() + "/s decoded " +
                       values.value(7).toStdString() + "/s";
                // What the sender sends, as the stand-in's decoder reads it, by the far end's
                // camera's source (the video source it decodes pictures of).
                AppLogicTestConference::Picture base;
                for (uint32_t ssrc = 1; ssrc < 8 && base.width == 0; ++ssrc)
                    base = conference.LastPicture(ssrc, far->sender);
                sent = std::to_string(base.width) + "x" + std::to_string(base.height);
                // The router's last request of the far end's camera: "asked:<sender>:<id>:<size>@".
                asked.clear();
                const std::string prefix = "asked:" + std::to_string(far->sender) + ":";
                for (const std::string& e : conference.Events())
                    if (e.rfind(prefix, 0) == 0 && e.find('x') != std::string::npos)
                        asked = e.substr(e.rfind(':') + 1);
                QThread::msleep(250);
                return width > 0 && height > 0 && values.value(7).toInt() >= 3 && base.width > 0 &&
                       uint64_t(width) * base.height == uint64_t(height) * base.width &&
                       asked.rfind(std::to_string(width) + "x" + std::to_string(height) + "@", 0) ==
                           0;
            },
            60000))
            << "received " << seen << ", the sender's base layer " << sent
            << ", the router's last request " << (asked.empty() ? "none with a size" : asked)
            << "\n"
            << all << "\n"
            << conference.Command("report");
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// The same router, for a second call in the run (a suite of its own: each call's checks take
// their time).
class NDBridgeHostTwoPartyRouterAgainX11 : public NDBridgeHostTwoPartyRouterX11
{
};

// A meeting after two direct calls in the same run, as a user walks them: bob leaves the first
// call and alice the second (the conference then ends the other's membership each time), then
// both join alice's room. In each call the first to join lists only itself (no member of a call
// before), each video area shows the other's camera, and in the meeting, whose sessions (of new
// endpoint ids) the router serves on pairs of their own, each speaker also plays the other's tone.
TEST_F(NDBridgeHostTwoPartyRouterAgainX11, AMeetingAfterADirectCallShowsAndPlaysTheOther)
{
    SignInBoth();
    if (HasFatalFailure())
        return;
    // The party's in-call attendees, by URI, once its roster named `count` of them (anyone for
    // 0); what it last named otherwise.
    auto attendees = [this](NDTwoPartyHost& party, qsizetype count = 0)
    {
        QStringList uris;
        NDBridgeHostPoll(
            [&]
            {
                const qsizetype from = party.host->lines.size();
                party.host->Command("attendees");
                uris = NDHostAnswer(*party.host, from, 1029, 10000)
                           .section(QStringLiteral(" uris="), 1)
                           .split(QLatin1Char(','), Qt::SkipEmptyParts);
                return count ? uris.size() == count : !uris.isEmpty();
            },
            20000);
        uris.sort();
        return uris;
    };
    const struct
    {
        std::string conferenceId;
        NDTwoPartyHost* leaver;
    } calls[] = {{"call-alice-bob", &bob}, {"call-bob-alice", &alice}, {"alice-room", &bob}};
    bool first = true;
    for (const auto& call : calls)
    {
        const std::string& conferenceId = call.conferenceId;
        SCOPED_TRACE(conferenceId);
        QStringList aliceAlone;
        for (NDTwoPartyHost* party : {&alice, &bob})
        {
            // Each later call's own video area, as the program makes one for each call.
            if (!first)
            {
                const qsizetype from = party->host->lines.size();
                ShowCallWindow(*party);
                TakeCallWindow(*party, from);
                if (HasFatalFailure())
                    return;
            }
            Join(*party, party->host->lines.size(), conferenceId);
            if (HasFatalFailure())
                return;
            if (party == &alice)
            {
                aliceAlone = attendees(alice);
                EXPECT_EQ(aliceAlone.size(), 1) << aliceAlone.join(',').toStdString();
            }
        }
        first = false;
        EXPECT_TRUE(conference.WaitForEventCount("join:" + conferenceId, 2))
            << ::testing::PrintToString(conference.Events());
        // Both now: alice's own entry and bob's, the same in both lists.
        const QStringList both = attendees(alice, 2);
        EXPECT_EQ(both.size(), 2) << both.join(',').toStdString();
        EXPECT_TRUE(both.contains(aliceAlone.value(0))) << both.join(',').toStdString();
        EXPECT_EQ(attendees(bob, 2).join(',').toStdString(), both.join(',').toStdString());
        EachShowsAndPlaysTheOther(conferenceId == "alice-room");
        NDTwoPartyHost& leaver = *call.leaver;
        NDTwoPartyHost& other = &leaver == &bob ? alice : bob;
        const qsizetype leaveFrom = leaver.host->lines.size();
        const qsizetype endFrom = other.host->lines.size();
        leaver.host->Command("leave");
        const QString left = NDHostAnswer(*leaver.host, leaveFrom, 1009, 20000);
        EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << leaver.Lines().toStdString();
        ASSERT_EQ(conference.Command("end"), "ok");
        ASSERT_FALSE(
            other.host
                ->WaitForLineFrom(endFrom, QStringLiteral("answer what=ConferenceEnded "), 20000)
                .isEmpty())
            << other.Lines().toStdString();
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// The same router, for a call that starts right after the previous one's end (a suite of its
// own: each call's checks take their time).
class NDBridgeHostTwoPartyRouterRightAfterX11 : public NDBridgeHostTwoPartyRouterX11
{
};

// A call right after the end of the one before, as a user calls again at once: each host closes
// the ended call's video area and shows a new one, and its manager sends it into the next
// conference at once, while the bridge still holds the new area's id back. Each new area shows
// the other's camera: the library never draws into the closed area.
TEST_F(NDBridgeHostTwoPartyRouterRightAfterX11, ACallRightAfterTheLastOnesEndShowsTheOther)
{
    SignInBoth();
    if (HasFatalFailure())
        return;
    bool first = true;
    for (const std::string conferenceId : {"call-alice-bob", "call-bob-alice"})
    {
        SCOPED_TRACE(conferenceId);
        for (NDTwoPartyHost* party : {&alice, &bob})
        {
            const qsizetype from = party->host->lines.size();
            // The new call's area (the old one closes), then the join without waiting for it.
            if (!first)
                ShowCallWindow(*party);
            Join(*party, from, conferenceId);
            if (HasFatalFailure())
                return;
            if (!first)
                TakeCallWindow(*party, from);
            if (HasFatalFailure())
                return;
        }
        first = false;
        EXPECT_TRUE(conference.WaitForEventCount("join:" + conferenceId, 2))
            << ::testing::PrintToString(conference.Events());
        EachShowsAndPlaysTheOther(false);
        const qsizetype leaveFrom = bob.host->lines.size();
        const qsizetype endFrom = alice.host->lines.size();
        bob.host->Command("leave");
        const QString left = NDHostAnswer(*bob.host, leaveFrom, 1009, 20000);
        EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << bob.Lines().toStdString();
        ASSERT_EQ(conference.Command("end"), "ok");
        // Both libraries are back at rest, the call's end done.
        for (auto [party, from] : {std::pair{&alice, endFrom}, std::pair{&bob, leaveFrom}})
            ASSERT_FALSE(
                party->host
                    ->WaitForLineFrom(from, QStringLiteral("answer what=IdleCallState "), 20000)
                    .isEmpty())
                << party->Lines().toStdString();
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

class NDBridgeHostTwoPartyRouterShareX11 : public NDBridgeHostTwoPartyRouterX11
{
protected:
    enum class Ending
    {
        UnshareFirst,         // alice stops her share, then the conference ends
        QuitAfterTheCleanUp,  // the conference ends; once alice's call is over she stops, quits
        QuitAtOnce,           // the conference ends and alice quits during the call's clean-up
    };
    // In a direct call alice shares her screen upon connection until bob sees it; then the call
    // ends as `ending` says, and both programs quit.
    void ShareUponConnectionThenEnd(Ending ending);
};

// In a direct call alice shares her screen as the call window asks when "Share screen upon
// connection" was ticked: at once, after her camera, microphone and speaker were turned off. The
// screen outside the two video areas is magenta (the X server's root window), a colour neither
// camera has: bob's video area shows it once the router passed alice's share on to him.
TEST_F(NDBridgeHostTwoPartyRouterShareX11, AScreenSharedUponConnectionShowsInTheOthersVideoArea)
{
    ShareUponConnectionThenEnd(Ending::UnshareFirst);
}

// The conference ends while alice still shares: her share ends with the call, a stop asked
// afterwards finds nothing to stop, and her program quits cleanly.
TEST_F(NDBridgeHostTwoPartyRouterShareX11, ACallEndedWhileSharingEndsTheShareAndQuitsCleanly)
{
    ShareUponConnectionThenEnd(Ending::QuitAfterTheCleanUp);
}

// The same while alice's program quits as soon as the conference ended, the call's clean-up
// still running.
TEST_F(NDBridgeHostTwoPartyRouterShareX11, AQuitDuringTheCleanUpOfACallEndedWhileSharingIsClean)
{
    ShareUponConnectionThenEnd(Ending::QuitAtOnce);
}

void NDBridgeHostTwoPartyRouterShareX11::ShareUponConnectionThenEnd(Ending ending)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xsetroot"), {"-solid", "#ff00ff"}), 0);
    SignInBoth();
    if (HasFatalFailure())
        return;
    for (NDTwoPartyHost* party : {&bob, &alice})
    {
        Join(*party, party->host->lines.size(), "call-alice-bob");
        if (HasFatalFailure())
            return;
    }
    const qsizetype from = alice.host->lines.size();
    for (const char* mute : {"volume 5 1", "volume 4 1", "volume 3 1"}) alice.host->Command(mute);
    alice.host->Command("share 1");
    NDHostWindowShot shot;
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            Drain();
            shot = NDHostCaptureWindow(bob.window);
            QThread::msleep(500);
            return shot.error.empty() && shot.magenta > 0.2;
        },
        60000))
        << shot.Describe() << "\n"
        << conference.Command("report") << "\n"
        << alice.host->lines.mid(from).join('\n').toStdString() << "\nbob:\n"
        << bob.Lines().toStdString();
    // Nothing told alice that her share did not start.
    for (qsizetype i = from; i < alice.host->lines.size(); ++i)
        EXPECT_FALSE(alice.host->lines[i].contains(QStringLiteral(" type=1019 ")) &&
                     alice.host->lines[i].contains(QStringLiteral(" status=2 ")))
            << alice.host->lines[i].toStdString();
    QProcess::execute(QStringLiteral("xsetroot"), {"-solid", "black"});
    if (ending == Ending::UnshareFirst)
    {
        alice.host->Command("unshare");
        ASSERT_EQ(conference.Command("end"), "ok");
    }
    else if (ending == Ending::QuitAtOnce)
        ASSERT_EQ(conference.Command("end"), "ok");
    else
    {
        // The call's clean-up is done before alice stops her share and quits.
        const qsizetype endFrom = alice.host->lines.size();
        ASSERT_EQ(conference.Command("end"), "ok");
        ASSERT_FALSE(
            alice.host
                ->WaitForLineFrom(endFrom, QStringLiteral("answer what=ConferenceEnded "), 20000)
                .isEmpty())
            << alice.Lines().toStdString();
        alice.host->Command("unshare");
    }
    EXPECT_EQ(alice.host->Quit(), 0) << alice.Lines().toStdString();
    EXPECT_EQ(bob.host->Quit(), 0);
}

TEST_F(NDBridgeHostTwoPartyX11, ADirectCallRingsTheCalleeAndBothJoinUntilTheCalleeLeaves)
{
    SignInBoth();
    if (HasFatalFailure())
        return;

    // Alice calls bob: the direct call reaches her portal with bob's entity.
    qsizetype aliceFrom = alice.host->lines.size();
    alice.host->Command("call bob-entity bob");
    ASSERT_TRUE(NDBridgeHostPoll(
        [&]
        {
            for (const StandinRequest& request : standin.Requests())
                if (request.path.rfind(alice.prefix + "/", 0) == 0 &&
                    request.Header("SOAPAction").find("DirectCallRequest") != std::string::npos)
                    return request.body.find("bob-entity") != std::string::npos;
            return false;
        },
        10000))
        << alice.Lines().toStdString();

    // The portal's call alerts bob for alice, and rings bob through his manager: bob's window is
    // asked.
    ASSERT_TRUE(alice.Command("<StartAlert><Target>bob</Target></StartAlert>"));
    const qsizetype bobFrom = bob.host->lines.size();
    ASSERT_TRUE(
        bob.Command("<StartRing><Source>Call:  alice</Source><Duration>30</Duration></StartRing>"));
    const QString question =
        bob.host->WaitForLineFrom(bobFrom, QStringLiteral("answer what=request type=1014 "), 10000);
    EXPECT_TRUE(question.contains(QStringLiteral(" caller=alice"))) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral(" event=1 "))) << question.toStdString();

    // Bob accepts: his manager hears it, and both managers send their endpoint into the
    // conference.
    bob.host->Command("accept");
    EXPECT_TRUE(NDHostManagerReceived(bob.manager, static_cast<size_t>(bob.connection),
                                      "<LastRing>Accepted</LastRing>", 30000, [this] { Drain(); }))
        << bob.Lines().toStdString();
    alice.sender = 0;
    bob.sender = 1;
    // Each party's audio is checked as soon as it joined, and again once both send pictures.
    Join(alice, aliceFrom);
    if (HasFatalFailure())
        return;
    CheckAudio(&alice);
    Join(bob, bobFrom);
    if (HasFatalFailure())
        return;
    CheckAudio(&bob);
    // Alice's call request is answered once her conference is active.
    const QString called = NDHostAnswer(*alice.host, aliceFrom, 1013, 20000);
    EXPECT_TRUE(called.contains(QStringLiteral(" join=0 "))) << alice.Lines().toStdString();
    EXPECT_TRUE(conference.WaitForEventCount("join:conf1", 2))
        << ::testing::PrintToString(conference.Events());
    CheckVideo();
    if (HasFatalFailure())
        return;
    // Each host's video area shows the far end's pictures (the stand-in's p).
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        const std::string picture =
            NDHostWaitForStandinPicture(party->window, 30000, [this] { Drain(); });
        EXPECT_TRUE(picture.empty()) << party->user << ": " << picture;
    }
    CheckAudioKeepsComing();

    // Alice mutes her microphone in the call: the library's mute report comes back to her window
    // as a notification.
    const qsizetype muteFrom = alice.host->lines.size();
    alice.host->Command("volume 4 1");
    QString muted;
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            Drain();
            for (qsizetype i = muteFrom; i < alice.host->lines.size(); ++i)
                if (alice.host->lines[i].startsWith(
                        QStringLiteral("answer what=response type=1011 ")) &&
                    alice.host->lines[i].contains(QStringLiteral(" stamped=0 ")))
                    return (muted = alice.host->lines[i]), true;
            QThread::msleep(20);
            return false;
        },
        20000))
        << alice.Lines().toStdString();
    EXPECT_TRUE(muted.endsWith(QStringLiteral(" device=4 value=1"))) << muted.toStdString();
    // Her tone is gone at the stand-in (no packet for a second, or only silence for the last half
    // second).
    uint32_t aliceAudio = 0;
    for (const auto& [ssrc, source] : Received(alice.sender))
        if (source.payloadType == 0 && source.packets > 0)
            aliceAudio = ssrc;
    ASSERT_NE(aliceAudio, 0u) << conference.Command("report");
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            const uint64_t before = Received(alice.sender)[aliceAudio].packets;
            QThread::msleep(1000);
            const AppLogicTestConference::Source now = Received(alice.sender)[aliceAudio];
            return now.packets == before || now.recentLevel < -60;
        },
        20000))
        << conference.Command("report");

    // A play-sound of a 1 kHz clip plays into alice's speaker, a null sink: its monitor recorded
    // by parec, the frequency found by numpy. p's audio (also 1 kHz) is stopped first.
    ASSERT_EQ(conference.Command("send p off"), "ok");
    QTemporaryDir clips;
    const QString clip = clips.filePath(QStringLiteral("tone1k.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                {"-q", "-n", "-r", "16000", "-b", "16", "-c", "1", clip, "synth",
                                 "2", "sine", "1000", "vol", "0.5"}),
              0);
    const QString recorded = clips.filePath(QStringLiteral("speaker.raw"));
    QProcess parec;
    QProcessEnvironment pulse = QProcessEnvironment::systemEnvironment();
    pulse.insert(QStringLiteral("PULSE_SERVER"),
                 QString::fromStdString("unix:" + alice.sound->Socket()));
    parec.setProcessEnvironment(pulse);
    parec.setStandardOutputFile(recorded);
    parec.start(QStringLiteral("parec"), {"-d", "nd_alice_speaker.monitor", "--raw",
                                          "--format=s16le", "--rate=16000", "--channels=1"});
    ASSERT_TRUE(parec.waitForStarted(5000));
    alice.host->Command("sound " + clip.toUtf8());
    // Recorded until the monitor held the clip's two seconds, from its first loud sample to its
    // last (the analysis below judges what came).
    NDBridgeHostPoll(
        [&]
        {
            Drain();
            QThread::msleep(200);
            QFile file(recorded);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QByteArray bytes = file.readAll();
            qsizetype first = -1, last = -1;
            for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            {
                const int sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                        static_cast<uint8_t>(bytes[i + 1]) << 8);
                if (std::abs(sample) > 0.05 * 32768)
                {
                    first = first < 0 ? i / 2 : first;
                    last = i / 2;
                }
            }
            return first >= 0 && last - first >= 16000 * 19 / 10;
        },
        30000);
    parec.terminate();
    parec.waitForFinished(5000);
    QProcess analysis;
    analysis.start(
        QStringLiteral("/usr/bin/python3"),
        {"-c",
         "import sys, numpy as np\n"
         "x = np.fromfile(sys.argv[1], dtype='<i2').astype(float) / 32768\n"
         "loud = np.abs(x) > 0.05\n"
         "y = x[np.argmax(loud):len(x) - np.argmax(loud[::-1])] if loud.any() else x[:0]\n"
         "f = np.abs(np.fft.rfft(y * np.hanning(len(y)))) if len(y) > 1600 else [0]\n"
         "print(np.argmax(f) * 16000.0 / max(len(y), 1), len(y) / 16000.0)\n",
         recorded});
    ASSERT_TRUE(analysis.waitForFinished(20000));
    const QStringList heard = QString::fromUtf8(analysis.readAllStandardOutput()).split(' ');
    EXPECT_NEAR(heard.value(0).toDouble(), 1000, 20)
        << analysis.readAllStandardError().toStdString();
    EXPECT_GT(heard.value(1).toDouble(), 1.0) << "seconds of the clip heard";

    // Bob leaves: his leave request is answered; the conference then ends alice's membership.
    aliceFrom = alice.host->lines.size();
    const qsizetype leaveFrom = bob.host->lines.size();
    bob.host->Command("leave");
    const QString left = NDHostAnswer(*bob.host, leaveFrom, 1009, 20000);
    EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << bob.Lines().toStdString();
    // Bob's membership is gone: the stand-in ends the one left, alice's.
    ASSERT_EQ(conference.Command("end"), "ok");
    EXPECT_FALSE(
        alice.host
            ->WaitForLineFrom(aliceFrom, QStringLiteral("answer what=ConferenceEnded "), 20000)
            .isEmpty())
        << alice.Lines().toStdString();

    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}
// The direct call as the portal may place it: alice's call reaches her portal, and both managers
// send their endpoints into the call's conference at once, bob's without a ring. Each side stays
// signed in as itself: neither bridge reports its own session as an outside sign-in (a login
// answer of a guest), alice's call is answered, and after the call (bob leaves, the conference
// ends alice's membership) nothing more is reported of either sign-in.
TEST_F(NDBridgeHostTwoPartyX11, ADirectCallThatDoesNotRingLeavesBothSignedInAsThemselves)
{
    SignInBoth();
    if (HasFatalFailure())
        return;
    alice.sender = 0;
    bob.sender = 1;
    const auto loginAnswers = [](const NDTwoPartyHost& party, qsizetype from)
    {
        QStringList found;
        for (qsizetype i = from; i < party.host->lines.size(); ++i)
            if (party.host->lines[i].startsWith(QStringLiteral("answer ")) &&
                party.host->lines[i].contains(QStringLiteral(" type=1000 ")))
                found << party.host->lines[i];
        return found;
    };
    const qsizetype aliceFrom = alice.host->lines.size();
    const qsizetype bobFrom = bob.host->lines.size();
    const size_t requestsBefore = standin.Requests().size();
    alice.host->Command("call bob-entity bob");
    ASSERT_TRUE(NDBridgeHostPoll(
        [&]
        {
            const std::vector<StandinRequest> requests = standin.Requests();
            for (size_t i = requestsBefore; i < requests.size(); ++i)
                if (requests[i].path.rfind(alice.prefix + "/", 0) == 0 &&
                    requests[i].Header("SOAPAction").find("DirectCallRequest") != std::string::npos)
                    return true;
            return false;
        },
        20000))
        << alice.Lines().toStdString();
    Join(alice, aliceFrom);
    if (HasFatalFailure())
        return;
    Join(bob, bobFrom);
    if (HasFatalFailure())
        return;
    const QString called = NDHostAnswer(*alice.host, aliceFrom, 1013, 20000);
    EXPECT_TRUE(called.contains(QStringLiteral(" join=0 "))) << alice.Lines().toStdString();
    // The conference-active work has run on both sides once each window was told of it.
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        party->Drain();
        const QStringList answers = loginAnswers(*party, party == &alice ? aliceFrom : bobFrom);
        EXPECT_TRUE(answers.isEmpty()) << party->user << ": " << answers.join('\n').toStdString();
    }
    const qsizetype leaveFrom = bob.host->lines.size();
    const qsizetype endFrom = alice.host->lines.size();
    bob.host->Command("leave");
    const QString left = NDHostAnswer(*bob.host, leaveFrom, 1009, 20000);
    EXPECT_TRUE(left.contains(QStringLiteral(" status=1 "))) << bob.Lines().toStdString();
    ASSERT_EQ(conference.Command("end"), "ok");
    ASSERT_FALSE(
        alice.host->WaitForLineFrom(endFrom, QStringLiteral("answer what=ConferenceEnded "), 20000)
            .isEmpty())
        << alice.Lines().toStdString();
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        party->Drain();
        const QStringList answers = loginAnswers(*party, party == &alice ? aliceFrom : bobFrom);
        EXPECT_TRUE(answers.isEmpty()) << party->user << ": " << answers.join('\n').toStdString();
    }
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}
}  // namespace

// The same router on a lossy path (a suite of its own: the call takes its time): while a third of
// what each host sends is lost on its way, the far end's receiver misses pictures and asks for
// key pictures, which the router passes on to the sender (asking again until one comes); each
// encoder takes at most one a second, and the requests it ignores are folded into its next
// warning's count instead of a line each. Once the path is clean again, each video area shows
// the other's moving camera again.
class NDBridgeHostTwoPartyRouterLossX11 : public NDBridgeHostTwoPartyRouterX11
{
protected:
    // The party's "Ignoring FIR" warnings from `from` on, and how many of them carry a count of
    // requests folded into them.
    static std::pair<int, int> IgnoredKeyPictureWarnings(const NDTwoPartyHost& party,
                                                         qsizetype from)
    {
        static const QRegularExpression folded(
            QStringLiteral("^lib 2 \\S+ Ignoring FIR: .* \\(\\d+ more since the last report\\)$"));
        int lines = 0, counted = 0;
        for (qsizetype i = from; i < party.host->lines.size(); ++i)
        {
            const QString& line = party.host->lines[i];
            if (!line.contains(QStringLiteral(" Ignoring FIR: ")))
                continue;
            ++lines;
            counted += folded.match(line).hasMatch() ? 1 : 0;
        }
        return {lines, counted};
    }
    // The key-picture requests (FIRs) the party's receiver has sent for the far end's video, as
    // the statistics window reads them; -1 while the far end has no entry.
    int FirsFor(NDTwoPartyHost& party, const NDTwoPartyHost& far)
    {
        return StatisticFor(party, far, 4);
    }
    // The lost packets the party's receiver has asked for again (NACKs) of the far end's video.
    int NacksFor(NDTwoPartyHost& party, const NDTwoPartyHost& far)
    {
        return StatisticFor(party, far, 5);
    }
    // The value of that index (width, height, video and audio rates, FIRs, NACKs, ...) of the far
    // end's entry in the party's statistics; -1 while the far end has no entry.
    int StatisticFor(NDTwoPartyHost& party, const NDTwoPartyHost& far, int index)
    {
        Drain();
        const qsizetype from = party.host->lines.size();
        party.host->Command("stats 0");
        const QString statistics = NDHostAnswer(*party.host, from, 1021, 10000);
        const QRegularExpressionMatch entry =
            QRegularExpression(QStringLiteral("\\|%1\\|[^|]*\\|\\d+\\|\\d+\\|([0-9,]+)")
                                   .arg(QString::fromStdString(far.displayName)))
                .match(statistics.section(QStringLiteral(" parts="), 1));
        const QStringList values = entry.captured(1).split(QLatin1Char(','));
        return entry.hasMatch() && values.size() > index ? values[index].toInt() : -1;
    }
};

TEST_F(NDBridgeHostTwoPartyRouterLossX11,
       UnderLossKeyPicturesAreAskedForIgnoredOnesFoldedAndPicturesComeBack)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    StatisticsOnBoth();
    EachShowsAndPlaysTheOther(false);
    const int firsBefore[2] = {FirsFor(alice, bob), FirsFor(bob, alice)};
    Drain();
    const qsizetype from[2] = {alice.host->lines.size(), bob.host->lines.size()};
    QElapsedTimer lossTime;
    lossTime.start();
    ASSERT_EQ(conference.Command("loss 30"), "ok");
    // The loss reaches each far end: its receiver asks again for a key picture. How often follows
    // the sender's picture rate, which the CPU alarm of a loaded machine lowers to a few a second
    // (three requests in a minute seen at a load of 170 on 15 cores), so the check is that it
    // asks more than once, not how many times.
    for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
    {
        SCOPED_TRACE(party->user);
        const int before = firsBefore[party->sender];
        int firs = -1;
        EXPECT_TRUE(NDBridgeHostPoll(
            [&]
            {
                QThread::msleep(250);
                firs = FirsFor(*party, *far);
                return before >= 0 && firs >= before + 2;
            },
            60000))
            << before << " key-picture requests before the loss, " << firs << " now";
    }
    // Each sender takes at most one key-picture request a second and folds the ones it ignores
    // into its next warning's count: over the loss, at most one "Ignoring FIR" line a second (and
    // one more for a line logged before the loss that came through the host's pipe after it).
    // How many requests it ignores depends on how soon after a key picture the far end asks again,
    // which a loaded machine changes, so the bound is what is checked here; the count's text is
    // the encoder's own tests'.
    while (lossTime.elapsed() < 10000)
    {
        Drain();
        QThread::msleep(100);
    }
    Drain();
    const qint64 seconds = lossTime.elapsed() / 1000;
    for (NDTwoPartyHost* party : {&alice, &bob})
    {
        SCOPED_TRACE(party->user);
        const std::pair<int, int> warnings = IgnoredKeyPictureWarnings(*party, from[party->sender]);
        EXPECT_LE(warnings.first, seconds + 2)
            << warnings.first << " warnings in " << seconds << " s of loss, " << warnings.second
            << " with a count";
    }
    ASSERT_EQ(conference.Command("loss 0"), "ok");
    EachShowsAndPlaysTheOther(false);
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// The lossy road's repair by retransmission, a suite of its own: each of the two calls takes the
// better part of a minute on a loaded machine, too long for both to share one run's time-out.
class NDBridgeHostTwoPartyRouterNackX11 : public NDBridgeHostTwoPartyRouterLossX11
{
};

// On a path that loses a tenth of what each host sends to the router, the far end's receiver
// asks for what it lost (RTCP NACK), the router passes each request on to the sender, and the
// sender sends those packets again, which the router passes on: repair by retransmission, as on
// the direct road, not a key picture for every loss. Meanwhile each video area goes on showing
// the other's moving camera.
TEST_F(NDBridgeHostTwoPartyRouterNackX11, UnderLossLostPacketsAreAskedForAgainAndSentAgain)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    StatisticsOnBoth();
    EachShowsAndPlaysTheOther(false);
    // The camera's source of a sender: the one whose pictures the router decodes.
    const auto camera = [this](int sender)
    {
        AppLogicTestConference::Source best;
        for (const auto& [ssrc, s] : Received(sender))
            if (s.frames > best.frames)
                best = s;
        return best;
    };
    const int nacksBefore[2] = {NacksFor(alice, bob), NacksFor(bob, alice)};
    const AppLogicTestConference::Source before[2] = {camera(0), camera(1)};
    ASSERT_EQ(conference.Command("loss 10"), "ok");
    for (auto [party, far] : {std::pair{&alice, &bob}, std::pair{&bob, &alice}})
    {
        SCOPED_TRACE(party->user);
        const int s = far->sender;
        int nacks = -1;
        AppLogicTestConference::Source now;
        EXPECT_TRUE(NDBridgeHostPoll(
            [&]
            {
                QThread::msleep(250);
                nacks = NacksFor(*party, *far);
                now = camera(s);
                return nacksBefore[party->sender] >= 0 &&
                       nacks >= nacksBefore[party->sender] + 20 &&
                       now.packetsAskedAgain >= before[s].packetsAskedAgain + 20 &&
                       now.late >= before[s].late + 10;
            },
            90000))
            << party->user << " asked for " << nacks - nacksBefore[party->sender]
            << " lost packets of " << far->user << "'s camera, the router asked "
            << now.packetsAskedAgain - before[s].packetsAskedAgain << " of them again and "
            << now.late - before[s].late << " came late (sent again)\n"
            << conference.Command("report");
    }
    EachShowsAndPlaysTheOther(false);
    ASSERT_EQ(conference.Command("loss 0"), "ok");
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

// A burst of forged video at one host, a suite of its own: copies of the real datagrams the router
// passes on to bob, sent from the router's own address and port, their session sequence numbers
// far ahead, some with their timestamps jumped, some with a payload type the call does not use.
class NDBridgeHostTwoPartyRouterBurstX11 : public NDBridgeHostTwoPartyRouterLossX11
{
protected:
    // A library or desktop warning or failure, its numbers and addresses and its count of folded
    // lines left out: lines of one message share it.
    static QString MessageOf(const QString& line)
    {
        static const QRegularExpression numbers(QStringLiteral("0x[0-9a-fA-F]+|[0-9]+"));
        if (!line.startsWith(QStringLiteral("lib ")) &&
            !line.startsWith(QStringLiteral("log 1 ")) &&
            !line.startsWith(QStringLiteral("log 2 ")))
            return QString();
        // A limited message's count of the ones folded into it is part of the same message.
        static const QRegularExpression folded(
            QStringLiteral(" \\(\\d+ more since the last report\\)$"));
        return QString(line).replace(folded, QString()).replace(numbers, QStringLiteral("#"));
    }
    // A message that tells of the machine's own load (a timer or the socket loop late, the CPU
    // alarm and its actions): it comes and goes with whatever else runs beside the call, not with
    // what a sender sends, so it says nothing of the burst's after-effects.
    static bool MachineLoadMessage(const QString& message)
    {
        static const QRegularExpression load(
            QStringLiteral(" RuxRateShaperTimer .* took # msec$| RuxSocketEngine | CPU usage"));
        return load.match(message).hasMatch();
    }
    // The party's warnings and failures in [from, to), counted by message.
    static std::map<QString, int> Messages(const NDTwoPartyHost& party, qsizetype from,
                                           qsizetype to)
    {
        std::map<QString, int> counted;
        for (qsizetype i = from; i < to && i < party.host->lines.size(); ++i)
        {
            const QString message = MessageOf(party.host->lines[i]);
            if (!message.isEmpty())
                ++counted[message];
        }
        return counted;
    }
};

// Once bob shows alice's moving camera, 1200 forged copies of her video go to him from the
// router's address and port (four beside each genuine packet). Once they stop, his video area
// shows her moving camera again, his statistics of her video come back to the rate they had
// before, each warning the burst caused was logged at most once a second (with a count of the
// ones folded into it), and none of them comes again while her stream goes on for 75 pictures.
TEST_F(NDBridgeHostTwoPartyRouterBurstX11, AForgedBurstLeavesThePictureTheRateAndAQuietLog)
{
    JoinBoth();
    if (HasFatalFailure())
        return;
    StatisticsOnBoth();
    EachShowsAndPlaysTheOther(false);
    // Bob's rate of alice's video before the burst: the highest of a few readings, its steady
    // state once the call has started.
    int before = -1;
    for (int reading = 0; reading < 4; ++reading)
    {
        before = std::max(before, StatisticFor(bob, alice, 2));
        QThread::msleep(500);
    }
    ASSERT_GT(before, 0) << "bob's statistics show no video of alice's";
    Drain();
    const qsizetype from = bob.host->lines.size();
    const std::map<QString, int> usual = Messages(bob, 0, from);
    QElapsedTimer burstTime;
    burstTime.start();
    constexpr int kForged = 1200;
    ASSERT_EQ(conference.Command("burst " + std::to_string(kForged) + " 1"), "ok");
    // The copies go out beside alice's video packets, so at her rate, which a loaded machine
    // lowers (the programs' high-CPU steps cut the encoders' pictures a second): under
    // ThreadSanitizer with another two-party suite beside it 332 went out in five minutes, alone
    // all 1200 in about three. The wait lasts while copies keep going out, and fails once none
    // went out for its whole time.
    std::string forged;
    long sent = 0;
    while (sent < kForged)
    {
        const long before = sent;
        const bool moved = NDBridgeHostPoll(
            [&]
            {
                Drain();
                QThread::msleep(100);
                forged = conference.Command("forged");
                if (forged.rfind("ok ", 0) == 0)
                    sent = std::atol(forged.c_str() + 3);
                return sent > before;
            },
            60000);
        ASSERT_TRUE(moved) << forged << " (no forged copy went out meanwhile)";
    }
    ASSERT_EQ(forged, "ok " + std::to_string(kForged));

    // Bob's area shows alice's moving camera again (and alice's bob's), and his statistics of
    // her video come back to half their rate before the burst or more, and to at most twice it.
    EachShowsAndPlaysTheOther(false);
    int after = -1;
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            QThread::msleep(250);
            after = StatisticFor(bob, alice, 2);
            return after >= before / 2 && after <= before * 2;
        },
        60000))
        << "alice's video at bob: " << before << " kbps before the burst, " << after << " now";

    // Each message the burst caused at most once a second since it started (and one more for a
    // line written before it that came through the host's pipe after it).
    Drain();
    const qsizetype settled = bob.host->lines.size();
    const qint64 seconds = burstTime.elapsed() / 1000;
    const std::map<QString, int> caused = Messages(bob, from, settled);
    for (const auto& [message, count] : caused)
        EXPECT_LE(count, seconds + 2)
            << count << " lines in " << seconds << " s: " << message.toStdString();

    // None of them comes again while alice's camera sends 75 more pictures (three seconds), but
    // for the machine's own load.
    const auto camera = [this]
    {
        uint64_t frames = 0;
        for (const auto& [ssrc, s] : Received(alice.sender)) frames = std::max(frames, s.frames);
        return frames;
    };
    const uint64_t start = camera();
    EXPECT_TRUE(NDBridgeHostPoll(
        [&]
        {
            QThread::msleep(250);
            return camera() >= start + 75;
        },
        60000));
    EachShowsAndPlaysTheOther(false);
    Drain();
    QStringList again;
    for (qsizetype i = settled; i < bob.host->lines.size(); ++i)
    {
        const QString message = MessageOf(bob.host->lines[i]);
        if (caused.count(message) != 0 && usual.count(message) == 0 && !MachineLoadMessage(message))
            again << bob.host->lines[i];
    }
    EXPECT_TRUE(again.isEmpty()) << again.join(QLatin1Char('\n')).toStdString();
    QStringList burstLines;
    for (const auto& [message, count] : caused)
        burstLines << QStringLiteral("%1 x %2").arg(count).arg(message);
    std::cout << "[ burst    ] " << seconds << " s; bob's warnings since the burst began:\n"
              << burstLines.join(QLatin1Char('\n')).toStdString() << std::endl;
    EXPECT_EQ(alice.host->Quit(), 0);
    EXPECT_EQ(bob.host->Quit(), 0);
}

#pragma once
// Test support: the conference stand-in (the AppLogicTestConference program, see its source for
// what it does and every control line) as a child process of the test, for real calls of the
// client core. Its focus listens on 127.0.0.1 (TCP, or TLS with the certificate and key given);
// the conference URI is the router address "scip:conf@127.0.0.1:<Port()>;transport=TCP|TLS".
//
//     AppLogicTestConference conference;            // started; Ready() tells whether it runs
//     ASSERT_TRUE(conference.Ready());
//     ... a JOIN_SVCS record {"127.0.0.1", conference.Port(), "conf1", 0} ...
//     ASSERT_TRUE(conference.WaitForEvent("join:conf1"));
//     conference.Command("disconnect 0");           // one line in, one answer line out
//     conference.Stop();                            // or the destructor
//
// One thread at a time drives it. The program is built with the test programs that use it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RuxCsScriptedPeer;

class AppLogicTestConference
{
public:
    struct Options
    {
        // Both set: the focus listens over TLS with this certificate and key (PEM files).
        std::string certificate;
        std::string privateKey;
        // The scripted participants' pictures a second (1-60); 0: the stand-in's 25.
        uint32_t fps = 0;
        // A router between the endpoints that call it (see the program's head): each receives
        // the others' video, audio and chat; nothing scripted.
        bool twoParty = false;
        // The address the focus and the router listen on; empty: 127.0.0.1.
        std::string listen;
    };
    // What the stand-in received from one source (one SSRC).
    struct Source
    {
        uint32_t payloadType = 0;
        uint64_t packets = 0;
        uint64_t frames = 0;   // H.264 pictures decoded
        int32_t luma = 0;      // their mean luma
        int32_t level = -100;  // PCMU audio's level, dBFS
        // The last half second of PCMU audio: its level (dBFS) and strongest frequency (Hz, 0
        // before half a second arrived).
        int32_t recentLevel = -100;
        int32_t peakHz = 0;
        uint64_t keys = 0;  // access units that carried an IDR slice (key pictures)
        // What the two-party router asked the sender for: key pictures (FIRs) for receivers that
        // started, the receivers' own key-picture requests it passed on, and packets again for
        // the receivers that lost them (the packets its NACKs named).
        uint64_t keysAsked = 0;
        uint64_t keysPassedOn = 0;
        uint64_t packetsAskedAgain = 0;
        uint64_t late = 0;  // packets that came after a newer one (the sender's retransmissions)
        // The receivers' bandwidth feedback messages the two-party router passed on to the sender.
        uint64_t feedbackPassedOn = 0;
    };

    AppLogicTestConference();
    explicit AppLogicTestConference(const Options& options);
    ~AppLogicTestConference();
    AppLogicTestConference(const AppLogicTestConference&) = delete;
    AppLogicTestConference& operator=(const AppLogicTestConference&) = delete;

    bool Ready() const;
    // The focus's SCIP port on 127.0.0.1.
    uint16_t Port() const;
    std::string Uri();
    // One control line and its answer ("err" once the program is gone).
    std::string Command(const std::string& line);
    // What the focus heard, in order ("initiated", "join:conf1", "ended:0", "session:ended", ...).
    std::vector<std::string> Events();
    bool HasEvent(const std::string& event);
    // How many times the focus heard the event.
    size_t CountEvent(const std::string& event);
    bool WaitForEvent(const std::string& event, int milliseconds = 10000);
    bool WaitForEventCount(const std::string& event, size_t count, int milliseconds = 10000);
    // What one calling endpoint sent (0 the first to call, 1 the next other one, ...), by SSRC.
    std::map<uint32_t, Source> Received(int sender = 0);
    // What the stand-in sent for each scripted source: RTP packets, and their bytes (header with
    // its extensions and payload; IP and UDP add 28 a packet on the wire).
    struct Sent
    {
        uint64_t packets = 0;
        uint64_t bytes = 0;
    };
    std::map<uint32_t, Sent> SentBySource();
    // The last picture decoded from one source of a sender (0 the first calling endpoint): its
    // size and the mean Y, U and V of a grid of 4 x 4 equal cells, in rows from the top left (no
    // cells before the first picture).
    struct Picture
    {
        uint32_t width = 0;
        uint32_t height = 0;
        struct Cell
        {
            int32_t y, u, v;
        };
        std::vector<Cell> cells;
    };
    Picture LastPicture(uint32_t ssrc, int sender = 0);
    // Ends the program (quit, then the process is waited for); a second call does nothing.
    void Stop();
    // What the program printed.
    std::string Output() const;

    // The scripted participants' source ids (video, audio).
    static constexpr uint32_t kPVideo = 101, kPAudio = 102, kQVideo = 201, kQAudio = 202;

private:
    std::unique_ptr<RuxCsScriptedPeer> peer_;
};

// A portal that takes requests on 127.0.0.1 and never answers them: a direct call's request
// reaches it (Received() holds every byte sent to it) and the call then waits for the manager's
// calling indication alone.
class AppLogicTestSilentPortal
{
public:
    AppLogicTestSilentPortal();
    ~AppLogicTestSilentPortal();
    AppLogicTestSilentPortal(const AppLogicTestSilentPortal&) = delete;
    AppLogicTestSilentPortal& operator=(const AppLogicTestSilentPortal&) = delete;

    // 0 when it could not listen.
    uint16_t Port() const { return port_; }
    // The portal address of the account: "http://127.0.0.1:<Port()>/services/".
    std::string Address() const;
    std::string Received();

private:
    void Serve();

    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<int> connections_;  // the serving thread's
    std::mutex mutex_;
    std::string received_;
};

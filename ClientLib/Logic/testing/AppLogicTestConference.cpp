/*
 * Lets a test drive a conference program running as its own process, and offers a local HTTP
 * address that takes requests but never answers. Each conference query goes as one text line
 * through Command, and the reply is parsed into maps or a picture. Once the program is stopped,
 * Command yields "err", which the parsers turn into empty results. The silent portal is
 * independent of this: its own thread accepts and reads connections until the destructor stops it.
 */
#include "AppLogicTestConference.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "RuxCsScriptedPeer.h"
#include "RuxTestPath.h"

namespace
{
// Splits "a|b" into two items. "none" and "err" both give an empty list, so callers cannot tell a
// failed command from an empty report.
std::vector<std::string> SplitBars(const std::string& text)
{
    std::vector<std::string> out;
    if (text == "none" || text == "err")
        return out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, '|')) out.push_back(item);
    return out;
}
}  // namespace

AppLogicTestConference::AppLogicTestConference() : AppLogicTestConference(Options()) {}

AppLogicTestConference::AppLogicTestConference(const Options& options)
{
    std::vector<std::string> argv = {RuxTestPath(APP_LOGIC_TEST_CONFERENCE_PROGRAM)};
    // The option takes both files, so TLS is asked for only when both are given.
    if (!options.certificate.empty() && !options.privateKey.empty())
        argv.insert(argv.end(), {"--tls", options.certificate, options.privateKey});
    // A rate of 0 means that the option is left out.
    if (options.fps)
        argv.insert(argv.end(), {"--fps", std::to_string(options.fps)});
    if (options.twoParty)
        argv.push_back("--two-party");
    if (!options.listen.empty())
        argv.insert(argv.end(), {"--listen", options.listen});
    peer_ = std::make_unique<RuxCsScriptedPeer>("AppLogicTestConference", argv,
                                                "conference %u control %u", true);
}

AppLogicTestConference::~AppLogicTestConference()
{
    Stop();
}

bool AppLogicTestConference::Ready() const
{
    return peer_ && peer_->Ready();
}

uint16_t AppLogicTestConference::Port() const
{
    return peer_ ? peer_->Port() : 0;
}

std::string AppLogicTestConference::Uri()
{
    return Command("uri");
}

std::string AppLogicTestConference::Command(const std::string& line)
{
    return peer_ ? peer_->Request(line) : "err";
}

std::vector<std::string> AppLogicTestConference::Events()
{
    return SplitBars(Command("events"));
}

bool AppLogicTestConference::HasEvent(const std::string& event)
{
    return CountEvent(event) > 0;
}

size_t AppLogicTestConference::CountEvent(const std::string& event)
{
    const std::vector<std::string> events = Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

bool AppLogicTestConference::WaitForEvent(const std::string& event, int milliseconds)
{
    return WaitForEventCount(event, 1, milliseconds);
}

bool AppLogicTestConference::WaitForEventCount(const std::string& event, size_t count,
                                               int milliseconds)
{
    // The control socket is a round trip per look: every 20 ms is plenty.
    return RuxCsScriptedPeer::Poll(
        [&]
        {
            // At least the count, not exactly: several events may arrive between two looks.
            const bool seen = CountEvent(event) >= count;
            // The pause comes only after a miss, so a satisfied wait returns without delay.
            if (!seen)
                usleep(20000);
            return seen;
        },
        milliseconds);
}

std::map<uint32_t, AppLogicTestConference::Source> AppLogicTestConference::Received(int sender)
{
    std::map<uint32_t, Source> out;
    for (const std::string& entry : SplitBars(Command("report")))
    {
        unsigned long ssrc = 0, pt = 0, packets = 0, frames = 0, keys = 0, asked = 0, passed = 0,
                      again = 0, late = 0, feedback = 0;
        // These values stay in place for fields that a shorter entry does not carry: recent
        // remains -100 and peak 0.
        long luma = 0, level = -100, recent = -100, peak = 0;
        int from = 0;
        // The first six fields, up to level, are required and the rest are optional. An entry that
        // ends after level gives 6 and is accepted with sender 0, so it shows up only when sender
        // 0 is asked for. The order of the pointers must follow the format.
        if (std::sscanf(entry.c_str(),
                        "ssrc=%lu pt=%lu packets=%lu frames=%lu luma=%ld level=%ld recent=%ld "
                        "peak=%ld sender=%d keys=%lu asked=%lu passed=%lu again=%lu late=%lu "
                        "feedback=%lu",
                        &ssrc, &pt, &packets, &frames, &luma, &level, &recent, &peak, &from, &keys,
                        &asked, &passed, &again, &late, &feedback) < 6 ||
            from != sender)
            continue;
        Source& s = out[static_cast<uint32_t>(ssrc)];
        s.payloadType = static_cast<uint32_t>(pt);
        s.packets = packets;
        s.frames = frames;
        s.luma = static_cast<int32_t>(luma);
        s.level = static_cast<int32_t>(level);
        s.recentLevel = static_cast<int32_t>(recent);
        s.peakHz = static_cast<int32_t>(peak);
        s.keys = keys;
        s.keysAsked = asked;
        s.keysPassedOn = passed;
        s.packetsAskedAgain = again;
        s.late = late;
        s.feedbackPassedOn = feedback;
    }
    return out;
}

std::map<uint32_t, AppLogicTestConference::Sent> AppLogicTestConference::SentBySource()
{
    std::map<uint32_t, Sent> out;
    for (const std::string& entry : SplitBars(Command("sent")))
    {
        unsigned long ssrc = 0, packets = 0, bytes = 0;
        // All three fields must be read: "ssrc=7 packets=10 bytes=900" becomes out[7] = {10, 900},
        // and anything shorter is skipped.
        if (std::sscanf(entry.c_str(), "ssrc=%lu packets=%lu bytes=%lu", &ssrc, &packets, &bytes) !=
            3)
            continue;
        out[static_cast<uint32_t>(ssrc)] = {packets, bytes};
    }
    return out;
}

AppLogicTestConference::Picture AppLogicTestConference::LastPicture(uint32_t ssrc, int sender)
{
    Picture out;
    const std::string text =
        Command("picture " + std::to_string(ssrc) + " " + std::to_string(sender));
    unsigned width = 0, height = 0;
    int used = 0;
    // %n is not counted in the result, hence 2. For "2x1 16:128:128,235:128:128" it sets used to
    // 4, where the first cell starts.
    if (std::sscanf(text.c_str(), "%ux%u %n", &width, &height, &used) != 2)
        return out;
    std::vector<Picture::Cell> cells;
    for (const char* at = text.c_str() + used; *at;)
    {
        Picture::Cell cell{};
        int n = 0;
        // A malformed cell returns the picture still untouched, because size and cells are stored
        // only after the whole reply has been parsed.
        if (std::sscanf(at, "%d:%d:%d%n", &cell.y, &cell.u, &cell.v, &n) != 3)
            return out;
        cells.push_back(cell);
        // In the example above the first cell is 10 characters long, so this lands on the comma,
        // which is then skipped.
        at += n;
        if (*at == ',')
            ++at;
    }
    out.width = width;
    out.height = height;
    out.cells = cells;
    return out;
}

// May be called again, as the destructor does: without a peer it does nothing. Output() is empty
// and Port() is 0 afterwards, so a test must read them before stopping.
void AppLogicTestConference::Stop()
{
    if (!peer_)
        return;
    // Only a program that is ready is asked to quit.
    if (peer_->Ready())
        peer_->Request("quit");
    // The peer's destructor waits for the program (SIGTERM when it still runs).
    peer_.reset();
}

std::string AppLogicTestConference::Output() const
{
    return peer_ ? peer_->Output() : std::string();
}

AppLogicTestSilentPortal::AppLogicTestSilentPortal()
{
    // Close-on-exec keeps the socket out of programs that the test starts, such as the conference.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // Loopback only. The port stays 0 from the initialiser, so the system picks a free one and
    // getsockname reads it back below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // If a step fails, no thread is started; the destructor copes with that and closes the socket
    // if there is one.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    port_ = ntohs(a.sin_port);
    // Started last, since Serve uses fd_ from its first round.
    thread_ = std::thread([this] { Serve(); });
}

AppLogicTestSilentPortal::~AppLogicTestSilentPortal()
{
    // The thread has to be joined before the sockets are closed, because Serve uses fd_ and
    // connections_ without a lock. It notices the flag after a poll of at most 50 ms.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int c : connections_) close(c);
    if (fd_ >= 0)
        close(fd_);
}

std::string AppLogicTestSilentPortal::Address() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/services/";
}

std::string AppLogicTestSilentPortal::Received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// Only received_ is shared with the test while this runs, so only that is locked; connections_
// belongs to this thread until it has been joined.
void AppLogicTestSilentPortal::Serve()
{
    while (!stop_)
    {
        // Rebuilt each round to take in new connections. The listening socket is always at index
        // 0, the connections follow from 1.
        std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
        for (int c : connections_) fds.push_back({c, POLLIN, 0});
        // The short time-out makes the loop look at stop_ regularly even when nothing arrives.
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
        {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The new connection is not in fds yet; it is polled from the next round on.
            if (c >= 0)
                connections_.push_back(c);
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN)
            {
                char block[4096];
                // Called only after POLLIN, so it does not leave the thread waiting on one
                // connection. Nothing is ever sent back, which leaves the client waiting for its
                // reply.
                const ssize_t n = recv(fds[i].fd, block, sizeof block, 0);
                if (n > 0)
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Bytes of all connections go into one string in the order they are read. A
                    // request longer than 4096 bytes is gathered over several rounds.
                    received_.append(block, static_cast<size_t>(n));
                }
            }
    }
}

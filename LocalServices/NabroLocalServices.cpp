// NabroLocalServices: the outside services of a call on one machine, made of the tests' stand-ins,
// so that two NabroDesktop programs can sign in and call each other without a real portal.
//
//     NabroLocalServices [--listen ADDRESS [--beyond-loopback]] [--state FOLDER] [--accounts 4]
//
// It serves, on 127.0.0.1 unless told otherwise:
//   - the portal stand-in (Common/testing/portal-standin.py) over HTTPS with a certificate of a
//     certificate authority made for this run alone (its key is deleted as soon as it signed the
//     portal's certificate), holding
//     the accounts "alice" and "bob" (passwords drawn at start and printed), a room each, each the
//     other's contact (with --accounts 4 also "carol" and "dave", each the other's contact, for a
//     meeting of four programs in one of the rooms); each account has a portal of its own under
//     /alice and /bob, whose client-version check answers the version tag of the NabroDesktop built
//     beside it (so that the program it serves is up to date); a guest with the link of an
//     account's room is answered its sign-in there (the room's lock and PIN as kept) and sent to
//     the account's manager, which binds no guest: nothing sends a guest into the conference;
//   - a scripted conference manager per account (SDK/Rux/ConferenceServer/testing), which
//     acknowledges what the endpoint reports and binds it to its user once it joined and answered
//     the binding's challenge keyed with the access key of the user's sign-in (only then is the
//     user shown online);
//   - the conference stand-in as a two-party router (ClientLib/Logic/testing), into whose
//     conference the managers send the endpoints: the joining endpoint when the portal records a
//     join; for a direct call the caller's manager alerts the caller and the callee's rings the
//     callee (whose program asks to answer or decline), and both are sent into the call's
//     conference once the callee accepts; a decline, a ring nobody answers and a busy callee end
//     the caller's alert, and a caller who cancels ends the ring; when a party of the direct
//     call leaves it, the other party's manager tells its endpoint to leave and the router ends
//     its membership, so the call ends for both.
// It prints the portal addresses, the accounts and the authority to trust, logs what it serves
// and ends on Ctrl-C (SIGINT, SIGTERM or SIGHUP), stopping every child and removing its temporary
// folder; killed in any other way (SIGKILL), a watcher of its own ends the children and removes
// the folder. With --state FOLDER a later run serves what the first one did: the same accounts
// and passwords, the same authority and the portal on the same port, so that clients signed in
// before a restart sign in again by themselves. An ADDRESS beyond the loopback (for clients in
// other network namespaces, as tools/try runs them) is refused unless --beyond-loopback is given
// too: the stand-ins check nothing a real service would, so they are not for a shared network.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicTestConference.h"
#include "NDBridgeHostPeers.h"
#include "PortalStandin.h"
#include "RuxChildProcess.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxTestPath.h"

namespace
{
std::atomic<bool> g_stop{false};

void OnStopSignal(int)
{
    g_stop = true;
}

void Log(const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
    std::printf("%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

// A child with its output appended to the file (one log for several), reading nothing; its pid,
// or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& output)
{
    return SpawnWithOutput(argv, output, {.append = true, .noInput = true});
}

// Runs the command to its end; whether it exited with 0.
bool Run(const std::vector<std::string>& argv, const std::string& output)
{
    const pid_t pid = Spawn(argv, output);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string ReadText(const std::string& path)
{
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        char block[4096];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.append(block, n);
        std::fclose(f);
    }
    return out;
}

bool Poll(const std::function<bool()>& condition, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition())
    {
        if (g_stop || std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A password of 12 letters and digits from the kernel's random source (no look-alikes).
std::string NewPassword()
{
    static const char kLetters[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const size_t count = sizeof kLetters - 1;
    std::string out;
    while (out.size() < 12)
    {
        unsigned char byte = 0;
        if (getrandom(&byte, 1, 0) != 1)
            continue;
        // Only bytes below the largest multiple of the alphabet's size: no letter is favoured.
        if (byte < 256 / count * count)
            out += kLetters[byte % count];
    }
    return out;
}

bool IsLoopback(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

bool IsAddress(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return std::remove(path);
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    return out;
}

// The start time of a process (field 22 of its stat line), 0 when it is gone: with its pid, it
// names the process even after the pid has been given to another.
unsigned long long StartTime(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t end = line.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::string field;
    std::istringstream rest(line.substr(end + 2));
    // Fields 3 (state) to 21 come before it.
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

pid_t ParentOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t end = line.rfind(')');
    if (end == std::string::npos)
        return -1;
    char state = 0;
    int parent = -1;
    std::istringstream rest(line.substr(end + 2));
    rest >> state >> parent;
    return parent;
}

// Ends what this program started when it ends in a way it cannot clean up after (SIGKILL): a
// child process that notes this program's descendants while it runs and waits on a pipe whose
// only writer is this program. At the pipe's end without a "done" line it stops the noted
// processes (SIGTERM, then SIGKILL) and removes the run's folder.
class Watcher
{
public:
    bool Start()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        const pid_t watched = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0)
        {
            close(ends[1]);
            Watch(ends[0], watched);
            _exit(0);
        }
        close(ends[0]);
        pipe_ = ends[1];
        return true;
    }

    void Folder(const std::string& path) { Say("folder " + path); }
    // An orderly end: the watcher ends without touching anything.
    void Done()
    {
        Say("done");
        if (pipe_ >= 0)
            close(pipe_);
        pipe_ = -1;
    }

private:
    void Say(const std::string& line) const
    {
        if (pipe_ >= 0)
        {
            const std::string text = line + "\n";
            [[maybe_unused]] ssize_t written = write(pipe_, text.data(), text.size());
        }
    }

    // The descendants of the watched process seen so far (pid -> start time).
    static void Note(pid_t watched, std::map<pid_t, unsigned long long>& seen)
    {
        DIR* proc = opendir("/proc");
        if (!proc)
            return;
        std::map<pid_t, pid_t> parents;
        while (dirent* entry = readdir(proc))
        {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid > 0 && pid != getpid())
                parents[pid] = ParentOf(pid);
        }
        closedir(proc);
        for (bool grew = true; grew;)
        {
            grew = false;
            for (const auto& [pid, parent] : parents)
                if ((parent == watched || seen.count(parent)) && !seen.count(pid))
                    if (const unsigned long long start = StartTime(pid))
                        grew = seen.emplace(pid, start).second;
        }
    }

    static void Watch(int input, pid_t watched)
    {
        // Ctrl-C and the signals that end the watched program in order are the watched
        // program's to handle; the watcher ends at the pipe's end.
        for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_IGN);
        std::map<pid_t, unsigned long long> seen;
        std::string folder, pending;
        for (;;)
        {
            Note(watched, seen);
            pollfd wait = {input, POLLIN, 0};
            if (poll(&wait, 1, 500) <= 0)
                continue;
            char block[512];
            const ssize_t n = read(input, block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(block, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;)
            {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line == "done")
                    return;
                if (line.rfind("folder ", 0) == 0)
                    folder = line.substr(7);
            }
        }
        const auto alive = [&]
        {
            std::vector<pid_t> out;
            for (const auto& [pid, start] : seen)
                if (StartTime(pid) == start)
                    out.push_back(pid);
            return out;
        };
        for (pid_t pid : alive()) kill(pid, SIGTERM);
        for (int i = 0; i < 100 && !alive().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (pid_t pid : alive()) kill(pid, SIGKILL);
        if (!folder.empty())
            nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    int pipe_ = -1;
};

// What a run with --state keeps for the next: its address, the portal's port, the accounts'
// passwords, the tokens the portal hands them and their managers' ports (lines "address A",
// "port N", "password USER P", "token USER T", "manager USER N"), beside the authority's and the
// portal's certificates and the portal's key, and the rooms' settings the portal keeps (rooms).
struct KeptState
{
    std::string address;
    uint16_t port = 0;
    std::map<std::string, std::string> passwords;
    std::map<std::string, std::string> tokens;
    std::map<std::string, uint16_t> managers;

    static KeptState Read(const std::string& folder)
    {
        KeptState state;
        std::ifstream in(folder + "/state");
        std::string word;
        while (in >> word)
            if (word == "address")
                in >> state.address;
            else if (word == "port")
            {
                unsigned port = 0;
                in >> port;
                state.port = port <= 65535 ? static_cast<uint16_t>(port) : 0;
            }
            else if (word == "password")
            {
                std::string user, password;
                in >> user >> password;
                state.passwords[user] = password;
            }
            else if (word == "token")
            {
                std::string user, token;
                in >> user >> token;
                state.tokens[user] = token;
            }
            else if (word == "manager")
            {
                std::string user;
                unsigned port = 0;
                in >> user >> port;
                state.managers[user] = port <= 65535 ? static_cast<uint16_t>(port) : 0;
            }
        return state;
    }

    bool Write(const std::string& folder) const
    {
        const std::string path = folder + "/state";
        const int fd =
            open((path + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        std::string text = "address " + address + "\nport " + std::to_string(port) + "\n";
        for (const auto& [user, password] : passwords)
            text += "password " + user + " " + password + "\n";
        for (const auto& [user, token] : tokens) text += "token " + user + " " + token + "\n";
        for (const auto& [user, manager] : managers)
            text += "manager " + user + " " + std::to_string(manager) + "\n";
        const bool written =
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        return written && std::rename((path + ".new").c_str(), path.c_str()) == 0;
    }
};

bool CopyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// One entity of the directory: a member or a room, its elements in the schema's order.
// The portal's version, as the user services of the tests' portal tell it.
constexpr const char* kPortalVersion = "2.3.0";

// The key of the user's room in its room link.
std::string RoomKey(const std::string& user)
{
    return user + "-room";
}

struct Entity
{
    std::string id, kind, owner, name, extension, email, url;
    // A member is online only while its user is signed in (its endpoint bound at its manager).
    bool online = false;
};

std::string EntityElement(const Entity& e)
{
    std::string mode;
    if (e.kind == "Room")
        mode = "<ns:RoomMode><ns:roomURL>" + Escape(e.url) +
               "</ns:roomURL><ns:isLocked>false</ns:isLocked><ns:hasPIN>false</ns:hasPIN>"
               "</ns:RoomMode>";
    return "<ns:Entity><ns:entityID>" + Escape(e.id) + "</ns:entityID><ns:participantID>" +
           (e.kind == "Member" ? "p-" + Escape(e.id) : std::string()) +
           "</ns:participantID><ns:EntityType>" + e.kind + "</ns:EntityType><ns:ownerID>" +
           Escape(e.owner) + "</ns:ownerID><ns:displayName>" + Escape(e.name) +
           "</ns:displayName><ns:extension>" + Escape(e.extension) +
           "</ns:extension><ns:emailAddress>" + Escape(e.email) +
           "</ns:emailAddress><ns:tenant>Default</ns:tenant><ns:description></ns:description>"
           "<ns:Language>en</ns:Language><ns:MemberStatus>" +
           std::string(e.kind == "Room" || e.online ? "Online" : "Offline") +
           "</ns:MemberStatus><ns:MemberMode>Available</ns:MemberMode><ns:canCallDirect>true</"
           "ns:canCallDirect>"
           "<ns:canJoinMeeting>true</ns:canJoinMeeting><ns:RoomStatus>Empty</ns:RoomStatus>" +
           mode +
           "<ns:canControl>true</ns:canControl><ns:audio>true</ns:audio><ns:video>true</ns:video>"
           "<ns:appshare>true</ns:appshare></ns:Entity>";
}

std::string EntityList(const std::vector<Entity>& entities)
{
    std::string out = "<ns:total>" + std::to_string(entities.size()) + "</ns:total>";
    for (const Entity& e : entities) out += EntityElement(e);
    return out;
}

// One account of the fixed directory, with its manager and the state of its endpoint there.
struct Account
{
    std::string user, display, password, token, prefix;
    Entity member, room;
    std::unique_ptr<RuxCsEmcpScriptedManager> manager;
    size_t connectionsSeen = 0;          // manager connections looked at
    std::vector<size_t> waitingForJoin;  // connections whose endpoint has not joined yet
    long bound = -1;                     // the connection of the endpoint bound last
    // Connections asked to bind the user whose endpoint has not answered yet, with whether the
    // endpoint joined (else it came back with a session from before).
    std::vector<std::pair<size_t, bool>> bindAsked;
};

// The answer a manager expects to its BindUser challenge from an endpoint whose session holds the
// access key the portal handed out to the user: the challenge scrambled with the manager's
// handshake multiplier and XORed with the key, both brought to the key's length (64 beyond 16
// characters) by repeating them, as lower-case hexadecimal. Nothing without a key.
std::string ExpectedChallengeResponse(const std::string& challenge, const std::string& key)
{
    // The handshake multiplier the managers share with the endpoints.
    constexpr uint8_t kMultiplier = 0x5B;
    const size_t n = key.size() <= 16 ? key.size() : 64;
    if (challenge.empty() || key.empty())
        return std::string();
    const auto repeated = [n](const std::string& text)
    {
        std::string out;
        while (out.size() < n) out += text.substr(0, n - out.size());
        return out;
    };
    const std::string c = repeated(challenge), k = repeated(key);
    int sum = 0;
    for (char ch : c) sum += static_cast<int8_t>(ch);
    uint8_t s = static_cast<uint8_t>(static_cast<unsigned>(sum) * kMultiplier);
    std::string response;
    char hex[3];
    for (size_t i = 0; i < n; ++i)
    {
        if (i > 0)
            s = static_cast<uint8_t>(static_cast<unsigned>(static_cast<int8_t>(c[i]) + s) *
                                     kMultiplier);
        snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(s ^ static_cast<uint8_t>(k[i])));
        response += hex;
    }
    return response;
}

// The challenge response of the endpoint's answer to the BindUser (an NCAP response of request 7
// in an application event of its reports), or nothing while it has not answered; an answer that
// is not OK gives an empty response.
std::optional<std::string> BindAnswer(const std::vector<std::string>& documents)
{
    static const std::string eventOpen = "<Notification><AppEvent><AppEventMsg>";
    for (const std::string& document : documents)
    {
        const size_t at = document.find(eventOpen);
        if (at == std::string::npos)
            continue;
        const size_t from = at + eventOpen.size();
        const size_t to = document.find("</AppEventMsg>", from);
        if (to == std::string::npos)
            continue;
        const std::string ncap = PortalBase64Decode(document.substr(from, to - from));
        if (ncap.find("<Response><RequestID>7</RequestID>") == std::string::npos)
            continue;
        if (ncap.find("<ResponseCode>OK</ResponseCode>") == std::string::npos)
            return std::string();
        static const std::string open = "<ChallengeResponse>", close = "</ChallengeResponse>";
        const size_t begin = ncap.find(open);
        const size_t end = begin == std::string::npos ? std::string::npos : ncap.find(close, begin);
        if (end == std::string::npos)
            return std::string();
        return ncap.substr(begin + open.size(), end - begin - open.size());
    }
    return std::nullopt;
}

// A direct call whose callee's endpoint rings: each endpoint's reports after the ring began are
// read for the callee's answer and the caller's cancel.
struct Ringing
{
    const Account* from;
    const Account* to;
    size_t callerConnection, calleeConnection;
    size_t callerSeen, calleeSeen;  // reports of each connection before the ring began
};

class Services
{
public:
    Services(std::string address, std::string state, size_t accounts, Watcher& watcher)
        : address_(std::move(address)), state_(std::move(state)), watcher_(watcher)
    {
        accounts_.resize(accounts);
    }

    ~Services()
    {
        for (Account& account : accounts_) account.manager.reset();
        conference_.reset();
        if (portal_ > 0)
        {
            kill(portal_, SIGTERM);
            int status = 0;
            waitpid(portal_, &status, 0);
        }
        if (!folder_.empty())
            nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    bool Start()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nabro-local-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return Fail("no temporary folder: " + std::string(std::strerror(errno)));
        folder_ = pattern;
        watcher_.Folder(folder_);
        KeptState kept;
        if (!state_.empty())
        {
            if (mkdir(state_.c_str(), 0700) != 0 && errno != EEXIST)
                return Fail("the state folder " + state_ +
                            " cannot be made: " + std::strerror(errno));
            kept = KeptState::Read(state_);
        }
        const char* const kKeptFiles[] = {"ca.pem", "server.pem", "server.key"};
        const bool reuse =
            kept.address == address_ && kept.passwords.size() == accounts_.size() &&
            std::all_of(std::begin(kKeptFiles), std::end(kKeptFiles),
                        [&](const char* name)
                        { return CopyFile(state_ + "/" + name, folder_ + "/" + name); });
        if (reuse)
            Log("serving the accounts, the authority and the portal's port kept in " + state_);
        else
        {
            kept = KeptState{};
            kept.address = address_;
            if (!MakeCertificates())
                return false;
            // The rooms' settings were those of the accounts before.
            if (!state_.empty())
                std::remove((state_ + "/rooms").c_str());
        }
        std::vector<std::string> portal = {"/usr/bin/python3", RuxTestPath(ND_LOCAL_PORTAL_SCRIPT),
                                           folder_ + "/ports", folder_,
                                           "--listen",         address_};
        if (kept.port != 0)
            portal.insert(portal.end(), {"--port", std::to_string(kept.port)});
        Log("starting the portal stand-in");
        portal_ = Spawn(portal, folder_ + "/portal.log");
        if (portal_ < 0 ||
            !Poll([&] { return access((folder_ + "/ports").c_str(), R_OK) == 0; }, 30000))
            return Fail("the portal stand-in did not start: " + ReadText(folder_ + "/portal.log"));
        standin_ = std::make_unique<PortalStandin>(folder_);
        if (!standin_->Ready() || standin_->Port("https") == 0)
            return Fail("the portal stand-in's ports are not readable");
        Log("starting the conference (a two-party router)");
        AppLogicTestConference::Options options;
        options.twoParty = true;
        options.listen = address_;
        conference_ = std::make_unique<AppLogicTestConference>(options);
        if (!conference_->Ready())
            return Fail("the conference stand-in did not start: " + conference_->Output());
        // Alice and bob are each other's contact, and so are carol and dave.
        const char* const kUsers[][3] = {
            {"alice", "Alice", "4471"},
            {"bob", "Bob", "4472"},
            {"carol", "Carol", "4473"},
            {"dave", "Dave", "4474"},
        };
        for (size_t i = 0; i < accounts_.size(); ++i)
            Describe(accounts_[i], kUsers[i][0], kUsers[i][1], kUsers[i][2], kept);
        for (size_t i = 0; i < accounts_.size(); ++i)
        {
            if (!Script(accounts_[i], accounts_[i ^ 1], kept.managers[accounts_[i].user]))
                return false;
            kept.managers[accounts_[i].user] = accounts_[i].manager->Port();
        }
        // The portal keeps what the users set on their rooms, over restarts too with --state.
        std::vector<std::string> rooms;
        std::map<std::string, std::string> keys;
        for (const Account& a : accounts_)
        {
            rooms.push_back(a.room.id);
            keys[RoomKey(a.user)] = a.room.id;
        }
        if (!standin_->Rooms(rooms, state_.empty() ? std::string() : state_ + "/rooms", keys))
            return Fail("the portal stand-in refused the rooms");
        if (!state_.empty())
        {
            if (!reuse)
            {
                kept.port = standin_->Port("https");
                for (const Account& a : accounts_) kept.passwords[a.user] = a.password;
                for (const char* name : kKeptFiles)
                    if (!CopyFile(folder_ + "/" + name, state_ + "/" + name))
                        return Fail("the state cannot be kept in " + state_);
            }
            for (const Account& a : accounts_) kept.tokens[a.user] = a.token;
            if (!kept.Write(state_))
                return Fail("the state cannot be kept in " + state_);
        }
        return true;
    }

    void PrintDirectory() const
    {
        std::printf("\nNabroLocalServices serves on %s. In each NabroDesktop's login window:\n",
                    address_.c_str());
        for (const Account& a : accounts_)
            std::printf("  portal %s  user %s  password %s\n", PortalAddress(a).c_str(),
                        a.user.c_str(), a.password.c_str());
        std::string rooms;
        for (const Account& a : accounts_)
            rooms += (rooms.empty() ? "\"" : ", \"") + a.room.name + "\"";
        std::printf(
            "Each has a room (%s) and %s as a contact.\n"
            "The portal's certificate is of an authority made for this run: %s\n"
            "A client trusts it through its user's certificate store: add that certificate to\n"
            "~/.nabro/NabroDesktop/ca-certificates.crt (tools/try does so for its programs; the\n"
            "authority's key was deleted once it signed the portal's certificate, so nothing\n"
            "else is ever signed by it).\n"
            "Ctrl-C ends the services.\n\n",
            rooms.c_str(), accounts_.size() > 2 ? "another" : "the other",
            (folder_ + "/ca.pem").c_str());
        std::fflush(stdout);
        Log("ready");
    }

    // One round of serving: what the portal recorded, the managers' endpoints, the conference's
    // events. False once a service has ended.
    bool Serve()
    {
        int status = 0;
        if (waitpid(portal_, &status, WNOHANG) == portal_)
        {
            portal_ = -1;
            return Fail("the portal stand-in ended: " + ReadText(folder_ + "/portal.log"));
        }
        ServePortal();
        for (Account& account : accounts_) ServeManager(account);
        ServeRinging();
        ServeDirectCall();
        ServeParticipants();
        return ServeConference();
    }

private:
    bool Fail(const std::string& why) const
    {
        std::fprintf(stderr, "NabroLocalServices: %s\n", why.c_str());
        return false;
    }

    std::string PortalAddress(const Account& a) const
    {
        return "https://" + address_ + ":" + std::to_string(standin_->Port("https")) + a.prefix;
    }

    // The run's authority and the portal's certificate for the address, both made here with the
    // openssl command; only the certificates go out, the keys stay in the run's folder.
    bool MakeCertificates()
    {
        const std::string config = folder_ + "/req.cnf";
        if (FILE* f = std::fopen(config.c_str(), "w"))
        {
            // Without the system's default extensions: each certificate has the ones given.
            std::fputs("[req]\ndistinguished_name = dn\n[dn]\n", f);
            std::fclose(f);
        }
        const std::string log = folder_ + "/openssl.log";
        const std::vector<std::string> key = {
            "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2"};
        std::vector<std::string> ca = {"openssl", "req", "-config", config, "-x509"};
        ca.insert(ca.end(), key.begin(), key.end());
        ca.insert(ca.end(),
                  {"-keyout", folder_ + "/ca.key", "-out", folder_ + "/ca.pem", "-subj",
                   "/CN=NabroLocalServices run " + std::to_string(getpid()), "-addext",
                   "basicConstraints=critical,CA:true", "-addext", "keyUsage=keyCertSign,cRLSign"});
        std::vector<std::string> server = {"openssl", "req", "-config", config, "-x509"};
        server.insert(server.end(), key.begin(), key.end());
        server.insert(server.end(),
                      {"-keyout", folder_ + "/server.key", "-out", folder_ + "/server.pem", "-subj",
                       "/CN=" + address_, "-addext", "basicConstraints=CA:false", "-addext",
                       "subjectAltName=IP:" + address_, "-CA", folder_ + "/ca.pem", "-CAkey",
                       folder_ + "/ca.key"});
        const bool made = Run(ca, log) && Run(server, log);
        // The authority has signed all it ever will: its key is gone before anything listens.
        std::remove((folder_ + "/ca.key").c_str());
        if (!made)
            return Fail("the certificates could not be made (openssl): " + ReadText(log));
        return true;
    }

    void Describe(Account& a, const std::string& user, const std::string& display,
                  const std::string& extension, const KeptState& kept)
    {
        a.user = user;
        a.display = display;
        const auto password = kept.passwords.find(user);
        a.password = password != kept.passwords.end() ? password->second : NewPassword();
        // A client signed in before a restart goes on with the token it was given.
        const auto token = kept.tokens.find(user);
        a.token = token != kept.tokens.end() && password != kept.passwords.end()
                      ? token->second
                      : NewPassword() + NewPassword();
        a.prefix = "/" + user;
        a.member = {
            user + "-entity", "Member", "", display, extension, user + "@portal.nabro.example", ""};
        a.room = {
            user + "-room",
            "Room",
            user + "-entity",
            display + "'s room",
            extension + "0",
            "",
            "https://" + address_ + "/" + user + "/flex.html?roomdirect&key=" + RoomKey(user)};
    }

    // The account's portal, as the tests script it, with the directory beside it; its manager.
    bool Script(Account& a, const Account& other, uint16_t managerPort)
    {
        a.manager = std::make_unique<RuxCsEmcpScriptedManager>(nullptr, address_, managerPort);
        if (managerPort != 0 && !a.manager->Ready())
        {
            // The port kept from the last run was free when it was chosen; another process may
            // hold it now (as its own ephemeral port). The manager takes a new one, which the
            // portal hands the account's client at its next sign-in, and the state keeps it.
            Log("the manager port " + std::to_string(managerPort) + " kept for " + a.user +
                " cannot be taken again; the manager listens on a new one");
            a.manager = std::make_unique<RuxCsEmcpScriptedManager>(nullptr, address_, 0);
        }
        if (!NDHostScriptManager(*a.manager))
            return Fail("the manager stand-in did not start: " + a.manager->Output());
        if (!NDHostScriptPortal(*standin_, a.prefix, a.user, a.password, a.member.id, a.display,
                                a.manager->Port(), address_) ||
            // The account's own entity answers with the same id and name as its link; the user
            // services take the token the portal hands out as the password too; the current
            // client is the one built with these services. A guest of the account's rooms asks
            // the guest service for the portal's version (the one the user services tell) and
            // signs in there, and is sent to the account's manager.
            !standin_->Portal(a.prefix, a.user + ":" + a.password,
                              "\"entity\":\"" + a.member.id + "\",\"name\":\"" + a.display +
                                  "\",\"token\":\"" + a.token +
                                  "\",\"client_tag\":\"" ND_LOCAL_CLIENT_TAG "\",\"version\":\"" +
                                  std::string(kPortalVersion) + "\",\"manager\":\"nm-1@" +
                                  address_ + ":" + std::to_string(a.manager->Port()) + "\""))
            return Fail("the portal stand-in refused the account's scripts");
        // The token the signed-in client asks for, in place of the tests' portal that has none.
        for (const char* service :
             {"NabroPortalUserService", "v1_1/NabroPortalUserService", "NabroDesktopService"})
            if (!standin_->Script(
                    a.prefix + "/services/" + service, "GenerateAuthTokenRequest",
                    {NDHostPortalMember("GenerateAuthTokenResponse",
                                        "<ns:authToken>" + a.token + "</ns:authToken>")}))
                return Fail("the portal stand-in refused the token");
        if (!ScriptParticipants(a.room))
            return false;
        if (!ScriptDirectory(a, other))
            return false;
        // "Start My Meeting" starts the account's room.
        if (!standin_->Script(a.prefix + "/services/NabroDesktopService", "startMyConferenceInput",
                              {NDHostPortalMember("StartMyConferenceResponse",
                                                  "<ns:Status>Started</ns:Status>")}))
            return Fail("the portal stand-in refused the meeting's start");
        // The banners say where the user signs in, without a login history of another portal.
        const StandinAnswer banner = NDHostPortalMember(
            "getLoginAndWelcomeBannerResponse",
            "<ns:loginBannerText>NabroLocalServices: the portal stand-in of this machine, for "
            "trying the program</ns:loginBannerText><ns:WelcomeBannerContent><ns:welcomeBannerText>"
            "Welcome, " +
                Escape(a.display) + "</ns:welcomeBannerText></ns:WelcomeBannerContent>");
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            if (!standin_->Script(a.prefix + "/services/" + service,
                                  "getLoginAndWelcomeBannerRequest", {banner}))
                return Fail("the portal stand-in refused the banners");
        return true;
    }

    // The account's searches, with the other member online as long as its user is signed in.
    bool ScriptDirectory(const Account& a, const Account& other)
    {
        Entity member = other.member;
        member.online = other.bound >= 0;
        const std::map<std::string, std::pair<std::string, std::vector<Entity>>> searches = {
            {"SearchMyContactsRequest", {"SearchMyContactsResponse", {member, other.room}}},
            {"SearchByEntityIDRequest", {"SearchByEntityIDResponse", {a.room}}},
            {"SearchRequest", {"SearchResponse", {member, other.room, a.room}}},
        };
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
        {
            const std::string path = a.prefix + "/services/" + service;
            for (const auto& [action, answer] : searches)
                if (!standin_->Script(
                        path, action,
                        {NDHostPortalMember(answer.first, EntityList(answer.second))}))
                    return Fail("the portal stand-in refused the directory");
            // A look-up of one entity by its id finds it (the request names it in entityID).
            for (const Entity& e : {member, other.room, a.member, a.room})
                if (!standin_->Script(
                        path, "GetEntityByEntityIDRequest", "entityID>" + Escape(e.id) + "</",
                        {NDHostPortalMember("GetEntityByEntityIDResponse", EntityList({e}))}))
                    return Fail("the portal stand-in refused the directory");
        }
        return true;
    }

    // Who is in the room's conference, as every account's portal answers it: the members the
    // managers sent into it that have not left it since.
    bool ScriptParticipants(const Entity& room)
    {
        std::vector<Entity> inside;
        for (const Account& a : accounts_)
            if (const auto in = inRoom_.find(a.user);
                in != inRoom_.end() && in->second.room == room.id)
            {
                Entity member = a.member;
                member.online = true;
                inside.push_back(member);
            }
        for (const Account& a : accounts_)
            for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
                if (!standin_->Script(
                        a.prefix + "/services/" + service, "GetParticipantsRequest",
                        "conferenceID>" + Escape(room.id) + "</",
                        {NDHostPortalMember("GetParticipantsResponse", EntityList(inside))}))
                    return Fail("the portal stand-in refused the participants");
        return true;
    }

    // A member leaves the room's conference when its endpoint goes or reports its status again.
    void ServeParticipants()
    {
        for (const Account& a : accounts_)
        {
            const auto in = inRoom_.find(a.user);
            if (in == inRoom_.end() ||
                (a.bound >= 0 && StatusChanges(a) <= in->second.statusChanges))
                continue;
            Log("portal: " + a.user + " is no longer in " + in->second.room);
            const std::string left = in->second.room;
            inRoom_.erase(in);
            for (const Account& owner : accounts_)
                if (owner.room.id == left)
                    ScriptParticipants(owner.room);
        }
    }

    // A user signed in or out: the other account's directory says so from its next search on.
    void OnlineChanged(const Account& a)
    {
        for (const Account& other : accounts_)
            if (&other != &a)
                ScriptDirectory(other, a);
        Log("portal: " + a.user + " is shown " + (a.bound >= 0 ? "online" : "offline"));
    }

    const Account* AccountOfPath(const std::string& path) const
    {
        for (const Account& a : accounts_)
            if (path.rfind(a.prefix + "/", 0) == 0)
                return &a;
        return nullptr;
    }

    void ServePortal()
    {
        const std::vector<StandinRequest> requests = standin_->Requests();
        for (size_t i = requestsSeen_; i < requests.size(); ++i)
        {
            const StandinRequest& request = requests[i];
            const std::string action = NDHostSoapAction(request);
            const Account* from = AccountOfPath(request.path);
            Log("portal: " + request.method + " " + request.path +
                (action.empty() ? std::string() : " " + action));
            if (!from)
                continue;
            if (action == "DirectCallRequest")
            {
                for (const Account& to : accounts_)
                    if (&to != from && request.body.find(to.member.id) != std::string::npos)
                        Ring(*from, to);
            }
            else if (action == "startMyConferenceInput")
            {
                Log(from->user + " starts " + from->room.name);
                Join(*from, from->room.id, from->room.name);
            }
            else if (action == "joinConferenceInput")
            {
                const Account* owner = from;
                for (const Account& a : accounts_)
                    if (request.body.find(a.room.id) != std::string::npos ||
                        request.body.find(a.member.id) != std::string::npos)
                        owner = &a;
                Log(from->user + " joins " + owner->room.name);
                Join(*from, owner->room.id, owner->room.name);
            }
        }
        requestsSeen_ = requests.size();
    }

    // A direct call: the caller's endpoint is alerted for the callee, and the callee's rings for
    // the caller (the ring's source names a point-to-point call).
    void Ring(const Account& from, const Account& to)
    {
        Log(from.user + " calls " + to.user);
        if (from.bound < 0 || to.bound < 0)
        {
            Log("manager: " + (from.bound < 0 ? from.user : to.user) +
                " is not signed in, the call is not placed");
            return;
        }
        const size_t caller = static_cast<size_t>(from.bound);
        const size_t callee = static_cast<size_t>(to.bound);
        for (const Ringing& r : ringing_)
            if (r.to == &to || r.from == &to)
            {
                Log("manager: " + to.user + " is in another call, " + from.user + " hears busy");
                from.manager->Send(caller, NDHostEmcpCommand("<StopAlert><ReasonCode>Busy"
                                                             "</ReasonCode></StopAlert>",
                                                             nextCommand_++));
                return;
            }
        const Ringing ring{&from,
                           &to,
                           caller,
                           callee,
                           from.manager->ReceivedCount(caller),
                           to.manager->ReceivedCount(callee)};
        const bool alerted = from.manager->Send(
            caller, NDHostEmcpCommand(
                        "<StartAlert><Target>" + Escape(to.display) + "</Target></StartAlert>",
                        nextCommand_++));
        const bool rung = to.manager->Send(
            callee, NDHostEmcpCommand("<StartRing><Source>Call:  " + Escape(from.display) +
                                          "</Source><Duration>30</Duration></StartRing>",
                                      nextCommand_++));
        Log("manager: " + to.user + (rung ? " rings for " : " could not be rung for ") + from.user +
            (alerted ? "" : ", " + from.user + " could not be alerted"));
        if (rung)
            ringing_.push_back(ring);
    }

    // The callee's answer or the caller's cancel, from the reports that followed the ring.
    void ServeRinging()
    {
        for (auto it = ringing_.begin(); it != ringing_.end();)
        {
            const std::string answer =
                LastOf(it->to->manager->Received(it->calleeConnection, it->calleeSeen), "LastRing");
            const std::string alert = LastOf(
                it->from->manager->Received(it->callerConnection, it->callerSeen), "LastAlert");
            const std::string call = "call-" + it->from->user + "-" + it->to->user;
            const auto stopAlert = [&](const char* reason)
            {
                it->from->manager->Send(it->callerConnection,
                                        NDHostEmcpCommand(std::string("<StopAlert><ReasonCode>") +
                                                              reason + "</ReasonCode></StopAlert>",
                                                          nextCommand_++));
            };
            if (answer == "Accepted")
            {
                Log(it->to->user + " accepts the call of " + it->from->user);
                Join(*it->from, call, it->to->display);
                Join(*it->to, call, it->from->display);
                StartDirectCall(*it->from, *it->to, call);
            }
            else if (answer == "Rejected" || answer == "NotAnswered" || answer == "Busy")
            {
                Log(it->to->user +
                    (answer == "Rejected"      ? " declines the call of "
                     : answer == "NotAnswered" ? " did not answer the call of "
                                               : " is busy for the call of ") +
                    it->from->user);
                stopAlert(answer.c_str());
            }
            else if (alert == "Canceled")
            {
                Log(it->from->user + " cancels the call to " + it->to->user);
                it->to->manager->Send(it->calleeConnection,
                                      NDHostEmcpCommand("<StopRing/>", nextCommand_++));
            }
            else if (it->to->bound != static_cast<long>(it->calleeConnection) ||
                     it->from->bound != static_cast<long>(it->callerConnection))
            {
                Log("manager: the call of " + it->from->user + " to " + it->to->user +
                    " ends, an endpoint left");
                if (it->from->bound == static_cast<long>(it->callerConnection))
                    stopAlert("System");
            }
            else
            {
                ++it;
                continue;
            }
            it = ringing_.erase(it);
        }
    }

    // The text of the last element of the given name in the documents, or "".
    static std::string LastOf(const std::vector<std::string>& documents, const std::string& name)
    {
        const std::string open = "<" + name + ">", close = "</" + name + ">";
        std::string found;
        for (const std::string& document : documents)
        {
            const size_t at = document.rfind(open);
            const size_t end = at == std::string::npos ? at : document.find(close, at);
            if (end != std::string::npos)
                found = document.substr(at + open.size(), end - at - open.size());
        }
        return found;
    }

    // The manager sends the account's endpoint into the router's conference, as the tests do; the
    // conference id is what the call window's title shows.
    void Join(const Account& a, const std::string& conferenceId, const std::string& displayName)
    {
        if (a.bound < 0)
        {
            Log("manager: " + a.user + " is not signed in, nobody to send into the conference");
            return;
        }
        const bool sent = a.manager->Send(
            static_cast<size_t>(a.bound),
            NDHostEmcpCommand("<JoinConf><ConferenceId>" + Escape(conferenceId) +
                                  "</ConferenceId><DisplayName>" + Escape(displayName) +
                                  "</DisplayName><Resume>false</Resume><RouterId>r1</RouterId>"
                                  "<RouterAddress>scip:" +
                                  address_ + ":" + std::to_string(conference_->Port()) +
                                  ";transport=TCP</RouterAddress></JoinConf>",
                              nextCommand_++));
        Log("manager: " + a.user +
            (sent ? " sent into the conference \"" + displayName + "\""
                  : "'s endpoint could not be sent into the conference"));
        // The room the endpoint was in before is left; a room's conference has it now.
        const auto in = inRoom_.find(a.user);
        const std::string before = in != inRoom_.end() ? in->second.room : std::string();
        inRoom_.erase(a.user);
        for (const Account& owner : accounts_)
            if (sent && owner.room.id == conferenceId)
                inRoom_[a.user] = {conferenceId, StatusChanges(a)};
        for (const Account& owner : accounts_)
            if (owner.room.id == before || (sent && owner.room.id == conferenceId))
                ScriptParticipants(owner.room);
    }

    // The status changes (EndpointChanged) the account's bound endpoint has sent so far.
    size_t StatusChanges(const Account& a) const
    {
        if (a.bound < 0)
            return 0;
        size_t count = 0;
        for (const std::string& document : a.manager->Received(static_cast<size_t>(a.bound)))
            count += document.find("<EndpointChanged>") != std::string::npos;
        return count;
    }

    // A direct call has two parties: once one leaves, the call is over for the other too.
    void StartDirectCall(const Account& caller, const Account& callee, const std::string& call)
    {
        call_ = {};
        if (caller.bound < 0 || callee.bound < 0)
            return;
        TakeConferenceEvents();
        call_.id = call;
        call_.joinsBefore = joins_[call];
        call_.endsBefore = membershipEnds_;
        call_.parties = {{&caller, caller.bound, StatusChanges(caller)},
                         {&callee, callee.bound, StatusChanges(callee)}};
    }

    // Once both parties are in and a membership ended, the party that left is the one whose
    // endpoint has reported its status since the call began (an endpoint reports nothing while
    // it joins and is in a call, and its status once it leaves), or whose manager connection
    // ended: the manager then tells the other party's endpoint to leave, and the router ends its
    // membership, as a direct call's services do.
    void ServeDirectCall()
    {
        if (call_.parties.empty())
            return;
        if (!call_.joined)
        {
            if (joins_[call_.id] < call_.joinsBefore + 2)
                return;
            call_.joined = true;
            Log("both parties are in the direct call " + call_.id);
        }
        if (membershipEnds_ <= call_.endsBefore)
            return;
        for (size_t i = 0; i < call_.parties.size(); ++i)
        {
            const Party& party = call_.parties[i];
            if (party.account->bound == party.connection &&
                StatusChanges(*party.account) <= party.statusChanges)
                continue;
            const Party& other = call_.parties[1 - i];
            Log(party.account->user + " left the direct call, which ends for " +
                other.account->user);
            if (other.account->bound == other.connection)
                other.account->manager->Send(static_cast<size_t>(other.connection),
                                             NDHostEmcpCommand("<LeaveConf/>", nextCommand_++));
            Log("conference: end " + conference_->Command("end"));
            call_ = {};
            return;
        }
    }

    // An endpoint that joined its manager gets its updates started and is asked to bind its user;
    // it is bound (and its user shown online) once it answered the challenge keyed with the
    // access key the user's sign-in at the portal handed out, as a manager checks it: an endpoint
    // that registers with a session whose key is gone, as a restarted program whose sign-in then
    // fails does, stays unbound.
    void ServeManager(Account& a)
    {
        const size_t connections = a.manager->Connections();
        for (; a.connectionsSeen < connections; ++a.connectionsSeen)
        {
            Log("manager: " + a.user + "'s endpoint connected");
            a.waitingForJoin.push_back(a.connectionsSeen);
        }
        for (auto it = a.waitingForJoin.begin(); it != a.waitingForJoin.end();)
        {
            // A join, or a session resumed from before a restart of the services: the endpoint
            // connects again and goes on with its heartbeats. The account's manager binds it
            // again, as a manager that kept its bindings over a restart would.
            bool joined = false, resumed = false;
            for (const std::string& document : a.manager->Received(*it))
            {
                joined = joined || document.find("<Join>") != std::string::npos;
                resumed = resumed || (!joined && document.find("<Heartbeat>") != std::string::npos);
            }
            if (!joined && !resumed)
            {
                ++it;
                continue;
            }
            const bool asked =
                a.manager->Send(*it, NDHostEmcpCommand("<StartUpdates/>", nextCommand_++)) &&
                a.manager->Send(
                    *it, NDHostEmcpCommand(NDHostBindUser(a.user, a.display), nextCommand_++));
            if (asked)
                a.bindAsked.emplace_back(*it, joined);
            else
                Log("manager: " + a.user + "'s endpoint " + (joined ? "joined" : "came back") +
                    ", but could not be bound");
            it = a.waitingForJoin.erase(it);
        }
        for (auto it = a.bindAsked.begin(); it != a.bindAsked.end();)
        {
            const auto [connection, joined] = *it;
            const std::string how = joined ? "joined" : "came back";
            const std::optional<std::string> answer = BindAnswer(a.manager->Received(connection));
            if (!answer)
            {
                if (a.manager->ClosedByOther(connection))
                {
                    Log("manager: " + a.user + "'s endpoint " + how +
                        " and left before it answered the binding");
                    it = a.bindAsked.erase(it);
                }
                else
                    ++it;
                continue;
            }
            it = a.bindAsked.erase(it);
            if (answer->empty() ||
                *answer != ExpectedChallengeResponse(kNDHostBindChallenge, NDHostPortalPak(a.user)))
            {
                Log("manager: " + a.user + "'s endpoint " + how +
                    ", but its answer to the challenge is not keyed with " + a.user +
                    "'s access key: not bound");
                continue;
            }
            const bool wasOnline = a.bound >= 0;
            a.bound = static_cast<long>(connection);
            Log("manager: " + a.user + "'s endpoint " + how + ", bound to " + a.user);
            if (!wasOnline)
                OnlineChanged(a);
        }
        if (a.bound >= 0 && a.manager->ClosedByOther(static_cast<size_t>(a.bound)))
        {
            Log("manager: " + a.user + "'s endpoint left");
            a.bound = -1;
            OnlineChanged(a);
        }
    }

    // Logs what the router heard since the last look and counts its joins per conference and
    // its ends of memberships.
    void TakeConferenceEvents()
    {
        const std::vector<std::string> events = conference_->Events();
        for (size_t i = eventsSeen_; i < events.size(); ++i)
        {
            const std::string& event = events[i];
            if (event.rfind("join:", 0) == 0)
                ++joins_[event.substr(5)];
            else if (event.rfind("ended:", 0) == 0)
                ++membershipEnds_;
            // The router's own bookkeeping of picture generations, several a second, is left
            // out.
            if (event.rfind("generations:", 0) != 0)
                Log("conference: " + event.substr(0, 160));
        }
        eventsSeen_ = std::max(eventsSeen_, events.size());
    }

    // False once the conference stand-in no longer answers.
    bool ServeConference()
    {
        // The stand-in's control answers "err" once the program is gone.
        if (conference_->Command("uri").rfind("scip:", 0) != 0)
            return Fail("the conference stand-in ended: " + conference_->Output());
        TakeConferenceEvents();
        // Every ten seconds, what the router received per source (packets, pictures, audio
        // level), when it changed.
        if (++rounds_ % 40 != 0)
            return true;
        const std::string report = conference_->Command("report");
        // Whole: a meeting of four has eight sources, each entry about 200 characters.
        if (report != lastReport_ && report != "none" && report.rfind("err", 0) != 0)
            Log("conference: received " + report.substr(0, 4000));
        lastReport_ = report;
        return true;
    }

    const std::string address_;
    std::string state_;
    Watcher& watcher_;
    std::string folder_;
    pid_t portal_ = -1;
    std::unique_ptr<PortalStandin> standin_;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::vector<Account> accounts_;
    // The direct call under way: its conference, the router's joins of it and its ends of
    // memberships before it, whether both parties are in, and per party (the caller, the callee)
    // the manager connection it was sent in on and its status changes before the call.
    struct Party
    {
        const Account* account;
        long connection;
        size_t statusChanges;
    };
    struct DirectCall
    {
        std::string id;
        size_t joinsBefore = 0;
        size_t endsBefore = 0;
        bool joined = false;
        std::vector<Party> parties;
    };
    DirectCall call_;
    std::vector<Ringing> ringing_;
    size_t requestsSeen_ = 0;
    size_t eventsSeen_ = 0;
    std::map<std::string, size_t> joins_;  // the router's joins, by conference
    // Per user, the room whose conference the manager sent the endpoint into, and the
    // endpoint's status changes before (it reports its status again once it left).
    struct Presence
    {
        std::string room;
        size_t statusChanges = 0;
    };
    std::map<std::string, Presence> inRoom_;
    size_t membershipEnds_ = 0;
    uint64_t rounds_ = 0;
    std::string lastReport_;
    uint32_t nextCommand_ = 700;
};

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--listen ADDRESS [--beyond-loopback]] [--state FOLDER] "
                 "[--accounts 4]\n"
                 "  --listen ADDRESS    the IPv4 address to serve on (127.0.0.1 without it)\n"
                 "  --beyond-loopback   allows an ADDRESS outside 127.0.0.0/8: the stand-ins\n"
                 "                      check nothing a real service would\n"
                 "  --state FOLDER      keeps the accounts, the authority and the portal's port\n"
                 "                      there, and serves them again when started with it\n"
                 "  --accounts 4        serves carol and dave too (alice and bob without it)\n",
                 program);
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1";
    std::string state;
    bool beyondLoopback = false;
    size_t accounts = 2;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc && argv[i + 1][0])
            state = argv[++i];
        else if (std::strcmp(argv[i], "--beyond-loopback") == 0)
            beyondLoopback = true;
        else if (std::strcmp(argv[i], "--accounts") == 0 && i + 1 < argc &&
                 (std::strcmp(argv[i + 1], "2") == 0 || std::strcmp(argv[i + 1], "4") == 0))
            accounts = static_cast<size_t>(std::atoi(argv[++i]));
        else
            return Usage(argv[0]);
    if (!IsAddress(address))
    {
        std::fprintf(stderr, "NabroLocalServices: \"%s\" is not an IPv4 address\n",
                     address.c_str());
        return 2;
    }
    if (!IsLoopback(address) && !beyondLoopback)
    {
        std::fprintf(stderr,
                     "NabroLocalServices: %s is not a loopback address; the stand-ins check "
                     "nothing a real service would, so they listen beyond the loopback only with "
                     "--beyond-loopback\n",
                     address.c_str());
        return 2;
    }
    // The children ignore the terminal's Ctrl-C (an ignored signal stays ignored across exec):
    // this program stops them itself, in order, and removes what they leave.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    Watcher watcher;
    if (!watcher.Start())
    {
        std::fprintf(stderr, "NabroLocalServices: no watcher: %s\n", std::strerror(errno));
        return 1;
    }
    int status = 0;
    {
        Services services(address, state, accounts, watcher);
        struct sigaction stop = {};
        stop.sa_handler = OnStopSignal;
        sigemptyset(&stop.sa_mask);
        for (int s : {SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
        if (!services.Start())
            status = 1;
        else
        {
            for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &stop, nullptr);
            services.PrintDirectory();
            while (!g_stop)
            {
                if (!services.Serve())
                {
                    status = 1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        if (g_stop)
            Log("stopping");
    }
    watcher.Done();
    if (g_stop)
        Log("stopped");
    return status;
}

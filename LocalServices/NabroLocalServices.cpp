// NabroLocalServices: the outside services of a call on one machine, made of the tests' stand-ins,
// so that two NabroDesktop programs can sign in and call each other without a real portal.
//
//     NabroLocalServices [--listen ADDRESS [--beyond-loopback]]
//
// It serves, on 127.0.0.1 unless told otherwise:
//   - the portal stand-in (Common/testing/portal-standin.py) over HTTPS with a certificate of a
//     certificate authority made for this run alone (its key is gone when the run ends), holding
//     the accounts "alice" and "bob" (passwords drawn at start and printed), a room each, each the
//     other's contact; each account has a portal of its own under /alice and /bob;
//   - a scripted conference manager per account (SDK/Rux/ConferenceServer/testing), which
//     acknowledges what the endpoint reports and binds it to its user once it joined, as the
//     tests' manager does;
//   - the conference stand-in as a two-party router (ClientLib/Logic/testing), into whose
//     conference the managers send the endpoints: the joining endpoint when the portal records a
//     join; for a direct call the caller's manager alerts the caller and the callee's rings the
//     callee (whose program asks to answer or decline), and both are sent into the call's
//     conference once the callee accepts; a decline, a ring nobody answers and a busy callee end
//     the caller's alert, and a caller who cancels ends the ring.
// It prints the portal addresses, the accounts and the authority to trust, logs what it serves
// and ends on Ctrl-C (SIGINT, SIGTERM or SIGHUP), stopping every child and removing its temporary
// folder. An ADDRESS beyond the loopback (for clients in other network namespaces, as tools/try
// runs them) is refused unless --beyond-loopback is given too: the stand-ins check nothing a real
// service would, so they are not for a shared network.

#include <arpa/inet.h>
#include <ftw.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicTestConference.h"
#include "NDBridgeHostPeers.h"
#include "PortalStandin.h"
#include "RuxChildProcess.h"
#include "RuxCsEmcpScriptedManager.h"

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

// One entity of the directory: a member or a room, its elements in the schema's order.
struct Entity
{
    std::string id, kind, owner, name, extension, email, url;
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
           "<ns:Language>en</ns:Language><ns:MemberStatus>Online</ns:MemberStatus>"
           "<ns:MemberMode>Available</ns:MemberMode><ns:canCallDirect>true</ns:canCallDirect>"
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
    std::string user, display, password, prefix;
    Entity member, room;
    std::unique_ptr<RuxCsEmcpScriptedManager> manager;
    size_t connectionsSeen = 0;          // manager connections looked at
    std::vector<size_t> waitingForJoin;  // connections whose endpoint has not joined yet
    long bound = -1;                     // the connection of the endpoint bound last
};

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
    explicit Services(std::string address) : address_(std::move(address)) {}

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
        if (!MakeCertificates())
            return false;
        Log("starting the portal stand-in");
        portal_ = Spawn({"/usr/bin/python3", ND_LOCAL_PORTAL_SCRIPT, folder_ + "/ports", folder_,
                         "--listen", address_},
                        folder_ + "/portal.log");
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
        accounts_.resize(2);
        Describe(accounts_[0], "alice", "Alice", "4471");
        Describe(accounts_[1], "bob", "Bob", "4472");
        for (size_t i = 0; i < accounts_.size(); ++i)
            if (!Script(accounts_[i], accounts_[1 - i]))
                return false;
        return true;
    }

    void PrintDirectory() const
    {
        std::printf("\nNabroLocalServices serves on %s. In each NabroDesktop's login window:\n",
                    address_.c_str());
        for (const Account& a : accounts_)
            std::printf("  portal %s  user %s  password %s\n", PortalAddress(a).c_str(),
                        a.user.c_str(), a.password.c_str());
        std::printf(
            "Each has a room (\"%s\", \"%s\") and the other as a contact.\n"
            "The portal's certificate is of an authority made for this run: %s\n"
            "A client trusts it through its user's certificate store: add that certificate to\n"
            "~/.nabro/NabroDesktop/ca-certificates.crt (tools/try does so for its programs; the\n"
            "authority's key is deleted when this run ends, so nothing else is ever signed by "
            "it).\n"
            "Ctrl-C ends the services.\n\n",
            accounts_[0].room.name.c_str(), accounts_[1].room.name.c_str(),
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
        if (!Run(ca, log) || !Run(server, log))
            return Fail("the certificates could not be made (openssl): " + ReadText(log));
        return true;
    }

    void Describe(Account& a, const std::string& user, const std::string& display,
                  const std::string& extension)
    {
        a.user = user;
        a.display = display;
        a.password = NewPassword();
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
            "https://" + address_ + "/" + user + "/flex.html?roomdirect&key=" + user + "-room"};
    }

    // The account's portal, as the tests script it, with the directory beside it; its manager.
    bool Script(Account& a, const Account& other)
    {
        a.manager = std::make_unique<RuxCsEmcpScriptedManager>(nullptr, address_);
        if (!NDHostScriptManager(*a.manager))
            return Fail("the manager stand-in did not start: " + a.manager->Output());
        if (!NDHostScriptPortal(*standin_, a.prefix, a.user, a.password, a.member.id, a.display,
                                a.manager->Port(), address_) ||
            // The account's own entity answers with the same id and name as its link.
            !standin_->Portal(a.prefix, a.user + ":" + a.password,
                              "\"entity\":\"" + a.member.id + "\",\"name\":\"" + a.display + "\""))
            return Fail("the portal stand-in refused the account's scripts");
        const std::map<std::string, std::pair<std::string, std::vector<Entity>>> searches = {
            {"SearchMyContactsRequest", {"SearchMyContactsResponse", {other.member, other.room}}},
            {"SearchByEntityIDRequest", {"SearchByEntityIDResponse", {a.room}}},
            {"SearchRequest", {"SearchResponse", {other.member, other.room, a.room}}},
        };
        for (const char* service : {"NabroPortalUserService", "v1_1/NabroPortalUserService"})
            for (const auto& [action, answer] : searches)
                if (!standin_->Script(
                        a.prefix + "/services/" + service, action,
                        {NDHostPortalMember(answer.first, EntityList(answer.second))}))
                    return Fail("the portal stand-in refused the directory");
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
    }

    // An endpoint that joined its manager gets its updates started and is bound to its user.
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
            bool joined = false;
            for (const std::string& document : a.manager->Received(*it))
                joined = joined || document.find("<Join>") != std::string::npos;
            if (!joined)
            {
                ++it;
                continue;
            }
            const bool bound =
                a.manager->Send(*it, NDHostEmcpCommand("<StartUpdates/>", nextCommand_++)) &&
                a.manager->Send(
                    *it, NDHostEmcpCommand(NDHostBindUser(a.user, a.display), nextCommand_++));
            if (bound)
                a.bound = static_cast<long>(*it);
            Log("manager: " + a.user + "'s endpoint joined" +
                (bound ? ", bound to " + a.user : ", but could not be bound"));
            it = a.waitingForJoin.erase(it);
        }
        if (a.bound >= 0 && a.manager->ClosedByOther(static_cast<size_t>(a.bound)))
        {
            Log("manager: " + a.user + "'s endpoint left");
            a.bound = -1;
        }
    }

    // False once the conference stand-in no longer answers.
    bool ServeConference()
    {
        // The stand-in's control answers "err" once the program is gone.
        if (conference_->Command("uri").rfind("scip:", 0) != 0)
            return Fail("the conference stand-in ended: " + conference_->Output());
        const std::vector<std::string> events = conference_->Events();
        // The router's own bookkeeping of picture generations, several a second, is left out.
        for (size_t i = eventsSeen_; i < events.size(); ++i)
            if (events[i].rfind("generations:", 0) != 0)
                Log("conference: " + events[i].substr(0, 160));
        eventsSeen_ = events.size();
        // Every ten seconds, what the router received per source (packets, pictures, audio
        // level), when it changed.
        if (++rounds_ % 40 != 0)
            return true;
        const std::string report = conference_->Command("report");
        if (report != lastReport_ && report != "none" && report.rfind("err", 0) != 0)
            Log("conference: received " + report.substr(0, 600));
        lastReport_ = report;
        return true;
    }

    const std::string address_;
    std::string folder_;
    pid_t portal_ = -1;
    std::unique_ptr<PortalStandin> standin_;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::vector<Account> accounts_;
    std::vector<Ringing> ringing_;
    size_t requestsSeen_ = 0;
    size_t eventsSeen_ = 0;
    uint64_t rounds_ = 0;
    std::string lastReport_;
    uint32_t nextCommand_ = 700;
};

int Usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--listen ADDRESS [--beyond-loopback]]\n"
                 "  --listen ADDRESS    the IPv4 address to serve on (127.0.0.1 without it)\n"
                 "  --beyond-loopback   allows an ADDRESS outside 127.0.0.0/8: the stand-ins\n"
                 "                      check nothing a real service would\n",
                 program);
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1";
    bool beyondLoopback = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (std::strcmp(argv[i], "--beyond-loopback") == 0)
            beyondLoopback = true;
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
    int status = 0;
    {
        Services services(address);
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
    if (g_stop)
        Log("stopped");
    return status;
}

#pragma once
// Test support for the portal's HTTP layer: the portal stand-in's control channel (scripts and
// recorded requests, see portal-standin.py), the ports files of the test peers, and small text
// helpers. Everything talks over loopback with plain sockets, never through the code under test.

#include <map>
#include <string>
#include <utility>
#include <vector>

// NAME=PORT lines of a ports file; empty when the file is missing.
std::map<std::string, int> PortalReadPorts(const std::string& path);

// One answer of a script (see portal-standin.py for the meaning of each field), built as
// StandinAnswer().Status(302).Header("Location", "...").
struct StandinAnswer
{
    int statusCode = 200;
    std::vector<std::pair<std::string, std::string>> headerLines;
    std::string bodyBytes;
    int repeatCount = 1;
    double delaySeconds = 0;
    bool closeConnection = false;
    long stallAfterBytes = -1;     // bytes of the body before the stall; -1: no stall
    std::string basicCredentials;  // "user:password" the request must carry; empty: none
    bool chunkedBody = false;      // the body in chunks, without Content-Length
    std::string holdName;          // held until Release(holdName); empty: answered at once

    StandinAnswer& Status(int s) { return statusCode = s, *this; }
    StandinAnswer& Header(const std::string& n, const std::string& v)
    {
        headerLines.emplace_back(n, v);
        return *this;
    }
    StandinAnswer& Body(const std::string& b) { return bodyBytes = b, *this; }
    StandinAnswer& Repeat(int n) { return repeatCount = n, *this; }
    StandinAnswer& Delay(double seconds) { return delaySeconds = seconds, *this; }
    StandinAnswer& Close() { return closeConnection = true, *this; }
    StandinAnswer& StallAfter(long bytes) { return stallAfterBytes = bytes, *this; }
    StandinAnswer& Basic(const std::string& userPass) { return basicCredentials = userPass, *this; }
    StandinAnswer& Chunked() { return chunkedBody = true, *this; }
    StandinAnswer& HoldUntilReleased(const std::string& name) { return holdName = name, *this; }
};

struct StandinRequest
{
    std::string listener;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    // The value of the first header of that name (case ignored), or "" when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

class PortalStandin
{
public:
    // Reads the ports the fixture wrote into dir.
    explicit PortalStandin(const std::string& dir);
    bool Ready() const { return ports_.count("http") != 0; }
    int Port(const std::string& listener) const;
    std::string Url(const std::string& listener, const std::string& path) const;

    // The stand-in serves every suite of a test program at once (ctest runs them in parallel):
    // each test scripts paths of its own and reads only their requests. Reset forgets all.
    bool Reset();
    bool Script(const std::string& path, const std::vector<StandinAnswer>& answers);
    // Answers for the requests to the path whose SOAPAction names the action, in order; requests
    // of other actions keep the path's own script.
    bool Script(const std::string& path, const std::string& action,
                const std::vector<StandinAnswer>& answers);
    // The same for the requests of the action whose body holds the text `match`, before the
    // action's own answers.
    bool Script(const std::string& path, const std::string& action, const std::string& match,
                const std::vector<StandinAnswer>& answers);
    // From now on prefix + "/services/" serves the portal's seven services with their checks,
    // answering each action from the stand-in's table unless a script of the path answers; a
    // non-empty account ("user:password") is then required as Basic credentials on the user
    // services. `fields` are more JSON fields of /_control/portal after "account" (the version,
    // the manager and the access key of the sign-in answers, the account's entity).
    bool Portal(const std::string& prefix, const std::string& account = "",
                const std::string& fields = "");
    // From now on the portal under prefix answers its searches from a synthetic directory (the
    // JSON fields of /_control/directory after "prefix").
    bool Directory(const std::string& prefix, const std::string& fields);
    // From now on the portals keep the settings of these rooms (lock, PINs), changed by the
    // operations the client sends and told in every entity of the room they answer; a non-empty
    // stateFile keeps them for the next stand-in given the same file. keys names the room of each
    // room key (a guest's sign-in with the key is told whether the room is locked or has a PIN).
    bool Rooms(const std::vector<std::string>& rooms, const std::string& stateFile = "",
               const std::map<std::string, std::string>& keys = {});
    // The searches the directory of prefix holds ("hold") are answered now, later ones at once.
    bool Release(const std::string& prefix);
    // Connections the listener has accepted (on a TLS listener, its handshakes); -1 on failure.
    int Connections(const std::string& listener);
    // The requests received for the path (all when empty), in arrival order.
    std::vector<StandinRequest> Requests(const std::string& path = "");

private:
    // One control exchange on the plain listener; answers the body, "" on failure.
    std::string Control(const std::string& method, const std::string& path, const std::string& body,
                        bool* ok);
    std::map<std::string, int> ports_;
};

std::string PortalBase64Encode(const std::string& bytes);
std::string PortalBase64Decode(const std::string& text);

#include "RuxCsEmcpScriptedManager.h"

#include <sstream>

#include "RuxTestPath.h"

namespace
{
std::string Hex(const std::string& bytes)
{
    return RuxCsScriptedPeer::Hex(bytes);
}

// The number of an "ok N" answer; 0 for any other.
size_t Number(const std::string& answer)
{
    return answer.rfind("ok ", 0) == 0 ? std::stoul(answer.substr(3)) : 0;
}
}  // namespace

RuxCsEmcpScriptedManager::RuxCsEmcpScriptedManager(const Tls* tls, const std::string& listenAddress,
                                                   uint16_t listenPort)
{
    // -I -S: the script needs the standard library only, and site set-up costs every start.
    std::vector<std::string> argv = {"/usr/bin/python3", "-I", "-S",
                                     RuxTestPath(RUX_CS_EMCP_MANAGER_SCRIPT)};
    if (tls)
    {
        argv.insert(argv.end(), {"--cert", tls->certificate, "--key", tls->privateKey});
        if (!tls->caList.empty())
            argv.insert(argv.end(), {"--ca", tls->caList});
        if (tls->askCertificate)
            argv.push_back("--ask-cert");
    }
    if (!listenAddress.empty())
        argv.insert(argv.end(), {"--listen", listenAddress});
    if (listenPort != 0)
        argv.insert(argv.end(), {"--port", std::to_string(listenPort)});
    peer_ = std::make_unique<RuxCsScriptedPeer>("emcp_manager", argv, "ready %u %u", false);
}

RuxCsEmcpScriptedManager::~RuxCsEmcpScriptedManager() = default;

std::string RuxCsEmcpScriptedManager::Address() const
{
    return peer_->Address();
}

bool RuxCsEmcpScriptedManager::Answer(const std::string& kind, const std::string& document)
{
    return Request("answer " + kind + " " + Hex(document)) == "ok";
}

bool RuxCsEmcpScriptedManager::Hold(const std::string& kind)
{
    return Request("hold " + kind) == "ok";
}

bool RuxCsEmcpScriptedManager::Send(size_t connection, const std::string& document)
{
    return Request("send " + std::to_string(connection) + " " + Hex(document)) == "ok";
}

int RuxCsEmcpScriptedManager::Connect(uint16_t port, const std::string& sourceAddress)
{
    const std::string answer =
        Request("connect " + std::to_string(port) +
                (sourceAddress.empty() ? std::string() : " " + sourceAddress));
    return answer.rfind("ok ", 0) == 0 ? std::stoi(answer.substr(3)) : -1;
}

bool RuxCsEmcpScriptedManager::Close(size_t connection)
{
    return Request("close " + std::to_string(connection)) == "ok";
}

size_t RuxCsEmcpScriptedManager::Connections()
{
    return Number(Request("conns"));
}

// The waits are answered by the script once their condition holds (or their time is up): no
// polling round trips.
bool RuxCsEmcpScriptedManager::WaitForConnections(size_t count, int milliseconds)
{
    return Number(Request("wait-conns " + std::to_string(count) + " " +
                          std::to_string(milliseconds))) >= count;
}

std::vector<std::string> RuxCsEmcpScriptedManager::Received(size_t connection)
{
    return Received(connection, 0);
}

std::vector<std::string> RuxCsEmcpScriptedManager::Received(size_t connection, size_t from)
{
    std::istringstream in(Request("recv " + std::to_string(connection) +
                                  (from ? " " + std::to_string(from) : std::string())));
    std::string word;
    size_t count = 0;
    std::vector<std::string> documents;
    if (!(in >> word) || word != "ok" || !(in >> count))
        return documents;
    while (in >> word) documents.push_back(RuxCsScriptedPeer::Unhex(word));
    return documents;
}

size_t RuxCsEmcpScriptedManager::ReceivedCount(size_t connection)
{
    return Number(Request("count " + std::to_string(connection)));
}

bool RuxCsEmcpScriptedManager::WaitForReceived(size_t connection, size_t count, int milliseconds)
{
    return Number(Request("wait-count " + std::to_string(connection) + " " + std::to_string(count) +
                          " " + std::to_string(milliseconds))) >= count;
}

bool RuxCsEmcpScriptedManager::WaitForClosedByOther(size_t connection, int milliseconds)
{
    return Request("wait-closed " + std::to_string(connection) + " " +
                   std::to_string(milliseconds)) == "ok 1";
}

std::string RuxCsEmcpScriptedManager::ElementText(const std::string& document,
                                                  const std::string& element)
{
    // The first <element>text</element> whose text holds no markup.
    const std::string open = "<" + element + ">";
    const std::string close = "</" + element + ">";
    for (size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1))
    {
        const size_t begin = at + open.size();
        const size_t end = document.find('<', begin);
        if (end != std::string::npos && document.compare(end, close.size(), close) == 0)
            return document.substr(begin, end - begin);
    }
    return "(absent)";
}

bool RuxCsEmcpScriptedManager::ClosedByOther(size_t connection)
{
    return Request("closed " + std::to_string(connection)) == "ok 1";
}

std::string RuxCsEmcpScriptedManager::Output() const
{
    return peer_->Output();
}

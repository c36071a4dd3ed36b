#include "RuxCsEmcpScriptedManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace
{
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

template <typename Predicate>
bool Poll(Predicate predicate, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
}  // namespace

RuxCsEmcpScriptedManager::RuxCsEmcpScriptedManager(const Tls* tls)
{
    static int counter = 0;
    outputPath_ = std::string("/tmp/emcp_manager_") + std::to_string(getpid()) + "_" +
                  std::to_string(counter++) + ".txt";
    std::remove(outputPath_.c_str());
    std::vector<std::string> argv = {"/usr/bin/python3", RUX_CS_EMCP_MANAGER_SCRIPT};
    if (tls)
    {
        argv.insert(argv.end(), {"--cert", tls->certificate, "--key", tls->privateKey});
        if (!tls->caList.empty())
            argv.insert(argv.end(), {"--ca", tls->caList});
        if (tls->askCertificate)
            argv.push_back("--ask-cert");
    }
    child_ = std::make_unique<ChildProcess>(argv, outputPath_);
    unsigned controlPort = 0;
    unsigned port = 0;
    if (!Poll(
            [&] {
                return std::sscanf(ReadFileText(outputPath_).c_str(), "ready %u %u", &controlPort,
                                   &port) == 2;
            },
            10000))
        return;
    port_ = static_cast<uint16_t>(port);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(controlPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        control_ = fd;
    else if (fd >= 0)
        close(fd);
}

RuxCsEmcpScriptedManager::~RuxCsEmcpScriptedManager()
{
    if (control_ >= 0)
        close(control_);
    child_.reset();
    std::remove(outputPath_.c_str());
}

std::string RuxCsEmcpScriptedManager::Address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string RuxCsEmcpScriptedManager::Request(const std::string& line)
{
    if (control_ < 0)
        return "err";
    const std::string out = line + "\n";
    if (send(control_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return "err";
    std::string answer;
    char c;
    while (recv(control_, &c, 1, 0) == 1)
    {
        if (c == '\n')
            return answer;
        answer += c;
    }
    return "err";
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
    const std::string answer = Request("conns");
    return answer.rfind("ok ", 0) == 0 ? std::stoul(answer.substr(3)) : 0;
}

bool RuxCsEmcpScriptedManager::WaitForConnections(size_t count, int milliseconds)
{
    return Poll([&] { return Connections() >= count; }, milliseconds);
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
    while (in >> word) documents.push_back(Unhex(word));
    return documents;
}

bool RuxCsEmcpScriptedManager::WaitForReceived(size_t connection, size_t count, int milliseconds)
{
    return Poll([&] { return Received(connection).size() >= count; }, milliseconds);
}

bool RuxCsEmcpScriptedManager::ClosedByOther(size_t connection)
{
    return Request("closed " + std::to_string(connection)) == "ok 1";
}

std::string RuxCsEmcpScriptedManager::Output() const
{
    return ReadFileText(outputPath_);
}

#include "RuxCsNabroScriptedProxy.h"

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

void PutUint32(std::string* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
}
}  // namespace

bool RuxCsNabroScriptedProxyPoll(const std::function<bool()>& predicate, int milliseconds)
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

RuxCsNabroScriptedProxy::RuxCsNabroScriptedProxy(const std::string& certificate,
                                                 const std::string& privateKey)
{
    static int counter = 0;
    outputPath_ = std::string("/tmp/nabro_proxy_") + std::to_string(getpid()) + "_" +
                  std::to_string(counter++) + ".txt";
    std::remove(outputPath_.c_str());
    std::vector<std::string> argv = {"/usr/bin/python3", RUX_CS_NABRO_PROXY_SCRIPT};
    if (!certificate.empty())
        argv.insert(argv.end(), {"--tls", certificate, privateKey});
    child_ = std::make_unique<ChildProcess>(argv, outputPath_);
    unsigned port = 0;
    unsigned controlPort = 0;
    if (!RuxCsNabroScriptedProxyPoll(
            [&]
            {
                return std::sscanf(ReadFileText(outputPath_).c_str(), "PORT %u CONTROL %u", &port,
                                   &controlPort) == 2;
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

RuxCsNabroScriptedProxy::~RuxCsNabroScriptedProxy()
{
    if (control_ >= 0)
        close(control_);
    child_.reset();
    std::remove(outputPath_.c_str());
}

std::string RuxCsNabroScriptedProxy::Address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string RuxCsNabroScriptedProxy::Request(const std::string& line)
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

bool RuxCsNabroScriptedProxy::Set(const std::string& key, const std::string& value)
{
    return Request("set " + key + " " + value) == "OK";
}

bool RuxCsNabroScriptedProxy::SendRaw(size_t connection, const std::string& bytes)
{
    return Request("send " + std::to_string(connection) + " " + Hex(bytes)) == "OK";
}

bool RuxCsNabroScriptedProxy::Drop(size_t connection)
{
    return Request("drop " + std::to_string(connection)) == "OK";
}

uint16_t RuxCsNabroScriptedProxy::UdpPort(size_t connection)
{
    const std::string answer = Request("udpport " + std::to_string(connection));
    return answer == "err" ? 0 : static_cast<uint16_t>(std::stoul(answer));
}

std::vector<RuxCsNabroScriptedProxy::Message> RuxCsNabroScriptedProxy::Received() const
{
    std::vector<Message> messages;
    std::istringstream in(ReadFileText(outputPath_));
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream words(line);
        std::string tag, payload;
        Message m{};
        if (!(words >> tag) || tag != "RECV" ||
            !(words >> m.connection >> m.command >> m.parameter))
            continue;
        words >> payload;
        m.payload = Unhex(payload);
        messages.push_back(m);
    }
    return messages;
}

std::string RuxCsNabroScriptedProxy::Output() const
{
    return ReadFileText(outputPath_);
}

std::string RuxCsNabroScriptedProxy::Frame(uint32_t command, uint32_t parameter,
                                           const std::string& payload)
{
    std::string message;
    PutUint32(&message, command);
    PutUint32(&message, parameter);
    message.append(8, '\0');
    message += payload;
    std::string frame = std::string("RX\0\0", 4);
    PutUint32(&frame, static_cast<uint32_t>(message.size()));
    return frame + message;
}

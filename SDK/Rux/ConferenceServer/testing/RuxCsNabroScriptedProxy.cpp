/*
 * Starts the scripted proxy through RuxCsScriptedPeer and turns Set(), SendRaw() and Drop() into
 * one line each on its control socket, with "OK" as the sign of success. Messages come back
 * another way: Received() picks them out of the text the child has printed. Frame() builds wire
 * bytes locally, ready for SendRaw().
 */
#include "RuxCsNabroScriptedProxy.h"

#include <functional>
#include <sstream>

#include "RuxTestPath.h"

namespace
{
void PutUint32(std::string* out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
}
}  // namespace

bool RuxCsNabroScriptedProxyPoll(const std::function<bool()>& predicate, int milliseconds)
{
    return RuxCsScriptedPeer::Poll(predicate, milliseconds);
}

RuxCsNabroScriptedProxy::RuxCsNabroScriptedProxy(const std::string& certificate,
                                                 const std::string& privateKey)
{
    std::vector<std::string> argv = {"/usr/bin/python3", RuxTestPath(RUX_CS_NABRO_PROXY_SCRIPT)};
    if (!certificate.empty())
        argv.insert(argv.end(), {"--tls", certificate, privateKey});
    // The listening port comes first: "PORT 4000 CONTROL 4001" makes Port() 4000.
    peer_ = std::make_unique<RuxCsScriptedPeer>("nabro_proxy", argv, "PORT %u CONTROL %u", true);
}

RuxCsNabroScriptedProxy::~RuxCsNabroScriptedProxy() = default;

std::string RuxCsNabroScriptedProxy::Address() const
{
    return peer_->Address();
}

bool RuxCsNabroScriptedProxy::Set(const std::string& key, const std::string& value)
{
    return Request("set " + key + " " + value) == "OK";
}

bool RuxCsNabroScriptedProxy::SendRaw(size_t connection, const std::string& bytes)
{
    // Hex keeps a newline in the data from ending the request line early.
    return Request("send " + std::to_string(connection) + " " + RuxCsScriptedPeer::Hex(bytes)) ==
           "OK";
}

bool RuxCsNabroScriptedProxy::Drop(size_t connection)
{
    return Request("drop " + std::to_string(connection)) == "OK";
}

uint16_t RuxCsNabroScriptedProxy::UdpPort(size_t connection)
{
    const std::string answer = Request("udpport " + std::to_string(connection));
    // A failed control socket also answers "err", so it gives 0 too.
    return answer == "err" ? 0 : static_cast<uint16_t>(std::stoul(answer));
}

// Reads the whole output again on each call and skips lines other than RECV with three numbers.
// Without a fourth word the payload stays empty.
std::vector<RuxCsNabroScriptedProxy::Message> RuxCsNabroScriptedProxy::Received() const
{
    std::vector<Message> messages;
    std::istringstream in(peer_->Output());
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
        m.payload = RuxCsScriptedPeer::Unhex(payload);
        messages.push_back(m);
    }
    return messages;
}

std::string RuxCsNabroScriptedProxy::Output() const
{
    return peer_->Output();
}

std::string RuxCsNabroScriptedProxy::Frame(uint32_t command, uint32_t parameter,
                                           const std::string& payload)
{
    std::string message;
    PutUint32(&message, command);
    PutUint32(&message, parameter);
    message.append(8, '\0');
    message += payload;
    // The explicit 4 keeps the zero bytes, at which a plain literal would end. The length that
    // follows covers the 16-byte message header: a 5-byte payload gives 21, and 29 bytes in all.
    std::string frame = std::string("RX\0\0", 4);
    PutUint32(&frame, static_cast<uint32_t>(message.size()));
    return frame + message;
}

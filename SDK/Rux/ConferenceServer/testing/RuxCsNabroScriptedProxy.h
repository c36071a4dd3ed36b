#pragma once
// Test support: the scripted media proxy (nabro-scripted-proxy.py) run as a child process and
// driven over its control socket. It is written from the proxy's message table, not from the
// client's builders, frames by hand, relays TCP and UDP to the tests' loopback peers and prints
// every message it receives, which Received() reads back in arrival order. See the script for the
// behaviour switches.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RuxCsScriptedPeer.h"

class RuxCsNabroScriptedProxy
{
public:
    struct Message
    {
        size_t connection;  // numbered in the order the proxy accepted them
        uint32_t command;
        uint32_t parameter;
        std::string payload;
    };

    // Plain, or TLS with the certificate and key given (PEM files).
    explicit RuxCsNabroScriptedProxy(const std::string& certificate = std::string(),
                                     const std::string& privateKey = std::string());
    ~RuxCsNabroScriptedProxy();
    RuxCsNabroScriptedProxy(const RuxCsNabroScriptedProxy&) = delete;
    RuxCsNabroScriptedProxy& operator=(const RuxCsNabroScriptedProxy&) = delete;

    bool Ready() const { return peer_->Ready(); }
    uint16_t Port() const { return peer_->Port(); }
    std::string Address() const;  // "127.0.0.1:<port>"
    // The script's process.
    pid_t Pid() const { return peer_->Pid(); }

    bool Set(const std::string& key, const std::string& value);
    // Writes raw bytes on the proxy's end of a connection.
    bool SendRaw(size_t connection, const std::string& bytes);
    bool Drop(size_t connection);
    // The proxy-side UDP port a connection carries (0 when none).
    uint16_t UdpPort(size_t connection);
    std::vector<Message> Received() const;
    // Waits until a received message satisfies the predicate.
    template <typename Predicate>
    bool WaitFor(Predicate predicate, int milliseconds = 5000) const;
    std::string Output() const;

    // One frame of a message: header with command and parameter, then the payload.
    static std::string Frame(uint32_t command, uint32_t parameter = 0,
                             const std::string& payload = std::string());

private:
    std::string Request(const std::string& line) { return peer_->Request(line); }

    std::unique_ptr<RuxCsScriptedPeer> peer_;
};

bool RuxCsNabroScriptedProxyPoll(const std::function<bool()>& predicate, int milliseconds);

template <typename Predicate>
bool RuxCsNabroScriptedProxy::WaitFor(Predicate predicate, int milliseconds) const
{
    return RuxCsNabroScriptedProxyPoll(
        [&]
        {
            for (const Message& m : Received())
                if (predicate(m))
                    return true;
            return false;
        },
        milliseconds);
}

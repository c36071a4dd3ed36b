#pragma once
// Test support: the scripted manager server (emcp-scripted-manager.py) run as a child process and
// driven over its control socket. It answers only with documents the test typed, records every
// document it receives, and can send commands, connect to the endpoint's listener and drop its
// connections at any time. See the script for the control lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RuxCsScriptedPeer.h"

class RuxCsEmcpScriptedManager
{
public:
    struct Tls
    {
        std::string certificate;
        std::string privateKey;
        std::string caList;  // empty: the endpoint's certificate is not checked
        bool askCertificate = false;
    };

    // Starts the script (a plain manager, or TLS with the material given); Ready() tells whether
    // it runs and the control socket is connected. The endpoint's listener is on 127.0.0.1, or on
    // the address given (the control socket stays on 127.0.0.1), on an ephemeral port or the one
    // given.
    explicit RuxCsEmcpScriptedManager(const Tls* tls = nullptr,
                                      const std::string& listenAddress = std::string(),
                                      uint16_t listenPort = 0);
    ~RuxCsEmcpScriptedManager();
    RuxCsEmcpScriptedManager(const RuxCsEmcpScriptedManager&) = delete;
    RuxCsEmcpScriptedManager& operator=(const RuxCsEmcpScriptedManager&) = delete;

    bool Ready() const { return peer_->Ready(); }
    uint16_t Port() const { return peer_->Port(); }
    // "127.0.0.1:<port>" of the listener.
    std::string Address() const;

    // Every Notification whose element is `kind` is answered with the document, "{MessageId}"
    // replaced by the notification's MessageId.
    bool Answer(const std::string& kind, const std::string& document);
    bool Hold(const std::string& kind);
    bool Send(size_t connection, const std::string& document);
    // Connects to the endpoint's listener at 127.0.0.1:port; the connection's index or -1.
    int Connect(uint16_t port, const std::string& sourceAddress = std::string());
    bool Close(size_t connection);
    size_t Connections();
    bool WaitForConnections(size_t count, int milliseconds = 5000);
    std::vector<std::string> Received(size_t connection);
    // Only the documents from index `from` on (a long exchange polls without fetching it all).
    std::vector<std::string> Received(size_t connection, size_t from);
    // How many documents arrived on the connection (without fetching them).
    size_t ReceivedCount(size_t connection);
    bool WaitForReceived(size_t connection, size_t count, int milliseconds = 5000);
    bool ClosedByOther(size_t connection);
    bool WaitForClosedByOther(size_t connection, int milliseconds = 5000);
    // What the script printed (handshake failures among it).
    std::string Output() const;

    // The text of the document's first <element>text</element> (text without markup), or
    // "(absent)". Tests call it in polling loops: plain string search, no regular expression.
    static std::string ElementText(const std::string& document, const std::string& element);

private:
    std::string Request(const std::string& line) { return peer_->Request(line); }

    std::unique_ptr<RuxCsScriptedPeer> peer_;
};

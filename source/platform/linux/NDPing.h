#pragma once
// The round trip to the conference server for the statistics window: one ICMP echo request
// (RFC 792) on a raw IPv4 socket per measurement. SetHost takes the server's address text once
// and opens the socket; Ping sends one request and waits at most one second for its reply. Raw
// sockets need a privilege that ordinary users usually lack: then SetHost fails and every Ping
// answers -7.
//
// One object per window, used from one thread at a time (the window's worker); SetHost blocks
// during name resolution and Ping for up to one second. Each failure text is logged at most once
// per object.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

class NDPing
{
public:
    NDPing();
    ~NDPing();
    NDPing(const NDPing&) = delete;
    NDPing& operator=(const NDPing&) = delete;

    // Closes any open socket, then opens one towards the host of the text (see HostNameOf); true
    // when a measurement can be made.
    bool SetHost(const QString& host);
    // The round trip in whole milliseconds (0 or more), or -7 no socket open, -1 the send failed,
    // -2 the wait failed, -3 no reply within one second.
    double Ping();

    // The host name inside a server text: a short scheme before a first colon at index 0 to 4 is
    // dropped; the name ends at the next colon (a port), else at the first semicolon of the text
    // (parameters), else at the end.
    static QString HostNameOf(const QString& text);
    // The Internet checksum (RFC 1071) of the bytes, as stored in the message.
    static uint16_t Checksum(const uint8_t* bytes, size_t size);

    class NDPingPrivate;

private:
    std::unique_ptr<NDPingPrivate> d;
};

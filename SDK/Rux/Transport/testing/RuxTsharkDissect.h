#pragma once
// Test support: an outside check of what our protocol code puts on the wire. Datagrams are wrapped
// in UDP by text2pcap (-u) and decoded by tshark with "-d udp.port==P,rtp -d udp.port==P+1,rtcp":
// RTP datagrams go to port P, RTCP datagrams to P + 1. Each datagram answers the values tshark
// decoded for the asked fields and whether tshark saw a malformed packet or an expert error.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TsharkDatagram
{
    std::vector<uint8_t> bytes;
    bool rtcp;  // sent to port + 1
};

struct TsharkDissection
{
    // Field name -> every occurrence tshark decoded in that datagram, in order.
    std::map<std::string, std::vector<std::string>> fields;
    bool malformed = false;    // tshark raised its malformed-packet exception
    bool expertError = false;  // an expert item of severity Error
    std::vector<std::string> expertMessages;

    // The occurrences of one field (empty when tshark decoded none).
    const std::vector<std::string>& operator[](const std::string& field) const;
};

// Dissects the datagrams with the given fields; false (with *error set) when text2pcap or tshark
// is missing or fails. port must leave port + 1 below 65536. Work files go to directory. decodeAs
// adds tshark "-d" rules for what the RTP carries (for example "rtp.pt==96,h264").
bool RuxTsharkDissect(const std::vector<TsharkDatagram>& datagrams,
                      const std::vector<std::string>& fields, uint16_t port,
                      const std::string& directory, std::vector<TsharkDissection>* out,
                      std::string* error, const std::vector<std::string>& decodeAs = {});

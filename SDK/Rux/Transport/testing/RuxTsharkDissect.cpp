/*
 * Checks outgoing datagrams against outside decoders by writing them as hex text, letting
 * text2pcap wrap them in UDP and reading tshark's table of fields back into one result per
 * datagram. RTP and RTCP take the same path in two separate passes, each with its own work files
 * named from one base. Rows are matched to datagrams purely by position, so a pass whose row count
 * differs from its frame count fails as a whole. The lists of original positions then put both
 * passes' results back into the caller's order.
 */
#include "RuxTsharkDissect.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "RuxChildProcess.h"

namespace
{
// tshark's expert severity value of an error.
const char* const kErrorSeverity = "8388608";

// One text line per datagram: bytes 80 60 become "0000 80 60". text2pcap starts a new packet at
// each offset zero, so the fixed offset is what keeps datagrams in separate frames.
std::string HexDump(const std::vector<uint8_t>& bytes)
{
    std::string text = "0000";
    // Room for a space, two hex digits and the terminating zero.
    char octet[4];
    for (uint8_t b : bytes)
    {
        std::snprintf(octet, sizeof octet, " %02x", b);
        text += octet;
    }
    return text + "\n";
}

// Keeps empty parts, since a column's position is its meaning. Empty text gives an empty list.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline reports no empty part after a final separator: "a" followed by a tab would give one
    // column instead of two.
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    return parts;
}

// One pcap of the datagrams of one kind, each in its own frame, all to one port.
bool WritePcap(const std::vector<const TsharkDatagram*>& datagrams, uint16_t port,
               const std::string& base, std::string* error)
{
    const std::string text = base + ".txt";
    {
        // The inner scope closes the stream, so the text is flushed before text2pcap reads it.
        std::ofstream out(text);
        for (const TsharkDatagram* d : datagrams) out << HexDump(d->bytes);
    }
    const std::string ports = std::to_string(port) + "," + std::to_string(port);
    const int status =
        RunProgram({"text2pcap", "-q", "-u", ports, text, base + ".pcap"}, base + ".text2pcap.log");
    // The log stays for the error text below; RuxTsharkDissect removes it.
    std::remove(text.c_str());
    if (status != 0)
    {
        *error = "text2pcap failed: " + ReadFileText(base + ".text2pcap.log");
        return false;
    }
    return true;
}

// Takes the base port for both kinds, because the command names the RTP and the RTCP rule each
// time: 5004 gives rules for 5004 and 5005. Appends one dissection per frame, in frame order.
bool Decode(const std::string& base, uint16_t port, const std::vector<std::string>& fields,
            const std::vector<std::string>& decodeAs, size_t frames,
            std::vector<TsharkDissection>* dissections, std::string* error)
{
    std::vector<std::string> argv = {"tshark",
                                     "-r",
                                     base + ".pcap",
                                     "-d",
                                     "udp.port==" + std::to_string(port) + ",rtp",
                                     "-d",
                                     "udp.port==" + std::to_string(port + 1) + ",rtcp",
                                     "-T",
                                     "fields",
                                     "-E",
                                     "separator=/t",
                                     "-E",
                                     "occurrence=a",
                                     "-E",
                                     "aggregator=|"};
    for (const std::string& d : decodeAs) argv.insert(argv.end(), {"-d", d});
    std::vector<std::string> all = fields;
    // These columns follow the asked fields, so they are found from fields.size() on, however many
    // fields the caller wants.
    all.insert(all.end(), {"_ws.malformed", "_ws.expert.severity", "_ws.expert.message"});
    for (const std::string& f : all) argv.insert(argv.end(), {"-e", f});
    const std::string output = base + ".tshark.out";
    const int status = RunProgram(argv, output);
    const std::string text = ReadFileText(output);
    std::remove(output.c_str());
    if (status != 0)
    {
        *error = "tshark failed: " + text;
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("Running as user", 0) == 0)
            continue;
        const std::vector<std::string> columns = Split(line, '\t');
        // Other output may stand among the rows. A frame lost here is still noticed by the count
        // at the end.
        if (columns.size() != all.size())
            continue;
        TsharkDissection d;
        // An empty column makes no map entry, so operator[] answers it with the empty list.
        for (size_t i = 0; i < fields.size(); ++i)
            if (!columns[i].empty())
                d.fields[fields[i]] = Split(columns[i], '|');
        const size_t extra = fields.size();
        d.malformed = !columns[extra].empty();
        // One frame can carry several expert items joined by the aggregator; a single one of error
        // severity is enough.
        for (const std::string& s : Split(columns[extra + 1], '|'))
            d.expertError = d.expertError || s == kErrorSeverity;
        if (!columns[extra + 2].empty())
            d.expertMessages = Split(columns[extra + 2], '|');
        dissections->push_back(std::move(d));
    }
    if (dissections->size() != frames)
    {
        *error = "tshark decoded " + std::to_string(dissections->size()) + " of " +
                 std::to_string(frames) + " frames: " + text;
        return false;
    }
    return true;
}
}  // namespace

const std::vector<std::string>& TsharkDissection::operator[](const std::string& field) const
{
    // Static because a reference is returned: it must outlive the call.
    static const std::vector<std::string> kNone;
    auto it = fields.find(field);
    return it == fields.end() ? kNone : it->second;
}

bool RuxTsharkDissect(const std::vector<TsharkDatagram>& datagrams,
                      const std::vector<std::string>& fields, uint16_t port,
                      const std::string& directory, std::vector<TsharkDissection>* out,
                      std::string* error, const std::vector<std::string>& decodeAs)
{
    if (!HaveProgram("text2pcap") || !HaveProgram("tshark"))
    {
        *error = "text2pcap or tshark is not installed";
        return false;
    }
    // Sized up front so that each pass can store its results by original index.
    out->assign(datagrams.size(), TsharkDissection{});
    for (bool rtcp : {false, true})
    {
        std::vector<const TsharkDatagram*> kind;
        // For RTP, RTCP, RTP the first pass holds positions 0 and 2, the second position 1.
        std::vector<size_t> where;
        for (size_t i = 0; i < datagrams.size(); ++i)
        {
            if (datagrams[i].rtcp == rtcp)
            {
                kind.push_back(&datagrams[i]);
                where.push_back(i);
            }
        }
        if (kind.empty())
            continue;
        // The process id keeps test programs running at the same time in one directory from
        // sharing work files.
        const std::string base =
            directory + "/rux-dissect-" + std::to_string(getpid()) + (rtcp ? "-rtcp" : "-rtp");
        const uint16_t kindPort = static_cast<uint16_t>(rtcp ? port + 1 : port);
        std::vector<TsharkDissection> decoded;
        const bool ok = WritePcap(kind, kindPort, base, error) &&
                        Decode(base, port, fields, decodeAs, kind.size(), &decoded, error);
        // Removed before the result is looked at, so a failed pass cleans up too.
        std::remove((base + ".pcap").c_str());
        std::remove((base + ".text2pcap.log").c_str());
        if (!ok)
            return false;
        for (size_t i = 0; i < decoded.size(); ++i) (*out)[where[i]] = std::move(decoded[i]);
    }
    return true;
}

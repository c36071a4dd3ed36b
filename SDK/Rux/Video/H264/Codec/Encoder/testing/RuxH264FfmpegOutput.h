#pragma once
// Test support: runs ffmpeg and reads what it prints, for the encoder's outside checks. ffmpeg is
// the oracle there, so a reader that finds nothing returns nothing and the caller's comparison
// fails; nothing here skips.
//   - `-threads 1 -debug mb_type+qp` prints, after "New frame", one line per macroblock row with
//     five characters per macroblock: its QP in two columns, its kind ('i' intra 4x4, 'I' intra
//     16x16, ...) and its partition mark.
//   - the trace_headers filter prints a title line for every parameter set, SEI message and slice
//     header, then one line per syntax element: bit position, name, bits, "=", value. Before the
//     packets it prints the stream's extradata the same way.
//   - framemd5 prints one line per decoded picture ending in the MD5 of its planes.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace rux::h264ffmpeg
{

// The command's standard output and standard error together.
inline std::string RunTool(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

// Read in one piece: ffmpeg's logs of the macroblock grids run to megabytes, and the tests are
// built unoptimised.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (!in || size <= 0)
        return {};
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// One macroblock as ffmpeg reports it.
struct MbCell
{
    char kind;
    char partition;
    uint32_t qp;
};

// The text after the "[name @ 0x...] " prefix of a line ffmpeg logged for `name`, or false.
inline bool LoggedBy(const std::string& line, const std::string& name, std::string* text)
{
    if (line.rfind("[" + name + " @ ", 0) != 0)
        return false;
    const size_t close = line.find("] ");
    if (close == std::string::npos)
        return false;
    *text = line.substr(close + 2);
    return true;
}

// The macroblock grids of every picture the h264 decoder printed, in order. ffmpeg also decodes
// while it probes the stream, so the last grids are those of the real pass.
inline std::vector<std::vector<MbCell>> ParseGrids(const std::string& log, uint32_t widthMbs,
                                                   uint32_t heightMbs)
{
    std::vector<std::vector<MbCell>> grids;
    std::istringstream in(log);
    std::string line, text;
    uint32_t rows = heightMbs;
    while (std::getline(in, line))
    {
        if (!LoggedBy(line, "h264", &text))
            continue;
        if (text.rfind("New frame, type:", 0) == 0)
        {
            grids.emplace_back();
            rows = 0;
            continue;
        }
        // Only a full row of cells counts: the decoder logs other lines between pictures.
        if (rows >= heightMbs || text.size() < 5 * widthMbs - 1)
            continue;
        std::vector<MbCell> row;
        for (uint32_t x = 0; x < widthMbs; ++x)
        {
            const std::string cell = text.substr(5 * x, 4);
            if (!std::isdigit(static_cast<unsigned char>(cell[1])))
                break;
            row.push_back(
                {cell[2], cell[3], static_cast<uint32_t>(std::atoi(cell.substr(0, 2).c_str()))});
        }
        if (row.size() != widthMbs)
            continue;
        grids.back().insert(grids.back().end(), row.begin(), row.end());
        ++rows;
    }
    return grids;
}

// Values of every trace_headers line for this element, in stream order (extradata included).
inline std::vector<int64_t> TraceValues(const std::string& log, const std::string& name)
{
    std::vector<int64_t> values;
    std::istringstream in(log);
    std::string line, text;
    while (std::getline(in, line))
    {
        if (!LoggedBy(line, "trace_headers", &text))
            continue;
        std::istringstream fields(text);
        std::string position, element;
        fields >> position >> element;
        const size_t eq = text.rfind(" = ");
        if (element == name && eq != std::string::npos)
            values.push_back(std::strtoll(text.c_str() + eq + 3, nullptr, 10));
    }
    return values;
}

// One NAL unit's syntax as trace_headers printed it.
struct TraceUnit
{
    std::string title;  // "Sequence Parameter Set", "Slice Header", ...
    std::vector<std::pair<std::string, int64_t>> elements;

    bool Has(const std::string& name) const
    {
        for (const auto& e : elements)
            if (e.first == name)
                return true;
        return false;
    }
    // The first value of the element, or `missing` when the unit has none.
    int64_t Get(const std::string& name, int64_t missing = -1000) const
    {
        for (const auto& e : elements)
            if (e.first == name)
                return e.second;
        return missing;
    }
};

// The units of the packets in stream order; the extradata's copies of the parameter sets are left
// out, so every unit appears once.
inline std::vector<TraceUnit> ParseTraceUnits(const std::string& log)
{
    std::vector<TraceUnit> units;
    std::istringstream in(log);
    std::string line, text;
    bool inPacket = false;
    while (std::getline(in, line))
    {
        if (!LoggedBy(line, "trace_headers", &text))
            continue;
        if (text.rfind("Extradata", 0) == 0)
            inPacket = false;
        else if (text.rfind("Packet:", 0) == 0)
            inPacket = true;
        if (!inPacket || text.rfind("Packet:", 0) == 0 || text.rfind("nal_unit_type:", 0) == 0)
            continue;
        if (!std::isdigit(static_cast<unsigned char>(text[0])))
        {
            units.push_back({text, {}});
            continue;
        }
        std::istringstream fields(text);
        std::string position, element;
        fields >> position >> element;
        const size_t eq = text.rfind(" = ");
        if (!units.empty() && eq != std::string::npos)
            units.back().elements.emplace_back(element,
                                               std::strtoll(text.c_str() + eq + 3, nullptr, 10));
    }
    return units;
}

// The MD5s framemd5 printed, one per decoded picture.
inline std::vector<std::string> ParseFrameMd5(const std::string& text)
{
    std::vector<std::string> sums;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(", ");
        if (comma != std::string::npos)
            sums.push_back(line.substr(comma + 2));
    }
    return sums;
}

// The NAL units of an Annex B byte stream, without their start codes.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> starts;  // first byte after each start code
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        // The zero of a four-byte start code, and trailing zeros, belong to no unit.
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return units;
}

}  // namespace rux::h264ffmpeg

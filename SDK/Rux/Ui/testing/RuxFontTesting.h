#pragma once
// Test support of the fonts: a small writer of "NBF!" font files with chosen faults, and the
// outside programs the font tests compare with (the font generator, fontTools under the
// distribution's interpreter).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxTestPath.h"

// Fixed 4.12 values and byte triangles of one glyph record.
struct RuxTestNbfGlyph
{
    int16_t left = 0;
    int16_t bottom = 0;
    int16_t right = 0;
    int16_t top = 0;
    int16_t advance = 0;
    std::vector<uint8_t> triangles;  // 6 bytes per triangle
};

// Lays a file out as: header, page table, the used pages' records, the missing glyph, then the
// glyphs in code order (so the glyph of the highest code ends the file).
class RuxTestNbfWriter
{
public:
    char magic[4] = {'N', 'B', 'F', '!'};
    uint32_t version = 1;
    int16_t descent = -845;
    int16_t ascent = 3450;
    RuxTestNbfGlyph missing;
    std::map<uint16_t, RuxTestNbfGlyph> glyphs;

    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> out;
        out.insert(out.end(), magic, magic + 4);
        Put32(&out, version);
        Put16(&out, static_cast<uint16_t>(descent));
        Put16(&out, static_cast<uint16_t>(ascent));
        const size_t missingOffsetAt = out.size();
        Put32(&out, 0);
        std::map<uint32_t, size_t> pageAt;  // page -> where its offset is written
        const size_t tableAt = out.size();
        out.resize(out.size() + 512 * 4, 0);
        for (const auto& [code, glyph] : glyphs)
        {
            const uint32_t page = (code >> 7) & 511;
            if (pageAt.count(page))
                continue;
            pageAt[page] = out.size();
            Set32(&out, tableAt + 4 * page, static_cast<uint32_t>(out.size()));
            out.resize(out.size() + 128 * 4, 0);
        }
        Set32(&out, missingOffsetAt, static_cast<uint32_t>(out.size()));
        Record(&out, missing);
        for (const auto& [code, glyph] : glyphs)
        {
            Set32(&out, pageAt[(code >> 7) & 511] + 4 * (code & 127),
                  static_cast<uint32_t>(out.size()));
            Record(&out, glyph);
        }
        return out;
    }

    // Writes the file, cut to size bytes when size is not -1.
    bool Write(const std::string& path, long size = -1) const
    {
        std::vector<uint8_t> bytes = Build();
        if (size >= 0 && static_cast<size_t>(size) < bytes.size())
            bytes.resize(static_cast<size_t>(size));
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return f.good();
    }

private:
    static void Put16(std::vector<uint8_t>* out, uint16_t v)
    {
        out->push_back(static_cast<uint8_t>(v));
        out->push_back(static_cast<uint8_t>(v >> 8));
    }
    static void Put32(std::vector<uint8_t>* out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void Set32(std::vector<uint8_t>* out, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static void Record(std::vector<uint8_t>* out, const RuxTestNbfGlyph& g)
    {
        for (int16_t v : {g.left, g.bottom, g.right, g.top, g.advance})
            Put16(out, static_cast<uint16_t>(v));
        Put16(out, static_cast<uint16_t>(g.triangles.size() / 6));
        out->insert(out->end(), g.triangles.begin(), g.triangles.end());
    }
};

// A private temporary folder, removed with its files.
class RuxTestTempDir
{
public:
    RuxTestTempDir()
    {
        char name[] = "/tmp/ruxfontXXXXXX";
        if (mkdtemp(name))
            path_ = name;
    }
    ~RuxTestTempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf " + path_).c_str());
    }
    RuxTestTempDir(const RuxTestTempDir&) = delete;
    RuxTestTempDir& operator=(const RuxTestTempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command and answers its standard output; empty when it fails.
inline std::string RuxTestCommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (pclose(pipe) != 0)
        out.clear();
    return out;
}

#ifdef RUX_TEST_SYSTEM_PYTHON3
// fontTools under the distribution's interpreter, given a script that reads DejaVu Sans as `font`.
inline std::string RuxTestFontTools(const std::string& script)
{
    const std::string program =
        "from fontTools.ttLib import TTFont\n"
        "font = TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')\n" +
        script;
    return RuxTestCommandOutput(std::string(RUX_TEST_SYSTEM_PYTHON3) + " -c \"" + program + "\"");
}

// The generator's "NBF!" file of DejaVu Sans.
inline bool RuxTestWriteDejaVuNbf(const std::string& path)
{
    return std::system((std::string(RUX_TEST_SYSTEM_PYTHON3) + " " +
                        RuxTestPath(RUX_TEST_FONT_GENERATOR) + " --nbf " + path)
                           .c_str()) == 0;
}
#endif

#pragma once
// Test support: writes Speex payloads into an Ogg Speex file (header and comment packets made by
// Speex's own header functions, then one payload per Ogg packet), so that outside decoders
// (speexdec, ffmpeg) can judge what our encoder sends.

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline bool WriteOggPages(ogg_stream_state* stream, FILE* file, bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(stream, &page) : ogg_stream_pageout(stream, &page))
    {
        if (std::fwrite(page.header, 1, page.header_len, file) != size_t(page.header_len) ||
            std::fwrite(page.body, 1, page.body_len, file) != size_t(page.body_len))
            return false;
    }
    return true;
}

// payloads: one Speex frame of frameSize instants each. False when the file cannot be written.
inline bool WriteOggSpeex(const std::string& path, const SpeexMode* mode, int rate, int channels,
                          int frameSize, const std::vector<std::vector<uint8_t>>& payloads)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x52555831);
    SpeexHeader header;
    speex_init_header(&header, rate, channels, mode);
    header.frames_per_packet = 1;
    header.vbr = 0;
    int headerBytes = 0;
    char* headerPacket = speex_header_to_packet(&header, &headerBytes);
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(headerPacket);
    packet.bytes = headerBytes;
    packet.b_o_s = 1;
    packet.packetno = 0;
    ogg_stream_packetin(&stream, &packet);
    speex_header_free(headerPacket);
    bool ok = WriteOggPages(&stream, file, true);

    // Comment packet: vendor length, vendor, no user comments (all little-endian lengths).
    const std::string vendor = "test";
    std::vector<unsigned char> comment(8 + vendor.size(), 0);
    comment[0] = static_cast<unsigned char>(vendor.size());
    std::memcpy(comment.data() + 4, vendor.data(), vendor.size());
    packet = ogg_packet{};
    packet.packet = comment.data();
    packet.bytes = static_cast<long>(comment.size());
    packet.packetno = 1;
    ogg_stream_packetin(&stream, &packet);
    ok = ok && WriteOggPages(&stream, file, true);

    for (size_t i = 0; i < payloads.size(); ++i)
    {
        packet = ogg_packet{};
        packet.packet = const_cast<unsigned char*>(payloads[i].data());
        packet.bytes = static_cast<long>(payloads[i].size());
        packet.granulepos = static_cast<ogg_int64_t>(i + 1) * frameSize;
        packet.e_o_s = i + 1 == payloads.size();
        packet.packetno = static_cast<ogg_int64_t>(i + 2);
        ogg_stream_packetin(&stream, &packet);
        ok = ok && WriteOggPages(&stream, file, packet.e_o_s);
    }
    ogg_stream_clear(&stream);
    return std::fclose(file) == 0 && ok;
}

/*
 * Reads capture records, each a text line of "key=value" items followed by as many bytes as the
 * line states, and the fixed header of a PCM wave file. For a record, the line parser only
 * collects items and flags the ones it found; the record reader then judges them and checks the
 * stated size against the picture and the file before it allocates. The wave reader works alone,
 * from fixed byte offsets. Calls share only the file's position, which a refusal does not restore.
 */
#include "RuxCaptureFile.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace
{
// Text after the number is ignored, so "640\n" gives 640 and a line's last item may keep its
// newline. strtoll clamps numbers out of range to the 64-bit limits.
bool ParseInt64(const char* text, int64_t* value)
{
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (end == text)
        return false;
    *value = v;
    return true;
}

// A 32-bit item; -1, or a value beyond 32 bits, counts as missing.
bool ParseInt32(const char* text, int32_t* value)
{
    int64_t v;
    if (!ParseInt64(text, &v) || v == -1 || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Widened before the negation, because 2147483648, the magnitude of INT32_MIN, does not fit in 32
// signed bits.
uint64_t Magnitude(int32_t v)
{
    return static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v);
}

bool Is(const RuxMediaFormat* format, const char* code)
{
    RuxMediaFormat f;
    RuxMediaFormatConstructCStr(&f, code);
    return RuxMediaFormatEqual(&f, format);
}

bool IsAny(const RuxMediaFormat* format, std::initializer_list<const char*> codes)
{
    for (const char* c : codes)
        if (Is(format, c))
            return true;
    return false;
}

// The casts come before the shifts so that a top byte of 0x80 or more does not land in an int's
// sign bit.
uint32_t LittleEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t LittleEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
}  // namespace

// Fails only when the line does not start with "version=". An unusable number leaves its flag
// false, or for interval and rate an interval of 0, and a repeated key overwrites the earlier
// result.
bool RuxCaptureFileParseHeader_(const char* line, bool ignoreRate, RuxCaptureRecordHeader* h)
{
    *h = {};
    RuxMediaFormatConstructCStr(&h->format, "I420");
    if (strncmp(line, "version=", 8) != 0)
        return false;
    const char* p = line;
    while (*p)
    {
        const char* q = strchr(p, ',');
        if (!q)
            q = p + strlen(p);
        const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(q - p)));
        if (eq && eq != p)
        {
            const std::string_view key(p, static_cast<size_t>(eq - p));
            // A run of '=' counts as one and a further '=' ends the value: "width==640=x" gives
            // 640.
            const char* v = eq;
            while (v < q && *v == '=') ++v;
            const char* vend = static_cast<const char*>(memchr(v, '=', static_cast<size_t>(q - v)));
            if (!vend)
                vend = q;
            char value[RUX_CAPTURE_RECORD_LINE_SIZE];
            const size_t n = static_cast<size_t>(vend - v);
            if (n > 0 && n < sizeof value)
            {
                memcpy(value, v, n);
                value[n] = 0;
                int64_t number;
                if (key == "version")
                    h->hasVersion = ParseInt32(value, &h->version);
                else if (key == "width")
                    h->hasWidth = ParseInt32(value, &h->width);
                else if (key == "height")
                    h->hasHeight = ParseInt32(value, &h->height);
                else if (key == "format")
                    h->hasFormat = RuxMediaFormatConstructCStr(&h->format, value) != nullptr;
                else if (key == "size")
                    h->hasSize = ParseInt64(value, &number) && number >= 1 &&
                                 (h->size = static_cast<uint64_t>(number), true);
                else if (key == "interval")
                {
                    h->interval = ParseInt64(value, &number) && number > 0 ? number : 0;
                    h->hasInterval = true;
                }
                else if (key == "rate" && !ignoreRate)
                {
                    const int64_t rate = ParseInt64(value, &number) ? number : 0;
                    // Nanoseconds per frame, rounded to nearest by adding half the divisor: rate
                    // 60 gives (1000000000 + 30) / 60 = 16666667. Interval and rate set the same
                    // field, so the later one in the line wins.
                    h->interval =
                        rate > 0 && rate <= UINT32_MAX ? (1000000000LL + rate / 2) / rate : 0;
                    h->hasInterval = true;
                }
            }
        }
        p = *q ? q + 1 : q;
    }
    return true;
}

// Least bytes for a picture without row padding. An unlisted format gives 0, which makes the
// record reader's lower bound pass for it.
uint64_t RuxCaptureFilePictureSize_(const RuxMediaFormat* format, int32_t width, int32_t height)
{
    const uint64_t w = Magnitude(width), h = Magnitude(height);
    // Rounded up so that an odd last column or row keeps its chroma: 5 x 3 in I420 takes 15 + 2 *
    // 3 * 2 = 27 bytes.
    const uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (IsAny(format, {"I420", "YU12", "420f", "420v", "NV12", "NV21"}))
        return w * h + 2 * cw * ch;
    // The height is halved first, so an odd last row adds nothing: 480 and 481 rows of 640 both
    // give 240 * 640 * 3 = 460800.
    if (Is(format, "M420"))
        return h / 2 * w * 3;
    if (IsAny(format, {"YUYV", "YUY2", "2vuy", "yuvs", "UYVY", "HDYC", "yuv2", "yuvu"}))
        return cw * 4 * h;
    if (IsAny(format, {"BYR1", "BYR2"}))
        return w * h;
    if (IsAny(format, {"24BG", "raw "}))
        return 3 * w * h;
    if (IsAny(format, {"BGRA", "RGBA", "ARGB"}))
        return 4 * w * h;
    return 0;
}

// END means the position was already at the end of the file; a failure is BAD. On READ the block
// is the caller's, to be returned to the same allocator with header->size; otherwise *data is null
// and nothing stays allocated.
int32_t RuxCaptureFileReadRecord_(RuxFile* file, RuxAllocator* allocator,
                                  RuxCaptureRecordHeader* header, uint8_t** data,
                                  RuxLogCategory category)
{
    *data = nullptr;
    const int64_t start = RuxFileGetPosition(file);
    const int64_t total = RuxFileGetSize(file);
    if (start < 0 || total < 0)
        return RUX_CAPTURE_RECORD_BAD;
    if (start >= total)
        return RUX_CAPTURE_RECORD_END;
    const auto refuse = [&](const char* why)
    {
        RUX_LOG(RUX_LOG_ERROR, category, "Capture record at offset %lld refused: %s",
                static_cast<long long>(start), why);
        return RUX_CAPTURE_RECORD_BAD;
    };
    char line[RUX_CAPTURE_RECORD_LINE_SIZE];
    // The kept newline tells a whole line from one cut short by the buffer or the end of the file.
    if (!RuxFileReadCStr(file, line, sizeof line, "\n", RUX_FILE_READ_KEEP_DELIMITER))
        return refuse("no header line");
    const size_t length = strlen(line);
    if (length == 0 || line[length - 1] != '\n')
        return refuse("header line longer than 99 characters");
    if (!RuxCaptureFileParseHeader_(line, false, header))
        return refuse("no \"version=\" at the start");
    // A missing format is accepted, since the parser has put I420 there.
    if (!header->hasVersion || !header->hasWidth || !header->hasHeight || !header->hasSize)
        return refuse("a required item is missing");
    if (header->interval == 0)
        return refuse("no frame interval");
    if (header->size > RUX_CAPTURE_RECORD_MAX_SIZE)
        return refuse("size above 64 MiB");
    if (Is(&header->format, "*420"))
        return refuse("format *420 names no bytes");
    // A lower bound only: a larger size is accepted and read in full.
    if (header->size < RuxCaptureFilePictureSize_(&header->format, header->width, header->height))
        return refuse("size below the picture's size");
    const int64_t here = RuxFileGetPosition(file);
    if (here < 0 || static_cast<uint64_t>(total - here) < header->size)
        return refuse("fewer bytes than its size");
    auto* block = static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, header->size));
    if (!block)
        return refuse("no memory");
    // The length was measured earlier, so the read can still come up short; the block must go back
    // here because the caller gets null.
    if (RuxFileRead(file, block, header->size) != header->size)
    {
        RuxAllocatorDeallocate(allocator, block, header->size);
        return refuse("fewer bytes than its size");
    }
    *data = block;
    return RUX_CAPTURE_RECORD_READ;
}

// Accepts only "fmt " at byte 12 and "data" at byte 36; another chunk between them means refusal.
// After a failure h holds just the fields read so far.
bool RuxWaveReadHeader_(RuxFile* file, int64_t fileLength, RuxAllocator* allocator,
                        RuxWaveHeader* h, RuxLogCategory category)
{
    (void)allocator;
    uint8_t b[RUX_WAVE_HEADER_SIZE];
    const size_t got = RuxFileRead(file, b, sizeof b);
    if (got != sizeof b)
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "Unable to read  file due to size mismatch file size: %d bytes read: %d",
                RUX_WAVE_HEADER_SIZE, static_cast<int>(got));
        return false;
    }
    if (memcmp(b, "RIFF", 4) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Unable to find RIFF header");
        return false;
    }
    h->riffSize = LittleEndian32(b + 4);
    RUX_LOG(RUX_LOG_INFO, category, "wave fileSize %dk", static_cast<int>(h->riffSize / 1024));
    // The RIFF size leaves out its own tag and size field, 8 bytes: a file of 1044 bytes must
    // state 1036. The sum is made in 64 bits so that sizes near 4 GiB do not wrap.
    if (fileLength != static_cast<int64_t>(h->riffSize) + 8)
    {
        RUX_LOG(RUX_LOG_ERROR, category, "File size %d does not match header %d",
                static_cast<int>(fileLength - 8), static_cast<int>(h->riffSize));
        return false;
    }
    if (memcmp(b + 8, "WAVE", 4) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Unable to find WAVE header");
        return false;
    }
    if (memcmp(b + 12, "fmt ", 4) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Unable to find fmt header");
        return false;
    }
    h->formatSize = LittleEndian32(b + 16);
    RUX_LOG(RUX_LOG_INFO, category, "waveHeaderSize %d", static_cast<int>(h->formatSize));
    h->audioFormat = LittleEndian16(b + 20);
    if (h->audioFormat != 1)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Wrong Wave Type, Not PCM");
        return false;
    }
    h->channels = LittleEndian16(b + 22);
    h->sampleRate = LittleEndian32(b + 24);
    h->byteRate = LittleEndian32(b + 28);
    h->blockAlign = LittleEndian16(b + 32);
    h->bitsPerSample = LittleEndian16(b + 34);
    RUX_LOG(RUX_LOG_DEBUG, category, "Number Of Channels = %d", h->channels);
    RUX_LOG(RUX_LOG_DEBUG, category, "Sample Rate = %d", static_cast<int>(h->sampleRate));
    RUX_LOG(RUX_LOG_DEBUG, category, "Byte Rate = %d", static_cast<int>(h->byteRate));
    RUX_LOG(RUX_LOG_DEBUG, category, "Block Align = %d", h->blockAlign);
    RUX_LOG(RUX_LOG_DEBUG, category, "Bits Per Sample = %d", h->bitsPerSample);
    if (memcmp(b + 36, "data", 4) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Unable to find DATA header");
        return false;
    }
    h->dataSize = LittleEndian32(b + 40);
    RUX_LOG(RUX_LOG_DEBUG, category, "Data Size = %d", static_cast<int>(h->dataSize));
    if (h->bitsPerSample != 16 || h->channels == 0 || h->sampleRate == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, category,
                "Unsupported PCM layout: %u channels, %u Hz, %u bits per sample",
                static_cast<unsigned>(h->channels), static_cast<unsigned>(h->sampleRate),
                static_cast<unsigned>(h->bitsPerSample));
        return false;
    }
    return true;
}

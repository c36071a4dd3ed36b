#pragma once
// Readers of the file capturers' inputs, apart from the capturers so the fuzz targets reach them:
// the video capture file's records and the canonical WAV header.
//
// Capture file record: a header line of at most 99 characters (newline included) that begins with
// "version=", items "key=value" separated by ",", then exactly "size" bytes of frame data.
// A record is refused when a required item (version, width, height, size) is missing or -1, the
// interval is 0, "size" exceeds RUX_CAPTURE_RECORD_MAX_SIZE, the file holds fewer bytes than
// "size", the format is "*420" (an in-memory picture, never bytes), or the format is one the
// converter takes and "size" is below the bytes that format needs for the width and height; so
// no consumer reads past a record's block and no allocation exceeds the bound.

#include <cstdint>

#include "RuxAllocator.h"
#include "RuxFile.h"
#include "RuxLog.h"
#include "RuxMediaFormat.h"
#include "RuxTime.h"

#define RUX_CAPTURE_RECORD_MAX_SIZE (64ull * 1024 * 1024)
#define RUX_CAPTURE_RECORD_LINE_SIZE 100  // 99 characters and the terminator

struct RuxCaptureRecordHeader
{
    bool hasVersion, hasWidth, hasHeight, hasSize, hasFormat, hasInterval;
    int32_t version;
    int32_t width;
    int32_t height;
    uint64_t size;
    RuxTime interval;       // 0 when none
    RuxMediaFormat format;  // "I420" when the line names none
};

// Parses one header line (terminated text). False when it does not begin with "version=".
// With ignoreRate "rate" items are skipped (the file-info query).
bool RuxCaptureFileParseHeader_(const char* line, bool ignoreRate, RuxCaptureRecordHeader* header);
// The bytes a picture of that format and size needs, or 0 when the converter does not take the
// format.
uint64_t RuxCaptureFilePictureSize_(const RuxMediaFormat* format, int32_t width, int32_t height);

enum
{
    RUX_CAPTURE_RECORD_READ = 0,
    RUX_CAPTURE_RECORD_END = 1,  // the file ended before a record began
    RUX_CAPTURE_RECORD_BAD = 2,  // refused (logged in the category at ERROR)
};

// Reads the next record: its header and a data block of header->size bytes from the allocator,
// which the caller frees. The category names the log of a refusal.
int32_t RuxCaptureFileReadRecord_(RuxFile* file, RuxAllocator* allocator,
                                  RuxCaptureRecordHeader* header, uint8_t** data,
                                  RuxLogCategory category);

struct RuxWaveHeader
{
    uint32_t riffSize;
    uint32_t formatSize;
    uint16_t audioFormat;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint32_t dataSize;
};

#define RUX_WAVE_HEADER_SIZE 44

// Reads and checks the 44-byte canonical header of an open file of fileLength bytes, leaving the
// file at byte 44; failures are logged at ERROR in the category with the texts of the audio file
// capturer. Only 16-bit PCM with at least one channel and a rate above 0 is taken: the frame
// builder reads 16-bit samples.
bool RuxWaveReadHeader_(RuxFile* file, int64_t fileLength, RuxAllocator* allocator,
                        RuxWaveHeader* header, RuxLogCategory category);

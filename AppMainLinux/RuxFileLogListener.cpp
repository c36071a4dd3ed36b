#include "RuxFileLogListener.h"

#include <cstdarg>

namespace
{
const char kEndMarker[] = "### END ###";
}  // namespace

RuxFileLogListener* RuxFileLogListenerConstruct(RuxFileLogListener* listener, const char* path,
                                                int32_t sizeLimit, RuxAllocator* allocator)
{
    listener->stream = nullptr;
    if (!RuxLogListenerConstruct(&listener->base, RuxFileLogListenerCallback, listener, allocator))
        return nullptr;
    listener->stream = std::fopen(path, "wt");
    if (!listener->stream)
    {
        RuxLogListenerDestruct(&listener->base);
        return nullptr;
    }
    listener->sizeLimit = sizeLimit;
    listener->highWaterMark = 0;
    return listener;
}

void RuxFileLogListenerDestruct(RuxFileLogListener* listener)
{
    std::fwrite(kEndMarker, 1, sizeof kEndMarker - 1, listener->stream);
    std::fclose(listener->stream);
    listener->stream = nullptr;
    RuxLogListenerDestruct(&listener->base);
}

RuxLogListener* RuxFileLogListenerGetLogListener(RuxFileLogListener* listener)
{
    return &listener->base;
}

void RuxFileLogListenerCallback(RuxLogListener* base, const RuxLogRecord* record)
{
    auto* listener = static_cast<RuxFileLogListener*>(RuxLogListenerGetData(base));
    FILE* stream = listener->stream;
    RuxLogRecordFormat(record, RuxLogListenerGetVerbose(base), false, RuxFileLogListenerPrint,
                       stream);
    std::fflush(stream);
    const int32_t position = static_cast<int32_t>(std::ftell(stream));
    if (position > listener->highWaterMark)
        listener->highWaterMark = position;
    if (listener->sizeLimit < 0 || position <= listener->sizeLimit)
        return;
    // Blank what is left of older records up to the largest position, then start over.
    for (int32_t i = position; i < listener->highWaterMark; ++i) std::fputc(' ', stream);
    std::fseek(stream, 0, SEEK_SET);
}

void RuxFileLogListenerPrint(void* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(static_cast<FILE*>(stream), format, arguments);
    va_end(arguments);
}

#include "NDPendingResponse.h"

#include <cstring>

NDPendingResponse::NDPendingResponse(int itemType, int itemValue, const void* data, int dataSize)
    : type(itemType), value(itemValue), creationTime(QTime::currentTime())
{
    if (dataSize > 0 && data != nullptr)
    {
        payload = new uint8_t[dataSize];
        std::memcpy(payload, data, dataSize);
        size = dataSize;
    }
}

NDPendingResponse::~NDPendingResponse()
{
    delete[] payload;
}

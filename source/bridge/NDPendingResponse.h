#pragma once
// One unit of work that the client library's callback thread hands to the client bridge: what to
// do (the bridge's numbering), a number, and a private copy of the callback's data. Always held
// through SmartNDPendingResponse; the last holder's release frees the item and its copy.

#include <QSharedPointer>
#include <QTime>
#include <cstdint>

class NDPendingResponse
{
public:
    // Copies size bytes of data; with size 0 (or less) the payload is null.
    NDPendingResponse(int type, int value, const void* data, int size);
    virtual ~NDPendingResponse();
    NDPendingResponse(const NDPendingResponse&) = delete;
    NDPendingResponse& operator=(const NDPendingResponse&) = delete;

    int GetType() const { return type; }
    int GetValue() const { return value; }
    QTime GetCreationTime() const { return creationTime; }
    // Still the item's; null when the size is 0.
    const uint8_t* GetData() const { return payload; }
    int GetSize() const { return size; }

private:
    int type;
    int value;
    QTime creationTime;
    uint8_t* payload = nullptr;
    int size = 0;
};

using SmartNDPendingResponse = QSharedPointer<NDPendingResponse>;

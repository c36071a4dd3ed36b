/*
 * Gives each message its id and creation time at construction, and counts the live ones in an
 * atomic, as messages may be created and deleted on different threads.
 */
#include "NDRequestResponse.h"

#include <atomic>

#include "NDSettings.h"

namespace
{
// Relaxed ordering is enough, since no other data is published through this counter.
std::atomic<int> g_liveCount{0};
}

NDRequestResponse::NDRequestResponse(int type)
    : requestId(NDNextRequestId()), requestType(type), creationTime(QDateTime::currentDateTime())
{
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
}

NDRequestResponse::~NDRequestResponse()
{
    g_liveCount.fetch_sub(1, std::memory_order_relaxed);
}

void NDRequestResponse::SetFailed(int code)
{
    errorCode = code;
    status = 2;
}

void NDRequestResponse::SetAnswerTime()
{
    answerTime = QDateTime::currentDateTime();
}

int NDRequestResponseLiveCount()
{
    return g_liveCount.load(std::memory_order_relaxed);
}

#include "RuxMutex.h"

#include <cerrno>

#include "RuxAssert.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory g_category = -1;  // "RuxMutex", registered by RuxMutexInitialize
}  // namespace

bool RuxMutexInitialize(void)
{
    g_category = RuxLogRegisterCategory("RuxMutex", "Mutexes, semaphores, and condition variables");
    return g_category != -1;
}

// ---- Recursive mutex ----

RuxMutex* RuxMutexConstruct(RuxMutex* mutex)
{
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return nullptr;
    RuxMutex* result = nullptr;
    if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
        pthread_mutex_init(&mutex->mutex, &attributes) == 0)
        result = mutex;
    pthread_mutexattr_destroy(&attributes);
    return result;
}

void RuxMutexDestruct(RuxMutex* mutex)
{
    (void)pthread_mutex_destroy(&mutex->mutex);
}

// ---- Plain mutex ----

RuxPlainMutex* RuxPlainMutexConstruct(RuxPlainMutex* mutex)
{
    return pthread_mutex_init(&mutex->mutex, nullptr) == 0 ? mutex : nullptr;
}

void RuxPlainMutexDestruct(RuxPlainMutex* mutex)
{
    (void)pthread_mutex_destroy(&mutex->mutex);
}

// ---- Condition ----

RuxCondition* RuxConditionConstruct(RuxCondition* condition, RuxPlainMutex* mutex)
{
    condition->mutex = mutex;
    condition->waiterCount = 0;
    return pthread_cond_init(&condition->condition, nullptr) == 0 ? condition : nullptr;
}

void RuxConditionDestruct(RuxCondition* condition)
{
    (void)pthread_cond_destroy(&condition->condition);
}

RuxPlainMutex* RuxConditionGetMutex(RuxCondition* condition)
{
    return condition->mutex;
}

int32_t RuxConditionGetWaiterCount(RuxCondition* condition)
{
    return condition->waiterCount;
}

void RuxConditionWait_(RuxCondition* x)
{
    ++x->waiterCount;
    RUX_ASSERT(x->waiterCount > 0);
    int ret = pthread_cond_wait(&x->condition, &x->mutex->mutex);
    RUX_ASSERT(ret == 0);
    RUX_ASSERT(x->waiterCount > 0);
    --x->waiterCount;
}

void RuxConditionNotify_(RuxCondition* x)
{
    int ret = pthread_cond_signal(&x->condition);
    RUX_ASSERT(ret == 0);
}

void RuxConditionNotifyAll_(RuxCondition* x)
{
    int ret = pthread_cond_broadcast(&x->condition);
    RUX_ASSERT(ret == 0);
}

void RuxConditionWait(RuxCondition* x)
{
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, g_category))
        RUX_LOG(RUX_LOG_DEBUG, g_category, "x=%p, waiterCount=%d", static_cast<void*>(x),
                x->waiterCount);
    RuxConditionWait_(x);
}

void RuxConditionNotify(RuxCondition* x)
{
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, g_category))
        RUX_LOG(RUX_LOG_DEBUG, g_category, "x=%p, waiterCount=%d", static_cast<void*>(x),
                x->waiterCount);
    RuxConditionNotify_(x);
}

void RuxConditionNotifyAll(RuxCondition* x)
{
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, g_category))
        RUX_LOG(RUX_LOG_DEBUG, g_category, "x=%p, waiterCount=%d", static_cast<void*>(x),
                x->waiterCount);
    RuxConditionNotifyAll_(x);
}

// ---- Semaphore ----

RuxSemaphore* RuxSemaphoreConstruct(RuxSemaphore* semaphore, int initialValue)
{
    if (initialValue < 0)
        return nullptr;
    return sem_init(&semaphore->semaphore, 0, static_cast<unsigned>(initialValue)) == 0 ? semaphore
                                                                                        : nullptr;
}

void RuxSemaphoreDestruct(RuxSemaphore* semaphore)
{
    (void)sem_destroy(&semaphore->semaphore);
}

void RuxSemaphoreAcquire_(RuxSemaphore* semaphore)
{
    int ret;
    do
    {
        ret = sem_wait(&semaphore->semaphore);
    } while (ret != 0 && errno == EINTR);
    RUX_ASSERT(ret == 0);
}

void RuxSemaphoreRelease_(RuxSemaphore* semaphore)
{
    int ret = sem_post(&semaphore->semaphore);
    RUX_ASSERT(ret == 0);
}

void RuxSemaphoreAcquire(RuxSemaphore* semaphore)
{
    RuxSemaphoreAcquire_(semaphore);
}

void RuxSemaphoreRelease(RuxSemaphore* semaphore)
{
    RuxSemaphoreRelease_(semaphore);
}

#include "RuxWindowCapturer.h"

#include "RuxThread.h"

RuxLogCategory g_ruxWindowCapturerLogCategory = -1;
RuxLogCategory g_ruxWindowOverlapLogCategory = -1;

bool RuxWindowCapturerInitialize(void)
{
    if (g_ruxWindowCapturerLogCategory == -1)
        g_ruxWindowCapturerLogCategory =
            RuxLogRegisterCategory("RuxWindowCapturer", "Window Capturer Logging");
    if (g_ruxWindowOverlapLogCategory == -1)
        g_ruxWindowOverlapLogCategory =
            RuxLogRegisterCategory("RuxWindowOverlap", "Window overlap Logging");
    return g_ruxWindowCapturerLogCategory != -1 && g_ruxWindowOverlapLogCategory != -1;
}

void RuxWindowCapturerUninitialize(void)
{
    g_ruxWindowCapturerLogCategory = -1;
    g_ruxWindowOverlapLogCategory = -1;
}

RuxWindowCapturer* RuxWindowCapturerConstruct(RuxWindowCapturer* capturer, RuxAllocator* allocator)
{
    capturer->allocator = allocator;
    capturer->state = RUX_WINDOW_CAPTURER_STOPPED;
    capturer->alive = true;
    capturer->window.value = 0;
    capturer->windowForErrors.store(0, std::memory_order_relaxed);
    capturer->frameInterval = RUX_CAPTURER_DEFAULT_INTERVAL;
    capturer->sampleCallback = nullptr;
    capturer->eventCallback = nullptr;
    capturer->flags = 0;
    capturer->userData = nullptr;
    capturer->thread = nullptr;
    if (!RuxPlainMutexConstruct(&capturer->mutex))
        return nullptr;
    if (!RuxConditionConstruct(&capturer->startCondition, &capturer->mutex))
    {
        RuxPlainMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    if (!RuxConditionConstruct(&capturer->stoppedCondition, &capturer->mutex))
    {
        RuxConditionDestruct(&capturer->startCondition);
        RuxPlainMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    if (!RuxWindowCapturerConstruct_(capturer))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxWindowCapturerLogCategory,
                     "RuxWindowCapturerConstruct_ failed");
        RuxConditionDestruct(&capturer->stoppedCondition);
        RuxConditionDestruct(&capturer->startCondition);
        RuxPlainMutexDestruct(&capturer->mutex);
        return nullptr;
    }
    return capturer;
}

bool RuxWindowCapturerStart(RuxWindowCapturer* capturer, const RuxWindowId* window,
                            RuxWindowCapturerSampleCallback sampleCallback,
                            RuxWindowCapturerEventCallback eventCallback, uint32_t flags,
                            RuxTime frameInterval, void* userData)
{
    while (RuxWindowCapturerGetState_(capturer) == RUX_WINDOW_CAPTURER_STOPPING)
    {
        RuxThreadSleep(100 * 1000 * 1000);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxWindowCapturerLogCategory,
                     "Closing state, polling for close state.");
    }
    RuxPlainMutexGuard guard(&capturer->mutex);
    if (capturer->state != RUX_WINDOW_CAPTURER_STOPPED)
        return true;
    capturer->window = *window;
    capturer->windowForErrors.store(window->value, std::memory_order_relaxed);
    capturer->sampleCallback = sampleCallback;
    capturer->eventCallback = eventCallback;
    capturer->userData = userData;
    capturer->state = RUX_WINDOW_CAPTURER_RUNNING;
    capturer->flags = flags;
    capturer->frameInterval = frameInterval;
    RuxConditionNotifyAll_(&capturer->startCondition);
    return true;
}

void RuxWindowCapturerStop(RuxWindowCapturer* capturer)
{
    RuxPlainMutexGuard guard(&capturer->mutex);
    if (capturer->state != RUX_WINDOW_CAPTURER_RUNNING &&
        capturer->state != RUX_WINDOW_CAPTURER_HIDDEN)
        return;
    capturer->sampleCallback = nullptr;
    capturer->state = RUX_WINDOW_CAPTURER_STOPPING;
    RuxWindowCapturerWake_(capturer);
    while (capturer->state != RUX_WINDOW_CAPTURER_STOPPED)
        RuxConditionWait_(&capturer->stoppedCondition);
}

void RuxWindowCapturerDestruct(RuxWindowCapturer* capturer)
{
    RuxWindowCapturerStop(capturer);
    {
        RuxPlainMutexGuard guard(&capturer->mutex);
        capturer->alive = false;
        RuxConditionNotifyAll_(&capturer->startCondition);
    }
    RuxWindowCapturerWake_(capturer);
    RuxWindowCapturerDestruct_(capturer);
    RuxConditionDestruct(&capturer->stoppedCondition);
    RuxConditionDestruct(&capturer->startCondition);
    RuxPlainMutexDestruct(&capturer->mutex);
}

void RuxWindowCapturerExecuteCallback(RuxWindowCapturer* capturer, const RuxVideoFrame* frame,
                                      void* userData)
{
    RuxWindowCapturerSampleCallback callback;
    {
        RuxPlainMutexGuard guard(&capturer->mutex);
        if (capturer->state != RUX_WINDOW_CAPTURER_RUNNING)
            return;
        callback = capturer->sampleCallback;
    }
    if (!callback)
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxWindowCapturerLogCategory, "Window capturer callback called");
    callback(capturer, frame, userData);
}

int32_t RuxWindowCapturerGetState_(RuxWindowCapturer* capturer)
{
    RuxPlainMutexGuard guard(&capturer->mutex);
    return capturer->state;
}

void RuxWindowCapturerSetState_(RuxWindowCapturer* capturer, int32_t state)
{
    RuxPlainMutexGuard guard(&capturer->mutex);
    capturer->state = state;
}

bool RuxWindowCapturerIsRunning_(RuxWindowCapturer* capturer)
{
    RuxPlainMutexGuard guard(&capturer->mutex);
    return capturer->alive;
}

#include "RuxH264EncSliceTasks.h"

#include <algorithm>

#include "RuxH264Encoder.h"
#include "RuxH264Status.h"
#include "RuxThread.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;

void InitTask(RuxH264Encoder* x, uint32_t i, int32_t priority)
{
    RuxH264EncSliceTask& task = x->tasks[i];
    task.priority = priority;
    task.index = i;
    task.firstSlice = 0;
    task.rangeFinished = 0;
    task.layerIndex = 0;
    task.encoder = x;
    task.layer = nullptr;
    task.slice = nullptr;
}

// Each task's band of the input picture: r rows of the first layer are 2 r << (layers - 1) luma
// rows of the top layer; the last task takes what remains.
void SetInputBands(RuxH264Encoder* x, uint32_t n, uint32_t rows)
{
    const uint32_t height = x->cfg.height;
    const uint32_t band = (2 * rows) << (x->numSLyrs - 1);
    for (uint32_t i = 0; i < n; ++i)
    {
        x->tasks[i].firstRow = std::min(i * band, height);
        x->tasks[i].lastRow = i + 1 == n ? height : std::min((i + 1) * band, height);
    }
}

bool BuildSliceLists(RuxH264Encoder* x, uint32_t n)
{
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        sqLyrData* l = x->sqLyr[k];
        if (!RuxAllocateArray(x->allocator, &l->sliceList, n, true))
            return false;
        l->sliceListCount = n;
        RuxH264EncSetSliceRanges_(l->sliceList, n, l->mbWidth, l->numMbs);
        for (uint32_t i = 0; i < n; ++i)
        {
            l->sliceList[i].context.allocator = x->allocator;
            l->sliceList[i].context.idle = 1;
            l->sliceList[i].context.invTransform4x4 = x->idct;
        }
    }
    return true;
}

bool BuildTaskBuffers(RuxH264Encoder* x, uint32_t n)
{
    const uint32_t lineSize = (16u * x->cfg.topMbWidth + 96) * 4;
    for (uint32_t i = 0; i < n; ++i)
    {
        RuxH264EncSliceTask& task = x->tasks[i];
        if (!RuxAllocateArray(x->allocator, &task.lineBuffer, lineSize, true))
            return false;
        task.lineBufferSize = lineSize;
        if (!RuxAllocateArray(x->allocator, &task.filterBuffer, RUX_H264_TASK_FILTER_WORK_SIZE,
                              true))
            return false;
    }
    return true;
}
}  // namespace

uint32_t RuxH264EncChooseNumSlices_(uint32_t numThreads, uint32_t heightMbs, uint32_t* n,
                                    uint32_t* rows)
{
    // A count of 0 would divide by zero below; it can only come from a record written directly.
    if (numThreads == 0 || numThreads > RUX_H264_MAX_SLICE_TASKS)
        return RUX_H264_STATUS_InvalidValue;
    uint32_t count = numThreads;
    while (count > heightMbs && count > 1) --count;
    const uint32_t half = 16 * heightMbs / 2;
    uint32_t r = 0;
    for (;;)
    {
        r = half / count;
        r += r & 1;
        if (count == 1 || (count - 1) * r < half)
            break;
        --count;
    }
    *n = count;
    *rows = r;
    return kOk;
}

void RuxH264EncSetSliceRanges_(RuxH264EncSlice* slices, uint32_t n, uint32_t mbWidth,
                               uint32_t numMbs)
{
    const uint32_t rowsPerSlice = numMbs / mbWidth / n;
    const uint32_t size = mbWidth * rowsPerSlice;
    for (uint32_t k = 0; k < n; ++k)
    {
        slices[k].firstMb = k * size;
        slices[k].lastMb = k + 1 == n ? numMbs - 1 : slices[k].firstMb + size - 1;
    }
}

uint32_t RuxH264EncSliceTasksConstruct_(RuxH264Encoder* x)
{
    uint32_t n = 0;
    uint32_t rows = 0;
    const uint32_t status =
        RuxH264EncChooseNumSlices_(x->cfg.numThreads, x->sqLyr[0]->mbHeight, &n, &rows);
    if (status != kOk)
        return status;
    for (uint32_t k = 1; k < x->numSQLyrs; ++k)
        if (x->sqLyr[k]->sMode != RUX_H264_SMODE_OneToTwo)
            return RUX_H264_STATUS_InvalidSize;
    x->numSlices = n;
    x->slicesInUse = n;
    x->preprocessRows = rows;
    const int32_t middle = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    for (uint32_t i = 0; i < RUX_H264_MAX_SLICE_TASKS; ++i) InitTask(x, i, middle);
    SetInputBands(x, n, rows);
    if (!BuildSliceLists(x, n) || !BuildTaskBuffers(x, n))
    {
        RuxH264EncSliceTasksDestruct_(x);
        return RUX_H264_STATUS_MemoryAllocation;
    }
    if (n >= 2)
    {
        // Window sharing codes synthetic pictures that may wait; camera pictures may not.
        const int32_t priority = x->cfg.windowSharing ? RuxThreadGetPriorityMin() : middle;
        if (!RuxThreadPoolConstruct(&x->pool, "Codec thread", priority, 0, n,
                                    RUX_H264_TASK_QUEUE_SIZE, x->allocator))
        {
            RuxH264EncSliceTasksDestruct_(x);
            return RUX_H264_STATUS_MemoryAllocation;
        }
        x->poolReady = 1;
    }
    x->slicesReady = 1;
    return kOk;
}

void RuxH264EncSliceTasksDestruct_(RuxH264Encoder* x)
{
    if (x->poolReady)
        RuxThreadPoolDestruct(&x->pool);
    x->poolReady = 0;
    for (sqLyrData* l : x->sqLyr)
        if (l)
        {
            RuxFreeArray(x->allocator, &l->sliceList, l->sliceListCount);
            l->sliceListCount = 0;
        }
    for (RuxH264EncSliceTask& task : x->tasks)
    {
        RuxFreeArray(x->allocator, &task.lineBuffer, task.lineBufferSize);
        RuxFreeArray(x->allocator, &task.filterBuffer, RUX_H264_TASK_FILTER_WORK_SIZE);
        task.lineBufferSize = 0;
    }
    x->slicesReady = 0;
}

void RuxH264EncRunTasks_(RuxH264Encoder* x, RuxThreadPoolFunction fn)
{
    const uint32_t n = x->numSlices;
    {
        RuxPlainMutexGuard guard(&x->taskLock);
        x->finishedTasks = 1;
    }
    if (n < 2)
    {
        fn(&x->tasks[0]);
    }
    else
    {
        // A task that cannot be queued runs here, so the hand-off still counts every task.
        for (uint32_t i = 0; i < n; ++i)
            if (!RuxThreadPoolExecute(&x->pool, fn, &x->tasks[i]))
                fn(&x->tasks[i]);
    }
    for (uint32_t i = 0; i <= std::max(n, 1u); ++i) RuxSemaphoreAcquire_(&x->handOff);
}

void RuxH264EncTaskFinished_(RuxH264Encoder* x)
{
    const uint32_t n = std::max<uint32_t>(x->numSlices, 1);
    bool last = false;
    {
        RuxPlainMutexGuard guard(&x->taskLock);
        last = ++x->finishedTasks == n + 1;
    }
    // The owner goes on once the last post is in, so the posts are the last thing a task does.
    if (last)
        for (uint32_t i = 0; i <= n; ++i) RuxSemaphoreRelease_(&x->handOff);
}

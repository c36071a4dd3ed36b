#pragma once
// The process's resident memory, and a thread that uses and frees memory through the C library's
// allocator itself (the sanitizer's allocator of the test build is beside it), for the tests of
// what the core gives back to the system.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);

// The process's resident memory in bytes.
inline size_t AppLogicTestResidentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r"))
    {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// What a media thread uses and frees: 48 MiB in 8 KiB blocks, every 32nd kept until the object
// goes, so that the freed runs lie between blocks still in use and none of them can go back to
// the system from the top of the heap.
struct AppLogicTestThreadHeapUse
{
    static constexpr size_t kBlock = 8192;
    static constexpr size_t kBlocks = 6144;
    std::vector<void*> kept;
    // What the thread freed, in bytes.
    size_t UseAndFree()
    {
        std::thread worker(
            [this]
            {
                std::vector<void*> blocks(kBlocks);
                for (auto& block : blocks)
                {
                    block = __libc_malloc(kBlock);
                    memset(block, 1, kBlock);
                }
                for (size_t i = 0; i < kBlocks; ++i)
                    if (i % 32 == 31)
                        kept.push_back(blocks[i]);
                    else
                        __libc_free(blocks[i]);
            });
        worker.join();
        return (kBlocks - kept.size()) * kBlock;
    }
    ~AppLogicTestThreadHeapUse()
    {
        for (void* block : kept) __libc_free(block);
    }
};

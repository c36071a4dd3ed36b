/*
 * Caches the decoder's log category id in an atomic and registers again on each call while it is
 * -1.
 */
#include "RuxH264Log.h"

#include <atomic>

RuxLogCategory RuxH264DecoderLogCategory(void)
{
    static std::atomic<RuxLogCategory> category{-1};
    RuxLogCategory id = category.load(std::memory_order_relaxed);
    if (id == -1)
    {
        id = RuxLogRegisterCategory("RuxH264Decoder", "H.264 decoder");
        category.store(id, std::memory_order_relaxed);
    }
    return id;
}

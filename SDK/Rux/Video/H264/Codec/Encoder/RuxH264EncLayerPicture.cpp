#include "RuxH264Encoder.h"

void RuxH264EncoderSetReconstructionHook_(RuxH264Encoder* x, RuxH264EncReconstructionHook hook,
                                          void* userData)
{
    RuxMutexGuard guard(&x->lock);
    x->reconstructionHook = hook;
    x->reconstructionHookUserData = userData;
}

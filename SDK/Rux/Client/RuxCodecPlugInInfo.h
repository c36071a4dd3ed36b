#pragma once
// RuxCodecPlugInInfo: one entry of the codec plug-in registry, keyed by the codec's MIME name
// (compared exactly, case-sensitively): the encoder table with its plug-in data and the decoder
// table with its plug-in data, each null until that side is registered. The tables are static
// and never freed; an entry owns only its name. Plain value without a lock: the registry that
// keeps the vector guards it.

#include "RuxDecoder.h"
#include "RuxEncoder.h"
#include "RuxString.h"
#include "RuxVector.h"

struct RuxCodecPlugInInfo
{
    RuxString name;
    const RuxEncoderPlugInOps* encoderOps;
    void* encoderData;
    const RuxDecoderPlugInOps* decoderOps;
    void* decoderData;
};

// The name and four nulls; null (nothing allocated) on failure.
RuxCodecPlugInInfo* RuxCodecPlugInInfoConstruct(RuxCodecPlugInInfo* info, const char* name,
                                                RuxAllocator* allocator);
// The name and the four pointers.
RuxCodecPlugInInfo* RuxCodecPlugInInfoConstructCopy(RuxCodecPlugInInfo* info,
                                                    const RuxCodecPlugInInfo* other);
RuxCodecPlugInInfo* RuxCodecPlugInInfoAssign(RuxCodecPlugInInfo* info,
                                             const RuxCodecPlugInInfo* other);
void RuxCodecPlugInInfoDestruct(RuxCodecPlugInInfo* info);
bool RuxCodecPlugInInfoSwap(RuxCodecPlugInInfo* a, RuxCodecPlugInInfo* b);
// Name and the four pointers.
bool RuxCodecPlugInInfoEqual(const RuxCodecPlugInInfo* a, const RuxCodecPlugInInfo* b);
// By name.
bool RuxCodecPlugInInfoLess(const RuxCodecPlugInInfo* a, const RuxCodecPlugInInfo* b);

bool RuxCodecPlugInInfoHasName(const RuxCodecPlugInInfo* info, const char* name);
void RuxCodecPlugInInfoSetEncoder(RuxCodecPlugInInfo* info, const RuxEncoderPlugInOps* ops,
                                  void* data);
void RuxCodecPlugInInfoSetDecoder(RuxCodecPlugInInfo* info, const RuxDecoderPlugInOps* ops,
                                  void* data);

RUX_VALUE_OPS(RuxCodecPlugInInfo);
RUX_VECTOR_INSTANCE(RuxCodecPlugInInfo);

// ---- Registry vector ----
// The entry of that exact name, or null.
RuxCodecPlugInInfo* RuxCodecPlugInInfoFind(RuxVector_RuxCodecPlugInInfo* registry,
                                           const char* name);
// Sets one side of the name's entry, adding the entry first when the name is new; the other side
// is kept. False, registry unchanged, when memory runs out.
bool RuxCodecPlugInInfoRegisterEncoder(RuxVector_RuxCodecPlugInInfo* registry, const char* name,
                                       const RuxEncoderPlugInOps* ops, void* data);
bool RuxCodecPlugInInfoRegisterDecoder(RuxVector_RuxCodecPlugInInfo* registry, const char* name,
                                       const RuxDecoderPlugInOps* ops, void* data);

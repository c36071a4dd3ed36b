#pragma once
// MD5 (RFC 1321), streaming, with the same contract as RuxSha1 (16-byte digest). Needs no module
// initialisation.

#include "RuxTypes.h"

#define RUX_MD5_DIGEST_SIZE 16

struct RuxMd5
{
    uint64_t bitCount;
    uint32_t hash[4];  // A, B, C, D
    uint8_t buffer[64];
    int32_t position;  // -1 once finished or wiped
};

RuxMd5* RuxMd5Construct(RuxMd5* state);
bool RuxMd5Update(RuxMd5* state, const void* data, size_t length);
bool RuxMd5Final(RuxMd5* state, uint8_t* digest);
void RuxMd5Destruct(RuxMd5* state);
RuxMd5* RuxMd5Copy(RuxMd5* destination, const RuxMd5* source);
bool RuxMd5Digest(const void* data, size_t length, uint8_t* digest);

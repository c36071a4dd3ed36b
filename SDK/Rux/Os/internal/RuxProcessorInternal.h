#pragma once
// Decoding of raw CPUID values, shared by the processor module and its tests (which feed values of
// processors other than the one they run on).

#include "RuxTypes.h"

namespace rux::processor
{
// Vendor code of the 12 characters EBX, EDX, ECX of leaf 0.
unsigned VendorFromRegisters(uint32_t ebx, uint32_t edx, uint32_t ecx);
unsigned FamilyFromSignature(uint32_t signature, unsigned vendor);
unsigned ModelFromSignature(uint32_t signature, unsigned vendor);
// Generation code of an Intel leaf-1 signature; 0 for other vendors or unknown keys.
unsigned MicroarchitectureFromSignature(uint32_t signature, unsigned vendor);
// Copies the 48 raw brand bytes without leading blanks and terminates them (49-byte out).
void BrandFromRaw(const char* raw48, char* out);
// Whether AVX2 code may run: leaf 7 exists and reports AVX2 (EBX bit 5), and the operating system
// saves the YMM registers (leaf 1 ECX bit 27, OSXSAVE; XCR0 bits 1 and 2, SSE and AVX state).
bool Avx2Usable(unsigned maxLeaf, uint32_t leaf1Ecx, uint32_t leaf7Ebx, uint64_t xcr0);
}  // namespace rux::processor

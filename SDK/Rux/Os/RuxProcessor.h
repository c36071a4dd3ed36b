#pragma once
// Processor information: logical processor and core counts, clock, vendor and model texts, the
// CPUID vendor, signature, brand string and instruction-set features, an Intel generation code, and
// the processor load between two samples.
//
// The counts, the clock and the texts are read once by RuxProcessorInitialize (an entry of the Os
// table) from /proc/cpuinfo and /sys; the accessors then only read them, from any thread. CPUID
// facts come from the running processor, are read once on first use and may be queried from any
// thread at any time, also before initialisation. This module is the only code that executes
// CPUID: kernel tables and crypto paths ask the RuxProcessorHas* functions.

#include "RuxTypes.h"

// ---- Facts read at initialisation ----
// Reads the machine description (and switches on the file module, whose start-up step this is);
// false when /proc/cpuinfo cannot be opened or a text cannot be copied. Runs on the initialising
// thread only; a repeated call reads everything again.
bool RuxProcessorInitialize(void);
// Frees the vendor and model texts.
void RuxProcessorUninitialize(void);

unsigned RuxProcessorGetNumProcessors(void);
unsigned RuxProcessorGetNumCores(void);
// The "vendor_id" and "model name" of /proc/cpuinfo, "Unknown" when absent. Valid until
// RuxProcessorUninitialize.
const char* RuxProcessorGetVendorId(void);
const char* RuxProcessorGetModelName(void);
// Read at each call: cpu0's cpufreq scaling_max_freq, else cpuinfo_max_freq (kHz / 1000); when
// neither gives a line, the /proc/cpuinfo clock (4096 when that had none).
unsigned RuxProcessorGetMaxFrequency(void);

// ---- CPUID ----
enum
{
    RUX_PROCESSOR_VENDOR_OTHER = 0,
    RUX_PROCESSOR_VENDOR_INTEL = 1,  // "GenuineIntel"
    RUX_PROCESSOR_VENDOR_AMD = 2,    // "AuthenticAMD"
};
// Architecture codes: 1 x86, 2 x86-64 (this build), 4 and 5 ARM.
#define RUX_PROCESSOR_ARCHITECTURE_X86_64 2
#define RUX_PROCESSOR_BRAND_STRING_SIZE 49  // 48 characters and the terminator

unsigned RuxProcessorGetArchitecture(void);
unsigned RuxProcessorGetVendor(void);
// Fills buffer (RUX_PROCESSOR_BRAND_STRING_SIZE bytes) with the 48-byte brand string without its
// leading blanks, terminated; false when the processor has no brand string leaves.
bool RuxProcessorGetBrandString(char* buffer);
// Leaf-1 signature: family (plus the extended family when not 0), model (extended model * 16 +
// model when the extended model is not 0), stepping. AMD processors of family 14 or less ignore the
// extended fields.
unsigned RuxProcessorGetFamily(void);
unsigned RuxProcessorGetModel(void);
unsigned RuxProcessorGetStepping(void);

// Instruction-set features (false when CPUID leaf 1 is not available).
bool RuxProcessorHasSse(void);             // EDX bit 25
bool RuxProcessorHasSse2(void);            // EDX bit 26
bool RuxProcessorHasHyperThreading(void);  // EDX bit 28
bool RuxProcessorHasSse3(void);            // ECX bit 0
bool RuxProcessorHasSsse3(void);           // ECX bit 9
bool RuxProcessorHasSse41(void);           // ECX bit 19
bool RuxProcessorHasSse42(void);           // ECX bit 20
bool RuxProcessorHasAes(void);             // ECX bit 25
// Leaf 7 EBX bit 5, and only when the operating system keeps the YMM state (OSXSAVE, XCR0).
bool RuxProcessorHasAvx2(void);

// Intel generation code (1-20; 0 when unknown or not Intel) and its name ("Unknown" outside the
// table). Names 21-36 are those of ARM builds, which this build never produces.
unsigned RuxProcessorGetMicroarchitecture(void);
const char* RuxProcessorMicroarchitectureGetString(unsigned code);

// ---- Load ----
// Idle and total time in the kernel's clock ticks. A value type.
struct RuxProcessorLoadSample
{
    uint64_t idle;
    uint64_t total;
};

// Leaves the fields undefined.
RuxProcessorLoadSample* RuxProcessorLoadSampleConstruct(RuxProcessorLoadSample* sample);
RuxProcessorLoadSample* RuxProcessorLoadSampleConstructCopy(RuxProcessorLoadSample* sample,
                                                            const RuxProcessorLoadSample* other);
RuxProcessorLoadSample* RuxProcessorLoadSampleAssign(RuxProcessorLoadSample* sample,
                                                     const RuxProcessorLoadSample* other);
void RuxProcessorLoadSampleDestruct(RuxProcessorLoadSample* sample);
// Reads the first "cpu " line of /proc/stat: total = the sum of its numbers, idle = the fourth.
// Total = idle = 1 (0 % load) when /proc/stat cannot be opened.
void RuxProcessorLoadSampleRead(RuxProcessorLoadSample* sample);
// Percent load (0-100, rounded) between an earlier and a later sample; the share since boot when
// their totals are equal, 0 when that total is 0.
unsigned RuxProcessorLoadSampleGetLoad(const RuxProcessorLoadSample* earlier,
                                       const RuxProcessorLoadSample* later);

// ---- Testing ----
// Directory prefixed to every /proc and /sys path this module reads (default "": the real ones),
// so tests run on fixture trees. Set it on the initialising thread before reading; at most 255
// characters (longer ones are refused: false).
bool RuxProcessorSetRootPath_(const char* root);

#pragma once
// The resource monitor built from a given description of the processor, so that every kind of
// machine can be rated on any machine. RuxResourceMonitorConstruct fills it from the running one.

#include "RuxResourceMonitor.h"

struct RuxResourceMonitorProcessorFacts
{
    unsigned generation;  // 16 Core 2, 19 Core i, 0 unknown or not Intel
    unsigned vendor;      // RUX_PROCESSOR_VENDOR_*
    unsigned model;       // leaf-1 model
    const char* brand;    // brand string ("" when the processor has none)
    const char* vendorId;
    const char* modelName;
    unsigned numCores;  // physical cores
    bool hyperThreading;
    RuxResourceMonitorFrequencyFunction maxFrequency;
    const void* maxFrequencyContext;
};

RuxResourceMonitor* RuxResourceMonitorConstructWithFacts_(
    RuxResourceMonitor* monitor, const RuxResourceMonitorProcessorFacts* facts);

#pragma once
// Test support of the resource monitor: a test processor whose maximum frequency the test holds
// (and may change between readings), and a monitor of such a processor.

#include "RuxResourceMonitorInternal.h"

// The maximum frequency of a test processor: the MHz its context points at.
inline unsigned RuxTestProcessorFrequency(const void* context)
{
    return *static_cast<const unsigned*>(context);
}

// The resource monitor of a test processor (generation 16) of `cores` cores whose frequency is
// *frequency.
inline RuxResourceMonitor* RuxTestMonitorConstruct(RuxResourceMonitor* monitor, unsigned cores,
                                                   const unsigned* frequency)
{
    RuxResourceMonitorProcessorFacts facts = {};
    facts.generation = 16;
    facts.vendor = RUX_PROCESSOR_VENDOR_INTEL;
    facts.model = 23;
    facts.brand = facts.vendorId = facts.modelName = "Test";
    facts.numCores = cores;
    facts.maxFrequency = RuxTestProcessorFrequency;
    facts.maxFrequencyContext = frequency;
    return RuxResourceMonitorConstructWithFacts_(monitor, &facts);
}

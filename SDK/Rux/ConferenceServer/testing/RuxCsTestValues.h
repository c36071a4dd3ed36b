/*
 * Wraps a RuxString and a RuxDataBuffer so that each is built from a std::string with the default
 * allocator and destructed when its wrapper leaves scope. p() lends the address of the wrapped
 * object, so it is valid only while the wrapper lives. Copying is deleted because two wrappers
 * would otherwise destruct the same contents.
 */
#pragma once
// Test support: SDK strings and data buffers made from std::string, destroyed with their scope.

#include <cstring>
#include <string>

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxString.h"

struct RuxCsTestString
{
    RuxString s;
    explicit RuxCsTestString(const std::string& text = std::string())
    {
        RuxStringConstructCStrLen(&s, text.data(), text.size(), RuxAllocatorGetDefault());
    }
    ~RuxCsTestString() { RuxStringDestruct(&s); }
    RuxCsTestString(const RuxCsTestString&) = delete;
    RuxCsTestString& operator=(const RuxCsTestString&) = delete;
    RuxString* p() { return &s; }
    const RuxString* p() const { return &s; }
};

struct RuxCsTestBuffer
{
    RuxDataBuffer b;
    explicit RuxCsTestBuffer(const std::string& text)
    {
        // The capacity is one byte more than the text, so an empty text still asks for 1 byte
        // rather than 0.
        RuxDataBufferConstruct(&b, text.size() + 1, RuxAllocatorGetDefault());
        if (!text.empty())
            std::memcpy(RuxDataBufferGetData(&b), text.data(), text.size());
        RuxDataBufferSetLength(&b, text.size());
    }
    ~RuxCsTestBuffer() { RuxDataBufferDestruct(&b); }
    RuxCsTestBuffer(const RuxCsTestBuffer&) = delete;
    RuxCsTestBuffer& operator=(const RuxCsTestBuffer&) = delete;
    const RuxDataBuffer* p() const { return &b; }
};

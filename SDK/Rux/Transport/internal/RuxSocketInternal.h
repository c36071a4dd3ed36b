#pragma once
// Helpers shared by the socket files of this module; not for other modules.

#include <sys/types.h>

#include <cerrno>
#include <climits>

#include "RuxTypes.h"

// Lengths handed to the system are cut to what a signed 32-bit count can hold.
inline size_t RuxSocketClampLength(size_t length)
{
    return length > INT_MAX ? INT_MAX : length;
}

// Repeats a system call while it fails with EINTR.
template <typename Call>
ssize_t RuxSocketRetryInterrupted(Call call)
{
    ssize_t result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

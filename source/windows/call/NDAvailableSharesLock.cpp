/*
 * Hands out one function-local static mutex, which C++ initialises once even under concurrent
 * first calls.
 */
#include "NDAvailableSharesLock.h"

QMutex& NDAvailableSharesLock()
{
    static QMutex lock;
    return lock;
}

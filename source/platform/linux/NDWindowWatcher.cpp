/*
 * Does nothing when called, but the factory still returns an object, never null.
 */
#include "NDWindowWatcher.h"

void NDWindowWatcher::Start(NDWindowChangeListener*) {}

void NDWindowWatcher::Stop() {}

void NDWindowWatcher::Poll() {}

QSharedPointer<NDWindowWatcher> NDCreateWindowWatcher()
{
    return QSharedPointer<NDWindowWatcher>::create();
}

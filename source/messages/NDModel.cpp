/*
 * Forwards locking to one mutex; each Lock needs its own Unlock.
 */
#include "NDModel.h"

NDModel::NDModel() : QObject(nullptr) {}

NDModel::~NDModel() = default;

void NDModel::Lock()
{
    mutex.lock();
}

void NDModel::Unlock()
{
    mutex.unlock();
}

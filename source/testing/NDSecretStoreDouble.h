#pragma once
// Secret stores of the tests: one held in memory (optionally with a key given by the test), and one
// that answers as an unreachable secret service does.

#include <mutex>

#include "NDSecretStore.h"

class NDMemorySecretStore : public NDSecretStore
{
public:
    explicit NDMemorySecretStore(bool available = true, QByteArray key = {})
        : available(available), key(std::move(key))
    {
    }

    bool IsAvailable() override { return available; }
    QByteArray ReadKey() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return available ? key : QByteArray();
    }
    bool WriteKey(const QByteArray& value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!available)
            return false;
        key = value;
        ++writes;
        return true;
    }
    QByteArray Key()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return key;
    }
    int Writes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }

private:
    const bool available;
    std::mutex mutex;
    QByteArray key;
    int writes = 0;
};

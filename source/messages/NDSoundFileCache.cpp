/*
 * Reads a sound file whole into a heap block on its first load and points later messages with the
 * same path at that block. One mutex guards both the process-wide map and the replaceable read
 * function. A load clears the message's data, looks in the map and only on a miss opens, reads and
 * stores, so a failed load leaves the map unchanged.
 */
#include "NDSoundFileCache.h"

#include <QDebug>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

#include "NDRequestResponsePlaySound.h"

namespace
{
std::mutex g_mutex;
// Never freed: the blocks stay reachable until the process ends.
QHash<QString, const char*>* g_blocks = new QHash<QString, const char*>;
std::function<qint64(QFile&, char*, qint64)> g_readForTest;

// Runs with g_mutex held, so a replacement must not load a sound or set the hook itself: the mutex
// is not recursive.
qint64 ReadSome(QFile& file, char* into, qint64 count)
{
    if (g_readForTest)
        return g_readForTest(file, into, count);
    return file.read(into, count);
}
}  // namespace

int NDLoadSoundFile(NDRequestResponsePlaySound* request)
{
    if (request == nullptr)
        return 1;
    request->SetSoundData(nullptr);
    const QString path = request->GetSoundFile();

    // Held across the read, so two threads asking for one new file read it once.
    std::lock_guard<std::mutex> guard(g_mutex);
    if (const auto found = g_blocks->constFind(path); found != g_blocks->constEnd())
    {
        request->SetSoundData(found.value());
        return 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const qint64 size = file.size();
    qDebug().noquote() << "*** FILE " + path + " size " + QString::number(size);
    if (size <= 0)
        return 3;
    // Owned here until all bytes are in, so a short read frees it.
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(size)]);
    qint64 read = 0;
    while (read < size)
    {
        const qint64 got = ReadSome(file, block.get() + read, size - read);
        if (got <= 0)
            break;
        read += got;
    }
    if (read != size)
        return 4;
    const char* stored = block.release();
    g_blocks->insert(path, stored);
    request->SetSoundData(stored);
    return 0;
}

void NDSoundFileCacheSetReadForTest(std::function<qint64(QFile&, char*, qint64)> read)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_readForTest = std::move(read);
}

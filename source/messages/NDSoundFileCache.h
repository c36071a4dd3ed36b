#pragma once
// The content of every sound file played so far, read once per process and kept until it ends:
// the client library plays from these blocks on its own threads, however long after the message
// that loaded them is gone, so a block is never changed or freed once its address is handed out.
// Keyed by the path exactly as the message carries it. Only complete reads are kept; a file that
// failed to load is tried again by the next load. Callable from any thread.

#include <QFile>
#include <functional>

class NDRequestResponsePlaySound;

// 0 when the message's sound data now points at the file's content; otherwise the data is null
// and the status tells why: 1 no message, 2 the file cannot be opened, 3 it is empty, 4 it gave
// fewer bytes than its size.
int NDLoadSoundFile(NDRequestResponsePlaySound* request);

// Internal entry for tests: replaces the read of the file's content (one call of a read loop
// that stops at the size or at a call returning 0 or less). An empty function restores the
// file's own read.
void NDSoundFileCacheSetReadForTest(std::function<qint64(QFile&, char*, qint64)> read);

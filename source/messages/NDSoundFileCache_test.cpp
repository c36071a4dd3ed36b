// The sound file cache and the play-sound message: one read per file and one block for every
// message of that path, the first content kept after the file changes, blocks that outlive their
// messages, failures that cache nothing and are tried again, the load's log lines, and two threads
// loading one new file.

#include "NDSoundFileCache.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "NDMessageTestSupport.h"
#include "NDRequestResponsePlaySound.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
using NDRequestResponsePlaySoundDefs::Command;

// The toolkit's debug output while it lives.
class DebugCapture
{
public:
    // Only one capture may live at a time, because the handler finds it through a single static
    // pointer. That pointer is set before the handler is installed, so the first message already
    // has a target.
    DebugCapture()
    {
        active = this;
        previous = qInstallMessageHandler(&DebugCapture::Handler);
    }
    ~DebugCapture()
    {
        // The earlier handler goes back in before the pointer is cleared, the reverse of the
        // constructor's order.
        qInstallMessageHandler(previous);
        active = nullptr;
    }
    // Counts lines equal to the whole text, so a line with the same path but another size does not
    // count.
    int Count(const QString& line) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return static_cast<int>(lines.count(line));
    }

private:
    // Keeps debug messages only and passes nothing on to the earlier handler, so other toolkit
    // output is lost while a capture lives. The lock is needed because a message can come from any
    // thread.
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtDebugMsg || active == nullptr)
            return;
        std::lock_guard<std::mutex> guard(active->mutex);
        active->lines << text;
    }

    // Static because Qt's message handler is a plain function pointer without a context argument.
    static inline DebugCapture* active = nullptr;
    QtMessageHandler previous = nullptr;
    mutable std::mutex mutex;
    QStringList lines;
};

// Reads through the standard library, not through the cache's own path, so the comparison is
// independent. A file that cannot be opened gives an empty string.
std::string Bytes(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QString Fixture(const char* name)
{
    return NDTestPath(ND_TEST_SOUNDS "/") + QString::fromUtf8(name);
}

// Has to match the line NDLoadSoundFile writes to the letter, spaces included, as Count compares
// whole lines.
QString FileLine(const QString& path, qint64 size)
{
    return QStringLiteral("*** FILE %1 size %2").arg(path).arg(size);
}

// The address as a decimal number, the form in which it is expected in the log lines.
QString Address(const void* object)
{
    return QString::number(reinterpret_cast<quintptr>(object));
}

// Whether a log line of that level holds the text (the log appends the thread's name).
bool Logged(const NDTestLogCapture& capture, uint32_t level, const QString& text)
{
    for (const NDTestLogRecord& r : capture.Records("AppGui"))
        if (r.level == level && QString::fromStdString(r.message).startsWith(text))
            return true;
    return false;
}

class NDSoundFileCacheTest : public NDMessageTest
{
protected:
    void SetUp() override
    {
        NDMessageTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        tone = Bytes(Fixture("tone.wav"));
        // A WAV as sox wrote it: the independent reading of what the cache must hold.
        ASSERT_GT(tone.size(), 3000u);
        ASSERT_EQ(0, tone.compare(0, 4, "RIFF"));
    }
    void TearDown() override
    {
        // Done here and not only in the tests, since a fatal check can leave a test early. The
        // hook outlives the test, and a function left in it would refer to a counter that is gone.
        NDSoundFileCacheSetReadForTest({});
        NDMessageTest::TearDown();
    }
    QString Copy(const char* fixture, const char* name)
    {
        const QString path = folder.filePath(QString::fromUtf8(name));
        // QFile::copy refuses to overwrite, so an earlier file of that name has to go first.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(Fixture(fixture), path)) << name;
        return path;
    }

    // A new folder for each test also means new paths. The cache lasts as long as the process, so
    // a path used by two tests would give the second one the first one's content.
    QTemporaryDir folder;
    std::string tone;
};

TEST_F(NDSoundFileCacheTest, OneReadPerFileAndItsFirstContentForEveryMessage)
{
    const QString path = Copy("tone.wav", "entryTone.wav");
    DebugCapture debug;
    NDTestLogCapture log;

    // Made with new so that the messages can be deleted in the middle of the test while their
    // block stays in use.
    auto* first = new NDRequestResponsePlaySound(path, NDRequestResponsePlaySoundDefs::PlayOnce);
    EXPECT_EQ(nullptr, first->GetSoundData());
    ASSERT_TRUE(first->Load());
    ASSERT_NE(nullptr, first->GetSoundData());
    EXPECT_EQ(0, std::memcmp(tone.data(), first->GetSoundData(), tone.size()));
    EXPECT_EQ(1, debug.Count(FileLine(path, static_cast<qint64>(tone.size()))));
    EXPECT_TRUE(Logged(log, 4,
                       QStringLiteral("Successful loaded resource for resource %1 in request=%2")
                           .arg(path, Address(first))));

    // Replaced on disk: the cache keeps playing what it read first, without reading again.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(Fixture("truncated.wav"), path));
    auto* second = new NDRequestResponsePlaySound(path, NDRequestResponsePlaySoundDefs::PlayOnce);
    ASSERT_TRUE(second->Load());
    // The same address, not merely equal bytes: both messages share one block.
    EXPECT_EQ(first->GetSoundData(), second->GetSoundData());
    // The replacement has 1000 bytes; a line with that size would mean the file was read again.
    EXPECT_EQ(0, debug.Count(FileLine(path, 1000)));
    EXPECT_EQ(1, debug.Count(FileLine(path, static_cast<qint64>(tone.size()))));

    // The block outlives the messages (the client library plays it later).
    const char* block = second->GetSoundData();
    delete first;
    delete second;
    EXPECT_EQ(0, std::memcmp(tone.data(), block, tone.size()));

    // Another spelling of the same file is another entry.
    const QString other = folder.path() + QStringLiteral("/./entryTone.wav");
    NDRequestResponsePlaySound third(other, NDRequestResponsePlaySoundDefs::PlayOnce);
    ASSERT_TRUE(third.Load());
    EXPECT_NE(block, third.GetSoundData());
    // The path text is the key and is not normalized, so "/./" misses the cache and reads the file
    // now on disk, the one with 1000 bytes.
    EXPECT_EQ(1, debug.Count(FileLine(other, 1000)));
}

TEST_F(NDSoundFileCacheTest, FailuresCacheNothingAndTheNextLoadTriesAgain)
{
    enum Failure
    {
        Missing,
        Empty,
        ShortRead,
    };
    for (Failure failure : {Missing, Empty, ShortRead})
    {
        SCOPED_TRACE(failure);
        // The enumerator's number goes into the name (failing0.wav to failing2.wav), so each
        // failure has its own cache key.
        const QString path = folder.filePath(QStringLiteral("failing%1.wav").arg(failure));
        std::atomic<int> reads{0};
        if (failure == Empty)
            Copy("empty.wav", qPrintable(QFileInfo(path).fileName()));
        if (failure == ShortRead)
        {
            Copy("tone.wav", qPrintable(QFileInfo(path).fileName()));
            // The file shrinks between taking its size and reading it.
            NDSoundFileCacheSetReadForTest(
                [&reads, path](QFile& file, char* into, qint64 count)
                {
                    // Only the first call cuts the file, after its size was taken. The reads then
                    // yield at most 1000 of more than 3000 bytes before one returns 0, which ends
                    // the loop short of the size.
                    if (reads++ == 0)
                        QFile::resize(path, 1000);
                    return file.read(into, count);
                });
        }
        DebugCapture debug;
        NDTestLogCapture log;
        NDRequestResponsePlaySound message(path, NDRequestResponsePlaySoundDefs::PlayOnce);
        // A pointer left from before must not survive a failed load, or the message would seem to
        // have sound.
        message.SetSoundData("stale");
        EXPECT_FALSE(message.Load());
        EXPECT_EQ(nullptr, message.GetSoundData());
        bool errorLogged = false;
        for (const NDTestLogRecord& r : log.Records("AppGui"))
        {
            const QString text = QString::fromStdString(r.message);
            if (r.level == 2 && text.startsWith(QStringLiteral("Error loading resource = ")) &&
                text.contains(
                    QStringLiteral(" for resource %1 in request=%2").arg(path, Address(&message))))
            {
                errorLogged = true;
                // Status 0 means success, so an error line that shows it would contradict itself.
                EXPECT_FALSE(text.startsWith(QStringLiteral("Error loading resource = 0 ")));
            }
        }
        EXPECT_TRUE(errorLogged);
        EXPECT_FALSE(Logged(log, 4, QStringLiteral("Successful loaded resource")));
        if (failure == ShortRead)
        {
            EXPECT_GE(reads.load(), 1);
        }
        // A missing file fails at opening, before the size line is written. An empty one logs size
        // 0, and the shrinking one logs its full size, taken before the cut.
        EXPECT_EQ(failure == Missing ? 0 : 1,
                  debug.Count(FileLine(path, failure == Empty ? 0 : qint64(tone.size()))));

        // Nothing was cached: the next load reads the file as it is now.
        NDSoundFileCacheSetReadForTest({});
        // The shrunk file stays as it is: its 1000 bytes are now its true size, so the next load
        // is complete and succeeds. The other two get real content first.
        if (failure != ShortRead)
            Copy("tone.wav", qPrintable(QFileInfo(path).fileName()));
        const std::string now = Bytes(path);
        NDRequestResponsePlaySound again(path, NDRequestResponsePlaySoundDefs::PlayOnce);
        ASSERT_TRUE(again.Load());
        ASSERT_NE(nullptr, again.GetSoundData());
        EXPECT_EQ(0, std::memcmp(now.data(), again.GetSoundData(), now.size()));
        EXPECT_EQ(1, debug.Count(FileLine(path, static_cast<qint64>(now.size()))));
    }

    // Without a message there is nothing to load.
    EXPECT_NE(0, NDLoadSoundFile(nullptr));
}

TEST_F(NDSoundFileCacheTest, MessageKeepsItsCommandAndLogsItsLife)
{
    // Listed in the order of their numbers, because the loop index is compared with the command's
    // value (0, 1, 2).
    const Command commands[] = {NDRequestResponsePlaySoundDefs::PlayOnce,
                                NDRequestResponsePlaySoundDefs::Ringtone,
                                NDRequestResponsePlaySoundDefs::CallingTone};
    for (int i = 0; i < 3; ++i)
    {
        NDTestLogCapture log;
        // The file need not exist: the message is only made and destroyed here, never loaded.
        const QString path = QStringLiteral("/no/such/folder/incomingCall.wav");
        // Address and id are copied out because the log is checked after the inner block has
        // destroyed the message.
        QString address;
        int id = 0;
        {
            NDRequestResponsePlaySound message(path, commands[i]);
            address = Address(&message);
            id = message.GetRequestId();
            EXPECT_EQ(ND_REQUEST_TYPE_PLAY_SOUND, message.GetRequestType());
            EXPECT_EQ(i, static_cast<int>(message.GetCommand()));
            EXPECT_EQ(path, message.GetSoundFile());
        }
        EXPECT_TRUE(Logged(
            log, 3,
            QStringLiteral(" .......NDRequestResponsePlaySound .req=(%1) allocated!, id=(%2), "
                           "file=(%3)")
                .arg(address)
                .arg(id)
                .arg(path)));
        // The destructor's line also ends in "allocated!"; the "~" and level 4 instead of 3 tell
        // it from the constructor's.
        EXPECT_TRUE(
            Logged(log, 4,
                   QStringLiteral(" .......~NDRequestResponsePlaySound .req=(%1) allocated!")
                       .arg(address)));
    }
}

TEST_F(NDSoundFileCacheTest, TwoThreadsLoadingOneNewFileShareOneRead)
{
    const QString path = Copy("tone.wav", "incomingCall.wav");
    DebugCapture debug;
    std::atomic<int> ready{0};
    const char* data[2] = {nullptr, nullptr};
    bool loaded[2] = {false, false};
    // Made here: the threads race only in the load.
    NDRequestResponsePlaySound first(path, NDRequestResponsePlaySoundDefs::Ringtone);
    NDRequestResponsePlaySound second(path, NDRequestResponsePlaySoundDefs::Ringtone);
    NDRequestResponsePlaySound* messages[2] = {&first, &second};
    auto load = [&](int i)
    {
        ready.fetch_add(1);
        // Spins until both threads have arrived, so that the two loads start as close together as
        // possible.
        while (ready.load() < 2)
        {
        }
        // Each thread writes only its own slot, and the slots are read after both joins, so they
        // need no lock.
        loaded[i] = messages[i]->Load();
        data[i] = messages[i]->GetSoundData();
    };
    std::thread a(load, 0);
    std::thread b(load, 1);
    a.join();
    b.join();
    EXPECT_TRUE(loaded[0]);
    EXPECT_TRUE(loaded[1]);
    ASSERT_NE(nullptr, data[0]);
    // Whichever thread comes second waits for the cache's mutex and then finds the entry, hence
    // one address and one size line.
    EXPECT_EQ(data[0], data[1]);
    EXPECT_EQ(1, debug.Count(FileLine(path, static_cast<qint64>(tone.size()))));
    EXPECT_EQ(0, std::memcmp(tone.data(), data[0], tone.size()));
}
}  // namespace

/*
 * Gathers Qt's debug messages, polls conditions while events are dispatched, and runs a probe
 * program as a child process. A capture object holds nothing itself: the lines and the replaced
 * handler are file-level state, so the lifetimes of two captures must not overlap. The sound
 * loader wait is built on the general polling wait, and a probe run is a probe start followed by
 * collecting standard output.
 */
#include "NDShellTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "NDTestPath.h"

namespace
{
// Qt calls a message handler on the thread that logs, so every access to capturedLines takes this
// lock.
QMutex captureMutex;
QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;

void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Debug lines are kept instead of passed on; warnings and errors still go to the handler that
    // was there before.
    if (type == QtDebugMsg)
    {
        QMutexLocker locker(&captureMutex);
        capturedLines.append(message);
        return;
    }
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}
}  // namespace

NDTestDebugCapture::NDTestDebugCapture()
{
    {
        QMutexLocker locker(&captureMutex);
        capturedLines.clear();
    }
    previousHandler = qInstallMessageHandler(Capture);
}

NDTestDebugCapture::~NDTestDebugCapture()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList NDTestDebugCapture::Lines() const
{
    QMutexLocker locker(&captureMutex);
    return capturedLines;
}

int NDTestDebugCapture::Count(const QString& line) const
{
    return static_cast<int>(Lines().count(line));
}

bool NDTestWaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition())
    {
        // One last check after the deadline lets a condition count that came true during the final
        // round; a timeout of 0 thus checks twice and runs no events.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool NDTestWaitForSoundLoaderEnd(int timeoutMs)
{
    // The thread's name as the kernel keeps it (its object name cut to 15 characters).
    const auto loaderRuns = []
    {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        {
            QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
            // A thread can end between the listing and the open, which then fails and counts as
            // not running. The kernel ends the name with a newline, hence the trim.
            if (comm.open(QIODevice::ReadOnly) &&
                comm.readAll().trimmed() == QByteArrayLiteral("QSampleCache::L"))
                return true;
        }
        return false;
    };
    return NDTestWaitUntil([&] { return !loaderRuns(); }, timeoutMs);
}

void NDTestOnNextModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, act]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal == nullptr || !modal->isVisible())
                             return;
                         // Stopped before act, which may run an event loop of its own where
                         // another tick would call it again.
                         timer->stop();
                         timer->deleteLater();
                         act(modal);
                     });
    timer->start();
}

void NDTestStartProbe(QProcess& process, const QStringList& arguments,
                      const NDTestProbeOptions& options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : options.unsetEnvironment) environment.remove(name);
    for (const QString& entry : options.setEnvironment)
    {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        // Split at the first equals sign: A=b=c sets A to b=c. As the removals came first, a name
        // in both lists ends up set.
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (options.asNobody)
    {
        QStringList all = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), NDTestPath(ND_TEST_SHELL_PROBE)};
        all += arguments;
        process.start(QStringLiteral(ND_TEST_SETPRIV), all);
    }
    else
    {
        process.start(NDTestPath(ND_TEST_SHELL_PROBE), arguments);
    }
    process.waitForStarted(10000);
}

QStringList NDTestRunProbe(const QStringList& arguments, const NDTestProbeOptions& options,
                           int timeoutMs)
{
    QProcess process;
    NDTestStartProbe(process, arguments, options);
    if (!process.waitForFinished(timeoutMs))
        process.kill();
    // Collects a killed probe; what it wrote before the timeout is still returned.
    process.waitForFinished(1000);
    QStringList lines =
        QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines;
}

QString NDTestReadProbeLine(QProcess& process, const QString& prefix, int timeoutMs,
                            QStringList* seen)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;)
    {
        // Buffered lines are used up before the state is looked at, so the last words of an ended
        // probe are not lost.
        while (process.canReadLine())
        {
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
            if (seen != nullptr)
                seen->append(line);
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return QString();
        // A wait of -1 would have no limit, so a deadline that never expires becomes repeated
        // waits of 1 ms.
        process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
}

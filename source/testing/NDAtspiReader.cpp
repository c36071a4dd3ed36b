/*
 * Runs a Python script in a child process that walks one process's accessibility tree and prints a
 * line per object, then hands the lines back as text or as parsed records. Both kinds of read go
 * through NDAtspiRunReader, which starts the child and runs an event loop until it ends, fails to
 * start or has taken 60 s. The loop is essential when the process read is this one, because the
 * child's questions are answered by this very thread. The text reads include the child's error
 * output; the record read drops it.
 */
#include "NDAtspiReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace
{
// argv: the pid, then 1 or 0 for: the showing state, the enabled state and place, pruning below
// the windows, whole records (tab-separated, with the description and the extents, pruned below
// the application); then how many times (every 50 ms) the process is looked for on the bus.
const char* const kNDAtspiReaderScript = R"(
import sys, time, pyatspi
pid = int(sys.argv[1])
with_showing, with_place, pruned, records = (flag == '1' for flag in sys.argv[2:6])
rounds = int(sys.argv[6])
def clean(text):
    if records:
        text = text.replace('\t', ' ')
    return text.replace('\n', '\\n')
def walk(acc):
    try:
        role, name = acc.getRoleName(), acc.name
        description = acc.description if records else ''
        wanted = with_showing or with_place or pruned or records
        states = acc.getState() if wanted else None
        showing = states is not None and states.contains(pyatspi.STATE_SHOWING)
        enabled = states is not None and states.contains(pyatspi.STATE_ENABLED)
    except Exception:
        return
    text = ''
    try:
        text = acc.queryText().getText(0, -1)
    except Exception:
        pass
    if records:
        place = '0,0,0,0'
        try:
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            place = '%d,%d,%d,%d' % (e.x, e.y, e.width, e.height)
        except Exception:
            pass
        print('\t'.join([role, clean(name), clean(description), clean(text),
                         '1' if showing else '0', place]))
        if role != 'application' and not showing:
            return
    else:
        line = '%s|%s|%s' % (role, clean(name), clean(text))
        if with_showing:
            line += '|%d' % (1 if showing else 0)
        if with_place:
            place = '-,-'
            try:
                place = '%d,%d' % tuple(acc.queryComponent().getPosition(pyatspi.DESKTOP_COORDS))
            except Exception:
                pass
            line += '|%d|%s' % (1 if enabled else 0, place)
        print(line)
        if pruned and not showing and role not in ('application', 'frame', 'window'):
            return
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child)
def found():
    for app in pyatspi.Registry.getDesktop(0):
        # Another client of the bus (the tray host, a program that just ended) may not answer.
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
# The registry learns of a program only once its event loop answers.
for _ in range(rounds):
    app = found()
    if app is not None:
        walk(app)
        break
    time.sleep(0.05)
)";

// A run has ended false, and both buffers empty, only when the child had to be killed. A child
// that could not be started counts as ended, with nothing in its buffers.
struct NDAtspiReaderRun
{
    bool ended = false;
    QByteArray output;
    QByteArray errors;
};

// Must be called on a thread whose event loop can run; other events of that thread are handled
// during the wait too, so state of the caller may change before it returns.
NDAtspiReaderRun NDAtspiRunReader(qint64 pid, const NDAtspiReadOptions& options, bool records)
{
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    const bool own = pid == QCoreApplication::applicationPid();
    QProcess reader;
    // The arguments are read by position as sys.argv[1] to [6], so their order must match the
    // script. With a 50 ms sleep a round, 400 rounds look for this process for about 20 s and 100
    // rounds for another one for about 5 s, both well within the 60 s limit below.
    reader.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                 {QStringLiteral("-c"), QString::fromLatin1(kNDAtspiReaderScript),
                  QString::number(pid), flag(options.showing), flag(options.enabledAndPlace),
                  flag(options.prunedAtHidden), flag(records), QString::number(own ? 400 : 100)});
    // Each of the reader's calls (a few per object) waits until this thread answers it. A
    // polling wait naps between its rounds of events (QTest::qWaitFor sleeps 10 ms), so every
    // call cost a nap: seconds for a window of a hundred objects. The loop wakes for each call.
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop,
                     [&](QProcess::ProcessError error)
                     {
                         // QProcess emits no finished signal after a failed start, so this error
                         // has to end the loop itself. After a crash finished still comes.
                         if (error == QProcess::FailedToStart)
                             loop.quit();
                     });
    // With the loop as its context, the timer's call is dropped when the loop goes out of scope
    // after an early end.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // The signals are connected after start(), so a failure reported inside it has been missed;
    // entering the loop then would sit out the whole 60 s.
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    NDAtspiReaderRun run;
    if (reader.state() != QProcess::NotRunning)
    {
        reader.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed at the return.
        reader.waitForFinished(5000);
        return run;
    }
    run.ended = true;
    run.output = reader.readAllStandardOutput();
    run.errors = reader.readAllStandardError();
    return run;
}
}  // namespace

QStringList NDAtspiReadOwnTree(const NDAtspiReadOptions& options)
{
    const NDAtspiReaderRun run =
        NDAtspiRunReader(QCoreApplication::applicationPid(), options, false);
    if (!run.ended)
        return {QStringLiteral("<reader did not end>")};
    // The errors come after the output, so a Python traceback shows up in the list a test
    // compares. Each printed line ends in a line feed, so the split leaves an empty last string; a
    // reader that printed nothing gives a list of one empty string.
    return QString::fromUtf8(run.output + run.errors).split(QLatin1Char('\n'));
}

QStringList NDAtspiReadOwnTree(NDAtspiShowing showing)
{
    NDAtspiReadOptions options;
    options.showing = showing == NDAtspiShowing::Appended;
    return NDAtspiReadOwnTree(options);
}

std::vector<NDAtspiObject> NDAtspiReadProcess(qint64 pid)
{
    // The ended flag needs no check here: a killed reader leaves no output, and so no objects.
    const NDAtspiReaderRun run = NDAtspiRunReader(pid, {}, true);
    std::vector<NDAtspiObject> objects;
    for (const QString& line : QString::fromUtf8(run.output).split(QLatin1Char('\n')))
    {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // Skips the empty piece after the last line feed. The script turns tabs inside the name,
        // description and text into spaces, so those cannot add fields.
        if (fields.size() != 6)
            continue;
        const QStringList place = fields[5].split(QLatin1Char(','));
        NDAtspiObject object;
        object.role = fields[0];
        object.name = fields[1];
        object.description = fields[2];
        object.text = fields[3];
        object.showing = fields[4] == QStringLiteral("1");
        // A last field of "10,20,80,24" becomes a rectangle at 10, 20 of size 80x24; the script's
        // "0,0,0,0" for an object without a place becomes an empty one.
        if (place.size() == 4)
            object.extents =
                QRect(place[0].toInt(), place[1].toInt(), place[2].toInt(), place[3].toInt());
        objects.push_back(object);
    }
    return objects;
}

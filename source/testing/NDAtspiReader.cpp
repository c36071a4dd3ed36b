#include "NDAtspiReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

QStringList NDAtspiReadOwnTree(const NDAtspiReadOptions& options)
{
    static const char* script = R"(
import sys, time, pyatspi
with_showing, with_place, pruned = (flag == '1' for flag in sys.argv[2:5])
def walk(acc):
    try:
        role, name = acc.getRoleName(), acc.name
        states = acc.getState() if with_showing or with_place or pruned else None
        showing = states is not None and states.contains(pyatspi.STATE_SHOWING)
        enabled = states is not None and states.contains(pyatspi.STATE_ENABLED)
    except Exception:
        return
    text = ''
    try:
        text = acc.queryText().getText(0, -1)
    except Exception:
        pass
    line = '%s|%s|%s' % (role, name.replace('\n', '\\n'), text.replace('\n', '\\n'))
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
        walk(acc.getChildAtIndex(i))
def ours():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == int(sys.argv[1]):
            return app
# The registry learns of the program only once its event loop answers.
for _ in range(400):
    app = ours()
    if app is not None:
        walk(app)
        break
    time.sleep(0.05)
)";
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    QProcess reader;
    reader.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                 {QStringLiteral("-c"), QString::fromLatin1(script),
                  QString::number(QCoreApplication::applicationPid()), flag(options.showing),
                  flag(options.enabledAndPlace), flag(options.prunedAtHidden)});
    // Each of the reader's calls (a few per object) waits until this thread answers it. A
    // polling wait naps between its rounds of events (QTest::qWaitFor sleeps 10 ms), so every
    // call cost a nap: seconds for a window of a hundred objects. The loop wakes for each call.
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop,
                     [&](QProcess::ProcessError error)
                     {
                         if (error == QProcess::FailedToStart)
                             loop.quit();
                     });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    if (reader.state() != QProcess::NotRunning)
    {
        reader.kill();
        reader.waitForFinished(5000);
        return {QStringLiteral("<reader did not end>")};
    }
    return QString::fromUtf8(reader.readAllStandardOutput() + reader.readAllStandardError())
        .split(QLatin1Char('\n'));
}

QStringList NDAtspiReadOwnTree(NDAtspiShowing showing)
{
    NDAtspiReadOptions options;
    options.showing = showing == NDAtspiShowing::Appended;
    return NDAtspiReadOwnTree(options);
}

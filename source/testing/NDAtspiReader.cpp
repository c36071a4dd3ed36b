#include "NDAtspiReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

QStringList NDAtspiReadOwnTree(NDAtspiShowing showing)
{
    static const char* script = R"(
import sys, time, pyatspi
with_showing = sys.argv[2] == '1'
def walk(acc):
    try:
        role, name = acc.getRoleName(), acc.name
        showing = with_showing and acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    text = ''
    try:
        text = acc.queryText().getText(0, -1)
    except Exception:
        pass
    line = '%s|%s|%s' % (role, name.replace('\n', '\\n'), text.replace('\n', '\\n'))
    print(line + ('|%d' % (1 if showing else 0) if with_showing else ''))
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
    QProcess reader;
    reader.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                 {QStringLiteral("-c"), QString::fromLatin1(script),
                  QString::number(QCoreApplication::applicationPid()),
                  showing == NDAtspiShowing::Appended ? QStringLiteral("1") : QStringLiteral("0")});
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

#pragma once
// Test support: what a screen reader finds of this process, read by pyatspi from the test's own
// session bus (suites ending in "AtspiX11") while the calling thread keeps the event loop
// answering.

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QtTest/QTest>

// Every accessible object of this process as "role|name|text|showing" (line feeds of the text as
// "\\n", showing 1 or 0).
inline QStringList NDAtspiRead()
{
    static const char* script = R"(
import sys, time, pyatspi
def walk(acc):
    try:
        role, name = acc.getRoleName(), acc.name
        showing = 1 if acc.getState().contains(pyatspi.STATE_SHOWING) else 0
    except Exception:
        return
    text = ''
    try:
        text = acc.queryText().getText(0, -1)
    except Exception:
        pass
    print('%s|%s|%s|%d' % (role, name, text.replace('\n', '\\n'), showing))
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
                  QString::number(QCoreApplication::applicationPid())});
    if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000))
        return {QStringLiteral("<reader did not end>")};
    return QString::fromUtf8(reader.readAllStandardOutput() + reader.readAllStandardError())
        .split(QLatin1Char('\n'));
}

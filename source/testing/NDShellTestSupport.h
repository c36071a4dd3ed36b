#pragma once
// Test support of the shell helpers: the toolkit's debug output captured while an object lives,
// a wait that keeps the event loop running, and NDShellProbe run in a process of its own.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

// Collects the text of every debug line written while it lives; the previous handler returns
// afterwards. GUI thread only.
class NDTestDebugCapture
{
public:
    NDTestDebugCapture();
    ~NDTestDebugCapture();
    NDTestDebugCapture(const NDTestDebugCapture&) = delete;
    NDTestDebugCapture& operator=(const NDTestDebugCapture&) = delete;

    QStringList Lines() const;
    int Count(const QString& line) const;
};

// Runs the event loop until condition holds or timeoutMs passed; the condition's last value.
bool NDTestWaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Runs the event loop until the sound library's loading thread has ended (true at once when none
// runs). That thread quits once no load is left, and a sound asked for while it is quitting is
// handed to the quitting thread: its load then waits, in the state Loading, until some later new
// sound starts the thread again. A test that makes a new sound right after another one's load
// ended waits for this first, so that the new load starts a thread of its own.
bool NDTestWaitForSoundLoaderEnd(int timeoutMs = 60000);

class QWidget;
// Acts on the next visible modal window from the event loop that its exec() runs (polled every
// 5 ms); for the modal boxes a test cannot reach before they block.
void NDTestOnNextModal(std::function<void(QWidget*)> act);

// Options of a probe run: extra or removed environment variables and another user (root only:
// through setpriv as uid and gid 65534 without supplementary groups).
struct NDTestProbeOptions
{
    QStringList setEnvironment;    // "NAME=value"
    QStringList unsetEnvironment;  // "NAME"
    bool asNobody = false;
};

// Starts NDShellProbe with the arguments; the caller reads its lines and ends it.
void NDTestStartProbe(QProcess& process, const QStringList& arguments,
                      const NDTestProbeOptions& options = {});
// Runs NDShellProbe to its end (at most timeoutMs) and returns its output lines.
QStringList NDTestRunProbe(const QStringList& arguments, const NDTestProbeOptions& options = {},
                           int timeoutMs = 20000);
// Reads lines from a running probe until one equals or begins with prefix; that line, or an empty
// text when the probe ended or timeoutMs passed first. Earlier lines go to seen when given.
QString NDTestReadProbeLine(QProcess& process, const QString& prefix, int timeoutMs,
                            QStringList* seen = nullptr);

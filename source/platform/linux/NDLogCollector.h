#pragma once
// The diagnostics report: runs the installed diagnostics script as a child process on a thread of
// its own, in the user's desktop folder (the home folder when there is none), waits for that
// child, and hands back one line for the user, either that the archive was generated (its name
// made from the moment the script started) or that it failed, with the script's exit code.
//
// The text crosses to the parent's thread as a queued signal (connected to the parent's
// OnDiagnosticsComplete(QString) slot when there is a parent), so the GUI thread stays free while
// the script runs. The completion text is given only for a script that ended normally with status
// 0; a script ended by a signal reports 128 plus the signal's number, a script that cannot be run
// 255, and a child that cannot be made at all -1. Only the collector's own child is waited for.
// Nothing is logged. One object can be started again once it has finished.

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QThread>

class NDLogCollectorPrivate;

class NDLogCollector : public QThread
{
    Q_OBJECT

public:
    explicit NDLogCollector(QObject* parent);
    // Internal: runs another script than the installed one.
    NDLogCollector(QObject* parent, const QString& scriptPath);
    ~NDLogCollector() override;

    // The archive's name for the moment the script was started.
    static QString ArchiveName(const QDateTime& started);

signals:
    void SigDiagnosticsComplete(QString text);

protected:
    void run() override;

private:
    QSharedPointer<NDLogCollectorPrivate> d;
};

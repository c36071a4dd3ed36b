#include "NDLog.h"

#include <QByteArray>
#include <QThread>

#include "AppGuiLog.h"

namespace
{
QByteArray LogLine(const QString& text)
{
    const QThread* thread = QThread::currentThread();
    return (text + QLatin1Char('\t') + QLatin1Char('[') + thread->objectName() + QLatin1Char(']'))
        .toLatin1();
}
}  // namespace

void NDLog(const char* file, int line, const char* function, int level, const QString& text)
{
    NabroClientLogGui(level, file, line, function, LogLine(text).constData());
}

void NDLogUserAction(const char* file, int line, const char* function, int level,
                     const QString& text)
{
    NabroClientLogGuiUser(level, file, line, function, LogLine(text).constData());
}

void NDLogDisabled(const char*, int, const char*, int, const QString&, bool) {}

/*
 * Judges pictures by writing them to temporary PNG files and letting ImageMagick's programs count
 * the differing pixels. Both image overloads and the window capture end in NDTestFileDifference,
 * so one tolerance applies to them all. A result of 0 means agreement, a positive one is the
 * number of differing pixels, and -1 says that no comparison was made.
 */
#include "NDImageTestSupport.h"

#include <stdio.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include "NDTestPath.h"

NDTestImageCache::NDTestImageCache()
{
    NDSetCurrentImageResourceManager(&manager);
}

NDTestImageCache::~NDTestImageCache()
{
    // Runs before the manager member is destroyed, so no pointer to a dead cache stays behind. The
    // current manager is cleared, not set back to an earlier one, so two of these must not
    // overlap.
    NDSetCurrentImageResourceManager(nullptr);
}

QImage NDTestGrab(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QString NDTestPicture(const char* name)
{
    return NDTestPath(ND_TEST_PICTURES "/") + QString::fromLatin1(name);
}

long NDTestFileDifference(const QString& a, const QString& b)
{
    QProcess compare;
    compare.start(QStringLiteral(ND_TEST_COMPARE),
                  {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                   QStringLiteral("1%"), a, b, QStringLiteral("null:")});
    // Exit status 1 only says that the pictures differ, which is a valid result here; higher ones
    // are compare's errors.
    const bool ran = compare.waitForFinished(30000) &&
                     compare.exitStatus() == QProcess::NormalExit && compare.exitCode() <= 1;
    // AE prints the count on standard error, possibly as "123 (0.0018)" or in e-notation.
    const QString text = QString::fromLatin1(compare.readAllStandardError()).trimmed();
    bool ok = false;
    // The first word is the count: "123 (0.0018)" gives 123, and "1.5e+06" gives 1500000, which an
    // integer parse would refuse.
    const double count = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    if (!ran || !ok)
    {
        fprintf(stderr, "compare %s %s failed: %s\n", qPrintable(a), qPrintable(b),
                qPrintable(text));
        return -1;
    }
    return static_cast<long>(count);
}

long NDTestPixelDifference(const QImage& image, const QString& reference)
{
    static QAtomicInt serial;
    const QString path = QDir::tempPath() + QStringLiteral("/nd-image-%1.png").arg(serial++);
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
        return -1;
    return NDTestFileDifference(path, reference);
}

long NDTestPixelDifference(const QImage& image, const QString& reference,
                           const QList<QRect>& outside)
{
    QImage mine = image.convertToFormat(QImage::Format_ARGB32);
    QImage theirs(reference);
    if (theirs.isNull())
        return -1;
    theirs = theirs.convertToFormat(QImage::Format_ARGB32);
    QPainter paintMine(&mine);
    QPainter paintTheirs(&theirs);
    for (const QRect& r : outside)
    {
        paintMine.fillRect(r, Qt::black);
        paintTheirs.fillRect(r, Qt::black);
    }
    // Both painters must let go of their images before these are saved and passed on.
    paintMine.end();
    paintTheirs.end();
    static QAtomicInt serial;
    const QString path = QDir::tempPath() + QStringLiteral("/nd-reference-%1.png").arg(serial++);
    if (!theirs.save(path, "PNG"))
        return -1;
    return NDTestPixelDifference(mine, path);
}

long NDTestCaptureDifference(QWidget* window, const QString& reference)
{
    static QAtomicInt serial;
    QElapsedTimer elapsed;
    elapsed.start();
    // Stays -1 when no capture succeeds; a failed capture after a good one keeps the earlier
    // count.
    long difference = -1;
    do
    {
        QCoreApplication::processEvents();
        const QString path = QDir::tempPath() + QStringLiteral("/nd-capture-%1.png").arg(serial++);
        if (NDTestRun(QStringLiteral(ND_TEST_IMPORT),
                      {QStringLiteral("-window"), QString::number(window->winId()),
                       QStringLiteral("PNG32:") + path}))
            difference = NDTestFileDifference(path, reference);
        // Only a count of 0 ends the loop early; a window that keeps differing costs the full 5
        // seconds.
        if (difference == 0)
            break;
        QTest::qWait(50);
    } while (elapsed.elapsed() < 5000);
    return difference;
}

bool NDTestRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                process.readAllStandardError().constData());
    return ok;
}

#include "NDImageTestSupport.h"

#include <QAtomicInt>
#include <QDir>
#include <QPainter>
#include <QProcess>

NDTestImageCache::NDTestImageCache()
{
    NDSetCurrentImageResourceManager(&manager);
}

NDTestImageCache::~NDTestImageCache()
{
    NDSetCurrentImageResourceManager(nullptr);
}

QString NDTestPicture(const char* name)
{
    return QStringLiteral(ND_TEST_PICTURES "/") + QString::fromLatin1(name);
}

long NDTestFileDifference(const QString& a, const QString& b)
{
    QProcess compare;
    compare.start(QStringLiteral(ND_TEST_COMPARE),
                  {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                   QStringLiteral("1%"), a, b, QStringLiteral("null:")});
    if (!compare.waitForFinished(30000) || compare.exitStatus() != QProcess::NormalExit ||
        compare.exitCode() > 1)
        return -1;
    bool ok = false;
    // AE prints the count on standard error, possibly as "123 (0.0018)" or in e-notation.
    const QString text = QString::fromLatin1(compare.readAllStandardError()).trimmed();
    const double count = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? static_cast<long>(count) : -1;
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
    paintMine.end();
    paintTheirs.end();
    static QAtomicInt serial;
    const QString path = QDir::tempPath() + QStringLiteral("/nd-reference-%1.png").arg(serial++);
    if (!theirs.save(path, "PNG"))
        return -1;
    return NDTestPixelDifference(mine, path);
}

QString NDTestRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

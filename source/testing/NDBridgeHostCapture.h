#pragma once
// What a bridge host's registered video area shows, read from the X server from outside:
// ImageMagick's `import -window` (a program of its own, so nothing of the library's renderer is
// asked), its mean colour turned into studio-range BT.601 luma and chroma, and compared with the
// picture the conference stand-in sends for its scripted participant p.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

// One capture of a window: its size and the mean of its pixels; `error` says why there is none.
struct NDHostWindowShot
{
    int width = 0;
    int height = 0;
    double luma = 0;
    double cb = 0;
    double cr = 0;
    double magenta =
        0;  // the share of its pixels that are strongly magenta (red and blue, no green)
    // The same means over the window's middle (half its width and half its height), which a
    // picture shown with its own proportions covers whatever bars the tile's shape adds.
    double middleLuma = 0;
    double middleCb = 0;
    double middleCr = 0;
    std::string error;

    std::string Describe() const
    {
        if (!error.empty())
            return error;
        std::ostringstream text;
        text << width << "x" << height << " luma=" << luma << " cb=" << cb << " cr=" << cr
             << " magenta=" << magenta << " (middle: luma=" << middleLuma << " cb=" << middleCb
             << " cr=" << middleCr << ")";
        return text.str();
    }
};

// The mean of p's pictures at the stand-in (AppLogicTestConferenceMain.cpp): a flat 176x144
// picture of Y 81, U 90, V 240 with a 16x16 square of Y 235 (its chroma unchanged).
constexpr double kNDHostStandinPatternLuma =
    (81.0 * (176 * 144 - 16 * 16) + 235.0 * 16 * 16) / (176 * 144);
constexpr double kNDHostStandinPatternCb = 90;
constexpr double kNDHostStandinPatternCr = 240;

// Parses a binary PPM (P6, 8 bits) into its size and mean BT.601 luma and chroma.
inline NDHostWindowShot NDHostShotFromPpm(const QByteArray& ppm)
{
    NDHostWindowShot shot;
    qsizetype at = 0;
    // The header's four fields, with whitespace and comments between them.
    const auto field = [&]() -> QByteArray
    {
        for (;;)
        {
            while (at < ppm.size() && QChar::isSpace(static_cast<uchar>(ppm[at]))) ++at;
            if (at < ppm.size() && ppm[at] == '#')
            {
                while (at < ppm.size() && ppm[at] != '\n') ++at;
                continue;
            }
            break;
        }
        const qsizetype start = at;
        while (at < ppm.size() && !QChar::isSpace(static_cast<uchar>(ppm[at]))) ++at;
        return ppm.mid(start, at - start);
    };
    const QByteArray magic = field();
    const int width = field().toInt();
    const int height = field().toInt();
    const int maximum = field().toInt();
    ++at;  // the single whitespace before the pixels
    const qsizetype bytes = static_cast<qsizetype>(width) * height * 3;
    if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255 || ppm.size() - at < bytes)
    {
        shot.error =
            "not an 8-bit P6 picture of its stated size (" + std::to_string(ppm.size()) + " bytes)";
        return shot;
    }
    double red = 0, green = 0, blue = 0;
    qsizetype magenta = 0;
    const auto* pixel = reinterpret_cast<const uchar*>(ppm.constData() + at);
    for (qsizetype i = 0; i < bytes; i += 3)
    {
        red += pixel[i];
        green += pixel[i + 1];
        blue += pixel[i + 2];
        if (pixel[i] >= 180 && pixel[i + 1] <= 90 && pixel[i + 2] >= 180)
            ++magenta;
    }
    double middleRed = 0, middleGreen = 0, middleBlue = 0;
    double middleCount = 0;
    for (int y = height / 4; y < height - height / 4; ++y)
        for (int x = width / 4; x < width - width / 4; ++x)
        {
            const uchar* p = pixel + (static_cast<qsizetype>(y) * width + x) * 3;
            middleRed += p[0];
            middleGreen += p[1];
            middleBlue += p[2];
            middleCount += 1;
        }
    if (middleCount > 0)
    {
        middleRed /= middleCount;
        middleGreen /= middleCount;
        middleBlue /= middleCount;
    }
    shot.middleLuma = 16 + (65.738 * middleRed + 129.057 * middleGreen + 25.064 * middleBlue) / 256;
    shot.middleCb = 128 + (-37.945 * middleRed - 74.494 * middleGreen + 112.439 * middleBlue) / 256;
    shot.middleCr = 128 + (112.439 * middleRed - 94.154 * middleGreen - 18.285 * middleBlue) / 256;
    const double n = static_cast<double>(width) * height;
    red /= n;
    green /= n;
    blue /= n;
    shot.width = width;
    shot.height = height;
    shot.magenta = static_cast<double>(magenta) / n;
    shot.luma = 16 + (65.738 * red + 129.057 * green + 25.064 * blue) / 256;
    shot.cb = 128 + (-37.945 * red - 74.494 * green + 112.439 * blue) / 256;
    shot.cr = 128 + (112.439 * red - 94.154 * green - 18.285 * blue) / 256;
    return shot;
}

// One capture of the window ("0x..." as the host names it) with `import -window`.
inline NDHostWindowShot NDHostCaptureWindow(const QString& windowId)
{
    NDHostWindowShot shot;
    QProcess import;
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), windowId, QStringLiteral("-depth"),
                  QStringLiteral("8"), QStringLiteral("ppm:-")});
    if (!import.waitForStarted(10000))
    {
        shot.error = "ImageMagick's import did not start: " + import.errorString().toStdString();
        return shot;
    }
    if (!import.waitForFinished(20000) || import.exitStatus() != QProcess::NormalExit ||
        import.exitCode() != 0)
    {
        import.kill();
        import.waitForFinished(2000);
        shot.error = "import -window " + windowId.toStdString() +
                     " failed: " + import.readAllStandardError().toStdString();
        return shot;
    }
    return NDHostShotFromPpm(import.readAllStandardOutput());
}

// Polls until the 640x360 video area `windowId` shows the stand-in's p: its mean luma within 10 of
// the pattern's, and its chroma too (the other hosts' cameras are grey, q is blue). Pictures
// reach the area some time after the conference is active, later on a loaded machine. Empty when
// they did, else the last capture. `meanwhile` runs between captures (reading the hosts' output).
inline std::string NDHostWaitForStandinPicture(const QString& windowId, int timeoutMs = 30000,
                                               const std::function<void()>& meanwhile = {})
{
    QElapsedTimer clock;
    clock.start();
    NDHostWindowShot shot;
    for (;;)
    {
        shot = NDHostCaptureWindow(windowId);
        if (shot.error.empty() && shot.width == 640 && shot.height == 360 &&
            std::abs(shot.luma - kNDHostStandinPatternLuma) <= 10 &&
            std::abs(shot.cb - kNDHostStandinPatternCb) <= 10 &&
            std::abs(shot.cr - kNDHostStandinPatternCr) <= 10)
            return std::string();
        if (clock.elapsed() > timeoutMs)
            break;
        if (meanwhile)
            meanwhile();
        QThread::msleep(200);
    }
    std::ostringstream text;
    text << "the video area " << windowId.toStdString() << " never showed the stand-in's pattern"
         << " (luma " << kNDHostStandinPatternLuma << ", cb " << kNDHostStandinPatternCb << ", cr "
         << kNDHostStandinPatternCr << "); last capture: " << shot.Describe()
         << " (a smaller capture: the area is partly off the screen; black: hidden under another"
            " window)";
    return text.str();
}

/*
 * Supplies toolbar tests with known inputs and a way to measure what was drawn. Flat one-colour
 * pictures go either to a file or straight into the image cache, and a pixel count then shows
 * where that colour appears. A translator installed for its object's lifetime gives fixed English
 * for a few text keys.
 */
#include "NDToolbarTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <memory>
#include <vector>

namespace
{
// The cache only points at records; these live as long as the program.
std::vector<std::unique_ptr<NDImageResource>>& ServedRecords()
{
    // Holding pointers keeps each record's address steady when the vector grows.
    static std::vector<std::unique_ptr<NDImageResource>> records;
    return records;
}
}  // namespace

QString NDTestFlatPicture(const QString& name, QSize size, QColor colour)
{
    // A second picture of the same name overwrites the first.
    const QString path = QDir::temp().filePath(name);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(path, "PNG");
    return path;
}

void NDTestServePicture(NDImageResourceManager& cache, const QString& resourcePath, QSize size,
                        QColor colour)
{
    auto resource = std::make_unique<NDImageResource>();
    resource->normal = QImage(size, QImage::Format_ARGB32);
    resource->normal.fill(colour);
    cache.AddImageResource(resourcePath, resource.get());
    ServedRecords().push_back(std::move(resource));
}

int NDTestCountColour(const QImage& image, QColor colour, QRect area)
{
    // A null area means the whole image. Otherwise it is clipped: on a 10x10 image, a 5x5 area at
    // (8,8) leaves 8 to 9 each way, 4 pixels. An area wholly outside counts 0.
    const QRect within = area.isNull() ? image.rect() : area.intersected(image.rect());
    // The match is exact, alpha included, so blended edge pixels do not count.
    const QRgb wanted = colour.rgba();
    int count = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (image.pixel(x, y) == wanted)
                ++count;
    return count;
}

NDTestToolbarTexts::NDTestToolbarTexts()
{
    // Qt asks the translator installed last first, so these texts win over earlier ones.
    QCoreApplication::installTranslator(this);
}

NDTestToolbarTexts::~NDTestToolbarTexts()
{
    QCoreApplication::removeTranslator(this);
}

QString NDTestToolbarTexts::translate(const char* context, const char* sourceText, const char*,
                                      int) const
{
    // A null string makes Qt go on to the next translator.
    if (QByteArray(context) != "QTND")
        return QString();
    const QByteArray key(sourceText);
    if (key == "APP_STRINGS_UND_SELECT_SCREEN_TO_SHARE")
        return QStringLiteral("Please select a screen to share");
    if (key == "APP_STRINGS_UND_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK")
        return QStringLiteral("Toggle conference duration and clock");
    if (key == "APP_STRINGS_UND_MULTIPLE_SHARES_TOOLTIP")
        return QStringLiteral(
            "Select the application(s) you would like to share and then click on Start Sharing");
    return QString();
}

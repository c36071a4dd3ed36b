/*
 * Loads pictures by path, shares the decoded data between handles and draws it. load() asks the
 * registered cache first; on a miss it decodes the file, gives the record to a process-wide list
 * that owns it, and then enters the bare pointer in the cache. Drawing and sizing work from the
 * handle's record pointer without touching the file. A cache must be registered before the first
 * load, otherwise the handle ends up without a record.
 */
#include "NDImage.h"

#include <QImageReader>
#include <QPainter>
#include <memory>
#include <vector>

#include "NDLog.h"

namespace
{
NDImageResourceManager* currentManager = nullptr;
// Set by the first load that finds no cache, so that widgets loading in paint events log it once;
// registering a cache rearms it.
bool noCacheLogged = false;
int64_t liveHandles = 0;

// Decoded records live until the process ends, as handles anywhere may point at them; the cache
// only indexes them.
std::vector<std::unique_ptr<NDImageResource>>& LoadedRecords()
{
    // The vector holds pointers rather than the records themselves, so when it grows the record
    // addresses that handles keep do not change.
    static std::vector<std::unique_ptr<NDImageResource>> records;
    return records;
}

// What a handle points at after a failed load: draws nothing, 0 x 0. One for all, so that a
// widget loading a missing file in every paint event does not gain a record per paint.
NDImageResource* EmptyRecord()
{
    static NDImageResource empty;
    return &empty;
}
}  // namespace

NDImageResourceManager::NDImageResourceManager(QObject* parent) : QObject(parent) {}

// The records stay: handles anywhere in the program may still point at them.
NDImageResourceManager::~NDImageResourceManager() = default;

bool NDImageResourceManager::HasImageResource(const QString& path) const
{
    return resources.contains(path);
}

NDImageResource* NDImageResourceManager::GetImageResource(const QString& path) const
{
    return resources.value(path, nullptr);
}

void NDImageResourceManager::AddImageResource(QString path, NDImageResource* resource)
{
    if (path.isEmpty() || !resource)
        return;
    // A replaced record is not deleted: the map does not own what it points at.
    resources.insert(path, resource);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Adding image: %1 to resources. Images in resource manager: %2")
              .arg(path)
              .arg(resources.size()));
}

void NDImageResourceManager::SetHighDensityDisplay(int highDensity)
{
    highDensityDisplay = highDensity;
}

int NDImageResourceManager::IsHighDensityDisplay() const
{
    return highDensityDisplay;
}

int NDImageResourceManager::Count() const
{
    return static_cast<int>(resources.size());
}

NDImageResourceManager* NDCurrentImageResourceManager()
{
    return currentManager;
}

void NDSetCurrentImageResourceManager(NDImageResourceManager* manager)
{
    currentManager = manager;
    if (manager)
        noCacheLogged = false;
}

NDImage::NDImage()
{
    ++liveHandles;
}

// Delegates to the default constructor, which counts the handle once; QObject forbids copies, so
// no handle escapes the count.
NDImage::NDImage(const QString& path) : NDImage()
{
    load(path);
}

NDImage::~NDImage()
{
    --liveHandles;
}

int64_t NDImage::LiveHandleCount()
{
    return liveHandles;
}

void NDImage::load(QString path)
{
    if (path.isEmpty())
        return;
    NDImageResourceManager* cache = NDCurrentImageResourceManager();
    if (!cache)
    {
        // Without a cache nothing could be kept; the handle draws nothing.
        if (!noCacheLogged)
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("No image cache"));
        noCacheLogged = true;
        // Drops a record held from an earlier load too, unlike the empty path above.
        resource = nullptr;
        return;
    }
    // A hit does not look at the file, so a picture changed on disk keeps its first decoded form.
    if (NDImageResource* cached = cache->GetImageResource(path))
    {
        resource = cached;
        return;
    }
    auto loaded = std::make_unique<NDImageResource>();
    QImageReader reader(path);
    if (reader.read(&loaded->normal))
    {
        // The pointer is taken first, as the move below leaves `loaded` null.
        resource = loaded.get();
        LoadedRecords().push_back(std::move(loaded));
        cache->AddImageResource(path, resource);
        return;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR,
          QStringLiteral("Unable to load image: %1").arg(path));
    resource = EmptyRecord();
}

const QImage* NDImage::GetPixmap() const
{
    if (!resource)
        return nullptr;
    const NDImageResourceManager* cache = NDCurrentImageResourceManager();
    // load() fills the normal picture alone, so with the flag at 1 its records give null here
    // while GetSize() still reports their size.
    const QImage& picture =
        cache && cache->IsHighDensityDisplay() == 1 ? resource->highDensity : resource->normal;
    return picture.isNull() ? nullptr : &picture;
}

void NDImage::DrawAt(QPainter* painter, QRect target, double opacity)
{
    const QImage* picture = GetPixmap();
    if (!picture)
        return;
    painter->save();
    // setOpacity() replaces the painter's opacity rather than multiplying it: a painter at 0.5
    // given 0.5 draws at 0.5, not 0.25. The save and restore give the caller its own value back.
    painter->setOpacity(opacity);
    painter->drawImage(target, *picture, QRect(0, 0, picture->width(), picture->height()));
    painter->restore();
}

void NDImage::draw(QPainter* painter, QRect target, double opacity)
{
    if (!painter)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL painter"));
        return;
    }
    painter->save();
    DrawAt(painter, target, opacity);
    painter->restore();
}

QSize NDImage::GetSize() const
{
    if (!resource || resource->normal.isNull())
        return {0, 0};
    return resource->normal.size();
}

QSize NDImage::GetImageSize() const
{
    const QImage* picture = GetPixmap();
    return picture ? picture->size() : QSize(0, 0);
}

int NDImage::GetWidth() const
{
    return GetImageSize().width();
}

int NDImage::GetHeight() const
{
    return GetImageSize().height();
}

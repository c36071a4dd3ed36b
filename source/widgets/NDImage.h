#pragma once
// Pictures of the desktop program's own widgets: handles that load an image by path and draw it
// stretched into a rectangle with an opacity, over one cache of decoded images keyed by the path
// exactly as written (":/images/a.png" and ":images/a.png" are two entries).
//
// The cache is reached through NDCurrentImageResourceManager(): the one that its owner (the
// application object, or a test fixture) registered. A cache hit is one map lookup: widgets load
// their pictures inside every paint event. Records are never released; a handle only points at
// one. GUI thread only: nothing here has a lock.

#include <QImage>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>

class QPainter;

struct NDImageResource
{
    QImage normal;
    // Meant for doubled pixel density; nothing fills it on this platform.
    QImage highDensity;
};

class NDImageResourceManager : public QObject
{
    Q_OBJECT

public:
    explicit NDImageResourceManager(QObject* parent = nullptr);
    ~NDImageResourceManager() override;

    bool HasImageResource(const QString& path) const;
    // Null when the path has no entry.
    NDImageResource* GetImageResource(const QString& path) const;
    // Ignores an empty path or a null record; otherwise inserts or replaces the entry and logs it.
    void AddImageResource(QString path, NDImageResource* resource);
    // 0 or 1; with 1 handles draw the high-density pictures.
    void SetHighDensityDisplay(int highDensity);
    int IsHighDensityDisplay() const;
    int Count() const;

private:
    QMap<QString, NDImageResource*> resources;
    int highDensityDisplay = 0;
};

// The registered cache, null when none is.
NDImageResourceManager* NDCurrentImageResourceManager();
// Registers the cache that loads use from now on; null clears the registration. The owner
// clears it before the cache goes.
void NDSetCurrentImageResourceManager(NDImageResourceManager* manager);

class NDImage : public QObject
{
public:
    NDImage();
    // Loads the path at once.
    explicit NDImage(const QString& path);
    ~NDImage() override;

    // Points the handle at the path's record, decoding and caching it on the first successful
    // load. An empty path keeps the record the handle has; a path that cannot be read leaves an
    // empty record (logged, not cached, so the next load tries the file again).
    void load(QString path);
    // The picture that drawing uses: the high-density one when the cache's flag is 1, else the
    // normal one; null when that one is null or there is no record.
    const QImage* GetPixmap() const;
    // Draws the whole picture stretched into the target; nothing without a picture. The painter
    // must not be null.
    void DrawAt(QPainter* painter, QRect target, double opacity);
    // The same, with a check of the painter.
    void draw(QPainter* painter, QRect target, double opacity);
    // The normal picture's size whatever the high-density flag says; 0 x 0 without one. Widgets
    // lay out and rotate by it.
    QSize GetSize() const;
    // Of the picture that GetPixmap() returns; 0 without one.
    QSize GetImageSize() const;
    int GetWidth() const;
    int GetHeight() const;

    // Handles alive in the process; tests read it to find leaks.
    static int64_t LiveHandleCount();

private:
    NDImageResource* resource = nullptr;
};

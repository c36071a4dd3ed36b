#pragma once
// Test support of the toolbar widgets: flat pictures of a chosen size and colour written once per
// suite (the pixel checks look at what the widgets paint themselves, never at picture contents),
// the toolbar's own picture paths served from the image cache, and the English texts of the
// toolbar's keys while a test runs.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTranslator>

#include "NDImageTestSupport.h"

// A PNG of one colour under TMPDIR; the path.
QString NDTestFlatPicture(const QString& name, QSize size, QColor colour);
// Puts a flat picture into the cache under a resource path the code loads (":images/...").
void NDTestServePicture(NDImageResourceManager& cache, const QString& resourcePath, QSize size,
                        QColor colour);
// Counts the pixels of an image that are exactly the colour (alpha included).
int NDTestCountColour(const QImage& image, QColor colour, QRect area = QRect());

// The English texts of the toolbar's keys in the context "QTND", installed while it lives.
class NDTestToolbarTexts : public QTranslator
{
public:
    NDTestToolbarTexts();
    ~NDTestToolbarTexts() override;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
};

// The configuration window's side bar: the six section tiles with their captions and icons, the
// delegate's tile size and painting (read back from the pixels of an image), and the form's line
// edit.

#include "NDConfigurationWindowSectionList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QResource>
#include <QTranslator>
#include <functional>

#include "NDCustomizationManager.h"
#include "NDLineEdit.h"
#include "NDTestPath.h"

namespace
{
class NDConfigurationWindowSectionListTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    }
    static void TearDownTestSuite()
    {
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
    }
    void SetUp() override
    {
        ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
        QCoreApplication::installTranslator(&english);
    }
    void TearDown() override { QCoreApplication::removeTranslator(&english); }

    QTranslator english;
};

// One tile painted into an image of its own size, with a font that draws without smoothing so
// the pixels of the caption are either on or off.
QImage SectionTilePainted(QListWidget& list, NDConfigurationWindowSectionListItemDelegate& delegate,
                          int row, bool selected)
{
    QImage image(100, 65, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 100, 65);
    option.state = selected
                       ? QStyle::State_Selected | QStyle::State_Enabled
                       : QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver;
    delegate.paint(&painter, option, list.model()->index(row, 0));
    painter.end();
    return image;
}

// The smallest rectangle of the pixels that match, in rows top to bottom - 1.
QRect SectionPixelsWhere(const QImage& image, int top, int bottom,
                         const std::function<bool(QRgb)>& match)
{
    QRect found;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (match(image.pixel(x, y)))
                found |= QRect(x, y, 1, 1);
    return found;
}

bool SectionBlack(QRgb pixel)
{
    return qAlpha(pixel) == 255 && qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

bool SectionWhite(QRgb pixel)
{
    return qAlpha(pixel) == 255 && qRed(pixel) == 255 && qGreen(pixel) == 255 &&
           qBlue(pixel) == 255;
}

QIcon SectionSolidIcon(QColor colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(colour);
    return QIcon(pixmap);
}
}  // namespace

TEST_F(NDConfigurationWindowSectionListTest, SixTilesWithTheirCaptionsAndIcons)
{
    // A branded logo in the Resources folder is the About tile's icon.
    const QString folder = NDCustomizationManager::GetResourcesFolder(true);
    ASSERT_FALSE(folder.isEmpty());
    const QString branded = folder + QStringLiteral("/logo32x32.png");
    QImage logo(32, 32, QImage::Format_ARGB32);
    logo.fill(QColor(0, 200, 0));
    ASSERT_TRUE(logo.save(branded));

    QListWidget list;
    for (int section = 0; section < 6; ++section)
        new NDConfigurationWindowSectionListItem(section, &list, 0);
    auto* unknown = new NDConfigurationWindowSectionListItem(6, &list, 0);
    ASSERT_EQ(7, list.count());

    const char* captions[] = {"Status ", "Network", "Devices", "Video", "Options", "About"};
    const char* icons[] = {"status", "network", "devices", "video", "options"};
    for (int row = 0; row < 6; ++row)
    {
        SCOPED_TRACE(row);
        QListWidgetItem* item = list.item(row);
        EXPECT_EQ(captions[row], item->text().toStdString());
        EXPECT_EQ(0, item->type());
        const QImage shown = item->icon().pixmap(32, 32).toImage();
        ASSERT_EQ(QSize(32, 32), shown.size());
        if (row < 5)
        {
            const QImage picture(QStringLiteral(":/images/config_section_%1.png").arg(icons[row]));
            ASSERT_EQ(QSize(32, 32), picture.size());
            EXPECT_TRUE(picture.hasAlphaChannel());
            // Transparent corners, drawn middle.
            EXPECT_EQ(0, qAlpha(picture.pixel(0, 0)));
            const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const QImage b = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            int differing = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    if (a.pixel(x, y) != b.pixel(x, y))
                        ++differing;
            EXPECT_EQ(0, differing);
        }
        else
        {
            EXPECT_EQ(QColor(0, 200, 0).rgb(), shown.pixel(16, 16));
        }
    }
    EXPECT_TRUE(unknown->text().isEmpty());
    EXPECT_TRUE(unknown->icon().isNull());
    unknown->SetSection(-1);
    EXPECT_TRUE(unknown->text().isEmpty());
    EXPECT_TRUE(unknown->icon().isNull());

    // The pattern of a list that needs a selection is there too, with its alpha.
    EXPECT_TRUE(QImage(":/images/deviceSelectionNeededPattern.png").hasAlphaChannel());

    // Without the branded file the built-in logo's path is asked for again.
    ASSERT_TRUE(QFile::remove(branded));
    NDConfigurationWindowSectionListItem again(5, nullptr, 0);
    const QImage builtIn = again.icon().pixmap(32, 32).toImage();
    EXPECT_TRUE(builtIn.isNull() || builtIn.pixel(16, 16) != QColor(0, 200, 0).rgb());
}

TEST_F(NDConfigurationWindowSectionListTest, EveryRowIs100By65)
{
    QListWidget list;
    list.resize(137, 497);
    for (int section = 0; section < 6; ++section)
        new NDConfigurationWindowSectionListItem(section, &list, 0);
    NDConfigurationWindowSectionListItemDelegate delegate(&list);
    EXPECT_EQ(nullptr, delegate.parent());
    list.setItemDelegate(&delegate);
    QStyleOptionViewItem option;
    for (int row = 0; row < 6; ++row)
    {
        EXPECT_EQ(QSize(100, 65), delegate.sizeHint(option, list.model()->index(row, 0)));
        EXPECT_EQ(65, list.visualItemRect(list.item(row)).height());
        EXPECT_EQ(row * 65, list.visualItemRect(list.item(row)).top());
    }
    list.setItemDelegate(nullptr);
}

TEST_F(NDConfigurationWindowSectionListTest, PaintingATile)
{
    QListWidget list;
    for (int section = 0; section < 6; ++section)
        new NDConfigurationWindowSectionListItem(section, &list, 0);
    list.item(1)->setIcon(SectionSolidIcon(QColor(255, 0, 0)));
    list.item(2)->setText(QStringLiteral("A caption far too long for its tile"));
    list.item(2)->setIcon(QIcon());
    NDConfigurationWindowSectionListItemDelegate delegate(&list);

    // Unselected: no background, whatever the hover and focus flags say; the icon's square; the
    // dotted grey line on the last row.
    const QImage plain = SectionTilePainted(list, delegate, 1, false);
    for (int y = 0; y < 64; ++y) EXPECT_EQ(0, qAlpha(plain.pixel(2, y))) << y;
    EXPECT_EQ(QRect(34, 15, 32, 32),
              SectionPixelsWhere(plain, 0, 64, [](QRgb p) { return p == qRgb(255, 0, 0); }));
    EXPECT_FALSE(SectionPixelsWhere(plain, 47, 64, SectionBlack).isEmpty());
    EXPECT_TRUE(SectionPixelsWhere(plain, 0, 64, SectionWhite).isEmpty());
    int grey = 0, clear = 0;
    for (int x = 0; x < 99; ++x)
    {
        const QRgb pixel = plain.pixel(x, 64);
        if (pixel == QColor(Qt::gray).rgb())
            ++grey;
        else if (qAlpha(pixel) == 0)
            ++clear;
    }
    EXPECT_GT(grey, 20);
    EXPECT_GT(clear, 20);

    // Selected: the gradient, the white caption 2 px right of and 2 px above its black shadow.
    const QImage selected = SectionTilePainted(list, delegate, 1, true);
    EXPECT_EQ(0, qAlpha(selected.pixel(2, 10)));
    // The 0.85 stop lies at row 54.4 of a gradient ending on row 64, so row 55 reads a little
    // below its 150.
    EXPECT_NEAR(150, qAlpha(selected.pixel(2, 55)), 12);
    EXPECT_NEAR(150, qAlpha(selected.pixel(2, 54)), 4);
    EXPECT_NEAR(qRed(selected.pixel(2, 55)), qAlpha(selected.pixel(2, 55)) * 127 / 255, 2);
    const QRect white = SectionPixelsWhere(selected, 40, 64, SectionWhite);
    const QRect black = SectionPixelsWhere(selected, 40, 64, SectionBlack);
    ASSERT_FALSE(white.isEmpty());
    ASSERT_FALSE(black.isEmpty());
    EXPECT_EQ(white.left(), black.left() + 2);
    EXPECT_EQ(white.bottom(), black.bottom() - 2);
    EXPECT_EQ(QRect(34, 15, 32, 32),
              SectionPixelsWhere(selected, 0, 64, [](QRgb p) { return p == qRgb(255, 0, 0); }));

    // An over-long caption is cut to width - 15 and ends in an ellipsis: its last glyph is a row
    // of dots at the baseline, no taller than two pixels.
    const QImage elided = SectionTilePainted(list, delegate, 2, false);
    const QRect caption = SectionPixelsWhere(elided, 40, 64, SectionBlack);
    ASSERT_FALSE(caption.isEmpty());
    EXPECT_LE(caption.width(), 85);
    EXPECT_GT(caption.width(), 60);
    QRect tail;
    for (int y = caption.top(); y <= caption.bottom(); ++y)
        for (int x = caption.right() - 5; x <= caption.right(); ++x)
            if (SectionBlack(elided.pixel(x, y)))
                tail |= QRect(x, y, 1, 1);
    EXPECT_LE(tail.height(), 2);
    // The dots sit on the baseline, where the first capital ends.
    QRect first;
    for (int y = caption.top(); y <= caption.bottom(); ++y)
        for (int x = caption.left(); x <= caption.left() + 2; ++x)
            if (SectionBlack(elided.pixel(x, y)))
                first |= QRect(x, y, 1, 1);
    EXPECT_EQ(first.bottom(), tail.bottom());

    // No item at the row: nothing at all.
    const QImage none = SectionTilePainted(list, delegate, 9, true);
    EXPECT_TRUE(SectionPixelsWhere(none, 0, 65, [](QRgb p) { return qAlpha(p) != 0; }).isEmpty());
}

TEST(NDLineEdit, AQLineEditWithoutTheFocusRectangle)
{
    QWidget parent;
    auto* edit = new NDLineEdit(&parent);
    EXPECT_EQ(&parent, edit->parentWidget());
    EXPECT_FALSE(edit->testAttribute(Qt::WA_MacShowFocusRect));
    EXPECT_STREQ("NDLineEdit", edit->metaObject()->className());
    EXPECT_NE(nullptr, qobject_cast<QLineEdit*>(edit));
}

// The widget base and the image widget: the base changes nothing; the image widget's picture at
// its own size, stretched and turned, judged by ImageMagick's references of the same file (and a
// turn about (iw/2, ih/2) computed here from the source picture); a real window under Xvfb.

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QTransform>
#include <string>

#include "NDImageTestSupport.h"
#include "NDWidget.h"

namespace
{
TEST(NDImageWidgetBase, NoHighDensityAndThePopupHookChangesNothing)
{
    NDWidget widget;
    widget.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    const Qt::WindowFlags flags = widget.windowFlags();
    std::vector<bool> attributes;
    for (int a = 0; a < Qt::WA_AttributeCount; ++a)
        attributes.push_back(widget.testAttribute(static_cast<Qt::WidgetAttribute>(a)));
    widget.SetupPopupWindow();
    EXPECT_FALSE(widget.IsHighDensityDisplay());
    EXPECT_EQ(widget.windowFlags(), flags);
    for (int a = 0; a < Qt::WA_AttributeCount; ++a)
        EXPECT_EQ(widget.testAttribute(static_cast<Qt::WidgetAttribute>(a)), attributes[a])
            << "attribute " << a;
    NDWidget child(&widget);
    EXPECT_EQ(child.parentWidget(), &widget);
    EXPECT_FALSE(child.isWindow());
}

class NDImageWidgetTest : public ::testing::Test
{
protected:
    NDTestImageCache cache;
};
using NDImageWidgetPixels = NDImageWidgetTest;

TEST_F(NDImageWidgetPixels, AtItsOwnSizeTurnedAndStretchedLikeImageMagick)
{
    struct Case
    {
        QSize size;
        int rotation;
        const char* reference;
        QList<QRect> seams;
    };
    const Case cases[] = {
        {{40, 20}, 0, "quad.png", {}},
        {{40, 20}, 180, "quad_rotate180.png", {}},
        // Stretched: the quadrants' seams at x = 40 and y = 20 resample differently.
        {{80, 40}, 0, "quad_80x40.png", {QRect(37, 0, 7, 40), QRect(0, 17, 80, 7)}},
    };
    for (const Case& c : cases)
    {
        NDImageWidget widget;
        EXPECT_TRUE(widget.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(widget.testAttribute(Qt::WA_NoSystemBackground));
        EXPECT_TRUE(widget.testAttribute(Qt::WA_TranslucentBackground));
        widget.resize(c.size);
        widget.SetImage(NDTestPicture("quad.png"));
        widget.SetRotation(c.rotation);
        EXPECT_EQ(NDTestPixelDifference(NDTestGrab(widget), NDTestPicture(c.reference), c.seams), 0)
            << c.reference << " at " << c.rotation;
    }
}

TEST_F(NDImageWidgetPixels, AnotherSizeTurnsAboutTheCentreOfThePictureSize)
{
    const QImage source(NDTestPicture("quad.png"));
    ASSERT_EQ(source.size(), QSize(40, 20));
    NDImageWidget widget;
    widget.resize(80, 40);
    widget.SetImage(NDTestPicture("quad.png"));
    widget.SetRotation(90);
    const QImage grabbed = NDTestGrab(widget);

    // Where each pixel of the widget comes from: back through the turn about (20, 10), then the
    // stretch of 40 x 20 onto 80 x 40.
    QTransform turn;
    turn.translate(20, 10).rotate(90).translate(-20, -10);
    const QTransform back = turn.inverted();
    int inside = 0;
    int outside = 0;
    int wrong = 0;
    for (int y = 0; y < grabbed.height(); ++y)
        for (int x = 0; x < grabbed.width(); ++x)
        {
            const QPointF target = back.map(QPointF(x + 0.5, y + 0.5));
            const QPointF s(target.x() / 2, target.y() / 2);
            const QRgb got = grabbed.pixel(x, y);
            const bool clear = s.x() < -1 || s.y() < -1 || s.x() > 41 || s.y() > 21;
            // Within a pixel of an edge or a seam smoothing mixes colours: not judged.
            const bool solid = s.x() > 1 && s.x() < 39 && s.y() > 1 && s.y() < 19 &&
                               std::abs(s.x() - 20) > 1 && std::abs(s.y() - 10) > 1;
            if (clear)
            {
                ++outside;
                wrong += qAlpha(got) != 0;
            }
            else if (solid)
            {
                ++inside;
                wrong += got != source.pixel(int(s.x()), int(s.y()));
            }
        }
    EXPECT_EQ(wrong, 0);
    // The turned picture covers 40 x 80 pixels about (20, 10), partly off the widget.
    EXPECT_GT(inside, 600);
    EXPECT_GT(outside, 1200);
}

TEST_F(NDImageWidgetPixels, AnEmptyPathKeepsThePictureAndTheBackgroundStaysTransparent)
{
    QWidget parent;
    parent.resize(100, 60);
    parent.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::red);
    parent.setPalette(palette);
    NDImageWidget turned(&parent);
    turned.setGeometry(10, 10, 40, 20);
    turned.SetImage(NDTestPicture("quad.png"));
    turned.SetImage(QString());
    turned.SetRotation(90);
    NDImageWidget empty(&parent);
    empty.setGeometry(55, 10, 40, 20);
    NDImageWidget failed(&parent);
    failed.setGeometry(55, 35, 40, 20);
    failed.SetImage(NDTestPicture("missing.png"));

    const QImage image = NDTestGrab(parent);
    // Turned by 90 degrees the picture stands 20 wide and 40 high about its centre: the
    // widget's corners show the parent.
    for (const QPoint corner : {QPoint(10, 10), QPoint(49, 10), QPoint(10, 29), QPoint(49, 29)})
        EXPECT_EQ(image.pixel(corner), qRgb(255, 0, 0)) << corner.x() << "," << corner.y();
    EXPECT_NE(image.pixel(30, 20), qRgb(255, 0, 0));
    for (const QWidget* w : {static_cast<QWidget*>(&empty), static_cast<QWidget*>(&failed)})
        for (int y = w->y(); y < w->y() + w->height(); ++y)
            for (int x = w->x(); x < w->x() + w->width(); ++x)
                ASSERT_EQ(image.pixel(x, y), qRgb(255, 0, 0));

    turned.SetRotation(0);
    EXPECT_EQ(NDTestPixelDifference(NDTestGrab(turned), NDTestPicture("quad.png")), 0);
}

class NDImageWidgetX11 : public NDImageWidgetTest
{
};

TEST_F(NDImageWidgetX11, TurnedInARealWindowAsImageMagickTurnsIt)
{
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.resize(40, 20);
    NDImageWidget widget(&window);
    widget.setGeometry(0, 0, 40, 20);
    widget.SetImage(NDTestPicture("quad.png"));
    widget.SetRotation(180);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(NDTestCaptureDifference(&window, NDTestPicture("quad_rotate180.png")), 0);
}
}  // namespace

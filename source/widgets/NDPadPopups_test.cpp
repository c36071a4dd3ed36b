// The keypad and the far-end camera pad on an X server without a compositing manager, where a
// transparent pixel of a translucent window shows black: the transparent parts of their picture
// (the rounded corners, the area beside the pointer) show the window behind them on the screen.

#include <gtest/gtest.h>

#include <QPainter>
#include <QPalette>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "NDDTMFWidget.h"
#include "NDFECCWidget.h"
#include "NDImage.h"
#include "NDImageTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QColor kBehind(60, 170, 90);
const QColor kPlate(200, 40, 40);
const QPoint kPadPlace(300, 200);

// A picture of the pads' kind: a plate with rounded corners on a transparent ground, each pixel
// either wholly opaque or wholly transparent.
QImage PadPopupsPlate(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPlate);
    painter.drawRoundedRect(QRect(QPoint(0, 0), size), 16, 16);
    return image;
}

// The whole screen as the X server shows it.
QImage PadPopupsScreen()
{
    QProcess process;
    process.start(QStringLiteral(ND_TEST_IMPORT),
                  {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

struct PadPopupsCase
{
    const char* name;
    const char* picture;
    QSize size;
    std::function<QWidget*()> make;
};

class NDPadPopupsX11 : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1000, 900))); }

    void Serve(const QString& path, const QImage& image)
    {
        auto resource = std::make_unique<NDImageResource>();
        resource->normal = image;
        cache.manager.AddImageResource(path, resource.get());
        served.push_back(std::move(resource));
    }

    NDTestImageCache cache;
    std::vector<std::unique_ptr<NDImageResource>> served;
};
}  // namespace

TEST_F(NDPadPopupsX11, TheTransparentPartsOfThePictureShowTheWindowBehind)
{
    const PadPopupsCase cases[] = {
        {"keypad",
         ":/images/DTMF/DTMF_background.png",
         {140, 197},
         [] { return new NDDTMFWidget(nullptr); }},
        {"camera pad, top left",
         ":/images/fecc_background_top_left.png",
         {176, 164},
         [] { return new NDFECCWidget(1); }},
        {"camera pad, bottom left",
         ":/images/fecc_background_bottom_left.png",
         {176, 164},
         [] { return new NDFECCWidget(2); }},
    };
    QWidget behind;
    QPalette colour = behind.palette();
    colour.setColor(QPalette::Window, kBehind);
    behind.setPalette(colour);
    behind.setAutoFillBackground(true);
    behind.setWindowFlags(Qt::FramelessWindowHint);
    behind.setGeometry(200, 100, 500, 500);
    behind.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind, 20000));

    for (const PadPopupsCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        const QImage plate = PadPopupsPlate(row.size);
        Serve(QString::fromLatin1(row.picture), plate);
        std::unique_ptr<QWidget> pad(row.make());
        pad->setGeometry(QRect(kPadPlace, row.size));
        pad->show();
        pad->raise();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pad.get(), 20000));
        // The plate's top edge, clear of the buttons, and the ground in its four corners.
        const QPoint plateSample(row.size.width() / 2, 2);
        int transparent = 0;
        long black = 0;
        long notBehind = 0;
        QImage screen;
        const bool settled = QTest::qWaitFor(
            [&]
            {
                screen = PadPopupsScreen();
                if (screen.isNull() || QColor(screen.pixel(kPadPlace + plateSample)) != kPlate ||
                    QColor(screen.pixel(kPadPlace.x() - 5, kPadPlace.y() - 5)) != kBehind)
                    return false;
                transparent = 0;
                black = 0;
                notBehind = 0;
                for (int y = 0; y < row.size.height(); ++y)
                    for (int x = 0; x < row.size.width(); ++x)
                    {
                        if (qAlpha(plate.pixel(x, y)) != 0)
                            continue;
                        ++transparent;
                        const QColor shown(screen.pixel(kPadPlace + QPoint(x, y)));
                        black += shown == QColor(Qt::black);
                        notBehind += shown != kBehind;
                    }
                return notBehind == 0;
            },
            20000);
        EXPECT_GT(transparent, 0);
        EXPECT_TRUE(settled) << black << " of " << transparent
                             << " transparent pixels black on the screen, " << notBehind
                             << " not the window behind";
    }
}

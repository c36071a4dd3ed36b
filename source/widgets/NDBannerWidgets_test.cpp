// The login-banner widgets: the banner text's line breaks and HTML, its view that follows no link
// and loads nothing from outside the program, the attempts table drawn into an image (rows in
// their bands, at most five, the title and headers), and the fixed sizes and the button.

#include "NDBannerWidgets.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "NDAtspiReader.h"
#include "NDCallPromptTestSupport.h"
#include "NDImageTestSupport.h"
#include "NDTestPath.h"
#include "NDXProbe.h"

namespace
{
// Drawn on white: every pixel that is not white is ink.
QImage BannerRendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

bool BannerInkIn(const QImage& image, const QRect& area)
{
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return true;
    return false;
}
}  // namespace

TEST(NDBannerWidgets, BannerTextLinesAndHtml)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* plain;  // what the view shows, line feeds for its line breaks
        int blocks;
        bool rich;
    } rows[] = {
        {"both line-break tags", "l1<br />l2<br>l3", "l1\nl2\nl3", 3, false},
        {"paragraphs", "<p>a</p><p>b</p>", "a\nb", 2, true},
        {"plain text", "Authorized use only", "Authorized use only", 1, false},
        {"rich text with a line break", "<b>x</b><br>y", "x\ny", 1, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        NDDisaBannerMessageWidget widget(nullptr);
        widget.SetMessage(QString::fromUtf8(row.text));
        auto* view = widget.findChild<QTextBrowser*>();
        ASSERT_NE(nullptr, view);
        EXPECT_FALSE(view->isHidden());
        EXPECT_EQ(QRect(5, 5, 527, 361), view->geometry());
        EXPECT_EQ(row.plain, view->toPlainText().toStdString());
        EXPECT_EQ(row.blocks, view->document()->blockCount());
        EXPECT_FALSE(view->toPlainText().contains(QLatin1Char('<')));
        // Formatted: the paragraphs or the bold run survive as formats, not as tags.
        if (row.rich)
        {
            EXPECT_NE(view->document()->begin().text().toStdString(), row.text);
        }
        EXPECT_EQ(row.text, widget.GetMessage().toStdString());
    }
}

TEST(NDBannerWidgets, BannerViewFollowsNoLinkAndLoadsOnlyOwnResources)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString picture = folder.filePath(QStringLiteral("local.png"));
    QImage tiny(4, 4, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    ASSERT_TRUE(tiny.save(picture));
    const QUrl localUrl = QUrl::fromLocalFile(picture);

    NDDisaBannerMessageWidget widget(nullptr);
    widget.SetMessage(QStringLiteral("<p><a href=\"https://example.invalid/\">link</a>"
                                     "<img src=\"%1\"></p>")
                          .arg(localUrl.toString()));
    auto* view = widget.findChild<QTextBrowser*>();
    ASSERT_NE(nullptr, view);
    EXPECT_FALSE(view->openLinks());
    EXPECT_FALSE(view->openExternalLinks());
    // An ordinary view reads the local file; the banner's does not.
    QTextBrowser ordinary;
    ASSERT_TRUE(ordinary.loadResource(QTextDocument::ImageResource, localUrl).isValid());
    EXPECT_FALSE(view->loadResource(QTextDocument::ImageResource, localUrl).isValid());
    EXPECT_FALSE(view->loadResource(QTextDocument::ImageResource, QUrl(picture)).isValid());
    EXPECT_FALSE(view->loadResource(QTextDocument::StyleSheetResource,
                                    QUrl(QStringLiteral("https://example.invalid/a.css")))
                     .isValid());
    // The program's own resources still load.
    QDirIterator resources(QStringLiteral(":/"), {QStringLiteral("*.png")}, QDir::Files,
                           QDirIterator::Subdirectories);
    if (resources.hasNext())
    {
        const QString own = resources.next();
        SCOPED_TRACE(own.toStdString());
        EXPECT_TRUE(view->loadResource(QTextDocument::ImageResource, QUrl(own)).isValid());
        EXPECT_TRUE(
            view->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc") + own))
                .isValid());
    }
}

TEST(NDBannerWidgets, AttemptsTableRowsTitleAndHeaders)
{
    NDTestEnglishCatalogue english;
    ASSERT_TRUE(english.Loaded());
    NDDISALastIPWidget empty(nullptr);
    const QImage headersOnly = BannerRendered(empty);
    // The title at the left of the first band, the three headers in the second.
    EXPECT_TRUE(BannerInkIn(headersOnly, QRect(2, 2, 170, 26)));
    EXPECT_FALSE(BannerInkIn(headersOnly, QRect(200, 2, 300, 26)));
    for (const QRect& header :
         {QRect(2, 32, 170, 26), QRect(172, 32, 170, 26), QRect(364, 32, 170, 26)})
        EXPECT_TRUE(BannerInkIn(headersOnly, header)) << header.x();
    EXPECT_FALSE(BannerInkIn(headersOnly, QRect(0, 60, 537, 140)));

    NDDISALastIPWidget table(nullptr);
    NDDISALastIPWidget five(nullptr);
    for (int i = 0; i < 7; ++i)
    {
        const QString n = QString::number(i);
        table.AddEntry(QStringLiteral("Success ") + n, QStringLiteral("192.0.2.") + n,
                       QStringLiteral("03/04/2015 05:06:0") + n + QStringLiteral(" AM"));
        if (i < 5)
            five.AddEntry(QStringLiteral("Success ") + n, QStringLiteral("192.0.2.") + n,
                          QStringLiteral("03/04/2015 05:06:0") + n + QStringLiteral(" AM"));
    }
    EXPECT_EQ(7u, table.GetEntries().size());
    const QImage drawn = BannerRendered(table);
    for (int row = 0; row < 5; ++row)
    {
        SCOPED_TRACE(row);
        const int y = 60 + 28 * row;
        EXPECT_TRUE(BannerInkIn(drawn, QRect(5, y, 170, 26)));
        EXPECT_TRUE(BannerInkIn(drawn, QRect(186, y, 170, 26)));
        EXPECT_TRUE(BannerInkIn(drawn, QRect(364, y, 170, 26)));
        // The two pixels between bands stay clear.
        EXPECT_FALSE(BannerInkIn(drawn, QRect(0, y + 26, 537, 2)));
    }
    // The sixth and seventh rows are kept but not drawn: the same picture as with five, and on a
    // table stretched taller for the test nothing shows where they would be.
    EXPECT_EQ(BannerRendered(five), drawn);
    table.setFixedSize(537, 300);
    EXPECT_FALSE(BannerInkIn(BannerRendered(table), QRect(0, 200, 537, 100)));
    table.setFixedSize(537, 200);
    EXPECT_EQ(headersOnly.copy(0, 0, 537, 60), drawn.copy(0, 0, 537, 60));

    table.Clear();
    EXPECT_TRUE(table.GetEntries().empty());
    EXPECT_EQ(headersOnly, BannerRendered(table));
}

TEST(NDBannerWidgets, SizesAndTheButton)
{
    NDDISALastIPWidget table(nullptr);
    NDDisaBannerMessageWidget message(nullptr);
    NDDisaButton button(nullptr);
    const struct
    {
        const char* name;
        QWidget* widget;
        QSize size;
        bool fixed;
    } rows[] = {
        {"table", &table, QSize(537, 200), true},
        {"message", &message, QSize(537, 371), true},
        {"button", &button, QSize(120, 40), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.size, row.widget->sizeHint());
        if (!row.fixed)
            continue;
        EXPECT_EQ(row.size, row.widget->minimumSize());
        EXPECT_EQ(row.size, row.widget->maximumSize());
        EXPECT_EQ(QSizePolicy::Fixed, row.widget->sizePolicy().horizontalPolicy());
        EXPECT_EQ(QSizePolicy::Fixed, row.widget->sizePolicy().verticalPolicy());
    }
    EXPECT_EQ("AbortOKActionButton", button.objectName().toStdString());
    EXPECT_EQ(nullptr, message.findChild<QTextBrowser*>());
}

// The banner dialog as the login controller assembles it, on a real X server with the program's
// own pictures: the screen shows the table's picture at the table's place, and AT-SPI reads the
// banner's three lines.
TEST(NDBannerWidgetsAtspiX11, DialogCapturedAndReadAsAUser)
{
    NDTestEnglishCatalogue english;
    ASSERT_TRUE(english.Loaded());
    NDTestImageCache cache;
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    {
        QDialog dialog;
        dialog.setWindowFlags((dialog.windowFlags() | Qt::WindowStaysOnTopHint) &
                              ~Qt::WindowContextHelpButtonHint);
        dialog.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(15, 15, 15, 15);
        auto* message = new NDDisaBannerMessageWidget(nullptr);
        message->SetMessage(QStringLiteral("l1<br />l2<br>l3"));
        layout->addWidget(message);
        auto* table = new NDDISALastIPWidget(nullptr);
        table->AddEntry(QStringLiteral("Success"), QStringLiteral("192.0.2.1"),
                        QStringLiteral("03/04/2015 05:06:07 AM"));
        layout->addWidget(table);
        layout->addSpacing(10);
        auto* button = new NDDisaButton(nullptr);
        button->setText(QStringLiteral("Acknowledge"));
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 20000));

        NDXProbe probe;
        EXPECT_TRUE(probe.SameAsGrab(table, 20000));
        // The picture's own strokes where the table stands: its border, the rule under the
        // title and a column rule in a row band without text.
        const QPoint origin = table->mapTo(&dialog, QPoint(0, 0));
        EXPECT_EQ(QPoint(15, 15 + 371 + layout->spacing()), origin);
        const struct
        {
            QPoint at;
            QColor colour;
        } strokes[] = {
            {QPoint(0, 100), QColor(200, 204, 210)},
            {QPoint(300, 30), QColor(200, 204, 210)},
            {QPoint(172, 140), QColor(214, 218, 224)},
            {QPoint(100, 140), QColor(246, 247, 249)},
        };
        for (const auto& stroke : strokes)
            EXPECT_EQ(stroke.colour,
                      probe.Pixel(origin.x() + stroke.at.x(), origin.y() + stroke.at.y()))
                << stroke.at.x() << "," << stroke.at.y();

        const QStringList objects = NDAtspiReadOwnTree();
        bool threeLines = false;
        for (const QString& object : objects)
            threeLines = threeLines || object.endsWith(QStringLiteral("|l1\\nl2\\nl3"));
        EXPECT_TRUE(threeLines) << objects.join(QLatin1Char('\n')).toStdString();
    }
    QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
}

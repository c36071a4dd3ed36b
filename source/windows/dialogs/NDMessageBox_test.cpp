// The message box offscreen: its form, the modes, the text's line breaks, the title and the
// results of the three buttons and of a close by the window manager.

#include "NDMessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QResource>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <iterator>

#include "NDCustomizationManager.h"
#include "NDShellTestSupport.h"
#include "NDTestPath.h"

namespace
{
// Puts the English catalogue in place for one scope. The destructor takes the translator out of
// the application before the member itself goes, so Qt holds no pointer to a dead object. The
// translator is installed even when loading failed, so a test has to check loaded itself.
class EnglishCatalogue
{
public:
    EnglishCatalogue()
    {
        loaded = translator.load(NDTestPath(ND_TEST_ENGLISH_QM));
        QCoreApplication::installTranslator(&translator);
    }
    ~EnglishCatalogue() { QCoreApplication::removeTranslator(&translator); }
    bool loaded = false;

private:
    QTranslator translator;
};
}  // namespace

TEST(NDMessageBox, FormHasNamesGeometryAndTexts)
{
    // Must stand before the box: the form looks up its button texts while it is being set up, so a
    // catalogue installed later would leave them untranslated.
    EnglishCatalogue english;
    ASSERT_TRUE(english.loaded);
    NDMessageBox box;
    EXPECT_EQ(QStringLiteral("NDMessageBox"), box.objectName());
    EXPECT_EQ(QSize(545, 167), box.size());
    EXPECT_EQ(0, box.result());
    EXPECT_TRUE(box.windowTitle().isEmpty());
    EXPECT_EQ(QStringLiteral("NDStartMyConferenceWindow"), box.accessibleName());
    // Tool type and stay on top.
    EXPECT_EQ(Qt::Tool, box.windowFlags() & Qt::WindowType_Mask);
    // The constructor ORs Qt::Tool (0xb) onto the dialog's own type (0x3), which gives 0xb. The
    // hint lies outside the type mask, so the comparison above would not notice its loss.
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);

    auto* layout = qobject_cast<QHBoxLayout*>(box.layout());
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ(QStringLiteral("horizontalLayout"), layout->objectName());
    // Without spacing or margins the client area begins at the box's corner, so the children's
    // positions in the area are also their positions in the box.
    EXPECT_EQ(0, layout->spacing());
    EXPECT_EQ(QMargins(0, 0, 0, 0), layout->contentsMargins());
    auto* area = box.findChild<QWidget*>(QStringLiteral("ClientArea"));
    ASSERT_NE(nullptr, area);
    EXPECT_EQ(area, layout->itemAt(0)->widget());

    struct Child
    {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // OK spans x 232 to 360 and so overlaps both Yes (160 to 288) and No (298 to 426) in the same
    // row; SetMode has to hide one set before the row can be used.
    const Child buttons[] = {
        {"acceptButton", QRect(160, 112, 129, 33), "Yes"},
        {"declineButton", QRect(298, 112, 129, 33), "No"},
        {"okButton", QRect(232, 112, 129, 33), "OK"},
    };
    for (const Child& child : buttons)
    {
        SCOPED_TRACE(child.name);
        // The search stops at the area's own children, so a button moved into a nested widget
        // fails here even if its name and size are kept.
        auto* button = area->findChild<QPushButton*>(QString::fromLatin1(child.name),
                                                     Qt::FindDirectChildrenOnly);
        ASSERT_NE(nullptr, button);
        EXPECT_EQ(child.geometry, button->geometry());
        EXPECT_EQ(QString::fromLatin1(child.text), button->text());
        EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
        EXPECT_FALSE(button->isFlat());
    }
    auto* label =
        area->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(nullptr, label);
    // The constructor stores this rectangle as the size a fitting text keeps; its height of 75 is
    // also the base from which the growth test counts.
    EXPECT_EQ(QRect(116, 10, 411, 75), label->geometry());
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(Qt::AlignCenter, label->alignment());
    EXPECT_EQ(Qt::LeftToRight, label->layoutDirection());
    // The requested font (fontconfig may draw another family).
    EXPECT_EQ(QStringLiteral("Arial"), label->font().family());
    EXPECT_EQ(13, label->font().pointSize());
    EXPECT_EQ(QFont::Normal, label->font().weight());
    EXPECT_FALSE(label->font().bold());
    EXPECT_FALSE(label->font().italic());
    auto* logo = area->findChild<QWidget*>(QStringLiteral("Logo80x80"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(nullptr, logo);
    EXPECT_EQ(QRect(20, 22, 80, 80), logo->geometry());
    const QString logoPath = *NDCustomizationManager::GetImagePath(1);
    // Only the file name is fixed, as the folder depends on where the image is found; the style
    // sheet is then compared with the whole path.
    EXPECT_TRUE(logoPath.endsWith(QStringLiteral("logo80x80.png"))) << logoPath.toStdString();
    EXPECT_EQ(QStringLiteral("background-image: url(%1)").arg(logoPath), logo->styleSheet());
}

TEST(NDMessageBox, ModesShowTheirButtons)
{
    NDMessageBox box;
    auto* ok = box.findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* yes = box.findChild<QPushButton*>(QStringLiteral("acceptButton"));
    auto* no = box.findChild<QPushButton*>(QStringLiteral("declineButton"));
    // isVisible() is true only while the parents show too, so without this the buttons would count
    // as hidden in both modes.
    box.show();
    // Before a mode is set all three show.
    EXPECT_TRUE(ok->isVisible() && yes->isVisible() && no->isVisible());
    box.SetMode(0);
    EXPECT_TRUE(ok->isVisible());
    EXPECT_FALSE(yes->isVisible() || no->isVisible());
    box.SetMode(1);
    EXPECT_FALSE(ok->isVisible());
    EXPECT_TRUE(yes->isVisible() && no->isVisible());
    box.hide();
}

TEST(NDMessageBox, TextTurnsEscapedBreaksIntoLinesAndSetsTitle)
{
    NDMessageBox box;
    auto* label = box.findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"));
    // In these literals a doubled backslash is one real character. The first case goes in with six
    // characters (a, \, r, \, n, b) and comes out with four (a, CR, LF, b). The last three must
    // come through unchanged: a real line feed, a written \n alone, and a \r and \n that are not
    // adjacent.
    const struct
    {
        QString given;
        QString shown;
    } cases[] = {
        {QStringLiteral("a\\r\\nb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("one\\r\\ntwo\\r\\nthree"), QStringLiteral("one\r\ntwo\r\nthree")},
        {QStringLiteral("a\nb"), QStringLiteral("a\nb")},
        {QStringLiteral("a\\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("a\\rb\\n"), QStringLiteral("a\\rb\\n")},
    };
    for (const auto& c : cases)
    {
        box.SetText(c.given);
        EXPECT_EQ(c.shown, label->text()) << c.given.toStdString();
    }
    // The constructor leaves the title empty, so this value can only come from SetText. 0x2122 is
    // the trade mark sign.
    EXPECT_EQ(QStringLiteral("NabroDesktop") + QChar(0x2122), box.windowTitle());
    box.SetWordWrap(false);
    EXPECT_FALSE(label->wordWrap());
}

TEST(NDMessageBox, GrowsForATextTallerThanItsLabelAndComesBackForAShortOne)
{
    // One box, as the controller keeps it, given texts in turn: the form's sizes hold for a text
    // its label fits; a taller one (the quoted chat lines a lost connection may have kept from the
    // others under "Call Ended") grows the label to the whole text, with the buttons below it and
    // inside the box, by as much as the text needs.
    NDMessageBox box;
    auto* label = box.findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"));
    ASSERT_NE(nullptr, label);
    const QString lines[] = {QStringLiteral("Call Ended"),
                             QString(),
                             QStringLiteral("The connection was lost before these messages were "
                                            "known to reach the others; they may not have been "
                                            "sent:"),
                             QStringLiteral("\u201cfirst line\u201d"),
                             QStringLiteral("\u201csecond line\u201d"),
                             QStringLiteral("\u201cthird line\u201d")};
    // Joined with line feeds below; the empty second entry becomes a blank line, which adds to the
    // height.
    QStringList tall(std::begin(lines), std::end(lines));
    const struct
    {
        const char* course;
        int mode;
        QString text;
        bool grows;
    } cases[] = {
        {"short, OK", 0, QStringLiteral("Call Ended"), false},
        {"tall, OK", 0, tall.join(QLatin1Char('\n')), true},
        {"short again, OK", 0, QStringLiteral("The other participant has ended the call."), false},
        {"tall, Yes and No", 1, (tall + tall).join(QLatin1Char('\n')), true},
        {"short again, Yes and No", 1, QStringLiteral("Question?"), false},
    };
    // The order of the cases matters: each short text follows a tall one in the same box, so sizes
    // left over from the tall text would show up as a failure.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.course);
        box.SetMode(c.mode);
        box.SetText(c.text);
        // The width stays 411 because FitText changes only the label's height, so this repeats its
        // own measurement. The height depends on the fonts installed and is therefore computed: a
        // need of 120 gives a growth of 45, a label 120 high, buttons at y 157 and a box 212 high.
        // FitText caps the growth at the screen's free height, so the screen must have room for
        // the tallest case.
        const int needed = label->heightForWidth(label->width());
        const int grown = std::max(0, needed - 75);
        // Makes sure the case tests what its name says; a "tall" text that happened to fit would
        // otherwise pass without any growth.
        EXPECT_EQ(c.grows, grown > 0);
        EXPECT_EQ(QRect(116, 10, 411, 75 + grown), label->geometry());
        EXPECT_EQ(QSize(545, 167 + grown), box.size());
        // The hidden buttons are checked as well: FitText moves all three, so a later change of
        // mode finds them at the right height.
        for (const char* name : {"acceptButton", "declineButton", "okButton"})
        {
            auto* button = box.findChild<QPushButton*>(QString::fromLatin1(name));
            ASSERT_NE(nullptr, button);
            EXPECT_EQ(112 + grown, button->y()) << name;
            // Ungrown, the label ends at y 84 and the buttons run from 112 to 144 in a box 167
            // high; all of these shift by the same growth, so the gaps stay.
            EXPECT_GE(button->y(), label->geometry().bottom()) << name;
            EXPECT_LE(button->geometry().bottom(), box.height()) << name;
        }
    }
}

TEST(NDMessageBox, ButtonsAndWindowManagerCloseGiveResults)
{
    const struct
    {
        int mode;
        const char* button;
        int result;
    } cases[] = {{1, "acceptButton", 1}, {1, "declineButton", 0}, {0, "okButton", 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        NDMessageBox box;
        box.SetMode(c.mode);
        box.SetText(QStringLiteral("Question?"));
        QString pressed = QString::fromLatin1(c.button);
        // Has to be arranged before exec(), which does not return until the box is hidden. The
        // name is captured by value, so the callback owns its copy.
        NDTestOnNextModal([pressed](QWidget* modal)
                          { modal->findChild<QPushButton*>(pressed)->click(); });
        // The button's slot sets the result and then closes the box; hiding it ends exec(), which
        // returns the stored result.
        EXPECT_EQ(c.result, box.exec());
        EXPECT_EQ(c.result, box.result());
        EXPECT_FALSE(box.isVisible());
    }
    // The window manager's close hides the box and leaves the result.
    NDMessageBox question;
    question.SetMode(1);
    question.SetText(QStringLiteral("Question?"));
    // Closes through the window rather than a button, so no slot sets an answer and the 0 that
    // exec() starts with remains.
    NDTestOnNextModal([](QWidget* modal) { modal->windowHandle()->close(); });
    EXPECT_EQ(0, question.exec());
    EXPECT_FALSE(question.isVisible());
    NDMessageBox shown;
    // 7 is a value no button sets. show() is used because exec() would first reset the result to
    // 0, and then a close that keeps the result could not be told from one that rejects, as a
    // plain QDialog does.
    shown.setResult(7);
    shown.show();
    shown.windowHandle()->close();
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(7, shown.result());
}

TEST(NDMessageBox, WindowIconIsTrayImage)
{
    // A tray image under the program's resource name, compiled by rcc for this test.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage tray(32, 32, QImage::Format_ARGB32);
    tray.fill(QColor(10, 120, 220));
    // The temporary painter ends with this statement, so the drawing is complete before the image
    // is saved. Both colours are opaque, so no pixel changes through premultiplied alpha on the
    // way to the icon and back.
    QPainter(&tray).fillRect(8, 8, 16, 16, QColor(250, 250, 250));
    ASSERT_TRUE(tray.save(folder.filePath(QStringLiteral("trayIcon_enabled.png")), "PNG"));
    QFile qrc(folder.filePath(QStringLiteral("tray.qrc")));
    ASSERT_TRUE(qrc.open(QIODevice::WriteOnly));
    // The prefix and the file name together give :/images/trayIcon_enabled.png, the path the
    // constructor loads. rcc looks for the file relative to the qrc, hence the shared folder.
    qrc.write(
        "<RCC><qresource prefix=\"/images\"><file>trayIcon_enabled.png</file>"
        "</qresource></RCC>\n");
    // Flushes the text to disk; rcc runs as another process and would otherwise read an incomplete
    // file.
    qrc.close();
    const QString rcc = folder.filePath(QStringLiteral("tray.rcc"));
    QProcess compiler;
    compiler.start(
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/rcc"),
        {QStringLiteral("-binary"), qrc.fileName(), QStringLiteral("-o"), rcc});
    ASSERT_TRUE(compiler.waitForFinished(10000));
    ASSERT_EQ(0, compiler.exitCode());
    ASSERT_TRUE(QResource::registerResource(rcc));
    {
        // Built only after the resource is registered, and gone at the end of the block, before
        // the resource is withdrawn.
        NDMessageBox box;
        const QImage icon =
            box.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(tray, icon);
    }
    QResource::unregisterResource(rcc);
}

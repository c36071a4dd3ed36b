// The configuration window on a real X server, as a user meets it: shown through the controller,
// its size and hints read with xwininfo and xprop, its texts over AT-SPI, its pixels with
// ImageMagick's import, and a tile clicked with xdotool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QResource>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>

#include "NDAtspiReader.h"
#include "NDConfigurationTestSupport.h"
#include "NDConfigurationWindow.h"
#include "NDRequestResponseLogControl.h"
#include "NDTestPath.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"
#include "ui_NDConfigurationWindow.h"

namespace
{
// The accessible objects of this process as "role|name|text|showing|enabled|x,y"; below the
// window, only what is showing is walked into.
QStringList ConfigurationAtspiRead()
{
    NDAtspiReadOptions options;
    options.showing = true;
    options.enabledAndPlace = true;
    options.prunedAtHidden = true;
    return NDAtspiReadOwnTree(options);
}

// Whether the read lists an object of the name, and of the role unless that is empty, as showing.
bool ConfigurationAtspiShowing(const QStringList& seen, const QString& role, const QString& name)
{
    for (const QString& line : seen)
        if ((role.isEmpty() || line.section(u'|', 0, 0) == role) &&
            line.section(u'|', 1, 1) == name && line.section(u'|', -3, -3) == QLatin1String("1"))
            return true;
    return false;
}

bool ConfigurationRed(QColor colour)
{
    return colour.isValid() && colour.red() >= 230 && colour.green() <= 30 && colour.blue() <= 30;
}

int ConfigurationLuminance(QColor colour)
{
    return (colour.red() * 30 + colour.green() * 59 + colour.blue() * 11) / 100;
}
}  // namespace

TEST(NDConfigurationWindowAtspiX11, ShownReadAndClickedAsAUser)
{
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    QFile sheet(QStringLiteral(":/qss/default.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    {
        NDConfigurationTestController h;
        h.controller->ShowConfigurationWindow();
        NDConfigurationWindow* window = h.controller->GetConfigurationWindow();
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
        Ui::NDConfigurationWindow* form = window->GetForm();

        // Size and hints as the X server holds them.
        const NDXWindowInfo info = NDXProbe::Window(window);
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(QSize(920, 570), info.size);
        EXPECT_TRUE(info.normalHints.contains(QLatin1String("minimum size: 920 by 570")))
            << info.normalHints.toStdString();
        EXPECT_TRUE(info.normalHints.contains(QLatin1String("maximum size: 920 by 570")))
            << info.normalHints.toStdString();
        const QString motif = NDXProbe::Run(
            QStringLiteral(ND_TEST_XPROP), {QStringLiteral("-id"), QString::number(window->winId()),
                                            QStringLiteral("_MOTIF_WM_HINTS")});
        // flags, functions, decorations, input mode, status.
        const QStringList fields =
            motif.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
        ASSERT_GE(fields.size(), 3) << motif.toStdString();
        bool ok = false;
        const uint functions = fields[1].trimmed().toUInt(&ok, 16);
        ASSERT_TRUE(ok) << motif.toStdString();
        const uint decorations = fields[2].trimmed().toUInt(&ok, 16);
        ASSERT_TRUE(ok) << motif.toStdString();
        EXPECT_EQ(0x2eu, functions) << motif.toStdString();
        EXPECT_EQ(0u, functions & 0x10u) << motif.toStdString();
        EXPECT_EQ(0u, decorations & 0x40u) << motif.toStdString();

        // The selected Status tile's gradient, darker near its bottom than near its top.
        const QPoint tile = form->SectionsList->viewport()->mapTo(window, QPoint(2, 0));
        NDXProbe probe;
        QColor top, bottom;
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                if (!probe.Capture(window))
                    return false;
                top = probe.Pixel(tile.x(), tile.y() + 10);
                bottom = probe.Pixel(tile.x(), tile.y() + 55);
                return top.isValid() && bottom.isValid() &&
                       ConfigurationLuminance(top) - ConfigurationLuminance(bottom) >= 30;
            },
            20000))
            << top.name().toStdString() << " " << bottom.name().toStdString();

        // The four page answers: the empty device lists ask for a selection with a red border.
        ASSERT_TRUE(h.AnswerReads(5));
        window->ShowDevicesSection();
        EXPECT_EQ("RecordDeviceListBad", form->RecordDeviceList->objectName());
        const QRect list(form->RecordDeviceList->mapTo(window, QPoint(0, 0)),
                         form->RecordDeviceList->size());
        EXPECT_EQ(QRect(14, 50, 351, 109), form->RecordDeviceList->geometry());
        EXPECT_EQ(form->RecordDeviceList->parentWidget(), form->DevicesBox);
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                if (!probe.Capture(window))
                    return false;
                const int midY = list.center().y(), midX = list.center().x();
                return ConfigurationRed(probe.Pixel(list.left(), midY)) &&
                       ConfigurationRed(probe.Pixel(list.left() + 1, midY)) &&
                       !ConfigurationRed(probe.Pixel(list.left() + 2, midY)) &&
                       ConfigurationRed(probe.Pixel(list.right(), midY)) &&
                       ConfigurationRed(probe.Pixel(list.right() - 1, midY)) &&
                       ConfigurationRed(probe.Pixel(midX, list.top())) &&
                       ConfigurationRed(probe.Pixel(midX, list.top() + 1)) &&
                       ConfigurationRed(probe.Pixel(midX, list.bottom())) &&
                       !ConfigurationRed(probe.Pixel(list.left() - 1, midY));
            },
            20000));

        // What an assistive tool reads: the title and the six tiles; the Video page is not
        // showing until its tile is clicked.
        QStringList seen = ConfigurationAtspiRead();
        const QString all = seen.join(QLatin1String(" // "));
        EXPECT_TRUE(all.contains(QLatin1String("|Configuration and Status|"))) << all.toStdString();
        for (const char* caption : {"Status ", "Network", "Devices", "Video", "Options", "About"})
            EXPECT_TRUE(ConfigurationAtspiShowing(seen, QStringLiteral("list item"),
                                                  QString::fromLatin1(caption)))
                << caption << " in " << all.toStdString();
        EXPECT_FALSE(
            ConfigurationAtspiShowing(seen, QString(), QStringLiteral("Video Preferences")))
            << all.toStdString();
        // The window's buttons by what they say.
        for (const char* button : {"Undo", "Apply", "Save", "Cancel"})
            EXPECT_TRUE(ConfigurationAtspiShowing(seen, QStringLiteral("push button"),
                                                  QString::fromLatin1(button)))
                << button << " in " << all.toStdString();

        const QRect video = form->SectionsList->visualItemRect(form->SectionsList->item(3));
        ASSERT_TRUE(NDXProbe::MouseMove(form->SectionsList->viewport(), video.center()));
        ASSERT_TRUE(NDXProbe::Click());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetSectionPage() == 3; }, 20000));
        EXPECT_EQ(3, window->GetSectionRow());
        // The page's objects reach the bus as the toolkit's accessibility updates are answered,
        // which a slowed program can leave for after a first read: read until the page shows.
        QDeadlineTimer shown(90000);
        do seen = ConfigurationAtspiRead();
        while (!ConfigurationAtspiShowing(seen, QString(), QStringLiteral("Video Preferences")) &&
               !shown.hasExpired());
        EXPECT_TRUE(ConfigurationAtspiShowing(seen, QString(), QStringLiteral("Video Preferences")))
            << seen.join(QLatin1String(" // ")).toStdString();
        window->hide();
    }
    QCoreApplication::removeTranslator(&english);
    qApp->setStyleSheet(QString());
    QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
}

namespace
{
// Under openbox, so that the window takes the keyboard focus as a user's window does.
class NDConfigurationWindowSaveAtspiX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        NDTestWindowManager::Start();
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
    }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
};

// Whether the showing push button at the button's place on the screen is enabled, as AT-SPI
// reports it: "enabled", "disabled" or "missing".
QString ConfigurationAtspiButton(QWidget* button)
{
    const QStringList lines = ConfigurationAtspiRead();
    const QPoint place = button->mapToGlobal(QPoint(0, 0));
    const QString name = QStringLiteral("%1,%2").arg(place.x()).arg(place.y());
    for (const QString& line : lines)
        if (line.section(u'|', 0, 0) == QLatin1String("push button") &&
            line.section(u'|', -3, -3) == QLatin1String("1") && line.section(u'|', -1) == name)
            return line.section(u'|', -2, -2) == QLatin1String("1") ? QStringLiteral("enabled")
                                                                    : QStringLiteral("disabled");
    return QStringLiteral("missing among ") + lines.join(QStringLiteral(" // "));
}

// Clicks into the field, selects what it holds and types the text, with xdotool.
bool ConfigurationTypeInto(QWidget* field, const QString& text)
{
    return NDXProbe::MouseMove(field, field->rect().center()) && NDXProbe::Click() &&
           QTest::qWaitFor([&] { return field->hasFocus(); }, 20000) &&
           NDXProbe::Key(QStringLiteral("ctrl+a")) && NDXProbe::Type(text);
}
}  // namespace

TEST_F(NDConfigurationWindowSaveAtspiX11, PortsTypedAndSavedAndTheLogWindowKey)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    {
        NDConfigurationTestController h;
        h.controller->ShowConfigurationWindow();
        NDConfigurationWindow* window = h.controller->GetConfigurationWindow();
        ASSERT_NE(nullptr, window);
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        ASSERT_TRUE(h.AnswerReads(5));
        Ui::NDConfigurationWindow* form = window->GetForm();

        // The Network tile, then the two port fields.
        const QRect network = form->SectionsList->visualItemRect(form->SectionsList->item(1));
        ASSERT_TRUE(NDXProbe::MouseMove(form->SectionsList->viewport(), network.center()));
        ASSERT_TRUE(NDXProbe::Click());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->GetSectionPage() == 1; }, 20000));
        // Loaded and unchanged: Save is dark to an assistive tool too.
        EXPECT_EQ("disabled", ConfigurationAtspiButton(form->ConfigSaveButton).toStdString());
        ASSERT_TRUE(ConfigurationTypeInto(form->MediaPortFromEdit, QStringLiteral("5000")));
        ASSERT_TRUE(ConfigurationTypeInto(form->MediaPortToEdit, QStringLiteral("5010")));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form->MediaPortToEdit->text() == "5010"; }, 20000));
        EXPECT_EQ("5000", form->MediaPortFromEdit->text());
        EXPECT_EQ("enabled", ConfigurationAtspiButton(form->ConfigApplyButton).toStdString());
        EXPECT_EQ("enabled", ConfigurationAtspiButton(form->ConfigSaveButton).toStdString());

        ASSERT_TRUE(
            NDXProbe::MouseMove(form->ConfigSaveButton, form->ConfigSaveButton->rect().center()));
        ASSERT_TRUE(NDXProbe::Click());
        // The update leaves the settings queue first; the options request waits behind it.
        ASSERT_TRUE(h.WaitForReads(1));
        auto reads = h.Reads();
        ASSERT_EQ(1u, reads.size());
        ASSERT_EQ(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET, reads[0]->GetGoucRequestType());
        EXPECT_EQ(5000, reads[0]->GetNetworkMediaPortRangeFrom());
        EXPECT_EQ(5010, reads[0]->GetNetworkMediaPortRangeTo());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 20000));
        h.AnswerAll();
        ASSERT_TRUE(h.AnswerReads(1));
        QTest::qWait(100);
        for (const auto* read : h.Reads())
            EXPECT_NE(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET, read->GetGoucRequestType());

        // Shown again, the window has the focus: Control, then L.
        h.controller->ShowConfigurationWindow();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
        ASSERT_TRUE(h.AnswerReads(5));
        ASSERT_TRUE(NDXProbe::MouseMove(form->SectionsList->viewport(), network.center()));
        ASSERT_TRUE(NDXProbe::Click());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, 20000));
        ASSERT_TRUE(NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                                  {QStringLiteral("keydown"), QStringLiteral("Control_L")})
                        .isNull() == false);
        ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("keyup"), QStringLiteral("Control_L")})
                         .isNull());
        ASSERT_TRUE(NDXProbe::Key(QStringLiteral("l")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                for (const auto& entry : h.bridge->Requests())
                    if (entry.request->GetRequestType() == ND_REQUEST_TYPE_LOG_CONTROL)
                        return true;
                return false;
            },
            20000));
        int logControls = 0;
        for (const auto& entry : h.bridge->Requests())
        {
            if (entry.request->GetRequestType() != ND_REQUEST_TYPE_LOG_CONTROL)
                continue;
            ++logControls;
            EXPECT_EQ(1, static_cast<NDRequestResponseLogControl*>(entry.request)->GetOperation());
        }
        EXPECT_EQ(1, logControls);
        window->hide();
    }
    QCoreApplication::removeTranslator(&english);
}

// The reader of a started program's objects, on this process: a tool tip reads as the
// description, the window's extents as the X server places it, a button's inside the window, a
// name's tab and line break as a space and "\n", and a hidden group listed but not walked into.
TEST(NDAtspiReaderAtspiX11, ReadsAProgramsObjectsWithDescriptionsAndExtents)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Reader check"));
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Send\tnow\nplease"), &window);
    button->setToolTip(QStringLiteral("Sends the message"));
    layout->addWidget(button);
    auto* hidden = new QGroupBox(QStringLiteral("Hidden group"), &window);
    (new QVBoxLayout(hidden))->addWidget(new QPushButton(QStringLiteral("Inside hidden"), hidden));
    layout->addWidget(hidden);
    hidden->hide();
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    const NDXWindowInfo info = NDXProbe::Window(&window);
    ASSERT_TRUE(info.valid);

    const auto describe = [](const std::vector<NDAtspiObject>& objects)
    {
        QString out;
        for (const NDAtspiObject& o : objects)
            out += QStringLiteral("%1|%2|%3|%4|%5|%6,%7 %8x%9\n")
                       .arg(o.role, o.name, o.description, o.text)
                       .arg(o.showing)
                       .arg(o.extents.x())
                       .arg(o.extents.y())
                       .arg(o.extents.width())
                       .arg(o.extents.height());
        return out.toStdString();
    };
    const auto find = [](const std::vector<NDAtspiObject>& objects, const QString& name)
    {
        for (const NDAtspiObject& o : objects)
            if (o.name == name)
                return o;
        return NDAtspiObject{};
    };
    std::vector<NDAtspiObject> objects;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            objects = NDAtspiReadProcess(QCoreApplication::applicationPid());
            return find(objects, QStringLiteral("Send now\\nplease")).showing;
        },
        60000))
        << describe(objects);

    const NDAtspiObject frame = find(objects, QStringLiteral("Reader check"));
    EXPECT_TRUE(frame.showing) << describe(objects);
    EXPECT_EQ(QRect(info.position, info.size), frame.extents) << describe(objects);
    const NDAtspiObject sent = find(objects, QStringLiteral("Send now\\nplease"));
    EXPECT_EQ(QStringLiteral("push button"), sent.role);
    EXPECT_EQ(QStringLiteral("Sends the message"), sent.description);
    EXPECT_EQ(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()), sent.extents);
    EXPECT_TRUE(frame.extents.contains(sent.extents));
    const NDAtspiObject group = find(objects, QStringLiteral("Hidden group"));
    EXPECT_FALSE(group.role.isEmpty()) << describe(objects);
    EXPECT_FALSE(group.showing);
    EXPECT_TRUE(find(objects, QStringLiteral("Inside hidden")).role.isEmpty()) << describe(objects);
}

// The program's pictures as the program carries them: every image path that the sources name is
// in the compiled-in resources, loads, has the size of the picture table and is not blank; the
// sizes the windows' layouts fix; a distinct face per toolbar button state; an animation whose
// frames differ; a downloaded logo in the per-user Resources folder in the compiled-in one's
// place. Under X: the login window shows the logo and its busy animation advances on screen, a
// window carries the program's icon (_NET_WM_ICON read by xprop), and a toolbar button shows the
// face of each state and its pressed face while the real mouse holds it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <set>

#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDFloatingToolbar.h"
#include "NDImageTestSupport.h"
#include "NDLoginWindow.h"
#include "NDLoginWindowTestSupport.h"
#include "NDPreferencesWindow.h"
#include "NDProgramIcon.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDToolBarButton.h"
#include "NDXProbe.h"

namespace
{
constexpr int kProgramImagesWaitMs = 20000;

// The picture table's sizes, "path width height" per line, as the generator wrote them.
std::map<QString, QSize> ProgramImageSizes()
{
    std::map<QString, QSize> sizes;
    QFile list(NDTestPath(ND_TEST_IMAGES_LIST));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return sizes;
    while (!list.atEnd())
    {
        const QStringList fields = QString::fromUtf8(list.readLine()).simplified().split(' ');
        if (fields.size() == 3)
            sizes[fields[0]] = QSize(fields[1].toInt(), fields[2].toInt());
    }
    return sizes;
}

// One image path of the sources, under ":/images/", and where it was found.
struct ProgramImageReference
{
    QString path;
    QString file;
};

// Every image path the program's sources (not its tests) name: full resource paths anywhere in a
// source, style sheet or form, and bare file names joined to an image folder the same file names
// (the first folder under which the picture exists; the first folder when none has it); an
// ending such as "_reg.png", joined to a stem, is not a name of its own. A "%1" stands for a
// number: each numbered picture the table has is checked, and at least one must be there.
std::vector<ProgramImageReference> ProgramImageReferences(const std::map<QString, QSize>& sizes)
{
    static const QRegularExpression comment(QStringLiteral("(^|\\s)//[^\\n]*"));
    static const QRegularExpression full(
        QStringLiteral(":/?images/([A-Za-z0-9_./%-]+\\.(?:png|gif|jpg))"));
    static const QRegularExpression folder(QStringLiteral("\":/?images/([A-Za-z0-9_./-]*/)?\""));
    static const QRegularExpression bare(
        QStringLiteral("\"([A-Za-z0-9][A-Za-z0-9_-]*\\.(?:png|gif|jpg))\""));
    std::vector<ProgramImageReference> found;
    QDirIterator it(NDTestPath(ND_TEST_SOURCE_DIR),
                    {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui"),
                     QStringLiteral("*.qss")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString file = it.next();
        if (file.endsWith(QLatin1String("_test.cpp")) || file.contains(QLatin1String("/testing/")))
            continue;
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(source.readAll()).remove(comment);
        const QString name = file.mid(NDTestPath(ND_TEST_SOURCE_DIR).size() + 1);
        for (auto m = full.globalMatch(text); m.hasNext();)
        {
            const QString path = m.next().captured(1);
            if (!path.contains(QLatin1String("%1")))
            {
                found.push_back({path, name});
                continue;
            }
            QStringList parts = path.split(QLatin1String("%1"));
            for (QString& part : parts) part = QRegularExpression::escape(part);
            const QRegularExpression numbered(
                QRegularExpression::anchoredPattern(parts.join(QLatin1String("[0-9]+"))));
            bool any = false;
            for (const auto& [listed, size] : sizes)
                if (numbered.match(listed).hasMatch())
                {
                    found.push_back({listed, name});
                    any = true;
                }
            if (!any)
                found.push_back({path, name});
        }
        QStringList folders;
        for (auto m = folder.globalMatch(text); m.hasNext();) folders.append(m.next().captured(1));
        if (folders.isEmpty())
            continue;
        for (auto m = bare.globalMatch(text); m.hasNext();)
        {
            const QString picture = m.next().captured(1);
            QString path = folders.first() + picture;
            for (const QString& place : folders)
                if (sizes.count(place + picture))
                {
                    path = place + picture;
                    break;
                }
            found.push_back({path, name});
        }
    }
    return found;
}

// Whether any pixel of the picture shows (alpha above zero).
bool ProgramImageShows(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
    return false;
}

// Pixels that differ by more than the tolerance in a channel; -1 for pictures of two sizes.
long ProgramImageDifference(const QImage& a, const QImage& b, int tolerance = 0)
{
    if (a.size() != b.size())
        return -1;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    long differing = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
        {
            const QRgb l = left.pixel(x, y);
            const QRgb r = right.pixel(x, y);
            if (qAbs(qRed(l) - qRed(r)) > tolerance || qAbs(qGreen(l) - qGreen(r)) > tolerance ||
                qAbs(qBlue(l) - qBlue(r)) > tolerance || qAbs(qAlpha(l) - qAlpha(r)) > tolerance)
                ++differing;
        }
    return differing;
}

class NDProgramImages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
        sizes = ProgramImageSizes();
        ASSERT_FALSE(sizes.empty()) << RuxTestPath(ND_TEST_IMAGES_LIST);
    }
    void TearDown() override { QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC)); }
    std::map<QString, QSize> sizes;
};

}  // namespace

TEST_F(NDProgramImages, EveryPathTheSourcesNameLoadsAtItsSizeAndShows)
{
    const std::vector<ProgramImageReference> references = ProgramImageReferences(sizes);
    // The windows name well over a hundred pictures; far fewer means the walk missed the sources.
    ASSERT_GT(references.size(), 100u);
    std::set<QString> checked;
    for (const ProgramImageReference& reference : references)
    {
        SCOPED_TRACE((reference.path + QStringLiteral(" in ") + reference.file).toStdString());
        EXPECT_TRUE(sizes.count(reference.path)) << "the picture table has no such picture";
        checked.insert(reference.path);
    }
    // Every picture of the table, named in the sources or built from a stem there.
    for (const auto& [path, size] : sizes)
    {
        SCOPED_TRACE(path.toStdString());
        const QImage image(QStringLiteral(":/images/") + path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(size, image.size());
        EXPECT_TRUE(ProgramImageShows(image));
        // Both spellings of a resource path reach the same picture.
        EXPECT_EQ(0, ProgramImageDifference(image, QImage(QStringLiteral(":images/") + path)));
    }
    EXPECT_GT(checked.size(), 100u);
}

TEST_F(NDProgramImages, SizesTheWindowsLayOut)
{
    // Where a window's layout or painting fixes a picture's size, the picture has that size.
    const struct
    {
        const char* path;
        QSize size;
    } rows[] = {
        {"logoImage.png", {195, 179}},
        {"logo80x80.png", {80, 80}},
        {"logo40x40.png", {40, 40}},
        {"logo32x32.png", {32, 32}},
        {"aboutLogo80x80.png", {80, 80}},
        {"loggingIn.gif", {24, 24}},
        {"trayIcon_enabled.png", {32, 32}},
        {"GuestLogin/nabro_logo_vertical.png", {164, 60}},
        {"FavoritesWindow/popup_nabro.png", {151, 50}},
        {"toolbar/tb_arrow_reg.png", {55, 47}},
        {"toolbar/tb_clock.png", {55, 47}},
        {"toolbar/tb_timer.png", {55, 47}},
        {"toolbar/tb_mic_on_reg.png", {55, 47}},
        {"toolbar/floating_toolbar_bg.png", {716, 57}},
        {"toolbar/toast_bg.png", {614, 60}},
        {"toolbar/tb_dropdown_slider_config.png", {58, 181}},
        {"toolbar/tb_dropdown_slider_energy_strip.png", {6, 120}},
        {"toolbar/tb_dropdown_slider_config_cog_reg.png", {58, 30}},
        {"toolbar/tb_dropdown_slider_config_knob.png", {26, 15}},
        {"DTMF/DTMF_background.png", {140, 197}},
        {"fecc_background_top_left.png", {176, 164}},
        {"fecc_background_bottom_left.png", {176, 164}},
        {"DISA/login_banner_bg.png", {537, 371}},
        {"DISA/welcome_banner_table.png", {537, 200}},
        {"WaitingRoom.png", {400, 400}},
        {"stats_cpu_gauge_bk.png", {150, 150}},
        {"config_section_status.png", {32, 32}},
        {"FavoritesWindow-4-2014/PopoverMute/tb_volume_on_reg.png", {34, 30}},
        {"FavoritesWindow-4-2014/PopoverMute/tb_mic_on_reg.png", {30, 30}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.size, QImage(QStringLiteral(":/images/") + row.path).size()) << row.path;
}

TEST_F(NDProgramImages, EveryToolbarStateHasItsOwnFace)
{
    // The call window's toolbar stems: each state a regular and a pressed face, all different.
    const char* stems[] = {
        "participants_on", "participants_off", "chat_on",          "chat_off",
        "layout_central",  "layout_grid",      "maximize",         "restore",
        "share_off",       "share_on",         "toggle_on",        "toggle_off",
        "preview_on",      "preview_off",      "volume_on",        "volume_mute",
        "mic_on",          "mic_user_mute",    "mic_server_mute",  "mic_serveruser_mute",
        "camera_on",       "camera_useroff",   "camera_serveroff", "camera_userserveroff",
        "config",          "endcall"};
    std::vector<std::pair<QString, QImage>> faces;
    for (const char* stem : stems)
        for (const char* look : {"_reg", "_press"})
            faces.emplace_back(
                QStringLiteral("tb_%1%2.png").arg(stem, look),
                QImage(QStringLiteral(":images/toolbar/tb_%1%2.png").arg(stem, look)));
    for (const char* single :
         {"tb_participants_off_reg_disabled", "tb_chat_off_reg_disabled", "tb_mic_remote_disabled",
          "tb_camera_remote_disabled", "tb_lecture_hand_on", "tb_lecture_hand_off"})
        faces.emplace_back(QString::fromLatin1(single),
                           QImage(QStringLiteral(":images/toolbar/%1.png").arg(single)));
    for (size_t i = 0; i < faces.size(); ++i)
    {
        ASSERT_EQ(QSize(55, 47), faces[i].second.size()) << faces[i].first.toStdString();
        for (size_t j = i + 1; j < faces.size(); ++j)
            EXPECT_GT(ProgramImageDifference(faces[i].second, faces[j].second), 0)
                << faces[i].first.toStdString() << " " << faces[j].first.toStdString();
    }
}

TEST_F(NDProgramImages, TheBusyAnimationHasFramesThatDiffer)
{
    QMovie movie(QStringLiteral(":/images/loggingIn.gif"));
    ASSERT_TRUE(movie.isValid());
    ASSERT_GT(movie.frameCount(), 1);
    ASSERT_TRUE(movie.jumpToFrame(0));
    const QImage first = movie.currentImage();
    ASSERT_TRUE(movie.jumpToNextFrame());
    EXPECT_GT(ProgramImageDifference(first, movie.currentImage()), 0);
    EXPECT_GT(movie.nextFrameDelay(), 0);
}

TEST_F(NDProgramImages, ADownloadedLogoTakesTheCompiledInOnesPlace)
{
    // A data home of the test's own, left again however the test ends.
    struct DataHome
    {
        DataHome() { qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit()); }
        ~DataHome() { qunsetenv("XDG_DATA_HOME"); }
        QTemporaryDir dir;
    } home;
    ASSERT_TRUE(home.dir.isValid());
    const QString folder = NDCustomizationManager::GetResourcesFolder(false);
    // The compiled-in logo first, then a branded one of the same size in its place, for the
    // picture and for the program's icon; without the file the compiled-in one comes back.
    const QImage compiled(*NDCustomizationManager::GetImagePath(3));
    EXPECT_EQ(QImage(QStringLiteral(":/images/logo32x32.png")), compiled);
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage branded(32, 32, QImage::Format_ARGB32);
    branded.fill(QColor(200, 20, 180));
    const QString file = folder + QStringLiteral("/logo32x32.png");
    ASSERT_TRUE(branded.save(file));
    EXPECT_EQ(branded, QImage(*NDCustomizationManager::GetImagePath(3)));
    EXPECT_EQ(branded.pixel(16, 16), NDProgramIcon()
                                         .pixmap(32, 32)
                                         .toImage()
                                         .convertToFormat(QImage::Format_ARGB32)
                                         .pixel(16, 16));
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_EQ(0,
              ProgramImageDifference(compiled, QImage(*NDCustomizationManager::GetImagePath(3))));
}

namespace
{
class NDProgramImagesX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    }
    void TearDown() override
    {
        QApplication::setWindowIcon(QIcon());
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
    }
};

// The icons of _NET_WM_ICON as xprop prints them as numbers (not as its text pictures): width,
// height, then ARGB values, repeated.
std::vector<QImage> ProgramImagesNetWmIcons(WId window)
{
    const QString text =
        NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                      {QStringLiteral("-id"), QString::number(quint64(window)),
                       QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                       QStringLiteral(" = $0+"), QStringLiteral("_NET_WM_ICON")});
    const int equals = text.indexOf(QLatin1Char('='));
    std::vector<QImage> icons;
    if (equals < 0)
        return icons;
    std::vector<quint32> values;
    for (const QString& field : text.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(field.trimmed().toUInt());
    size_t at = 0;
    while (at + 2 <= values.size())
    {
        const int width = int(values[at]);
        const int height = int(values[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + size_t(width) * size_t(height) > values.size())
            break;
        QImage icon(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) icon.setPixel(x, y, values[at++]);
        icons.push_back(icon);
    }
    return icons;
}

// The picture over the colour of the screen at the child's top-left corner (where the picture is
// transparent), against the child's place in a new capture of its window: pixels that differ.
long ProgramImagesOnScreenDifference(NDXProbe& probe, QWidget* child, const QString& picture)
{
    const QRect place(child->mapTo(child->window(), QPoint(0, 0)), child->size());
    if (!probe.Capture(child->window()))
        return -1;
    const QImage image(picture);
    QImage expected(place.size(), QImage::Format_ARGB32);
    expected.fill(probe.Pixel(place.left(), place.top()));
    QPainter(&expected).drawImage(0, 0, image);
    return ProgramImageDifference(expected, probe.Captured().copy(place), 2);
}

// The rectangle of a child in its window's capture.
QRect ProgramImagesPlace(QWidget* child)
{
    return QRect(child->mapTo(child->window(), QPoint(0, 0)), child->size());
}

}  // namespace

TEST_F(NDProgramImagesX11, TheLoginWindowShowsTheLogoAndItsBusyAnimationAdvances)
{
    NDLoginWindowHarness h;
    h.window->ShowLogo();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(h.window));
    QWidget* logo = h.window->Form().LogoImage;
    const QRect place = ProgramImagesPlace(logo);
    // The logo drawn over the window's background, as the screen must show it.
    const QImage picture(QStringLiteral(":/images/logoImage.png"));
    ASSERT_EQ(QSize(195, 179), picture.size());
    NDXProbe probe;
    long differing = -1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            if (!probe.Capture(h.window))
                return false;
            // The logo's corner is transparent: there the window's background shows.
            QImage expected(place.size(), QImage::Format_ARGB32);
            expected.fill(probe.Pixel(place.left(), place.top()));
            QPainter(&expected).drawImage(0, 0, picture);
            differing = ProgramImageDifference(expected, probe.Captured().copy(place), 2);
            return differing == 0;
        },
        kProgramImagesWaitMs))
        << differing;

    // The busy animation, shown by a sign-in, changes on screen by itself.
    h.Fill(QStringLiteral("portal.example.test"), QStringLiteral("user1"), QStringLiteral("pw"));
    std::unique_ptr<NDRequestResponse> request = h.SignIn();
    ASSERT_TRUE(request != nullptr);
    QLabel* busy = nullptr;
    for (QLabel* label : h.window->findChildren<QLabel*>())
        if (label->movie() != nullptr)
            busy = label;
    ASSERT_TRUE(busy != nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return busy->isVisible(); }, kProgramImagesWaitMs));
    const QRect spinner = ProgramImagesPlace(busy);
    std::set<QByteArray> seen;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            if (probe.Capture(h.window))
            {
                const QImage area =
                    probe.Captured().copy(spinner).convertToFormat(QImage::Format_ARGB32);
                if (ProgramImageShows(area))
                    seen.insert(QByteArray(reinterpret_cast<const char*>(area.constBits()),
                                           int(area.sizeInBytes())));
            }
            return seen.size() >= 3;
        },
        kProgramImagesWaitMs))
        << seen.size();
}

TEST_F(NDProgramImagesX11, AWindowCarriesTheProgramsIcon)
{
    // The program sets its icon for every window; a window of its own shows it to the manager.
    QApplication::setWindowIcon(NDProgramIcon());
    QWidget window;
    window.resize(200, 100);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    std::vector<QImage> icons;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            icons = ProgramImagesNetWmIcons(window.winId());
            return !icons.empty();
        },
        kProgramImagesWaitMs));
    const QImage logo =
        QImage(QStringLiteral(":/images/logo32x32.png")).convertToFormat(QImage::Format_ARGB32);
    bool found = false;
    for (const QImage& icon : icons)
        if (icon.size() == logo.size())
            found = found || ProgramImageDifference(icon, logo, 2) == 0;
    EXPECT_TRUE(found) << icons.size();
}

TEST_F(NDProgramImagesX11, TheToolbarShowsADistinctFacePerButtonState)
{
    NDTestImageCache cache;
    // The microphone and camera buttons in their states, regular and pressed, as the call
    // window's toolbar gives them.
    const struct
    {
        uint state;
        const char* regular;
        const char* pressed;
    } states[] = {
        {17, "tb_mic_on_reg", "tb_mic_on_press"},
        {18, "tb_mic_user_mute_reg", "tb_mic_user_mute_press"},
        {19, "tb_mic_remote_disabled", "tb_mic_remote_disabled"},
        {21, "tb_camera_on_reg", "tb_camera_on_press"},
        {22, "tb_camera_useroff_reg", "tb_camera_useroff_press"},
        {23, "tb_camera_remote_disabled", "tb_camera_remote_disabled"},
    };
    const auto path = [](const char* name)
    { return QStringLiteral(":images/toolbar/%1.png").arg(QLatin1String(name)); };
    QWidget window;
    window.resize(120, 80);
    NDToolBarButton* button =
        new NDToolBarButton(3, states[0].state, path(states[0].regular), path(states[0].pressed));
    for (size_t i = 1; i < std::size(states); ++i)
        button->AddState(states[i].state, path(states[i].regular), path(states[i].pressed));
    button->setParent(&window);
    button->setGeometry(30, 15, 55, 47);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    NDXProbe probe;
    // The pointer away from the button: each state shows its regular face.
    ASSERT_TRUE(NDXProbe::MouseMove(&window, QPoint(5, 5)));
    for (const auto& row : states)
    {
        SCOPED_TRACE(row.regular);
        ASSERT_TRUE(button->SetState(row.state));
        long differing = -1;
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                button->update();
                differing = ProgramImagesOnScreenDifference(probe, button, path(row.regular));
                return differing == 0;
            },
            kProgramImagesWaitMs))
            << differing;
    }
    // Held down by the real mouse: the pressed face.
    ASSERT_TRUE(button->SetState(18));
    ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(27, 23)));
    ASSERT_TRUE(NDXProbe::MouseDown());
    long differing = -1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            differing =
                ProgramImagesOnScreenDifference(probe, button, path("tb_mic_user_mute_press"));
            return differing == 0;
        },
        kProgramImagesWaitMs))
        << differing;
    ASSERT_TRUE(NDXProbe::MouseMove(&window, QPoint(5, 5)));
    EXPECT_TRUE(NDXProbe::MouseUp());
}

namespace
{
// Lines across a captured area: the columns (or, transposed, the rows) at which most of the
// area's height changes by more than a few levels from the column before.
std::vector<int> ProgramImagesLinesAcross(const QImage& area, bool rows)
{
    const QImage argb = area.convertToFormat(QImage::Format_ARGB32);
    const int along = rows ? argb.height() : argb.width();
    const int across = rows ? argb.width() : argb.height();
    const auto at = [&](int a, int b) { return rows ? argb.pixel(b, a) : argb.pixel(a, b); };
    std::vector<int> lines;
    for (int a = 1; a < along; ++a)
    {
        int changed = 0;
        for (int b = 0; b < across; ++b)
        {
            const QRgb one = at(a - 1, b), other = at(a, b);
            if (std::abs(qRed(one) - qRed(other)) > 6 ||
                std::abs(qGreen(one) - qGreen(other)) > 6 ||
                std::abs(qBlue(one) - qBlue(other)) > 6)
                ++changed;
        }
        if (changed * 2 > across)
            lines.push_back(a);
    }
    return lines;
}

std::string ProgramImagesListed(const std::vector<int>& values)
{
    std::string text;
    for (int value : values) text += std::to_string(value) + " ";
    return text;
}
}  // namespace

TEST_F(NDProgramImagesX11, AClientAreaLargerThanItsTileShowsNoLines)
{
    // The client area of the program's windows under the program's style sheet, over several of
    // its background tiles in both directions, as the screen shows it.
    QFile sheet(QStringLiteral(":/qss/default.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    const QSize tile = QImage(QStringLiteral(":/images/FavoritesWindow/background.png")).size();
    ASSERT_FALSE(tile.isEmpty());
    {
        QWidget window;
        window.resize(tile.width() * 2 + 60, tile.height() + 200);
        auto* area = new QWidget(&window);
        area->setObjectName(QStringLiteral("ClientArea"));
        area->setGeometry(window.rect());
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
        NDXProbe probe;
        std::vector<int> columns{-1}, rows{-1};
        EXPECT_TRUE(QTest::qWaitFor(
            [&]
            {
                if (!probe.Capture(&window) || probe.Captured().size() != window.size())
                    return false;
                columns = ProgramImagesLinesAcross(probe.Captured(), false);
                rows = ProgramImagesLinesAcross(probe.Captured(), true);
                return columns.empty() && rows.empty();
            },
            kProgramImagesWaitMs))
            << "columns " << ProgramImagesListed(columns) << "rows " << ProgramImagesListed(rows);
    }
    qApp->setStyleSheet(QString());
}

namespace
{
// The call window on a full-HD screen with the program's own pictures.
class NDProgramImagesCallToolbarFullHdX11 : public NDProgramImagesX11
{
};
}  // namespace

TEST_F(NDProgramImagesCallToolbarFullHdX11, TheCallWindowsToolbarShowsEachMicrophoneStatesFace)
{
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    NDTestImageCache cache;
    const int liveBefore = NDRequestResponseLiveCount();
    auto* controller = new NDController(nullptr, [] { return new NDRecordingBridge; });
    QPointer<NDCallWindow> window = new NDCallWindow(nullptr, controller);
    NDCallWindowIntervals intervals;
    intervals.showFloatingToolbarAfterStart = 600000;
    intervals.showFloatingToolbarOnActivation = 600000;
    intervals.showParticipantsAfterStart = 600000;
    window->SetIntervalsForTest(intervals);
    QObject::connect(window, &NDCallWindow::SendRequest,
                     [](NDRequestResponse* request) { delete request; });
    window->setGeometry(100, 100, 1000, 700);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(window));
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(window->geometry().center()));
    window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, true);
    window->PlaceAndShowFloatingToolbar(0);
    QPointer<NDFloatingToolbar> toolbar = window->GetFloatingToolbar();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toolbar, kProgramImagesWaitMs));
    // The pointer rests on the clock, which keeps the toolbar up and hovers no button.
    QWidget* clock = toolbar->GetConferenceTimeWidget();
    ASSERT_NE(nullptr, clock);
    ASSERT_TRUE(NDXProbe::MouseMove(clock, clock->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar && toolbar->GetOpacity() >= 0.9 - 1e-9; },
                                kProgramImagesWaitMs));
    NDToolBarButton* microphone = toolbar->GetButton(8);
    ASSERT_NE(nullptr, microphone);

    // Each state's face as the X server shows it: the button's own painting of the program's
    // picture, different from the other state's.
    std::vector<QImage> faces;
    for (const int muted : {0, 1, 0})
    {
        SCOPED_TRACE(muted);
        auto* notification = new NDRequestResponseSetVolumeOrMute;
        notification->SetDeviceType(ND_VOLUME_OR_MUTE_MICROPHONE_MUTE);
        notification->SetValue(muted);
        window->OnResponse(notification);
        EXPECT_EQ(muted ? 18u : 17u, microphone->GetStateId());
        NDXProbe probe;
        ASSERT_TRUE(probe.SameAsGrab(microphone, kProgramImagesWaitMs));
        // Settled: two captures in a row show the same face.
        QImage face;
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                const QImage before = face;
                if (!probe.Capture(microphone))
                    return false;
                face = probe.Captured().copy(ProgramImagesPlace(microphone));
                return ProgramImageDifference(before, face) == 0;
            },
            kProgramImagesWaitMs));
        faces.push_back(face);
    }
    EXPECT_GT(ProgramImageDifference(faces[0], faces[1], 2), 0);
    EXPECT_GT(ProgramImageDifference(faces[1], faces[2], 2), 0);
    EXPECT_EQ(0, ProgramImageDifference(faces[0], faces[2], 2));

    delete window.data();
    delete controller->GetConfigurationWindow();
    delete controller->GetPreferencesWindow();
    delete controller->GetStatisticsWindow();
    delete controller;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

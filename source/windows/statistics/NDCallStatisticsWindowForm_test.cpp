// The call statistics window's form: its 99 items typed from the form's description (names,
// classes, parents, places, properties and texts), the order of the structure's members, and
// what set-up leaves on the form widget.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QSpacerItem>
#include <QTableWidget>
#include <QWidget>
#include <map>
#include <string>

#include "NDCallStatisticsWindowCPUGuage.h"
#include "ui_NDCallStatisticsWindow.h"

namespace
{
// The place decides two things: how the test reads the number fields a to e of a row, and which
// branch checks the row. Spacer and Layout rows are handled first and left with continue; only the
// other three reach the switch.
enum class FormPlace
{
    Geometry,  // x, y, width, height in the parent
    Cell,      // row, column of the layout
    Box,       // position (from 1) in the layout
    Layout,    // the layout of the parent widget: spacing (-1 default), margins l, t, r, b
    Spacer,
};

// A row is a plain aggregate filled in field order, so moving a field here would shift the values
// of the whole table. The numbers left over by a place are written as 0 and not read.
struct FormItem
{
    // The position of the item's pointer among the structure's members, counted from 0. The test
    // reads members[index], so inserting or moving a member means renumbering the rows after it.
    int index;
    // The object name, which serves three times: to find the object in the form, as the key into
    // kCaptions and kGroupTitles, and as the trace text of a failure.
    const char* name;
    // Compared with the object's own meta-object, so it must be the exact class and not a base
    // class.
    const char* className;
    const char* parent;  // the parent widget, or for a layout the widget it lays out
    FormPlace place;
    // For a Spacer, a is the position in the layout and b and c are the width and height of its
    // size hint. Row 40 thus reads: third in horizontalLayout, 74 by 21.
    int a, b, c, d, e;   // geometry; row and column; box position; spacing and margins
    // Null for Geometry and Layout rows, whose branches do not read it; the other three places
    // look the layout up by this name.
    const char* layout;  // the layout of a cell or box
};

// Marks a spacing or margin that the form leaves to the style. It can share the int fields because
// the spacings and margins given in the table are 0 or more.
constexpr int kDefault = -1;

// Typed from the form's tables, in member order.
const FormItem kFormItems[] = {
    {0, "ClientArea", "QWidget", "NDCallStatisticsWindow", FormPlace::Geometry, 0, 0, 1092, 571, 0,
     nullptr},
    {1, "verticalLayout_2", "QVBoxLayout", "ClientArea", FormPlace::Layout, 0, 0, 0, 0, 0, nullptr},
    {2, "Content", "QWidget", "ClientArea", FormPlace::Box, 1, 0, 0, 0, 0, "verticalLayout_2"},
    {3, "verticalLayout_5", "QVBoxLayout", "Content", FormPlace::Layout, 0, 0, 0, 0, 0, nullptr},
    {4, "StatisticsWindowClient", "QWidget", "Content", FormPlace::Box, 1, 0, 0, 0, 0,
     "verticalLayout_5"},
    {5, "verticalLayout_3", "QVBoxLayout", "StatisticsWindowClient", FormPlace::Layout, 0, 5, 5, 5,
     0, nullptr},
    {6, "BottomWidget", "QWidget", "StatisticsWindowClient", FormPlace::Box, 1, 0, 0, 0, 0,
     "verticalLayout_3"},
    {7, "verticalLayout_4", "QVBoxLayout", "BottomWidget", FormPlace::Layout, 3, 0, 0, 0, 0,
     nullptr},
    {8, "StatisticsWidget", "QWidget", "BottomWidget", FormPlace::Box, 1, 0, 0, 0, 0,
     "verticalLayout_4"},
    {9, "widgetLeftContainer", "QWidget", "StatisticsWidget", FormPlace::Geometry, 10, 10, 430, 281,
     0, nullptr},
    {10, "groupBoxBandwidth", "QGroupBox", "widgetLeftContainer", FormPlace::Geometry, 10, 10, 411,
     205, 0, nullptr},
    {11, "groupBoxTrasmitMax_2", "QGroupBox", "groupBoxBandwidth", FormPlace::Geometry, 10, 20, 381,
     87, 0, nullptr},
    {12, "gridLayout", "QGridLayout", "groupBoxTrasmitMax_2", FormPlace::Layout, kDefault, kDefault,
     kDefault, kDefault, kDefault, nullptr},
    {13, "label_117", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 0, 0, 0, 0, 0,
     "gridLayout"},
    {14, "label_118", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 0, 1, 0, 0, 0,
     "gridLayout"},
    {15, "label_119", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 0, 2, 0, 0, 0,
     "gridLayout"},
    {16, "label_121", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 0, 3, 0, 0, 0,
     "gridLayout"},
    {17, "label_123", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 0, 4, 0, 0, 0,
     "gridLayout"},
    {18, "labelBandwidthSendTotalAvailable", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 1,
     0, 0, 0, 0, "gridLayout"},
    {19, "labelBandwidthSendTotalActual", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 1, 1,
     0, 0, 0, "gridLayout"},
    {20, "labelBandwidthSendVideoActual", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 1, 2,
     0, 0, 0, "gridLayout"},
    {21, "labelBandwidthSendAudioActual", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 1, 3,
     0, 0, 0, "gridLayout"},
    {22, "labelBandwidthSendAppActual", "QLabel", "groupBoxTrasmitMax_2", FormPlace::Cell, 1, 4, 0,
     0, 0, "gridLayout"},
    {23, "groupBox", "QGroupBox", "groupBoxBandwidth", FormPlace::Geometry, 10, 108, 381, 87, 0,
     nullptr},
    {24, "gridLayout_2", "QGridLayout", "groupBox", FormPlace::Layout, kDefault, kDefault, kDefault,
     kDefault, kDefault, nullptr},
    {25, "label_126", "QLabel", "groupBox", FormPlace::Cell, 0, 0, 0, 0, 0, "gridLayout_2"},
    {26, "label_127", "QLabel", "groupBox", FormPlace::Cell, 0, 1, 0, 0, 0, "gridLayout_2"},
    {27, "label_128", "QLabel", "groupBox", FormPlace::Cell, 0, 2, 0, 0, 0, "gridLayout_2"},
    {28, "label_130", "QLabel", "groupBox", FormPlace::Cell, 0, 3, 0, 0, 0, "gridLayout_2"},
    {29, "label_132", "QLabel", "groupBox", FormPlace::Cell, 0, 4, 0, 0, 0, "gridLayout_2"},
    {30, "labelBandwidthReceiveTotalAvailable", "QLabel", "groupBox", FormPlace::Cell, 1, 0, 0, 0,
     0, "gridLayout_2"},
    {31, "labelBandwidthReceiveTotalActual", "QLabel", "groupBox", FormPlace::Cell, 1, 1, 0, 0, 0,
     "gridLayout_2"},
    {32, "labelBandwidthReceiveVideoActual", "QLabel", "groupBox", FormPlace::Cell, 1, 2, 0, 0, 0,
     "gridLayout_2"},
    {33, "labelBandwidthReceiveAudioActual", "QLabel", "groupBox", FormPlace::Cell, 1, 3, 0, 0, 0,
     "gridLayout_2"},
    {34, "labelBandwidthReceiveAppActual", "QLabel", "groupBox", FormPlace::Cell, 1, 4, 0, 0, 0,
     "gridLayout_2"},
    {35, "groupBoxTrasmitMax", "QGroupBox", "widgetLeftContainer", FormPlace::Geometry, 10, 224,
     411, 44, 0, nullptr},
    {36, "layoutWidget", "QWidget", "groupBoxTrasmitMax", FormPlace::Geometry, 20, 10, 361, 27, 0,
     nullptr},
    {37, "horizontalLayout", "QHBoxLayout", "layoutWidget", FormPlace::Layout, kDefault, 0, 0, 0, 0,
     nullptr},
    {38, "label_115", "QLabel", "layoutWidget", FormPlace::Box, 1, 0, 0, 0, 0, "horizontalLayout"},
    {39, "comboVideoSend", "QComboBox", "layoutWidget", FormPlace::Box, 2, 0, 0, 0, 0,
     "horizontalLayout"},
    {40, "horizontalSpacer", "QSpacerItem", "layoutWidget", FormPlace::Spacer, 3, 74, 21, 0, 0,
     "horizontalLayout"},
    {41, "label_116", "QLabel", "layoutWidget", FormPlace::Box, 4, 0, 0, 0, 0, "horizontalLayout"},
    {42, "comboVideoRecv", "QComboBox", "layoutWidget", FormPlace::Box, 5, 0, 0, 0, 0,
     "horizontalLayout"},
    {43, "widgetRightContainer", "QWidget", "StatisticsWidget", FormPlace::Geometry, 450, 10, 621,
     381, 0, nullptr},
    {44, "groupBox_Participants", "QGroupBox", "widgetRightContainer", FormPlace::Geometry, 8, 10,
     601, 351, 0, nullptr},
    {45, "tableParticipants", "QTableWidget", "groupBox_Participants", FormPlace::Geometry, 9, 30,
     581, 311, 0, nullptr},
    {46, "widgetLeftContainer_2", "QWidget", "StatisticsWidget", FormPlace::Geometry, 10, 300, 430,
     161, 0, nullptr},
    {47, "groupBoxVideoStats", "QGroupBox", "widgetLeftContainer_2", FormPlace::Geometry, 10, 10,
     411, 141, 0, nullptr},
    {48, "layoutWidget_2", "QWidget", "groupBoxVideoStats", FormPlace::Geometry, 10, 28, 371, 92, 0,
     nullptr},
    {49, "gridLayout_3", "QGridLayout", "layoutWidget_2", FormPlace::Layout, kDefault, 0, 0, 0, 0,
     nullptr},
    {50, "label_146", "QLabel", "layoutWidget_2", FormPlace::Cell, 0, 0, 0, 0, 0, "gridLayout_3"},
    {51, "labelVideoResolution", "QLabel", "layoutWidget_2", FormPlace::Cell, 0, 1, 0, 0, 0,
     "gridLayout_3"},
    {52, "label_148", "QLabel", "layoutWidget_2", FormPlace::Cell, 0, 2, 0, 0, 0, "gridLayout_3"},
    {53, "labelVideoIFrame", "QLabel", "layoutWidget_2", FormPlace::Cell, 0, 3, 0, 0, 0,
     "gridLayout_3"},
    {54, "label_151", "QLabel", "layoutWidget_2", FormPlace::Cell, 0, 4, 0, 0, 0, "gridLayout_3"},
    {55, "labelVideoRtt", "QLabel", "layoutWidget_2", FormPlace::Cell, 0, 5, 0, 0, 0,
     "gridLayout_3"},
    {56, "label_147", "QLabel", "layoutWidget_2", FormPlace::Cell, 1, 0, 0, 0, 0, "gridLayout_3"},
    {57, "labelVideoFps", "QLabel", "layoutWidget_2", FormPlace::Cell, 1, 1, 0, 0, 0,
     "gridLayout_3"},
    {58, "label_149", "QLabel", "layoutWidget_2", FormPlace::Cell, 1, 2, 0, 0, 0, "gridLayout_3"},
    {59, "labelVideoFIRs", "QLabel", "layoutWidget_2", FormPlace::Cell, 1, 3, 0, 0, 0,
     "gridLayout_3"},
    {60, "label_152", "QLabel", "layoutWidget_2", FormPlace::Cell, 1, 4, 0, 0, 0, "gridLayout_3"},
    {61, "labelVideoPing", "QLabel", "layoutWidget_2", FormPlace::Cell, 1, 5, 0, 0, 0,
     "gridLayout_3"},
    {62, "label_153", "QLabel", "layoutWidget_2", FormPlace::Cell, 2, 0, 0, 0, 0, "gridLayout_3"},
    {63, "labelVideoLayers", "QLabel", "layoutWidget_2", FormPlace::Cell, 2, 1, 0, 0, 0,
     "gridLayout_3"},
    {64, "label_150", "QLabel", "layoutWidget_2", FormPlace::Cell, 2, 2, 0, 0, 0, "gridLayout_3"},
    {65, "labelVideoNacks", "QLabel", "layoutWidget_2", FormPlace::Cell, 2, 3, 0, 0, 0,
     "gridLayout_3"},
    {66, "widgetLeftContainer_3", "QWidget", "StatisticsWidget", FormPlace::Geometry, 10, 470, 430,
     81, 0, nullptr},
    {67, "groupBoxCpu_2", "QGroupBox", "widgetLeftContainer_3", FormPlace::Geometry, 10, 10, 411,
     61, 0, nullptr},
    {68, "layoutWidget1", "QWidget", "groupBoxCpu_2", FormPlace::Geometry, 120, 30, 141, 22, 0,
     nullptr},
    {69, "gridLayout_4", "QGridLayout", "layoutWidget1", FormPlace::Layout, kDefault, 0, 0, 0, 0,
     nullptr},
    {70, "labelAudioEchoCoupling", "QLabel", "layoutWidget1", FormPlace::Cell, 0, 1, 0, 0, 0,
     "gridLayout_4"},
    {71, "label_144", "QLabel", "layoutWidget1", FormPlace::Cell, 0, 0, 0, 0, 0, "gridLayout_4"},
    {72, "widgetLeftContainer_4", "QWidget", "StatisticsWidget", FormPlace::Geometry, 640, 400, 430,
     151, 0, nullptr},
    {73, "groupBoxRateShaper", "QGroupBox", "widgetLeftContainer_4", FormPlace::Geometry, 10, 10,
     411, 131, 0, nullptr},
    {74, "groupBox_20", "QGroupBox", "groupBoxRateShaper", FormPlace::Geometry, 10, 30, 51, 91, 0,
     nullptr},
    {75, "label_135", "QLabel", "groupBox_20", FormPlace::Geometry, 10, 40, 46, 13, 0, nullptr},
    {76, "label_136", "QLabel", "groupBox_20", FormPlace::Geometry, 10, 60, 41, 16, 0, nullptr},
    {77, "groupBox_21", "QGroupBox", "groupBoxRateShaper", FormPlace::Geometry, 60, 30, 211, 91, 0,
     nullptr},
    {78, "label_137", "QLabel", "groupBox_21", FormPlace::Geometry, 160, 20, 51, 16, 0, nullptr},
    {79, "label_138", "QLabel", "groupBox_21", FormPlace::Geometry, 10, 20, 41, 16, 0, nullptr},
    {80, "label_139", "QLabel", "groupBox_21", FormPlace::Geometry, 60, 20, 41, 16, 0, nullptr},
    {81, "label_140", "QLabel", "groupBox_21", FormPlace::Geometry, 110, 20, 23, 16, 0, nullptr},
    {82, "labelRateShaperAppNormalFrms", "QLabel", "groupBox_21", FormPlace::Geometry, 110, 60, 41,
     16, 0, nullptr},
    {83, "labelRateShaperAppNormalDrop", "QLabel", "groupBox_21", FormPlace::Geometry, 160, 60, 41,
     16, 0, nullptr},
    {84, "labelRateShaperVideoNormalPacket", "QLabel", "groupBox_21", FormPlace::Geometry, 60, 40,
     41, 16, 0, nullptr},
    {85, "labelRateShaperVideoNormalFrms", "QLabel", "groupBox_21", FormPlace::Geometry, 110, 40,
     41, 16, 0, nullptr},
    {86, "labelRateShaperVideoNormalDrop", "QLabel", "groupBox_21", FormPlace::Geometry, 160, 40,
     41, 16, 0, nullptr},
    {87, "labelRateShaperVideoNormalDelay", "QLabel", "groupBox_21", FormPlace::Geometry, 10, 40,
     41, 16, 0, nullptr},
    {88, "labelRateShaperAppNormalDelay", "QLabel", "groupBox_21", FormPlace::Geometry, 10, 60, 41,
     16, 0, nullptr},
    {89, "labelRateShaperAppNormalPacket", "QLabel", "groupBox_21", FormPlace::Geometry, 60, 60, 41,
     16, 0, nullptr},
    {90, "groupBox_22", "QGroupBox", "groupBoxRateShaper", FormPlace::Geometry, 270, 30, 121, 91, 0,
     nullptr},
    {91, "label_141", "QLabel", "groupBox_22", FormPlace::Geometry, 140, 10, 31, 20, 0, nullptr},
    {92, "label_142", "QLabel", "groupBox_22", FormPlace::Geometry, 70, 20, 51, 14, 0, nullptr},
    {93, "label_143", "QLabel", "groupBox_22", FormPlace::Geometry, 10, 20, 52, 14, 0, nullptr},
    {94, "labelRateShaperVideoRetransmitDelay", "QLabel", "groupBox_22", FormPlace::Geometry, 10,
     40, 41, 16, 0, nullptr},
    {95, "labelRateShaperVideoRetransmitPacket", "QLabel", "groupBox_22", FormPlace::Geometry, 70,
     40, 41, 16, 0, nullptr},
    {96, "labelRateShaperAppRetransmitDelay", "QLabel", "groupBox_22", FormPlace::Geometry, 10, 60,
     41, 16, 0, nullptr},
    {97, "labelRateShaperAppRetransmitPacket", "QLabel", "groupBox_22", FormPlace::Geometry, 70, 60,
     41, 16, 0, nullptr},
    {98, "CPUWidget", "NDCallStatisticsWindowCPUGuage", "StatisticsWidget", FormPlace::Geometry,
     470, 400, 150, 156, 0, nullptr},
};

// The texts: captions and group titles as the form gives them; every other label of the form is
// a value label.
const std::map<std::string, std::string> kCaptions = {
    {"label_117", "Available"}, {"label_118", "Actual"},     {"label_119", "Video:"},
    {"label_121", "Audio:"},    {"label_123", "App:"},       {"label_126", "Available"},
    {"label_127", "Actual"},    {"label_128", "Video:"},     {"label_130", "Audio:"},
    {"label_132", "App:"},      {"label_115", "Video Send"}, {"label_116", "Receive"},
    {"label_146", "W x H:"},    {"label_148", "IFrame:"},    {"label_151", "RTT:"},
    {"label_147", "FPS:"},      {"label_149", "FIRs:"},      {"label_152", "Ping:"},
    {"label_153", "Layers:"},   {"label_150", "NACKs:"},     {"label_144", "Echo Coupling:"},
    {"label_135", "Video:"},    {"label_136", "App:"},       {"label_137", "Drop"},
    {"label_138", "Delay"},     {"label_139", "Packets"},    {"label_140", "Frms"},
    {"label_141", "Drop"},      {"label_142", "Packets"},    {"label_143", "Delay"},
};
// Every group box of the form needs an entry, including groupBoxTrasmitMax with its empty title:
// the test asserts that the name is present before it reads the title. A label without a caption,
// by contrast, is simply taken for a value label.
const std::map<std::string, std::string> kGroupTitles = {
    {"groupBoxBandwidth", "Bandwidth (kbps)"},
    {"groupBoxTrasmitMax_2", "Send"},
    {"groupBox", "Receive"},
    {"groupBoxTrasmitMax", ""},
    {"groupBox_Participants", "Number of participants:"},
    {"groupBoxVideoStats", "Video Stats"},
    {"groupBoxCpu_2", "Audio Stats"},
    {"groupBoxRateShaper", "Rate Shaper"},
    {"groupBox_20", "Source"},
    {"groupBox_21", "Normal"},
    {"groupBox_22", "Retransmit"},
};

// Layouts have no place in the tree of widgets but are QObject children of the widget they lay
// out, so a search by object name reaches them.
QLayout* LayoutNamed(QWidget& form, const char* name)
{
    // The search is recursive and gives null when no layout has the name, so callers assert on the
    // result before using it.
    return form.findChild<QLayout*>(QString::fromLatin1(name));
}

// The layout slot of a widget or of the spacer.
int BoxPosition(QLayout* layout, const FormItem& item, QSpacerItem* spacer)
{
    // The layout's own indexes start at 0 and the table's positions at 1, hence i + 1 below. In
    // horizontalLayout the entries are label_115, comboVideoSend, the spacer, label_116 and
    // comboVideoRecv, so the spacer is found at i = 2 and reported as 3.
    for (int i = 0; i < layout->count(); ++i)
    {
        QLayoutItem* entry = layout->itemAt(i);
        // A spacer item is no QObject and has no name, so it is recognised by its pointer. A
        // widget entry is matched by name, after a null check, because widget() is null for the
        // spacer's own entry.
        if (item.place == FormPlace::Spacer
                ? entry->spacerItem() == spacer
                : entry->widget() != nullptr &&
                      entry->widget()->objectName() == QLatin1String(item.name))
            return i + 1;
    }
    // 0 is no valid position, so an item missing from the layout fails the comparison with the
    // table.
    return 0;
}
}  // namespace

// Every item of the table, then the members: the structure holds exactly the 99 pointers, in the
// table's order.
TEST(NDCallStatisticsWindowForm, ItemsAsTheFormDescribesThem)
{
    // The form is left unnamed here, and set-up gives it its name; the second test covers a form
    // that already has one.
    QWidget form;
    Ui_NDCallStatisticsWindow ui;
    ui.setupUi(&form);

    EXPECT_EQ("NDCallStatisticsWindow", form.objectName().toStdString());
    // The form is 570 high while row 0 places ClientArea with a height of 571. No layout on the
    // form adjusts the child, so both numbers hold side by side.
    EXPECT_EQ(QSize(1092, 570), form.size());
    // Equal minimum and maximum sizes keep the window from being resized, whatever the size policy
    // says.
    EXPECT_EQ(QSize(1092, 570), form.minimumSize());
    EXPECT_EQ(QSize(1092, 570), form.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, form.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, form.sizePolicy().verticalPolicy());
    EXPECT_EQ("Conference Status", form.windowTitle().toStdString());

    // The cast below treats the structure as an array of pointers. This holds only while it has no
    // other data, no padding and no virtual functions: with 8-byte pointers the size must be 99 *
    // 8 = 792 bytes. A new member stops the build here.
    static_assert(sizeof(Ui_NDCallStatisticsWindow) == 99 * sizeof(void*));
    // Reads the members by number instead of by name, which is what lets one loop check their
    // order. members[0] is ClientArea and members[98] is CPUWidget.
    const void* const* members = reinterpret_cast<const void* const*>(&ui);
    // Together with the size check this ties one row to one member; a row forgotten in the table
    // would otherwise leave its member unchecked without notice.
    ASSERT_EQ(99u, std::size(kFormItems));
    for (const FormItem& item : kFormItems)
    {
        // All rows run through the same lines, so without the name a failure would not tell which
        // item it belongs to.
        SCOPED_TRACE(item.name);
        const QString name = QString::fromLatin1(item.name);
        // Compared below with the object found by name, so two members swapped in the structure
        // are noticed even if both objects are correct in themselves.
        const void* member = members[item.index];
        // The spacer cannot be found by name in the form, so it is the one item reached through
        // its named member, which is then compared with the member at its index.
        if (item.place == FormPlace::Spacer)
        {
            EXPECT_EQ(static_cast<const void*>(ui.horizontalSpacer), member);
            QLayout* layout = LayoutNamed(form, item.layout);
            ASSERT_NE(nullptr, layout);
            EXPECT_EQ(item.a, BoxPosition(layout, item, ui.horizontalSpacer));
            EXPECT_EQ(QSize(item.b, item.c), ui.horizontalSpacer->sizeHint());
            EXPECT_EQ(QSizePolicy::Expanding, ui.horizontalSpacer->sizePolicy().horizontalPolicy());
            EXPECT_EQ(QSizePolicy::Minimum, ui.horizontalSpacer->sizePolicy().verticalPolicy());
            // The spacer has no parent widget, class name or text, so none of the checks further
            // down can apply to it.
            continue;
        }
        // Layout rows check three things: the object and its class, the widget it lays out, and
        // its spacing and margins.
        if (item.place == FormPlace::Layout)
        {
            QLayout* layout = LayoutNamed(form, item.name);
            ASSERT_NE(nullptr, layout);
            EXPECT_EQ(static_cast<const void*>(layout), member);
            EXPECT_STREQ(item.className, layout->metaObject()->className());
            ASSERT_NE(nullptr, layout->parentWidget());
            EXPECT_EQ(item.parent, layout->parentWidget()->objectName().toStdString());
            // The layout must be the one installed on its parent widget. parentWidget() alone
            // would also be right for a layout nested in another layout.
            EXPECT_EQ(layout, layout->parentWidget()->layout());
            const QMargins margins = layout->contentsMargins();
            // Defaults as the style gives them to a layout inside a window.
            QWidget probeWindow;
            // The probe is a child of another widget because a style may give a window's layout
            // other margins than a child widget's. Reading the defaults from a live layout keeps
            // the test independent of the style in use.
            QWidget probe(&probeWindow);
            QGridLayout defaults(&probe);
            // Spacing and margins are judged separately, since a row may give one and leave the
            // other: horizontalLayout has default spacing with margins 0, gridLayout has both by
            // default, and verticalLayout_3 has spacing 0 with margins 5, 5, 5, 0.
            if (item.a != kDefault)
                EXPECT_EQ(item.a, layout->spacing());
            else
                EXPECT_EQ(defaults.spacing(), layout->spacing());
            // Only the left margin is tested for the default, so a row must either give all four
            // margins or put kDefault in b.
            if (item.b != kDefault)
                EXPECT_EQ(QMargins(item.b, item.c, item.d, item.e), margins);
            else
                EXPECT_EQ(defaults.contentsMargins(), margins);
            // A layout is no widget, so the search for a widget below would come back null.
            continue;
        }
        // The search covers the whole form and returns one match, so names must be unique. If two
        // widgets shared one, the pointer comparison below would fail for at least one of their
        // rows.
        QWidget* widget = form.findChild<QWidget*>(name);
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(static_cast<const void*>(widget), member);
        // metaObject() is virtual and gives the object's real class. For row 98 this shows that
        // set-up built the gauge class itself and not a plain QWidget in its place.
        EXPECT_STREQ(item.className, widget->metaObject()->className());
        ASSERT_NE(nullptr, widget->parentWidget());
        // The immediate parent is compared, not the layout: adding a widget to a layout makes it a
        // child of the widget that the layout is installed on. Thus label_117 in gridLayout has
        // groupBoxTrasmitMax_2 as its parent.
        EXPECT_EQ(item.parent, widget->parentWidget()->objectName().toStdString());
        switch (item.place)
        {
            case FormPlace::Geometry:
                // The form is never shown, and these widgets are in no layout, so the rectangle is
                // still exactly what set-up gave. Positions are relative to the parent: groupBox
                // starts at 108 within groupBoxBandwidth, not within the form.
                EXPECT_EQ(QRect(item.a, item.b, item.c, item.d), widget->geometry());
                // A widget placed by geometry is in no layout.
                if (widget->parentWidget()->layout() != nullptr)
                {
                    // indexOf gives -1 for a widget the layout does not hold. If a layout did hold
                    // it, activating that layout would overwrite the geometry just checked.
                    EXPECT_EQ(-1, widget->parentWidget()->layout()->indexOf(widget));
                }
                break;
            case FormPlace::Cell:
            {
                // The cast gives null both for a layout that was not found and for one that is no
                // grid, so the single assertion below covers both cases.
                auto* grid = qobject_cast<QGridLayout*>(LayoutNamed(form, item.layout));
                ASSERT_NE(nullptr, grid);
                const int at = grid->indexOf(widget);
                // A widget missing from the grid gives -1, which must not be passed on to
                // getItemPosition and itemAt below; itemAt would return null for it.
                ASSERT_GE(at, 0);
                // The starting values match no cell and no span of the table, so a position that
                // was never filled in cannot pass for a right one.
                int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
                EXPECT_EQ(item.a, row);
                EXPECT_EQ(item.b, column);
                EXPECT_EQ(1, rowSpan);
                EXPECT_EQ(1, columnSpan);
                // An empty alignment lets the label fill its cell; with one set, it would shrink
                // towards its size hint.
                EXPECT_EQ(Qt::Alignment(), grid->itemAt(at)->alignment());
                break;
            }
            case FormPlace::Box:
            {
                QLayout* layout = LayoutNamed(form, item.layout);
                ASSERT_NE(nullptr, layout);
                // No spacer is passed because a Box row is matched by name.
                EXPECT_EQ(item.a, BoxPosition(layout, item, nullptr));
                auto* box = qobject_cast<QBoxLayout*>(layout);
                ASSERT_NE(nullptr, box);
                // The stretch is asked for by an index from 0 and the table counts from 1:
                // comboVideoRecv at position 5 is stretch index 4. With stretch 0 throughout, the
                // widgets' size policies share out the room.
                EXPECT_EQ(0, box->stretch(item.a - 1));
                break;
            }
            // Layout and Spacer rows have already left the loop body with continue, so nothing
            // remains for them here.
            default:
                break;
        }
        // The text checks apply on top of the place checks, to labels in cells, in boxes and
        // placed by geometry alike.
        if (auto* label = qobject_cast<QLabel*>(widget))
        {
            // Presence in kCaptions alone decides the kind of label. A new caption missing from
            // the map would be tested as a value label and fail on its text and its frame.
            const auto caption = kCaptions.find(item.name);
            if (caption != kCaptions.end())
            {
                EXPECT_EQ(caption->second, label->text().toStdString());
                EXPECT_EQ(QFrame::NoFrame, label->frameShape());
            }
            else
            {
                // A value label.
                EXPECT_EQ(item.index == 51 ? "0 x 0" : "0", label->text().toStdString());
                // The sunken box is what sets a value apart from its caption, which has no frame.
                EXPECT_EQ(QFrame::Box, label->frameShape());
                EXPECT_EQ(QFrame::Sunken, label->frameShadow());
                // AlignTrailing has the same value as AlignRight in Qt, so the sum amounts to
                // right-aligned and vertically centred.
                EXPECT_EQ(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter,
                          label->alignment());
            }
        }
        if (auto* group = qobject_cast<QGroupBox*>(widget))
        {
            // The assertion guards at() below, which throws for an unknown name and would end the
            // test without a useful message.
            ASSERT_EQ(1u, kGroupTitles.count(item.name));
            EXPECT_EQ(kGroupTitles.at(item.name), group->title().toStdString());
        }
    }
    // 11 group titles and 61 labels: 30 captions and 31 value labels.
    EXPECT_EQ(61, form.findChildren<QLabel*>().size());
    // The loop shows that every listed item exists; the totals show the reverse, that the form
    // holds no label or group box beyond the table.
    EXPECT_EQ(11, form.findChildren<QGroupBox*>().size());
}

// The properties beyond place and text.
TEST(NDCallStatisticsWindowForm, PropertiesOfTheForm)
{
    QWidget form;
    // The name is given before set-up, which must leave it alone: only an unnamed form receives
    // the default name.
    form.setObjectName(QStringLiteral("Preset"));
    Ui_NDCallStatisticsWindow ui;
    ui.setupUi(&form);
    EXPECT_EQ("Preset", form.objectName().toStdString());

    // Returns both directions as one pair, so a single comparison covers them.
    auto policy = [](QWidget* widget)
    {
        return std::make_pair(widget->sizePolicy().horizontalPolicy(),
                              widget->sizePolicy().verticalPolicy());
    };
    const auto preferred = std::make_pair(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A table widget starts with an Expanding policy, being a scroll area, so for
    // tableParticipants the check shows that set-up really changed it. The casts give the list one
    // element type.
    for (QWidget* widget :
         {static_cast<QWidget*>(ui.Content), static_cast<QWidget*>(ui.StatisticsWindowClient),
          static_cast<QWidget*>(ui.labelBandwidthSendTotalAvailable),
          static_cast<QWidget*>(ui.tableParticipants)})
    {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_EQ(preferred, policy(widget));
        EXPECT_EQ(0, widget->sizePolicy().horizontalStretch());
        EXPECT_EQ(0, widget->sizePolicy().verticalStretch());
    }
    // The three nested containers each ask for the form's full height of 570 and leave the width
    // free.
    for (QWidget* widget :
         {static_cast<QWidget*>(ui.StatisticsWindowClient), static_cast<QWidget*>(ui.BottomWidget),
          static_cast<QWidget*>(ui.StatisticsWidget)})
        EXPECT_EQ(QSize(0, 570), widget->minimumSize()) << widget->objectName().toStdString();

    // Child widgets without a font of their own inherit this one; the table below sets its own and
    // differs in family and size.
    const QFont statistics = ui.StatisticsWidget->font();
    EXPECT_EQ(11, statistics.pointSize());
    EXPECT_FALSE(statistics.bold());
    // Weight 50 of the old scale is today's Normal.
    EXPECT_EQ(QFont::Normal, statistics.weight());
    EXPECT_FALSE(ui.StatisticsWidget->autoFillBackground());

    // family() gives the name that was asked for, so the check holds even where that font is not
    // installed.
    EXPECT_EQ("OpenSymbol", ui.tableParticipants->font().family().toStdString());
    EXPECT_EQ(8, ui.tableParticipants->font().pointSize());
    EXPECT_EQ(Qt::ScrollBarAlwaysOn, ui.tableParticipants->horizontalScrollBarPolicy());
    // The form leaves the table without columns; the window's constructor adds its eight columns
    // and their titles.
    EXPECT_EQ(0, ui.tableParticipants->columnCount());
    EXPECT_EQ(0, ui.tableParticipants->rowCount());

    // The entries of both selectors come from the window as well, eight to send and six to
    // receive, so nothing may be in the lists here.
    EXPECT_EQ(0, ui.comboVideoSend->count());
    EXPECT_EQ(0, ui.comboVideoRecv->count());
    EXPECT_EQ(0, ui.comboVideoSend->minimumContentsLength());
    EXPECT_FALSE(ui.groupBox_20->isFlat());

    // The Retransmit group's "Drop" lies wholly beyond its group box, which shows no part of it.
    EXPECT_GE(ui.label_141->x(), ui.groupBox_22->width());
    EXPECT_FALSE(ui.groupBox_22->rect().intersects(ui.label_141->geometry()));
    // The gauge is no child of the audio group.
    EXPECT_EQ(ui.StatisticsWidget, ui.CPUWidget->parentWidget());
}

// The call window's form: the widget tree with its sizes and layouts, the texts in both
// languages, and what set-up leaves on a plain widget.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMetaMethod>
#include <QSpacerItem>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NDTestPath.h"
#include "ui_NDCallWindow.h"

namespace
{
// No real size policy has the value -1, so it can mark a row whose policy is left unchecked. The
// form test looks at the first half of the pair to decide, which is why kAnyPolicy fills both
// halves.
const QSizePolicy::Policy kAny = QSizePolicy::Policy(-1);
const std::pair<QSizePolicy::Policy, QSizePolicy::Policy> kAnyPolicy{kAny, kAny};

// What one widget must look like right after setupUi. The name is also the key for findChild, so
// it must be unique in the tree and in the table.
struct WidgetRow
{
    const char* name;
    const char* className;
    // Object name of the direct parent. For the top rows this is the window itself, which setupUi
    // names because Form leaves it unnamed.
    const char* parent;
    // A filled rectangle is a position the form sets by hand, and it is compared before any layout
    // has run.
    QRect geometry;  // null: placed by a layout
    std::pair<QSizePolicy::Policy, QSizePolicy::Policy> policy;
    QSize minimum;
    // Both size limits are compared for each row, so a row without limits of its own states the
    // toolkit's defaults: 0 by 0 for the minimum and 16777215 by 16777215 for the maximum.
    QSize maximum;
};

// Typed from the form's description: every widget below the window in tree order.
const WidgetRow kWidgets[] = {
    {"MainContent", "QWidget", "NDCallWindow", QRect(), kAnyPolicy, QSize(0, 0),
     QSize(16777215, 16777215)},
    {"Attendees",
     "QWidget",
     "MainContent",
     QRect(),
     {QSizePolicy::Fixed, QSizePolicy::Expanding},
     QSize(0, 0),
     QSize(0, 16777215)},
    {"AttendeeSearch",
     "QWidget",
     "Attendees",
     QRect(0, 0, 300, 356),
     {QSizePolicy::Fixed, QSizePolicy::Expanding},
     QSize(300, 0),
     QSize(300, 16777215)},
    {"VerticalSpacer",
     "QWidget",
     "AttendeeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 0),
     QSize(0, 0)},
    {"attendees_search",
     "QWidget",
     "AttendeeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 80),
     QSize(16777215, 80)},
    {"attendeeSearchBar", "NDSearchBarControl", "attendees_search", QRect(6, 4, 215, 32),
     kAnyPolicy, QSize(0, 32), QSize(16777215, 32)},
    {"emailButton",
     "NDImageButton",
     "attendees_search",
     QRect(224, 4, 32, 32),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(32, 32),
     QSize(32, 32)},
    {"InviteButton",
     "NDImageButton",
     "attendees_search",
     QRect(258, 4, 32, 32),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(32, 32),
     QSize(32, 32)},
    {"AttendeesLabel", "QLabel", "attendees_search", QRect(14, 52, 137, 20), kAnyPolicy,
     QSize(0, 0), QSize(16777215, 16777215)},
    {"attendees_list_pane",
     "QWidget",
     "AttendeeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Expanding},
     QSize(0, 0),
     QSize(16777215, 16777215)},
    {"AttendeesList", "NDControlsListView", "attendees_list_pane", QRect(), kAnyPolicy, QSize(0, 0),
     QSize(16777215, 16777215)},
    {"attendees_status",
     "QWidget",
     "AttendeeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 112),
     QSize(16777215, 112)},
    {"DTMFButton",
     "NDImageButton",
     "attendees_status",
     QRect(29, 4, 43, 20),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(43, 20),
     QSize(43, 20)},
    {"ManageButton",
     "NDImageButton",
     "attendees_status",
     QRect(73, 4, 20, 20),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(20, 20),
     QSize(20, 20)},
    {"LockRoomButton", "NDImageButton", "attendees_status", QRect(8, 4, 20, 20), kAnyPolicy,
     QSize(20, 20), QSize(20, 20)},
    {"ActiveSpeakerLabel3", "QLabel", "attendees_status", QRect(50, 70, 180, 32), kAnyPolicy,
     QSize(0, 0), QSize(16777215, 16777215)},
    {"ActiveSpeakerLabel1", "QLabel", "attendees_status", QRect(50, 30, 180, 32), kAnyPolicy,
     QSize(0, 0), QSize(16777215, 16777215)},
    {"ActiveSpeakerLabel2", "QLabel", "attendees_status", QRect(50, 50, 180, 32), kAnyPolicy,
     QSize(0, 0), QSize(16777215, 16777215)},
    {"ActiveSpeakerButton",
     "NDImageButton",
     "attendees_status",
     QRect(8, 30, 32, 32),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(32, 32),
     QSize(32, 32)},
    {"ActiveSpeakerButton_2",
     "NDImageButton",
     "attendees_status",
     QRect(8, 50, 32, 32),
     {QSizePolicy::Fixed, QSizePolicy::Minimum},
     QSize(32, 32),
     QSize(32, 32)},
    {"ActiveSpeakerButton_3",
     "NDImageButton",
     "attendees_status",
     QRect(8, 70, 32, 32),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(32, 32),
     QSize(32, 32)},
    {"InviteeSearch",
     "QWidget",
     "Attendees",
     QRect(301, 0, 300, 381),
     {QSizePolicy::Fixed, QSizePolicy::Expanding},
     QSize(300, 0),
     QSize(300, 16777215)},
    {"VerticalSpacer_2",
     "QWidget",
     "InviteeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 0),
     QSize(0, 0)},
    {"invitee_search",
     "QWidget",
     "InviteeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 40),
     QSize(16777215, 40)},
    {"GoBackButton",
     "NDImageButton",
     "invitee_search",
     QRect(0, 4, 32, 32),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(32, 32),
     QSize(32, 32)},
    {"inviteeSearchBar", "NDSearchBarControl", "invitee_search", QRect(40, 4, 249, 32), kAnyPolicy,
     QSize(0, 32), QSize(16777215, 32)},
    {"invitee_list_pane",
     "QWidget",
     "InviteeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Expanding},
     QSize(0, 0),
     QSize(16777215, 16777215)},
    {"InviteeList", "NDControlsListView", "invitee_list_pane", QRect(), kAnyPolicy, QSize(0, 0),
     QSize(16777215, 16777215)},
    {"invitee_status",
     "QWidget",
     "InviteeSearch",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 55),
     QSize(16777215, 55)},
    {"backgroundWidget", "NDImageWidget", "MainContent", QRect(), kAnyPolicy, QSize(200, 200),
     QSize(16777215, 16777215)},
    {"VideoContent", "QWidget", "backgroundWidget", QRect(), kAnyPolicy, QSize(0, 0),
     QSize(16777215, 16777215)},
    {"ChatWidget",
     "QWidget",
     "MainContent",
     QRect(),
     {QSizePolicy::Fixed, QSizePolicy::Expanding},
     QSize(0, 0),
     QSize(0, 65000)},
    {"TitleBox",
     "QWidget",
     "ChatWidget",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 44),
     QSize(16777215, 16777215)},
    {"groupChatIcon",
     "QWidget",
     "TitleBox",
     QRect(),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(44, 40),
     QSize(16777215, 16777215)},
    {"groupChatLabel", "QLabel", "TitleBox", QRect(), kAnyPolicy, QSize(0, 0),
     QSize(16777215, 16777215)},
    {"groupChatCloseBtn",
     "NDImageButton",
     "TitleBox",
     QRect(),
     {QSizePolicy::Fixed, QSizePolicy::Fixed},
     QSize(18, 19),
     QSize(18, 19)},
    {"ChatHistoryBox",
     "QFrame",
     "ChatWidget",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Expanding},
     QSize(0, 0),
     QSize(16777215, 16777215)},
    {"ChatBrowser",
     "NDChatHistoryWidget",
     "ChatHistoryBox",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Expanding},
     QSize(0, 50),
     QSize(16777215, 16777215)},
    {"ChatBoxContainer",
     "QWidget",
     "ChatWidget",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 53),
     QSize(16777215, 53)},
    {"ChatBox",
     "NDChatTextWidget",
     "ChatBoxContainer",
     QRect(0, 4, 243, 45),
     {QSizePolicy::Expanding, QSizePolicy::Expanding},
     QSize(0, 45),
     QSize(16777215, 50)},
    {"SendChatButton", "NDImageButton", "ChatBoxContainer", QRect(245, 4, 45, 44), kAnyPolicy,
     QSize(45, 44), QSize(45, 44)},
    {"StatusBar",
     "QWidget",
     "NDCallWindow",
     QRect(),
     {QSizePolicy::Expanding, QSizePolicy::Fixed},
     QSize(0, 20),
     QSize(16777215, 16777215)},
    {"Quality", "QWidget", "StatusBar", QRect(), kAnyPolicy, QSize(200, 18), QSize(200, 18)},
    {"alert", "QWidget", "StatusBar", QRect(), kAnyPolicy, QSize(18, 18), QSize(18, 18)},
    {"webcast", "QWidget", "StatusBar", QRect(), kAnyPolicy, QSize(18, 18), QSize(18, 18)},
    {"recording", "QWidget", "StatusBar", QRect(), kAnyPolicy, QSize(18, 18), QSize(18, 18)},
    {"secure", "QWidget", "StatusBar", QRect(), kAnyPolicy, QSize(18, 18), QSize(18, 18)},
};

// What one layout must look like: its class, the widget it is installed on, its distances and its
// items.
struct LayoutRow
{
    const char* name;
    const char* className;
    const char* owner;
    int spacing;  // -1: the style's default
    // One number stands for all four sides: 5 means QMargins(5, 5, 5, 5).
    int margins;
    // Object names in item order, so swapping two widgets in the form fails the test. An empty
    // list means that the layout must hold no item after set-up.
    std::vector<const char*> children;
};

// A layout stretched over several widgets appears once, under the widget it is installed on.
// "horizontalSpacer_2" is listed like a widget, although a spacer item has no object name; the
// test puts that name in by comparing pointers.
const LayoutRow kLayouts[] = {
    {"verticalLayout", "QVBoxLayout", "NDCallWindow", 0, 0, {"MainContent", "StatusBar"}},
    {"horizontalLayout",
     "QHBoxLayout",
     "MainContent",
     0,
     0,
     {"Attendees", "backgroundWidget", "ChatWidget"}},
    {"verticalLayout_2",
     "QVBoxLayout",
     "AttendeeSearch",
     3,
     5,
     {"VerticalSpacer", "attendees_search", "attendees_list_pane", "attendees_status"}},
    {"verticalLayout_4", "QVBoxLayout", "attendees_list_pane", 0, 0, {"AttendeesList"}},
    {"verticalLayout_3",
     "QVBoxLayout",
     "InviteeSearch",
     3,
     5,
     {"VerticalSpacer_2", "invitee_search", "invitee_list_pane", "invitee_status"}},
    {"verticalLayout_7", "QVBoxLayout", "invitee_list_pane", 0, 0, {"InviteeList"}},
    {"verticalLayout_9", "QVBoxLayout", "backgroundWidget", 0, 0, {"VideoContent"}},
    {"verticalLayout_5", "QVBoxLayout", "VideoContent", 0, 0, {}},
    {"verticalLayout_6",
     "QVBoxLayout",
     "ChatWidget",
     3,
     5,
     {"TitleBox", "ChatHistoryBox", "ChatBoxContainer"}},
    {"horizontalLayout_6",
     "QHBoxLayout",
     "TitleBox",
     5,
     5,
     {"groupChatIcon", "groupChatLabel", "groupChatCloseBtn"}},
    {"verticalLayout_8", "QVBoxLayout", "ChatHistoryBox", -1, 0, {"ChatBrowser"}},
    {"horizontalLayout_2",
     "QHBoxLayout",
     "StatusBar",
     0,
     0,
     {"horizontalSpacer_2", "Quality", "alert", "webcast", "recording", "secure"}},
    {"horizontalLayout_3", "QHBoxLayout", "Quality", 0, 0, {}},
};

// Reads whether a signal has a receiver; the check is protected in QObject.
struct SignalProbe : QObject
{
    using QObject::isSignalConnected;
};

// A plain widget with the form set up on it. Set-up makes the children below window, so window
// deletes them at the end of the test, and the pointers in ui are valid just as long. The texts
// are set during construction, so a translator must be installed before a Form is made.
struct Form
{
    QWidget window;
    Ui::NDCallWindow ui;
    Form() { ui.setupUi(&window); }
};

// Looks a key up in the "QTND" context. When no installed translator knows the key, translate
// gives the key itself back, and the last test uses this to see that its translators are gone.
QString Translated(const char* key)
{
    return QCoreApplication::translate("QTND", key);
}

// Every text the form sets, read back from the widgets.
std::map<QString, QString> Texts(Form& form)
{
    // Keys have the form "objectName.property", for example "emailButton.toolTip"; the window's
    // title has the key "title". Widgets without a name share the keys ".toolTip" and
    // ".accessibleName", where the last one visited wins.
    std::map<QString, QString> texts;
    texts["title"] = form.window.windowTitle();
    for (QWidget* widget : form.window.findChildren<QWidget*>())
    {
        const QString name = widget->objectName();
        texts[name + ".toolTip"] = widget->toolTip();
        texts[name + ".accessibleName"] = widget->accessibleName();
        // Labels and buttons share the ".text" suffix without a clash, since a widget cannot be
        // both. Other widgets get no such key.
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts[name + ".text"] = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts[name + ".text"] = button->text();
    }
    return texts;
}
}  // namespace

TEST(NDCallWindowForm, EveryWidgetWithItsClassParentGeometryPolicyAndSizes)
{
    Form form;
    // The named widgets are exactly the table's (the toolkit names its inner parts "qt_...", the
    // search bars name their own).
    std::set<std::string> named, listed;
    // findChildren goes down the whole tree, so inner parts of the custom widgets turn up as well.
    // The parent check drops the direct children of a search bar but keeps the search bar itself,
    // whose parent is a plain widget.
    for (QWidget* widget : form.window.findChildren<QWidget*>())
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_") &&
            !qobject_cast<NDSearchBarControl*>(widget->parentWidget()))
            named.insert(widget->objectName().toStdString());
    for (const WidgetRow& row : kWidgets) listed.insert(row.name);
    // Collecting the names in strings makes one failure print all the differences, where comparing
    // the sets would stop at saying that they differ.
    std::string extra, missing;
    for (const std::string& name : named)
        if (!listed.count(name))
            extra += name + " ";
    for (const std::string& name : listed)
        if (!named.count(name))
            missing += name + " ";
    EXPECT_EQ(extra, "");
    EXPECT_EQ(missing, "");
    // The set drops repeated names, so a widget typed twice in the table makes it smaller than the
    // array and fails here.
    EXPECT_EQ(listed.size(), std::size(kWidgets));
    for (const WidgetRow& row : kWidgets)
    {
        SCOPED_TRACE(row.name);
        auto* widget = form.window.findChild<QWidget*>(row.name);
        // The lines below use the pointer, so a missing widget has to end the test here; the
        // remaining rows and the layouts are then not checked.
        ASSERT_NE(widget, nullptr);
        // Compares the run-time class, so a plain QWidget standing in for a custom control fails
        // even if its name and sizes match.
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), row.parent);
        // Widgets placed by a layout have no meaningful position yet, because the window has not
        // been shown. AttendeeSearch and InviteeSearch do have one: their parent Attendees has no
        // layout, so they lie at x 0 and x 301, each 300 wide.
        if (!row.geometry.isNull())
        {
            EXPECT_EQ(widget->geometry(), row.geometry);
        }
        // The stretch factors are part of the same size policy, so they are checked together with
        // it and are skipped for the same rows.
        if (row.policy.first != kAny)
        {
            EXPECT_EQ(widget->sizePolicy().horizontalPolicy(), row.policy.first);
            EXPECT_EQ(widget->sizePolicy().verticalPolicy(), row.policy.second);
            EXPECT_EQ(widget->sizePolicy().horizontalStretch(), 0);
            EXPECT_EQ(widget->sizePolicy().verticalStretch(), 0);
        }
        EXPECT_EQ(widget->minimumSize(), row.minimum);
        EXPECT_EQ(widget->maximumSize(), row.maximum);
    }
    // The members point at the widgets of those names.
    EXPECT_EQ(form.ui.ChatBrowser, form.window.findChild<QWidget*>("ChatBrowser"));
    // The type differs on the two sides, but both convert to QWidget for the comparison, so this
    // checks identity and not just an equal name.
    EXPECT_EQ(form.ui.AttendeesList, form.window.findChild<QWidget*>("AttendeesList"));

    for (const LayoutRow& row : kLayouts)
    {
        SCOPED_TRACE(row.name);
        auto* layout = form.window.findChild<QLayout*>(row.name);
        ASSERT_NE(layout, nullptr);
        EXPECT_STREQ(layout->metaObject()->className(), row.className);
        ASSERT_NE(layout->parentWidget(), nullptr);
        EXPECT_EQ(layout->parentWidget()->objectName(), row.owner);
        // The default spacing depends on the running style, so verticalLayout_8, the row with -1,
        // has no fixed number to compare with.
        if (row.spacing >= 0)
        {
            EXPECT_EQ(layout->spacing(), row.spacing);
        }
        EXPECT_EQ(layout->contentsMargins(),
                  QMargins(row.margins, row.margins, row.margins, row.margins));
        // The loop below uses the result of itemAt without a check, and itemAt gives null past the
        // end. The counts must therefore agree before it starts.
        ASSERT_EQ(layout->count(), int(row.children.size()));
        for (size_t i = 0; i < row.children.size(); ++i)
        {
            QLayoutItem* item = layout->itemAt(int(i));
            // A spacer is no QObject and can be recognised only by its address. Any other spacer
            // or a nested layout gives an empty name, which matches no entry in the table.
            const QString name = item->spacerItem() == form.ui.horizontalSpacer_2
                                     ? QString("horizontalSpacer_2")
                                 : item->widget() ? item->widget()->objectName()
                                                  : QString();
            EXPECT_EQ(name, row.children[i]);
            EXPECT_EQ(item->alignment(), Qt::Alignment());
            // Stretch per item exists in box layouts only. It is separate from the stretch in a
            // widget's size policy, which was checked above.
            if (auto* box = qobject_cast<QBoxLayout*>(layout))
            {
                EXPECT_EQ(box->stretch(int(i)), 0);
            }
        }
    }
    // The spacer must be the first item: it takes the free width and so pushes the indicators to
    // the right.
    QSpacerItem* spacer = form.ui.horizontalLayout_2->itemAt(0)->spacerItem();
    ASSERT_NE(spacer, nullptr);
    EXPECT_EQ(spacer, form.ui.horizontalSpacer_2);
    EXPECT_EQ(spacer->sizeHint(), QSize(514, 20));
    EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);

    // The other settings of the tree.
    EXPECT_EQ(form.ui.VideoContent->baseSize(), QSize(200, 200));
    for (QWidget* indicator :
         {form.ui.Quality, form.ui.alert, form.ui.webcast, form.ui.recording, form.ui.secure})
        EXPECT_EQ(indicator->baseSize(), QSize(18, 18)) << indicator->objectName().toStdString();
    EXPECT_EQ(form.ui.Attendees->styleSheet(), "background-color:none");
    EXPECT_EQ(form.ui.ChatWidget->styleSheet(), "background-color:none");
    EXPECT_EQ(form.ui.groupChatLabel->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // These buttons show the hand cursor, while the three speaker buttons below keep the arrow,
    // which is a widget's default.
    for (QWidget* button : {(QWidget*)form.ui.emailButton, (QWidget*)form.ui.InviteButton,
                            (QWidget*)form.ui.DTMFButton, (QWidget*)form.ui.ManageButton,
                            (QWidget*)form.ui.LockRoomButton, (QWidget*)form.ui.GoBackButton})
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor)
            << button->objectName().toStdString();
    for (QWidget* button : {form.ui.ActiveSpeakerButton, form.ui.ActiveSpeakerButton_2,
                            form.ui.ActiveSpeakerButton_3})
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
}

// Covers the values that set-up writes to the window itself, then the geometry that the layouts
// work out once the window is shown.
TEST(NDCallWindowForm, WindowNameSizesAndPanelsAfterSetUp)
{
    Form form;
    EXPECT_EQ(form.window.objectName(), "NDCallWindow");
    EXPECT_EQ(form.window.size(), QSize(880, 703));
    EXPECT_EQ(form.window.minimumSize(), QSize(155, 140));

    // Set-up names the window only if it has no name yet. Form relies on the first case, since
    // both tables refer to "NDCallWindow" as a parent.
    QWidget named;
    named.setObjectName("ExistingName");
    Ui::NDCallWindow ui;
    ui.setupUi(&named);
    EXPECT_EQ(named.objectName(), "ExistingName");

    form.window.show();
    // The sizes below hold for exactly 880 by 703, so the size is set again after show. Handling
    // the pending events and then activating the layout makes the positions final before they are
    // read.
    form.window.resize(880, 703);
    QCoreApplication::processEvents();
    form.window.layout()->activate();
    // Both side panels have a maximum width of 0, so they start closed and the middle widget gets
    // the full 880.
    EXPECT_EQ(form.ui.Attendees->width(), 0);
    EXPECT_EQ(form.ui.ChatWidget->width(), 0);
    // The status bar takes 20 of the 703 rows, which leaves 703 - 20 = 683 for the content and
    // puts the bar at y 683.
    EXPECT_EQ(form.ui.StatusBar->geometry(), QRect(0, 683, 880, 20));
    EXPECT_EQ(form.ui.MainContent->geometry(), QRect(0, 0, 880, 683));
    EXPECT_EQ(form.ui.backgroundWidget->geometry(), QRect(0, 0, 880, 683));
    EXPECT_EQ(form.ui.VideoContent->geometry(), QRect(0, 0, 880, 683));
    // The indicators sit at the right end of the status bar, after the spacer.
    EXPECT_EQ(form.ui.secure->geometry().right(), 879);
    // Quality is 200 wide and the four other indicators 18 each, 272 together. The spacer keeps
    // 880 - 272 = 608, so it ends at column 607 and Quality starts at 608.
    EXPECT_LT(form.ui.horizontalSpacer_2->geometry().right(), form.ui.Quality->x());
}

// Compares the connected signals of each form widget with those of a fresh widget of the same
// class. A signal connected in the form but not on the fresh widget fails.
TEST(NDCallWindowForm, MakesNoConnection)
{
    // The widgets connect some of their own signals inside; the form may add none.
    const std::map<QString, std::function<QObject*(QWidget*)>> make = {
        {"QWidget", [](QWidget* p) { return new QWidget(p); }},
        {"QLabel", [](QWidget* p) { return new QLabel(p); }},
        {"QFrame", [](QWidget* p) { return new QFrame(p); }},
        {"NDImageButton", [](QWidget* p) { return new NDImageButton(p); }},
        {"NDImageWidget", [](QWidget* p) { return new NDImageWidget(p); }},
        {"NDSearchBarControl", [](QWidget* p) { return new NDSearchBarControl(p); }},
        {"NDControlsListView", [](QWidget* p) { return new NDControlsListView(p); }},
        {"NDChatHistoryWidget", [](QWidget* p) { return new NDChatHistoryWidget(p); }},
        {"NDChatTextWidget", [](QWidget* p) { return new NDChatTextWidget(p); }},
    };
    // Returns the signatures of the object's connected signals. The loop starts at method 0, so
    // inherited signals count too, and slots and other methods are left out before the connection
    // is asked for.
    auto connected = [](QObject* object)
    {
        std::set<std::string> names;
        const QMetaObject* meta = object->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i)
        {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal &&
                static_cast<SignalProbe*>(object)->isSignalConnected(method))
                names.insert(method.methodSignature().toStdString());
        }
        return names;
    };
    Form form;
    // The window is a plain QWidget and needs no reference: not even "destroyed" may be connected
    // on it.
    EXPECT_TRUE(connected(&form.window).empty());
    for (const WidgetRow& row : kWidgets)
    {
        SCOPED_TRACE(row.name);
        QWidget* widget = form.window.findChild<QWidget*>(row.name);
        ASSERT_NE(widget, nullptr);
        // A class that is new in kWidgets also needs a maker in the map above; without this check,
        // at() would throw.
        ASSERT_TRUE(make.count(row.className));
        // The parent owns the reference and its layout, so both go away at the end of each round.
        // Being a child inside a layout, the reference also shows connections that come from being
        // placed there.
        QWidget parent;
        auto* layout = new QVBoxLayout(&parent);
        auto* reference = static_cast<QWidget*>(make.at(row.className)(&parent));
        layout->addWidget(reference);
        const std::set<std::string> own = connected(reference);
        // The check runs one way: a signal connected on the reference but not on the form's widget
        // is not reported.
        for (const std::string& signal : connected(widget))
        {
            // The toolkit follows the lifetime of widgets with texts and of scroll areas.
            if (signal.rfind("destroyed", 0) == 0)
                continue;
            EXPECT_TRUE(own.count(signal)) << signal;
        }
    }
    // Layouts connect nothing either.
    for (QLayout* layout : form.window.findChildren<QLayout*>())
        EXPECT_TRUE(connected(layout).empty()) << layout->objectName().toStdString();
}

// Reads the texts once with the English translator and once after retranslateUi with the German
// one, then compares the two maps key by key.
TEST(NDCallWindowForm, TextsInEnglishAndAgainAfterAChangeOfLanguage)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    // Must come before Form, whose constructor already fetches the texts. The application does not
    // take ownership, so the translator has to outlive its use.
    QCoreApplication::installTranslator(&english);
    Form form;
    const QString email = "Send e-mail invitations to join this conference";
    // The keys follow the format that Texts builds. The list is used twice: for the English texts
    // here, and further down to tell which texts must change with the language.
    const std::map<QString, QString> expected = {
        {"title", QString::fromUtf8("NabroDesktop\u2122 - In Call")},
        {"attendees_search.toolTip", "Search Participants"},
        {"emailButton.toolTip", email},
        {"InviteButton.toolTip", "Invite others to join this conference"},
        {"AttendeesLabel.text", "Participants: 0"},
        {"DTMFButton.toolTip", "Show DTMF Keypad"},
        {"ManageButton.toolTip", "Launch Control-Meeting panel"},
        {"LockRoomButton.toolTip", "Lock Room"},
        {"ActiveSpeakerButton_2.toolTip", email},
        {"ActiveSpeakerButton_3.toolTip", email},
        {"GoBackButton.toolTip", "Back to participant list"},
        {"groupChatLabel.text", "Group Chat"},
    };
    std::map<QString, QString> before = Texts(form);
    for (const auto& [key, text] : expected) EXPECT_EQ(before[key], text) << key.toStdString();
    const char* sidePanelButtons[] = {
        "emailButton",           "InviteButton",          "DTMFButton",
        "ManageButton",          "LockRoomButton",        "ActiveSpeakerButton",
        "ActiveSpeakerButton_2", "ActiveSpeakerButton_3", "GoBackButton"};
    for (const char* name : sidePanelButtons)
    {
        // These names are not in expected, so the comparison after the change of language also
        // requires them to stay the same.
        EXPECT_EQ(before[QString(name) + ".accessibleName"], "captionCloseButton") << name;
        EXPECT_EQ(before[QString(name) + ".text"], "") << name;
    }
    EXPECT_EQ(before["ActiveSpeakerButton.toolTip"], "");
    EXPECT_EQ(before["groupChatCloseBtn.text"], "");
    EXPECT_EQ(before["SendChatButton.text"], "");
    for (const char* label : {"ActiveSpeakerLabel1", "ActiveSpeakerLabel2", "ActiveSpeakerLabel3"})
        EXPECT_EQ(before[QString(label) + ".text"], "") << label;

    // With English still installed, a key absent from the German file would fall back to the
    // English text. Removing it leaves German as the test's only source.
    QCoreApplication::removeTranslator(&english);
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_CALL_WINDOW_FORM_DE_QM)));
    QCoreApplication::installTranslator(&german);
    // A plain QWidget does not react to the change of language, so the texts change only through
    // this call.
    form.ui.retranslateUi(&form.window);
    std::map<QString, QString> after = Texts(form);
    // The texts are already copied into after. Removing the translator now, ahead of the next
    // assertion, keeps a failure from leaving it installed.
    QCoreApplication::removeTranslator(&german);

    // operator[] adds an empty entry for an unknown key, so a mistyped name in the empty-text
    // checks above would pass there but make before larger and fail here.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, text] : before)
    {
        // Of the 12 expected texts, 10 must differ in German. The title and "Participants: 0" must
        // not, and neither may any text outside the list, such as the empty tool tip of
        // ActiveSpeakerButton.
        const bool keyed = expected.count(key) && key != "title" && key != "AttendeesLabel.text";
        if (keyed)
        {
            EXPECT_NE(after[key], text) << key.toStdString();
        }
        else
        {
            EXPECT_EQ(after[key], text) << key.toStdString();
        }
    }
    EXPECT_EQ(after["groupChatLabel.text"], "Gruppenunterhaltung");
    // With both translators removed, the key comes back as it is. This shows that the group chat
    // text came from a translator and that none of this test's translators is still active.
    EXPECT_EQ(Translated("APP_STRINGS_UND_GROUP_CHAT"), "APP_STRINGS_UND_GROUP_CHAT");
}

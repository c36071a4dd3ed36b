// The status window: its form, one table of notices sent by the recording bridge through the
// real controller (device lost with and without a replacement, the five user messages, a kind
// that shows nothing), every notice freed, newest on top, emptied by closing, no bounds stored,
// and a language change that retitles the window and leaves the lines.

#include "NDStatusWindow.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QResource>
#include <QTest>
#include <QTranslator>
#include <QVBoxLayout>
#include <functional>
#include <string>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDFormTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseUserMessage.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"

namespace
{
// The icons as the program carries them, read from its resource tree.
QImage ProgramIcon(const char* name)
{
    // One common pixel format, so that comparing two icons compares their pixels and not how each
    // file was stored. A name that is not in the resources gives a null image.
    return QImage(QStringLiteral(":/images/") + QString::fromLatin1(name))
        .convertToFormat(QImage::Format_ARGB32);
}

// Runs a real controller on a recording bridge. The count of live notices is taken before the
// controller is made and compared after it is gone, so a notice leaked anywhere along the way
// fails the test that leaked it.
class NDStatusWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
        liveAtStart = NDRequestResponseLiveCount();
        // The factory also stores the new bridge in the fixture, which is how the tests reach it.
        // The fixture itself does not delete the bridge.
        controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
    }
    void TearDown() override
    {
        // Requests taken from the bridge belong to the test and would otherwise count as leaked.
        // This comes before the controller is deleted, after which the bridge is not touched
        // again.
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        delete controller;
        // Objects released with deleteLater wait for an event loop that no longer runs here, so
        // their deletion is forced before the notices are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
    }

    // Sends the notice from the bridge's thread, as the client bridge reports one, and waits until
    // it has been freed.
    void Report(NDRequestResponse* notice)
    {
        // The guard is set up before sending, since the notice may be gone as soon as it is
        // delivered. It turns null when the notice is destroyed.
        QPointer<NDRequestResponse> guard(notice);
        bridge->RunOnBridgeThread([&] { bridge->SendResponse(notice); });
        // Waiting this way keeps the GUI thread's events running, so work queued to it from the
        // bridge's thread can be done. Up to 20 seconds are allowed; a notice freed sooner ends
        // the wait sooner.
        ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 20000));
    }
    QListWidget* List() const
    {
        // The window is made on first use, so it is looked up again on each call and the answer is
        // null until a notice has arrived.
        return controller->GetStatusWindow() == nullptr
                   ? nullptr
                   : controller->GetStatusWindow()->findChild<QListWidget*>(
                         QStringLiteral("listStatus"));
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        // Top line first. Without a window the result is empty, just as with an empty list, so a
        // test that must tell the two apart has to check the window as well.
        for (int i = 0; List() != nullptr && i < List()->count(); ++i)
            lines.push_back(List()->item(i)->text().toStdString());
        return lines;
    }

    // Lives as long as the fixture object, so the English texts are still there while TearDown
    // runs.
    NDTestEnglishCatalogue catalogue;
    size_t liveAtStart = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
};

// Both names are set whatever the event kind, so a line that leaves out Mic B shows that the kind
// made the choice and not an absent name. The caller owns the notice until it is reported.
NDRequestResponse* DeviceLost(int eventKind)
{
    auto* change = new NDRequestResponseGetOrUpdateConfiguration();
    change->SetGoucRequestType(7);
    change->SetDeviceEventKind(eventKind);
    change->SetLostDeviceName(QStringLiteral("Mic A"));
    change->SetReplacementDeviceName(QStringLiteral("Mic B"));
    return change;
}

NDRequestResponse* UserMessage(int kind)
{
    return new NDRequestResponseUserMessage(kind);
}

bool SameIcon(const QListWidgetItem* item, const char* name)
{
    // Compared premultiplied, as a pixmap holds it.
    const QImage expected = ProgramIcon(name).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The null check matters because two null images compare equal: with the resource missing, an
    // item without an icon would otherwise pass.
    return !expected.isNull() && item->icon().pixmap(32, 32).toImage().convertToFormat(
                                     QImage::Format_ARGB32_Premultiplied) == expected;
}

// Sends the rows one after another through the same window and expects the list to hold exactly
// the row's line, or nothing.
TEST_F(NDStatusWindowTest, EachNoticeGivesItsLineAndIcon)
{
    const struct
    {
        // A function and not a finished notice, because reporting a notice ends with its being
        // freed; a row makes its own when its turn comes.
        std::function<NDRequestResponse*()> make;
        const char* line;  // null: no line
        const char* icon;
    } rows[] = {
        {[] { return DeviceLost(0); }, "Mic A was lost. Using Mic B instead.",
         "status_icon_info.png"},
        {[] { return DeviceLost(1); }, "Mic A was lost. Please select an alternative.",
         "status_icon_info.png"},
        {[] { return DeviceLost(2); }, "Mic A was lost. Please select an alternative.",
         "status_icon_info.png"},
        {[] { return UserMessage(0); },
         "Error trying to start camera. Please verify that camera is not being used by another "
         "application.",
         "status_icon_warning.png"},
        {[] { return UserMessage(1); },
         "Error trying to start microphone. Please verify that microphone is not being used by "
         "another application.",
         "status_icon_warning.png"},
        {[] { return UserMessage(2); }, "Message: Failed to connect (error 1001)",
         "status_icon_warning.png"},
        {[] { return UserMessage(3); }, "Message: Failed to connect (error 1002)",
         "status_icon_warning.png"},
        {[] { return UserMessage(4); },
         "Message: Failed to establish connection with the router (error 1003)",
         "status_icon_warning.png"},
        {[] { return UserMessage(5); }, nullptr, nullptr},
        {[] { return UserMessage(kNDUserMessageNoWebBrowser); },
         "The meeting's page could not be opened: no web browser is set up on this computer.",
         "status_icon_warning.png"},
        {[] { return UserMessage(17); }, nullptr, nullptr},
    };
    // Checks the icons themselves first: they must load, measure 32 x 32 and differ from each
    // other, or the comparison in the loop could not tell information from warning.
    ASSERT_FALSE(ProgramIcon("status_icon_info.png").isNull());
    EXPECT_EQ(QSize(32, 32), ProgramIcon("status_icon_info.png").size());
    EXPECT_EQ(QSize(32, 32), ProgramIcon("status_icon_warning.png").size());
    EXPECT_NE(ProgramIcon("status_icon_info.png"), ProgramIcon("status_icon_warning.png"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.line != nullptr ? row.line : "no line");
        // Closing empties the list, so the row starts from nothing and its line is the only one.
        // Before the first row there is no window to close.
        if (controller->GetStatusWindow() != nullptr)
            controller->GetStatusWindow()->close();
        Report(row.make());
        NDStatusWindow* window = controller->GetStatusWindow();
        ASSERT_NE(nullptr, window);
        // Every notice shows the window, also one without a line.
        EXPECT_TRUE(window->isVisible());
        if (row.line == nullptr)
        {
            // Report has already waited for the notice to be freed, so an empty list means that it
            // was handled without a line, not that it is still on its way.
            EXPECT_TRUE(Lines().empty());
            continue;
        }
        ASSERT_EQ(std::vector<std::string>{row.line}, Lines());
        EXPECT_TRUE(SameIcon(List()->item(0), row.icon));
    }
    // Made once.
    NDStatusWindow* first = controller->GetStatusWindow();
    // A further notice must reach the window that is already there; a second window would have
    // another address.
    Report(UserMessage(2));
    EXPECT_EQ(first, controller->GetStatusWindow());
}

TEST_F(NDStatusWindowTest, NewestOnTopClosingEmptiesAndNoBoundsStored)
{
    // Bounds left in the settings by an earlier run would make the check for stored bounds below
    // fail.
    NDSettings()->remove(QStringLiteral("NDStatusWindow"));
    Report(UserMessage(2));
    Report(DeviceLost(0));
    // The same notice twice is not merged.
    Report(DeviceLost(0));
    // The reverse of the order of sending: the notice sent first is now at the bottom.
    EXPECT_EQ((std::vector<std::string>{"Mic A was lost. Using Mic B instead.",
                                        "Mic A was lost. Using Mic B instead.",
                                        "Message: Failed to connect (error 1001)"}),
              Lines());
    NDStatusWindow* window = controller->GetStatusWindow();
    // Moves the window off its first place, so that there is a changed position that a close or
    // hide could store.
    window->move(40, 50);
    // A real click covers the whole path: the button's signal, OnClickedClose, close and then
    // closeEvent, which empties the list.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("StatusWindowCancelButton")),
                      Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Lines().empty());
    // The pointer taken before the close is still used here: closing hides the window without
    // destroying it, and the next notice shows it again with just its own line.
    Report(UserMessage(3));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(std::vector<std::string>{"Message: Failed to connect (error 1002)"}, Lines());
    window->hide();
    // Writes out pending settings first, so the two checks that follow look at what is really
    // stored.
    NDSettings()->sync();
    EXPECT_FALSE(NDSettingsHasValue(QStringLiteral("NDStatusWindow"), QStringLiteral("bounds")));
    EXPECT_EQ("<missing>", NDTestConfigParserRead("NDStatusWindow", "bounds"));

    // A null notice and a notice of another type add nothing; the other one is freed.
    window->show();
    // Hiding did not empty the list, so the line with error 1002 is still there and the count is
    // 1. Both calls below must leave it at that.
    const int lines = List()->count();
    window->OnAppendMessage(nullptr);
    // The slot is called directly, without the bridge, so the notice is already freed when the
    // call returns and no wait is needed.
    QPointer<NDRequestResponse> other(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
    window->OnAppendMessage(other.data());
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(lines, List()->count());
}

// One line is added in English and one in German, to show that a line's text is settled when it is
// made while the title and button are fetched anew.
TEST_F(NDStatusWindowTest, LanguageChangeRetitlesAndLinesKeepTheirLanguage)
{
    Report(UserMessage(2));
    NDStatusWindow* window = controller->GetStatusWindow();
    auto* button = window->findChild<QPushButton*>(QStringLiteral("StatusWindowCancelButton"));
    EXPECT_EQ("Status ", window->windowTitle().toStdString());
    EXPECT_EQ("Close", button->text().toStdString());
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_AUX_WINDOWS_DE_QM)));
    // Qt asks the translator installed last first, so German takes precedence over the English
    // catalogue. It must be in place before the signal, because LocalizeUI fetches its texts as it
    // runs.
    QCoreApplication::installTranslator(&german);
    emit controller->LanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_EQ("Zustand ", window->windowTitle().toStdString());
    EXPECT_EQ("Schließen", button->text().toStdString());
    EXPECT_EQ("cancelBtn", button->accessibleName().toStdString());
    Report(UserMessage(2));
    // The new German line stands above the old English one, which the language change did not
    // touch.
    EXPECT_EQ((std::vector<std::string>{"Meldung: Verbindung fehlgeschlagen (Fehler 1001)",
                                        "Message: Failed to connect (error 1001)"}),
              Lines());
    // Taken out before the signal, so that LocalizeUI finds the English texts again.
    QCoreApplication::removeTranslator(&german);
    emit controller->LanguageChanged(ND_LANGUAGE_ENGLISH);
    EXPECT_EQ("Status ", window->windowTitle().toStdString());
    EXPECT_EQ("Close", button->text().toStdString());
    EXPECT_EQ(2, List()->count());
}

// Builds the window directly, so its form is checked as the constructor leaves it, before a notice
// or a show. As a local it is destroyed before TearDown deletes the controller it was given.
TEST_F(NDStatusWindowTest, FormAsDescribed)
{
    NDStatusWindow window(nullptr, controller);
    EXPECT_EQ("NDStatusWindow", window.objectName().toStdString());
    EXPECT_EQ(QSize(500, 200), window.size());
    EXPECT_EQ(QSize(500, 200), window.minimumSize());
    EXPECT_EQ(QSize(500, 250), window.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().verticalPolicy());
    // The rows form a chain from the outside in: the last name in a row is the widget of the next,
    // from ClientArea down to StatusWindowWidget, which holds the list and the button.
    const NDFormNest nests[] = {
        {"ClientArea", "NDStatusWindow", "verticalLayout_10", 0, {0, 0, 0, 0}, "Content_3"},
        {"Content_3", "ClientArea", "verticalLayout_11", 0, {0, 0, 0, 0}, "StatusWindowClient"},
        {"StatusWindowClient",
         "Content_3",
         "verticalLayout_12",
         0,
         {5, 5, 5, 0},
         "BottomWidget_LogString"},
        {"BottomWidget_LogString",
         "StatusWindowClient",
         "verticalLayout_13",
         3,
         {0, 0, 0, 0},
         "StatusWindowWidget"},
    };
    // A fatal failure in the helper leaves only the helper, so it is passed on here: the loop
    // below uses the nested widgets without a null check.
    ASSERT_NO_FATAL_FAILURE(NDExpectFormNests(window, nests));
    for (const NDFormNest& n : nests)
        EXPECT_EQ(0, qobject_cast<QVBoxLayout*>(
                         window.findChild<QWidget*>(QString::fromLatin1(n.widget))->layout())
                         ->stretch(0))
            << n.layout;
    EXPECT_EQ(QRect(0, 0, 500, 200),
              window.findChild<QWidget*>(QStringLiteral("ClientArea"))->geometry());
    auto* inner = window.findChild<QWidget*>(QStringLiteral("StatusWindowWidget"));
    // The inner widget has 11 points at normal weight; the list further down must show its own 10
    // points bold and not inherit these.
    EXPECT_EQ(11, inner->font().pointSize());
    EXPECT_EQ(QFont::Normal, inner->font().weight());
    EXPECT_FALSE(inner->autoFillBackground());
    // With no layout on the inner widget, nothing moves the list and the button, which is why
    // their exact rectangles can be expected below.
    EXPECT_EQ(nullptr, inner->layout());
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listStatus"));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(inner, list->parentWidget());
    EXPECT_EQ(QRect(21, 21, 449, 117), list->geometry());
    EXPECT_EQ(10, list->font().pointSize());
    EXPECT_EQ(QFont::Bold, list->font().weight());
    EXPECT_EQ(QFrame::NoFrame, list->frameShape());
    EXPECT_EQ(QFrame::Sunken, list->frameShadow());
    EXPECT_TRUE(list->wordWrap());
    EXPECT_FALSE(list->testAttribute(Qt::WA_MacShowFocusRect));
    // Compared as one unbroken string, so a change to the style sheet, even of a space, has to be
    // made here too.
    EXPECT_EQ(
        "QListWidget {background-color: transparent;}QListWidget::item {background-color: "
        "transparent;}QListWidget::item {selection-color: black;}QListWidget::item {color: "
        "black;}QListWidget::item {padding: 5px;}",
        list->styleSheet().toStdString());
    auto* button = window.findChild<QPushButton*>(QStringLiteral("StatusWindowCancelButton"));
    ASSERT_NE(nullptr, button);
    EXPECT_EQ(inner, button->parentWidget());
    EXPECT_EQ(QRect(370, 150, 100, 25), button->geometry());
    EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
    EXPECT_EQ("cancelBtn", button->accessibleName().toStdString());
    EXPECT_EQ("Close", button->text().toStdString());
}
}  // namespace

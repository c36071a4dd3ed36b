// The favourites window offscreen: its form, what construction sets up and wires, the title, the
// hooks after a sign-in and on portal and action states, the language change and the user's close.

#include "NDFavoritesWindow.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "NDCallPromptTestSupport.h"
#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDControlsListView.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesTestSupport.h"
#include "NDImageButton.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseRoomList.h"
#include "NDSearchBarControl.h"
#include "NDTestPath.h"

namespace
{
// Searches the whole tree below the window for an object with this name and type. The result is
// null if the name is unknown or belongs to another type, and most callers use it unchecked, so a
// renamed widget in the form crashes those tests instead of failing them.
template <typename T>
T* Child(QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// Unlike a shared controller would allow, each test makes its own, because several of them need
// the controller in a certain state before the window is constructed.
class NDFavoritesWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(pictures.Registered());
        // The number of requests alive before the test body. TearDown compares it once the body's
        // windows and controllers are destroyed, so both the window and the test's own receivers
        // must have deleted what they got.
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override { EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount()); }

    NDTestEnglishCatalogue catalogue;
    NDTestFavoritesPictures pictures;
    int liveAtStart = 0;
};
}  // namespace

TEST_F(NDFavoritesWindowTest, FormTreeSizesAndTexts)
{
    NDController controller(nullptr);
    NDFavoritesWindow window(nullptr, &controller);
    EXPECT_EQ(QStringLiteral("NDFavoritesWindow"), window.objectName());
    EXPECT_EQ(QSize(374, 673), window.size());
    EXPECT_EQ(QSize(200, 400), window.minimumSize());

    struct Item
    {
        const char* name;
        const char* className;
        const char* parentName;
    };
    // Each entry gives a widget's object name, its class and the object name of its direct parent.
    // Other tests look the widgets up by these names.
    const Item tree[] = {
        {"ClientArea", "QWidget", "NDFavoritesWindow"},
        {"SearchBarContent", "QWidget", "ClientArea"},
        {"SearchBar", "NDSearchBarControl", "SearchBarContent"},
        {"scheduleMeetingButton", "NDImageButton", "SearchBarContent"},
        {"VerticalLine1", "QFrame", "SearchBarContent"},
        {"SettingsButton", "NDImageButton", "SearchBarContent"},
        {"FixedCaption", "QWidget", "ClientArea"},
        {"FixedCaptionLabel", "QLabel", "FixedCaption"},
        {"FavoritesListWidget", "NDControlsListView", "ClientArea"},
    };
    for (const Item& item : tree)
    {
        SCOPED_TRACE(item.name);
        // Looked up as a plain QWidget, so a widget of the wrong class is found and reported by
        // the class check below instead of seeming to be absent.
        QWidget* widget = Child<QWidget>(window, item.name);
        ASSERT_NE(nullptr, widget);
        // The class name comes from the meta object, so it is the actual class of the widget and
        // not the type it was looked up with. Both sides are C strings, hence the comparison by
        // content.
        EXPECT_STREQ(item.className, widget->metaObject()->className());
        ASSERT_NE(nullptr, widget->parentWidget());
        EXPECT_EQ(QString::fromLatin1(item.parentName), widget->parentWidget()->objectName());
    }
    // Top to bottom and left to right as laid out.
    auto* client = Child<QWidget>(window, "ClientArea");
    // The cast gives null for a layout that is not a box layout, such as a grid, whose item order
    // would say nothing about top to bottom.
    auto* vertical = qobject_cast<QBoxLayout*>(client->layout());
    ASSERT_NE(nullptr, vertical);
    EXPECT_EQ(QStringLiteral("verticalLayout"), vertical->objectName());
    // Stops the test on a wrong count, because itemAt returns null past the end and the lines
    // below use its result directly.
    ASSERT_EQ(3, vertical->count());
    EXPECT_EQ(Child<QWidget>(window, "SearchBarContent"), vertical->itemAt(0)->widget());
    EXPECT_EQ(Child<QWidget>(window, "FixedCaption"), vertical->itemAt(1)->widget());
    EXPECT_EQ(Child<QWidget>(window, "FavoritesListWidget"), vertical->itemAt(2)->widget());
    auto* row = qobject_cast<QBoxLayout*>(Child<QWidget>(window, "SearchBarContent")->layout());
    ASSERT_NE(nullptr, row);
    ASSERT_EQ(6, row->count());
    // A layout item is either a widget or a spacer here, and spacerItem returns null for a widget.
    // The spacer's size hint is its fixed place of 5 by 13 before the search bar.
    ASSERT_NE(nullptr, row->itemAt(0)->spacerItem());
    EXPECT_EQ(QSize(5, 13), row->itemAt(0)->sizeHint());
    EXPECT_EQ(Child<QWidget>(window, "SearchBar"), row->itemAt(1)->widget());
    ASSERT_NE(nullptr, row->itemAt(2)->spacerItem());
    EXPECT_EQ(Child<QWidget>(window, "scheduleMeetingButton"), row->itemAt(3)->widget());
    EXPECT_EQ(Child<QWidget>(window, "VerticalLine1"), row->itemAt(4)->widget());
    EXPECT_EQ(Child<QWidget>(window, "SettingsButton"), row->itemAt(5)->widget());
    EXPECT_EQ(QMargins(6, 2, 2, 2),
              Child<QWidget>(window, "FixedCaption")->layout()->contentsMargins());

    auto* line = Child<QFrame>(window, "VerticalLine1");
    EXPECT_EQ(QFrame::VLine, line->frameShape());
    EXPECT_EQ(QFrame::Plain, line->frameShadow());
    auto* settings = Child<NDImageButton>(window, "SettingsButton");
    auto* schedule = Child<NDImageButton>(window, "scheduleMeetingButton");
    EXPECT_EQ(QStringLiteral("captionCloseButton"), settings->accessibleName());
    EXPECT_EQ(QStringLiteral("Configuration"), settings->toolTip());
    EXPECT_EQ(QStringLiteral("Schedule a Meeting"), schedule->toolTip());
    // The buttons carry pictures only, so their meaning reaches the user through the tooltips
    // checked above.
    EXPECT_EQ(QString(), settings->text());
    EXPECT_EQ(QString(), schedule->text());
    EXPECT_EQ(Qt::PointingHandCursor, settings->cursor().shape());
    EXPECT_EQ(Qt::PointingHandCursor, schedule->cursor().shape());
    EXPECT_EQ(QStringLiteral("My Contacts"), Child<QLabel>(window, "FixedCaptionLabel")->text());

    // The search row keeps 37, the settings button 38 x 35 at every width the window can take.
    for (const QSize size : {QSize(200, 400), QSize(374, 673), QSize(1200, 900)})
    {
        SCOPED_TRACE(size.width());
        window.resize(size);
        // The window is never shown in this test, so the layouts are applied by hand. The order
        // runs from the outside in, because each inner layout divides the space that the outer one
        // has just given its widget.
        window.layout()->activate();
        client->layout()->activate();
        Child<QWidget>(window, "SearchBarContent")->layout()->activate();
        EXPECT_EQ(37, Child<QWidget>(window, "SearchBarContent")->height());
        EXPECT_EQ(QSize(38, 35), settings->size());
        EXPECT_EQ(30, Child<QWidget>(window, "SearchBar")->height());
    }
    // A size below the minimum is raised to it: 100 by 100 becomes 200 by 400.
    window.resize(100, 100);
    EXPECT_EQ(QSize(200, 400), window.size());
    // The form's "Form" gives way to the window's own title, also after the form's texts are set
    // anew.
    window.OnLanguageChanged(ND_LANGUAGE_NONE);
    // Only the end of the title is compared, as this controller was given neither a display name
    // nor a portal.
    EXPECT_TRUE(window.windowTitle().endsWith(QStringLiteral("NabroDesktop\u2122")))
        << window.windowTitle().toStdString();
}

TEST_F(NDFavoritesWindowTest, ConstructionModelsListTimerAndButtons)
{
    NDController controller(nullptr);
    // Set before the window exists, so the window can learn of the lost connection only by reading
    // the controller's state while it is constructed.
    controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
    ASSERT_EQ(ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY, controller.GetPortalState());
    NDFavoritesWindow lost(nullptr, &controller);
    ASSERT_NE(nullptr, lost.GetListContext());
    EXPECT_TRUE(lost.GetListContext()->IsConnectivityLost());
    controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    // A second window on the same controller, made after the state changed, shows that the mark is
    // taken from the state at construction and is not simply set for every window.
    NDFavoritesWindow window(nullptr, &controller);
    EXPECT_FALSE(window.GetListContext()->IsConnectivityLost());

    NDContactsModel* favorites = window.GetContactsModel();
    ASSERT_NE(nullptr, favorites);
    EXPECT_EQ(ND_CONTACTS_MODEL_FAVORITES, favorites->GetMode());
    auto* list = Child<NDControlsListView>(window, "FavoritesListWidget");
    EXPECT_EQ(list, window.GetListContext()->GetTargetView());
    EXPECT_EQ(favorites, window.GetListContext()->GetModel());
    EXPECT_EQ(QAbstractItemView::ScrollPerPixel, list->verticalScrollMode());
    EXPECT_EQ(QAbstractItemView::NoSelection, list->selectionMode());
    EXPECT_FALSE(list->autoFillBackground());
    // Lets the window appear without taking the focus from the one the user is working in.
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(22, Child<QWidget>(window, "FixedCaption")->maximumHeight());
    EXPECT_EQ(12, Child<QLabel>(window, "FixedCaptionLabel")->font().pixelSize());
    EXPECT_EQ(QFont::PreferAntialias,
              Child<QLabel>(window, "FixedCaptionLabel")->font().styleStrategy());

    // The timer is found by its object name among the window's children. Construction leaves it
    // stopped, and GetTimerType has to agree with the timer itself.
    auto* timer = window.findChild<QTimer*>(QStringLiteral("updateTimer"));
    ASSERT_NE(nullptr, timer);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(NDContactsWindowDefs::ND_TIMER_TYPE_STOPPED, window.GetTimerType());

    // Each button shows its own pictures: the normal one at rest, the tap one held down.
    struct Button
    {
        const char* name;
        QRgb normal;
        QRgb pressed;
    };
    // The colours are QRgb values, with the opaque alpha ff in front. The four differ from each
    // other, so a swapped picture or a swapped button is noticed.
    for (const Button& b : {Button{"SettingsButton", 0xffc000c0, 0xff300030},
                            Button{"scheduleMeetingButton", 0xff00c0c0, 0xff003030}})
    {
        SCOPED_TRACE(b.name);
        auto* button = Child<NDImageButton>(window, b.name);
        // The window is not shown, so the button gets its size here. The pixel read is the middle
        // of it: 38 / 2 is 19 and 35 / 2, rounded down, is 17.
        button->resize(38, 35);
        EXPECT_EQ(b.normal, button->grab().toImage().pixel(19, 17));
        // setDown changes the look without emitting clicked, so the picture can be checked without
        // starting the button's action.
        button->setDown(true);
        EXPECT_EQ(b.pressed, button->grab().toImage().pixel(19, 17));
        button->setDown(false);
    }
}

// Taking a connection apart needs the same sender, signal, receiver and slot as making it, so a
// signal wired to another slot fails here. The connections removed stay removed for the rest of
// the test, which therefore uses only those left in place.
TEST_F(NDFavoritesWindowTest, ConstructionWiresEachSignalToItsSlot)
{
    NDController controller(nullptr);
    NDFavoritesWindow window(nullptr, &controller);
    auto* bar = Child<NDSearchBarControl>(window, "SearchBar");
    NDFavoritesListViewContext* context = window.GetListContext();
    // Each connection is taken apart once: it existed exactly when that succeeds.
    EXPECT_TRUE(QObject::disconnect(bar, &NDSearchBarControl::SearchCleared, &window,
                                    &NDFavoritesWindow::OnSearchBarTextClear));
    EXPECT_TRUE(QObject::disconnect(bar, &NDSearchBarControl::ReceivedFocus, &window,
                                    &NDFavoritesWindow::OnSearchBarGotFocus));
    EXPECT_TRUE(QObject::disconnect(bar, &NDSearchBarControl::LostFocus, &window,
                                    &NDFavoritesWindow::OnSearchBarLostFocus));
    EXPECT_TRUE(QObject::disconnect(&window, &NDFavoritesWindow::ContactRoomsFetched, context,
                                    &NDFavoritesListViewContext::OnContactRoomsFetched));
    auto* timer = window.findChild<QTimer*>(QStringLiteral("updateTimer"));
    EXPECT_TRUE(QObject::disconnect(timer, &QTimer::timeout, &window,
                                    &NDFavoritesWindow::OnUpdateTimerTick));
    EXPECT_TRUE(QObject::disconnect(bar, &NDSearchBarControl::TextChanged, &window,
                                    &NDFavoritesWindow::OnSearchBarTextChangedInstantly));
    // The slot has more than one overload, and qOverload<> picks the one without parameters. The
    // address given here must be that of the overload that was connected.
    EXPECT_TRUE(QObject::disconnect(bar, &QLineEdit::returnPressed, &window,
                                    qOverload<>(&NDFavoritesWindow::OnSearchBarTextChanged)));
    EXPECT_TRUE(QObject::disconnect(Child<NDImageButton>(window, "scheduleMeetingButton"),
                                    &QAbstractButton::clicked, &window,
                                    &NDFavoritesWindow::OnScheduleMeetingButton));
    EXPECT_TRUE(QObject::disconnect(context, &NDFavoritesListViewContext::AddToFavorites, &window,
                                    &NDFavoritesWindow::OnAddToFavorites));
    EXPECT_TRUE(QObject::disconnect(context, &NDFavoritesListViewContext::CompositeAddToFavorites,
                                    &window, &NDFavoritesWindow::OnCompositeAddToFavorites));
    EXPECT_TRUE(QObject::disconnect(context, &NDFavoritesListViewContext::ActivatePopover, &window,
                                    &NDFavoritesWindow::OnActivatePopover));
    // No connection is made twice.
    EXPECT_FALSE(QObject::disconnect(context, &NDFavoritesListViewContext::ActivatePopover, &window,
                                     &NDFavoritesWindow::OnActivatePopover));

    // The ones whose slots act already, observed where they act: the settings button asks for
    // the configuration, a row's room request leaves as a rooms request, a row's removal takes
    // the contact out of the favourites.
    QSignalSpy configuration(&window, &NDFavoritesWindow::ShowConfiguration);
    QTest::mouseClick(Child<NDImageButton>(window, "SettingsButton"), Qt::LeftButton);
    EXPECT_EQ(1, configuration.count());
    std::vector<QString> roomsAskedFor;
    // This receiver owns the requests it gets. It notes the contact of a rooms request and deletes
    // every request, whatever its type.
    QObject::connect(&window, &NDFavoritesWindow::SendRequest,
                     [&](NDRequestResponse* request)
                     {
                         if (auto* rooms = dynamic_cast<NDRequestResponseRoomList*>(request))
                             roomsAskedFor.push_back(rooms->GetContactEntityId());
                         delete request;
                     });
    NDContact member;
    member.SetEntityID(QStringLiteral("m1"));
    member.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    // The signal is emitted in place of a row's action. The slots run before emit returns, so the
    // result is compared right after it without a wait.
    emit context->FetchContactRooms(&member);
    EXPECT_EQ(std::vector<QString>{QStringLiteral("m1")}, roomsAskedFor);
    window.GetContactsModel()->AddContact(&member);
    // Without this check the removal below would pass even if the contact had never entered the
    // model.
    ASSERT_TRUE(window.GetContactsModel()->HasContact(QStringLiteral("m1")));
    emit context->RemoveContactFromFavoritesModel(QStringLiteral("m1"));
    EXPECT_FALSE(window.GetContactsModel()->HasContact(QStringLiteral("m1")));

    // The rooms of a contact reach the context: it keeps copies of them for its search rows.
    NDFavoritesWindow other(nullptr, &controller);
    // The context has to show a search model with the contact p1 in it, since the rooms are kept
    // for search rows. The answer below names the same id, which ties the rooms to that contact.
    NDContactsModel search(nullptr, ND_CONTACTS_MODEL_SEARCH);
    NDContact person;
    person.SetEntityID(QStringLiteral("p1"));
    person.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    search.AddContact(&person);
    other.GetListContext()->SetModel(&search);
    NDRequestResponseRoomList rooms;
    rooms.SetContactEntityId(QStringLiteral("p1"));
    for (const char* id : {"r1", "r2"})
    {
        NDContact room;
        room.SetEntityID(QString::fromLatin1(id));
        room.SetEntityType(ND_ENTITY_TYPE_ROOM);
        rooms.AddContact(room);
    }
    const int before = other.GetListContext()->GetOwnedRoomCount();
    // Sent from a second window, because the first one's connection from this signal to its
    // context was taken apart above.
    emit other.ContactRoomsFetched(&rooms, other.GetContactsModel());
    // Only growth is asked for, not an exact number of copies.
    EXPECT_LT(before, other.GetListContext()->GetOwnedRoomCount());
    // The search model was declared after the window and is destroyed before it. Giving the
    // context its favourites back keeps it from holding a model that no longer exists while the
    // window is torn down.
    other.GetListContext()->SetModel(other.GetContactsModel());
}

TEST_F(NDFavoritesWindowTest, TitleIsDisplayNamePortalHostAndProductName)
{
    NDController controller(nullptr);
    NDFavoritesWindow window(nullptr, &controller);
    controller.SetUserDisplayName(QStringLiteral("Alice"));
    const QString product = QStringLiteral("NabroDesktop\u2122");
    const struct
    {
        const char* portal;
        const char* host;
    } cases[] = {
        {"https://host:8443/path", "host:8443"},
        {"host/x", "host"},
        {"/x", ""},
        {"http://h", "h"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.portal);
        controller.SetLoggedPortal(QString::fromLatin1(c.portal));
        // The name and the portal are set after the window was made, so the title is brought up to
        // date by this call.
        window.UpdatePortalLabel();
        // An empty part leaves no empty place between the dashes.
        const QString host = QString::fromLatin1(c.host);
        // For the empty host the expected title is the name, one dash and the product, without a
        // second dash.
        EXPECT_EQ(
            QStringLiteral("Alice - ") + (host.isEmpty() ? QString() : host + " - ") + product,
            window.windowTitle());
    }
}

TEST_F(NDFavoritesWindowTest, PrepareAfterLoginReplaysStatesAndMarksSetUp)
{
    NDController controller(nullptr);
    controller.SetUserDisplayName(QStringLiteral("Alice"));
    controller.SetLoggedPortal(QStringLiteral("https://portal.example:8443/x"));
    // One of the two signed-in states, stored before the window is made. The test calls no state
    // hook itself, so an enabled search bar can come only from PrepareAfterLogin passing the
    // stored state on.
    controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    NDFavoritesWindow window(nullptr, &controller);
    auto* bar = Child<NDSearchBarControl>(window, "SearchBar");
    // Set before, so that only the replay can bring the bar in line with the stored state.
    bar->setEnabled(false);
    EXPECT_FALSE(window.IsSetUpComplete());
    window.PrepareAfterLogin(nullptr);
    EXPECT_EQ(QStringLiteral("Search Contacts"), bar->placeholderText());
    EXPECT_TRUE(bar->isEnabled());
    EXPECT_TRUE(window.IsSetUpComplete());
    EXPECT_EQ(QStringLiteral("Alice - portal.example:8443 - NabroDesktop\u2122"),
              window.windowTitle());
    // The mark can be taken back, so that a window can be prepared again after a later sign-in.
    window.ClearSetUpComplete();
    EXPECT_FALSE(window.IsSetUpComplete());
}

TEST_F(NDFavoritesWindowTest, PortalStatesSetSearchBarAndConnectivity)
{
    NDController controller(nullptr);
    NDFavoritesWindow window(nullptr, &controller);
    auto* bar = Child<NDSearchBarControl>(window, "SearchBar");
    NDFavoritesListViewContext* context = window.GetListContext();
    NDContact favourite;
    favourite.SetEntityID(QStringLiteral("f1"));
    favourite.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    // One favourite is enough: it gives the context a row whose replacement can be seen below.
    window.GetContactsModel()->AddContact(&favourite);
    context->RefreshView(false);

    // The search bar follows the portal state alone, whichever action state comes with it.
    for (int state = ND_CONTROLLER_PORTAL_STATE_NONE;
         state <= ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP; ++state)
    {
        // The action state is reported after the portal state, so an action hook that enabled or
        // disabled the bar by itself would show in the check.
        for (const NDControllerActionState action :
             {ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN,
              ND_CONTROLLER_ACTION_STATE_IN_ROOM})
        {
            SCOPED_TRACE(testing::Message() << "portal " << state << " action " << action);
            window.OnPortalStateChanged(NDControllerPortalState(state));
            window.OnActionStateChanged(action);
            // Only the values 5 and 6 count as signed in. The bar is therefore off at 4, on at 5
            // and 6, and off again at 7.
            const bool signedIn = state == 5 || state == 6;
            EXPECT_EQ(signedIn, bar->isEnabled());
        }
    }

    // 11 to 14 mark the rows made from then on and make them anew; 5 and 6 take the mark back.
    for (const int issue : {11, 12, 13, 14})
    {
        SCOPED_TRACE(issue);
        // Signing in again before each value clears the mark left by the one before, so each of
        // the four has to set it by itself.
        window.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        EXPECT_FALSE(context->IsConnectivityLost());
        // Kept for its address only. The row may be gone after the next state change, so it must
        // not be used as an object from there on.
        NDFavoritesRowWidget* before = context->GetRowForEntityID(QStringLiteral("f1"));
        ASSERT_NE(nullptr, before);
        window.OnPortalStateChanged(NDControllerPortalState(issue));
        EXPECT_TRUE(context->IsConnectivityLost());
        // Two separate answers: the mark in the context, which the rows are made with, and the
        // window's own view of the present state. They agree here and part at the end of the test.
        EXPECT_TRUE(window.IsConnectivityIssue());
        NDFavoritesRowWidget* after = context->GetRowForEntityID(QStringLiteral("f1"));
        ASSERT_NE(nullptr, after);
        EXPECT_NE(before, after);
    }
    window.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    EXPECT_FALSE(context->IsConnectivityLost());
    // Other states leave the mark as it is.
    window.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    window.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT);
    EXPECT_TRUE(context->IsConnectivityLost());
    // The window's answer follows the latest state, and logging out is not a connectivity issue.
    // The mark in the context stays until a signed-in state clears it, so it is still set at this
    // point.
    EXPECT_FALSE(window.IsConnectivityIssue());
}

TEST_F(NDFavoritesWindowTest, LanguageChangeRetranslatesInTheCatalogueCase)
{
    NDController controller(nullptr);
    controller.SetUserDisplayName(QStringLiteral("Alice"));
    controller.SetLoggedPortal(QStringLiteral("https://portal/x"));
    NDFavoritesWindow window(nullptr, &controller);
    // Three favourites give the caption a number to show. The caption has none in the form's own
    // text and gets it when the texts are set anew.
    for (const char* id : {"a", "b", "c"})
    {
        NDContact favourite;
        favourite.SetEntityID(QString::fromLatin1(id));
        favourite.SetEntityType(ND_ENTITY_TYPE_MEMBER);
        window.GetContactsModel()->AddContact(&favourite);
    }
    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_FAVORITES_WINDOW_DE_QM)));
    // Qt asks the translator installed last first, so the German texts win over the English
    // catalogue that the fixture holds.
    QCoreApplication::installTranslator(&german);
    // The argument names no language. The texts change because they are looked up again while the
    // German translator is installed.
    window.OnLanguageChanged(ND_LANGUAGE_NONE);
    // The widgets keep the strings they were given, so the German texts can still be checked after
    // the translator is removed. Removing it before the checks also leaves the application ready
    // for the second change below.
    QCoreApplication::removeTranslator(&german);
    auto* bar = Child<NDSearchBarControl>(window, "SearchBar");
    EXPECT_EQ(QStringLiteral("Meine Kontakte: 3"),
              Child<QLabel>(window, "FixedCaptionLabel")->text());
    EXPECT_EQ(QStringLiteral("Kontakte suchen"), bar->placeholderText());
    EXPECT_EQ(QStringLiteral("In den Kontakten suchen"), bar->toolTip());
    EXPECT_EQ(QStringLiteral("Besprechung planen"),
              Child<QWidget>(window, "scheduleMeetingButton")->toolTip());
    EXPECT_EQ(QStringLiteral("Einstellungen"), Child<QWidget>(window, "SettingsButton")->toolTip());
    EXPECT_EQ(QStringLiteral("Alice - portal - NabroDesktop\u2122"), window.windowTitle());

    // The same call, now without the German translator, has to bring the English texts back and
    // keep the count.
    window.OnLanguageChanged(ND_LANGUAGE_NONE);
    EXPECT_EQ(QStringLiteral("My Contacts: 3"), Child<QLabel>(window, "FixedCaptionLabel")->text());
    EXPECT_EQ(QStringLiteral("Search Contacts"), bar->toolTip());
}

TEST_F(NDFavoritesWindowTest, CaptionHeightAndSearchBarExtension)
{
    NDController controller(nullptr);
    NDFavoritesWindow window(nullptr, &controller);
    // isVisible is false for a child of a window that is not shown, and the caption gets its
    // laid-out height only in a shown window, so this test needs a real show.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000));
    auto* caption = Child<QWidget>(window, "FixedCaption");
    EXPECT_EQ(22, caption->height());
    window.ShowCaption(false);
    // Read directly after the call with no event loop in between, so ShowCaption has to apply the
    // new height at once and not leave it to a later layout pass.
    EXPECT_EQ(0, caption->height());
    window.ShowCaption(true);
    EXPECT_EQ(22, caption->height());
    // While the search bar is extended both buttons give up their place, and retracting has to
    // bring both back.
    window.OnSearchBarExtending();
    EXPECT_FALSE(Child<QWidget>(window, "SettingsButton")->isVisible());
    EXPECT_FALSE(Child<QWidget>(window, "scheduleMeetingButton")->isVisible());
    window.OnSearchBarRetracting();
    EXPECT_TRUE(Child<QWidget>(window, "SettingsButton")->isVisible());
    EXPECT_TRUE(Child<QWidget>(window, "scheduleMeetingButton")->isVisible());
}

TEST_F(NDFavoritesWindowTest, AnswersItDoesNotReadAreFreedExceptRoomLocks)
{
    NDController controller(nullptr);
    NDFavoritesWindow window(nullptr, &controller);
    // The QPointer turns null when the request is destroyed, which shows the deletion without
    // touching freed memory.
    QPointer<NDRequestResponse> other = new NDRequestResponseRoomList;
    window.OnResponse(other);
    // No event loop runs between the call and this check, so the answer must be deleted directly.
    // A deletion put off until later would fail here.
    EXPECT_TRUE(other.isNull());
    // A null answer has to be accepted and leave nothing to free.
    window.OnResponse(nullptr);
}

TEST_F(NDFavoritesWindowTest, VersionFromTagAndNewerAgainstDpkg)
{
    // The prefix TAG_ND_ is cut off and the underscores after it become dots, so TAG_ND_3_6_3_17
    // gives 3.6.3.17. The prefix alone gives an empty version. The match is case sensitive: the
    // lower-case text comes back unchanged, underscores included.
    const struct
    {
        const char* text;
        const char* version;
    } tags[] = {{"TAG_ND_3_6_3_17", "3.6.3.17"},
                {"3.6.3.17", "3.6.3.17"},
                {"TAG_ND_", ""},
                {"tag_nd_3_6", "tag_nd_3_6"}};
    for (const auto& t : tags)
        EXPECT_EQ(QString::fromLatin1(t.version),
                  *NDFavoritesWindow::VersionFromTag(QString::fromLatin1(t.text)))
            << t.text;

    const QString dpkg = QStandardPaths::findExecutable(QStringLiteral("dpkg"));
    // The comparison needs dpkg as a second judge, so a machine without it fails this test and
    // does not skip it.
    ASSERT_FALSE(dpkg.isEmpty());
    const struct
    {
        const char* local;
        const char* portal;
        bool newer;
    } pairs[] = {
        {"3.6.3.017", "3.7.0.005", true}, {"3.6.3.017", "3.6.2.099", false},
        {"3.6.3.017", "3.10.0.1", true},  {"3.6.3.017", "3.6.3.017", false},
        {"3.6.3.017", "3.6.3.17", false}, {"3.9.0.0", "3.10.0.0", true},
        {"3.10.0.0", "3.9.9.9", false},   {"3.6.3", "3.6.3.1", true},
        {"3.6.3.1", "3.6.3", false},      {"4.0.0.0", "3.99.99.99", false},
    };
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(testing::Message() << p.local << " against " << p.portal);
        const QString local = QString::fromLatin1(p.local);
        const QString portal = QString::fromLatin1(p.portal);
        const int older = QProcess::execute(
            dpkg, {QStringLiteral("--compare-versions"), local, QStringLiteral("lt"), portal});
        // dpkg answers 0 for true and 1 for false. Any other value means a bad call, and execute
        // gives a negative one if the program did not run, which must not be taken for "not
        // older".
        ASSERT_TRUE(older == 0 || older == 1);
        // Checks the table itself against dpkg before the table is used to judge IsNewerVersion.
        EXPECT_EQ(older == 0, p.newer);
        const QString tag = QStringLiteral("TAG_ND_") + QString(local).replace(u'.', u'_');
        EXPECT_EQ(p.newer, NDFavoritesWindow::IsNewerVersion(tag, portal));
        // The local version may come as a tag or already with dots, and both forms must give the
        // same answer.
        EXPECT_EQ(p.newer, NDFavoritesWindow::IsNewerVersion(local, portal));
    }
    // Nothing that is not a version claims to be a later one.
    EXPECT_FALSE(
        NDFavoritesWindow::IsNewerVersion(QStringLiteral("TAG_ND_3_6"), QStringLiteral("x.7")));
}

// The incoming-call window offscreen: its form, every call state for a direct call and an
// invitation, the ring sound request, the missed-call records as an outside reader finds them in
// the settings file, names that would be markup, and Answer, Decline and close.

#include "NDIncomingCallWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDMissedCalls.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponsePlaySound.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
// Gives the missed-call list as the settings hold it now. An absent key comes back as "<missing>",
// so a comparison can tell "nothing was recorded" from an empty string that was written.
QString Stored()
{
    const QVariant value =
        NDSettingsRead(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"));
    return value.isValid() ? value.toString() : QStringLiteral("<missing>");
}

// The missed-calls windows on screen.
int VisibleMissedCallsWindows()
{
    // topLevelWidgets() also lists hidden windows, hence the visibility test. A count rather than
    // a yes or no lets a test notice a second list opened by mistake.
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<NDMissedCalls*>(widget) != nullptr && widget->isVisible())
            ++count;
    return count;
}

// "loop <file>" for a looping sound, "accept" or "decline" for an answer, "?" otherwise.
std::vector<std::string> Kinds(const NDTestRequestCollector& collector)
{
    // One entry per request, in the order received, so comparing the whole vector checks kind,
    // number and order at once. Only the file name of a looping sound is kept, because the
    // resources folder can differ from run to run: "/some/folder/incomingCall.wav" becomes "loop
    // incomingCall.wav". A sound request with another command gives "sound".
    std::vector<std::string> kinds;
    for (NDRequestResponse* request : collector.Received())
    {
        if (auto* sound = dynamic_cast<NDRequestResponsePlaySound*>(request))
            kinds.push_back(sound->GetCommand() == NDRequestResponsePlaySoundDefs::Ringtone
                                ? "loop " +
                                      QFileInfo(sound->GetSoundFile()).fileName().toStdString()
                                : "sound");
        else if (auto* answer = dynamic_cast<NDRequestResponseAcceptOrDeclineCall*>(request))
            kinds.push_back(answer->GetAction() == 0   ? "accept"
                            : answer->GetAction() == 1 ? "decline"
                                                       : "?");
        else
            kinds.push_back("?");
    }
    return kinds;
}

// Puts the English texts and the resources folder in place before a test builds its window, and
// checks afterwards that no request object is left alive. Both are members, so they exist before
// SetUp and outlast TearDown, while the windows and controllers are locals of the test body and
// are gone when TearDown runs.
class NDIncomingCallWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(resources.Ready());
        // A 24-hour locale with English texts: labels must end in "(15:05)", while the stored
        // stamp for the same moment still reads "3:05PM" with an English month.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Read before the test body creates anything, so the comparison in TearDown is against
        // this test's own starting point and not against zero.
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override
    {
        // The default locale belongs to the whole process. Without this, later tests would run
        // with German, or with whichever locale the last pass of the locale test set.
        QLocale::setDefault(QLocale::c());
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    NDTestEnglishCatalogue catalogue;
    NDTestResourcesFolder resources{true};
    int liveAtStart = 0;
};
}  // namespace

TEST_F(NDIncomingCallWindowTest, BuiltHiddenWithItsFormAndNoStoredBounds)
{
    // Declared before the window so that it is destroyed after it: the window holds this pointer,
    // as GetController() shows below.
    NDController controller(nullptr);
    NDIncomingCallWindow window(nullptr, &controller);
    EXPECT_EQ(QStringLiteral("NDIncomingCallWindow"), window.objectName());
    EXPECT_EQ(QSize(558, 131), window.size());
    EXPECT_EQ(QStringLiteral("NabroDesktop\u2122"), window.windowTitle());
    // The literal above pins the text itself, this line pins where it comes from. Either one alone
    // would still pass if the other changed.
    EXPECT_EQ(*NDCustomizationManager::GetProductNameWithTrademark(), window.windowTitle());
    EXPECT_EQ(QStringLiteral("NDStartMyConferenceWindow"), window.accessibleName());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(&controller, window.GetController());
    EXPECT_EQ(0, window.GetCallState());
    ASSERT_NE(nullptr, window.GetRingTimer());
    // The interval is set while the timer is still idle. It repeats, so it keeps firing until
    // something stops it, which is why later tests check that it is inactive after each way a call
    // can end.
    EXPECT_EQ(1500, window.GetRingTimer()->interval());
    EXPECT_FALSE(window.GetRingTimer()->isSingleShot());
    EXPECT_FALSE(window.GetRingTimer()->isActive());

    // One expected child widget. The geometry is relative to ClientArea, not to the window, and a
    // null text marks a widget that has no caption to compare.
    struct Child
    {
        const char* name;
        const char* className;
        QRect geometry;
        const char* text;
    };
    // Details covers x 262 to 390 and so overlaps both Answer (190 to 318) and Decline (328 to
    // 456). It must therefore not be shown together with them, and no row of the call-state table
    // below does so.
    const Child children[] = {
        {"IncomingCallWindowTextLabel", "QLabel", QRect(116, 26, 415, 55), ""},
        {"acceptButton", "QPushButton", QRect(190, 90, 129, 33), "Answer"},
        {"declineButton", "QPushButton", QRect(328, 90, 129, 33), "Decline"},
        {"okButton", "QPushButton", QRect(262, 90, 129, 33), "Details"},
        {"Logo80x80", "QWidget", QRect(20, 22, 80, 80), nullptr},
    };
    auto* clientArea = window.findChild<QWidget*>(QStringLiteral("ClientArea"));
    ASSERT_NE(nullptr, clientArea);
    EXPECT_EQ(&window, clientArea->parentWidget());
    for (const Child& child : children)
    {
        SCOPED_TRACE(child.name);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(child.name));
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(clientArea, widget->parentWidget());
        // Compares the exact meta-object class, so a widget replaced by a subclass with its own
        // Q_OBJECT would fail here.
        EXPECT_STREQ(child.className, widget->metaObject()->className());
        EXPECT_EQ(child.geometry, widget->geometry());
        if (auto* button = qobject_cast<QPushButton*>(widget))
        {
            EXPECT_EQ(QString::fromUtf8(child.text), button->text());
            // isHidden() reads the button's own flag. isVisible() would prove nothing, as it is
            // false for every child of a window that has not been shown.
            EXPECT_TRUE(button->isHidden());
            EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
            EXPECT_FALSE(button->isFlat());
        }
        if (auto* label = qobject_cast<QLabel*>(widget))
        {
            EXPECT_EQ(QString(), label->text());
            EXPECT_EQ(QStringLiteral("Arial"), label->font().family());
            EXPECT_EQ(13, label->font().pointSize());
            EXPECT_FALSE(label->font().bold());
            EXPECT_EQ(Qt::AlignCenter, label->alignment());
            EXPECT_TRUE(label->wordWrap());
            EXPECT_EQ(Qt::LeftToRight, label->layoutDirection());
        }
    }
    // This check takes the path from the customization manager and would pass with any picture the
    // manager names, so the next one looks for the file name as well.
    EXPECT_EQ(
        QStringLiteral("background-image: url(%1)").arg(*NDCustomizationManager::GetImagePath(1)),
        window.findChild<QWidget*>(QStringLiteral("Logo80x80"))->styleSheet());
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("Logo80x80"))
                    ->styleSheet()
                    .contains(QStringLiteral("logo80x80.png")));

    // Shown and closed without a call: no bounds stored, nothing sent.
    NDTestRequestCollector collector(&window);
    // The window is still in state 0, so this close must not be taken for a declined call.
    window.show();
    window.close();
    EXPECT_FALSE(
        NDSettingsHasValue(QStringLiteral("NDIncomingCallWindow"), QStringLiteral("bounds")));
    EXPECT_TRUE(collector.Received().empty());
}

TEST_F(NDIncomingCallWindowTest, CallStatesForCallsAndInvitations)
{
    // The stamp, six spaces, then the caller. The two spaces before the hour are part of the
    // format and not padding, since the hour is written without a leading zero.
    const QString entry = QStringLiteral("04 Mar 2015  3:05PM      Bob");
    // One state and what it must leave behind. "details" stands for okButton, "visible" for the
    // call window itself, and "recorded" for an entry in the settings, which is separate from
    // "missedCallsShown": state 5 opens the list without adding to it.
    struct Row
    {
        int state;
        bool direct;
        bool answerAndDecline;
        bool details;
        const char* label;
        std::vector<std::string> requests;
        bool visible;
        bool ringing;
        bool recorded;
        bool missedCallsShown;
    };
    // State 1 rings and waits, 2 accepts and closes, 3 and 4 record the call, close and open the
    // missed-calls list, 5 does the same without recording. States 0, 6, 7 and 8 leave a shown
    // window open with no text and no buttons. States 1 to 5 appear both as a call and as an
    // invitation; in 1 to 4 the wording differs between the two, while everything else in the pair
    // is equal.
    const std::vector<Row> rows = {
        {0, true, false, false, "", {}, true, false, false, false},
        {1,
         true,
         true,
         false,
         "<strong> Bob </strong> Is Calling",
         {"loop incomingCall.wav"},
         true,
         true,
         false,
         false},
        {1,
         false,
         true,
         false,
         "<strong> Bob </strong> is inviting you to a conference",
         {"loop incomingCall.wav"},
         true,
         true,
         false,
         false},
        {2,
         true,
         true,
         false,
         "<strong> Bob </strong> Is Calling",
         {"accept"},
         false,
         false,
         false,
         false},
        {2,
         false,
         true,
         false,
         "<strong> Bob </strong> is inviting you to a conference",
         {"accept"},
         false,
         false,
         false,
         false},
        {3,
         true,
         false,
         true,
         "<strong> Bob </strong> Cancelled the Call",
         {},
         false,
         false,
         true,
         true},
        {3,
         false,
         false,
         true,
         "<strong> Bob </strong> Cancelled the invitation",
         {},
         false,
         false,
         true,
         true},
        {4,
         true,
         false,
         true,
         "Missed Call from <strong> Bob </strong> (15:05)",
         {},
         false,
         false,
         true,
         true},
        {4,
         false,
         false,
         true,
         "Missed conference invitation from <strong> Bob </strong> (15:05)",
         {},
         false,
         false,
         true,
         true},
        {5, true, false, true, "", {}, false, false, false, true},
        {5, false, false, true, "", {}, false, false, false, true},
        {6, true, false, false, "", {}, true, false, false, false},
        {7, false, false, false, "", {}, true, false, false, false},
        {8, true, false, false, "", {}, true, false, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message()
                     << "state " << row.state << (row.direct ? " call" : " invitation"));
        // States 3 and 4 write an entry, so without this the next row that expects "<missing>"
        // would find the entry of an earlier one.
        NDSettings()->clear();
        // Built anew for each row, because the count of missed-calls windows covers the whole
        // application: the rows for states 6 to 8 expect none, right after rows that opened one.
        NDController controller(nullptr);
        NDIncomingCallWindow window(nullptr, &controller);
        NDTestRequestCollector collector(&window);
        // Call or invitation and the caller's name are given before the state, since the text
        // checked below depends on both.
        window.SetDirectCall(row.direct);
        window.SetCallerName(QStringLiteral("Bob"));
        window.show();
        // The moment is passed in, not read from the clock, so that the label time and the stored
        // stamp can be compared with fixed strings.
        window.ShowCallStateAt(row.state, NDTestMissedCallMoment());

        // Answer, Decline and close leave their own states behind; the rest keep the given one.
        EXPECT_EQ(row.state == 2 ? 6 : row.state, window.GetCallState());
        auto* label = window.findChild<QLabel*>(QStringLiteral("IncomingCallWindowTextLabel"));
        EXPECT_EQ(QString::fromUtf8(row.label), label->text());
        // Here too only isHidden() works: in the rows where the window has closed, isVisible()
        // would be false for buttons that are still switched on.
        EXPECT_EQ(row.answerAndDecline,
                  !window.findChild<QPushButton*>(QStringLiteral("acceptButton"))->isHidden());
        EXPECT_EQ(row.answerAndDecline,
                  !window.findChild<QPushButton*>(QStringLiteral("declineButton"))->isHidden());
        EXPECT_EQ(row.details,
                  !window.findChild<QPushButton*>(QStringLiteral("okButton"))->isHidden());
        // For states 3 to 5 this list is empty although the window has closed, which shows that
        // closing by itself does not send a decline.
        EXPECT_EQ(row.requests, Kinds(collector));
        EXPECT_EQ(row.visible, window.isVisible());
        EXPECT_EQ(row.ringing, window.GetRingTimer()->isActive());
        EXPECT_EQ(row.recorded ? entry : QStringLiteral("<missing>"), Stored());
        EXPECT_EQ(row.missedCallsShown ? 1 : 0, VisibleMissedCallsWindows());
    }
}

TEST_F(NDIncomingCallWindowTest, RingSoundRequestAndItsLogLines)
{
    NDController controller(nullptr);
    NDIncomingCallWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    window.SetDirectCall(true);
    window.SetCallerName(QStringLiteral("Bob"));
    {
        // The capture begins before the ring and ends with this block, so the second ring further
        // down cannot add a line to the count of one.
        NDTestLogCapture capture;
        window.ShowCallState(1);
        ASSERT_EQ(1u, collector.Received().size());
        auto* sound = dynamic_cast<NDRequestResponsePlaySound*>(collector.Received()[0]);
        ASSERT_NE(nullptr, sound);
        EXPECT_EQ(resources.Path() + QStringLiteral("/incomingCall.wav"), sound->GetSoundFile());
        EXPECT_EQ(NDRequestResponsePlaySoundDefs::Ringtone, sound->GetCommand());
        // Pins the number behind the enumerator, which the comparison by name above would not
        // notice changing.
        EXPECT_EQ(1, static_cast<int>(sound->GetCommand()));
        EXPECT_NE(nullptr, sound->GetSoundData());
        // The log line identifies the request by its address in decimal and by its id: a request
        // at address 4096 with id 7 would give "req=(4096) allocated! and id=(7)". Building it
        // from the object received ties the line to that very request.
        const std::string expected =
            QStringLiteral(" .......ND_PLAY_SOUND_IN_LOOP .req=(%1) allocated! and id=(%2)")
                .arg(QString::number(reinterpret_cast<quintptr>(sound)))
                .arg(sound->GetRequestId())
                .toStdString();
        int found = 0;
        // rfind with position 0 can match only at the start of the message, so it serves as a
        // starts-with test. The tab marks the end of the text and the start of what the log
        // appends to it.
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            if (record.message.rfind(expected + "\t", 0) == 0)
            {
                ++found;
                EXPECT_EQ(4u, record.level);
                EXPECT_NE(std::string::npos, record.file.find("NDIncomingCallWindow.cpp"));
                EXPECT_NE(std::string::npos, record.function.find("StartCallSound"));
            }
        EXPECT_EQ(1, found);
        EXPECT_TRUE(window.GetRingTimer()->isActive());
    }

    // A second ring while ringing: a second looping request, and the timer starts over.
    QTest::qWait(300);
    // After the 300 ms wait about 1200 of the 1500 ms remain. A restarted timer is back near 1500,
    // so the strict comparison below holds only if the second ring started it over; without the
    // wait both readings could be equal.
    const int before = window.GetRingTimer()->remainingTime();
    window.ShowCallState(1);
    const int after = window.GetRingTimer()->remainingTime();
    EXPECT_EQ(2u, collector.Received().size());
    EXPECT_EQ((std::vector<std::string>{"loop incomingCall.wav", "loop incomingCall.wav"}),
              Kinds(collector));
    EXPECT_TRUE(window.GetRingTimer()->isActive());
    EXPECT_GT(after, before);
    // Ends the ringing without an answer and without a stored entry, so the test leaves no active
    // timer behind.
    window.ShowCallState(5);
}

TEST_F(NDIncomingCallWindowTest, WithoutTheSoundFileItStillRings)
{
    // Created after the fixture's folder, so the window looks here for its sound and finds no
    // incomingCall.wav.
    NDTestResourcesFolder empty(false);
    ASSERT_TRUE(empty.Ready());
    NDController controller(nullptr);
    NDIncomingCallWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    window.SetDirectCall(true);
    window.SetCallerName(QStringLiteral("Bob"));
    window.show();
    NDTestLogCapture capture;
    // Compared after the ring: the log line names a sound request that was ignored, and an
    // unchanged count shows that it did not stay alive.
    const int live = NDRequestResponseLiveCount();
    window.ShowCallState(1);
    // A missing file costs only the sound. The buttons and the timer checked below must work as
    // usual, or the user could not answer the call.
    EXPECT_TRUE(collector.Received().empty());
    EXPECT_EQ(live, NDRequestResponseLiveCount());
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("acceptButton"))->isHidden());
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("declineButton"))->isHidden());
    EXPECT_TRUE(window.GetRingTimer()->isActive());
    // The number in the message varies, so a pattern stands in for it. The tab after the digits
    // makes sure that the text ends there.
    const QRegularExpression warning(QStringLiteral("^loop: Ignoring sound request = \\d+\\t"));
    int warnings = 0;
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        if (warning.match(QString::fromStdString(record.message)).hasMatch())
        {
            ++warnings;
            EXPECT_EQ(2u, record.level);
        }
    EXPECT_EQ(1, warnings);
    window.ShowCallState(5);
}

TEST_F(NDIncomingCallWindowTest, MissedCallTimeFollowsTheLocaleAndTheStampDoesNot)
{
    // The stamp as GNU date writes it in the C locale, an outside reference for the format.
    QProcess date;
    // The system environment is copied so that the program is still found through PATH. LC_ALL
    // overrides the other locale variables, which gives an English month and "PM" on any machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    date.setProcessEnvironment(environment);
    // "%-I" writes the hour without a leading zero, so 15:05 becomes 3:05PM and not 03:05PM. Both
    // this and the "-d" option are extensions of GNU date.
    date.start(QStringLiteral("date"), {QStringLiteral("-d"), QStringLiteral("2015-03-04 15:05"),
                                        QStringLiteral("+%d %b %Y  %-I:%M%p")});
    ASSERT_TRUE(date.waitForFinished(5000));
    const QString reference = QString::fromLatin1(date.readAllStandardOutput()).trimmed();
    // Confirms the reference before it is used, so that a different date program fails here and is
    // not mistaken for an error of the window.
    ASSERT_EQ(QStringLiteral("04 Mar 2015  3:05PM"), reference);

    struct Row
    {
        QLocale locale;
        const char* ending;
    };
    const Row rows[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), " (3:05 pm)"},
        {QLocale(QLocale::German, QLocale::Germany), " (15:05)"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), " (15:05)"},
        {QLocale::c(), " (15:05)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.locale.name().toStdString());
        // Qt's time formats carry an "ap" marker where the locale has a 12-hour clock. This checks
        // the table against the installed locale data first: if Qt's data changed, the message
        // shows the format and the cause is plain.
        const QString longFormat = row.locale.timeFormat(QLocale::LongFormat);
        const bool twelveHour = longFormat.contains(QStringLiteral("ap"), Qt::CaseInsensitive);
        EXPECT_EQ(twelveHour, QByteArray(row.ending).contains("pm")) << longFormat.toStdString();
        // Set before the window is built and the state shown, so that the label is written under
        // this locale.
        QLocale::setDefault(row.locale);
        NDSettings()->clear();
        NDController controller(nullptr);
        NDIncomingCallWindow window(nullptr, &controller);
        window.SetDirectCall(true);
        window.SetCallerName(QStringLiteral("Bob"));
        window.ShowCallStateAt(4, NDTestMissedCallMoment());
        EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("IncomingCallWindowTextLabel"))
                        ->text()
                        .endsWith(QString::fromLatin1(row.ending)));
        // The stored text is the same in all four passes: under German the label says "(15:05)"
        // while the entry still says "3:05PM". Entries written under different locales therefore
        // look alike in the list.
        EXPECT_EQ(reference + QStringLiteral("      Bob"), Stored());
    }
}

TEST_F(NDIncomingCallWindowTest, CallerNamesReachTheLabelAsText)
{
    // A picture the label would find if the name were taken as markup.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Far taller than a line of text, so the label's height alone tells whether the picture was
    // loaded.
    QImage picture(300, 300, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder.path() + QStringLiteral("/pic.png"), "PNG"));
    const QString previous = QDir::currentPath();
    // The name under test refers to "pic.png" by a relative path, which is resolved against the
    // current directory.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    // Declared after the folder, so it runs first and the process has left the directory when that
    // is removed. It also runs when an ASSERT returns early.
    auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    const QString markup = QStringLiteral("<img src='pic.png'>");
    // The counter-proof: with the name inserted unescaped, a label in this setting does grow to
    // the picture's height. Without it, the height check below could pass merely because the
    // picture was never found.
    QLabel probe;
    probe.setWordWrap(true);
    probe.setText(QStringLiteral("<strong> %1 </strong> Is Calling").arg(markup));
    ASSERT_GE(probe.sizeHint().height(), 300) << "the probe label does not load the picture";

    // The name as given, the markup the label must hold, and the text a reader then sees.
    struct Row
    {
        QString name;
        QString label;
        QString shown;
    };
    // The second and third rows guard the text formatting: a percent sign in a name must stay as
    // it is, and "%1" or "%2" in a name must not be filled in as a placeholder. The other two
    // check that markup characters and quotes are escaped.
    const Row rows[] = {
        {markup, QStringLiteral("<strong> &lt;img src='pic.png'&gt; </strong> Is Calling"),
         QStringLiteral("<img src='pic.png'>")},
        {QStringLiteral("100% Bob"), QStringLiteral("<strong> 100% Bob </strong> Is Calling"),
         QStringLiteral("100% Bob")},
        {QStringLiteral("%1 and %2"), QStringLiteral("<strong> %1 and %2 </strong> Is Calling"),
         QStringLiteral("%1 and %2")},
        {QStringLiteral("Ann & \"Bo\""),
         QStringLiteral("<strong> Ann &amp; &quot;Bo&quot; </strong> Is Calling"),
         QStringLiteral("Ann & \"Bo\"")},
    };
    NDController controller(nullptr);
    NDIncomingCallWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    window.SetDirectCall(true);
    auto* label = window.findChild<QLabel*>(QStringLiteral("IncomingCallWindowTextLabel"));
    window.SetCallerName(QStringLiteral("Bob"));
    window.ShowCallState(1);
    // The height with a plain name is the yardstick for the rows below, which makes the check
    // independent of the font in use.
    const int plainHeight = label->sizeHint().height();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name.toStdString());
        window.SetCallerName(row.name);
        window.ShowCallState(1);
        EXPECT_EQ(row.label, label->text());
        // Reading the label's text as HTML turns the entities back, "&lt;" into "<", and so gives
        // what appears on screen. It must contain the name exactly as it was given.
        QTextDocument document;
        document.setHtml(label->text());
        EXPECT_TRUE(document.toPlainText().contains(row.shown))
            << document.toPlainText().toStdString();
        // Three times the plain height leaves room for a longer name to wrap. With a plain height
        // of 20 the limit is 60, still far below the 300 of the picture.
        EXPECT_LT(label->sizeHint().height(), plainHeight * 3);
    }
    window.ShowCallState(5);
}

TEST_F(NDIncomingCallWindowTest, StoredListAsTheSettingsFileHoldsIt)
{
    struct Row
    {
        const char* before;  // nullptr: no stored value
        const char* caller;
        const char* after;  // as configparser reads it
    };
    // A new entry goes in front, separated by ";", and an empty old value adds no separator. As
    // ";" divides entries, one inside a name is stored as ",". The outer quotes in the last two
    // results belong to the file's notation for values with such characters, and this reader
    // leaves them on.
    const Row rows[] = {
        {nullptr, "Bob", "04 Mar 2015  3:05PM      Bob"},
        {"", "Bob", "04 Mar 2015  3:05PM      Bob"},
        {"03 Mar 2015  9:00AM      Ann", "Bob",
         "\"04 Mar 2015  3:05PM      Bob;03 Mar 2015  9:00AM      Ann\""},
        {nullptr, "Bob; Ann", "\"04 Mar 2015  3:05PM      Bob, Ann\""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.caller);
        // Also makes the null rows true: the key must be absent there, not left over from the row
        // before.
        NDSettings()->clear();
        if (row.before != nullptr)
            NDSettingsWrite(QStringLiteral("NDMissedCalls"), QStringLiteral("missedcalls"),
                            QString::fromUtf8(row.before));
        NDIncomingCallWindow::RecordMissedCall(QString::fromUtf8(row.caller),
                                               QStringLiteral("04 Mar 2015  3:05PM"));
        // Writes pending changes to the file, which the outside reader opens on its own; without
        // it that reader could see the old content.
        NDSettings()->sync();
        EXPECT_EQ(row.after, NDTestConfigParserRead("NDMissedCalls", "missedcalls"));
    }
    // Read back, a name with ";" is one entry.
    NDController controller(nullptr);
    // Reads what the last row stored, so the row with "Bob; Ann" has to stay last. Had its ";"
    // been kept, the list would show two entries instead of one.
    NDMissedCalls missed(nullptr, &controller);
    EXPECT_EQ(1, missed.findChild<QListWidget*>(QStringLiteral("listWidget"))->count());
}

TEST_F(NDIncomingCallWindowTest, AnswerDeclineAndClose)
{
    NDController controller(nullptr);
    NDIncomingCallWindow window(nullptr, &controller);
    NDTestRequestCollector collector(&window);
    window.SetDirectCall(true);
    window.SetCallerName(QStringLiteral("Bob"));
    auto* answer = window.findChild<QPushButton*>(QStringLiteral("acceptButton"));
    auto* decline = window.findChild<QPushButton*>(QStringLiteral("declineButton"));

    // One way to end a ringing call, the log text and request it must produce, and the state it
    // leaves: 6 after an answer, 7 after a decline.
    struct Row
    {
        const char* name;
        std::function<void()> act;
        const char* logged;
        const char* sent;
        int state;
    };
    // The three actions share one window, so each later row also shows that a finished call, in
    // state 6 or 7, can be followed by a new ring. Closing the window while it rings counts as
    // Decline in every respect.
    const Row rows[] = {
        {"Answer", [&] { QTest::mouseClick(answer, Qt::LeftButton); },
         "Accepting Incoming Call from Bob", "accept", 6},
        {"Decline", [&] { QTest::mouseClick(decline, Qt::LeftButton); },
         "Declining Incoming Call from Bob", "decline", 7},
        {"close", [&] { window.close(); }, "Declining Incoming Call from Bob", "decline", 7},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        window.show();
        window.ShowCallState(1);
        // Drops the ring sound request, so that what follows holds only the answer.
        collector.Clear();
        NDTestLogCapture capture;
        row.act();
        EXPECT_EQ(std::vector<std::string>{row.sent}, Kinds(collector));
        EXPECT_EQ(row.state, window.GetCallState());
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.GetRingTimer()->isActive());
        int logged = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            if (record.message.rfind(std::string(row.logged) + "\t", 0) == 0 && record.level == 3)
                ++logged;
        EXPECT_EQ(1, logged);
        // A later close sends nothing more.
        window.show();
        window.close();
        EXPECT_EQ(1u, collector.Received().size());
    }
    // Calls the user answered or declined are not missed, so none of the three ways may open the
    // list.
    EXPECT_EQ(0, VisibleMissedCallsWindows());
}

TEST_F(NDIncomingCallWindowTest, RingingEndedByTheControllerStopsWithoutAnAnswer)
{
    // Unlike the table of call states, which shows these states on a window that never rang, this
    // goes through state 1 first, so there is a running timer to stop and a close that could be
    // mistaken for a decline.
    for (int state : {3, 4, 5})
    {
        SCOPED_TRACE(state);
        NDSettings()->clear();
        NDController controller(nullptr);
        NDIncomingCallWindow window(nullptr, &controller);
        NDTestRequestCollector collector(&window);
        window.SetDirectCall(false);
        window.SetCallerName(QStringLiteral("Bob"));
        window.show();
        window.ShowCallState(1);
        ASSERT_TRUE(window.GetRingTimer()->isActive());
        collector.Clear();
        window.ShowCallStateAt(state, NDTestMissedCallMoment());
        EXPECT_FALSE(window.GetRingTimer()->isActive());
        EXPECT_FALSE(window.isVisible());
        // Its close is no decline: the call is over already.
        EXPECT_TRUE(collector.Received().empty());
        // A close taken as a decline would have left 7 here.
        EXPECT_EQ(state, window.GetCallState());
        EXPECT_EQ(1, VisibleMissedCallsWindows());
        // State 5 opens the list without recording, while 3 and 4 add the entry, just as they do
        // without a ring before them.
        EXPECT_EQ(state == 5 ? QStringLiteral("<missing>")
                             : QStringLiteral("04 Mar 2015  3:05PM      Bob"),
                  Stored());
    }
}

// The do-not-show-again message: through the real controller over the recording bridge, one table
// over the stored setting and the way the user leaves the dialog (OK ticked or not, the window's
// close, Escape), read back by Python's configparser, with the invitation request reaching the
// bridge only after the dialog; its form, title and window type; the texts shown as given; the
// auto-close timer.

#include "NDCheckBoxMessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "NDCallPromptTestSupport.h"
#include "NDController.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestSupport.h"
#include "NDWidget.h"

namespace
{
// Acts once on every check-box message that becomes the active modal widget.
class CheckedMessageWatch
{
public:
    explicit CheckedMessageWatch(std::function<void(NDCheckBoxMessage*)> act) : act(std::move(act))
    {
        timer.setInterval(5);
        QObject::connect(
            &timer, &QTimer::timeout,
            [this]
            {
                auto* modal = qobject_cast<NDCheckBoxMessage*>(QApplication::activeModalWidget());
                if (modal == nullptr || !modal->isVisible() || modal == handled)
                    return;
                handled = modal;
                ++seen;
                this->act(modal);
            });
        timer.start();
    }
    int seen = 0;

private:
    std::function<void(NDCheckBoxMessage*)> act;
    QPointer<NDCheckBoxMessage> handled;
    QTimer timer;
};

class NDCheckBoxMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        NDSettings()->remove(QStringLiteral("general"));
        liveAtStart = NDRequestResponseLiveCount();
        controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
    }
    void TearDown() override
    {
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
        NDSettings()->remove(QStringLiteral("general"));
    }
    // The types of the requests the bridge received so far.
    std::vector<int> Received()
    {
        QCoreApplication::processEvents();
        bridge->RunOnBridgeThread([] {});
        std::vector<int> types;
        for (const auto& entry : bridge->Requests())
            types.push_back(entry.request->GetRequestType());
        return types;
    }

    NDTestEnglishCatalogue catalogue;
    size_t liveAtStart = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
};

// The store's file names the group "general" as the section "%General".
std::string StoredGeneral(const char* key)
{
    NDSettings()->sync();
    return NDTestConfigParserRead("%General", key);
}

TEST_F(NDCheckBoxMessageTest, StoredSettingAndTheUsersWayOut)
{
    using NDCheckBoxMessageDefs::MultipleShares;
    using NDCheckBoxMessageDefs::ScheduledRoomWarning;
    enum Way
    {
        OkTicked,
        OkUnticked,
        CloseTicked,
        EscapeTicked
    };
    const struct
    {
        NDCheckBoxMessageDefs::Operation operation;
        const char* stored;  // null: absent
        Way way;
        bool shown;
        const char* after;  // what the file holds afterwards
    } rows[] = {
        {ScheduledRoomWarning, nullptr, OkTicked, true, "0"},
        {ScheduledRoomWarning, "1", OkTicked, true, "0"},
        {ScheduledRoomWarning, nullptr, OkUnticked, true, "<missing>"},
        {ScheduledRoomWarning, "1", OkUnticked, true, "1"},
        {ScheduledRoomWarning, nullptr, CloseTicked, true, "<missing>"},
        {ScheduledRoomWarning, nullptr, EscapeTicked, true, "<missing>"},
        {ScheduledRoomWarning, "0", OkTicked, false, "0"},
        {ScheduledRoomWarning, "2", OkTicked, false, "2"},
        {MultipleShares, nullptr, OkTicked, true, "0"},
        {MultipleShares, "1", CloseTicked, true, "1"},
        {MultipleShares, "1", EscapeTicked, true, "1"},
        {MultipleShares, nullptr, OkUnticked, true, "<missing>"},
        {MultipleShares, "0", OkTicked, false, "0"},
        {MultipleShares, "2", OkTicked, false, "2"},
    };
    for (const auto& row : rows)
    {
        const bool scheduled = row.operation == ScheduledRoomWarning;
        const char* key =
            scheduled ? "DoNotPromptScheduledRoomWarning" : "DoNotPromptMultipleShares";
        SCOPED_TRACE(testing::Message() << key << " stored " << (row.stored ? row.stored : "none")
                                        << " way " << row.way);
        NDSettings()->remove(QStringLiteral("general"));
        if (row.stored != nullptr)
            NDSettings()->setValue(QStringLiteral("general/") + QString::fromLatin1(key),
                                   QString::fromLatin1(row.stored));
        for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        std::vector<int> receivedWhileShown;
        CheckedMessageWatch watch(
            [&](NDCheckBoxMessage* dialog)
            {
                receivedWhileShown = Received();
                dialog->findChild<QCheckBox*>(QStringLiteral("checkDoNotPrompt"))
                    ->setChecked(row.way != OkUnticked);
                switch (row.way)
                {
                    case OkTicked:
                    case OkUnticked:
                        QTest::mouseClick(
                            dialog->findChild<QPushButton*>(QStringLiteral("okButton")),
                            Qt::LeftButton);
                        break;
                    case CloseTicked:
                        dialog->close();
                        break;
                    case EscapeTicked:
                        QTest::keyClick(dialog, Qt::Key_Escape);
                        break;
                }
            });
        QPointer<NDRequestResponse> invitation;
        if (scheduled)
            invitation = new NDRequestResponseInviteContent(0);
        controller->OnShowCheckedMessage(
            row.operation, QStringLiteral("the message"), QStringLiteral("not again"),
            scheduled ? static_cast<NDRequestResponse*>(invitation.data()) : nullptr);
        EXPECT_EQ(row.shown ? 1 : 0, watch.seen);
        EXPECT_FALSE(controller->GetCheckedMessage()->isVisible());
        if (row.shown)
        {
            EXPECT_EQ(row.operation, controller->GetCheckedMessage()->GetOperation());
            EXPECT_TRUE(receivedWhileShown.empty());
        }
        // The invitation goes on once the dialog is dismissed, or at once when it is not shown.
        ASSERT_TRUE(bridge->WaitForRequests(scheduled ? 1 : 0, 20000));
        EXPECT_EQ(scheduled ? std::vector<int>{ND_REQUEST_TYPE_INVITE_CONTENT} : std::vector<int>{},
                  Received());
        EXPECT_EQ(row.after, StoredGeneral(key));
        // The other operation's setting is never touched.
        EXPECT_EQ("<missing>", StoredGeneral(scheduled ? "DoNotPromptMultipleShares"
                                                       : "DoNotPromptScheduledRoomWarning"));
    }
}

TEST_F(NDCheckBoxMessageTest, FormTitleTextsAndWindowType)
{
    const QString text = QStringLiteral("line one\\r\\nline two");
    NDCheckBoxMessage dialog(NDCheckBoxMessageDefs::ScheduledRoomWarning, text,
                             QStringLiteral("Do not show next time"));
    EXPECT_EQ("NDCheckBoxMessage", dialog.objectName().toStdString());
    EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122"), dialog.windowTitle());
    EXPECT_EQ(QSize(400, 400), dialog.minimumSize());
    EXPECT_EQ(QSize(400, 400), dialog.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, dialog.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, dialog.sizePolicy().verticalPolicy());
    EXPECT_EQ(Qt::Tool, dialog.windowFlags() & Qt::WindowType_Mask);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(0, dialog.result());

    const struct
    {
        const char* name;
        QRect geometry;
    } placed[] = {{"okButton", {140, 320, 129, 33}},
                  {"checkDoNotPrompt", {18, 366, 361, 27}},
                  {"labelText", {20, 146, 361, 156}},
                  {"Logo", {58, 32, 282, 93}}};
    for (const auto& p : placed)
    {
        auto* w = dialog.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(nullptr, w) << p.name;
        EXPECT_EQ(p.geometry, w->geometry()) << p.name;
        if (std::string(p.name) == "Logo")
        {
            EXPECT_NE(nullptr, qobject_cast<NDImageWidget*>(w));
            continue;
        }
        EXPECT_EQ("Avenir", w->font().family().toStdString()) << p.name;
        EXPECT_EQ(16, w->font().pixelSize()) << p.name;
        EXPECT_EQ(QFont::Thin, w->font().weight()) << p.name;
        EXPECT_TRUE(w->font().styleStrategy() & QFont::PreferAntialias) << p.name;
    }
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
    EXPECT_EQ("OK", ok->text().toStdString());
    EXPECT_EQ(Qt::PointingHandCursor, ok->cursor().shape());
    EXPECT_FALSE(ok->isFlat());
    auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("checkDoNotPrompt"));
    EXPECT_EQ("Do not show next time", box->text().toStdString());
    EXPECT_FALSE(box->isChecked());
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("labelText"));
    // The four characters stay as they are; only SetMessageText turns them into a line break.
    EXPECT_EQ(text, label->text());
    EXPECT_EQ(Qt::AlignCenter, label->alignment());
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(QFrame::Panel, label->frameShape());
    EXPECT_EQ(QFrame::Sunken, label->frameShadow());
    EXPECT_EQ(Qt::LeftToRight, label->layoutDirection());
    dialog.SetMessageText(QStringLiteral("a\\r\\nb\\R\\Nc\\r\\nd"));
    EXPECT_EQ(QStringLiteral("a\r\nb\\R\\Nc\r\nd"), label->text());
    // Markup in a text is shown, not interpreted.
    dialog.SetMessageText(QStringLiteral("<b>bold</b>"));
    EXPECT_EQ(Qt::PlainText, label->textFormat());
    dialog.SetOperation(NDCheckBoxMessageDefs::MultipleShares);
    EXPECT_EQ(NDCheckBoxMessageDefs::MultipleShares, dialog.GetOperation());
}

TEST_F(NDCheckBoxMessageTest, AutoClosePressesOkOnlyWhenAsked)
{
    NDCheckBoxMessage dialog(NDCheckBoxMessageDefs::MultipleShares, QStringLiteral("m"),
                             QStringLiteral("c"));
    EXPECT_EQ(4000, dialog.GetAutoCloseIntervalMs());
    dialog.SetAutoClose(false);
    EXPECT_FALSE(dialog.IsAutoCloseRunning());
    dialog.findChild<QCheckBox*>(QStringLiteral("checkDoNotPrompt"))->setChecked(true);
    dialog.SetAutoCloseIntervalMs(20);
    dialog.show();
    dialog.SetAutoClose(true);
    EXPECT_TRUE(dialog.IsAutoCloseRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000));
    // As OK: the choice stored, the result 1, the timer stopped.
    EXPECT_EQ(1, dialog.result());
    EXPECT_FALSE(dialog.IsAutoCloseRunning());
    EXPECT_EQ("0", StoredGeneral("DoNotPromptMultipleShares"));
}
}  // namespace

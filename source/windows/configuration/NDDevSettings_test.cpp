// The developer settings dialog offscreen, made by the real controller: its form as typed from the
// dialog's description, the access code (the product's own or the one an administrator stored),
// the unlocked fields over stored keys and the customization manager, and OK's writes as Python's
// configparser reads them back from the settings file.

#include "NDDevSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QResource>
#include <QTest>
#include <QTranslator>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "NDController.h"
#include "NDControllerPrivate.h"
#include "NDControllerTestSupport.h"
#include "NDCustomizationManager.h"
#include "NDRecordingBridge.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDTranslate.h"

namespace
{
const QString kGeneral = QStringLiteral("general");
const QString kExternal = QStringLiteral("external");

// Every control of the dialog, in the order of its description.
const char* const kControls[] = {
    "lineEditEnter",           "pushButtonEnter",
    "labelSamlPortal",         "SamlPortalEdit",
    "labelAppListFromNc",      "AppListFromNc",
    "labelMaxSearchResults",   "txtMaxSearchResults",
    "checkVerifyInstallCert",  "validateCertificateDisplayOn",
    "fixedShareLabel",         "txtFixedShareNameAndHandle",
    "chk_IsMultiShareOn",      "labelTransitionalTimeouts",
    "txtTransitionalTimeouts", "chk_DoWeAlwaysShowBanner",
    "DevSettingsApplyButton",  "DevSettingsCancelButton",
};

class NDDevSettingsTest : public ::testing::Test
{
public:
    void SetUp() override { Restart(); }
    void TearDown() override
    {
        End();
        NDSettings()->clear();
    }
    // A program started afresh over an empty store: a manager made now has no multi-share and
    // no hard-coded top window, the new controller no dialog yet.
    void Restart()
    {
        End();
        NDSettings()->clear();
        NDSettings()->sync();
        manager.reset(new NDCustomizationManager(nullptr));
        controller = new NDController(nullptr, [] { return new NDRecordingBridge; });
    }
    void End()
    {
        if (controller == nullptr)
            return;
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        controller = nullptr;
        manager.reset();
    }

    // The dialog as the controller shows it for the hidden key.
    NDDevSettings* Show()
    {
        controller->OnLoggingEvent(ND_LOGGING_OPERATION_DEV_SETTINGS);
        return controller->GetDevSettingsWindow();
    }
    template <typename T = QWidget>
    T* Child(const char* name)
    {
        return controller->GetDevSettingsWindow()->findChild<T*>(QLatin1String(name));
    }
    QString Text(const char* name) { return Child<QLineEdit>(name)->text(); }
    bool Checked(const char* name) { return Child<QCheckBox>(name)->isChecked(); }
    void Type(const char* name, const QString& text) { Child<QLineEdit>(name)->setText(text); }
    void Enter(const QString& code)
    {
        Type("lineEditEnter", code);
        QTest::mouseClick(Child<QPushButton>("pushButtonEnter"), Qt::LeftButton);
    }
    void Ok() { Click("DevSettingsApplyButton"); }
    void Cancel() { Click("DevSettingsCancelButton"); }
    // Once the buttons' layout has placed a button just shown.
    void Click(const char* button)
    {
        QCoreApplication::processEvents();
        QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton);
    }
    // The names of the controls a user sees now.
    std::vector<std::string> Visible()
    {
        std::vector<std::string> visible;
        for (const char* name : kControls)
            if (Child(name)->isVisible())
                visible.push_back(name);
        return visible;
    }
    bool Unlocked() { return Visible().size() == std::size(kControls) - 2; }

    QScopedPointer<NDCustomizationManager> manager;
    NDController* controller = nullptr;
};

const std::vector<std::string> kLocked = {"lineEditEnter", "pushButtonEnter"};

// Every text of the form's context, made visibly different, for a language without this dialog's
// entries proving nothing.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        return qstrcmp(context, "QTND") == 0 ? QStringLiteral("T-") + QString::fromUtf8(source)
                                             : QString();
    }
};
}  // namespace

TEST_F(NDDevSettingsTest, Form)
{
    NDDevSettings* dialog = Show();
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(nullptr, dialog->parentWidget());
    EXPECT_EQ(controller, dialog->GetController());
    EXPECT_EQ(QStringLiteral("NDDevSettings"), dialog->objectName());
    EXPECT_EQ(QStringLiteral("Some more setings"), dialog->windowTitle());
    EXPECT_EQ(QSize(391, 400), dialog->size());
    EXPECT_EQ(QSize(391, 400), dialog->minimumSize());
    EXPECT_EQ(QSize(391, 400), dialog->maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, dialog->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, dialog->sizePolicy().verticalPolicy());

    struct Frame
    {
        const char* widget;
        const char* parent;
        const char* layout;
        int spacing;
        QMargins margins;
    };
    const Frame frames[] = {
        {"ClientArea", "NDDevSettings", "verticalLayout_10", 0, {0, 0, 0, 0}},
        {"Content_3", "ClientArea", "verticalLayout_11", 0, {0, 0, 0, 0}},
        {"DevSettingsClient", "Content_3", "verticalLayout_12", 0, {5, 5, 5, 0}},
        {"BottomWidget_DevSettings", "DevSettingsClient", "verticalLayout_13", 3, {0, 0, 0, 0}},
    };
    QWidget* held = nullptr;
    for (const Frame& f : frames)
    {
        SCOPED_TRACE(f.widget);
        QWidget* widget = Child(f.widget);
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(QLatin1String(f.parent), widget->parentWidget()->objectName());
        if (held != nullptr)
        {
            EXPECT_EQ(held, widget);
        }
        ASSERT_NE(nullptr, widget->layout());
        EXPECT_EQ(QLatin1String(f.layout), widget->layout()->objectName());
        EXPECT_EQ(f.spacing, widget->layout()->spacing());
        EXPECT_EQ(f.margins, widget->layout()->contentsMargins());
        ASSERT_EQ(1, widget->layout()->count());
        held = widget->layout()->itemAt(0)->widget();
    }
    EXPECT_EQ(Child("DevSettingsWidget"), held);
    EXPECT_EQ(QRect(0, 0, 391, 400), Child("ClientArea")->geometry());
    EXPECT_EQ(QSizePolicy::Expanding, Child("Content_3")->sizePolicy().verticalPolicy());
    EXPECT_EQ(QSizePolicy::Preferred, Child("DevSettingsClient")->sizePolicy().verticalPolicy());
    EXPECT_EQ(11, held->font().pointSize());
    EXPECT_FALSE(held->font().bold());
    EXPECT_EQ(QFont::Normal, held->font().weight());
    EXPECT_FALSE(held->autoFillBackground());

    struct Control
    {
        const char* name;
        QRect geometry;  // null: placed by the buttons' layout
        const char* text;
        bool visibleAtStart;
    };
    const Control controls[] = {
        {"lineEditEnter", {20, 20, 141, 20}, "", true},
        {"pushButtonEnter", {20, 120, 75, 23}, "Enter", true},
        {"labelSamlPortal", {20, 50, 111, 16}, "SamlPortal", false},
        {"SamlPortalEdit", {20, 70, 341, 22}, "", false},
        {"labelAppListFromNc", {100, 100, 111, 16}, "List from Nc", false},
        {"AppListFromNc", {220, 100, 113, 21}, "2", false},
        {"labelMaxSearchResults", {100, 130, 111, 16}, "Max search", false},
        {"txtMaxSearchResults", {220, 130, 113, 21}, "2", false},
        {"checkVerifyInstallCert", {20, 160, 131, 31}, "VerifyInstallCert", false},
        {"validateCertificateDisplayOn", {160, 160, 211, 31}, "Show Validate certificate", false},
        {"fixedShareLabel", {20, 210, 81, 16}, "Fixed share", false},
        {"txtFixedShareNameAndHandle", {110, 210, 241, 21}, "", false},
        {"chk_IsMultiShareOn", {20, 240, 171, 31}, "Is multi share on", false},
        {"labelTransitionalTimeouts", {30, 270, 209, 16}, "Transitional timeouts (minutes)", false},
        {"txtTransitionalTimeouts", {240, 270, 113, 21}, "1", false},
        {"chk_DoWeAlwaysShowBanner", {20, 300, 251, 31}, "Do we always show banner?", false},
        {"DevSettingsApplyButton", {}, "OK", false},
        {"DevSettingsCancelButton", {}, "Cancel", false},
    };
    for (const Control& c : controls)
    {
        SCOPED_TRACE(c.name);
        QWidget* widget = Child(c.name);
        ASSERT_NE(nullptr, widget);
        EXPECT_EQ(c.visibleAtStart, widget->isVisible());
        if (c.geometry.isNull())
        {
            EXPECT_EQ(Child("layoutWidget"), widget->parentWidget());
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(nullptr, button);
            EXPECT_EQ(QLatin1String(c.text), button->text());
            // Read by an assistive tool by its text, not by a name of its own.
            EXPECT_EQ(QString(), button->accessibleName());
            EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
            continue;
        }
        EXPECT_EQ(held, widget->parentWidget());
        EXPECT_EQ(c.geometry, widget->geometry());
        if (auto* label = qobject_cast<QLabel*>(widget))
            EXPECT_EQ(QLatin1String(c.text), label->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            EXPECT_EQ(QLatin1String(c.text), edit->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            EXPECT_EQ(QLatin1String(c.text), button->text());
        else
            ADD_FAILURE() << "not a label, edit or button";
    }
    EXPECT_EQ(QRect(90, 340, 201, 32), Child("layoutWidget")->geometry());
    QLayout* buttons = Child("layoutWidget")->layout();
    EXPECT_EQ(QStringLiteral("horizontalLayout"), buttons->objectName());
    EXPECT_EQ(QMargins(0, 0, 0, 0), buttons->contentsMargins());
    ASSERT_EQ(2, buttons->count());
    EXPECT_EQ(Child("DevSettingsApplyButton"), buttons->itemAt(0)->widget());
    EXPECT_EQ(Child("DevSettingsCancelButton"), buttons->itemAt(1)->widget());
}

TEST_F(NDDevSettingsTest, OnlyTheExactCodeUnlocksAndTheDialogStaysUnlocked)
{
    struct Row
    {
        const char* what;
        const char* stored;  // general/DevSettingsAccessCode; nullptr: nothing stored
        const char* typed;
        bool unlocks;
    };
    const Row rows[] = {
        {"product code", nullptr, "$KQ7319", true},
        {"wrong code", nullptr, "KQ7319", false},
        {"leading blank", nullptr, " $KQ7319", false},
        {"trailing blank", nullptr, "$KQ7319 ", false},
        {"letter case", nullptr, "$kq7319", false},
        {"empty", nullptr, "", false},
        {"stored code", "x1", "x1", true},
        {"product code once another is stored", "x1", "$KQ7319", false},
        {"stored empty code: the product's holds", "", "", false},
        {"stored empty code, product code", "", "$KQ7319", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Restart();
        if (row.stored != nullptr)
            NDSettingsWrite(kGeneral, QStringLiteral("DevSettingsAccessCode"),
                            QString::fromUtf8(row.stored));
        ASSERT_NE(nullptr, Show());
        EXPECT_EQ(kLocked, Visible());
        NDTestLogCapture log;
        Enter(QString::fromUtf8(row.typed));
        EXPECT_EQ(row.unlocks, Unlocked());
        if (!row.unlocks)
        {
            // Silent: the same two controls, the typed text kept, nothing logged or opened.
            EXPECT_EQ(kLocked, Visible());
            EXPECT_EQ(QString::fromUtf8(row.typed), Text("lineEditEnter"));
            EXPECT_TRUE(log.Records().empty());
            EXPECT_EQ(nullptr, QApplication::activeModalWidget());
            continue;
        }
        // Hidden and shown again it stays unlocked, whatever the code field held.
        Cancel();
        EXPECT_FALSE(controller->GetDevSettingsWindow()->isVisible());
        Show();
        EXPECT_TRUE(controller->GetDevSettingsWindow()->isVisible());
        EXPECT_TRUE(Unlocked());
        controller->GetDevSettingsWindow()->close();
        Show();
        EXPECT_TRUE(Unlocked());
    }
}

TEST_F(NDDevSettingsTest, EveryTextOfTheUnlockedDialogShowsInFull)
{
    // Under the program's style sheet, as the program shows it: each label and button is at least
    // as wide as its text asks and lies inside the dialog.
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    QFile sheet(QStringLiteral(":/qss/default.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    NDDevSettings* dialog = Show();
    ASSERT_NE(nullptr, dialog);
    Enter(NDDevSettings::DefaultAccessCode());
    ASSERT_TRUE(Unlocked());
    QCoreApplication::processEvents();
    int checked = 0;
    for (const char* name : kControls)
    {
        SCOPED_TRACE(name);
        QWidget* widget = Child(name);
        if (!widget->isVisible() || (qobject_cast<QLabel*>(widget) == nullptr &&
                                     qobject_cast<QAbstractButton*>(widget) == nullptr))
            continue;
        ++checked;
        widget->ensurePolished();
        EXPECT_LE(widget->sizeHint().width(), widget->width());
        const QRect place(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(dialog->rect().contains(place))
            << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
    }
    EXPECT_EQ(11, checked);
    qApp->setStyleSheet(QString());
    QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
}

TEST_F(NDDevSettingsTest, UnlockedFieldsShowTheStoredKeys)
{
    // Nothing stored.
    Show();
    Enter(NDDevSettings::DefaultAccessCode());
    ASSERT_TRUE(Unlocked());
    EXPECT_EQ(QStringLiteral("2"), Text("AppListFromNc"));
    EXPECT_EQ(QStringLiteral("100"), Text("txtMaxSearchResults"));
    EXPECT_EQ(QStringLiteral("1"), Text("txtTransitionalTimeouts"));
    EXPECT_TRUE(Checked("chk_DoWeAlwaysShowBanner"));
    EXPECT_FALSE(Checked("checkVerifyInstallCert"));
    EXPECT_FALSE(Checked("validateCertificateDisplayOn"));
    EXPECT_FALSE(Checked("chk_IsMultiShareOn"));
    EXPECT_EQ(QString(), Text("SamlPortalEdit"));
    EXPECT_EQ(QString(), Text("txtFixedShareNameAndHandle"));

    // Stored keys, SAML configured, multi-share on, a hard-coded top window: each reaches its
    // field in a dialog unlocked afterwards.
    struct Row
    {
        const char* what;
        std::function<void()> store;
        const char* field;
        QString shown;  // for a check box: "1" checked, "0" unchecked
    };
    const Row rows[] = {
        {"SAML",
         []
         {
             NDSettingsWrite(kExternal, QStringLiteral("AuthenticationMethod"),
                             QStringLiteral("SAML"));
             NDSettingsWrite(kExternal, QStringLiteral("SAMLAuthenticationUrl"),
                             QStringLiteral("https://idp.example/sso"));
         },
         "SamlPortalEdit", QStringLiteral("https://idp.example/sso")},
        {"an address without the SAML method",
         []
         {
             NDSettingsWrite(kExternal, QStringLiteral("SAMLAuthenticationUrl"),
                             QStringLiteral("https://idp.example/sso"));
         },
         "SamlPortalEdit", QString()},
        {"numbers",
         [] { NDSettingsWrite(kGeneral, QStringLiteral("AppAndDesktopFromBackend"), 5); },
         "AppListFromNc", QStringLiteral("5")},
        {"max search", [] { NDSettingsWrite(kGeneral, QStringLiteral("MaxSearchResults"), -3); },
         "txtMaxSearchResults", QStringLiteral("-3")},
        {"time-outs", [] { NDSettingsWrite(kGeneral, QStringLiteral("TransitionalTimeouts"), 0); },
         "txtTransitionalTimeouts", QStringLiteral("0")},
        {"verify", [] { NDSettingsWrite(kGeneral, QStringLiteral("VerifyInstallCert"), true); },
         "checkVerifyInstallCert", QStringLiteral("1")},
        {"validate",
         [] { NDSettingsWrite(kGeneral, QStringLiteral("ShowValidateCertificate"), 1); },
         "validateCertificateDisplayOn", QStringLiteral("1")},
        {"validate 2",
         [] { NDSettingsWrite(kGeneral, QStringLiteral("ShowValidateCertificate"), 2); },
         "validateCertificateDisplayOn", QStringLiteral("0")},
        {"banner off", [] { NDSettingsWrite(kGeneral, QStringLiteral("DoWeAlwaysShowBanner"), 0); },
         "chk_DoWeAlwaysShowBanner", QStringLiteral("0")},
        {"multi-share", [] { NDCustomizationManager::SetMultiShareOn(true); }, "chk_IsMultiShareOn",
         QStringLiteral("1")},
        {"top window",
         [] { NDCustomizationManager::SetHardCodedTopWindow(QStringLiteral("T;12")); },
         "txtFixedShareNameAndHandle", QStringLiteral("T;12")},
        {"top window with id 0",
         [] { NDCustomizationManager::SetHardCodedTopWindow(QStringLiteral("T;0")); },
         "txtFixedShareNameAndHandle", QString()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Restart();
        row.store();
        Show();
        Enter(NDDevSettings::DefaultAccessCode());
        ASSERT_TRUE(Unlocked());
        if (auto* box = Child<QCheckBox>(row.field))
            EXPECT_EQ(row.shown == QStringLiteral("1"), box->isChecked());
        else
            EXPECT_EQ(row.shown, Text(row.field));
    }
    // The SAML row's address, as the customization manager answers it.
    NDSettingsWrite(kExternal, QStringLiteral("AuthenticationMethod"), QStringLiteral("SAML"));
    NDSettingsWrite(kExternal, QStringLiteral("SAMLAuthenticationUrl"),
                    QStringLiteral("https://idp.example/sso"));
    EXPECT_EQ(QStringLiteral("https://idp.example/sso"),
              *NDCustomizationManager::GetSamlUrl(NDCustomizationManagerDefs::SamlLogin));
}

TEST_F(NDDevSettingsTest, OkWritesEveryKeyAsTheSettingsFileHoldsIt)
{
    struct Row
    {
        const char* what;
        std::function<void(NDDevSettingsTest&)> edit;
        // section, key, what configparser reads
        std::vector<std::array<const char*, 3>> stored;
    };
    const Row rows[] = {
        {"untouched: every key written with what was shown",
         [](NDDevSettingsTest&) {},
         {{"external", "AuthenticationMethod", ""},
          {"external", "SAMLAuthenticationUrl", ""},
          {"%General", "AppAndDesktopFromBackend", "2"},
          {"%General", "MaxSearchResults", "100"},
          {"%General", "VerifyInstallCert", "false"},
          {"%General", "ShowValidateCertificate", "0"},
          {"%General", "IsMultiShareOn", "0"},
          {"%General", "TransitionalTimeouts", "1"},
          {"%General", "DoWeAlwaysShowBanner", "1"}}},
        {"SAML address",
         [](NDDevSettingsTest& t) { t.Type("SamlPortalEdit", QStringLiteral("https://idp.test")); },
         {{"external", "AuthenticationMethod", "SAML"},
          {"external", "SAMLAuthenticationUrl", "https://idp.test"}}},
        {"letters",
         [](NDDevSettingsTest& t) { t.Type("AppListFromNc", QStringLiteral("abc")); },
         {{"%General", "AppAndDesktopFromBackend", "0"}}},
        {"blanks around",
         [](NDDevSettingsTest& t) { t.Type("txtMaxSearchResults", QStringLiteral(" 42 ")); },
         {{"%General", "MaxSearchResults", "42"}}},
        {"too large",
         [](NDDevSettingsTest& t)
         { t.Type("txtTransitionalTimeouts", QStringLiteral("99999999999")); },
         {{"%General", "TransitionalTimeouts", "0"}}},
        {"negative, stored as typed",
         [](NDDevSettingsTest& t) { t.Type("txtTransitionalTimeouts", QStringLiteral("-4")); },
         {{"%General", "TransitionalTimeouts", "-4"}}},
        {"check boxes flipped",
         [](NDDevSettingsTest& t)
         {
             for (const char* box : {"checkVerifyInstallCert", "validateCertificateDisplayOn",
                                     "chk_DoWeAlwaysShowBanner", "chk_IsMultiShareOn"})
                 t.Child<QCheckBox>(box)->click();
         },
         {{"%General", "VerifyInstallCert", "true"},
          {"%General", "ShowValidateCertificate", "1"},
          {"%General", "DoWeAlwaysShowBanner", "0"},
          {"%General", "IsMultiShareOn", "1"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Restart();
        Show();
        Enter(NDDevSettings::DefaultAccessCode());
        ASSERT_TRUE(Unlocked());
        row.edit(*this);
        Ok();
        EXPECT_FALSE(controller->GetDevSettingsWindow()->isVisible());
        // The store writes its "general" group as the file's section "%General".
        for (const auto& [section, key, value] : row.stored)
            EXPECT_EQ(value, NDTestConfigParserRead(section, key)) << section << "/" << key;
    }
    // The customization manager took the last row's multi-share, and takes the fixed share.
    EXPECT_TRUE(NDCustomizationManager::IsMultiShareOn());
    Show();
    Type("txtFixedShareNameAndHandle", QStringLiteral("T;7"));
    Ok();
    const NDTopScreenWindowPtr top = NDCustomizationManager::GetHardCodedTopWindow();
    ASSERT_TRUE(top);
    EXPECT_EQ(QStringLiteral("T"), top->title);
    EXPECT_EQ(7u, top->windowId);
}

TEST_F(NDDevSettingsTest, CancelKeepsTheEditsForALaterOk)
{
    Show();
    Enter(NDDevSettings::DefaultAccessCode());
    Type("txtMaxSearchResults", QStringLiteral("55"));
    Cancel();
    EXPECT_FALSE(controller->GetDevSettingsWindow()->isVisible());
    EXPECT_EQ("<missing>", NDTestConfigParserRead("%General", "MaxSearchResults"));
    Show();
    EXPECT_EQ(QStringLiteral("55"), Text("txtMaxSearchResults"));
    Ok();
    EXPECT_EQ("55", NDTestConfigParserRead("%General", "MaxSearchResults"));
}

TEST_F(NDDevSettingsTest, ALanguageChangeDoesNotRetranslateIt)
{
    NDDevSettings* dialog = Show();
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // The lookup the form uses does answer with the new language now.
    EXPECT_EQ(QStringLiteral("T-Enter"), NDTranslate("Enter"));
    QCoreApplication::processEvents();
    dialog->OnLanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_EQ(QStringLiteral("Some more setings"), dialog->windowTitle());
    EXPECT_EQ(QStringLiteral("Enter"), Child<QPushButton>("pushButtonEnter")->text());
    EXPECT_EQ(QStringLiteral("SamlPortal"), Child<QLabel>("labelSamlPortal")->text());
    EXPECT_EQ(QStringLiteral("OK"), Child<QPushButton>("DevSettingsApplyButton")->text());
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(NDDevSettingsTest, TheInstallerSwitchOffRunsNothingAutomatically)
{
    // Switched off here (the store held it on), the next start reads it off: the controller's
    // private part then has the user run a downloaded file by hand, whatever the file.
    NDSettingsWrite(kGeneral, QStringLiteral("VerifyInstallCert"), true);
    Show();
    Enter(NDDevSettings::DefaultAccessCode());
    ASSERT_TRUE(Checked("checkVerifyInstallCert"));
    Child<QCheckBox>("checkVerifyInstallCert")->click();
    Ok();
    EXPECT_EQ("false", NDTestConfigParserRead("%General", "VerifyInstallCert"));
    manager.reset(new NDCustomizationManager(nullptr));
    ASSERT_FALSE(NDCustomizationManager::GetVerifyInstallCert());
    NDControllerPrivate privatePart;
    const NDReturnSuccessAndContinue result =
        privatePart.Install(QDir(QDir::tempPath()).filePath(QStringLiteral("setup.run")));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.continueOn);
}

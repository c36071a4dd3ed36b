// The configuration window's form: every one of its 122 items with its class, parent, place and
// properties, the focus chain, and the texts in English and again after a change of language.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTranslator>
#include <QValidator>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "NDTestPath.h"
#include "ui_NDConfigurationWindow.h"

namespace
{
// Holds the form that setupUi builds against a table typed by hand, one row per member, so a
// changed class, parent, place, flag or text shows up as a mismatch under that row's name. A row's
// place kind decides which layout query checks it. The first test compares the structure, the
// second walks the focus chain, and the third overwrites every text and lets retranslateUi put it
// back in German. Texts are fetched when setupUi or retranslateUi runs, so a translator has to be
// installed before that call and may be removed straight after it.
enum FormPlaceKind
{
    // For layouts, and for the pages, whose position belongs to the stacked widget. The page check
    // expects the parent to be SectionPages.
    kFormPlaceNone,
    // The rectangle is fixed by the form, in the parent's coordinates.
    kFormPlaceGeometry,
    // A slot in a horizontal or vertical box layout. The layout decides the rectangle, so only the
    // slot is compared.
    kFormPlaceBox,
    // A row and column of a grid layout, both counted from 0, with a span of one cell each way.
    kFormPlaceCell,
};

// Only the fields that belong to the kind carry meaning; the helpers below fill the rest with
// empty or zero values. Build places through those helpers, so that kind and fields can't
// disagree.
struct FormPlace
{
    FormPlaceKind kind;
    QRect geometry;
    // Object name of the layout, looked up with findChild in the built window. It stays null for
    // the kinds that name no layout.
    const char* layout;
    int box;  // counted from 1
    int row;
    int column;
};

// The choice for every layout row and for the seven pages. On any other widget it fails, because
// the check then wants SectionPages as the parent.
constexpr FormPlace FormNoPlace()
{
    return {kFormPlaceNone, QRect(), nullptr, 0, 0, 0};
}
// Takes x, y, width and height, not two corners: FormAt(18, 18, 147, 507) covers x from 18 to 164.
constexpr FormPlace FormAt(int x, int y, int width, int height)
{
    return {kFormPlaceGeometry, QRect(x, y, width, height), nullptr, 0, 0, 0};
}
// The box counts from 1 while Qt counts from 0. MediaPortFromEdit has box 2 in horizontalLayout_2,
// so the test expects indexOf to give 1.
constexpr FormPlace FormBox(const char* layout, int box)
{
    return {kFormPlaceBox, QRect(), layout, box, 0, 0};
}
// Unlike the box number, row and column are used as Qt counts them: HomeServerEdit at (0, 1) is in
// the first row, second column.
constexpr FormPlace FormCell(const char* layout, int row, int column)
{
    return {kFormPlaceCell, QRect(), layout, 0, row, column};
}

// Each value is a bit of its own, so a row can combine several with |. The checks work in both
// directions: a line edit without the password bit must echo normally, and a widget without the
// disabled bit must be enabled.
enum FormFlag
{
    kFormDisabled = 1,
    kFormReadOnly = 2,
    kFormPassword = 4,
    // The field's input mask must be "00000"; a line edit without this bit must have no mask at
    // all.
    kFormPortMask = 8,
    kFormLiteral = 32,
};

// One row per member of the form structure. Key and text together choose the text checks: with
// both, the English and the German are compared; with text alone, the same words must survive a
// change of language; with a key alone, only the translation is compared; with neither, no text is
// looked at.
struct FormItem
{
    // Position of the member's pointer within the form structure, from 0 to 121. A member inserted
    // in the middle shifts the index of every row after it.
    int index;
    // The object name, which has to be unique in the window because the tests find objects by it.
    const char* name;
    // Compared with the class name in the object's own meta-object, so a base class doesn't match:
    // a field listed as NDLineEdit fails if it is a plain QLineEdit.
    const char* className;
    // The parent widget; for a layout, the widget it lays out.
    const char* parent;
    // Not looked at for layouts, whose rows leave the loop before the place is checked.
    FormPlace place;
    int flags;
    // The catalogue key of the text (title for a group box); null for a literal or no text.
    const char* key;
    // The English text, or the literal; null where the form has no text to compare.
    const char* text;
};

// Typed from the form's description, in member order.
const FormItem kFormItems[] = {
    {0, "horizontalLayout", "QHBoxLayout", "NDConfigurationWindow", FormNoPlace(), 0, nullptr,
     nullptr},
    {1, "ClientArea", "QWidget", "NDConfigurationWindow", FormBox("horizontalLayout", 1), 0,
     nullptr, nullptr},
    {2, "verticalLayout", "QVBoxLayout", "ClientArea", FormNoPlace(), 0, nullptr, nullptr},
    {3, "Content", "QWidget", "ClientArea", FormBox("verticalLayout", 1), 0, nullptr, nullptr},
    {4, "SideBar", "QWidget", "Content", FormAt(18, 18, 147, 507), 0, nullptr, nullptr},
    {5, "SectionsWidget", "QWidget", "SideBar", FormAt(5, 5, 137, 497), 0, nullptr, nullptr},
    {6, "verticalLayout_6", "QVBoxLayout", "SectionsWidget", FormNoPlace(), 0, nullptr, nullptr},
    {7, "SectionsArea", "QFrame", "SectionsWidget", FormBox("verticalLayout_6", 1), 0, nullptr,
     nullptr},
    {8, "verticalLayout_7", "QVBoxLayout", "SectionsArea", FormNoPlace(), 0, nullptr, nullptr},
    {9, "SectionsList", "QListWidget", "SectionsArea", FormBox("verticalLayout_7", 1), 0, nullptr,
     nullptr},
    {10, "ConfigurationContent", "QWidget", "Content", FormAt(174, 18, 733, 507), 0, nullptr,
     nullptr},
    {11, "SectionPages", "QStackedWidget", "ConfigurationContent", FormAt(0, 0, 713, 507), 0,
     nullptr, nullptr},
    {12, "Status", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {13, "UsingSecureConnectionLabel", "QLabel", "Status", FormAt(36, 246, 625, 16), kFormLiteral,
     nullptr, "< Using Secure Connection >"},
    {14, "CurrentConferenceInfoLabel", "QLabel", "Status", FormAt(36, 130, 597, 41), kFormLiteral,
     nullptr, "< Current Conference Info >"},
    {15, "ShowConferenceStatusButton", "QPushButton", "Status", FormAt(446, 8, 251, 41), 0,
     "APP_STRINGS_CASWSTB_SHOW_CONFERENCE_STATUS", "Show Conference Status"},
    {16, "GenerateDiagnosticsReportButton", "QPushButton", "Status", FormAt(320, 449, 381, 41), 0,
     "APP_STRINGS_CASWSTB_GENERATE_DIAGNOSTICS_REPORT", "Generate Diagnostics Report"},
    {17, "CurrentUserInfoLabel", "QLabel", "Status", FormAt(36, 72, 587, 41), kFormLiteral, nullptr,
     "< Current User Info >"},
    {18, "UsingNabroProxyLabel", "QLabel", "Status", FormAt(36, 198, 621, 16), kFormLiteral,
     nullptr, "< Using Nabro Proxy >"},
    {19, "UsingWebProxyLabel", "QLabel", "Status", FormAt(36, 222, 619, 16), kFormLiteral, nullptr,
     "< Using Web Proxy >"},
    {20, "Network", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {21, "WebProxyCredentialsBox", "QGroupBox", "Network", FormAt(10, 420, 683, 69), 0,
     "APP_STRINGS_UND_CONFIGURATION_STRING_WEB_PROXY_CREDENTIALS", "Web Proxy Credentials:"},
    {22, "WebProxyPasswordLabel", "QLabel", "WebProxyCredentialsBox", FormAt(308, 38, 95, 16), 0,
     "APP_STRINGS_CASWNT_PASSWORD", "Password:"},
    {23, "WebProxyPasswordEdit", "NDLineEdit", "WebProxyCredentialsBox", FormAt(406, 34, 181, 22),
     kFormPassword, nullptr, nullptr},
    {24, "WebProxyUsernameEdit", "NDLineEdit", "WebProxyCredentialsBox", FormAt(128, 34, 181, 22),
     0, nullptr, nullptr},
    {25, "WebProxyUsernameLabel", "QLabel", "WebProxyCredentialsBox", FormAt(4, 36, 121, 20), 0,
     "APP_STRINGS_CASWNT_USERNAME", "Username:"},
    {26, "WebProxyBox", "QGroupBox", "Network", FormAt(8, 230, 685, 183), 0,
     "APP_STRINGS_CASWNT_WEB_PROXY", "Web Proxy:"},
    {27, "UseProxySettingsFromOS", "QRadioButton", "WebProxyBox", FormAt(14, 36, 599, 20), 0,
     "APP_STRINGS_CASWNT_WEB_PROXY_FROM_OS", "Use settings from operating system"},
    {28, "UseLocalProxySettings", "QRadioButton", "WebProxyBox", FormAt(14, 64, 599, 20), 0,
     "APP_STRINGS_CASWNT_WEB_PROXY_LOCAL", "Use the following settings"},
    {29, "AutomaticallyDetectSettingsBox", "QCheckBox", "WebProxyBox", FormAt(40, 92, 331, 20), 0,
     "APP_STRINGS_CASWNT_WEB_PROXY_AUTO_DETECT", "Automatically detect settings"},
    {30, "UseAutoConfigScriptBox", "QCheckBox", "WebProxyBox", FormAt(40, 118, 283, 20), 0,
     "APP_STRINGS_CASWNT_WEB_PROXY_CONFIG_SCRIPT", "Use automatic configuration script"},
    {31, "UseProxyServerBox", "QCheckBox", "WebProxyBox", FormAt(40, 144, 227, 20), 0,
     "APP_STRINGS_CASWNT_WEB_PROXY_MANUAL_PROXY_SERVER", "Use proxy server"},
    {32, "WPADURLEdit", "NDLineEdit", "WebProxyBox", FormAt(332, 114, 289, 22), 0, nullptr,
     nullptr},
    {33, "ProxyServerAddressEdit", "NDLineEdit", "WebProxyBox", FormAt(332, 144, 161, 22), 0,
     nullptr, nullptr},
    {34, "ProxyServerPortEdit", "NDLineEdit", "WebProxyBox", FormAt(568, 144, 53, 22),
     kFormPortMask, nullptr, nullptr},
    {35, "ProxyServerAddressLabel", "QLabel", "WebProxyBox", FormAt(268, 146, 62, 16), 0,
     "APP_STRINGS_CASWNT_ADDRESS", "Address:"},
    {36, "ProxyServerPortLabel", "QLabel", "WebProxyBox", FormAt(498, 146, 65, 16), 0,
     "APP_STRINGS_CASWNT_PORT", "Port:"},
    {37, "NetworkBox", "QGroupBox", "Network", FormAt(10, 16, 687, 115), 0,
     "APP_STRINGS_UND_LOGIN_CONFERENCING_SERVER", "NabroPortal:"},
    {38, "ValidateServerCertificate", "QCheckBox", "NetworkBox", FormAt(20, 60, 253, 20), 0,
     "APP_STRINGS_CASWNT_VALIDATE_SERVER_CERTIFICATE", "Validate Server Certificate"},
    {39, "layoutWidget", "QWidget", "NetworkBox", FormAt(10, 90, 651, 24), 0, nullptr, nullptr},
    {40, "horizontalLayout_2", "QHBoxLayout", "layoutWidget", FormNoPlace(), 0, nullptr, nullptr},
    {41, "MediaPortRangeLabel", "QLabel", "layoutWidget", FormBox("horizontalLayout_2", 1), 0,
     "APP_STRINGS_CASWNT_MEDIA_PORT_RANGE", "Media Port Range:"},
    {42, "MediaPortFromEdit", "NDLineEdit", "layoutWidget", FormBox("horizontalLayout_2", 2),
     kFormPortMask, nullptr, nullptr},
    {43, "ToLabel", "QLabel", "layoutWidget", FormBox("horizontalLayout_2", 3), 0,
     "APP_STRINGS_CASWNT_TO", "to"},
    {44, "MediaPortToEdit", "NDLineEdit", "layoutWidget", FormBox("horizontalLayout_2", 4),
     kFormPortMask, nullptr, nullptr},
    {45, "layoutWidget1", "QWidget", "NetworkBox", FormAt(21, 30, 641, 24), 0, nullptr, nullptr},
    {46, "gridLayout", "QGridLayout", "layoutWidget1", FormNoPlace(), 0, nullptr, nullptr},
    {47, "HomeServerLabel", "QLabel", "layoutWidget1", FormCell("gridLayout", 0, 0), 0,
     "APP_STRINGS_CASWNT_HOME_SERVER", "Home Server:"},
    {48, "HomeServerEdit", "NDLineEdit", "layoutWidget1", FormCell("gridLayout", 0, 1),
     kFormReadOnly, nullptr, nullptr},
    {49, "NabroProxyBox", "QGroupBox", "Network", FormAt(8, 140, 685, 80), kFormLiteral, nullptr,
     "NabroProxy:"},
    {50, "AlwaysUseNabroProxy", "QCheckBox", "NabroProxyBox", FormAt(14, 40, 493, 20), 0,
     "APP_STRINGS_CASWNT_ALWAYS_USE_PROXY", "Always use NabroProxy"},
    {51, "Devices", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {52, "DevicesBox", "QGroupBox", "Devices", FormAt(10, 10, 685, 459), 0,
     "APP_STRINGS_CASWT_DEVICES", "Devices"},
    {53, "PlaybackDeviceList", "QListWidget", "DevicesBox", FormAt(14, 190, 351, 109), 0, nullptr,
     nullptr},
    {54, "PlaybackLabel", "QLabel", "DevicesBox", FormAt(16, 172, 321, 16), 0,
     "APP_STRINGS_UND_CONFIGURATION_STRING_PLAYBACK", "Speaker"},
    {55, "RecordDeviceLabel", "QLabel", "DevicesBox", FormAt(16, 32, 341, 16), 0,
     "APP_STRINGS_UND_CONFIGURATION_STRING_RECORD", "Microphone"},
    {56, "RecordDeviceList", "QListWidget", "DevicesBox", FormAt(14, 50, 351, 109), 0, nullptr,
     nullptr},
    {57, "CameraLabel", "QLabel", "DevicesBox", FormAt(16, 320, 191, 16), 0,
     "APP_STRINGS_CD_CAMERA", "Camera"},
    {58, "CameraDeviceList", "QListWidget", "DevicesBox", FormAt(14, 338, 351, 109), 0, nullptr,
     nullptr},
    {59, "CameraSetupButton", "QPushButton", "DevicesBox", FormAt(210, 310, 151, 25), kFormDisabled,
     "APP_STRINGS_CASWVTB_SETUP", "Setup"},
    {60, "AutoAdjustMicLevelCheckbox", "QCheckBox", "DevicesBox", FormAt(372, 102, 313, 23), 0,
     "APP_STRINGS_CASWAT_MIC_GAIN_CONTROL", "Auto Adjust Microphone Level"},
    {61, "EchoCancellationCheckbox", "QCheckBox", "DevicesBox", FormAt(372, 78, 315, 20), 0,
     "APP_STRINGS_CASWAT_ECHO_CANCELLATION", "Echo Cancellation"},
    {62, "pushButtonRestartSpeaker", "QPushButton", "DevicesBox", FormAt(370, 130, 241, 23), 0,
     "APP_STRINGS_UND_RESTART_SPEAKER", "Restart Speaker"},
    {63, "KioskModeCheckbox", "QCheckBox", "Devices", FormAt(614, 474, 121, 20), kFormLiteral,
     nullptr, "Kiosk Mode"},
    {64, "Video", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {65, "PreferencesBox", "QGroupBox", "Video", FormAt(26, 14, 341, 291), 0,
     "APP_STRINGS_CASWVT_VIDEO_PREFERENCES", "Video Preferences"},
    {66, "layoutWidget11", "QWidget", "PreferencesBox", FormAt(16, 40, 310, 139), 0, nullptr,
     nullptr},
    {67, "VideoQualityOptions", "QVBoxLayout", "layoutWidget11", FormNoPlace(), 0, nullptr,
     nullptr},
    {68, "BestQuality", "QRadioButton", "layoutWidget11", FormBox("VideoQualityOptions", 1), 0,
     "APP_STRINGS_CASWVT_BEST_QUALITY", "Best Quality (recommended)"},
    {69, "BestFrameRate", "QRadioButton", "layoutWidget11", FormBox("VideoQualityOptions", 2), 0,
     "APP_STRINGS_CASWVT_BEST_SPEED", "Best Frame Rate"},
    {70, "BestResolution", "QRadioButton", "layoutWidget11", FormBox("VideoQualityOptions", 3), 0,
     "APP_STRINGS_CASWVT_BEST_RESOLUTION", "Best Resolution"},
    {71, "LimitedBandwidth", "QRadioButton", "layoutWidget11", FormBox("VideoQualityOptions", 4), 0,
     "APP_STRINGS_CASWVT_LIMITED_BANDWIDTH", "Limited Bandwidth"},
    {72, "Advanced", "QRadioButton", "layoutWidget11", FormBox("VideoQualityOptions", 5), 0,
     "APP_STRINGS_CASWVT_ADVANCED", "Advanced"},
    {73, "layoutWidget2", "QWidget", "PreferencesBox", FormAt(40, 172, 84, 111), 0, nullptr,
     nullptr},
    {74, "advancedOptions", "QVBoxLayout", "layoutWidget2", FormNoPlace(), 0, nullptr, nullptr},
    {75, "Advanced360P30", "QRadioButton", "layoutWidget2", FormBox("advancedOptions", 1),
     kFormLiteral, nullptr, "360p30"},
    {76, "Advanced450P30", "QRadioButton", "layoutWidget2", FormBox("advancedOptions", 2),
     kFormLiteral, nullptr, "450p30"},
    {77, "Advanced720P15", "QRadioButton", "layoutWidget2", FormBox("advancedOptions", 3),
     kFormLiteral, nullptr, "720p15"},
    {78, "Advanced720P30", "QRadioButton", "layoutWidget2", FormBox("advancedOptions", 4),
     kFormLiteral, nullptr, "720p30"},
    {79, "Advanced1080P30", "QRadioButton", "layoutWidget2", FormBox("advancedOptions", 5),
     kFormLiteral, nullptr, "1080p30"},
    {80, "Options", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {81, "CurrentLanguageLabel", "QLabel", "Options", FormAt(0, 10, 261, 20), 0,
     "APP_STRINGS_CASWOT_CURRENT_LANGUAGE", "Current Language"},
    {82, "ShowParticipantNameCheckbox", "QCheckBox", "Options", FormAt(40, 470, 411, 20), 0,
     "APP_STRINGS_CASWOT_SHOW_PARTICIPANT_NAME", "Show Participant Names"},
    {83, "PlayToneCheckbox", "QCheckBox", "Options", FormAt(40, 430, 453, 20), 0,
     "APP_STRINGS_CASWOT_PLAY_TONE", "Play a tone when participants join/leave"},
    {84, "AutoStartCheckbox", "QCheckBox", "Options", FormAt(40, 390, 411, 20), 0,
     "APP_STRINGS_CASWOT_START_WITH_WINDOWS", "Start NabroDesktop on login"},
    {85, "CurrentLanguageList", "QListWidget", "Options", FormAt(40, 60, 167, 270), 0, nullptr,
     nullptr},
    {86, "FullScreenCheckbox", "QCheckBox", "Options", FormAt(40, 450, 455, 20), 0,
     "APP_STRINGS_CASWOT_FULL_SCREEN", "Start Conference in Full Screen"},
    {87, "AutoAnswerCallsCheckbox", "QCheckBox", "Options", FormAt(40, 410, 393, 20), 0,
     "APP_STRINGS_CASWOT_AUTO_ANSWER", "Auto Answer Enabled"},
    {88, "RingingDeviceLabel", "QLabel", "Options", FormAt(0, 360, 241, 20), 0,
     "APP_STRINGS_CD_RING_TONE_DEVICE", "Ringing Device"},
    {89, "RingingDeviceDropDown", "QComboBox", "Options", FormAt(270, 360, 327, 26), 0, nullptr,
     nullptr},
    {90, "groupBoxScheduledRoom", "QGroupBox", "Options", FormAt(290, 60, 391, 271), 0, nullptr,
     ""},
    {91, "selectScheduledRoom", "QRadioButton", "groupBoxScheduledRoom", FormAt(20, 80, 21, 21), 0,
     nullptr, ""},
    {92, "selectPersonalRoom", "QRadioButton", "groupBoxScheduledRoom", FormAt(20, 200, 31, 21), 0,
     nullptr, ""},
    {93, "selectScheduledRoomWithPin", "QCheckBox", "groupBoxScheduledRoom",
     FormAt(70, 140, 21, 17), 0, nullptr, ""},
    {94, "label_2", "QLabel", "groupBoxScheduledRoom", FormAt(100, 130, 231, 31), 0,
     "APP_STRINGS_UND_ALWAYS_ADD_PIN", "Always add PIN to my meetings"},
    {95, "label_3", "QLabel", "groupBoxScheduledRoom", FormAt(60, 60, 291, 61), 0,
     "APP_STRINGS_UND_CREATE_SCHEDULED_ROOM_SETTING",
     "A new room will be created for each meeting invitation"},
    {96, "label_UseMyRoom", "QLabel", "groupBoxScheduledRoom", FormAt(60, 180, 301, 61), 0,
     "APP_STRINGS_UND_PERSONAL_MEETING_ROOM_SETTING",
     "Your personal Nabro room information will be used for each meeting invitation"},
    {97, "label", "QLabel", "groupBoxScheduledRoom", FormAt(10, 10, 371, 31), 0,
     "APP_STRINGS_UND_SCHEDULE_MEETING_SETTINGS_TITLE",
     "Choose which videoconferencing room for each meeting invite you create"},
    {98, "About", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {99, "BuildNumberLabel", "QLabel", "About", FormAt(46, 52, 563, 39), kFormLiteral, nullptr,
     "x.x.x (xxxxxxx)"},
    {100, "CopyrightLabel", "QLabel", "About", FormAt(46, 128, 555, 16), kFormLiteral, nullptr,
     "Copyright © 2026 Nabro. All rights reserved."},
    {101, "AboutLogo80x80", "QWidget", "About", FormAt(610, 414, 80, 80), 0, nullptr, nullptr},
    {102, "NabroDesktopProductLabel", "QLabel", "About", FormAt(46, 25, 571, 16), kFormLiteral,
     nullptr, "Product"},
    {103, "CheckForUpdatesButton", "QPushButton", "About", FormAt(212, 454, 251, 25), 0,
     "APP_STRINGS_TIM_CHECK_UPDATES", "Check for Updates"},
    {104, "DateBuilt", "QLabel", "About", FormAt(46, 98, 565, 16), kFormLiteral, nullptr,
     "Version:"},
    {105, "lblAboutText", "QLabel", "About", FormAt(30, 162, 631, 290), 0,
     "APP_STRINGS_CASWAT_ENABLE_PATENT_2", nullptr},
    {106, "DevicesMac", "QWidget", "SectionPages", FormNoPlace(), 0, nullptr, nullptr},
    {107, "KioskModeCheckbox_2", "QCheckBox", "DevicesMac", FormAt(548, 480, 139, 20), kFormLiteral,
     nullptr, "Kiosk Mode"},
    {108, "cameraGroup", "QGroupBox", "DevicesMac", FormAt(20, 340, 657, 135), 0,
     "APP_STRINGS_CD_CAMERA", "Camera"},
    {109, "CameraDeviceList_2", "QListWidget", "cameraGroup", FormAt(16, 30, 631, 93), 0, nullptr,
     nullptr},
    {110, "AutoAdjustMicLevelCheckbox_2", "QCheckBox", "DevicesMac", FormAt(20, 260, 313, 23), 0,
     "APP_STRINGS_CASWAT_MIC_GAIN_CONTROL", "Auto Adjust Microphone Level"},
    {111, "ManageOSDEvices", "QPushButton", "DevicesMac", FormAt(404, 260, 263, 32), 0,
     "APP_STRINGS_UND_CONFIGURE_AUDIO_DEVICES", "Configure Audio Devices"},
    {112, "EchoCancellationCheckbox_2", "QCheckBox", "DevicesMac", FormAt(20, 282, 385, 20), 0,
     "APP_STRINGS_CASWAT_ECHO_CANCELLATION", "Echo Cancellation"},
    {113, "OverrideOutputDevices", "QGroupBox", "DevicesMac", FormAt(18, 16, 327, 237), 0,
     "APP_STRINGS_CD_SPEAKER", "Speaker"},
    {114, "OverrideOutputDevicesList", "QListWidget", "OverrideOutputDevices",
     FormAt(14, 30, 301, 193), 0, nullptr, nullptr},
    {115, "OverrideInputDevices", "QGroupBox", "DevicesMac", FormAt(350, 16, 327, 237), 0,
     "APP_STRINGS_CD_MICROPHONE", "Microphone"},
    {116, "OverrideInputDevicesList", "QListWidget", "OverrideInputDevices",
     FormAt(12, 30, 303, 193), 0, nullptr, nullptr},
    {117, "bottomButtons", "QWidget", "ClientArea", FormBox("verticalLayout", 2), 0, nullptr,
     nullptr},
    {118, "ConfigCancelButton", "QPushButton", "bottomButtons", FormAt(780, 6, 100, 25), 0,
     "APP_STRINGS_CASWB_CANCEL", "Cancel"},
    {119, "ConfigApplyButton", "QPushButton", "bottomButtons", FormAt(560, 6, 100, 25),
     kFormDisabled, "APP_STRINGS_CASWB_APPLY", "Apply"},
    {120, "ConfigSaveButton", "QPushButton", "bottomButtons", FormAt(670, 6, 100, 25),
     kFormDisabled, "APP_STRINGS_CASWB_SAVE", "Save"},
    {121, "UndoButton", "QPushButton", "bottomButtons", FormAt(34, 6, 100, 25), kFormDisabled,
     "APP_STRINGS_UND_UNDO_BUTTON", "Undo"},
};

// A freshly built form for one test. Its texts come from whatever translators are installed while
// the constructor runs, so install the catalogue before declaring one.
struct ConfigurationForm
{
    // Owns the widgets that setupUi creates, since they become its children. The form structure
    // only points at them and must not be used once the window is gone.
    QWidget window;
    Ui::NDConfigurationWindow ui;
    ConfigurationForm() { ui.setupUi(&window); }
};

// Reads the visible text whichever property holds it: a group box keeps a title, while labels and
// buttons keep a text. Check boxes, radio buttons and push buttons all go through QAbstractButton.
QString FormTextOf(QObject* object)
{
    if (auto* box = qobject_cast<QGroupBox*>(object))
        return box->title();
    if (auto* label = qobject_cast<QLabel*>(object))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return button->text();
    // Also reached for a null object, since qobject_cast passes null through. The marker differs
    // from an empty string, so a row that expects "" still fails on an object of the wrong kind.
    return QStringLiteral("<no text>");
}

// Writes to the same property that FormTextOf reads, so the two must cover the same classes. Any
// other object is left as it is.
void FormSetTextOf(QObject* object, const QString& text)
{
    if (auto* box = qobject_cast<QGroupBox*>(object))
        box->setTitle(text);
    else if (auto* label = qobject_cast<QLabel*>(object))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(object))
        button->setText(text);
}

// The widget that follows the widget in the focus chain once its own inner widgets (a list's
// viewport, a combo box's parts) are passed.
QWidget* FormNextInChain(QWidget* widget)
{
    // The chain is a ring, so the walk ends at the widget itself if nothing outside it follows.
    // For SectionsList it steps over the list's inner widgets and stops at the first one that the
    // list doesn't contain.
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && widget->isAncestorOf(next)) next = next->nextInFocusChain();
    return next;
}

// The 42 names form 41 neighbouring pairs, each checked on its own. Order matters here, even where
// it differs from the member order: Apply and Save come before Cancel, and WPADURLEdit before
// UseProxyServerBox. What follows the last name is not checked.
const char* const kFormTabChain[] = {
    "ConfigApplyButton",
    "ConfigSaveButton",
    "ConfigCancelButton",
    "SectionsList",
    "ShowConferenceStatusButton",
    "GenerateDiagnosticsReportButton",
    "HomeServerEdit",
    "ValidateServerCertificate",
    "MediaPortFromEdit",
    "MediaPortToEdit",
    "AlwaysUseNabroProxy",
    "UseProxySettingsFromOS",
    "UseLocalProxySettings",
    "AutomaticallyDetectSettingsBox",
    "UseAutoConfigScriptBox",
    "WPADURLEdit",
    "UseProxyServerBox",
    "ProxyServerAddressEdit",
    "ProxyServerPortEdit",
    "WebProxyUsernameEdit",
    "WebProxyPasswordEdit",
    "PlaybackDeviceList",
    "RecordDeviceList",
    "CameraDeviceList",
    "CameraSetupButton",
    "EchoCancellationCheckbox",
    "AutoAdjustMicLevelCheckbox",
    "BestQuality",
    "BestFrameRate",
    "BestResolution",
    "LimitedBandwidth",
    "Advanced",
    "Advanced450P30",
    "Advanced720P15",
    "Advanced720P30",
    "CurrentLanguageList",
    "RingingDeviceDropDown",
    "AutoStartCheckbox",
    "AutoAnswerCallsCheckbox",
    "PlayToneCheckbox",
    "FullScreenCheckbox",
    "ShowParticipantNameCheckbox",
};
}  // namespace

// Goes through the table row by row, then checks the window, the stack, the masks and single
// properties that the table has no column for.
TEST(NDConfigurationWindowForm, EveryItemWithItsClassParentPlaceAndProperties)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    // Has to come before the form is built, because setupUi looks its texts up at once.
    QCoreApplication::installTranslator(&english);
    ConfigurationForm form;
    // The texts already set stay English. Removing the translator here also means that no later
    // return from the test can leave it installed after its destruction.
    QCoreApplication::removeTranslator(&english);

    // Together with the size assertion below, this ties the table to the structure: a member added
    // to the form fails one or the other until its row is added too.
    ASSERT_EQ(122u, std::size(kFormItems));
    // The structure is the 122 pointers, in member order.
    static_assert(sizeof(Ui::NDConfigurationWindow) == 122 * sizeof(void*));
    void* members[122];
    // Views the structure as an array of plain pointers, so that a row's index can select its
    // member. That works only while the structure holds nothing but object pointers, which the
    // size assertion guards.
    std::memcpy(members, &form.ui, sizeof(members));

    std::set<std::string> seen;
    for (const FormItem& item : kFormItems)
    {
        SCOPED_TRACE(item.name);
        // A name typed twice stops the test, since one of the 122 members would then be without a
        // row.
        ASSERT_TRUE(seen.insert(item.name).second);
        // Searches the whole tree below the window, layouts included, because they are QObjects
        // too. Exactly one match is required, or findChild elsewhere could return the wrong
        // object.
        const QList<QObject*> named = form.window.findChildren<QObject*>(item.name);
        ASSERT_EQ(1, named.size());
        QObject* object = named.front();
        // Comparing bare addresses works because QObject is the first base of both QWidget and
        // QLayout, so the conversion doesn't move the pointer.
        EXPECT_EQ(static_cast<void*>(object), members[item.index]);
        EXPECT_STREQ(item.className, object->metaObject()->className());

        // A layout is no widget: it has no geometry row, enabled state or text to compare here, so
        // it gets its own short check and then the loop goes on.
        if (auto* layout = qobject_cast<QLayout*>(object))
        {
            ASSERT_NE(nullptr, layout->parentWidget());
            EXPECT_EQ(item.parent, layout->parentWidget()->objectName().toStdString());
            // Being a child of the widget is not enough; the layout must also be the one the
            // widget actually uses.
            EXPECT_EQ(layout, layout->parentWidget()->layout());
            continue;
        }
        auto* widget = qobject_cast<QWidget*>(object);
        // These are fatal checks because the pointers are used right below; a plain expectation
        // would carry on into a null pointer.
        ASSERT_NE(nullptr, widget);
        ASSERT_NE(nullptr, widget->parentWidget());
        // The pages are children of the stack itself.
        EXPECT_EQ(item.parent, widget->parentWidget()->objectName().toStdString());
        switch (item.place.kind)
        {
            case kFormPlaceGeometry:
                EXPECT_EQ(item.place.geometry, widget->geometry());
                break;
            case kFormPlaceBox:
            {
                // Asking for QBoxLayout finds horizontal and vertical layouts alike, since both
                // derive from it.
                auto* box = form.window.findChild<QBoxLayout*>(item.place.layout);
                ASSERT_NE(nullptr, box);
                // A widget missing from the layout gives -1, which can't match because boxes start
                // at 1.
                EXPECT_EQ(item.place.box - 1, box->indexOf(widget));
                EXPECT_EQ(0, box->stretch(item.place.box - 1));
                EXPECT_EQ(Qt::Alignment(), box->itemAt(item.place.box - 1)->alignment());
                break;
            }
            case kFormPlaceCell:
            {
                auto* grid = form.window.findChild<QGridLayout*>(item.place.layout);
                ASSERT_NE(nullptr, grid);
                // The starting values can't pass the checks below, so a widget that isn't in the
                // grid fails rather than matching cell (0, 0) by chance.
                int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
                EXPECT_EQ(item.place.row, row);
                EXPECT_EQ(item.place.column, column);
                EXPECT_EQ(1, rowSpan);
                EXPECT_EQ(1, columnSpan);
                break;
            }
            case kFormPlaceNone:
                // Only the pages get this far with no place, as the layouts have already left the
                // loop.
                EXPECT_EQ(form.ui.SectionPages, widget->parentWidget());
                break;
        }
        // isEnabled also answers false for a child of a disabled parent, so disabling a group box
        // in the form would show up in the rows of everything inside it.
        EXPECT_EQ(!(item.flags & kFormDisabled), widget->isEnabled());
        if (auto* edit = qobject_cast<QLineEdit*>(widget))
        {
            EXPECT_EQ(bool(item.flags & kFormReadOnly), edit->isReadOnly());
            EXPECT_EQ((item.flags & kFormPassword) ? QLineEdit::Password : QLineEdit::Normal,
                      edit->echoMode());
            // The mask is compared as a whole string, so a field that gains a mask without its
            // flag fails as surely as one that loses it.
            EXPECT_EQ((item.flags & kFormPortMask) ? QString("00000") : QString(),
                      edit->inputMask());
            EXPECT_FALSE(edit->testAttribute(Qt::WA_MacShowFocusRect));
        }
        // No name of its own: an assistive tool reads a button by its text.
        EXPECT_EQ(QString(), widget->accessibleName());
        // An empty string is not the same as null here: selectPersonalRoom has "" and so must
        // really be without text, while the null of lblAboutText skips the comparison.
        if (item.text != nullptr)
        {
            EXPECT_EQ(QString::fromUtf8(item.text), FormTextOf(widget));
        }
    }

    // The window.
    EXPECT_EQ("NDConfigurationWindow", form.window.objectName());
    EXPECT_EQ(QSize(920, 570), form.window.size());
    // With minimum and maximum both equal to the size, the window can't be resized.
    EXPECT_EQ(QSize(920, 570), form.window.minimumSize());
    EXPECT_EQ(QSize(920, 570), form.window.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, form.window.sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Fixed, form.window.sizePolicy().verticalPolicy());
    EXPECT_EQ("Configuration and Status", form.window.windowTitle());
    // setupUi may name the window only if it has no name yet: the unnamed window above became
    // NDConfigurationWindow, and this one keeps its own name.
    QWidget named;
    named.setObjectName("AlreadyNamed");
    Ui::NDConfigurationWindow other;
    other.setupUi(&named);
    EXPECT_EQ("AlreadyNamed", named.objectName());

    // The stack: seven pages in order, About current; the side list empty.
    const char* pages[] = {"Status",  "Network", "Devices",   "Video",
                           "Options", "About",   "DevicesMac"};
    // Fatal, because the loop below asks for widgets 0 to 6 and uses each without a null check.
    ASSERT_EQ(7, form.ui.SectionPages->count());
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(pages[i], form.ui.SectionPages->widget(i)->objectName().toStdString());
    // Index 5 is About, counted from 0 in the list of pages above.
    EXPECT_EQ(5, form.ui.SectionPages->currentIndex());
    EXPECT_EQ(0, form.ui.SectionsList->count());
    EXPECT_EQ(0, form.ui.RingingDeviceDropDown->count());
    EXPECT_FALSE(form.ui.RingingDeviceDropDown->isEditable());

    // The port masks take up to five digits and accept an empty field.
    for (QLineEdit* port :
         {(QLineEdit*)form.ui.ProxyServerPortEdit, (QLineEdit*)form.ui.MediaPortFromEdit,
          (QLineEdit*)form.ui.MediaPortToEdit})
    {
        // A 0 in a Qt input mask permits a digit without requiring one, which is why an empty
        // field is acceptable.
        port->setText(QString());
        EXPECT_TRUE(port->hasAcceptableInput());
        port->setText("65535");
        EXPECT_EQ("65535", port->text());
        // The letter is dropped and the digits close up: 1, 2, 4, 5 and 6 fill the five places,
        // and the 7 no longer fits.
        port->setText("12a4567");
        EXPECT_EQ("12456", port->text());
    }
    // QRect's right() is the last column inside, one less than x plus width: 614 + 121 = 735, so
    // right() gives 734.
    EXPECT_EQ(735, form.ui.KioskModeCheckbox->geometry().right() + 1);
    EXPECT_FALSE(form.ui.KioskModeCheckbox->isChecked());
    EXPECT_TRUE(form.ui.KioskModeCheckbox->isCheckable());
    EXPECT_EQ(Qt::LeftToRight, form.ui.KioskModeCheckbox_2->layoutDirection());

    // Fonts, alignments and the about text's links.
    EXPECT_EQ(18, form.ui.BuildNumberLabel->font().pointSize());
    for (QLabel* bold :
         {form.ui.BuildNumberLabel, form.ui.CopyrightLabel, form.ui.NabroDesktopProductLabel})
        // Qt's bold, the old scale's weight 75.
        EXPECT_EQ(QFont::Bold, bold->font().weight()) << bold->objectName().toStdString();
    EXPECT_TRUE(form.ui.DateBuilt->font().italic());
    EXPECT_FALSE(form.ui.DateBuilt->font().underline());
    // The casts give lists and check boxes one common type, which a braced list in a range loop
    // needs.
    for (QWidget* small :
         {(QWidget*)form.ui.CameraDeviceList_2, (QWidget*)form.ui.AutoAdjustMicLevelCheckbox_2,
          (QWidget*)form.ui.EchoCancellationCheckbox_2, (QWidget*)form.ui.OverrideOutputDevicesList,
          (QWidget*)form.ui.OverrideInputDevicesList})
        EXPECT_EQ(13, small->font().pointSize());
    // AlignTrailing has the same value as AlignRight, and AlignLeading the same as AlignLeft, so
    // naming both in these comparisons adds no further condition.
    EXPECT_EQ(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter,
              form.ui.WebProxyPasswordLabel->alignment());
    EXPECT_EQ(Qt::AlignCenter, form.ui.ToLabel->alignment());
    EXPECT_EQ(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter,
              form.ui.label_UseMyRoom->alignment());
    EXPECT_TRUE(form.ui.lblAboutText->openExternalLinks());
    // The flags are compared exactly: links answer to the mouse but are not reachable by keyboard,
    // although the text can be selected either way.
    EXPECT_EQ(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse,
              form.ui.lblAboutText->textInteractionFlags());
    // The text comes from the catalogue, so this also depends on the English translator having
    // been installed during setupUi.
    EXPECT_TRUE(form.ui.lblAboutText->text().contains("http"));
    EXPECT_FALSE(form.ui.CopyrightLabel->text().isEmpty());
    EXPECT_FALSE(form.ui.CopyrightLabel->text().contains('\n'));
    EXPECT_EQ(Qt::PointingHandCursor, form.ui.UndoButton->cursor().shape());
    EXPECT_EQ(Qt::PointingHandCursor, form.ui.CheckForUpdatesButton->cursor().shape());
    EXPECT_EQ(QFrame::NoFrame, form.ui.SectionsList->frameShape());
    EXPECT_EQ(QFrame::Sunken, form.ui.CurrentLanguageList->frameShadow());
    EXPECT_EQ(QSize(0, 40), form.ui.bottomButtons->minimumSize());
    // 16777215 is Qt's largest widget size and means no limit. With a minimum height of 40 above,
    // the strip has a fixed height and a free width.
    EXPECT_EQ(QSize(16777215, 40), form.ui.bottomButtons->maximumSize());
    EXPECT_EQ(1, form.ui.horizontalLayout->spacing());
    EXPECT_EQ(QMargins(3, 3, 3, 3), form.ui.verticalLayout_6->contentsMargins());
    EXPECT_EQ(QMargins(), form.ui.gridLayout->contentsMargins());

    // Radio buttons are exclusive among their siblings only.
    form.ui.BestQuality->setChecked(true);
    // Advanced720P15 sits in layoutWidget2 and the quality buttons in layoutWidget11. Checking
    // BestFrameRate therefore clears BestQuality but leaves the resolution checked.
    form.ui.Advanced720P15->setChecked(true);
    form.ui.BestFrameRate->setChecked(true);
    EXPECT_FALSE(form.ui.BestQuality->isChecked());
    EXPECT_TRUE(form.ui.Advanced720P15->isChecked());
}

// Each pair is compared through FormNextInChain, so the widgets must be direct neighbours once
// inner widgets are passed.
TEST(NDConfigurationWindowForm, TabOrderFollowsTheChainAndSkipsTwoResolutions)
{
    // No translator is needed, since object names and focus order don't depend on the language.
    ConfigurationForm form;
    std::set<QWidget*> run;
    // Stops one short of the end because every step also reads the following name.
    for (size_t i = 0; i + 1 < std::size(kFormTabChain); ++i)
    {
        SCOPED_TRACE(kFormTabChain[i]);
        auto* first = form.window.findChild<QWidget*>(kFormTabChain[i]);
        auto* second = form.window.findChild<QWidget*>(kFormTabChain[i + 1]);
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        // Qt's chain holds widgets that can't take the focus too, labels among them, so a label
        // that slipped between two fields would fail here even though a user pressing Tab wouldn't
        // notice it.
        EXPECT_EQ(second, FormNextInChain(first))
            << FormNextInChain(first)->objectName().toStdString();
        run.insert(first);
        run.insert(second);
    }
    // 42 distinct widgets means that no name occurs twice in the chain.
    EXPECT_EQ(42u, run.size());
    EXPECT_EQ(0u, run.count(form.ui.Advanced360P30));
    EXPECT_EQ(0u, run.count(form.ui.Advanced1080P30));
    // These two show the gaps from both sides: 360p30 would stand between Advanced and 450p30, and
    // 1080p30 between 720p30 and the language list.
    EXPECT_EQ(form.ui.Advanced450P30, FormNextInChain(form.ui.Advanced));
    EXPECT_EQ(form.ui.CurrentLanguageList, FormNextInChain(form.ui.Advanced720P30));
}

// Builds the form in English and retranslates it in German, so a text that is fixed once in
// setupUi and never renewed can be told from one that follows the language.
TEST(NDConfigurationWindowForm, KeyTextsFollowTheLanguageAndLiteralsStay)
{
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    ConfigurationForm form;
    // English must be gone before German goes in, because Qt falls back to other installed
    // translators, and a key missing from the German catalogue could then pass unnoticed as
    // English.
    QCoreApplication::removeTranslator(&english);

    QTranslator german;
    ASSERT_TRUE(german.load(NDTestPath(ND_TEST_CONFIGURATION_WINDOW_DE_QM)));
    // Every text the form sets is put back by retranslateUi: mark them all first.
    const QString mark = QStringLiteral("\u2063unset");
    // Collects from the window rather than from the table, so a text widget that has no row would
    // be counted as well.
    std::vector<QObject*> texted;
    for (QObject* object : form.window.findChildren<QObject*>())
        if (qobject_cast<QGroupBox*>(object) || qobject_cast<QLabel*>(object) ||
            qobject_cast<QAbstractButton*>(object))
        {
            FormSetTextOf(object, mark);
            texted.push_back(object);
        }
    form.window.setWindowTitle(mark);
    QCoreApplication::installTranslator(&german);
    // Called by hand, as the window is a plain QWidget that doesn't call it on a language change.
    form.ui.retranslateUi(&form.window);
    QCoreApplication::removeTranslator(&german);

    int set = 0;
    for (QObject* object : texted)
        if (FormTextOf(object) != mark)
            ++set;
    // This equals the number of table rows with a key or a text. An empty text counts as set too,
    // since it differs from the mark: the scheduled room group box and its three buttons are such
    // cases.
    EXPECT_EQ(77, set);
    EXPECT_EQ("Konfiguration und Status", form.window.windowTitle());
    for (const FormItem& item : kFormItems)
    {
        if (item.text == nullptr && item.key == nullptr)
            continue;
        SCOPED_TRACE(item.name);
        QObject* object = form.window.findChild<QObject*>(item.name);
        if (item.key != nullptr)
        {
            // Asks the catalogue directly, which works although the translator is no longer
            // installed. The key takes the place of the source text, within the context "QTND".
            const QString expected = german.translate("QTND", item.key);
            // translate gives an empty string for a key the catalogue lacks; without this stop, an
            // empty text in the form would count as a match.
            ASSERT_FALSE(expected.isEmpty());
            EXPECT_EQ(expected, FormTextOf(object));
            if (item.text != nullptr)
            {
                // Every key with an English text in the table needs a German one that differs from
                // it. A new key whose wording is the same in both languages would fail here.
                EXPECT_NE(QString::fromUtf8(item.text), FormTextOf(object));
            }
        }
        else
        {
            // A literal must come back exactly as typed in the table, whatever the language,
            // including the rows whose text is empty.
            EXPECT_EQ(QString::fromUtf8(item.text), FormTextOf(object));
        }
    }
    // Still holding the mark would mean that retranslateUi had passed the literal over; the exact
    // words are checked just below.
    for (const char* literal :
         {"Advanced360P30", "KioskModeCheckbox", "NabroProxyBox", "CurrentUserInfoLabel"})
        EXPECT_NE(mark, FormTextOf(form.window.findChild<QObject*>(literal)));
    EXPECT_EQ("360p30", form.ui.Advanced360P30->text());
    EXPECT_EQ("Kiosk Mode", form.ui.KioskModeCheckbox->text());
    EXPECT_EQ("NabroProxy:", form.ui.NabroProxyBox->title());
    EXPECT_EQ("< Current User Info >", form.ui.CurrentUserInfoLabel->text());
    // No list or combo box item; the masks are set again, and no accessible name is set.
    for (QListWidget* list : form.window.findChildren<QListWidget*>())
        EXPECT_EQ(0, list->count()) << list->objectName().toStdString();
    EXPECT_EQ(0, form.ui.RingingDeviceDropDown->count());
    // The mask has to survive retranslation, or the port field would accept letters after a change
    // of language.
    EXPECT_EQ("00000", form.ui.MediaPortToEdit->inputMask());
    EXPECT_EQ(QString(), form.ui.CheckForUpdatesButton->accessibleName());
}

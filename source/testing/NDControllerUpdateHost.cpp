// The controller's software update over the real client bridge and the real client library, in a
// process of its own (one library per process). Started by the test with its own HOME,
// XDG_RUNTIME_DIR, XDG_CONFIG_HOME and TMPDIR:
//   NDControllerUpdateHost <helper port> <updater script> <public keys PEM file> <installer
//                          address> <on|off: the install check>
// The controller is told of an offered update at the address (the answer the portal's version
// check gives) and the user's choice to install it, as the update window passes it on; the bridge
// and the library then download the installer and its signature. With ND_UPDATE_HOST_CATALOGUE
// the catalogue of that file is loaded first.
// Standard output, one line each, flushed at once:
//   "log <level> <message>"   every desktop log line (category "AppGui")
//   "lib <level> <category> <message>"   the library's warnings and failures
//   "progress <percent>"      each move of the progress window
//   "box <text>"              each modal box, its line breaks written "\n"; the box is closed,
//                             and the host then quits in order as a user would
//   "exception <headline>"    when the bridge does not start (status 1)
//   "ended"                   after the controller is gone (status 0)

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

#include "NDClientApi.h"
#include "NDController.h"
#include "NDControllerPrivate.h"
#include "NDCustomizationManager.h"
#include "NDGUIException.h"
#include "NDLeakCheckBeforeExit.h"
#include "NDNabroClientPlugIn.h"
#include "NDPlatformServices.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDSettings.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxOs.h"

// As in the bridge host: fontconfig and D-Bus keep their state for the process, and libraries
// that are not instrumented order their own threads with locks ThreadSanitizer cannot see.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\nrace:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\n"
           "race:pa_mutex_lock\nrace:pa_tagstruct\nrace:libQt6XcbQpa.so\nrace:libxcb.so\n";
}

namespace
{
void Say(const QString& line)
{
    printf("%s\n", line.toLocal8Bit().constData());
    fflush(stdout);
}

void Log(RuxLogListener*, const RuxLogRecord* record)
{
    const char* category = RuxLogGetCategoryName(record->category);
    if (category == nullptr || qstrcmp(category, "AppGui") != 0)
    {
        if (static_cast<int>(record->level) <= 2)
            Say(QStringLiteral("lib %1 %2 %3")
                    .arg(record->level)
                    .arg(QString::fromLatin1(category ? category : ""))
                    .arg(QString::fromLocal8Bit(record->message)));
        return;
    }
    Say(QStringLiteral("log %1 %2")
            .arg(record->level)
            .arg(QString::fromLocal8Bit(record->message)));
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        fprintf(stderr, "usage: %s <helper port> <updater> <keys> <address> <on|off>\n", argv[0]);
        return 2;
    }
    if (!RuxOsInitialize())
        return 3;
    RuxLogListener listener;
    RuxLogListenerConstruct(&listener, &Log, nullptr, RuxAllocatorGetDefault());
    RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "all", false);
    RuxLogAddListener(&listener);
    {
        QApplication application(argc, argv);
        QTranslator catalogue;
        if (const QString file = qEnvironmentVariable("ND_UPDATE_HOST_CATALOGUE");
            !file.isEmpty() && catalogue.load(file))
            QCoreApplication::installTranslator(&catalogue);
        // The customization is read once, when its manager is made.
        NDSettingsWrite(QStringLiteral("general"), QStringLiteral("VerifyInstallCert"),
                        qstrcmp(argv[5], "on") == 0);
        QObject customizationOwner;
        NDCustomizationManager customization(&customizationOwner);

        QFile keysFile(QString::fromLocal8Bit(argv[3]));
        if (!keysFile.open(QIODevice::ReadOnly))
            return 4;
        const QByteArray keys = keysFile.readAll();
        auto privatePart = QSharedPointer<NDControllerPrivate>::create(
            QString::fromLocal8Bit(argv[2]),
            [keys] { return QSharedPointer<NDSignatureCertificateService>::create(keys); });
        NDBridgeOptions options;
        options.helperPort = QByteArray(argv[1]).toUInt();
        NDController* controller = nullptr;
        try
        {
            controller = new NDController(
                nullptr, [options] { return new NDNabroClientPlugIn(NDRealClientApi(), options); },
                privatePart);
        }
        catch (const NDGUIException& exception)
        {
            Say(QStringLiteral("exception ") + exception.message);
            return 1;
        }
        QObject::connect(controller, &NDController::Terminate, &application,
                         &QCoreApplication::quit, Qt::QueuedConnection);
        QObject::connect(controller, &NDController::SendProgressWindowUpdate,
                         [](int percent) { Say(QStringLiteral("progress %1").arg(percent)); });

        // A box is read, closed, and then the user quits.
        QTimer boxes;
        boxes.setInterval(20);
        QObject::connect(&boxes, &QTimer::timeout,
                         [controller]
                         {
                             QWidget* modal = QApplication::activeModalWidget();
                             if (modal == nullptr || !modal->isVisible())
                                 return;
                             auto* label =
                                 modal->findChild<QLabel*>(QStringLiteral("MessageBoxTextLabel"));
                             QString text = label != nullptr ? label->text() : QString();
                             Say(QStringLiteral("box ") +
                                 text.replace(QLatin1Char('\n'), QStringLiteral("\\n")));
                             modal->close();
                             QTimer::singleShot(0, controller, &NDController::OnShutdownStart);
                         });
        boxes.start();

        const QString address = QString::fromLocal8Bit(argv[4]);
        QTimer::singleShot(0, controller,
                           [controller, address]
                           {
                               // The portal's version answer, then the user's choice to install.
                               auto* answer = new NDRequestResponseSoftwareUpdate();
                               answer->SetOperation(0);
                               answer->SetPortalVersion(QStringLiteral("TAG_ND_3_6_3_018"));
                               answer->SetDownloadUrl(address);
                               controller->OnPlugInResponse(answer);
                               controller->OnUpdateStartDownload(false);
                           });
        application.exec();
        boxes.stop();
        delete controller;
    }
    RuxLogRemoveListener(&listener);
    RuxLogListenerDestruct(&listener);
    RuxOsUninitialize();
    Say(QStringLiteral("ended"));
    // The toolkit's pool threads are still ending during the exit (NDLeakCheckBeforeExit.h).
    NDCheckLeaksBeforeExit();
    return 0;
}

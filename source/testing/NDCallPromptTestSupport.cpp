/*
 * Test fixtures that hook into program-wide state or a window's signal when built and let go of it
 * in their destructors, so each must outlive the windows relying on it.
 */
#include "NDCallPromptTestSupport.h"

#include <QCoreApplication>
#include <QFile>

#include "NDSettings.h"
#include "NDTestPath.h"

NDTestEnglishCatalogue::NDTestEnglishCatalogue()
{
    // A failed load does not stop construction; only Loaded() reports it.
    loaded = translator.load(NDTestPath(ND_TEST_ENGLISH_QM));
    QCoreApplication::installTranslator(&translator);
}

NDTestEnglishCatalogue::~NDTestEnglishCatalogue()
{
    QCoreApplication::removeTranslator(&translator);
}

void NDTestRequestCollector::Take(NDRequestResponse* request)
{
    received.push_back(request);
}

void NDTestRequestCollector::Clear()
{
    // Ownership is judged now, not on arrival: turning it off also spares requests received
    // earlier.
    if (owning)
        for (NDRequestResponse* request : received) delete request;
    received.clear();
}

NDTestRequestCollector::~NDTestRequestCollector()
{
    Clear();
}

NDTestResourcesFolder::NDTestResourcesFolder(bool withSound)
{
    if (!folder.isValid())
        return;
    // An early return leaves the resources path untouched and Ready() false.
    if (withSound && !QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"),
                                  folder.path() + QStringLiteral("/incomingCall.wav")))
        return;
    NDSetResourcesPathForTest(folder.path());
    ready = true;
}

// Sets an empty path rather than the previous one, so a second folder still alive would lose its
// setting.
NDTestResourcesFolder::~NDTestResourcesFolder()
{
    NDSetResourcesPathForTest(QString());
}

QDateTime NDTestMissedCallMoment()
{
    return QDateTime(QDate(2015, 3, 4), QTime(15, 5));
}

// Fields other than these two keep the defaults of NDContact.
NDContact NDTestRoom(const QString& name, const QString& entityId)
{
    NDContact room;
    room.SetDisplayName(name);
    room.SetEntityID(entityId);
    return room;
}

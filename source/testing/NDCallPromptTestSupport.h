#pragma once
// Shared by the tests of the incoming-call, room-PIN and missed-calls windows: the program's
// English catalogue installed for a test's length, a collector that takes every request a window
// sends (and frees them at its end), a resources folder holding the ring sound, and a room
// contact.

#include <QDateTime>
#include <QObject>
#include <QTemporaryDir>
#include <QTranslator>
#include <memory>
#include <vector>

#include "NDContact.h"
#include "NDRequestResponse.h"

class NDTestEnglishCatalogue
{
public:
    NDTestEnglishCatalogue();
    ~NDTestEnglishCatalogue();
    NDTestEnglishCatalogue(const NDTestEnglishCatalogue&) = delete;
    NDTestEnglishCatalogue& operator=(const NDTestEnglishCatalogue&) = delete;
    bool Loaded() const { return loaded; }

private:
    QTranslator translator;
    bool loaded = false;
};

// Connected to a window's SendRequest; owns what it received.
class NDTestRequestCollector : public QObject
{
    Q_OBJECT

public:
    template <typename Window>
    explicit NDTestRequestCollector(Window* window)
    {
        connect(window, &Window::SendRequest, this, &NDTestRequestCollector::Take);
    }
    // Requests whose owner is the test itself (the PIN window's join request) are only recorded.
    void SetOwning(bool owning) { this->owning = owning; }
    const std::vector<NDRequestResponse*>& Received() const { return received; }
    void Clear();
    ~NDTestRequestCollector() override;

public Q_SLOTS:
    void Take(NDRequestResponse* request);

private:
    std::vector<NDRequestResponse*> received;
    bool owning = true;
};

// A folder holding "incomingCall.wav" (the sox-made tone of the sound tests), made the resources
// folder while the object lives; with withSound false the folder is empty.
class NDTestResourcesFolder
{
public:
    explicit NDTestResourcesFolder(bool withSound);
    ~NDTestResourcesFolder();
    bool Ready() const { return ready; }
    QString Path() const { return folder.path(); }

private:
    QTemporaryDir folder;
    bool ready = false;
};

// 4 March 2015, 15:05 local time.
QDateTime NDTestMissedCallMoment();
// A room with the display name and entity id.
NDContact NDTestRoom(const QString& name, const QString& entityId);

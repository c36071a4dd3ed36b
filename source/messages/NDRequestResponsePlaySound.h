#pragma once
// Plays a short sound file through the client library: a window makes the message with the
// file's full path and a command, loads the file with Load and sends the message only when Load
// succeeded. The bridge hands the client library the address of the loaded bytes, which live in
// the sound file cache for the rest of the process (the message does not own them), and deletes
// the message; there is no answer.

#include <QMutex>
#include <QString>

#include "NDRequestResponse.h"

namespace NDRequestResponsePlaySoundDefs
{
enum Command
{
    // Once (the client plays it only while a conference is joined).
    PlayOnce = 0,
    Ringtone = 1,
    CallingTone = 2,
};
}  // namespace NDRequestResponsePlaySoundDefs

class NDRequestResponsePlaySound : public NDRequestResponse
{
public:
    NDRequestResponsePlaySound(const QString& soundFile,
                               NDRequestResponsePlaySoundDefs::Command command);
    ~NDRequestResponsePlaySound() override;

    NDRequestResponsePlaySoundDefs::Command GetCommand() const { return command; }
    void SetCommand(NDRequestResponsePlaySoundDefs::Command value) { command = value; }
    QString GetSoundFile() const { return soundFile; }
    void SetSoundFile(const QString& value) { soundFile = value; }
    // The file's bytes in the sound file cache; null until a load succeeded.
    const char* GetSoundData() const { return soundData; }
    void SetSoundData(const char* value) { soundData = value; }

    // Loads the file through the sound file cache. True only when the message now carries the
    // file's bytes: a sound that did not load is never sent, so the client library never gets a
    // null address to play.
    bool Load();

private:
    NDRequestResponsePlaySoundDefs::Command command;
    QString soundFile;
    const char* soundData = nullptr;
    QMutex lock;
};

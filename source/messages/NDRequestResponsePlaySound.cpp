/*
 * Ties a sound file to a play command and loads its bytes before sending. Load passes the message
 * to the sound file cache, then judges success by the returned code and by soundData.
 * Construction, destruction and both load outcomes are logged with the object's address, so the
 * lines of one message can be matched.
 */
#include "NDRequestResponsePlaySound.h"

#include <QMutexLocker>

#include "NDLog.h"
#include "NDSoundFileCache.h"

namespace
{
QString Address(const void* object)
{
    // Base 10, the default of QString::number.
    return QString::number(reinterpret_cast<quintptr>(object));
}
}  // namespace

NDRequestResponsePlaySound::NDRequestResponsePlaySound(
    const QString& soundFile, NDRequestResponsePlaySoundDefs::Command command)
    : NDRequestResponse(ND_REQUEST_TYPE_PLAY_SOUND), command(command), soundFile(soundFile)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
          QStringLiteral(" .......NDRequestResponsePlaySound .req=(%1) allocated!, id=(%2), "
                         "file=(%3)")
              .arg(Address(this))
              .arg(GetRequestId())
              .arg(soundFile));
}

NDRequestResponsePlaySound::~NDRequestResponsePlaySound()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral(" .......~NDRequestResponsePlaySound .req=(%1) allocated!")
              .arg(Address(this)));
}

bool NDRequestResponsePlaySound::Load()
{
    // The mutex belongs to this message, so it serialises loads of the same object, not loads of
    // different messages.
    QMutexLocker locker(&lock);
    const int result = NDLoadSoundFile(this);
    // Both conditions count: a result of 0 with soundData still null is a failure too.
    if (result != 0 || soundData == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Error loading resource = %1 for resource %2 in request=%3")
                  .arg(result)
                  .arg(soundFile, Address(this)));
        return false;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("Successful loaded resource for resource %1 in request=%2")
              .arg(soundFile, Address(this)));
    return true;
}

/*
 * Keeps the action state, the portal state and the language, and passes them on by signal. Each is
 * stored before its signal goes out, so a slot that asks the getter already reads the new value.
 * An unchanged action state is dropped, while the portal state and the language are announced on
 * every call. Destruction is the last step of a software update: the private part checks the
 * accepted file once more, and then the updater starts on it.
 */
#include "NDController.h"

#include "NDControllerPrivate.h"
#include "NDLog.h"

NDController::NDController(QObject* parent)
    : NDController(parent, QSharedPointer<NDControllerPrivate>::create())
{
}

// In the initialiser the name privatePart means the parameter, so the caller's pointer is moved
// into the member; code in the body would see the emptied parameter, not the member.
NDController::NDController(QObject* parent, QSharedPointer<NDControllerPrivate> privatePart)
    : QObject(parent), privatePart(std::move(privatePart))
{
}

NDController::~NDController()
{
    // Without an accepted installer or a file name there is nothing to run, so an ordinary
    // shutdown ends here.
    if (!privatePart->installAccepted || privatePart->updateFile.isEmpty())
        return;
    // The download lies in a folder that another process could write until now: what runs is
    // what verifies at this moment, not what was accepted earlier.
    const NDReturnSuccessAndContinue verified = privatePart->Install(privatePart->updateFile);
    // Both flags must hold: a result that succeeds but does not ask to continue stops the updater
    // too.
    if (!verified.success || !verified.continueOn)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Not running the updater: (%1) no longer verifies")
                  .arg(privatePart->updateFile));
        return;
    }
    privatePart->RunUpdater(privatePart->updateFile);
}

NDControllerActionState NDController::GetActionState() const
{
    return actionState;
}

NDControllerPortalState NDController::GetPortalState() const
{
    return portalState;
}

NDLanguage NDController::GetLanguage() const
{
    return currentLanguage;
}

void NDController::SetActionState(NDControllerActionState state)
{
    if (state == actionState)
        return;
    actionState = state;
    emit ActionStateChanged(state);
}

QSharedPointer<NDControllerPrivate> NDController::GetPrivatePart() const
{
    return privatePart;
}

void NDController::OnPortalStateChanged(NDControllerPortalState state)
{
    portalState = state;
    emit SigPortalStateChanged(state);
}

void NDController::OnLanguageChanged(NDLanguage language)
{
    currentLanguage = language;
    emit LanguageChanged(language);
}

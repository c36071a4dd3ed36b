#pragma once
// The base of every top-level window that belongs to the controller: it keeps a copy of its
// owner's portal state and action state, updated from the owner's signals before the window's
// hooks run, and calls LocalizeUI when the language changes. The window knows the controller
// only as its owner (NDWindowOwner). GUI thread only.

#include "NDWindowOwner.h"
#include "NDWindowWidget.h"

class NDControlledWindowWidget : public NDWindowWidget
{
    Q_OBJECT

public:
    // Without a controller the window keeps states 0 and follows nothing by itself.
    NDControlledWindowWidget(QWidget* parent, NDWindowOwner* controller);
    ~NDControlledWindowWidget() override;

    NDWindowOwner* GetController() const;
    // The controller's language; 0 without a controller.
    NDLanguage GetLanguage() const;
    NDControllerPortalState GetPortalState() const;
    NDControllerActionState GetActionState() const;

    using NDWindowWidget::StartTimeoutTimer;
    using NDWindowWidget::StopTimeoutTimer;

public Q_SLOTS:
    // Hooks for the windows; each runs after the stored value has changed.
    virtual void PortalStateChanged(NDControllerPortalState state);
    virtual void ActionStateChanged(NDControllerActionState state);
    // Re-reads the visible texts.
    virtual void LocalizeUI();

    void OnPortalStateChanged(NDControllerPortalState state);
    void OnActionStateChanged(NDControllerActionState state);
    // The language itself is read from the controller when needed, not stored here.
    void OnLanguageChanged(NDLanguage language);

protected:
    NDControllerPortalState portalState = ND_CONTROLLER_PORTAL_STATE_NONE;
    NDControllerActionState actionState = ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
    NDWindowOwner* controller = nullptr;
};

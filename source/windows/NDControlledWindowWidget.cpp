#include "NDControlledWindowWidget.h"

NDControlledWindowWidget::NDControlledWindowWidget(QWidget* parent, NDWindowOwner* controller)
    : NDWindowWidget(parent)
{
    if (controller == nullptr)
        return;
    this->controller = controller;
    connect(controller, &NDWindowOwner::SigPortalStateChanged, this,
            &NDControlledWindowWidget::OnPortalStateChanged);
    connect(controller, &NDWindowOwner::ActionStateChanged, this,
            &NDControlledWindowWidget::OnActionStateChanged);
    actionState = controller->GetActionState();
    portalState = controller->GetPortalState();
}

NDControlledWindowWidget::~NDControlledWindowWidget() = default;

NDWindowOwner* NDControlledWindowWidget::GetController() const
{
    return controller;
}

NDLanguage NDControlledWindowWidget::GetLanguage() const
{
    return controller != nullptr ? controller->GetLanguage() : ND_LANGUAGE_NONE;
}

NDControllerPortalState NDControlledWindowWidget::GetPortalState() const
{
    return portalState;
}

NDControllerActionState NDControlledWindowWidget::GetActionState() const
{
    return actionState;
}

void NDControlledWindowWidget::PortalStateChanged(NDControllerPortalState) {}

void NDControlledWindowWidget::ActionStateChanged(NDControllerActionState) {}

void NDControlledWindowWidget::LocalizeUI() {}

void NDControlledWindowWidget::OnPortalStateChanged(NDControllerPortalState state)
{
    portalState = state;
    PortalStateChanged(state);
}

void NDControlledWindowWidget::OnActionStateChanged(NDControllerActionState state)
{
    actionState = state;
    ActionStateChanged(state);
}

void NDControlledWindowWidget::OnLanguageChanged(NDLanguage)
{
    LocalizeUI();
}

#include "NDSelectCertificate.h"

#include "NDRequestResponseLogin.h"

NDSelectCertificate::NDSelectCertificate(QWidget* parent, NDController* controller,
                                         NDRequestResponseLogin* heldBack)
    : NDControlledWindowWidget(parent, controller), login(heldBack)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("NDSelectCertificate"));
}

NDSelectCertificate::~NDSelectCertificate()
{
    // A sign-in the user never confirmed was sent nowhere: its road ends here.
    if (!login.isNull() && !login->IsCacLoginConfirmed())
        delete login.data();
}

/*
 * Carries a call, join or invite operation, and logs its own creation and destruction with its
 * address so that the two lines can be paired. It also sorts call types into attempts and others,
 * and turns portal result codes into join statuses.
 */
#include "NDRequestResponseCallJoinInvite.h"

#include "NDLog.h"

namespace
{
QString Address(const void* object)
{
    return QString::number(reinterpret_cast<quintptr>(object));
}
}  // namespace

NDRequestResponseCallJoinInvite::NDRequestResponseCallJoinInvite()
    : NDRequestResponse(ND_REQUEST_TYPE_CALL_JOIN_INVITE)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("NDRequestResponseCallJoinInvite constructor for %1").arg(Address(this)));
}

NDRequestResponseCallJoinInvite::~NDRequestResponseCallJoinInvite()
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("NDRequestResponseCallJoinInvite destructor for %1").arg(Address(this)));
}

NDContact* NDRequestResponseCallJoinInvite::GetContact(int index)
{
    if (index < 0 || index >= GetContactCount())
        return nullptr;
    return &contacts[static_cast<size_t>(index)];
}

bool NDRequestResponseCallJoinInvite::IsCallOrJoin() const
{
    // Tests by exclusion, so a value outside the enum, such as 9, also counts as an attempt.
    return callType != ND_JCI_ACTION_TYPE_NONE && callType != ND_JCI_ACTION_TYPE_INVITE;
}

int NDRequestResponseCallJoinInvite::JoinStatusFromResult(int resultCode, int currentStatus)
{
    switch (resultCode)
    {
        case 1000:
            return 0;
        case 1004:
            return 2;
        case 1005:
            return 3;
        case 1021:
            return 4;
        default:
            NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
                  QStringLiteral("unmatched value= %1").arg(resultCode));
            // Result 0 is unmatched too, not a success: with a current status of 5 it returns 5.
            return currentStatus;
    }
}

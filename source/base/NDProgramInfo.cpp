/*
 * Builds the version text and the build tag from one set of constants, so the two agree, and turns
 * the separately generated build day into a QString.
 */
#include "NDProgramInfo.h"

bool NDAudioOnlyMode = false;

// Defined in the source the build writes (cmake/NDBuildDate.cmake).
extern const char* const kNDBuildDate;

namespace
{
const int kVersionMajor = 3;
const int kVersionMinor = 6;
const int kVersionPatch = 3;
// Kept as text because a number would lose the leading zero.
const char* const kVersionBuild = "017";
}  // namespace

QString NDVersionString()
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionPatch)
        .arg(QStringLiteral("%1").arg(QLatin1String(kVersionBuild)));
}

QString NDBuildTag()
{
    return QStringLiteral("TAG_ND_%1_%2_%3_%4")
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(kVersionPatch)
        .arg(QStringLiteral("%1").arg(QLatin1String(kVersionBuild)));
}

QString NDBuildDate()
{
    return QString::fromLatin1(kNDBuildDate);
}

/*
 * Passes subject and body to xdg-email as list elements, so spaces and quotes need no escaping.
 */
#include "NDEmailComposer.h"

#include <QProcess>
#include <QStringList>

bool NDEmailComposer::Compose(const QString& subject, const QString& body)
{
    return QProcess::startDetached(
        QStringLiteral("xdg-email"),
        {QStringLiteral("--subject"), subject, QStringLiteral("--body"), body});
}

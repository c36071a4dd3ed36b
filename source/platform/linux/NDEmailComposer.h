#pragma once
// Hands an invitation to the desktop's e-mail program.

#include <QString>

class NDEmailComposer
{
public:
    NDEmailComposer() = default;

    // Starts "xdg-email" detached with "--subject", subject, "--body", body, each one argument
    // as it stands (no shell is involved). Returns whether the program could be started; the
    // program is not waited for.
    bool Compose(const QString& subject, const QString& body);
};

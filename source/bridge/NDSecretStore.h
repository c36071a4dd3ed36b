#pragma once
// The per-user secret store of the desktop session, which holds the key that protects the
// remembered password. The program's store is the freedesktop Secret Service (libsecret), one
// item per user account of the machine; tests hand the bridge a store of their own.
//
// Calls block on the session bus; the bridge calls them on its own thread only.

#include <QByteArray>
#include <memory>

class NDSecretStore
{
public:
    virtual ~NDSecretStore() = default;
    // False when no secret service answers; nothing can be stored or read then.
    virtual bool IsAvailable() = 0;
    // The stored key; empty when none is stored or the store cannot be reached.
    virtual QByteArray ReadKey() = 0;
    // False when the key could not be stored.
    virtual bool WriteKey(const QByteArray& key) = 0;
};

// The Secret Service of the session bus, schema "org.nabro.desktop.RememberedLogin".
std::shared_ptr<NDSecretStore> NDMakeSystemSecretStore();

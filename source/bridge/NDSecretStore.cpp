// GLib's headers name members "signals": this file compiles without the toolkit's keywords, out
// of the unity batches and the precompiled toolkit header.
#include "NDSecretStore.h"

#include <libsecret/secret.h>
#include <pwd.h>
#include <unistd.h>

namespace
{
const SecretSchema* NDSecretStoreSchema()
{
    static const SecretSchema schema = {
        "org.nabro.desktop.RememberedLogin",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// The machine's account name of this process's user: one item per account.
QByteArray NDSecretStoreAccount()
{
    const passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_name != nullptr)
        return QByteArray(entry->pw_name);
    return QByteArray::number(static_cast<qulonglong>(getuid()));
}

class NDSystemSecretStore final : public NDSecretStore
{
public:
    bool IsAvailable() override
    {
        GError* error = nullptr;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
        if (error != nullptr)
            g_error_free(error);
        if (service == nullptr)
            return false;
        g_object_unref(service);
        return true;
    }

    QByteArray ReadKey() override
    {
        GError* error = nullptr;
        const QByteArray account = NDSecretStoreAccount();
        gchar* secret = secret_password_lookup_sync(NDSecretStoreSchema(), nullptr, &error,
                                                    "account", account.constData(), nullptr);
        if (error != nullptr)
            g_error_free(error);
        if (secret == nullptr)
            return {};
        QByteArray key = QByteArray::fromBase64(QByteArray(secret));
        secret_password_free(secret);
        return key;
    }

    bool WriteKey(const QByteArray& key) override
    {
        GError* error = nullptr;
        const QByteArray account = NDSecretStoreAccount();
        const QByteArray text = key.toBase64();
        const gboolean stored = secret_password_store_sync(
            NDSecretStoreSchema(), SECRET_COLLECTION_DEFAULT, "Nabro Desktop remembered sign-in",
            text.constData(), nullptr, &error, "account", account.constData(), nullptr);
        if (error != nullptr)
            g_error_free(error);
        return stored != FALSE;
    }
};
}  // namespace

std::shared_ptr<NDSecretStore> NDMakeSystemSecretStore()
{
    return std::make_shared<NDSystemSecretStore>();
}

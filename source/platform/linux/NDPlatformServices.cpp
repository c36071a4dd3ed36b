/*
 * Checks a file's detached signature against a set of PEM public keys, and makes the service that
 * does so. The constructor cuts the PEM text into blocks and keeps those OpenSSL can parse;
 * VerifyFileSignature tries the kept keys in turn until one verifies. OpenSSL objects sit in
 * unique_ptrs with their own deleters, so early returns free them. NDCreateCertificateService asks
 * the factory held in a shared static first, and otherwise builds the service over the embedded
 * resource.
 */
#include "NDPlatformServices.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QFile>
#include <memory>

namespace
{
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, PkeyFree> ReadKey(const QByteArray& pem)
{
    // The BIO reads the bytes of pem in place without copying, so pem has to outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool Verifies(EVP_PKEY* key, const QByteArray& data, const QByteArray& signature)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context)
        return false;
    // The key's own type picks the algorithm; the signature has no say in it.
    const int type = EVP_PKEY_get_base_id(key);
    EVP_PKEY_CTX* keyContext = nullptr;
    if (type == EVP_PKEY_ED25519)
    {
        // Ed25519 signs the message itself, in one step.
        if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1)
            return false;
    }
    else if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS)
    {
        if (EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key) != 1)
            return false;
        // A plain RSA key defaults to PKCS#1 v1.5 padding, so PSS is set explicitly, and before
        // the salt length, which applies only to PSS. AUTO takes the salt length from the
        // signature.
        if (EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_AUTO) != 1)
            return false;
    }
    else
    {
        return false;
    }
    // OpenSSL answers 1 for a match, and 0 or a negative value otherwise; comparing with 1 keeps
    // errors from counting as success.
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
               size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
               size_t(data.size())) == 1;
}
}  // namespace

NDCertificateService::~NDCertificateService() = default;

NDSignatureCertificateService::NDSignatureCertificateService(const QByteArray& publicKeysPem)
{
    static const QByteArray kEnd = QByteArrayLiteral("-----END PUBLIC KEY-----");
    qsizetype from = 0;
    for (;;)
    {
        const qsizetype begin = publicKeysPem.indexOf("-----BEGIN PUBLIC KEY-----", from);
        if (begin < 0)
            break;
        const qsizetype end = publicKeysPem.indexOf(kEnd, begin);
        if (end < 0)
            break;
        // The length includes the 24-character end marker: with begin 0 and end 100, 124 bytes are
        // taken, and the search resumes at 124.
        const QByteArray block = publicKeysPem.mid(begin, end + kEnd.size() - begin) + '\n';
        if (ReadKey(block))
            keysPem.append(block);
        from = end + kEnd.size();
    }
}

NDSignatureCertificateService::~NDSignatureCertificateService() = default;

int NDSignatureCertificateService::VerifyFileSignature(const QString& file)
{
    QFile signatureFile(file + QStringLiteral(".sig"));
    QFile dataFile(file);
    // With no keys the first test already decides, and neither file is opened.
    if (keysPem.isEmpty() || !signatureFile.open(QIODevice::ReadOnly) ||
        !dataFile.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray signature = signatureFile.readAll();
    const QByteArray data = dataFile.readAll();
    for (const QByteArray& pem : keysPem)
    {
        const auto key = ReadKey(pem);
        if (key && Verifies(key.get(), data, signature))
            return 0;
    }
    return 1;
}

QStringList NDSignatureCertificateService::GetCertificates()
{
    return {};
}

int NDSignatureCertificateService::KeyCount() const
{
    return int(keysPem.size());
}

namespace
{
std::function<QSharedPointer<NDCertificateService>()>& CertificateServiceFactory()
{
    // Made on first use, so a caller running during static initialisation finds it constructed.
    static std::function<QSharedPointer<NDCertificateService>()> factory;
    return factory;
}
}  // namespace

void NDSetCertificateServiceFactory(std::function<QSharedPointer<NDCertificateService>()> factory)
{
    CertificateServiceFactory() = std::move(factory);
}

QSharedPointer<NDCertificateService> NDCreateCertificateService()
{
    if (CertificateServiceFactory())
        return CertificateServiceFactory()();
    QFile keys(QStringLiteral(":/keys/update-signing-keys.pem"));
    QByteArray pem;
    // If the resource cannot be opened, pem stays empty, the service holds no keys and
    // VerifyFileSignature answers 1.
    if (keys.open(QIODevice::ReadOnly))
        pem = keys.readAll();
    return QSharedPointer<NDSignatureCertificateService>::create(pem);
}

/*
 * Keeps the client's settings in one AppConfiguration object and mirrors them to a database that
 * is written out as config.xml. Construction loads the table-driven keys, stores defaults for
 * missing ones, adjusts a few values and writes the file once at the end. Afterwards most writers
 * change the member and the database together under c->lock, while a few change memory only. Text
 * readers hand out per-thread copies, and numbers are read atomically without the lock. The
 * secrets share one protected block, so saving one saves them all. Accessors need a successful
 * AppConfigurationConstruct first, and none may run once AppConfigurationDestruct begins.
 */
#include "AppConfiguration.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "AppConfigurationCrypt.h"
#include "AppConfigurationIdentity.h"
#include "AppConfigurationLog.h"
#include "AppConfigurationValue.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
using Guard = RuxLockGuard<RuxMutex>;

// Highest code that AppConfigurationSetCurrentLanguage accepts; a larger one is replaced by 0.
constexpr uint32_t kMaxLanguageCode = 17;
// These three settings have no row in the key tables, so the code that loads or saves them has to
// name them itself.
constexpr const char* kCurrentNabroProxyKey = "Current Nabro Proxy";
constexpr const char* kBindUserChallengeKey = "BindUser Default Challenge";
constexpr const char* kBindUserMultiplierKey = "BindUser Challenge Multiplier";
// Shared with the manager, which computes the same answer.
constexpr const char* kDefaultBindUserChallenge = "Q7mXc2Rt9Lb";
// IsBindUserChallenge demands exactly this many characters. The built-in challenge above is
// assigned without passing that check, so it has to be kept at this length by hand.
constexpr size_t kBindUserChallengeLength = 11;
// Must stay within 0 to 255, the range that both the loader and the writer enforce.
constexpr uint32_t kDefaultBindUserMultiplier = 0x5B;
// Each name is listed twice, capitalised and in lower case. The entries are stored in this order
// when the white list key is missing at load.
constexpr const char* kWhiteListDefaults[] = {"Creo Parametric", "creo parametric", "Hyperspace",
                                              "hyperspace"};

// Proxy Settings bits.
constexpr uint32_t kProxyInUse = 1u << 3;
// A setting that is in use needs this bit or kProxyManual as well; CorrectProxySetting restores
// that rule at every construction.
constexpr uint32_t kProxyFollowOs = 1u << 4;
constexpr uint32_t kProxyManual = 1u << 5;
// Bits 6, 7 and 8, together 0x1C0, which CorrectProxySetting masks out of any value it rewrites.
constexpr uint32_t kProxyOsMethods = (1u << 6) | (1u << 7) | (1u << 8);

// Protected block fields: offset and width.
struct Field
{
    // Bytes from the start of protectedBlock.
    size_t offset;
    // Counts the terminating zero, so a field of 256 bytes has room for 255 characters.
    size_t width;
};
// The block is stored as a whole and read back with these same offsets, so moving a field would
// make existing stored blocks read wrongly. Fields must not overlap: 16 + 256 = 272 is where the
// web proxy password begins. Bytes 528 to 799 belong to no field here, and the last field ends at
// 2080 + 1024 = 3104.
constexpr Field kPasswordField{16, 256};
constexpr Field kWebProxyPasswordField{272, 256};
constexpr Field kAuthTokenField{800, 256};
constexpr Field kPassphraseField{1056, 1024};
constexpr Field kExternalAccessTokenField{2080, 1024};
// Encryption and decryption work in place, so the buffer has 32 bytes beyond the clear block for a
// stored form that is longer.
constexpr size_t kBinaryCapacity = APP_CONFIGURATION_PROTECTED_BLOCK_SIZE + 32;

// The level is tested before the message arguments are evaluated, so a disabled message costs no
// formatting. function is a parameter because the shared helpers also log in the name of the
// accessor that called them.
#define LOG_AS(level, function, ...)                                                             \
    (::rux::detail::LogUnionTest((level), AppConfigurationLogCategory())                         \
         ? RuxLogDoFormatted_((level), AppConfigurationLogCategory(), RUX_SOURCE_PATH, __LINE__, \
                              (function), __VA_ARGS__)                                           \
         : (void)0)
#define LOG(level, ...) LOG_AS((level), __func__, __VA_ARGS__)

// ---- Per-thread copies for the readers ----

std::string& TextCopy(const void* member)
{
    // One string for each member address in each thread. Elements of an unordered_map stay where
    // they are when others are added, so a pointer handed out for one setting survives reads of
    // other settings. It is overwritten by the next read of the same member and dies with the
    // thread.
    thread_local std::unordered_map<const void*, std::string> copies;
    return copies[member];
}

// Secret copies live in fixed storage that is wiped before reuse and when the thread ends.
struct SecretCopies
{
    // One slot for each of the five secret readers, each as wide as the widest field, so that
    // GetSecret can copy any field whole.
    char fields[5][1024] = {};
    // A plain memset just before the storage goes away could be optimised out; OPENSSL_cleanse is
    // not.
    ~SecretCopies() { OPENSSL_cleanse(fields, sizeof(fields)); }
};

// slot runs from 0 to 4. The returned storage stays good until the same thread asks for the same
// slot again, which wipes the earlier text first.
char* SecretCopy(size_t slot)
{
    thread_local SecretCopies copies;
    OPENSSL_cleanse(copies.fields[slot], sizeof(copies.fields[slot]));
    return copies.fields[slot];
}

// Readers do not take c->lock, so both sides use atomic access to rule out a data race. Relaxed
// order promises nothing about other settings: a reader may see the newer of two changes before
// the older one.
uint32_t LoadU32(const uint32_t* member)
{
    return __atomic_load_n(member, __ATOMIC_RELAXED);
}
// The writers call this with c->lock held, which keeps them apart from each other; the atomic
// store is for the readers that take no lock.
void StoreU32(uint32_t* member, uint32_t value)
{
    __atomic_store_n(member, value, __ATOMIC_RELAXED);
}
uint8_t LoadU8(const uint8_t* member)
{
    return __atomic_load_n(member, __ATOMIC_RELAXED);
}
// The writers here pass only 0 or 1, and BoolValue takes anything other than 0 as true.
void StoreU8(uint8_t* member, uint8_t value)
{
    __atomic_store_n(member, value, __ATOMIC_RELAXED);
}

// ---- Generic saving and memory-only writers ----

// A text config.xml cannot hold is refused before anything changes: stored, it would make the file
// unreadable at the next start (or unreadable to other XML readers).
bool Storable(const char* name, const char* text)
{
    // A null text counts as one of length 0. The answer is null when the text may be stored,
    // otherwise a phrase for the log that names what stands in the way.
    const char* reason = AppConfigurationXmlRefusal(text, text ? std::strlen(text) : 0);
    if (!reason)
        return true;
    RUX_LOG(RUX_LOG_ERROR, AppConfigurationLogCategory(),
            "Value of %s refused: config.xml cannot hold %s", name, reason);
    return false;
}

// Changes the member first and then the database, because the database is given the member itself.
// A refused text changes nothing; if only the database step fails, the member already holds the
// new text. Null is stored as an empty text.
bool SetStringField(AppConfiguration* c, RuxString* member, const char* name, const char* text)
{
    if (!Storable(name, text))
        return false;
    // LoadString calls this with the lock already held, so RuxMutex has to let its owner lock it
    // again. The same goes for the other helpers that the loaders use.
    Guard guard(&c->lock);
    if (!RuxStringAssignCStr(member, text ? text : ""))
    {
        LOG(RUX_LOG_ERROR, "RuxStringAssignCStr() returned error!");
        return false;
    }
    if (!AppConfigurationSetValue_(name, APP_CONFIGURATION_TYPE_STRING, member, c->allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

// Stores the number for the lock-free readers and then passes the parameter, not the member, to
// the database. False means that the database step failed; readers already see the new value by
// then.
bool SetUnsignedIntField(AppConfiguration* c, uint32_t* member, const char* name, uint32_t value)
{
    Guard guard(&c->lock);
    StoreU32(member, value);
    if (!AppConfigurationSetValue_(name, APP_CONFIGURATION_TYPE_UINT, &value, c->allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

bool SetBoolField(AppConfiguration* c, uint8_t* member, const char* name, bool value)
{
    Guard guard(&c->lock);
    // The same byte goes to memory and to the database, so the two cannot disagree about what true
    // looks like.
    const uint8_t byte = value ? 1 : 0;
    StoreU8(member, byte);
    if (!AppConfigurationSetValue_(name, APP_CONFIGURATION_TYPE_BOOL, &byte, c->allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

// Empties the list in memory and saves the empty list under its key. It serves the Clear accessors
// and also the loader, which uses it to create a missing list.
bool ClearListOfStringField(AppConfiguration* c, RuxStringVector* member, const char* name)
{
    Guard guard(&c->lock);
    RuxStringVectorClear(member);
    if (!AppConfigurationSetValue_(name, APP_CONFIGURATION_TYPE_LIST_OF_STRING, member,
                                   c->allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

// Appends one text and saves the whole list again, so filling a list of n entries takes n saves.
// Duplicates are not looked for, and null is added as an empty text.
bool AddToListOfStringField(AppConfiguration* c, RuxStringVector* member, const char* name,
                            const char* text)
{
    if (!Storable(name, text))
        return false;
    // The item is built before the lock is taken, which keeps its allocation out of the locked
    // section.
    RuxString item;
    if (!RuxStringConstructCStr(&item, text ? text : "", c->allocator))
    {
        LOG(RUX_LOG_ERROR, "RuxStringConstructCStr() returned error!");
        return false;
    }
    Guard guard(&c->lock);
    const bool pushed = RuxStringVectorPushBack(member, &item);
    // The item is destroyed whether or not the push succeeded, so the vector has to hold its own
    // copy.
    RuxStringDestruct(&item);
    if (!pushed)
    {
        LOG(RUX_LOG_ERROR, "RuxVectorPushBack() returned error!");
        return false;
    }
    if (!AppConfigurationSetValue_(name, APP_CONFIGURATION_TYPE_LIST_OF_STRING, member,
                                   c->allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

// Changes memory only. The text never reaches config.xml through this call, so Storable is not
// asked, and the stored value returns at the next construction.
bool UpdateStringField(AppConfiguration* c, RuxString* member, const char* text)
{
    Guard guard(&c->lock);
    if (!RuxStringAssignCStr(member, text ? text : ""))
    {
        LOG(RUX_LOG_ERROR, "RuxStringAssignCStr() returned error!");
        return false;
    }
    return true;
}

// ---- The binary key ----

bool SetBinaryField(AppConfiguration* c, const uint8_t* member, uint32_t length, const char* name,
                    bool encrypted)
{
    Guard guard(&c->lock);
    // Encryption works in place, so it is done on a copy and the member stays readable. The caller
    // must keep length within kBinaryCapacity.
    uint8_t buffer[kBinaryCapacity] = {};
    uint32_t size = length;
    // With length 0 nothing is copied or encrypted, and an empty value is stored.
    if (length > 0)
    {
        std::memcpy(buffer, member, length);
        if (encrypted)
        {
            // 1 encrypts, and the loader passes 0 to decrypt. size goes in as the clear length and
            // comes back as the number of bytes to store.
            const int result = AppConfigurationCrypt(buffer, &size, 1, c->allocator);
            if (result != APP_CONFIGURATION_CRYPT_OK)
            {
                // The stored block stays as it was: storing nothing would lose the user's
                // secrets at the next start.
                OPENSSL_cleanse(buffer, sizeof(buffer));
                LOG(RUX_LOG_ERROR, "Cryptography error = %i", result);
                return false;
            }
        }
    }
    const bool ok = AppConfigurationSetValueWithLength_(name, APP_CONFIGURATION_TYPE_BINARY, buffer,
                                                        size, c->allocator);
    // Without encryption the buffer still holds the clear secrets here, so it is wiped before the
    // result is even looked at.
    OPENSSL_cleanse(buffer, sizeof(buffer));
    if (!ok)
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValueWithLength_() returned error!");
    return ok;
}

// Stores a value of length 0 under the key. The loader uses this both to create a missing block
// and to drop one it cannot use.
bool ClearStoredBinary(AppConfiguration* c, const char* name)
{
    // Only supplies a valid address; the length of 0 keeps this byte from being stored.
    const uint8_t none = 0;
    if (!AppConfigurationSetValueWithLength_(name, APP_CONFIGURATION_TYPE_BINARY, &none, 0,
                                             c->allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationSetValueWithLength_() returned error!");
        return false;
    }
    return true;
}

// Loading never fails; *created tells whether the file must be written.
void QueryOrClearBinaryField(AppConfiguration* c, uint8_t* member, uint32_t length,
                             const char* name, bool encrypted, bool* created)
{
    Guard guard(&c->lock);
    uint8_t buffer[kBinaryCapacity] = {};
    // Goes in as the capacity of buffer and comes back as the number of bytes found.
    uint32_t size = sizeof(buffer);
    if (!AppConfigurationQueryValueWithLength_(name, APP_CONFIGURATION_TYPE_BINARY, buffer, &size,
                                               c->allocator))
    {
        LOG(RUX_LOG_DEBUG, "AppConfigurationQueryValueWithLength_() returned RUX_FALSE for %s",
            name);
        // A missing block counts as a setting that took its default. protectedBlock keeps the
        // zeros it was given at construction, so every secret reads as an empty text.
        ++c->defaultsStored;
        *created = true;
        ClearStoredBinary(c, name);
        return;
    }
    // The key exists but holds nothing, which is how ClearStoredBinary leaves it. The zeroed block
    // stands, and the file need not be written.
    if (size == 0)
        return;
    int result = APP_CONFIGURATION_CRYPT_OK;
    if (encrypted)
        result = AppConfigurationCrypt(buffer, &size, 0, c->allocator);
    // There are three outcomes. A key or identity out of reach leaves the stored block alone, a
    // block that fails to decrypt or has the wrong length is cleared, and only a sound one of
    // exactly length bytes reaches the member.
    if (result == APP_CONFIGURATION_CRYPT_UNAVAILABLE)
    {
        // A passing failure to reach the key or identity must not destroy the stored secrets.
        LOG(RUX_LOG_ERROR, "Cryptography error = %i", result);
    }
    else if (result != APP_CONFIGURATION_CRYPT_OK || size != length)
    {
        if (result != APP_CONFIGURATION_CRYPT_OK)
            LOG(RUX_LOG_ERROR, "Cryptography error = %i", result);
        else
            LOG(RUX_LOG_ERROR, "protected block of %u bytes ignored", size);
        *created = true;
        ClearStoredBinary(c, name);
    }
    else
        std::memcpy(member, buffer, length);
    // After decryption the buffer holds all the secrets in clear, so it is wiped whichever branch
    // was taken.
    OPENSSL_cleanse(buffer, sizeof(buffer));
}

// ---- Loaders ----

bool QueryOrClearListOfStringField(AppConfiguration* c, uint32_t index, bool* created)
{
    // Held for the whole load of this list, while the clear and add helpers called below lock it
    // again.
    Guard guard(&c->lock);
    const char* name = kAppConfigurationListKeys[index].name;
    RuxStringVector* member = &c->lists[kAppConfigurationListKeys[index].member];
    // A list that is found is kept as it is; built-in entries are not merged into it.
    if (AppConfigurationQueryValue_(name, APP_CONFIGURATION_TYPE_LIST_OF_STRING, member,
                                    c->allocator))
        return true;
    LOG(RUX_LOG_DEBUG, "AppConfigurationQueryValue_() returned RUX_FALSE for %s", name);
    ++c->defaultsStored;
    *created = true;
    // The empty list is saved before any built-in entry is added, so the key exists even if none
    // of the entries can be added. Failing here ends the whole load.
    if (!ClearListOfStringField(c, member, name))
    {
        LOG(RUX_LOG_ERROR, "ClearListOfStringField() returned error!");
        return false;
    }
    // This is the only list with built-in entries.
    if (index == APP_CONFIGURATION_LIST_SHARABLEWINDOWWHITELIST)
    {
        uint32_t position = 0;
        for (const char* entry : kWhiteListDefaults)
        {
            // An entry that cannot be added is logged and skipped, and the load goes on with a
            // shorter list.
            if (!AddToListOfStringField(c, member, name, entry))
                LOG(RUX_LOG_DEBUG, "Failed to add default window white list at index = %u in %s",
                    position, entry);
            ++position;
        }
        LOG(RUX_LOG_INFO, "Created default white list for %s", name);
    }
    return true;
}

// Settles one string key. An ordinary text that is found is kept, a legacy secret that is found
// empty needs nothing, and a missing key not marked created is left alone. In the remaining cases
// the default, or an empty text for a legacy secret, is stored and *created asks for the file to
// be written.
bool LoadString(AppConfiguration* c, uint32_t index, bool* created)
{
    Guard guard(&c->lock);
    const AppConfigurationStringKey& key = kAppConfigurationStringKeys[index];
    RuxString* member = &c->strings[key.member];
    const bool found =
        AppConfigurationQueryValue_(key.name, APP_CONFIGURATION_TYPE_STRING, member, c->allocator);
    if (found && !AppConfigurationIsLegacySecretKey(key.member))
        return true;
    if (found && RuxStringLength(member) == 0)
        return true;
    if (!found && !key.created)
        return true;
    // Only missing keys count towards defaultsStored. A legacy secret that was found and is now
    // being emptied does not.
    if (!found)
    {
        LOG(RUX_LOG_DEBUG, "AppConfigurationQueryValue_() returned RUX_FALSE for %s", key.name);
        ++c->defaultsStored;
    }
    // A legacy clear-text secret is never kept: it goes empty in the file too.
    *created = true;
    const char* value = AppConfigurationIsLegacySecretKey(key.member) ? "" : key.defaultValue;
    if (!SetStringField(c, member, key.name, value))
    {
        LOG(RUX_LOG_ERROR, "SetStringField() returned error!");
        return false;
    }
    return true;
}

// A missing key that is not marked created gets no default, and the load still succeeds. *created
// is only ever raised, not lowered, so a single created key among many is enough to require the
// file.
bool LoadUint(AppConfiguration* c, uint32_t index, bool* created)
{
    Guard guard(&c->lock);
    const AppConfigurationUintKey& key = kAppConfigurationUintKeys[index];
    uint32_t* member = &c->uints[key.member];
    if (AppConfigurationQueryValue_(key.name, APP_CONFIGURATION_TYPE_UINT, member, c->allocator) ||
        !key.created)
        return true;
    LOG(RUX_LOG_DEBUG, "AppConfigurationQueryValue_() returned RUX_FALSE for %s", key.name);
    ++c->defaultsStored;
    *created = true;
    if (!SetUnsignedIntField(c, member, key.name, key.defaultValue))
    {
        LOG(RUX_LOG_ERROR, "SetUnsignedIntField() returned error!");
        return false;
    }
    return true;
}

// Takes the same path as LoadUint for one-byte flags. The default from the table is reduced to
// true or false before it is stored.
bool LoadBool(AppConfiguration* c, uint32_t index, bool* created)
{
    Guard guard(&c->lock);
    const AppConfigurationBoolKey& key = kAppConfigurationBoolKeys[index];
    uint8_t* member = &c->bools[key.member];
    if (AppConfigurationQueryValue_(key.name, APP_CONFIGURATION_TYPE_BOOL, member, c->allocator) ||
        !key.created)
        return true;
    LOG(RUX_LOG_DEBUG, "AppConfigurationQueryValue_() returned RUX_FALSE for %s", key.name);
    ++c->defaultsStored;
    *created = true;
    if (!SetBoolField(c, member, key.name, key.defaultValue != 0))
    {
        LOG(RUX_LOG_ERROR, "SetBoolField() returned error!");
        return false;
    }
    return true;
}

// The added settings with built-in defaults: read when present and valid, never created.
bool IsBindUserChallenge(const char* text)
{
    // Accepts exactly 11 characters out of 0-9, a-z and A-Z. They are compared as plain ranges, so
    // the locale has no influence. Null is refused here, which lets the public writer pass its
    // argument on unchecked.
    if (!text || std::strlen(text) != kBindUserChallengeLength)
        return false;
    for (const char* p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
            return false;
    return true;
}

// Relies on the constructor having put the built-in values in place: a missing or malformed stored
// value simply leaves those standing. Nothing is written back, and defaultsStored does not change.
void LoadBindUserSettings(AppConfiguration* c)
{
    Guard guard(&c->lock);
    RuxString text;
    // The stored text is read into a scratch string, so the member changes only after the text has
    // passed the check. If the scratch string cannot be built, the challenge is skipped and the
    // multiplier is still read.
    if (RuxStringConstructDefault(&text, c->allocator))
    {
        if (AppConfigurationQueryValue_(kBindUserChallengeKey, APP_CONFIGURATION_TYPE_STRING, &text,
                                        c->allocator) &&
            IsBindUserChallenge(RuxStringCStr(&text)))
            RuxStringAssign(&c->bindUserDefaultChallenge, &text);
        RuxStringDestruct(&text);
    }
    // Also a scratch value: a stored 255 is taken over, while 256 is ignored and the built-in
    // multiplier stays.
    uint32_t value = 0;
    if (AppConfigurationQueryValue_(kBindUserMultiplierKey, APP_CONFIGURATION_TYPE_UINT, &value,
                                    c->allocator) &&
        value <= 0xFF)
        c->bindUserChallengeMultiplier = value;
}

// Uses one setting as the sign of an old store: the versioned query finds it and the ordinary
// query does not. Only the success of the two queries matters; the number read is thrown away.
bool IsUnversionedConfiguration(AppConfiguration* c)
{
    uint32_t language = 0;
    Guard guard(&c->lock);
    return AppConfigurationQueryVersionedValue_("", "Current Language", APP_CONFIGURATION_TYPE_UINT,
                                                &language, nullptr, c->allocator) &&
           !AppConfigurationQueryValue_("Current Language", APP_CONFIGURATION_TYPE_UINT, &language,
                                        c->allocator);
}

// Copies every carried key from where the versioned query finds it to its ordinary key, passing
// through the member. A key that is not found is skipped, and a failed save does not stop the
// rest, since InitFields runs the normal loaders afterwards and they supply what is still missing.
void MigrateFields(AppConfiguration* c)
{
    Guard guard(&c->lock);
    for (const AppConfigurationListKey& key : kAppConfigurationListKeys)
        if (key.carried && AppConfigurationQueryVersionedValue_(
                               "", key.name, APP_CONFIGURATION_TYPE_LIST_OF_STRING,
                               &c->lists[key.member], nullptr, c->allocator))
            AppConfigurationSetValue_(key.name, APP_CONFIGURATION_TYPE_LIST_OF_STRING,
                                      &c->lists[key.member], c->allocator);
    // Legacy secrets are left behind even when their row is marked carried, so a clear-text secret
    // is not copied to the ordinary key.
    for (const AppConfigurationStringKey& key : kAppConfigurationStringKeys)
        if (key.carried && !AppConfigurationIsLegacySecretKey(key.member) &&
            AppConfigurationQueryVersionedValue_("", key.name, APP_CONFIGURATION_TYPE_STRING,
                                                 &c->strings[key.member], nullptr, c->allocator))
            AppConfigurationSetValue_(key.name, APP_CONFIGURATION_TYPE_STRING,
                                      &c->strings[key.member], c->allocator);
    for (const AppConfigurationUintKey& key : kAppConfigurationUintKeys)
        if (key.carried &&
            AppConfigurationQueryVersionedValue_("", key.name, APP_CONFIGURATION_TYPE_UINT,
                                                 &c->uints[key.member], nullptr, c->allocator))
            AppConfigurationSetValue_(key.name, APP_CONFIGURATION_TYPE_UINT, &c->uints[key.member],
                                      c->allocator);
    for (const AppConfigurationBoolKey& key : kAppConfigurationBoolKeys)
        if (key.carried &&
            AppConfigurationQueryVersionedValue_("", key.name, APP_CONFIGURATION_TYPE_BOOL,
                                                 &c->bools[key.member], nullptr, c->allocator))
            AppConfigurationSetValue_(key.name, APP_CONFIGURATION_TYPE_BOOL, &c->bools[key.member],
                                      c->allocator);
}

// Fills the members from the database and returns false at the first list, string, number or flag
// whose default could not be stored. The bind-user settings and the protected block come last and
// cannot make the load fail.
bool InitFields(AppConfiguration* c, bool* created)
{
    // A missing setting is how every new configuration begins: each is a debug line, and the
    // load says once how many took their defaults.
    c->defaultsStored = 0;
    // Has to come before the loaders. They would otherwise find the ordinary keys missing and
    // store defaults in place of the settings that are about to be carried over.
    if (IsUnversionedConfiguration(c))
    {
        LOG(RUX_LOG_WARNING, "Migrating configuration data...");
        MigrateFields(c);
        *created = true;
        LOG(RUX_LOG_WARNING, "Migrating configuration data complete.");
    }
    for (uint32_t i = 0; i < APP_CONFIGURATION_LIST_COUNT; ++i)
        if (!QueryOrClearListOfStringField(c, i, created))
            return false;
    for (uint32_t i = 0; i < APP_CONFIGURATION_STRING_COUNT; ++i)
        if (!LoadString(c, i, created))
            return false;
    for (uint32_t i = 0; i < APP_CONFIGURATION_UINT_COUNT; ++i)
        if (!LoadUint(c, i, created))
            return false;
    for (uint32_t i = 0; i < APP_CONFIGURATION_BOOL_COUNT; ++i)
        if (!LoadBool(c, i, created))
            return false;
    LoadBindUserSettings(c);
    // Row 0 of the binary table describes protectedBlock, and SetSecret saves the block with the
    // same row, so name, length and encryption agree on both sides.
    const AppConfigurationBinaryKey& binary = kAppConfigurationBinaryKeys[0];
    QueryOrClearBinaryField(c, c->protectedBlock, binary.length, binary.name, binary.encrypted != 0,
                            created);
    if (c->defaultsStored != 0)
        LOG(RUX_LOG_INFO, "%u settings were not stored and took their defaults", c->defaultsStored);
    return true;
}

// Makes sure that the proxy setting is in use and names a source. A stored 0 becomes 8 + 16 = 24.
// A stored 72, in use plus bit 6, loses bit 6 and gains 16, which is 24 as well. A stored 40, in
// use and manual, is left alone.
void CorrectProxySetting(AppConfiguration* c)
{
    const uint32_t stored = AppConfigurationGetProxySettings(c);
    // The tests below look at the masked value, so the bits for the OS methods cannot pass for a
    // valid source.
    uint32_t value = stored & ~kProxyOsMethods;
    if (!(value & kProxyInUse))
        value |= kProxyInUse | kProxyFollowOs;
    else if (!(value & (kProxyFollowOs | kProxyManual)))
        value |= kProxyFollowOs;
    else
        return;
    if (AppConfigurationSetProxySettings(c, value))
        LOG_AS(RUX_LOG_INFO, "AppConfigurationCorrectProxySetting",
               "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings success!");
    else
        LOG_AS(RUX_LOG_ERROR, "AppConfigurationCorrectProxySetting",
               "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings returned "
               "error!");
}

// Undoes the two construction loops of AppConfigurationConstruct as far as the counters say and
// sets the counters back to 0. The lock and the database are left to the caller.
void DestroyMembers(AppConfiguration* c)
{
    for (uint32_t i = 0; i < c->stringsBuilt; ++i)
    {
        // One running index covers three places: the strings of the table, then the two
        // spareStrings, then bindUserDefaultChallenge at APP_CONFIGURATION_STRING_COUNT + 2.
        // AppConfigurationConstruct maps the index in the same way, and the two must change
        // together.
        RuxString* s = i < APP_CONFIGURATION_STRING_COUNT ? &c->strings[i]
                       : i < APP_CONFIGURATION_STRING_COUNT + 2
                           ? &c->spareStrings[i - APP_CONFIGURATION_STRING_COUNT]
                           : &c->bindUserDefaultChallenge;
        RuxStringDestruct(s);
    }
    c->stringsBuilt = 0;
    for (uint32_t i = 0; i < c->listsBuilt; ++i) RuxStringVectorDestruct(&c->lists[i]);
    c->listsBuilt = 0;
}

// ---- Helpers of the generated accessors ----

bool ClearList(AppConfiguration* c, uint32_t index, const char* writer)
{
    // writer is the name of the public function. The helper logs the failure under its own name
    // first, and this second message tells which accessor was involved.
    const AppConfigurationListKey& key = kAppConfigurationListKeys[index];
    if (ClearListOfStringField(c, &c->lists[key.member], key.name))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "ClearListOfStringField() returned error!");
    return false;
}

bool AddToList(AppConfiguration* c, uint32_t index, const char* text, const char* writer)
{
    const AppConfigurationListKey& key = kAppConfigurationListKeys[index];
    if (AddToListOfStringField(c, &c->lists[key.member], key.name, text))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "AddToListOfStringField() returned error!");
    return false;
}

// The count may be out of date as soon as the lock is released, which is why ListItem checks the
// index again under its own lock.
uint32_t ListCount(AppConfiguration* c, uint32_t index)
{
    Guard guard(&c->lock);
    return static_cast<uint32_t>(RuxStringVectorSize(&c->lists[index]));
}

// The items of one list share one copy in each thread: reading item 1 overwrites the text returned
// for item 0, so a caller that needs both has to copy the first. An index past the end gives an
// empty text, not null.
const char* ListItem(AppConfiguration* c, uint32_t index, uint32_t item)
{
    // The map behind TextCopy belongs to this thread alone, so the lookup can be done before the
    // lock is taken.
    std::string& copy = TextCopy(&c->lists[index]);
    Guard guard(&c->lock);
    const RuxStringVector* list = &c->lists[index];
    if (item < RuxStringVectorSize(list))
        copy.assign(RuxStringCStr(RuxVectorAtConst(list, item)));
    else
        copy.clear();
    return copy.c_str();
}

// Another thread may reassign the member as soon as the lock is free, so the caller gets a copy of
// its own and not a pointer into the member. The copy is never null.
const char* StringCopy(AppConfiguration* c, uint32_t index)
{
    std::string& copy = TextCopy(&c->strings[index]);
    Guard guard(&c->lock);
    copy.assign(RuxStringCStr(&c->strings[index]));
    return copy.c_str();
}

// The row supplies both the key name and the member. The readers index strings with the row number
// itself, so the member in each row has to equal its position for a saved text to be read back.
bool SaveString(AppConfiguration* c, uint32_t index, const char* text, const char* writer)
{
    const AppConfigurationStringKey& key = kAppConfigurationStringKeys[index];
    if (SetStringField(c, &c->strings[key.member], key.name, text))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "SetStringField() returned error!");
    return false;
}

// Without a save no key name is needed, so the table row is not consulted and index addresses the
// member directly.
bool UpdateString(AppConfiguration* c, uint32_t index, const char* text, const char* writer)
{
    if (UpdateStringField(c, &c->strings[index], text))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "UpdateStringField() returned error!");
    return false;
}

// Takes no lock, so it can be called often without waiting for a save in progress.
uint32_t UintValue(AppConfiguration* c, uint32_t index)
{
    return LoadU32(&c->uints[index]);
}

// Applies no range check. An accessor with a limit, such as AppConfigurationSetCurrentLanguage,
// has to check before it calls.
bool SaveUint(AppConfiguration* c, uint32_t index, uint32_t value, const char* writer)
{
    const AppConfigurationUintKey& key = kAppConfigurationUintKeys[index];
    if (SetUnsignedIntField(c, &c->uints[key.member], key.name, value))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "SetUnsignedIntField() returned error!");
    return false;
}

// Takes the same arguments as SaveUint but has nothing that can fail, so it returns true and
// leaves the writer name unused.
bool UpdateUint(AppConfiguration* c, uint32_t index, uint32_t value, const char*)
{
    Guard guard(&c->lock);
    StoreU32(&c->uints[index], value);
    return true;
}

bool BoolValue(AppConfiguration* c, uint32_t index)
{
    return LoadU8(&c->bools[index]) != 0;
}

// Serves the Enable, Disable and Set forms alike; they differ only in the value they pass.
bool SaveBool(AppConfiguration* c, uint32_t index, bool value, const char* writer)
{
    const AppConfigurationBoolKey& key = kAppConfigurationBoolKeys[index];
    if (SetBoolField(c, &c->bools[key.member], key.name, value))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "SetBoolField() returned error!");
    return false;
}

// The flag changes for this run only, and the result is true in every case.
bool UpdateBool(AppConfiguration* c, uint32_t index, bool value, const char*)
{
    Guard guard(&c->lock);
    StoreU8(&c->bools[index], value ? 1 : 0);
    return true;
}

// Writes one field of the clear block in memory and then saves the whole block, since the secrets
// share one stored value. The lock spans both steps, so two writers cannot save a half-changed
// block. Null sets the field to an empty text. On false only the save has failed, and memory
// already holds the new secret.
bool SetSecret(AppConfiguration* c, Field field, const char* text, const char* writer)
{
    Guard guard(&c->lock);
    // The limit is the width of the field, which keeps a long text from running into the
    // neighbouring secret.
    RuxStrLCpy(reinterpret_cast<char*>(c->protectedBlock + field.offset), text ? text : "",
               field.width);
    const AppConfigurationBinaryKey& key = kAppConfigurationBinaryKeys[0];
    if (SetBinaryField(c, c->protectedBlock, key.length, key.name, key.encrypted != 0))
        return true;
    LOG_AS(RUX_LOG_ERROR, writer, "SetBinaryField() returned error!");
    return false;
}

// Copies one field into storage of the calling thread. The width must fit the 1024 bytes of a
// slot, and each field needs a slot of its own, because reading another field through the same
// slot would wipe a text still in use.
const char* GetSecret(AppConfiguration* c, Field field, size_t slot)
{
    char* copy = SecretCopy(slot);
    Guard guard(&c->lock);
    char* text = reinterpret_cast<char*>(c->protectedBlock + field.offset);
    // A block that came from storage may have no terminator in this field. Forcing the last byte
    // to zero keeps the returned text inside the field.
    text[field.width - 1] = '\0';
    std::memcpy(copy, text, field.width);
    return copy;
}
}  // namespace

// ---- Construction ----

AppConfiguration* AppConfigurationConstruct(AppConfiguration* c, const char* directory,
                                            RuxAllocator* allocator)
{
    // Nothing has been acquired or written at this point, so bad arguments need no clean-up.
    if (!c || !directory || !allocator)
        return nullptr;
    // c is raw memory. Zeroing it starts listsBuilt and stringsBuilt at 0 and gives every number
    // and flag a defined value, so it has to come before any member is constructed.
    std::memset(static_cast<void*>(c), 0, sizeof(*c));
    // All later queries and saves go through the layer started here, and it is given the directory
    // and the key tables before any of them.
    if (!AppConfigurationInitialize_(directory, kAppConfigurationStringKeys,
                                     APP_CONFIGURATION_STRING_COUNT, kAppConfigurationUintKeys,
                                     APP_CONFIGURATION_UINT_COUNT, kAppConfigurationBoolKeys,
                                     APP_CONFIGURATION_BOOL_COUNT, kAppConfigurationBinaryKeys,
                                     APP_CONFIGURATION_BINARY_COUNT, allocator))
    {
        LOG(RUX_LOG_ERROR, "AppConfigurationInitialize_() returned error!");
        return nullptr;
    }
    c->allocator = allocator;
    // The loaders and writers all take this lock, so it has to exist before them. If it cannot be
    // made, only the database has to be shut down again.
    if (!RuxMutexConstruct(&c->lock))
    {
        LOG(RUX_LOG_ERROR, "RuxMutexConstruct() returned error!");
        AppConfigurationUninitialize_();
        return nullptr;
    }
    bool ok = true;
    // The break skips the increment, so listsBuilt counts only lists that were really constructed,
    // and DestroyMembers leaves the failed one alone.
    for (; c->listsBuilt < APP_CONFIGURATION_LIST_COUNT; ++c->listsBuilt)
        if (!RuxStringVectorConstruct(&c->lists[c->listsBuilt], allocator))
        {
            LOG(RUX_LOG_ERROR, "RuxVectorConstructDefault() returned error!");
            LOG(RUX_LOG_ERROR, "ConstructFieldsOfListOfString() returned error!");
            ok = false;
            break;
        }
    // The extra 3 are the two spareStrings and bindUserDefaultChallenge, in the order that
    // DestroyMembers expects.
    for (; ok && c->stringsBuilt < APP_CONFIGURATION_STRING_COUNT + 3; ++c->stringsBuilt)
    {
        const uint32_t i = c->stringsBuilt;
        RuxString* s = i < APP_CONFIGURATION_STRING_COUNT ? &c->strings[i]
                       : i < APP_CONFIGURATION_STRING_COUNT + 2
                           ? &c->spareStrings[i - APP_CONFIGURATION_STRING_COUNT]
                           : &c->bindUserDefaultChallenge;
        if (!RuxStringConstructDefault(s, allocator))
        {
            LOG(RUX_LOG_ERROR, "RuxStringConstructDefault() returned error!");
            LOG(RUX_LOG_ERROR, "ConstructFieldsOfString() returned error!");
            ok = false;
        }
    }
    // The built-in challenge and the multiplier below go in before InitFields, which replaces them
    // only when a valid stored value exists.
    if (ok && !RuxStringAssignCStr(&c->bindUserDefaultChallenge, kDefaultBindUserChallenge))
    {
        LOG(RUX_LOG_ERROR, "RuxStringAssignCStr() returned error!");
        ok = false;
    }
    c->bindUserChallengeMultiplier = kDefaultBindUserMultiplier;
    std::memset(c->protectedBlock, 0, sizeof(c->protectedBlock));
    if (ok)
    {
        // Without an identity the protected block can be neither read nor written; the rest of
        // the store works.
        AppConfigurationIdentityLoad_(directory, c->endpointIdentifier);
        // Has to precede InitFields, because loading the protected block decrypts it.
        AppConfigurationCryptUse_(directory, c->endpointIdentifier);
        // Every save below updates the database only; the file is written once at the end.
        AppConfigurationHoldWrites_(true);
        // Becomes true when a missing key was created, a stored secret was cleared or old settings
        // were migrated. It decides below whether a failed file write is fatal.
        bool created = false;
        ok = InitFields(c, &created);
        if (!ok)
            LOG(RUX_LOG_ERROR, "InitFields() returned error!");
        if (ok)
        {
            // A boost of 0 triggers a conversion: the speaker volume is halved, 40000 becoming
            // 20000, the microphone volume is set to a fixed value and the boost becomes 400. With
            // the boost at 400 the next construction leaves the volumes alone unless 0 is stored
            // again.
            if (AppConfigurationGetSpeakerVolumeBoost(c) == 0)
            {
                AppConfigurationSetSpeakerVolume(c, AppConfigurationGetSpeakerVolume(c) >> 1);
                AppConfigurationSetMicrophoneMasterVolume(c, 19661);
                AppConfigurationSetSpeakerVolumeBoost(c, 400);
            }
            CorrectProxySetting(c);
            // Every construction that loads its fields puts this flag back to false, so the
            // matching reader answers true only after someone has set it since.
            AppConfigurationSetUpgradeToXmlCompleted(c, false);
        }
        // Asked while writes are still held, after the last save of the construction.
        const bool changed = AppConfigurationHeldChanges_();
        // Released even when InitFields has failed, so the hold does not outlast construction.
        AppConfigurationHoldWrites_(false);
        // A start that changes nothing leaves the file as it is.
        if (ok && changed && !AppConfigurationFlush_(allocator))
        {
            // Keys that had to be created (or secrets that had to be cleared) must reach the
            // file; otherwise a failed write only loses what the next save writes again.
            if (created)
            {
                LOG(RUX_LOG_ERROR, "InitFields() returned error!");
                ok = false;
            }
        }
    }
    if (!ok)
    {
        // One place unwinds every failure that comes after the lock was made. The secrets are
        // wiped before the memory goes back to the caller, and the lock is destroyed after the
        // members it protects.
        AppConfigurationCryptForget_();
        OPENSSL_cleanse(c->protectedBlock, sizeof(c->protectedBlock));
        DestroyMembers(c);
        RuxMutexDestruct(&c->lock);
        AppConfigurationUninitialize_();
        return nullptr;
    }
    return c;
}

// No other thread may still be using c, since its lock is destroyed here. The memory of the object
// stays with the caller, and null is accepted.
void AppConfigurationDestruct(AppConfiguration* c)
{
    if (!c)
        return;
    OPENSSL_cleanse(c->protectedBlock, sizeof(c->protectedBlock));
    DestroyMembers(c);
    RuxMutexDestruct(&c->lock);
    AppConfigurationUninitialize_();
    AppConfigurationCryptForget_();
}

const char* AppConfigurationGetEndpointIdentifier(AppConfiguration* c)
{
    // Points into c itself and not to a per-thread copy. The identifier is filled during
    // construction and not changed by the accessors, so no lock is needed, and the pointer is good
    // until c goes away.
    return c->endpointIdentifier;
}

// ---- Keys outside the pattern ----

bool AppConfigurationSetCurrentLanguage(AppConfiguration* c, uint32_t value)
{
    // Codes 0 to 17 are saved as given. 18 is saved as 0 with a warning, and the call still
    // reports success if the save works.
    if (value > kMaxLanguageCode)
    {
        LOG(RUX_LOG_WARNING, "Invalid Language code %d. Setting to default (English).",
            static_cast<int>(value));
        value = 0;
    }
    return SaveUint(c, APP_CONFIGURATION_UINT_CURRENTLANGUAGE, value, __func__);
}

uint32_t AppConfigurationGetProxySettingsLowBit(AppConfiguration* c)
{
    // Looks at bit 0 alone: a setting of 24 gives 0 and 25 gives 1. CorrectProxySetting neither
    // sets nor clears this bit.
    return AppConfigurationGetProxySettings(c) & 1u;
}

// Calls the field helper directly, because SaveUint takes the name and the member from a table row
// and this setting has none.
bool AppConfigurationSetCurrentNabroProxy(AppConfiguration* c, uint32_t value)
{
    if (SetUnsignedIntField(c, &c->currentNabroProxy, kCurrentNabroProxyKey, value))
        return true;
    LOG(RUX_LOG_ERROR, "SetUnsignedIntField() returned error!");
    return false;
}

uint32_t AppConfigurationGetCurrentNabroProxy(AppConfiguration* c)
{
    return LoadU32(&c->currentNabroProxy);
}

const char* AppConfigurationGetBindUserDefaultChallenge(AppConfiguration* c)
{
    // Works like StringCopy, for a member that lies outside the strings array and so cannot be
    // reached by index.
    std::string& copy = TextCopy(&c->bindUserDefaultChallenge);
    Guard guard(&c->lock);
    copy.assign(RuxStringCStr(&c->bindUserDefaultChallenge));
    return copy.c_str();
}

bool AppConfigurationSetBindUserDefaultChallenge(AppConfiguration* c, const char* text)
{
    // Applies the same check as the loader, so a text accepted here is accepted again at the next
    // construction. A refused text leaves both the member and the database as they were.
    if (!IsBindUserChallenge(text))
    {
        LOG(RUX_LOG_ERROR, "a challenge is 11 letters and digits");
        return false;
    }
    if (SetStringField(c, &c->bindUserDefaultChallenge, kBindUserChallengeKey, text))
        return true;
    LOG(RUX_LOG_ERROR, "SetStringField() returned error!");
    return false;
}

uint32_t AppConfigurationGetBindUserChallengeMultiplier(AppConfiguration* c)
{
    return LoadU32(&c->bindUserChallengeMultiplier);
}

bool AppConfigurationSetBindUserChallengeMultiplier(AppConfiguration* c, uint32_t value)
{
    // Has the same limit as LoadBindUserSettings, which would ignore a larger number at the next
    // load.
    if (value > 0xFF)
    {
        LOG(RUX_LOG_ERROR, "the challenge multiplier is an 8-bit value, not %u", value);
        return false;
    }
    if (SetUnsignedIntField(c, &c->bindUserChallengeMultiplier, kBindUserMultiplierKey, value))
        return true;
    LOG(RUX_LOG_ERROR, "SetUnsignedIntField() returned error!");
    return false;
}

// Does not look at the configuration at all; the answer is fixed.
bool AppConfigurationIsEchoDetectionEnabled(AppConfiguration*)
{
    return false;
}

// ---- Protected block ----

bool AppConfigurationSetPassword(AppConfiguration* c, const char* text)
{
    // The field has room for 255 characters and the terminator.
    return SetSecret(c, kPasswordField, text, __func__);
}
bool AppConfigurationSetWebProxyPassword(AppConfiguration* c, const char* text)
{
    return SetSecret(c, kWebProxyPasswordField, text, __func__);
}
bool AppConfigurationSetAuthToken(AppConfiguration* c, const char* text)
{
    return SetSecret(c, kAuthTokenField, text, __func__);
}
// The passphrase and the external access token have fields of 1024 bytes each, room for 1023
// characters; the other three secrets have 256 bytes each.
bool AppConfigurationSetPassphrase(AppConfiguration* c, const char* text)
{
    return SetSecret(c, kPassphraseField, text, __func__);
}
bool AppConfigurationSetExternalAccessToken(AppConfiguration* c, const char* text)
{
    return SetSecret(c, kExternalAccessTokenField, text, __func__);
}
// The readers use slots 0 to 4, one each, so a thread can hold all five secrets at the same time.
// A further reader would need a new slot and a larger array in SecretCopies.
const char* AppConfigurationGetPassword(AppConfiguration* c)
{
    return GetSecret(c, kPasswordField, 0);
}
const char* AppConfigurationGetWebProxyPassword(AppConfiguration* c)
{
    return GetSecret(c, kWebProxyPasswordField, 1);
}
const char* AppConfigurationGetAuthToken(AppConfiguration* c)
{
    return GetSecret(c, kAuthTokenField, 2);
}
const char* AppConfigurationGetPassphrase(AppConfiguration* c)
{
    return GetSecret(c, kPassphraseField, 3);
}
const char* AppConfigurationGetExternalAccessToken(AppConfiguration* c)
{
    return GetSecret(c, kExternalAccessTokenField, 4);
}

// ---- Platform answers ----

namespace
{
// The first line of the command's output that begins with prefix (after blanks), its text after
// the prefix; false when none does.
bool FindLine(const char* command, const char* prefix, std::string* value)
{
    // popen runs the command through the shell, so wildcards and redirections work. A command that
    // is not installed still gives a stream, only without matching lines, and the result is then
    // false.
    FILE* stream = popen(command, "r");
    if (!stream)
        return false;
    char* line = nullptr;
    // getline allocates and enlarges the buffer as needed and reuses it for each line, so one free
    // after the loop is enough, even if line is still null.
    size_t capacity = 0;
    bool found = false;
    const size_t prefixLength = std::strlen(prefix);
    // Ends at the first match, or when getline returns -1 at the end of the output or on an error.
    while (!found && getline(&line, &capacity, stream) >= 0)
    {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, prefix, prefixLength) == 0)
        {
            // The rest of the line still has its newline, which the callers remove with TrimEnd.
            value->assign(p + prefixLength);
            found = true;
        }
    }
    std::free(line);
    // The exit status is ignored: only the output decides the result.
    pclose(stream);
    return found;
}

// Removes line ends only; blanks at the end of the text stay.
void TrimEnd(std::string* text)
{
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
}
}  // namespace

// Prefers the PRETTY_NAME= line of the first command and runs the second command only when that
// line is absent. True means that a line was found, even one with an empty value. When the result
// is false, buffer has not been written.
bool AppConfigurationGetOsNameFrom_(const char* releaseCommand, const char* lsbCommand,
                                    char* buffer, size_t size)
{
    // A size of 0 leaves no room even for the terminator.
    if (!buffer || size == 0)
        return false;
    std::string name;
    if (FindLine(releaseCommand, "PRETTY_NAME=", &name))
    {
        TrimEnd(&name);
        // The value may be quoted with either quote, or not at all.
        if (!name.empty() && (name.front() == '"' || name.front() == '\''))
        {
            // A line PRETTY_NAME="Some Linux" gives Some Linux. The last character goes only if it
            // matches the opening quote. A value that is a single quote becomes empty after the
            // erase, and the second test for emptiness guards the call to back().
            const char quote = name.front();
            name.erase(0, 1);
            if (!name.empty() && name.back() == quote)
                name.pop_back();
        }
    }
    else if (FindLine(lsbCommand, "Description:", &name))
    {
        TrimEnd(&name);
        // Removes the blanks or tab between the colon and the text. If there is nothing but
        // blanks, find_first_not_of gives npos and the whole text is erased.
        name.erase(0, name.find_first_not_of(" \t") == std::string::npos
                          ? name.size()
                          : name.find_first_not_of(" \t"));
    }
    else
        return false;
    RuxStrLCpy(buffer, name.c_str(), size);
    return true;
}

bool AppConfigurationGetOsName(char* buffer, size_t size)
{
    // The pattern may match several release files. Their contents arrive one after the other, and
    // the first PRETTY_NAME= line wins. Error output is thrown away, so a missing file or tool
    // leaves nothing on the console.
    return AppConfigurationGetOsNameFrom_("cat /etc/*-release 2>/dev/null",
                                          "lsb_release -a 2>/dev/null", buffer, size);
}

// Reports failure without looking at any argument, so the output pointer is never written.
bool AppConfigurationQueryOsValue(void*, const char*, const char*, uint32_t, void*, RuxAllocator*)
{
    return false;
}

// The three proxy answers here are empty literals. They are not null, need no copy and stay valid
// for the life of the program.
const char* AppConfigurationGetOsWebProxyScriptUrl(AppConfiguration*)
{
    return "";
}
const char* AppConfigurationGetOsWebProxyAddress(AppConfiguration*)
{
    return "";
}
const char* AppConfigurationGetOsWebProxyPort(AppConfiguration*)
{
    return "";
}
// A fixed answer as well, the same for every configuration.
bool AppConfigurationGetJoinFlag(AppConfiguration*)
{
    return false;
}

// ---- Per-key readers and writers ----

bool AppConfigurationClearMicrophones(AppConfiguration* configuration)
{
    // The accessors from here to the end share one pattern: a constant picks the table row or
    // member, and a helper above does the work. Writers pass __func__ so that a failure is logged
    // under the public name.
    return ClearList(configuration, APP_CONFIGURATION_LIST_MICROPHONESV01, __func__);
}

// To replace the list, clear it and add the entries one by one. Each step is saved and unlocked
// separately, so another thread may see a partly filled list in between.
bool AppConfigurationAddMicrophone(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_MICROPHONESV01, text, __func__);
}

// No lock is held between this call and the reads that follow it. An entry removed in the meantime
// reads as an empty text.
uint32_t AppConfigurationGetNumMicrophones(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_MICROPHONESV01);
}

const char* AppConfigurationGetMicrophoneAt(AppConfiguration* configuration, uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_MICROPHONESV01, index);
}

// Speakers, microphones and cameras each have a key of their own, so this leaves the other two
// lists alone.
bool AppConfigurationClearSpeakers(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_SPEAKERSV01, __func__);
}

bool AppConfigurationAddSpeaker(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_SPEAKERSV01, text, __func__);
}

uint32_t AppConfigurationGetNumSpeakers(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_SPEAKERSV01);
}

// The text is replaced by the next read of the speaker list on this thread. A microphone name read
// earlier stays valid, as that list has a separate copy.
const char* AppConfigurationGetSpeakerAt(AppConfiguration* configuration, uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_SPEAKERSV01, index);
}

bool AppConfigurationClearCameras(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_CAMERASV01, __func__);
}

// Adding the same camera twice gives two entries; a caller that wants unique names has to look
// through the list first.
bool AppConfigurationAddCamera(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_CAMERASV01, text, __func__);
}

uint32_t AppConfigurationGetNumCameras(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_CAMERASV01);
}

const char* AppConfigurationGetCameraAt(AppConfiguration* configuration, uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_CAMERASV01, index);
}

// Independent of AppConfigurationSetCurrentNabroProxy: emptying the list leaves that number as it
// was.
bool AppConfigurationClearNabroProxies(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_NABROPROXIES, __func__);
}

bool AppConfigurationAddNabroProxy(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_NABROPROXIES, text, __func__);
}

uint32_t AppConfigurationGetNumNabroProxies(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_NABROPROXIES);
}

const char* AppConfigurationGetNabroProxyAt(AppConfiguration* configuration, uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_NABROPROXIES, index);
}

bool AppConfigurationClearPortalHistory(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_PORTALHISTORY, __func__);
}

// New entries go to the end, and no limit is applied to the length. A caller that wants a short
// history, or the newest entry first, has to clear the list and fill it again.
bool AppConfigurationAddPortalHistory(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_PORTALHISTORY, text, __func__);
}

uint32_t AppConfigurationGetNumPortalHistory(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_PORTALHISTORY);
}

const char* AppConfigurationGetPortalHistoryAt(AppConfiguration* configuration, uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_PORTALHISTORY, index);
}

bool AppConfigurationClearAudioDeviceSelectionDb(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_AUDIODEVICESELECTIONDBV01, __func__);
}

// The text is not interpreted here. Whatever layout the caller gives it comes back unchanged from
// the At reader.
bool AppConfigurationAddToAudioDeviceSelectionDb(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_AUDIODEVICESELECTIONDBV01, text,
                     __func__);
}

uint32_t AppConfigurationGetNumAudioDeviceSelectionDb(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_AUDIODEVICESELECTIONDBV01);
}

const char* AppConfigurationGetAudioDeviceSelectionDbAt(AppConfiguration* configuration,
                                                        uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_AUDIODEVICESELECTIONDBV01, index);
}

bool AppConfigurationClearVideoDeviceSelectionDb(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_VIDEODEVICESELECTIONDBV01, __func__);
}

bool AppConfigurationAddToVideoDeviceSelectionDb(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_VIDEODEVICESELECTIONDBV01, text,
                     __func__);
}

uint32_t AppConfigurationGetNumVideoDeviceSelectionDb(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_VIDEODEVICESELECTIONDBV01);
}

const char* AppConfigurationGetVideoDeviceSelectionDbAt(AppConfiguration* configuration,
                                                        uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_VIDEODEVICESELECTIONDBV01, index);
}

// The built-in entries do not come back after this call by themselves: only the loader adds them,
// and only when it does not find the key.
bool AppConfigurationClearSharableWindowWhiteList(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_SHARABLEWINDOWWHITELIST, __func__);
}

// The text is stored with its letters as given, so two spellings of a name are two entries.
bool AppConfigurationAddSharableWindowWhiteList(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_SHARABLEWINDOWWHITELIST, text, __func__);
}

uint32_t AppConfigurationGetNumSharableWindowWhiteList(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_SHARABLEWINDOWWHITELIST);
}

const char* AppConfigurationGetSharableWindowWhiteListAt(AppConfiguration* configuration,
                                                         uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_SHARABLEWINDOWWHITELIST, index);
}

bool AppConfigurationClearReverseProxies(AppConfiguration* configuration)
{
    return ClearList(configuration, APP_CONFIGURATION_LIST_REVERSEPROXIES, __func__);
}

// Order matters to later readers only through the index: the first proxy added after a clear is at
// index 0.
bool AppConfigurationAddReverseProxy(AppConfiguration* configuration, const char* text)
{
    return AddToList(configuration, APP_CONFIGURATION_LIST_REVERSEPROXIES, text, __func__);
}

uint32_t AppConfigurationGetNumReverseProxies(AppConfiguration* configuration)
{
    return ListCount(configuration, APP_CONFIGURATION_LIST_REVERSEPROXIES);
}

const char* AppConfigurationGetReverseProxyAt(AppConfiguration* configuration, uint32_t index)
{
    return ListItem(configuration, APP_CONFIGURATION_LIST_REVERSEPROXIES, index);
}

// The pointer stays good for this thread until it reads the user ID again. A write by another
// thread changes the member but not this copy.
const char* AppConfigurationGetUserID(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_USERID);
}

bool AppConfigurationSetUserID(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_USERID, text, __func__);
}

// Address and port are separate settings, each read under its own lock. A change made between the
// two calls can give an old address with a new port.
const char* AppConfigurationGetServerAddress(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_SERVERADDRESS);
}

bool AppConfigurationSetServerAddress(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_SERVERADDRESS, text, __func__);
}

const char* AppConfigurationGetServerPort(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_SERVERPORT);
}

// The port is kept as text, and nothing here checks that it is a number.
bool AppConfigurationSetServerPort(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_SERVERPORT, text, __func__);
}

// This is the address saved in the configuration; AppConfigurationGetOsWebProxyAddress is a
// separate answer that does not draw on it.
const char* AppConfigurationGetWebProxyAddress(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_WEBPROXYADDRESS);
}

bool AppConfigurationSetWebProxyAddress(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_WEBPROXYADDRESS, text, __func__);
}

const char* AppConfigurationGetWebProxyPort(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_WEBPROXYPORT);
}

bool AppConfigurationSetWebProxyPort(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_WEBPROXYPORT, text, __func__);
}

// The user name is an ordinary string setting, while the password that goes with it lives in the
// protected block.
const char* AppConfigurationGetWebProxyUsername(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_WEBPROXYUSERNAME);
}

bool AppConfigurationSetWebProxyUsername(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_WEBPROXYUSERNAME, text, __func__);
}

const char* AppConfigurationGetWebProxyScriptUrl(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_WEBPROXYPACSCRIPT);
}

// The text is only saved. Nothing is fetched from it or checked here.
bool AppConfigurationSetWebProxyScriptUrl(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_WEBPROXYPACSCRIPT, text, __func__);
}

// Despite its name it checks nothing: it returns the text stored under
// APP_CONFIGURATION_STRING_ACCOUNTWITHOUTCERTIFICATE.
const char* AppConfigurationGetverifyCertPortalAcct(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_ACCOUNTWITHOUTCERTIFICATE);
}

bool AppConfigurationSetverifyCertPortalAcct(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_ACCOUNTWITHOUTCERTIFICATE, text,
                      __func__);
}

const char* AppConfigurationGetPortalAddress(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_PORTALADDRESS);
}

// Does not touch the portal history; a caller that wants the address listed there adds it
// separately.
bool AppConfigurationSetPortalAddress(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_PORTALADDRESS, text, __func__);
}

const char* AppConfigurationGetPortalVersion(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_PORTALVERSION);
}

// The version is plain text that is never parsed or compared here, so its format is up to the
// caller.
bool AppConfigurationSetPortalVersion(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_PORTALVERSION, text, __func__);
}

const char* AppConfigurationGetRingtoneDeviceName(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_RINGTONEDEVICE);
}

// Only a name is stored, without a check that such a device exists.
bool AppConfigurationSetRingtoneDeviceName(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_RINGTONEDEVICE, text, __func__);
}

// Uses the NMIDENTITY row, so searching the key constants for the name of this accessor does not
// lead to it.
const char* AppConfigurationGetNabroManagerId(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_NMIDENTITY);
}

bool AppConfigurationSetNabroManagerId(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_NMIDENTITY, text, __func__);
}

const char* AppConfigurationGetEndPointLocationTag(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_ENDPOINTLOCATIONTAG);
}

bool AppConfigurationSetEndPointLocationTag(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_ENDPOINTLOCATIONTAG, text, __func__);
}

const char* AppConfigurationGetClientExternalIPAddress(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_CLIENTEXTERNALIPADDRESS);
}

// The address is not parsed, so any textual form is saved as it comes.
bool AppConfigurationSetClientExternalIPAddress(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_CLIENTEXTERNALIPADDRESS, text,
                      __func__);
}

// Kiosk mode, the OS default mode and the plain selection keep their devices under different keys,
// so a choice saved for one of them does not disturb the others.
const char* AppConfigurationGetSelectedCameraKioskMode(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_KIOSKMODECAMERA);
}

bool AppConfigurationSetSelectedCameraKioskMode(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_KIOSKMODECAMERA, text, __func__);
}

const char* AppConfigurationGetSelectedMicKioskMode(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_KIOSKMODEMICROPHONE);
}

bool AppConfigurationSetSelectedMicKioskMode(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_KIOSKMODEMICROPHONE, text, __func__);
}

const char* AppConfigurationGetSelectedSpkKioskMode(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_KIOSKMODESPEAKER);
}

bool AppConfigurationSetSelectedSpkKioskMode(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_KIOSKMODESPEAKER, text, __func__);
}

// The OS default mode has keys for a microphone and a speaker; the camera readers cover the kiosk
// mode and the plain selection.
const char* AppConfigurationGetSelectedMicOsDefaultMode(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_OSDEFAULTMODEMICROPHONE);
}

bool AppConfigurationSetSelectedMicOsDefaultMode(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_OSDEFAULTMODEMICROPHONE, text,
                      __func__);
}

const char* AppConfigurationGetSelectedSpkOsDefaultMode(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_OSDEFAULTMODESPEAKER);
}

bool AppConfigurationSetSelectedSpkOsDefaultMode(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_OSDEFAULTMODESPEAKER, text, __func__);
}

const char* AppConfigurationGetSelectedCamera(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_SELECTEDCAMERA);
}

// Records the choice and does not open or switch the camera.
bool AppConfigurationSetSelectedCamera(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_SELECTEDCAMERA, text, __func__);
}

const char* AppConfigurationGetSelectedMicrophone(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_SELECTEDMICROPHONE);
}

bool AppConfigurationSetSelectedMicrophone(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_SELECTEDMICROPHONE, text, __func__);
}

const char* AppConfigurationGetSelectedSpeaker(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_SELECTEDSPEAKER);
}

bool AppConfigurationSetSelectedSpeaker(AppConfiguration* configuration, const char* text)
{
    return SaveString(configuration, APP_CONFIGURATION_STRING_SELECTEDSPEAKER, text, __func__);
}

const char* AppConfigurationGetLogLevelsAndCategories(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_LOGLEVELSANDCATEGORIES);
}

// Changes memory only, unlike the string writers above, so the next construction loads the stored
// text again. The certificate, CA and plug-in writers that follow behave in the same way.
bool AppConfigurationSetLogLevelsAndCategories(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_LOGLEVELSANDCATEGORIES, text,
                        __func__);
}

const char* AppConfigurationGetCert1(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_CERT1VALUE);
}

// Since nothing is saved, false can only mean that the new text could not be assigned to the
// member.
bool AppConfigurationSetCert1(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_CERT1VALUE, text, __func__);
}

const char* AppConfigurationGetCert2(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_CERT2VALUE);
}

bool AppConfigurationSetCert2(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_CERT2VALUE, text, __func__);
}

const char* AppConfigurationGetCertpw(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_CERTPWVALUE);
}

// The value stays in its own string member. It is not part of protectedBlock, and no stored value
// changes.
bool AppConfigurationSetCertpw(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_CERTPWVALUE, text, __func__);
}

const char* AppConfigurationGetCafile(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_CAFILEVALUE);
}

// The text is not opened as a file here, so a wrong one shows only when somebody uses it.
bool AppConfigurationSetCafile(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_CAFILEVALUE, text, __func__);
}

const char* AppConfigurationGetCadir(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_CADIRVALUE);
}

bool AppConfigurationSetCadir(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_CADIRVALUE, text, __func__);
}

const char* AppConfigurationGetNabroClientPlugins(AppConfiguration* configuration)
{
    return StringCopy(configuration, APP_CONFIGURATION_STRING_NABROCLIENTPLUGINS);
}

bool AppConfigurationSetNabroClientPlugins(AppConfiguration* configuration, const char* text)
{
    return UpdateString(configuration, APP_CONFIGURATION_STRING_NABROCLIENTPLUGINS, text, __func__);
}

// Low and high port are read by separate calls without a lock. A change between the two can give a
// pair that was never set together.
uint32_t AppConfigurationGetMediaLowPort(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MEDIALOWPORT);
}

// Does not compare the port with the high one; keeping the two in order is left to the caller.
bool AppConfigurationSetMediaLowPort(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MEDIALOWPORT, value, __func__);
}

uint32_t AppConfigurationGetMediaHighPort(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MEDIAHIGHPORT);
}

bool AppConfigurationSetMediaHighPort(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MEDIAHIGHPORT, value, __func__);
}

// Its writer stands apart with the special keys, because it replaces codes above 17 by 0 before
// saving.
uint32_t AppConfigurationGetCurrentLanguage(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_CURRENTLANGUAGE);
}

// Construction may already have halved the stored figure, if it found a speaker boost of 0.
uint32_t AppConfigurationGetSpeakerVolume(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_SPEAKERVOLUMEV01);
}

bool AppConfigurationSetSpeakerVolume(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_SPEAKERVOLUMEV01, value, __func__);
}

uint32_t AppConfigurationGetMicrophoneStreamVolumeGain(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MICROPHONESTREAMVOLUMEGAIN);
}

bool AppConfigurationSetMicrophoneStreamVolumeGain(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MICROPHONESTREAMVOLUMEGAIN, value,
                    __func__);
}

// Reads 19661 right after a construction that found a speaker boost of 0, whatever was stored
// before.
uint32_t AppConfigurationGetMicrophoneMasterVolume(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MICROPHONEMASTERVOLUME);
}

bool AppConfigurationSetMicrophoneMasterVolume(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MICROPHONEMASTERVOLUME, value, __func__);
}

// Has no writer beside it: the number comes from the load, either stored or by default.
uint32_t AppConfigurationGetJoinRetryTimer(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_JOINRETRYTIMER);
}

// A set of bits, not a count. After construction bit 3 is set together with bit 4 or bit 5,
// because CorrectProxySetting sees to it.
uint32_t AppConfigurationGetProxySettings(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_PROXYSETTINGS);
}

// Stores the bits as they are given. The rule about the in-use bit is applied again only at the
// next construction.
bool AppConfigurationSetProxySettings(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_PROXYSETTINGS, value, __func__);
}

uint32_t AppConfigurationGetVideoPreferences(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_VIDEOPREFERENCES);
}

bool AppConfigurationSetVideoPreferences(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_VIDEOPREFERENCES, value, __func__);
}

uint32_t AppConfigurationGetSpeakerVolumeBoost(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_SPEAKERVOLUMEBOOST);
}

// Storing 0 makes the next construction halve the speaker volume once more and set the boost back
// to 400.
bool AppConfigurationSetSpeakerVolumeBoost(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_SPEAKERVOLUMEBOOST, value, __func__);
}

uint32_t AppConfigurationGetFeccController(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_FECCCONTROLLER);
}

bool AppConfigurationSetFeccController(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_FECCCONTROLLER, value, __func__);
}

uint32_t AppConfigurationGetFeccEndpoint(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_FECCENDPOINT);
}

bool AppConfigurationSetFeccEndpoint(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_FECCENDPOINT, value, __func__);
}

uint32_t AppConfigurationGetEmcpSecured(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_EMCPSECURED);
}

// Kept as a 32-bit number although the name suggests yes or no, so values other than 0 and 1 are
// stored as they come.
bool AppConfigurationSetEmcpSecured(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_EMCPSECURED, value, __func__);
}

uint32_t AppConfigurationGetSelfViewPIPStatus(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_SELFVIEWPIPSTATUS);
}

bool AppConfigurationSetSelfViewPIPStatus(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_SELFVIEWPIPSTATUS, value, __func__);
}

uint32_t AppConfigurationGetSelfViewLoopbackPolicy(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_SELFVIEWLOOPBACKPOLICY);
}

bool AppConfigurationSetSelfViewLoopbackPolicy(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_SELFVIEWLOOPBACKPOLICY, value, __func__);
}

uint32_t AppConfigurationGetSuppressUpdateCheck(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_SUPPRESSUPDATECHECK);
}

// Another number with the name of a switch. It goes through SaveUint, so its meaning beyond zero
// and nonzero is not limited here.
bool AppConfigurationSetSuppressUpdateCheck(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_SUPPRESSUPDATECHECK, value, __func__);
}

// Seven kinds of traffic have a precedence of their own: audio, video, application, message, text,
// OAM and signaling. Each is read, saved and defaulted separately.
uint32_t AppConfigurationGetAudioIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_AUDIOIPPRECEDENCE);
}

// The number is not checked against any range before it is saved; the same is true of the six
// precedence writers that follow.
bool AppConfigurationSetAudioIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_AUDIOIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetVideoIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_VIDEOIPPRECEDENCE);
}

bool AppConfigurationSetVideoIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_VIDEOIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetApplicationIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_APPLICATIONIPPRECEDENCE);
}

bool AppConfigurationSetApplicationIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_APPLICATIONIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetMessageIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MESSAGEIPPRECEDENCE);
}

bool AppConfigurationSetMessageIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MESSAGEIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetTextIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_TEXTIPPRECEDENCE);
}

bool AppConfigurationSetTextIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_TEXTIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetOamIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_OAMIPPRECEDENCE);
}

bool AppConfigurationSetOamIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_OAMIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetSignalingIpPrecedence(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_SIGNALINGIPPRECEDENCE);
}

bool AppConfigurationSetSignalingIpPrecedence(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_SIGNALINGIPPRECEDENCE, value, __func__);
}

uint32_t AppConfigurationGetCameraStartStopTimer(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_CAMERASTARTSTOPTIMER);
}

// The reader carries the V02 of its key in its name while the writer below does not; both use the
// same row.
uint32_t AppConfigurationGetDeviceSelectionMethodV02(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_DEVICESELECTIONMETHODV02);
}

bool AppConfigurationSetDeviceSelectionMethod(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_DEVICESELECTIONMETHODV02, value,
                    __func__);
}

// Like the join retry timer and the camera timer, it has a reader only, so it keeps the value
// found at construction.
uint32_t AppConfigurationGetLostDeviceReportTimer(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_LOSTDEVICEREPORTTIMER);
}

// One number covers both echo cancellation and gain control. Whether each of them is on is held in
// separate flags.
uint32_t AppConfigurationGetAecAgcMethod(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_AECANDAGCMETHODV02);
}

bool AppConfigurationSetAecAgcMethod(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_AECANDAGCMETHODV02, value, __func__);
}

// Several pairs from here on differ in their capitals, as in BWLimit and BwLimit or FPS and Fps.
// Search for them without regard to case to find both halves.
uint32_t AppConfigurationGetBaseBaseLayerEncodeBWLimit(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_BASEBASELAYERENCODEBWLIMIT);
}

bool AppConfigurationSetBaseBaseLayerEncodeBwLimit(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_BASEBASELAYERENCODEBWLIMIT, value,
                    __func__);
}

uint32_t AppConfigurationGetMinimumShowBW(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MINIMUMSHOWBW);
}

bool AppConfigurationSetMinimumShowBw(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MINIMUMSHOWBW, value, __func__);
}

// Desktop and window sharing have separate rates, so a change to one does not carry over to the
// other.
uint32_t AppConfigurationGetDesktopShareFPS(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_DESKTOPSHAREFPS);
}

bool AppConfigurationSetDesktopShareFps(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_DESKTOPSHAREFPS, value, __func__);
}

uint32_t AppConfigurationGetWindowShareFPS(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_WINDOWSHAREFPS);
}

bool AppConfigurationSetWindowShareFps(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_WINDOWSHAREFPS, value, __func__);
}

// An ordinary table key, created with its default when missing, if its row says so. The bind-user
// challenge and multiplier are handled apart and are never created.
uint32_t AppConfigurationGetBindUserWaitTimeout(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_BINDUSERWAITTIMEOUT);
}

bool AppConfigurationSetBindUserWaitTimeout(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_BINDUSERWAITTIMEOUT, value, __func__);
}

// Dual-core and quad-core thresholds are separate keys, and choosing the one that fits the machine
// is left to the caller.
uint32_t AppConfigurationGetDualCoreHighCPUThreshold(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_DUALCOREHIGHCPUTHRESHOLD);
}

bool AppConfigurationSetDualCoreHighCpuThreshold(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_DUALCOREHIGHCPUTHRESHOLD, value,
                    __func__);
}

uint32_t AppConfigurationGetQuadCoreHighCPUThreshold(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_QUADCOREHIGHCPUTHRESHOLD);
}

bool AppConfigurationSetQuadCoreHighCpuThreshold(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_QUADCOREHIGHCPUTHRESHOLD, value,
                    __func__);
}

uint32_t AppConfigurationGetMinQuadCoreCPUScore(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MINQUADCORECPUSCORE);
}

bool AppConfigurationSetMinQuadCoreCpuScore(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_MINQUADCORECPUSCORE, value, __func__);
}

// The reader says ResourceMonitoring where the writer says ResourceMon; the key is the same.
uint32_t AppConfigurationGetResourceMonitoringWindowSize(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_RESOURCEMONITORINGWINDOWSIZE);
}

bool AppConfigurationSetResourceMonWindowSize(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_RESOURCEMONITORINGWINDOWSIZE, value,
                    __func__);
}

uint32_t AppConfigurationGetResourceMonitoringProvingWindowSize(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_RESOURCEMONITORINGPROVINGWINDOWSIZE);
}

bool AppConfigurationSetResourceMonProvingWindowSize(AppConfiguration* configuration,
                                                     uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_RESOURCEMONITORINGPROVINGWINDOWSIZE,
                    value, __func__);
}

uint32_t AppConfigurationGetNumberOfTiles(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_NUMBEROFTILESV02);
}

// No limit applies in either direction, so 0 is saved like any other number.
bool AppConfigurationSetNumberOfTiles(AppConfiguration* configuration, uint32_t value)
{
    return SaveUint(configuration, APP_CONFIGURATION_UINT_NUMBEROFTILESV02, value, __func__);
}

uint32_t AppConfigurationGetMaxCaptureWidth(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MAXCAPTUREWIDTH);
}

// Changes memory only. Capture width, capture height and mini-dump type all go through UpdateUint,
// so the call reports true and the stored numbers return at the next construction.
bool AppConfigurationSetMaxCaptureWidth(AppConfiguration* configuration, uint32_t value)
{
    return UpdateUint(configuration, APP_CONFIGURATION_UINT_MAXCAPTUREWIDTH, value, __func__);
}

uint32_t AppConfigurationGetMaxCaptureHeight(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MAXCAPTUREHEIGHT);
}

bool AppConfigurationSetMaxCaptureHeight(AppConfiguration* configuration, uint32_t value)
{
    return UpdateUint(configuration, APP_CONFIGURATION_UINT_MAXCAPTUREHEIGHT, value, __func__);
}

uint32_t AppConfigurationGetMiniDumpType(AppConfiguration* configuration)
{
    return UintValue(configuration, APP_CONFIGURATION_UINT_MINIDUMPTYPE);
}

bool AppConfigurationSetMiniDumpType(AppConfiguration* configuration, uint32_t value)
{
    return UpdateUint(configuration, APP_CONFIGURATION_UINT_MINIDUMPTYPE, value, __func__);
}

// Reads one byte without the lock, so it may be asked at any rate while another thread is saving.
bool AppConfigurationIsLoggingEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLELOGGING);
}

bool AppConfigurationEnableLogging(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOGGING, true, __func__);
}

bool AppConfigurationDisableLogging(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOGGING, false, __func__);
}

// Does the work of Enable or Disable according to value. The flag is passed to the database even
// if it already had that value.
bool AppConfigurationSetLogging(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOGGING, value, __func__);
}

bool AppConfigurationIsAutoAnswerEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOANSWER);
}

bool AppConfigurationEnableAutoAnswer(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOANSWER, true, __func__);
}

bool AppConfigurationDisableAutoAnswer(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOANSWER, false, __func__);
}

// A convenience for callers that already hold a bool, such as a check box state.
bool AppConfigurationSetAutoAnswer(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOANSWER, value, __func__);
}

bool AppConfigurationIsEntryToneEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEENTRYTONE);
}

bool AppConfigurationEnableEntryTone(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEENTRYTONE, true, __func__);
}

bool AppConfigurationDisableEntryTone(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEENTRYTONE, false, __func__);
}

// Changes the flag only. No tone is started or stopped by this call.
bool AppConfigurationSetEntryTone(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEENTRYTONE, value, __func__);
}

bool AppConfigurationIsShowDialpadEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWDIALPAD);
}

bool AppConfigurationEnableShowDialpad(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWDIALPAD, true, __func__);
}

bool AppConfigurationDisableShowDialpad(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWDIALPAD, false, __func__);
}

bool AppConfigurationSetShowDialpad(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWDIALPAD, value, __func__);
}

bool AppConfigurationIsShowStartmeetingEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWSTARTMEETING);
}

bool AppConfigurationEnableShowStartmeeting(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWSTARTMEETING, true, __func__);
}

bool AppConfigurationDisableShowStartmeeting(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWSTARTMEETING, false, __func__);
}

bool AppConfigurationSetShowStartmeeting(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWSTARTMEETING, value, __func__);
}

// Stores the flag in the same way as the other Enable forms, though
// AppConfigurationIsEchoDetectionEnabled gives its fixed answer regardless.
bool AppConfigurationEnableEchoDetection(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEECHODETECTION, true, __func__);
}

bool AppConfigurationDisableEchoDetection(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEECHODETECTION, false, __func__);
}

bool AppConfigurationSetEchoDetection(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEECHODETECTION, value, __func__);
}

// Unlike the echo detection reader, this one returns the stored flag, kept under the V03 key.
bool AppConfigurationIsEchoCancellationEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEACOUSTICECHOCANCELLATIONV03);
}

bool AppConfigurationEnableEchoCancellation(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEACOUSTICECHOCANCELLATIONV03, true,
                    __func__);
}

bool AppConfigurationDisableEchoCancellation(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEACOUSTICECHOCANCELLATIONV03, false,
                    __func__);
}

bool AppConfigurationSetEchoCancellation(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEACOUSTICECHOCANCELLATIONV03, value,
                    __func__);
}

bool AppConfigurationIsFullScreenVideoEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLSCREENVIDEO);
}

bool AppConfigurationEnableFullScreenVideo(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLSCREENVIDEO, true, __func__);
}

bool AppConfigurationDisableFullScreenVideo(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLSCREENVIDEO, false, __func__);
}

bool AppConfigurationSetFullScreenVideo(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLSCREENVIDEO, value, __func__);
}

// Independent of the full-screen flag: it may be true while full-screen video is off, and
// combining the two is up to the caller.
bool AppConfigurationIsShowToolbarInFullScreenVideoEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_SHOWTOOLBARINFULLSCREENVIDEO);
}

bool AppConfigurationEnableShowToolbarInFullScreenVideo(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_SHOWTOOLBARINFULLSCREENVIDEO, true,
                    __func__);
}

bool AppConfigurationDisableShowToolbarInFullScreenVideo(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_SHOWTOOLBARINFULLSCREENVIDEO, false,
                    __func__);
}

bool AppConfigurationSetShowToolbarInFullScreenVideo(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_SHOWTOOLBARINFULLSCREENVIDEO, value,
                    __func__);
}

bool AppConfigurationIsAudioAGCEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOAUTOGAINCONTROLV03);
}

bool AppConfigurationEnableAudioAGC(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOAUTOGAINCONTROLV03, true,
                    __func__);
}

// Leaves the number behind AppConfigurationGetAecAgcMethod as it was, so the chosen method is
// still there when gain control is turned on again.
bool AppConfigurationDisableAudioAGC(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOAUTOGAINCONTROLV03, false,
                    __func__);
}

bool AppConfigurationSetAudioAGC(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOAUTOGAINCONTROLV03, value,
                    __func__);
}

bool AppConfigurationIsAutoStartEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOSTART);
}

// Records the choice only; nothing here registers the program with the system's start-up.
bool AppConfigurationEnableAutoStart(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOSTART, true, __func__);
}

bool AppConfigurationDisableAutoStart(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOSTART, false, __func__);
}

bool AppConfigurationSetAutoStart(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOSTART, value, __func__);
}

bool AppConfigurationIsAutoLogInEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOLOGIN);
}

bool AppConfigurationEnableAutoLogIn(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOLOGIN, true, __func__);
}

// Does not clear the stored password or the user ID. A caller that wants those forgotten has to
// set them to empty texts.
bool AppConfigurationDisableAutoLogIn(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOLOGIN, false, __func__);
}

bool AppConfigurationSetAutoLogIn(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUTOLOGIN, value, __func__);
}

bool AppConfigurationIsShowConfParticipantNameEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWPARTICIPANTNAME);
}

bool AppConfigurationEnableShowConfParticipantName(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWPARTICIPANTNAME, true,
                    __func__);
}

bool AppConfigurationDisableShowConfParticipantName(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWPARTICIPANTNAME, false,
                    __func__);
}

bool AppConfigurationSetShowConfParticipantName(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLESHOWPARTICIPANTNAME, value,
                    __func__);
}

bool AppConfigurationIsMuteMicrophoneOnJoinEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTEMICROPHONEONJOIN);
}

// Muting itself is left to whoever reads this flag when joining. The camera and speaker flags for
// joining work in the same way and are independent of this one.
bool AppConfigurationEnableMuteMicrophoneOnJoin(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTEMICROPHONEONJOIN, true,
                    __func__);
}

bool AppConfigurationDisableMuteMicrophoneOnJoin(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTEMICROPHONEONJOIN, false,
                    __func__);
}

bool AppConfigurationSetMuteMicrophoneOnJoin(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTEMICROPHONEONJOIN, value,
                    __func__);
}

bool AppConfigurationIsHideCameraOnJoinEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEHIDECAMERAONJOIN);
}

bool AppConfigurationEnableHideCameraOnJoin(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEHIDECAMERAONJOIN, true, __func__);
}

bool AppConfigurationDisableHideCameraOnJoin(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEHIDECAMERAONJOIN, false, __func__);
}

bool AppConfigurationSetHideCameraOnJoin(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEHIDECAMERAONJOIN, value, __func__);
}

bool AppConfigurationIsMuteSpeakerOnJoinEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTESPEAKERONJOIN);
}

bool AppConfigurationEnableMuteSpeakerOnJoin(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTESPEAKERONJOIN, true, __func__);
}

bool AppConfigurationDisableMuteSpeakerOnJoin(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTESPEAKERONJOIN, false, __func__);
}

bool AppConfigurationSetMuteSpeakerOnJoin(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEMUTESPEAKERONJOIN, value, __func__);
}

bool AppConfigurationIsEulaAgreedEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEEULAAGREED);
}

bool AppConfigurationEnableEulaAgreed(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEEULAAGREED, true, __func__);
}

// Takes the agreement back, so the reader answers false again from this call on.
bool AppConfigurationDisableEulaAgreed(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEEULAAGREED, false, __func__);
}

bool AppConfigurationSetEulaAgreed(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEEULAAGREED, value, __func__);
}

bool AppConfigurationIsRenderingEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLERENDERING);
}

bool AppConfigurationEnableRendering(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLERENDERING, true, __func__);
}

bool AppConfigurationDisableRendering(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLERENDERING, false, __func__);
}

bool AppConfigurationSetRendering(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLERENDERING, value, __func__);
}

// This flag has Enable and Disable forms but no Set form, so a caller that holds a bool picks one
// of the two.
bool AppConfigurationIsHighReceiveFrameRateEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEHIGHRECEIVEFRAMERATE);
}

bool AppConfigurationEnableHighReceiveFrameRate(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEHIGHRECEIVEFRAMERATE, true,
                    __func__);
}

bool AppConfigurationDisableHighReceiveFrameRate(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEHIGHRECEIVEFRAMERATE, false,
                    __func__);
}

bool AppConfigurationIsBackgroundingEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEBACKGROUNDING);
}

bool AppConfigurationEnableBackgrounding(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEBACKGROUNDING, true, __func__);
}

// Changes the stored flag only; the low background timeout has a key of its own and keeps its
// value.
bool AppConfigurationDisableBackgrounding(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEBACKGROUNDING, false, __func__);
}

bool AppConfigurationSetBackgrounding(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEBACKGROUNDING, value, __func__);
}

bool AppConfigurationIsPersonalRoomForSchedulingMeetingEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEPERSONALROOMFORSCHEDULINGMEETING);
}

bool AppConfigurationEnablePersonalRoomForSchedulingMeeting(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEPERSONALROOMFORSCHEDULINGMEETING,
                    true, __func__);
}

bool AppConfigurationDisablePersonalRoomForSchedulingMeeting(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEPERSONALROOMFORSCHEDULINGMEETING,
                    false, __func__);
}

bool AppConfigurationSetPersonalRoomForSchedulingMeeting(AppConfiguration* configuration,
                                                         bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEPERSONALROOMFORSCHEDULINGMEETING,
                    value, __func__);
}

bool AppConfigurationIsFullDisplaySharingEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLDISPLAYSHARING);
}

// Like the high frame rate flag, this one is changed through its Enable and Disable forms.
bool AppConfigurationEnableFullDisplaySharing(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLDISPLAYSHARING, true, __func__);
}

bool AppConfigurationDisableFullDisplaySharing(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEFULLDISPLAYSHARING, false,
                    __func__);
}

// The constructor itself calls this with false while file writes are held, so that reset becomes
// part of its single write.
bool AppConfigurationSetUpgradeToXmlCompleted(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_UPGRADETOXMLCOMPLETED, value, __func__);
}

bool AppConfigurationIsUpgradeToXmlCompleted(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_UPGRADETOXMLCOMPLETED);
}

bool AppConfigurationIsPreferredLayoutEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEPREFERREDLAYOUT);
}

bool AppConfigurationEnablePreferredLayout(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEPREFERREDLAYOUT, true, __func__);
}

bool AppConfigurationDisablePreferredLayout(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLEPREFERREDLAYOUT, false, __func__);
}

// Reader only. The flag comes from storage or from the table's default at construction.
bool AppConfigurationGetDoNotChangeMicMasterVolumeV01(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_DONOTCHANGEMICMASTERVOLUMEV01);
}

bool AppConfigurationIsNabroProxyTlsEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLENABROPROXYTLS);
}

// Changes the saved choice; a connection that is already open is not touched here.
bool AppConfigurationEnableNabroProxyTls(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLENABROPROXYTLS, true, __func__);
}

bool AppConfigurationDisableNabroProxyTls(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLENABROPROXYTLS, false, __func__);
}

bool AppConfigurationIsLowBackgroundTimeoutEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLELOWBACKGROUNDTIMEOUT);
}

bool AppConfigurationEnableLowBackgroundTimeout(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOWBACKGROUNDTIMEOUT, true,
                    __func__);
}

bool AppConfigurationDisableLowBackgroundTimeout(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOWBACKGROUNDTIMEOUT, false,
                    __func__);
}

// Allow and Disallow take the place of the usual Enable and Disable names and save in the same
// way.
bool AppConfigurationAllowLetterBoxScaling(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ALLOWLETTERBOXSCALING, true, __func__);
}

bool AppConfigurationDisallowLetterBoxScaling(AppConfiguration* configuration)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_ALLOWLETTERBOXSCALING, false, __func__);
}

bool AppConfigurationIsLetterBoxScalingAllowed(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ALLOWLETTERBOXSCALING);
}

bool AppConfigurationIsLogWindowEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLELOGWINDOW);
}

// Changes memory only, so the window setting goes back to the stored flag at the next
// construction. The Disable and Set forms below do the same.
bool AppConfigurationEnableLogWindow(AppConfiguration* configuration)
{
    return UpdateBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOGWINDOW, true, __func__);
}

bool AppConfigurationDisableLogWindow(AppConfiguration* configuration)
{
    return UpdateBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOGWINDOW, false, __func__);
}

bool AppConfigurationSetLogWindow(AppConfiguration* configuration, bool value)
{
    return UpdateBool(configuration, APP_CONFIGURATION_BOOL_ENABLELOGWINDOW, value, __func__);
}

// No writer goes with this flag or the remote control flag below; both keep the value they had
// after construction.
bool AppConfigurationGetForceAudioCaptureEnergy(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_FORCEAUDIOCAPTUREENERGY);
}

bool AppConfigurationIsRemoteControlInterfaceEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEREMOTECONTROLINTERFACE);
}

bool AppConfigurationIsAudioOnlyEnabled(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOONLY);
}

// Holds for this run only. UpdateBool leaves the stored flag alone, so the next construction loads
// the earlier choice, and the result is true in every case.
bool AppConfigurationEnableAudioOnly(AppConfiguration* configuration)
{
    return UpdateBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOONLY, true, __func__);
}

bool AppConfigurationDisableAudioOnly(AppConfiguration* configuration)
{
    return UpdateBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOONLY, false, __func__);
}

bool AppConfigurationSetAudioOnly(AppConfiguration* configuration, bool value)
{
    return UpdateBool(configuration, APP_CONFIGURATION_BOOL_ENABLEAUDIOONLY, value, __func__);
}

// Saved to the database, unlike the audio-only flag just above, so the answer is loaded again at
// the next construction.
bool AppConfigurationSetPortalIsCac2(AppConfiguration* configuration, bool value)
{
    return SaveBool(configuration, APP_CONFIGURATION_BOOL_PORTALISCAC2, value, __func__);
}

bool AppConfigurationGetPortalIsCac2(AppConfiguration* configuration)
{
    return BoolValue(configuration, APP_CONFIGURATION_BOOL_PORTALISCAC2);
}

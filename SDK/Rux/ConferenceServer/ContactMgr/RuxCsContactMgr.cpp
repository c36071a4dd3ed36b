/*
 * Keeps a table of contacts by id and passes the events of an embedded connection manager on to
 * them. The user data of a connection decides the route: a contact found there gets the event,
 * while without one a message goes to the unbound-message callback and a closed connection is
 * deleted on the spot. Contacts are created, looked up and deleted here; their connections, timers
 * and requests are handled by the contact functions this code calls. The manager's mutex covers
 * the table and the stopped flag, and it is free while a contact is being deleted, since that runs
 * user callbacks.
 */
#include "RuxCsContactMgr.h"

#include <new>

#include "RuxCsContactMgrInternal.h"
#include "RuxCsUtils.h"
#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxOs.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
using Contact = RuxCsContactMgrContact;

int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxCsContactMgr", "Conference Server Contact Manager");
    return g_category != -1;
}

// The log category comes last and has no shutdown counterpart, so g_category keeps its value after
// uninitialization.
const RuxInitTable kContactMgrTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RuxCsConnMgrInitialize, RuxCsConnMgrUninitialize},
    {RegisterCategory, nullptr},
};

// Times count nanoseconds: 20 * 1000000000 is 20 s. The cast makes the product a RuxTime, because
// 20000000000 does not fit a 32-bit int, which ends at 2147483647.
constexpr RuxTime kAcceptedLifetime = 20 * static_cast<RuxTime>(1000000000);
constexpr RuxTime kAbortTime = 20 * static_cast<RuxTime>(1000000000);

RuxLogCategory Category()
{
    return g_category;
}

void* P(const void* p)
{
    return const_cast<void*>(p);
}

// The contact manager of a connection: the embedded connection manager's user data.
RuxCsContactMgr* ManagerOf(RuxCsConnMgrConn* connection)
{
    return static_cast<RuxCsContactMgr*>(connection->owner->userData);
}

void ConnEstablished(RuxCsConnMgrConn* connection, void* userData)
{
    auto* contact = static_cast<Contact*>(userData);
    RUX_LOG(RUX_LOG_INFO, Category(), "Contact %p ConnEstablished %p.", P(contact), P(connection));
    if (contact)
        RuxCsContactMgrContactConnConnected(contact, connection);
}

// A contact disposes of its own connection, in the call below or at the place where it dropped the
// connection earlier. With no contact the deletion falls to this function.
void ConnClosed(RuxCsConnMgrConn* connection, void* userData)
{
    auto* contact = static_cast<Contact*>(userData);
    RUX_LOG(RUX_LOG_INFO, Category(), "Contact %p ConnClosed %p.", P(contact), P(connection));
    if (contact)
        RuxCsContactMgrContactConnClosed(contact, connection);
    else
        RuxCsConnMgrDeleteConn(connection->owner, connection);
}

void MsgReceived(RuxCsConnMgrConn* connection, void* userData, const uint8_t* bytes, size_t length)
{
    auto* contact = static_cast<Contact*>(userData);
    RUX_LOG(RUX_LOG_INFO, Category(), "Contact %p MsgReceived %p (msgBufLen=%lu).", P(contact),
            P(connection), static_cast<unsigned long>(length));
    if (contact)
    {
        RuxCsContactMgrContactRecvMsg(contact, connection, bytes, length);
        return;
    }
    // The callback may adopt the connection for a contact; later messages on it then take the
    // branch above.
    RuxCsContactMgr* manager = ManagerOf(connection);
    manager->unboundMessage(manager, manager->userData, connection, bytes, length);
}

void NewConn(RuxCsConnMgr*, void* userData, RuxCsConnMgrConn* connection)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactMgr %p NewConn %p detected.", userData,
            P(connection));
}

const RuxCsConnMgrConnCallbacks kConnCallbacks = {ConnEstablished, ConnClosed, MsgReceived};
}  // namespace

bool RuxCsContactMgrInitialize(void)
{
    return RuxInitTableInitializeEx(kContactMgrTable, &g_initCount);
}

void RuxCsContactMgrUninitialize(void)
{
    RuxInitTableUninitializeEx(kContactMgrTable, &g_initCount);
}

RuxLogCategory RuxCsContactMgrGetLogCategory(void)
{
    return g_category;
}

RuxCsContactMgr* RuxCsContactMgrConstruct(RuxCsContactMgr* m, RuxTimerManager* timerManager,
                                          size_t engineCount, int32_t enginePriority,
                                          const RuxCsProxyInfo* proxyInfo, int32_t precedence,
                                          bool enableTls, const RuxCsContactMgrCallbacks* callbacks,
                                          RuxCsContactMgrUnboundMessageCallback unboundMessage,
                                          void* userData)
{
    // The three callbacks are checked once here, which is why later code calls them without
    // testing for null.
    if (!m || !timerManager || engineCount == 0 || !callbacks || !callbacks->messageReceived ||
        !callbacks->requestTimedOut || !unboundMessage)
        return nullptr;
    if (!RuxMutexConstruct(&m->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrConstruct failed, could not create mutex.");
        return nullptr;
    }
    m->table = new (std::nothrow) std::unordered_map<std::string, Contact*>(10);
    if (!m->table)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrConstruct failed, could not create contact table.");
        RuxMutexDestruct(&m->mutex);
        return nullptr;
    }
    // These fields are filled before the connection manager is built, because it receives this
    // object as user data and its callbacks read them.
    m->timerManager = timerManager;
    m->userData = userData;
    m->stopped = false;
    m->unboundMessage = unboundMessage;
    m->callbacks = *callbacks;
    if (!RuxCsConnMgrConstruct(&m->connMgr, timerManager, engineCount, enginePriority, proxyInfo,
                               precedence, enableTls, true, kAcceptedLifetime, &kConnCallbacks,
                               NewConn, m))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrConstruct failed, ConnMgrConstruct failed.");
        // Only what was built so far is taken down, in reverse order. The memory of the object
        // itself belongs to the caller and is freed neither here nor in RuxCsContactMgrDestruct.
        delete m->table;
        RuxMutexDestruct(&m->mutex);
        return nullptr;
    }
    const bool proxy = proxyInfo && (proxyInfo->webProxyHost || proxyInfo->reverseProxyHost ||
                                     proxyInfo->mediaProxyHost);
    RUX_LOG(RUX_LOG_INFO, Category(),
            "ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, "
            "precedence=%d).",
            static_cast<unsigned long>(engineCount), enableTls ? 1 : 0, proxy ? "Yes" : "No",
            precedence);
    return m;
}

void RuxCsContactMgrDestruct(RuxCsContactMgr* m)
{
    if (!m)
        return;
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "ContactMgr Destruct.");
    // Stopping comes first because deleting the contacts still needs the connection manager, the
    // table and the mutex. Contacts that the user still references stay allocated, marked as
    // deleted, until their last release.
    RuxCsContactMgrStop(m);
    RuxCsConnMgrDestruct(&m->connMgr);
    delete m->table;
    RuxMutexDestruct(&m->mutex);
}

void RuxCsContactMgrStart(RuxCsContactMgr* m)
{
    if (!m)
        return;
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "ContactMgr start.");
    RuxCsConnMgrStart(&m->connMgr);
}

void RuxCsContactMgrStop(RuxCsContactMgr* m)
{
    if (!m)
        return;
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "ContactMgr stop.");
    RuxMutexGuard lock(&m->mutex);
    if (m->stopped)
        return;
    // Set before the loop, so a second call returns at once, even while the first is still
    // deleting contacts.
    m->stopped = true;
    // The table is read afresh on each pass, as it can change while the mutex is free. The added
    // reference keeps the contact valid after the unlock, when the deletion takes the mutex
    // itself, erases the entry and gives up the table's reference. With two contacts listed, two
    // passes remove them and the third test ends the loop.
    while (!m->table->empty())
    {
        Contact* contact = RuxCsContactMgrContactAddReference(m->table->begin()->second);
        lock.Unlock();
        RuxCsContactMgrDeleteContact(m, contact);
        RuxCsContactMgrContactRelease(contact);
        lock.Lock();
    }
    // Held any longer, the mutex would block a callback that uses this manager while the
    // connections are being stopped.
    lock.Unlock();
    RuxCsConnMgrStop(&m->connMgr);
}

RuxCsContactMgrContact* RuxCsContactMgrNewContact(RuxCsContactMgr* m, const RuxString* id,
                                                  bool secure, void* userData)
{
    if (!m || !id)
        return nullptr;
    Contact* contact = RuxCsContactMgrContactCreate(m, id, secure, userData);
    if (!contact)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrNewContact failed, ContactCreate failed.");
        return nullptr;
    }
    // Creation gave one reference, which becomes the caller's; this second one belongs to the
    // table.
    RuxCsContactMgrContactAddReference(contact);
    RuxMutexGuard lock(&m->mutex);
    bool added = false;
    try
    {
        // An id that is already present makes emplace answer false, and running out of memory
        // throws; both leave added false.
        added = m->table->emplace(contact->id, contact).second;
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!added)
    {
        lock.Unlock();
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ContactMgrNewContact failed, ContactTableAdd failed.");
        // Deleting first keeps the destruction from logging an undeleted contact. The releases
        // then give back the table's and the caller's reference, from 2 to 1 to 0, and the second
        // one destroys the contact.
        RuxCsContactMgrContactDelete(contact);
        RuxCsContactMgrContactRelease(contact);
        RuxCsContactMgrContactRelease(contact);
        return nullptr;
    }
    contact->listed = true;
    lock.Unlock();
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactMgrNewContact %p (id=%s, isSecure=%d).", P(contact),
            contact->id.c_str(), secure ? 1 : 0);
    return contact;
}

RuxCsContactMgrContact* RuxCsContactMgrGetContactById(RuxCsContactMgr* m, const RuxString* id)
{
    if (!m || !id)
        return nullptr;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactMgr %p GetContactById %s.", P(m), RuxStringCStr(id));
    RuxMutexGuard lock(&m->mutex);
    auto found = m->table->find(std::string(RuxStringCStr(id), RuxStringLength(id)));
    if (found == m->table->end())
        return nullptr;
    // The reference is taken before the mutex is released, because a deletion on another thread
    // could then drop the table's. The contact returned may already be marked deleted, since its
    // entry is erased only after that.
    return RuxCsContactMgrContactAddReference(found->second);
}

bool RuxCsContactMgrDeleteContact(RuxCsContactMgr* m, RuxCsContactMgrContact* contact)
{
    if (!m || !contact)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ContactMgr %p DeleteContact %p.", P(m), P(contact));
    // Runs without the manager's mutex, so callbacks made by the deletion can use the manager. The
    // table entry is still there at this point, which keeps the id taken until they have finished.
    if (!RuxCsContactMgrContactDelete(contact))
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ContactMgr %p DeleteContact %p - already deleted.", P(m),
                P(contact));
        return false;
    }
    RuxMutexGuard lock(&m->mutex);
    bool listed = false;
    if (contact->listed)
    {
        auto found = m->table->find(contact->id);
        // The pointer is compared as well as the id, so that only this contact's own entry is
        // erased and only its reference released.
        listed = found != m->table->end() && found->second == contact;
        if (listed)
            m->table->erase(found);
        contact->listed = false;
    }
    lock.Unlock();
    if (listed)
        RuxCsContactMgrContactRelease(contact);
    return true;
}

bool RuxCsContactMgrConnectToContact(RuxCsContactMgr* m, RuxCsContactMgrContact* contact,
                                     const RuxString* address, RuxTime reconnectInterval,
                                     bool limitReconnects, uint32_t maxReconnects,
                                     const RuxCsConnMgrConnTlsSettings* tls)
{
    if (!m || !contact)
        return false;
    // The contact remembers the embedded connection manager and uses it again for later
    // reconnections.
    return RuxCsContactMgrContactConnectTo(contact, &m->connMgr, address, kAbortTime,
                                           reconnectInterval, limitReconnects, maxReconnects, tls);
}

bool RuxCsContactMgrAddListenAddr(RuxCsContactMgr* m, const RuxSocketAddress* address)
{
    return m && RuxCsConnMgrAddPlainListenAddr(&m->connMgr, address);
}

bool RuxCsContactMgrAddSecureListenAddr(RuxCsContactMgr* m, const RuxSocketAddress* address,
                                        const RuxString* certificate, const RuxString* privateKey,
                                        const RuxString* keyPassword, const RuxString* caList)
{
    return m && RuxCsConnMgrAddSecureListenAddr(&m->connMgr, address, certificate, privateKey,
                                                keyPassword, caList);
}

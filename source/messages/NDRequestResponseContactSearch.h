#pragma once
// A directory search by text (1003). The window keeps the request's id; the bridge answers with
// one new message per batch of results, made from the pending search by the batch constructor, so
// every batch carries that id.
//
// The requester is the favourites window's contacts model that asked. The bridge, on its own
// thread, marks results that are already favourites; it reads them from the copy of the model's
// entity ids taken here, on the GUI thread, never from the model, which the window may change or
// delete meanwhile. The pointer itself only says where the answers go.

#include <QMutex>
#include <QSet>
#include <QString>

#include "NDRequestResponseBuddyList.h"

class NDContactsModel;

class NDRequestResponseContactSearch : public NDRequestResponseBuddyList
{
public:
    NDRequestResponseContactSearch();
    // One batch answer to a pending search: text, requester with its ids, both batch flags, the
    // call-window flag, the request id, the fetch count, the total and the added count; the list,
    // the cursor and the cache maximum start empty.
    explicit NDRequestResponseContactSearch(const NDRequestResponseContactSearch* pending);

    bool IsFirstBatch() const { return firstBatch; }
    void SetFirstBatch(bool value) { firstBatch = value; }
    bool IsLastBatch() const { return lastBatch; }
    void SetLastBatch(bool value) { lastBatch = value; }
    int GetFetchCount() const { return fetchCount; }
    void SetFetchCount(int value) { fetchCount = value; }
    int GetTotalOnPortal() const { return totalOnPortal; }
    void SetTotalOnPortal(int value) { totalOnPortal = value; }
    int GetAddedCount() const { return addedCount; }
    void SetAddedCount(int value) { addedCount = value; }
    int GetRetrieveCursor() const { return retrieveCursor; }
    void SetRetrieveCursor(int value) { retrieveCursor = value; }
    int GetCacheMaximum() const { return searchCacheMaximum; }
    void SetCacheMaximum(int value) { searchCacheMaximum = value; }
    bool IsForCallWindow() const { return forCallWindow; }
    void SetForCallWindow(bool value) { forCallWindow = value; }
    QString GetSearchText() const { return searchText; }
    void SetSearchText(const QString& value) { searchText = value; }
    void* GetRequester() const { return requester; }
    // GUI thread: remembers the model as the answers' destination and copies its entity ids.
    // Null clears both.
    void SetRequester(NDContactsModel* model);
    // The requester's entity ids as they were when SetRequester ran.
    const QSet<QString>& GetRequesterEntityIds() const { return requesterEntityIds; }
    QMutex* GetBatchMutex() { return &batchMutex; }

private:
    bool firstBatch = true;
    bool lastBatch = true;
    int fetchCount = 0;
    int totalOnPortal = 0;
    int addedCount = 0;
    int retrieveCursor = 0;
    int searchCacheMaximum = 0;
    bool forCallWindow = false;
    QString searchText;
    void* requester = nullptr;
    QSet<QString> requesterEntityIds;
    QMutex batchMutex;
};

#include "NDRequestResponseContactSearch.h"

#include "NDContactsModel.h"

NDRequestResponseContactSearch::NDRequestResponseContactSearch()
    : NDRequestResponseBuddyList(ND_REQUEST_TYPE_SEARCH_CONTACT)
{
}

NDRequestResponseContactSearch::NDRequestResponseContactSearch(
    const NDRequestResponseContactSearch* pending)
    : NDRequestResponseBuddyList(ND_REQUEST_TYPE_SEARCH_CONTACT),
      firstBatch(pending->firstBatch),
      lastBatch(pending->lastBatch),
      fetchCount(pending->fetchCount),
      totalOnPortal(pending->totalOnPortal),
      addedCount(pending->addedCount),
      forCallWindow(pending->forCallWindow),
      searchText(pending->searchText),
      requester(pending->requester),
      requesterEntityIds(pending->requesterEntityIds)
{
    SetRequestId(pending->GetRequestId());
}

void NDRequestResponseContactSearch::SetRequester(NDContactsModel* model)
{
    requester = model;
    requesterEntityIds = model != nullptr ? model->GetEntityIds() : QSet<QString>();
}

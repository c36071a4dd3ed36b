/*
 * Fixes the request type; operation starts at the refused 0.
 */
#include "NDRequestResponseAddRemoveFromFavorites.h"

NDRequestResponseAddRemoveFromFavorites::NDRequestResponseAddRemoveFromFavorites()
    : NDRequestResponse(ND_REQUEST_TYPE_ADD_REMOVE_FAVORITES)
{
}

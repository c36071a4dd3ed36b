#include "NDRequestResponseGetChangePasswordHtmlUrl.h"

NDRequestResponseGetChangePasswordHtmlUrl::NDRequestResponseGetChangePasswordHtmlUrl(int urlKind)
    : NDRequestResponse(ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL), urlKind(urlKind)
{
}

NDRequestResponseGetChangePasswordHtmlUrl::NDRequestResponseGetChangePasswordHtmlUrl(
    const NDRequestResponseGetChangePasswordHtmlUrl& other)
    : NDRequestResponse(ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL),
      urlKind(other.urlKind),
      portal(other.portal),
      url(other.url)
{
}

#pragma once
// Blocking URL downloads in the shape of urlmon, over libcurl with the HTTP
// layer's checks and limits (platform/http/Internet.h): every request is a
// GET with "Cache-Control: no-cache" and "Pragma: no-cache"; redirects are
// followed (at most 10, never from https to http).
//
// The callback is driven in this order: OnStartBinding (a failure aborts
// the download with that result), GetBindInfo, IHttpNegotiate's
// BeginningTransaction and OnResponse, OnProgress with
// BINDSTATUS_BEGINDOWNLOADDATA, ..._DOWNLOADINGDATA and ..._ENDDOWNLOADDATA,
// OnDataAvailable (first, intermediate, last; the medium is a stream over
// the bytes received and not read yet, at most 64 MiB of them), and
// OnStopBinding with the result. A failing OnDataAvailable aborts with its
// result. The body of a reply with a status from 400 is never delivered.
//
// Results: S_OK; INET_E_RESOURCE_NOT_FOUND for 404, 410 and an unknown
// host; E_ACCESSDENIED for a 401 or 407 that the caller's IAuthenticate
// (and the credential prompter over its window) did not answer;
// INET_E_DOWNLOAD_FAILURE for any other status from 400 (OnResponse got
// it); INET_E_CANNOT_CONNECT, INET_E_CONNECTION_TIMEOUT,
// INET_E_SECURITY_PROBLEM and INET_E_INVALID_URL when no answer came.
// Server credentials kept for the host by the HTTP layer are sent first.

#include "platform/com/BindStatusCallback.h"

namespace win {

// The callback receives the data; it is required.
HRESULT URLOpenStreamW(IUnknown* caller, const WCHAR* url, DWORD reserved, IBindStatusCallback* callback);
// Writes the data to `fileName` (created owner-only, replaced; removed
// again when the download fails); the callback is optional and gets no
// OnDataAvailable.
HRESULT URLDownloadToFileA(IUnknown* caller, const char* url, const char* fileName, DWORD reserved,
                           IBindStatusCallback* callback);

}  // namespace win

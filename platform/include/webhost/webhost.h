#ifndef OV_PLATFORM_WEBHOST_H
#define OV_PLATFORM_WEBHOST_H

/* webhost: the embedded web server of the signing agent's listeners, over
 * civetweb. One server is one listening address; its connections are
 * handled one request at a time. Every event of a server runs on the
 * thread that calls WHPoll (civetweb's worker hands it over and waits);
 * once WHDestroy has begun, on the worker itself.
 *
 * The events of one request, in order: WH_EVENT_CONNECT (first request of a
 * connection) or WH_EVENT_POLL (a later one on a kept-alive connection),
 * WH_EVENT_AUTHORIZE (the request line and headers have arrived, nothing of
 * the body is read yet), WH_EVENT_DATA (a piece of the body, as often as
 * needed), WH_EVENT_REQUEST (the whole request), WH_EVENT_REPLY (the answer
 * is out); WH_EVENT_CLOSE when the connection ends. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WH_EVENT_POLL 100
#define WH_EVENT_CONNECT 101
#define WH_EVENT_AUTHORIZE 102
#define WH_EVENT_REQUEST 103
#define WH_EVENT_REPLY 104
#define WH_EVENT_DATA 105
#define WH_EVENT_CLOSE 106

typedef struct WHServer WHServer;
typedef struct WHConnection WHConnection;

/* WHEventHandler: what the server's owner answers to an event. AUTHORIZE:
 * nonzero goes on; 0 sends the answer set so far (the status the handler
 * set, else 400) without reading the body, and closes. DATA: the bytes it
 * took (all of them to go on); fewer or -1 answer 413 and close. REQUEST:
 * nonzero when it set the answer; 0 answers 500. Other events: ignored. */
typedef long (*WHEventHandler)(WHConnection* pConnection, int nEvent, const void* pData, size_t cbData);

/* WHTLSContextProc makes the TLS context of an "ssl://" listening text
 * from its key and CA file paths (the CA path "" when none): a native
 * OpenSSL SSL_CTX in *ppNativeContext and the owner's handle for it in
 * *ppHandle; nonzero on success. WHTLSReleaseProc frees the handle once
 * the server no longer uses the context. */
typedef int (*WHTLSContextProc)(void* pUser, const char* pszKeyPath, const char* pszCAPath, void** ppNativeContext,
                                void** ppHandle);
typedef void (*WHTLSReleaseProc)(void* pUser, void* pHandle);

/* WHCreate makes a server that does not listen yet; null when out of
 * memory. pUser is handed back by WHServerUser. */
WHServer* WHCreate(void* pUser, WHEventHandler pfnHandler);
/* WHDestroy stops the worker (a request in progress is finished first),
 * closes the listener and frees the server; null is ignored. */
void WHDestroy(WHServer* pServer);
/* WHSetTLS: the functions that make and free the context of a TLS
 * listening text; without them such a text is refused. */
void WHSetTLS(WHServer* pServer, WHTLSContextProc pfnContext, WHTLSReleaseProc pfnRelease);
/* WHSetMaxBody: the largest body taken (default 64 MiB); a request that
 * declares or sends more is answered 413 and its connection closed. */
void WHSetMaxBody(WHServer* pServer, uint64_t cbMax);
/* WHSetListening binds "address:port", or with TLS
 * "ssl://address:port:keypath:capath", and starts serving it. Returns
 * null on success, else a text saying why (owned by the server, valid
 * until the next call). Only one listening text per server. */
const char* WHSetListening(WHServer* pServer, const char* pszListening);
/* WHPoll waits up to nMilliseconds, until WHWake, or until a request
 * arrives, whose events it then runs. 1 while the server listens, 0
 * otherwise. */
int WHPoll(WHServer* pServer, int nMilliseconds);
/* WHWake ends a WHPoll that waits. */
void WHWake(WHServer* pServer);
void* WHServerUser(const WHServer* pServer);

/* Connections: valid during the events of the handler only. */
WHServer* WHConnectionServer(const WHConnection* pConnection);
/* The owner's own pointer kept with the connection (null at first). */
void* WHGetConnectionUser(const WHConnection* pConnection);
void WHSetConnectionUser(WHConnection* pConnection, void* pUser);
const char* WHGetMethod(const WHConnection* pConnection);
const char* WHGetURI(const WHConnection* pConnection);
/* The query string; null when the URI has none. */
const char* WHGetQueryString(const WHConnection* pConnection);
const char* WHGetHTTPVersion(const WHConnection* pConnection);
const char* WHGetRemoteIP(const WHConnection* pConnection);
uint16_t WHGetRemotePort(const WHConnection* pConnection);
const char* WHGetLocalIP(const WHConnection* pConnection);
uint16_t WHGetLocalPort(const WHConnection* pConnection);
int WHGetHeaderCount(const WHConnection* pConnection);
/* WHGetHeader: 1 and the pair for an index from 0 to the count minus 1. */
int WHGetHeader(const WHConnection* pConnection, int nIndex, const char** ppszName, const char** ppszValue);

/* The answer of the request event: a status (taken only before the first
 * header; 200 when none was set), header lines, then body data. It goes
 * out in chunked transfer encoding and ends with an empty chunk when the
 * handler returns. Names and values holding CR or LF are refused. Each
 * returns 1, or 0 when refused or the connection failed. */
int WHSendStatus(WHConnection* pConnection, int nStatus);
int WHSendHeader(WHConnection* pConnection, const char* pszName, const char* pszValue);
int WHSendData(WHConnection* pConnection, const void* pData, size_t cbData);

#ifdef __cplusplus
}
#endif

#endif

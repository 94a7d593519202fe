#ifndef OVSIGN_CERTIFICATES_NETFACADE_H
#define OVSIGN_CERTIFICATES_NETFACADE_H

// The network facade: every network access of the library goes through the
// connectors library authlink from here. It picks the connectors' call form
// by their version, hands the proxy settings in force to every transfer,
// keeps the proxy credentials the operator typed until a proxy refuses them,
// and turns the connectors' answers into library result codes.
//
// The facade's state (reference count, connectors, their version, the
// show-progress flag and the proxy credentials) is kept under one lock; the
// transfers themselves run outside it, on the caller's thread.

#include "authlink/CAConnectors.h"
#include "formats/ISPKIFormats.h"
#include "frame/ProxySettingsRecord.h"
#include "winport.h"

// Requests and answers: {length, bytes}. An answer is the connectors'
// memory, released only with NetFreeMemory.
typedef CAConnectorsBlob NetBlob;

// The protocol kinds of NetSendRequest.
#define NET_KIND_CMP 1
#define NET_KIND_TSP 2
#define NET_KIND_OCSP 3
#define NET_KIND_REMOTE_SIGNING 5

// What the facade takes from the rest of the library. The settings readers
// (CertificateServicesSettings.cpp) fill the settings entries when the
// library is loaded; the others default to the frame's loader and dialogs.
// Tests put their own in place.
struct NetEnvironment {
  // LoadSettings without force: 0, 1 without settings, 4 unreadable.
  DWORD (*LoadSettings)(BOOL bForce);
  // Whether the "Mode" group's offline flag is set.
  BOOL (*IsOffline)();
  // Copies the proxy record in force; FALSE when there is none.
  BOOL (*GetProxySettingsInUse)(ProxySettings* pProxy);
  // Copies the address (257) and port (6) of the settings group of a kind
  // (NET_KIND_TSP or NET_KIND_OCSP); FALSE when there are no settings.
  BOOL (*GetServerSettings)(DWORD dwKind, char* pszAddress, char* pszPort);
  // The proxy log-in dialog: 0 confirmed, 12 refused, 9 without dialogs.
  DWORD (*ShowProxyAuthenticationDialog)(char* pszUser, char* pszPassword);
  void (*ShowProgressWindow)(DWORD dwKind, const char* pszText);
  void (*CloseProgressWindow)();
  // The connectors library: load (TRUE on success), interface (nonzero on
  // success), version (7 when it cannot tell), unload.
  BOOL (*LoadConnectors)();
  DWORD (*GetConnectorsInterface)(void** ppInterface);
  DWORD (*GetConnectorsVersion)();
  void (*UnloadConnectors)();
};

// TheNetEnvironment: the process's entries.
NetEnvironment& TheNetEnvironment();
// DefaultNetEnvironment: the entries the facade starts with, before the
// settings readers add their own.
NetEnvironment DefaultNetEnvironment();

// NetInitialize loads authlink and takes its interface on the first call
// (65535 when either fails), keeps the show-progress flag, empties the proxy
// credentials and hands the code page to connectors of version 8 and later;
// every call counts one reference and returns 0.
DWORD NetInitialize(BOOL bShowProgress, DWORD dwCodePage);
// NetFinalize drops one reference; the last releases the connectors and
// unloads authlink. Harmless when not initialised.
void NetFinalize();
// NetCancelTransfers with bCancel set ends every transfer in flight at once
// (it fails) and refuses new ones until it is called with bCancel clear, or
// the network is started again.
void NetCancelTransfers(BOOL bCancel);
// NetTransfersCancelled: whether NetCancelTransfers has refused transfers
// (the library is stopping), for waits between transfers to end at once.
BOOL NetTransfersCancelled();
// NetIsInitialized: whether a reference is held.
BOOL NetIsInitialized();
// NetConnectors: the connectors interface while the facade is initialised,
// else null (what the dialog library is handed).
ICAConnectors* NetConnectors();

// The connectors' settings: 1 when not initialised, 65534 when the
// connectors are too old (below 8, 10, 11), 2 when they refuse, else 0.
DWORD NetSetCodePage(DWORD dwCodePage);
DWORD NetSetConnectionsTimeout(DWORD dwSeconds);
DWORD NetSetLogEventsThreshold(DWORD dwLevel);
// NetSetShowProgress: whether downloads show a progress window; needs no
// initialisation.
void NetSetShowProgress(BOOL bShow);

// NetHTTPGet downloads a URL into the answer (freed with NetFreeMemory):
// 0; 1 not initialised or no settings; 4 settings unreadable; 13 offline; 8
// the proxy refused the credentials or the operator gave none; 10 the
// download failed. The extra argument reaches connectors of version 12 and
// later (authlink: the longest time of the download, in seconds).
DWORD NetHTTPGet(const char* pszURL, NetBlob* pAnswer, DWORD dwExtra);
// NetSendRequest posts one request of a kind (NET_KIND_*) to the server with
// the proxy record given (its own user and password): 0; 1 not initialised;
// 2 a kind other than 1, 2, 3 and 5 or no record; 8 the proxy refused; 5 the
// request failed. There is no offline test and no window here.
DWORD NetSendRequest(DWORD dwKind, const ProxySettings* pProxy, const char* pszAddress, const char* pszPort,
                     const NetBlob* pRequest, NetBlob* pAnswer, DWORD dwConnectionFlag);
// NetSendServerRequest posts a time-stamp (2) or OCSP (3) request to the
// server of the settings with the proxy in force and the cached
// credentials, in a progress window: results as NetSendRequest, and those
// of the credential preparation (NetHTTPGet's 1, 4, 13, 8).
DWORD NetSendServerRequest(DWORD dwKind, const NetBlob* pRequest, NetBlob* pAnswer);
// For an OCSP request about one certificate of an authority the file store
// holds (by the GOST 34.311 hash of its name), the authority's own OCSP
// server (certificates/ServerAddresses.h) replaces the settings' one.
//
// GetTSPServerAddress: the time-stamp server of a certificate, as
// GetTSPServerAddressBody (certificates/ServerAddresses.h) gives it.
DWORD GetTSPServerAddress(IPKICertificate* pCertificate, char* pszAddress, char* pszPort, BOOL* pbFromCertificate);
// NetFreeMemory releases an answer: 1 when not initialised, else 0.
DWORD NetFreeMemory(NetBlob* pAnswer);

// The connectors' further transfers, passed through: 1 when not
// initialised, 5 when they fail; the proxied one gives 8 when the proxy
// refuses (and empties the credentials).
DWORD NetSendRequestDirect(const char* pszAddress, const char* pszPort, const NetBlob* pRequest, NetBlob* pAnswer);
DWORD NetPostData(const char* pszURL, const NetBlob* pBody, DWORD dwTimeout, const char* pszContentType,
                  NetBlob* pAnswer);
DWORD NetSendRequestViaProxy(const ProxySettings* pProxy, const char* pszAddress, const char* pszPort,
                             const NetBlob* pRequest, NetBlob* pAnswer);

// SetProxyCredentials fills the credential cache (null taken as empty) and
// marks it set when the user is not empty; 0. ClearProxyCredentials wipes
// it; 0.
DWORD SetProxyCredentials(const char* pszUser, const char* pszPassword);
DWORD ClearProxyCredentials();
// ProxyCredentialsKnown: whether the cache holds credentials.
BOOL ProxyCredentialsKnown();

// Sizes of SplitURL's outputs, terminator included.
#define SPLIT_URL_SCHEME_SIZE 9
#define SPLIT_URL_HOST_SIZE 258
#define SPLIT_URL_PORT_SIZE 6
#define SPLIT_URL_PATH_SIZE 257

// SplitURL splits a URL into its scheme ("http://", "https://" or empty),
// host (up to the first '/', cut at a ':'), port (1 to 65535 in decimal, else
// empty) and path (after the slashes that follow the host). Any output may
// be null. A null URL gives empty outputs.
void SplitURL(const char* pszURL, char* pszScheme, char* pszHost, char* pszPort, char* pszPath);

#endif

#ifndef OVSIGN_CMS_RAWENVELOPES_H
#define OVSIGN_CMS_RAWENVELOPES_H

// Two compact key-transport forms over DSTU 4145 key agreement (ECDH-UA),
// GOST 28147 key wrap and GOST 28147 in GOFB mode:
//  - the raw envelope: the sender's 4-byte certificate identifier (bytes 16
//    to 19 of its serial number), the 8-byte IV (also the key wrap's UKM),
//    the one-time key wrapped for the recipient (44 bytes), the data;
//  - the raw multi-session data: the server's identifier, the IV, the
//    session key and IV encrypted under a one-time key (40 bytes), the
//    client count N (u32) and, per client, its identifier and the one-time
//    key wrapped for it (48 bytes each).
// A sender is named by four bytes only: the receiver takes the certificate
// of the store that bears them, checked, and only when its key opens the
// wrapped key. Every operation returns a result code, 1 while the
// crypto-operations layer is not started; blobs are the formats adapter's.
// The formats object and the provider come from the scope; the searches for
// a sender go to the lookup services given.

#include "cms/sessions/SessionState.h"
#include "formats/OperationScope.h"

struct CertificateLookupServices;

constexpr DWORD kRawHeaderSize = 56;
constexpr DWORD kRawClientEntrySize = 48;

// RawEnvelopData: the data for the recipient, from the own key. 33 a
// certificate that cannot agree keys or has other parameters; 34; 6.
DWORD RawEnvelopData(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                     IPKICertificate* pRecipient, const Blob* pData, Blob* pOut);

// RawDevelopData: the data of a raw envelope for the own key, and its
// sender's certificate (a reference). 33 malformed or a sender that cannot
// agree keys; 34 a wrapped key that does not open; the search's codes
// (with *pbSearchFailed set when given).
DWORD RawDevelopData(const OperationScope& scope, const CertificateLookupServices& lookups, IPKIPrivateKey* pKey,
                     IPKICertificate* pCertificate, const Blob* pEnvelope, Blob* pOut, IPKICertificate** ppSender,
                     bool* pbSearchFailed = nullptr);

// CreateServerRawMultiSession: a server state that only encrypts, with a
// fresh session key. 33; 34.
DWORD CreateServerRawMultiSession(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  SessionState** ppState);
// MakeRawMultiSessionHeader: data for dwCount clients with the header
// filled, and the one-time key and IV its entries wrap (wiped by the
// caller). 33; 6; 34.
DWORD MakeRawMultiSessionHeader(const OperationScope& scope, SessionState* pState, DWORD dwCount, Blob* pData,
                                BYTE* pIV, BYTE* pKEK);
// AddRawMultiSessionClient fills entry dwIndex for the client. 2; 33; 34.
DWORD AddRawMultiSessionClient(const OperationScope& scope, SessionState* pState, DWORD dwIndex,
                               IPKICertificate* pClient, Blob* pData, const BYTE* pIV, const BYTE* pKEK);
// CreateClientRawMultiSession: a client state that only decrypts, from the
// server's data; the server's certificate goes out when asked. 33
// malformed; 37 the own certificate is not listed; 34; the search's codes.
DWORD CreateClientRawMultiSession(const OperationScope& scope, const CertificateLookupServices& lookups,
                                  IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                                  SessionState** ppState, IPKICertificate** ppServer);

#endif

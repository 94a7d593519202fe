#ifndef OVSIGN_REMOTE_REMSIGTRANSPORT_H
#define OVSIGN_REMOTE_REMSIGTRANSPORT_H

// The layer under every operation of the remote signing client: URLs of the
// server's methods, GET and POST through the network facade, the server's
// certificates, and the envelopes of requests and replies (the operation
// envelope over a one-time session to the server's key-agreement
// certificate; the registration envelope signed with the client's own key).
//
// Every call takes its state in a RemsigScope that the export builds; none
// reads process-wide state. Texts inside messages are UTF-8 on the wire and
// Windows-1251 in the library.

#include "JSON.h"
#include "certificates/NetFacade.h"
#include "cms/sessions/SessionState.h"
#include "formats/ISPKIFormats.h"
#include "frame/ProxySettingsRecord.h"
#include "winport.h"

class SPKIFormats;
class RemsigClientRegistry;

// The URL buffer: 256 characters and the terminator.
#define REMSIG_URL_SIZE 257
// Key-usage bits of the formats library's certificate check.
#define REMSIG_USAGE_SIGNATURE 1
#define REMSIG_USAGE_KEY_AGREEMENT 16

// What one operation runs with: the formats object, the token registry,
// the proxy record in force, the longest a wait for the server may last,
// and a flag that ends a wait at once (the library stopping).
struct RemsigScope {
  SPKIFormats* pFormats = nullptr;
  RemsigClientRegistry* pClients = nullptr;
  ProxySettings proxy = {};
  DWORD dwWaitLimitMs = 120000;
  DWORD dwPollIntervalMs = 100;
  BOOL (*IsStopping)() = nullptr;
};

// ---- holders -------------------------------------------------------------

// RemsigSessionHolder: one session state, destroyed at scope end.
class RemsigSessionHolder {
 public:
  RemsigSessionHolder() = default;
  ~RemsigSessionHolder() { Reset(); }
  RemsigSessionHolder(const RemsigSessionHolder&) = delete;
  RemsigSessionHolder& operator=(const RemsigSessionHolder&) = delete;
  SessionState* get() const { return m_p; }
  SessionState** out() {
    Reset();
    return &m_p;
  }
  SessionState* Detach();
  void Reset();

 private:
  SessionState* m_p = nullptr;
};

// RemsigBlobHolder: a blob of the formats object, freed at scope end.
class RemsigBlobHolder {
 public:
  explicit RemsigBlobHolder(SPKIFormats* pFormats) : m_pFormats(pFormats) {}
  ~RemsigBlobHolder() { Reset(); }
  RemsigBlobHolder(const RemsigBlobHolder&) = delete;
  RemsigBlobHolder& operator=(const RemsigBlobHolder&) = delete;
  // Fill decodes a Base64 text (empty when it does not decode); Copy copies
  // bytes (a JSON buffer's contents among them). False when empty after.
  bool FillBase64(const char* pszText);
  bool Copy(const BYTE* pData, ULONGLONG qwSize);
  Blob* get() { return &m_blob; }
  const Blob& blob() const { return m_blob; }
  bool empty() const { return m_blob.data == nullptr || m_blob.length == 0; }
  Blob Detach();
  void Reset();

 private:
  SPKIFormats* m_pFormats;
  Blob m_blob = {0, nullptr};
};

// RemsigReplyHolder: the transport's reply buffer, given back with
// NetFreeMemory (the connectors allocated it).
class RemsigReplyHolder {
 public:
  RemsigReplyHolder() = default;
  ~RemsigReplyHolder() { NetFreeMemory(&m_reply); }
  RemsigReplyHolder(const RemsigReplyHolder&) = delete;
  RemsigReplyHolder& operator=(const RemsigReplyHolder&) = delete;
  NetBlob* get() { return &m_reply; }

 private:
  NetBlob m_reply = {0, nullptr};
};

// RemsigTextHolder: a zero-ended text of the formats object.
class RemsigTextHolder {
 public:
  explicit RemsigTextHolder(SPKIFormats* pFormats) : m_pFormats(pFormats) {}
  ~RemsigTextHolder() { Reset(); }
  RemsigTextHolder(const RemsigTextHolder&) = delete;
  RemsigTextHolder& operator=(const RemsigTextHolder&) = delete;
  // FromWin1251 converts to UTF-8; FromBlob writes the Base64 text; Copy
  // copies bytes and adds the terminator. False on failure (then empty).
  bool FromWin1251(const char* pszText);
  bool FromBlob(const Blob& blob);
  bool Copy(const BYTE* pData, ULONGLONG qwSize);
  const char* get() const { return m_psz; }
  char* Detach();
  void Reset();

 private:
  SPKIFormats* m_pFormats;
  char* m_psz = nullptr;
};

// RemsigBlobListHolder: an array of blobs and its count.
class RemsigBlobListHolder {
 public:
  explicit RemsigBlobListHolder(SPKIFormats* pFormats) : m_pFormats(pFormats) {}
  ~RemsigBlobListHolder() { Reset(); }
  RemsigBlobListHolder(const RemsigBlobListHolder&) = delete;
  RemsigBlobListHolder& operator=(const RemsigBlobListHolder&) = delete;
  // FromJSONArray: one blob per element in order; an element that is not a
  // string or does not decode stays empty. FromCertificate: the encoding of
  // the certificate and of its linked certificate when it has one.
  bool FromJSONArray(IJSONArray* pArray);
  bool FromCertificate(IPKICertificate* pCertificate);
  DWORD Count() const { return m_dwCount; }
  // At: the entry at an index, null past the end.
  const Blob* At(DWORD i) const { return i < m_dwCount ? &m_pBlobs[i] : nullptr; }
  void Reset();

 private:
  bool Allocate(DWORD dwCount);
  SPKIFormats* m_pFormats;
  Blob* m_pBlobs = nullptr;
  DWORD m_dwCount = 0;
};

struct OrvelRemsigSignHashResult;

// RemsigResultListHolder: the per-hash results of a signing of several
// hashes (records and their texts in the formats object's memory).
class RemsigResultListHolder {
 public:
  explicit RemsigResultListHolder(SPKIFormats* pFormats) : m_pFormats(pFormats) {}
  ~RemsigResultListHolder() { Reset(); }
  RemsigResultListHolder(const RemsigResultListHolder&) = delete;
  RemsigResultListHolder& operator=(const RemsigResultListHolder&) = delete;
  // FromSignatures reads the "signatures" array: false (and empty) when it
  // is empty or any element is not an object with a "hash" string, or on
  // memory failure.
  bool FromSignatures(IJSONArray* pArray);
  DWORD Count() const { return m_dwCount; }
  OrvelRemsigSignHashResult* At(DWORD i) const { return i < m_dwCount ? m_ppRecords[i] : nullptr; }
  OrvelRemsigSignHashResult** Detach(DWORD* pdwCount);
  void Reset();

 private:
  SPKIFormats* m_pFormats;
  OrvelRemsigSignHashResult** m_ppRecords = nullptr;
  DWORD m_dwCount = 0;
};

// FreeRemsigSignHashResults frees the records' texts, each record and the
// array (all in the formats object's memory).
void FreeRemsigSignHashResults(SPKIFormats* pFormats, OrvelRemsigSignHashResult** ppRecords, DWORD dwCount);

// ---- texts ----------------------------------------------------------------

// RemsigConvertText: a text of one code page in another (1251 or 65001)
// through wide characters, in the formats object's memory; null for a null
// text or a failed conversion.
char* RemsigConvertText(SPKIFormats* pFormats, const char* pszText, UINT uFrom, UINT uTo);

// ---- URLs and transport ---------------------------------------------------

// RemsigBuildURL: scheme, host, ":" and the port (the port argument when
// not empty, else the address's own), then "/", the address's path, "/"
// and the method as given; cut to 256 characters. Returns pszURL.
char* RemsigBuildURL(const char* pszAddress, const char* pszPort, const char* pszMethod, char* pszURL);

// RemsigSendRequest: a body of nonzero length is posted as a request of
// kind 5 (the port argument beside the URL, the address's own port kept in
// it); without one the method's URL (with the port argument) is fetched.
// 0 with the reply filled (freed with NetFreeMemory), or the transport's
// code.
DWORD RemsigSendRequest(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                        const char* pszMethod, const Blob* pBody, NetBlob* pReply);

// RemsigGetServerCertificate: "get-certificates", sorted into the
// signature certificate with the key-agreement one linked to it. 0 (the
// caller releases the certificate), the transport's code, or 33.
DWORD RemsigGetServerCertificate(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                                 IPKICertificate** ppCertificate);
// RemsigSelectCertificate: the certificate when it carries all the bits,
// else its linked certificate when that does, else null (no reference
// added).
IPKICertificate* RemsigSelectCertificate(SPKIFormats* pFormats, IPKICertificate* pCertificate, ULONGLONG qwBits);
// RemsigSameCertificate: both encode to the same bytes.
bool RemsigSameCertificate(SPKIFormats* pFormats, IPKICertificate* pFirst, IPKICertificate* pSecond);

// ---- envelopes ------------------------------------------------------------

// RemsigWriteObject writes an object as compact JSON without a terminator.
bool RemsigWriteObject(IJSONObject* pObject, IJSONMemoryBuffer** ppBuffer);
// RemsigParseObject reads bytes as one JSON object (a new reference).
bool RemsigParseObject(const BYTE* pData, ULONGLONG qwSize, IJSONObject** ppObject);
// RemsigGetText: a string member's text, or null.
const char* RemsigGetText(IJSONObject* pObject, const char* pszName, IJSONString** ppHold);

// RemsigMakeEncryptedRequest: the request text encrypted under a new
// one-time session to the key-agreement certificate, as the body
// {"authData", "encryptedData"}; the session goes to the caller.
bool RemsigMakeEncryptedRequest(SPKIFormats* pFormats, IJSONMemoryBuffer* pRequest,
                                IPKICertificate* pKeyAgreement, RemsigSessionHolder* pSession,
                                IJSONMemoryBuffer** ppBody);
// RemsigOpenEncryptedReply: a reply without "errorCode", its
// "encryptedData" decrypted with the request's session, the "signedData"
// inside verified; the signed content parsed as the inner object. The
// signer's certificate goes out when asked.
bool RemsigOpenEncryptedReply(SPKIFormats* pFormats, SessionState* pSession, IJSONObject* pReply,
                              IPKICertificate** ppSigner, IJSONObject** ppInner);
// RemsigMakeSignedMessage: {"signedData"} of the text signed with the own
// key (content inside, no certificate, GOST 34.311).
bool RemsigMakeSignedMessage(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             IJSONMemoryBuffer* pMessage, IJSONMemoryBuffer** ppBody);
// RemsigMakeEnvelopedMessage: {"applicationServerId", "envelopedData"} of
// the signed message enveloped to the server certificate.
bool RemsigMakeEnvelopedMessage(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                IPKICertificate* pServer, const char* pszApplicationServerId,
                                IJSONMemoryBuffer* pSigned, IJSONMemoryBuffer** ppBody);
// RemsigOpenRegistrationReply: "envelopedData" developed with the own key
// from the server, its "signedData" verified against the server; the inner
// object, and its bytes when asked.
bool RemsigOpenRegistrationReply(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                 IPKICertificate* pServer, IJSONObject* pReply, IJSONObject** ppInner,
                                 Blob* pContent);

#endif

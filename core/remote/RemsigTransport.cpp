/*
 * Turns the JSON of remote-signing operations into request bodies and opens the replies. A request
 * is encrypted under a one-time session, or signed and then enveloped; its binary parts travel as
 * Base64 members, and RemsigSendRequest posts the body or fetches a method's URL. A reply is
 * unwrapped layer by layer, and its inner object is parsed only from content whose signature has
 * verified. The session made with an encrypted request must be kept until its reply is opened. The
 * blob, text and list holders free through the formats object, which must outlive them.
 */
#include "remote/RemsigTransport.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "cms/envelopes/EnvelopedDataBuilder.h"
#include "cms/envelopes/EnvelopedDataDevelop.h"
#include "cms/sessions/SessionProtocol.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "ovsign.h"
#include "remote/RemsigRegistry.h"

namespace {

using JSONObjectRef = ov::RefHolder<IJSONObject>;
using JSONValueRef = ov::RefHolder<IJSONValue>;
using JSONBufferRef = ov::RefHolder<IJSONMemoryBuffer>;
using JSONStringRef = ov::RefHolder<IJSONString>;
using JSONArrayRef = ov::RefHolder<IJSONArray>;
using CertificateRef = ov::RefHolder<IPKICertificate>;

// A blob of the formats object that holds a secret or a plaintext: wiped,
// then freed.
struct WipedBlob {
  // Borrowed: the destructor frees through this object, so it must outlive the holder.
  SPKIFormats* pFormats;
  Blob b = {0, nullptr};
  explicit WipedBlob(SPKIFormats* p) : pFormats(p) {}
  WipedBlob(const WipedBlob&) = delete;
  WipedBlob& operator=(const WipedBlob&) = delete;
  ~WipedBlob() {
    // The wipe has to come before FreeBlob, while the memory and its length still belong to b.
    if (b.data != nullptr)
      ov::SecureWipe(b.data, b.length);
    pFormats->FreeBlob(&b);
  }
};

// The body object {name: Base64, ...} written to a new buffer.
bool WriteBase64Members(SPKIFormats* pFormats, const char* const* ppszNames, const Blob* const* ppValues,
                        size_t nCount, const char* pszTextName, const char* pszText, IJSONMemoryBuffer** ppBody) {
  JSONObjectRef body;
  if (!JSONObject::Create(body.out()))
    return false;
  // The optional text member goes in first and is not Base64 encoded; a null name leaves it out.
  if (pszTextName != nullptr && !body->SetText(pszTextName, pszText))
    return false;
  for (size_t i = 0; i < nCount; ++i) {
    // ppszNames[i] labels ppValues[i], so both arrays need nCount entries. An empty blob is no
    // failure here: FromBlob turns it into an empty text.
    RemsigTextHolder text(pFormats);
    if (!text.FromBlob(*ppValues[i]) || !body->SetText(ppszNames[i], text.get()))
      return false;
  }
  return RemsigWriteObject(body.get(), ppBody);
}

// The Base64 member of an object decoded into the holder; false when it is
// missing, not a string or does not decode.
bool ReadBase64Member(IJSONObject* pObject, const char* pszName, RemsigBlobHolder* pOut) {
  JSONStringRef hold;
  // hold keeps the string object referenced while its text is decoded. A member that decodes to no
  // bytes is refused as well, because FillBase64 returns false for an empty result.
  const char* psz = RemsigGetText(pObject, pszName, hold.out());
  return psz != nullptr && pOut->FillBase64(psz);
}

bool ParseBlob(const Blob& blob, IJSONObject** ppObject) {
  return RemsigParseObject(blob.data, blob.length, ppObject);
}

}  // namespace

// ---- holders -------------------------------------------------------------

SessionState* RemsigSessionHolder::Detach() {
  // Clearing the member passes ownership on: the destructor then finds null and does not destroy
  // the state a second time. The Detach methods of the other holders follow the same pattern.
  SessionState* p = m_p;
  m_p = nullptr;
  return p;
}

void RemsigSessionHolder::Reset() {
  if (m_p != nullptr)
    DestroySessionState(m_p);
  m_p = nullptr;
}

bool RemsigBlobHolder::FillBase64(const char* pszText) {
  Reset();
  // After a failed decode the fields are zeroed, not freed, so whatever the decoder left in them
  // does not reach FreeBlob.
  if (pszText == nullptr || !Base64Decode(pszText, &m_blob)) {
    m_blob = {0, nullptr};
    return false;
  }
  // The codec's memory is the formats object's while it exists.
  return !empty();
}

bool RemsigBlobHolder::Copy(const BYTE* pData, ULONGLONG qwSize) {
  Reset();
  // The bound keeps the size within 32 bits: 0xFFFFFFFF passes, 0x100000000 is refused before
  // anything is allocated. With size 0 the memcpy is skipped, so pData may then be null.
  if (qwSize > 0xFFFFFFFFull || !m_pFormats->AllocBlob(&m_blob, qwSize)) {
    m_blob = {0, nullptr};
    return false;
  }
  if (qwSize != 0)
    memcpy(m_blob.data, pData, size_t(qwSize));
  return true;
}

Blob RemsigBlobHolder::Detach() {
  Blob b = m_blob;
  m_blob = {0, nullptr};
  return b;
}

void RemsigBlobHolder::Reset() {
  if (m_blob.data != nullptr)
    m_pFormats->FreeBlob(&m_blob);
  m_blob = {0, nullptr};
}

bool RemsigTextHolder::FromWin1251(const char* pszText) {
  Reset();
  // A null text counts as a failure too, which is how RemsigMakeEnvelopedMessage comes to refuse a
  // null server id.
  m_psz = RemsigConvertText(m_pFormats, pszText, 1251, CP_UTF8);
  return m_psz != nullptr;
}

bool RemsigTextHolder::FromBlob(const Blob& blob) {
  Reset();
  // An empty blob gets one byte, just the terminator, and skips the encoder.
  const ULONGLONG qwSize = blob.length == 0 ? 1 : Base64EncodedSize(&blob);
  m_psz = static_cast<char*>(m_pFormats->AllocMemory(qwSize));
  if (m_psz == nullptr)
    return false;
  m_psz[0] = '\0';
  if (blob.length != 0 && Base64Encode(&blob, m_psz) == nullptr) {
    Reset();
    return false;
  }
  return true;
}

bool RemsigTextHolder::Copy(const BYTE* pData, ULONGLONG qwSize) {
  Reset();
  // The extra byte is for the terminator: 5 bytes of data take 6, with the zero at index 5.
  m_psz = static_cast<char*>(m_pFormats->AllocMemory(qwSize + 1));
  if (m_psz == nullptr)
    return false;
  if (qwSize != 0)
    memcpy(m_psz, pData, size_t(qwSize));
  m_psz[qwSize] = '\0';
  return true;
}

char* RemsigTextHolder::Detach() {
  char* p = m_psz;
  m_psz = nullptr;
  return p;
}

void RemsigTextHolder::Reset() {
  if (m_psz != nullptr)
    m_pFormats->FreeMemory(m_psz);
  m_psz = nullptr;
}

bool RemsigBlobListHolder::Allocate(DWORD dwCount) {
  Reset();
  // An empty list still asks for one slot, so a null pointer here means a failed allocation and
  // not an empty list. The count stays 0, and At returns null for every index.
  m_pBlobs = static_cast<Blob*>(m_pFormats->AllocMemory(ULONGLONG(dwCount == 0 ? 1 : dwCount) * sizeof(Blob)));
  if (m_pBlobs == nullptr)
    return false;
  // The slots are zeroed before the count is set, so Reset can run at any later point and frees
  // just the blobs filled by then.
  for (DWORD i = 0; i < dwCount; ++i)
    m_pBlobs[i] = {0, nullptr};
  m_dwCount = dwCount;
  return true;
}

bool RemsigBlobListHolder::FromJSONArray(IJSONArray* pArray) {
  if (pArray == nullptr || !Allocate(pArray->GetCount()))
    return false;
  for (DWORD i = 0; i < m_dwCount; ++i) {
    JSONStringRef s;
    // A bad element is skipped but keeps its slot, so indexes match the array: with a number at
    // index 1 of 3, Count is 3 and slot 1 is empty. The result is still true; a caller learns of
    // the gap from the entry itself.
    if (!pArray->GetString(i, s.out()) || !s || s->GetText() == nullptr)
      continue;
    RemsigBlobHolder decoded(m_pFormats);
    if (decoded.FillBase64(s->GetText()))
      m_pBlobs[i] = decoded.Detach();
  }
  return true;
}

bool RemsigBlobListHolder::FromCertificate(IPKICertificate* pCertificate) {
  if (pCertificate == nullptr)
    return false;
  CertificateRef linked;
  // A failed lookup is taken as "no linked certificate" and not as an error. The list then has one
  // entry; otherwise it has two, the given certificate first.
  if (pCertificate->GetKeyAgreementCertificate(linked.out()) != 0)
    linked.Reset();
  if (!Allocate(linked ? 2 : 1))
    return false;
  if (!m_pFormats->EncodeObject(pCertificate, &m_pBlobs[0]) ||
      (linked && !m_pFormats->EncodeObject(linked.get(), &m_pBlobs[1]))) {
    Reset();
    return false;
  }
  return true;
}

void RemsigBlobListHolder::Reset() {
  if (m_pBlobs != nullptr) {
    // The blobs are freed first because their pointers live in the array released after the loop.
    for (DWORD i = 0; i < m_dwCount; ++i)
      if (m_pBlobs[i].data != nullptr)
        m_pFormats->FreeBlob(&m_pBlobs[i]);
    m_pFormats->FreeMemory(m_pBlobs);
  }
  m_pBlobs = nullptr;
  m_dwCount = 0;
}

void FreeRemsigSignHashResults(SPKIFormats* pFormats, OrvelRemsigSignHashResult** ppRecords, DWORD dwCount) {
  if (ppRecords == nullptr)
    return;
  // Null entries are expected: FromSignatures fills the array in order and may stop part-way. If
  // it fails at index 2 of 5, entries 3 and 4 are still null. Texts go before their record and the
  // array goes last, since each holds the pointers to the former.
  for (DWORD i = 0; i < dwCount; ++i) {
    OrvelRemsigSignHashResult* p = ppRecords[i];
    if (p == nullptr)
      continue;
    pFormats->FreeMemory(p->pszStatus);
    pFormats->FreeMemory(p->pszHash);
    pFormats->FreeMemory(p->pszSignature);
    pFormats->FreeMemory(p);
  }
  pFormats->FreeMemory(ppRecords);
}

bool RemsigResultListHolder::FromSignatures(IJSONArray* pArray) {
  Reset();
  const DWORD dwCount = pArray != nullptr ? pArray->GetCount() : 0;
  if (dwCount == 0)
    return false;
  m_ppRecords = static_cast<OrvelRemsigSignHashResult**>(
      m_pFormats->AllocMemory(ULONGLONG(dwCount) * sizeof(OrvelRemsigSignHashResult*)));
  if (m_ppRecords == nullptr)
    return false;
  // Nulling the entries and setting the count before any record exists lets each failure exit
  // below call Reset on a partly filled list.
  for (DWORD i = 0; i < dwCount; ++i)
    m_ppRecords[i] = nullptr;
  m_dwCount = dwCount;
  for (DWORD i = 0; i < dwCount; ++i) {
    JSONObjectRef element;
    JSONStringRef hashHold, signatureHold, messageHold;
    const char* pszHash = nullptr;
    if (!pArray->GetObject(i, element.out()) || !element ||
        (pszHash = RemsigGetText(element.get(), "hash", hashHold.out())) == nullptr) {
      Reset();
      return false;
    }
    OrvelRemsigSignHashResult* p =
        static_cast<OrvelRemsigSignHashResult*>(m_pFormats->AllocMemory(sizeof(OrvelRemsigSignHashResult)));
    if (p == nullptr) {
      Reset();
      return false;
    }
    // The zeroed record enters the array before its texts are made, so from here on Reset frees it
    // along with them, and a text that is not set stays null.
    memset(p, 0, sizeof *p);
    m_ppRecords[i] = p;
    const char* pszSignature = RemsigGetText(element.get(), "signature", signatureHold.out());
    const char* pszMessage = RemsigGetText(element.get(), "errorMessage", messageHold.out());
    ULONGLONG qwCode = 0;
    if (!element->GetInteger("errorCode", &qwCode))
      qwCode = 0;
    p->version = 1;
    // The presence of a signature decides the outcome, not errorCode. An element with a signature
    // and errorCode 7 gives error 0 and statusCode 7; one with neither gives OV_ERROR_CRYPTO and
    // statusCode 0.
    p->error = pszSignature != nullptr ? 0 : OV_ERROR_CRYPTO;
    p->statusCode = qwCode;
    // The hash is required, so a failed conversion drops the whole list. The status text is
    // optional: when its conversion fails, pszStatus stays null and the record is kept.
    p->pszHash = RemsigConvertText(m_pFormats, pszHash, CP_UTF8, 1251);
    if (p->pszHash == nullptr) {
      Reset();
      return false;
    }
    if (pszSignature != nullptr) {
      RemsigTextHolder copy(m_pFormats);
      if (!copy.Copy(reinterpret_cast<const BYTE*>(pszSignature), strlen(pszSignature))) {
        Reset();
        return false;
      }
      p->pszSignature = copy.Detach();
    }
    if (pszMessage != nullptr)
      p->pszStatus = RemsigConvertText(m_pFormats, pszMessage, CP_UTF8, 1251);
  }
  return true;
}

OrvelRemsigSignHashResult** RemsigResultListHolder::Detach(DWORD* pdwCount) {
  // The caller takes over the array, its records and the count that FreeRemsigSignHashResults
  // needs to release them.
  OrvelRemsigSignHashResult** pp = m_ppRecords;
  *pdwCount = m_dwCount;
  m_ppRecords = nullptr;
  m_dwCount = 0;
  return pp;
}

void RemsigResultListHolder::Reset() {
  FreeRemsigSignHashResults(m_pFormats, m_ppRecords, m_dwCount);
  m_ppRecords = nullptr;
  m_dwCount = 0;
}

// ---- texts ----------------------------------------------------------------

char* RemsigConvertText(SPKIFormats* pFormats, const char* pszText, UINT uFrom, UINT uTo) {
  if (pszText == nullptr)
    return nullptr;
  // Length -1 makes the terminator part of the count, so an empty text gives 1 and converts to an
  // empty text, not to null. Two Cyrillic letters going from 1251 to UTF-8 are 3 bytes in, nWide 3
  // and nOut 5: two bytes a letter and the zero.
  const int nWide = MultiByteToWideChar(uFrom, 0, pszText, -1, nullptr, 0);
  if (nWide <= 0)
    return nullptr;
  std::vector<WCHAR> wide(static_cast<size_t>(nWide));
  if (MultiByteToWideChar(uFrom, 0, pszText, -1, wide.data(), nWide) != nWide)
    return nullptr;
  const int nOut = WideCharToMultiByte(uTo, 0, wide.data(), nWide, nullptr, 0, nullptr, nullptr);
  if (nOut <= 0)
    return nullptr;
  char* psz = static_cast<char*>(pFormats->AllocMemory(ULONGLONG(nOut)));
  if (psz == nullptr)
    return nullptr;
  if (WideCharToMultiByte(uTo, 0, wide.data(), nWide, psz, nOut, nullptr, nullptr) != nOut) {
    pFormats->FreeMemory(psz);
    return nullptr;
  }
  psz[nOut - 1] = '\0';
  return psz;
}

// ---- URLs and transport ---------------------------------------------------

char* RemsigBuildURL(const char* pszAddress, const char* pszPort, const char* pszMethod, char* pszURL) {
  char szScheme[SPLIT_URL_SCHEME_SIZE] = "", szHost[SPLIT_URL_HOST_SIZE] = "", szPort[SPLIT_URL_PORT_SIZE] = "";
  char szPath[SPLIT_URL_PATH_SIZE] = "";
  SplitURL(pszAddress, szScheme, szHost, szPort, szPath);
  std::string url = std::string(szScheme) + szHost;
  // A null or empty port argument falls back to the port found in the address; with neither, no
  // colon is written.
  const char* pszUsedPort = pszPort != nullptr && pszPort[0] != '\0' ? pszPort : szPort;
  if (pszUsedPort[0] != '\0')
    url += std::string(":") + pszUsedPort;
  const std::string path = szPath;
  // The path is joined as one without a leading slash, and gets a closing slash only if it lacks
  // one. For host h, path api, port 9090 and method sign, the text after the scheme is
  // h:9090/api/sign, and the same for path api/. With a null method it is h:9090/api.
  if (pszMethod != nullptr) {
    url += "/";
    if (!path.empty()) {
      url += path;
      if (path.back() != '/')
        url += "/";
    }
    url += pszMethod;
  } else if (!path.empty()) {
    url += "/" + path;
  }
  // After the cut the copy takes at most 257 bytes with its terminator, and pszURL must have room
  // for that many.
  if (url.size() > REMSIG_URL_SIZE - 1)
    url.resize(REMSIG_URL_SIZE - 1);
  memcpy(pszURL, url.c_str(), url.size() + 1);
  return pszURL;
}

DWORD RemsigSendRequest(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                        const char* pszMethod, const Blob* pBody, NetBlob* pReply) {
  char szURL[REMSIG_URL_SIZE];
  if (pBody != nullptr && pBody->length != 0) {
    // The null port keeps the address's own port in the URL, while pszPort travels as a separate
    // argument. With 8080 in the address and 9090 as the argument, this URL says 8080; the one
    // built for the GET below says 9090.
    RemsigBuildURL(pszAddress, nullptr, pszMethod, szURL);
    const NetBlob request = {pBody->length, pBody->data};
    return NetSendRequest(NET_KIND_REMOTE_SIGNING, &scope.proxy, szURL, pszPort, &request, pReply, 0);
  }
  // A null body and a body of length 0 both lead here.
  RemsigBuildURL(pszAddress, pszPort, pszMethod, szURL);
  return NetHTTPGet(szURL, pReply, 0);
}

IPKICertificate* RemsigSelectCertificate(SPKIFormats* pFormats, IPKICertificate* pCertificate, ULONGLONG qwBits) {
  if (pCertificate == nullptr)
    return nullptr;
  if (pFormats->CertificateHasKeyUsage(qwBits, pCertificate)) {
    // Either successful path leaves the caller one reference to release: added here for the given
    // certificate, taken over from GetKeyAgreementCertificate for the linked one.
    pCertificate->AddRef();
    return pCertificate;
  }
  IPKICertificate* pLinked = nullptr;
  if (pCertificate->GetKeyAgreementCertificate(&pLinked) != 0 || pLinked == nullptr)
    return nullptr;
  if (pFormats->CertificateHasKeyUsage(qwBits, pLinked))
    return pLinked;
  // Neither certificate has the bits, so the reference just obtained is given back; otherwise it
  // would leak.
  pLinked->Release();
  return nullptr;
}

bool RemsigSameCertificate(SPKIFormats* pFormats, IPKICertificate* pFirst, IPKICertificate* pSecond) {
  // Two nulls do not count as the same certificate.
  if (pFirst == nullptr || pSecond == nullptr)
    return false;
  RemsigBlobHolder a(pFormats), b(pFormats);
  if (!pFormats->EncodeObject(pFirst, a.get()) || !pFormats->EncodeObject(pSecond, b.get()))
    return false;
  // Lengths are compared first so that memcmp stays within both encodings.
  return a.blob().length == b.blob().length &&
         (a.blob().length == 0 || memcmp(a.blob().data, b.blob().data, a.blob().length) == 0);
}

DWORD RemsigGetServerCertificate(const RemsigScope& scope, const char* pszAddress, const char* pszPort,
                                 IPKICertificate** ppCertificate) {
  SPKIFormats* pFormats = scope.pFormats;
  if (ppCertificate != nullptr)
    *ppCertificate = nullptr;
  RemsigReplyHolder reply;
  if (const DWORD r = RemsigSendRequest(scope, pszAddress, pszPort, "get-certificates", nullptr, reply.get()))
    return r;
  JSONObjectRef object;
  JSONArrayRef array;
  RemsigBlobListHolder list(pFormats);
  if (!RemsigParseObject(reply.get()->pbData, reply.get()->cbData, object.out()) ||
      !object->GetArray("certificates", array.out()) || !array || !list.FromJSONArray(array.get()))
    return OV_ERROR_DATA_FORMAT;
  CertificateRef signature, agreement;
  for (DWORD i = 0; i < list.Count(); ++i) {
    CertificateRef certificate;
    // One entry that does not decode fails the whole call, whatever the others hold. An element
    // that FromJSONArray skipped arrives here as an empty blob.
    if (!pFormats->DecodeCertificate(list.At(i), certificate.out()) || !certificate)
      return OV_ERROR_DATA_FORMAT;
    if (!signature) {
      // selected only answers whether the certificate, or one linked to it, has the usage; its
      // reference is dropped and the listed certificate itself is kept. The continue gives each
      // certificate one role: one fit for both takes the signature place if that is free, and is
      // not linked to itself. Later candidates for a filled place are ignored.
      CertificateRef selected(RemsigSelectCertificate(pFormats, certificate.get(), REMSIG_USAGE_SIGNATURE));
      if (selected) {
        signature = std::move(certificate);
        continue;
      }
    }
    if (!agreement) {
      CertificateRef selected(RemsigSelectCertificate(pFormats, certificate.get(), REMSIG_USAGE_KEY_AGREEMENT));
      if (selected)
        agreement = std::move(certificate);
    }
  }
  // The signature certificate is required. The key-agreement one is not: without it the result
  // goes out with nothing linked here.
  if (!signature)
    return OV_ERROR_DATA_FORMAT;
  // With a null ppCertificate the call serves as a check, since fetching, decoding and sorting are
  // already done.
  if (ppCertificate == nullptr)
    return 0;
  if (agreement) {
    // pBase adds no reference; signature keeps its own until Detach hands it to the caller.
    IPKICertificate* pBase = signature.get();
    if (!pFormats->LinkCertificate(&pBase, agreement.get()))
      return OV_ERROR_DATA_FORMAT;
  }
  *ppCertificate = signature.Detach();
  return 0;
}

// ---- envelopes ------------------------------------------------------------

bool RemsigWriteObject(IJSONObject* pObject, IJSONMemoryBuffer** ppBuffer) {
  JSONValueRef value;
  return JSONValue::CreateObject(pObject, value.out()) && JSONWrite(value.get(), ppBuffer, FALSE);
}

bool RemsigParseObject(const BYTE* pData, ULONGLONG qwSize, IJSONObject** ppObject) {
  *ppObject = nullptr;
  if (pData == nullptr || qwSize == 0)
    return false;
  // The parser stops at a zero byte: a reply holding one is no JSON text.
  if (memchr(pData, 0, size_t(qwSize)) != nullptr)
    return false;
  JSONValueRef value;
  // The root must be an object; other JSON that parses is still refused.
  return JSONParse(reinterpret_cast<const char*>(pData), size_t(qwSize), value.out()) && value &&
         value->GetObject(ppObject) && *ppObject != nullptr;
}

const char* RemsigGetText(IJSONObject* pObject, const char* pszName, IJSONString** ppHold) {
  *ppHold = nullptr;
  if (pObject == nullptr || !pObject->GetString(pszName, ppHold) || *ppHold == nullptr)
    return nullptr;
  // The pointer comes from the string object in ppHold, so the caller must keep that reference for
  // as long as it reads the text.
  return (*ppHold)->GetText();
}

bool RemsigMakeEncryptedRequest(SPKIFormats* pFormats, IJSONMemoryBuffer* pRequest,
                                IPKICertificate* pKeyAgreement, RemsigSessionHolder* pSession,
                                IJSONMemoryBuffer** ppBody) {
  if (pRequest == nullptr || pKeyAgreement == nullptr)
    return false;
  RemsigSessionHolder session;
  RemsigBlobHolder authData(pFormats);
  // The new session stays in a local holder, so a later failure destroys it and leaves the
  // caller's pSession as it was.
  if (CreateClientDynamicKeySession(pKeyAgreement, authData.get(), session.out()) != 0 || session.get() == nullptr)
    return false;
  // The length may be truncated by the cast, but plain is not used until the size check after it
  // has passed.
  Blob plain = {DWORD(pRequest->GetSize()), pRequest->GetData()};
  if (pRequest->GetSize() > 0xFFFFFFFFull)
    return false;
  RemsigBlobHolder encrypted(pFormats);
  if (EncryptSessionData(session.get(), &plain, encrypted.get(), TRUE) != 0)
    return false;
  const char* const names[] = {"authData", "encryptedData"};
  const Blob* const values[] = {&authData.blob(), &encrypted.blob()};
  // The session moves to the caller only once the body is written. out() first destroys a session
  // the caller's holder still had; the new one is what RemsigOpenEncryptedReply needs.
  if (!WriteBase64Members(pFormats, names, values, 2, nullptr, nullptr, ppBody))
    return false;
  *pSession->out() = session.Detach();
  return true;
}

bool RemsigOpenEncryptedReply(SPKIFormats* pFormats, SessionState* pSession, IJSONObject* pReply,
                              IPKICertificate** ppSigner, IJSONObject** ppInner) {
  if (ppSigner != nullptr)
    *ppSigner = nullptr;
  *ppInner = nullptr;
  // An errorCode member refuses the reply whatever its value, before the encrypted part is read.
  if (pSession == nullptr || pReply == nullptr || pReply->HasMember("errorCode"))
    return false;
  RemsigBlobHolder encrypted(pFormats);
  if (!ReadBase64Member(pReply, "encryptedData", &encrypted))
    return false;
  // This blob and content below hold decrypted bytes, and their holders wipe them on each way out.
  WipedBlob plain(pFormats);
  if (DecryptSessionData(pSession, encrypted.get(), &plain.b, TRUE) != 0)
    return false;
  JSONObjectRef middle;
  RemsigBlobHolder signedData(pFormats);
  if (!ParseBlob(plain.b, middle.out()) || !ReadBase64Member(middle.get(), "signedData", &signedData))
    return false;
  WipedBlob content(pFormats);
  CertificateRef signer;
  // Verification must succeed and yield a signer before the content is parsed; the middle object
  // supplies nothing but signedData.
  if (VerifySignedData(signedData.get(), &content.b, signer.out(), nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                       FALSE, FALSE) != 0 ||
      !signer)
    return false;
  if (!ParseBlob(content.b, ppInner))
    return false;
  // The signer is handed out last, so every failure leaves *ppSigner null.
  if (ppSigner != nullptr)
    *ppSigner = signer.Detach();
  return true;
}

bool RemsigMakeSignedMessage(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             IJSONMemoryBuffer* pMessage, IJSONMemoryBuffer** ppBody) {
  // The bound has to hold before the cast to DWORD: a size of 0x100000001 would otherwise be
  // signed as 1 byte.
  if (pMessage == nullptr || pMessage->GetSize() > 0xFFFFFFFFull)
    return false;
  const Blob text = {DWORD(pMessage->GetSize()), pMessage->GetData()};
  RemsigBlobHolder signedData(pFormats);
  if (SignDataWithKey(pKey, pCertificate, &text, FALSE, signedData.get(), FALSE, FALSE, 1, 0) != 0)
    return false;
  const char* const names[] = {"signedData"};
  const Blob* const values[] = {&signedData.blob()};
  return WriteBase64Members(pFormats, names, values, 1, nullptr, nullptr, ppBody);
}

bool RemsigMakeEnvelopedMessage(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                IPKICertificate* pServer, const char* pszApplicationServerId,
                                IJSONMemoryBuffer* pSigned, IJSONMemoryBuffer** ppBody) {
  if (pSigned == nullptr || pSigned->GetSize() > 0xFFFFFFFFull)
    return false;
  RemsigTextHolder id(pFormats);
  // The id is converted first, as message texts are UTF-8; it stands in the body beside the
  // envelope, not inside it.
  if (!id.FromWin1251(pszApplicationServerId))
    return false;
  const Blob text = {DWORD(pSigned->GetSize()), pSigned->GetData()};
  EnvelopeOptions options = {};
  options.pKey = pKey;
  options.pCertificate = pCertificate;
  options.qwHashKind = 1;
  options.dwAlgorithm = ENVELOPE_ALGORITHM_GOST28147;
  ov::RefHolder<IPKIEnvelopedData> envelope;
  RemsigBlobHolder encoded(pFormats);
  // The order matters and || keeps it: create the envelope, add the server as recipient, then
  // finish and encode. The first failure skips the rest.
  if (MakeEnvelopedData(&text, options, envelope.out()) != 0 || !envelope ||
      AddEnvelopeRecipient(envelope.get(), pServer) != 0 || FinishEnvelopedData(envelope.get(), encoded.get()) != 0)
    return false;
  const char* const names[] = {"envelopedData"};
  const Blob* const values[] = {&encoded.blob()};
  return WriteBase64Members(pFormats, names, values, 1, "applicationServerId", id.get(), ppBody);
}

bool RemsigOpenRegistrationReply(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                 IPKICertificate* pServer, IJSONObject* pReply, IJSONObject** ppInner,
                                 Blob* pContent) {
  *ppInner = nullptr;
  if (pReply == nullptr || pReply->HasMember("errorCode"))
    return false;
  RemsigBlobHolder enveloped(pFormats);
  if (!ReadBase64Member(pReply, "envelopedData", &enveloped))
    return false;
  WipedBlob developed(pFormats);
  BOOL bSigned = FALSE;
  // The layers come off in the reverse order of RemsigMakeSignedMessage and
  // RemsigMakeEnvelopedMessage: envelope, JSON object, signed data, inner JSON. pServer is passed
  // to this call and to the verification below.
  if (DevelopAndVerifyDataWithKey(enveloped.get(), pKey, pCertificate, pServer, &developed.b, &bSigned, nullptr,
                                  nullptr, 0) != 0)
    return false;
  JSONObjectRef middle;
  RemsigBlobHolder signedData(pFormats);
  if (!ParseBlob(developed.b, middle.out()) || !ReadBase64Member(middle.get(), "signedData", &signedData))
    return false;
  RemsigBlobHolder content(pFormats);
  // Parsing comes after verification in the condition, so ppInner is filled only from content that
  // verified.
  if (VerifySignedDataWithParams(signedData.get(), content.get(), pServer, VerificationOptions(),
                                 VerificationResults()) != 0 ||
      !ParseBlob(content.blob(), ppInner))
    return false;
  // The bytes are detached after the parser has read them. The caller then owns the blob and frees
  // it through the formats object; on failure pContent is not written at all.
  if (pContent != nullptr)
    *pContent = content.Detach();
  return true;
}

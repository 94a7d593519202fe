/*
 * Gathers the certificates and OCSP responses that let a PDF signature be validated later, and
 * uses such stored data to classify, enrich and check signatures and time-stamp tokens. Collecting
 * starts at the signer, adds chains to a growing bundle and asks for a response per certificate.
 * The checking side turns the caller's byte arrays into a bundle, picks a response that held at
 * the signature's reference time, follows the issuers and writes the result into the signer's
 * attributes. Entry points that take the crypto services open one scope through InScope and hand
 * its environment to the helpers. Results are tested as "if (DWORD r = ...)", which relies on
 * PDF_OK being zero.
 */
#include "documents/pdf/PDFValidationData.h"

#include <string.h>

#include "certificates/ChainBuilding.h"
#include "certificates/IssuerSearch.h"
#include "certificates/OCSPChecks.h"
#include "cms/signing/SignerAttributes.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "cms/verification/SignatureVerification.h"
#include "docseal/PDFRecords.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// The plain data content type of CMS. Lists created with it serve as containers for certificates,
// not as signatures.
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
// The formats library's subject type and sub-type of an OCSP server.
constexpr ULONGLONG kServerSubjectType = 2;
constexpr ULONGLONG kOCSPServerSubtype = 3;

// Missing settings count as offline, so no request goes out before the settings exist. Switching
// OCSP off has the same effect as offline mode.
bool Offline(const ValidationSources& src) {
  const SettingsCaches* pCaches = src.scope.settings.pCaches;
  if (pCaches == nullptr)
    return true;
  // Held until the return value is computed, so both flags are read in the same state of the
  // settings.
  SettingsLock lock;
  return pCaches->Mode.bOffline != 0 || pCaches->OCSP.bUse == 0;
}

// A view, not a copy: the bytes must outlive the blob. The const_cast is there because Blob holds
// a non-const pointer.
Blob BlobOf(const BYTE* pbData, DWORD cbData) { return Blob{cbData, const_cast<BYTE*>(pbData)}; }

// Success needs both a TRUE result and a list that was really handed out, so callers may use the
// list without a null test.
DWORD NewList(SPKIFormats* pFormats, SignedDataRef& list) {
  return pFormats->CreateSignedDataEx(kDataOid, nullptr, TRUE, list.out()) && list ? PDF_OK : PDF_ERROR_FORMATS;
}

// A failed count reads as zero, so loops over the list do not run and the failure looks like an
// empty list.
DWORD CertificateCount(IPKISignedData* pList) {
  DWORD dwCount = 0;
  return pList->GetCertificateCount(&dwCount) == 0 ? dwCount : 0;
}

// The bundle stays within its bound: chain building may add several at a
// time, the last ones go.
void TrimBundle(IPKISignedData* pBundle) {
  // Removing from the end leaves the indexes of the earlier entries alone, above all the start
  // certificate at 0. With two entries too many in a list of n, indexes n-1 and n-2 go. The loop
  // counts n itself, so a failing removal cannot keep it running.
  for (DWORD n = CertificateCount(pBundle); n > kPDFMaxCollectedCertificates; --n)
    pBundle->RemoveCertificate(n - 1);
}

// The trim comes before the result is looked at, so the bound also holds when chain building fails
// after adding some certificates.
DWORD AddChain(const PDFValidationEnv& e, IPKICertificate* pCertificate, IPKISignedData* pBundle) {
  const DWORD r = BuildCertificateChain(e.src.lists, pCertificate, pBundle, TRUE, FALSE, TRUE, FALSE);
  TrimBundle(pBundle);
  return r == 0 ? PDF_OK : OVErrorToPDF(r);
}

// The signature's reference time: its signature time stamp's, else its
// signing time; a time-stamp token's own is its generation time.
DWORD ReferenceTime(SPKIFormats* pFormats, const Blob& signature, SYSTEMTIME* pTime) {
  // The input is first tried as a time-stamp token. An ordinary signature yields no generation
  // time and falls through to the two signer times below.
  SignedDataRef token;
  if (pFormats->DecodeSignedDataWithFirstSigner(&signature, token.out()) && token &&
      pFormats->GetTimeStampGenTime(token.get(), pTime))
    return PDF_OK;
  uint32_t dwAvailable = 0;
  // Absence and failure are reported apart: a zero result with dwAvailable 0 means there is no
  // time stamp and the signing time is tried, while a non-zero result ends the search instead of
  // falling back to a weaker time.
  DWORD r = GetSignerSignatureTimeStamp(&signature, 0, nullptr, &dwAvailable, pTime, nullptr, nullptr);
  if (r != 0)
    return OVErrorToPDF(r);
  if (dwAvailable != 0)
    return PDF_OK;
  uint32_t dwIsTimeStamp = 0, dwTimeAvailable = 0;
  // Here a failed call and a missing signing time give the same code, since no further source of
  // time is left.
  r = GetSignerTime(&signature, &dwIsTimeStamp, pTime, 0, &dwTimeAvailable, nullptr, nullptr);
  return r == 0 && dwTimeAvailable != 0 ? PDF_OK : PDF_ERROR_NO_CHECK_TIME;
}

// Whether a single answer of the response is about the certificate (or the
// serial) and says good.
bool GoodAnswer(const PDFValidationEnv& e, IPKIOCSPResponse* pResponse, IPKICertificate* pCertificate,
                const BYTE* pIdentifier) {
  // A non-null certificate decides the matching and pIdentifier is then ignored. Without one,
  // pIdentifier must point to 20 readable bytes.
  DWORD dwCount = 0;
  if (pResponse->GetSingleResponseCount(&dwCount) != 0)
    return false;
  for (DWORD i = 0; i < dwCount; ++i) {
    // Cleared on each pass, so a serial read from the previous answer cannot match this one.
    BYTE serial[20] = {};
    const bool bAbout = pCertificate != nullptr
                            ? e.pFormats->OCSPResponseMatchesCertificate(pResponse, i, pCertificate) != FALSE
                            : AnswerSerial(e.pFormats, pResponse, i, serial) && memcmp(serial, pIdentifier, 20) == 0;
    // Starts at a value other than 0, which is the status "good" in OCSP.
    ULONGLONG qwStatus = 1;
    // The first readable answer about the certificate decides, whatever it says. With the answers
    // "other: good", "this: revoked", "this: good", the second one returns false and the third is
    // not reached. An answer whose fields cannot be read is passed over.
    if (bAbout && e.pFormats->GetOCSPSingleResponse(pResponse, i, &qwStatus, nullptr, nullptr, nullptr, nullptr))
      return qwStatus == 0;
  }
  return false;
}

// Looks at the status of the response as a whole, where 0 is "successful". It says nothing about a
// certificate, so callers pair it with GoodAnswer.
bool Successful(SPKIFormats* pFormats, IPKIOCSPResponse* pResponse) {
  ULONGLONG qwStatus = 1;
  return pFormats->GetOCSPResponseStatus(pResponse, &qwStatus, nullptr, nullptr, nullptr, nullptr, nullptr) &&
         qwStatus == 0;
}

// Every certificate of a list, as a DER element array.
DWORD HandOutArray(SPKIFormats* pFormats, const std::vector<IPKIObject*>& objects, DWORD* pdwCount, BYTE*** pppbData,
                   DWORD** ppcbData) {
  *pdwCount = 0;
  *pppbData = nullptr;
  *ppcbData = nullptr;
  // An empty list is a success with count 0 and null arrays, leaving the caller nothing to free.
  if (objects.empty())
    return PDF_OK;
  const size_t n = objects.size();
  auto** ppbData = static_cast<BYTE**>(pFormats->AllocMemory(n * sizeof(BYTE*)));
  auto* pcbData = static_cast<DWORD*>(pFormats->AllocMemory(n * sizeof(DWORD)));
  // Frees a half-built result. The count built tells how many element pointers have been written;
  // the entries after them hold no valid pointer yet. If the third element fails, drop(2, ...)
  // frees elements 0 and 1 and then both arrays.
  auto drop = [&](size_t built, DWORD code) {
    for (size_t i = 0; ppbData != nullptr && i < built; ++i)
      pFormats->FreeMemory(ppbData[i]);
    pFormats->FreeMemory(ppbData);
    pFormats->FreeMemory(pcbData);
    return code;
  };
  if (ppbData == nullptr || pcbData == nullptr)
    return drop(0, PDF_ERROR_MEMORY);
  for (size_t i = 0; i < n; ++i) {
    Blob encoded = {0, nullptr};
    if (!pFormats->EncodeObject(objects[i], &encoded) || encoded.data == nullptr) {
      // This blob is not in the array yet, so drop would not reach it.
      pFormats->FreeBlob(&encoded);
      return drop(i, PDF_ERROR_FORMATS);
    }
    // The encoded buffer now belongs to the array. Whoever receives the arrays frees each element
    // and then the two arrays through the same formats library.
    ppbData[i] = encoded.data;
    pcbData[i] = encoded.length;
  }
  *pdwCount = DWORD(n);
  *pppbData = ppbData;
  *ppcbData = pcbData;
  return PDF_OK;
}

// The signer's digest for the references it gets.
void SignerDigest(SPKIFormats* pFormats, IPKISignerInfo* pSigner, DWORD* pdwKind, DWORD* pdwSize) {
  // When the digest cannot be read, both values become 0 together, so a half-filled pair is not
  // passed on to the reference call.
  if (!pFormats->GetSignerDigestInfo(pSigner, TRUE, pdwKind, pdwSize))
    *pdwKind = *pdwSize = 0;
}

// A SignedData as a ContentInfo of signed data, encoded by its signer's key
// kind (its content type kept).
bool EncodeSigned(SPKIFormats* pFormats, IPKISignedData* pSignedData, IPKISignerInfo* pSigner, Blob* pOut) {
  DWORD dwKeyKind = 0;
  if (pSigner->GetKeyKind(&dwKeyKind) != 0)
    return false;
  // The key kind picks the encoder. A kind other than RSA and ECDSA is no error and takes the
  // general encoder at the end.
  if (dwKeyKind == PKI_KEY_RSA)
    return pFormats->EncodeSignedDataRSA(pSignedData, nullptr, nullptr, pOut) != FALSE;
  if (dwKeyKind == PKI_KEY_ECDSA)
    return pFormats->EncodeSignedDataECDSA(pSignedData, nullptr, nullptr, pOut) != FALSE;
  return pFormats->EncodeSignedData(pSignedData, nullptr, nullptr, pOut) != FALSE;
}

// The certificates of a list as references and values of the signer.
bool AddChainToSigner(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKISignedData* pList) {
  // An empty list is a success and leaves the signer untouched, so no empty reference or value
  // attributes arise.
  if (CertificateCount(pList) == 0)
    return true;
  DWORD dwKind = 0, dwSize = 0;
  SignerDigest(pFormats, pSigner, &dwKind, &dwSize);
  // References and values are added from the same list, so they describe the same certificates. If
  // the second call fails, the references may already be in place, and the callers give up the
  // whole decoded object.
  return pFormats->AddSignerCertificateRefs(pSigner, pList, dwKind, dwSize) &&
         pFormats->AddSignerCertificateValues(pSigner, pList);
}

// The index must come from a successful FindOCSPResponseForSignature on the same array; it is not
// checked here. The response is decoded again because the search hands back just its index.
bool AddResponseToSigner(SPKIFormats* pFormats, IPKISignerInfo* pSigner, const PDFDataArray& responses,
                         DWORD dwIndex) {
  Blob blob = BlobOf(responses.ppbData[dwIndex], responses.pcbData[dwIndex]);
  PDFResponseRef response;
  return pFormats->DecodeOCSPResponse(&blob, response.out()) && response &&
         pFormats->AddSignerOCSPResponse(pSigner, response.get(), 0, 0);
}

bool IsSelfSigned(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  return pFormats->IsSelfSignedCertificateChecked(pCertificate) != FALSE;
}

// The operation's scope taken once, with the environment over it.
template <class Step>
DWORD InScope(const PDFCryptoServices& s, Step&& step) {
  // A missing scope factory and a scope without a formats library give different codes, so a
  // caller can tell a setup error from an unavailable library.
  if (s.Scope == nullptr)
    return PDF_ERROR_GENERAL;
  // The scope and the sources over it are named locals, so they stay alive until the step has
  // returned. A step must not keep the environment beyond that.
  const OperationScope scope = s.Scope();
  if (scope.pFormats == nullptr)
    return PDF_ERROR_FORMATS;
  const ValidationSources src = ValidationSourcesOf(scope);
  return step(PDFValidationEnvOf(src));
}

}  // namespace

// The second member bundles what the trust anchor lookup needs, including whether a certificate
// list exists at all. The closing null leaves the fetch hook unset, so CollectValidationData asks
// through GetCertificateOCSPResponse.
PDFValidationEnv PDFValidationEnvOf(const ValidationSources& src) {
  return {src,
          {src.lists.bInitialized, src.lists.pCertificates != nullptr, src.scope.pFormats, src.lists.pCertificates},
          src.scope.pFormats,
          nullptr};
}

// A single null or unreadable certificate fails the whole call, and the bundle may then hold the
// ones before it, so it should not be used. If the array is not given, the result is an empty
// bundle and PDF_OK.
DWORD NewPDFBundle(SPKIFormats* pFormats, const PDFDataArray& certificates, SignedDataRef& bundle) {
  if (DWORD r = NewList(pFormats, bundle))
    return r;
  for (DWORD i = 0; certificates.Given() && i < certificates.dwCount; ++i) {
    Blob blob = BlobOf(certificates.ppbData[i], certificates.pcbData[i]);
    if (blob.data == nullptr || !pFormats->AddCertificateToSignedData(bundle.get(), &blob))
      return PDF_ERROR_FORMATS;
  }
  return PDF_OK;
}

// Delivers a response just when it says "good" for this certificate; a revoked or unknown
// certificate ends in PDF_ERROR_OCSP_NOT_GOOD. Both outputs are left alone on failure.
DWORD GetCertificateOCSPResponse(const PDFValidationEnv& e, IPKICertificate* pCertificate, PDFResponseRef& response,
                                 PDFCertificateRef* pServer, DWORD dwOption) {
  (void)dwOption;
  if (pCertificate == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  if (Offline(e.src))
    return PDF_ERROR_OFFLINE;
  IPKIOCSPResponse* pFetched = nullptr;
  ULONGLONG qwTransport = 0;
  const DWORD r = GetOCSPResponse(nullptr, nullptr, nullptr, 0, pCertificate, nullptr, nullptr, nullptr, &qwTransport,
                                  nullptr, 0, &pFetched, nullptr, nullptr, nullptr, nullptr);
  // The holder takes the raw pointer before the result is tested, so a response handed out along
  // with an error is released as well.
  PDFResponseRef fetched(pFetched);
  if (r != 0)
    return OVErrorToPDF(r);
  if (!fetched || qwTransport != 1)
    return PDF_ERROR_OCSP_NOT_GOOD;
  // The order matters for meaning: first the response as a whole must be successful, then an
  // answer in it must be about this certificate and good.
  if (!Successful(e.pFormats, fetched.get()) || !GoodAnswer(e, fetched.get(), pCertificate, nullptr))
    return PDF_ERROR_OCSP_NOT_GOOD;
  if (pServer != nullptr) {
    IPKICertificate* pFound = nullptr;
    // The server certificate is looked up before either output is written. When it was asked for
    // and cannot be found, the call fails even though the response was good.
    const DWORD rs = GetOCSPServerCertificate(fetched.get(), nullptr, &pFound, e.src.lists.pCertificates, nullptr, 0);
    PDFCertificateRef server(pFound);
    if (rs != 0)
      return OVErrorToPDF(rs);
    if (!server)
      return PDF_ERROR_FORMATS;
    *pServer = std::move(server);
  }
  response = std::move(fetched);
  return PDF_OK;
}

// The bundle is expected to come in empty, since the walk below takes index 0 for the start
// certificate. The first failed request or chain ends the collection with its error; what was
// gathered until then stays in the bundle and the response list.
DWORD CollectValidationData(const PDFValidationEnv& e, IPKICertificate* pCertificate, const Blob& signature,
                            IPKISignedData* pBundle, PDFResponseList& responses, DWORD* pdwRequests,
                            DWORD dwOption) {
  SPKIFormats* pFormats = e.pFormats;
  *pdwRequests = 0;
  PDFCertificateRef start;
  if (pCertificate != nullptr) {
    // The caller's certificate is cloned, so start owns an object of its own in both branches and
    // is released the same way.
    if (!pFormats->CloneCertificate(pCertificate, start.out()) || !start)
      return PDF_ERROR_FORMATS;
  } else if (DWORD r = GetSignedDataSignerCertificate(&signature, start.out(), 0, nullptr)) {
    return OVErrorToPDF(r);
  }
  if (DWORD r = AddChain(e, start.get(), pBundle))
    return r;
  uint32_t dwStamped = 0;
  SYSTEMTIME stamped = {};
  PDFCertificateRef authority;
  // A signature without a readable time stamp is no error here; the collection goes on without the
  // authority's chain. Once an authority is found, however, a failure to build its chain ends the
  // call.
  if (GetSignerSignatureTimeStamp(&signature, 0, nullptr, &dwStamped, &stamped, authority.out(), nullptr) == 0 &&
      dwStamped != 0 && authority)
    if (DWORD r = AddChain(e, authority.get(), pBundle))
      return r;
  // Asks about one certificate and feeds the bundle: the responder's chain is appended, which
  // gives the walk below more entries to visit.
  auto ask = [&](IPKICertificate* pAsked) -> DWORD {
    PDFResponseRef response;
    PDFCertificateRef server;
    // Counted before the request, so a failed attempt is included in the number the caller gets.
    ++*pdwRequests;
    const DWORD r = e.fetch ? e.fetch(pAsked, response, &server, dwOption)
                            : GetCertificateOCSPResponse(e, pAsked, response, &server, dwOption);
    if (r != 0)
      return r;
    responses.push_back(std::move(response));
    return server ? AddChain(e, server.get(), pBundle) : PDF_OK;
  };
  // The start certificate is asked about unconditionally, even if it is self-signed. The
  // exceptions in the loop apply to the later entries.
  if (DWORD r = ask(start.get()))
    return r;
  // The bundle grows while it is walked: the servers' chains are visited
  // too, within both bounds. Roots and OCSP servers are not asked about.
  // The start certificate, first in the bundle, was asked about already.
  for (DWORD i = 1; i < CertificateCount(pBundle) && i < kPDFMaxCollectedCertificates; ++i) {
    // Reaching the limit ends the walk with PDF_OK. Certificates further back then stay in the
    // bundle without a response of their own.
    if (*pdwRequests >= kPDFMaxOCSPRequests)
      break;
    PDFCertificateRef entry;
    if (pBundle->GetCertificate(i, entry.out()) != 0 || !entry)
      return PDF_ERROR_MEMORY;
    if (IsSelfSigned(pFormats, entry.get()))
      continue;
    ULONGLONG qwType = 0, qwSubtype = 0;
    // Skipping servers keeps one responder from leading to a request about itself or the next one.
    // If the type cannot be read, the certificate is treated as an ordinary one and asked about.
    if (pFormats->GetCertificateSubjectType(entry.get(), &qwType, &qwSubtype) && qwType == kServerSubjectType &&
        qwSubtype == kOCSPServerSubtype)
      continue;
    if (DWORD r = ask(entry.get()))
      return r;
  }
  return PDF_OK;
}

// A null pCertificate means the signature's own signer. Errors before the arrays are built leave
// the outputs as the caller had them, so they carry meaning just after PDF_OK.
DWORD GetValidationDataEx(const PDFCryptoServices& s, void* pCertificate, const BYTE* pbSignature, DWORD cbSignature,
                          PDFCP_OUT_ARRAY(Certificate), PDFCP_OUT_ARRAY(Response), DWORD dwOption) {
  if (pbSignature == nullptr || cbSignature == 0 || pdwCertificateCount == nullptr || pppbCertificate == nullptr ||
      ppcbCertificate == nullptr || pdwResponseCount == nullptr || pppbResponse == nullptr || ppcbResponse == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  return InScope(s, [&](const PDFValidationEnv& e) -> DWORD {
    SignedDataRef bundle;
    if (DWORD r = NewList(e.pFormats, bundle))
      return r;
    PDFResponseList responses;
    DWORD dwRequests = 0;
    const Blob signature = BlobOf(pbSignature, cbSignature);
    if (DWORD r = CollectValidationData(e, static_cast<IPKICertificate*>(pCertificate), signature, bundle.get(),
                                        responses, &dwRequests, dwOption))
      return r;
    // The object vectors hold bare pointers; this one keeps the references behind them alive until
    // HandOutArray has encoded them.
    std::vector<PDFCertificateRef> held;
    std::vector<IPKIObject*> certificates, answers;
    for (DWORD i = 0; i < CertificateCount(bundle.get()); ++i) {
      PDFCertificateRef entry;
      if (bundle->GetCertificate(i, entry.out()) != 0 || !entry)
        return PDF_ERROR_MEMORY;
      // The pointer is taken before the move, which empties entry.
      certificates.push_back(entry.get());
      held.push_back(std::move(entry));
    }
    for (const PDFResponseRef& response : responses)
      answers.push_back(response.get());
    if (DWORD r = HandOutArray(e.pFormats, certificates, pdwCertificateCount, pppbCertificate, ppcbCertificate))
      return r;
    if (DWORD r = HandOutArray(e.pFormats, answers, pdwResponseCount, pppbResponse, ppcbResponse)) {
      // The certificate array is already complete at this point. It is freed and reset so that an
      // error leaves the caller nothing to release; HandOutArray has left the response outputs at
      // zero and null itself.
      for (DWORD i = 0; i < *pdwCertificateCount; ++i)
        e.pFormats->FreeMemory((*pppbCertificate)[i]);
      e.pFormats->FreeMemory(*pppbCertificate);
      e.pFormats->FreeMemory(*ppcbCertificate);
      *pdwCertificateCount = 0;
      *pppbCertificate = nullptr;
      *ppcbCertificate = nullptr;
      return r;
    }
    return PDF_OK;
  });
}

// Tells whether the response speaks about the 20-byte serial, not what it says.
// FindOCSPResponseForSignature therefore asks GoodAnswer as well.
bool MatchOCSPResponseID(const PDFValidationEnv& e, IPKIOCSPResponse* pResponse, const BYTE* pIdentifier) {
  DWORD dwCount = 0;
  if (pResponse == nullptr || pIdentifier == nullptr || pResponse->GetSingleResponseCount(&dwCount) != 0)
    return false;
  for (DWORD i = 0; i < dwCount; ++i) {
    BYTE serial[20] = {};
    if (AnswerSerial(e.pFormats, pResponse, i, serial) && memcmp(serial, pIdentifier, 20) == 0)
      return true;
  }
  return false;
}

// Returns the first fitting response in the caller's order. The subject is the given certificate,
// else the given serial, else the signature's own signer. The index is written on success alone
// and may be null when just the verdict matters.
DWORD FindOCSPResponseForSignature(const PDFValidationEnv& e, const Blob& signature, IPKICertificate* pCertificate,
                                   const PDFDataArray& responses, IPKISignedData* pBundle, DWORD* pdwIndex,
                                   const BYTE* pIdentifier) {
  SYSTEMTIME reference = {};
  // Responses are judged at this time, not at the present one. Without it nothing can be judged,
  // so the call ends before it looks at any.
  if (DWORD r = ReferenceTime(e.pFormats, signature, &reference))
    return r;
  PDFCertificateRef own;
  if (pCertificate == nullptr && pIdentifier == nullptr) {
    // own keeps the signer's certificate alive for the whole search, while pCertificate is just a
    // bare pointer to it.
    if (DWORD r = GetSignedDataSignerCertificate(&signature, own.out(), 0, nullptr))
      return OVErrorToPDF(r);
    pCertificate = own.get();
  }
  for (DWORD i = 0; responses.Given() && i < responses.dwCount; ++i) {
    Blob blob = BlobOf(responses.ppbData[i], responses.pcbData[i]);
    PDFResponseRef response;
    // An unreadable entry is skipped, so it does not hide a fitting response behind it.
    if (blob.data == nullptr || !e.pFormats->DecodeOCSPResponse(&blob, response.out()) || !response)
      continue;
    // Matching and status come before the signature checks below, which then run just on responses
    // about the right certificate.
    if (!Successful(e.pFormats, response.get()) ||
        !(pCertificate != nullptr ? GoodAnswer(e, response.get(), pCertificate, nullptr)
                                  : MatchOCSPResponseID(e, response.get(), pIdentifier) &&
                                        GoodAnswer(e, response.get(), nullptr, pIdentifier)))
      continue;
    // Only a response its responder signed, with the responder trusted at
    // the signature's time, counts.
    if (VerifyOCSPResponse(response.get(), &reference, nullptr, 0, TRUE, pBundle, nullptr) != 0 ||
        HeldResponseUsable(response.get(), reference) != 0)
      continue;
    if (pdwIndex != nullptr)
      *pdwIndex = i;
    return PDF_OK;
  }
  return PDF_ERROR_NO_OCSP_RESPONSE;
}

// Adds the issuers to pList, not the certificate itself. For a leaf under an intermediate under a
// root, the list gets the intermediate and the root, and the third pass ends at the self-signed
// root. A null pList asks for the verdict only. After PDF_ERROR_CHAIN_INCOMPLETE the list keeps
// the issuers found so far, which a caller may use or drop.
DWORD CollectIssuerChain(const PDFValidationEnv& e, IPKICertificate* pCertificate, IPKISignedData* pBundle,
                         IPKISignedData* pList) {
  SPKIFormats* pFormats = e.pFormats;
  // The holder releases its pointer at the end, but the caller only lent this one, so a reference
  // is added first.
  pCertificate->AddRef();
  PDFCertificateRef at(pCertificate);
  // The bound ends the walk when issuers certify each other in a circle.
  for (int depth = 0; depth < kMaxIssuerChainDepth; ++depth) {
    // A self-signed certificate ends the chain as complete, without the anchor lookup.
    if (IsSelfSigned(pFormats, at.get()))
      return PDF_OK;
    PDFCertificateRef issuer;
    const DWORD r = FindIssuerInList(pFormats, at.get(), pBundle, issuer.out());
    // A link counts only when the issuer's key signed it.
    if (r != 0 || !pFormats->VerifyCertificateByIssuer(at.get(), issuer.get())) {
      // No usable issuer is in the bundle. The chain still counts as complete if it has reached a
      // trust anchor, for example an intermediate that is trusted directly.
      BOOL bAnchor = FALSE;
      if (DWORD ra = IsTrustAnchorCertificate(e.lookups, at.get(), &bAnchor))
        return OVErrorToPDF(ra);
      return bAnchor ? PDF_OK : PDF_ERROR_CHAIN_INCOMPLETE;
    }
    if (pList != nullptr && pList->AddCertificate(issuer.get()) != 0)
      return PDF_ERROR_FORMATS;
    at = std::move(issuer);
  }
  return PDF_ERROR_CHAIN_INCOMPLETE;
}

// Finds the certificate by the issuer and serial named in the token and proves the match by
// checking the token's signature with it. A null pCertificate turns the call into a mere check.
DWORD GetTokenCertificateFromBundle(const PDFValidationEnv& e, const Blob& token, IPKISignedData* pBundle,
                                    PDFCertificateRef* pCertificate) {
  SPKIFormats* pFormats = e.pFormats;
  SignedDataRef decoded;
  char szIssuer[1024] = "";
  BYTE serial[20] = {};
  ULONGLONG qwIndex = 0;
  PDFCertificateRef found;
  // Each condition feeds the next: the decoded token gives issuer and serial, these give the
  // index, the index gives the certificate. The order must stay. Any failed link gives the same
  // code.
  if (!pFormats->DecodeSignedDataWithFirstSigner(&token, decoded.out()) || !decoded ||
      !pFormats->VerifyTimeStampSigner(decoded.get(), szIssuer, serial) ||
      !pFormats->FindCertificateByIssuerAndSerialInList(pBundle, szIssuer, serial, &qwIndex) ||
      pBundle->GetCertificate(DWORD(qwIndex), found.out()) != 0 || !found ||
      !VerifyTokenSignature(pFormats, decoded.get(), found.get()))
    return PDF_ERROR_FORMATS;
  if (pCertificate != nullptr)
    *pCertificate = std::move(found);
  return PDF_OK;
}

// Works on a decoded copy, so the input token stays as it is, and pOut is filled in the last step.
// The certificate comes first because the response search and the chain both depend on it.
DWORD AddValidationDataToToken(const PDFValidationEnv& e, const Blob& token, IPKISignedData* pBundle,
                               const PDFDataArray& responses, Blob* pOut) {
  SPKIFormats* pFormats = e.pFormats;
  SignedDataRef decoded;
  if (!pFormats->DecodeSignedDataWithFirstSigner(&token, decoded.out()) || !decoded)
    return PDF_ERROR_FORMATS;
  PDFCertificateRef certificate;
  char szIssuer[1024] = "";
  BYTE serial[20] = {};
  // A token whose certificate is not in the bundle is still accepted if it names its signer. The
  // second call then fills serial, which identifies the signer in the response search. When the
  // certificate was found, that call is skipped and serial stays unused.
  if (GetTokenCertificateFromBundle(e, token, pBundle, &certificate) != PDF_OK &&
      !pFormats->VerifyTimeStampSigner(decoded.get(), szIssuer, serial))
    return PDF_ERROR_FORMATS;
  // The certificate is added just to a token that carries none, so certificates already inside are
  // not doubled.
  if (certificate && CertificateCount(decoded.get()) == 0 && decoded->AddCertificate(certificate.get()) != 0)
    return PDF_ERROR_FORMATS;
  DWORD dwResponse = 0;
  bool bResponse = false;
  // Finding no response is not an error; the token is then completed without one, and the demands
  // on the chain below do not apply.
  if (responses.Given())
    bResponse = FindOCSPResponseForSignature(e, token, certificate.get(), responses, pBundle, &dwResponse,
                                             certificate ? nullptr : serial) == PDF_OK;
  SignedDataRef chain;
  bool bComplete = false;
  if (certificate) {
    if (DWORD r = NewList(pFormats, chain))
      return r;
    const DWORD r = CollectIssuerChain(e, certificate.get(), pBundle, chain.get());
    // An incomplete chain is tolerated, while other failures, such as a failed anchor lookup, end
    // the call.
    if (r != PDF_OK && r != PDF_ERROR_CHAIN_INCOMPLETE)
      return r;
    bComplete = r == PDF_OK;
  }
  SignerRef signer;
  if (decoded->GetSigner(0, signer.out()) != 0 || !signer)
    return PDF_ERROR_FORMATS;
  if (bResponse) {
    if (!AddResponseToSigner(pFormats, signer.get(), responses, dwResponse))
      return PDF_ERROR_FORMATS;
    // Each authority above the token's server needs its own response, or
    // must be an anchor itself.
    for (DWORD i = 0; bComplete && i < CertificateCount(chain.get()); ++i) {
      PDFCertificateRef link;
      if (chain->GetCertificate(i, link.out()) != 0 || !link)
        return PDF_ERROR_FORMATS;
      // A root needs no response. With a token certificate under A under a root, only A has to be
      // covered.
      if (IsSelfSigned(pFormats, link.get()))
        continue;
      DWORD dwLink = 0;
      // The token is passed again, so the authority's response is judged at the token's time too.
      if (FindOCSPResponseForSignature(e, token, link.get(), responses, pBundle, &dwLink, nullptr) == PDF_OK) {
        if (!AddResponseToSigner(pFormats, signer.get(), responses, dwLink))
          return PDF_ERROR_FORMATS;
        continue;
      }
      BOOL bAnchor = FALSE;
      if (DWORD r = IsTrustAnchorCertificate(e.lookups, link.get(), &bAnchor))
        return OVErrorToPDF(r);
      if (!bAnchor)
        return PDF_ERROR_NO_OCSP_RESPONSE;
    }
  }
  // The chain is added all or nothing: a partial one is left out of the token.
  if (bComplete && !AddChainToSigner(pFormats, signer.get(), chain.get()))
    return PDF_ERROR_FORMATS;
  return EncodeSigned(pFormats, decoded.get(), signer.get(), pOut) ? PDF_OK : PDF_ERROR_FORMATS;
}

// The signer must already have a time stamp; a count of zero is an error, not a reason to skip.
DWORD UpdateSignatureTimeStamp(const PDFValidationEnv& e, IPKISignerInfo* pSigner, IPKISignedData* pBundle,
                               const PDFDataArray& responses) {
  SPKIFormats* pFormats = e.pFormats;
  AdapterBlob token(pFormats);
  DWORD dwCount = 0;
  if (!pFormats->ReadSignerTimeStampToken(pSigner, &dwCount, &token.b) || dwCount == 0 || token.b.data == nullptr)
    return PDF_ERROR_FORMATS;
  AdapterBlob updated(pFormats);
  if (DWORD r = AddValidationDataToToken(e, token.b, pBundle, responses, &updated.b))
    return r;
  // The updated token replaces the one the signer had.
  return RemoveSignerAttributes(pSigner, {kSignatureTimeStampOid}) &&
                 pFormats->SetSignerSignatureTimeStamp(pSigner, &updated.b)
             ? PDF_OK
             : PDF_ERROR_FORMATS;
}

// Raises the type step by step: time stamp, then validation data, then archive. Missing evidence
// for the validation step gives PDF_OK with the lower type, whereas unreadable certificates are an
// error.
DWORD GetSignTypeWithValidationDataEx(const PDFCryptoServices& s, const BYTE* pbSignature, DWORD cbSignature,
                                      PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response), PDFCP_ARRAY(Token),
                                      DWORD* pdwSignType) {
  if (pbSignature == nullptr || cbSignature == 0 || pdwSignType == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  return InScope(s, [&](const PDFValidationEnv& e) -> DWORD {
    const Blob signature = BlobOf(pbSignature, cbSignature);
    ULONGLONG qwType = 0;
    if (DWORD r = GetSignedDataSignType(e.src, 0, &signature, &qwType, nullptr))
      return OVErrorToPDF(r);
    *pdwSignType = DWORD(qwType);
    const PDFDataArray certificates{dwCertificateCount, ppbCertificate, pcbCertificate};
    const PDFDataArray responses{dwResponseCount, ppbResponse, pcbResponse};
    const PDFDataArray tokens{dwTokenCount, ppbToken, pcbToken};
    // Just a signature with a time stamp can be raised. Other types, or a call without
    // certificates or responses, keep what the signature itself shows.
    if (!certificates.Given() || !responses.Given() || *pdwSignType != PDF_SIGN_TYPE_TIMESTAMP)
      return PDF_OK;
    SignedDataRef bundle;
    if (DWORD r = NewPDFBundle(e.pFormats, certificates, bundle))
      return r;
    DWORD dwIndex = 0;
    if (FindOCSPResponseForSignature(e, signature, nullptr, responses, bundle.get(), &dwIndex, nullptr) != PDF_OK)
      return PDF_OK;
    PDFCertificateRef signer;
    if (DWORD r = GetSignedDataSignerCertificate(&signature, signer.out(), 0, nullptr))
      return OVErrorToPDF(r);
    // No list is passed, as only the completeness of the chain matters here.
    if (CollectIssuerChain(e, signer.get(), bundle.get(), nullptr) != PDF_OK)
      return PDF_OK;
    *pdwSignType = PDF_SIGN_TYPE_VALIDATION;
    // Without tokens the type stays at validation.
    if (!tokens.Given())
      return PDF_OK;
    // Each token must be verified by a certificate from the bundle. The first that is not gives an
    // error instead of the lower type, and the output already reads PDF_SIGN_TYPE_VALIDATION then.
    for (DWORD i = 0; i < tokens.dwCount; ++i)
      if (DWORD r = GetTokenCertificateFromBundle(e, BlobOf(tokens.ppbData[i], tokens.pcbData[i]), bundle.get(),
                                                  nullptr))
        return r;
    *pdwSignType = PDF_SIGN_TYPE_ARCHIVE;
    return PDF_OK;
  });
}

// The certificates come from the caller's array, so a token that does not carry its own can be
// checked as well.
DWORD VerifyTimeStampToken(const PDFCryptoServices& s, const BYTE* pbHash, DWORD cbHash, const BYTE* pbToken,
                           DWORD cbToken, PDFCP_ARRAY(Certificate), DWORD dwOption) {
  const PDFDataArray certificates{dwCertificateCount, ppbCertificate, pcbCertificate};
  if (pbHash == nullptr || cbHash == 0 || pbToken == nullptr || cbToken == 0 || !certificates.Given())
    return PDF_ERROR_BAD_ARGUMENT;
  return InScope(s, [&](const PDFValidationEnv& e) -> DWORD {
    SignedDataRef bundle;
    if (DWORD r = NewPDFBundle(e.pFormats, certificates, bundle))
      return r;
    AdapterBlob updated(e.pFormats);
    // The empty response array means that just certificates and the issuer chain are put into the
    // token before CheckTimeStamp sees it.
    if (DWORD r = AddValidationDataToToken(e, BlobOf(pbToken, cbToken), bundle.get(), PDFDataArray{}, &updated.b))
      return r;
    DWORD dwKind = 0, dwSize = 0;
    // Room for a digest of up to 64 bytes, the size of SHA-512.
    BYTE imprint[64] = {};
    if (DWORD r = CheckTimeStamp(e.src, nullptr, nullptr, nullptr, &updated.b, nullptr, &dwKind, &dwSize, imprint,
                                 TRUE, (dwOption & 4) != 0, (dwOption & 8) != 0))
      return OVErrorToPDF(r);
    // The lengths are compared first: a 20-byte hash against a 32-byte imprint is a mismatch
    // without a byte being compared.
    return dwSize == cbHash && memcmp(imprint, pbHash, cbHash) == 0 ? PDF_OK : PDF_ERROR_TIMESTAMP_MISMATCH;
  });
}

DWORD GetTimeStampCertificate(const PDFCryptoServices& s, const BYTE* pbToken, DWORD cbToken,
                              PDFCP_ARRAY(Certificate), void** ppCertificate) {
  const PDFDataArray certificates{dwCertificateCount, ppbCertificate, pcbCertificate};
  if (pbToken == nullptr || cbToken == 0 || !certificates.Given())
    return PDF_ERROR_BAD_ARGUMENT;
  return InScope(s, [&](const PDFValidationEnv& e) -> DWORD {
    SignedDataRef bundle;
    if (DWORD r = NewPDFBundle(e.pFormats, certificates, bundle))
      return r;
    PDFCertificateRef certificate;
    if (DWORD r = GetTokenCertificateFromBundle(e, BlobOf(pbToken, cbToken), bundle.get(), &certificate))
      return r;
    // Detach passes the reference on, so the caller has to release the certificate. With a null
    // ppCertificate the call just checks the token.
    if (ppCertificate != nullptr)
      *ppCertificate = certificate.Detach();
    return PDF_OK;
  });
}

// Rebuilds the signature with the stored data inside and lets the provider verify that. If there
// is nothing to add, the provider gets the original bytes.
DWORD VerifyDataBeginWithValidationData(const PDFCryptoServices& s, IPDFCryptoProvider& provider,
                                        const BYTE* pbSignature, DWORD cbSignature, PDFCP_ARRAY(Certificate),
                                        PDFCP_ARRAY(Response), void** ppContext, DWORD dwOption) {
  if (pbSignature == nullptr || cbSignature == 0)
    return PDF_ERROR_BAD_ARGUMENT;
  const PDFDataArray certificates{dwCertificateCount, ppbCertificate, pcbCertificate};
  const PDFDataArray responses{dwResponseCount, ppbResponse, pcbResponse};
  auto plain = [&] { return provider.VerifyDataBeginEx(pbSignature, cbSignature, ppContext, dwOption); };
  if (!certificates.Given() || !responses.Given())
    return plain();
  // Declared outside the step because it must outlast the scope. Its empty state after PDF_OK is
  // the sign that the signature was not rebuilt.
  AdapterBlob encoded;
  const DWORD r = InScope(s, [&](const PDFValidationEnv& e) -> DWORD {
    SPKIFormats* pFormats = e.pFormats;
    const Blob signature = BlobOf(pbSignature, cbSignature);
    ULONGLONG qwType = 0;
    // A type that cannot be read is not reported here; the original bytes go to the provider,
    // which gives the verdict.
    if (GetSignedDataSignType(e.src, 0, &signature, &qwType, nullptr) != 0 || qwType != PDF_SIGN_TYPE_TIMESTAMP)
      return PDF_OK;
    SignedDataRef bundle;
    if (DWORD rb = NewPDFBundle(pFormats, certificates, bundle))
      return rb;
    DWORD dwIndex = 0;
    if (FindOCSPResponseForSignature(e, signature, nullptr, responses, bundle.get(), &dwIndex, nullptr) != PDF_OK)
      return PDF_OK;
    SignedDataRef decoded;
    SignerRef signer;
    PDFCertificateRef certificate;
    // The changes below go into this decoded copy and its signer; the caller's signature bytes
    // stay untouched.
    if (!pFormats->DecodeSignedDataAny(0, &signature, decoded.out(), nullptr, nullptr) || !decoded ||
        decoded->GetSigner(0, signer.out()) != 0 || !signer)
      return PDF_ERROR_FORMATS;
    if (DWORD rc = GetSignedDataSignerCertificate(&signature, certificate.out(), 0, decoded.get()))
      return OVErrorToPDF(rc);
    if (!AddResponseToSigner(pFormats, signer.get(), responses, dwIndex))
      return PDF_ERROR_FORMATS;
    SignedDataRef chain;
    if (DWORD rl = NewList(pFormats, chain))
      return rl;
    const DWORD rc = CollectIssuerChain(e, certificate.get(), bundle.get(), chain.get());
    if (rc != PDF_OK && rc != PDF_ERROR_CHAIN_INCOMPLETE)
      return rc;
    // Unlike in AddValidationDataToToken, an incomplete chain is added too, with the issuers found
    // so far.
    if (!AddChainToSigner(pFormats, signer.get(), chain.get()))
      return PDF_ERROR_FORMATS;
    // The time stamp inside the signature gets its own certificates and responses from the same
    // bundle and arrays.
    if (DWORD ru = UpdateSignatureTimeStamp(e, signer.get(), bundle.get(), responses))
      return ru;
    return EncodeSigned(pFormats, decoded.get(), signer.get(), &encoded.b) ? PDF_OK : PDF_ERROR_FORMATS;
  });
  // Once rebuilding has begun, a failure is returned to the caller and does not fall back to the
  // plain verification.
  if (r != PDF_OK)
    return r;
  if (encoded.b.data == nullptr)
    return plain();
  // The scope has ended by now. The provider reads from encoded, which lives until this call
  // returns.
  return provider.VerifyDataBeginEx(encoded.b.data, encoded.b.length, ppContext, dwOption);
}

// The provider's slots over the library's own steps. A context that an
// operation fails on after its creation is freed there: docseal never
// touches it again.

#include "documents/pdf/CAPDFCryptoProvider.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "cms/streaming/StreamSigning.h"
#include "cms/streaming/StreamVerification.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "cms/timestamps/ValidationSources.h"
#include "cms/verification/SignatureVerification.h"
#include "documents/pdf/PDFValidationData.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"

namespace {

using ov::RefHolder;

// The hash code of a certificate that names GOST 34.311.
constexpr DWORD kPDFGOST34311HashCode = 1;

// The XML hash ids the digest streams take, by PDF hash id (0: none).
DWORD XMLHashOfPDFHash(DWORD dwHashId) {
  // The ids from PDF_HASH_SHA1 to PDF_HASH_GOST34311 pass through unchanged, so the PDF and XML
  // constants in this range must keep equal numbers and stay contiguous.
  if (dwHashId >= PDF_HASH_SHA1 && dwHashId <= PDF_HASH_GOST34311)
    return dwHashId;
  // The DSTU 7564 ids start at different numbers in the two sets, so the distance from the 256-bit
  // id is carried over. The id one above PDF_HASH_DSTU7564_256 becomes XML_HASH_DSTU7564_256 + 1,
  // which needs the same order of sizes in both sets.
  if (dwHashId >= PDF_HASH_DSTU7564_256 && dwHashId <= PDF_HASH_DSTU7564_512)
    return XML_HASH_DSTU7564_256 + (dwHashId - PDF_HASH_DSTU7564_256);
  // CreateHashContext relies on this 0 to refuse an unknown id before any context is allocated.
  return 0;
}

// Nothing is copied: the blob points at the caller's bytes and is valid only as long as they are.
// The const is cast away because Blob holds a plain pointer, so these blobs are for input
// arguments and must not be handed to FreeBlob.
Blob SignatureBlob(const BYTE* pbData, DWORD cbData) { return {cbData, const_cast<BYTE*>(pbData)}; }

// The key is released without a null check because SignDataBegin refuses a null key and stores it
// before any path that leads here. The stream signer may still be null when the begin step failed.
// The pointer is dead afterwards, so callers return without touching the context again.
void FreeSignContext(PDFSignContext* p) {
  if (p->pStreamSigner != nullptr)
    p->pStreamSigner->Release();
  ReleasePrivateKey(p->pKey);
  if (p->pCertificate != nullptr)
    p->pCertificate->Release();
  delete p;
}

// The certificate may be null for two reasons: the begin step failed before finding it, or
// VerifyDataEnd passed it to the caller and cleared the field. The check keeps the caller's
// reference from being dropped in the second case.
void FreeVerifyContext(PDFVerifyContext* p) {
  if (p->pVerifier != nullptr)
    p->pVerifier->Release();
  if (p->pCertificate != nullptr)
    p->pCertificate->Release();
  delete p;
}

// Accepts a half-built context: NewHashContext calls it with pHash still null when the digest
// stream could not be allocated.
void FreeHashContext(PDFHashContext* p) {
  if (p->pHash != nullptr)
    p->pHash->Release();
  if (p->pCertificate != nullptr)
    p->pCertificate->Release();
  delete p;
}

// A hash context over a new digest stream; the certificate's reference
// (when given) passes to the context.
DWORD NewHashContext(const PDFCryptoServices& s, DWORD dwHashId, const BYTE* pSBox, IPKICertificate* pCertificate,
                     void** ppContext) {
  auto* p = new (std::nothrow) PDFHashContext;
  if (p == nullptr) {
    // The certificate's reference was passed in with the call, so it is dropped even when no
    // context could be made. Callers therefore never release it themselves after a failure.
    if (pCertificate != nullptr)
      pCertificate->Release();
    return PDF_ERROR_MEMORY;
  }
  // The PDF id is kept, not the XML one given to the stream, because HashFinal derives the digest
  // length from it through PDFHashSize.
  p->dwHashId = dwHashId;
  p->pCertificate = pCertificate;
  p->pHash = new (std::nothrow) CAXMLHash(s, XMLHashOfPDFHash(dwHashId), pSBox);
  // The context already owns the certificate here, so freeing the context also drops that
  // reference; a separate release would drop it twice.
  if (p->pHash == nullptr) {
    FreeHashContext(p);
    return PDF_ERROR_MEMORY;
  }
  *ppContext = p;
  return PDF_OK;
}

// Hands out an adapter blob as docseal's data and length.
void HandOut(AdapterBlob& blob, BYTE** ppbData, DWORD* pcbData) {
  // Release takes the buffer out of the wrapper, so its ownership moves to docseal, which returns
  // it through FreeMemory. The length pointer may be null, as ReencodeSignedData passes it after
  // storing the length itself.
  const Blob b = blob.Release();
  *ppbData = b.data;
  if (pcbData != nullptr)
    *pcbData = b.length;
}

}  // namespace

// Works on an untyped pointer because each context struct has PDFContextHeader as its first
// member, so the header can be read before the real type is known. A new context kind needs that
// same layout and its own case in the switch.
void FreePDFContext(void* pContext) {
  auto* pHeader = static_cast<PDFContextHeader*>(pContext);
  if (pHeader == nullptr || pHeader->qwMarker != PDF_CONTEXT_MARKER)
    return;
  switch (pHeader->qwKind) {
    case PDF_CONTEXT_SIGN: FreeSignContext(reinterpret_cast<PDFSignContext*>(pHeader)); break;
    case PDF_CONTEXT_VERIFY: FreeVerifyContext(reinterpret_cast<PDFVerifyContext*>(pHeader)); break;
    case PDF_CONTEXT_HASH: FreeHashContext(reinterpret_cast<PDFHashContext*>(pHeader)); break;
    // An unknown kind is not deleted: without the real type neither its references nor its size
    // are known.
    default: break;
  }
}

// Takes over the reference to pDecoded whatever the outcome: it is released on a bad argument or
// lack of memory, and belongs to the context afterwards. The signature bytes may be null only when
// pDecoded is given.
DWORD BeginPDFVerifyContext(const BYTE* pbSignature, DWORD cbSignature, IPKISignedData* pDecoded, DWORD dwOption,
                            void** ppContext) {
  if ((pbSignature == nullptr && pDecoded == nullptr) || ppContext == nullptr) {
    if (pDecoded != nullptr)
      pDecoded->Release();
    return PDF_ERROR_BAD_ARGUMENT;
  }
  auto* p = new (std::nothrow) PDFVerifyContext;
  if (p == nullptr) {
    if (pDecoded != nullptr)
      pDecoded->Release();
    return PDF_ERROR_MEMORY;
  }
  // Stored before the begin step so that a failure there releases the decoded object along with
  // the context. The begin call then gets a null signature and finds the decoded object through
  // the same pVerifier field.
  p->pVerifier = pDecoded;
  const Blob signature = SignatureBlob(pbSignature, cbSignature);
  // The option asks for a check without going online.
  const DWORD r = VerifyDataStreamBegin(pDecoded != nullptr ? nullptr : &signature, &p->pCertificate,
                                        &p->dwIsTimeStamp, &p->time, &p->pVerifier, 0, nullptr,
                                        dwOption != 0 ? 1 : 0, 0);
  // The caller's ppContext is written only after the begin step succeeds, so a failed call leaves
  // it as it was and there is nothing for the caller to free.
  if (r != 0) {
    FreeVerifyContext(p);
    return OVErrorToPDF(r);
  }
  *ppContext = p;
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetVersion() { return PDF_CRYPTO_PROVIDER_VERSION; }

// Gives back a buffer handed out by this provider to the formats library that allocated it. A null
// pointer, or a provider without formats, still returns PDF_OK.
DWORD CAPDFCryptoProvider::FreeMemory(BYTE* pbData, DWORD cbData) {
  if (pbData != nullptr && m_s.pFormats != nullptr) {
    Blob b = {cbData, pbData};
    m_s.pFormats->FreeBlob(&b);
  }
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::CheckDataStruct(const BYTE* pbData, DWORD cbData, ULONGLONG* pqwHeader, DWORD* pdwTag,
                                           DWORD* pdwConstructed, ULONGLONG* pqwContent) {
  if (pbData == nullptr || cbData == 0)
    return PDF_ERROR_BAD_ARGUMENT;
  if (m_s.pFormats == nullptr)
    return PDF_ERROR_FORMATS;
  const Blob data = SignatureBlob(pbData, cbData);
  // The formats call reports this value too, but the slot has no parameter for it, so it is
  // dropped.
  DWORD dwIndefinite = 0;
  return m_s.pFormats->CheckDataStruct(&data, pqwHeader, pdwTag, pdwConstructed, &dwIndefinite, pqwContent)
             ? PDF_OK
             : PDF_ERROR_FORMATS;
}

// The CMS as the formats library writes it again: the signed data, raw or
// inside its ContentInfo, decoded and encoded once more.
DWORD CAPDFCryptoProvider::ReencodeSignedData(const BYTE* pbData, DWORD cbData, BYTE** ppbOut, DWORD* pcbOut) {
  if (pbData == nullptr || cbData == 0)
    return PDF_ERROR_BAD_ARGUMENT;
  SPKIFormats* pFormats = m_s.pFormats;
  if (pFormats == nullptr)
    return PDF_ERROR_MEMORY;
  const Blob data = SignatureBlob(pbData, cbData);
  RefHolder<IPKISignedData> signedData;
  // The first argument selects between the two accepted forms. The second decoding runs only when
  // the first one fails, and the call ends with PDF_ERROR_FORMATS only when both do.
  if (!pFormats->DecodeSignedDataAny(0, &data, signedData.out(), nullptr, nullptr) &&
      !pFormats->DecodeSignedDataAny(1, &data, signedData.out(), nullptr, nullptr))
    return PDF_ERROR_FORMATS;
  AdapterBlob out(pFormats);
  if (!pFormats->EncodeObject(signedData.get(), &out.b))
    return PDF_ERROR_FORMATS;
  // Read before HandOut takes the blob out of the wrapper. Both outputs are optional, so a caller
  // can ask for the length alone; the encoded bytes then stay with the wrapper.
  if (pcbOut != nullptr)
    *pcbOut = out.b.length;
  if (ppbOut != nullptr)
    HandOut(out, ppbOut, nullptr);
  return PDF_OK;
}

// The object is cast to a certificate without a check, so callers may pass only IPKICertificate
// pointers, such as those from GetSignerCertificate or VerifyDataEnd.
DWORD CAPDFCryptoProvider::EncodeObject(void* pObject, BYTE** ppbOut, DWORD* pcbOut) {
  if (pObject == nullptr || ppbOut == nullptr || pcbOut == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  if (m_s.pFormats == nullptr)
    return PDF_ERROR_GENERAL;
  AdapterBlob out(m_s.pFormats);
  if (!m_s.pFormats->EncodeObject(static_cast<IPKICertificate*>(pObject), &out.b))
    return PDF_ERROR_GENERAL;
  HandOut(out, ppbOut, pcbOut);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::SignDataBegin(const PDFSignerKeyInfo* pKeyInfo, void** ppContext) {
  if (pKeyInfo == nullptr || ppContext == nullptr || pKeyInfo->pPrivateKey == nullptr ||
      pKeyInfo->pCertificate == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  auto* p = new (std::nothrow) PDFSignContext;
  if (p == nullptr)
    return PDF_ERROR_MEMORY;
  p->pKey = static_cast<IPKIPrivateKey*>(pKeyInfo->pPrivateKey);
  // The context takes its own references, so the caller may release the key and the certificate as
  // soon as this returns. FreeSignContext drops both again on each failure below.
  p->pKey->AddRef();
  p->pCertificate = static_cast<IPKICertificate*>(pKeyInfo->pCertificate);
  p->pCertificate->AddRef();
  p->dwKeyType = pKeyInfo->dwKeyType;
  // A larger value is lowered to PDF_SIGN_TYPE_TIMESTAMP rather than refused. The type is not used
  // until SignDataEnd passes it to the closing step.
  p->dwSignType = std::min<DWORD>(pKeyInfo->dwSignType, PDF_SIGN_TYPE_TIMESTAMP);
  DWORD r = 0;
  switch (p->dwKeyType) {
    case PDF_KEY_ECDSA: r = SignDataECDSAStreamBegin(p->pKey, p->pCertificate, &p->pStreamSigner); break;
    case PDF_KEY_RSA: r = SignDataRSAStreamBegin(p->pKey, p->pCertificate, &p->pStreamSigner); break;
    case PDF_KEY_DSTU4145: {
      DWORD dwHashId = pKeyInfo->dwHashId;
      // The dwHashId field is trusted to hold a value only from record version 3 on; for a lower
      // version the value read above is replaced.
      if (pKeyInfo->dwVersion < 3) {
        // Older records name no hash: the certificate's, DSTU 7564 of 256
        // bits for every DSTU 7564 code.
        DWORD code = 0, size = 0;
        if (m_s.pFormats == nullptr || !m_s.pFormats->GetCertificateHashAlgorithm(p->pCertificate, &code, &size)) {
          FreeSignContext(p);
          return PDF_ERROR_FORMATS;
        }
        // Code 1 gives GOST 34.311, and code 8 gives PDF_HASH_DSTU7564_256 just as 7 and 9 do.
        // Code 2 gives 0, which matches neither branch below and ends in PDF_ERROR_UNSUPPORTED.
        dwHashId = code == kPDFGOST34311HashCode ? PDF_HASH_GOST34311
                   : code >= 7 && code <= 9   ? PDF_HASH_DSTU7564_256
                                              : 0;
      }
      // The kind and size chosen here are kept in the context because SignDataEnd must pass the
      // same pair to SignDataStreamEnd that the stream was begun with. For GOST 34.311 the size
      // stays 0.
      if (dwHashId == PDF_HASH_GOST34311) {
        p->qwHashKind = 1;
      } else if (dwHashId >= PDF_HASH_DSTU7564_256 && dwHashId <= PDF_HASH_DSTU7564_512) {
        p->qwHashKind = 3;
        p->dwHashSize = PDFHashSize(dwHashId);
      } else {
        FreeSignContext(p);
        return PDF_ERROR_UNSUPPORTED;
      }
      r = SignDataStreamBegin(p->pKey, p->pCertificate, &p->pStreamSigner, p->qwHashKind, p->dwHashSize);
      break;
    }
    default: FreeSignContext(p); return PDF_ERROR_UNSUPPORTED;
  }
  // One exit for the three begin calls. The context is handed out only after success, so docseal
  // never holds one whose signer did not start.
  if (r != 0) {
    FreeSignContext(p);
    return OVErrorToPDF(r);
  }
  *ppContext = p;
  return PDF_OK;
}

// A failing step consumes the context, so docseal must not call SignDataEnd or FreeContext on it
// afterwards. A bad argument, such as null data, is different: it returns before the context is
// touched and leaves it usable.
DWORD CAPDFCryptoProvider::SignDataContinue(void* pContext, const BYTE* pbData, DWORD cbData) {
  auto* p = PDFContextOfKind<PDFSignContext>(pContext, PDF_CONTEXT_SIGN);
  if (p == nullptr || p->pStreamSigner == nullptr || pbData == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  const Blob data = SignatureBlob(pbData, cbData);
  DWORD r = 0;
  switch (p->dwKeyType) {
    case PDF_KEY_DSTU4145: r = SignDataStreamContinue(p->pStreamSigner, &data); break;
    case PDF_KEY_RSA: r = SignDataRSAStreamContinue(p->pStreamSigner, &data); break;
    case PDF_KEY_ECDSA: r = SignDataECDSAStreamContinue(p->pStreamSigner, &data); break;
    // SignDataBegin lets through only the three key types above, so this is reached only if a type
    // is added there and not here.
    default: FreeSignContext(p); return PDF_ERROR_UNSUPPORTED;
  }
  if (r != 0) {
    FreeSignContext(p);
    return OVErrorToPDF(r);
  }
  return PDF_OK;
}

// Closes the signature and ends the context on success and failure alike; only a bad argument
// leaves it alive. The key and certificate held since SignDataBegin are needed again here, which
// is why the context keeps them.
DWORD CAPDFCryptoProvider::SignDataEnd(void* pContext, BYTE** ppbSignature, DWORD* pcbSignature) {
  auto* p = PDFContextOfKind<PDFSignContext>(pContext, PDF_CONTEXT_SIGN);
  if (p == nullptr || p->pStreamSigner == nullptr || ppbSignature == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  AdapterBlob out(m_s.pFormats);
  DWORD r = 0;
  switch (p->dwKeyType) {
    case PDF_KEY_DSTU4145:
      r = SignDataStreamEnd(p->pStreamSigner, p->pKey, p->pCertificate, &out.b, TRUE, p->dwSignType, TRUE, TRUE,
                            p->qwHashKind, p->dwHashSize);
      break;
    case PDF_KEY_RSA:
      r = SignDataRSAStreamEnd(p->pStreamSigner, p->pKey, p->pCertificate, &out.b, TRUE, p->dwSignType, TRUE, TRUE);
      break;
    case PDF_KEY_ECDSA:
      r = SignDataECDSAStreamEnd(p->pStreamSigner, p->pKey, p->pCertificate, &out.b, TRUE, p->dwSignType, TRUE,
                                 TRUE);
      break;
    // The type is refused through the ordinary error path, so the context is still freed below and
    // the code goes through OVErrorToPDF like the others.
    default: r = 65534; break;
  }
  // Freed before the result is examined, so both outcomes share one release. The signature is
  // unaffected because it lies in the out blob and not in the context.
  FreeSignContext(p);
  if (r != 0)
    return OVErrorToPDF(r);
  HandOut(out, ppbSignature, pcbSignature);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::VerifyDataBegin(const BYTE* pbSignature, DWORD cbSignature, void** ppContext) {
  return VerifyDataBeginEx(pbSignature, cbSignature, ppContext, 0);
}

DWORD CAPDFCryptoProvider::VerifyDataContinue(void* pContext, const BYTE* pbData, DWORD cbData) {
  auto* p = PDFContextOfKind<PDFVerifyContext>(pContext, PDF_CONTEXT_VERIFY);
  // The begin step supplies the signer's certificate, so a context without one is refused before
  // any data reaches the verifier.
  if (p == nullptr || p->pVerifier == nullptr || p->pCertificate == nullptr || pbData == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  const Blob data = SignatureBlob(pbData, cbData);
  if (const DWORD r = VerifyDataStreamContinue(p->pVerifier, &data)) {
    FreeVerifyContext(p);
    return OVErrorToPDF(r);
  }
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::VerifyDataEnd(void* pContext, PDFVerifyResult* pResult) {
  auto* p = PDFContextOfKind<PDFVerifyContext>(pContext, PDF_CONTEXT_VERIFY);
  if (p == nullptr || p->pVerifier == nullptr || p->pCertificate == nullptr || pResult == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  // The result record is written only after this check succeeds, so a failed verification leaves
  // pResult untouched and consumes the context.
  if (const DWORD r = VerifyDataStreamEnd(p->pVerifier)) {
    FreeVerifyContext(p);
    return OVErrorToPDF(r);
  }
  // Must come before the certificate is handed over below, because filling the record reads
  // p->pCertificate. A record that cannot be filled gets isFilled 0 and the verification still
  // returns PDF_OK.
  if (pResult->pSignInfo != nullptr && m_s.pFormats != nullptr) {
    auto* pInfo = static_cast<OrvelSignInfo*>(pResult->pSignInfo);
    pInfo->isFilled =
        m_s.pFormats->FillSignInfo(pInfo, p->pCertificate, TRUE, p->dwIsTimeStamp != 0 ? TRUE : FALSE, &p->time)
            ? 1
            : 0;
  }
  if (pResult->ppCertificate != nullptr) {
    *pResult->ppCertificate = p->pCertificate;
    // The context's reference becomes the caller's, to be dropped through ReleaseObject. Without
    // the clearing, FreeVerifyContext would release it under the caller. When no certificate is
    // asked for, the context drops it as usual.
    p->pCertificate = nullptr;
  }
  FreeVerifyContext(p);
  return PDF_OK;
}

// For a context that is given up midway. One that was ended, or that a failing step consumed, is
// already deleted and must not come here, since reading its header would touch freed memory.
DWORD CAPDFCryptoProvider::FreeContext(void* pContext) {
  if (pContext == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  FreePDFContext(pContext);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetSignerCertificate(const BYTE* pbSignature, DWORD cbSignature, void** ppCertificate) {
  if (pbSignature == nullptr || ppCertificate == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  const Blob signature = SignatureBlob(pbSignature, cbSignature);
  IPKICertificate* pCertificate = nullptr;
  // On success the reference obtained here passes to the caller, who drops it with ReleaseObject;
  // on failure ppCertificate is not written.
  if (const DWORD r = GetSignedDataSignerCertificate(&signature, &pCertificate, 0, nullptr))
    return OVErrorToPDF(r);
  *ppCertificate = pCertificate;
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetSignType(const BYTE* pbSignature, DWORD cbSignature, DWORD* pdwSignType) {
  if (pbSignature == nullptr || pdwSignType == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  if (m_s.Scope == nullptr)
    return PDF_ERROR_GENERAL;
  // A new scope is taken for each call and kept in a local until the end, as the validation
  // sources below are made from it.
  const OperationScope scope = m_s.Scope();
  const Blob signature = SignatureBlob(pbSignature, cbSignature);
  ULONGLONG qwType = 0;
  if (const DWORD r = GetSignedDataSignType(ValidationSourcesOf(scope), 0, &signature, &qwType, nullptr))
    return OVErrorToPDF(r);
  *pdwSignType = static_cast<DWORD>(qwType);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetSignTimeInfo(const BYTE* pbSignature, DWORD cbSignature, PDFTimeInfo* pTimeInfo) {
  if (pbSignature == nullptr || pTimeInfo == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  const Blob signature = SignatureBlob(pbSignature, cbSignature);
  uint32_t dwAvailable = 0, dwIsTimeStamp = 0, dwVerified = 0;
  SYSTEMTIME time = {};
  // Both time queries finish before pTimeInfo is written, so a failure of either leaves the
  // caller's record unchanged instead of half filled.
  if (const DWORD r = GetSignerTime(&signature, &dwIsTimeStamp, &time, 0, &dwAvailable, nullptr, &dwVerified))
    return OVErrorToPDF(r);
  uint32_t dwStampAvailable = 0, dwStampVerified = 0;
  SYSTEMTIME stamp = {};
  if (const DWORD r =
          GetSignerSignatureTimeStamp(&signature, 0, nullptr, &dwStampAvailable, &stamp, nullptr, &dwStampVerified))
    return OVErrorToPDF(r);
  pTimeInfo->bTimeAvailable = dwAvailable;
  pTimeInfo->bTimeIsTimeStamp = dwIsTimeStamp;
  pTimeInfo->stSigningTime = time;
  pTimeInfo->bSignatureTimeStampAvailable = dwStampAvailable;
  pTimeInfo->stSignatureTimeStamp = stamp;
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::VerifyDataBeginEx(const BYTE* pbSignature, DWORD cbSignature, void** ppContext,
                                             DWORD dwOption) {
  if (pbSignature == nullptr || ppContext == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  return BeginPDFVerifyContext(pbSignature, cbSignature, nullptr, dwOption, ppContext);
}

// Frees the elements, then the pointer array and the length array, all of which must come from the
// formats library. With a count of 0 the two arrays are still freed. The count must not exceed the
// number of elements in ppbData.
DWORD CAPDFCryptoProvider::FreeMemoryArray(DWORD dwCount, BYTE** ppbData, DWORD* pcbData) {
  SPKIFormats* pFormats = m_s.pFormats;
  if (pFormats == nullptr)
    return PDF_OK;
  if (ppbData != nullptr) {
    for (DWORD i = 0; i < dwCount; ++i) {
      if (ppbData[i] != nullptr)
        pFormats->FreeMemory(ppbData[i]);
      // Null elements are skipped, so an array that was only partly filled can be released too.
      ppbData[i] = nullptr;
    }
    pFormats->FreeMemory(ppbData);
  }
  if (pcbData != nullptr)
    pFormats->FreeMemory(pcbData);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetValidationData(void* pCertificate, const BYTE* pbSignature, DWORD cbSignature,
                                             PDFCP_OUT_ARRAY(Certificate), PDFCP_OUT_ARRAY(Response)) {
  return GetValidationDataEx(pCertificate, pbSignature, cbSignature, pdwCertificateCount, pppbCertificate,
                             ppcbCertificate, pdwResponseCount, pppbResponse, ppcbResponse, 0);
}

// The validation-data slots forward to their bodies (PDFValidationData.h).
DWORD CAPDFCryptoProvider::VerifyDataBeginWithValidationData(const BYTE* pbSignature, DWORD cbSignature,
                                                             PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response),
                                                             void** ppContext, DWORD dwOption) {
  // The leading :: is needed: inside the class the plain name finds this member first, and its
  // parameters do not match. The call also passes the provider itself, which the other forwarded
  // steps do not take.
  return ::VerifyDataBeginWithValidationData(m_s, *this, pbSignature, cbSignature, dwCertificateCount,
                                             ppbCertificate, pcbCertificate, dwResponseCount, ppbResponse,
                                             pcbResponse, ppContext, dwOption);
}

DWORD CAPDFCryptoProvider::GetSignTypeWithValidationData(const BYTE* pbSignature, DWORD cbSignature,
                                                         PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response),
                                                         DWORD* pdwSignType) {
  // The plain form is the extended one with no time-stamp tokens, given as a count of 0 and two
  // null arrays.
  return GetSignTypeWithValidationDataEx(pbSignature, cbSignature, dwCertificateCount, ppbCertificate,
                                         pcbCertificate, dwResponseCount, ppbResponse, pcbResponse, 0, nullptr,
                                         nullptr, pdwSignType);
}

// Chooses the digest from the certificate's key kind and returns a context that HashUpdate and
// HashFinal accept. The caller's reference is not consumed: the holder gets its own through
// QueryInterface and releases it on each early return.
DWORD CAPDFCryptoProvider::CreateHashContextForCertificate(void* pCertificate, void** ppContext) {
  if (pCertificate == nullptr || ppContext == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  SPKIFormats* pFormats = m_s.pFormats;
  if (pFormats == nullptr)
    return PDF_ERROR_FORMATS;
  RefHolder<IPKICertificate> certificate;
  if (static_cast<IPKICertificate*>(pCertificate)->QueryInterface(PKI_IID_CERTIFICATE, certificate.outVoid()) != 0 ||
      !certificate)
    return PDF_ERROR_FORMATS;
  uint32_t kind = 0;
  if (!pFormats->GetCertificateKeyKind(certificate.get(), &kind))
    return PDF_ERROR_FORMATS;
  DWORD dwHashId = 0;
  BYTE sbox[64] = {};
  // Stays null for each hash except GOST 34.311, the one case here that reads an S-box from the
  // certificate.
  const BYTE* pSBox = nullptr;
  switch (kind) {
    case PKI_KEY_ECDSA:
      // The hash follows the size reported for the key, so 384 gives SHA-384. A size outside these
      // five is an error and is not rounded to a neighbour.
      switch (pFormats->ECDSAHashBits(certificate.get())) {
        case 160: dwHashId = PDF_HASH_SHA1; break;
        case 224: dwHashId = PDF_HASH_SHA224; break;
        case 256: dwHashId = PDF_HASH_SHA256; break;
        case 384: dwHashId = PDF_HASH_SHA384; break;
        case 512: dwHashId = PDF_HASH_SHA512; break;
        default: return PDF_ERROR_FORMATS;
      }
      break;
    case PKI_KEY_RSA:
      // A 160-bit digest for the key's modulus size means SHA-1; any other answer selects SHA-256,
      // so no longer hash is chosen for RSA.
      dwHashId = spkicms::RSADigestBits(spkicms::CertificateRSABits(certificate.get())) == 160 ? PDF_HASH_SHA1 : PDF_HASH_SHA256;
      break;
    case PKI_KEY_NATIONAL: {
      DWORD code = 0, size = 0;
      if (!pFormats->GetCertificateHashAlgorithm(certificate.get(), &code, &size))
        return PDF_ERROR_FORMATS;
      // Every code but GOST 34.311 selects the 256-bit DSTU 7564 digest, whatever size was
      // reported.
      if (code != kPDFGOST34311HashCode) {
        dwHashId = PDF_HASH_DSTU7564_256;
        break;
      }
      // The other certificate parameters are not wanted, so null is passed for them and only the
      // 64-byte S-box is filled.
      if (!pFormats->GetCertificateKeyParameters(certificate.get(), nullptr, nullptr, nullptr, nullptr, nullptr, sbox))
        return PDF_ERROR_FORMATS;
      dwHashId = PDF_HASH_GOST34311;
      pSBox = sbox;
      break;
    }
    default: return PDF_ERROR_UNSUPPORTED;
  }
  // Detach gives up the holder's reference to the new context. NewHashContext drops it if it
  // fails, so nothing is left to release here.
  return NewHashContext(m_s, dwHashId, pSBox, certificate.Detach(), ppContext);
}

DWORD CAPDFCryptoProvider::HashUpdate(void* pContext, const BYTE* pbData, DWORD cbData) {
  auto* p = PDFContextOfKind<PDFHashContext>(pContext, PDF_CONTEXT_HASH);
  if (p == nullptr || p->pHash == nullptr || pbData == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  // As with the signing steps, a failed update consumes the context, while null data is refused
  // and leaves it usable.
  if (p->pHash->Update(pbData, cbData) != XML_OK) {
    FreeHashContext(p);
    return PDF_ERROR_FORMATS;
  }
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::HashFinal(void* pContext, BYTE** ppbHash, DWORD* pcbHash) {
  auto* p = PDFContextOfKind<PDFHashContext>(pContext, PDF_CONTEXT_HASH);
  if (p == nullptr || p->pHash == nullptr || ppbHash == nullptr || pcbHash == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  // Taken while the context still exists, since it is freed before the length is needed. The
  // 64-byte buffer below fits the longest digest, 512 bits.
  const DWORD size = PDFHashSize(p->dwHashId);
  if (size == 0) {
    FreeHashContext(p);
    return PDF_ERROR_UNSUPPORTED;
  }
  // Nothing fed yet is the digest of nothing.
  static const BYTE s_empty = 0;
  BYTE digest[64];
  const bool bDone = p->pHash->Update(&s_empty, 0) == XML_OK && p->pHash->Final(digest, sizeof digest) == XML_OK;
  // The context is finished whether or not the digest succeeded, so a later failure to allocate
  // the output cannot be retried with HashFinal.
  FreeHashContext(p);
  if (!bDone)
    return PDF_ERROR_FORMATS;
  AdapterBlob out(m_s.pFormats);
  if (m_s.pFormats == nullptr || !m_s.pFormats->AllocBlob(&out.b, size))
    return PDF_ERROR_MEMORY;
  // The digest is copied into memory of the formats library so that docseal can return it through
  // FreeMemory like any other output. The local copy is wiped once it has been copied.
  memcpy(out.b.data, digest, size);
  ov::SecureWipe(digest, sizeof digest);
  HandOut(out, ppbHash, pcbHash);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetTimeStamp(const PDFSignerKeyInfo* pKeyInfo, const BYTE* pbHash, DWORD cbHash,
                                        DWORD dwValueA, DWORD dwValueB, BYTE** ppbToken, DWORD* pcbToken) {
  // The range 1 to 64 for cbHash is what keeps the copy into the 64-byte buffer below within
  // bounds.
  if (pKeyInfo == nullptr || pbHash == nullptr || ppbToken == nullptr || pcbToken == nullptr ||
      pKeyInfo->pCertificate == nullptr || cbHash == 0 || cbHash > 64)
    return PDF_ERROR_BAD_ARGUMENT;
  if (m_s.Scope == nullptr)
    return PDF_ERROR_GENERAL;
  const OperationScope scope = m_s.Scope();
  if (scope.pFormats == nullptr)
    return PDF_ERROR_GENERAL;
  const ValidationSources src = ValidationSourcesOf(scope);
  auto* pCertificate = static_cast<IPKICertificate*>(pKeyInfo->pCertificate);
  // The SHA forms read a 64-byte field.
  BYTE hash64[64] = {};
  // Shorter digests leave zeros at the end. A 32-byte hash fills the first half, and the calls get
  // its true length as 8 * 32 = 256 bits.
  memcpy(hash64, pbHash, cbHash);
  const BOOL bCheckServer = dwValueA != 0 ? TRUE : FALSE;
  const BOOL bWithServerCertificate = dwValueB != 0 ? TRUE : FALSE;
  AdapterBlob token(scope.pFormats);
  DWORD r = 0;
  switch (pKeyInfo->dwKeyType) {
    case PDF_KEY_ECDSA:
      r = GetTimeStampTokenSHAForECDSA(src, pCertificate, 8 * cbHash, hash64, &token.b, nullptr, bCheckServer, nullptr,
                                       nullptr, bWithServerCertificate, nullptr);
      break;
    case PDF_KEY_RSA:
      r = GetTimeStampTokenSHA(src, pCertificate, 8 * cbHash, hash64, &token.b, nullptr, bCheckServer, nullptr,
                               nullptr, bWithServerCertificate, nullptr);
      break;
    case PDF_KEY_DSTU4145:
      // The version is tested first because dwHashId counts only from version 3 on, as in
      // SignDataBegin. The 3 passed below is the same DSTU 7564 kind as qwHashKind there. Other
      // records fall to GOST 34.311, whose call takes no length, so anything but 32 bytes is
      // refused first.
      if (pKeyInfo->dwVersion >= 3 && pKeyInfo->dwHashId >= PDF_HASH_DSTU7564_256 &&
          pKeyInfo->dwHashId <= PDF_HASH_DSTU7564_512)
        r = GetTimeStampToken(src, pCertificate, 3, cbHash, pbHash, &token.b, nullptr, bCheckServer, nullptr, nullptr,
                              bWithServerCertificate, nullptr);
      else if (cbHash != 32)
        return PDF_ERROR_BAD_ARGUMENT;
      else
        r = GetTimeStampTokenGOST34311(src, pCertificate, pbHash, &token.b, nullptr, bCheckServer, nullptr, nullptr,
                                       bWithServerCertificate, nullptr);
      break;
    default: return PDF_ERROR_UNSUPPORTED;
  }
  // The token is handed out only on success; until then it belongs to the local wrapper, and the
  // output pointers stay untouched.
  if (r != 0)
    return OVErrorToPDF(r);
  HandOut(token, ppbToken, pcbToken);
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::VerifyTimeStampToken(const BYTE* pbHash, DWORD cbHash, const BYTE* pbToken, DWORD cbToken,
                                                PDFCP_ARRAY(Certificate), DWORD dwOption) {
  // The leading :: reaches the free function of the same name, which gets the provider's services
  // as its first argument.
  return ::VerifyTimeStampToken(m_s, pbHash, cbHash, pbToken, cbToken, dwCertificateCount, ppbCertificate,
                                pcbCertificate, dwOption);
}

DWORD CAPDFCryptoProvider::GetTimeStampCertificate(const BYTE* pbToken, DWORD cbToken, PDFCP_ARRAY(Certificate),
                                                   void** ppCertificate) {
  return ::GetTimeStampCertificate(m_s, pbToken, cbToken, dwCertificateCount, ppbCertificate, pcbCertificate,
                                   ppCertificate);
}

DWORD CAPDFCryptoProvider::ReleaseObject(void* pObject) {
  // The provider hands out certificates only.
  if (pObject != nullptr)
    static_cast<IPKICertificate*>(pObject)->Release();
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::GetSignTypeWithValidationDataEx(const BYTE* pbSignature, DWORD cbSignature,
                                                           PDFCP_ARRAY(Certificate), PDFCP_ARRAY(Response),
                                                           PDFCP_ARRAY(Token), DWORD* pdwSignType) {
  return ::GetSignTypeWithValidationDataEx(m_s, pbSignature, cbSignature, dwCertificateCount, ppbCertificate,
                                           pcbCertificate, dwResponseCount, ppbResponse, pcbResponse, dwTokenCount,
                                           ppbToken, pcbToken, pdwSignType);
}

DWORD CAPDFCryptoProvider::GetValidationDataEx(void* pCertificate, const BYTE* pbSignature, DWORD cbSignature,
                                               PDFCP_OUT_ARRAY(Certificate), PDFCP_OUT_ARRAY(Response),
                                               DWORD dwOption) {
  return ::GetValidationDataEx(m_s, pCertificate, pbSignature, cbSignature, pdwCertificateCount, pppbCertificate,
                               ppcbCertificate, pdwResponseCount, pppbResponse, ppcbResponse, dwOption);
}

DWORD CAPDFCryptoProvider::GetSignedDataHashAlgorithm(const BYTE* pbSignature, DWORD cbSignature, DWORD* pdwHashId) {
  if (pbSignature == nullptr || pdwHashId == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  SPKIFormats* pFormats = m_s.pFormats;
  if (pFormats == nullptr)
    return PDF_ERROR_FORMATS;
  const Blob signature = SignatureBlob(pbSignature, cbSignature);
  RefHolder<IPKISignedData> signedData;
  // Only the first signer is looked at, here and by index 0 below, so a signature with several
  // signers reports the hash of that one.
  if (!pFormats->DecodeSignedDataWithFirstSigner(&signature, signedData.out()) || !signedData)
    return PDF_ERROR_FORMATS;
  // The size is brought to bytes before the lookup. Kind 2 with 256 becomes 256 / 8 = 32, while a
  // national digest of 32 bytes is passed on as 32.
  DWORD kind = 0, size = 0;
  if (!pFormats->GetSignerDigestInfoByIndex(signedData.get(), 0, nullptr, TRUE, &kind, &size))
    return PDF_ERROR_FORMATS;
  if (kind < 1 || kind > 3)
    return PDF_ERROR_UNSUPPORTED;
  // The adapter gives a SHA digest's size in bits, the national ones' in bytes.
  const DWORD dwHashId = HashIdFromKind(kind, kind == 2 ? size / 8 : size);
  // A known kind with a size that matches no hash id gives 0 and is refused, leaving pdwHashId
  // unwritten.
  if (dwHashId == 0)
    return PDF_ERROR_UNSUPPORTED;
  *pdwHashId = dwHashId;
  return PDF_OK;
}

DWORD CAPDFCryptoProvider::CreateHashContext(DWORD dwHashId, void** ppContext) {
  if (ppContext == nullptr)
    return PDF_ERROR_BAD_ARGUMENT;
  // Checked before allocation because NewHashContext maps the id again without testing the result,
  // and would build a stream for hash 0.
  if (XMLHashOfPDFHash(dwHashId) == 0)
    return PDF_ERROR_UNSUPPORTED;
  // GOST 34.311 without a certificate runs under the library's default S-box.
  return NewHashContext(m_s, dwHashId, nullptr, nullptr, ppContext);
}

// DVCS requests and responses: the DVCS objects of the formats library
// inside a SignedData signed with a national key. The values are the
// library's DER elements, passed through untouched.

#include <cstring>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

// Builds, signs, verifies and takes apart DVCS requests and responses carried as the content of a
// SignedData. The making side fills a library object, encodes it and hands the bytes to
// SignEncodedContent; a response can also be built in steps, with CreateDVCSResponse, then
// AddDVCSResponseItem, then SignDVCSResponse. The reading side decodes the SignedData first and
// then asks it separately for the signer, the signature check and the content. Reading the content
// does not verify the signature, so a caller who needs both must call both.
constexpr const char* kDVCSRequestData = "1.2.840.113549.1.9.16.1.7";
constexpr const char* kDVCSResponseData = "1.2.840.113549.1.9.16.1.8";

// The encapsulated content, present and of exactly this type, decoded as a
// new object of the class; other content is refused before anything
// decodes it.
template <class T>
bool ContentObject(SPKIFormats* pFormats, IPKISignedData* pSignedData, const char* pszType, DWORD dwClass,
                   DWORD dwIid, PKIRef<T>& object) {
  BOOL present = FALSE;
  char type[128] = {};
  Blob content = {0, nullptr};
  IPKIFormatsLibrary* library = pFormats->GetPKIInterface();
  // present is tested apart from the return code, because the call can succeed and still report
  // that there is no content. GetContent comes last, so a refusal before it leaves no blob to
  // release.
  if (!library || pSignedData->HasContent(&present) != 0 || !present ||
      pSignedData->GetContentType(type, sizeof type) != 0 || strcmp(type, pszType) != 0 ||
      pSignedData->GetContent(&content) != 0)
    return false;
  // The outcome is kept in ok rather than returned at once, so that the content blob is released
  // also when the object could not be created or did not decode.
  bool ok = library->CreateInstance(dwClass, dwIid, object.outVoid()) == 0 && object &&
            object->Decode(&content) == 0;
  pFormats->FreeBlob(&content);
  return ok;
}

}  // namespace

// Takes over pContent: the blob is freed whether signing succeeds or fails, so callers pass the
// result of Encode and must not use or free it afterwards.
BOOL SPKIFormats::SignEncodedContent(LPCSTR pszContentType, Blob* pContent, IPKIPrivateKey* pKey,
                                     IPKICertificate* pCertificate, Blob* pOut) {
  PKIRef<IPKISignedData> sd;
  BOOL ok = CreateSignedData(pszContentType, pContent, nullptr, FALSE, pKey, pCertificate, sd.out()) &&
            EncodeSignedData(sd.get(), pKey, pCertificate, pOut);
  FreeBlob(pContent);
  return ok;
}

// The kind of the certificate's public key selects the verification routine, and a kind without a
// case is refused. bAnyNationalHash matters only for national keys: when it is FALSE the preset
// hash kind 1 and length 32 stay, and the signer is not asked for its digest.
BOOL SPKIFormats::VerifySignerByKeyKind(IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                                        BOOL bAnyNationalHash) {
  DWORD kind = 0;
  if (pCertificate->GetPublicKeyKind(&kind) != 0) return FALSE;
  // As a DWORD this is 0xFFFFFFFF; it is passed where the calls below take a signer index.
  const DWORD anySigner = (DWORD)-1;
  switch (kind) {
    case PKI_KEY_ECDSA:
      return VerifySignerWithDataECDSA(pSignedData, anySigner, nullptr, pCertificate, nullptr);
    case PKI_KEY_RSA:
      return VerifySignerWithDataRSA(pSignedData, anySigner, nullptr, pCertificate, nullptr);
    case PKI_KEY_NATIONAL: {
      DWORD hashKind = 1, hashLength = 32;
      if (bAnyNationalHash &&
          !GetSignerDigestInfoByIndex(pSignedData, anySigner, pCertificate, TRUE, &hashKind, &hashLength))
        return FALSE;
      // Hash kind 1 takes the call without hash arguments; another kind reported by the signer
      // goes on to VerifySignerFull together with its length.
      if (hashKind == 1) return VerifySignerWithData(pSignedData, anySigner, nullptr, pCertificate, nullptr);
      return VerifySignerFull(pSignedData, anySigner, nullptr, pCertificate, hashKind, hashLength, nullptr);
    }
    default:
      return FALSE;
  }
}

// Refuses a SignedData with no signer or with several, since the answer would then not name one
// party. No buffer sizes are passed, so the caller must provide enough room; DetectContentType
// gives the same helper kIssuerChars characters and 20 serial bytes.
BOOL SPKIFormats::GetOnlySignerIssuer(IPKISignedData* pSignedData, LPSTR pszIssuer, BYTE* pSerial) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD count = 0;
    PKIRef<IPKISignerInfo> signer;
    if (pSignedData->GetSignerCount(&count) != 0 || count != 1 || pSignedData->GetSigner(0, signer.out()) != 0)
      return FALSE;
    return GetSignerIssuerTextAndSerial(signer.get(), pSignedData, pszIssuer, pSerial);
  });
}

// ---- requests --------------------------------------------------------------

BOOL SPKIFormats::MakeDVCSRequest(const Blob* pA, const Blob* pB, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  Blob* pOut) {
  if (!pOut || !pKey || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDVCSRequest> request;
    Blob encoded = {0, nullptr};
    // The chain stops at the first failure, and Encode is its last step, so an early return has no
    // encoded bytes to free.
    if (!CreateObject(PKI_CLASS_DVCS_REQUEST, PKI_IID_DVCS_REQUEST, request.outVoid()) ||
        request->SetRequestInformation(pA) != 0 || request->SetData(pB) != 0 || request->Encode(&encoded) != 0)
      return FALSE;
    return SignEncodedContent(kDVCSRequestData, &encoded, pKey, pCertificate, pOut);
  });
}

// Only the SignedData is decoded here; the content type is not compared until the content is read.
BOOL SPKIFormats::DecodeDVCSRequest(const Blob* pBlob, IPKISignedData** ppSignedData) {
  return DecodeAndReadFirstSigner(pBlob, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ppSignedData);
}

BOOL SPKIFormats::GetDVCSRequestSigner(IPKISignedData* pSignedData, LPSTR pszIssuer, BYTE* pSerial) {
  return GetOnlySignerIssuer(pSignedData, pszIssuer, pSerial);
}

BOOL SPKIFormats::VerifyDVCSRequest(IPKICertificate* pCertificate, IPKISignedData* pSignedData) {
  if (!pCertificate || !pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&] { return VerifySignerByKeyKind(pSignedData, pCertificate, FALSE); });
}

// The outputs come in the reverse order of MakeDVCSRequest: pB, the data, stands before pA, the
// request information. Each output may be null and is then not read.
BOOL SPKIFormats::GetDVCSRequestData(IPKISignedData* pSignedData, Blob* pB, Blob* pA, IPKIDVCSRequest** ppRequest) {
  if (!pSignedData) return FALSE;
  if (ppRequest) *ppRequest = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDVCSRequest> request;
    if (!ContentObject(this, pSignedData, kDVCSRequestData, PKI_CLASS_DVCS_REQUEST, PKI_IID_DVCS_REQUEST, request))
      return FALSE;
    Blob b = {0, nullptr}, a = {0, nullptr};
    // Both values are read into locals first, so a failure of the second read leaves the caller's
    // blobs unwritten and the first value is freed.
    if ((pB && request->GetData(&b) != 0) || (pA && request->GetRequestInformation(&a) != 0)) {
      FreeBlob(&b);
      return FALSE;
    }
    if (pB) *pB = b;
    if (pA) *pA = a;
    // Detach passes the reference to the caller; without it the request would be released at the
    // end of this scope.
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

// ---- responses -------------------------------------------------------------

BOOL SPKIFormats::MakeDVCSErrorResponse(const Blob* pError1, const Blob* pError2, IPKIPrivateKey* pKey,
                                        IPKICertificate* pCertificate, Blob* pOut) {
  if (!pOut || !pKey || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDVCSResponse> response;
    if (!CreateObject(PKI_CLASS_DVCS_RESPONSE, PKI_IID_DVCS_RESPONSE, response.outVoid()) ||
        response->SetErrorNotice(pError1, pError2) != 0)
      return FALSE;
    return SignDVCSResponse(response.get(), pKey, pCertificate, pOut);
  });
}

// Returns an unsigned response that the caller owns. Items are added to it before
// SignDVCSResponse, which encodes the object as it stands at that moment.
BOOL SPKIFormats::CreateDVCSResponse(const Blob* p1, const Blob* p2, const Blob* p3, const Blob* p4, const Blob* p5a,
                                     const Blob* p5b, IPKIDVCSResponse** ppResponse) {
  if (!ppResponse) return FALSE;
  *ppResponse = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDVCSResponse> response;
    if (!CreateObject(PKI_CLASS_DVCS_RESPONSE, PKI_IID_DVCS_RESPONSE, response.outVoid()) ||
        response->SetRequestInformation(p1) != 0 || response->SetMessageImprint(p2) != 0 ||
        response->SetSerialNumber(p3) != 0 || response->SetResponseTime(p4) != 0 ||
        response->SetStatusAndPolicy(p5a, p5b) != 0)
      return FALSE;
    *ppResponse = response.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddDVCSResponseItem(IPKIDVCSResponse* pResponse, const Blob* pItem1, const Blob* pItem2) {
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&] { return pResponse->AddItem(pItem1, pItem2) == 0; });
}

BOOL SPKIFormats::SignDVCSResponse(IPKIDVCSResponse* pResponse, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                   Blob* pOut) {
  if (!pResponse || !pKey || !pCertificate || !pOut) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    Blob encoded = {0, nullptr};
    if (pResponse->Encode(&encoded) != 0) return FALSE;
    return SignEncodedContent(kDVCSResponseData, &encoded, pKey, pCertificate, pOut);
  });
}

BOOL SPKIFormats::DecodeDVCSResponse(const Blob* pBlob, IPKISignedData** ppSignedData) {
  return DecodeAndReadFirstSigner(pBlob, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ppSignedData);
}

BOOL SPKIFormats::GetDVCSResponseSigner(IPKISignedData* pSignedData, LPSTR pszIssuer, BYTE* pSerial) {
  return GetOnlySignerIssuer(pSignedData, pszIssuer, pSerial);
}

BOOL SPKIFormats::VerifyDVCSResponse(IPKICertificate* pCertificate, IPKISignedData* pSignedData) {
  // The check looks at the signer and the key, not at the content type, so one routine serves
  // requests and responses.
  return VerifyDVCSRequest(pCertificate, pSignedData);
}

// Has no guard of its own and writes ppResponse without testing it: callers pass a valid pointer
// and call it from inside their own SPKIGuard.
BOOL SPKIFormats::ReadDVCSResponse(IPKISignedData* pSignedData, IPKIDVCSResponse** ppResponse) {
  PKIRef<IPKIDVCSResponse> response;
  if (!ContentObject(this, pSignedData, kDVCSResponseData, PKI_CLASS_DVCS_RESPONSE, PKI_IID_DVCS_RESPONSE, response))
    return FALSE;
  *ppResponse = response.Detach();
  return TRUE;
}

// Returns TRUE for an ordinary response as well, with *pdwError 0 and the two error blobs left
// untouched; *pdwError is 1 only for an error notice. FALSE means the response could not be read.
BOOL SPKIFormats::GetDVCSResponseError(IPKISignedData* pSignedData, uint32_t* pdwError, Blob* pError1,
                                       Blob* pError2) {
  if (!pSignedData || !pdwError) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDVCSResponse> response;
    BOOL error = FALSE;
    if (!ReadDVCSResponse(pSignedData, response.out()) || response->IsErrorNotice(&error) != 0) return FALSE;
    if (error) {
      Blob a = {0, nullptr}, b = {0, nullptr};
      if (response->GetErrorNotice(pError1 ? &a : nullptr, pError2 ? &b : nullptr) != 0) return FALSE;
      if (pError1) *pError1 = a;
      if (pError2) *pError2 = b;
    }
    *pdwError = error ? 1 : 0;
    return TRUE;
  });
}

BOOL SPKIFormats::GetDVCSResponseInfo(IPKISignedData* pSignedData, Blob* p1, Blob* p2, Blob* p3, Blob* p4,
                                      Blob* p5a, Blob* p5b, IPKIDVCSResponse** ppResponse) {
  if (!pSignedData) return FALSE;
  if (ppResponse) *ppResponse = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIDVCSResponse> response;
    if (!ReadDVCSResponse(pSignedData, response.out())) return FALSE;
    // Values are collected here first, so that the caller's blobs are written only after every
    // requested read has succeeded.
    Blob v[6] = {};
    bool ok = (!p1 || response->GetRequestInformation(&v[0]) == 0) &&
              (!p2 || response->GetMessageImprint(&v[1]) == 0) && (!p3 || response->GetSerialNumber(&v[2]) == 0) &&
              (!p4 || response->GetResponseTime(&v[3]) == 0) &&
              ((!p5a && !p5b) || response->GetStatusAndPolicy(&v[4], &v[5]) == 0);
    Blob* outs[6] = {p1, p2, p3, p4, p5a, p5b};
    // Each value is either handed to the caller or freed. With p5a given and p5b null,
    // GetStatusAndPolicy fills v[4] and v[5]; v[4] goes out and v[5] is freed. If a read fails,
    // all six are freed and no output is written.
    for (int i = 0; i < 6; ++i) {
      if (ok && outs[i])
        *outs[i] = v[i];
      else
        FreeBlob(&v[i]);
    }
    if (!ok) return FALSE;
    if (ppResponse) *ppResponse = response.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::GetDVCSResponseItem(IPKIDVCSResponse* pResponse, DWORD dwIndex, Blob* pItem1, Blob* pItem2) {
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&] { return pResponse->GetItem(dwIndex, pItem1, pItem2) == 0; });
}

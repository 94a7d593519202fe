// Time-stamp protocol messages: requests, responses, the token and its
// TSTInfo, and the signed response of a time-stamping server.

#include <cstring>

#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsText.h"

using namespace spkicms;

namespace {

// Builds and reads time-stamp requests and responses, and takes apart the signed token a response
// carries. Requests are made from a hash alone. A response goes through decoding, then
// GetTimeStampResponseInfo for status and encoded token; the token's signed data then yields its
// TSTInfo, from which time, hash, serial number and policy are read. MakeTimeStampResponse goes
// the other way, signing a given TSTInfo, wrapping it and setting it in a response. The key kind
// of the certificate decides which signing or verifying routine runs. The OIDs listed here all
// share one display name.
const char* const kNationalTimeStampPolicies[] = {
    "1.2.804.2.1.1.1.1.2.3",     "1.2.804.2.1.1.1.2.3.1",     "1.2.804.2.1.1.1.2.3.4.1.1",
    "1.2.804.2.1.1.1.2.3.4.2.1", "1.2.804.2.1.1.1.2.3.4.3.1",
};

// A request that carries only the message imprint, encoded.
template <class SetImprint>
BOOL EncodeImprintRequest(SPKIFormats* pFormats, SetImprint&& set, Blob* pRequest) {
  // The callback sets the imprint, which lets both request makers share creation and encoding. It
  // runs only on a created object, and a FALSE from it prevents encoding.
  PKIRef<IPKITimeStampRequest> request;
  return NewObject(pFormats->GetPKIInterface(), PKI_CLASS_TIME_STAMP_REQUEST, PKI_IID_TIME_STAMP_REQUEST,
                   request.outVoid()) &&
         set(request.get()) && request->Encode(pRequest) == 0;
}

// The certificate of the token's signing key kind: the given one or its
// RSA or ECDSA companion (the latter owned by the given certificate).
IPKICertificate* CertificateOfKind(SPKIFormats* pFormats, IPKICertificate* pCertificate, DWORD dwKeyKind,
                                   PKIRef<IPKICertificate>& hold) {
  // The result is borrowed: an RSA companion may be kept alive by hold, so hold must outlive each
  // use of the pointer. A national key has no companion lookup; the given certificate must itself
  // be of that kind, or the result is null.
  switch (dwKeyKind) {
    case PKI_KEY_RSA: return RSACertificate(pCertificate, hold);
    case PKI_KEY_ECDSA: return ECDSACertificate(pFormats, pCertificate);
    case PKI_KEY_NATIONAL: return KeyKind(pCertificate) == PKI_KEY_NATIONAL ? pCertificate : nullptr;
    default: return nullptr;
  }
}

}  // namespace

// The hash comes without a length, so the caller must supply a full national hash;
// GetTimeStampTokenInfo reports that kind as 32 bytes.
BOOL SPKIFormats::MakeNationalTimeStampRequest(const BYTE* pHash, Blob* pRequest) {
  if (!pHash || !pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return EncodeImprintRequest(
        this, [&](IPKITimeStampRequest* r) { return r->SetNationalHash(pHash) == 0; }, pRequest);
  });
}

BOOL SPKIFormats::CreateTimeStampRequest(DWORD dwHashBits, const BYTE* pHash, Blob* pRequest) {
  // The lookup doubles as the check of the hash size: a size without an OID ends in FALSE before
  // any object is made.
  const char* oid = SHAOid(dwHashBits);
  if (!pHash || !pRequest || !oid) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // SetImprint takes bytes, so 256 bits are passed as 32.
    return EncodeImprintRequest(
        this, [&](IPKITimeStampRequest* r) { return r->SetImprint(oid, pHash, (DWORD)(dwHashBits / 8)) == 0; },
        pRequest);
  });
}

BOOL SPKIFormats::CreateTimeStampRequestAlias(DWORD dwHashBits, const BYTE* pHash, Blob* pRequest) {
  return CreateTimeStampRequest(dwHashBits, pHash, pRequest);
}

// With a null ppRequest this only tests whether the blob decodes. The output is cleared first, so
// it is null after every failure.
BOOL SPKIFormats::DecodeTimeStampRequestObject(const Blob* pBlob, IPKITimeStampRequest** ppRequest) {
  if (ppRequest) *ppRequest = nullptr;
  if (!pBlob || !pBlob->data) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITimeStampRequest> request;
    if (!NewObject(m_pLibrary, PKI_CLASS_TIME_STAMP_REQUEST, PKI_IID_TIME_STAMP_REQUEST, request.outVoid()) ||
        request->Decode(pBlob) != 0)
      return FALSE;
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

// Succeeds only for a request whose national hash can be read; others fail even though they
// decode. A null blob is caught by the nested decode.
BOOL SPKIFormats::DecodeTimeStampRequestValue(const Blob* pBlob, BYTE* pHash, IPKITimeStampRequest** ppRequest) {
  if (ppRequest) *ppRequest = nullptr;
  if (!pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITimeStampRequest> request;
    if (!DecodeTimeStampRequestObject(pBlob, request.out()) || request->GetNationalHash(pHash) != 0) return FALSE;
    // Handed over only after the hash was read, so the caller never has to release a request on
    // failure.
    if (ppRequest) *ppRequest = request.Detach();
    return TRUE;
  });
}

// Unlike the request decoder, this one requires the output pointer, and so can't be used as a bare
// format test.
BOOL SPKIFormats::DecodeTimeStampResponse(const Blob* pBlob, IPKITimeStampResponse** ppResponse) {
  if (!ppResponse) return FALSE;
  *ppResponse = nullptr;
  if (!pBlob || !pBlob->data) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITimeStampResponse> response;
    if (!NewObject(m_pLibrary, PKI_CLASS_TIME_STAMP_RESPONSE, PKI_IID_TIME_STAMP_RESPONSE, response.outVoid()) ||
        response->Decode(pBlob) != 0)
      return FALSE;
    *ppResponse = response.Detach();
    return TRUE;
  });
}

// Each output is optional and only what is asked for is read. A response whose token can't be
// obtained fails when pToken is given, so pass null there to read the status alone.
BOOL SPKIFormats::GetTimeStampResponseInfo(IPKITimeStampResponse* pResponse, DWORD* pdwStatus,
                                           DWORD* pdwStatusDetail, Blob* pToken) {
  if (!pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD status = 0, detail = 0;
    if ((pdwStatus || pdwStatusDetail) && pResponse->GetStatus(&status, &detail) != 0) return FALSE;
    if (pToken) {
      PKIRef<IPKIContentInfo> token;
      if (pResponse->GetToken(token.out()) != 0 || token->Encode(pToken) != 0)
        return FALSE;
    }
    // Status values are stored last, so a token failure leaves both of them untouched.
    if (pdwStatus) *pdwStatus = status;
    if (pdwStatusDetail) *pdwStatusDetail = detail;
    return TRUE;
  });
}

BOOL SPKIFormats::DecodeSignedDataWithFirstSigner(const Blob* pBlob, IPKISignedData** ppSignedData) {
  return DecodeAndReadFirstSigner(pBlob, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ppSignedData);
}

BOOL SPKIFormats::VerifySignedDataByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData) {
  if (!pCertificate || !pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Passed where a signer index is expected, as 0xFFFFFFFF, leaving the certificate to identify
    // the signer.
    const DWORD anySigner = (DWORD)-1;
    switch (KeyKind(pCertificate)) {
      case PKI_KEY_ECDSA: return VerifySignerWithDataECDSA(pSignedData, anySigner, nullptr, pCertificate, nullptr);
      case PKI_KEY_RSA: return VerifySignerWithDataRSA(pSignedData, anySigner, nullptr, pCertificate, nullptr);
      case PKI_KEY_NATIONAL: {
        // The digest kind has to be known before verifying: kind 1 goes to the plain routine,
        // while other kinds need both kind and length passed along.
        DWORD kind = 0, length = 0;
        if (!GetSignerDigestInfoByIndex(pSignedData, anySigner, pCertificate, FALSE, &kind, &length)) return FALSE;
        if (kind == 1) return VerifySignerWithData(pSignedData, anySigner, nullptr, pCertificate, nullptr);
        return VerifySignerFull(pSignedData, anySigner, nullptr, pCertificate, kind, length, nullptr);
      }
      default: return FALSE;
    }
  });
}

// Unlisted OIDs are returned unchanged as their own name. The match is on the whole string, so an
// OID that merely begins like a listed one is not renamed.
BOOL SPKIFormats::GetTimeStampPolicyName(LPCSTR pszOID, LPSTR pszName) {
  if (!pszOID || !pszName) return FALSE;
  for (const char* policy : kNationalTimeStampPolicies)
    if (strcmp(pszOID, policy) == 0) {
      strcpy(pszName, SPKIText("Правила фіксування часу"));
      return TRUE;
    }
  // Equal length is refused too, as the terminator needs a byte: a copied OID always fits in
  // kSPKIOidBytes.
  if (strlen(pszOID) >= kSPKIOidBytes) return FALSE;
  strcpy(pszName, pszOID);
  return TRUE;
}

BOOL SPKIFormats::GetTSTInfoFromToken(IPKISignedData* pToken, IPKITSTInfo** ppTSTInfo) {
  if (ppTSTInfo) *ppTSTInfo = nullptr;
  if (!pToken) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    char type[kSPKIOidBytes];
    // The content type is checked before the content is fetched, so signed data of another kind is
    // never decoded as a TSTInfo.
    if (pToken->GetContentType(type, sizeof type) != 0 || strcmp(type, kTSTInfoOid) != 0) return FALSE;
    PKIBlob content = {0, nullptr};
    if (pToken->GetContent(&content) != 0) return FALSE;
    PKIRef<IPKITSTInfo> info;
    BOOL ok = NewObject(m_pLibrary, PKI_CLASS_TST_INFO, PKI_IID_TST_INFO, info.outVoid()) &&
              info->Decode(&content) == 0;
    // Released before the result is tested, so the content is freed whether or not decoding
    // worked.
    m_pLibrary->FreeBlob(&content);
    if (!ok) return FALSE;
    if (ppTSTInfo) *ppTSTInfo = info.Detach();
    return TRUE;
  });
}

// Fills the requested outputs step by step, so after FALSE some may already be written and none
// should be used. Some come in pairs: issuer needs serial, and hash needs its length pointer; one
// without the other is skipped without an error.
BOOL SPKIFormats::GetTimeStampTokenInfo(IPKISignedData* pToken, LPSTR pszSignerIssuer, BYTE* pSignerSerial,
                                        SYSTEMTIME* pGenTime, ULONGLONG* pqwHashKind, ULONGLONG* pqwHashLength,
                                        BYTE* pHash, BYTE* pValue, LPSTR pszPolicy) {
  if (!pToken) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pszSignerIssuer && pSignerSerial) {
      DWORD signers = 0;
      PKIRef<IPKISignerInfo> signer;
      // Exactly one signer is required; a token with none or two fails, but only when the signer
      // is asked for.
      if (pToken->GetSignerCount(&signers) != 0 || signers != 1 || pToken->GetSigner(0, signer.out()) != 0 ||
          !GetSignerIssuerTextAndSerial(signer.get(), pToken, pszSignerIssuer, pSignerSerial))
        return FALSE;
    }
    PKIRef<IPKITSTInfo> info;
    if (!GetTSTInfoFromToken(pToken, info.out())) return FALSE;
    // GetGenTime also reports a fraction flag, which is dropped here.
    BOOL fraction = FALSE;
    if (pGenTime && info->GetGenTime(pGenTime, &fraction) != 0) return FALSE;
    DWORD kind = 0;
    // The kind is fetched as well when only the hash is wanted, because it selects the reader
    // below.
    if ((pqwHashKind || (pqwHashLength && pHash)) && info->GetHashKind(&kind) != 0) return FALSE;
    if (pqwHashKind) *pqwHashKind = kind;
    if (pqwHashLength && pHash) {
      DWORD length = 0;
      // Each kind has its own way to a length in bytes: kind 3 gets it from the extended
      // interface, kind 2 converts bits (384 gives 48), and kind 1 is fixed at 32. The buffer at
      // pHash must hold the largest hash the caller may meet.
      if (kind == 3) {
        PKIRef<IPKITSTInfoEx> ex;
        if (info->QueryInterface(PKI_IID_TST_INFO_EX, ex.outVoid()) != 0 || ex->GetDSTUHash(pHash, &length) != 0)
          return FALSE;
      } else if (kind == 2) {
        DWORD bits = 0;
        if (info->GetInternationalHash(pHash, &bits) != 0) return FALSE;
        length = bits / 8;
      } else if (kind == 1) {
        if (info->GetNationalHash(pHash) != 0) return FALSE;
        length = 32;
      } else {
        return FALSE;
      }
      *pqwHashLength = length;
    }
    if (pValue && info->GetSerialNumber(pValue) != 0) return FALSE;
    // The policy buffer must have room for kSPKIOidBytes. A null pointer skips this last step and
    // counts as success.
    return !pszPolicy || info->GetPolicy(pszPolicy, kSPKIOidBytes) == 0;
  });
}

// Signs the already encoded TSTInfo and returns the whole encoded response. A token is built
// whatever the status, so pTSTInfo is needed for every call. dwHashKind matters only for national
// keys, and dwHashLength is not used by the plain national signature.
BOOL SPKIFormats::MakeTimeStampResponse(const Blob* pTSTInfo, DWORD dwStatus, DWORD dwStatusDetail,
                                        IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwKeyKind,
                                        DWORD dwHashKind, DWORD dwHashLength, BOOL bAddCertificate,
                                        Blob* pResponse) {
  if (!pTSTInfo || !pTSTInfo->data || !pKey || !pCertificate || !pResponse) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITimeStampResponse> response;
    if (!NewObject(m_pLibrary, PKI_CLASS_TIME_STAMP_RESPONSE, PKI_IID_TIME_STAMP_RESPONSE, response.outVoid()) ||
        response->SetStatus(dwStatus, dwStatusDetail) != 0)
      return FALSE;
    // Declared at this level so that a companion certificate stays valid through signing, adding
    // and wrapping.
    PKIRef<IPKICertificate> hold;
    IPKICertificate* signer = CertificateOfKind(this, pCertificate, dwKeyKind, hold);
    if (!signer) return FALSE;
    PKIRef<IPKISignedData> sd;
    BOOL made = FALSE;
    // CertificateOfKind has already refused unknown key kinds, so the last two branches are
    // reached only with a national key: hash kind 3 goes with its length, all others take the
    // plain routine.
    if (dwKeyKind == PKI_KEY_ECDSA)
      made = CreateSignedDataECDSA(kTSTInfoOid, pTSTInfo, dwHashLength, nullptr, FALSE, pKey, signer, sd.out());
    else if (dwKeyKind == PKI_KEY_RSA)
      made = CreateSignedDataRSA(kTSTInfoOid, pTSTInfo, dwHashLength, nullptr, FALSE, pKey, signer, sd.out());
    else if (dwHashKind == 3)
      made = CreateSignedDataWithSigner(3, dwHashLength, kTSTInfoOid, pTSTInfo, nullptr, FALSE, pKey, signer,
                                        sd.out());
    else
      made = CreateSignedData(kTSTInfoOid, pTSTInfo, nullptr, FALSE, pKey, signer, sd.out());
    // The certificate is added before wrapping, so that the token made from sd includes it.
    if (!made || (bAddCertificate && sd->AddCertificate(signer) != 0)) return FALSE;
    PKIRef<IPKIContentInfo> token;
    // The wrapper has to match the key kind used to create the signed data, hence the same
    // three-way choice again.
    BOOL wrapped = dwKeyKind == PKI_KEY_ECDSA ? WrapSignedDataECDSA(sd.get(), pKey, signer, token.out())
                   : dwKeyKind == PKI_KEY_RSA ? WrapSignedDataRSA(sd.get(), pKey, signer, token.out())
                                              : WrapSignedData(sd.get(), pKey, signer, token.out());
    // The token must be set before Encode, which writes status and token together.
    return wrapped && response->SetToken(token.get()) == 0 &&
           response->Encode(pResponse) == 0;
  });
}

#ifndef OVSIGN_FORMATS_SPKIFORMATSCMS_H
#define OVSIGN_FORMATS_SPKIFORMATSCMS_H

// Small helpers shared by the signed-data operations of SPKIFormats: the
// object identifiers they write, signer lookup by index, the certificate
// that carries a key of a kind, the RSA modulus length, and the steps the
// signer families of the three key kinds take alike.

#include <cstring>

#include "SecureWipe.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace spkicms {

constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr const char* kGOST34311Oid = "1.2.804.2.1.1.1.1.2.1";
constexpr const char* kSHA1Oid = "1.3.14.3.2.26";
constexpr const char* kSHA224Oid = "2.16.840.1.101.3.4.2.4";
constexpr const char* kSHA256Oid = "2.16.840.1.101.3.4.2.1";
constexpr const char* kSHA384Oid = "2.16.840.1.101.3.4.2.2";
constexpr const char* kSHA512Oid = "2.16.840.1.101.3.4.2.3";
constexpr const char* kTSTInfoOid = "1.2.840.113549.1.9.16.1.4";
constexpr DWORD kMessageDigestProperty = 4383;
constexpr DWORD kIssuerChars = 2048;
// Signature values a time-stamp imprint is made of, at most.
constexpr DWORD kNationalSignatureMax = 152;
constexpr DWORD kSHASignatureMax = 1152;
constexpr DWORD kRSAKeyValueMax = 4800;

// The DSTU 7564 digest OID of a hash length in bytes; null for another length.
inline const char* DSTU7564Oid(DWORD dwHashLength) {
  switch (dwHashLength) {
    case 32: return "1.2.804.2.1.1.1.1.2.2.1";
    case 48: return "1.2.804.2.1.1.1.1.2.2.2";
    case 64: return "1.2.804.2.1.1.1.1.2.2.3";
    default: return nullptr;
  }
}

// The index that asks for the signer of the certificate instead. DWORD is
// 64 bits wide here; callers from 32-bit code pass 0xFFFFFFFF.
inline bool IsSignerOfCertificate(DWORD dwIndex) { return dwIndex == (DWORD)-1 || dwIndex == 0xFFFFFFFFu; }

inline DWORD KeyKind(IPKICertificate* pCertificate) {
  DWORD kind = 0;
  if (!pCertificate || pCertificate->GetPublicKeyKind(&kind) != 0) return 0;
  return kind;
}

// The signer at dwIndex, or the signer of the certificate for the all-ones index.
inline BOOL SignerAt(SPKIFormats* pFormats, IPKISignedData* pSignedData, DWORD dwIndex, IPKICertificate* pCertificate,
                     IPKISignerInfo** ppSigner) {
  if (IsSignerOfCertificate(dwIndex)) return pFormats->FindSignerByCertificate(pSignedData, pCertificate, ppSigner);
  return pSignedData->GetSigner(dwIndex, ppSigner) == 0;
}

inline BOOL LastSigner(IPKISignedData* pSignedData, IPKISignerInfo** ppSigner) {
  DWORD count = 0;
  return pSignedData && pSignedData->GetSignerCount(&count) == 0 && count >= 1 &&
         pSignedData->GetSigner(count - 1, ppSigner) == 0;
}

// The certificate that carries the RSA key: the certificate itself, or its
// linked RSA certificate (held by `hold`); null when there is none.
inline IPKICertificate* RSACertificate(IPKICertificate* pCertificate, PKIRef<IPKICertificate>& hold) {
  DWORD kind = KeyKind(pCertificate);
  if (kind == PKI_KEY_RSA) return pCertificate;
  if (!pCertificate || pCertificate->GetRSACertificate(hold.out()) != 0 || !hold) return nullptr;
  return KeyKind(hold.get()) == PKI_KEY_RSA ? hold.get() : nullptr;
}

// The same for an ECDSA key; the linked certificate stays owned by the given one.
inline IPKICertificate* ECDSACertificate(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  if (!pCertificate) return nullptr;
  if (KeyKind(pCertificate) == PKI_KEY_ECDSA) return pCertificate;
  IPKICertificate* linked = pFormats->GetLinkedCertificate(pCertificate);
  return linked && KeyKind(linked) == PKI_KEY_ECDSA ? linked : nullptr;
}

// Bit length of the modulus of an RSAPublicKey encoding; 0 when unreadable.
inline DWORD RSAModulusBits(const BYTE* p, DWORD n) {
  auto header = [&](DWORD& i, BYTE tag, DWORD& len) -> bool {
    if (i + 2 > n || p[i] != tag) return false;
    BYTE b = p[i + 1];
    i += 2;
    if (b < 0x80) {
      len = b;
    } else {
      DWORD k = b & 0x7F;
      if (k == 0 || k > 4 || i + k > n) return false;
      len = 0;
      for (DWORD j = 0; j < k; ++j) len = (len << 8) | p[i++];
    }
    return len <= n - i;
  };
  DWORD i = 0, len = 0;
  if (!header(i, 0x30, len) || !header(i, 0x02, len)) return 0;
  while (len && p[i] == 0) {
    ++i;
    --len;
  }
  if (!len) return 0;
  DWORD bits = (len - 1) * 8;
  for (BYTE top = p[i]; top; top >>= 1) ++bits;
  return bits;
}

inline DWORD CertificateRSABits(IPKICertificate* pRSACertificate) {
  BYTE key[PKI_RSA_KEY_MAX];
  DWORD length = sizeof key;
  if (!pRSACertificate || pRSACertificate->GetRSAPublicKey(key, &length) != 0) return 0;
  return RSAModulusBits(key, length);
}

// The SHA length an RSA key of that modulus length signs with by default.
inline DWORD RSADigestBits(DWORD dwModulusBits) { return dwModulusBits < 2048 ? 160 : 256; }

// The SHA digest OID of a bit length; null for a length without one.
inline const char* SHAOid(DWORD dwBits) {
  switch (dwBits) {
    case 160: return kSHA1Oid;
    case 224: return kSHA224Oid;
    case 256: return kSHA256Oid;
    case 384: return kSHA384Oid;
    case 512: return kSHA512Oid;
    default: return nullptr;
  }
}

inline BOOL SetSigningTimeNow(IPKISignerInfo* pSigner) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return pSigner->SetSigningTime(&now) == 0;
}

// A new object of the formats library; FALSE also when it hands back none.
inline BOOL NewObject(IPKIFormatsLibrary* pLibrary, DWORD dwClass, DWORD dwInterface, void** ppObject) {
  return pLibrary && pLibrary->CreateInstance(dwClass, dwInterface, ppObject) == 0 && *ppObject;
}

// A new signer (asked for as `dwSignerIid`) that names the certificate by
// issuer and serial, with the content type and the signing-certificate
// reference that `reference(refs, issuer, serial)` writes into attributes
// asked for as `dwAttributesIid`.
template <class Signer, class Attributes, class Reference>
BOOL NewReferencingSigner(SPKIFormats* pFormats, DWORD dwSignerIid, DWORD dwAttributesIid,
                          IPKICertificate* pCertificate, LPCSTR pszContentType, Reference&& reference,
                          PKIRef<Signer>& signer) {
  IPKIFormatsLibrary* library = pFormats->GetPKIInterface();
  BYTE serial[20];
  PKIRef<IPKIName> issuer;
  PKIRef<Attributes> refs;
  return pCertificate->GetSerialNumber(serial) == 0 && pCertificate->GetIssuerNameObject(issuer.out()) == 0 &&
         NewObject(library, PKI_CLASS_SIGNER_INFO, dwSignerIid, signer.outVoid()) &&
         signer->SetIdentifier(3, issuer.get(), serial, nullptr) == 0 &&
         NewObject(library, PKI_CLASS_ATTRIBUTES, dwAttributesIid, refs.outVoid()) &&
         reference(refs.get(), issuer.get(), static_cast<const BYTE*>(serial)) &&
         signer->SetSignedAttributes(refs.get()) == 0 && signer->SetContentType(pszContentType) == 0;
}

// A national certificate's public key with its parameters.
struct NationalPublicKey {
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> parameters;

  BOOL Read(IPKICertificate* pCertificate) {
    length = sizeof key;
    return pCertificate && pCertificate->GetNationalPublicKey(key, &length, parameters.out()) == 0;
  }
};

// Runs `use` over the content the SignedData holds (read for the call and
// freed after it) or, when it holds none, over `pOutside`.
template <class Use>
BOOL WithContent(SPKIFormats* pFormats, IPKISignedData* pSignedData, BOOL bHasContent, const Blob* pOutside,
                 Use&& use) {
  if (!bHasContent) return use(pOutside);
  Blob inside = {0, nullptr};
  if (pSignedData->GetContent(&inside) != 0) return FALSE;
  struct Free {
    SPKIFormats* formats;
    Blob* blob;
    ~Free() { formats->FreeBlob(blob); }
  } release{pFormats, &inside};
  return use(static_cast<const Blob*>(&inside));
}

// Adds the signer that `create(type, content, hash, ppSigner)` makes for the
// SignedData's content type. A SignedData that holds its content has that
// content signed, whatever the caller passes.
template <class Create>
BOOL AddSignerMadeBy(SPKIFormats* pFormats, IPKISignedData* pSignedData, const Blob* pContent, const Blob* pHash,
                     Create&& create) {
  char type[128];
  BOOL hasContent = FALSE;
  if (pSignedData->GetContentType(type, sizeof type) != 0 || pSignedData->HasContent(&hasContent) != 0) return FALSE;
  PKIRef<IPKISignerInfo> signer;
  return WithContent(pFormats, pSignedData, hasContent, pContent,
                     [&](const Blob* pSigned) {
                       return create(type, pSigned, hasContent ? nullptr : pHash, signer.out());
                     }) &&
         pSignedData->AddSigner(signer.get()) == 0;
}

// Adds the signer `create(type, ppSigner)` makes for the SignedData's content
// type and readies its digest for content fed in blocks (`start`).
template <class Create, class Start>
BOOL AddStreamSigner(IPKISignedData* pSignedData, Create&& create, Start&& start) {
  char type[128];
  PKIRef<IPKISignerInfo> signer;
  return pSignedData->GetContentType(type, sizeof type) == 0 && create(static_cast<LPCSTR>(type), signer.out()) &&
         pSignedData->AddSigner(signer.get()) == 0 && start(signer.get());
}

// A SignedData that `make(ppSignedData)` creates with one signer, that
// signer's digest readied for content fed in blocks (`start`).
template <class Make, class Start>
BOOL NewStreamSignedData(Make&& make, Start&& start, IPKISignedData** ppSignedData) {
  PKIRef<IPKISignedData> sd;
  PKIRef<IPKISignerInfo> signer;
  if (!make(sd.out()) || !LastSigner(sd.get(), signer.out()) || !start(signer.get())) return FALSE;
  *ppSignedData = sd.Detach();
  return TRUE;
}

// Runs `use` on the signer of the certificate in the SignedData.
template <class Use>
BOOL WithSignerOfCertificate(SPKIFormats* pFormats, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                             Use&& use) {
  PKIRef<IPKISignerInfo> signer;
  return pFormats->FindSignerByCertificate(pSignedData, pCertificate, signer.out()) && use(signer.get());
}

// The provider's two records of a national curve; the order's bit length, 0
// when the curve does not fit them.
DWORD RecordsOfCurve(const PKIDSTU4145Curve& c, DSTU4145Parameters& parameters, DSTU4145ParametersRecord& record);
// Whether the national provider accepts the curve of key parameters.
bool ProviderAcceptsCurve(CSP* pCSP, IPKIKeyParameters* pParameters);

// SignRequestThroughBinding signs a request being built (its key and
// attributes set) with the national key behind `pBinding` (a key device,
// which keeps the key): the request is prepared unsigned under the curve's
// algorithm, its information hashed with GOST 34.311 under the key's S-box,
// the hash signed there and the signature put in
// (certificates/SignedRequests.cpp). FALSE leaves it unsigned.
BOOL SignRequestThroughBinding(SPKIFormats* pFormats, CSP* pCSP, IPKICertificateRequest2* pRequest,
                               IPKIKeyParameters* pParameters, AlgorithmParametersBinding* pBinding);

// An RSAPublicKey encoding as the international provider's public record
// (INTL_RSA_PUBLIC_KEY_SIZE bytes: modulus and exponent fields) and the
// modulus bits; false for another encoding or a modulus it does not take
// (keys/KeyMatch.cpp).
bool RSAPublicRecord(const BYTE* der, DWORD length, BYTE* record, uint32_t& bits);
// The other way: the library's curve description of the two records, in the
// little-endian family (the records keep no name).
bool CurveOfRecords(const DSTU4145Parameters& p, const DSTU4145ParametersRecord& r, PKIDSTU4145Curve& c);

}  // namespace spkicms

#endif

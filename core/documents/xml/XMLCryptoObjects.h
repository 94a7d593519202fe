#ifndef OVSIGN_DOCUMENTS_XML_XMLCRYPTOOBJECTS_H
#define OVSIGN_DOCUMENTS_XML_XMLCRYPTOOBJECTS_H

// The provider factory the core library hands ovdsig and the crypto objects
// it makes (ovdsig/XMLProviders.h says what each operation answers). Every
// step is one of the library's own: the providers' hashes, signatures and
// checks, the formats adapter's certificates and keys, the CMS signers.

#include <atomic>

#include "RefHolder.h"
#include "certificates/TrustedListChecks.h"
#include "formats/ISPKIFormats.h"
#include "ovdsig/XMLProviders.h"

class SPKIFormats;
class CSP;
class CSPI;

// What the objects work with, taken once by whoever makes the factory and
// copied into every object it makes.
struct XMLCryptoServices {
  SPKIFormats* pFormats = nullptr;
  CSP* pCSP = nullptr;
  CSPI* pCSPI = nullptr;
  // GOST 34.311 without a certificate: the library's default S-box.
  const BYTE* pDefaultSBox = nullptr;
  // Where an issuer certificate is looked for.
  TrustedListServices trustedLists = {};
  // The scope the time stamps, status requests, checks and validation data
  // run in, taken at each call (null: none, and those steps fail).
  OperationScope (*Scope)() = nullptr;
};

// LibraryXMLCryptoServices: the started library's own (XMLCryptoScope.cpp).
XMLCryptoServices LibraryXMLCryptoServices();

// Made by the XML binding and deleted by it.
class CAXMLCryptoProviderFactory final : public IXMLCryptoProviderFactory {
 public:
  explicit CAXMLCryptoProviderFactory(const XMLCryptoServices& services) : m_s(services) {}
  ~CAXMLCryptoProviderFactory() override = default;
#define XMLP_IFACE_BEGIN(Name, version)
#define XMLP_OP(Name, position, Ret, Method, Params) XMLP_OP_##Name(Ret, Method, Params)
#define XMLP_OP_IXMLCryptoProviderFactory(Ret, Method, Params) Ret Method Params override;
#define XMLP_OP_IXMLHash(Ret, Method, Params)
#define XMLP_OP_IXMLPublicKey(Ret, Method, Params)
#define XMLP_OP_IXMLCertificate(Ret, Method, Params)
#define XMLP_OP_IXMLPrivateKey(Ret, Method, Params)
#define XMLP_OP_IXMLPRNGenerator(Ret, Method, Params)
#define XMLP_OP_IXMLBASE64Coder(Ret, Method, Params)
#define XMLP_OP_IXMLTSL(Ret, Method, Params)
#define XMLP_OP_IXMLOtherTSLPointer(Ret, Method, Params)
#define XMLP_OP_IXMLTrustServiceProvider(Ret, Method, Params)
#define XMLP_OP_IXMLTSPService(Ret, Method, Params)
#define XMLP_OP_IXMLServiceInformationExtension(Ret, Method, Params)
#define XMLP_OP_IXMLQualifications(Ret, Method, Params)
#define XMLP_OP_IXMLAdditiomalServiceInformation(Ret, Method, Params)
#define XMLP_OP_IXMLQualificationElement(Ret, Method, Params)
#define XMLP_OP_IXMLCAServices(Ret, Method, Params)
#define XMLP_OP_IXMLSignatureStore(Ret, Method, Params)
#define XMLP_OP_IXMLCAdESSignatureStore(Ret, Method, Params)
#define XMLP_DESTRUCTOR(Name, position, Method)
#define XMLP_IFACE_END(Name)
#define XMLP_BASE_BEGIN(Name, version)
#define XMLP_BASE_END(Name)
#define XMLP_DERIVED_BEGIN(Name, Base, version)
#define XMLP_INHERITED(Name, position, Method)
#include "ovdsig/XMLProviders.def"
#undef XMLP_OP_IXMLCAServices
#undef XMLP_OP_IXMLSignatureStore
#undef XMLP_OP_IXMLCAdESSignatureStore
#undef XMLP_OP_IXMLTSL
#undef XMLP_OP_IXMLOtherTSLPointer
#undef XMLP_OP_IXMLTrustServiceProvider
#undef XMLP_OP_IXMLTSPService
#undef XMLP_OP_IXMLServiceInformationExtension
#undef XMLP_OP_IXMLQualifications
#undef XMLP_OP_IXMLAdditiomalServiceInformation
#undef XMLP_OP_IXMLQualificationElement
#undef XMLP_BASE_BEGIN
#undef XMLP_BASE_END
#undef XMLP_DERIVED_BEGIN
#undef XMLP_INHERITED
#undef XMLP_OP_IXMLCryptoProviderFactory
#undef XMLP_OP_IXMLHash
#undef XMLP_OP_IXMLPublicKey
#undef XMLP_OP_IXMLCertificate
#undef XMLP_OP_IXMLPrivateKey
#undef XMLP_OP_IXMLPRNGenerator
#undef XMLP_OP_IXMLBASE64Coder
#undef XMLP_IFACE_BEGIN
#undef XMLP_OP
#undef XMLP_DESTRUCTOR
#undef XMLP_IFACE_END

  // WrapCertificate: a new CAXMLCertificate holding its own reference of
  // the certificate, as the two-step signers are handed their signer's.
  DWORD WrapCertificate(IPKICertificate* pCertificate, IXMLCertificate** ppCertificate);

 private:
  XMLCryptoServices m_s;
};

// A digest stream of one algorithm id. GOST 34.311 runs under the S-box
// given at creation (null: the library's default set).
class CAXMLHash final : public IXMLHash {
 public:
  CAXMLHash(const XMLCryptoServices& services, DWORD dwAlgorithm, const BYTE* pSBox = nullptr);
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD GetHashAlgorithm() override { return m_dwAlgorithm; }
  DWORD Reset() override;
  DWORD Update(const BYTE* pData, DWORD cbData) override;
  DWORD Final(BYTE* pBuffer, DWORD cbBuffer) override;
  ~CAXMLHash() override;

 private:
  void Drop();
  CSP* m_pCSP;
  CSPI* m_pCSPI;
  DWORD m_dwAlgorithm;
  BYTE m_sbox[64];
  HANDLE m_hGOST = nullptr;
  HANDLE m_hSHA = nullptr;
  HANDLE m_hDSTU7564 = nullptr;
};

// XMLHashData: the digest of one block with a new stream; 0 or the
// stream's result.
DWORD XMLHashData(const XMLCryptoServices& services, DWORD dwAlgorithm, const BYTE* pSBox, const BYTE* pData, DWORD cbData, BYTE* pHash,
                  DWORD cbHash);

// A public key as the providers take it, copied out of its certificate.
class CAXMLPublicKey final : public IXMLPublicKey {
 public:
  // FromCertificate: 0 with a new key; 2 when the national provider turns
  // the curve down, 5 when the key cannot be read, 7 for another key kind.
  static DWORD FromCertificate(const XMLCryptoServices& services, IPKICertificate* pCertificate,
                               IXMLPublicKey** ppKey);
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD Clone(DWORD dwKind, IXMLPublicKey** ppKey) override;
  DWORD GetKeyType() override { return m_dwType; }
  ULONGLONG GetKeyLength() override { return m_qwSize; }
  DWORD Verify(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, const char* pszSignature,
               DWORD cchSignature) override;
  DWORD VerifyEx(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, const char* pszSignature, DWORD cchSignature,
                 DWORD dwPadding) override;
  ~CAXMLPublicKey() override;

  struct Value;

 private:
  CAXMLPublicKey(const XMLCryptoServices& services, DWORD dwType, ULONGLONG qwSize, Value* pValue);
  XMLCryptoServices m_s;
  DWORD m_dwType;
  ULONGLONG m_qwSize;
  Value* m_p;
};

// A certificate of the formats library, or none until Load.
class CAXMLCertificate final : public IXMLCertificate {
 public:
  // Takes over one reference of the certificate (may be null).
  explicit CAXMLCertificate(const XMLCryptoServices& services, IPKICertificate* pCertificate = nullptr)
      : m_s(services), m_pCertificate(pCertificate) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD GetObject(DWORD dwKind, void** ppObject) override;
  DWORD GetKeyType() override;
  DWORD GetEncoded(char** ppszText, DWORD* pcchText) override;
  DWORD Load(const char* pszText, DWORD cchText) override;
  DWORD GetDigest(char** ppszText, DWORD* pcchText) override;
  DWORD GetIssuerName(LPWSTR pszBuffer, DWORD cchBuffer) override;
  DWORD GetSerialNumber(char** ppszText) override;
  DWORD GetDigestEx(DWORD dwAlgorithm, char** ppszText, DWORD* pcchText) override;
  DWORD GetIssuerCertificate(IXMLCertificate** ppIssuer) override;
  ULONGLONG AddRef() override { return ++m_qwRefs; }
  DWORD GetHashAlgorithm(DWORD* pdwAlgorithm) override;
  ~CAXMLCertificate() override;

 private:
  std::atomic<ULONGLONG> m_qwRefs{1};
  XMLCryptoServices m_s;
  IPKICertificate* m_pCertificate;
};

// A signer's key and certificate.
class CAXMLPrivateKey final : public IXMLPrivateKey {
 public:
  // Takes its own references of the record's key and certificate.
  CAXMLPrivateKey(const XMLCryptoServices& services, const XMLPrivateKeyInfo& info);
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD GetObject(DWORD dwKind, void** ppObject) override;
  DWORD GetKeyType() override;
  DWORD Sign(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, char** ppszSignature,
             DWORD* pcchSignature) override;
  DWORD SignEx(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, DWORD dwLevel, BYTE** ppbSigned,
               DWORD* pcbSigned) override;
  DWORD GetTimeStamp(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, char** ppszToken,
                     DWORD* pcchToken) override;
  DWORD GetHashAlgorithm() override;
  ~CAXMLPrivateKey() override;

 private:
  // The key that signs: of the record's kind (the entry of that kind of a
  // key list); 7 for another kind, 4 when there is none.
  DWORD KeyOfItsKind(ov::RefHolder<IPKIPrivateKey>& key) const;
  std::atomic<ULONGLONG> m_qwRefs{1};
  XMLCryptoServices m_s;
  ULONGLONG m_qwKeyKind;
  IPKIPrivateKey* m_pKey = nullptr;
  IPKICertificate* m_pCertificate = nullptr;
  ULONGLONG m_qwHashFamily = 0;
  ULONGLONG m_qwHashSize = 0;
};

class CAXMLPRNGenerator final : public IXMLPRNGenerator {
 public:
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD Generate(BYTE* pBuffer, DWORD cbBuffer) override;
  ~CAXMLPRNGenerator() override = default;

 private:
  std::atomic<ULONGLONG> m_qwRefs{1};
};

class CAXMLBASE64Coder final : public IXMLBASE64Coder {
 public:
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD Encode(const BYTE* pData, DWORD cbData, char** ppszText) override;
  DWORD Decode(const char* pszText, BYTE** ppbData, DWORD* pcbData) override;
  ~CAXMLBASE64Coder() override = default;

 private:
  std::atomic<ULONGLONG> m_qwRefs{1};
};

// XMLKeyTypeOfKind: the XMLKeyType of a formats-library key kind.
DWORD XMLKeyTypeOfKind(ULONGLONG qwKind);

// XMLHandOutText hands a Base64 text of the bytes out through the out
// pointers (the length without its NUL): 0, or 6 when it cannot be made. A
// null text pointer frees it at once.
DWORD XMLHandOutText(const BYTE* pData, DWORD cbData, char** ppszText, DWORD* pcchText);

#endif

#ifndef OVSIGN_DOCUMENTS_XML_XMLSTORES_H
#define OVSIGN_DOCUMENTS_XML_XMLSTORES_H

// The authority's services and the signature stores the factory makes for
// ovdsig (ovdsig/XMLProviders.h says what each operation answers): time
// stamps and OCSP answers through the library's own clients, and what one
// XAdES or CAdES signature holds besides its XML, checked with the
// library's time-stamp, certificate and CMS verification cores.

#include <atomic>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "documents/xml/XMLCryptoObjects.h"

class IFSCertificates;

class CAXMLCAServices final : public IXMLCAServices {
 public:
  explicit CAXMLCAServices(const XMLCryptoServices& services) : m_s(services) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD GetTimeStamp(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash, IXMLCertificate* pSigner,
                     const char* pszAddress, const char* pszPort, DWORD dwKeyType, char** ppszToken,
                     DWORD* pcchToken, IXMLCertificate** ppAuthority) override;
  DWORD GetCertificateStatus(IXMLCertificate* pCertificate, char** ppszResponse, DWORD* pcchResponse,
                             IXMLCertificate** ppResponder) override;
  ~CAXMLCAServices() override = default;

 private:
  std::atomic<ULONGLONG> m_qwRefs{1};
  XMLCryptoServices m_s;
};

// XMLOCSPHashCode: the certificate identifier's hash of a status request
// about the certificate: the national one for national certificates, SHA-1
// for the others (what authorities index their responders by).
DWORD XMLOCSPHashCode(SPKIFormats* pFormats, IPKICertificate* pCertificate);

// The names of the signed references, own copies.
class XMLReferenceNames {
 public:
  DWORD Add(const char* pszName);
  DWORD Count() const { return (DWORD)m_names.size(); }
  const char* At(DWORD dwIndex) const { return dwIndex < m_names.size() ? m_names[dwIndex].c_str() : nullptr; }

 private:
  std::vector<std::string> m_names;
};

// One XAdES signature's certificate, times, tokens and validation values.
class CAXMLSignatureStore final : public IXMLSignatureStore {
 public:
  explicit CAXMLSignatureStore(const XMLCryptoServices& services) : m_s(services) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD GetObject(DWORD dwKind, void** ppObject) override;
  DWORD SetSignerCertificate(IXMLCertificate* pCertificate) override;
  DWORD SetSigningTime(const SYSTEMTIME* pTime) override;
  DWORD GetSigningTime(SYSTEMTIME* pTime) override;
  DWORD SetSignatureTimeStamp(const char* pszToken, DWORD cchToken) override;
  DWORD VerifySignatureTimeStamp() override;
  DWORD GetSignatureTimeStampTime(SYSTEMTIME* pTime) override;
  DWORD AddCertificate(const BYTE* pbCertificate, DWORD cbCertificate) override;
  DWORD AddCertificateValue(const char* pszCertificate, DWORD cchCertificate) override;
  DWORD AddRevocationValue(const char* pszResponse, DWORD cchResponse) override;
  DWORD CheckSignatureTimeStamp(const BYTE* pDigest, DWORD cbDigest) override;
  DWORD CheckSigner() override { return CheckSignerEx(0, 0); }
  DWORD AddReferenceName(const char* pszName) override { return m_names.Add(pszName); }
  DWORD GetReferenceNamesCount() override { return m_names.Count(); }
  const char* GetReferenceName(DWORD dwIndex) override { return m_names.At(dwIndex); }
  DWORD GetStoreKind() override { return 2; }
  ULONGLONG GetSignLevel() override { return m_qwSignLevel; }
  DWORD SetSignLevel(ULONGLONG qwLevel) override {
    m_qwSignLevel = qwLevel;
    return XML_OK;
  }
  DWORD SetArchiveTimeStamp(const char* pszToken, DWORD cchToken) override;
  DWORD VerifyArchiveTimeStamp() override;
  DWORD GetArchiveTimeStampTime(SYSTEMTIME* pTime) override;
  DWORD CheckArchiveTimeStamp(const BYTE* pDigest, DWORD cbDigest) override;
  DWORD CheckSignerEx(DWORD dwStatusOptions, DWORD dwStoreOptions) override;
  DWORD CheckValidationData(BOOL* pbComplete) override;
  virtual ~CAXMLSignatureStore();

  // A token held with its time and what it covers.
  struct Token {
    std::vector<BYTE> der;
    bool bTimed = false;
    SYSTEMTIME time = {};
    DWORD dwImprintKind = 0;
    DWORD cbImprint = 0;
    BYTE imprint[64] = {};
  };

 private:
  DWORD SetToken(Token& token, const char* pszToken, DWORD cchToken);
  DWORD VerifyToken(Token& token);
  DWORD CheckToken(const Token& token, const BYTE* pDigest, DWORD cbDigest);
  DWORD OpenCertificates();
  // The held response that answers for the certificate, or null.
  IPKIOCSPResponse* ResponseFor(IPKICertificate* pCertificate) const;
  // The certificate checked at the time by a held response, else in the
  // stores (or by the OCSP server when it has one and bAskServer is set).
  // A response the token's signer carries for its authority counts as held.
  DWORD CheckCertificateAt(IPKICertificate* pCertificate, const SYSTEMTIME* pTime, bool bAskServer,
                           DWORD dwStatusOptions, DWORD dwStoreOptions, IPKIOCSPResponse* pCarried = nullptr);
  // The token's authority and the response its signer carries for it (when
  // asked for and there is one).
  DWORD AuthorityOf(const Token& token, ov::RefHolder<IPKICertificate>& authority,
                    ov::RefHolder<IPKIOCSPResponse>* pCarried = nullptr);
  DWORD ChainCovered(IPKICertificate* pCertificate, IPKIOCSPResponse* pCarried, bool& bCovered);
  // The chain up to its root or trust anchor: 10 when an issuer is missing
  // below a certificate that is no anchor.
  DWORD CollectChain(IPKICertificate* pCertificate, std::vector<ov::RefHolder<IPKICertificate>>& chain);

  std::atomic<ULONGLONG> m_qwRefs{1};
  XMLCryptoServices m_s;
  ov::RefHolder<IPKICertificate> m_signer;
  std::vector<ov::RefHolder<IPKIOCSPResponse>> m_responses;
  IFSCertificates* m_pCertificates = nullptr;
  IFSCertificates* m_pCertificatesOwner = nullptr;
  SYSTEMTIME m_signingTime = {};
  Token m_signatureStamp;
  Token m_archiveStamp;
  XMLReferenceNames m_names;
  ULONGLONG m_qwSignLevel = 0;
};

// One signer of a CMS SignedData inside an ASiC container.
class CAXMLCAdESSignatureStore final : public IXMLCAdESSignatureStore {
 public:
  explicit CAXMLCAdESSignatureStore(const XMLCryptoServices& services) : m_s(services) {}
  DWORD GetVersion() override { return kVersion; }
  ULONGLONG Release() override;
  DWORD GetObject(DWORD dwKind, void** ppObject) override;
  DWORD SetSignerCertificate(IXMLCertificate*) override { return XML_UNSUPPORTED; }
  DWORD SetSigningTime(const SYSTEMTIME*) override { return XML_UNSUPPORTED; }
  DWORD GetSigningTime(SYSTEMTIME* pTime) override;
  DWORD SetSignatureTimeStamp(const char*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD VerifySignatureTimeStamp() override { return XML_OK; }
  DWORD GetSignatureTimeStampTime(SYSTEMTIME* pTime) override;
  DWORD AddCertificate(const BYTE*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD AddCertificateValue(const char*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD AddRevocationValue(const char*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD CheckSignatureTimeStamp(const BYTE*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD CheckSigner() override { return CheckSignerEx(0, 0); }
  DWORD AddReferenceName(const char* pszName) override { return m_names.Add(pszName); }
  DWORD GetReferenceNamesCount() override { return m_names.Count(); }
  const char* GetReferenceName(DWORD dwIndex) override { return m_names.At(dwIndex); }
  DWORD GetStoreKind() override { return 1; }
  ULONGLONG GetSignLevel() override;
  DWORD SetSignLevel(ULONGLONG) override { return XML_OK; }
  DWORD SetArchiveTimeStamp(const char*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD VerifyArchiveTimeStamp() override { return XML_UNSUPPORTED; }
  DWORD GetArchiveTimeStampTime(SYSTEMTIME*) override { return XML_UNSUPPORTED; }
  DWORD CheckArchiveTimeStamp(const BYTE*, DWORD) override { return XML_UNSUPPORTED; }
  DWORD CheckSignerEx(DWORD, DWORD) override { return XML_UNSUPPORTED; }
  DWORD CheckValidationData(BOOL*) override { return XML_UNSUPPORTED; }
  DWORD GetSignersCount() override;
  DWORD GetSignerTimeStampTime(SYSTEMTIME* pTime) override;
  DWORD SetSignedData(const BYTE* pbSignedData, DWORD cbSignedData) override;
  DWORD SelectSigner(DWORD dwIndex) override;
  DWORD VerifyHash(DWORD dwAlgorithm, const BYTE* pHash, DWORD cbHash) override;
  DWORD VerifyData(const BYTE* pData, DWORD cbData) override;
  DWORD RaiseSignLevel(ULONGLONG qwLevel, BYTE** ppbSignedData, DWORD* pcbSignedData) override;
  ~CAXMLCAdESSignatureStore() override = default;

 private:
  Blob Data() const { return {(DWORD)m_data.size(), const_cast<BYTE*>(m_data.data())}; }
  // The selected signer's certificate, found once.
  DWORD SignerCertificate(IPKICertificate** ppCertificate);
  DWORD ReadSignerTime();
  DWORD Verify(Blob* pData, const BYTE* pHash, DWORD cbHash);
  // After a verification: keeps the certificate it found when none is held.
  void KeepCertificate(IPKICertificate* pCertificate);

  std::atomic<ULONGLONG> m_qwRefs{1};
  XMLCryptoServices m_s;
  std::vector<BYTE> m_data;
  DWORD m_dwSigner = 0;
  ov::RefHolder<IPKICertificate> m_certificate;
  uint32_t m_dwTimeRead = 0;
  uint32_t m_dwTimeAvailable = 0;
  uint32_t m_dwFromContentStamp = 0;
  SYSTEMTIME m_signerTime = {};
  uint32_t m_dwStampRead = 0;
  uint32_t m_dwStampAvailable = 0;
  SYSTEMTIME m_stampTime = {};
  DWORD m_dwCount = 0;
  XMLReferenceNames m_names;
  ULONGLONG m_qwSignLevel = 0;
};

#endif

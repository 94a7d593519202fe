#pragma once
// SignedData (class 4900) of RFC 5652. Signers are shared with the callers
// that take them, so signing a signer taken from here signs the SignedData.

#include "CmsCommon.h"
#include "CmsSignerInfo.h"

namespace asn {

class CmsSignedData : public RefCounted<IPKISignedData> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetSignerCount(DWORD* count) override;
  DWORD GetSigner(DWORD index, IPKISignerInfo** signer) override;
  DWORD AddSigner(IPKISignerInfo* signer) override;
  DWORD RemoveSigner(DWORD index) override;
  DWORD HasContent(BOOL* present) override;
  DWORD GetContentType(LPSTR oid, DWORD oidBytes) override;
  DWORD SetContentType(LPCSTR oid) override;
  DWORD GetContent(PKIBlob* content) override;
  DWORD SetContent(const PKIBlob* content) override;
  DWORD GetDigestAlgorithmCount(DWORD* count) override;
  DWORD GetDigestAlgorithm(DWORD index, LPSTR oid, DWORD oidBytes) override;
  DWORD AddDigestAlgorithm(LPCSTR oid) override;
  DWORD GetCertificateCount(DWORD* count) override;
  DWORD GetCertificate(DWORD index, IPKICertificate** certificate) override;
  DWORD AddCertificate(IPKICertificate* certificate) override;
  DWORD RemoveCertificate(DWORD index) override;
  DWORD EncodeSplit(PKIBlob* out) override;
  DWORD LocateDeclared(const PKIBlob* prefix, ULONGLONG* content, ULONGLONG* end, ULONGLONG* needed) override;
  DWORD DeclareContentLength(ULONGLONG length) override;
  DWORD LocateContent(const PKIBlob* prefix, ULONGLONG* start, ULONGLONG* content, ULONGLONG* end,
                      ULONGLONG* needed) override;

 private:
  bool FromBytes(const uint8_t* p, size_t n);
  cms::Bytes ToBytes() const;
  // The encoding around the encapsulated content info: version and digest
  // algorithms before it, certificates, CRLs and signers after it.
  void EncodeAround(cms::Bytes& lead, cms::Bytes& tail) const;
  // Takes what a located prefix holds before the content.
  DWORD SetUpFrom(const PKIBlob* prefix, bool declaredOnly, ULONGLONG* content, ULONGLONG* end, ULONGLONG* needed);

  std::vector<std::string> m_digests;
  std::string m_contentType = cms::kData;
  bool m_hasContent = false;
  cms::Bytes m_content;
  // Whole elements; a new list on every decode, so the signers of the
  // encoding read before keep theirs.
  cms::CertificateList m_certificates = std::make_shared<std::vector<cms::Bytes>>();
  cms::Bytes m_crls;                       // the whole [1] element, or empty
  std::vector<cms::Held<CmsSignerInfo>> m_signers;
  bool m_declared = false;
  ULONGLONG m_declaredLength = 0;
};

}  // namespace asn

#pragma once
// The signing-certificate references of a signer (class 4919): ESS
// signingCertificate for SHA-1 and signingCertificateV2 for the others, the
// national digests among them.

#include "CmsCommon.h"

namespace asn {

struct CertReference {
  uint32_t kind = 0;  // 1 GOST 34.311, 2 SHA, 3 DSTU 7564
  std::string hashOid;
  cms::Bytes hash;
  bool withIssuerSerial = false;
  cms::Bytes issuer;  // Name encoding
  cms::Bytes serial;  // INTEGER content
};

class CmsAttributes : public RefCounted<IPKIAttributesEx> {
 public:
  DWORD GetCount(DWORD* count) override;
  DWORD GetGOSTEntry(BYTE hash[32], LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial, BYTE serial[20]) override;
  DWORD GetSHAEntry(BYTE* hash, DWORD* bits, LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial,
                    BYTE serial[20]) override;
  DWORD AddGOSTEntry(const BYTE hash[32], BOOL withIssuerSerial, IPKIName* issuer, const BYTE serial[20]) override;
  DWORD AddSHAEntry(const BYTE* hash, DWORD bits, BOOL withIssuerSerial, IPKIName* issuer,
                    const BYTE serial[20]) override;
  DWORD HashCertificateGOST(IPKICertificate* certificate, const BYTE sbox[64], BYTE hash[32]) override;
  DWORD HashCertificateSHA(IPKICertificate* certificate, DWORD bits, BYTE* hash) override;
  DWORD HashCertificateDSTU(IPKICertificate* certificate, DWORD kind, DWORD bytes, BYTE* hash) override;
  DWORD GetHashKind(DWORD* kind) override;
  DWORD GetDSTUEntry(BYTE* hash, DWORD* bytes, LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial,
                     BYTE serial[20]) override;
  DWORD AddDSTUEntry(DWORD selector, const BYTE* hash, DWORD bytes, BOOL withIssuerSerial, IPKIName* issuer,
                     const BYTE serial[20]) override;

  // The attribute made from the references, and the references of one.
  bool ToAttribute(cms::Attr& out) const;
  bool FromAttribute(const std::string& oid, const cms::Bytes& value);

 private:
  DWORD Add(uint32_t kind, const std::string& hashOid, const BYTE* hash, size_t n, BOOL withIssuerSerial,
            IPKIName* issuer, const BYTE serial[20]);
  DWORD Entry(uint32_t kind, BYTE* hash, DWORD* length, LPWSTR issuer, DWORD* chars, BOOL* withIssuerSerial,
              BYTE serial[20]) const;

  std::vector<CertReference> m_refs;
};

}  // namespace asn

#pragma once
// The time-stamp protocol of RFC 3161: requests (class 4905), responses
// (class 4906) and the token information TSTInfo (class 4904). Decoding
// accepts DER only and keeps the parts it does not interpret, so a decoded
// object encodes to the same bytes.

#include <string>

#include "CmsCommon.h"
#include "Object.h"

namespace asn {

struct ImprintValue {
  std::string oid;
  cms::Bytes algorithm;  // the AlgorithmIdentifier as read (parameters absent or NULL)
  cms::Bytes hash;

  void Set(LPCSTR hashOid, const BYTE* p, DWORD n);

  bool Read(der::Reader& r);
  cms::Bytes Encode() const;
};

class TSTInfo : public RefCounted<IPKITSTInfoEx> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetGenTime(SYSTEMTIME* time, BOOL* withFraction) override;
  DWORD SetGenTime(const SYSTEMTIME* time, BOOL withFraction) override;
  DWORD GetHashKind(DWORD* kind) override;
  DWORD GetNationalHash(BYTE hash[32]) override;
  DWORD SetImprint(LPCSTR hashOid, const BYTE* hash, DWORD length) override;
  DWORD GetInternationalHash(BYTE* hash, DWORD* bits) override;
  DWORD SetSerialNumber(const BYTE serial[20]) override;
  DWORD GetSerialNumber(BYTE serial[20]) override;
  DWORD SetNonce(const BYTE* nonce) override;
  DWORD GetPolicy(LPSTR oid, DWORD oidBytes) override;
  DWORD SetPolicy(LPCSTR oid) override;
  DWORD GetNonce(BYTE nonce[20]) override;
  DWORD GetImprintAlgorithm(LPSTR oid, DWORD oidBytes) override;
  DWORD GetDSTUHash(BYTE* hash, DWORD* length) override;

  bool FromBytes(const uint8_t* p, size_t n);
  cms::Bytes ToBytes() const;

 private:
  // The imprint's hash when its algorithm is of `kind`, with its bits.
  DWORD HashOfKind(uint32_t kind, const cms::Bytes** hash, uint32_t* bits) const;

  std::string m_policy;
  ImprintValue m_imprint;
  cms::Bytes m_serial;  // INTEGER content
  der::Time m_genTime;
  bool m_haveTime = false;
  cms::Bytes m_accuracy, m_ordering;  // whole elements, or empty
  cms::Bytes m_nonce;                 // INTEGER content, or empty
  cms::Bytes m_tail;                  // tsa and extensions as read
};

class TimeStampRequest : public RefCounted<IPKITimeStampRequest> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetNationalHash(BYTE hash[32]) override;
  DWORD SetNationalHash(const BYTE hash[32]) override;
  DWORD GetImprint(LPSTR hashOid, DWORD oidBytes, BYTE* hash, DWORD* length) override;
  DWORD SetImprint(LPCSTR hashOid, const BYTE* hash, DWORD length) override;
  DWORD GetNonce(BYTE* nonce, DWORD* length) override;
  DWORD SetNonce(const BYTE* nonce, DWORD length) override;
  DWORD GetCertReq(BOOL* certReq) override;
  DWORD SetCertReq(BOOL certReq) override;
  DWORD GetPolicy(LPSTR oid, DWORD oidBytes) override;
  DWORD SetPolicy(LPCSTR oid) override;

  bool FromBytes(const uint8_t* p, size_t n);
  cms::Bytes ToBytes() const;

 private:

  ImprintValue m_imprint;
  std::string m_policy;
  cms::Bytes m_nonce;  // INTEGER content, or empty
  bool m_certReq = false;
  cms::Bytes m_extensions;  // the [0] element as read, or empty
};

class TimeStampResponse : public RefCounted<IPKITimeStampResponse> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetStatus(DWORD* status, DWORD* failInfo) override;
  DWORD SetStatus(DWORD status, DWORD failInfo) override;
  DWORD GetToken(IPKIContentInfo** token) override;
  DWORD SetToken(IPKIContentInfo* token) override;

  bool FromBytes(const uint8_t* p, size_t n);
  cms::Bytes ToBytes() const;

 private:

  int64_t m_status = 0;
  bool m_haveStatus = false;
  cms::Bytes m_statusText;  // the PKIFreeText element as read, or empty
  DWORD m_failInfo = 0;
  cms::Bytes m_token;  // the ContentInfo element, or empty
};

}  // namespace asn

#pragma once
// Certificate revocation lists (RFC 5280 section 5). A CRL of a large CA
// lists hundreds of thousands of serials: the entries stay in one encoded
// block with an offset per entry, and a look-up by serial is a binary search
// over an index sorted on first use.

#include <mutex>
#include <string>
#include <vector>

#include "Certificate.h"
#include "Object.h"
#include "der/Der.h"

namespace asn {

// One revoked-certificate entry, as an entry object holds it.
struct CrlEntryValue {
  der::Bytes serial;  // INTEGER content
  der::Time revocationDate;
  int reason = -1;  // RFC 5280 5.3.1 code, -1 when absent
  bool hasInvalidityDate = false;
  der::Time invalidityDate;
  std::vector<Extension> others;  // entry extensions kept as they were

  bool Decode(const uint8_t* p, size_t n);
  der::Bytes Encode() const;
};

struct CrlValue {
  int64_t version = 1;  // 1 is v2; 0 for a v1 CRL without the field
  der::Bytes tbsSignatureAlgorithm;
  NameValue issuer;
  der::Time thisUpdate, nextUpdate;
  bool hasNextUpdate = false;
  // The revokedCertificates content and where each entry starts in it.
  der::Bytes entries;
  struct Span {
    uint32_t offset, length;
    uint32_t serialOffset, serialLength;  // the serial's INTEGER content
  };
  std::vector<Span> spans;
  std::vector<Extension> extensions;
  der::Bytes signatureAlgorithm;
  std::string signatureOid;
  der::Bytes signature;  // empty until signed

  bool Decode(const uint8_t* p, size_t n);
  der::Bytes EncodeTbs() const;
  der::Bytes Encode() const;
  const Extension* Find(const char* oid) const;
  void Put(const char* oid, bool critical, der::Bytes value);
};

class Crl : public RefCounted<IPKICRLDSTU> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD GetIssuerName(LPWSTR text, DWORD* chars) override;
  DWORD GetIssuerNameObject(IPKIName** name) override;
  DWORD Initialize(const DWORD* options) override;
  DWORD SetIssuerName(IPKIName* name) override;
  DWORD GetThisUpdate(SYSTEMTIME* time) override;
  DWORD SetThisUpdate(const SYSTEMTIME* time) override;
  DWORD GetNextUpdate(SYSTEMTIME* time) override;
  DWORD SetNextUpdate(const SYSTEMTIME* time) override;
  DWORD GetEntryCount(DWORD* count) override;
  DWORD FindEntry(const BYTE serial[20], IPKICRLEntry** entry) override;
  DWORD GetEntry(DWORD index, IPKICRLEntry** entry) override;
  DWORD AddEntry(IPKICRLEntry* entry) override;
  DWORD GetSignatureKind(DWORD* kind) override;
  DWORD SignRSA(const BYTE* key, const uint32_t record[2]) override;
  DWORD VerifyRSA(const BYTE* key, DWORD length) override;
  DWORD GetAuthorityKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD SetAuthorityKeyIdentifier(IPKIKeyIdentifier* id) override;
  DWORD GetCRLNumber(IPKICRLNumber** number) override;
  DWORD SetCRLNumber(IPKICRLNumber* number) override;
  DWORD GetIssuingDistributionPoint(IPKIGeneralNames** names, DWORD* flags) override;
  DWORD GetDeltaIndicator(IPKICRLNumber** baseNumber) override;
  DWORD SetDeltaIndicator(IPKICRLNumber* baseNumber) override;
  DWORD GetFreshestCRL(IPKIGeneralNames** points) override;
  DWORD SetFreshestCRL(IPKIGeneralNames* points) override;
  DWORD SignECDSA(const BYTE* key, DWORD length, const BYTE* domain, DWORD bits) override;
  DWORD VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) override;
  DWORD SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD hashBytes) override;

  const CrlValue& Value() const { return m_value; }

 private:
  // Any change voids the signature and the serial index.
  void Changed();
  DWORD NumberOf(const char* oid, IPKICRLNumber** number);
  DWORD SetNumberOf(const char* oid, IPKICRLNumber* number);
  template <class F>
  DWORD Sign(F sign);

  CrlValue m_value;
  bool m_ready = false;  // decoded or initialised
  std::mutex m_indexLock;
  std::vector<uint32_t> m_sorted;  // entry indices by serial, made on the first look-up
  std::vector<uint64_t> m_prefixes;  // the order key of each of them, searched first: one array in cache
  bool m_indexed = false;
};

// Objects of the CRL's values, by class id.
DWORD CreateCrlObject(DWORD classId, DWORD iid, void** out);

}  // namespace asn

#pragma once
// OCSP requests and responses (RFC 6960): CertIDs, nonces, single
// responses and the basic response with its signature and certificates.

#include <string>
#include <vector>

#include "Certificate.h"
#include "Object.h"
#include "der/Der.h"

namespace asn {

struct CertIdValue {
  DWORD code = 0;  // the suite's digest code of hashAlgorithm
  der::Bytes nameHash, keyHash;
  der::Bytes serial;  // INTEGER content
  bool hasSerial = false;

  bool Decode(der::Reader& r);
  // Fails when the hashes are missing or of another length than the code's.
  bool Encode(der::Bytes& out) const;
};

struct SingleResponseValue {
  CertIdValue id;
  DWORD status = 0;  // 0 good, 1 revoked, 2 unknown
  der::Time revocationTime;
  int reason = -1;
  der::Time thisUpdate, nextUpdate;
  bool hasThisUpdate = false, hasNextUpdate = false;
  der::Bytes extensions;  // the whole [1] element, kept as it was

  bool Decode(der::Reader& r);
  bool Encode(der::Bytes& out) const;
};

// The digest code of a CertID hash algorithm OID and back; 0 / null when
// the library does not know it.
DWORD CertIdCodeOfOid(const std::string& oid);
const char* CertIdOidOfCode(DWORD code);

class OcspRequest : public RefCounted<IPKIOCSPRequest> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetEntryCount(DWORD* count) override;
  DWORD AddEntry(IPKIOCSPSingleRequest* entry) override;
  DWORD GetEntry(DWORD index, IPKIOCSPSingleRequest** entry) override;
  DWORD GetNonce(IPKIOCSPNonce** nonce) override;
  DWORD SetNonce(IPKIOCSPNonce* nonce) override;
  DWORD GetRequestorName(LPWSTR text, DWORD* chars) override;
  DWORD SetRequestorName(LPCWSTR text) override;

 private:
  std::vector<CertIdValue> m_entries;
  der::Bytes m_nonce;
  bool m_hasNonce = false;
  NameValue m_requestor;
  bool m_hasRequestor = false;
};

// What a response holds, apart from the object's own count.
struct OcspResponseFields {
  bool m_ready = false;
  DWORD m_status = 0;
  bool m_body = false;
  // Responder: by name, or by the key hash.
  bool m_byName = true;
  NameValue m_responderName;
  der::Bytes m_responderKey;
  der::Time m_producedAt;
  std::vector<SingleResponseValue> m_responses;
  std::vector<Extension> m_extensions;
  der::Bytes m_tbs;  // the decoded ResponseData while unchanged
  der::Bytes m_signatureAlgorithm;
  std::string m_signatureOid;
  der::Bytes m_signature;
  std::vector<der::Bytes> m_certificates;
};

class OcspResponse : public RefCounted<IPKIOCSPResponseSigning>, private OcspResponseFields {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD SetResponseStatus(DWORD status, BOOL body) override;
  DWORD AddSingleResponse(IPKIOCSPSingleResponse* response) override;
  DWORD GetResponseType(DWORD* type) override;
  DWORD GetSingleResponse(DWORD index, IPKIOCSPSingleResponse** response) override;
  DWORD GetResponseStatus(DWORD* status) override;
  DWORD HasResponseBytes(BOOL* present) override;
  DWORD GetResponderIdKind(DWORD* kind) override;
  DWORD GetResponderName(LPWSTR text, DWORD* chars) override;
  DWORD SetResponderName(LPCWSTR text) override;
  DWORD GetResponderKeyHashNational(BYTE hash[32]) override;
  DWORD GetResponderKeyHash(BYTE hash[32]) override;
  DWORD GetProducedAt(SYSTEMTIME* time) override;
  DWORD SetProducedAt(const SYSTEMTIME* time) override;
  DWORD GetCertificateCount(DWORD* count) override;
  DWORD GetCertificate(DWORD index, IPKICertificate** certificate) override;
  DWORD AddExtension(LPCSTR oid, BOOL critical, const PKIBlob* value) override;
  DWORD VerifyRSA(const BYTE* key, DWORD length) override;
  DWORD GetSignatureKind(DWORD* kind) override;
  DWORD GetNonce(IPKIOCSPNonce** nonce) override;
  DWORD SetNonce(IPKIOCSPNonce* nonce) override;
  DWORD GetSingleResponseCount(DWORD* count) override;
  DWORD SetResponderNameObject(IPKIName* name) override;
  DWORD SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD code) override;
  DWORD GetDSTU7564Code(DWORD* code) override;
  DWORD SignRSA(const BYTE* key, const uint32_t record[2]) override;
  DWORD SignECDSA(const BYTE* key, DWORD length, const BYTE* domain, DWORD bits) override;
  DWORD VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) override;
  DWORD AddCertificate(IPKICertificate* certificate) override;

 private:
  der::Bytes Tbs() const;
  void Changed();
  template <class F>
  DWORD Sign(F sign);
  DWORD Body() const;  // PKI_OK when the response has a basic response
};

DWORD CreateOcspObject(DWORD classId, DWORD iid, void** out);

}  // namespace asn

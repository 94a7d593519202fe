#pragma once
// X.509 certificates (RFC 5280). Decoding accepts only DER and keeps every
// part, so encoding a decoded certificate gives back the same bytes.

#include <map>
#include <string>
#include <vector>

#include "Extensions.h"
#include "KeyInfo.h"
#include "Name.h"
#include "Object.h"

namespace asn {

struct Extension {
  std::string oid;
  bool critical = false;
  der::Bytes value;  // content of the extnValue OCTET STRING
};

struct CertificateValue {
  int64_t version = 0;  // 0 v1, 1 v2, 2 v3
  der::Bytes serial;    // INTEGER content
  der::Bytes tbsSignatureAlgorithm;
  NameValue issuer;
  der::Time notBefore, notAfter;
  NameValue subject;
  der::Bytes publicKeyInfo;
  PublicKeyInfo key;
  der::Bytes issuerUniqueId, subjectUniqueId;  // whole elements, or empty
  std::vector<Extension> extensions;
  der::Bytes signatureAlgorithm;
  std::string signatureOid;
  der::Bytes signature;

  bool Decode(const uint8_t* p, size_t n);
  der::Bytes EncodeTbs() const;
  der::Bytes Encode() const;
  const Extension* Find(const char* oid) const;
};

class Certificate : public RefCounted<IPKICertificateDense> {
 public:
  ~Certificate() override;
  // Properties (CertificateProperties.cpp).
  DWORD GetProperty(DWORD key, ULONGLONG* value) override;
  DWORD SetProperty(DWORD key, ULONGLONG value) override;
  DWORD AttachIssuer(IPKICertificate* issuer) override;
  DWORD SetPairValue(ULONGLONG first, ULONGLONG second) override;
  DWORD GetPairValue(ULONGLONG* first, ULONGLONG* second) override;
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD VerifyRSA(const BYTE* key, DWORD length) override;
  DWORD VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) override;
  DWORD GetHashAlgorithm(DWORD* code) override;
  // Building (CertificateBuilder.cpp).
  DWORD Initialize() override;
  DWORD SetSerialNumber(const BYTE serial[20]) override;
  DWORD SetIssuerName(IPKIName* name) override;
  DWORD SetSubjectName(IPKIName* name) override;
  DWORD SetValidity(const SYSTEMTIME* notBefore, const SYSTEMTIME* notAfter) override;
  DWORD SetPublicKeyInfo(const PKIBlob* info) override;
  DWORD SetExtension(LPCSTR oid, BOOL critical, const PKIBlob* value) override;
  DWORD RemoveExtension(LPCSTR oid) override;
  DWORD GetExtension(LPCSTR oid, BOOL* critical, PKIBlob* value) override;
  DWORD CopyExtension(IPKIObject* source, LPCSTR oid) override;
  DWORD SignRSA(const BYTE* key, const uint32_t record[2]) override;
  DWORD SignECDSA(const BYTE* key, DWORD length, const BYTE* domain, DWORD bits) override;
  DWORD SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD hashBytes) override;
  DWORD SetECDSAPublicKey(const BYTE* point, DWORD length, const BYTE* domain) override;
  DWORD GetSerialNumber(BYTE serial[20]) override;
  DWORD GetIssuerName(LPWSTR text, DWORD* chars) override;
  DWORD GetIssuerNameObject(IPKIName** name) override;
  DWORD GetValidity(SYSTEMTIME* notBefore, SYSTEMTIME* notAfter) override;
  DWORD GetSubjectName(LPWSTR text, DWORD* chars) override;
  DWORD GetSubjectNameObject(IPKIName** name) override;
  DWORD GetPublicKeyKind(DWORD* kind) override;
  DWORD GetSignatureKind(DWORD* kind) override;
  DWORD GetNationalPublicKey(BYTE* key, DWORD* length, IPKIKeyParameters** parameters) override;
  DWORD GetRSAPublicKey(BYTE* key, DWORD* length) override;
  DWORD GetAuthorityInfoAccess(IPKIAccessList** list) override;
  DWORD GetAuthorityKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD GetBasicConstraints(IPKIBasicConstraints** constraints) override;
  DWORD GetCertificatePolicies(IPKIOidList** list) override;
  DWORD GetCRLDistributionPoints(IPKIGeneralNames** list) override;
  DWORD GetFreshestCRL(IPKIGeneralNames** list) override;
  DWORD GetExtKeyUsage(IPKIOidList** list) override;
  DWORD GetSubjectDirectoryAttributes(IPKIDirectoryAttributes** attributes) override;
  DWORD GetSubjectInfoAccess(IPKIAccessList** list) override;
  DWORD GetKeyUsage(IPKIKeyUsage** usage) override;
  DWORD GetPrivateKeyUsagePeriod(IPKIPeriod** period) override;
  DWORD GetQCStatements(IPKIQCStatements** statements) override;
  DWORD GetSubjectAltNames(IPKIGeneralNames** list) override;
  DWORD GetSubjectKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD GetKeyAgreementCertificate(IPKICertificate** linked) override;
  DWORD GetRSACertificate(IPKICertificate** linked) override;
  DWORD SetLinkedCertificate(DWORD kind, IPKICertificate* linked) override;
  DWORD GetECDSAPublicKey(BYTE* key, WORD* length, BYTE* domain) override;
  DWORD GetECDSACertificate(IPKICertificate** linked) override;
  // The dense national key (CertificateDense.cpp).
  DWORD GetDensePublicKey(PKIBlob* key, IPKIPublicValue** parameters) override;

  const CertificateValue& Value() const { return m_value; }

  // The digest code of a signature algorithm (its whole AlgorithmIdentifier);
  // 0 when the library cannot check it.
  static DWORD DigestCodeOfSignature(const der::Bytes& algorithm);

 private:
  template <class I, class P>
  DWORD FromExtension(const char* oid, I** out, P parse);
  template <class F>
  DWORD SignWith(F sign);
  template <class F>
  DWORD Change(F change);

  // Companion slots by key kind: key agreement (national), RSA, ECDSA.
  enum { kAgreementSlot, kRSASlot, kECDSASlot, kSlots };
  // The companion in a slot; with `addRef` a new reference.
  DWORD Linked(int slot, bool addRef, IPKICertificate** linked);
  void DropCompanions();

  CertificateValue m_value;
  // The bytes a decoded certificate came from, which is what it encodes to
  // (DER only is accepted); emptied by every change of the value.
  der::Bytes m_encoding;
  bool m_decoded = false;
  Certificate* m_companions[kSlots] = {};  // one reference each
  std::map<DWORD, ULONGLONG> m_properties;
  ULONGLONG m_pair[2] = {0, 0};
  Certificate* m_issuer = nullptr;  // a reference unless it is this one
  int m_linkedBy = 0;                      // slots of other certificates holding this one
};

// A PKCS #10 request; decoding keeps the encoding, which is what it encodes to.
struct RequestValue {
  der::Bytes encoding;
  der::Bytes info;  // the signed part
  NameValue subject;
  der::Bytes publicKeyInfo;
  PublicKeyInfo key;
  std::string subjectType;  // the subject-type attribute's OID, or empty
  std::vector<Extension> extensions;  // of the extensionRequest attribute
  der::Bytes signatureAlgorithm;
  std::string signatureOid;
  der::Bytes signature;

  bool Decode(const uint8_t* p, size_t n);
};

class CertificateRequest : public RefCounted<IPKICertificateRequestEditor> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD VerifyNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD GetSubjectName(LPWSTR text, DWORD* chars) override;
  DWORD GetSubjectNameObject(IPKIName** name) override;
  DWORD GetPublicKeyKind(DWORD* kind) override;
  DWORD GetSignatureKind(DWORD* kind) override;
  DWORD GetRSAPublicKey(BYTE* key, DWORD* length) override;
  DWORD GetNationalPublicKey(BYTE* key, DWORD* length, IPKIKeyParameters** parameters) override;
  DWORD VerifyRSA(const BYTE* key, DWORD length) override;
  DWORD GetSubjectType(IPKISubjectType** type) override;
  DWORD GetRequestedValidity(IPKIPeriod** period) override;
  DWORD GetCRLDistributionPoints(IPKIGeneralNames** list) override;
  DWORD GetFreshestCRL(IPKIGeneralNames** list) override;
  DWORD GetExtKeyUsage(IPKIOidList** list) override;
  DWORD GetPrivateKeyUsagePeriod(IPKIPeriod** period) override;
  DWORD GetSubjectAltNames(IPKIGeneralNames** list) override;
  DWORD GetSubjectDirectoryAttributes(IPKIDirectoryAttributes** attributes) override;
  DWORD GetSubjectKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD GetQCStatements(IPKIQCStatements** statements) override;
  DWORD GetECDSAPublicKey(BYTE* key, WORD* length, BYTE* domain) override;
  DWORD VerifyECDSA(const BYTE* key, DWORD length, const BYTE* domain) override;

  // The builder (RequestBuilder.cpp).
  DWORD SetRSAPublicKey(const BYTE* key, DWORD length) override;
  DWORD SetECDSAPublicKey(const BYTE* point, DWORD length, const BYTE* domain) override;
  DWORD SetNationalPublicKey(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD SetKeyIdentifier(const BYTE* id, DWORD length) override;
  DWORD AddExtKeyUsage(LPCSTR oid) override;
  DWORD SignRSA(const BYTE* key, const uint32_t record[2]) override;
  DWORD SignECDSA(const BYTE* key, DWORD length, const BYTE* domain) override;
  DWORD SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD PrepareUnsigned(LPCSTR signatureOid) override;
  DWORD SetSignatureValue(const BYTE* value, DWORD length, DWORD national) override;
  DWORD SignDSTU7564(const BYTE* key, DWORD length, IPKIKeyParameters* parameters, DWORD hashBytes) override;
  // Dense national keys (RequestBuilder.cpp builds, RequestDense.cpp reads).
  DWORD SetDensePublicKey(const BYTE* key, DWORD length, IPKIPublicValue* parameters) override;
  DWORD GetDensePublicKey(PKIBlob* key, IPKIPublicValue** parameters) override;
  DWORD SignDense(const BYTE* key, DWORD length, IPKIPublicValue* parameters, DWORD hashBytes) override;
  DWORD VerifyDense(const BYTE* key, DWORD length, IPKIPublicValue* parameters) override;

  // Completing a request made elsewhere (RequestBuilder.cpp).
  DWORD EditDecoded() override;
  DWORD ClearExtensions() override;
  DWORD SetSubjectNameObject(IPKIName* name) override;
  DWORD PutExtension(LPCSTR oid, DWORD critical, const BYTE* value, DWORD length) override;
  DWORD SetRequestType(DWORD type) override;
  DWORD GetExtensionValue(LPCSTR oid, PKIBlob* value, DWORD* critical) override;

  const RequestValue& Value() const { return m_value; }

 private:
  template <class I, class P>
  DWORD FromExtension(const char* oid, I** out, P parse);
  template <class F>
  DWORD SignBuilt(F sign);

  // What the builder has been given before signing.
  der::Bytes m_builtKeyInfo;
  std::vector<Extension> m_builtExtensions;
  der::Bytes m_builtSubject;      // an empty name when none was given
  std::string m_builtSubjectType;  // the subject-type attribute's OID, or empty
  bool m_editing = false;          // the decoded request was taken over

  RequestValue m_value;
  bool m_decoded = false;
};

}  // namespace asn

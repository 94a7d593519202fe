/*
 * Holds one CMS signer and digests, signs and verifies with it. The decoded fields sit in a plain
 * struct, and the interface class around it adds the state of a running digest and the result of
 * the last check of the signed attributes. To sign, the content digest must be among the signed
 * attributes before a signing method is called; the hash of that whole set gets signed. To verify,
 * either one call takes the content, or the attributes are checked, the content is streamed and
 * the finished digest is compared.
 */
#pragma once
// SignerInfo (class 4918) of RFC 5652 with its attribute sets. Signed
// attributes read from an encoding keep their bytes, so a decoded signer
// verifies over exactly what its signer signed until an attribute changes.

#include <memory>

#include "CmsCommon.h"

namespace asn {

namespace bridge {
// Only declared here, so that m_stream can hold it by pointer without the provider headers. The
// constructor and destructor stay out of line in CmsSignerSigning.cpp, where the type is complete,
// because unique_ptr needs the full type to delete it.
class HashStream;
}

// The fields of one signer, with no checks of their own: digestOid may be empty or name an
// algorithm the code does not support, and CmsSignerInfo::Digest tells the two cases apart, as
// PKI_E_EMPTY and PKI_E_NOT_SUPPORTED.
struct SignerInfoValue {
  DWORD sidKind = 1;  // 1 issuer and serial, 2 subject key identifier
  cms::Bytes issuer;  // Name encoding
  cms::Bytes serial;  // INTEGER content
  cms::Bytes keyId;
  std::string digestOid;
  cms::Bytes digestParams;  // whole element, or empty
  std::string signatureOid;
  cms::Bytes signatureParams;
  bool hasSigned = false;
  std::vector<cms::Attr> signedAttrs;
  cms::Bytes signedRaw;  // as read, SET tag; empty once changed
  cms::Bytes signature;
  std::vector<cms::Attr> unsignedAttrs;

  bool Decode(der::Reader& r);
  cms::Bytes Encode() const;
  cms::Bytes SignedAttributesDer() const;
};

class CmsSignerInfo : public RefCounted<IPKISignerInfoEx> {
 public:
  CmsSignerInfo();
  ~CmsSignerInfo() override;
  DWORD GetIdentifier(DWORD* kind, LPWSTR issuer, DWORD* chars, BYTE serial[20], BYTE keyId[32]) override;
  DWORD SetIdentifier(DWORD selector, IPKIName* issuer, const BYTE serial[20], const BYTE* keyId) override;
  DWORD SetAlgorithms(LPCSTR digestOid, LPCSTR signatureOid) override;
  DWORD GetAlgorithms(LPSTR digestOid, DWORD digestBytes, LPSTR signatureOid, DWORD signatureBytes) override;
  DWORD EncodeSignedAttributes(PKIBlob* out) override;
  DWORD GetSignedAttribute(LPCSTR oid, DWORD index, IPKIAttribute** attribute) override;
  DWORD HasProperty(DWORD property, BOOL* present) override;
  DWORD GetSignedAttributeCount(LPCSTR oid, DWORD* count) override;
  DWORD AddSignedAttribute(IPKIAttribute* attribute) override;
  DWORD GetAttribute(LPCSTR oid, DWORD index, IPKIAttribute** attribute) override;
  DWORD GetAttributeCount(LPCSTR oid, DWORD* count) override;
  DWORD AddUnsignedAttribute(IPKIAttribute* attribute) override;
  DWORD GetContentType(LPSTR oid, DWORD oidBytes) override;
  DWORD SetContentType(LPCSTR oid) override;
  // On entry `length` is the room in `digest`, on return the size of the stated digest. VerifyWith
  // and CompareMessageDigest pass 64 bytes, the longest digest supported (512 bits), and read
  // PKI_E_BUFFER_TOO_SMALL as a mismatch.
  DWORD GetMessageDigest(BYTE* digest, DWORD* length) override;
  DWORD GetSigningCertificate(IPKIAttributes** references) override;
  DWORD SetSignedAttributes(IPKIAttributes* references) override;
  DWORD HasSigningCertificate(BOOL* present) override;
  DWORD GetSigningTime(SYSTEMTIME* time) override;
  DWORD SetSigningTime(const SYSTEMTIME* time) override;
  DWORD GetContentTimeStamp(IPKIContentInfo** token) override;
  DWORD AddSignatureTimeStamp(IPKIContentInfo* token) override;
  DWORD GetSignatureTimeStampCount(DWORD* count) override;
  DWORD GetSignatureTimeStamp(DWORD index, IPKIContentInfo** token) override;
  DWORD SetContentTimeStamp(IPKIContentInfo* token) override;
  DWORD GetSignature(BYTE* signature, DWORD* length) override;
  DWORD SetSignature(const BYTE* signature, DWORD length) override;
  DWORD SetMessageDigest(const BYTE* digest, DWORD length) override;
  DWORD GetKeyKind(DWORD* kind) override;
  DWORD EncodeSignerInfo(PKIBlob* out) override;
  DWORD DecodeSignerInfo(const PKIBlob* in) override;
  DWORD GetDigestAlgorithmInfo(uint32_t info[2]) override;
  DWORD HasTimeRecord(BOOL* present) override;
  DWORD GetListedCertificateCount(DWORD* count) override;
  DWORD GetListedCertificate(DWORD index, IPKICertificate** certificate) override;
  // The certificates of the SignedData the signer now belongs to.
  void ListCertificates(cms::CertificateList list) { m_listed = std::move(list); }
  DWORD GetTimeRecord(IPKIUnknown** record) override;

  // Digesting, signing and verification (CmsSignerSigning.cpp).
  DWORD StartDigest(IPKIKeyParameters* parameters) override;
  DWORD UpdateDigest(const PKIBlob* data) override;
  // `signing` TRUE stores the result as the message digest of the signer; FALSE keeps it for
  // CompareMessageDigest and leaves the attributes alone. Either way the stream is closed.
  DWORD FinishDigest(BOOL signing) override;
  DWORD DigestContent(const PKIBlob* content, IPKIKeyParameters* parameters) override;
  DWORD SignNational(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD VerifyContent(const PKIBlob* content, const BYTE* publicKey, DWORD length,
                      IPKIKeyParameters* parameters) override;
  DWORD VerifySignedAttributes(const BYTE* publicKey, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD CompareMessageDigest() override;
  DWORD VerifyHash(const PKIBlob* hash, const BYTE* publicKey, DWORD length, IPKIKeyParameters* parameters) override;
  // In the RSA methods record[0] is the modulus length in bits and record[1] the SHA length in
  // bits, for example {2048, 256}. Starting a digest reads only record[1].
  DWORD StartDigestRSA(const uint32_t record[2]) override;
  DWORD DigestContentRSA(const uint32_t record[2], const PKIBlob* content) override;
  DWORD SetDigestRSA(const uint32_t record[2], const PKIBlob* hash) override;
  DWORD SignRSA(const BYTE* key, DWORD length, const uint32_t record[2]) override;
  DWORD VerifyContentRSA(const PKIBlob* content, const BYTE* publicKey, DWORD length) override;
  DWORD VerifySignedAttributesRSA(const BYTE* publicKey, DWORD length) override;
  DWORD VerifyHashRSA(const uint32_t record[2], const PKIBlob* hash, const BYTE* publicKey, DWORD length) override;
  DWORD GetPreparedState() override;
  DWORD GetRSADigestRecord(uint32_t record[2]) override;
  DWORD HashSignedAttributesGOST(IPKIKeyParameters* parameters, BYTE hash[32]) override;
  DWORD StartDigestSHA(DWORD bits) override;
  DWORD DigestContentSHA(DWORD bits, const PKIBlob* content) override;
  DWORD SetDigestSHA(DWORD bits, const PKIBlob* hash) override;
  DWORD SignECDSA(const BYTE* key, DWORD length, const BYTE* domain) override;
  DWORD VerifyContentECDSA(const PKIBlob* content, const BYTE* publicKey, DWORD length, const BYTE* domain) override;
  DWORD VerifySignedAttributesECDSA(const BYTE* publicKey, DWORD length, const BYTE* domain) override;
  DWORD VerifyHashECDSA(DWORD bits, const PKIBlob* hash, const BYTE* publicKey, DWORD length,
                        const BYTE* domain) override;
  DWORD SignRSAWithKey(IPKIPrivateKey* key, DWORD reserved) override;
  DWORD SignECDSAWithKey(IPKIPrivateKey* key, DWORD bits) override;
  DWORD HashSignedAttributesSHA(DWORD bits, BYTE* hash) override;
  DWORD GetHashKind(DWORD* kind) override;
  // `length` follows the kind: bytes for kinds 1 and 3, bits for kind 2. SHA-384 is (2, 384), also
  // accepted as (2, 48); DSTU 7564 with 384 bits is (3, 48).
  DWORD StartDigestEx(DWORD kind, DWORD length) override;
  DWORD DigestContentEx(DWORD kind, DWORD length, const PKIBlob* content) override;
  DWORD SetDigestEx(DWORD kind, DWORD length, const PKIBlob* hash) override;
  DWORD SignEx(IPKIPrivateKey* key, DWORD kind, DWORD length) override;
  DWORD VerifyContentEx(const PKIBlob* content, const BYTE* publicKey, DWORD length,
                        IPKIKeyParameters* parameters) override;
  DWORD VerifyHashEx(DWORD kind, DWORD hashLength, const PKIBlob* hash, const BYTE* publicKey, DWORD length,
                     IPKIKeyParameters* parameters) override;
  DWORD GetHashLength(DWORD* length) override;
  DWORD HashSignedAttributesEx(DWORD kind, DWORD length, BYTE* hash) override;

  // CAdES validation data (CmsSignerValidation.cpp).
  DWORD AddCertificateReference(IPKICertificate* certificate, BOOL withIssuerSerial, DWORD reserved) override;
  DWORD AddCertificateReferenceEx(IPKICertificate* certificate, BOOL withIssuerSerial, DWORD kind,
                                  DWORD length) override;
  DWORD GetValidationEntryCount(DWORD* count) override;
  DWORD GetValidationEntry(DWORD index, IPKIValidationEntry** entry) override;
  DWORD AddRevocationReference(IPKIOCSPResponseRef* reference) override;
  DWORD AddCertificateValue(IPKICertificate* certificate) override;
  DWORD GetCertificateValueCount(DWORD* count) override;
  DWORD GetCertificateValue(DWORD index, IPKICertificate** certificate) override;
  DWORD GetOCSPValueCount(DWORD* count) override;
  DWORD GetOCSPValue(DWORD index, IPKIOCSPResponse** response) override;
  DWORD AddOCSPValue(IPKIOCSPResponse* response) override;
  DWORD GetCertificateRefPosition(IPKICertificate* certificate, int32_t* position) override;

  // Gives direct access for reading and writing. A caller that edits signedAttrs through it does
  // not pass through SignedChanged, so signedRaw and the verified flag keep their old values
  // unless the caller sees to them.
  SignerInfoValue& Value() { return m_value; }

 private:
  // What was verified no longer holds once the signed part changes.
  void SignedChanged() {
    // An empty signedRaw marks the attribute set as changed since it was read. The flag must fall
    // with it, or GetPreparedState would go on vouching for attributes that no signature check has
    // seen.
    m_value.signedRaw.clear();
    m_attributesVerified = false;
  }
  void ResetVerification();
  DWORD Token(const std::vector<cms::Attr>& attrs, const char* oid, DWORD index, IPKIContentInfo** token);

  // Digest algorithm of the signer by kind and bits; false for other values.
  bool SetDigest(uint32_t kind, uint32_t bits);
  DWORD Digest(uint32_t& kind, uint32_t& bits) const;
  // The same, a signer without a digest algorithm yet taken as GOST 34.311.
  DWORD DigestOrNational(uint32_t& kind, uint32_t& bits) const;
  DWORD HashOfSigned(uint32_t kind, uint32_t bits, const BYTE* sbox, cms::Bytes& out) const;
  DWORD BeginStream(uint32_t kind, uint32_t bits, const BYTE* sbox);
  DWORD DigestNow(uint32_t kind, uint32_t bits, const BYTE* sbox, const PKIBlob* content);
  DWORD TakeHash(uint32_t kind, uint32_t bits, const PKIBlob* hash);
  DWORD SetSignatureValue(const std::string& oid, const cms::Bytes& params, const cms::Bytes& value);
  // The signature over the signed attributes (or, without any, over the
  // content digest); `contentDigest` null checks the signature alone.
  template <class Check>
  DWORD VerifyWith(const cms::Bytes* contentDigest, const BYTE* sbox, Check check);
  // The three verifiers from here on share one shape: check that signatureOid belongs to the key's
  // family, then let VerifyWith choose the hash and hand it to a lambda that calls the provider.
  DWORD NationalVerify(const cms::Bytes* contentDigest, const BYTE* publicKey, DWORD length,
                       IPKIKeyParameters* parameters);
  DWORD RSAVerify(const cms::Bytes* contentDigest, const BYTE* publicKey, DWORD length);
  DWORD ECDSAVerify(const cms::Bytes* contentDigest, const BYTE* publicKey, DWORD length, const BYTE* domain);
  DWORD ContentDigest(const PKIBlob* content, const BYTE* sbox, cms::Bytes& out) const;

  SignerInfoValue m_value;
  cms::CertificateList m_listed;
  // Block digest: started, fed, closed; on the verifying side the result is
  // kept for the comparison and the signer counts as prepared once its
  // signature over the signed attributes held.
  std::unique_ptr<bridge::HashStream> m_stream;
  // Copy of the S-box given to BeginGOST34311. The array in StartDigest is a local that ends with
  // that call, before the first UpdateDigest, so the stream must not point to it.
  BYTE m_sbox[64] = {};
  // True from a successful BeginStream until FinishDigest or ResetVerification. UpdateDigest and
  // FinishDigest answer PKI_E_EMPTY while it is false.
  bool m_streamOpen = false;
  // Says whether m_computed may be compared. BeginStream lowers this flag without clearing the
  // bytes, so an old digest can remain in m_computed and must not be read on its own.
  bool m_haveComputed = false;
  cms::Bytes m_computed;
  // Raised by the VerifySignedAttributes family; VerifyContent and VerifyHash return their result
  // without recording it here.
  bool m_attributesVerified = false;
};

}  // namespace asn

#pragma once
// EnvelopedData (class 4883) of RFC 5652 with key-transport (RSA) and
// key-agreement (DSTU 4145) recipients. The recipient infos are shared with
// the recipient-info objects handed out, so removing an encrypted key
// through one of them changes the envelope.

#include <memory>

#include "CmsCommon.h"
#include "ProviderBridge.h"
#include "SecureBuffer.h"

namespace asn {
namespace cms {

constexpr const char* kEnvelopedData = "1.2.840.113549.1.7.3";

// A recipient or originator identity: kind 1 issuer and serial number, 2 key
// identifier, 3 (originator only) a public key.
struct Identity {
  DWORD kind = 0;
  Bytes issuer;  // the Name element
  Bytes serial;  // INTEGER content
  Bytes keyId;   // as encoded
  Bytes publicKey;  // originator public key as an SubjectPublicKeyInfo element
};

struct EncryptedKey {
  Identity rid;
  Bytes key;
};

struct RecipientInfo {
  DWORD kind = 0;  // 1 key transport, 2 key agreement, 0 another kind (kept as read)
  Bytes raw;
  Identity rid;      // key transport
  Identity originator;  // key agreement
  Bytes ukm;
  bool hasUkm = false;
  Bytes algorithm;   // the whole key-encryption AlgorithmIdentifier
  Bytes encryptedKey;  // key transport
  std::vector<EncryptedKey> keys;  // key agreement
};

using SharedRecipientInfo = std::shared_ptr<RecipientInfo>;

// One RecipientInfo of the reader (BER): key transport, key agreement, or
// another kind kept as read.
bool ReadRecipientInfo(der::Reader& r, RecipientInfo& ri);
Bytes EncodeRecipientInfoElement(const RecipientInfo& ri);

}  // namespace cms

class CmsEnvelopedData : public RefCounted<IPKIEnvelopedDataValue> {
 public:
  ~CmsEnvelopedData() override;

  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD AddKeyAgreementRecipient(const BYTE* senderKey, DWORD senderLength, const BYTE* recipientKey,
                                 DWORD recipientLength, IPKIName* issuer, const BYTE serial[20],
                                 IPKIKeyParameters* parameters) override;
  DWORD AddOneTimeKeyAgreementRecipient(const BYTE* recipientKey, DWORD recipientLength, IPKIName* issuer,
                                        const BYTE serial[20], IPKIKeyParameters* parameters) override;
  DWORD SetCipherParameters(const BYTE sbox[64], DWORD reserved) override;
  DWORD SetContentEncryptionAlgorithm(DWORD kind, const BYTE* sbox, DWORD reserved) override;
  DWORD SetContent(PKIBlob* content) override;
  DWORD Encrypt() override;
  DWORD UnwrapKeyAgreementFor(LPCWSTR issuer, const BYTE serial[20], const BYTE keyId[32], const BYTE* ownKey,
                              DWORD ownLength, IPKIKeyParameters* parameters, const BYTE* originatorKey,
                              DWORD originatorLength) override;
  DWORD UnwrapKeyAgreement(LPCWSTR issuer, const BYTE serial[20], const BYTE* ownKey, DWORD ownLength,
                           IPKIKeyParameters* parameters, const BYTE* originatorKey, DWORD originatorLength,
                           const BYTE* sbox) override;
  DWORD SetEncryptedContent(PKIBlob* content) override;
  DWORD Decrypt() override;
  DWORD GetCertificateCount(DWORD* count) override;
  DWORD AddCertificate(IPKICertificate* certificate) override;
  DWORD GetCertificate(DWORD index, IPKICertificate** certificate) override;
  DWORD GetRecipientInfoCount(DWORD* count) override;
  DWORD GetKeyAgreeRecipientInfo(DWORD index, IPKIKeyAgreeRecipientInfo** info) override;
  DWORD RemoveRecipientInfo(DWORD index) override;
  DWORD GetContentType(LPSTR oid, DWORD oidBytes) override;
  DWORD SetContentType(LPCSTR oid) override;
  DWORD GetEncryptedContent(PKIBlob* content) override;
  DWORD StoreEncryptedContent(const PKIBlob* content) override;
  DWORD SetCipher(DWORD kind, DWORD reserved) override;
  DWORD AddKeyTransRecipient(DWORD kind, IPKIName* issuer, const BYTE serial[20], const BYTE* keyId,
                             const BYTE* publicKey, DWORD length) override;
  DWORD GetRecipientInfoKind(DWORD index, DWORD* kind) override;
  DWORD GetKeyTransRecipientInfo(DWORD index, IPKIKeyTransRecipientInfo** info) override;
  DWORD UnwrapKeyTransport(LPCWSTR issuer, const BYTE* serial, const BYTE* keyId, const BYTE* key, DWORD length,
                           const uint32_t record[2]) override;
  DWORD GetContentEncryptionKind(DWORD* kind) override;
  DWORD SetContentEncryptionKey(const BYTE* key, DWORD length) override;
  DWORD AddRecordRecipient(DWORD kind, IPKIName* issuer, const BYTE serial[20], const BYTE keyId[32],
                           const BYTE* recipientKey, ULONGLONG bits, IPKIKeyParameters* parameters,
                           DWORD flag) override;
  DWORD AddKeyRecipient(const BYTE* senderKey, ULONGLONG bits, DWORD kind, IPKIName* issuer, const BYTE serial[20],
                        IPKIKeyParameters* parameters) override;
  DWORD SetExtendedContentCipher(DWORD kind, DWORD first, DWORD second) override;
  DWORD PrepareForContent() override;
  DWORD SetOption(LPCSTR password) override;
  DWORD UnwrapPassword(LPCSTR password) override;
  DWORD GetRecipient(LPCWSTR issuer, const BYTE* serial, const BYTE* keyId, IPKIRecipientInfo** info) override;
  DWORD AddRecipient(IPKIRecipientInfo* info) override;
  DWORD GetExtendedValue(ULONGLONG* value) override;
  DWORD LocateDeclared(const PKIBlob* prefix, ULONGLONG* content, ULONGLONG* end, ULONGLONG* needed) override;
  DWORD DeclareContentLength(ULONGLONG length) override;
  DWORD LocateContent(const PKIBlob* prefix, ULONGLONG* start, ULONGLONG* content, ULONGLONG* end,
                      ULONGLONG* needed) override;

 // EncodeInto is Encode into a byte string (a content info takes the
  // encoding so, without a blob in between).
  DWORD EncodeInto(cms::Bytes& out);

 private:
  bool FromBytes(const uint8_t* p, size_t n);
  struct Layout;
  void LayOut(Layout& layout) const;
  // The encoding around the encrypted content: what precedes the encrypted
  // content info, its type and algorithm, and what follows it.
  void EncodeParts(cms::Bytes& lead, cms::Bytes& eciHead, cms::Bytes& tail) const;
  // The encoding with a declared content length, its bytes left out.
  cms::Bytes SplitBytes() const;
  // Takes what a located prefix holds before the encrypted content.
  DWORD SetUpFrom(const PKIBlob* prefix, bool declaredOnly, ULONGLONG* start, ULONGLONG* content, ULONGLONG* end,
                  ULONGLONG* needed);
  cms::Bytes AlgorithmElement() const;
  DWORD NewKey(DWORD kind, const BYTE* sbox);
  DWORD AddAgreement(const BYTE* senderKey, DWORD senderLength, const BYTE* recipientKey, DWORD recipientLength,
                     const cms::Identity& rid, IPKIKeyParameters* parameters, bool ownGroup);
  DWORD AddOneTime(const BYTE* recipientKey, DWORD recipientLength, const cms::Identity& rid,
                   IPKIKeyParameters* parameters);
  void DropKey();
  DWORD Unwrap(LPCWSTR issuer, const BYTE* serial, const BYTE* keyId, const BYTE* ownKey, DWORD ownLength,
               IPKIKeyParameters* parameters, const BYTE* originatorKey, DWORD originatorLength, const BYTE* sbox);

  std::vector<cms::Bytes> m_certificates;  // whole elements
  cms::Bytes m_crls;                       // the whole [1] element of the originator info, or empty
  std::vector<cms::SharedRecipientInfo> m_recipients;
  cms::Bytes m_unprotected;                // the whole [1] element, or empty
  std::string m_contentType = cms::kData;
  DWORD m_kind = 0;
  std::string m_algorithm;                 // of a kind not known here
  cms::Bytes m_algorithmParameters;
  BYTE m_iv[16] = {0};
  BYTE m_sbox[64] = {0};
  bool m_hasContent = false;
  cms::Bytes m_encrypted;
  ov::SecureBytes m_key;                   // the content-encryption key, once made or unwrapped
  PKIBlob* m_plain = nullptr;              // op 8
  PKIBlob* m_cipher = nullptr;             // op 13
  // An envelope whose content length is declared takes its content in
  // pieces: the cipher runs on from one piece to the next.
  bridge::ContentCipherStream m_stream;
  bool m_declared = false;                 // op 45
  ULONGLONG m_declaredLength = 0;
};

}  // namespace asn

#pragma once
// The private-key object (class PKI_CLASS_PRIVATE_KEY): the national signing
// and key-agreement keys with their parameter and identifier objects, an RSA
// key and an ECDSA key. Key values are secrets: they are wiped when replaced
// and when the object goes, and handed out only into the caller's buffers.

#include <map>
#include <string>
#include <vector>

#include "Object.h"
#include "der/Der.h"

namespace asn {

// Bytes wiped on destruction and on every reassignment.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Clear(); }
  void Assign(const uint8_t* p, size_t n);
  void Clear();
  bool Empty() const { return m_bytes.empty(); }
  size_t Size() const { return m_bytes.size(); }
  const uint8_t* Data() const { return m_bytes.data(); }
  uint8_t* Data() { return m_bytes.data(); }

 private:
  std::vector<uint8_t> m_bytes;
};

// A key identifier as the key body writes it (an OCTET STRING of 32 bytes),
// and back into a new identifier object (PrivateKeyBody.cpp).
bool EncodeBodyId(IPKIKeyIdentifier* id, der::Bytes& out);
DWORD DecodeBodyId(const der::Bytes& value, IPKIKeyIdentifier** out);

class PrivateKey : public RefCounted<IPKIPrivateKeyExtra> {
 public:
  DWORD LoadPrivateKeyInfo(const PKIBlob* info) override;
  DWORD GetParameters(IPKIKeyParameters** parameters) override;
  DWORD GetNationalKey(BYTE* key, DWORD* length, IPKIKeyParameters** parameters) override;
  DWORD AddParameters(IPKIKeyParameters* parameters, DWORD index) override;
  DWORD GetRSAKey(BYTE* key, DWORD* length, uint32_t record[2]) override;
  DWORD SetRSAKey(const BYTE* key, const uint32_t record[2]) override;
  DWORD GetKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD SetKeyData(IPKIKeyIdentifier* data) override;
  DWORD SetNationalKey(const BYTE* key, DWORD length, IPKIKeyParameters* parameters) override;
  DWORD GetKeyAgreementKey(BYTE* key, DWORD* length) override;
  DWORD AddKeyAgreementParameters(IPKIKeyParameters* parameters, DWORD index) override;
  DWORD SetKeyAgreementKey(const BYTE* key, DWORD length) override;
  DWORD GetKeyAgreementParameters(IPKIKeyParameters** parameters) override;
  DWORD SetKeyAgreementParameters(IPKIKeyParameters* parameters) override;
  DWORD GetKeyAgreementKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD SetKeyAgreementKeyData(IPKIKeyIdentifier* data) override;
  DWORD SetGeneratorSeed(IPKIGeneratorSeed* seed) override;
  DWORD GetGeneratorSeed(IPKIGeneratorSeed** seed) override;
  DWORD GetRSAKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD SetPublicKeyInfoData(IPKIKeyIdentifier* data) override;
  DWORD GetKeyFlags(DWORD* flags) override;
  DWORD GetECDSAPublicKey(BYTE* key, DWORD* length) override;
  DWORD GetECDSAKeyIdentifier(IPKIKeyIdentifier** id) override;
  DWORD SetECDSAKeyData(IPKIKeyIdentifier* data) override;
  DWORD GetECDSAKey(BYTE key[PKI_ECDSA_PRIVATE_KEY_MAX], DWORD* length, void* reserved1, void* reserved2, BYTE* domain) override;
  DWORD SetECDSAKey(const BYTE* key, DWORD length, const BYTE* publicKey, DWORD publicLength,
                    const BYTE* domain) override;
  DWORD GetEntryCount(DWORD* count) override;
  DWORD GetEntry(DWORD index, IPKIPrivateKey** key, DWORD* kind, DWORD* hasId, BYTE id[32]) override;
  DWORD AddEntry(IPKIPrivateKey* key, const BYTE* id) override;
  DWORD SetEntryIdentifier(DWORD index, const BYTE id[32]) override;
  DWORD GetCertificateCount(DWORD* count) override;
  DWORD GetCertificate(DWORD index, PKIBlob* encoded) override;
  DWORD AddCertificate(const PKIBlob* encoded) override;
  DWORD GetAttribute(DWORD number, PKIBlob* value) override;
  DWORD SetAttribute(DWORD number, const BYTE* value, DWORD length) override;
  DWORD RemoveAttribute(DWORD number) override;
  DWORD DecodeKeyBody(const PKIBlob* body) override;
  // Dense national keys, the key's public value and its further value
  // (PrivateKeyDense.cpp).
  DWORD GetDenseKey(PKIBlob* value, IPKIPublicValue** parameters) override;
  DWORD GetDenseKeyAgreementKey(PKIBlob* value, IPKIPublicValue** parameters) override;
  DWORD SetDenseKey(const BYTE* value, DWORD length, IPKIPublicValue* parameters) override;
  DWORD SetDenseKeyAgreementKey(const BYTE* value, DWORD length, IPKIPublicValue* parameters) override;
  DWORD GetPublicValue(PKIBlob* value) override;
  DWORD SetExtraValue(const BYTE* value, DWORD length) override;
  DWORD GetExtraValue(PKIBlob* value) override;
  // Also hands out the entry-attribute view (PrivateKeyEntryAttributes.cpp).
  DWORD QueryInterface(DWORD iid, void** out) override;

  // This object's attributes by OID, as an entry of a key list.
  DWORD GetOidAttribute(LPCSTR oid, PKIBlob* value) const;
  DWORD SetOidAttribute(LPCSTR oid, const BYTE* value, DWORD length);
  const std::map<std::string, SecretBytes>& OidAttributes() const { return m_oidAttributes; }

  // The national (kind 1), RSA (kind 2) or ECDSA (kind 4) key as a PKCS #8 PrivateKeyInfo,
  // into `out`, which the caller wipes (PrivateKeyExport.cpp).
  DWORD EncodePrivateKeyInfo(DWORD kind, SecretBytes& out) const;
  // The national signing key in that form (PrivateKeyNationalInfo.cpp), and
  // its identifier object set from the 32 bytes a key bag gives.
  DWORD EncodeNationalInfo(SecretBytes& out) const;
  DWORD EncodeDenseInfo(SecretBytes& out) const;
  DWORD SetNationalIdentifier(const BYTE id[32]);
  // Every key, identifier, entry and certificate of the object as one DER
  // value for the national key container, and back into an empty object
  // (PrivateKeyBody.cpp). `out` is the caller's to wipe.
  DWORD EncodeBody(SecretBytes& out) const;
  DWORD DecodeBody(const uint8_t* p, size_t n);
  // The dense keys' element of the body (PrivateKeyDenseBody.cpp).
  DWORD EncodeDenseBody(der::Bytes& out) const;
  DWORD DecodeDenseBody(der::Reader& body);

 private:
  struct Entry {
    Ref<IPKIPrivateKey> key;
    DWORD kind = 0;
    bool hasId = false;
    BYTE id[32] = {0};
  };
  struct National {
    SecretBytes value;
    Ref<IPKIKeyParameters> parameters;
    Ref<IPKIKeyIdentifier> id;
    std::vector<IPKIKeyParameters*> list;  // positions 1.. of the key list, one reference each
    ~National();
  };
  struct Dense {
    SecretBytes value;
    Ref<IPKIPublicValue> parameters;
  };
  // IsDeviceHeld: a key of the key object whose key device holds its value
  // (parameters and key data, no value); a key-agreement key is checked
  // against the signature key (pSigning), whose data it shares when it is
  // only that key's agreement side.
  static bool IsDeviceHeld(const National& k, const National* pSigning);
  static DWORD GetDense(const Dense& k, PKIBlob* value, IPKIPublicValue** parameters);
  static DWORD SetDense(Dense& k, const BYTE* value, DWORD length, IPKIPublicValue* parameters);
  DWORD LoadRSA(const der::Bytes& rsaPrivateKey);
  DWORD LoadEC(const der::Bytes& parameters, const der::Bytes& ecPrivateKey);
  // `attributes` is the content of the PrivateKeyInfo's attributes.
  DWORD LoadNational(const std::string& algorithm, const der::Bytes& parameters, const der::Bytes& key,
                     const der::Bytes& attributes);
  DWORD LoadDense(const der::Bytes& record, const der::Bytes& key);
  static DWORD AddToList(National& k, IPKIKeyParameters* parameters, DWORD index);

  National m_signing;
  National m_agreement;
  Ref<IPKIGeneratorSeed> m_seed;
  SecretBytes m_rsa;  // algointl's 4800-byte record
  uint32_t m_rsaRecord[2] = {0, 0};
  Ref<IPKIKeyIdentifier> m_rsaId;
  SecretBytes m_ecdsa;  // d big-endian
  der::Bytes m_ecdsaPublic;
  Ref<IPKIKeyIdentifier> m_ecdsaId;
  BYTE m_domain[540] = {0};
  std::vector<Entry> m_entries;
  std::vector<der::Bytes> m_certificates;
  std::map<DWORD, SecretBytes> m_attributes;
  Dense m_denseSigning;
  Dense m_denseAgreement;
  SecretBytes m_extra;
  bool m_hasExtra = false;
  // Body element [15]; see PrivateKeyEntryAttributes.cpp.
  DWORD EncodeOidAttributes(der::Bytes& out) const;
  DWORD DecodeOidAttributes(der::Reader& body);
  std::map<std::string, SecretBytes> m_oidAttributes;
};

}  // namespace asn
